/*
 * Routes the console's calls to the items of a snap-in. Each call brings a data object, a cookie
 * or an lParam; the cores turn it into a CItemBase and let that item answer. An item is identified
 * by its address, which is checked with IsLiveItem before it is used as a pointer. CSnapinCore
 * holds the root item and the scope tree's state, while CComponentCore serves one view and finds
 * items through data_. Failures travel as HRESULTs, or as exceptions inside ComBoundary.
 */
#include "Components/Mmc/ConsoleUi/SnapinBase.h"

#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Components/Mmc/ConsoleUi/SnapinState.h"
#include "Platform/Ui/Console/DataObject.h"

#include <dlfcn.h>

#include <string>

namespace KELvo {

using namespace Platform;

namespace {

// For use inside ComBoundary, where a throw ends the whole step. Success codes such as S_FALSE
// pass without effect.
void Raise(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

// A data object whose address lies in -10 … 0 is one of the console's special ones.
bool IsSpecial(const IDataObject* dataObject)
{
    // -3 is special and -11 is not; null counts as special as well. Such a pointer refers to no
    // object, so it has to be tested before any method is called through it.
    const auto value = reinterpret_cast<std::intptr_t>(dataObject);
    return value >= -10 && value <= 0;
}

// The folder of the module this code is linked into.
std::u16string ModuleFolder()
{
    // Looking up this function's own address finds the file that contains it: "/opt/kelvo/ui.so"
    // gives "/opt/kelvo", a bare "ui.so" gives ".". A failed lookup gives an empty string.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return Utf8ToUtf16(path);
}

} // namespace

// ---- CSnapinCore -----------------------------------------------------------------------

CSnapinCore::~CSnapinCore() { DeleteRoot(); }

// The root is made on first request and kept until DeleteRoot; the next call after that builds a
// new one.
CItemBase* CSnapinCore::RootItem()
{
    if (!root_) root_ = CreateRootItem();
    return root_;
}

void CSnapinCore::DeleteRoot()
{
    // The member is emptied before the release, so a nested DeleteRoot finds nothing left to
    // release twice.
    if (CItemBase* root = std::exchange(root_, nullptr)) root->Release(0);
}

// The map holds plain addresses and owns nothing. An item has to be unregistered before it dies,
// or FindScopeItem would hand out a dangling pointer.
void CSnapinCore::RegisterScopeItem(CItemBase* item) { scopeItems_[reinterpret_cast<std::intptr_t>(item)] = item; }
void CSnapinCore::UnregisterScopeItem(CItemBase* item) { scopeItems_.erase(reinterpret_cast<std::intptr_t>(item)); }
CItemBase* CSnapinCore::FindScopeItem(std::intptr_t key) const
{
    const auto it = scopeItems_.find(key);
    return it == scopeItems_.end() ? nullptr : it->second;
}

// Recovers the item behind a data object. Both outputs are optional and are written only on
// success; cookie 0 stands for the root item.
HRESULT CSnapinCore::GetDataClass(IDataObject* dataObject, CItemBase** item, DATA_OBJECT_TYPES* type)
{
    if (!dataObject) return E_POINTER;
    // Tested before ItemOf, which is given a real object only. The separate code lets a caller
    // tell this case from an item that is gone.
    if (IsSpecial(dataObject)) return E_NOTIMPL;
    MMC_COOKIE cookie = 0;
    DATA_OBJECT_TYPES t = CCT_UNINITIALIZED;
    if (!ItemOf(dataObject, &cookie, &t)) return E_UNEXPECTED;
    // A cookie is an item's address: only one of this snap-in's live items is taken for one.
    CItemBase* found = cookie == 0 ? RootItem() : IsLiveItem(reinterpret_cast<void*>(cookie))
                                                      ? reinterpret_cast<CItemBase*>(cookie)
                                                      : nullptr;
    if (!found) return E_UNEXPECTED;
    if (item) *item = found;
    if (type) *type = t;
    return S_OK;
}

// With these zeros DoInitialize finishes without asking the console for its image list.
void CSnapinCore::GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask)
{
    *small = 0;
    *large = 0;
    *mask = 0;
}

HRESULT CSnapinCore::DoInitialize(Platform::IUnknown* console)
{
    if (!console) return E_POINTER;
    ComPtr<IConsole2> own;
    HRESULT hr = console->QueryInterface(IID_IConsole2, own.PutVoid());
    if (FAILED(hr)) return hr;
    // The result is not tested here: initialization goes on without a namespace, and
    // InsertRootUnder answers E_UNEXPECTED when it is missing.
    console->QueryInterface(IID_IConsoleNameSpace2, nameSpace_.PutVoid());
    console_ = own;
    return ComBoundary([&] {
        Raise(console_->GetMainWindow(&mainWindow_));
        RootItem();
        HBITMAP small = 0, large = 0;
        COLORREF mask = 0;
        GetScopeImageStrip(&small, &large, &mask);
        // Both sizes are needed; with either one absent the image step is skipped and
        // initialization succeeds.
        if (!small || !large) return S_OK;
        ComPtr<IImageList> images;
        HRESULT r = console_->QueryScopeImageList(images.Put());
        if (FAILED(r)) return r;
        LONG_PTR s = small, l = large;
        r = images->ImageListSetStrip(&s, &l, 0, mask);
        // Any success code is reduced to S_OK.
        return FAILED(r) ? r : S_OK;
    });
}

// The order of the tests matters: first a reset of the root, then the expansion of a node this
// snap-in extends, then the item behind the data object. Without a data object only a property
// change has an effect.
HRESULT CSnapinCore::DoNotify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    return ComBoundary([&]() -> HRESULT {
        // The nonzero test keeps an arg of 0 from matching while no root is inserted. With the
        // root under handle 7, a removal for 9 resets nothing. There is no return after the reset,
        // so the event still goes on to the code below.
        if (event == MMCN_REMOVE_CHILDREN && rootScope_ != 0 && arg == rootScope_) {
            // The node this snap-in's root was inserted under lost its children: the root
            // starts again, to be inserted by the next expand.
            Connection().DisconnectAll();
            DeleteRoot();
            rootScope_ = 0;
            // Both copies of the handle have to be cleared, because InsertRootUnder refuses when
            // either is nonzero.
            Connection().SetRootScopeHandle(0);
            RootItem();
        }
        if (dataObject) {
            // An extended node belongs to another snap-in, so its data object has to be caught by
            // node type before GetDataClass looks for one of this snap-in's items in it.
            if (event == MMCN_EXPAND && !IsSpecial(dataObject)) {
                GUID nodeType = GUID_NULL;
                if (SUCCEEDED(dataObject->GetNodeType(&nodeType)) && Connection().ExtendsNodeType(nodeType))
                    return InsertRootUnder(dataObject, param);
            }
            CItemBase* item = nullptr;
            DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
            const HRESULT hr = GetDataClass(dataObject, &item, &type);
            if (FAILED(hr)) return hr;
            return item->Notify(event, arg, param, console_.Get(), type);
        }
        if (event == MMCN_PROPERTY_CHANGE) return DeliverPropertyChange(arg, param, console_.Get(), CCT_SCOPE);
        return S_OK;
    });
}

