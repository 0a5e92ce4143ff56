/*
 * Carries out the default behaviour of the snap-in's items: menus, deletion, view updates, help,
 * the message view and the link to open property pages. Deleting a selection runs through a site
 * object that lends the shared loop this container and its console. An item announces a change
 * through UpdateAllViews, and the hint sent with it comes back to OnViewChange, which updates the
 * row. Items and pages point at each other, so an item must make its pages forget it before it
 * goes.
 */
#include "Components/Mmc/ServerConsole/ItemFramework.h"

#include "Components/Mmc/ServerConsole/ErrorTexts.h"

#include "Components/Common/Module/HelpTopics.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Mmc/ServerConsole/ServerConnection.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Prompter.h"

#include <algorithm>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

void Raise(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

// The result is null both for a null source and for an interface the object lacks, so callers test
// the pointer instead of a result code.
template <class I>
ComPtr<I> Query(Platform::IUnknown* from)
{
    ComPtr<I> out;
    if (from) from->QueryInterface(IidOf<I>(), out.PutVoid());
    return out;
}

bool AskYesNo(CItemBase& item, unsigned textId)
{
    QWidget* owner = item.Snapin() ? item.Snapin()->MainWindow() : nullptr;
    return Ui::Prompter().ShowMessage(owner, QString::fromStdU16String(Text(textId)), SnapinTitle(),
                                      Ui::MessageIcon::Question, Ui::MessageButtons::YesNo,
                                      Ui::DefaultButton::Second) == Ui::MessageAnswer::Yes;
}

// What a container gives the multiple delete: the selection of its view, that view's status
// bar, and questions and errors through the prompter.
class CContainerDeleteSite final : public IMultiDeleteSite {
public:
    CContainerDeleteSite(CServerResultContainer& container, IConsole* console)
        : container_(container), console_(console), bar_(Query<IConsole2>(console))
    {
    }
    bool ConfirmDeleteMany() override { return container_.ConfirmDeleteMany(console_); }
    std::vector<std::intptr_t> SelectedItems() override
    {
        const std::vector<LPARAM> rows = SelectedResultItems(console_);
        return {rows.begin(), rows.end()};
    }
    bool HasStatus() override { return bar_ != nullptr; }
    void SetStatusText(const std::u16string& text) override
    {
        // The console's method takes a non-const string pointer, hence the writable copy.
        std::u16string copy = text;
        Raise(bar_->SetStatusText(copy.data()));
    }
    bool AskYesNo(const std::u16string& text) override { return container_.AskToBreak(text); }
    void DeleteItem(std::intptr_t cookie) override
    {
        void* item = reinterpret_cast<void*>(cookie);
        // A row that went meanwhile (another view, a refresh) is passed over.
        if (!container_.Snapin() || !container_.Snapin()->IsLiveItem(item)) return;
        // The cookie holds a CItemBase address, so it is cast to exactly that type. CServerItem
        // has CItemBase as a virtual base and can be reached from it only by dynamic_cast.
        auto* row = static_cast<CItemBase*>(item);
        // CServerItem is tried first so that an overridden DeleteItem runs. A plain framework row
        // is just removed by its parent, and an item that is neither is left alone.
        if (auto* own = dynamic_cast<CServerItem*>(row)) return own->DeleteItem(console_);
        if (auto* plain = dynamic_cast<CResultItem*>(row)) return plain->RemoveFromParent(console_);
    }
    void ReportError(const ComError& error) override { container_.OnError(error); }

private:
    CServerResultContainer& container_;
    IConsole* console_;
    ComPtr<IConsole2> bar_;
};

} // namespace

bool CServerResultContainer::DeleteSelectedResultChildren(IConsole* console)
{
    CContainerDeleteSite site(*this, console);
    // The loop reports failures through the site and always answers S_OK, so its result is not
    // looked at.
    DeleteSelectedItems(site, DeleteTexts());
    return false;
}

bool CServerResultContainer::AskToBreak(const std::u16string& text)
{
    QWidget* owner = Snapin() ? Snapin()->MainWindow() : nullptr;
    return Ui::Prompter().ShowMessage(owner, QString::fromStdU16String(text), SnapinTitle(), Ui::MessageIcon::Exclamation,
                                      Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
}

HRESULT CServerResultContainer::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event == MMCN_DELETE) return CItemBase::OnMultiSelect(event, arg, param, console);
    if (event != MMCN_SELECT) return S_FALSE;
    try {
        // The high word of arg tells selecting from deselecting: 0x00010000 gives 1 and enables
        // Delete, while 0 leaves the verbs as they are.
        if (((arg >> 16) & 0xFFFF) == 1 && console) {
            ComPtr<IConsoleVerb> verbs;
            Raise(console->QueryConsoleVerb(verbs.Put()));
            Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
        }
    } catch (const ComError& e) {
        // A verb that could not be enabled is shown as an error, and the event still counts as
        // handled.
        OnError(e);
    }
    return S_OK;
}

