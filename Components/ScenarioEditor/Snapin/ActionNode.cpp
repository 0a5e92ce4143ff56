/*
 * Shows one scenario action as a node of the console tree and carries out the edits asked for by
 * its step object. The step calls the configurator, which posts changes to the node's pending
 * list; they run later and update the scenario's graph, its texts and the child transition nodes
 * together. An action can have a direct node, which is edited and has children, and reference
 * nodes, which do neither. Children are made once, on the first expansion, so the edits that add a
 * transition and the searches through the tree expand first.
 */
#include "Components/ScenarioEditor/Snapin/ActionNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Model/EditorSupport.h"
#include "Components/ScenarioEditor/Snapin/DetachedActionsNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Components/ScenarioEditor/Snapin/TransitionNode.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <set>

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

constexpr DWORD kChildMask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;

// The nodes that hold a console notification handle. KeepSheetHandle adds and removes them, and
// the destructor removes a node as well, so no pointer here outlives its node.
std::set<CActionNode*>& SheetHolders()
{
    static std::set<CActionNode*> holders;
    return holders;
}

void ShowReferenceMessage()
{
    Prompter().ShowMessage(nullptr, UiText(IDS_REFERENCE_ITEM), UiText(IDS_EDITOR_CAPTION), MessageIcon::Information);
}

} // namespace

// ---- AATransitionConfigurator

HRESULT AATransitionConfigurator::Attach(CActionNode* owner)
{
    if (!owner) return E_INVALIDARG;
    owner_ = owner;
    return S_OK;
}

HRESULT AATransitionConfigurator::GetNextStateDisplayName(std::int32_t TransNumber, Bstr* name)
{
    // Cleared before the checks, so a caller that ignores the result finds an empty name and not
    // an old one.
    if (name) *name = Bstr();
    if (!owner_ || !name) return E_POINTER;
    std::u16string text;
    const HRESULT hr = owner_->Scenario()->Graph().NextStateName(owner_->Action(), TransNumber, text);
    // S_FALSE passes this test: the caller then gets the text for a disconnected transition and
    // still sees S_FALSE as the result.
    if (FAILED(hr)) return hr;
    *name = Bstr(hr == S_FALSE ? UiText16(IDS_DISCONNECT) : text);
    return hr;
}

// The common part of configuring and inserting. S_OK means only that the change was queued;
// whether the graph accepts it is decided later in ConnectTransition, which reports nothing back.
HRESULT AATransitionConfigurator::Change(std::int32_t number, const Bstr& name, const Bstr& type, std::int32_t id,
                                         bool insert)
{
    if (!owner_) return E_POINTER;
    if (!owner_->IsDirect()) {
        ShowReferenceMessage();
        return S_FALSE;
    }
    CActionNode* node = owner_;
    // The strings are copied into the task, because it can run after the caller's name and type
    // are gone.
    owner_->Pending().Post([node, number, name = std::u16string(name.View()), type = std::u16string(type.View()), id,
                            insert] { node->ConnectTransition(number, name, type, id, insert); });
    return S_OK;
}

HRESULT AATransitionConfigurator::ConfigureTransition(std::int32_t TransNumber, const Bstr& bstrStateName,
                                                      const Bstr& bstrStateType, std::int32_t stID)
{
    return Change(TransNumber, bstrStateName, bstrStateType, stID, false);
}

HRESULT AATransitionConfigurator::InsertTransition(std::int32_t TransNumber, const Bstr& bstrStateName,
                                                   const Bstr& bstrStateType, std::int32_t stID)
{
    return Change(TransNumber, bstrStateName, bstrStateType, stID, true);
}

HRESULT AATransitionConfigurator::Delete(std::int32_t TransNumber)
{
    if (!owner_) return E_POINTER;
    if (!owner_->IsDirect()) {
        ShowReferenceMessage();
        return S_FALSE;
    }
    CActionNode* node = owner_;
    owner_->Pending().Post([node, TransNumber] { node->RemoveTransition(TransNumber); });
    return S_OK;
}

