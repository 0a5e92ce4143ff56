// The snap-in's component data, its component, its about object and its nodes.
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"

#include "Components/Common/Module/HelpTopics.h"
#include "Components/Common/Module/MessageSource.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/Mmc/ConsoleUi/SnapinAbout.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/ConsoleUi/WaitCursor.h"
#include "Components/Mmc/PromptVaultConsole/BackupWizards.h"
#include "Components/Mmc/PromptVaultConsole/GeneralPage.h"
#include "Components/Mmc/PromptVaultConsole/LanguagePage.h"
#include "Components/Mmc/PromptVaultConsole/PromptColumns.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/WizardSheet.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QTimer>

#include <cmath>
#include <cstdio>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper stands at file scope.
// GetScopeImageStrip calls it before reading the pictures.
static void InitPromptVaultConsoleImages() { Q_INIT_RESOURCE(PromptVaultConsoleImages); }

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using namespace Platform::Ui;

QString Q(unsigned id) { return QString::fromStdString(ConsoleText(id)); }

// The texts carry no braces, and a type other than the five node types gives an empty string.
std::u16string NodeTypeText(const GUID& nodeType)
{
    if (nodeType == kRootNodeType) return u"3EC2B091-D622-4F91-99C3-750D0C0CB8A9";
    if (nodeType == kServicesNodeType) return u"22EBDB96-A040-4E6C-B0C4-A735D9C612FE";
    if (nodeType == kServiceNodeType) return u"1AC8E7D7-FE25-47f0-8720-200A60DCAA27";
    if (nodeType == kUserNodeType) return u"FDE52B0B-6586-4830-85F3-57767862831E";
    if (nodeType == kPromptNodeType) return u"E87AD4A4-6B26-42f5-84CF-7364E323EB36";
    return {};
}

std::string SystemDateText(Date date)
{
    // Days since 30 December 1899; the fraction is the time of day.
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
    // A date of 1.5 becomes 129600000 ms, which is 31 December 1899, 12:00. Rounding keeps a
    // binary fraction just below a whole millisecond from losing that millisecond.
    const QDateTime when = base.addMSecs(static_cast<qint64>(std::llround(date * 86400000.0)));
    return QLocale::system().toString(when, QLocale::ShortFormat).toStdString();
}

namespace {

std::u16string U16(unsigned id) { return Utf8ToUtf16(ConsoleText(id)); }

using ConsoleUi::WaitCursor;

void ShowBox(unsigned textId, MessageIcon icon)
{
    Prompter().ShowMessage(nullptr, Q(textId), Q(IDS_PROJNAME), icon, MessageButtons::Ok);
}

bool Confirm(unsigned textId)
{
    // No is the default button, so a stray Enter confirms nothing.
    return Prompter().ShowMessage(nullptr, Q(textId), Q(IDS_PROJNAME), MessageIcon::Question, MessageButtons::YesNo,
                                  DefaultButton::Second) == MessageAnswer::Yes;
}

// An error that left an item's handler: its description, else the system's text for its
// code without the line end, else the code.
void ShowItemError(const ComError& error)
{
    std::string text = error.Description().Utf8();
    const auto code = static_cast<std::uint32_t>(error.Error());
    if (text.empty())
        if (auto system = Detail::SystemMessageText(code)) text = Utf16ToUtf8(*system);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) {
        char buffer[64];
        // Codes in this range are shown as their distance from 0x80040200: 0x80040205 reads
        // "IDispatch error #5", while 0x80040200 itself falls to the other form, "Unknown error
        // 0x80040200".
        if (code >= 0x80040201u && code <= 0x8004FFFFu)
            std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(code - 0x80040200u));
        else
            std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
        text = buffer;
    }
    Prompter().ShowMessage(nullptr, QString::fromStdString(text), Q(IDS_PROJNAME), MessageIcon::Stop, MessageButtons::Ok);
}

HRESULT ShowNodeHelp(CSnapinCore* snapin)
{
    ConsoleUi::CHelpPrompter prompter(snapin ? snapin->MainWindow() : nullptr, Q(IDS_PROJNAME));
    ShowHelpTopic(prompter, HelpFolder() + u"/" + kHelpTopic, kHelpTopic, 0, 0);
    return S_OK;
}

// The text is taken by value because SetStatusText wants a writable buffer. A console without
// IConsole2 simply shows no progress.
void SetStatusText(IConsole* console, std::u16string text)
{
    ComPtr<IConsole2> bar;
    if (console && SUCCEEDED(console->QueryInterface(IidOf<IConsole2>(), bar.PutVoid())) && bar)
        bar->SetStatusText(text.data());
}