CServerItem::~CServerItem() { ClosePagesOfItem(); }

bool CServerItem::ConfirmDelete(IConsole*) { return AskYesNo(*this, IDS_CONFIRM_DELETE); }

bool CServerItem::ConfirmDeleteMany(IConsole*) { return AskYesNo(*this, IDS_CONFIRM_DELETE_MANY); }

void CServerItem::DeleteItem(IConsole* console)
{
    // The row side is tried before the node side. Either removal ends the item, so each branch
    // returns at once and touches no member afterwards.
    if (auto* row = dynamic_cast<CResultItem*>(this)) return row->RemoveFromParent(console);
    if (auto* node = dynamic_cast<CScopeItem*>(this)) return node->RemoveFromParent();
    throw ComError(E_FAIL, u"Assertion failed - m_pParent != NULL");
}

HRESULT CServerItem::OnDelete(IConsole* console)
{
    if (!ConfirmDelete(console)) return S_FALSE;
    // The item is gone after this: nothing of it may be touched.
    DeleteItem(console);
    return S_OK;
}

HRESULT CServerItem::OnShow(IConsole* console, bool shown)
{
    if (!UsesMessageView()) return CItemBase::OnShow(console, shown);
    // Hiding needs no work, because the view is filled anew each time it is shown.
    if (!shown || !console) return S_OK;
    ComPtr<Platform::IUnknown> view;
    Raise(console->QueryResultView(view.Put()));
    ComPtr<IMessageView> message = Query<IMessageView>(view.Get());
    // The pane may hold something other than the message view; without this check the fill hook
    // would be handed a null pointer.
    if (!message) throw ComError(E_NOINTERFACE);
    FillMessageView(message.Get());
    return S_OK;
}

HRESULT CServerItem::OnContextHelp()
{
    QWidget* owner = Snapin() ? Snapin()->MainWindow() : nullptr;
    ConsoleUi::CHelpPrompter help(owner, QString::fromStdU16String(Text(IDS_HELP_CANT_OPEN)));
    const int dialogId = HelpDialogId();
    ShowHelpTopic(help, HelpFolder() + u"/" + HelpTopic(dialogId, 0), kHelpReference, dialogId, 0);
    return S_OK;
}

HRESULT CServerItem::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    if (!UsesMessageView()) return CItemBase::GetResultViewType(viewType, options);
    *options = MMC_VIEW_OPTIONS_NONE;
    *viewType = Ui::CoTaskMemText(GuidToString16(CLSID_DesktopMessageView));
    // The string comes from the COM task allocator because the console frees it; null means that
    // the allocation failed.
    return *viewType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CServerItem::OnViewChange(IConsole* console, LPARAM arg, LPARAM hint)
{
    // Only two hints are handled here: -1 refreshes this item's row, and -6 inserts the child
    // whose address is in arg.
    if (hint != -1 && hint != -6) return CItemBase::OnViewChange(console, arg, hint);
    ComPtr<IResultData> pane = Query<IResultData>(console);
    if (!pane) return S_OK;
    if (hint == -1) {
        // The row's texts are asked again; its image is the one the item holds now.
        HRESULTITEM row = 0;
        // The hint goes to every view, and one that does not list this item finds no row and has
        // nothing to update.
        if (pane->FindItemByLParam(m_resultDataItem.lParam, &row) != S_OK) return S_OK;
        Raise(pane->UpdateItem(row));
        RESULTDATAITEM image;
        // With only the image in the mask, SetItem leaves the row's other data as they are.
        image.mask = RDI_IMAGE;
        image.itemID = row;
        image.nImage = m_resultDataItem.nImage;
        Raise(pane->SetItem(&image));
        return S_OK;
    }
    // The address in arg is checked against the live items before it is dereferenced, since the
    // child may have gone after the hint was sent.
    if (!arg || !Snapin() || !Snapin()->IsLiveItem(reinterpret_cast<void*>(arg))) return S_OK;
    RESULTDATAITEM& child = reinterpret_cast<CItemBase*>(arg)->ResultData();
    Raise(pane->InsertItem(&child));
    // The child's stored sort: the column in the high half, the options in the low one.
    const int sort = child.iIndent;
    // A stored value of 0x00020001 sorts by column 2 with options 1; a negative one leaves the new
    // row where it was inserted.
    if (sort >= 0) Raise(pane->Sort((sort >> 16) & 0xFFFF, static_cast<DWORD>(sort & 0xFFFF), 0));
    return S_OK;
}

