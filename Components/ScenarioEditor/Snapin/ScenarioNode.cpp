/*
 * Ties one scenario's data to its place in the console tree. The engine's table and the editor's
 * visual data are the model, graph_ edits them, and action nodes show them under two branches: the
 * first action's tree and the folder of detached actions. Those nodes are made when the scenario
 * is expanded, so the searches expand it first. Changes drop the affected nodes, edit the model
 * and build nodes again from it. The scenario also keeps its line address, and comparing that with
 * the root's primary address decides whether it is the primary one.
 */
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Model/ActionGraph.h"
#include "Components/ScenarioEditor/Model/EditorSupport.h"
#include "Components/ScenarioEditor/Snapin/ActionNode.h"
#include "Components/ScenarioEditor/Snapin/DetachedActionsNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/NextActionDlg.h"
#include "Components/ScenarioEditor/Snapin/TransitionNode.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioPages.h"
#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QApplication>
#include <QGuiApplication>

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::E_UNEXPECTED;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// The wait cursor while the toolkit is asked, where there is a GUI to show it.
class WaitCursor {
public:
    // The cast fails without a GUI application, in a test program for instance, where setting a
    // cursor is not possible.
    WaitCursor()
        : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        // Qt keeps override cursors on a stack, so restore must match set exactly; shown_
        // remembers whether there was one.
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    // A copy would pop the cursor stack a second time.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

// The catalogue of a scenario made without one: only the placeholder.
const ActionCatalogue& NoCatalogue()
{
    // Static because graph_ and the dialog are given it by reference, so it has to outlive them.
    static const ActionCatalogue none;
    return none;
}

// What is asked of a child node when it is inserted: text, both images, cookie and whether it has
// children.
constexpr DWORD kChildMask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;

} // namespace

void CScenarioNode::Init(IConsole2* console)
{
    SetConsole(console);
    ScopeItem().nImage = ScopeItem().nOpenImage = 1;
    // The node's address is the cookie the console hands back, and CEditorNode::Live turns it into
    // a node again.
    ScopeItem().lParam = reinterpret_cast<LPARAM>(this);
    ResultItem().nImage = 1;
    ResultItem().lParam = reinterpret_cast<LPARAM>(this);
}

// Loads the model only. Action nodes wait for OnExpand, as the scenario has no place in the tree
// yet for them to hang under.
CScenarioNode::CScenarioNode(CScenariosRootNode* root, IConsole2* console, const ActionCatalogue* catalogue,
                             std::u16string_view engineText, std::u16string_view visualText)
    : root_(root), catalogue_(catalogue), graph_(table_, visual_, catalogue ? *catalogue : NoCatalogue(), this),
      detached_(std::make_unique<CDetachedActionsNode>(this, console))
{
    Init(console);
    // Without an engine text the table stays empty and the scenario has no name.
    if (!engineText.empty()) {
        LoadEngineText(table_, engineText);
        SetDisplayName(table_.ScenarioName());
    }
    // A visual text that does not parse leaves the actions without their editor's texts.
    if (!visualText.empty()) ReadVisualData(visualText, visual_);
}

CScenarioNode::CScenarioNode(NewScenario, CScenariosRootNode* root, IConsole2* console,
                             const ActionCatalogue* catalogue, std::u16string_view name, std::u16string_view typeName)
    : root_(root), catalogue_(catalogue), graph_(table_, visual_, catalogue ? *catalogue : NoCatalogue(), this),
      detached_(std::make_unique<CDetachedActionsNode>(this, console))
{
    Init(console);
    Rename(std::u16string(name));
    const bool outbound = root_ && root_->Kind() == kOutboundKind;
    const ActionTypeInfo* type = nullptr;
    if (catalogue_) {
        // A campaign ignores typeName and begins with the type that waits for an outbound
        // connection. Otherwise an unknown name yields null and the placeholder takes over, so
        // with a catalogue there is a type in each case.
        type = outbound ? &catalogue_->FindByClassId(kWaitOutboundClassId) : catalogue_->FindByName(typeName);
        if (!type) type = &catalogue_->Placeholder();
    }
    ActionRecord record;
    // Without a catalogue the first action is a record with neither class nor data, but it still
    // gets an id.
    if (type) {
        record.classId = type->classId;
        record.serviceBlockUrl = type->serviceBlockUrl;
        // Starts the action with the values of its type's prototype.
        if (type->prototype) FillDataFromType(type->prototype.Get(), record.data);
    }
    const std::int32_t id = table_.Add(record);
    // A campaign's first action waits for the connection; each way that can end leads to a
    // disconnect of its own from the start.
    if (outbound && catalogue_) graph_.FillMinimumTransitions(id);
    // Transition -1 stands for the action itself; 0 and up are its transitions. A campaign shows
    // the type's display name here, other scenarios the name asked for.
    visual_.actionTexts[{id, -1}] = {outbound && type ? type->displayName : std::u16string(typeName), u""};
    table_.SetFirstActionId(id);
}