// The number of values must match the integer placeholders of the table string, since snprintf
// cannot check it. One or three values are handled, other counts return the string unformatted,
// and a result is cut at 511 bytes.
std::u16string Formatted(unsigned id, std::initializer_list<int> values)
{
    const std::string format = ConsoleText(id);
    char buffer[512];
    const auto v = values.begin();
    switch (values.size()) {
    case 1: std::snprintf(buffer, sizeof buffer, format.c_str(), v[0]); break;
    case 3: std::snprintf(buffer, sizeof buffer, format.c_str(), v[0], v[1], v[2]); break;
    default: return Utf8ToUtf16(format);
    }
    return Utf8ToUtf16(buffer);
}

// The error box of the model (repository loader, list reads, deletion): the prompter's, on
// the window that has the focus, under the snap-in's caption.
void InstallErrorBox()
{
    SetErrorBox([](const std::string& text, const std::string& caption) {
        Prompter().ShowMessage(QApplication::activeWindow(), QString::fromStdString(text), QString::fromStdString(caption),
                               MessageIcon::Stop, MessageButtons::Ok);
    });
}

// The launchers' heartbeat: a one-second timer on the GUI thread.
class QtTimerDriver final : public ITimerDriver {
public:
    void Start(std::function<void()> tick) override
    {
        // Replacing the pointer destroys an earlier timer together with its connection, so a
        // second Start does not double the ticks.
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(1000);
        QObject::connect(timer_.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        timer_->start();
    }
    void Stop() override { timer_.reset(); }

private:
    std::unique_ptr<QTimer> timer_;
};

TimerHub& ModuleHub()
{
    // The driver is installed on the first call, before the hub is handed out; the static keeps
    // later calls from installing another.
    static const bool installed = (TimerHub::SetModuleDriver(std::make_unique<QtTimerDriver>()), true);
    (void)installed;
    return TimerHub::Module();
}

// ---- The nodes -------------------------------------------------------------------------

// 101 and 102 start the wizards; every other command does nothing.
HRESULT WizardCommand(CMRSnap* snapin, long commandId)
{
    if (commandId == kCommandImport || commandId == kCommandExport) return snapin->RunWizard(commandId == kCommandImport);
    return S_OK;
}

// What the scope nodes above the users share: the folder pictures, the help topic and the
// error box. The most derived class constructs the item itself.
class CFolderNode : public CRefreshScopeChildrenItem {
public:
    HRESULT OnContextHelp() override { return ShowNodeHelp(Snapin()); }
    void OnError(const ComError& error) override { ShowItemError(error); }

protected:
    explicit CFolderNode(CMRSnap* snapin) : snapin_(snapin)
    {
        m_scopeDataItem.nImage = kImageFolder;
        m_scopeDataItem.nOpenImage = kImageFolderOpen;
    }

    CMRSnap* snapin_;
};

class CServiceNodeItem final : public CFolderNode {
public:
    CServiceNodeItem(CMRSnap* snapin, ServiceRecord* service)
        : CItemBase(snapin, kServiceNodeType, Utf8ToUtf16(service->DisplayName())), CFolderNode(snapin), service_(service)
    {
    }
    std::u16string GetStatusText() override { return U16(IDS_STATUS_SERVICE_ITEM); }
    // The service node offers no verb of its own.
    void SetVerbs(IConsoleVerb*) override {}
    std::vector<ItemMenuEntry> MenuEntries() override { return WizardMenuEntries(); }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES) override { return WizardCommand(snapin_, commandId); }

protected:
    void MakeScopeChildren(CScopeCallback& callback) override
    {
        // The users are read from the store each time the children are made. If that fails, the
        // node gets no children.
        const WaitCursor wait;
        if (!service_->LoadUsers(true)) return;
        for (const auto& user : service_->Users()) callback.Add(new CServiceUserItem(snapin_, service_, user.get()));
    }

private:
    // Owned by the document's service list, so the node must not be used after that list is
    // cleared or loaded again.
    ServiceRecord* service_;
};

// The Services node: the store's services, or the message view while the store cannot be
// reached; a refresh tries the store once more.
class CMRNodeItem final : public CFolderNode {
public:
    explicit CMRNodeItem(CMRSnap* snapin) : CItemBase(snapin, kServicesNodeType, U16(IDS_SERVICES)), CFolderNode(snapin) {}
    // Asked anew on each call, so the node changes between list and message view as the document's
    // flag changes.
    bool ShowsMessage() const { return snapin_->Document().IsRepositoryUnavailable(); }

