/*
 * Shows the pickup groups in an MMC console: a node lists them, an item per group offers deletion
 * and a property page, and two dialogs name a new group and pick lines for it. The node caches the
 * toolkit's collection until Reload drops it; creating a group reloads the list, while deleting
 * one removes just its row. The property page edits a CPickupGroupPageModel in memory and writes
 * it in SaveChanges. List rows carry the index of their entry in the vector behind them, so a list
 * is refilled whenever that vector or the order shown changes.
 */
#include "Components/Mmc/ServerConsole/Pickup/PickupNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Shared by the selection dialog and the group page. Column 0 must stay the name and column 1 the
// address, because SortBy hands the clicked column number on to NextSort and SortedOrder.
QTreeWidget* MemberList(QWidget* parent, int id, int nameWidth, int addressWidth)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::number(id));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels({Q(IDS_COLUMN_NAME), Q(IDS_COLUMN_ADDRESS)});
    list->setColumnWidth(0, nameWidth);
    list->setColumnWidth(1, addressWidth);
    return list;
}

void AddRow(QTreeWidget* list, const MemberLine& line, int data)
{
    auto* row = new QTreeWidgetItem(list, {Q(line.name), Q(line.address)});
    // Keeps the entry's index with the row, so a row can be traced back to its line even when
    // sorting has moved it.
    row->setData(0, Qt::UserRole, data);
}

} // namespace

// ---- Node ------------------------------------------------------------------------------

CPickupGroupsNode::CPickupGroupsNode(CServerConsole* owner) : CItemBase(owner, kPickupGroupsNodeType, {}), owner_(owner)
{
    m_scopeDataItem.nImage = 19;
    m_scopeDataItem.nOpenImage = 19;
    m_scopeDataItem.cChildren = 0;
    viewOptions_ = MMC_VIEW_OPTIONS_MULTISELECT;
}

// The group items use this node for the collection and the status text, so they are released while
// it still exists.
CPickupGroupsNode::~CPickupGroupsNode() { ReleaseResultChildren(0); }

ICtkSwitchboardPickupGroups* CPickupGroupsNode::Groups()
{
    // Fetched at first use and then kept; a raised error leaves the cache empty, so the next call
    // tries again.
    if (!groups_) groups_ = PickupGroupsOf(owner_->GetToolkitConnection().Get());
    return groups_.Get();
}

std::u16string CPickupGroupsNode::GetDisplayName()
{
    std::u16string name = Text(IDS_PICKUP_GROUPS);
    // A fixed name stands in when the text resource yields nothing, so the node is never shown
    // without a label.
    return name.empty() ? u"Pickup Groups" : name;
}

void CPickupGroupsNode::InsertColumns(IHeaderCtrl2* header)
{
    const std::u16string text = Text(IDS_COLUMN_NAME);
    CheckComResult(header->InsertColumn(0, text.c_str(), LVCFMT_LEFT, 200));
}

void CPickupGroupsNode::SetVerbs(IConsoleVerb* verbs) { CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1)); }

void CPickupGroupsNode::SetStatus(IConsole* console, const std::u16string& text)
{
    ComPtr<IConsole2> bar = ComPtr<IConsole>(console).As<IConsole2>();
    // A console without IConsole2 simply gets no status text; that is not treated as an error.
    if (!bar) return;
    // SetStatusText takes a pointer to non-const characters, so it is given a writable copy.
    std::u16string copy = text;
    CheckComResult(bar->SetStatusText(copy.data()));
}

// Groups is called for its effect alone: the collection is fetched when the node is selected, and
// a connection that cannot deliver it raises here.
HRESULT CPickupGroupsNode::OnSelect(IConsole* console, bool scope, bool select)
{
    const HRESULT hr = CItemBase::OnSelect(console, scope, select);
    SetStatus(console, GetDisplayName());
    (void)Groups();
    return hr;
}

HRESULT CPickupGroupsNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (viewType) *viewType = nullptr;
    if (options) *options = MMC_VIEW_OPTIONS_MULTISELECT;
    // S_FALSE with a null view type asks MMC for its standard list view; the options add selection
    // of several rows.
    return S_FALSE;
}

HRESULT CPickupGroupsNode::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event == MMCN_SELECT && arg) {
        int selected = 0;
        // Counts the selected rows by walking the result pane. The search starts before the first
        // row with index -1, and each call goes on from the index the previous one left in row. If
        // the console offers no IResultData, the count stays 0.
        if (ComPtr<IResultData> pane = ComPtr<IConsole>(console).As<IResultData>()) {
            RESULTDATAITEM row;
            row.mask = RDI_STATE;
            row.nState = LVIS_SELECTED;
            row.nIndex = -1;
            while (pane->GetNextItem(&row) == S_OK) ++selected;
        }
        SetStatus(console, FormatText(IDS_SELECTED_MANY, {GetDisplayName(), static_cast<long long>(selected)}));
    }
    return CServerResultContainer::OnMultiSelect(event, arg, param, console);
}

