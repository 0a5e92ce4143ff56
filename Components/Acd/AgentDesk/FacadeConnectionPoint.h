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
// Locks: the owner's recursive lock (given) guards the subscription list; events are posted
// and the subscription step runs under it, desktops are called outside it. A subscription's
// parking lock is taken inside it and never around a desktop's call.
//
//   CFacadeConnectionPoint events_{this, DIID_DCallCenterCSEvents, lock_};
//   events_.SetSubscriptionStep([this](CFacadeSubscription& s) { events_.PostTo(s, 1, {config}); });
//   events_.Raise(3, {Variant(queueId)});
#pragma once
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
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
    // Events posted and not yet delivered, one waiting for a busy desktop included.
    std::size_t Backlog();

private:
    friend class CFacadeConnectionPoint;
    struct Event;
    class DeliverTask;
    class ResumeTask;

    void Post(std::unique_ptr<Event> event);
    void Deliver(std::unique_ptr<Event> event);
    // Calls the desktop; false when it was busy and the event now waits for the retry.
    bool Attempt(std::unique_ptr<Event>& event);
    void Resume();

    Platform::ComPtr<Platform::IDispatch> sink_;
    Platform::ComPtr<Platform::IUnknown> identity_;
    Platform::DWORD cookie_;
    // The owner's lock, which guards point_; the owner outlives every event it posted.
    std::recursive_mutex* ownerLock_;
    bool active_ = true;
    CFacadeConnectionPoint* point_ = nullptr; // cleared when unlinked; owner's lock
    std::mutex parkLock_;
    std::list<std::unique_ptr<Event>> parked_; // behind a busy answer, oldest first
    bool parkedState_ = false;
    bool dropped_ = false;
    std::uint64_t retryTimer_ = 0;
    struct QueueHolder;
    std::unique_ptr<QueueHolder> queue_;
};

} // namespace KELvo::Acd::Desk
