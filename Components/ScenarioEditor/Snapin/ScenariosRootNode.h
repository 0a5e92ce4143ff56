// The snap-in's static node: the scenarios of one kind ("SystemAttendant",
// "PersonalQueue" or "OutboundScenario"), loaded from both stores when it expands, with
// the commands that create a scenario, save them all and look their errors up.
#pragma once
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

#include <functional>
#include <map>
#include <memory>

class QWidget;

namespace KELvo::ScenarioEditor {

class CScenarioNode;
class CErrorLookupDlg;

inline constexpr char16_t kSystemKind[] = u"SystemAttendant";
inline constexpr char16_t kPersonalQueueKind[] = u"PersonalQueue";
inline constexpr char16_t kOutboundKind[] = u"OutboundScenario";
// The view the root shows instead of its list while it cannot list scenarios.
inline constexpr char16_t kMessageViewClass[] = u"{80F94176-FCCC-11D2-B991-00C04F8ECD78}";

// The module-wide guard of the root's commands: set by one of them, cleared 20 ms later
// on the GUI thread; while set, the commands return at once.
bool CommandGuardBusy();
void StartCommandGuard();

class CScenariosRootNode : public CEditorNodeImpl<CScenariosRootNode> {
public:
    static constexpr NodeClass kClass{kRootNodeType, u"09FF76A5-78D0-457d-87F5-30A175ABA083", 201, 222};

    enum State { kReady = 0, kStoresUnreachable = 1, kNoActionTypes = 2 };

    CScenariosRootNode();
    ~CScenariosRootNode() override;

    const std::u16string& Kind() const { return kind_; }
    // A new kind names the root anew (the kind page sets it after the console asked).
    void SetKind(std::u16string kind)
    {
        if (kind != kind_) SetDisplayName({});
        kind_ = std::move(kind);
    }
    bool IsSystemKind() const { return kind_ == kSystemKind; }
    State GetState() const { return state_; }
    // The display name of the kind, computed while empty; Reset names it string 150.
    const std::u16string& Name();

    // ---- Operations
    void Reset();
    HRESULT LoadScenarios();
    HRESULT SaveAll(bool showProgress);
    HRESULT NewAutoAttendant();
    HRESULT ErrorLookup();
    HRESULT RemoveScenario(CScenarioNode* scenario);
    bool IsNameUnused(std::u16string_view name) const;
    void RefreshPrimaryColumn();
    const std::map<std::u16string, std::unique_ptr<CScenarioNode>>& Scenarios() const { return scenarios_; }
    ScenarioStorage& Storage() { return *storage_; }
    const ActionCatalogue& Catalogue() const { return catalogue_; }
    CErrorLookupDlg* ErrorLookupDialog() const { return errorLookup_.get(); }

    std::u16string primaryAddress;

    // Where the root makes its storage (tests give one that counts or fails its calls).
    static void SetStorageFactory(std::function<std::unique_ptr<ScenarioStorage>()> factory);

    // ---- Node
    HRESULT GetScopePaneInfo(SCOPEDATAITEM* item) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    void UpdateMenuState(long command, std::u16string& text, long& state) override;
    HRESULT Command(long command, DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT GetDataObject(IDataObject** out, DATA_OBJECT_TYPES type) override;
    std::u16string GetColumnText(int column) override;
    HRESULT OnAddImages(IImageList* images, HSCOPEITEM item) override;
    HRESULT OnShow(bool show, HSCOPEITEM item) override;
    HRESULT OnExpand(bool expanding, HSCOPEITEM item) override;
    HRESULT OnSelect(LPARAM arg, LPARAM param) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;

private:
    void SetStatus(const std::u16string& text);
    void SetStatusPercent(unsigned id, int percent);
    // The module's shared action pictures into the console's list from index first.
    HRESULT CopyActionPictures(int first, IImageList* images);
    void ShowScenarioRow(CScenarioNode* scenario);
    void HideScenarioRow(CScenarioNode* scenario);

    std::u16string kind_ = kSystemKind;
    State state_ = kReady;
    std::map<std::u16string, std::unique_ptr<CScenarioNode>> scenarios_;
    ActionCatalogue catalogue_;
    std::unique_ptr<ScenarioStorage> storage_;
    std::unique_ptr<CErrorLookupDlg> errorLookup_;
};

} // namespace KELvo::ScenarioEditor
