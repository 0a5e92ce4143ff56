/*
 * Implements the console tree: a root, its two containers for lines and users, and the rows of
 * each container. The root connects to the store when its children are made; containers and rows
 * then read and write access lists through the snap-in's security manager, which is fetched anew
 * for each operation. A change is written to the store first and the shown state is read back from
 * it afterwards. AddRightsPage serves the root, a selection and a single row, which differ in the
 * texts they pass and in the callback that stores the result.
 */
#include "Components/Mmc/OstrelConsole/OstrelNodes.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Module/HelpTopics.h"
#include "Components/Mmc/ConsoleUi/AccessRightsPage.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/OstrelConsole/AccountPage.h"
#include "Components/Mmc/OstrelConsole/AddLineDialog.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleText.h"
#include "Platform/Security/Account.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>

namespace KELvo::OstrelConsole {

using namespace Platform;

namespace {

// The dialog id the rights page's help names.
constexpr int kRightsPageId = 2237;

// Confirmation questions: Yes and No, the question icon, No the default.
constexpr UINT kQuestionStyle = 0x124;
constexpr int kYes = 6;

// A null source and a refused interface both give a null pointer instead of an error, so the
// caller has to test the result.
template <class I>
ComPtr<I> Query(Platform::IUnknown* from)
{
    ComPtr<I> out;
    if (from) from->QueryInterface(IidOf<I>(), out.PutVoid());
    return out;
}

// Throws for failure codes only; S_FALSE and other success codes pass unnoticed.
void Raise(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

// Without a console nobody can be asked, and that counts as No, so the deletions that depend on
// this answer do not happen.
bool AskYesNo(IConsole* console, unsigned question)
{
    if (!console) return false;
    int answer = 0;
    const std::u16string text = Text(question), title = Text(IDS_PROJNAME);
    Raise(console->MessageBox(text.c_str(), title.c_str(), kQuestionStyle, &answer));
    return answer == kYes;
}

// The page's entry of an account of the store's lists, named as the administrator knows it.
ConsoleUi::AccessEntry ShownEntry(const COstrelConsole* snapin, const RightsEntry& entry)
{
    return {entry.sid, snapin->GetAccountDisplayName(entry.sid), entry.deny, entry.mask, entry.inherited};
}

// A typed account: an identity, a user of the directory, or an account the system knows.
std::optional<ConsoleUi::AccessEntry> ResolveAccount(const COstrelConsole* snapin, const std::u16string& name)
{
    std::u16string sid;
    Bstr mapped;
    // The sources are tried in order, each one only while sid is still empty: an identity wins
    // over a directory user of the same name, and that user over an account of the system.
    if (Security::AccountIDToStringSid(name, &mapped)) sid = mapped.View();
    if (sid.empty() && snapin->GetAccountBook()) {
        ComPtr<IUdObject> found;
        Bstr text;
        if (snapin->GetAccountBook()->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_ACCOUNT_NAME, Bstr(name), found.Put()) == S_OK &&
            found && SUCCEEDED(found->get_SID(&text)))
            sid = text.View();
    }
    if (sid.empty())
        if (const auto account = Platform::Security::TryLookupAccountName(Utf16ToUtf8(name))) sid = Utf8ToUtf16(account->sid.ToString());
    // A source that failed may have left an error object although a later one found the account,
    // so it is cleared before the outcome is judged.
    SetErrorInfo(0, nullptr);
    if (sid.empty()) {
        Prompter().ShowMessage(QApplication::activeWindow(), QString::fromStdU16String(OstrelText(IDS_ACCOUNT_NOT_FOUND, {name})),
                               QString::fromStdU16String(Text(IDS_PROJNAME)), Ui::MessageIcon::Exclamation);
        return std::nullopt;
    }
    // A new entry starts as an allow entry of its own with just kRightView; further rights are for
    // the administrator to tick on the page.
    return ConsoleUi::AccessEntry{sid, snapin->GetAccountDisplayName(sid), false, kRightView, false};
}

// The users picked in the user directory's own chooser, each as the directory's object.
std::vector<ComPtr<IUdObject>> PickUsers(IAccountBook& book)
{
    ComPtr<IUdObjectPicker> picker;
    CheckComResult(book.GetObjectPicker(picker.Put()));
    ComPtr<IUdObjects> users;
    CheckComResult(picker->SelectUsers(users.Put()));
    std::int32_t count = 0;
    // Success without a collection counts as nothing picked: count stays 0, the loop does not run
    // and the result is empty.
    if (users) CheckComResult(users->get_Count(&count));
    std::vector<ComPtr<IUdObject>> picked;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> user;
        CheckComResult(users->get_Item(i, user.Put()));
        picked.push_back(user);
    }
    return picked;
}

// The rights page's entries of the users picked.
std::vector<ConsoleUi::AccessEntry> ChooseAccounts(const COstrelConsole* snapin)
{
    std::vector<ConsoleUi::AccessEntry> chosen;
    IAccountBook* book = snapin->GetAccountBook();
    if (!book) return chosen;
    for (const ComPtr<IUdObject>& user : PickUsers(*book)) {
        Bstr sid;
        // A user whose SID cannot be read ends the whole choice: the entries gathered so far are
        // dropped with the exception, and the rights page's callback reports it and returns no
        // entries.
        CheckComResult(user->get_SID(&sid));
        chosen.push_back({std::u16string(sid.View()), snapin->GetAccountDisplayName(sid.View()), false, kRightView, false});
    }
    return chosen;
}

} // namespace

