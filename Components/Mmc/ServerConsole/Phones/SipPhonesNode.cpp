/*
 * Runs the phone list of the console: the node builds one item per stored device, and each item
 * holds the editor for its phone and the texts of its row. Listing loads the provisioning
 * configuration once, then creates, loads and fills the items before handing them to the callback.
 * Creating an account and a deferred mark found on a tick read the whole list again, while
 * modifying one phone updates just its row. Items point back to the node and use its services, so
 * the node has to outlive them.
 */
#include "Components/Mmc/ServerConsole/Phones/SipPhonesNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/ConsoleUi/WaitCursor.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneConfigurationLoad.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Ui/Prompter.h"

namespace KELvo::ServerConsole {

using namespace Platform;

// ---- Node ------------------------------------------------------------------------------

CSipPhonesNode::CSipPhonesNode(CServerConsole* owner)
    : CItemBase(owner, kSipPhonesNodeType, u"Phones"), owner_(owner),
      services_(std::make_unique<ConsolePhoneServices>())
{
    m_scopeDataItem.nImage = 13;
    m_scopeDataItem.nOpenImage = 13;
    // Tells the console that the node has no child nodes in the tree; the phones appear in the
    // result pane only.
    m_scopeDataItem.cChildren = 0;
    viewOptions_ = MMC_VIEW_OPTIONS_MULTISELECT;
    // From here on the timer holds a raw pointer to this node, which the destructor has to take
    // back.
    owner_->Timer().Register(this);
}

CSipPhonesNode::~CSipPhonesNode()
{
    // Unregistering comes first, so that no tick can start a refresh while the items are being
    // released.
    owner_->Timer().Unregister(this);
    // The items go while services_ still exists: their devices were built with a reference to it,
    // and members are destroyed only after this body.
    ReleaseResultChildren(0);
}

CSipPhoneEditor::LocatorSource CSipPhonesNode::Locator()
{
    ConsolePhoneServices* services = services_.get();
    // Captures the services object and not the node; the locator is created when the source is
    // called, not here. The source must not be used after the node is gone.
    return [services] { return services->Locator(); };
}

std::u16string CSipPhonesNode::GetDisplayName()
{
    std::u16string name = Text(IDS_SIP_PHONES);
    return name.empty() ? u"Phones" : name;
}

void CSipPhonesNode::InsertColumns(IHeaderCtrl2* header)
{
    // The order must match SipPhoneRow::Column, because the index given to InsertColumn comes back
    // as the column of GetResultPaneColInfo. Title 0 stands for no string resource: that narrow
    // status column is headed "!".
    static constexpr std::pair<unsigned, int> columns[] = {
        {0, 20},
        {IDS_COLUMN_EXTENSION, 100},
        {IDS_USER_NAME_COLUMN, 120},
        {IDS_COLUMN_WORKSTATIONS, 150},
        {IDS_COLUMN_PHONE_MODEL, 110},
        {IDS_COLUMN_MAC_ADDRESS, 90},
        {IDS_COLUMN_IP_ADDRESS, 100},
        {IDS_COLUMN_LAST_REQUEST, 160},
        {IDS_COLUMN_REGISTER_EXPIRES, 180},
    };
    int index = 0;
    for (const auto& [title, width] : columns) {
        const std::u16string text = title ? Text(title) : std::u16string(u"!");
        CheckComResult(header->InsertColumn(index++, text.c_str(), LVCFMT_LEFT, width));
    }
}

void CSipPhonesNode::SetVerbs(IConsoleVerb* verbs) { CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1)); }

void CSipPhonesNode::SetStatus(IConsole* console, const std::u16string& text)
{
    // A console that does not offer IConsole2 has no status text to set and is passed over
    // silently.
    ComPtr<IConsole2> bar = ComPtr<IConsole>(console).As<IConsole2>();
    if (!bar) return;
    // SetStatusText takes a pointer to writable text, hence the copy of the const string.
    std::u16string copy = text;
    CheckComResult(bar->SetStatusText(copy.data()));
}

