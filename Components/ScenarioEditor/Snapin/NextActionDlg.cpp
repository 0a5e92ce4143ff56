/*
 * Lets the user choose the action that comes next: a new one, by type and name, or one already in
 * the scenario, from a tree. SetCurrentAction has to come before Run, because Run fills the
 * controls and marks the current action while doing so. createMode_ says which of the two trees
 * the shared text box and the OK button serve, and the selection handlers return at once in the
 * other mode. filling_ is raised while code writes to the box, so that only the user's typing
 * counts as a supplied name. accept stores the choice, where an id of -1 means a new action.
 */
#include "Components/ScenarioEditor/Snapin/NextActionDlg.h"

#include "Components/ScenarioEditor/Model/ActionGraph.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/SharedImages.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Prompter.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QTreeWidget>
#include <QVariant>

#include <map>
#include <stdexcept>

namespace KELvo::ScenarioEditor {

namespace {

using ConsoleUi::EdgeRule;
using ConsoleUi::LayoutRule;

constexpr EdgeRule Dlg(std::int32_t edge) { return {ConsoleUi::kKeepOffset, 0, edge}; }
constexpr EdgeRule kWidth{ConsoleUi::kKeepWidth, 0, 0};
constexpr EdgeRule kHeight{ConsoleUi::kKeepHeight, 0, 0};
constexpr std::int32_t L = ConsoleUi::kEdgeLeft, T = ConsoleUi::kEdgeTop, R = ConsoleUi::kEdgeRight,
                       B = ConsoleUi::kEdgeBottom;

// Each row gives a control id and the rules for its left, top, right and bottom sides. The trees
// are tied to all four edges and grow with the dialog, while a radio button has its top and bottom
// both tied to the top edge and so keeps its height. OK and Cancel (1 and 2) only move: with the
// dialog widened from 320 to 400, OK goes from x 150 to 230 and stays 75 wide.
const LayoutRule kRules[] = {
    {CNextActionDlg::kSizeGrip, Dlg(R), Dlg(B), Dlg(R), Dlg(B)},
    {CNextActionDlg::kCreateRadio, Dlg(L), Dlg(T), Dlg(R), Dlg(T)},
    {CNextActionDlg::kSelectRadio, Dlg(L), Dlg(T), Dlg(R), Dlg(T)},
    {CNextActionDlg::kEditLabel, Dlg(L), Dlg(T), Dlg(R), Dlg(T)},
    {CNextActionDlg::kNameEdit, Dlg(L), Dlg(T), Dlg(R), Dlg(T)},
    {CNextActionDlg::kTypesTree, Dlg(L), Dlg(T), Dlg(R), Dlg(B)},
    {CNextActionDlg::kActionsTree, Dlg(L), Dlg(T), Dlg(R), Dlg(B)},
    {CNextActionDlg::kCurrentLabel, Dlg(L), Dlg(B), kWidth, kHeight},
    {CNextActionDlg::kCurrentList, Dlg(L), Dlg(B), Dlg(R), kHeight},
    {1, Dlg(R), Dlg(B), kWidth, kHeight},
    {2, Dlg(R), Dlg(B), kWidth, kHeight},
};

// A picture of the console's list by its index: the node strip below the shared lists,
// the shared list's pictures from its first index.
QIcon SmallIcon(std::int32_t consoleIndex)
{
    // Tested first so that the subtraction below cannot go negative before it becomes a size_t.
    // Without shared lists, or past their end, the icon is empty.
    if (consoleIndex >= kFirstSharedImage) {
        const CSharedImageLists* shared = SharedImages();
        const auto at = static_cast<std::size_t>(consoleIndex - kFirstSharedImage);
        if (shared && at < shared->SmallCount()) return QIcon(QPixmap::fromImage(shared->Small(at)));
        return {};
    }
    const QImage strip = Picture(IDB_NODES_SMALL);
    if (strip.isNull() || consoleIndex < 0) return {};
    // The strip is a row of 16-pixel cells: index 6 is cut from x 96 to 111.
    return QIcon(QPixmap::fromImage(strip.copy(consoleIndex * 16, 0, 16, 16)));
}

template <class W>
W* Named(W* widget, int id)
{
    // Uses the same numeric ids as kRules, written as decimal text.
    widget->setObjectName(QString::number(id));
    return widget;
}

// What an item stands for, read differently in each tree. In the types tree -1 is a category and 0
// a type; in the actions tree -1 is the folder of detached actions and other values are action
// ids. Code that reads it must know which tree the item came from.
constexpr int kParamRole = Qt::UserRole;

} // namespace

// Strips spaces, tabs and line feeds in front, and carriage returns, vertical tabs and form feeds
// as well at the end: "\t Main \r\n" becomes "Main". A text of blanks only leaves first equal to
// last, which stops the second loop and gives an empty name.
std::u16string TrimName(std::u16string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && (text[first] == u' ' || text[first] == u'\t' || text[first] == u'\n')) ++first;
    std::size_t last = text.size();
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t' || text[last - 1] == u'\n' ||
                            text[last - 1] == u'\r' || text[last - 1] == u'\v' || text[last - 1] == u'\f'))
        --last;
    return std::u16string(text.substr(first, last - first));
}

