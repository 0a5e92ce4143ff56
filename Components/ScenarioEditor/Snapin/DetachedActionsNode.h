// The scenario's "Detached Actions" folder: the actions that lost their place in the tree
// but still run a service block, each with its node, in the order they were detached. The
// folder is in the console only while it lists actions.
#pragma once
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace KELvo::ScenarioEditor {

class CScenarioNode;
class CActionNode;
class CErrorLookupDlg;

class CDetachedActionsNode : public CEditorNodeImpl<CDetachedActionsNode> {
public:
    static constexpr NodeClass kClass{kDetachedNodeType, u"ECD28DFF-88AD-498F-832B-5D823037AFAF", 235, 0};

    CDetachedActionsNode(CScenarioNode* scenario, IConsole2* console);
    ~CDetachedActionsNode() override;

    // -1 when already listed or its node cannot be made or shown, else 0.
    std::int32_t Add(std::int32_t action);
    // An entry read with the scenario: listed with its node, shown when the folder expands.
    bool AddLoaded(std::int32_t action);
    void Remove(std::int32_t action);
    bool Find(std::int32_t action, HSCOPEITEM reference, bool inSubtree);
    std::int32_t ParentOfReference(std::int32_t action, HSCOPEITEM reference, std::int32_t& number);
    // 0 when a listed node disconnected the item, 1 when none had it.
    int DisconnectItem(HSCOPEITEM item);
    void Refresh(std::int32_t action);
    void LookupErrors(CErrorLookupDlg& errors);
    CActionNode* FindAction(std::int32_t action);
    std::vector<CActionNode*> Nodes() const;
    bool Empty() const { return entries_.empty(); }
    // Forgets the scope item the console deleted with its parent.
    void Hidden();

    // ---- Node
    std::u16string GetColumnText(int column) override;
    HRESULT OnShow(bool show, HSCOPEITEM item) override;
    HRESULT OnExpand(bool expanding, HSCOPEITEM item) override;
    int GetChildCount() override { return entries_.empty() ? 0 : 1; }

private:
    std::unique_ptr<CActionNode> MakeNode(std::int32_t action);

    CScenarioNode* scenario_;
    std::vector<std::pair<std::int32_t, std::shared_ptr<CActionNode>>> entries_;
};

} // namespace KELvo::ScenarioEditor