CScenarioNode::~CScenarioNode()
{
    // The action nodes first: their items go before the scenario's own.
    firstAction_.reset();
    detached_.reset();
    // The 1 deletes the item itself along with what is below it. A handle of 0 means the scenario
    // was not inserted.
    if (ScopeHandle() != 0)
        if (const auto nameSpace = NameSpace()) nameSpace->DeleteItem(ScopeHandle(), 1);
}

const ActionTypeInfo& CScenarioNode::TypeOf(std::int32_t action) const
{
    return TypeOfAction(*catalogue_, table_, action);
}

std::u16string CScenarioNode::BuildEngineText() const { return EngineTextOf(table_); }

// The qualified name is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the free function.
std::u16string CScenarioNode::BuildVisualData() const { return KELvo::ScenarioEditor::BuildVisualData(visual_); }

void CScenarioNode::Rename(std::u16string name)
{
    // The table is served before the move, which may leave name empty. Both copies of the name
    // have to change together.
    table_.SetScenarioName(name);
    SetDisplayName(std::move(name));
}

// Finds the scenario's line address and returns a reference to the member, so the text changes
// with the next call. The first toolkit connection given is kept and later ones are ignored.
const std::u16string& CScenarioNode::Connect(ICtkConnection* toolkit, std::u16string_view id)
{
    if (!toolkit_) toolkit_ = ComPtr<ICtkConnection>(toolkit);
    // Cleared first, so a scenario for which the lookup finds nothing does not keep its old
    // address.
    lineAddress_.clear();
    if (root_) root_->Storage().Services().GetScenarioAddress(id, &lineAddress_);
    // The toolkit is asked only while the root knows no primary address, so the first scenario to
    // connect normally pays for the query and the rest reuse the result.
    if (root_ && root_->IsSystemKind() && root_->primaryAddress.empty()) {
        WaitCursor wait;
        const ComPtr<IEnumCtkSwitchboardLine> lines = EnumerateExternalLines();
        ComPtr<ICtkSwitchboardGenericLine> line;
        std::uint32_t fetched = 0;
        // One external line is enough to read from, as SetPrimaryAddress writes the same address
        // to each line.
        if (lines && lines->Next(1, line.Put(), &fetched) == S_OK && fetched && line) {
            ComPtr<ICtkSwitchboardExternalLine> external;
            CheckComResult(line->QueryInterface(IID_ICtkSwitchboardExternalLine, external.PutVoid()));
            Bstr address;
            CheckComResult(external->get_AttendantAddress(&address));
            root_->primaryAddress = std::u16string(address.View());
            // Scenarios connected earlier may turn out to be the primary one, so the whole column
            // is refreshed.
            root_->RefreshPrimaryColumn();
        }
    }
    return lineAddress_;
}

// Returns null when there is no toolkit, which callers test; a failing toolkit call is raised
// through CheckComResult.
ComPtr<IEnumCtkSwitchboardLine> CScenarioNode::EnumerateExternalLines() const
{
    ComPtr<IEnumCtkSwitchboardLine> lines;
    if (!toolkit_) return lines;
    ComPtr<ICtkSwitchboard> switchboard;
    CheckComResult(toolkit_->get_Switchboard(switchboard.Put()));
    ComPtr<ICtkSwitchboardLines> all;
    CheckComResult(switchboard->get_Lines(all.Put()));
    CheckComResult(all->EnumerateLines(1, lines.Put()));
    return lines;
}

