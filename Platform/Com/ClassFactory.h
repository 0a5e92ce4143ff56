// Class objects: IClassFactory, and the factory kinds the object model offers.
#pragma once
#include "Platform/Com/ComPtr.h"

namespace Platform {

struct IClassFactory : IUnknown {
    static constexpr GUID iid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    // With an outer object only IID_IUnknown can be asked for (else CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};
inline constexpr GUID IID_IClassFactory = IClassFactory::iid;

// How a class object hands out instances.
enum class FactoryKind {
    Normal,         // a new instance per CreateInstance
    SharedInstance, // one instance shared while any client holds it; a new one after all let go
    Singleton,      // one instance for as long as the class object lives
    SingleUse,      // the class object serves one CreateInstance; every request gets a fresh class object
};

// Makes an instance: aggregated when outer is given (then riid is IID_IUnknown).
using CreatorFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// The creator of a class built on ComObject.
template <class Impl>
HRESULT CreatorOf(IUnknown* outer, REFIID riid, void** ppv)
{
    return Impl::CreateInstance(outer, riid, ppv);
}

// Called by a class object's LockServer and for its instances, so the module that
// owns it knows when it may be unloaded. May be null.
struct ServerLockSink {
    virtual long Lock() = 0;
    virtual long Unlock() = 0;

protected:
    ~ServerLockSink() = default;
};

// A class object of the given kind over a creator.
ComPtr<IClassFactory> MakeClassFactory(CreatorFn create, FactoryKind kind, ServerLockSink* locks = nullptr);

// For a class object made by MakeClassFactory that keeps an instance (shared
// instance, singleton): whether it keeps one that no client holds. A module uses
// these to tell locks of instances nobody uses from locks of live clients, since a
// kept instance would otherwise keep its module loaded for ever.
bool HasIdleInstance(IClassFactory* factory);
// Releases the kept instance when no client holds it.
void DropIdleInstance(IClassFactory* factory);

} // namespace Platform