void CPickupGroupsNode::MakeResultChildren(CResultCallback& callback)
{
    for (PickupGroupRow& row : ReadPickupGroups(Groups())) callback.Add(new CPickupGroupItem(this, std::move(row)));
}

void CPickupGroupsNode::Reload()
{
    // The order matters: the connection is refreshed through the cached collection, and only then
    // is the cache dropped and fetched anew, so the rebuilt rows come from refreshed data. Without
    // a cached collection there is nothing to refresh. If Refresh fails, the exception leaves the
    // old collection in place.
    if (groups_) {
        ComPtr<ICtkConnection> connection;
        CheckComResult(groups_->get_CtkConnection(connection.Put()));
        if (connection) CheckComResult(connection->Refresh());
        groups_.Reset();
    }
    (void)Groups();
    CheckComResult(RefreshResultChildren());
}

HRESULT CPickupGroupsNode::OnRefresh(LPARAM, LPARAM)
{
    Reload();
    return S_OK;
}

// Menu 223: "New group..." under New.
const MenuResource* CPickupGroupsNode::Menu()
{
    static const MenuResource menu{{{{}}, {{kCommandNewPickupGroup, IDS_MENU_NEW_PICKUP_GROUP}}, {{}}, {{}}}};
    return &menu;
}

HRESULT CPickupGroupsNode::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandNewPickupGroup) return NewGroup();
    return S_OK;
}

HRESULT CPickupGroupsNode::NewGroup()
{
    CNewPickupGroupDialog dialog(owner_->MainWindow());
    // The same dialog object runs again after a refused creation, so the typed name is still there
    // to correct. Cancel leaves at once without a reload. Reload stands after the loop, outside
    // the try, so its errors go to the caller and cannot cause a second creation.
    for (;;) {
        if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return S_OK;
        try {
            NewPickupGroup(Groups(), dialog.Name().toStdU16String());
            break;
        } catch (const ComError& error) {
            ReportError(&dialog, error); // the dialog stays
        }
    }
    Reload();
    return S_OK;
}

// ---- Group item ------------------------------------------------------------------------

CPickupGroupItem::CPickupGroupItem(CPickupGroupsNode* node, PickupGroupRow row)
    : CItemBase(node->Owner(), kPickupGroupItemType, u"Pickup Group"), node_(node), row_(std::move(row))
{
    m_resultDataItem.nImage = 30;
}

std::u16string CPickupGroupItem::GetResultPaneColInfo(int column) { return column == 0 ? row_.name : std::u16string(); }