// Shows the error's description in the console's message box. The result of the box is ignored, so
// a box that cannot be shown does not turn into a second error while the first is being handled.
void ReportError(IConsole* console, const ComError& error)
{
    // A call the console cancelled is no news to the administrator.
    constexpr HRESULT kCallCancelled = static_cast<HRESULT>(0x80010004);
    if (error.Error() == kCallCancelled || !console) return;
    const Bstr description = error.Description();
    const std::u16string text(description.View()), title = Text(IDS_PROJNAME);
    int answer = 0;
    constexpr UINT kErrorIcon = 0x10;
    console->MessageBox(text.c_str(), title.c_str(), kErrorIcon, &answer);
}

void ShowSnapinHelp(COstrelConsole* snapin)
{
    ConsoleUi::CHelpPrompter help(snapin->MainWindow(), QString::fromStdU16String(Text(IDS_PROJNAME)));
    ShowHelpTopic(help, HelpFolder() + u"/" + kHelpTopic, kHelpReference, 0, 0);
}

// Adds the rights page to a property sheet. objectText is the list being edited and globalText the
// list whose entries are shown with it as inherited; the root passes an empty globalText because
// it edits the global list itself. store receives the edited list as text and does the writing,
// and reset makes the page start as modified.
HRESULT AddRightsPage(COstrelConsole* snapin, IPropertySheetCallback* provider, LONG_PTR handle, CItemBase* item,
                      const std::u16string& objectText, const std::u16string& globalText,
                      std::function<void(const std::u16string&)> store, bool reset)
{
    std::vector<ConsoleUi::AccessEntry> entries;
    for (const RightsEntry& entry : EntriesFromTexts(objectText, globalText)) entries.push_back(ShownEntry(snapin, entry));
    std::vector<ConsoleUi::AccessRight> rights;
    for (const EditorRight& right : kEditorRights) rights.push_back({right.mask, QString::fromStdU16String(Text(right.textId))});
    const auto text = [](unsigned id) { return QString::fromStdU16String(Text(id)); };
    ConsoleUi::AccessRightsPageTexts texts{text(IDS_RIGHTS_CAPTION), text(IDS_RIGHTS_ACCOUNTS), text(IDS_RIGHTS_ADD),
                                           text(IDS_RIGHTS_REMOVE),  text(IDS_RIGHTS_ALLOW),    text(IDS_RIGHTS_DENY),
                                           text(IDS_RIGHTS_INHERITED), text(IDS_RIGHTS_NAME)};
    // The page keeps these callbacks after this call has returned. store is therefore moved into
    // its callback, while the snap-in is held as a plain pointer and has to outlive the page.
    auto* page = new ConsoleUi::CAccessRightsPage(
        kRightsPageId, std::move(texts), std::move(rights), std::move(entries),
        [snapin](const std::u16string& name) { return ResolveAccount(snapin, name); },
        [snapin](QWidget*) {
            // A failure of the chooser is shown here and becomes an empty choice, so that no
            // ComError travels out through the page and Qt's event handling.
            try {
                return ChooseAccounts(snapin);
            } catch (const ComError& e) {
                ReportError(snapin->Console(), e);
                return std::vector<ConsoleUi::AccessEntry>{};
            }
        },
        [store = std::move(store)](const std::vector<ConsoleUi::AccessEntry>& own) {
            std::vector<RightsEntry> entries;
            // What the page hands over is written as the object's own list, so the inherited flag
            // is set to false for each entry.
            for (const ConsoleUi::AccessEntry& e : own) entries.push_back({e.sid, e.deny, e.mask, false});
            store(TextFromEntries(entries));
        },
        QString::fromStdU16String(kHelpTopic));
    page->SetMessageTexts(text(IDS_PROJNAME), QString());
    page->SetHelpReference(kHelpReference);
    page->SetChangeNotify(handle, item, false);
    page->SetStartsModified(reset);
    return provider->AddPage(page);
}

