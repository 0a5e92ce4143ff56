#include "Components/Common/Delivery/DeliveryQueue.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Crew/Crew.h"
#include "Components/Crew/SerialTaskQueue.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IUnknown;

// An event in a queue: the queue's own call, or one shared with other queues.
struct PendingCall {
    CDeliveryQueueBase::Call own;
    CDeliveryQueueBase::SharedCall shared;

    HRESULT operator()(IUnknown* sink) const { return shared ? shared(sink) : own(sink); }
    // How an event goes between a slot and a run: with one side empty, a swap is a move that
    // makes no temporary on the way.
    void swap(PendingCall& other) noexcept
    {
        own.swap(other.own);
        shared.swap(other.shared);
    }
    void reset() noexcept
    {
        own = nullptr;
        shared.reset();
    }
};

// The events of one subscriber, oldest first, in blocks of slots. A subscriber mostly has one
// event waiting or none: a queue that empties starts again at the first slot of the block it
// keeps, so that one event coming and going takes no storage, where a deque takes and gives
// back a block every few events as that event moves along it. A backlog takes blocks as it
// grows and gives them back as it drains (one spare kept while it drains, so that a backlog
// moving along reuses it), and no event is moved when it grows. Events are swapped into and
// out of the slots, so the queue lets go of an event only in pop_front, pop_back and its end.
class PendingCalls {
public:
    PendingCalls() = default;
    ~PendingCalls()
    {
        while (head_) {
            Block* next = head_->next;
            delete head_;
            head_ = next;
        }
        delete spare_;
    }
    PendingCalls(const PendingCalls&) = delete;
    PendingCalls& operator=(const PendingCalls&) = delete;

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    PendingCall& front() { return head_->slots[first_]; }
    PendingCall& back() { return tail_->slots[end_ - 1]; }
    // Each raises only for want of memory, leaving the queue and the event as they were.
    [[gnu::always_inline]] void push_back(CDeliveryQueueBase::Call& call)
    {
        Free().own.swap(call);
        Taken();
    }
    [[gnu::always_inline]] void push_back(const CDeliveryQueueBase::SharedCall& call)
    {
        Free().shared = call;
        Taken();
    }
    [[gnu::always_inline]] void pop_front()
    {
        head_->slots[first_].reset();
        ++first_;
        if (--count_ == 0)
            Emptied();
        else if (first_ == kBlock)
            DropFront();
    }
    void pop_back()
    {
        tail_->slots[--end_].reset();
        if (--count_ == 0)
            Emptied();
        else if (end_ == 0)
            DropBack();
    }
    void swap(PendingCalls& other) noexcept
    {
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
        std::swap(spare_, other.spare_);
        std::swap(first_, other.first_);
        std::swap(end_, other.end_);
        std::swap(count_, other.count_);
    }

private:
    static constexpr std::size_t kBlock = 16;
    struct Block {
        PendingCall slots[kBlock];
        Block* next = nullptr;
    };

    // The slot the next event goes to (the queue unchanged until Taken).
    PendingCall& Free()
    {
        if (!tail_)
            head_ = tail_ = new Block;
        else if (end_ == kBlock)
            Extend();
        return tail_->slots[end_];
    }
    void Taken()
    {
        ++end_;
        ++count_;
    }
    [[gnu::noinline]] void Extend()
    {
        Block* block = spare_ ? std::exchange(spare_, nullptr) : new Block;
        tail_->next = block;
        tail_ = block;
        end_ = 0;
    }
    // The front block is spent and events wait in the next.
    void DropFront()
    {
        Block* spent = std::exchange(head_, head_->next);
        spent->next = nullptr;
        if (spare_)
            delete spent;
        else
            spare_ = spent;
        first_ = 0;
    }
    // The back block is empty and events wait in the one before it.
    void DropBack()
    {
        Block* before = head_;
        while (before->next != tail_)
            before = before->next;
        before->next = nullptr;
        delete std::exchange(tail_, before);
        end_ = kBlock;
    }
    // One block stays, its slots used from the first again; the rest go.
    void Emptied()
    {
        while (head_ != tail_) {
            Block* next = head_->next;
            delete head_;
            head_ = next;
        }
        delete std::exchange(spare_, nullptr);
        first_ = 0;
        end_ = 0;
    }

