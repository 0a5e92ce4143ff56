// The console node of one transition of an action: under the action's node, with the
// action the transition leads to as its only child. Its pages are those the parent's
// state object builds for the transition; its menu changes where the transition leads.
// Its number is where the parent's transition list holds it.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

#include <cstdint>
#include <memory>

namespace KELvo::ScenarioEditor {

class CScenarioNode;
class CActionNode;
class CErrorLookupDlg;

class CTransitionNode : public CEditorNodeImpl<CTransitionNode> {
public:
    static constexpr NodeClass kClass{kTransitionNodeType, u"1182F244-988F-4223-AA68-5F76C496E56C", 236, 0};

    CTransitionNode(IConsole2* console, CScenarioNode* scenario, CActionNode* parent, std::uint32_t number,
                    std::uint32_t flags);
    ~CTransitionNode() override;

    // -1 when the parent no longer lists the node.
    std::int32_t Number() const;
    bool IsFixed() const;
    CActionNode* Next() const { return next_.get(); }
    CActionNode* Parent() const { return parent_; }
    std::uint32_t Flags() const { return flags_; }

    void EnsureExpanded();
    void RefreshAction(std::int32_t action);
    void CollectErrors(CErrorLookupDlg& errors);
    void SetNameFromTexts();

    // ---- Node
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    int GetChildCount() override;
    std::u16string GetColumnText(int column) override;
    HRESULT Command(long command, DATA_OBJECT_TYPES type) override;
    HRESULT OnShow(bool show, HSCOPEITEM item) override;
    HRESULT OnExpand(bool expanding, HSCOPEITEM item) override;
    HRESULT OnSelect(LPARAM arg, LPARAM param) override;
    HRESULT OnRename(LPARAM arg, LPARAM param) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnViewChange(LPARAM arg, LPARAM param) override { return OnRefresh(arg, param); }
    HRESULT OnDelete(LPARAM arg, LPARAM param) override;

private:
    Platform::ComPtr<IFlowStep> state_;
    CScenarioNode* scenario_;
    CActionNode* parent_;
    std::unique_ptr<CActionNode> next_;
    std::uint32_t flags_;
    const ActionTypeInfo* type_;
};

} // namespace KELvo::ScenarioEditor
