// The prompt store console in the host: the component data (the store's document, the
// one-second timer and the tree from the static node down), the component of each view, and
// the nodes: the root with its Language page, Services, one node per service, one per user
// of a service, and one result row per prompt. GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsole.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/Mmc/PromptVaultConsole/TimerLauncher.h"
#include "Platform/Sync/Clock.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// The node types; only the static node's is registered. Their texts are kept as the
// console has always seen them, two with a lower-case "f".
inline constexpr Platform::GUID kRootNodeType = Platform::MakeGuid("{3EC2B091-D622-4F91-99C3-750D0C0CB8A9}");
inline constexpr Platform::GUID kServicesNodeType = Platform::MakeGuid("{22EBDB96-A040-4E6C-B0C4-A735D9C612FE}");
inline constexpr Platform::GUID kServiceNodeType = Platform::MakeGuid("{1AC8E7D7-FE25-47F0-8720-200A60DCAA27}");
inline constexpr Platform::GUID kUserNodeType = Platform::MakeGuid("{FDE52B0B-6586-4830-85F3-57767862831E}");
inline constexpr Platform::GUID kPromptNodeType = Platform::MakeGuid("{E87AD4A4-6B26-42F5-84CF-7364E323EB36}");
// The text of a node type as the nodes hand it out; empty for a type that is not theirs.
std::u16string NodeTypeText(const Platform::GUID& nodeType);

// The help topic every node opens, in the folder of topics beside the module.
inline constexpr char16_t kHelpTopic[] = u"Media_Repository_structure.htm";

// Images of the strips (29 of 16 and of 32 pixels, green mask).
enum PromptVaultImage { kImageFolder = 0, kImageFolderOpen = 1, kImageItem = 2, kImageUser = 5, kImagePrompt = 28 };

// A string of the snap-in's table as Qt text.
QString Q(unsigned id);

class CMRSnapComponent;

class CMRSnap final : public CSnapinBase<CMRSnap, CMRSnapComponent> {
public:
    CMRSnap();
    ~CMRSnap() override;

    Platform::CLSID SnapinClass() const override { return CLSID_KELvoPromptVaultConsole; }
    PromptVaultDocument& Document() { return document_; }
    TimerLauncher& Launcher() { return launcher_; }

    // The export and import wizards: built from the root's pages in their sheet mode and
    // shown modally; after an import that changed the store the Services tree is read
    // again. S_OK, or the failure of building the pages.
    HRESULT RunWizard(bool import);
    // 0: ordinary property pages; 1: the import wizard's; 2: the export wizard's.
    int SheetMode() const { return sheetMode_; }
    bool* RepositoryChanged() { return &repositoryChanged_; }

    // Nothing of the snap-in is kept in the console document.
    HRESULT IsDirty() override { return Platform::S_FALSE; }
    HRESULT Load(Platform::IStream* stream) override { return stream ? Platform::S_OK : Platform::E_POINTER; }
    HRESULT Save(Platform::IStream* stream, BOOL) override { return stream ? Platform::S_OK : Platform::E_POINTER; }

protected:
    CItemBase* CreateRootItem() override;
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override;

private:
    PromptVaultDocument document_;
    TimerLauncher launcher_;
    int sheetMode_ = 0;
    bool repositoryChanged_ = false;
    CItemBase* root_ = nullptr;
};

// The commands of the wizards and their menu entries (export, then import, in the task
// menu), on the root, Services, service, user and prompt nodes.
inline constexpr long kCommandImport = 101;
inline constexpr long kCommandExport = 102;
std::vector<ItemMenuEntry> WizardMenuEntries();

class CMRSnapComponent final : public CSnapinComponentBase<CMRSnap, CMRSnapComponent>, public CResultDataCompareExImpl {
public:
    // The static node (cookie 0) chooses its own pane, as every other node does.
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override;
};

class CServiceUserItem;

// One prompt in a user node's result pane.
class CPromptResultItem final : public CResultItem, public CDeletableItemWithPropPages {
public:
    CPromptResultItem(CMRSnap* snapin, CServiceUserItem* owner, PromptRecord* record, bool newPrompt = false);

    bool IsNewPrompt() const { return newPrompt_; }
    // Whether a General page of the item is still open.
    bool HasOpenPage() const { return page_ != nullptr; }
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    // The clock the pages run on (null: the machine's), for the tests.
    static void SetPageClock(Platform::Sync::Clock* clock);

    PromptRecord& Record() const { return *record_; }
    std::u16string GetDisplayName() override;
    std::u16string GetResultPaneColInfo(int column) override;
    std::u16string GetStatusText() override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnDelete(IConsole* console) override;
    HRESULT OnRename(IConsole* console, LPARAM newName) override;
    HRESULT OnContextHelp() override;
    void OnError(const Platform::ComError& error) override;
    std::vector<ItemMenuEntry> MenuEntries() override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;

private:
    void Applied();
    CMRSnap* snapin_;

    CServiceUserItem* owner_;
    PromptRecord* record_;
    bool newPrompt_ = false;
    QPointer<QObject> page_;
};

// A user of a service: its prompts (and, for another user than "System", the built-in
// ones beside them) in the result pane.
class CServiceUserItem final : public CRefreshResultChildrenItem, public TimerSubscriber {
public:
    CServiceUserItem(CMRSnap* snapin, ServiceRecord* service, ServiceUserRecord* user);
    ~CServiceUserItem() override;

    // New prompt: a prompt made in the store and its sheet opened (modeless); S_FALSE when
    // one is pending already or it cannot be made.
    HRESULT NewPrompt();
    CPromptResultItem* PendingPrompt() const { return pending_; }
    // The pending prompt's page saved it: it joins the rows.
    void CommitPendingPrompt();
    // The pending prompt's pages exist.
    void SheetShown() { sheetShown_ = true; }
    // Once a second: a pending prompt whose sheet closed unsaved is discarded.
    void OnTick(std::uint32_t tickTime) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;

    ServiceUserRecord& User() const { return *user_; }
    const std::vector<PromptRecord>& Prompts() const { return prompts_; }
    std::u16string GetStatusText() override;
    void InsertColumns(IHeaderCtrl2* header) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    bool DeleteSelectedResultChildren(IConsole* console) override;
    HRESULT OnContextHelp() override;
    void OnError(const Platform::ComError& error) override;

protected:
    void MakeResultChildren(CResultCallback& callback) override;
    std::vector<ItemMenuEntry> MenuEntries() override;

private:
    void DiscardPendingPrompt();

    CMRSnap* snapin_;
    ServiceRecord* service_;
    ServiceUserRecord* user_;
    // Stable addresses: the rows point at their records.
    std::vector<PromptRecord> prompts_;
    std::vector<std::unique_ptr<PromptRecord>> added_;
    CPromptResultItem* pending_ = nullptr;
    std::unique_ptr<PromptRecord> pendingRecord_;
    bool sheetShown_ = false;
    bool pendingSaved_ = false;
};

// The formatted date of the Last Modified column: the system's locale, short form.
std::string SystemDateText(Date date);

Platform::HRESULT CreatePromptVaultConsole(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreatePromptVaultConsoleAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::PromptVaultConsole