    Block* head_ = nullptr; // the block of the oldest event (null until the first event)
    Block* tail_ = nullptr; // the block the next event goes to
    Block* spare_ = nullptr;
    std::size_t first_ = 0; // the oldest event's slot in head_
    std::size_t end_ = 0;   // the slot after the newest event's in tail_
    std::size_t count_ = 0;
};

struct DeliveryState {
    ComPtr<IUnknown> sink;
    ComPtr<IUnknown> identity;
    IUnknown* owner = nullptr; // not counted; each pending delivery holds it
    DeliveryPolicy policy;
    CDeliveryQueueBase::DisconnectHook onDisconnected;
    CDeliveryQueueBase::GiveUpHook onGivenUp;

    mutable std::mutex lock;
    std::condition_variable changed;
    // Oldest first. The front is the one being delivered: while the subscriber is called, the
    // run holds the event itself and leaves an empty slot in its place, so that the backlog
    // still counts it and a close that drops what waits never drops the event under way.
    PendingCalls waiting;
    bool pumping = false;  // a delivery is queued on the pool, running, or waits for its retry
    bool calling = false;  // the subscriber is being called, by callingThread
    std::thread::id callingThread;
    bool fed = true;
    bool closed = false;
    std::uint32_t retryTimer = 0;
    std::uint32_t busyAnswers = 0; // of the front event
    int waiters = 0;               // threads waiting on `changed`
    // Counted as a source of the pool's work while the state lives (its last run holds it),
    // as every serial queue is: the pool keeps threads in reserve by the number of sources
    // and adds threads while all of them are busy, so that a subscriber that holds its call
    // does not hold up the others' deliveries behind it on the pool.
    bool poolSource = false;

    DeliveryState() : poolSource(Kelvo_RegisterWorkItemSource() == 0) {}
    ~DeliveryState()
    {
        if (poolSource)
            Kelvo_UnregisterWorkItemSource();
    }
    DeliveryState(const DeliveryState&) = delete;
    DeliveryState& operator=(const DeliveryState&) = delete;
};

namespace {

// One run of a subscriber's deliveries on a pool thread: until nothing waits, or the
// subscriber is busy and the retry timer will start the next run. It holds the owner, so the
// owner outlives what it posted.
class CDeliveryRun final : public CTask {
public:
    explicit CDeliveryRun(std::shared_ptr<DeliveryState> state) : state_(std::move(state)), owner_(state_->owner) {}
    ~CDeliveryRun() override
    {
        // The owner's last reference may go here; the state goes after it, as the owner's
        // destruction may close the queue.
        owner_ = nullptr;
        state_.reset();
    }
    void Run() override;

private:
    // One call; false when the run ends (busy, closed or empty).
    bool DeliverNext();

    std::shared_ptr<DeliveryState> state_;
    ComPtr<IUnknown> owner_;
};

void Start(const std::shared_ptr<DeliveryState>& state) { QueueJob(new CDeliveryRun(state)); }

void CloseLocked(DeliveryState& s, PendingCalls& dropped, std::uint32_t& timer)
{
    s.closed = true;
    s.fed = false;
    dropped.swap(s.waiting);
    timer = std::exchange(s.retryTimer, 0);
    s.busyAnswers = 0;
}

void CloseState(DeliveryState& s)
{
    PendingCalls dropped;
    std::uint32_t timer = 0;
    {
        std::lock_guard g(s.lock);
        CloseLocked(s, dropped, timer);
    }
    s.changed.notify_all();
    // A killed timer's run is deleted unrun, which lets go of the owner it held.
    KillModuleTimer(timer);
    // The dropped events (and what they hold) go here, outside the lock.
}

} // namespace

void CDeliveryRun::Run()
{
    while (DeliverNext()) {
    }
}