HRESULT CSipPhonesNode::OnSelect(IConsole* console, bool scope, bool select)
{
    const HRESULT hr = CItemBase::OnSelect(console, scope, select);
    SetStatus(console, select ? FormatText(IDS_SELECTED_ONE, {GetDisplayName()}) : GetDisplayName());
    return hr;
}

HRESULT CSipPhonesNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_MULTISELECT;
    return S_OK;
}

void CSipPhonesNode::MakeResultChildren(CResultCallback& callback)
{
    // Another computer's server is refused here, as every connection to it is; the phones
    // listed and written are this computer's.
    if (!owner_->Server().GetComputerName().empty()) (void)owner_->GetToolkitConnection();
    // Loaded once, when the phones are first listed (a failure is shown there, the list
    // then empty), so that a console that never opens the node is not asked about it.
    if (!configurationLoaded_) {
        // Set before the load, so a load that fails or throws is not repeated at each refresh.
        configurationLoaded_ = true;
        LoadPhoneConfiguration();
    }
    CProvisioning* provisioning = CProvisioning::GetInstance();
    if (!provisioning) return;
    std::vector<std::string> keys;
    provisioning->Store().ListDeviceKeys(keys);
    for (const std::string& key : keys) {
        auto item = std::make_unique<CSipPhoneItem>(this, key);
        // A device whose record does not load gets no row; the unique_ptr frees its item on
        // continue.
        if (!item->Device().Load()) continue;
        item->UpdateColumns();
        // release gives the item up to the callback, so nothing here may touch it afterwards.
        callback.Add(item.release());
    }
}

HRESULT CSipPhonesNode::OnRefresh(LPARAM, LPARAM) { return RefreshResultChildren(); }

HRESULT CSipPhonesNode::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event != MMCN_SELECT) return CServerResultContainer::OnMultiSelect(event, arg, param, console);
    try {
        // The high word of arg says whether items are being selected, the low word whether it
        // concerns the scope pane. 0x00010000 gives 1 and enables the verbs; 0 is a deselection
        // and changes nothing.
        if (((arg >> 16) & 0xFFFF) == 1 && console) {
            ComPtr<IConsoleVerb> verbs;
            CheckComResult(console->QueryConsoleVerb(verbs.Put()));
            CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
            CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
            const long long selected = static_cast<long long>(SelectedResultItems(console).size());
            SetStatus(console, FormatText(IDS_SELECTED_MANY, {GetDisplayName(), selected}));
        }
    } catch (const ComError& e) {
        // The error is reported here and the notification still answers S_OK.
        OnError(e);
    }
    return S_OK;
}

MultiDeleteTexts CSipPhonesNode::DeleteTexts()
{
    return {IDS_DELETE_PHONES_PROGRESS, IDS_DELETE_PHONES_BREAK, IDS_DELETE_USERS_CANCELED, IDS_DELETE_USERS_DONE};
}

bool CSipPhonesNode::AskToBreak(const std::u16string& text)
{
    // Only Yes breaks off the deletion; every other answer, including a closed box, lets it
    // continue.
    return Ui::Prompter().ShowMessage(nullptr, QString::fromStdU16String(text), SnapinTitle(),
                                      Ui::MessageIcon::Question, Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
}

// Menu 230: both commands at the top.
const MenuResource* CSipPhonesNode::Menu()
{
    // Static because the caller receives its address and reads it after this method has returned.
    static const MenuResource menu{{{{kCommandCreatePhoneAccount, IDS_MENU_CREATE_PHONE_ACCOUNT},
                                     {kCommandModifyDefaultSettings, IDS_MENU_MODIFY_DEFAULT_SETTINGS}},
                                    {{}},
                                    {{}},
                                    {{}}}};
    return &menu;
}

HRESULT CSipPhonesNode::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandCreatePhoneAccount) return CreatePhoneAccount();
    if (commandId == kCommandModifyDefaultSettings) EditDefaultSettings();
    return S_OK;
}

