/*
 * Holds an ordered list of action numbers paired with their nodes and presents it as the children
 * of one folder item. Searches, refreshes and error lookups are handed to the listed nodes in
 * turn, and the first useful answer ends a search. Several of these loops walk a copy of the list:
 * its shared pointers keep the nodes alive and the iteration valid even if a call changes the
 * list. A node gets its console item either when it is added, if the folder has an item by then,
 * or when the folder expands.
 */
#include "Components/ScenarioEditor/Snapin/DetachedActionsNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Snapin/ActionNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"

#include <algorithm>

namespace KELvo::ScenarioEditor {

using Platform::S_OK;

namespace {
// SDI_CHILDREN has each child's GetChildCount asked on insertion, so the console knows whether the
// item can be expanded.
constexpr DWORD kChildMask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;
}

CDetachedActionsNode::CDetachedActionsNode(CScenarioNode* scenario, IConsole2* console) : scenario_(scenario)
{
    SetConsole(console);
    SetDisplayName(UiText16(IDS_DETACHED_ACTIONS));
    ScopeItem().nImage = ScopeItem().nOpenImage = 6;
    // The console gives this value back as the item's cookie.
    ScopeItem().lParam = reinterpret_cast<LPARAM>(this);
    ResultItem().nImage = 6;
    ResultItem().lParam = reinterpret_cast<LPARAM>(this);
}

CDetachedActionsNode::~CDetachedActionsNode()
{
    // Remembered before the clear, because an empty folder has no item to delete. The list lets go
    // of its nodes first, while their parent item still exists; DeleteItem with 1 then removes the
    // folder item itself along with whatever is below it.
    const bool listed = !entries_.empty();
    entries_.clear();
    if (listed && ScopeHandle() != 0)
        if (const auto nameSpace = NameSpace()) nameSpace->DeleteItem(ScopeHandle(), 1);
}

std::unique_ptr<CActionNode> CDetachedActionsNode::MakeNode(std::int32_t action)
{
    return scenario_->MakeActionNode(action, CActionNode::kDirect | CActionNode::kDetached);
}

std::int32_t CDetachedActionsNode::Add(std::int32_t action)
{
    for (const auto& entry : entries_)
        if (entry.first == action) return -1;
    std::shared_ptr<CActionNode> node = MakeNode(action);
    if (!node) return -1;
    // The node is inserted before it is listed. InsertScopeChild expands the folder first, which
    // can run OnExpand over entries_; a node already listed there would be inserted twice. On
    // failure the node is dropped and the list stays as it was. Without a folder item the
    // insertion is left to OnExpand.
    if (ScopeHandle() != 0 && FAILED(InsertScopeChild(node.get(), ScopeHandle(), kChildMask))) return -1;
    entries_.emplace_back(action, std::move(node));
    return 0;
}

// Unlike Add, this leaves the console alone even if the folder has an item.
bool CDetachedActionsNode::AddLoaded(std::int32_t action)
{
    for (const auto& entry : entries_)
        if (entry.first == action) return false;
    std::shared_ptr<CActionNode> node = MakeNode(action);
    if (!node) return false;
    entries_.emplace_back(action, std::move(node));
    return true;
}

void CDetachedActionsNode::Remove(std::int32_t action)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [action](const auto& e) { return e.first == action; });
    if (found == entries_.end()) return;
    // The node may be the one whose command runs: it goes once the call returns to it.
    std::shared_ptr<CActionNode> node = std::move(found->second);
    entries_.erase(found);
}

// With a zero handle Add stops inserting and the destructor deletes nothing; the next OnExpand
// supplies a new handle.
void CDetachedActionsNode::Hidden() { ScopeItem().ID = 0; }