CNextActionDlg::CNextActionDlg(const ActionCatalogue& catalogue, const TextMap& texts, const ActionTable& table,
                               const Relations& relations, std::vector<std::int32_t> detached,
                               const std::u16string* suggested, QWidget* parent)
    : QDialog(parent), catalogue_(catalogue), texts_(texts), table_(table), relations_(relations),
      detached_(std::move(detached)), nameSupplied_(suggested != nullptr)
{
    // The pointer decides whether a name was supplied, not its text: with a suggestion given,
    // choosing a type does not replace the name.
    if (suggested) rememberedName_ = *suggested;
    setObjectName(QString::number(kDialogId));
    setWindowTitle(UiText(IDS_NEXT_ACTION_TITLE));
    resize(320, 380);
    create_ = Named(new QRadioButton(UiText(IDS_NEXT_ACTION_CREATE), this), kCreateRadio);
    create_->setGeometry(10, 8, 300, 20);
    select_ = Named(new QRadioButton(UiText(IDS_NEXT_ACTION_SELECT), this), kSelectRadio);
    select_->setGeometry(10, 30, 300, 20);
    label_ = Named(new QLabel(UiText(IDS_LABEL_NAME), this), kEditLabel);
    label_->setGeometry(10, 54, 300, 16);
    edit_ = Named(new QLineEdit(this), kNameEdit);
    edit_->setGeometry(10, 72, 300, 22);
    label_->setBuddy(edit_);
    types_ = Named(new QTreeWidget(this), kTypesTree);
    types_->setGeometry(10, 100, 300, 190);
    types_->setHeaderHidden(true);
    actions_ = Named(new QTreeWidget(this), kActionsTree);
    // Same rectangle as the types tree; SwitchMode shows one and hides the other.
    actions_->setGeometry(10, 100, 300, 190);
    actions_->setHeaderHidden(true);
    actions_->setAccessibleName(QStringLiteral("Tree1"));
    currentLabel_ = Named(new QLabel(UiText(IDS_NEXT_ACTION_CURRENT), this), kCurrentLabel);
    currentLabel_->setGeometry(10, 296, 120, 16);
    currentList_ = Named(new QListWidget(this), kCurrentList);
    currentList_->setGeometry(10, 314, 300, 24);
    ok_ = Named(new QPushButton(UiText(IDS_NEXT_ACTION_OK), this), 1);
    ok_->setGeometry(150, 346, 75, 24);
    ok_->setDefault(true);
    cancel_ = Named(new QPushButton(UiText(IDS_NEXT_ACTION_CANCEL), this), 2);
    cancel_->setGeometry(235, 346, 75, 24);
    auto* grip = new QSizeGrip(this);
    grip->setProperty("clipsSiblings", true);
    grip_ = Named<QWidget>(grip, kSizeGrip);
    grip_->setGeometry(rect().right() - 15, rect().bottom() - 15, 16, 16);
    setMinimumSize(200, 300);

    // clicked is sent for the user's clicks but not for setChecked, so Initialise can check the
    // button without running this. SwitchMode must come first, since both handlers after it test
    // createMode_ and only the one for the new mode does its work.
    connect(create_, &QRadioButton::clicked, this, [this] {
        SwitchMode(true);
        ExistingSelectionChanged();
        TypeSelectionChanged();
    });
    connect(select_, &QRadioButton::clicked, this, [this] {
        SwitchMode(false);
        ExistingSelectionChanged();
        TypeSelectionChanged();
    });
    connect(actions_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!createMode_) ExistingSelectionChanged();
    });
    connect(types_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (createMode_) TypeSelectionChanged();
    });
    // A double click on a category gets here too; accept does not close the dialog for it.
    connect(types_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(edit_, &QLineEdit::textChanged, this, [this] { NameTyped(); });
    connect(ok_, &QPushButton::clicked, this, &CNextActionDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CNextActionDlg::reject);
}