// Derived by comparison, not stored, so changing the root's address moves the mark from one
// scenario to another by itself.
bool CScenarioNode::IsPrimary() const { return root_ && lineAddress_ == root_->primaryAddress; }

void CScenarioNode::SetPrimaryAddress(const std::u16string& address)
{
    if (!toolkit_ || address.empty()) return;
    WaitCursor wait;
    ToolkitUpdateTransaction update(toolkit_.Get());
    const ComPtr<IEnumCtkSwitchboardLine> lines = EnumerateExternalLines();
    for (;;) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        std::uint32_t fetched = 0;
        // Ends the loop when there is no enumerator, when the lines run out and when a call yields
        // no line.
        if (!lines || lines->Next(1, line.Put(), &fetched) != S_OK || !fetched || !line) break;
        ComPtr<ICtkSwitchboardExternalLine> external;
        CheckComResult(line->QueryInterface(IID_ICtkSwitchboardExternalLine, external.PutVoid()));
        CheckComResult(external->put_AttendantAddress(Bstr(address)));
    }
    // Reached only after each line took the address; an error in the loop leaves before it.
    CheckComResult(update.Commit());
}

void CScenarioNode::MakePrimary()
{
    if (IsPrimary() || !root_) return;
    // The toolkit comes first: if it fails, the root keeps its former address and the column stays
    // as it was.
    SetPrimaryAddress(lineAddress_);
    root_->primaryAddress = lineAddress_;
    root_->RefreshPrimaryColumn();
}

void CScenarioNode::RefreshPrimaryColumn()
{
    primaryText_ = IsPrimary() ? UiText16(IDS_YES) : std::u16string();
    ScopeItem().nImage = ScopeItem().nOpenImage = 1;
    ResultItem().nImage = 1;
    if (ScopeHandle() == 0) return;
    if (const auto nameSpace = NameSpace()) {
        SCOPEDATAITEM item;
        item.mask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE;
        item.ID = ScopeHandle();
        // Makes the console ask GetDisplayInfo for the text again, so the row shows the current
        // value.
        item.displayname = MMC_CALLBACK;
        item.nImage = item.nOpenImage = 1;
        nameSpace->SetItem(&item);
    }
}

// A value of -1 refreshes the scenario's own item; any other is an action id, passed to both
// branches because an action may appear in either.
void CScenarioNode::Refresh(LPARAM value)
{
    if (value != -1) {
        const auto action = static_cast<std::int32_t>(value);
        if (firstAction_) firstAction_->RefreshAction(action);
        if (detached_) detached_->Refresh(action);
        return;
    }
    if (ScopeHandle() == 0) return;
    if (const auto nameSpace = NameSpace()) {
        SCOPEDATAITEM item;
        item.mask = SDI_STR;
        item.ID = ScopeHandle();
        item.displayname = MMC_CALLBACK;
        nameSpace->SetItem(&item);
    }
    if (Shown()) SelectSelf();
}

// These are the columns of the list in which the scenario is itself a row. OnShow sets up a
// different list, for the children, where column 1 is the description and not the line address.
// CScenarioEditorComponent::Compare sorts by these texts.
std::u16string CScenarioNode::GetColumnText(int column)
{
    switch (column) {
    case 0: return DisplayName();
    case 1: return lineAddress_;
    case 2: return description_;
    case 3: return primaryText_;
    default: return {};
    }
}

HRESULT CScenarioNode::OnShow(bool show, HSCOPEITEM item)
{
    CEditorNode::OnShow(show, item);
    if (!show || !Console()) return S_OK;
    return Platform::ComBoundary([&] {
        if (const auto result = ResultData()) {
            // A local copy, since SetDescBarText takes a writable pointer.
            std::u16string bar = description_.empty() ? UiText16(IDS_NO_DESCRIPTION) : description_;
            CheckComResult(result->SetDescBarText(bar.data()));
        }
        ComPtr<IHeaderCtrl> header;
        CheckComResult(Console()->QueryInterface(IID_IHeaderCtrl, header.PutVoid()));
        CheckComResult(header->InsertColumn(0, UiText16(IDS_COLUMN_NAME).c_str(), LVCFMT_LEFT, 200));
        CheckComResult(header->InsertColumn(1, UiText16(IDS_COLUMN_DESCRIPTION).c_str(), LVCFMT_LEFT, 400));
        return S_OK;
    });
}

