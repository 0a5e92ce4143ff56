/*
 * Presents a switchboard's address translators as a tree of console nodes and rows, and edits them
 * through a dialog and property pages. A node expands its translator into child descriptions and
 * wraps them once as scope nodes and once as result rows, so a change seen in one view has to be
 * refreshed in the other. New codes and deletions go through rule functions that return a fault to
 * show or nothing. For several chosen rows, the select notification stores the console, and the
 * page methods read the selection back from it. Pages copy their widgets into a model, which
 * checks the values and then applies them.
 */
#include "Components/Mmc/ServerConsole/AccessControl/AccessControlNodes.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorSecurity.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/SecurityPage.h"
#include "Components/Mmc/ServerConsole/Users/UserSecurity.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Callers pass a null owner when the fault belongs to no edit, or when no page or dialog is open,
// as in the delete methods.
void Warn(QWidget* owner, const std::u16string& message)
{
    Ui::Prompter().ShowMessage(owner, Q(message), SnapinTitle(), Ui::MessageIcon::Exclamation);
}

// Does nothing for a fault that asks for no focus. The selection is a separate choice, so an empty
// edit can take the focus without one.
void FocusFault(QLineEdit* edit, const GroupFault& fault)
{
    if (!edit || !fault.focus) return;
    edit->setFocus();
    if (fault.select) edit->selectAll();
}

} // namespace

// ---- Nodes -----------------------------------------------------------------------------

CTranslatorNode::CTranslatorNode(CServerConsole* owner, CTranslatorNode* parent, std::optional<TranslatorNodeData> data)
    : CItemBase(owner, parent ? kAddressGroupNodeType : kAccessControlNodeType, {}), owner_(owner), parent_(parent),
      data_(std::move(data))
{
    m_scopeDataItem.nImage = 21;
    m_scopeDataItem.nOpenImage = 21;
    m_resultDataItem.nImage = 21;
    // Lets the result pane choose several rows at once; OnMultiSelect and the shared property
    // pages depend on it.
    viewOptions_ = MMC_VIEW_OPTIONS_MULTISELECT;
}

// Rows keep a raw pointer to this node, so they are released here while its members still exist.
CTranslatorNode::~CTranslatorNode() { ReleaseResultChildren(0); }

// A group node already holds its translator in data_; the root looks its own up on first use and
// keeps it in root_. The pointer is borrowed, and OnApplied can replace data_, so a caller that
// keeps it wraps it in a ComPtr as CreatePropertyPages does. With no connection the root's lookup
// throws a ComError.
ICtkSwitchboardAddressTranslator2* CTranslatorNode::Translator()
{
    if (data_) return data_->child.Get();
    if (!root_) root_ = RootTranslator(owner_->GetToolkitConnection().Get());
    return root_.Get();
}

// Empty for the root and for groups that are not ranges, and then new codes are not bound by a
// parent. The bounds are read from the group at each call, so they follow an edit of the group.
std::optional<Bounds> CTranslatorNode::Range() const
{
    if (!data_ || !data_->isRange) return std::nullopt;
    return GroupBounds(data_->group.Get());
}

std::u16string CTranslatorNode::GetDisplayName()
{
    if (data_) return data_->name;
    std::u16string name = Text(IDS_ACCESS_CONTROL);
    // An empty string resource would leave the root without a visible name, so a fixed one takes
    // its place.
    return name.empty() ? u"PSTN Addressing" : name;
}

void CTranslatorNode::InsertColumns(IHeaderCtrl2* header)
{
    const std::u16string name = Text(IDS_COLUMN_NAME), description = Text(IDS_COLUMN_DESCRIPTION);
    CheckComResult(header->InsertColumn(0, name.c_str(), LVCFMT_LEFT, 120));
    CheckComResult(header->InsertColumn(1, description.c_str(), LVCFMT_LEFT, 300));
}

void CTranslatorNode::SetVerbs(IConsoleVerb* verbs)
{
    CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
    // The root has no group behind it and therefore offers Refresh alone. Delete below uses the
    // same test as OnDelete and DeleteItem, so the verb and the action agree.
    if (!data_) return;
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    if (CanDeleteGroupNode(*data_)) CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
}