// Runs for each expansion of an extended node. The connection hears of the parent every time, but
// the root is inserted only once; later calls end with S_FALSE.
HRESULT CSnapinCore::InsertRootUnder(IDataObject* expanded, HSCOPEITEM parent)
{
    Connection().ConnectToParent(expanded);
    if (rootScope_ != 0 || Connection().RootScopeHandle() != 0) return S_FALSE;
    // Checked before the handle is recorded, so a missing namespace does not mark the root as
    // inserted.
    if (!nameSpace_) return E_UNEXPECTED;
    rootScope_ = parent;
    Connection().SetRootScopeHandle(parent);
    CItemBase* root = RootItem();
    // The relative ID tells the console under which node to insert the item.
    root->ScopeData().relativeID = parent;
    return nameSpace_->InsertItem(&root->ScopeData());
}

// Hands a property page's change to its item and then calls completed, if set, also when the item
// is gone (result E_UNEXPECTED) or throws. Only a null record ends without that call.
HRESULT CSnapinCore::DeliverPropertyChange(LPARAM arg, LPARAM param, IConsole* console, DATA_OBJECT_TYPES type)
{
    auto* record = reinterpret_cast<CPropertyChangeRecord*>(param);
    if (!record) return E_INVALIDARG;
    HRESULT hr = E_UNEXPECTED;
    try {
        // The record holds a bare pointer, and the item may have been deleted since the record was
        // filled.
        if (record->item && IsLiveItem(record->item))
            hr = record->item->Notify(MMCN_PROPERTY_CHANGE, arg, param, console, type);
    } catch (...) {
        // The page hears that the change was taken whatever the item made of it.
        if (record->completed) record->completed();
        // Passed on so that the caller's ComBoundary still sees the failure.
        throw;
    }
    if (record->completed) record->completed();
    return hr;
}

