// The active proxy: what a client of the manager holds instead of an active object. It
// answers IActiveProxy (UpdateRef, called by the manager at a hot restart and at
// shutdown), one connection point for IActiveProxyNotification, and every other
// interface through an interface proxy aggregated inside it, created the first time the
// interface is asked for and pointed at the active object by every UpdateRef. So a
// client's reference stays valid across reloads; after the final unload its calls answer
// ORB_E_PROXY_DISCONNECTED.
//
// Interface proxies are found by IID among the registered ones (InterfaceProxies.h),
// else by the class named under HKEY_CLASSES_ROOT\Interface\{IID}\KELvoActiveProxyClsid.
//
// Readers hand a referenced object back as its active proxy, and their callers take it as
// an IValue whose GetInterface gives the object's interfaces. An object that answers
// IValue itself is reached through it; for any other the proxy answers IValue with a view
// of its own: Value is the proxy, GetInterface asks the proxy (so the interface stays the
// proxy's across reloads).
#pragma once
#include "Components/Orb/EventConnectionPoint.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <vector>

namespace KELvo::Orb {

class CActiveProxy final
    : public Platform::ComObject<CActiveProxy, IActiveProxy, Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;

    // A connected proxy over the object, keeping the load event (may be null) as its
    // synchronisation object. No interface proxy exists yet and nothing is sent.
    static ComPtr<CActiveProxy> Create(IActiveObject* object, Platform::ISynchronize* loadEvent);

    CActiveProxy(IActiveObject* object, Platform::ISynchronize* loadEvent);
    ~CActiveProxy() override;

    // pSync may be any object answering ISynchronize, or null.
    HRESULT UpdateRef(IUnknown* pNewActiveObject, IUnknown* pSync) override;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // For tests and the manager: whether an active object is held.
    bool IsConnected() const;
    // The wait between retries of a sink that answers retry-later.
    void SetClock(Platform::Sync::Clock& clock) { events_.SetClock(clock); }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override;

private:
    // The interface-proxy search for an interface the proxy does not answer itself.
    HRESULT FindInterfaceProxy(REFIID riid, void** ppv);
    // The late advise: a sink advised while no object is held hears the final unload.
    void OnAdvise(DWORD cookie);

    Platform::ServerLock serverLock_;
    mutable std::mutex mutex_; // the object lock
    ComPtr<IActiveObject> object_;
    ComPtr<Platform::ISynchronize> sync_;
    std::vector<ComPtr<IUnknown>> interfaceProxies_; // oldest first
    ComPtr<IUnknown> valueView_;                     // made on the first IValue the object lacks
    CEventConnectionPoint<IActiveProxyNotification> events_;
};

} // namespace KELvo::Orb