HRESULT CScenarioNode::OnSelect(LPARAM arg, LPARAM param)
{
    CEditorNode::OnSelect(arg, param);
    // Tested after the base call, which takes in the new selection state; a deselection needs no
    // verbs.
    if (!Selected()) return S_OK;
    if (!Console()) return E_INVALIDARG;
    ComPtr<IConsoleVerb> verbs;
    if (FAILED(Console()->QueryConsoleVerb(verbs.Put())) || !verbs) return E_INVALIDARG;
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_RENAME, ENABLED, 1); FAILED(hr)) return hr;
    // The primary scenario can't be deleted. OnDelete checks the same again, because the selection
    // may be older than the change.
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, IsPrimary() ? 0 : 1); FAILED(hr)) return hr;
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1); FAILED(hr)) return hr;
    // The default verb is what a double click runs.
    return verbs->SetDefaultVerb(MMC_VERB_PROPERTIES);
}

void CScenarioNode::UpdateMenuState(long command, std::u16string& text, long& state)
{
    std::u16string plain = text;
    // Menu texts carry an ampersand before the access key: "&Primary" has to become "Primary" to
    // match the resource.
    std::erase(plain, u'&');
    if (plain == UiText16(IDS_PRIMARY_COLUMN) && !(root_ && root_->IsSystemKind())) {
        text.clear();
        return;
    }
    // The check mark follows the live comparison of addresses, so it is right the next time the
    // menu opens.
    if (command == ID_PRIMARY_AUTO_ATTENDANT && root_ && root_->IsSystemKind()) state = IsPrimary() ? MF_CHECKED : 0;
}

HRESULT CScenarioNode::Command(long command, DATA_OBJECT_TYPES)
{
    // A cancelled dialog is no failure to report: nothing changed.
    if (command == ID_CHANGE_FIRST_ACTION)
        return Platform::ComBoundary([&] { return ChangeFirstAction() == Platform::E_FAIL ? S_FALSE : S_OK; });
    // Commands not handled here count as done, and so does the primary command outside the system
    // kind.
    if (command != ID_PRIMARY_AUTO_ATTENDANT || !root_ || !root_->IsSystemKind()) return S_OK;
    return Platform::ComBoundary([&] {
        MakePrimary();
        return S_OK;
    });
}

HRESULT CScenarioNode::OnAddImages(IImageList* images, HSCOPEITEM item)
{
    const HRESULT hr = AddNodeStrips(images);
    (void)item;
    // The action pictures follow the node strip whatever became of it.
    return hr;
}

HRESULT CScenarioNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type)
{
    // Pages exist for the node itself, as a tree item or a row; QueryPagesFor gives the matching
    // answer beforehand.
    if (type != CCT_SCOPE && type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    return provider->AddPage(new CScenarioGeneralPage(this, handle));
}

HRESULT CScenarioNode::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    return type == CCT_SCOPE || type == CCT_RESULT ? S_OK : S_FALSE;
}

HRESULT CScenarioNode::OnPropertyChange(bool, LPARAM)
{
    Refresh(-1);
    return S_OK;
}

HRESULT CScenarioNode::OnRename(LPARAM, LPARAM param)
{
    const auto* name = reinterpret_cast<const char16_t*>(param);
    if (!name) return E_POINTER;
    const std::u16string wanted(name);
    // The order matters: the model takes the name first, then open pages and the tree are told to
    // read it again.
    if (root_ && root_->IsNameUnused(wanted)) {
        Rename(wanted);
        BroadcastToPages(0, -1);
        Refresh(-1);
        return S_OK;
    }
    Prompter().ShowMessage(nullptr, UiText(IDS_NAME_TAKEN), UiText(IDS_INCORRECT_NAME), MessageIcon::Exclamation);
    // S_FALSE tells the console to refuse the new label and keep the old one.
    return S_FALSE;
}