HRESULT AATransitionConfigurator::Navigate(std::int32_t TransNumber)
{
    if (!owner_) return E_POINTER;
    // The sign is tested before the cast, since -1 would turn into 4294967295. Only transitions
    // that already have a node can be navigated to.
    if (TransNumber < 0 || !owner_->Children().Contains(static_cast<std::uint32_t>(TransNumber))) return S_FALSE;
    CActionNode* node = owner_;
    owner_->Pending().Post([node, TransNumber] { node->GoTo(TransNumber); });
    return S_OK;
}

HRESULT AATransitionConfigurator::get_UserDisplayName(std::int32_t nTransition, Bstr* name)
{
    if (!owner_ || !name) return E_POINTER;
    *name = Bstr(owner_->Scenario()->Texts(owner_->Action(), nTransition, owner_->State()).first);
    return S_OK;
}

HRESULT AATransitionConfigurator::put_UserDisplayName(std::int32_t nTransition, const Bstr& name)
{
    if (!owner_) return E_POINTER;
    // As in the other text calls, -1 stands for the action itself and 0 and up for its
    // transitions. Only the name is handed over; put_UserDescription passes the other half of the
    // pair.
    owner_->Scenario()->SetTexts(owner_->Action(), nTransition, std::u16string(name.View()), std::nullopt);
    return S_OK;
}

HRESULT AATransitionConfigurator::get_UserDescription(std::int32_t nTransition, Bstr* name)
{
    if (!owner_ || !name) return E_POINTER;
    *name = Bstr(owner_->Scenario()->Texts(owner_->Action(), nTransition, owner_->State()).second);
    return S_OK;
}

HRESULT AATransitionConfigurator::put_UserDescription(std::int32_t nTransition, const Bstr& name)
{
    if (!owner_) return E_POINTER;
    owner_->Scenario()->SetTexts(owner_->Action(), nTransition, std::nullopt, std::u16string(name.View()));
    return S_OK;
}

// Runs at once and is not queued, because the caller waits for the answer. A new action comes back
// as a type name with id 0, an existing one as its id with an empty type name.
HRESULT AATransitionConfigurator::SelectState(std::int32_t nTransition, const Bstr& pSuggestedName, Bstr* pStateName,
                                              Bstr* pTypeName, std::int32_t* pnStateID)
{
    if (pnStateID) *pnStateID = 0;
    if (pStateName) *pStateName = Bstr();
    if (pTypeName) *pTypeName = Bstr();
    if (!owner_ || !pStateName || !pTypeName || !pnStateID) return E_POINTER;
    ActionGraph::Choice choice;
    if (FAILED(owner_->Scenario()->SelectState(pSuggestedName.View(), owner_->Action(), nTransition, choice)))
        return E_FAIL;
    *pStateName = Bstr(choice.name);
    if (choice.create)
        *pTypeName = Bstr(choice.typeName);
    else
        *pnStateID = choice.id;
    return S_OK;
}

HRESULT AATransitionConfigurator::PagesApplied(std::int32_t)
{
    if (!owner_) return E_POINTER;
    CActionNode* node = owner_;
    // Queued like the other changes, so it runs after those the step has posted before it.
    owner_->Pending().Post([node] { node->PagesApplied(); });
    return S_OK;
}

// ---- CActionNode