void CPickupGroupItem::SetVerbs(IConsoleVerb* verbs)
{
    // The default group gets no Delete verb; DeletePickupGroup tests the same flag again, so a
    // request arriving another way has no effect either.
    if (!row_.isDefault) CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    // The default verb is the one MMC runs on a double click.
    CheckComResult(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
}

HRESULT CPickupGroupItem::OnSelect(IConsole* console, bool scope, bool select)
{
    const HRESULT hr = CItemBase::OnSelect(console, scope, select);
    node_->SetStatus(console, FormatText(IDS_SELECTED_ONE, {node_->GetDisplayName()}));
    return hr;
}

void CPickupGroupItem::DeleteItem(IConsole* console)
{
    // The row goes only once the toolkit's deletion is committed. A failed deletion raises before
    // RemoveFromParent, so the group stays listed.
    if (!DeletePickupGroup(node_->Groups(), row_)) return;
    RemoveFromParent(console, true);
}

HRESULT CPickupGroupItem::QueryPagesFor(DATA_OBJECT_TYPES type) { return type == CCT_RESULT ? S_OK : S_FALSE; }

HRESULT CPickupGroupItem::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR, DATA_OBJECT_TYPES type)
{
    // Matches QueryPagesFor, which announces pages for the result pane alone.
    if (type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    CPickupGroupPage* page = nullptr;
    try {
        // The page's constructor already reads the whole group, so a group that cannot be read
        // raises here, before the sheet has received any page.
        page = new CPickupGroupPage(row_.group);
    } catch (const ComError& error) {
        // The sheet does not open: the error is told and nothing is shown.
        ReportError(node_->Owner()->MainWindow(), error);
        return S_FALSE;
    }
    page->AttachItems({this}, this);
    return provider->AddPage(page);
}

// Takes over what the toolkit holds now, not the texts in the page. The default flag is left as it
// was read with the list.
void CPickupGroupItem::Reread()
{
    PickupGroupRow again = ReadPickupGroup(row_.group.Get());
    row_.name = std::move(again.name);
    row_.address = std::move(again.address);
    UpdateResultItem();
}

bool CPickupGroupItem::OnApplying(long, CSnapinPageBase&, void*, void*)
{
    Reread();
    return true;
}

bool CPickupGroupItem::OnApplied(long, CSnapinPageBase&, void*, void*)
{
    Reread();
    return true;
}

// ---- New Pickup Group ------------------------------------------------------------------

CNewPickupGroupDialog::CNewPickupGroupDialog(QWidget* parent) : QDialog(parent), name_(new QLineEdit(this))
{
    setWindowTitle(Q(IDS_NEW_PICKUP_GROUP_TITLE));
    setObjectName(QString::number(kDialogId));
    name_->setObjectName(QString::number(kNameId));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q(IDS_NEW_PICKUP_GROUP_PROMPT), this));
    auto* label = new QLabel(Q(IDS_PICKUP_NAME_LABEL), this);
    label->setBuddy(name_);
    layout->addWidget(label);
    layout->addWidget(name_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    // The field starts empty and textChanged has not fired yet, so OK must be switched off by
    // hand. Together with the handler below this keeps the empty name, which NewPickupGroup
    // refuses, from being submitted.
    ok->setEnabled(false);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(name_, &QLineEdit::textChanged, this, [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    layout->addWidget(buttons);
}

QString CNewPickupGroupDialog::Name() const { return name_->text(); }

// ---- Select User -----------------------------------------------------------------------

CSelectUserLinesDialog::CSelectUserLinesDialog(ICtkConnection* connection, const std::vector<MemberLine>& members,
                                               QWidget* parent)
    : QDialog(parent), list_(MemberList(this, kListId, 240, 100))
{
    setWindowTitle(Q(IDS_SELECT_USER));
    setObjectName(QString::number(kDialogId));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setEnabled(false);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    // Goes to this class's accept, which collects the chosen lines before closing; a double click
    // takes the same way.
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectUserLinesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    list_->header()->setSectionsClickable(true);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CSelectUserLinesDialog::SortBy);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the list's viewport, so it is mapped from there
    // and not from the list itself. Closing the menu without a choice returns something other than
    // the action and leaves the selection alone.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* all = menu.addAction(Q(IDS_SELECT_ALL));
        all->setEnabled(list_->topLevelItemCount() > 0);
        if (Ui::Prompter().RunMenu(menu, list_->viewport()->mapToGlobal(at)) == all) list_->selectAll();
    });
    list_->installEventFilter(this);
    // A failure is reported but does not stop the dialog: candidates_ stays empty, the list shows
    // no rows, and OK remains off.
    try {
        candidates_ = CandidateLines(connection, members);
    } catch (const ComError& error) {
        ReportError(this, error);
    }
    Fill();
    list_->resizeColumnToContents(0);
    list_->resizeColumnToContents(1);
}

void CSelectUserLinesDialog::Fill()
{
    list_->clear();
    // candidates_ itself is never reordered; each row stores its index there. If the third
    // candidate sorts first, the top row carries 2.
    for (std::size_t i : SortedOrder(candidates_, sort_)) AddRow(list_, candidates_[i], static_cast<int>(i));
}

void CSelectUserLinesDialog::SortBy(int column)
{
    sort_ = NextSort(sort_, column);
    // Rebuilding the rows discards the selection, so lines marked before a click on a header have
    // to be marked again.
    Fill();
}

bool CSelectUserLinesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be exactly Ctrl; with Shift held as well the key passes on to the
        // list.
        if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
            list_->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CSelectUserLinesDialog::accept()
{
    // Emptied first, so an earlier attempt cannot leave lines behind. The rows are walked from top
    // to bottom, so the chosen lines, and later the new members, follow the order shown. The
    // stored index, not the row number, finds the candidate, since the two differ once the list is
    // sorted.
    chosen_.clear();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        if (row->isSelected()) chosen_.push_back(candidates_[static_cast<std::size_t>(row->data(0, Qt::UserRole).toInt())].line);
    }
    // With nothing selected the dialog stays open, so an accepted dialog has at least one chosen
    // line.
    if (chosen_.empty()) return;
    QDialog::accept();
}

// ---- Group page ------------------------------------------------------------------------

