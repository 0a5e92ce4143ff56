// The event connection point of the facade objects (the root, the agent and the phone
// session). A desktop is never called on the thread that raises an event: every
// subscription has its own serial task queue on the thread pool, so each desktop receives
// one object's events in the order raised and a slow desktop delays only itself.
//
// Delivery, per subscription: Invoke with LOCALE_USER_DEFAULT; a desktop answering
// RPC_E_SERVERCALL_RETRYLATER is called again every 200 ms on the module's timer queue,
// without limit, its later events waiting behind; one answering RPC_S_SERVER_UNAVAILABLE or
// RPC_E_DISCONNECTED is dropped with every subscription of the same sink; any other answer
// is ignored. A subscription with 100000 events waiting receives nothing more, ever (it
// stays linked until it is unadvised or dropped).
//
// Locks: the owner's recursive lock (given) guards the subscription list; events are queued
// and the subscription step runs under it, desktops are called outside it. A subscription's
// event lock is taken inside it and never around a desktop's call.
//
// A raised event is built once and shared by the subscriptions it goes to. Under the owner's
// lock it is only appended to each subscription's list of waiting events, which fixes the
// order every desktop sees; a subscription that was idle then gets a drain on its queue,
// handed to the pool after the owner's lock is let go, so that raising from several threads
// does not queue them behind each other's pool hand-offs. The drain delivers the waiting
// events one after another, oldest first.
//
//   CFacadeConnectionPoint events_{this, DIID_DCallCenterCSEvents, lock_};
//   events_.SetSubscriptionStep([this](CFacadeSubscription& s) { events_.PostTo(s, 1, {config}); });
//   events_.Raise(3, {Variant(queueId)});
#pragma once
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Acd::Desk {

inline constexpr std::size_t kEventBacklogLimit = 100000;
inline constexpr std::uint32_t kBusyRetryMs = 200;
inline constexpr Platform::LCID kLocaleUserDefault = 0x0400;

class CFacadeSubscription;

class CFacadeConnectionPoint final : public Platform::IConnectionPoint {
public:
    // Runs for a new subscription under the owner's lock; a ComError it raises fails the
    // Advise and removes the subscription again.
    using SubscriptionStep = std::function<void(CFacadeSubscription&)>;

    // The owner is the container (not counted: it owns the point); the lock is the owner's.
    CFacadeConnectionPoint(Platform::IConnectionPointContainer* owner, const Platform::IID& iid,
                           std::recursive_mutex& ownerLock, std::size_t backlogLimit = kEventBacklogLimit);
    ~CFacadeConnectionPoint();
    CFacadeConnectionPoint(const CFacadeConnectionPoint&) = delete;
    CFacadeConnectionPoint& operator=(const CFacadeConnectionPoint&) = delete;

    void SetSubscriptionStep(SubscriptionStep step) { step_ = std::move(step); }

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    // Posts the event (arguments in declaration order) to every active subscription, newest
    // first, and switches off those whose backlog reached the limit. Takes the owner's lock.
    void Raise(Platform::DISPID id, std::vector<Platform::Variant> args);
    // Posts the event to one subscription whatever its backlog; the owner's lock is held.
    void PostTo(CFacadeSubscription& subscription, Platform::DISPID id, std::vector<Platform::Variant> args);
    // Ends every subscription (the owner is going away).
    void UnadviseAll();
    std::size_t SubscriptionCount() const;

    const Platform::IID& Interface() const { return iid_; }

private:
    friend class CFacadeSubscription;
    using List = std::list<std::shared_ptr<CFacadeSubscription>>;
    // Unlinks (owner's lock held) and hands the release to the pool.
    void Drop(List::iterator it);
    // Drops every subscription whose sink has this identity.
    void DropIdentity(Platform::IUnknown* identity);

    Platform::IConnectionPointContainer* owner_;
    Platform::IID iid_;
    std::recursive_mutex& lock_;
    std::size_t backlogLimit_;
    SubscriptionStep step_;
    List subscriptions_; // newest first
    Platform::DWORD nextCookie_ = 1;
};

// One desktop's subscription.
class CFacadeSubscription : public std::enable_shared_from_this<CFacadeSubscription> {
public:
    CFacadeSubscription(Platform::ComPtr<Platform::IDispatch> sink, Platform::ComPtr<Platform::IUnknown> identity,
                        Platform::DWORD cookie, std::recursive_mutex& ownerLock);
    ~CFacadeSubscription();

    Platform::DWORD Cookie() const { return cookie_; }
    bool Active() const { return active_; }
    // Events posted and not yet delivered, the one being delivered or waiting for a busy
    // desktop included.
    std::size_t Backlog();

    // The subscription's serial queue.
    struct QueueHolder;

private:
    friend class CFacadeConnectionPoint;
    struct Event;
    class DrainTask;
    using EventRef = std::shared_ptr<const Event>;

    // Appends the event (the owner's lock held); true when the subscription was idle and
    // now needs a drain, which the caller starts. backlog gets the events now waiting.
    bool Enqueue(EventRef event, std::size_t& backlog);
    // Posts a drain to the subscription's queue.
    static void StartDrain(const std::weak_ptr<CFacadeSubscription>& self, QueueHolder& queue);
    // The drain: delivers the waiting events in order until none is left or the desktop is busy.
    void Drain();
    // Calls the desktop; false when it was busy and the event waits for the retry.
    bool Attempt(const Event& event);

    Platform::ComPtr<Platform::IDispatch> sink_;
    Platform::ComPtr<Platform::IUnknown> identity_;
    Platform::DWORD cookie_;
    // The owner's lock, which guards point_; the owner outlives every event it posted.
    std::recursive_mutex* ownerLock_;
    bool active_ = true;
    CFacadeConnectionPoint* point_ = nullptr; // cleared when unlinked; owner's lock
    std::mutex eventLock_;
    // Posted and not yet delivered, oldest first; the front is the one being delivered.
    std::deque<EventRef> waiting_;
    bool draining_ = false; // a drain is posted, running or waits for the busy retry
    bool dropped_ = false;
    std::uint64_t retryTimer_ = 0; // touched by the drain only, and by the destructor
    // Shared with a raiser that starts the drain after letting go of the owner's lock and
    // with the busy retry's timer; the last hold hands the queue's teardown to the pool.
    std::shared_ptr<QueueHolder> queue_;
};

} // namespace KELvo::Acd::Desk