    // A class identifier as view type makes the console host that control in the result pane. The
    // console frees the text, so it has to come from the COM task allocator.
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override
    {
        if (!ShowsMessage()) return CItemBase::GetResultViewType(viewType, options);
        if (!viewType || !options) return E_POINTER;
        *options = MMC_VIEW_OPTIONS_NONE;
        *viewType = CoTaskMemText(GuidToString16(CLSID_DesktopMessageView));
        return *viewType ? S_OK : E_OUTOFMEMORY;
    }
    // The message can be filled in only now, because the view object exists once the console has
    // created it from the type given above. Hiding needs no work.
    HRESULT OnShow(IConsole* console, bool shown) override
    {
        if (!ShowsMessage()) return CItemBase::OnShow(console, shown);
        if (!shown || !console) return S_OK;
        ComPtr<IUnknown> view;
        CheckComResult(console->QueryResultView(view.Put()));
        ComPtr<IMessageView> message;
        if (!view || FAILED(view->QueryInterface(IidOf<IMessageView>(), message.PutVoid())) || !message)
            throw ComError(E_NOINTERFACE);
        CheckComResult(message->SetIcon(Icon_Error));
        CheckComResult(message->SetTitleText(U16(IDS_PROJNAME).c_str()));
        CheckComResult(message->SetBodyText(U16(IDS_ERR_REPOSITORY_UNAVAILABLE).c_str()));
        return S_OK;
    }
    std::u16string GetStatusText() override { return U16(IDS_STATUS_SERVICES_ITEM); }
    std::vector<ItemMenuEntry> MenuEntries() override { return WizardMenuEntries(); }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES) override { return WizardCommand(snapin_, commandId); }
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override
    {
        // Has to come before the base refresh: while the flag is up, MakeScopeChildren returns
        // without asking the store.
        snapin_->Document().ClearRepositoryBusy();
        return CItemBase::OnRefresh(arg, param);
    }

protected:
    void MakeScopeChildren(CScopeCallback& callback) override
    {
        PromptVaultDocument& document = snapin_->Document();
        // LoadServices would put its own error box on top for a store already known to be out of
        // reach.
        if (document.IsRepositoryUnavailable()) return;
        const WaitCursor wait;
        // A load that broke off part way returns false, so the node stays empty although the
        // document keeps the services read so far.
        if (!document.LoadServices(true)) return;
        for (const auto& service : document.Services()) callback.Add(new CServiceNodeItem(snapin_, service.get()));
    }
};

// The static node: "Zuvud Uzodaruzev", with the Services node below it and the store's
// default language on its Language page.
class CRootNode final : public CFolderNode {
public:
    explicit CRootNode(CMRSnap* snapin) : CItemBase(snapin, kRootNodeType, U16(IDS_ROOT_NAME)), CFolderNode(snapin)
    {
        m_resultDataItem.nImage = kImageItem;
    }
    std::u16string GetStatusText() override { return U16(IDS_ROOT_NAME); }
    void SetVerbs(IConsoleVerb* verbs) override
    {
        CItemBase::SetVerbs(verbs);
        // Added after the base has set its verbs, so that the Language page can be reached through
        // Properties.
        if (verbs) CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    }
    // While RunWizard borrows this node to collect wizard pages, the mode is not 0 and only scope
    // requests count. In normal use the Properties sheet is offered from the tree and from the
    // list; S_FALSE means no pages.
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override
    {
        if (snapin_->SheetMode() != 0) return type == CCT_SCOPE ? S_OK : S_FALSE;
        return type == CCT_SCOPE || type == CCT_RESULT ? S_OK : S_FALSE;
    }
    // One entry point serves three sheets, chosen by the mode RunWizard has set: 1 adds the import
    // pages, 2 the export pages, 0 the node's own page. Other combinations of mode and type give
    // E_UNEXPECTED.
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override
    {
        if (!provider) return E_POINTER;
        if (snapin_->SheetMode() == 1 && type == CCT_SCOPE) return AddImportPages(provider, snapin_->RepositoryChanged());
        if (snapin_->SheetMode() == 2 && type == CCT_SCOPE) return AddExportPages(provider, snapin_->Document());
        if (snapin_->SheetMode() != 0 || (type != CCT_SCOPE && type != CCT_RESULT)) return E_UNEXPECTED;
        auto* page = new CRootPropertyPage();
        page->SetChangeNotify(handle, this, true);
        return provider->AddPage(page);
    }
    std::vector<ItemMenuEntry> MenuEntries() override { return WizardMenuEntries(); }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES) override { return WizardCommand(snapin_, commandId); }

protected:
    void MakeScopeChildren(CScopeCallback& callback) override { callback.Add(new CMRNodeItem(snapin_)); }
};

