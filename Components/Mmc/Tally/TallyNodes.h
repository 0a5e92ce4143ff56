// The scope tree of the call log viewer: the root, which owns the call log connection, the
// item lists, the filter set and the commands of its menu and toolbar, and one filter node per
// filter, whose result pane is an owner-data list of the calls its settings select. The keys
// of a list are read on a worker over a connection of its own; the texts of a window of rows
// are read on the GUI thread's connection when the view asks for a row not in the window.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/Tally/CallList.h"
#include "Components/Mmc/Tally/FilterPages.h"
#include "Components/Mmc/Tally/FilterSet.h"
#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/KeySetReader.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Service {
class ServiceManager;
}

namespace KELvo::Tally {

class CTallyRoot;

class CFilterNode final : public CScopeItem {
public:
    CFilterNode(CSnapinCore* snapin, CTallyRoot* root, std::u16string name);
    ~CFilterNode() override;

    FilterSettings& Settings() { return settings_; }
    bool IsDefaultNode() const { return defaultNode_; }
    void MarkDefaultNode() { defaultNode_ = true; }
    // The list's state: the keys in so far, whether they are all in, the failure shown.
    std::size_t KeysIn() const;
    bool KeysComplete() const;
    bool QueryFailed() const { return queryFailed_; }
    const std::u16string& ErrorText() const { return errorText_; }
    const std::u16string& StatusText() const { return statusText_; }
    // How many key queries ran (a sort with the current order runs none).
    int QueriesRun() const { return queries_; }

    // ---- The owner-data list
    HRESULT IndexInfo(RESULTDATAITEM* item);
    HRESULT SortCalls(int column, DWORD options);
    // Runs the key query again and shows its list (or the message view after a failure).
    void RefreshCallList();
    // The connection was opened again.
    void Reconnected();

    // ---- Console hooks
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnRename(IConsole* console, LPARAM newName) override;
    HRESULT OnDelete(IConsole* console) override;
    HRESULT OnContextHelp() override;
    void SetVerbs(IConsoleVerb* verbs) override;
    std::u16string GetDisplayName() override;
    std::u16string GetStatusText() override { return statusText_; }
    bool AdjustMenuItem(CONTEXTMENUITEM& item) override;
    HRESULT Command(long command, DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT OnPropertyChange(IConsole* console, LPARAM arg, LPARAM param) override;

    // ---- The pages
    // After a page applied: the name made unique and shown, the list read again.
    void PropertiesApplied();
    // A node made by New Filter until its sheet ends: `complete` gets whether the sheet was
    // applied (the node joins the tree) or cancelled (the node goes).
    void BeginNewFilter(std::function<void(CFilterNode*, bool applied)> complete) { newFilter_ = std::move(complete); }
    bool IsNewFilter() const { return static_cast<bool>(newFilter_); }
    void CompleteNewFilter(bool applied);
    CTallyRoot* Root() const { return root_; }

protected:
    std::vector<ItemMenuEntry> MenuEntries() override;

private:
    void RunKeyQuery();
    void OnKeysArrived();
    void ShowCount();
    void Reselect();
    const CallRow* FindRow(std::size_t row);

    CTallyRoot* root_;
    FilterSettings settings_;
    std::function<void(CFilterNode*, bool)> newFilter_;
    bool defaultNode_ = false;
    bool keySetOpen_ = false;
    bool queryFailed_ = false;
    bool filtered_ = false;
    bool waitCursor_ = false;
    bool currentFormat_ = true; // the log has the called numbers and the call hub
    int queries_ = 0;
    std::u16string errorText_;
    std::u16string statusText_;
    std::unique_ptr<KeySetReader> reader_;
    std::size_t shownCount_ = 0;
    // The rows of the last window, by key, and the keys' row range it covers.
    std::map<std::int32_t, CallRow> cache_;
    std::size_t cacheFirst_ = 0, cacheEnd_ = 0;
    std::u16string cellText_; // the text last handed to the console
    Platform::ComPtr<IConsole2> viewConsole_;
    QObject* pump_; // what the worker's progress is queued to, on the GUI thread
};

class CTallyRoot final : public CScopeChildrenItem {
public:
    explicit CTallyRoot(CSnapinCore* snapin);
    ~CTallyRoot() override;

    // ---- What the filter nodes use
    Platform::Db::Connection* Database() { return db_.get(); }
    const std::string& ConnectString() const { return connectString_; }
    bool Connected() const { return connected_; }
    const ItemLists& Lists() const { return lists_; }
    void SetDirty() { dirty_ = true; }
    std::u16string MakeUniqueFilterName(std::u16string_view name, const CFilterNode* ignore) const;
    void RemoveFilterNode(CFilterNode* node);
    std::vector<CFilterNode*> FilterNodes() const;

    // ---- Persistence (the snap-in's stream)
    bool IsDirty() const { return dirty_; }
    HRESULT Load(Platform::IStream* stream);
    HRESULT Save(Platform::IStream* stream, bool clearDirty);
    std::vector<std::uint8_t> FilterSetBytes() const;

    // ---- Console hooks
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnExpand() override;
    HRESULT OnRefresh(LPARAM, LPARAM) override { return Platform::S_OK; }
    HRESULT OnContextHelp() override;
    void SetVerbs(IConsoleVerb*) override {}
    std::u16string GetDisplayName() override;
    bool AdjustMenuItem(CONTEXTMENUITEM& item) override;
    HRESULT Command(long command, DATA_OBJECT_TYPES type) override;

    // The buttons of toolbar 201, in order, and what a click of one runs.
    struct Button {
        int command;
        unsigned tooltip;
    };
    static std::vector<Button> ToolbarButtons();

    const std::u16string& LastError() const { return lastError_; }

    // The local time the pages and the lists take as now; tests fix it.
    void SetLocalClock(LocalClock clock) { clock_ = std::move(clock); }
    Platform::DATE LocalNow() const;
    // What Clear Log asks about the server and takes as the UTC time now; tests put fakes.
    void SetServiceManager(Platform::Service::ServiceManager* services) { services_ = services; }
    void SetUtcClock(std::function<Platform::DATE()> clock) { utcClock_ = std::move(clock); }
    std::int32_t RecordCount() const { return recordCount_; }

protected:
    std::vector<ItemMenuEntry> MenuEntries() override;
    void MakeScopeChildren(CScopeCallback& callback) override;

private:
    HRESULT Connect();
    HRESULT Initialize();
    HRESULT Reconnect();
    void NewFilter();
    void CompleteNewFilter(CFilterNode* node, bool applied);
    void ClearLog();
    void Export();
    void Import();
    void SelectRoot();
    CFilterNode* MakeNode(const FilterTemplate& filter);

    std::vector<FilterTemplate> templates_;
    bool dirty_ = false;
    bool connected_ = false;
    bool built_ = false; // the filter nodes were made from the templates
    std::string connectString_;
    std::unique_ptr<Platform::Db::Connection> db_;
    ItemLists lists_;
    std::int32_t recordCount_ = 0;
    std::u16string lastError_;
    std::uint32_t showNotice_ = 1;
    LocalClock clock_;
    Platform::Service::ServiceManager* services_ = nullptr;
    std::function<Platform::DATE()> utcClock_;
};

} // namespace KELvo::Tally
