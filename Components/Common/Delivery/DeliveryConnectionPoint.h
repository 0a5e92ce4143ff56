// A connection point whose subscribers are never called on the raising thread: each has a
// delivery queue of its own (DeliveryQueue.h), so it hears the point's events in the order
// raised, a slow or busy one delays only itself, and one whose process has gone is dropped
// with every subscription of the same object at its first failed delivery.
//
//   CDeliveryConnectionPoint events_{this, IThingEvents::iid};
//   events_.Raise([state](IUnknown* s) { return static_cast<IThingEvents*>(s)->OnChanged(state); });
//   events_.RaiseInvoke(3, {Variant(queueId)});   // a dispinterface, through IDispatch::Invoke
//
// The point lives inside its owner (the container) and shares its reference count; every
// pending delivery holds the owner. Cookies are unique in the process and never reused, so
// a stale or foreign cookie finds nothing (CONNECT_E_NOCONNECTION).
//
// Locks: the point's list lock (the owner's recursive lock when one is given, so that events
// are queued in the order the owner's state changed under it) guards the subscriptions; events
// are appended and the advise hook runs under it, subscribers are called outside it. A queue's
// own lock is taken inside it.
#pragma once
#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo {

// What differs between the points, beside the delivery policy.
struct DeliveryPointPolicy {
    DeliveryPolicy delivery;
    // What Advise answers for a null sink.
    Platform::HRESULT nullSink = Platform::CONNECT_E_CANNOTCONNECT;
    // The locale an event raised through Invoke is called with.
    Platform::LCID invokeLocale = 0x0400; // LOCALE_USER_DEFAULT
    // Whether Raise only appends under the list lock and hands the idle subscriptions'
    // deliveries to the pool after letting go of it, so that raisers on several threads do
    // not wait on each other's hand-offs. A delivery the pool refuses then leaves the event
    // waiting for the next one, and the raiser is not failed.
    bool startAfterLock = false;
};

class CDeliveryConnectionPoint : public Platform::IConnectionPoint {
public:
    using Call = CDeliveryQueueBase::Call;
    // Runs at the end of a successful Advise under the list lock with the new cookie; it may
    // queue the newcomer's first events with RaiseTo. A ComError it raises fails the Advise.
    using AdviseHook = std::function<void(Platform::DWORD cookie)>;
    // Told of each subscription that goes (unadvised, dropped as disconnected, or with the
    // point), under the list lock.
    using DropHook = std::function<void(Platform::DWORD cookie)>;

    // The owner is the container (not counted: it owns the point).
    CDeliveryConnectionPoint(Platform::IConnectionPointContainer* owner, const Platform::IID& iid,
                             DeliveryPointPolicy policy = {}, std::recursive_mutex* ownerLock = nullptr);
    // Ends every subscription.
    ~CDeliveryConnectionPoint();
    CDeliveryConnectionPoint(const CDeliveryConnectionPoint&) = delete;
    CDeliveryConnectionPoint& operator=(const CDeliveryConnectionPoint&) = delete;

    // Set before the point is handed out.
    void SetAdviseHook(AdviseHook hook) { adviseHook_ = std::move(hook); }
    void SetDropHook(DropHook hook) { dropHook_ = std::move(hook); }

    // IUnknown is the owner's.
    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    const Platform::IID& Interface() const { return iid_; }
    // FindConnectionPoint of an owner with this point among others: S_OK with the point when
    // riid is its interface, else CONNECT_E_NOCONNECTION with null.
    Platform::HRESULT Find(Platform::REFIID riid, Platform::IConnectionPoint** ppCP);

