/*
 * Turns a client's index into a position or text key, and serves a collection's count, single
 * elements and untyped enumerator. The Item template goes through CtkItemIndex and then
 * CtkCollectionElementAt, and both kinds of enumerator collect their elements through that same
 * function. The helpers that raise need a caller's ComBoundary around them; the two that return an
 * HRESULT bring their own.
 */
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

using Platform::Variant;

std::int32_t CtkItemIndex(const Variant& index)
{
    Variant converted;
    if (Platform::FAILED(Platform::ChangeType(converted, index, Platform::VT_I4))) ThrowComError(Platform::DISP_E_BADINDEX);
    return converted.I4();
}

CtkItemKey CtkItemIndexOrKey(const Variant& index)
{
    // Tested before any conversion, so the string "12" stays the key "12" and does not become
    // position 12.
    if (index.Type() == Platform::VT_BSTR) return index.Str();
    Variant converted;
    if (Platform::SUCCEEDED(Platform::ChangeType(converted, index, Platform::VT_I4))) return converted.I4();
    if (Platform::SUCCEEDED(Platform::ChangeType(converted, index, Platform::VT_BSTR))) return converted.Str();
    ThrowComError(Platform::DISP_E_BADINDEX);
}

void CtkCollectionElementAt(CCtkCollectionBase& collection, std::int32_t index, REFIID iid, void** out)
{
    *out = nullptr;
    // Positions count from 0: with three elements 0 to 2 pass, while 3 and -1 raise.
    if (index < 0 || index >= collection.Count()) ThrowComError(Platform::DISP_E_BADINDEX);
    CtkEntryPtr entry = collection.GetEntry(index, true);
    if (!entry->object) ThrowComError(Platform::E_NOINTERFACE);
    if (HRESULT hr = entry->object->QueryInterface(iid, out); Platform::FAILED(hr)) ThrowComError(hr);
}

HRESULT CtkCollectionCount(CCtkCollectionBase& collection, std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { *out = collection.Count(); });
}

HRESULT CtkCollectionNewEnum(CCtkCollectionBase& collection, Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::vector<Variant> items;
        // An element that cannot answer as IDispatch fails the whole call; it is not left out.
        for (ComPtr<Platform::IDispatch>& element : CtkCollectionElements<Platform::IDispatch>(collection))
            items.emplace_back(element.Get());
        ComPtr<Platform::IEnumVARIANT> enumerator = Platform::MakeEnumVariant(std::move(items));
        *out = ComPtr<Platform::IUnknown>(enumerator).Detach();
    });
}

} // namespace KELvo