CActionNode::CActionNode(CScenarioNode* scenario, IConsole2* console, std::int32_t action, std::uint32_t flags)
    : scenario_(scenario), action_(action), flags_(flags), type_(&scenario->TypeOf(action))
{
    SetConsole(console);
    Platform::CLSID clsid;
    if (const HRESULT hr = Platform::GuidFromString(type_->classId, &clsid); FAILED(hr)) ThrowComError(hr);
    if (const HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, 23, IID_IFlowStep, state_.PutVoid()); FAILED(hr))
        ThrowComError(hr);
    // The step gets its stored data before it is given the configurator, so it has no way to call
    // back into this half-built node while it loads.
    CheckComResult(state_->put_Data(Bstr(DataText())));
    const ComPtr<AATransitionConfigurator> configurator = AATransitionConfigurator::Make();
    configurator->Attach(this);
    ComPtr<IAATransitionConfigurator> advised;
    CheckComResult(configurator->QueryInterface(IID_IAATransitionConfigurator, advised.PutVoid()));
    if (const HRESULT hr = state_->Advise(advised.Get()); FAILED(hr)) {
        // A throw from a constructor skips the destructor, so the link from the configurator to
        // this node has to be cut here.
        configurator->Detach();
        ThrowComError(hr);
    }
    configurator_ = configurator.Get();
    // Kept as a flag, because the menu and the delete verb both depend on it.
    if (scenario_->MutableTable().IsVoid(action_)) flags_ |= kNoServiceBlock;
    // The image list holds the reference picture right after the direct one: if the direct image
    // is 4, a reference shows 5.
    const std::int32_t image = TransitionImage(*type_, -1) + (IsDirect() ? 0 : 1);
    ScopeItem().nImage = ScopeItem().nOpenImage = image;
    ScopeItem().lParam = reinterpret_cast<LPARAM>(this);
    ResultItem().nImage = image;
    ResultItem().lParam = reinterpret_cast<LPARAM>(this);
    SetDisplayName(scenario_->Texts(action_, -1, state_.Get()).first);
}

CActionNode::~CActionNode()
{
    // The configurator is cut off before the step is told to let it go, and both happen while the
    // children still exist.
    if (configurator_) configurator_->Detach();
    if (state_) state_->UnAdvise();
    // The children go before this node's own scope item is deleted, so they are dropped while
    // their parent item is still in the tree.
    children_.Clear();
    if (ScopeHandle() != 0)
        if (const auto nameSpace = NameSpace()) nameSpace->DeleteItem(ScopeHandle(), 1);
    if (handle_) MMCFreeNotifyHandle(handle_);
    // Without this, ReleaseSheetHandles would later call into a destroyed node.
    SheetHolders().erase(this);
}

void ReleaseSheetHandles(const CScenariosRootNode* root)
{
    // Works on a copy, because KeepSheetHandle(0) erases the node from the original set, which
    // would invalidate the iterator of a loop over it.
    const std::set<CActionNode*> holders = SheetHolders();
    for (CActionNode* node : holders)
        if (node->Scenario()->Root() == root) node->KeepSheetHandle(0);
}

// The record's named values in their text form. An action without a record gives the text of an
// empty archive.
std::u16string CActionNode::DataText() const
{
    CTextArchive archive;
    if (const auto found = scenario_->Table().Records().find(action_); found != scenario_->Table().Records().end())
        found->second.data.Save(archive);
    return archive.Text();
}

// Takes the step's data into the action's record and then hands the record's own text back, so
// that step and record agree on one form. Code that lets the step change itself calls this
// afterwards, or the record would keep the old values.
void CActionNode::ReloadData()
{
    if (!state_) return;
    Bstr text;
    CheckComResult(state_->get_Data(&text));
    if (ActionRecord* record = scenario_->MutableTable().Lookup(action_)) {
        CTextArchive archive(text.View());
        NamedValueList data;
        // Parsed into a separate list and moved in whole, so an exception during the load leaves
        // the record's data untouched.
        data.Load(archive);
        record->data = std::move(data);
    }
    CheckComResult(state_->put_Data(Bstr(DataText())));
}

// The node owns the handle: a different one frees the old, the same one again is kept, and 0 lets
// go of it. With a handle, queued changes are announced to the console and run when it calls
// OnPropertyChange.
void CActionNode::KeepSheetHandle(LONG_PTR handle)
{
    if (handle_ && handle_ != handle) MMCFreeNotifyHandle(handle_);
    handle_ = handle;
    if (handle) SheetHolders().insert(this);
    else SheetHolders().erase(this);
    if (handle)
        pending_.SetNotifier([handle, this] {
            // A handle the console let go (its sheet showed no page) delivers nothing: the
            // change runs at once, as without a sheet.
            if (FAILED(MMCPropertyChangeNotify(handle, reinterpret_cast<LPARAM>(this)))) pending_.RunAll();
        });
    else
        pending_.SetNotifier({});
}

