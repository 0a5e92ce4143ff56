#include "Components/Mmc/ServerConsole/Users/UsersNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/Directory.h"
#include "Components/Mmc/ServerConsole/Users/ImportSources.h"
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"
#include "Components/Mmc/ServerConsole/Users/UserItem.h"
#include "Components/Mmc/ServerConsole/Users/SecurityPage.h"
#include "Components/Mmc/ServerConsole/Users/UserPages.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/Prompter.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr std::int32_t kNormalUser = 1;

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The import's side in the console: the snap-in's status bar, its questions and the list.
class CUsersImportSite final : public IImportSite {
public:
    explicit CUsersImportSite(CUsersNode& node) : node_(node), bar_(node.Owner()->Console()) {}
    bool HasStatus() override { return bar_ != nullptr; }
    void SetStatusText(const std::u16string& text) override
    {
        std::u16string copy = text;
        CheckComResult(bar_->SetStatusText(copy.data()));
    }
    Answer Ask(const std::u16string& text, bool withCancel) override
    {
        const auto answer = Ui::Prompter().ShowMessage(
            nullptr, Q(text), SnapinTitle(), Ui::MessageIcon::Question,
            withCancel ? Ui::MessageButtons::YesNoCancel : Ui::MessageButtons::YesNo);
        if (answer == Ui::MessageAnswer::Yes) return Answer::Yes;
        return answer == Ui::MessageAnswer::No ? Answer::No : Answer::Cancel;
    }
    void ShowMessage(const std::u16string& text) override
    {
        Ui::Prompter().ShowMessage(node_.Owner()->MainWindow(), Q(text), SnapinTitle(), Ui::MessageIcon::Question,
                                   Ui::MessageButtons::Ok);
    }
    void ReportError(const ComError& error) override { node_.OnError(error); }
    void Reload() override
    {
        try {
            node_.OnRefresh(0, 0);
        } catch (const ComError& e) {
            node_.OnError(e);
        }
    }

private:
    CUsersNode& node_;
    IConsole2* bar_;
};

} // namespace

CUsersNode::CUsersNode(CServerConsole* owner)
    : CItemBase(owner, kUsersNodeType, u"Users"), owner_(owner)
{
    m_scopeDataItem.nImage = 26;
    m_scopeDataItem.nOpenImage = 26;
    m_scopeDataItem.cChildren = 0;
    viewOptions_ = MMC_VIEW_OPTIONS_MULTISELECT;
}

// The lines go before the registry they are listed in.
CUsersNode::~CUsersNode() { ReleaseResultChildren(0); }

ICtkConnection* CUsersNode::Connection()
{
    if (!connection_) connection_ = owner_->GetToolkitConnection();
    return connection_.Get();
}

std::u16string CUsersNode::GetDisplayName()
{
    std::u16string name = Text(IDS_USERS);
    return name.empty() ? u"Users" : name;
}

void CUsersNode::InsertColumns(IHeaderCtrl2* header)
{
    static constexpr std::pair<unsigned, int> columns[] = {
        {IDS_COLUMN_NAME, 200},        {IDS_COLUMN_PHONE_NUMBERS, 120}, {IDS_COLUMN_ROAMING, 160},
        {IDS_COLUMN_DESCRIPTION, 200}, {IDS_COLUMN_REDIRECTION, 100},   {IDS_COLUMN_VOICE_MAIL, 100},
    };
    int index = 0;
    for (const auto& [title, width] : columns) {
        const std::u16string text = Text(title);
        CheckComResult(header->InsertColumn(index++, text.c_str(), LVCFMT_LEFT, width));
    }
}

void CUsersNode::SetVerbs(IConsoleVerb* verbs) { CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1)); }

HRESULT CUsersNode::OnSelect(IConsole* console, bool scope, bool select)
{
    const HRESULT hr = CItemBase::OnSelect(console, scope, select);
    SetStatus(console, GetDisplayName());
    return hr;
}

void CUsersNode::SetStatus(IConsole* console, const std::u16string& text)
{
    ComPtr<IConsole2> bar = ComPtr<IConsole>(console).As<IConsole2>();
    if (!bar) return;
    std::u16string copy = text;
    CheckComResult(bar->SetStatusText(copy.data()));
}

HRESULT CUsersNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_MULTISELECT;
    return S_OK;
}

void CUsersNode::MakeResultChildren(CResultCallback& callback)
{
    registry_.Clear();
    ForEachUser(Connection(), [&](ComPtr<ICtkUser> user) {
        std::int32_t type = 0;
        CheckComResult(user->get_Type(&type));
        if (type == kNormalUser) callback.Add(new CUserItem(owner_, this, std::move(user)));
    });
}

HRESULT CUsersNode::OnRefresh(LPARAM, LPARAM)
{
    // The reads that follow see the configuration as it is now.
    CheckComResult(Connection()->CommitTransaction());
    return RefreshResultChildren();
}