CNextActionDlg::~CNextActionDlg() = default;

void CNextActionDlg::SetCurrentAction(std::int32_t action, std::int32_t transition)
{
    // A negative transition makes the action itself the current one; otherwise the current one is
    // the target in that slot. For an action with targets {7, 9}, transition 1 gives 9 and
    // transition 2 throws, as does an action missing from the table.
    if (transition < 0) {
        current_ = action;
        return;
    }
    const auto found = table_.Records().find(action);
    if (found == table_.Records().end() || static_cast<std::size_t>(transition) >= found->second.transitions.size())
        throw std::out_of_range("transition beyond the action's targets");
    current_ = found->second.transitions[static_cast<std::size_t>(transition)];
}

bool CNextActionDlg::Run()
{
    Initialise();
    // The chosen values are meaningful only when this returns true.
    return Prompter().RunDialog(*this) == QDialog::Accepted;
}

bool CNextActionDlg::Usable(std::int32_t action) const
{
    // An action can be offered only if it has a record and that record names a service block; -1
    // stands for no action.
    if (action == -1) return false;
    const auto found = table_.Records().find(action);
    return found != table_.Records().end() && !found->second.serviceBlockUrl.empty();
}

std::u16string CNextActionDlg::NameOf(std::int32_t action) const
{
    // The entry under {action, -1} holds the name first and the description second. An action
    // without one is shown with an empty name.
    const auto entry = texts_.find({action, -1});
    return entry == texts_.end() ? std::u16string() : entry->second.first;
}

std::u16string CNextActionDlg::DescriptionOf(std::int32_t action) const
{
    const auto entry = texts_.find({action, -1});
    return entry == texts_.end() ? std::u16string() : entry->second.second;
}

