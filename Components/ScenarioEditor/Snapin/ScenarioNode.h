// The console node of one scenario, a child of the scenario list's root: the scenario's
// action table with the editor's texts of its actions, the texts last read from or saved
// to the stores, its line address and whether it is the primary auto-attendant (its line
// address is the one the external lines hand their calls to).
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/VisualData.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

namespace KELvo::ScenarioEditor {

class CScenariosRootNode;

class CScenarioNode : public CEditorNodeImpl<CScenarioNode> {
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

    // Updates the scope item's text and, while its result view shows, selects it again.
    void Refresh(LPARAM value);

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
    int GetChildCount() override { return 0; }

    CScenariosRootNode* Root() const { return root_; }

private:
    void Init(IConsole2* console);
    ComPtr<IEnumCtkSwitchboardLine> EnumerateExternalLines() const;
    void SetPrimaryAddress(const std::u16string& address);

    CScenariosRootNode* root_;
    const ActionCatalogue* catalogue_;
    ActionTable table_;
    VisualCollections visual_;
    std::u16string description_, lineAddress_, primaryText_;
    ComPtr<ICtkConnection> toolkit_;
};

} // namespace KELvo::ScenarioEditor