// The connections close and the root is released while console_ and nameSpace_ are still held; the
// pointers are dropped last.
HRESULT CSnapinCore::DoDestroy()
{
    return ComBoundary([&] {
        Connection().DisconnectAll();
        DeleteRoot();
        rootScope_ = 0;
        console_ = nullptr;
        nameSpace_ = nullptr;
        mainWindow_ = nullptr;
        return S_OK;
    });
}

HRESULT CSnapinCore::DoQueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    return ComBoundary([&] {
        // A cookie is cast back to CItemBase without adjustment, so it has to be the address of
        // the CItemBase part itself. A stale address gives E_UNEXPECTED.
        CItemBase* item = cookie == 0 ? RootItem() : IsLiveItem(reinterpret_cast<void*>(cookie))
                                                         ? reinterpret_cast<CItemBase*>(cookie)
                                                         : nullptr;
        if (!item) return E_UNEXPECTED;
        return item->GetDataObject(out, type);
    });
}

HRESULT CSnapinCore::DoGetDisplayInfo(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    return ComBoundary([&] {
        // The lParam of a scope node follows the cookie's rule: 0 is the root, anything else the
        // address of a live item.
        CItemBase* found = item->lParam == 0 ? RootItem() : IsLiveItem(reinterpret_cast<void*>(item->lParam))
                                                                ? reinterpret_cast<CItemBase*>(item->lParam)
                                                                : nullptr;
        if (!found) return E_UNEXPECTED;
        return found->GetScopePaneInfo(item);
    });
}

HRESULT CSnapinCore::DoCompareObjects(IDataObject* a, IDataObject* b)
{
    CItemBase *first = nullptr, *second = nullptr;
    HRESULT hr = GetDataClass(a, &first, nullptr);
    if (FAILED(hr)) return hr;
    hr = GetDataClass(b, &second, nullptr);
    if (FAILED(hr)) return hr;
    // Items are compared by identity, so two data objects of one item are equal even when their
    // types differ.
    return first == second ? S_OK : S_FALSE;
}

// The request of a data object's item: E_POINTER for none, the failure of recovering the
// item, else what the item answers.
template <class F>
HRESULT CSnapinCore::ForItem(IDataObject* dataObject, F&& ask)
{
    if (!dataObject) return E_POINTER;
    return ComBoundary([&] {
        CItemBase* item = nullptr;
        DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
        const HRESULT hr = GetDataClass(dataObject, &item, &type);
        // The item is asked inside the boundary and only after it was found live, so the callers
        // below need no checks of their own.
        return FAILED(hr) ? hr : ask(item, type);
    });
}

HRESULT CSnapinCore::DoCreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject)
{
    return ForItem(dataObject, [&](CItemBase* item, DATA_OBJECT_TYPES type) {
        return item->CreatePropertyPages(provider, handle, type);
    });
}

HRESULT CSnapinCore::DoQueryPagesFor(IDataObject* dataObject)
{
    return ForItem(dataObject, [](CItemBase* item, DATA_OBJECT_TYPES type) { return item->QueryPagesFor(type); });
}

HRESULT CSnapinCore::DoAddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed)
{
    return ForItem(dataObject, [&](CItemBase* item, DATA_OBJECT_TYPES type) {
        return item->AddMenuItems(callback, allowed, type);
    });
}

// The item's result is returned unchanged and a null data object is an error, unlike in
// CComponentCore::DoCommand.
HRESULT CSnapinCore::DoCommand(long commandId, IDataObject* dataObject)
{
    return ForItem(dataObject, [&](CItemBase* item, DATA_OBJECT_TYPES type) { return item->Command(commandId, type); });
}