// ---- The root ---------------------------------------------------------------------------

CItemRoot::CItemRoot(COstrelConsole* snapin) : CItemBase(snapin, kRootNodeType, Text(IDS_PROJNAME)), snapin_(snapin)
{
    m_scopeDataItem.nImage = 0;
    m_scopeDataItem.nOpenImage = 0;
}

// The server's name is added only when the snap-in has no parent and a connection attempt has set
// a name. ConnectToServer changes that name, so the title has to be rebuilt after an attempt,
// which is what UpdateTitle is for.
std::u16string CItemRoot::GetDisplayName()
{
    const std::u16string title = Text(IDS_PROJNAME);
    if (snapin_->HasParent() || snapin_->GetServerName().empty()) return title;
    return OstrelText(IDS_TITLE_WITH_SERVER, {title, snapin_->GetServerName()});
}

void CItemRoot::UpdateTitle()
{
    SetName(GetDisplayName());
    // Before the node is inserted there is no scope item to update; the name set above is simply
    // kept for later.
    if (!ScopeId() || !snapin_->NameSpace()) return;
    SCOPEDATAITEM item;
    item.mask = SDI_STR;
    item.ID = ScopeId();
    // The item carries no text of its own here: MMC_CALLBACK makes the console ask the node for
    // it, so SetName has to come before SetItem.
    item.displayname = MMC_CALLBACK;
    Raise(snapin_->NameSpace()->SetItem(&item));
}

HRESULT CItemRoot::OnExpand()
{
    ExpandScopeChildren();
    return S_OK;
}

// The children are made anew with a new connection; a root in error makes none and does not
// try to connect again until another computer is chosen.
void CItemRoot::MakeScopeChildren(CScopeCallback& callback)
{
    if (InError()) return;
    // Connecting comes first because the containers read the store and the title shows the server
    // name. The title is updated before the result is judged, since a failed attempt changes the
    // name as well: it is cleared, or set to the other computer.
    const bool connected = snapin_->ConnectToServer();
    UpdateTitle();
    if (!connected) {
        // A root on display still has the list view it was given before the attempt; selecting it
        // again makes the console ask for the view type, which is now the message view.
        if (Shown() && snapin_->Console()) snapin_->Console()->SelectScopeItem(ScopeId());
        return;
    }
    callback.Add(new CSecurityObjectContainer(snapin_, Ostrel::RecordableObjectType_Line));
    callback.Add(new CSecurityObjectContainer(snapin_, Ostrel::RecordableObjectType_User));
}

HRESULT CItemRoot::OnRefresh(LPARAM, LPARAM)
{
    snapin_->DisconnectAll();
    UpdateTitle();
    // A root that was not expanded has no children to rebuild; they are made, with a connection of
    // their own, at its first expansion.
    if (!Expanded()) return S_FALSE;
    return RefreshScopeChildren();
}