void CNextActionDlg::Initialise()
{
    // Setting the text below would otherwise reach NameTyped and count as typing.
    filling_ = true;
    // Runs while the controls still stand where the constructor put them, since the rules are kept
    // relative to that geometry.
    layout_.Init(this, rect(), kRules);
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    edit_->setMaxLength(255);
    edit_->setText(QString::fromStdU16String(rememberedName_));

    // The types by category, each category where its first type comes in name order.
    types_->clear();
    std::map<std::int32_t, QTreeWidgetItem*> categories;
    QTreeWidgetItem* first = nullptr;
    for (const auto& [name, type] : catalogue_.Entries()) {
        // A category met for the first time gets a null slot, which is filled through this
        // reference. Slots go by number, not by title: categories 3 and 4 would give two separate
        // nodes, both titled with the "other" text.
        QTreeWidgetItem*& category = categories[type.category];
        if (!category) {
            const QString text = type.category == 1   ? UiText(IDS_CATEGORY_COMMON)
                                 : type.category == 2 ? UiText(IDS_CATEGORY_CALL_CENTER)
                                                      : UiText(IDS_CATEGORY_OTHER);
            category = new QTreeWidgetItem(types_, QStringList{text});
            category->setData(0, kParamRole, -1);
            category->setIcon(0, SmallIcon(0));
        }
        auto* item = new QTreeWidgetItem(category, QStringList{QString::fromStdU16String(type.displayName)});
        item->setData(0, kParamRole, 0);
        item->setIcon(0, SmallIcon(TransitionImage(type, -1)));
        // Remembers a type, not its category, so the dialog opens with something that can be
        // accepted.
        if (!first) first = item;
    }
    types_->expandAll();

    actions_->clear();
    if (table_.FirstActionId() != -1 && Usable(table_.FirstActionId()))
        AddSubtree(actions_->invisibleRootItem(), table_.FirstActionId());
    if (!detached_.empty()) {
        auto* folder = new QTreeWidgetItem(actions_, QStringList{UiText(IDS_DETACHED_ACTIONS)});
        // The -1 keeps the folder itself from being chosen as an action.
        folder->setData(0, kParamRole, -1);
        folder->setIcon(0, SmallIcon(6));
        for (const std::int32_t id : detached_) AddSubtree(folder, id);
    }
    actions_->expandAll();

    currentList_->clear();
    if (current_ != -1) {
        auto* item = new QListWidgetItem(QString::fromStdU16String(NameOf(current_)), currentList_);
        item->setIcon(SmallIcon(TransitionImage(TypeOfAction(catalogue_, table_, current_), -1)));
    }
    filling_ = false;

    // The mode is set before the type is selected, because the tree's signal is ignored outside
    // create mode. The direct call to TypeSelectionChanged covers a catalogue without types, where
    // no selection signal comes.
    SwitchMode(true);
    create_->setChecked(true);
    if (first) types_->setCurrentItem(first);
    TypeSelectionChanged();
    // Overrides the state just worked out: OK starts enabled even without a name or type, so
    // accept has to check both itself.
    ok_->setEnabled(true);
}

void CNextActionDlg::AddSubtree(QTreeWidgetItem* parent, std::int32_t action)
{
    if (!Usable(action)) return;
    // Cannot throw, since Usable has already found the record.
    const ActionRecord& record = table_.Records().at(action);
    auto* item = new QTreeWidgetItem(parent, QStringList{QString::fromStdU16String(NameOf(action))});
    item->setData(0, kParamRole, action);
    item->setIcon(0, SmallIcon(TransitionImage(catalogue_.FindByClassId(record.classId), -1)));
    // Preselects the current action, so it is already marked when the user changes to the existing
    // actions.
    if (action == current_) actions_->setCurrentItem(item);
    // Only the targets placed here: a reference is shown at its own place, so every
    // action shows once and a cycle ends.
    for (std::size_t i = record.transitions.size(); i-- > 0;) {
        const std::int32_t target = record.transitions[i];
        // A target belongs here only if its relation names this very slot and action. Say action 5
        // has targets {7, 8, 7}, with 7 placed at (0, 5) and 8 at (1, 5). The loop runs backwards:
        // slot 2 is skipped, slot 1 adds 8 and slot 0 adds 7, so 8 is listed above 7.
        const auto relation = relations_.find(target);
        if (relation != relations_.end() &&
            relation->second == std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(i), action))
            AddSubtree(item, target);
    }
}

