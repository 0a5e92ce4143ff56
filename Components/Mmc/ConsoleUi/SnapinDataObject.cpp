#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"

#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/ConsoleUi/SnapinItem.h"

namespace KELvo {

using namespace Platform;
using namespace Platform::Ui;

HRESULT CKelvoDataObjectImpl::GetItem(MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type)
{
    return DataObjectGetItem(content_, cookie, type);
}
HRESULT CKelvoDataObjectImpl::GetNodeType(GUID* nodeType) { return DataObjectGetNodeType(content_, nodeType); }
HRESULT CKelvoDataObjectImpl::GetDisplayName(LPOLESTR* name) { return DataObjectGetDisplayName(content_, name); }
HRESULT CKelvoDataObjectImpl::GetSnapinClassId(CLSID* clsid) { return DataObjectGetSnapinClassId(content_, clsid); }
HRESULT CKelvoDataObjectImpl::GetObjectTypes(std::vector<GUID>* nodeTypes)
{
    return DataObjectGetObjectTypes(content_, nodeTypes);
}

HRESULT CKelvoDataObjectImpl::GetSnapin(IKelvoSnapin** snapin)
{
    if (!snapin) return E_POINTER;
    *snapin = snapin_.Get();
    if (*snapin) (*snapin)->AddRef();
    return S_OK;
}

std::vector<LPARAM> SelectedResultItems(IConsole* console)
{
    std::vector<LPARAM> out;
    ComPtr<IResultData> pane;
    if (!console || FAILED(console->QueryInterface(IID_IResultData, pane.PutVoid()))) return out;
    RESULTDATAITEM row;
    row.mask = RDI_STATE;
    row.nIndex = -1;
    for (;;) {
        // GetNextItem hands back the row's whole state: ask for the selection again each time.
        row.nState = LVIS_SELECTED;
        if (pane->GetNextItem(&row) != S_OK || row.nIndex == -1) break;
        out.push_back(row.lParam);
    }
    return out;
}

CMultiSelectDataObjectImpl::CMultiSelectDataObjectImpl(IConsole* console, CItemBase* owner) : owner_(owner)
{
    selected_ = SelectedResultItems(console);
    // The owner's item and type as its own scope data object tells them.
    ComPtr<IDataObject> own;
    HRESULT hr = owner->GetDataObject(own.Put(), CCT_SCOPE);
    if (FAILED(hr)) throw ComError(hr);
    content_.multiple = true;
    hr = own->GetItem(&content_.cookie, &content_.type);
    if (FAILED(hr)) throw ComError(hr);
    own->GetNodeType(&content_.nodeType);
    own->GetSnapinClassId(&content_.snapinClass);
    content_.items.assign(selected_.begin(), selected_.end());
    for (LPARAM lParam : selected_) {
        void* item = reinterpret_cast<void*>(lParam);
        content_.nodeTypes.push_back(owner->Snapin() && owner->Snapin()->IsLiveItem(item)
                                         ? static_cast<CItemBase*>(item)->NodeType()
                                         : GUID_NULL);
    }
}

HRESULT CMultiSelectDataObjectImpl::GetItem(MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type)
{
    return DataObjectGetItem(content_, cookie, type);
}
HRESULT CMultiSelectDataObjectImpl::GetNodeType(GUID* nodeType) { return DataObjectGetNodeType(content_, nodeType); }
HRESULT CMultiSelectDataObjectImpl::GetDisplayName(LPOLESTR* name) { return DataObjectGetDisplayName(content_, name); }
HRESULT CMultiSelectDataObjectImpl::GetSnapinClassId(CLSID* clsid)
{
    return DataObjectGetSnapinClassId(content_, clsid);
}
HRESULT CMultiSelectDataObjectImpl::GetObjectTypes(std::vector<GUID>* nodeTypes)
{
    return DataObjectGetObjectTypes(content_, nodeTypes);
}

HRESULT CMultiSelectDataObjectImpl::GetOwner(std::intptr_t* owner)
{
    if (!owner) return E_POINTER;
    *owner = reinterpret_cast<std::intptr_t>(owner_);
    return S_OK;
}

} // namespace KELvo