// Makes sure the transition nodes exist. For a node in the tree the console is asked to expand the
// item, which comes back as OnExpand; repeated calls do no harm, since OnExpand fills the node
// once.
void CActionNode::ExpandSelf()
{
    if (ScopeHandle() == 0) {
        // Outside a console the node fills itself.
        OnExpand(true, 0);
        return;
    }
    if (const auto nameSpace = NameSpace()) nameSpace->Expand(ScopeHandle());
}

// Makes the node for one transition and shows it in the tree. The child is kept even when E_FAIL
// comes back for lack of a console or scope item; it is then merely not shown.
HRESULT CActionNode::AddTransitionNode(std::uint32_t number, bool insert)
{
    // Transitions below the type's minimum carry an extra flag: with a minimum of 2, numbers 0 and
    // 1 get 0x21 and number 2 gets 1.
    const std::uint32_t flags = static_cast<std::int32_t>(number) < type_->minTransitions ? 0x21u : 1u;
    auto node = std::make_unique<CTransitionNode>(Console(), scenario_, this, number, flags);
    CTransitionNode* raw = node.get();
    children_.Put(number, std::move(node), insert);
    const auto nameSpace = NameSpace();
    if (!nameSpace || ScopeHandle() == 0) return E_FAIL;
    SCOPEDATAITEM item;
    item.mask = kChildMask;
    raw->GetScopePaneInfo(&item);
    item.displayname = MMC_CALLBACK;
    // Next to the neighbouring transition: before transition 1 for the first, else after
    // the nearest lower one that is shown; first under the action when none is.
    CTransitionNode* neighbour = nullptr;
    if (number == 0) {
        // The new node is already among the children, so there is a neighbour only when the count
        // is above 1.
        neighbour = children_.Count() > 1 ? children_.NodeOf(1) : nullptr;
        if (neighbour && neighbour->ScopeHandle()) {
            item.mask |= SDI_PREVIOUS;
            item.relativeID = neighbour->ScopeHandle();
        }
    } else {
        // Walks down from the number before this one: for 3, with only 0 and 1 shown, k is 2 and
        // then 1, where it stops.
        for (std::uint32_t k = number; k-- > 0 && !neighbour;) {
            CTransitionNode* candidate = children_.NodeOf(k);
            if (candidate && candidate->ScopeHandle()) neighbour = candidate;
        }
        if (neighbour) {
            item.mask |= SDI_NEXT;
            item.relativeID = neighbour->ScopeHandle();
        }
    }
    if (!(item.mask & (SDI_PREVIOUS | SDI_NEXT))) {
        item.mask |= SDI_FIRST;
        item.relativeID = ScopeHandle();
    }
    const HRESULT hr = nameSpace->InsertItem(&item);
    // The console returns the new item's handle here. Without it the child would have no
    // ScopeHandle and could be neither selected nor used as a neighbour.
    if (SUCCEEDED(hr)) raw->ScopeItem().ID = item.ID;
    return hr;
}

// Points a transition at an action, new or existing, and brings the tree in line. SetNextAction
// also comes here to disconnect, with empty names and id -1.
void CActionNode::ConnectTransition(std::int32_t number, std::u16string_view name, std::u16string_view type,
                                    std::int32_t id, bool insert)
{
    if (number < 0) return;
    // Must come before the graph changes: a first expansion after Connect would already find the
    // new transition in the record and make a node for it, and AddTransitionNode would then add it
    // a second time.
    ExpandSelf();
    std::int32_t target = action_, old = -1;
    const HRESULT hr = scenario_->Graph().Connect(target, old, number, name, type, id, insert);
    // When the graph refuses, neither the children nor the texts have been touched.
    if (FAILED(hr)) return;
    AddTransitionNode(static_cast<std::uint32_t>(number), insert);
    scenario_->SetTexts(action_, number, scenario_->Texts(action_, number, state_.Get()).first, std::nullopt);
}

void CActionNode::RemoveTransition(std::int32_t number)
{
    const ActionRecord* record = scenario_->MutableTable().Lookup(action_);
    // Checked against the record at the time the task runs, since earlier queued changes may have
    // shortened the list. With three transitions, 0 to 2 are valid.
    if (number < 0 || !record || static_cast<std::size_t>(number) >= record->transitions.size()) return;
    // The node and its subtree go while the graph still holds the transition they show.
    children_.Remove(static_cast<std::uint32_t>(number));
    scenario_->Graph().RemoveTransition(action_, number);
}