HRESULT CScenarioNode::OnDelete(LPARAM, LPARAM)
{
    if (IsPrimary() || !root_) return S_OK;
    // No is the default button, so a stray Enter deletes nothing.
    const auto answer = Prompter().ShowMessage(nullptr, UiText(IDS_CONFIRM_DELETE), UiText(IDS_EDITOR_CAPTION),
                                               MessageIcon::Exclamation, MessageButtons::YesNo, DefaultButton::Second);
    if (answer != MessageAnswer::Yes) return S_OK;
    // The root destroys this node: nothing of it is touched after the call.
    return root_->RemoveScenario(this);
}

// ---- The action graph

std::pair<std::u16string, std::u16string> CScenarioNode::Texts(std::int32_t action, std::int32_t transition,
                                                               IFlowStep* state) const
{
    // A text stored by the editor wins over those of the type and of the step, even when it is
    // empty.
    if (const auto entry = visual_.actionTexts.find({action, transition}); entry != visual_.actionTexts.end())
        return entry->second;
    // Without a live step there is nothing to ask, and the graph supplies the texts from the
    // model.
    if (!state) return graph_.Texts(action, transition);
    const ActionTypeInfo& type = TypeOf(action);
    std::int32_t real = transition;
    if (transition >= 0) {
        std::int32_t mapped = transition;
        // The step may number its transitions differently from the table. If it can't map the
        // number, the table's own is used.
        if (SUCCEEDED(state->RealTransitionNumber(transition, &mapped))) real = mapped;
    }
    std::pair<std::u16string, std::u16string> texts;
    Bstr description;
    if (SUCCEEDED(state->get_HardDescription(real, &description))) texts.second = std::u16string(description.View());
    if (transition < 0) {
        texts.first = type.displayName;
    } else if (real >= 0 && static_cast<std::size_t>(real) < type.transitionNames.size()) {
        // The type's list comes first, and the step is asked for numbers beyond it: with two
        // names, 0 and 1 are found here and 2 goes to get_HardDisplayName. If that gives nothing,
        // the "no name" text is shown.
        texts.first = type.transitionNames[static_cast<std::size_t>(real)];
    } else {
        Bstr name;
        if (SUCCEEDED(state->get_HardDisplayName(real, &name)) && !name.IsNull())
            texts.first = std::u16string(name.View());
        else
            texts.first = UiText16(IDS_NO_NAME);
    }
    return texts;
}

// An action of -1 means no action: transition -1 then stands for the scenario and 0 for the
// detached folder. An empty text is replaced by the standard one.
void CScenarioNode::SetDescriptionBar(std::int32_t action, std::int32_t transition, IFlowStep* state)
{
    const auto result = ResultData();
    if (!result) return;
    std::u16string bar;
    if (action != -1) bar = Texts(action, transition, state).second;
    else if (transition == -1) bar = description_;
    else if (transition == 0) bar = UiText16(IDS_DETACHED_DESCRIPTION);
    if (bar.empty()) bar = UiText16(IDS_NO_DESCRIPTION);
    CheckComResult(result->SetDescBarText(bar.data()));
}

HRESULT CScenarioNode::SelectState(std::u16string_view suggested, std::int32_t action, std::int32_t transition,
                                   ActionGraph::Choice& choice)
{
    choice = {};
    // The dialog gets a pointer to this text, so the copy has to live as long as the dialog.
    const std::u16string seed(suggested);
    CNextActionDlg dialog(catalogue_ ? *catalogue_ : NoCatalogue(), visual_.actionTexts, table_, visual_.relations,
                          visual_.detached, suggested.empty() ? nullptr : &seed, QApplication::activeWindow());
    // A transition beyond the action's list has no target: nothing is shown as current.
    try {
        dialog.SetCurrentAction(action, transition);
    } catch (const std::out_of_range&) {
    }
    // E_FAIL here means cancelled, and choice stays empty.
    if (!dialog.Run()) return Platform::E_FAIL;
    choice.create = dialog.CreateMode();
    choice.name = dialog.ChosenName();
    if (choice.create) {
        choice.typeName = dialog.ChosenType();
        // A new action has no id until the graph adds it; create tells callers not to read this
        // one.
        choice.id = 0;
    } else {
        choice.id = dialog.ChosenId();
    }
    return S_OK;
}

