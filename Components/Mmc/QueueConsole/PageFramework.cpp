/*
 * Supplies the controls that the console's property pages share and runs the pages that edit a
 * list. A list page works on its own copy of the keys: loading fills the copy, Rows() turns it
 * into what the tree shows, and Add and Remove change it. Each tree row carries its key as item
 * data, which leads from a selected row back to the copy. Fill does not refresh the buttons, so
 * the code that calls it runs UpdateButtons afterwards.
 */
#include "Components/Mmc/QueueConsole/ConsoleImages.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsolePages.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"
#include "Platform/Ui/Prompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::QueueConsole {

QString PageText(unsigned id) { return QString::fromStdU16String(ConsoleText(id)); }

CUpDown::CUpDown(QLineEdit* buddy, int low, int high, QWidget* parent)
    : QWidget(parent), buddy_(buddy), low_(low), high_(high)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& [arrow, delta] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
        auto* button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setFixedSize(16, 11);
        button->setAutoRepeat(true);
        connect(button, &QToolButton::clicked, this, [this, d = delta] { Step(d); });
        layout->addWidget(button);
    }
}

void CUpDown::Step(int delta)
{
    // Text too large for an int fails to parse as well and gives low_. Clamping comes after the
    // step: with a range of 2 to 999, up from 999 stays 999 and down from 5000 gives 999.
    bool number = false;
    const int value = buddy_->text().toInt(&number);
    buddy_->setText(QString::number(std::clamp(number ? value + delta : low_, low_, high_)));
}

CQueueConsolePage::CQueueConsolePage(int dialogId, unsigned captionId, QWidget* parent)
    : CBasePageEx(dialogId, PageText(captionId), HelpTopic(dialogId), parent)
{
    SetMessageTexts(PageText(IDS_SNAPIN_CAPTION), PageText(IDS_SNAPIN_CAPTION));
}

QString CQueueConsolePage::HelpTopic(int dialogId)
{
    return dialogId == 233 ? QStringLiteral("Standard_system_auto_attendants.htm")
                           : QStringLiteral("Call_Centre_Queue_and_Agent_Management_Tools.htm");
}

// The caller puts the cell handed out through the last parameter in its layout, not the returned
// edit. low and high bind only the spin's steps: with 3 digits and a range of 2 to 999, a typed 1
// stays in the field.
QLineEdit* CQueueConsolePage::NumberEdit(int editId, int spinId, int digits, int low, int high, QWidget** cell)
{
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QString::number(editId));
    // Typed digits only, up to the field's width; a stored value is shown whole.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,%1}").arg(digits)), edit));
    edit->setFixedWidth(60);
    auto* spin = new CUpDown(edit, low, high, box);
    spin->setObjectName(QString::number(spinId));
    row->addWidget(edit);
    row->addWidget(spin);
    row->addStretch();
    *cell = box;
    return edit;
}

QLineEdit* CQueueConsolePage::TextEdit(int id, int maxLength)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    // The limit also cuts text set by code, so a stored value longer than maxLength shows
    // shortened.
    edit->setMaxLength(maxLength);
    return edit;
}

QLabel* CQueueConsolePage::BuddyLabel(unsigned id, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(PageText(id), parent);
    label->setBuddy(buddy);
    return label;
}

QLineEdit* CQueueConsolePage::IconAndName(QGridLayout* layout, int image, int nameId, int maxLength, int columns)
{
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("294"));
    icon->setPixmap(ConsoleImage(image, 32));
    QLineEdit* name = TextEdit(nameId, maxLength);
    layout->addWidget(icon, 0, 0);
    layout->addWidget(name, 0, 1, 1, columns);
    return name;
}

// Rows and button states come from pure virtual methods, which cannot be called while this
// constructor runs, so they wait for the load.
CListPage::CListPage(int dialogId, unsigned captionId, unsigned labelId, int listId, unsigned columnId, QWidget* parent)
    : CQueueConsolePage(dialogId, captionId, parent), columnId_(columnId)
{
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(PageText(labelId), this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(listId));
    label->setBuddy(list_);
    add_ = new QPushButton(PageText(IDS_BTN_ADD), this);
    add_->setObjectName(QStringLiteral("1039"));
    remove_ = new QPushButton(PageText(IDS_BTN_REMOVE), this);
    remove_->setObjectName(QStringLiteral("1024"));
    layout->addWidget(label, 0, 0, 1, 3);
    layout->addWidget(list_, 1, 0, 1, 3);
    layout->addWidget(add_, 2, 1);
    layout->addWidget(remove_, 2, 2);
    layout->setColumnStretch(0, 1);
    connect(add_, &QPushButton::clicked, this, [this] { Add(); });
    connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

void CListPage::SetupControls()
{
    list_->setHeaderLabels({PageText(columnId_)});
    list_->setColumnWidth(0, 300);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With sorting on, the item at index 0 is the lowest name, whatever order Rows() returns; Fill
    // and Remove rely on this to select the top row.
    list_->setSortingEnabled(true);
    list_->sortByColumn(0, Qt::AscendingOrder);
}

void CListPage::Fill()
{
    list_->clear();
    for (const ListRow& row : Rows()) {
        auto* item = new QTreeWidgetItem(list_, {QString::fromStdU16String(row.name)});
        // The key travels with the item because sorting moves rows away from their place in the
        // working list, and two rows may show the same name.
        item->setData(0, Qt::UserRole, QString::fromStdU16String(row.key));
        item->setIcon(0, ConsoleImage(rowImage_, 16));
        item->setToolTip(0, item->text(0));
    }
    if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
        list_->setCurrentItem(first);
        first->setSelected(true);
    }
}

