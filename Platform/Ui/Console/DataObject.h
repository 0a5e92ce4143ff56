// What a data object carries, and a data object over it. Snap-ins make the data objects of
// their items with these (a framework's own data object answers IDataObject from a
// DataObjectContent and adds its interfaces beside it); the host makes its own for the
// snap-in manager and for tests.
#pragma once
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <string>
#include <vector>

namespace Platform::Ui {

struct DataObjectContent {
    MMC_COOKIE cookie = 0;
    DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
    GUID nodeType = GUID_NULL;
    std::u16string displayName;
    CLSID snapinClass = GUID_NULL;
    // A multiple selection: the cookies of its items and their node types, in list order.
    bool multiple = false;
    std::vector<MMC_COOKIE> items;
    std::vector<GUID> nodeTypes;
};

// IDataObject's answers from a content: GetItem gives E_UNEXPECTED for an uninitialised
// one; GetDisplayName a text of CoTaskMemAlloc; GetObjectTypes S_FALSE for one item.
HRESULT DataObjectGetItem(const DataObjectContent& content, MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type);
HRESULT DataObjectGetNodeType(const DataObjectContent& content, GUID* nodeType);
HRESULT DataObjectGetDisplayName(const DataObjectContent& content, LPOLESTR* name);
HRESULT DataObjectGetSnapinClassId(const DataObjectContent& content, CLSID* clsid);
HRESULT DataObjectGetObjectTypes(const DataObjectContent& content, std::vector<GUID>* nodeTypes);

ComPtr<IDataObject> MakeDataObject(DataObjectContent content);

// The item and type behind a data object; false for null and for one that carries none.
bool ItemOf(IDataObject* dataObject, MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type);

// A copy of text in memory of CoTaskMemAlloc, for out arguments; null when out of memory.
LPOLESTR CoTaskMemText(std::u16string_view text);

} // namespace Platform::Ui
