/*
 * Implements a one-shot event that releases waiters through a manual-reset signal and calls
 * advised sinks. Fire sets the flag, signals and copies the sinks under mutex_; Advise adds its
 * sink and reads the flag under the same mutex, and that order decides which of the two makes the
 * call. The sink list gives the calling order and the cookie map finds entries in it, so both
 * change together. Notify makes every call to OnEvent, and it leads back into Unadvise when a sink
 * is gone, which is why it must run without the mutex.
 */
#include "Components/Loom/EventObject.h"

#include "Components/Loom/LoomModule.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace KELvo::Loom {

using namespace Platform;

namespace {

// Waits d on the clock: the pause between two asks of a sink that is busy.
void Pause(Sync::Clock& clock, Sync::Clock::Duration d)
{
    // Both are local, so nothing else in this object can cut the pause short. The loop below
    // checks the clock again because a wait may return before the deadline.
    std::mutex m;
    std::condition_variable cv;
    clock.attach(m, cv);
    {
        std::unique_lock lock(m);
        const auto deadline = clock.now() + d;
        while (clock.now() < deadline)
            clock.waitUntil(lock, cv, deadline);
    }
    // Has to come before m and cv go out of scope, and after the inner block has released m.
    clock.detach(m, cv);
}

class CEventObject;

// The one connection point (IEventObjectNotification). It lives inside the event object and
// shares its reference count.
class NotificationPoint final : public IConnectionPoint {
public:
    explicit NotificationPoint(CEventObject& owner) : owner_(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* piid) override
    {
        if (!piid) return ReportResult(E_POINTER);
        *piid = IID_IEventObjectNotification;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

private:
    // Not a counted reference: the point is a member of its owner, and a count held here would
    // keep the owner from ever reaching zero.
    CEventObject& owner_;
};

class CEventObject final
    : public ComObject<CEventObject, DispatchImpl<IEventObject>, Via<IDispatch, IEventObject>,
                       IConnectionPointContainer, IProvideClassInfo2, Via<IProvideClassInfo, IProvideClassInfo2>,
                       ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    explicit CEventObject(Sync::Clock& clock) : clock_(clock)
    {
        // A missing signal fails the construction, so the other methods can use signal_ without
        // testing it.
        signal_ = MakeManualResetEvent();
        if (!signal_) throw ComError(E_OUTOFMEMORY);
        if (HRESULT hr = signal_->Reset(); FAILED(hr)) throw ComError(hr);
    }

    // IEventObject
    HRESULT get_IsFired(VARIANT_BOOL* ret) override
    {
        if (!ret) return ReportResult(E_POINTER);
        std::lock_guard lock(mutex_);
        *ret = fired_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // No lock: a waiting caller never holds up Fire.
    HRESULT Wait(std::int32_t lTimeout) override
    {
        // The cast turns -1 into 0xFFFFFFFF, which is INFINITE. Running out of time gives
        // RPC_S_CALLPENDING, an ordinary answer here, so it is returned without setting error
        // information.
        HRESULT hr = signal_->Wait(0, static_cast<DWORD>(lTimeout));
        return hr == RPC_S_CALLPENDING ? hr : ReportResult(hr);
    }
    HRESULT AddSynchronizeTo(IUnknown* pContainer) override
    {
        if (!pContainer) return ReportResult(E_INVALIDARG);
        ComPtr<ISynchronizeContainer> container;
        if (FAILED(pContainer->QueryInterface(ISynchronizeContainer::iid, container.PutVoid())))
            return ReportResult(E_INVALIDARG);
        // The container receives the inner signal, not this object, so the Signal call in Fire is
        // what releases a wait on the container.
        return ReportResult(container->AddSynchronize(signal_.Get()));
    }
    HRESULT Fire() override
    {
        std::vector<ComPtr<IEventObjectNotification>> told;
        HRESULT signalled;
        {
            std::lock_guard lock(mutex_);
            // Later calls stop here: they neither signal nor tell a sink again.
            if (fired_) return S_FALSE;
            fired_ = true;
            // A failure is kept until the end, so the sinks are still told. A waiter released by
            // this call that asks IsFired blocks on the mutex until Fire lets go of it, and then
            // reads true.
            signalled = signal_->Signal();
            // Taken under the lock that sets the flag: a sink advised from now on sees the flag
            // and is told by its own Advise instead.
            told.reserve(sinks_.size());
            // The copies are counted references, so a sink unadvised by another thread stays alive
            // until its call is over. It may still get that call after its Unadvise has returned.
            for (const Sink& s : sinks_)
                told.push_back(s.notification);
        }
        // The mutex is free by now. Notify can reach Unadvise, which locks it, and std::mutex
        // cannot be locked twice by one thread.
        for (const auto& sink : told)
            Notify(sink.Get(), VARIANT_FALSE);
        return SUCCEEDED(signalled) ? S_OK : ReportResult(signalled);
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override
    {
        if (!ppEnum) return ReportResult(E_POINTER);
        *ppEnum = nullptr;
        return ReportResult(ComBoundary([&] {
            *ppEnum = NewConnectionPointsEnum({&point_}).Detach();
        }));
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (!ppCP) return ReportResult(E_POINTER);
        *ppCP = nullptr;
        if (riid != IID_IEventObjectNotification) return ReportResult(CONNECT_E_NOCONNECTION);
        // The count taken is the event object's own, so a client that holds only the point keeps
        // the whole object alive.
        point_.AddRef();
        *ppCP = &point_;
        return S_OK;
    }

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** ppTI) override
    {
        return ReportResult(MakeTypeInfo(TKIND_COCLASS, CLSID_EventObject, u"EventObject", 0, {}, ppTI));
    }
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override
    {
        if (!pGUID) return ReportResult(E_POINTER);
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *pGUID = GUID_NULL;
            return ReportResult(E_FAIL);
        }
        *pGUID = IID_IEventObjectNotification;
        return S_OK;
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_IDispatch || riid == IID_IEventObject ? S_OK : S_FALSE;
    }