void CActionNode::GoTo(std::int32_t number)
{
    // Looked up again although Navigate has checked it, because the transition may have been
    // removed while the task was waiting.
    CTransitionNode* transition = number < 0 ? nullptr : children_.NodeOf(static_cast<std::uint32_t>(number));
    if (!transition || !Console()) return;
    // The target node exists only once the transition is expanded, so this has to come before
    // Next(). A transition without a target is selected itself.
    transition->EnsureExpanded();
    CEditorNode* shown = transition->Next() ? static_cast<CEditorNode*>(transition->Next()) : transition;
    Console()->SelectScopeItem(shown->ScopeHandle());
}

void CActionNode::PagesApplied()
{
    ExpandSelf();
    ReloadData();
    // Comes last, so that the names shown are worked out from the data just taken over.
    scenario_->Refresh(action_);
}

// Replaces a transition node by a fresh one, so that its subtree is built anew from the scenario's
// present state.
void CActionNode::RemakeTransition(std::uint32_t number)
{
    auto node = std::make_unique<CTransitionNode>(Console(), scenario_, this, number, 0);
    CTransitionNode* raw = node.get();
    CTransitionNode* old = children_.NodeOf(number);
    const HSCOPEITEM after = old ? old->ScopeHandle() : 0;
    const auto nameSpace = NameSpace();
    // The new item goes where the old one was, before the old one leaves.
    if (nameSpace && after) {
        SCOPEDATAITEM item;
        item.mask = kChildMask | SDI_NEXT;
        raw->GetScopePaneInfo(&item);
        item.displayname = MMC_CALLBACK;
        item.relativeID = after;
        if (SUCCEEDED(nameSpace->InsertItem(&item))) raw->ScopeItem().ID = item.ID;
    }
    // The old node and everything below it end here. Callers must not use a target they reached
    // through it afterwards, which is why they return right after this call.
    children_.Put(number, std::move(node), false);
}

// An action can be shown by several nodes, so the walk goes on below a match. It does not expand
// anything: a node made later reads the current texts by itself.
void CActionNode::RefreshAction(std::int32_t action)
{
    if (action == action_) {
        SetDisplayName(scenario_->Texts(action_, -1, state_.Get()).first);
        if (ScopeHandle() != 0)
            if (const auto nameSpace = NameSpace()) {
                SCOPEDATAITEM item;
                item.mask = SDI_STR;
                item.ID = ScopeHandle();
                // Setting the callback again makes the console ask for the name anew, as the item
                // holds no text of its own.
                item.displayname = MMC_CALLBACK;
                nameSpace->SetItem(&item);
            }
        if (Shown()) SelectSelf();
    }
    for (std::size_t i = 0; i < children_.Count(); ++i) children_.NodeAt(i)->RefreshAction(action);
}

void CActionNode::CollectErrors(CErrorLookupDlg& errors)
{
    // References are passed over, so an action's errors are listed at its direct node and not
    // again at each place that refers to it.
    if (!IsDirect()) return;
    ExpandSelf();
    if (state_) {
        Bstr error;
        if (SUCCEEDED(state_->Validate(-1, &error)) && !error.View().empty())
            errors.AddEntry(QString::fromStdU16String(std::u16string(error.View())), ScopeHandle());
    }
    for (std::size_t i = 0; i < children_.Count(); ++i) children_.NodeAt(i)->CollectErrors(errors);
}

// Searches depth first for the one node that is not a reference, expanding on the way. 0 means not
// found.
HSCOPEITEM CActionNode::FindDirectItem(std::int32_t action)
{
    ExpandSelf();
    if (IsDirect() && action_ == action) return ScopeHandle();
    for (std::size_t i = 0; i < children_.Count(); ++i) {
        CTransitionNode* transition = children_.NodeAt(i);
        transition->EnsureExpanded();
        if (transition->Next())
            if (const HSCOPEITEM item = transition->Next()->FindDirectItem(action)) return item;
    }
    return 0;
}

