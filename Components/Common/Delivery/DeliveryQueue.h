// Event delivery to one subscriber, away from the thread and the locks that raised the
// events. Each subscriber has a queue of its own on the process's thread pool: its events
// are called one after another in the order posted, and a slow or busy subscriber delays
// only itself.
//
//   CDeliveryQueue<IThingEvents> queue(sink, ownerUnknown, policy, onDisconnected);
//   queue.Post([state](IThingEvents* s) { return s->OnChanged(state); });
//
// What a subscriber's answer does:
// - RPC_E_SERVERCALL_RETRYLATER: the same event again after 200 ms on the module clock (a
//   module timer puts it back on the pool; no thread waits), the later ones behind it; without
//   limit, or given up after the policy's number of retries.
// - RPC_E_DISCONNECTED or RPC_S_SERVER_UNAVAILABLE: its process has gone. The queue is closed
//   and the disconnect hook is told the subscriber's identity, so that its owner drops every
//   subscription of the same object; or, where the policy keeps such a subscriber, the answer
//   counts as any other failure.
// - any other failure: ignored, or the end of the delivery (the queue is closed), as the
//   policy says.
// A subscriber with the policy's backlog of events waiting is fed nothing newer, ever; what
// it has waiting is still delivered.
//
// While an event waits, its delivery holds a reference to the owner given at construction,
// so the owner outlives what it posted; the owner's last reference may then go on a pool
// thread.
//
// Closing (unadvise) may happen anywhere, inside the subscriber's own event too: it drops what
// waits and cancels the retry without waiting. Only a call already under way may still
// complete after it; CloseAndWait also waits for that call, bounded on the module clock.
//
// Locks: the queue's lock guards its state only; it is never held while the subscriber is
// called, nor while the pool is handed a run, nor while an event is let go of (what an event
// holds may raise into the same queue as it goes). It is taken inside whatever locks the poster
// holds, and the module timers' lock inside it (a busy answer arms the retry under it, so
// that a close never misses the timer).
#pragma once
#include "Platform/Com/ComPtr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace KELvo {

inline constexpr std::uint32_t kDeliveryRetryMs = 200;
inline constexpr std::size_t kDeliveryBacklogLimit = 100000;

enum class OtherFailure : std::uint8_t {
    Ignore,     // the next event is delivered
    EndDelivery // the subscriber gets nothing more
};

struct DeliveryPolicy {
    // A subscriber with this many events waiting is fed nothing newer.
    std::size_t backlogLimit = kDeliveryBacklogLimit;
    OtherFailure otherFailure = OtherFailure::Ignore;
    // How often a busy subscriber is tried again with the same event before it is given up;
    // 0 is without limit.
    std::uint32_t busyRetries = 0;
    // Whether a subscriber whose process has gone is dropped. When not, that answer counts
    // as another failure: a client that comes back hears the later events.
    bool dropDisconnected = true;
};

// Whether a subscriber's answer steers its queue (busy: the same event again later; its
// process gone: the end) rather than being the outcome of the event. An event that makes
// several calls hands such an answer back as its own, and goes on past the others.
bool SteersDelivery(Platform::HRESULT hr);

struct DeliveryState;