// The base class gets its string identifiers and the text lookup from this class through the
// template argument.
class CMRSnapAbout final : public CSnapinAbout<CMRSnapAbout> {
public:
    static constexpr unsigned kDescription = IDS_SNAPIN_DESCRIPTION, kProvider = IDS_SNAPIN_PROVIDER,
                              kVersion = IDS_SNAPIN_VERSION;
    static std::u16string Text(unsigned id) { return U16(id); }
};

} // namespace

// ---- The prompt row ------------------------------------------------------------------

namespace {

constexpr long kCommandNewPrompt = 100;
// Passed to each general page when it is created, so a change affects only pages opened
// afterwards. Null until SetPageClock is called.
Platform::Sync::Clock* g_pageClock = nullptr;

// The entry is disabled while a new prompt is pending, as a user node holds one at a time;
// NewPrompt tests this again for itself.
ItemMenuEntry NewPromptEntry(bool pending)
{
    ItemMenuEntry entry;
    entry.insertionPoint = CCM_INSERTIONPOINTID_PRIMARY_TOP;
    entry.command = kCommandNewPrompt;
    entry.text = U16(IDS_MENU_NEW_PROMPT);
    entry.statusText = U16(IDS_STATUS_NEW_PROMPT);
    entry.flags = pending ? 3 : 0; // grayed and disabled
    return entry;
}

} // namespace

void CPromptResultItem::SetPageClock(Platform::Sync::Clock* clock) { g_pageClock = clock; }

// The row does not own the record. It lies in the owner's list, among its added prompts or in its
// pending slot, and must outlive the row.
CPromptResultItem::CPromptResultItem(CMRSnap* snapin, CServiceUserItem* owner, PromptRecord* record, bool newPrompt)
    : CItemBase(snapin, kPromptNodeType, Utf8ToUtf16(record->DisplayName())), snapin_(snapin), owner_(owner),
      record_(record), newPrompt_(newPrompt)
{
    m_resultDataItem.nImage = kImagePrompt;
}

std::vector<ItemMenuEntry> CPromptResultItem::MenuEntries() { return WizardMenuEntries(); }

HRESULT CPromptResultItem::Command(long commandId, DATA_OBJECT_TYPES) { return WizardCommand(snapin_, commandId); }

std::u16string CPromptResultItem::GetDisplayName() { return Utf8ToUtf16(record_->DisplayName()); }

std::u16string CPromptResultItem::GetResultPaneColInfo(int column)
{
    return Utf8ToUtf16(PromptColumnText(*record_, column, SystemDateText));
}

std::u16string CPromptResultItem::GetStatusText() { return U16(IDS_STATUS_PROMPT_ITEM); }

void CPromptResultItem::SetVerbs(IConsoleVerb* verbs)
{
    if (!verbs) return;
    CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    CheckComResult(verbs->SetVerbState(MMC_VERB_RENAME, ENABLED, 1));
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    // As the default verb, Properties is what a double click on the row runs.
    CheckComResult(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
}

HRESULT CPromptResultItem::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    // A prompt exists only as a row in the result pane, so requests from the tree get no pages.
    return type == CCT_RESULT ? S_OK : S_FALSE;
}