CActionNode* CActionNode::FindAction(std::int32_t action)
{
    // Unlike FindDirectItem, this accepts a reference as well, and tests itself before expanding
    // so that an immediate hit builds no children.
    if (action_ == action) return this;
    ExpandSelf();
    for (std::size_t i = 0; i < children_.Count(); ++i) {
        CTransitionNode* transition = children_.NodeAt(i);
        transition->EnsureExpanded();
        if (transition->Next())
            if (CActionNode* found = transition->Next()->FindAction(action)) return found;
    }
    return nullptr;
}

// Works in two modes. With inSubtree it only tells whether the reference item lies below this
// node. Without it, it looks for the action's direct node and, if allowed, frees the action from
// that place so that it can be attached at the reference.
bool CActionNode::Find(std::int32_t action, HSCOPEITEM reference, bool inSubtree)
{
    ExpandSelf();
    for (std::size_t i = 0; i < children_.Count(); ++i) {
        CTransitionNode* transition = children_.NodeAt(i);
        transition->EnsureExpanded();
        CActionNode* target = transition->Next();
        if (!target) continue;
        if (inSubtree) {
            if (target->ScopeHandle() == reference || target->Find(action, reference, true)) return true;
            continue;
        }
        // For example, action 1 leads to 2, which holds a reference to 1. Attaching 1 there finds
        // its direct node, the inner search meets the reference below it, and the answer is false
        // with nothing changed.
        if (target->Action() == action && target->IsDirect()) {
            // Attaching below its own place would make the action contain itself.
            if (target->Find(action, reference, true)) return false;
            // Erased before the transition is remade, so the new node is not built with the old
            // parent still on record.
            scenario_->MutableVisual().relations.erase(action);
            RemakeTransition(children_.NumberAt(i));
            return true;
        }
        if (target->Find(action, reference, false)) return true;
    }
    return false;
}

// Returns the id of the action whose transition leads to the reference item and remakes that
// transition; -1 when it is not below this node. The number is set only on a hit.
std::int32_t CActionNode::ParentOfReference(std::int32_t action, HSCOPEITEM reference, std::int32_t& number)
{
    ExpandSelf();
    for (std::size_t i = 0; i < children_.Count(); ++i) {
        CTransitionNode* transition = children_.NodeAt(i);
        transition->EnsureExpanded();
        CActionNode* target = transition->Next();
        if (!target) continue;
        // The id alone is not enough, because several references to one action may exist; the item
        // handle picks the right one.
        if (target->Action() == action && target->ScopeHandle() == reference) {
            number = static_cast<std::int32_t>(children_.NumberAt(i));
            RemakeTransition(children_.NumberAt(i));
            return action_;
        }
        if (const std::int32_t parent = target->ParentOfReference(action, reference, number); parent != -1)
            return parent;
    }
    return -1;
}

HRESULT CActionNode::SetNextAction(std::int32_t number, std::u16string_view suggested, bool insert, bool disconnect)
{
    if (!IsDirect()) {
        ShowReferenceMessage();
        return S_FALSE;
    }
    ActionGraph::Choice choice;
    // -1 stands for no target, the same value that OnExpand skips in a record's transitions. It
    // stays in place when disconnecting, as no choice is made then.
    choice.id = -1;
    if (!disconnect)
        if (const HRESULT hr = scenario_->SelectState(suggested, action_, number, choice); FAILED(hr)) return hr;
    // The node may go with the transition it stood under: nothing of it is used after.
    ConnectTransition(number, choice.name, choice.create ? choice.typeName : std::u16string(),
                      choice.create ? 0 : choice.id, insert);
    return S_OK;
}

HRESULT CActionNode::Disconnect(std::int32_t number)
{
    if (!state_) return E_FAIL;
    const HRESULT hr = SetNextAction(number, {}, false, true);
    // S_FALSE from a reference node is no failure, but nothing has changed then, so the data is
    // not read back.
    if (hr == S_OK) ReloadData();
    return hr;
}