bool CDetachedActionsNode::Find(std::int32_t action, HSCOPEITEM reference, bool inSubtree)
{
    // A listed action is settled here, before the general search. If its own node finds the action
    // again below itself, the answer is false and the detached entry is kept; otherwise the graph
    // drops the entry and the answer is true. Returning at once means the loop never steps on
    // after the graph call.
    for (const auto& entry : entries_)
        if (entry.first == action) {
            if (entry.second->Find(action, reference, true)) return false;
            scenario_->Graph().RemoveDetached(action);
            return true;
        }
    const auto listed = entries_;
    for (const auto& entry : listed)
        if (entry.second->Find(action, reference, inSubtree)) return true;
    return false;
}

std::int32_t CDetachedActionsNode::ParentOfReference(std::int32_t action, HSCOPEITEM reference, std::int32_t& number)
{
    const auto listed = entries_;
    // The search stops at the first parent other than -1, and number is then what that node
    // stored.
    for (const auto& entry : listed)
        if (const std::int32_t parent = entry.second->ParentOfReference(action, reference, number); parent != -1)
            return parent;
    return -1;
}

int CDetachedActionsNode::DisconnectItem(HSCOPEITEM item)
{
    const auto listed = entries_;
    // Only S_OK counts as done; S_FALSE or a failure moves on to the next node.
    for (const auto& entry : listed)
        if (entry.second->DisconnectItem(item) == S_OK) return 0;
    return 1;
}

void CDetachedActionsNode::Refresh(std::int32_t action)
{
    const auto listed = entries_;
    for (const auto& entry : listed) entry.second->RefreshAction(action);
}

void CDetachedActionsNode::LookupErrors(CErrorLookupDlg& errors)
{
    const auto listed = entries_;
    for (const auto& entry : listed) entry.second->CollectErrors(errors);
}

CActionNode* CDetachedActionsNode::FindAction(std::int32_t action)
{
    // Expanding first lets OnExpand give the listed nodes their scope items before they are
    // searched.
    if (ScopeHandle() != 0)
        if (const auto nameSpace = NameSpace()) nameSpace->Expand(ScopeHandle());
    for (const auto& entry : entries_)
        if (CActionNode* found = entry.second->FindAction(action)) return found;
    return nullptr;
}

// The list keeps ownership, so a pointer is good only while its action stays listed.
std::vector<CActionNode*> CDetachedActionsNode::Nodes() const
{
    std::vector<CActionNode*> nodes;
    for (const auto& entry : entries_) nodes.push_back(entry.second.get());
    return nodes;
}

std::u16string CDetachedActionsNode::GetColumnText(int column)
{
    switch (column) {
    case 0: return DisplayName();
    case 1: return UiText16(IDS_DETACHED_DESCRIPTION);
    default: return {};
    }
}

HRESULT CDetachedActionsNode::OnShow(bool show, HSCOPEITEM item)
{
    CEditorNode::OnShow(show, item);
    if (!show || !Console()) return S_OK;
    // CheckComResult raises a failed column insertion as an exception, and the boundary turns it
    // into the returned HRESULT, so nothing is thrown into the host.
    return Platform::ComBoundary([&] {
        scenario_->SetDescriptionBar(-1, 0);
        ComPtr<IHeaderCtrl> header;
        CheckComResult(Console()->QueryInterface(IID_IHeaderCtrl, header.PutVoid()));
        CheckComResult(header->InsertColumn(0, UiText16(IDS_COLUMN_NAME).c_str(), LVCFMT_LEFT, 200));
        CheckComResult(header->InsertColumn(1, UiText16(IDS_COLUMN_DESCRIPTION).c_str(), LVCFMT_LEFT, 400));
        return S_OK;
    });
}

HRESULT CDetachedActionsNode::OnExpand(bool expanding, HSCOPEITEM item)
{
    if (!expanding) return S_OK;
    if (item) ScopeItem().ID = item;
    // Nodes that already have a handle are skipped, so a repeated expansion adds no duplicates.
    for (const auto& entry : entries_)
        if (entry.second->ScopeHandle() == 0) InsertScopeChild(entry.second.get(), ScopeHandle(), kChildMask);
    return S_OK;
}

} // namespace KELvo::ScenarioEditor
