/*
 * Relays each commit to its subscribers and collects their votes. BeforeCommit asks them in slot
 * order and stops at the first that refuses or has gone; AfterCommit then tells the outcome to
 * those recorded in called_. Subscribers join and leave through the one connection point, with
 * their slot number plus one as cookie. The class object makes a single proxy and hands it to
 * every caller, so they all share one subscriber list. objectMutex_ guards both lists and is let
 * go before a subscriber is called.
 */
#include "Components/Orb/ConfigEventProxy.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/EventConnectionPoint.h"
#include "Components/Orb/OrbEvents.h"
#include "Components/Orb/OrbModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Proxy.h"
#include "Platform/Sync/KernelObjects.h"

#include <mutex>
#include <new>
#include <vector>

namespace KELvo::Orb {

namespace {

using Platform::IUnknown;
using Platform::REFIID;
using Platform::ULONG;
using Platform::VARIANT_BOOL;

constexpr HRESULT kRpcUnknownInterface = static_cast<HRESULT>(0x800706B5); // RPC_S_UNKNOWN_IF

// The results that say a subscriber's process has gone or stopped answering.
bool SubscriberGone(HRESULT hr)
{
    return Platform::PeerUnreachable(hr) || hr == Platform::RPC_S_CALL_FAILED_DNE || hr == kRpcUnknownInterface;
}

class CConfigEventProxy;

// The one connection point, for IConfigEventNotification; it shares the proxy's count.
class CSubscriberPoint final : public IConnectionPoint {
public:
    explicit CSubscriberPoint(CConfigEventProxy& owner) : owner_(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* piid) override
    {
        if (!piid) return Platform::E_POINTER;
        *piid = IID_IConfigEventNotification;
        return Platform::S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

private:
    // A plain reference, as the point is a member of the proxy. Its AddRef and Release go to the
    // owner, so a client holding just the point keeps the proxy alive; a counted reference here
    // would keep the proxy alive for ever.
    CConfigEventProxy& owner_;
};

class CConfigEventProxy final
    : public Platform::ComObject<CConfigEventProxy, Platform::DispatchImpl<IConfigEventProxy>,
                                Platform::Via<Platform::IDispatch, IConfigEventProxy>, IConnectionPointContainer> {
    using Base = Platform::ComObject<CConfigEventProxy, Platform::DispatchImpl<IConfigEventProxy>,
                                     Platform::Via<Platform::IDispatch, IConfigEventProxy>, IConnectionPointContainer>;

public:
    static constexpr bool aggregatable = false;

    CConfigEventProxy() : point_(*this)
    {
        bool existed = false;
        // A mutex that exists already is no error, and existed is not looked at. Any failure to
        // create or open it fails the construction as E_OUTOFMEMORY, whatever the cause.
        if (Platform::FAILED(Platform::Sync::Mutex::Create(false, kConfigEventProxyMutex, mutex_, &existed)))
            ThrowComError(Platform::E_OUTOFMEMORY);
    }

    // Anybody but the class object holding the proxy keeps the process's server.
    ULONG AddRef() override
    {
        std::lock_guard lock(g_countMutex);
        ULONG n = Base::AddRef();
        // The class object's own reference is the first, so the second is the first from outside.
        // With two clients the count goes 1, 2, 3 and back to 1: the module is locked once at 2
        // and unlocked once on the return to 1. The mutex keeps the Unlock of one thread from
        // overtaking the Lock of another.
        if (n == 2) Module().Lock();
        return n;
    }
    ULONG Release() override
    {
        std::lock_guard lock(g_countMutex);
        ULONG n = Base::Release();
        if (n == 1) Module().Unlock();
        return n;
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override { return MakePointsEnum(&point_, ppEnum); }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (!ppCP) return Platform::E_POINTER;
        *ppCP = nullptr;
        if (riid != IID_IConfigEventNotification) return Platform::CONNECT_E_NOCONNECTION;
        *ppCP = &point_;
        // The point has no count of its own, so the reference handed out is one on the proxy.
        AddRef();
        return Platform::S_OK;
    }

    HRESULT BeforeCommit(IConfigIdentities* pCreated, IConfigIdentities* pChanged, IConfigIdentities* pDeleted,
                         IConfigConnection* pConnection) override
    {
        std::size_t slots;
        {
            // Declared before the lock and so destroyed after it: references left from a commit
            // that never got its AfterCommit are released outside objectMutex_.
            std::vector<ComPtr<IConfigEventNotification>> previous;
            std::lock_guard lock(objectMutex_);
            previous.swap(called_);
            // The number of slots is fixed here. With three slots at the start, a subscriber
            // appended as the fourth is first asked at the next commit, while one that fills an
            // empty slot the loop has not reached is still asked in this one.
            slots = subscribers_.size();
        }
        for (std::size_t slot = 0; slot < slots; ++slot) {
            ComPtr<IConfigEventNotification> subscriber;
            {
                std::lock_guard lock(objectMutex_);
                if (slot < subscribers_.size()) subscriber = subscribers_[slot];
            }
            if (!subscriber) continue;
            // Starts as a refusal, so a subscriber that returns success without setting its vote
            // refuses the commit. Only VARIANT_TRUE, which is -1, approves; a vote of 1 refuses.
            VARIANT_BOOL approved = Platform::VARIANT_FALSE;
            HRESULT hr = subscriber->BeforeCommit(pCreated, pChanged, pDeleted, pConnection, &approved);
            if (SubscriberGone(hr)) {
                // Whether it had looked at the commit before it went is unknown, so its
                // silence refuses; dropped, it holds up no later commit.
                Drop(subscriber.Get());
                return Platform::E_FAIL;
            }
            {
                std::lock_guard lock(objectMutex_);
                // Recorded before the vote is judged, so a subscriber that refuses still hears
                // AfterCommit. If the second of three refuses, the first two are told the outcome
                // and the third hears of neither call.
                called_.push_back(subscriber);
            }
            if (Platform::FAILED(hr) || approved != Platform::VARIANT_TRUE) return Platform::E_FAIL;
        }
        return Platform::S_OK;
    }

    HRESULT AfterCommit(VARIANT_BOOL vbSuccess) override
    {
        std::size_t count;
        {
            std::lock_guard lock(objectMutex_);
            count = called_.size();
        }
        for (std::size_t i = 0; i < count; ++i) {
            ComPtr<IConfigEventNotification> subscriber;
            {
                std::lock_guard lock(objectMutex_);
                // The lock is free during each call, so a BeforeCommit arriving meanwhile may have
                // emptied the list; the index is checked again each time.
                if (i >= called_.size()) break;
                subscriber = called_[i];
            }
            subscriber->AfterCommit(vbSuccess); // its result changes nothing
        }
        // Takes the references out under the lock and, declared before it, releases them after it.
        std::vector<ComPtr<IConfigEventNotification>> done;
        std::lock_guard lock(objectMutex_);
        done.swap(called_);
        return Platform::S_OK;
    }

    HRESULT Advise(IUnknown* sink, DWORD* cookie)
    {
        if (!sink || !cookie) return Platform::E_POINTER;
        *cookie = 0;
        ComPtr<IConfigEventNotification> subscriber;
        // Asked before the lock is taken, as the sink may live in another process. A missing
        // interface becomes the connection point's own code, while other failures go back as they
        // are.
        HRESULT hr = sink->QueryInterface(IID_IConfigEventNotification, subscriber.PutVoid());
        if (hr == Platform::E_NOINTERFACE) return Platform::CONNECT_E_CANNOTCONNECT;
        if (Platform::FAILED(hr)) return hr;
        std::lock_guard lock(objectMutex_);
        try {
            // The first empty slot is used again. After cookies 1, 2 and 3, giving up 2 makes the
            // next subscriber 2 as well. No cookie is 0, which Unadvise refuses.
            std::size_t slot = 0;
            while (slot < subscribers_.size() && subscribers_[slot]) ++slot;
            // Growing the list comes before the move, so running out of memory here leaves the
            // existing subscribers as they were.
            if (slot == subscribers_.size()) subscribers_.emplace_back();
            subscribers_[slot] = std::move(subscriber);
            *cookie = static_cast<DWORD>(slot + 1);
        } catch (const std::bad_alloc&) {
            return Platform::CONNECT_E_ADVISELIMIT;
        }
        return Platform::S_OK;
    }

    HRESULT Unadvise(DWORD cookie)
    {
        ComPtr<IConfigEventNotification> gone; // released after the lock
        std::lock_guard lock(objectMutex_);
        if (cookie == 0 || cookie > subscribers_.size() || !subscribers_[cookie - 1])
            return Platform::CONNECT_E_NOCONNECTION;
        // The slot is emptied and not erased, as erasing it would shift the later slots and make
        // their cookies name the wrong subscribers.
        gone = std::move(subscribers_[cookie - 1]);
        return Platform::S_OK;
    }

    HRESULT EnumConnections(IEnumConnections** ppEnum)
    {
        // A copy with its own references, so the enumerator does not show subscribers that come or
        // go later.
        std::vector<Connection> connections;
        {
            std::lock_guard lock(objectMutex_);
            for (std::size_t slot = 0; slot < subscribers_.size(); ++slot)
                if (subscribers_[slot])
                    connections.push_back({ComPtr<IUnknown>(subscribers_[slot].Get()), static_cast<DWORD>(slot + 1)});
        }
        return MakeConnectionsEnum(std::move(connections), ppEnum);
    }

private:
    // Empties the slot of a subscriber whose process has gone.
    void Drop(IConfigEventNotification* subscriber)
    {
        ComPtr<IConfigEventNotification> gone;
        std::lock_guard lock(objectMutex_);
        for (auto& slot : subscribers_) {
            // Searched by pointer, not by the slot number BeforeCommit was using: during the call
            // the slot may have been given up and taken by another subscriber, who must stay.
            if (slot.Get() == subscriber) {
                gone = std::move(slot);
                break;
            }
        }
    }

    // Orders the module lock with the count's passing between 1 and 2; static, as the last
    // Release destroys the object.
    static inline std::mutex g_countMutex;
    CSubscriberPoint point_;
    CEventSourceHold eventSource_;
    Platform::Sync::Mutex mutex_; // kept open for the proxy's life; nobody waits on it
    std::mutex objectMutex_;      // guards the slots and the called list; never held during a call out
    std::vector<ComPtr<IConfigEventNotification>> subscribers_; // empty slots are null
    std::vector<ComPtr<IConfigEventNotification>> called_;
};

HRESULT CSubscriberPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    // The point answers IUnknown with itself, so it has an identity apart from the proxy although
    // they share a count. The proxy is reached through GetConnectionPointContainer.
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}
ULONG CSubscriberPoint::AddRef() { return owner_.AddRef(); }
ULONG CSubscriberPoint::Release() { return owner_.Release(); }
HRESULT CSubscriberPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return Platform::E_POINTER;
    return owner_.QueryInterface(Platform::IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}
HRESULT CSubscriberPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) { return owner_.Advise(pUnkSink, pdwCookie); }
HRESULT CSubscriberPoint::Unadvise(DWORD dwCookie) { return owner_.Unadvise(dwCookie); }
HRESULT CSubscriberPoint::EnumConnections(IEnumConnections** ppEnum) { return owner_.EnumConnections(ppEnum); }

// The class object: one instance for its whole life.
class CConfigEventProxyFactory final : public Platform::ComObject<CConfigEventProxyFactory, Platform::IClassFactory> {
public:
    static constexpr bool aggregatable = false;

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (outer) return Platform::CLASS_E_NOAGGREGATION;
        std::lock_guard lock(mutex_);
        if (!made_) {
            // Set before the attempt, so a failed construction is not tried again: later callers
            // get the stored failure_. The lock makes callers that arrive together wait for the
            // one attempt.
            made_ = true;
            ComPtr<CConfigEventProxy> instance;
            failure_ = Platform::ComBoundary([&] { instance = CConfigEventProxy::Make(); });
            instance_ = std::move(instance);
        }
        if (Platform::FAILED(failure_)) return failure_;
        // The reference given to the first client brings the proxy's count to 2, which locks the
        // module.
        return instance_->QueryInterface(riid, ppv);
    }