bool CDeliveryRun::DeliverNext()
{
    DeliveryState& s = *state_;
    PendingCall call;
    {
        std::lock_guard g(s.lock);
        s.retryTimer = 0;
        if (s.closed || s.waiting.empty()) {
            s.pumping = false;
            if (s.waiters)
                s.changed.notify_all();
            return false;
        }
        call.swap(s.waiting.front());
        // Taken with the check above: whoever closes under this lock knows whether a call is
        // under way.
        s.calling = true;
        s.callingThread = std::this_thread::get_id();
    }
    const HRESULT hr = call(s.sink.Get());
    bool again = true;
    bool close = false;
    bool disconnected = false;
    bool givenUp = false;
    // Unless it is to be tried again, the delivered event goes after the lock: what it holds
    // may be the last reference to an object whose release raises an event into this very
    // queue.
    {
        std::lock_guard g(s.lock);
        s.calling = false;
        if (s.waiters)
            s.changed.notify_all();
        if (hr == Platform::RPC_E_SERVERCALL_RETRYLATER && !s.closed &&
            (s.policy.busyRetries == 0 || s.busyAnswers < s.policy.busyRetries)) {
            // The same event again later, the rest waiting behind it; the timer starts the
            // next run.
            s.waiting.front().swap(call);
            ++s.busyAnswers;
            try {
                s.retryTimer = SetModuleTimer(kDeliveryRetryMs, std::make_unique<CDeliveryRun>(state_), false);
            } catch (const ComError&) {
                // No timer to be had: the next post starts a run again.
                s.pumping = false;
            }
            again = false;
        } else if (!s.closed) {
            s.busyAnswers = 0;
            if (!s.waiting.empty())
                s.waiting.pop_front();
            givenUp = hr == Platform::RPC_E_SERVERCALL_RETRYLATER;
            disconnected = s.policy.dropDisconnected &&
                           (hr == Platform::RPC_E_DISCONNECTED || hr == Platform::RPC_S_SERVER_UNAVAILABLE);
            close = disconnected || (Platform::FAILED(hr) && !givenUp &&
                                     s.policy.otherFailure == OtherFailure::EndDelivery);
        }
    }
    call.reset();
    if (close)
        CloseState(s);
    if (disconnected && s.onDisconnected)
        s.onDisconnected(s.identity.Get());
    if (givenUp && s.onGivenUp)
        s.onGivenUp();
    return again;
}

bool SteersDelivery(HRESULT hr)
{
    return hr == Platform::RPC_E_SERVERCALL_RETRYLATER || hr == Platform::RPC_E_DISCONNECTED ||
           hr == Platform::RPC_S_SERVER_UNAVAILABLE;
}

CDeliveryQueueBase::CDeliveryQueueBase(ComPtr<IUnknown> sink, IUnknown* owner, DeliveryPolicy policy,
                                       DisconnectHook onDisconnected)
    : state_(std::make_shared<DeliveryState>())
{
    if (!sink)
        ThrowComError(Platform::E_POINTER);
    const HRESULT hr = sink->QueryInterface(Platform::IID_IUnknown, state_->identity.PutVoid());
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    state_->sink = std::move(sink);
    state_->owner = owner;
    state_->policy = policy;
    state_->onDisconnected = std::move(onDisconnected);
}

CDeliveryQueueBase::~CDeliveryQueueBase() { CloseState(*state_); }

bool CDeliveryQueueBase::AppendCall(Call call, bool whateverBacklog, bool& start)
{
    return Append(&call, nullptr, whateverBacklog, start);
}

bool CDeliveryQueueBase::AppendShared(const SharedCall& call, bool whateverBacklog, bool& start)
{
    return Append(nullptr, &call, whateverBacklog, start);
}