HRESULT CPromptResultItem::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type)
{
    if (type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    // The page is given the names that identify the prompt and calls Applied on this row when its
    // changes have been saved.
    auto* page = new CPageGeneral(record_->User(), record_->Service(), record_->ItemName(), [this] { Applied(); },
                                  g_pageClock);
    // A new prompt's page starts from the record made for it.
    if (newPrompt_) page->SetRecord(*record_);
    page->SetChangeNotify(handle, this, true);
    page_ = page;
    // A QPointer turns null when Qt deletes the page, so the closing function registered below
    // does nothing once the sheet has gone by itself.
    QPointer<CPageGeneral> weak(page);
    RegisterPage(page, [weak](int, CItemBase*) {
        if (weak && weak->Sheet()) weak->Sheet()->CloseAsCancelled();
    });
    const HRESULT hr = provider->AddPage(page);
    // The pages exist: the node's timer may now look whether the sheet went.
    if (SUCCEEDED(hr) && newPrompt_) owner_->SheetShown();
    return hr;
}

// Two cases: the first save of a new prompt hands the row over to the user node, while a later
// edit only marks the user's items as stale and renames the row.
void CPromptResultItem::Applied()
{
    if (newPrompt_ && owner_->PendingPrompt() == this) {
        // The node takes the prompt into its rows once the page's call has returned.
        QPointer<QObject> page = page_;
        // A zero timer runs after control is back in the event loop. By then the sheet may have
        // closed or a refresh may have committed the prompt, so both conditions are tested again;
        // owner is followed only while the page still exists.
        QTimer::singleShot(0, qApp, [owner = owner_, self = this, page] {
            if (page && owner->PendingPrompt() == self) owner->CommitPendingPrompt();
        });
        return;
    }
    owner_->User().MarkStale();
    SetName(Utf8ToUtf16(record_->DisplayName()));
}

// S_FALSE, after a No or a failed deletion, leaves the row in the list.
HRESULT CPromptResultItem::OnDelete(IConsole* console)
{
    if (!Confirm(IDS_CONFIRM_DELETE_ONE)) return S_FALSE;
    const WaitCursor wait;
    if (DeletePrompt(*record_) != S_OK) return S_FALSE;
    owner_->User().MarkStale();
    // Kept last, because the row must not touch its own members, owner_ included, once it has left
    // its parent.
    RemoveFromParent(console);
    return S_OK;
}

HRESULT CPromptResultItem::OnRename(IConsole*, LPARAM newName)
{
    // The console passes the new name as a pointer to UTF-16 text in the LPARAM.
    const auto* text = reinterpret_cast<const char16_t*>(newName);
    if (!text) return E_POINTER;
    const WaitCursor wait;
    // S_FALSE refuses the rename, so the console puts the old name back. An empty or taken name is
    // explained in a box first; other failures are raised for OnError.
    switch (RenamePrompt(*record_, Utf16ToUtf8(std::u16string(text)))) {
    case RenameResult::kEmptyName: ShowBox(IDS_ERR_EMPTY_NAME, MessageIcon::Information); return S_FALSE;
    case RenameResult::kNameTaken: ShowBox(IDS_ERR_NAME_EXISTS, MessageIcon::Information); return S_FALSE;
    case RenameResult::kFailed: {
        // GetErrorInfo takes the thread's error object, and the exception carries it to
        // ShowItemError. Without such an object the message falls back to the system's text for
        // E_FAIL.
        ComPtr<IErrorInfo> info;
        GetErrorInfo(0, info.Put());
        throw ComError(E_FAIL, info);
    }
    case RenameResult::kRenamed: break;
    }
    // The record already has the new name; marking the items as stale makes the next listing read
    // the store again.
    owner_->User().MarkStale();
    SetName(Utf8ToUtf16(record_->DisplayName()));
    return S_OK;
}

HRESULT CPromptResultItem::OnContextHelp() { return ShowNodeHelp(Snapin()); }
void CPromptResultItem::OnError(const ComError& error) { ShowItemError(error); }

// ---- The user node -------------------------------------------------------------------

CServiceUserItem::CServiceUserItem(CMRSnap* snapin, ServiceRecord* service, ServiceUserRecord* user)
    : CItemBase(snapin, kUserNodeType, Utf8ToUtf16(user->DisplayName())), TimerSubscriber(&snapin->Launcher()),
      snapin_(snapin), service_(service), user_(user)
{
    m_scopeDataItem.nImage = kImageUser;
    m_scopeDataItem.nOpenImage = kImageUser;
    // Zero children tells the console to draw no expand sign: prompts appear only in the result
    // pane.
    m_scopeDataItem.cChildren = 0;
    // Lets several rows be selected, which leads to OnMultiSelect and
    // DeleteSelectedResultChildren.
    viewOptions_ = MMC_VIEW_OPTIONS_MULTISELECT;
}

CServiceUserItem::~CServiceUserItem()
{
    // A prompt still pending loses its row and record here; its entry in the store is not deleted
    // on this path.
    DiscardPendingPrompt();
}

std::u16string CServiceUserItem::GetStatusText() { return U16(IDS_STATUS_USER_ITEM); }

std::vector<ItemMenuEntry> CServiceUserItem::MenuEntries()
{
    std::vector<ItemMenuEntry> entries = WizardMenuEntries();
    entries.push_back(NewPromptEntry(pending_ != nullptr));
    return entries;
}

HRESULT CServiceUserItem::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandNewPrompt) return NewPrompt();
    return WizardCommand(snapin_, commandId);
}