HRESULT CItemRoot::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    // S_FALSE with a null view type asks MMC for its standard list. In error the class id of the
    // message view is returned as text instead, in task memory that the console frees, and a
    // failed allocation is answered with E_OUTOFMEMORY.
    if (!InError()) {
        *viewType = nullptr;
        *options = MMC_VIEW_OPTIONS_LEXICAL_SORT;
        return S_FALSE;
    }
    *options = MMC_VIEW_OPTIONS_NONE;
    *viewType = Ui::CoTaskMemText(GuidToString16(CLSID_MessageView));
    return *viewType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CItemRoot::OnShow(IConsole* console, bool shown)
{
    // The base handles the list view only; in error the pane holds the message view, which is
    // filled below when shown and needs nothing when hidden.
    if (!InError()) return CItemBase::OnShow(console, shown);
    if (!shown || !console) return S_OK;
    ComPtr<Platform::IUnknown> view;
    ComPtr<IMessageView> message;
    if (SUCCEEDED(console->QueryResultView(view.Put()))) message = Query<IMessageView>(view.Get());
    if (!message) {
        // The view was made before the error: the console asks for the view type anew.
        Raise(console->SelectScopeItem(ScopeId()));
        return S_OK;
    }
    // ConnectToServer clears the name first and sets the host name only after the local store has
    // answered, so an empty name here means that this computer failed. Another computer's name is
    // set before the attempt is refused and is shown as it is.
    const std::u16string server = snapin_->GetServerName().empty() ? Text(IDS_LOCAL_COMPUTER) : snapin_->GetServerName();
    const std::u16string title = Text(IDS_PROJNAME);
    const std::u16string body = OstrelText(IDS_CONNECT_ERROR, {server, snapin_->GetLastConnectionError()});
    Raise(message->SetIcon(Icon_Error));
    Raise(message->SetTitleText(title.c_str()));
    Raise(message->SetBodyText(body.c_str()));
    return S_OK;
}

void CItemRoot::SetVerbs(IConsoleVerb* verbs)
{
    CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
}

std::vector<ItemMenuEntry> CItemRoot::MenuEntries()
{
    return {{CCM_INSERTIONPOINTID_PRIMARY_TOP, kCommandConnectToAnotherComputer, Text(IDS_MENU_CONNECT), {}, 0}};
}

HRESULT CItemRoot::Command(long commandId, DATA_OBJECT_TYPES type)
{
    // Commands that are not the root's, or that do not come from the scope pane, are passed over
    // with success.
    if (commandId != kCommandConnectToAnotherComputer || type != CCT_SCOPE) return S_OK;
    return ComBoundary([&] {
        snapin_->ConnectToAnotherComputer();
        return S_OK;
    });
}

HRESULT CItemRoot::QueryPagesFor(DATA_OBJECT_TYPES type) { return type == CCT_SCOPE && !InError() ? S_OK : S_FALSE; }

HRESULT CItemRoot::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type)
{
    // While the snap-in is being added to a console there is nothing to configure; S_FALSE says
    // that there are no pages without reporting an error.
    if (type == CCT_SNAPIN_MANAGER) return S_FALSE;
    if (type != CCT_SCOPE) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    // GetDBConnection connects on demand, so the pages can be asked for before the root has been
    // expanded.
    if (!InError() && !snapin_->GetDBConnection()) return S_FALSE;
    ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager();
    if (!manager) return S_FALSE;
    auto* account = new CAccountPage(snapin_);
    account->SetChangeNotify(handle, this, true);
    if (const HRESULT hr = provider->AddPage(account); FAILED(hr)) return hr;
    const std::u16string global = ReadText(*manager, Ostrel::RecordableObjectType_Global, Bstr());
    // The callback captures the snap-in and not this, so it does not depend on the root item. It
    // fetches the manager again when it stores, because the connection may have been replaced
    // since the sheet was opened.
    COstrelConsole* snapin = snapin_;
    // The global list is the root's own: none of its entries is inherited.
    return AddRightsPage(snapin_, provider, handle, this, global, u"", [snapin](const std::u16string& text) {
        if (ComPtr<IOstrelDBSecurityManager> m = snapin->GetSecurityManager())
            CheckComResult(m->SetObjectSD(Bstr(), Ostrel::RecordableObjectType_Global, Bstr(text)));
    });
}

void CItemRoot::OnError(const ComError& error) { ReportError(snapin_->Console(), error); }

HRESULT CItemRoot::OnContextHelp()
{
    ShowSnapinHelp(snapin_);
    return S_OK;
}

// ---- The containers ---------------------------------------------------------------------

CSecurityObjectContainer::CSecurityObjectContainer(COstrelConsole* snapin, RecordableObjectType type)
    : CItemBase(snapin, type == Ostrel::RecordableObjectType_Line ? kLinesNodeType : kUsersNodeType,
                Text(type == Ostrel::RecordableObjectType_Line ? IDS_LINES : IDS_USERS)),
      snapin_(snapin), type_(type)
{
    m_scopeDataItem.nImage = 0;
    m_scopeDataItem.nOpenImage = 0;
    // Tells the console that nothing lies below the container in the scope pane, so it is drawn
    // without an expand mark; the lines or users are rows of the result pane.
    m_scopeDataItem.cChildren = 0;
}

