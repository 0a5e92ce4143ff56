// The root interface of the object model.
#pragma once
#include "Platform/Com/Guid.h"

namespace Platform {

// Every interface derives from IUnknown and names its identifier as a static
// member `iid`, so templates can ask for it with IidOf<T>().
struct IUnknown {
    static constexpr GUID iid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
inline constexpr GUID IID_IUnknown = IUnknown::iid;

template <class T>
constexpr const IID& IidOf()
{
    return T::iid;
}

} // namespace Platform