// One event that several subscribers' queues hold: built once, in one allocation together
// with what it holds, and let go of by the last queue that held it. Handles are counted
// references; an empty handle holds nothing.
class CSharedEvent {
public:
    CSharedEvent() = default;
    // The event made of `fn`, called as fn(sink) and never changed by the call.
    template <class F>
    static CSharedEvent Make(F&& fn)
    {
        return CSharedEvent(new Body<std::decay_t<F>>(std::forward<F>(fn)));
    }
    CSharedEvent(const CSharedEvent& other) noexcept : body_(other.body_)
    {
        if (body_)
            body_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    CSharedEvent(CSharedEvent&& other) noexcept : body_(std::exchange(other.body_, nullptr)) {}
    CSharedEvent& operator=(CSharedEvent other) noexcept
    {
        swap(other);
        return *this;
    }
    ~CSharedEvent() { reset(); }

    explicit operator bool() const noexcept { return body_ != nullptr; }
    Platform::HRESULT operator()(Platform::IUnknown* sink) const { return body_->Call(sink); }
    void swap(CSharedEvent& other) noexcept { std::swap(body_, other.body_); }
    void reset() noexcept
    {
        if (body_ && body_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete body_;
        body_ = nullptr;
    }

private:
    struct BodyBase {
        virtual ~BodyBase() = default;
        virtual Platform::HRESULT Call(Platform::IUnknown* sink) const = 0;
        std::atomic<std::uint32_t> refs{1};
    };
    template <class F>
    struct Body final : BodyBase {
        template <class G>
        explicit Body(G&& g) : fn(std::forward<G>(g)) {}
        Platform::HRESULT Call(Platform::IUnknown* sink) const override { return fn(sink); }
        F fn;
    };
    explicit CSharedEvent(BodyBase* body) noexcept : body_(body) {}

    BodyBase* body_ = nullptr;
};

class CDeliveryQueueBase {
public:
    // One event for the subscriber, given as the interface it subscribed with.
    using Call = std::function<Platform::HRESULT(Platform::IUnknown* sink)>;
    // One event for several subscribers' queues, built once: each queue holds it and none
    // copies it; the last to let go of it destroys what it holds.
    using SharedCall = CSharedEvent;
    // Told the identity of a subscriber whose process has gone, on the delivering thread,
    // with no lock of the queue held.
    using DisconnectHook = std::function<void(Platform::IUnknown* identity)>;
    // Told that a busy subscriber's event was given up after the policy's retries, on the
    // delivering thread with no lock of the queue held, before the next event is delivered.
    using GiveUpHook = std::function<void()>;

    // `sink` is the subscriber as the interface it is called through; `owner` (not counted
    // here, may be null) is held by every pending delivery. Raises E_OUTOFMEMORY, or the
    // error of the sink's IUnknown.
    CDeliveryQueueBase(Platform::ComPtr<Platform::IUnknown> sink, Platform::IUnknown* owner, DeliveryPolicy policy,
                       DisconnectHook onDisconnected);
    // Closes the queue (without waiting).
    ~CDeliveryQueueBase();
    CDeliveryQueueBase(const CDeliveryQueueBase&) = delete;
    CDeliveryQueueBase& operator=(const CDeliveryQueueBase&) = delete;

    // Appends the event and starts a delivery when none runs. False when the event was not
    // taken: the queue is closed or is fed no more; the backlog limit switches feeding off
    // after the event that reaches it. `whateverBacklog` takes the event even so (a newcomer's
    // first state), but never into a closed queue. Raises the pool's error, leaving the event
    // out.
    bool PostCall(Call call, bool whateverBacklog = false);
    // The same with an event that other queues hold too.
    bool PostShared(const SharedCall& call, bool whateverBacklog = false);
    // As PostCall, but a delivery that needs starting is left to the caller: `start` tells it
    // to call StartDelivery once it has let go of its own locks.
    bool AppendCall(Call call, bool whateverBacklog, bool& start);
    bool AppendShared(const SharedCall& call, bool whateverBacklog, bool& start);
    // Starts the delivery an AppendCall asked for. False when the pool refuses it: the events
    // then wait, and the next post starts a delivery again.
    bool StartDelivery();
    // Set before the first post.
    void SetGiveUpHook(GiveUpHook hook);

    // Drops what waits and cancels the retry; nothing more is delivered. Does not wait.
    void Close();
    // Waits on the module clock until everything posted has been delivered or the deadline
    // (milliseconds from now) has passed; true when nothing waits. Never from inside the
    // subscriber's event.
    bool WaitDelivered(std::uint32_t timeoutMs);
    // Closes, then waits on the module clock, at most timeoutMs, for a call to the subscriber
    // already under way (but not when called from inside that call).
    void CloseAndWait(std::uint32_t timeoutMs);

    bool Fed() const;
    bool Closed() const;
    // Events posted and not yet delivered, one waiting for a busy subscriber included.
    std::size_t Backlog() const;
    // Whether the front event waits for its retry timer (the subscriber answered busy).
    bool WaitingToRetry() const;
    Platform::IUnknown* Sink() const;
    Platform::IUnknown* Identity() const;

private:
    friend class CDeliveryConnectionPoint;
    // An event is the queue's own call or a shared one (exactly one is given). The own call
    // is moved from only when the queue takes it, so that an event refused is let go of by
    // the one who made it, where it would have been without the queue.
    bool Append(Call* own, const SharedCall* shared, bool whateverBacklog, bool& start);
    bool Post(Call* own, const SharedCall* shared, bool whateverBacklog);

    std::shared_ptr<DeliveryState> state_;
};

template <class I>
class CDeliveryQueue final : public CDeliveryQueueBase {
public:
    using Event = std::function<Platform::HRESULT(I*)>;

    CDeliveryQueue(Platform::ComPtr<I> sink, Platform::IUnknown* owner, DeliveryPolicy policy = {},
                   DisconnectHook onDisconnected = {})
        : CDeliveryQueueBase(Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(sink.Get())), owner,
                             policy, std::move(onDisconnected))
    {
    }

    // `event` is an Event or anything an Event can be made of; it is wrapped as it is, not
    // made an Event first, which would cost a second allocation for each event.
    template <class F>
    bool Post(F&& event, bool whateverBacklog = false)
    {
        auto call = [event = std::forward<F>(event)](Platform::IUnknown* sink) mutable {
            return event(static_cast<I*>(sink));
        };
        return PostCall(std::move(call), whateverBacklog);
    }
};

} // namespace KELvo
