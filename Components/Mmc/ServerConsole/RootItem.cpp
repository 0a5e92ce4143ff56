/*
 * Drives the top node of the snap-in, which names the server, builds the child nodes and switches
 * to another computer. The switch runs from the menu command through the dialog to ChangeComputer,
 * which updates the server connection held by the owner, then the title, and rebuilds the children
 * through OnRefresh. The virtual PBX connection kept here reads the computer name from that same
 * server connection, so both follow one name.
 */
#include "Components/Mmc/ServerConsole/RootItem.h"

#include "Components/Mmc/ConsoleUi/Reach.h"
#include "Components/Mmc/ServerConsole/ComputerNameDialog.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/AccessControl/AccessControlNodes.h"
#include "Components/Mmc/ServerConsole/Calls/CurrentCallsNode.h"
#include "Components/Mmc/ServerConsole/Phones/SipPhonesNode.h"
#include "Components/Mmc/ServerConsole/Pickup/PickupNode.h"
#include "Components/Mmc/ServerConsole/Users/UsersNode.h"
#include "Platform/Ui/Prompter.h"

namespace KELvo::ServerConsole {

using namespace Platform;

// pbx_ keeps a reference to the owner's server connection, so the owner must outlive this node.
CRootItem::CRootItem(CServerConsole* owner) : CItemBase(owner, kRootNodeType, {}), owner_(owner), pbx_(owner->Server())
{
    m_scopeDataItem.nImage = 0;
    m_scopeDataItem.nOpenImage = 1;
}

CRootItem::~CRootItem() = default;

std::u16string CRootItem::GetDisplayName()
{
    // Set only by ChangeComputer; until then the plain resource text serves, or "No Name" when
    // that text is empty.
    if (!displayName_.empty()) return displayName_;
    std::u16string name = Text(IDS_RESOURCES);
    return name.empty() ? u"No Name" : name;
}

// Every console notification that reaches the root lets the next use try the server again.
HRESULT CRootItem::OnExpand()
{
    pbx_.ClearFailedMark();
    // Only the first expansion records the handle; UpdateMenuState greys the connect command while
    // it is still 0.
    if (!expandedId_) expandedId_ = ScopeId();
    return CItemBase::OnExpand();
}
HRESULT CRootItem::OnSelect(IConsole* console, bool scope, bool select)
{
    pbx_.ClearFailedMark();
    return CItemBase::OnSelect(console, scope, select);
}
HRESULT CRootItem::OnShow(IConsole* console, bool shown)
{
    pbx_.ClearFailedMark();
    return CServerItem::OnShow(console, shown);
}
HRESULT CRootItem::OnViewChange(IConsole* console, LPARAM arg, LPARAM hint)
{
    pbx_.ClearFailedMark();
    return CServerItem::OnViewChange(console, arg, hint);
}

HRESULT CRootItem::OnRefresh(LPARAM, LPARAM)
{
    // Only the failure mark is lifted: a virtual PBX already cached stays in use, and
    // ChangeComputer has to drop it itself.
    pbx_.ClearFailedMark();
    // The same name again drops the toolkit connection: the next use reconnects.
    owner_->Server().SetComputerName(owner_->Server().GetComputerName());
    // Without an expansion there are no children to rebuild.
    if (!Expanded()) return S_FALSE;
    return RefreshScopeChildren();
}

HRESULT CRootItem::GetResultViewType(LPOLESTR* viewType, long* options)
{
    // A null view type with S_FALSE makes the console use its standard list view.
    if (viewType) *viewType = nullptr;
    if (options) *options = MMC_VIEW_OPTIONS_LEXICAL_SORT;
    return S_FALSE;
}

// The qualified name is needed: inside the class a plain ShowState would find this member and not
// the free function.
void CRootItem::ShowState(IMessageView* view) const { KELvo::ServerConsole::ShowState(pbx_, view); }

// Menu 216: "Connect to another computer..." at the top; the other submenus hold only
// separators.
const MenuResource* CRootItem::Menu()
{
    static const MenuResource menu{{{{kCommandConnectToAnotherComputer, IDS_MENU_CONNECT_ANOTHER}}, {{}}, {{}}, {{}}}};
    return &menu;
}

void CRootItem::UpdateMenuState(long command, std::u16string&, long& state)
{
    if (command == kCommandConnectToAnotherComputer && expandedId_ == 0) state |= MF_GRAYED;
}

HRESULT CRootItem::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandConnectToAnotherComputer) return ConnectToAnotherComputer();
    return S_OK;
}

void CRootItem::MakeScopeChildren(CScopeCallback& callback)
{
    callback.Add(new CUsersNode(owner_));
    callback.Add(new CCurrentCallsNode(owner_, this));
    callback.Add(new CPickupGroupsNode(owner_));
    callback.Add(new CTranslatorNode(owner_, nullptr, std::nullopt));
    callback.Add(new CSipPhonesNode(owner_));
}

HRESULT CRootItem::ConnectToAnotherComputer()
{
    CComputerNameDialog dialog(owner_->MainWindow());
    if (Prompter().RunDialog(dialog) != QDialog::Accepted) return S_OK;
    return ChangeComputer(dialog.ComputerName().toStdU16String());
}

HRESULT CRootItem::ChangeComputer(const std::u16string& entered)
{
    // This machine is always stored as the empty name, however it was typed. Any other name is
    // kept as entered, so "PBX2" stays "PBX2" and also appears in the title.
    const std::u16string name = IsLocalComputer(entered) ? std::u16string() : entered;
    owner_->Server().SetComputerName(name);
    // The virtual PBX of the computer before is of no use to the new one.
    pbx_.ResetConnection();
    // Must be set before SetItem below: MMC_CALLBACK makes the console ask for the name through
    // the item, not take it from the structure.
    displayName_ = FormatText(IDS_RESOURCES_ON, {name.empty() ? Text(IDS_LOCAL) : name});
    if (ScopeId() && owner_->NameSpace()) {
        SCOPEDATAITEM item;
        item.mask = SDI_STR;
        item.ID = ScopeId();
        item.displayname = MMC_CALLBACK;
        if (const HRESULT hr = owner_->NameSpace()->SetItem(&item); FAILED(hr)) throw ComError(hr);
    }
    // The connections already belong to the new name here, so the rebuilt children read from the
    // new computer.
    return OnRefresh(0, 0);
}

} // namespace KELvo::ServerConsole
