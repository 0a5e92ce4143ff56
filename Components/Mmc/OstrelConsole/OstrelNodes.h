// The snap-in's nodes: the root (the server, its connection error, the global rights and
// the recording-files account), the Lines and Users containers, and their items, each a
// line or user with the accounts its rights deny and allow.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/RightsEntries.h"

#include <string>
#include <vector>

namespace KELvo::OstrelConsole {

class CSecurityObjectContainer;

// Shows a raised error as the console's message box with the snap-in's title.
void ReportError(IConsole* console, const Platform::ComError& error);
// The topic of the snap-in's nodes and pages, opened for the console's window.
void ShowSnapinHelp(COstrelConsole* snapin);
// What the help trace box names as the reference of the pages' dialogs.
inline constexpr char16_t kHelpReference[] = u"..\\..\\..\\Help\\Reference\\OstrelConsoleHelp.h";

// The rights page of an object's text under the global text; `store` takes the object's
// new text. With `reset` the page stores its text even when left as it is (the objects'
// texts differed). Raises "Invalid string ACL format" for a malformed text.
Platform::HRESULT AddRightsPage(COstrelConsole* snapin, IPropertySheetCallback* provider, LONG_PTR handle, CItemBase* item,
                                const std::u16string& objectText, const std::u16string& globalText,
                                std::function<void(const std::u16string&)> store, bool reset = false);

class CItemRoot final : public CRefreshScopeChildrenItem, public CDeletableItemWithPropPages {
public:
    explicit CItemRoot(COstrelConsole* snapin);

    bool InError() const { return !snapin_->GetLastConnectionError().empty(); }
    std::u16string GetDisplayName() override;
    HRESULT OnExpand() override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    void OnError(const Platform::ComError& error) override;
    HRESULT OnContextHelp() override;

protected:
    std::vector<ItemMenuEntry> MenuEntries() override;
    void MakeScopeChildren(CScopeCallback& callback) override;

private:
    void UpdateTitle();

    COstrelConsole* snapin_;
};

// One line or user of a container.
class CRecordableObjectItem final : public CResultItem, public CDeletableItemWithPropPages {
public:
    CRecordableObjectItem(COstrelConsole* snapin, CSecurityObjectContainer* container, RecordableItem item);

    const RecordableItem& Item() const { return item_; }
    RecordableObjectType ObjectType() const;
    std::u16string GetResultPaneColInfo(int column) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnDelete(IConsole* console) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES) override { return Platform::S_OK; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    void OnError(const Platform::ComError& error) override;
    HRESULT OnContextHelp() override;
    // Reads the item's access lists again, for its columns.
    void RefreshAccessLists();

private:
    COstrelConsole* snapin_;
    CSecurityObjectContainer* container_;
    RecordableItem item_;
};

class CSecurityObjectContainer : public CRefreshResultChildrenItem, public CDeletableItemWithPropPages {
public:
    CSecurityObjectContainer(COstrelConsole* snapin, RecordableObjectType type);

    RecordableObjectType ObjectType() const { return type_; }
    COstrelConsole* Owner() const { return snapin_; }
    std::vector<RecordableItem> Listed() const;
    // A multiple delete is asked once; its rows are not asked again.
    bool DeletingMany() const { return deletingMany_; }

    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    void InsertColumns(IHeaderCtrl2* header) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES) override { return Platform::S_OK; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    void OnError(const Platform::ComError& error) override;
    HRESULT OnContextHelp() override;

protected:
    std::vector<ItemMenuEntry> MenuEntries() override;
    void MakeResultChildren(CResultCallback& callback) override;

private:
    std::vector<std::u16string> SelectedIds();
    void Reload();
    void AddLine();
    void AddUsers();
    void Add(const std::u16string& id);

    COstrelConsole* snapin_;
    RecordableObjectType type_;
    bool deletingMany_ = false;
    // The view whose result pane shows the container: its selection is the one the pages
    // and deletions take.
    Platform::ComPtr<IConsole> selectionConsole_;
};

} // namespace KELvo::OstrelConsole
