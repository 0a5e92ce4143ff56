// The connection points of every engine object: a subscriber's events are never called on
// the raising thread. Each subscriber has its own queue on the process thread pool; raising
// an event appends one delivery to each subscriber's queue, and a subscriber's deliveries
// run one after another, in the order raised. A slow subscriber delays only itself; one
// that falls 10000 events behind gets nothing newer; one whose process has gone is removed
// at its first failed delivery.
//
//     CQueuedConnectionPoint<IThingEvents> events_{this};
//     events_.Raise(&IThingEvents::OnChanged, ComPtr<IThing>(this));   // object arguments held
//
// A subscriber that answers RPC_E_SERVERCALL_RETRYLATER gets the same event again every
// 200 ms on the module's clock, without limit; the wait holds no pool thread (a timer puts
// the retry back on the subscriber's queue) and its later events wait behind it.
//
// Cookies are unique in the process and never reused while their subscriber lives, so a
// stale or foreign cookie finds nothing (CONNECT_E_NOCONNECTION).
//
// Lock order: the owner's own locks, then the subscriber-list lock (shared for raising and
// enumerating, exclusive for Advise, Unadvise and removals), then a subscriber's lock.
#pragma once
#include "Components/Switchboard/Engine/SharedExclusiveLock.h"
#include "Platform/Com/ConnectionPoint.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

namespace KELvo {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IUnknown;

inline constexpr std::size_t kSubscriberQueueLimit = 10000;
inline constexpr std::uint32_t kRetryLaterDelayMs = 200;

// One event for one sink: calls the event method with the event's arguments.
using EventCall = std::function<HRESULT(IUnknown* sink)>;

class CQueuedSubscriber;
struct QueuedPointCore;

class CQueuedConnectionPointBase : public Platform::IConnectionPoint {
public:
    // Runs at the end of a successful Advise under the exclusive lock, with the new
    // subscriber's cookie; it may queue events to that subscriber with RaiseTo only.
    using AdviseHook = std::function<void(DWORD cookie)>;

    CQueuedConnectionPointBase(Platform::IConnectionPointContainer* owner, const Platform::IID& iid);
    // Hands every remaining subscriber to the pool for destruction.
    ~CQueuedConnectionPointBase();
    CQueuedConnectionPointBase(const CQueuedConnectionPointBase&) = delete;
    CQueuedConnectionPointBase& operator=(const CQueuedConnectionPointBase&) = delete;

    void SetAdviseHook(AdviseHook hook) { hook_ = std::move(hook); }

    // IUnknown is the owner's.
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;

    HRESULT GetConnectionInterface(Platform::IID* piid) override;
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    const Platform::IID& Interface() const { return iid_; }
    // FindConnectionPoint of an owner with this point among others: S_OK with the point
    // when riid is its interface, else CONNECT_E_NOCONNECTION with null.
    HRESULT Find(Platform::REFIID riid, Platform::IConnectionPoint** ppCP);

    // Queues the call to every accepting subscriber; never blocks on a subscriber. Raises
    // E_OUTOFMEMORY, or the pool's error, leaving later subscribers without this event.
    void RaiseCall(const EventCall& call);
    // Queues the call to the one subscriber; only from the advise hook, where the
    // exclusive lock is held.
    void RaiseToLocked(DWORD cookie, const EventCall& call);

    std::size_t SubscriberCount() const;
    // Subscribers whose event waits for its retry timer (they answered retry-later).
    std::size_t SubscribersWaitingToRetry() const;

private:
    Platform::IConnectionPointContainer* owner_; // not counted: the owner holds the point
    Platform::IID iid_;
    AdviseHook hook_;
    std::shared_ptr<QueuedPointCore> core_;
};

namespace Detail {
template <class A>
decltype(auto) EventArg(const A& a)
{
    return a;
}
template <class T>
T* EventArg(const ComPtr<T>& p)
{
    return p.Get();
}
} // namespace Detail

template <class I>
class CQueuedConnectionPoint final : public CQueuedConnectionPointBase {
public:
    explicit CQueuedConnectionPoint(Platform::IConnectionPointContainer* owner)
        : CQueuedConnectionPointBase(owner, I::iid) {}

    // Arguments are copied into each delivery (pass object arguments as ComPtr so that the
    // delivery holds them until it has run).
    template <class... P, class... A>
    void Raise(HRESULT (I::*method)(P...), A... args)
    {
        RaiseCall(MakeCall(method, std::move(args)...));
    }
    template <class... P, class... A>
    void RaiseTo(DWORD cookie, HRESULT (I::*method)(P...), A... args)
    {
        RaiseToLocked(cookie, MakeCall(method, std::move(args)...));
    }

    template <class... P, class... A>
    static EventCall MakeCall(HRESULT (I::*method)(P...), A... args)
    {
        return [=](IUnknown* sink) { return (static_cast<I*>(sink)->*method)(Detail::EventArg(args)...); };
    }
};

} // namespace KELvo
