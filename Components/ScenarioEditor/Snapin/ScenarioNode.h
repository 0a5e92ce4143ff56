// The console node of one scenario, a child of the scenario list's root: the scenario's
// action table with the editor's texts of its actions, the texts last read from or saved
// to the stores, its line address and whether it is the primary auto-attendant (its line
// address is the one the external lines hand their calls to).
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/ActionGraph.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/VisualData.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

#include <memory>
#include <optional>
#include <vector>

namespace KELvo::ScenarioEditor {

class CScenariosRootNode;
class CActionNode;
class CDetachedActionsNode;
class CErrorLookupDlg;

class CScenarioNode : public CEditorNodeImpl<CScenarioNode>, private GraphView {
public:
    static constexpr NodeClass kClass{kScenarioNodeType, u"06146302-25D8-4ebf-B5C9-CB001DED3F95", 234, 0};

    // A stored scenario from its two texts; a visual text that does not parse is ignored.
    CScenarioNode(CScenariosRootNode* root, IConsole2* console, const ActionCatalogue* catalogue,
                  std::u16string_view engineText, std::u16string_view visualText);
    // A new scenario: one action of the type named typeName (the placeholder when the
    // catalogue has none; the wait-for-outbound type for an outbound root).
    struct NewScenario {};
    CScenarioNode(NewScenario, CScenariosRootNode* root, IConsole2* console, const ActionCatalogue* catalogue,
                  std::u16string_view name, std::u16string_view typeName);
    ~CScenarioNode() override;

    // ---- The model
    const ActionTable& Table() const { return table_; }
    const VisualCollections& Visual() const { return visual_; }
    // The action's type; the disconnect type for -1, the placeholder for a class the
    // catalogue lacks.
    const ActionTypeInfo& TypeOf(std::int32_t action) const;
    std::u16string BuildEngineText() const;
    std::u16string BuildVisualData() const;
    const std::u16string& Description() const { return description_; }
    void SetDescription(std::u16string text) { description_ = std::move(text); }
    // A new display name, which is also the name the engine text keeps.
    void Rename(std::u16string name);

    // The identifier of the scenario's service, by which both stores know it.
    std::u16string id;
    // What the root last read from or saved to the stores.
    std::u16string storedName, storedDescription, savedEngineText, savedVisualText;

    // ---- Line address and primary auto-attendant
    // Reads the line address of the scenario's service (identified by id) and, for the
    // system kind while the root's primary address is unknown, that of the external lines.
    const std::u16string& Connect(ICtkConnection* toolkit, std::u16string_view id);
    const std::u16string& LineAddress() const { return lineAddress_; }
    bool IsPrimary() const;
    // Writes the line address into every external line: the scenario answers them.
    void MakePrimary();
    void RefreshPrimaryColumn();
    const std::u16string& PrimaryText() const { return primaryText_; }

    // -1: updates the scope item's text and, while its result view shows, selects it
    // again; an action id: every node that shows the action reloads its name.
    void Refresh(LPARAM value);

    // ---- The action graph, as the nodes, pages and the Next Action dialog change it
    ActionGraph& Graph() { return graph_; }
    ActionTable& MutableTable() { return table_; }
    VisualCollections& MutableVisual() { return visual_; }
    // The user texts of (action, transition), else the defaults: with a state object the
    // transition is first mapped by it, and a transition the type does not name takes the
    // object's own name for it ("No name" when it has none) and its description.
    std::pair<std::u16string, std::u16string> Texts(std::int32_t action, std::int32_t transition,
                                                    IFlowStep* state = nullptr) const;
    void SetTexts(std::int32_t action, std::int32_t transition, std::optional<std::u16string> name,
                  std::optional<std::u16string> description, bool shift = false)
    {
        graph_.SetTexts(action, transition, std::move(name), std::move(description), shift);
    }
    // The description bar of the result pane for (action, transition).
    void SetDescriptionBar(std::int32_t action, std::int32_t transition, IFlowStep* state = nullptr);
    // Runs the Next Action dialog for the target of the transition (the action itself for a
    // negative one): S_OK with the choice, E_FAIL when cancelled.
    HRESULT SelectState(std::u16string_view suggested, std::int32_t action, std::int32_t transition,
                        ActionGraph::Choice& choice);
    // The scenario's menu command: the chosen action becomes the first one.
    HRESULT ChangeFirstAction();
    // Makes the reference the action's place in the tree; message 123 when it cannot be.
    void Attach(std::int32_t action, HSCOPEITEM reference);
    CActionNode* FindAction(std::int32_t action);
    HSCOPEITEM FindDirectItem(std::int32_t action);
    void LookupErrors(CErrorLookupDlg& errors);
    // What deleting the node of that scope item does to the graph: its transition stops
    // leading there (or, for the first action, it stops being first).
    HRESULT RemoveByScopeItem(HSCOPEITEM item, bool clear);
    CActionNode* FirstActionNode() const { return firstAction_.get(); }
    CDetachedActionsNode* DetachedFolder() const { return detached_.get(); }
    // Makes an action node, telling the administrator through the console when the
    // action's state object cannot be made (null then).
    std::unique_ptr<CActionNode> MakeActionNode(std::int32_t action, std::uint32_t flags);

    // ---- Node
    std::u16string GetColumnText(int column) override;
    HRESULT OnShow(bool show, HSCOPEITEM item) override;
    HRESULT OnSelect(LPARAM arg, LPARAM param) override;
    void UpdateMenuState(long command, std::u16string& text, long& state) override;
    HRESULT Command(long command, DATA_OBJECT_TYPES type) override;
    HRESULT OnAddImages(IImageList* images, HSCOPEITEM item) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT OnPropertyChange(bool changed, LPARAM param) override;
    HRESULT OnRename(LPARAM arg, LPARAM param) override;
    HRESULT OnDelete(LPARAM arg, LPARAM param) override;
    HRESULT OnExpand(bool expanding, HSCOPEITEM item) override;
    int GetChildCount() override { return 1; }

    CScenariosRootNode* Root() const { return root_; }

private:
    void Init(IConsole2* console);
    ComPtr<IEnumCtkSwitchboardLine> EnumerateExternalLines() const;
    void SetPrimaryAddress(const std::u16string& address);
    void ExpandSelf();
    void InsertFirstActionNode();
    // GraphView: the detached folder in the console.
    void ShowDetachedFolder() override;
    bool AddDetachedNode(std::int32_t id) override;
    void RemoveDetachedNode(std::int32_t id) override;
    void HideDetachedFolder() override;

    CScenariosRootNode* root_;
    const ActionCatalogue* catalogue_;
    ActionTable table_;
    VisualCollections visual_;
    ActionGraph graph_;
    std::unique_ptr<CDetachedActionsNode> detached_;
    std::unique_ptr<CActionNode> firstAction_;
    std::u16string description_, lineAddress_, primaryText_;
    ComPtr<ICtkConnection> toolkit_;
};

} // namespace KELvo::ScenarioEditor