// Searches without expanding, since a node whose item is in the tree has been made already. It
// stops at the first hit, because disconnecting changes the children being walked.
HRESULT CActionNode::DisconnectItem(HSCOPEITEM item)
{
    for (std::size_t i = 0; i < children_.Count(); ++i) {
        CTransitionNode* transition = children_.NodeAt(i);
        CActionNode* target = transition->Next();
        if (!target) continue;
        if (target->ScopeHandle() == item) {
            Disconnect(static_cast<std::int32_t>(children_.NumberAt(i)));
            return S_OK;
        }
        if (target->DisconnectItem(item) == S_OK) return S_OK;
    }
    return S_FALSE;
}

HRESULT CActionNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES)
{
    if (!IsDirect()) {
        ShowReferenceMessage();
        return S_FALSE;
    }
    return Platform::ComBoundary([&] {
        ExpandSelf();
        // The pages should open on what the record holds now, so the step is given that data
        // first.
        CheckComResult(state_->put_Data(Bstr(DataText())));
        const HRESULT hr = state_->CreatePropertyPages(provider, -1);
        // The handle is kept only when the step made its pages. Otherwise 0 clears an earlier one,
        // and queued changes no longer wait for a sheet.
        KeepSheetHandle(SUCCEEDED(hr) ? handle : 0);
        return hr;
    });
}

HRESULT CActionNode::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    return type == CCT_SCOPE || type == CCT_RESULT ? S_OK : S_FALSE;
}

// Tells the console only whether there may be something to expand, not how many children there
// are.
int CActionNode::GetChildCount() { return type_->maxTransitions != 0 && IsDirect() ? 1 : 0; }

std::u16string CActionNode::GetColumnText(int column)
{
    switch (column) {
    case 0: return DisplayName();
    case 1: return scenario_->Texts(action_, -1, state_.Get()).second;
    default: return {};
    }
}

void CActionNode::UpdateMenuState(long command, std::u16string&, long& state)
{
    // For a reference the choices are reversed: adding is greyed, while attaching and going to the
    // source become available. Commands not named here stay enabled.
    const bool reference = (flags_ & kReference) != 0;
    bool enabled = true;
    if (command == ID_ADD_TRANSITION)
        enabled = scenario_->Graph().CanAddTransition(action_) && !(flags_ & kNoServiceBlock) && !reference;
    else if (command == ID_ATTACH || command == ID_GO_TO_SOURCE)
        enabled = reference;
    if (!enabled) state |= MF_GRAYED;
}

HRESULT CActionNode::Command(long command, DATA_OBJECT_TYPES)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        switch (command) {
        case ID_ADD_TRANSITION: {
            ExpandSelf();
            if (!state_) return E_INVALIDARG;
            const HRESULT hr = state_->AddChildItem();
            // Only a plain S_OK takes the step's new data into the record; S_FALSE or a failure
            // leaves it alone.
            if (hr == S_OK) ReloadData();
            return hr;
        }
        case ID_ATTACH:
            // The scenario replaces this node: nothing of it is used after.
            scenario_->Attach(action_, ScopeHandle());
            return S_OK;
        case ID_GO_TO_SOURCE: {
            // The search starts at the scenario, because the direct node can stand in another
            // branch than this reference.
            const HSCOPEITEM item = scenario_->FindDirectItem(action_);
            if (Console() && item) Console()->SelectScopeItem(item);
            return S_OK;
        }
        default: return S_OK;
        }
    });
}

unsigned CActionNode::GetHelpTopic() { return HelpContextOf(state_.Get()); }

HRESULT CActionNode::OnPropertyChange(bool, LPARAM)
{
    return Platform::ComBoundary([&] {
        // The receiving end of the notifier set in KeepSheetHandle: changes queued while the sheet
        // was open run here.
        pending_.RunAll();
        return S_OK;
    });
}

HRESULT CActionNode::OnShow(bool show, HSCOPEITEM item)
{
    CEditorNode::OnShow(show, item);
    if (!show || !Console()) return S_OK;
    return Platform::ComBoundary([&] {
        scenario_->SetDescriptionBar(action_, -1, state_.Get());
        ComPtr<IHeaderCtrl> header;
        CheckComResult(Console()->QueryInterface(IID_IHeaderCtrl, header.PutVoid()));
        // The column numbers must match the cases in GetColumnText.
        CheckComResult(header->InsertColumn(0, UiText16(IDS_COLUMN_NAME).c_str(), LVCFMT_LEFT, 200));
        CheckComResult(header->InsertColumn(1, UiText16(IDS_COLUMN_DESCRIPTION).c_str(), LVCFMT_LEFT, 400));
        return S_OK;
    });
}

