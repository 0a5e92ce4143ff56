/*
 * Runs one row of the user list from loading to deletion. Load fills the cached texts the columns
 * are drawn from and records the terminal in the node's registry under the display name;
 * refreshing a line simply loads it again and redraws it. After a page is applied, or a single
 * user is deleted, the registry tells which other rows show the same terminal, and those are
 * refreshed too. The registry and the node are used up to the destructor, so the node must outlive
 * its items.
 */
#include "Components/Mmc/ServerConsole/Users/UserItem.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/Directory.h"
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"
#include "Components/Mmc/ServerConsole/Users/RoamingPage.h"
#include "Components/Mmc/ServerConsole/Users/SecurityPage.h"
#include "Components/Mmc/ServerConsole/Users/UserPages.h"
#include "Platform/Ui/SheetCallback.h"
#include "Components/Mmc/ServerConsole/Users/UsersNode.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QCursor>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// The wait cursor while the user goes: the configuration's lock and the directory may take
// a moment.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // sees to it even when an exception ends the deletion.
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time, so copying is ruled out.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

CUserItem::CUserItem(CServerConsole* owner, CUsersNode* node, ComPtr<ICtkUser> user)
    : CItemBase(owner, kUserNodeType, u"User"), owner_(owner), node_(node), user_(std::move(user))
{
    m_resultDataItem.nImage = 5;
    // The error is caught here so that the item still comes to exist. With loaded_ false it offers
    // Delete but no Properties, and its deletion leaves the directory alone.
    try {
        Load();
        loaded_ = true;
    } catch (const ComError& e) {
        loaded_ = false;
        OnError(e);
    }
}

// The registry holds a plain pointer to this item, which would dangle if it were not cleared here.
CUserItem::~CUserItem() { node_->Registry().Forget(this); }

void CUserItem::Load()
{
    // Errors that ReadUserLine can work around are gathered here and shown afterwards; one that it
    // raises leaves Load before the name and the registration are touched.
    std::vector<ComError> shown;
    texts_ = ReadUserLine(user_.Get(), &shown);
    for (const ComError& e : shown) OnError(e);
    SetName(texts_.displayName.empty() ? u"User" : texts_.displayName);
    // The display name is the registry's key, so loading again under the same name replaces the
    // entry instead of adding one.
    if (!texts_.terminalAddress.empty()) node_->Registry().Register(texts_.displayName, texts_.terminalAddress, this);
}

void CUserItem::RefreshLine()
{
    // Other items call this in a loop over the registry's lines. Catching the error here lets the
    // remaining lines refresh when one user cannot be read.
    try {
        OnRefresh(0, 0);
    } catch (const ComError& e) {
        OnError(e);
    }
}

std::u16string CUserItem::GetResultPaneColInfo(int column)
{
    // The directory is asked only when this column is first drawn, not while the list loads. An
    // error's text is kept like a description, so redrawing does not ask a failing directory
    // again.
    if (column == kUserDescription && !description_) {
        try {
            description_ = StoredDescription(GetDirectoryDescription(ReadUserText(user_.Get(), &ICtkUser::get_Guid)));
        } catch (const ComError& e) {
            description_ = StoredDescription(e);
        }
    }
    return UserColumnText(texts_, loaded_, description_.value_or(std::u16string()), column);
}