QTreeWidgetItem* CNextActionDlg::SelectedItem(QTreeWidget* tree) const
{
    const auto selected = tree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// Gives the one text box its two roles: an editable name in create mode and a read-only
// description in select mode. nameSupplied_ comes out as it went in, because changing the mode is
// not typing.
void CNextActionDlg::SwitchMode(bool create)
{
    const bool supplied = nameSupplied_;
    filling_ = true;
    createMode_ = create;
    if (create) {
        actions_->hide();
        types_->show();
        edit_->setReadOnly(false);
        label_->setText(UiText(IDS_LABEL_NAME));
        if (!rememberedName_.empty())
            edit_->setText(QString::fromStdU16String(rememberedName_));
        else
            ok_->setEnabled(false);
    } else {
        types_->hide();
        actions_->show();
        label_->setText(UiText(IDS_LABEL_DESCRIPTION));
        // On leaving create mode the name must be saved before the description is written over it;
        // the other branch puts it back.
        rememberedName_ = edit_->text().left(256).toStdU16String();
        QTreeWidgetItem* item = SelectedItem(actions_);
        const int param = item ? item->data(0, kParamRole).toInt() : -1;
        edit_->setText(param != -1 ? QString::fromStdU16String(DescriptionOf(param)) : QString());
        edit_->setReadOnly(true);
    }
    filling_ = false;
    nameSupplied_ = supplied;
    layout_.Update();
}

void CNextActionDlg::ExistingSelectionChanged()
{
    if (createMode_) return;
    QTreeWidgetItem* item = SelectedItem(actions_);
    // No selection and the folder both give -1, and both turn OK off and empty the box.
    const int param = item ? item->data(0, kParamRole).toInt() : -1;
    filling_ = true;
    if (item && param != -1) {
        ok_->setEnabled(true);
        edit_->setText(QString::fromStdU16String(DescriptionOf(param)));
    } else {
        ok_->setEnabled(false);
        edit_->clear();
    }
    filling_ = false;
}

void CNextActionDlg::TypeSelectionChanged()
{
    if (!createMode_) return;
    QTreeWidgetItem* item = SelectedItem(types_);
    const bool isType = item && item->data(0, kParamRole).toInt() == 0;
    // Until the user supplies a name, the box follows the selection and shows the type's display
    // name. Once a name has been typed, choosing another type leaves it alone; clearing the box
    // makes it follow again.
    if (!nameSupplied_ && item) {
        filling_ = true;
        edit_->setText(item->text(0));
        filling_ = false;
        nameSupplied_ = false;
    }
    // On a category the box is locked and OK is off.
    edit_->setEnabled(isType);
    ok_->setEnabled(isType && !edit_->text().isEmpty());
}

void CNextActionDlg::NameTyped()
{
    if (filling_) return;
    const std::u16string trimmed = TrimName(edit_->text().toStdU16String());
    // Blanks alone do not count as a name. The type needs no test here, because in create mode the
    // box can be typed in only while a type is selected.
    nameSupplied_ = !trimmed.empty();
    if (createMode_) ok_->setEnabled(nameSupplied_);
}

void CNextActionDlg::accept()
{
    if (createMode_) {
        const std::u16string name = TrimName(edit_->text().left(256).toStdU16String());
        // The dialog stays open after the message, so the user can correct the name.
        if (name.empty()) {
            Prompter().ShowMessage(this, UiText(IDS_ENTER_VALID_NAME), UiText(IDS_INCORRECT_NAME),
                                   MessageIcon::Exclamation);
            return;
        }
        chosenName_ = name;
        QTreeWidgetItem* item = SelectedItem(types_);
        // With a category or nothing selected the dialog stays open without a message; chosenName_
        // is already set by then.
        if (!item || item->data(0, kParamRole).toInt() != 0) return;
        // This is the display name shown in the tree, not the catalogue key.
        chosenType_ = item->text(0).toStdU16String();
        chosenId_ = -1;
        QDialog::accept();
        return;
    }
    QTreeWidgetItem* item = SelectedItem(actions_);
    if (!item || item->data(0, kParamRole).toInt() == -1) return;
    // The existing action is identified by its id; chosenType_ is left as it was in this mode.
    chosenId_ = item->data(0, kParamRole).toInt();
    chosenName_ = item->text(0).toStdU16String();
    QDialog::accept();
}

void CNextActionDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The controls have no Qt layout, so their rules are applied again at each new size.
    layout_.Update();
}

bool CNextActionDlg::event(QEvent* event)
{
    const bool f1 = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1;
    if (f1 || event->type() == QEvent::WhatsThis) {
        // Not const, because data() must give a writable pointer for the help call.
        std::u16string topic = HelpPath(kDialogId, 0);
        MMCPropertyHelp(topic.data());
        // Marks the event as handled, so F1 does not travel on to the parent.
        return true;
    }
    return QDialog::event(event);
}

} // namespace KELvo::ScenarioEditor