void CScenarioNode::ExpandSelf()
{
    if (ScopeHandle() == 0) return;
    if (const auto nameSpace = NameSpace()) nameSpace->Expand(ScopeHandle());
}

void CScenarioNode::InsertFirstActionNode()
{
    if (!firstAction_ || ScopeHandle() == 0) return;
    const auto nameSpace = NameSpace();
    if (!nameSpace) return;
    SCOPEDATAITEM item;
    // SDI_FIRST places the item ahead of its siblings, so the first action stays above the
    // detached folder when it is replaced later. relativeID is then the parent.
    item.mask = kChildMask | SDI_FIRST;
    firstAction_->GetScopePaneInfo(&item);
    // Set after GetScopePaneInfo, which fills in a text of its own; the other order would lose the
    // callback.
    item.displayname = MMC_CALLBACK;
    item.relativeID = ScopeHandle();
    if (SUCCEEDED(nameSpace->InsertItem(&item))) {
        // The handle marks the node as inserted; while it is 0, OnExpand would insert it again.
        firstAction_->ScopeItem().ID = item.ID;
        nameSpace->Expand(item.ID);
    }
}

HRESULT CScenarioNode::ChangeFirstAction()
{
    ActionGraph::Choice choice;
    // The dialog runs before anything is taken down, so cancelling leaves tree and model alone.
    if (FAILED(SelectState({}, table_.FirstActionId(), -1, choice))) return Platform::E_FAIL;
    // The node goes before the graph changes the records it shows. If the change fails, no node is
    // made here, and OnExpand builds one the next time the table has a first action.
    firstAction_.reset();
    const HRESULT hr = graph_.ChangeFirstAction(choice);
    ExpandSelf();
    if (hr != S_OK) return hr;
    firstAction_ = MakeActionNode(table_.FirstActionId(), CActionNode::kDirect | CActionNode::kFirst);
    InsertFirstActionNode();
    ExpandSelf();
    return S_OK;
}

// Works in two steps. One of the branches must first find the action at the given tree item; then
// the parent that refers to it there is looked up, among the detached actions before the first
// action's tree. For parent 7 and number 2 the relation stored is {2, 7}. If either step finds
// nothing, a message is shown and the relations stay unchanged.
void CScenarioNode::Attach(std::int32_t action, HSCOPEITEM reference)
{
    const auto refuse = [] {
        Prompter().ShowMessage(nullptr, UiText(IDS_CANNOT_ATTACH), UiText(IDS_EDITOR_CAPTION), MessageIcon::Exclamation);
    };
    const bool gaveUp = (firstAction_ && firstAction_->Find(action, reference, false)) ||
                        (detached_ && detached_->Find(action, reference, false));
    if (!gaveUp) {
        refuse();
        return;
    }
    std::int32_t number = -1;
    std::int32_t parent = detached_ ? detached_->ParentOfReference(action, reference, number) : -1;
    if (parent == -1 && firstAction_) parent = firstAction_->ParentOfReference(action, reference, number);
    if (parent == -1) {
        refuse();
        return;
    }
    visual_.relations[action] = {number, parent};
}

// Expanding comes first because child nodes are made on expansion; in an unopened scenario the
// search would find nothing. The first action's tree takes precedence over the detached ones.
CActionNode* CScenarioNode::FindAction(std::int32_t action)
{
    ExpandSelf();
    if (firstAction_)
        if (CActionNode* found = firstAction_->FindAction(action)) return found;
    return detached_ ? detached_->FindAction(action) : nullptr;
}

HSCOPEITEM CScenarioNode::FindDirectItem(std::int32_t action)
{
    ExpandSelf();
    if (firstAction_)
        if (const HSCOPEITEM item = firstAction_->FindDirectItem(action)) return item;
    if (detached_)
        for (CActionNode* node : detached_->Nodes())
            if (const HSCOPEITEM item = node->FindDirectItem(action)) return item;
    // No item, as console handles are never 0.
    return 0;
}

void CScenarioNode::LookupErrors(CErrorLookupDlg& errors)
{
    ExpandSelf();
    if (firstAction_) firstAction_->CollectErrors(errors);
    if (detached_) detached_->LookupErrors(errors);
}