    HRESULT LockServer(int lock) override
    {
        if (lock)
            Module().Lock();
        else
            Module().Unlock();
        return Platform::S_OK;
    }

private:
    std::mutex mutex_;
    bool made_ = false;
    HRESULT failure_ = Platform::S_OK;
    ComPtr<CConfigEventProxy> instance_;
};

std::mutex g_registrationMutex;
DWORD g_registration = 0; // guarded by g_registrationMutex

} // namespace

ComPtr<Platform::IClassFactory> MakeConfigEventProxyFactory()
{
    return ComPtr<Platform::IClassFactory>(CConfigEventProxyFactory::Make().Get());
}

HRESULT RegisterConfigEventProxyClass()
{
    std::lock_guard lock(g_registrationMutex);
    // A registration in place makes a second call succeed without a new class object, which would
    // bring a second proxy with a separate subscriber list.
    if (g_registration) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        ComPtr<Platform::IClassFactory> factory = MakeConfigEventProxyFactory();
        return Platform::CoRegisterClassObject(CLSID_ConfigEventProxy, factory.Get(), Platform::CLSCTX_LOCAL_SERVER,
                                               Platform::REGCLS_MULTIPLEUSE, &g_registration);
    });
}

void RevokeConfigEventProxyClass()
{
    std::lock_guard lock(g_registrationMutex);
    if (!g_registration) return;
    Platform::CoRevokeClassObject(g_registration);
    // Lets RegisterConfigEventProxyClass register again. It then makes a new factory, whose proxy
    // starts without subscribers.
    g_registration = 0;
}

} // namespace KELvo::Orb
