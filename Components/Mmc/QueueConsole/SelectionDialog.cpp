/*
 * Lets the user move entries between an available and a selected list and reports the chosen keys.
 * The set m_selected, holding indices into m_entries, records what is selected; each row carries
 * its index, and the lists must be kept in step with the set. Icon, entries and initial keys have
 * to be set before the first show, since Populate runs only then. Afterwards AddSelected and
 * RemoveSelected change the set and the lists, and UpdateButtons adjusts the buttons to them.
 */
#include "Components/Mmc/QueueConsole/SelectionDialog.h"

#include "Components/Mmc/QueueConsole/ConsoleImages.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::QueueConsole {

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The list sorts itself by text, so a row's position says nothing about its entry; that is why
// rows carry the index in Qt::UserRole. The last section does not stretch because FitColumns sets
// the width.
QTreeWidget* MakeList(QWidget* parent, const char* name)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
    list->header()->setStretchLastSection(false);
    return list;
}

} // namespace

CSelectionDialog::CSelectionDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("selectionDialog");
    setWindowTitle(Q(ConsoleText(IDS_SELECT_TITLE)));
    setSizeGripEnabled(true);
    m_availableCaption = new QLabel(this);
    m_selectedCaption = new QLabel(this);
    m_available = MakeList(this, "available");
    m_chosen = MakeList(this, "selected");
    m_availableCaption->setBuddy(m_available);
    m_selectedCaption->setBuddy(m_chosen);
    m_add = new QPushButton(Q(ConsoleText(IDS_SELECT_ADD)), this);
    m_add->setObjectName("add");
    m_remove = new QPushButton(Q(ConsoleText(IDS_SELECT_REMOVE)), this);
    m_remove->setObjectName("remove");
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName("ok");
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("cancel");
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);

    // Each half spans from its edge to the centre; the buttons keep their size beside it.
    auto* grid = new QGridLayout;
    grid->addWidget(m_availableCaption, 0, 0);
    grid->addWidget(m_selectedCaption, 0, 1);
    grid->addWidget(m_available, 1, 0);
    grid->addWidget(m_chosen, 1, 1);
    grid->addWidget(m_add, 2, 0, Qt::AlignRight);
    grid->addWidget(m_remove, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(separator);
    layout->addLayout(buttons);
    resize(440, 390);

    connect(m_add, &QPushButton::clicked, this, &CSelectionDialog::AddSelected);
    connect(m_remove, &QPushButton::clicked, this, &CSelectionDialog::RemoveSelected);
    connect(m_available, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelected(); });
    connect(m_chosen, &QTreeWidget::itemDoubleClicked, this, [this] { RemoveSelected(); });
    connect(m_available, &QTreeWidget::itemSelectionChanged, this, &CSelectionDialog::UpdateButtons);
    connect(m_chosen, &QTreeWidget::itemSelectionChanged, this, &CSelectionDialog::UpdateButtons);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CSelectionDialog::SetTitle(const std::u16string& title) { setWindowTitle(Q(title)); }
void CSelectionDialog::SetAvailableCaption(const std::u16string& caption) { m_availableCaption->setText(Q(caption)); }
void CSelectionDialog::SetSelectedCaption(const std::u16string& caption) { m_selectedCaption->setText(Q(caption)); }

// The set iterates in ascending order, so picking entry 2 and then entry 0 still gives the keys of
// 0 and 2. Cancel does not undo the set, so the caller has to check how the dialog ended.
std::vector<std::u16string> CSelectionDialog::Result() const
{
    std::vector<std::u16string> keys;
    for (std::size_t index : m_selected)
        keys.push_back(m_entries[index].key);
    return keys;
}

void CSelectionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A hidden dialog gets this event again when it is reshown; the flag keeps the user's choices
    // from being reset.
    if (!m_populated)
        Populate();
}

void CSelectionDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FitColumns();
}

void CSelectionDialog::FitColumns()
{
    // Applies pending geometry first, so that the viewport widths read below are current.
    layout()->activate();
    for (QTreeWidget* list : {m_available, m_chosen})
        list->setColumnWidth(0, list->viewport()->width());
}