CPickupGroupPage::CPickupGroupPage(ComPtr<ICtkSwitchboardPickupGroup> group, QWidget* parent)
    : CSnapinPageBase(parent), model_(std::make_unique<CPickupGroupPageModel>(std::move(group))),
      name_(new QLineEdit(this)), list_(MemberList(this, kListId, 250, 150))
{
    setWindowTitle(Q(IDS_USERS_GENERAL_TITLE));
    name_->setObjectName(QString::number(kNameId));
    auto* address = new QLineEdit(this);
    address->setObjectName(QString::number(kAddressId));
    address->setText(Q(model_->Address()));
    // The hidden field only displays the address. No signal ties it to the model, so Apply writes
    // back the address the model read.
    address->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name_);
    auto* label = new QLabel(Q(IDS_ASSOCIATED_USERS), this);
    label->setBuddy(list_);
    layout->addWidget(label);
    layout->addWidget(list_);
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(Q(IDS_ADD_BUTTON), this);
    add->setObjectName(QString::number(kAddId));
    remove_ = new QPushButton(Q(IDS_REMOVE_BUTTON), this);
    remove_->setObjectName(QString::number(kRemoveId));
    row->addStretch();
    row->addWidget(add);
    row->addWidget(remove_);
    layout->addLayout(row);
    // The name and the rows are filled in before the signals are connected, so opening the page
    // does not mark it as modified.
    name_->setText(Q(model_->Name()));
    Fill();
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->SetName(text.toStdU16String());
        SetModified(true);
    });
    connect(add, &QPushButton::clicked, this, &CPickupGroupPage::AddLines);
    connect(remove_, &QPushButton::clicked, this, &CPickupGroupPage::RemoveSelected);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { remove_->setEnabled(!list_->selectedItems().isEmpty()); });
    list_->installEventFilter(this);
}

void CPickupGroupPage::Fill()
{
    list_->clear();
    // Rows follow the members' order and are not sorted, so a row's number equals its member
    // index; RemoveSelected depends on that.
    for (std::size_t i = 0; i < model_->Members().size(); ++i) AddRow(list_, model_->Members()[i], static_cast<int>(i));
    list_->resizeColumnToContents(0);
    list_->resizeColumnToContents(1);
    // Fresh rows are unselected, so this turns the button off. The first call comes before the
    // selection signal is connected, so the state has to be set here.
    remove_->setEnabled(!list_->selectedItems().isEmpty());
}

void CPickupGroupPage::AddLines()
{
    try {
        ComPtr<ICtkConnection> connection;
        CheckComResult(model_->Group()->get_CtkConnection(connection.Put()));
        CSelectUserLinesDialog dialog(connection.Get(), model_->Members(), this);
        // Cancel returns from inside the try, so neither the refill nor the modified mark below
        // takes place.
        if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return;
        model_->Add(dialog.Chosen());
    } catch (const ComError& error) {
        ReportError(this, error);
    }
    // Reached after a reported error too: the model's Add appends line by line, so some lines may
    // have joined before one raised, and the list has to show them.
    Fill();
    SetModified(true);
}

void CPickupGroupPage::RemoveSelected()
{
    std::vector<std::size_t> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) rows.push_back(static_cast<std::size_t>(i));
    // Keeps the Delete key from marking the page as modified when no row is selected.
    if (rows.empty()) return;
    model_->Remove(rows);
    Fill();
    SetModified(true);
}

bool CPickupGroupPage::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts when Delete is released, not pressed, so a key held down removes the selection once.
    if (watched == list_ && event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RemoveSelected();
        return true;
    }
    return CSnapinPageBase::eventFilter(watched, event);
}

bool CPickupGroupPage::OnKillActive()
{
    // Returning false keeps the page open; the focus goes to the name because that is the one
    // field CheckLeave tests.
    if (auto message = model_->CheckLeave()) {
        Ui::Prompter().ShowMessage(this, Q(*message), SnapinTitle(), Ui::MessageIcon::Exclamation);
        name_->setFocus();
        return false;
    }
    return true;
}

bool CPickupGroupPage::SaveChanges()
{
    // OnKillActive is called directly so that an empty name is refused even if the page was never
    // left. The applying request comes before the write and can still stop it. The applied request
    // follows the commit, so a refusal there makes this method answer false but does not undo what
    // was written.
    if (!OnKillActive()) return false;
    if (!SendPropertyRequest(kRequestApplying)) return false;
    try {
        model_->Apply();
    } catch (const ComError& error) {
        ReportError(this, error);
        return false;
    }
    return SendPropertyRequest(kRequestApplied) != 0;
}

} // namespace KELvo::ServerConsole
