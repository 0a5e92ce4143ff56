// The interfaces by which the suite's snap-ins find each other: a snap-in inserted under
// another's node takes its connection settings from the one above (IKelvoSnapin), found
// through the data object of the node it extends (IKelvoSnapinDataObject); a multiple
// selection names the scope item that owns it (IMultiSelectData).
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Com/Variant.h"

namespace KELvo {

using Platform::Bstr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::Variant;

struct IKelvoSnapin : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{07162316-22BD-447B-B64C-85D8BB13F600}");
    // This snap-in's connection property, else the one of the snap-ins above; S_FALSE
    // when none holds it.
    virtual HRESULT GetProperty(const Bstr& name, Variant* value) = 0;
    // The root (when inserted) refreshes, then every registered child.
    virtual HRESULT Refresh() = 0;
    // A child snap-in registers under a cookie unique among this one's children.
    virtual HRESULT Register(IKelvoSnapin* child, DWORD* cookie) = 0;
    virtual HRESULT Unregister(DWORD cookie) = 0;
    // Unregisters from the parent and lets it go.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT OnParentRefresh() = 0;

protected:
    ~IKelvoSnapin() = default;
};

struct IKelvoSnapinDataObject : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{4A80AA10-2E4B-4117-9324-5C4E2AF5E9BA}");
    // The snap-in that made the data object, with a reference added.
    virtual HRESULT GetSnapin(IKelvoSnapin** snapin) = 0;

protected:
    ~IKelvoSnapinDataObject() = default;
};

struct IMultiSelectData : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{FA1C9C63-CF2B-4631-B177-7222487BEE82}");
    // The key under which the scope item that owns the selection is registered.
    virtual HRESULT GetOwner(std::intptr_t* owner) = 0;

protected:
    ~IMultiSelectData() = default;
};

} // namespace KELvo