    // The connection point's work.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
    {
        if (!pdwCookie) return ReportResult(E_POINTER);
        *pdwCookie = 0;
        if (!pUnkSink) return ReportResult(E_POINTER);
        Sink sink;
        if (HRESULT hr = pUnkSink->QueryInterface(IID_IEventObjectNotification, sink.notification.PutVoid());
            FAILED(hr))
            return ReportResult(hr);
        // COM gives the same IUnknown pointer for every query of one object, whereas other
        // interface pointers may differ. Forget relies on this to recognise the sink.
        if (HRESULT hr = pUnkSink->QueryInterface(IID_IUnknown, sink.identity.PutVoid()); FAILED(hr))
            return ReportResult(hr);
        // Held here too: another thread may unadvise the sink while it is told.
        ComPtr<IEventObjectNotification> notification = sink.notification;
        DWORD cookie = 0;
        bool late = false;
        HRESULT added = ComBoundary([&] {
            std::lock_guard lock(mutex_);
            cookie = sink.cookie = next_;
            sinks_.push_front(std::move(sink));
            // If the map insertion throws, the list entry is taken back, so no sink stays listed
            // without a cookie to remove it by.
            try {
                cookies_.emplace(cookie, sinks_.begin());
            } catch (...) {
                sinks_.pop_front();
                throw;
            }
            // After 0xFFFFFFFF the counter wraps to 0, which is skipped because it means no
            // connection; 1 comes next, or 2 if 1 is still in use.
            do
                ++next_;
            while (next_ == 0 || cookies_.contains(next_));
            // Read under the lock that added the sink. If Fire held the lock first, its snapshot
            // lacks this sink and late is true; otherwise the snapshot has it and late stays
            // false.
            late = fired_;
        });
        if (FAILED(added)) return ReportResult(added);
        if (late) {
            // A late sink that fails is not kept: the advise is undone, the caller's cookie stays
            // 0 and the sink's answer is returned. Notify may already have unadvised it, in which
            // case the Unadvise here finds nothing and its result is ignored.
            if (HRESULT hr = Notify(notification.Get(), VARIANT_TRUE); FAILED(hr)) {
                Unadvise(cookie);
                return ReportResult(hr);
            }
        }
        *pdwCookie = cookie;
        return S_OK;
    }
    HRESULT Unadvise(DWORD dwCookie)
    {
        // Forget passes 0 when it finds no matching sink and relies on this being harmless.
        if (dwCookie == 0) return S_OK;
        // Dropping the last reference can run the sink's own code, which may call back into this
        // object and would then block on the mutex.
        Sink gone; // released after the lock
        {
            std::lock_guard lock(mutex_);
            auto it = cookies_.find(dwCookie);
            if (it != cookies_.end()) {
                // The entry is moved out before it is erased, and the map entry goes last because
                // the line before still reads the list position from it.
                gone = std::move(*it->second);
                sinks_.erase(it->second);
                cookies_.erase(it);
            }
        }
        // Advise stores no sink without a notification pointer, so null here means that the cookie
        // was not found.
        return gone.notification ? S_OK : ReportResult(CONNECT_E_NOCONNECTION);
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum)
    {
        if (!ppEnum) return ReportResult(E_POINTER);
        *ppEnum = nullptr;
        return ReportResult(ComBoundary([&] {
            std::vector<CONNECTDATA> items;
            // The items carry raw identity pointers, so the lock stays until the enumerator is
            // built; otherwise an Unadvise could release one of them in between. They come in
            // ascending cookie order, not in the order of telling.
            std::lock_guard lock(mutex_);
            items.reserve(cookies_.size());
            for (const auto& [cookie, entry] : cookies_)
                items.push_back(CONNECTDATA{entry->identity.Get(), cookie});
            *ppEnum = NewConnectionsEnum(items).Detach();
        }));
    }