// Gives the rows as they were last loaded, not the present state of the store; a child of another
// type is left out.
std::vector<RecordableItem> CSecurityObjectContainer::Listed() const
{
    std::vector<RecordableItem> listed;
    for (CResultItem* child : ResultChildren())
        if (auto* item = dynamic_cast<CRecordableObjectItem*>(child)) listed.push_back(item->Item());
    return listed;
}

HRESULT CSecurityObjectContainer::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_MULTISELECT;
    // The null view type again means the standard list, here with multiple selection, without
    // which the console would not bring a group of rows to OnMultiSelect.
    return S_FALSE;
}

void CSecurityObjectContainer::SetVerbs(IConsoleVerb* verbs)
{
    CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
    CheckComResult(verbs->SetDefaultVerb(MMC_VERB_REFRESH));
}

// The column numbers are a contract with GetResultPaneColInfo of the rows: 0 is the name, 1 the
// denied accounts and 2 the allowed ones. Changing the order here needs the same change there.
void CSecurityObjectContainer::InsertColumns(IHeaderCtrl2* header)
{
    const std::u16string first = Text(type_ == Ostrel::RecordableObjectType_Line ? IDS_COLUMN_LINE : IDS_COLUMN_USER);
    const std::u16string denied = Text(IDS_COLUMN_DENIED), allowed = Text(IDS_COLUMN_ALLOWED);
    CheckComResult(header->InsertColumn(0, first.c_str(), LVCFMT_LEFT, 150));
    CheckComResult(header->InsertColumn(1, denied.c_str(), LVCFMT_LEFT, 300));
    CheckComResult(header->InsertColumn(2, allowed.c_str(), LVCFMT_LEFT, 300));
}

HRESULT CSecurityObjectContainer::OnShow(IConsole* console, bool shown)
{
    // Property pages are requested without a console, yet SelectedIds has to ask one for the
    // selected rows, so the console that last showed the container is kept.
    if (shown && console) selectionConsole_ = console;
    return CItemBase::OnShow(console, shown);
}

HRESULT CSecurityObjectContainer::OnRefresh(LPARAM, LPARAM)
{
    Reload();
    return S_OK;
}

// A list that stops at a bad element still shows the rows read before it.
void CSecurityObjectContainer::Reload()
{
    try {
        RefreshResultChildren();
    } catch (const ComError&) {
        ComPtr<IDataObject> dataObject;
        if (Shown() && snapin_->Console() && SUCCEEDED(GetDataObject(dataObject.Put(), CCT_SCOPE)))
            snapin_->Console()->UpdateAllViews(dataObject.Get(), 0, -4);
        // Raised again only after the views are updated, so the partial list is visible and the
        // caller still learns of the failure.
        throw;
    }
}

// The items are appended as they are read: an element that is no text stops the list with
// those before it shown.
void CSecurityObjectContainer::MakeResultChildren(CResultCallback& callback)
{
    ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager();
    if (!manager) return;
    std::vector<RecordableItem> items;
    try {
        // The vector is filled in place and not returned, because a returned one would be lost
        // with the exception and the handler below needs the items read so far.
        LoadItems(*manager, type_, snapin_->GetAccountBook(), items);
    } catch (const ComError&) {
        for (RecordableItem& item : items) callback.Add(new CRecordableObjectItem(snapin_, this, std::move(item)));
        throw;
    }
    for (RecordableItem& item : items) callback.Add(new CRecordableObjectItem(snapin_, this, std::move(item)));
}

HRESULT CSecurityObjectContainer::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event == MMCN_SELECT && console) {
        // The selection may belong to another view than the one shown last, so the console that
        // reports it becomes the one SelectedIds asks.
        selectionConsole_ = console;
        ComPtr<IConsoleVerb> verbs;
        if (SUCCEEDED(console->QueryConsoleVerb(verbs.Put())) && verbs) {
            verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1);
            // The rights page of the selection is offered as well.
            verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1);
        }
        if (ComPtr<IConsole2> bar = Query<IConsole2>(console)) {
            // SetStatusText takes a pointer to writable text, so the string is a non-const local
            // and is passed through data().
            std::u16string status = OstrelText(IDS_MULTI_SELECTED, {ShownName(), Utf8ToUtf16(std::to_string(SelectedResultItems(console).size()))});
            bar->SetStatusText(status.data());
        }
        return S_OK;
    }
    if (event != MMCN_DELETE) return CItemBase::OnMultiSelect(event, arg, param, console);
    if (!AskYesNo(console, IDS_DELETE_MANY)) return S_OK;
    // One question has covered the whole selection, and this flag keeps the OnDelete of each row
    // from asking again. It has to be taken back on an exception too, or a later deletion of a
    // single row would run without its question.
    deletingMany_ = true;
    try {
        DeleteSelectedResultChildren(console);
    } catch (...) {
        deletingMany_ = false;
        throw;
    }
    deletingMany_ = false;
    Reload();
    return S_OK;
}