// The topic is a folder beside the module, not a single file. The string is task memory, which the
// caller frees.
HRESULT CSnapinCore::DoGetHelpTopic(LPOLESTR* topic)
{
    if (!topic) return E_POINTER;
    *topic = CoTaskMemText(ModuleFolder() + u"/KelvoCallCenterServer/");
    return *topic ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSnapinCore::DoLoad(IStream* stream)
{
    if (!stream) return E_POINTER;
    return ComBoundary([&] { return LoadSnapinState(Bag(), Connection(), stream); });
}

HRESULT CSnapinCore::DoSave(IStream* stream, BOOL clearDirty)
{
    if (!stream) return E_POINTER;
    // The bag and the connection are saved together, so DoLoad has to be given the same pair.
    return ComBoundary([&] { return SaveSnapinState(Bag(), Connection(), stream, clearDirty); });
}

// ---- CComponentCore ----------------------------------------------------------------------

CComponentCore::~CComponentCore() = default;

// The console has to be held before its header control can be set on it. DoDestroy undoes the
// steps in the opposite order.
HRESULT CComponentCore::DoInitialize(IConsole* console)
{
    if (!console) return E_POINTER;
    HRESULT hr = console->QueryInterface(IID_IConsole2, console_.PutVoid());
    if (FAILED(hr)) return hr;
    hr = console->QueryInterface(IID_IHeaderCtrl2, header_.PutVoid());
    if (FAILED(hr)) return hr;
    return console_->SetHeader(header_.Get());
}

// Finds the item whose contents this view shows by asking the namespace for the lParam of
// current_. With nothing shown (-1), a failed lookup or an lParam of 0, the root stands in. A
// stale address gives null, not the root.
CItemBase* CComponentCore::ShownScopeItem()
{
    if (!data_) return nullptr;
    ComPtr<IConsoleNameSpace2> space;
    if (current_ != -1 && console_ && SUCCEEDED(console_->QueryInterface(IID_IConsoleNameSpace2, space.PutVoid()))) {
        SCOPEDATAITEM item;
        item.mask = SDI_PARAM;
        item.ID = current_;
        if (SUCCEEDED(space->GetItem(&item)) && item.lParam != 0)
            return data_->IsLiveItem(reinterpret_cast<void*>(item.lParam)) ? reinterpret_cast<CItemBase*>(item.lParam)
                                                                            : nullptr;
    }
    return data_->RootItem();
}

HRESULT CComponentCore::DoNotify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    if (!data_) return E_UNEXPECTED;
    return ComBoundary([&]() -> HRESULT {
        // A refresh of an extended parent goes to the connection. As with expansion, this is
        // settled by node type before an item is looked for.
        if (event == MMCN_REFRESH && dataObject && !IsSpecial(dataObject) && data_->RootItem()) {
            GUID nodeType = GUID_NULL;
            if (SUCCEEDED(dataObject->GetNodeType(&nodeType)) && data_->Connection().ExtendsNodeType(nodeType))
                return data_->Connection().OnParentRefresh();
        }
        // current_ is updated before the item hears of the show, so ShownScopeItem already agrees
        // with the event while the item handles it.
        if (event == MMCN_SHOW) {
            if (arg) {
                current_ = param;
            } else {
                current_ = -1;
                selection_ = 0;
            }
        }
        if (event == MMCN_VIEW_CHANGE) {
            CItemBase* item = nullptr;
            DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
            const HRESULT hr = data_->GetDataClass(dataObject, &item, &type);
            if (FAILED(hr)) return hr;
            const LPARAM hint = param;
            // Only hints from lowestViewHint_ to -1 reach an item; others are ignored with
            // success. Hint -1 goes to the item in every view. With current_ 12, a hint of -3 for
            // an item whose scope ID is 15 stops at the next test.
            if (hint < lowestViewHint_ || hint >= 0) return S_OK;
            // A refresh and an insertion concern only the views that show the item.
            if (hint <= -3 && current_ != item->ScopeId()) return S_OK;
            return item->Notify(MMCN_VIEW_CHANGE, arg, hint, console_.Get(), type);
        }
        if (dataObject) {
            ComPtr<IMultiSelectData> multiple;
            // A selection of several rows is recognized by its interface. The owner's address is
            // looked up among the registered scope items, and any answer but S_OK from
            // OnMultiSelect lets the event continue as one for a single item.
            if (!IsSpecial(dataObject) &&
                SUCCEEDED(dataObject->QueryInterface(IMultiSelectData::iid, multiple.PutVoid()))) {
                std::intptr_t owner = 0;
                if (SUCCEEDED(multiple->GetOwner(&owner)))
                    if (CItemBase* item = data_->FindScopeItem(owner))
                        if (item->OnMultiSelect(event, arg, param, console_.Get()) == S_OK) return S_OK;
            }
            CItemBase* item = nullptr;
            DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
            const HRESULT hr = data_->GetDataClass(dataObject, &item, &type);
            if (FAILED(hr)) return hr;
            // A node shown before it was expanded learns its handle from the show.
            if (event == MMCN_SHOW && arg && item->ScopeId() == 0 && type == CCT_SCOPE) item->ScopeData().ID = param;
            return item->Notify(event, arg, param, console_.Get(), type);
        }
        // A delete without a data object is treated as a multiple selection of the scope item
        // shown.
        if (event == MMCN_DELETE) {
            CItemBase* shown = ShownScopeItem();
            return shown ? shown->OnMultiSelect(MMCN_DELETE, arg, param, console_.Get()) : S_OK;
        }
        if (event == MMCN_PROPERTY_CHANGE) {
            auto* record = reinterpret_cast<CPropertyChangeRecord*>(param);
            // The pointer is copied out first, because the record is not read again once completed
            // has been called.
            CItemBase* item = record ? record->item : nullptr;
            HRESULT hr = data_->DeliverPropertyChange(arg, param, console_.Get(), CCT_RESULT);
            // The item may have been deleted while it handled the change, so it is checked again
            // before it is used.
            if (FAILED(hr) || !item || !data_->IsLiveItem(item)) return hr;
            ComPtr<IDataObject> changed;
            hr = item->GetDataObject(changed.Put(), CCT_RESULT);
            if (FAILED(hr)) return hr;
            // The -1 comes back to the views as the hint of MMCN_VIEW_CHANGE, where the branch
            // above takes it.
            return console_->UpdateAllViews(changed.Get(), 0, -1);
        }
        return S_OK;
    });
}