// The prompt is created first and the sheet then opens on it. From there a save leads through
// Applied to CommitPendingPrompt, a refresh commits it early, and a sheet closed without saving is
// noticed by OnTick, which deletes the prompt again.
HRESULT CServiceUserItem::NewPrompt()
{
    if (pending_) return S_FALSE;
    std::optional<PromptRecord> made;
    {
        // The inner block ends the wait cursor before a message or the sheet appears.
        const WaitCursor wait;
        made = user_->CreateItem();
    }
    if (!made) {
        ShowBox(IDS_ERR_CREATE_PROMPT, MessageIcon::Stop);
        return S_FALSE;
    }
    pendingRecord_ = std::make_unique<PromptRecord>(std::move(*made));
    pending_ = new CPromptResultItem(snapin_, this, pendingRecord_.get(), true);
    // Down until CreatePropertyPages has added the page and called SheetShown; otherwise a tick in
    // between would see no open page and take the sheet for closed.
    sheetShown_ = false;
    pendingSaved_ = false;
    // The sheet is modeless: the command returns while it is open.
    auto* sheet = new Platform::Ui::CPropertySheet(QString::fromStdString(pendingRecord_->DisplayName()),
                                                   snapin_->MainWindow());
    // The sheet deletes itself on closing, so no pointer to it is kept. OnTick learns of the
    // closing from the row, which then has no open page.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(false);
    ComPtr<IPropertySheetCallback> callback = Platform::Ui::MakeSheetCallback(sheet);
    if (FAILED(pending_->CreatePropertyPages(callback.Get(), 0, CCT_RESULT))) {
        // A sheet that was not shown does not get closed, so it is deleted by hand, and before the
        // row that its page calls back.
        delete sheet;
        DiscardPendingPrompt();
        return S_FALSE;
    }
    sheet->show();
    return S_OK;
}

// Turns the pending prompt into an ordinary row: read the saved state, move the record to the
// lasting list, then insert the row.
void CServiceUserItem::CommitPendingPrompt()
{
    if (!pending_) return;
    CPromptResultItem* row = pending_;
    // The row shows what the page saved.
    {
        // Read into a separate record, so a failed connection, a failed load or an empty result
        // leaves the pending record as it was.
        PromptRecord saved(pendingRecord_->ItemName(), pendingRecord_->Service(), pendingRecord_->User());
        ComPtr<IPromptVault> vault;
        ComPtr<IMRConnection> connection;
        if (SUCCEEDED(OpenPromptVault(true, vault.Put())) &&
            SUCCEEDED(vault->Connect(Bstr::FromUtf8(user_->UserName()), connection.Put())) &&
            SUCCEEDED(saved.Load(connection.Get())) && !saved.Versions().empty())
            *pendingRecord_ = saved;
    }
    // Only the owning pointer moves. The record keeps its address, which the row still holds.
    added_.push_back(std::move(pendingRecord_));
    // From here OnTick no longer regards the row as pending, so closing the sheet does not delete
    // the saved prompt.
    pending_ = nullptr;
    sheetShown_ = false;
    user_->MarkStale();
    row->SetName(Utf8ToUtf16(row->Record().DisplayName()));
    InsertResultChild(row);
    // A list not made yet reads the store when it is: the row is then in it already.
    if (!ResultChildrenMade()) row->Release(0);
}

// Clears the memory side alone; OnTick removes the prompt from the store before it calls this.
// Without a pending prompt nothing changes.
void CServiceUserItem::DiscardPendingPrompt()
{
    // The row goes first, as it points to the record freed below.
    if (pending_) pending_->Release(0);
    pending_ = nullptr;
    pendingRecord_.reset();
    sheetShown_ = false;
}

void CServiceUserItem::OnTick(std::uint32_t)
{
    // Nothing to do without a new prompt, before its sheet has been shown, or while its page is
    // open. What remains is a sheet that closed without a commit.
    if (!pending_ || !sheetShown_ || pending_->HasOpenPage()) return;
    // The sheet closed without saving: the prompt made for it goes from the store too, so
    // a later refresh does not bring back what the administrator cancelled.
    const std::string name = pendingRecord_->ItemName();
    DeletePrompt(*pendingRecord_);
    // Frees the record, which is why its name was copied beforehand.
    DiscardPendingPrompt();
    user_->MarkStale();
    // The list holds this prompt only if it was read from the store while the sheet was open; in
    // other cases there is no row to take away.
    for (const PromptRecord& p : prompts_)
        if (p.ItemName() == name) {
            // This can clear prompts_ by way of MakeResultChildren, so the loop must end right
            // after it.
            RefreshResultChildren();
            break;
        }
}

void CServiceUserItem::InsertColumns(IHeaderCtrl2* header)
{
    // The position in this table is the index, 0 to 4, that GetResultPaneColInfo hands to
    // PromptColumnText, so the order must agree with that function.
    static constexpr std::pair<unsigned, int> kColumns[] = {{IDS_COLUMN_NAME, 160},
                                                            {IDS_COLUMN_LOCALES, 100},
                                                            {IDS_COLUMN_STATUS, 80},
                                                            {IDS_COLUMN_MODIFIED, 100},
                                                            {IDS_COLUMN_DESCRIPTION, 160}};
    int index = 0;
    for (const auto& [text, width] : kColumns)
        CheckComResult(header->InsertColumn(index++, U16(text).c_str(), LVCFMT_LEFT, width));
}