// The translator is expanded afresh here and again in MakeResultChildren, so nodes and rows hold
// separate copies of the same descriptions. The state of Shift is read at the moment of expansion.
void CTranslatorNode::MakeScopeChildren(CScopeCallback& callback)
{
    for (TranslatorNodeData& child : ExpandTranslator(Translator(), KeyState().ShiftDown()))
        callback.Add(new CTranslatorNode(owner_, this, std::move(child)));
}

void CTranslatorNode::MakeResultChildren(CResultCallback& callback)
{
    for (TranslatorNodeData& child : ExpandTranslator(Translator(), KeyState().ShiftDown()))
        callback.Add(new CTranslatorRow(this, std::move(child)));
}

void CTranslatorNode::Reload()
{
    // The commit has to come before the refreshes, so that the children are read from the
    // configuration as it stands after it.
    CheckComResult(Translator()->CommitTransaction());
    // Views that were not built yet are left alone; they read the current state when they are
    // first opened.
    if (Expanded()) CheckComResult(RefreshScopeChildren());
    if (ResultChildrenMade()) CheckComResult(RefreshResultChildren());
}

HRESULT CTranslatorNode::OnRefresh(LPARAM, LPARAM)
{
    Reload();
    return S_OK;
}

// Turns the root and undeletable groups away before the base class starts its delete handling.
// DeleteItem repeats the test, so the rule holds whichever way it is called.
HRESULT CTranslatorNode::OnDelete(IConsole* console)
{
    if (!data_ || !CanDeleteGroupNode(*data_)) return S_FALSE;
    return CServerItem::OnDelete(console);
}

// The group belongs to the parent's translator, so the deletion is asked of the parent and not of
// this node's own translator. On a fault the message is shown and the node stays in the tree.
void CTranslatorNode::DeleteItem(IConsole*)
{
    if (!data_ || !parent_ || !CanDeleteGroupNode(*data_)) return;
    if (auto fault = DeleteAddressGroup(parent_->Translator(), data_->group.Get())) {
        Warn(nullptr, fault->message);
        return;
    }
    // Copied to a local because parent_ cannot be read once the node has been removed.
    CTranslatorNode* parent = parent_;
    RemoveFromParent(); // the node is gone from here on
    // The parent's result pane has a row of its own for the same group, which would otherwise
    // still be listed.
    if (parent->ResultChildrenMade()) CheckComResult(parent->RefreshResultChildren());
}

// Menu 221: "New access code..." under New, greyed on "Other phone numbers".
const MenuResource* CTranslatorNode::Menu()
{
    // Static, because the caller receives a pointer that must outlive this call.
    static const MenuResource menu{{{{}}, {{kCommandNewAccessCode, IDS_MENU_NEW_ACCESS_CODE}}, {{}}, {{}}}};
    return &menu;
}

// Only adds the grey flag and leaves the other state bits as they came. The root has no data and
// passes null to the test.
void CTranslatorNode::UpdateMenuState(long command, std::u16string&, long& state)
{
    if (command == kCommandNewAccessCode && NewAccessCodeGreyed(data_ ? &*data_ : nullptr)) state |= MF_GRAYED;
}

HRESULT CTranslatorNode::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandNewAccessCode) return NewAccessCode();
    return S_OK;
}

// Runs one dialog object again and again until the code is made or the user cancels. The typed
// text therefore survives a fault or a COM error and can be corrected.
HRESULT CTranslatorNode::NewAccessCode()
{
    CNewAccessCodeDialog dialog(owner_->MainWindow());
    for (;;) {
        if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return S_OK;
        try {
            // The full qualification is needed: inside the class the plain name finds this member
            // and hides the free function.
            auto fault = KELvo::ServerConsole::NewAccessCode(Translator(), Range(), dialog.Code()->text().toStdU16String(),
                                                             dialog.Description()->text().toStdU16String());
            if (!fault) break;
            Warn(fault->edit == GroupEdit::None ? nullptr : &dialog, fault->message);
            FocusFault(dialog.Code(), *fault);
        } catch (const ComError& error) {
            ReportError(&dialog, error);
        }
    }
    // Reached only after success; it commits and rebuilds the built views, so the new code shows
    // up as node and row.
    Reload();
    return S_OK;
}