void CUserItem::SetVerbs(IConsoleVerb* verbs)
{
    // Set before the loaded_ test, so that a user who cannot be read can still be deleted.
    CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    if (!loaded_) return;
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    CheckComResult(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
}

HRESULT CUserItem::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR, DATA_OBJECT_TYPES type)
{
    if (type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    // Each of these three pages is attached, added and only then initialised, and the first
    // AddPage that fails ends the method with its result. The general page has to come first
    // because the roaming page is given a pointer to it.
    auto* general = new CUserGeneralPage(user_);
    general->AttachItems({this}, this);
    if (const HRESULT hr = provider->AddPage(general); FAILED(hr)) return hr;
    general->Initialise();
    auto* advanced = new CUserAdvancedPage({user_});
    advanced->AttachItems({this}, this);
    if (const HRESULT hr = provider->AddPage(advanced); FAILED(hr)) return hr;
    advanced->Initialise();
    auto* roaming = new CUserRoamingPage(user_, general);
    roaming->AttachItems({this}, this);
    if (const HRESULT hr = provider->AddPage(roaming); FAILED(hr)) return hr;
    roaming->Initialise();
    // The security page is an extra: when it cannot be made the error is reported and the pages
    // already added stay, and a null page is simply passed over.
    try {
        if (CSecurityPage* security = MakeUsersSecurityPage({user_})) {
            security->AttachItems({this}, this);
            if (const HRESULT hr = provider->AddPage(security); FAILED(hr)) return hr;
        }
    } catch (const ComError& e) {
        ReportError(nullptr, e);
    }
    return S_OK;
}

bool CUserItem::OnApplied(long, CSnapinPageBase&, void*, void*)
{
    // The user's number may be a phone's line: the phones' list is read again.
    node_->Owner()->MarkDeferredRefresh(kDeferredPhonesRefresh);
    RefreshLine();
    // Taken after RefreshLine, so it is the terminal the user has now. If Ann and Bob share it and
    // Ann's page is applied, LinesOnTerminal gives both lines and the loop refreshes Bob's only,
    // Ann's being done already.
    const std::u16string address = texts_.terminalAddress;
    if (!address.empty())
        for (IUserLine* line : node_->Registry().LinesOnTerminal(address))
            if (line != this) line->RefreshLine();
    return true;
}

// A row of a deleted selection goes as from its line, without refreshing the others one by
// one: the node refreshes them together at the end.
void CUserItem::DeleteItem(IConsole* console) { DeleteUser(console, false); }

HRESULT CUserItem::OnSelect(IConsole* console, bool scope, bool select)
{
    const HRESULT hr = CItemBase::OnSelect(console, scope, select);
    const std::u16string node = node_->GetDisplayName();
    // FormatText puts the node's name into the one-selected message; when the selection goes, the
    // bare name comes back.
    node_->SetStatus(console, select ? FormatText(IDS_SELECTED_ONE, {node}) : node);
    return hr;
}

HRESULT CUserItem::OnRefresh(LPARAM, LPARAM)
{
    Load();
    UpdateResultItem();
    return S_OK;
}

// Menu 220: "Set PIN" at the top; the other submenus hold only separators.
const MenuResource* CUserItem::Menu()
{
    static const MenuResource menu{{{{kCommandSetPin, IDS_MENU_SET_PIN}}, {{}}, {{}}, {{}}}};
    return &menu;
}

HRESULT CUserItem::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandSetPin) SetUserPin();
    return S_OK;
}

void CUserItem::SetUserPin()
{
    CSetPinDialog dialog(owner_->MainWindow());
    // Any result but Accepted leaves the user's PIN untouched.
    if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return;
    try {
        CheckComResult(user_->SetPin(Bstr(dialog.Pin())));
    } catch (const ComError& e) {
        OnError(e);
    }
}

HRESULT CUserItem::OnDelete(IConsole* console)
{
    CDeleteUserDialog dialog(owner_->MainWindow());
    // S_FALSE tells the caller that nothing was deleted.
    if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return S_FALSE;
    // The selection text is replaced before DeleteUser, because the item may not be touched once
    // that returns.
    node_->SetStatus(console, node_->GetDisplayName());
    DeleteUser(console, true);
    return S_OK;
}

void CUserItem::DeleteUser(IConsole* console, bool refreshSharing)
{
    WaitCursor wait;
    // Guid, name and address are read while the user is still in the configuration; the later
    // steps work from these copies.
    const std::u16string guid = ReadUserText(user_.Get(), &ICtkUser::get_Guid);
    const std::u16string name = ReadUserText(user_.Get(), &ICtkUser::get_DisplayName);
    const std::u16string address = TerminalAddress(user_.Get());
    // Release drops the user's own entry and remembers the address, so LinesOfReleasedTerminals
    // can find the rows that shared it once a whole selection has been deleted.
    if (!address.empty()) node_->Registry().Release(name, address);

    {
        // The block ends the transaction before any line is refreshed or the directory is opened,
        // so neither happens while it is still open.
        CConfigEditTransaction edit(node_->Connection());
        ComPtr<ICtkUsers> users;
        CheckComResult(edit.Connection()->get_Users(users.Put()));
        if (!users) throw ComError(E_POINTER);
        Variant which;
        // The collection is told which user to remove by the object itself, not by a name, which
        // two users may share.
        which.SetDispatch(static_cast<IDispatch*>(user_.Get()));
        CheckComResult(users->Remove(which));
        edit.Commit();
    }

    // Runs after the commit, so the other lines are read from the configuration without this user.
    // With an empty address LinesSharing gives nothing.
    if (refreshSharing)
        for (IUserLine* line : node_->Registry().LinesSharing(name, address)) line->RefreshLine();

    // Skipped for a user that could not be loaded. DelMember's result is dropped on purpose of the
    // order here: the user has already left the configuration, and the line still has to go.
    if (loaded_) {
        // The account stays in the directory; it only stops being one of the server's users.
        ComPtr<IAccountBook> book = OpenAccountBook();
        (void)GetUsersGroup(book.Get())->DelMember(Bstr(guid));
    }
    // The line goes last: nothing of the item may be touched after this.
    CServerItem::DeleteItem(console);
}

} // namespace KELvo::ServerConsole
