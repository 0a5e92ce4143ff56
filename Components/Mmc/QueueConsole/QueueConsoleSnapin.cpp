#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"

#include "Components/Mmc/QueueConsole/ConsoleImages.h"
#include "Platform/Ui/ImageHandles.h"

#include "Components/ClientServer/ConnectionManager/ServerSettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/QueueConsole/AlgorithmCatalogue.h"
#include "Components/Mmc/QueueConsole/ConnectionNames.h"
#include "Components/Mmc/QueueConsole/ConsoleDocumentEntries.h"
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/FolderCommands.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/ItemTexts.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/QueueConsolePages.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QApplication>
#include <QPointer>
#include <QGuiApplication>

#include <cstdio>
#include <optional>

namespace KELvo::QueueConsole {

using namespace Platform;

namespace {

// The about object the host asks while it lists the snap-ins it can add. It holds nothing;
// its texts are the snap-in's strings in the console's language, its version the build's.
class CQueueConsoleSnapinAbout final : public ComObject<CQueueConsoleSnapinAbout, ISnapinAbout> {
public:
    HRESULT GetSnapinDescription(LPOLESTR* text) override { return Give(ConsoleText(IDS_SNAPIN_DESCRIPTION), text); }
    HRESULT GetProvider(LPOLESTR* text) override { return Give(ConsoleText(IDS_SNAPIN_PROVIDER), text); }
    HRESULT GetSnapinVersion(LPOLESTR* text) override
    {
#ifdef NDEBUG
        constexpr bool debug = false;
#else
        constexpr bool debug = true;
#endif
        return Give(SnapinVersionText(KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_BUILD,
                                      KELVO_VERSION_REVISION, debug),
                    text);
    }
    // The host draws its own icon and folder images for a snap-in that gives none.
    HRESULT GetSnapinImage(HICON* icon) override
    {
        if (!icon) return E_POINTER;
        *icon = 0;
        return S_OK;
    }
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) override
    {
        if (!small || !smallOpen || !large || !mask) return E_POINTER;
        *small = *smallOpen = *large = 0;
        *mask = 0x00FF00;
        return S_OK;
    }

private:
    static HRESULT Give(const std::u16string& value, LPOLESTR* out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (value.empty()) return E_FAIL;
        *out = CoTaskMemText(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

// The wait cursor while the snap-in binds again; nothing without a GUI application.
class WaitCursor {
public:
    WaitCursor() : shown_(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

// The Agents and Queues folders below the root.
inline constexpr GUID kAgentsNodeType = MakeGuid("{DFF6F36B-9877-4141-9447-CD1835A59924}");
inline constexpr GUID kQueuesNodeType = MakeGuid("{77071F7E-A33E-454c-A03A-89A1A1043DB4}");

inline constexpr GUID kAgentNodeType = MakeGuid("{C000DF19-DE88-435f-B530-7CF4A11BD6E7}");
inline constexpr GUID kQueueNodeType = MakeGuid("{5E2EF0CA-F82A-4c4e-BEC0-F9481663D0B5}");

std::u16string AlgorithmDisplayName(std::u16string_view id)
{
    const AlgorithmEntry* entry = CAlgorithmCatalogue::Instance().FindAlgorithm(id);
    return entry ? entry->displayName : std::u16string();
}

// Saves the model's changes; a refusal or a failed call is shown in the error dialog.
bool SaveOrShow(CQueueConsoleSnapin* owner)
{
    CObjConfiguration& model = owner->Model();
    std::u16string errorText;
    if (model.SaveChanges(&errorText, false)) return true;
    CDlgErrorInfo dialog(errorText, model, owner->MainWindow());
    Ui::Prompter().RunDialog(dialog);
    return false;
}

bool AskYesNo(QWidget* owner, unsigned textId)
{
    return Ui::Prompter().ShowMessage(owner, QString::fromStdU16String(ConsoleText(textId)), SnapinCaption(),
                                      Ui::MessageIcon::Question, Ui::MessageButtons::YesNo,
                                      Ui::DefaultButton::Second) == Ui::MessageAnswer::Yes;
}

// Hands a sheet's pages to the console; the first page owns the sheet's notification handle.
// Pages after one the sheet refused are deleted unshown.
HRESULT AddSheetPages(IPropertySheetCallback* provider, LONG_PTR handle, CItemBase* item,
                      const std::vector<ConsoleUi::CBasePageEx*>& pages)
{
    // A sheet whose object goes (deleted, or its folder read again) closes as cancelled.
    if (auto* owner = dynamic_cast<CDeletableItemWithPropPages*>(item); owner && !pages.empty()) {
        QPointer<ConsoleUi::CBasePageEx> first = pages.front();
        owner->RegisterPage(first, [first](int, CItemBase*) {
            if (first && first->Sheet()) first->Sheet()->CloseAsCancelled();
        });
    }
    HRESULT hr = S_OK;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (FAILED(hr)) {
            delete pages[i];
            continue;
        }
        pages[i]->SetChangeNotify(handle, item, i == 0);
        hr = provider->AddPage(pages[i]);
    }
    return hr;
}

// An agent's or a queue's row: its texts computed on first demand from the model and kept
// until the folder is refreshed.
class CObjectRow final : public CResultItem, public CDeletableItemWithPropPages {
public:
    CObjectRow(CQueueConsoleSnapin* owner, bool agent, std::u16string id)
        : CItemBase(owner, agent ? kAgentNodeType : kQueueNodeType, id), owner_(owner), agent_(agent), id_(std::move(id))
    {
    }
    std::u16string GetDisplayName() override { return Columns().text[0]; }
    std::u16string GetResultPaneColInfo(int column) override
    {
        return column >= 0 && column < 5 ? Columns().text[column] : std::u16string();
    }
    void SetVerbs(IConsoleVerb* verbs) override
    {
        CItemBase::SetVerbs(verbs);
        if (!verbs) return;
        CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
        CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
        CheckComResult(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
    }
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES) override { return S_OK; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES) override
    {
        if (!provider) return E_POINTER;
        return AddSheetPages(provider, handle, this,
                             agent_ ? MakeAgentPages(owner_->Model(), id_)
                                    : MakeQueuePages(owner_->Model(), id_, CAlgorithmCatalogue::Instance()));
    }
    // A sheet applied: the columns are computed again.
    HRESULT OnPropertyChange(IConsole*, LPARAM, LPARAM) override
    {
        columns_.reset();
        return S_OK;
    }
    HRESULT OnDelete(IConsole* console) override
    {
        if (!AskYesNo(owner_->MainWindow(), IDS_CONFIRM_DELETE)) return S_FALSE;
        // The row goes only once the server took the deletion.
        if (DeleteAndSave()) RemoveFromParent(console);
        return S_OK;
    }
    // Takes the object out of the model and saves that on its own.
    bool DeleteAndSave()
    {
        const WaitCursor wait;
        if (agent_) owner_->Model().DeleteAgent(id_);
        else owner_->Model().DeleteQueue(id_);
        return SaveOrShow(owner_);
    }

private:
    const ItemColumns& Columns()
    {
        if (!columns_) {
            columns_ = agent_ ? AgentItemColumns(owner_->Model(), id_, ConsoleLanguage())
                              : QueueItemColumns(owner_->Model(), id_, AlgorithmDisplayName, kQueueImage, ConsoleLanguage());
            m_resultDataItem.nImage = columns_->image;
        }
        return *columns_;
    }

    CQueueConsoleSnapin* owner_;
    bool agent_;
    std::u16string id_;
    std::optional<ItemColumns> columns_;
};

// The Agents or Queues folder: one row per agent, or per queue not hidden (PSN), in the
// model's order, made again on a refresh.
class CFolderItem final : public CRefreshResultChildrenItem {
public:
    CFolderItem(CQueueConsoleSnapin* owner, bool agents)
        : CItemBase(owner, agents ? kAgentsNodeType : kQueuesNodeType, ConsoleText(agents ? IDS_AGENTS : IDS_QUEUES)),
          owner_(owner), agents_(agents)
    {
        m_scopeDataItem.nImage = m_scopeDataItem.nOpenImage = agents ? kAgentsFolderImage : kQueuesFolderImage;
    }
    void InsertColumns(IHeaderCtrl2* header) override
    {
        static constexpr unsigned agentTitles[] = {IDS_COL_AGENT_NAME, IDS_COL_LOGIN, IDS_COL_EXTENSION,
                                                   IDS_COL_QUEUE_COUNT, IDS_QUEUES};
        static constexpr unsigned queueTitles[] = {IDS_COL_QUEUE_NAME, IDS_COL_ALGORITHM, IDS_COL_AGENT_COUNT,
                                                   IDS_COL_AGENT_LIMIT, IDS_AGENTS};
        for (int column = 0; column < 5; ++column) {
            const std::u16string title = ConsoleText(agents_ ? agentTitles[column] : queueTitles[column]);
            const int width = !agents_ && column == 3 ? 250 : 150;
            CheckComResult(header->InsertColumn(column, title.c_str(), LVCFMT_LEFT, width));
        }
    }
    std::vector<ItemMenuEntry> MenuEntries() override
    {
        ItemMenuEntry entry;
        entry.command = agents_ ? kCommandImportAgents : kCommandCreateQueue;
        entry.text = ConsoleText(agents_ ? IDS_MENU_IMPORT_AGENTS : IDS_MENU_CREATE_QUEUE);
        entry.statusText = ConsoleText(agents_ ? IDS_STATUS_IMPORT_AGENTS : IDS_STATUS_CREATE_QUEUE);
        return {entry};
    }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES) override
    {
        if (commandId == kCommandCreateQueue && !agents_) CreateQueue();
        if (commandId == kCommandImportAgents && agents_) ImportAgents();
        return S_OK;
    }
    // The selected rows, asked about once, each deleted and saved on its own with the
    // progress in the status bar; Escape held asks whether to stop. The list is read again
    // afterwards.
    bool DeleteSelectedResultChildren(IConsole* console) override
    {
        if (!AskYesNo(owner_->MainWindow(), IDS_CONFIRM_DELETE_MANY)) return false;
        std::vector<CObjectRow*> rows;
        for (const LPARAM cookie : SelectedResultItems(console))
            if (owner_->IsLiveItem(reinterpret_cast<void*>(cookie)))
                if (auto* row = dynamic_cast<CObjectRow*>(reinterpret_cast<CItemBase*>(cookie))) rows.push_back(row);
        ComPtr<IConsole2> bar;
        if (console) console->QueryInterface(IidOf<IConsole2>(), bar.PutVoid());
        DeletionRun run;
        if (bar)
            run.setStatus = [&bar](const std::u16string& text) {
                std::u16string copy = text;
                return bar->SetStatusText(copy.data());
            };
        run.escapeHeld = [] { return Ui::TakeEscapePressed(); };
        run.confirmBreak = [] {
            return Ui::Prompter().ShowMessage(nullptr, QString::fromStdU16String(ConsoleText(IDS_CONFIRM_BREAK_DELETION)),
                                              SnapinCaption(), Ui::MessageIcon::Exclamation,
                                              Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
        };
        run.deleteItem = [&rows](int index) { rows[static_cast<std::size_t>(index)]->DeleteAndSave(); };
        const DeletionResult result = RunDeletion(static_cast<int>(rows.size()), run, ConsoleLanguage());
        RefreshResultChildren();
        if (FAILED(result.result)) throw ComError(result.result);
        return result.stopped;
    }
    // Several rows selected: Delete is offered, and the status bar counts them.
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override
    {
        if (event != MMCN_SELECT) return CItemBase::OnMultiSelect(event, arg, param, console);
        if (((arg >> 16) & 0xFFFF) != 1 || !console) return S_OK;
        ComPtr<IConsoleVerb> verbs;
        CheckComResult(console->QueryConsoleVerb(verbs.Put()));
        CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
        ComPtr<IConsole2> bar;
        if (SUCCEEDED(console->QueryInterface(IidOf<IConsole2>(), bar.PutVoid())) && bar) {
            const int count = static_cast<int>(SelectedResultItems(console).size());
            std::u16string status = SelectionStatus(ShownName(), count, ConsoleLanguage());
            CheckComResult(bar->SetStatusText(status.data()));
        }
        return S_OK;
    }

protected:
    void MakeResultChildren(CResultCallback& callback) override
    {
        CObjConfiguration& model = owner_->Model();
        model.EnsureRead();
        if (agents_) {
            for (const auto& agent : model.agents) callback.Add(new CObjectRow(owner_, true, agent->id));
        } else {
            for (const auto& queue : model.queues)
                if (!queue->psn) callback.Add(new CObjectRow(owner_, false, queue->id));
        }
    }

private:
    // A queue under the first free "New queue" name, saved at once; its row joins the folder
    // only when the server took it, else the server's answer is shown.
    void CreateQueue()
    {
        CObjConfiguration& model = owner_->Model();
        model.EnsureRead();
        CObjQueue& queue = model.CreateQueue(NewQueueName(model, ConsoleLanguage()));
        // A queue needs the agent state it takes calls in; the server refuses one made without.
        queue.status = model.readyStatusId;
        const std::u16string id = queue.id;
        if (SaveOrShow(owner_)) InsertResultChild(new CObjectRow(owner_, false, id));
    }

    // The registered users who are no agent yet, offered in the selection dialog; those
    // chosen (and still registered) become agents in one save. Their rows join the folder
    // when the server took them; a refused save reads the folder again.
    void ImportAgents()
    {
        CObjConfiguration& model = owner_->Model();
        model.EnsureRead();
        CSelectionDialog dialog(owner_->MainWindow());
        dialog.SetTitle(ConsoleText(IDS_IMPORT_USERS_TITLE));
        dialog.SetAvailableCaption(ConsoleText(IDS_AVAILABLE_USERS));
        dialog.SetSelectedCaption(ConsoleText(IDS_SELECTED_USERS));
        dialog.SetIconIndex(2);
        std::vector<CSelectionDialog::Entry> entries;
        for (const CObjKelvoUser* user : ImportCandidates(model)) entries.push_back({user->login, user->displayName});
        dialog.SetEntries(std::move(entries));
        if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return;
        const WaitCursor wait;
        std::vector<std::u16string> added;
        for (const std::u16string& login : dialog.Result())
            if (const CObjKelvoUser* user = model.FindUser(login)) added.push_back(model.AddAgentFromUser(*user).id);
        if (!SaveOrShow(owner_)) {
            RefreshResultChildren();
            return;
        }
        for (const std::u16string& id : added) InsertResultChild(new CObjectRow(owner_, true, id));
    }

    CQueueConsoleSnapin* owner_;
    bool agents_;
};

// The root: the call center of the computer the snap-in is connected to. Its folders are
// made once it is connected; while the server cannot be reached its pane is a message view
// that says where and why, and Refresh tries again.
class CRootItem final : public CRefreshScopeChildrenItem {
public:
    explicit CRootItem(CQueueConsoleSnapin* owner)
        : CItemBase(owner, kRootNodeType, ConsoleText(IDS_SNAPIN_CAPTION)), owner_(owner)
    {
        m_scopeDataItem.nImage = m_scopeDataItem.nOpenImage = kRootImage;
    }
    std::u16string GetDisplayName() override { return RootDisplayName(owner_->Computer(), ConsoleLanguage()); }

    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override
    {
        if (!viewType || !options) return E_POINTER;
        if (owner_->ErrorText().empty()) return CItemBase::GetResultViewType(viewType, options);
        *options = MMC_VIEW_OPTIONS_NONE;
        *viewType = CoTaskMemText(GuidToString16(CLSID_DesktopMessageView));
        return *viewType ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT OnShow(IConsole* console, bool shown) override
    {
        if (owner_->ErrorText().empty()) return CItemBase::OnShow(console, shown);
        if (!shown || !console) return S_OK;
        ComPtr<IUnknown> view;
        CheckComResult(console->QueryResultView(view.Put()));
        ComPtr<IMessageView> message;
        if (!view || FAILED(view->QueryInterface(IidOf<IMessageView>(), message.PutVoid())) || !message)
            throw ComError(E_NOINTERFACE);
        const std::u16string title = ConsoleText(IDS_SNAPIN_CAPTION);
        const std::u16string body = RootConnectFailedText(owner_->Computer(), owner_->ErrorText(), ConsoleLanguage());
        CheckComResult(message->SetIcon(Icon_Error));
        CheckComResult(message->SetTitleText(title.c_str()));
        CheckComResult(message->SetBodyText(body.c_str()));
        return S_OK;
    }
    // The call center's general settings, once the server is reached.
    void SetVerbs(IConsoleVerb* verbs) override
    {
        CItemBase::SetVerbs(verbs);
        if (verbs && owner_->ErrorText().empty()) CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    }
    // Not in the snap-in manager: the snap-in is added without a wizard.
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override
    {
        return type == CCT_SCOPE && owner_->ErrorText().empty() ? S_OK : S_FALSE;
    }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override
    {
        if (!provider) return E_POINTER;
        if (type != CCT_SCOPE) return S_FALSE;
        return AddSheetPages(provider, handle, this, MakeSettingsPages(owner_->Model()));
    }
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override
    {
        // Read again from the server: the next expansion connects afresh.
        const WaitCursor wait;
        owner_->DisconnectServer();
        return CItemBase::OnRefresh(arg, param);
    }
    std::vector<ItemMenuEntry> MenuEntries() override
    {
        ItemMenuEntry entry;
        entry.command = kCommandConnectToAnotherComputer;
        entry.text = ConsoleText(IDS_MENU_CONNECT_ANOTHER);
        entry.statusText = ConsoleText(IDS_STATUS_CONNECT_ANOTHER);
        // Offered once the root has been expanded, when it knows its place in the tree.
        if (!Expanded()) entry.flags = MF_GRAYED;
        return {entry};
    }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES) override
    {
        if (commandId == kCommandConnectToAnotherComputer) owner_->ConnectToAnotherComputer();
        return S_OK;
    }

protected:
    void MakeScopeChildren(CScopeCallback& callback) override
    {
        if (!owner_->ErrorText().empty() || !owner_->Connect()) return;
        callback.Add(new CFolderItem(owner_, true));
        callback.Add(new CFolderItem(owner_, false));
    }

private:
    CQueueConsoleSnapin* owner_;
};

// The text a connection failure is shown with: its description, or its code.
std::u16string FailureText(const ComError& error)
{
    std::u16string description(error.Description().View());
    // The system's texts end in a line break, which would split the root's message.
    while (!description.empty() && (description.back() == u'\n' || description.back() == u'\r' || description.back() == u' '))
        description.pop_back();
    if (!description.empty()) return description;
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error (error code 0x%x)", static_cast<unsigned>(error.Error()));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

} // namespace

QString SnapinCaption() { return QString::fromStdU16String(ConsoleText(IDS_SNAPIN_CAPTION)); }

CLSID CQueueConsoleSnapin::SnapinClass() const { return CLSID_QueueConsoleSnapin; }

void CQueueConsoleSnapin::GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask)
{
    // The handles live as long as the process, as the strips do.
    static const Platform::Ui::COwnedImage smallStrip(ConsoleImageStrip(16));
    static const Platform::Ui::COwnedImage largeStrip(ConsoleImageStrip(32));
    *small = smallStrip.Handle();
    *large = largeStrip.Handle();
    *mask = kImageMask;
}

CItemBase* CQueueConsoleSnapin::CreateRootItem()
{
    // A page's save that the server refused, or that failed, is explained in the error dialog.
    model_.SetReporter([this](CObjConfiguration::SaveReport, const std::u16string& text) {
        CDlgErrorInfo dialog(text, model_, MainWindow());
        Ui::Prompter().RunDialog(dialog);
    });
    return new CRootItem(this);
}

std::u16string CQueueConsoleSnapin::TextProperty(const char16_t* name) const
{
    Variant value;
    if (!ConnectionProperty(Bstr(name), &value) || value.Type() != VT_BSTR) return {};
    return std::u16string(value.Str().View());
}

std::u16string CQueueConsoleSnapin::Computer() const { return TextProperty(kComputerProperty); }

std::u16string CQueueConsoleSnapin::ErrorText() const { return TextProperty(kErrorProperty); }

void CQueueConsoleSnapin::SetErrorText(const std::u16string& text)
{
    if (text.empty()) RemoveConnectionProperty(Bstr(kErrorProperty));
    else SetConnectionProperty(Bstr(kErrorProperty), Variant(Bstr(text)));
}

void CQueueConsoleSnapin::PublishConnection(ZEZPortal* facade)
{
    if (!facade) {
        RemoveConnectionProperty(Bstr(kConnectionProperty));
        return;
    }
    ComPtr<IUnknown> identity;
    CheckComResult(facade->QueryInterface(IID_IUnknown, identity.PutVoid()));
    SetConnectionProperty(Bstr(kConnectionProperty), Variant(identity.Get()));
}

bool CQueueConsoleSnapin::Connect()
{
    if (model_.Facade()) return true;
    SetErrorText({});
    // A parent snap-in that failed to connect has said why; this one does not try again.
    Variant inherited;
    if (GetProperty(Bstr(kErrorProperty), &inherited) == S_OK && inherited.Type() == VT_BSTR &&
        !inherited.Str().View().empty())
        return false;
    try {
        Variant published;
        if (GetProperty(Bstr(kConnectionProperty), &published) == S_OK && published.Type() == VT_UNKNOWN &&
            published.Unknown()) {
            ComPtr<ZEZPortal> facade;
            if (SUCCEEDED(published.Unknown()->QueryInterface(ZEZPortal::iid, facade.PutVoid())) && facade) {
                model_.AttachFacade(facade.Get());
                return true;
            }
        }
        VARIANT_BOOL configured = VARIANT_FALSE;
        CheckComResult(model_.GetConnectionManager()->IsConfigured(0, &configured));
        if (configured != VARIANT_FALSE) UpdateConnectionNames();
        const ComPtr<ZEZPortal> facade = model_.GetFacade();
        if (configured != VARIANT_FALSE) PublishConnection(facade.Get());
        return true;
    } catch (const ComError& error) {
        SetErrorText(FailureText(error));
        return false;
    }
}

bool CQueueConsoleSnapin::ConnectToAnotherComputer()
{
    VARIANT_BOOL confirmed = VARIANT_FALSE;
    try {
        CheckComResult(model_.GetConnectionManager()->SelectServer(0, Connections::kDefaultEnginePort, &confirmed));
    } catch (const ComError& error) {
        SetErrorText(FailureText(error));
        return false;
    }
    if (confirmed == VARIANT_FALSE) return false;
    const WaitCursor wait;
    bool rebound = true;
    try {
        PublishConnection(nullptr);
        DisconnectServer();
        UpdateConnectionNames();
        Connect();
        PublishConnection(model_.GetFacade().Get());
    } catch (const ComError& error) {
        SetErrorText(error.Description().View().empty() ? std::u16string() : FailureText(error));
        rebound = false;
    }
    // The root shows the new server, or why it could not be reached.
    Refresh();
    return rebound;
}

void CQueueConsoleSnapin::DisconnectServer()
{
    model_.Reset();
    SetErrorText({});
}

void CQueueConsoleSnapin::UpdateConnectionNames()
{
    ComPtr<Connections::IClientConnectionSettings> settings;
    CheckComResult(model_.GetConnectionManager()->GetConnectionSettings(0, settings.Put()));
    if (!settings) ThrowComErrorDescription(E_FAIL, "Assertion failed - spSettings.p");
    const ConnectionNames names = ReadConnectionNames(*settings);
    for (const auto& [name, value] : {std::pair{kComputerProperty, &names.computer}, std::pair{kUserProperty, &names.user}}) {
        const Variant text{Bstr(*value)};
        Bag().SetValue(Bstr(name), text);
        SetConnectionProperty(Bstr(name), text);
    }
}

HRESULT CQueueConsoleSnapin::Destroy()
{
    model_.Detach();
    return CSnapinBase::Destroy();
}

HRESULT CQueueConsoleSnapin::Load(IStream* stream)
{
    if (!stream) return E_POINTER;
    const HRESULT hr = CPersistStreamImpl::Load(stream);
    if (FAILED(hr)) return hr;
    const ConnectionEntries entries = GetConnectionEntries(*this);
    if (entries.computer) SetConnectionProperty(Bstr(kComputerProperty), Variant(Bstr(*entries.computer)));
    if (entries.user) SetConnectionProperty(Bstr(kUserProperty), Variant(Bstr(*entries.user)));
    // Only a snap-in that no other hosts connects by itself; a failure stays in "CCError"
    // for the root to show.
    if (entries.primary) Connect();
    return hr;
}

HRESULT CQueueConsoleSnapin::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream) return E_POINTER;
    return ComBoundary([&] {
        ConnectionEntries entries;
        for (const auto& [name, value] : {std::pair{kComputerProperty, &entries.computer}, std::pair{kUserProperty, &entries.user}}) {
            Variant text;
            if (ConnectionProperty(Bstr(name), &text) && text.Type() == VT_BSTR) *value = std::u16string(text.Str().View());
        }
        entries.primary = !HasParent();
        PutConnectionEntries(*this, entries);
        return CPersistStreamImpl::Save(stream, clearDirty);
    });
}

HRESULT CQueueConsoleComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options)
{
    if (cookie != 0 || !SnapinData())
        return CSnapinComponentBase::GetResultViewType(cookie, viewType, options);
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_NONE;
    return ComBoundary([&] {
        CItemBase* root = SnapinData()->RootItem();
        return root ? root->GetResultViewType(viewType, options) : E_UNEXPECTED;
    });
}

HRESULT CreateQueueConsoleSnapin(IUnknown* outer, REFIID riid, void** ppv)
{
    return CQueueConsoleSnapin::CreateInstance(outer, riid, ppv);
}

HRESULT CreateQueueConsoleSnapinAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    return CQueueConsoleSnapinAbout::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::QueueConsole