// Turns the console's current selection into rows. The result is empty until a multiple selection
// has been reported, and items that are not translator rows are left out.
std::vector<CTranslatorRow*> CTranslatorNode::SelectedRows()
{
    std::vector<CTranslatorRow*> rows;
    if (!selectionConsole_) return rows;
    for (LPARAM cookie : SelectedResultItems(selectionConsole_.Get())) {
        void* item = reinterpret_cast<void*>(cookie);
        // A cookie is a bare address that may outlast its item, so it is checked before the
        // dynamic_cast below reads the object.
        if (!owner_->IsLiveItem(item)) continue;
        // The cast from void* must name the type whose address the cookie holds, CItemBase; a row
        // has several bases, and another one could lie at a different address.
        if (auto* row = dynamic_cast<CTranslatorRow*>(static_cast<CItemBase*>(item))) rows.push_back(row);
    }
    return rows;
}

HRESULT CTranslatorNode::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event != MMCN_SELECT) return CServerResultContainer::OnMultiSelect(event, arg, param, console);
    try {
        // The high word of arg tells selecting from deselecting: 0x00010000 gives 1 and goes on,
        // 0x00000001 gives 0 and changes nothing.
        if (((arg >> 16) & 0xFFFF) == 1 && console) {
            // Kept because the page methods get no console argument. SelectedRows asks it for the
            // selection at the time of the call, so no list of rows is stored here.
            selectionConsole_ = ComPtr<IConsole>(console);
            ComPtr<IConsoleVerb> verbs;
            CheckComResult(console->QueryConsoleVerb(verbs.Put()));
            // The verbs are set for the selection as a whole without testing each row. Rows that
            // may not be deleted are skipped later by CTranslatorRow::DeleteItem.
            CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
            CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
            CheckComResult(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
            const long long selected = static_cast<long long>(SelectedResultItems(console).size());
            // The status bar text needs IConsole2; a console without it still gets the verbs.
            if (ComPtr<IConsole2> bar = ComPtr<IConsole>(console).As<IConsole2>()) {
                std::u16string text = FormatText(IDS_SELECTED_MANY, {GetDisplayName(), selected});
                CheckComResult(bar->SetStatusText(text.data()));
            }
        }
    } catch (const ComError& e) {
        // The error is handled here and the notification still returns S_OK, since an exception
        // must not cross the COM boundary into the console.
        OnError(e);
    }
    return S_OK;
}

// Answers with the same order of cases as CreatePropertyPages: two or more chosen rows have shared
// pages whatever the type, and otherwise only a group node asked about as a scope item has pages.
// The root alone gets S_FALSE.
HRESULT CTranslatorNode::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    if (SelectedRows().size() >= 2) return S_OK;
    return type == CCT_SCOPE && data_ ? S_OK : S_FALSE;
}

HRESULT CTranslatorNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR, DATA_OBJECT_TYPES type)
{
    if (!provider) return E_POINTER;
    try {
        const std::vector<CTranslatorRow*> rows = SelectedRows();
        // Chosen rows take precedence: the node's own pages are built only when fewer than two
        // rows are selected.
        if (rows.size() < 2 && type == CCT_SCOPE && data_ && parent_) {
            // The group is edited within the parent's translator, and the parent's range limits
            // its code. The security page below works on the translator behind the group instead.
            auto* general = new CTranslatorGeneralPage(std::make_unique<CTranslatorGeneralModel>(
                ComPtr<ICtkSwitchboardAddressTranslator2>(parent_->Translator()), data_->group, parent_->Range()));
            general->AttachItems({this}, this);
            if (const HRESULT hr = provider->AddPage(general); FAILED(hr)) return hr;
            CSecurityPage* security = MakeTranslatorsSecurityPage({data_->child}, !parent_->IsRoot());
            security->AttachItems({this}, this);
            return provider->AddPage(security);
        }
        if (rows.size() < 2) return E_UNEXPECTED;
        std::vector<ComPtr<ICtkSwitchboardAddressGroup>> groups;
        std::vector<ComPtr<ICtkSwitchboardAddressTranslator2>> children;
        // One pass fills both lists, so equal positions mean the same row. The pages receive
        // references to the COM objects and not row pointers, which a refresh of the result pane
        // would leave dangling.
        for (CTranslatorRow* row : rows) groups.push_back(row->Data().group), children.push_back(row->Data().child);
        auto* general = new CTranslatorGeneralPage(std::make_unique<CTranslatorsGeneralModel>(
            ComPtr<ICtkSwitchboardAddressTranslator2>(Translator()), std::move(groups)));
        general->AttachItems({this}, this);
        if (const HRESULT hr = provider->AddPage(general); FAILED(hr)) return hr;
        // Here this node is the parent of the chosen translators, so IsRoot() is asked of it, just
        // as it is asked of parent_ in the single case. Direct children of the root are not
        // nested; deeper ones are.
        CSecurityPage* security = MakeTranslatorsSecurityPage(std::move(children), !IsRoot());
        security->AttachItems({this}, this);
        return provider->AddPage(security);
    } catch (const ComError& error) {
        ReportError(owner_->MainWindow(), error);
        return S_FALSE;
    }
}