HRESULT CActionNode::OnExpand(bool expanding, HSCOPEITEM item)
{
    // A reference gets no children, so a walk through the tree ends there even where the graph
    // leads back to an action further up.
    if (!expanding || !IsDirect()) return S_OK;
    // Stored before the children are made, since AddTransitionNode puts them below this handle.
    // ExpandSelf passes 0 when there is no item to store.
    if (item) ScopeItem().ID = item;
    // Once: later changes make and drop their transition nodes themselves.
    if (expanded_) return S_OK;
    // Set before the loop, so a nested call cannot make the children twice.
    expanded_ = true;
    const ActionRecord* record = scenario_->MutableTable().Lookup(action_);
    if (!record) return S_OK;
    // A copy, so that the loop does not depend on the record staying unchanged while nodes are
    // added.
    const NumberList targets = record->transitions;
    // Numbers keep their gaps: targets 5, -1, 7 give nodes for 0 and 2. The second child is then
    // number 2, which is why other methods translate an index with NumberAt.
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i] != -1) AddTransitionNode(static_cast<std::uint32_t>(i), false);
    return S_OK;
}

HRESULT CActionNode::OnSelect(LPARAM arg, LPARAM param)
{
    CEditorNode::OnSelect(arg, param);
    if (!Selected()) return S_OK;
    if (!Console()) return E_INVALIDARG;
    ComPtr<IConsoleVerb> verbs;
    if (FAILED(Console()->QueryConsoleVerb(verbs.Put())) || !verbs) return E_INVALIDARG;
    const bool reference = (flags_ & kReference) != 0;
    // Renaming is open to references too, as the name belongs to the action. Properties are not,
    // matching CreatePropertyPages, which turns references away.
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_RENAME, ENABLED, 1); FAILED(hr)) return hr;
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, reference ? 0 : 1); FAILED(hr)) return hr;
    if (const HRESULT hr = verbs->SetDefaultVerb(MMC_VERB_PROPERTIES); FAILED(hr)) return hr;
    if (reference || (flags_ & kNoServiceBlock)) return verbs->SetVerbState(MMC_VERB_DELETE, HIDDEN, 0);
    return verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1);
}

HRESULT CActionNode::OnRename(LPARAM, LPARAM param)
{
    const auto* name = reinterpret_cast<const char16_t*>(param);
    if (!name) return E_POINTER;
    SetDisplayName(name);
    scenario_->SetTexts(action_, -1, std::u16string(name), std::nullopt);
    // Brings the new name to the action's other nodes, which show the same text.
    scenario_->Refresh(action_);
    return S_OK;
}

HRESULT CActionNode::OnRefresh(LPARAM, LPARAM)
{
    if (!state_) return E_INVALIDARG;
    return Platform::ComBoundary([&] {
        ReloadData();
        SetDisplayName(scenario_->Texts(action_, -1, state_.Get()).first);
        return S_OK;
    });
}

HRESULT CActionNode::OnDelete(LPARAM, LPARAM)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        // A detached action has no transition leading to it that could be dropped, so its tree is
        // deleted from the graph directly.
        if (!(flags_ & kDetached)) {
            // The scenario drops the transition that led here, and this node with it.
            scenario_->RemoveByScopeItem(ScopeHandle(), true);
            return S_OK;
        }
        // A result of 1 means the tree is still referred to: the user is told, and 1 is passed on.
        if (scenario_->Graph().DeleteTree(action_) == 1) {
            Prompter().ShowMessage(nullptr, UiText(IDS_HAS_REFERENCES), UiText(IDS_EDITOR_CAPTION),
                                   MessageIcon::Exclamation);
            return 1;
        }
        return S_OK;
    });
}

} // namespace KELvo::ScenarioEditor
