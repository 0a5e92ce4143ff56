// The two classes that hand out the process's one locator: the local factory, for code in
// the same process, and the active object, through which the active object manager hosts
// the locator in the server and gives it to other processes.
//
// The locator is kept by a process-wide holder that exists while any local-factory object
// lives. The locator keeps the factory object that created it, so once made it lives until
// the module ends: the module's Term calls ReleaseLocatorSingleton, which drops the holder
// and with it the locator (its commit subscription is withdrawn then, while the platform
// and the store are still there).
//
// Every object of a module holds one of the process's server references, so the locator,
// its factory object and the records of its index would keep a server process running for
// ever, and with them the store object and the commit subscription they hold. So the module
// counts an idle locator as a kept instance: when nothing but the holder holds it,
// DllCanUnloadNow drops it (ReleaseIdleLocator), and the module can go once no other object
// of it lives. In a server process only the manager asks that, when it stops.
//
// Lock order: the module-level lock of the holder's life is never held across a call (but
// the AddRef and Release of the idle check, under which the holder's own lock is only
// tried); the holder's own lock is held while the locator is built, and so comes before
// LocatorLock().
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo::Locus {

using Platform::HRESULT;
using Platform::REFIID;

// The register flags the active object's Load returns.
inline constexpr std::int32_t kLocatorRegisterFlags = 1;

class CLocationManagerLocalFactory final
    : public Platform::ComObject<CLocationManagerLocalFactory, Platform::DispatchImpl<ILocationManagerLocalFactory>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILocationManagerLocalFactory>>,
                                 Platform::ISupportErrorInfo> {
public:
    CLocationManagerLocalFactory();
    ~CLocationManagerLocalFactory() override;

    // ILocationManagerLocalFactory: the process's locator, built on the first call. A failed
    // build keeps nothing, so the next call tries again.
    HRESULT get_Locus(ILocationManager** out) override;

    // ISupportErrorInfo: S_OK for ILocationManagerLocalFactory.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    CModuleLock m_moduleLock;
};

// IWorkingObjectPool is dual, but the object does not answer IDispatch: the interface's
// late-bound members are there only because the interface derives from it.
class CLocationManagerActiveObject final
    : public Platform::ComObject<CLocationManagerActiveObject, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::ISupportErrorInfo> {
public:
    // IActiveObject: the locator needs nothing from its configuration object and follows
    // commits itself, so it cannot be reloaded in place.
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* registerFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* reader) override;
    HRESULT Reload(IConfigObjectReader* reader) override;
    HRESULT Unload() override;
    HRESULT Ping() override;

    // IWorkingObjectPool: the working object is the process's locator, which Get2 gives for
    // IID_ILocationManager (failing with its code when it cannot be built). Get, and Get2 for
    // IID_IUnknown, give this object's own identity; any other interface is E_NOINTERFACE.
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(REFIID iid, void** ret) override;

    // ISupportErrorInfo: S_OK for IActiveObject and IWorkingObjectPool.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    CModuleLock m_moduleLock;
};

// Drops the process's holder, and with it the locator, when there is one. The module's Term
// calls it; tests that link the classes without the module call it before they end.
void ReleaseLocatorSingleton() noexcept;

// Drops the process's locator when it is idle: the holder's reference is its only one, and
// the factory object that made it is the only one alive and held by the locator alone
// (nothing can reach the locator any more without making a new object of the module
// first). True when it dropped one; the next `get Locus` builds a new locator.
bool ReleaseIdleLocator() noexcept;

} // namespace KELvo::Locus