// An ordinary user's list holds the user's own prompts and those of "System"; the system user's
// list holds its own alone.
void CServiceUserItem::MakeResultChildren(CResultCallback& callback)
{
    const WaitCursor wait;
    prompts_.clear();
    // A user whose items cannot be read lists what was read; the loader has said why.
    user_->LoadItems(false);
    user_->CollectPrompts(prompts_);
    if (!user_->IsSystem())
        if (ServiceUserRecord* system = service_->GetSystemUser()) {
            system->LoadItems(false);
            system->CollectPrompts(prompts_);
        }
    // The rows keep the address of their element in prompts_, so both collections must be complete
    // before the first row is made.
    for (PromptRecord& prompt : prompts_) callback.Add(new CPromptResultItem(snapin_, this, &prompt));
}

HRESULT CServiceUserItem::OnRefresh(LPARAM, LPARAM)
{
    // A new prompt whose sheet is still open is committed first: its row comes with the
    // list read again.
    if (pending_) CommitPendingPrompt();
    user_->MarkStale();
    // The prompts of "System" are part of this list too, so its items have to be read again as
    // well.
    if (!user_->IsSystem())
        if (ServiceUserRecord* system = service_->GetSystemUser()) system->MarkStale();
    return RefreshResultChildren();
}

HRESULT CServiceUserItem::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event != MMCN_SELECT) return CItemBase::OnMultiSelect(event, arg, param, console);
    // The high word of arg tells selecting from deselecting: 0x00010000 goes on to set the verbs,
    // 0 returns here.
    if (((arg >> 16) & 0xFFFF) == 0 || !console) return S_OK;
    ComPtr<IConsoleVerb> verbs;
    CheckComResult(console->QueryConsoleVerb(verbs.Put()));
    // One Properties sheet cannot serve several prompts, so the verb is switched off; Delete stays
    // and applies to the whole selection.
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 0));
    CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    return S_OK;
}

bool CServiceUserItem::DeleteSelectedResultChildren(IConsole* console)
{
    if (!Confirm(IDS_CONFIRM_DELETE_MANY)) return false;
    std::vector<CPromptResultItem*> rows;
    // The cookies are item addresses. Each is looked up among the live items before the cast,
    // because dynamic_cast on a destroyed item is undefined; rows of another type are left out.
    for (const LPARAM cookie : SelectedResultItems(console))
        if (snapin_->IsLiveItem(reinterpret_cast<void*>(cookie)))
            if (auto* row = dynamic_cast<CPromptResultItem*>(reinterpret_cast<CItemBase*>(cookie))) rows.push_back(row);
    // Every deletion in one connection, committed at the end or rolled back when the
    // administrator breaks off.
    ComPtr<IPromptVault> vault;
    CheckComResult(OpenPromptVault(true, vault.Put()));
    ComPtr<IMRConnection> connection;
    CheckComResult(vault->Connect(Bstr::FromUtf8(user_->UserName()), connection.Put()));
    const int n = static_cast<int>(rows.size());
    bool cancelled = false;
    bool removed = false;
    // Counting from 1 gives the progress figures directly: with n = 3 the percentages are 33, 66
    // and 100. With no rows the loop is skipped, so the division by n does not happen.
    for (int i = 1; i <= n; ++i) {
        SetStatusText(console, Formatted(IDS_DELETING_PROGRESS, {i * 100 / n, i, n}));
        // The question appears only after Escape was pressed, and a No lets the deletion continue
        // with the same row.
        if (TakeEscapePressed() &&
            Prompter().ShowMessage(nullptr, Q(IDS_BREAK_DELETION), Q(IDS_PROJNAME), MessageIcon::Exclamation,
                                   MessageButtons::YesNo) == MessageAnswer::Yes) {
            cancelled = true;
            break;
        }
        // A prompt that cannot be deleted does not stop the others; one success is enough to have
        // the list read again.
        if (DeletePrompt(rows[static_cast<std::size_t>(i - 1)]->Record(), connection.Get()) == S_OK) removed = true;
    }
    // The rows deleted so far share this connection, so one call keeps them all or takes them all
    // back.
    CheckComResult(cancelled ? connection->Rollback(VARIANT_TRUE) : connection->Commit(VARIANT_TRUE));
    // Comes after the commit or rollback, so the list shows the final state of the store. The row
    // pointers collected above must not be used from here on.
    if (removed) OnRefresh(0, 0);
    if (cancelled)
        SetStatusText(console, Formatted(IDS_OPERATION_CANCELED, {static_cast<int>(SelectedResultItems(console).size())}));
    else
        SetStatusText(console, U16(IDS_DONE));
    return cancelled;
}