void CServerItem::OnError(const ComError& error) { ReportError(Snapin() ? Snapin()->MainWindow() : nullptr, error); }

void CServerItem::Release(DWORD flags)
{
    // The pages go first because they keep plain pointers to this item. The destructor makes the
    // same call for items that end without Release; after Release it finds an empty list.
    ClosePagesOfItem();
    CItemBase::Release(flags);
}

long CServerItem::PageRequest(CSnapinPageBase& page, int code, void* data)
{
    void* object = page.PageObject();
    switch (code) {
    case kRequestApplying: return OnApplying(0, page, object, data) ? 1 : 0;
    case kRequestApplied: return OnApplied(0, page, object, data) ? 1 : 0;
    case kRequestInitialized: return OnPageRequest2(0, page, object, data) ? 1 : 0;
    default: break;
    }
    if (code >= kRequestCustomFirst) return OnCustomPageRequest(page, object, code, data);
    // Codes kept for the console's own use: answered, not executed.
    return 1;
}

void CServerItem::RegisterPage(CSnapinPageBase* page)
{
    if (!page) return;
    // A destroyed page leaves a null QPointer behind. Those are swept out before the search, which
    // then keeps each page in the list only once.
    pages_.erase(std::remove(pages_.begin(), pages_.end(), nullptr), pages_.end());
    if (std::find(pages_.begin(), pages_.end(), page) == pages_.end()) pages_.emplace_back(page);
}

void CServerItem::UnregisterPage(CSnapinPageBase* page)
{
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [page](const QPointer<CSnapinPageBase>& p) {
                     return !p || p == page;
                 }),
                 pages_.end());
}

void CServerItem::ClosePagesOfItem()
{
    // The loop runs over a local list, so a page that unregisters itself meanwhile changes only
    // the emptied member and cannot invalidate the iteration.
    const auto pages = std::move(pages_);
    pages_.clear();
    for (const QPointer<CSnapinPageBase>& page : pages)
        if (page) page->ForgetItem(this);
}

void CServerItem::UpdateResultItem()
{
    IConsole2* console = Snapin() ? Snapin()->Console() : nullptr;
    if (!console) throw ComError(E_UNEXPECTED);
    ComPtr<IDataObject> dataObject;
    Raise(GetDataObject(dataObject.Put(), CCT_RESULT));
    // Hint -1 leads to the refresh branch of OnViewChange, which finds the row from the item
    // itself, so the data argument stays 0.
    Raise(console->UpdateAllViews(dataObject.Get(), 0, -1));
}

std::vector<ItemMenuEntry> CServerItem::MenuEntries()
{
    std::vector<ItemMenuEntry> entries;
    const MenuResource* menu = Menu();
    if (!menu) return entries;
    // The index in the resource is also the offset from the first insertion point, as the four
    // console ids are consecutive: 0 is TOP and 3 is VIEW.
    for (std::size_t point = 0; point < menu->size(); ++point) {
        for (const MenuResourceItem& item : (*menu)[point]) {
            if (item.command == 0) continue; // a separator
            ItemMenuEntry entry;
            entry.insertionPoint = CCM_INSERTIONPOINTID_PRIMARY_TOP + static_cast<long>(point);
            entry.command = item.command;
            entry.text = Text(item.textId).substr(0, 128);
            entry.statusText = Text(static_cast<unsigned>(item.command)).substr(0, 256);
            entry.flags = item.state;
            // The hook runs after both cuts, so a text it sets is not shortened to 128 characters.
            UpdateMenuState(entry.command, entry.text, entry.flags);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void ShowState(const CPbxConnection& connection, IMessageView* view)
{
    if (!view) throw ComError(E_POINTER);
    // The local state keeps the title and body alive while the view reads them through c_str.
    const CPbxConnection::State state = connection.StateText();
    Raise(view->SetIcon(Icon_Error));
    Raise(view->SetTitleText(state.title.c_str()));
    Raise(view->SetBodyText(state.body.c_str()));
}

} // namespace KELvo::ServerConsole