HRESULT CComponentCore::DoDestroy()
{
    // The header is taken off while the console is still held; after the next line there would be
    // nothing to call.
    if (console_) console_->SetHeader(nullptr);
    console_ = nullptr;
    header_ = nullptr;
    current_ = -1;
    return S_OK;
}

HRESULT CComponentCore::DoQueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!data_) return E_UNEXPECTED;
    return ComBoundary([&] {
        // This cookie is a marker, not an address, so it is handled before any lookup. Detach
        // passes the reference on to the caller.
        if (cookie == MMC_MULTI_SELECT_COOKIE) {
            CItemBase* owner = ShownScopeItem();
            if (!owner) return E_UNEXPECTED;
            *out = CMultiSelectDataObjectImpl::Make(console_.Get(), owner).Detach();
            return S_OK;
        }
        if (type == CCT_RESULT) {
            // A row that left this view's pane has no data object any more.
            ComPtr<IResultData> pane;
            HRESULTITEM row = 0;
            if (!console_ || FAILED(console_->QueryInterface(IID_IResultData, pane.PutVoid())) ||
                FAILED(pane->FindItemByLParam(cookie, &row)))
                return S_OK;
        }
        // Zero does not mean the root here, unlike in CSnapinCore::DoQueryDataObject.
        if (cookie == 0) return E_UNEXPECTED;
        if (!data_->IsLiveItem(reinterpret_cast<void*>(cookie))) return E_UNEXPECTED;
        return reinterpret_cast<CItemBase*>(cookie)->GetDataObject(out, type);
    });
}

HRESULT CComponentCore::DoGetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_NONE;
    // Cookie 0 keeps the defaults set above: no custom view and no options.
    if (cookie == 0 || !data_) return S_OK;
    if (!data_->IsLiveItem(reinterpret_cast<void*>(cookie))) return E_UNEXPECTED;
    return reinterpret_cast<CItemBase*>(cookie)->GetResultViewType(viewType, options);
}