// Turns the initial keys into indices: with entries A, B, C and initial keys C and X, m_selected
// becomes {2} and X is dropped. Entries that share a listed key are all selected. The set must be
// complete before Fill reads it.
void CSelectionDialog::Populate()
{
    m_populated = true;
    m_selected.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (std::find(m_initialKeys.begin(), m_initialKeys.end(), m_entries[i].key) != m_initialKeys.end())
            m_selected.insert(i);
    Fill(m_available, false);
    Fill(m_chosen, true);
    SelectFirst(m_available);
    SelectFirst(m_chosen);
    UpdateButtons();
    FitColumns();
}

// Rebuilds one list from m_selected: true lists the entries in the set, false the others.
// Highlighted rows are lost with the clear.
void CSelectionDialog::Fill(QTreeWidget* list, bool selected)
{
    list->clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if ((m_selected.count(i) != 0) != selected)
            continue;
        auto* row = new QTreeWidgetItem(QStringList{Q(m_entries[i].text)});
        row->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        row->setIcon(0, ConsoleImage(m_iconIndex, 16));
        list->addTopLevelItem(row);
    }
}

void CSelectionDialog::SelectFirst(QTreeWidget* list)
{
    if (list->topLevelItemCount() == 0)
        return;
    // Row 0 is the first in sorted order, not necessarily entry 0.
    QTreeWidgetItem* first = list->topLevelItem(0);
    list->setCurrentItem(first);
    first->setSelected(true);
}

bool CSelectionDialog::HasSelection(QTreeWidget* list) { return !list->selectedItems().isEmpty(); }

void CSelectionDialog::AddSelected()
{
    // selectedItems returns its own list, so rows can be deleted inside the loop.
    const QList<QTreeWidgetItem*> rows = m_available->selectedItems();
    if (rows.isEmpty())
        return;
    for (QTreeWidgetItem* row : rows) {
        // The index has to be read before the row is deleted, as it is the only link to the entry.
        const auto index = static_cast<std::size_t>(row->data(0, Qt::UserRole).toULongLong());
        m_selected.insert(index);
        delete row;
        auto* moved = new QTreeWidgetItem(QStringList{Q(m_entries[index].text)});
        moved->setData(0, Qt::UserRole, static_cast<qulonglong>(index));
        moved->setIcon(0, ConsoleImage(m_iconIndex, 16));
        m_chosen->addTopLevelItem(moved);
    }
    // Rows already highlighted on the selected side stay so; otherwise the first one is
    // highlighted, which gives Remove something to act on.
    if (!HasSelection(m_chosen))
        SelectFirst(m_chosen);
    // Highlights the next candidate, so that Add can be pressed repeatedly.
    SelectFirst(m_available);
    UpdateButtons();
    if (m_remove->isEnabled())
        m_remove->setFocus();
}

void CSelectionDialog::RemoveSelected()
{
    const QList<QTreeWidgetItem*> rows = m_chosen->selectedItems();
    if (rows.isEmpty())
        return;
    for (QTreeWidgetItem* row : rows) {
        m_selected.erase(static_cast<std::size_t>(row->data(0, Qt::UserRole).toULongLong()));
        delete row;
    }
    // Refills the list from m_selected, so the erasures above must come first.
    Fill(m_available, false);
    if (m_chosen->topLevelItemCount() > 0 && !HasSelection(m_chosen))
        SelectFirst(m_chosen);
    UpdateButtons();
    if (m_add->isEnabled())
        m_add->setFocus();
}

// Add and Remove depend on highlighted rows, but OK depends on the selected list having any row,
// so an empty choice cannot be confirmed.
void CSelectionDialog::UpdateButtons()
{
    m_add->setEnabled(HasSelection(m_available));
    m_remove->setEnabled(HasSelection(m_chosen));
    m_ok->setEnabled(m_chosen->topLevelItemCount() > 0);
}

} // namespace KELvo::QueueConsole