void CListPage::UpdateButtons()
{
    add_->setEnabled(AddEnabled());
    remove_->setEnabled(!list_->selectedItems().isEmpty());
}

void CListPage::Remove()
{
    // The loop needs its own list of items, since deleting one changes the tree's selection. With
    // nothing selected the page is not marked modified.
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    for (QTreeWidgetItem* item : selected) {
        MarkModified();
        const std::u16string key = item->data(0, Qt::UserRole).toString().toStdU16String();
        delete item;
        RemoveKey(key);
    }
    // A selection change during the loop can set the buttons while a removed key is still in the
    // working list, so they are worked out again once the loop is done.
    UpdateButtons();
    if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
        list_->setCurrentItem(first);
        first->setSelected(true);
        list_->setFocus();
    } else {
        add_->setFocus();
    }
}

void CListPage::SetUpDialog(CSelectionDialog& dialog, unsigned titleId, const std::u16string& availableCaption,
                            const std::u16string& selectedCaption, int image, const std::vector<ListRow>& candidates)
{
    dialog.SetTitle(ConsoleText(titleId));
    dialog.SetAvailableCaption(availableCaption);
    dialog.SetSelectedCaption(selectedCaption);
    dialog.SetIconIndex(image);
    std::vector<CSelectionDialog::Entry> entries;
    for (const ListRow& row : candidates) entries.push_back({row.key, row.name});
    dialog.SetEntries(std::move(entries));
}

void CListPage::Add()
{
    CSelectionDialog dialog(window());
    PrepareDialog(dialog);
    if (Platform::Ui::Prompter().RunDialog(dialog) == QDialog::Accepted) {
        MarkModified();
        AppendKeys(dialog.Result());
        Fill();
    }
    UpdateButtons();
    // Adding the last candidate can disable the button, and a disabled button takes no focus.
    if (add_->isEnabled()) add_->setFocus();
}

void CKeyListPage::RemoveKey(const std::u16string& key)
{
    // Erases one occurrence: removing a from {a, b, a} leaves {b, a}. A key that is not found
    // changes nothing.
    if (const auto at = std::find(working_.begin(), working_.end(), key); at != working_.end()) working_.erase(at);
}

void CKeyListPage::AppendKeys(const std::vector<std::u16string>& keys)
{
    working_.insert(working_.end(), keys.begin(), keys.end());
}

void CKeyListPage::LoadKeys(const std::vector<std::u16string>& keys)
{
    working_ = keys;
    Fill();
    UpdateButtons();
}

// model is held by reference and must outlive the page. keep is never read; holding it keeps its
// object alive as long as the page, so the binding's functions can refer to it.
CStatusListPage::CStatusListPage(int dialogId, unsigned captionId, unsigned labelId, const CObjConfiguration& model,
                                 StatusListBinding binding, std::shared_ptr<void> keep)
    : CListPage(dialogId, captionId, labelId, 1018, IDS_COL_QUEUE_NAME), model_(model), binding_(std::move(binding)),
      keep_(std::move(keep))
{
}

void CStatusListPage::LoadPage()
{
    // The load has to come before the copy, or working_ would miss what it brings in.
    binding_.load();
    working_ = binding_.ids();
    Fill();
    UpdateButtons();
}

void CStatusListPage::StorePage()
{
    binding_.markChanged();
    // ids() returns a reference, so this replaces the data object's own list. Nothing is committed
    // here; that is left to Commit.
    binding_.ids() = working_;
}

void CStatusListPage::RemoveKey(const std::u16string& key)
{
    const std::int32_t id = ReadUnsigned(key);
    if (const auto at = std::find(working_.begin(), working_.end(), id); at != working_.end()) working_.erase(at);
}

void CStatusListPage::PrepareDialog(CSelectionDialog& dialog) const
{
    // Candidates are worked out from working_ at each opening, so statuses added but not yet
    // stored are not offered again.
    SetUpDialog(dialog, IDS_ADD_STATUSES_TITLE, ConsoleText(IDS_AVAILABLE_STATUSES), ConsoleText(IDS_SELECTED_STATUSES), 2,
                StatusCandidates(model_, working_));
}

void CStatusListPage::AppendKeys(const std::vector<std::u16string>& keys)
{
    // The keys are the decimal ids StatusCandidates wrote, so "12" becomes 12 again. Duplicates
    // are not checked for, since ids already listed were not offered.
    for (const std::u16string& key : keys) working_.push_back(ReadUnsigned(key));
}

} // namespace KELvo::QueueConsole