std::vector<std::u16string> CSecurityObjectContainer::SelectedIds()
{
    std::vector<std::u16string> ids;
    if (!selectionConsole_) return ids;
    // The cookies are item addresses, and a reload may have removed the row behind one. IsLiveItem
    // is asked before the cookie is used as an item, so a stale one is skipped and not
    // dereferenced.
    for (LPARAM cookie : SelectedResultItems(selectionConsole_.Get()))
        if (snapin_->IsLiveItem(reinterpret_cast<void*>(cookie)))
            if (auto* item = dynamic_cast<CRecordableObjectItem*>(reinterpret_cast<CItemBase*>(cookie)))
                ids.push_back(item->Item().id);
    return ids;
}

HRESULT CSecurityObjectContainer::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    // Without selected rows there is no list to edit, and without a manager none can be read; both
    // give a sheet without pages.
    const std::vector<std::u16string> ids = SelectedIds();
    ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager();
    if (!manager || ids.empty()) return S_FALSE;
    // Set from within the question, so it stays false when CommonText does not ask. After a Yes it
    // is passed on, and the page starts as modified.
    bool reset = false;
    const std::optional<std::u16string> common = CommonText(*manager, type_, ids, [&] {
        // The system's own box, over no window, as the rights editor asks it.
        return reset = Prompter().ShowMessage(nullptr, QString::fromStdU16String(Text(IDS_PERMISSIONS_DIFFER)),
                                      QString::fromStdU16String(Text(IDS_PROJNAME)), Ui::MessageIcon::Question,
                                      Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
    });
    if (!common) return S_FALSE;
    const std::u16string global = ReadText(*manager, Ostrel::RecordableObjectType_Global, Bstr());
    return AddRightsPage(snapin_, provider, handle, this, *common, global, [this](const std::u16string& text) {
        ComPtr<IOstrelDBSecurityManager> m = snapin_->GetSecurityManager();
        if (!m) return;
        // The rows selected when the page is applied take the text.
        StoreText(*m, type_, SelectedIds(), text);
        Reload();
    }, reset);
}

std::vector<ItemMenuEntry> CSecurityObjectContainer::MenuEntries()
{
    if (type_ == Ostrel::RecordableObjectType_Line)
        return {{CCM_INSERTIONPOINTID_PRIMARY_NEW, kCommandNewLine, Text(IDS_MENU_NEW_LINE), {}, 0}};
    return {{CCM_INSERTIONPOINTID_PRIMARY_NEW, kCommandNewUser, Text(IDS_MENU_NEW_USER), {}, 0}};
}

HRESULT CSecurityObjectContainer::Command(long commandId, DATA_OBJECT_TYPES)
{
    // The command has to fit the container's type, so a line cannot be added among the users or a
    // user among the lines.
    if (commandId == kCommandNewLine && type_ == Ostrel::RecordableObjectType_Line) AddLine();
    if (commandId == kCommandNewUser && type_ == Ostrel::RecordableObjectType_User) AddUsers();
    return S_OK;
}

// The list is read back after the write, so the new row shows what the store holds for the id and
// not what was entered.
void CSecurityObjectContainer::Add(const std::u16string& id)
{
    ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager();
    if (!manager) return;
    AddObject(*manager, type_, id);
    Reload();
}

void CSecurityObjectContainer::AddLine()
{
    IOstrelDBConnection* connection = snapin_->GetDBConnection();
    if (!connection) return;
    Variant known;
    CheckComResult(connection->GetRecordableObjects(Ostrel::RecordableObjectType_Line, &known));
    CAddLineDialog dialog(LineCandidates(known, Listed()), QApplication::activeWindow());
    // A cancelled dialog stores nothing. After OK the text is not empty, because the dialog's
    // accept refuses an empty one.
    if (Prompter().RunDialog(dialog) != QDialog::Accepted) return;
    Add(dialog.Line());
}

