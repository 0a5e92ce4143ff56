/*
 * Shares one CAlarmDesk among the objects that clients create, and ends its life by a count of
 * them. A request for AlarmDesk passes through CreateAlarmDeskProxy to the server process, where
 * CreateAlarmDeskInt makes a forwarder that takes the shared service in its constructor and gives
 * it back in its destructor. CAlarmDeskAO is such a client too: the reference it keeps from Load
 * to Unload holds the service up while no one else uses it.
 */
#include "Components/Acd/AlarmDesk/AlarmDeskClasses.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::Acd {

using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// The process's one service and the number of AlarmDeskInt objects that hold it.
struct ServiceHolder {
    std::mutex lock;
    // Counts the successful AcquireService calls not yet matched by ReleaseService; under the
    // lock, service is set exactly while this is above zero.
    long users = 0;
    ComPtr<CAlarmDesk> service;
    CAlarmDesk::ConnectionMaker makeConnection;
};
ServiceHolder& Holder()
{
    // The module is only unloaded once no object of it is left.
    static ServiceHolder holder;
    return holder;
}

ComPtr<CAlarmDesk> AcquireService()
{
    ServiceHolder& h = Holder();
    std::lock_guard<std::mutex> g(h.lock);
    // The first holder builds the service and the count becomes 1; a second call finds 1, skips
    // this and returns the same pointer with the count at 2. A failed Make leaves the count at 0,
    // so the next call tries again.
    if (h.users == 0) {
        try {
            h.service = CAlarmDesk::Make(h.makeConnection);
        } catch (...) {
            ThrowComError(Platform::E_OUTOFMEMORY);
        }
    }
    ++h.users;
    return h.service;
}

void ReleaseService()
{
    // Going from 2 to 1 leaves this empty; going from 1 to 0 fills it. It stands ahead of the
    // guarded block so that its destructor runs after the unlock.
    ComPtr<CAlarmDesk> last;
    ServiceHolder& h = Holder();
    {
        std::lock_guard<std::mutex> g(h.lock);
        if (--h.users == 0) last = std::move(h.service);
    }
    // The service goes here, outside the lock, with its counters and subscribers.
}

class CAlarmDeskInt final
    : public Platform::ComObject<CAlarmDeskInt, Platform::DispatchImpl<IACDAlarmDesk>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlarmDesk>>,
                                 Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;
    // A throw from AcquireService ends the construction, so the destructor does not run and no
    // count is given back that was never taken.
    CAlarmDeskInt() : m_service(AcquireService()) {}
    ~CAlarmDeskInt() override
    {
        // The forwarder's own reference goes first, so that it does not keep the service alive
        // past the end of the count.
        m_service = nullptr;
        ReleaseService();
    }

    HRESULT get_ConfigXML(Platform::Bstr* text) override { return m_service->get_ConfigXML(text); }
    HRESULT put_ConfigXML(const Platform::Bstr& text) override { return m_service->put_ConfigXML(text); }
    HRESULT Start() override { return m_service->Start(); }
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override
    {
        return m_service->EnumConnectionPoints(ppEnum);
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        return m_service->FindConnectionPoint(riid, ppCP);
    }

private:
    CModuleLock m_moduleLock;
    ComPtr<CAlarmDesk> m_service;
};

class CAlarmDeskAO final
    : public Platform::ComObject<CAlarmDeskAO, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IWorkingObjectPool>>,
                                 Platform::ISupportErrorInfo> {
public:
    HRESULT Load(IConfigObjectReader*, std::int32_t*) override
    {
        // Nothing is read and nothing fails: a distributor out of reach leaves the service
        // stopped or absent.
        ComPtr<IACDAlarmDesk> service;
        // Start answers E_FAIL when the service already runs; the result is dropped and the
        // reference is kept either way.
        if (Platform::SUCCEEDED(Platform::CoCreateInstance(CLSID_AlarmDesk, nullptr, Platform::CLSCTX_ALL,
                                                           IID_IACDAlarmDesk, service.PutVoid())) &&
            service)
            service->Start();
        std::lock_guard<std::mutex> g(m_lock);
        m_service = std::move(service);
        return Platform::S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Unload() override
    {
        ComPtr<IACDAlarmDesk> service;
        {
            std::lock_guard<std::mutex> g(m_lock);
            service = std::move(m_service);
        }
        return Platform::S_OK;
    }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT Get(Platform::IUnknown** object) override
    {
        if (!object) return Platform::E_POINTER;
        *object = static_cast<IWorkingObjectPool*>(this);
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(const Platform::IID& iid, void** object) override
    {
        if (!object) return Platform::E_POINTER;
        return QueryInterface(iid, object);
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IActiveObject || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    std::mutex m_lock;
    ComPtr<IACDAlarmDesk> m_service;
};

} // namespace

void SetAlarmDeskConnectionMaker(CAlarmDesk::ConnectionMaker maker)
{
    ServiceHolder& h = Holder();
    std::lock_guard<std::mutex> g(h.lock);
    // Read when the next service is made; a living one keeps the copy it was built with.
    h.makeConnection = std::move(maker);
}

HRESULT CreateAlarmDeskProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    // Every client reaches the one service in the distributor's process.
    const HRESULT hr = Platform::CoCreateInstance(CLSID_AlarmDeskInt, nullptr, Platform::CLSCTX_LOCAL_SERVER, riid, ppv);
    return Platform::FAILED(hr) ? hr : Platform::S_OK;
}

HRESULT CreateAlarmDeskInt(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    // The pointer from Make is released at the end of the expression, so a refused interface
    // destroys the new object and gives back its hold on the service. ComBoundary turns a throw
    // from AcquireService into an HRESULT.
    return Platform::ComBoundary([&] { return CAlarmDeskInt::Make()->QueryInterface(riid, ppv); });
}

HRESULT CreateAlarmDeskAO(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CAlarmDeskAO::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Acd