// Three cases: an item inside the first action's tree is disconnected there, the first action
// itself is cleared or, without clear, replaced through the dialog, and anything else is tried
// among the detached actions.
HRESULT CScenarioNode::RemoveByScopeItem(HSCOPEITEM item, bool clear)
{
    if (firstAction_) {
        if (item != firstAction_->ScopeHandle()) {
            // Only S_OK means the item was found here; otherwise the search goes on below.
            if (firstAction_->DisconnectItem(item) == S_OK) return S_OK;
        } else if (clear) {
            firstAction_.reset();
            // The node is dropped first, as in ChangeFirstAction, so that it doesn't show an
            // action the graph has let go.
            graph_.ClearFirstAction();
            return S_OK;
        } else {
            return ChangeFirstAction();
        }
    }
    if (detached_) detached_->DisconnectItem(item);
    return S_OK;
}

// An error while the node is built is shown to the user and yields null. Callers therefore test
// the pointer, and the rest of the scenario stays usable.
std::unique_ptr<CActionNode> CScenarioNode::MakeActionNode(std::int32_t action, std::uint32_t flags)
{
    try {
        return std::make_unique<CActionNode>(this, Console(), action, flags);
    } catch (const Platform::ComError& error) {
        Prompter().ShowMessage(nullptr, QString::fromStdU16String(ErrorMessageText(error)), UiText(IDS_EDITOR_CAPTION),
                               MessageIcon::Exclamation);
        return nullptr;
    }
}

// Can run more than once: the first action's node is made only if missing, and each branch is
// inserted only while its handle is 0.
HRESULT CScenarioNode::OnExpand(bool expanding, HSCOPEITEM item)
{
    if (!expanding) return S_OK;
    // The handle given by the console is kept, as it is the parent for the children inserted
    // below.
    if (item) ScopeItem().ID = item;
    return Platform::ComBoundary([&] {
        const auto nameSpace = NameSpace();
        if (!firstAction_ && table_.FirstActionId() != -1 && !table_.Records().empty())
            firstAction_ = MakeActionNode(table_.FirstActionId(), CActionNode::kDirect | CActionNode::kFirst);
        // The child is expanded at once, so its own nodes exist for searches such as FindAction.
        if (firstAction_ && firstAction_->ScopeHandle() == 0 && SUCCEEDED(InsertScopeChild(firstAction_.get(), ScopeHandle(), kChildMask)))
            if (nameSpace) nameSpace->Expand(firstAction_->ScopeHandle());
        if (visual_.hasDetached && detached_) {
            for (const std::int32_t id : visual_.detached) detached_->AddLoaded(id);
            if (detached_->ScopeHandle() == 0 && SUCCEEDED(InsertScopeChild(detached_.get(), ScopeHandle(), kChildMask)))
                if (nameSpace) nameSpace->Expand(detached_->ScopeHandle());
        }
        return S_OK;
    });
}

// Does nothing while the folder is already in the tree or the scenario itself isn't; in the latter
// case OnExpand inserts it later.
void CScenarioNode::ShowDetachedFolder()
{
    if (!detached_ || ScopeHandle() == 0 || detached_->ScopeHandle() != 0) return;
    if (SUCCEEDED(InsertScopeChild(detached_.get(), ScopeHandle(), kChildMask)))
        if (const auto nameSpace = NameSpace()) nameSpace->Expand(detached_->ScopeHandle());
}

// Add reports success as 0, which is turned into true here.
bool CScenarioNode::AddDetachedNode(std::int32_t id) { return detached_ && detached_->Add(id) == 0; }

void CScenarioNode::RemoveDetachedNode(std::int32_t id)
{
    if (detached_) detached_->Remove(id);
}

// Removes the tree item only. The folder object stays with the scenario and is told afterwards
// that it is no longer shown.
void CScenarioNode::HideDetachedFolder()
{
    if (!detached_ || detached_->ScopeHandle() == 0) return;
    if (const auto nameSpace = NameSpace()) nameSpace->DeleteItem(detached_->ScopeHandle(), 1);
    detached_->Hidden();
}

} // namespace KELvo::ScenarioEditor