// Runs after a page has written its changes and brings the node, the parent's rows and this node's
// rows up to date, in that order.
bool CTranslatorNode::OnApplied(long, CSnapinPageBase&, void*, void*)
{
    // A page renamed the group: the node finds it again and shows its new name.
    if (data_ && parent_) {
        // The search goes by the child translator, because the code or name of the group may be
        // what has just changed. If no group is found, the old description stays.
        if (ComPtr<ICtkSwitchboardAddressGroup> group = FindNodeGroup(parent_->Translator(), data_->child.Get()))
            data_ = DescribeGroupNode(parent_->Translator(), group.Get());
        // Without a scope id there is no item in the tree to update.
        if (ScopeId() && owner_->NameSpace()) {
            SCOPEDATAITEM item;
            item.mask = SDI_STR;
            item.ID = ScopeId();
            // Setting the callback marker again makes the console ask the snap-in for the name
            // anew instead of keeping the old text.
            item.displayname = MMC_CALLBACK;
            CheckComResult(owner_->NameSpace()->SetItem(&item));
        }
        // The parent's rows show the group as it is now.
        if (parent_->ResultChildrenMade()) CheckComResult(parent_->RefreshResultChildren());
    }
    // For pages shared by several rows this node is the attached item, so its own rows are the
    // ones that changed.
    if (ResultChildrenMade()) CheckComResult(RefreshResultChildren());
    return true;
}

// ---- Rows ------------------------------------------------------------------------------

CTranslatorRow::CTranslatorRow(CTranslatorNode* node, TranslatorNodeData data)
    : CItemBase(node->Owner(), kAddressGroupNodeType, u"Address Translator"), node_(node), data_(std::move(data))
{
    m_resultDataItem.nImage = 21;
}

// The indexes follow the order of InsertColumns: 0 is the name, 1 the description. Another index
// gives an empty text.
std::u16string CTranslatorRow::GetResultPaneColInfo(int column)
{
    if (column == 0) return data_.name;
    if (column == 1) return data_.description;
    return {};
}

// Only Delete is switched on for a row here; Properties is switched on in OnMultiSelect.
void CTranslatorRow::SetVerbs(IConsoleVerb* verbs)
{
    if (CanDeleteGroupNode(data_)) CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
}

void CTranslatorRow::DeleteItem(IConsole* console)
{
    if (!CanDeleteGroupNode(data_)) return;
    if (auto fault = DeleteAddressGroup(node_->Translator(), data_.group.Get())) {
        Warn(nullptr, fault->message);
        return;
    }
    // Saved first, since node_ goes away with the row.
    CTranslatorNode* node = node_;
    RemoveFromParent(console, true); // the row is gone from here on
    // An expanded node also has a scope child for this group, and only a refresh takes it out of
    // the tree.
    if (node->Expanded()) CheckComResult(node->RefreshScopeChildren());
}

// ---- New Access Code -------------------------------------------------------------------