HRESULT CServiceUserItem::OnContextHelp() { return ShowNodeHelp(Snapin()); }
void CServiceUserItem::OnError(const ComError& error) { ShowItemError(error); }

// ---- The snap-in -----------------------------------------------------------------------

CMRSnap::CMRSnap() : launcher_(ModuleHub()) { InstallErrorBox(); }

std::vector<ItemMenuEntry> WizardMenuEntries()
{
    ItemMenuEntry exportEntry;
    exportEntry.insertionPoint = CCM_INSERTIONPOINTID_PRIMARY_TASK;
    exportEntry.command = kCommandExport;
    exportEntry.text = U16(IDS_MENU_EXPORT);
    exportEntry.statusText = U16(IDS_STATUS_EXPORT);
    ItemMenuEntry importEntry = exportEntry;
    importEntry.command = kCommandImport;
    importEntry.text = U16(IDS_MENU_IMPORT);
    importEntry.statusText = U16(IDS_STATUS_IMPORT);
    return {exportEntry, importEntry};
}

// The wizard gets its pages from the root node's CreatePropertyPages, with sheetMode_ telling that
// method which set to add. Before CreateRootItem has run there is no such node and the call fails.
HRESULT CMRSnap::RunWizard(bool import)
{
    if (!root_) return E_UNEXPECTED;
    Ui::CWizardSheet wizard(Q(import ? IDS_IMPORT_WIZARD : IDS_EXPORT_WIZARD), QApplication::activeWindow());
    sheetMode_ = import ? 1 : 2;
    // Cleared before the import pages are made, since they are given access to it; its value is
    // looked at once the dialog is over.
    repositoryChanged_ = false;
    const HRESULT hr = root_->CreatePropertyPages(Ui::MakeWizardCallback(&wizard).Get(), 0, CCT_SCOPE);
    if (SUCCEEDED(hr)) Prompter().RunDialog(wizard);
    // Set back before the failure return, so that on either way out the root node's Properties
    // shows its own page again.
    sheetMode_ = 0;
    if (FAILED(hr)) return hr;
    // An export, or an import that changed nothing, leaves the tree as it is.
    if (import && repositoryChanged_) {
        document_.ClearServices();
        if (auto* root = dynamic_cast<CScopeChildrenItem*>(root_)) root->RefreshScopeChildren();
    }
    return S_OK;
}
CMRSnap::~CMRSnap() = default;

CItemBase* CMRSnap::CreateRootItem()
{
    // Remembered as well as returned, because RunWizard needs the node later.
    root_ = new CRootNode(this);
    return root_;
}

// 29 images at 16 and 32 pixels on green; the handles live as long as the process, as the
// strips do.
void CMRSnap::GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask)
{
    // The resources must be registered before the images below read their ":/" paths; the static
    // makes this happen once.
    static const bool registered = (InitPromptVaultConsoleImages(), true);
    (void)registered;
    static const COwnedImage smallStrip(QImage(QStringLiteral(":/PromptVaultConsole/PromptVaultConsole16.png")));
    static const COwnedImage largeStrip(QImage(QStringLiteral(":/PromptVaultConsole/PromptVaultConsole32.png")));
    *small = smallStrip.Handle();
    *large = largeStrip.Handle();
    *mask = 0x00FF00;
}

HRESULT CMRSnapComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options)
{
    // Cookie 0 stands for the snap-in's static node, which the root item answers for. Other
    // cookies, and a component without data, go to the base class.
    if (cookie != 0 || !SnapinData()) return CSnapinComponentBase::GetResultViewType(cookie, viewType, options);
    if (!viewType || !options) return E_POINTER;
    // Keeps exceptions from the root item from crossing into the console, which expects an
    // HRESULT.
    return ComBoundary([&] {
        CItemBase* root = SnapinData()->RootItem();
        return root ? root->GetResultViewType(viewType, options) : E_UNEXPECTED;
    });
}

HRESULT CreatePromptVaultConsole(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused only after *ppv was set to null, as COM expects a null result pointer
    // with each failure.
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return CMRSnap::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

HRESULT CreatePromptVaultConsoleAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The new object is reached through QueryInterface alone, so an unsupported riid comes back as
    // that call's failure code.
    return ComBoundary([&] { return CMRSnapAbout::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

} // namespace KELvo::PromptVaultConsole