bool CDeliveryQueueBase::Append(Call* own, const SharedCall* shared, bool whateverBacklog, bool& start)
{
    DeliveryState& s = *state_;
    start = false;
    std::lock_guard g(s.lock);
    if (s.closed || (!s.fed && !whateverBacklog))
        return false;
    // An event refused for want of memory stays the poster's.
    if (shared)
        s.waiting.push_back(*shared);
    else
        s.waiting.push_back(*own);
    // A subscriber that stopped reading is fed nothing newer; what it has waiting stays.
    if (s.waiting.size() >= s.policy.backlogLimit)
        s.fed = false;
    start = !std::exchange(s.pumping, true);
    return true;
}

bool CDeliveryQueueBase::StartDelivery()
{
    try {
        Start(state_);
        return true;
    } catch (const ComError&) {
        // The events appended stay where they are, behind others that may have come since.
        std::lock_guard g(state_->lock);
        state_->pumping = false;
        return false;
    }
}

void CDeliveryQueueBase::SetGiveUpHook(GiveUpHook hook) { state_->onGivenUp = std::move(hook); }

bool CDeliveryQueueBase::PostCall(Call call, bool whateverBacklog)
{
    return Post(&call, nullptr, whateverBacklog);
}

bool CDeliveryQueueBase::PostShared(const SharedCall& call, bool whateverBacklog)
{
    return Post(nullptr, &call, whateverBacklog);
}

bool CDeliveryQueueBase::Post(Call* own, const SharedCall* shared, bool whateverBacklog)
{
    DeliveryState& s = *state_;
    bool start = false;
    if (!Append(own, shared, whateverBacklog, start))
        return false;
    if (start) {
        try {
            Start(state_);
        } catch (const ComError&) {
            PendingCall withdrawn;
            {
                std::lock_guard g(s.lock);
                s.pumping = false;
                if (!s.waiting.empty()) {
                    withdrawn.swap(s.waiting.back());
                    s.waiting.pop_back();
                }
            }
            // Not taken after all: back to the poster, who lets go of it outside the lock.
            if (own)
                *own = std::move(withdrawn.own);
            throw;
        }
    }
    return true;
}

void CDeliveryQueueBase::Close() { CloseState(*state_); }

bool CDeliveryQueueBase::WaitDelivered(std::uint32_t timeoutMs)
{
    DeliveryState& s = *state_;
    Platform::Sync::Clock& clock = ModuleClock();
    const auto deadline = clock.deadlineAfter(timeoutMs);
    clock.attach(s.lock, s.changed);
    bool idle;
    {
        std::unique_lock g(s.lock);
        ++s.waiters;
        while (s.pumping && !s.closed && clock.now() < deadline)
            clock.waitUntil(g, s.changed, deadline);
        --s.waiters;
        idle = !s.pumping || s.closed;
    }
    clock.detach(s.lock, s.changed);
    return idle;
}

void CDeliveryQueueBase::CloseAndWait(std::uint32_t timeoutMs)
{
    CloseState(*state_);
    DeliveryState& s = *state_;
    Platform::Sync::Clock& clock = ModuleClock();
    const auto deadline = clock.deadlineAfter(timeoutMs);
    clock.attach(s.lock, s.changed);
    {
        std::unique_lock g(s.lock);
        ++s.waiters;
        while (s.calling && s.callingThread != std::this_thread::get_id() && clock.now() < deadline)
            clock.waitUntil(g, s.changed, deadline);
        --s.waiters;
    }
    clock.detach(s.lock, s.changed);
}

bool CDeliveryQueueBase::Fed() const
{
    std::lock_guard g(state_->lock);
    return state_->fed;
}

bool CDeliveryQueueBase::Closed() const
{
    std::lock_guard g(state_->lock);
    return state_->closed;
}

std::size_t CDeliveryQueueBase::Backlog() const
{
    std::lock_guard g(state_->lock);
    return state_->waiting.size();
}

bool CDeliveryQueueBase::WaitingToRetry() const
{
    std::lock_guard g(state_->lock);
    return state_->retryTimer != 0;
}

IUnknown* CDeliveryQueueBase::Sink() const { return state_->sink.Get(); }

IUnknown* CDeliveryQueueBase::Identity() const { return state_->identity.Get(); }

} // namespace KELvo