    // Queues the event to every fed subscription, newest first; never waits for one. Raises
    // the pool's error, leaving the later subscriptions without the event (unless the policy
    // starts the deliveries after the lock). The subscriptions share the one event: it is not
    // copied for each.
    void Raise(Call call);
    // The same for the fed subscriptions that `accept` lets through (under the list lock).
    void Raise(Call call, const std::function<bool(Platform::DWORD cookie)>& accept);
    // The same with an event made shared already (CSharedEvent::Make): no subscription, a
    // lone one included, copies it.
    void RaiseShared(CDeliveryQueueBase::SharedCall event);
    // Queues the event to one subscription whatever its backlog; false when there is none.
    bool RaiseTo(Platform::DWORD cookie, Call call);
    // The queue of the subscription of the cookie (null when there is none), for a source that
    // tells one subscriber from under locks of its own and so must not wait for the list lock.
    // Once the subscription has gone, the queue takes nothing more.
    std::shared_ptr<CDeliveryQueueBase> QueueOf(Platform::DWORD cookie) const;
    // The event as an Invoke of member `id` with the arguments in declaration order.
    Call InvokeCall(Platform::DISPID id, std::vector<Platform::Variant> args) const;
    void RaiseInvoke(Platform::DISPID id, std::vector<Platform::Variant> args);
    bool RaiseInvokeTo(Platform::DWORD cookie, Platform::DISPID id, std::vector<Platform::Variant> args)
    {
        return RaiseTo(cookie, InvokeCall(id, std::move(args)));
    }

    // Drops every subscription whose sink is the same object as `sink`.
    void RemoveSink(Platform::IUnknown* sink);
    // Ends every subscription (the owner is going away).
    void UnadviseAll();
    // Waits on the module clock until the subscription of the cookie has been handed what was
    // raised before (or went meanwhile): S_OK, RPC_E_TIMEOUT, or CONNECT_E_NOCONNECTION. Not
    // under the list lock.
    Platform::HRESULT WaitDelivered(Platform::DWORD cookie, std::uint32_t timeoutMs);

    std::size_t SubscriberCount() const;
    std::size_t SubscribersWaitingToRetry() const;
    // Events waiting for the subscription of the cookie (0 when there is none).
    std::size_t Backlog(Platform::DWORD cookie) const;

private:
    struct Subscription {
        Platform::DWORD cookie = 0;
        std::shared_ptr<CDeliveryQueueBase> queue;
    };
    using List = std::list<Subscription>;
    using Queues = std::vector<std::shared_ptr<CDeliveryQueueBase>>;

    using SharedCall = CDeliveryQueueBase::SharedCall;
    // Raise when the deliveries start after the lock, or under it; `accept` may be null. The
    // event stays the raiser's, to be let go of outside the lock, unless a queue takes it.
    void RaiseThenStart(Call& call, SharedCall& shared, const std::function<bool(Platform::DWORD cookie)>* accept);
    void RaiseUnderLock(Call& call, SharedCall& shared, const std::function<bool(Platform::DWORD cookie)>* accept);
    // Hands the event to one subscription's queue (Append when `start` is given, else Post):
    // the shared event when the raise brought one; else the call itself when the
    // subscription is the point's only one, else one copy shared by every subscription, made
    // at the first that takes it, so that a point with many subscribers copies nothing of an
    // event per subscriber.
    static bool Offer(CDeliveryQueueBase& queue, Call& call, SharedCall& shared, bool lone, bool* start);
    // Unlinks under the list lock; the subscriptions are closed by the caller outside it.
    void Unlink(List::iterator it, Queues& gone);
    DeliveryPolicy QueuePolicy() const;

    Platform::IConnectionPointContainer* owner_;
    Platform::IID iid_;
    std::recursive_mutex* lock_; // the owner's, or the point's own (ownsLock_)
    // The policy, kept without the padding of its public form: the objects that raise events
    // have several points each.
    std::size_t backlogLimit_;
    std::uint32_t busyRetries_;
    Platform::HRESULT nullSink_;
    Platform::LCID invokeLocale_;
    OtherFailure otherFailure_;
    bool dropDisconnected_;
    bool startAfterLock_;
    bool ownsLock_;
    AdviseHook adviseHook_;
    DropHook dropHook_;
    List subscriptions_; // newest first
};

} // namespace KELvo
