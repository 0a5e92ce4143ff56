// The members every typed collection interface shares (Count, Item, _NewEnum and the typed
// enumeration member), over a collection's element list, and the enumerators they hand
// out: each walks a snapshot of element references taken at the call, which its clones
// share and which lives until the last of them is released, so later changes of the
// collection never reach it.
//
// A collection class answers its interface's members with these:
//     HRESULT get_Count(std::int32_t* out) override { return CtkCollectionCount(*this, out); }
//     HRESULT get_Item(const Variant& index, ICtkThing** out) override { return CtkCollectionItem(*this, index, out); }
//     HRESULT get__NewEnum(IUnknown** out) override { return CtkCollectionNewEnum(*this, out); }
//     HRESULT EnumerateThings(IEnumCtkThing** out) override { return CtkCollectionEnumerate<IEnumCtkThing, ICtkThing>(*this, out); }
#pragma once
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SnapshotEnum.h"

#include <variant>
#include <vector>

namespace KELvo {

// What Item was asked for: a position or a text key.
using CtkItemKey = std::variant<std::int32_t, Bstr>;
// Index-only collections: the value converted to a 4-byte integer; DISP_E_BADINDEX when
// it does not convert.
std::int32_t CtkItemIndex(const Platform::Variant& index);
// Collections with text keys: a string is a key; anything else a position when it
// converts to an integer, else a key when it converts to a string; else DISP_E_BADINDEX.
CtkItemKey CtkItemIndexOrKey(const Platform::Variant& index);

// The element object at a position, asked for iid (added to *out); DISP_E_BADINDEX for a
// position outside the list. Raises; call under the collection's boundary.
void CtkCollectionElementAt(CCtkCollectionBase& collection, std::int32_t index, REFIID iid, void** out);

HRESULT CtkCollectionCount(CCtkCollectionBase& collection, std::int32_t* out);
HRESULT CtkCollectionNewEnum(CCtkCollectionBase& collection, Platform::IUnknown** out);

// The references a snapshot holds: released with the last enumerator that walks it.
template <class Elem>
std::shared_ptr<const std::vector<Elem*>> MakeCtkSnapshot(std::vector<ComPtr<Elem>> elements)
{
    auto* items = new std::vector<Elem*>();
    items->reserve(elements.size());
    for (ComPtr<Elem>& element : elements) items->push_back(element.Detach());
    return std::shared_ptr<const std::vector<Elem*>>(items, [](const std::vector<Elem*>* held) {
        for (Elem* element : *held)
            if (element) element->Release();
        delete held;
    });
}

template <class Elem>
void AddRefCtkElement(Elem* const& element)
{
    if (element) element->AddRef();
}

// A typed enumerator over the elements, each asked for Elem.
template <class IEnum, class Elem>
ComPtr<IEnum> MakeCtkEnumerator(std::vector<ComPtr<Elem>> elements)
{
    using Enumerator = Platform::Detail::SnapshotEnum<IEnum, Elem*, &AddRefCtkElement<Elem>>;
    return ComPtr<IEnum>(Enumerator::Make(MakeCtkSnapshot(std::move(elements)), 0).Get());
}

// Every element of the collection as Elem, in order, made when missing.
template <class Elem>
std::vector<ComPtr<Elem>> CtkCollectionElements(CCtkCollectionBase& collection)
{
    CtkLock lock(collection.Link());
    std::vector<ComPtr<Elem>> elements;
    const std::int32_t count = collection.Count();
    elements.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<Elem> element;
        CtkCollectionElementAt(collection, i, Platform::IidOf<Elem>(), element.PutVoid());
        elements.push_back(std::move(element));
    }
    return elements;
}

// Item of an index-only collection.
template <class Elem>
HRESULT CtkCollectionItem(CCtkCollectionBase& collection, const Platform::Variant& index, Elem** out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(collection.Link());
        Elem* element = nullptr;
        CtkCollectionElementAt(collection, CtkItemIndex(index), Platform::IidOf<Elem>(), reinterpret_cast<void**>(&element));
        *out = element;
    });
}

// The typed enumeration member.
template <class IEnum, class Elem>
HRESULT CtkCollectionEnumerate(CCtkCollectionBase& collection, IEnum** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] { *out = MakeCtkEnumerator<IEnum>(CtkCollectionElements<Elem>(collection)).Detach(); });
}

} // namespace KELvo