CNewAccessCodeDialog::CNewAccessCodeDialog(QWidget* parent)
    : QDialog(parent), code_(new QLineEdit(this)), description_(new QLineEdit(this))
{
    setWindowTitle(Q(IDS_NEW_ACCESS_CODE_TITLE));
    // The dialog and its edits are named by their numeric ids, so they can be looked up by number.
    setObjectName(QString::number(kDialogId));
    code_->setObjectName(QString::number(kCodeId));
    description_->setObjectName(QString::number(kDescriptionId));
    description_->setMaxLength(255);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(Q(IDS_ACCESS_CODE_LABEL), code_);
    form->addRow(Q(IDS_TRANSLATOR_DESCRIPTION_LABEL), description_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    // Accepting only closes the dialog. The values are checked afterwards by
    // CTranslatorNode::NewAccessCode, which opens it again on a fault.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// ---- General pages ---------------------------------------------------------------------

CTranslatorGeneralPage::CTranslatorGeneralPage(std::unique_ptr<CTranslatorGeneralModel> one, QWidget* parent)
    : CSnapinPageBase(parent), one_(std::move(one))
{
    // Each constructor sets just one of the two models, and the other stays null. Build, Collect
    // and the checks all branch on one_, so the model must be in place before Build runs.
    Build();
}

CTranslatorGeneralPage::CTranslatorGeneralPage(std::unique_ptr<CTranslatorsGeneralModel> many, QWidget* parent)
    : CSnapinPageBase(parent), many_(std::move(many))
{
    Build();
}

void CTranslatorGeneralPage::Build()
{
    setWindowTitle(Q(IDS_USERS_GENERAL_TITLE));
    // The edits carry their TranslatorField value as object name, the same enum by which Edit
    // finds the widget for a fault.
    auto edit = [this](TranslatorField id, int limit) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(static_cast<int>(id)));
        e->setMaxLength(limit);
        return e;
    };
    description_ = edit(TranslatorField::Description, 255);
    code_ = edit(TranslatorField::Code, 99);
    // Two characters limit a typed length to 99 at most.
    minimum_ = edit(TranslatorField::MinLength, 2);
    maximum_ = edit(TranslatorField::MaxLength, 2);
    prepend_ = edit(TranslatorField::Prepend, 255);
    append_ = edit(TranslatorField::Append, 255);
    auto box = [this](int id, unsigned text) {
        auto* b = new QCheckBox(Q(text), this);
        b->setObjectName(QString::number(id));
        return b;
    };
    wait_ = box(281, IDS_WAIT_DIALTONE);
    include_ = box(282, IDS_INCLUDE_NODE);
    generate_ = box(283, IDS_GENERATE_DIALTONE);
    auto* form = new QFormLayout(this);
    form->addRow(Q(IDS_TRANSLATOR_DESCRIPTION_LABEL), description_);
    form->addRow(Q(IDS_CODE_LABEL), code_);
    form->addRow(Q(IDS_LENGTH_FROM_LABEL), minimum_);
    form->addRow(Q(IDS_LENGTH_TO_LABEL), maximum_);
    form->addRow(Q(IDS_PREPEND_LABEL), prepend_);
    form->addRow(Q(IDS_APPEND_LABEL), append_);
    form->addRow(wait_);
    form->addRow(include_);
    form->addRow(generate_);
    if (one_) {
        description_->setText(Q(one_->description));
        description_->setEnabled(!one_->IsCatchAll());
        code_->setText(Q(one_->code));
        code_->setEnabled(one_->CodeEditable());
        minimum_->setText(Q(one_->minLength));
        maximum_->setText(Q(one_->maxLength));
        // The single page edits the description, the code and the lengths only.
        for (QWidget* hidden : std::initializer_list<QWidget*>{prepend_, append_, wait_, include_, generate_}) {
            hidden->setVisible(false);
            // The check boxes were added as rows without a label, so labelForField gives null for
            // them.
            if (auto* label = form->labelForField(hidden)) label->setVisible(false);
        }
    } else {
        // Several groups have no common description or code, so both edits show a fixed text and
        // are locked. Collect does not read them in this case.
        for (QLineEdit* shared : {description_, code_}) {
            shared->setText(Q(IDS_MULTIPLE_SELECTION));
            shared->setEnabled(false);
        }
        minimum_->setText(Q(many_->minLength));
        maximum_->setText(Q(many_->maxLength));
        prepend_->setText(Q(many_->prepend));
        append_->setText(Q(many_->append));
        const std::pair<QCheckBox*, std::optional<bool>> flags[] = {
            {wait_, many_->wait}, {include_, many_->include}, {generate_, many_->generate}};
        for (auto& [check, value] : flags) {
            // An empty value becomes the third state, which Collect turns back into an empty
            // value. A box with a known value stays two-state, so the user cannot click it into
            // the undecided state.
            if (value) check->setChecked(*value);
            else {
                check->setTristate(true);
                check->setCheckState(Qt::PartiallyChecked);
            }
        }
    }
    // Connected only after the fields are filled, because setText also emits textChanged and would
    // mark an untouched page as modified.
    for (QLineEdit* e : {description_, code_, minimum_, maximum_, prepend_, append_})
        connect(e, &QLineEdit::textChanged, this, [this] { SetModified(true); });
    for (QCheckBox* b : {wait_, include_, generate_}) connect(b, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

// Copies the widgets into the model without checking anything; OnKillActive calls it before each
// check.
void CTranslatorGeneralPage::Collect()
{
    auto text = [](QLineEdit* e) { return e->text().toStdU16String(); };
    auto flag = [](QCheckBox* b) -> std::optional<bool> {
        // Tested first because isChecked() also returns true for a partially checked box.
        if (b->checkState() == Qt::PartiallyChecked) return std::nullopt;
        return b->isChecked();
    };
    if (one_) {
        one_->description = text(description_);
        // A locked code edit is not read back, so the model keeps the code it had.
        if (one_->CodeEditable()) one_->code = text(code_);
        one_->minLength = text(minimum_);
        one_->maxLength = text(maximum_);
        return;
    }
    many_->minLength = text(minimum_);
    many_->maxLength = text(maximum_);
    many_->prepend = text(prepend_);
    many_->append = text(append_);
    many_->wait = flag(wait_);
    many_->include = flag(include_);
    many_->generate = flag(generate_);
}

// The page has a single edit for codes, so faults in the begin or end of a range lead there too.
// Null means that the fault belongs to no edit.
QLineEdit* CTranslatorGeneralPage::Edit(TranslatorField field)
{
    switch (field) {
    case TranslatorField::Code:
    case TranslatorField::Begin:
    case TranslatorField::End: return code_;
    case TranslatorField::Description: return description_;
    case TranslatorField::Prepend: return prepend_;
    case TranslatorField::Append: return append_;
    case TranslatorField::MinLength: return minimum_;
    case TranslatorField::MaxLength: return maximum_;
    case TranslatorField::None: break;
    }
    return nullptr;
}

// Returns true when there is no fault, so callers can pass the result on as their own answer.
bool CTranslatorGeneralPage::Show(const std::optional<PageFault>& fault)
{
    if (!fault) return true;
    QLineEdit* edit = Edit(fault->field);
    Warn(edit ? this : nullptr, fault->message);
    if (edit && fault->focus) {
        edit->setFocus();
        if (fault->select) edit->selectAll();
    }
    return false;
}

// Returning false keeps the user on the page, after a fault as well as after a COM error.
bool CTranslatorGeneralPage::OnKillActive()
{
    Collect();
    try {
        return Show(one_ ? one_->CheckLeave() : many_->Check());
    } catch (const ComError& error) {
        ReportError(this, error);
        return false;
    }
}

// The order matters: collect and check, announce the change, write it, then report it as done. A
// failure at one step ends the method before the next.
bool CTranslatorGeneralPage::SaveChanges()
{
    if (!OnKillActive()) return false;
    // A zero answer stops here, before anything has been written.
    if (!SendPropertyRequest(kRequestApplying)) return false;
    try {
        if (one_) {
            // The single model can still return a fault while applying; the shared one reports
            // failure only by throwing.
            if (!Show(one_->Apply())) return false;
        } else {
            many_->Apply();
        }
    } catch (const ComError& error) {
        ReportError(this, error);
        return false;
    }
    return SendPropertyRequest(kRequestApplied) != 0;
}

CSecurityPage* MakeTranslatorsSecurityPage(std::vector<ComPtr<ICtkSwitchboardAddressTranslator2>> translators, bool nested)
{
    auto targets = std::make_unique<CTranslatorSecurityTargets>(std::move(translators));
    // The texts are read before targets is moved into the page; after the move the pointer is
    // null.
    CSecurityPageModel model(targets->Texts(), nested);
    return new CSecurityPage(std::move(model), std::move(targets), IDS_ALLOW_CALLS_PREFIX,
                             [](QWidget* owner) -> std::optional<std::vector<std::u16string>> {
                                 // A failed account pick is shown at once and becomes an empty
                                 // optional, so the page does not have to deal with an exception.
                                 try {
                                     return PickDirectoryAccounts();
                                 } catch (const ComError& e) {
                                     ReportError(owner, e);
                                     return std::nullopt;
                                 }
                             });
}

} // namespace KELvo::ServerConsole
