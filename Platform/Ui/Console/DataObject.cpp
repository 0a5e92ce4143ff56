/*
 * Answers the questions a snap-in's data object is asked (item, node type, name, class, types of a
 * multiple selection) from a plain DataObjectContent. The free functions hold the logic, so
 * another data object class can reuse them. CDataObject is a thin object over them, made by
 * MakeDataObject, and ItemOf is the reading side for callers that have just an interface pointer.
 */
#include "Platform/Ui/Console/DataObject.h"

#include "Platform/Com/Object.h"
#include "Platform/Com/TaskMemory.h"

#include <cstring>

namespace Platform::Ui {

LPOLESTR CoTaskMemText(std::u16string_view text)
{
    // One unit more than the text, for the terminator: "abc" takes 4 units, 8 bytes.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = 0;
    return out;
}

// On failure neither out argument is written.
HRESULT DataObjectGetItem(const DataObjectContent& content, MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type)
{
    if (!cookie || !type) return E_POINTER;
    if (content.type == CCT_UNINITIALIZED) return E_UNEXPECTED;
    *cookie = content.cookie;
    *type = content.type;
    return S_OK;
}

HRESULT DataObjectGetNodeType(const DataObjectContent& content, GUID* nodeType)
{
    if (!nodeType) return E_POINTER;
    *nodeType = content.nodeType;
    return S_OK;
}

// The caller owns the returned text and frees it with CoTaskMemFree. An empty name still gets a
// block with its terminator, so null here means only that memory ran out.
HRESULT DataObjectGetDisplayName(const DataObjectContent& content, LPOLESTR* name)
{
    if (!name) return E_POINTER;
    *name = CoTaskMemText(content.displayName);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT DataObjectGetSnapinClassId(const DataObjectContent& content, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = content.snapinClass;
    return S_OK;
}

HRESULT DataObjectGetObjectTypes(const DataObjectContent& content, std::vector<GUID>* nodeTypes)
{
    if (!nodeTypes) return E_POINTER;
    // Cleared before the test, so a caller that gets S_FALSE sees an empty list and no leftovers.
    nodeTypes->clear();
    if (!content.multiple) return S_FALSE;
    *nodeTypes = content.nodeTypes;
    return S_OK;
}

namespace {

class CDataObject final : public ComObject<CDataObject, IDataObject> {
public:
    static constexpr bool aggregatable = false;
    explicit CDataObject(DataObjectContent content) : content_(std::move(content)) {}

    HRESULT GetItem(MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type) override
    {
        return DataObjectGetItem(content_, cookie, type);
    }
    HRESULT GetNodeType(GUID* nodeType) override { return DataObjectGetNodeType(content_, nodeType); }
    HRESULT GetDisplayName(LPOLESTR* name) override { return DataObjectGetDisplayName(content_, name); }
    HRESULT GetSnapinClassId(CLSID* clsid) override { return DataObjectGetSnapinClassId(content_, clsid); }
    HRESULT GetObjectTypes(std::vector<GUID>* nodeTypes) override
    {
        return DataObjectGetObjectTypes(content_, nodeTypes);
    }

private:
    // Const, so the answers stay the same for the object's whole life.
    const DataObjectContent content_;
};

} // namespace

ComPtr<IDataObject> MakeDataObject(DataObjectContent content)
{
    auto made = CDataObject::Make(std::move(content));
    return ComPtr<IDataObject>(made.Get());
}

bool ItemOf(IDataObject* dataObject, MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type)
{
    // Read into locals first, so the caller's variables are untouched when the result is false.
    // Either out pointer may be null if that part is not wanted.
    MMC_COOKIE c = 0;
    DATA_OBJECT_TYPES t = CCT_UNINITIALIZED;
    if (!dataObject || FAILED(dataObject->GetItem(&c, &t))) return false;
    if (cookie) *cookie = c;
    if (type) *type = t;
    return true;
}

} // namespace Platform::Ui