HRESULT CSipPhonesNode::CreatePhoneAccount()
{
    // This item never enters the list. It lends its device, with a fresh key, to the editor and is
    // gone on return; a saved account gets its row from the refresh, which lists the stored keys
    // anew.
    CSipPhoneItem created(this, {});
    if (EditPhoneAccount(created.Device(), true)) return OnRefresh(0, 0);
    return S_OK;
}

void CSipPhonesNode::OnTick(std::uint32_t)
{
    // Taking the mark also clears it, so one mark leads to one refresh and ticks without a mark
    // end here.
    if (!owner_->TakeDeferredRefresh(kDeferredPhonesRefresh)) return;
    try {
        OnRefresh(0, 0);
    } catch (const ComError& e) {
        // A refresh started by a tick has no command to report to, so a COM error is shown here
        // and does not reach the timer.
        OnError(e);
    }
}

// ---- Phone item ------------------------------------------------------------------------

CSipPhoneItem::CSipPhoneItem(CSipPhonesNode* node, std::string key)
    : CItemBase(node->Owner(), kSipPhoneItemType, u"Phone"), node_(node),
      device_(node->Services(), node->Locator())
{
    // A new account keeps the fresh key the device was made with.
    if (!key.empty()) device_.SetDeviceKey(std::move(key));
    m_resultDataItem.nImage = row_.image;
}

void CSipPhoneItem::UpdateColumns()
{
    // row_ is updated in place and not built anew, because the update can leave the expiry text as
    // it was and the earlier one then stays visible.
    UpdatePhoneRow(device_, row_);
    // The console draws from m_resultDataItem, so the image has to be copied after every update.
    m_resultDataItem.nImage = row_.image;
}

std::u16string CSipPhoneItem::GetResultPaneColInfo(int column)
{
    // The test for negative values must precede the cast, which would turn -1 into a huge index.
    // Columns outside the nine give an empty text.
    return column >= 0 && static_cast<std::size_t>(column) < row_.columns.size() ? row_.columns[column]
                                                                                 : std::u16string();
}

void CSipPhoneItem::SetVerbs(IConsoleVerb* verbs) { CheckComResult(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1)); }

HRESULT CSipPhoneItem::OnSelect(IConsole* console, bool scope, bool select)
{
    const HRESULT hr = CItemBase::OnSelect(console, scope, select);
    node_->SetStatus(console, select ? FormatText(IDS_SELECTED_ONE, {GetDisplayName()}) : GetDisplayName());
    return hr;
}

HRESULT CSipPhoneItem::OnRefresh(LPARAM, LPARAM)
{
    // Shows what device_ holds now without loading the record; UpdateResultItem then has the
    // console redraw the row.
    UpdateColumns();
    UpdateResultItem();
    return S_OK;
}

HRESULT CSipPhoneItem::OnDblClick()
{
    ModifyAccount();
    return S_OK;
}

// Menu 229: "Modify" at the top.
const MenuResource* CSipPhoneItem::Menu()
{
    static const MenuResource menu{{{{kCommandModifyPhone, IDS_MENU_MODIFY_PHONE}}, {{}}, {{}}, {{}}}};
    return &menu;
}

HRESULT CSipPhoneItem::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandModifyPhone) return ModifyAccount();
    return S_OK;
}

HRESULT CSipPhoneItem::ModifyAccount()
{
    // False marks an existing account. The row is refreshed only if the editor reports a change;
    // after a cancel it stays as it is.
    if (EditPhoneAccount(device_, false)) return OnRefresh(0, 0);
    return S_OK;
}

void CSipPhoneItem::DeleteItem(IConsole* console)
{
    if (console) node_->SetStatus(console, GetDisplayName());
    {
        // The wait cursor lasts for this block only and is gone before the row is removed below.
        ConsoleUi::WaitCursor wait;
        // Loads the record again so that Delete works on what is stored now, which may have
        // changed since the list was read.
        device_.Load();
        device_.Delete();
    }
    // Removes the row last, when the phone's own data has been dealt with.
    CServerItem::DeleteItem(console);
}

} // namespace KELvo::ServerConsole
