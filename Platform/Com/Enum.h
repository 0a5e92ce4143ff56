// Enumerators of Variants (what a collection's _NewEnum hands out) and of objects.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <memory>
#include <vector>

namespace Platform {

struct IEnumVARIANT : IUnknown {
    static constexpr GUID iid = MakeGuid("{00020404-0000-0000-C000-000000000046}");
    // Copies up to celt items into rgVar and moves on; S_FALSE when fewer than celt were
    // left. pCeltFetched may be null only when celt is 1.
    virtual HRESULT Next(ULONG celt, Variant* rgVar, ULONG* pCeltFetched) = 0;
    // Moves on by celt items; S_FALSE when fewer were left.
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    // A new enumerator over the same items at the same position.
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;
};
inline constexpr GUID IID_IEnumVARIANT = IEnumVARIANT::iid;

struct IEnumUnknown : IUnknown {
    static constexpr GUID iid = MakeGuid("{00000100-0000-0000-C000-000000000046}");
    // As IEnumVARIANT's; each item handed out carries a reference the caller releases.
    virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** ppenum) = 0;

protected:
    ~IEnumUnknown() = default;
};
inline constexpr GUID IID_IEnumUnknown = IEnumUnknown::iid;

// An enumerator over a snapshot of items; clones share the snapshot.
ComPtr<IEnumVARIANT> MakeEnumVariant(std::vector<Variant> items);
ComPtr<IEnumVARIANT> MakeEnumVariant(std::shared_ptr<const std::vector<Variant>> items);
// The snapshot holds a reference to each object until the last enumerator sharing it goes.
ComPtr<IEnumUnknown> MakeEnumUnknown(const std::vector<IUnknown*>& items);

} // namespace Platform