    NotificationPoint& Point() { return point_; }

private:
    struct Sink {
        DWORD cookie = 0;
        ComPtr<IEventObjectNotification> notification;
        ComPtr<IUnknown> identity; // what the disconnect rule compares
    };

    // Tells one sink; a busy sink is asked again a bounded number of times, a disconnected
    // one is unadvised. Returns the sink's last answer.
    HRESULT Notify(IEventObjectNotification* sink, VARIANT_BOOL late)
    {
        HRESULT hr = sink->OnEvent(late);
        // One first call and ten retries make at most 11 calls and ten pauses of 200 ms, 2 seconds
        // in all. They run on the caller's thread, so in Fire the sinks further down the list wait
        // as well.
        for (int retry = 0; hr == RPC_E_SERVERCALL_RETRYLATER && retry < kNotificationRetries; ++retry) {
            Pause(clock_, kNotificationRetryDelay);
            hr = sink->OnEvent(late);
        }
        if (hr == RPC_E_DISCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE) Forget(sink);
        return hr;
    }
    // Unadvises the sink with the same identity, as a client's Unadvise would.
    void Forget(IEventObjectNotification* sink)
    {
        ComPtr<IUnknown> identity;
        // A sink that cannot even give its identity stays advised.
        if (FAILED(sink->QueryInterface(IID_IUnknown, identity.PutVoid()))) return;
        DWORD cookie = 0;
        {
            std::lock_guard lock(mutex_);
            // The loop runs to the end, so the last match counts. With the newest sink first, an
            // object advised as cookies 1 and 3 loses cookie 1.
            for (const Sink& s : sinks_)
                if (s.identity.Get() == identity.Get()) cookie = s.cookie;
        }
        // Called after the block has released the mutex, which Unadvise locks for itself.
        Unadvise(cookie);
    }

    Sync::Clock& clock_;
    ComPtr<ISynchronize> signal_;
    std::mutex mutex_; // guards fired_, sinks_, cookies_ and next_; never held while a sink runs
    bool fired_ = false;
    std::list<Sink> sinks_; // the most recently advised first
    // List iterators stay valid while other entries come and go, which lets the map store them.
    std::map<DWORD, std::list<Sink>::iterator> cookies_;
    DWORD next_ = 1;
    NotificationPoint point_{*this};
    ServerLock serverLock_{Module()};
};

// Answers for its own two interfaces and does not pass other requests to the owner; a client gets
// from the point to the event object through GetConnectionPointContainer.
HRESULT NotificationPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}
ULONG NotificationPoint::AddRef() { return owner_.AddRef(); }
ULONG NotificationPoint::Release() { return owner_.Release(); }
HRESULT NotificationPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return ReportResult(E_POINTER);
    *ppCPC = static_cast<IConnectionPointContainer*>(&owner_);
    owner_.AddRef();
    return S_OK;
}
HRESULT NotificationPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) { return owner_.Advise(pUnkSink, pdwCookie); }
HRESULT NotificationPoint::Unadvise(DWORD dwCookie) { return owner_.Unadvise(dwCookie); }
HRESULT NotificationPoint::EnumConnections(IEnumConnections** ppEnum) { return owner_.EnumConnections(ppEnum); }

} // namespace

HRESULT CreateEventObject(IUnknown* outer, REFIID riid, void** ppv)
{
    return CEventObject::CreateInstance(outer, riid, ppv, Sync::SteadyClock::instance());
}

HRESULT CreateEventObjectOn(Sync::Clock& clock, REFIID riid, void** ppv)
{
    return CEventObject::CreateInstance(nullptr, riid, ppv, clock);
}

} // namespace KELvo::Loom