void CSecurityObjectContainer::AddUsers()
{
    IAccountBook* book = snapin_->GetAccountBook();
    // The manager is asked for before the chooser opens, so that without a connection the
    // administrator is not made to pick users who could not be stored.
    if (!book || !snapin_->GetSecurityManager()) return;
    for (const ComPtr<IUdObject>& user : PickUsers(*book)) {
        Bstr id;
        // A user's access list is stored under the directory's ID of the user, whereas the entries
        // inside a list name accounts by SID; the two must not be exchanged.
        CheckComResult(user->get_ID(&id));
        // Listed is called again for each user because Add reloads the rows: someone picked twice
        // is added once, and a user who already has a row is left as is.
        if (!IsListed(Listed(), id.View())) Add(std::u16string(id.View()));
    }
}

void CSecurityObjectContainer::OnError(const ComError& error) { ReportError(snapin_->Console(), error); }

HRESULT CSecurityObjectContainer::OnContextHelp()
{
    ShowSnapinHelp(snapin_);
    return S_OK;
}

// ---- The items --------------------------------------------------------------------------

CRecordableObjectItem::CRecordableObjectItem(COstrelConsole* snapin, CSecurityObjectContainer* container, RecordableItem item)
    : CItemBase(snapin, container->ObjectType() == Ostrel::RecordableObjectType_Line ? kLineNodeType : kUserNodeType, item.name),
      snapin_(snapin), container_(container), item_(std::move(item))
{
    m_resultDataItem.nImage = 0;
}

RecordableObjectType CRecordableObjectItem::ObjectType() const { return container_->ObjectType(); }

std::u16string CRecordableObjectItem::GetResultPaneColInfo(int column)
{
    switch (column) {
    case 0: return ShownName();
    case 1: return item_.denied;
    case 2: return item_.allowed;
    default: return {};
    }
}

void CRecordableObjectItem::SetVerbs(IConsoleVerb* verbs)
{
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    // The default verb is what a double click runs, so it opens the rights page of the row.
    CheckComResult(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
}

// Replaces the whole item with a fresh reading under the same id and name. ReadItem has finished
// before the assignment starts, so passing it members of the item being replaced is sound. Without
// a connection the old texts stay.
void CRecordableObjectItem::RefreshAccessLists()
{
    if (ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager())
        item_ = ReadItem(*manager, ObjectType(), item_.id, item_.name, snapin_->GetAccountBook());
}

// A list that cannot be dropped is said so and its row stays: removing it would only have it
// come back at the next refresh.
HRESULT CRecordableObjectItem::OnDelete(IConsole* console)
{
    if (!container_->DeletingMany() && !AskYesNo(console, IDS_DELETE_ONE)) return S_FALSE;
    ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager();
    if (manager) CheckComResult(manager->DeleteObjectSD(Bstr(item_.id), ObjectType()));
    RemoveFromParent(console);
    return S_OK;
}

HRESULT CRecordableObjectItem::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type)
{
    if (type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    ComPtr<IOstrelDBSecurityManager> manager = snapin_->GetSecurityManager();
    if (!manager) return S_FALSE;
    // Both lists are read when the sheet is opened: the row's own list is the one that is edited
    // and stored, while the global one is there to show what is inherited.
    const std::u16string own = ReadText(*manager, ObjectType(), Bstr(item_.id));
    const std::u16string global = ReadText(*manager, Ostrel::RecordableObjectType_Global, Bstr());
    return AddRightsPage(snapin_, provider, handle, this, own, global, [this](const std::u16string& text) {
        IOstrelDBConnection* connection = snapin_->GetDBConnection();
        if (!connection) return;
        ComPtr<IOstrelDBSecurityManager> m = snapin_->GetSecurityManager();
        if (!m) return;
        // The refresh follows the write, so the denied and allowed columns come from the stored
        // list; a refused write raises here and leaves them as they were.
        CheckComResult(m->SetObjectSD(Bstr(item_.id), ObjectType(), Bstr(text)));
        RefreshAccessLists();
    });
}

void CRecordableObjectItem::OnError(const ComError& error) { ReportError(snapin_->Console(), error); }

HRESULT CRecordableObjectItem::OnContextHelp()
{
    ShowSnapinHelp(snapin_);
    return S_OK;
}

} // namespace KELvo::OstrelConsole
