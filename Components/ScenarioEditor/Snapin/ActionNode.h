// The console node of one action of a scenario: the scenario's first action, the action a
// transition leads to, or an action of the detached folder. It holds the action's state
// object and hands its pages the host's sheet, shows the action's transitions as child
// nodes, and turns what the pages change through the transition configurator into graph
// edits of the scenario, queued while a sheet of the node is open and run when the host
// delivers the sheet's property-change notification. The same action may be shown by
// several nodes: one direct (the action itself), the others references to it.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/PendingOperations.h"
#include "Components/ScenarioEditor/Model/TransitionChildList.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <string>

namespace KELvo::ScenarioEditor {

class CScenarioNode;
class CScenariosRootNode;
class CTransitionNode;
class CActionNode;
class CErrorLookupDlg;

inline constexpr Platform::CLSID CLSID_AATransitionConfigurator =
    Platform::MakeGuid("{57563170-9D01-4DCA-8679-FCC359E464D3}");

// What an action's pages call to read and change the action's transitions. Every call goes
// to the node that made the object; once that node went (a page still open) every call
// gives E_POINTER. Reads and the two text setters act at once; changes go through the
// node's pending list.
class AATransitionConfigurator final
    : public Platform::ComObject<AATransitionConfigurator, Platform::DispatchImpl<IAATransitionConfigurator>> {
public:
    static constexpr bool aggregatable = false;
    using Bstr = Platform::Bstr;

    // E_INVALIDARG for a null node.
    HRESULT Attach(CActionNode* owner);
    void Detach() { owner_ = nullptr; }

    HRESULT GetNextStateDisplayName(std::int32_t TransNumber, Bstr* name) override;
    HRESULT ConfigureTransition(std::int32_t TransNumber, const Bstr& bstrStateName, const Bstr& bstrStateType,
                                std::int32_t stID) override;
    HRESULT Delete(std::int32_t TransNumber) override;
    HRESULT Navigate(std::int32_t TransNumber) override;
    HRESULT get_UserDisplayName(std::int32_t nTransition, Bstr* name) override;
    HRESULT put_UserDisplayName(std::int32_t nTransition, const Bstr& name) override;
    HRESULT SelectState(std::int32_t nTransition, const Bstr& pSuggestedName, Bstr* pStateName, Bstr* pTypeName,
                        std::int32_t* pnStateID) override;
    HRESULT PagesApplied(std::int32_t TransNumber) override;
    HRESULT InsertTransition(std::int32_t TransNumber, const Bstr& bstrStateName, const Bstr& bstrStateType,
                             std::int32_t stID) override;
    HRESULT get_UserDescription(std::int32_t nTransition, Bstr* name) override;
    HRESULT put_UserDescription(std::int32_t nTransition, const Bstr& name) override;

private:
    HRESULT Change(std::int32_t number, const Bstr& name, const Bstr& type, std::int32_t id, bool insert);
    CActionNode* owner_ = nullptr;
};

class CActionNode : public CEditorNodeImpl<CActionNode> {
public:
    static constexpr NodeClass kClass{kActionNodeType, u"1182F243-988F-4223-AA68-5F76C496E56B", 103, 0};

    enum Flags : std::uint32_t { kDirect = 1, kReference = 2, kDetached = 4, kNoServiceBlock = 8, kFirst = 16, kFixed = 32 };

    // Creates the action's state object by its class; a class that cannot be created
    // raises the HRESULT of its creation (no node is made).
    CActionNode(CScenarioNode* scenario, IConsole2* console, std::int32_t action, std::uint32_t flags);
    ~CActionNode() override;

    std::int32_t Action() const { return action_; }
    std::uint32_t Flags() const { return flags_; }
    bool IsDirect() const { return (flags_ & kDirect) != 0; }
    IFlowStep* State() const { return state_.Get(); }
    CScenarioNode* Scenario() const { return scenario_; }
    const ActionTypeInfo& Type() const { return *type_; }
    TransitionChildList<CTransitionNode>& Children() { return children_; }
    PendingOperations& Pending() { return pending_; }
    bool HoldsSheetHandle() const { return handle_ != 0; }
    AATransitionConfigurator* Configurator() const { return configurator_; }

    // ---- What other nodes call
    // Keeps the handle of a sheet built for this node or one of its transitions (the
    // previous one is freed); its pages' changes are queued from then on.
    void KeepSheetHandle(LONG_PTR handle);
    void RefreshAction(std::int32_t action);
    void CollectErrors(CErrorLookupDlg& errors);
    HSCOPEITEM FindDirectItem(std::int32_t action);
    CActionNode* FindAction(std::int32_t action);
    bool Find(std::int32_t action, HSCOPEITEM reference, bool inSubtree);
    std::int32_t ParentOfReference(std::int32_t action, HSCOPEITEM reference, std::int32_t& number);
    HRESULT SetNextAction(std::int32_t number, std::u16string_view suggested, bool insert, bool disconnect);
    HRESULT Disconnect(std::int32_t number);
    HRESULT DisconnectItem(HSCOPEITEM item);
    // Loads the state object's Data into the action's record and gives it back normalised.
    void ReloadData();
    // The action's record written as the state object's Data text.
    std::u16string DataText() const;

    // ---- The configurator's operations
    void ConnectTransition(std::int32_t number, std::u16string_view name, std::u16string_view type, std::int32_t id,
                           bool insert);
    void RemoveTransition(std::int32_t number);
    void GoTo(std::int32_t number);
    void PagesApplied();
    // Makes and inserts the transition node of that number (the target made by the node
    // on expand).
    HRESULT AddTransitionNode(std::uint32_t number, bool insert);

    // ---- Node
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    int GetChildCount() override;
    std::u16string GetColumnText(int column) override;
    void UpdateMenuState(long command, std::u16string& text, long& state) override;
    HRESULT Command(long command, DATA_OBJECT_TYPES type) override;
    unsigned GetHelpTopic() override;
    HRESULT OnPropertyChange(bool changed, LPARAM param) override;
    HRESULT OnShow(bool show, HSCOPEITEM item) override;
    HRESULT OnExpand(bool expanding, HSCOPEITEM item) override;
    HRESULT OnSelect(LPARAM arg, LPARAM param) override;
    HRESULT OnRename(LPARAM arg, LPARAM param) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnDelete(LPARAM arg, LPARAM param) override;

private:
    void ExpandSelf();
    // Replaces the transition node of that number by a fresh one (its target made anew
    // from the relations).
    void RemakeTransition(std::uint32_t number);

    PendingOperations pending_;
    AATransitionConfigurator* configurator_ = nullptr;
    Platform::ComPtr<IFlowStep> state_;
    CScenarioNode* scenario_;
    std::int32_t action_;
    TransitionChildList<CTransitionNode> children_;
    std::uint32_t flags_;
    const ActionTypeInfo* type_;
    LONG_PTR handle_ = 0;
    bool expanded_ = false;
};

// The sheet handles the action nodes of the root's scenarios hold, freed as the console
// closes: a handle holds the console's object that made the sheet, which holds the nodes.
void ReleaseSheetHandles(const CScenariosRootNode* root);

} // namespace KELvo::ScenarioEditor