HRESULT CUsersNode::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event != MMCN_SELECT) return CServerResultContainer::OnMultiSelect(event, arg, param, console);
    try {
        if (((arg >> 16) & 0xFFFF) == 1 && console) {
            // The pages of the selection are asked for without a view: they take this one's.
            selectionConsole_ = console;
            ComPtr<IConsoleVerb> verbs;
            CheckComResult(console->QueryConsoleVerb(verbs.Put()));
            CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
            CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
            const long long selected = static_cast<long long>(SelectedResultItems(console).size());
            SetStatus(console, FormatText(IDS_SELECTED_MANY, {GetDisplayName(), selected}));
        }
    } catch (const ComError& e) {
        OnError(e);
    }
    return S_OK;
}

bool CUsersNode::ConfirmDeleteMany(IConsole*)
{
    CDeleteUserDialog dialog(owner_->MainWindow());
    if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return false;
    registry_.ClearReleased();
    return true;
}

MultiDeleteTexts CUsersNode::DeleteTexts()
{
    return {IDS_DELETE_USERS_PROGRESS, IDS_DELETE_USERS_BREAK, IDS_DELETE_USERS_CANCELED, IDS_DELETE_USERS_DONE};
}

bool CUsersNode::AskToBreak(const std::u16string& text)
{
    return Ui::Prompter().ShowMessage(nullptr, Q(text), SnapinTitle(), Ui::MessageIcon::Question,
                                      Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
}

// Each user goes through its line's deletion; the lines of the users on the phones that
// were released are read again once, at the end.
bool CUsersNode::DeleteSelectedResultChildren(IConsole* console)
{
    const bool stopped = CServerResultContainer::DeleteSelectedResultChildren(console);
    for (IUserLine* line : registry_.LinesOfReleasedTerminals()) line->RefreshLine();
    return stopped;
}

std::vector<CUserItem*> CUsersNode::SelectedUsers()
{
    std::vector<CUserItem*> users;
    if (!selectionConsole_) return users;
    for (LPARAM cookie : SelectedResultItems(selectionConsole_.Get())) {
        void* item = reinterpret_cast<void*>(cookie);
        if (!owner_->IsLiveItem(item)) continue;
        if (auto* user = dynamic_cast<CUserItem*>(static_cast<CItemBase*>(item))) users.push_back(user);
    }
    return users;
}

HRESULT CUsersNode::QueryPagesFor(DATA_OBJECT_TYPES) { return SelectedUsers().size() >= 2 ? S_OK : S_FALSE; }

HRESULT CUsersNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR, DATA_OBJECT_TYPES)
{
    if (!provider) return E_POINTER;
    const std::vector<CUserItem*> selected = SelectedUsers();
    if (selected.size() < 2) return E_UNEXPECTED;
    std::vector<CServerItem*> items(selected.begin(), selected.end());
    std::vector<ComPtr<ICtkUser>> users;
    for (CUserItem* user : selected) users.emplace_back(user->User());
    auto* general = new CUsersGeneralPage;
    general->AttachItems(items, this);
    if (const HRESULT hr = provider->AddPage(general); FAILED(hr)) return hr;
    auto* advanced = new CUserAdvancedPage(users);
    advanced->AttachItems(items, this);
    if (const HRESULT hr = provider->AddPage(advanced); FAILED(hr)) return hr;
    advanced->Initialise();
    try {
        if (CSecurityPage* security = MakeUsersSecurityPage(users)) {
            security->AttachItems(items, this);
            if (const HRESULT hr = provider->AddPage(security); FAILED(hr)) return hr;
        }
    } catch (const ComError& e) {
        ReportError(nullptr, e);
    }
    return S_OK;
}

bool CUsersNode::OnApplied(long, CSnapinPageBase&, void*, void*)
{
    for (CResultItem* row : std::vector<CResultItem*>(ResultChildren()))
        if (auto* user = dynamic_cast<CUserItem*>(row)) user->OnRefresh(0, 0);
    return true;
}

// Menu 111: "Import Users..." at the top; the other submenus hold only separators.
const MenuResource* CUsersNode::Menu()
{
    static const MenuResource menu{{{{kCommandImportUsers, IDS_MENU_IMPORT_USERS}}, {{}}, {{}}, {{}}}};
    return &menu;
}

HRESULT CUsersNode::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandImportUsers) return ImportUsers();
    return S_OK;
}

HRESULT CUsersNode::ImportUsers()
{
    ComPtr<IAccountBook> book;
    ComPtr<IUdObjects> chosen;
    try {
        book = OpenAccountBook();
        std::int32_t count = 0;
        chosen = ChooseDirectoryUsers(book.Get(), count);
        if (count <= 0) return S_OK;
    } catch (const ComError& e) {
        OnError(e);
        return S_OK;
    }
    CUsersImportSite site(*this);
    std::unique_ptr<IImportDirectory> directory;
    std::unique_ptr<IImportStore> store;
    try {
        directory = MakeDirectoryImport(chosen, GetUsersGroup(book.Get()));
        store = MakeToolkitImportStore(ComPtr<ICtkConnection>(Connection()));
    } catch (const ComError& e) {
        // Nothing was imported; the end is told and the list read again all the same.
        OnError(e);
        if (site.HasStatus()) {
            try {
                site.SetStatusText(FormatText(IDS_IMPORT_DONE, {0LL}));
            } catch (const ComError&) {
                // The status bar is a courtesy.
            }
        }
        site.Reload();
        return S_OK;
    }
    return KELvo::ServerConsole::ImportUsers(*directory, *store, site);
}

} // namespace KELvo::ServerConsole