HRESULT CComponentCore::DoGetDisplayInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (!data_) return E_UNEXPECTED;
    return ComBoundary([&] {
        // A row whose lParam is 0 or no longer names a live item is described by the scope item
        // shown in the view.
        CItemBase* found = item->lParam && data_->IsLiveItem(reinterpret_cast<void*>(item->lParam))
                               ? reinterpret_cast<CItemBase*>(item->lParam)
                               : ShownScopeItem();
        if (!found) return E_UNEXPECTED;
        return found->GetResultPaneInfo(item);
    });
}

// Answers the newer query through the item's older GetResultViewType. Here cookie 0 asks the root
// item instead of giving defaults.
HRESULT CComponentCore::DoGetResultViewType2(MMC_COOKIE cookie, PRESULT_VIEW_TYPE_INFO info)
{
    if (!info) return E_POINTER;
    if (!data_) return E_UNEXPECTED;
    return ComBoundary([&] {
        CItemBase* item = cookie == 0 ? data_->RootItem() : data_->IsLiveItem(reinterpret_cast<void*>(cookie))
                                                                ? reinterpret_cast<CItemBase*>(cookie)
                                                                : nullptr;
        if (!item) return E_UNEXPECTED;
        // Defaults for an item that succeeds without setting them: no description and no options.
        LPOLESTR viewType = nullptr;
        long options = 0;
        const HRESULT hr = item->GetResultViewType(&viewType, &options);
        if (FAILED(hr)) return hr;
        info->pstrPersistableViewDescription = viewType;
        info->eViewType = MMC_VIEW_TYPE_LIST;
        info->dwListOptions = static_cast<DWORD>(options);
        return S_OK;
    });
}

HRESULT CComponentCore::DoCommand(long commandId, IDataObject* dataObject)
{
    if (!dataObject) return S_OK;
    if (!data_) return E_UNEXPECTED;
    return ComBoundary([&] {
        CItemBase* item = nullptr;
        DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
        HRESULT hr = data_->GetDataClass(dataObject, &item, &type);
        if (FAILED(hr)) return hr;
        if (type == CCT_RESULT) {
            // A command for a row this view no longer shows does nothing.
            ComPtr<IResultData> pane;
            HRESULTITEM row = 0;
            // The row is looked up by the lParam the item keeps in its result data, so the same
            // command can act in one view and be ignored in another.
            if (!console_ || FAILED(console_->QueryInterface(IID_IResultData, pane.PutVoid())) ||
                FAILED(pane->FindItemByLParam(item->ResultData().lParam, &row)))
                return S_OK;
        }
        hr = item->Command(commandId, type);
        // The console gets S_OK for any success code of the item.
        return FAILED(hr) ? hr : S_OK;
    });
}

// Orders two rows by the text each item gives for the clicked column. If an item is gone or fails,
// the rows count as equal and the call still succeeds, so the sort can go on.
HRESULT CComponentCore::DoCompare(RDCOMPARE* compare, int* result)
{
    if (!result) return E_POINTER;
    *result = 0;
    if (!compare || !compare->prdch1 || !compare->prdch2 || !data_) return S_OK;
    try {
        auto text = [&](const RDITEMHDR* header) {
            const auto cookie = header->cookie;
            if (!data_->IsLiveItem(reinterpret_cast<void*>(cookie))) throw ComError(E_UNEXPECTED);
            RESULTDATAITEM row;
            row.mask = RDI_STR;
            row.nCol = compare->nColumn;
            row.bScopeItem = (header->dwFlags & RDCI_ScopeItem) != 0;
            row.lParam = cookie;
            const HRESULT hr = reinterpret_cast<CItemBase*>(cookie)->GetResultPaneInfo(&row);
            if (FAILED(hr)) throw ComError(hr);
            // Copied at once, so the second row's request may reuse the buffer behind str. A null
            // text sorts as an empty one.
            return row.str ? std::u16string(row.str) : std::u16string();
        };
        const std::u16string a = text(compare->prdch1);
        const std::u16string b = text(compare->prdch2);
        *result = ConsoleUi::NaturalCompare(a, b, false);
    } catch (...) {
        *result = 0;
    }
    return S_OK;
}

} // namespace KELvo
