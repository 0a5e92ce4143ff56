#include "Platform/Sync/CompletionQueue.h"
#include "Platform/Sync/ObjectStore.h"

#include <algorithm>
#include <sched.h>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Platform::Sync {

namespace {

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

CompletionQueue::CompletionQueue(Clock& clock) : clock_(clock) {}

CompletionQueue::~CompletionQueue()
{
    Quit();
}

HRESULT CompletionQueue::Post(std::uintptr_t key, DWORD bytes, void* overlapped)
{
    const HRESULT hr = Queue(key, bytes, overlapped);
    if (SUCCEEDED(hr))
        WakeOne();
    return hr;
}

HRESULT CompletionQueue::Queue(std::uintptr_t key, DWORD bytes, void* overlapped)
{
    std::lock_guard<std::mutex> g(lock_);
    if (quit_)
        return detail::Fail(ERROR_INVALID_HANDLE, "the completion queue has quit");
    packets_.push_back(CompletionPacket{key, bytes, overlapped});
    queued_.store(packets_.size(), std::memory_order_release);
    return S_OK;
}

void CompletionQueue::WakeOne()
{
    // A watcher nobody counts on yet takes the packet (or looks again before it sleeps).
    if (ClaimUncounted())
        return;
    Sleeper* sleeper = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        sleeper = SignalLocked();
        if (!sleeper)
            return;
        sleeper->notifying.fetch_add(1, std::memory_order_relaxed);
    }
    // Outside the lock, so the woken getter does not wake into a lock still held; the getter
    // keeps its condition until this poster is done with it.
    sleeper->wake.notify_one();
    sleeper->notifying.fetch_sub(1, std::memory_order_release);
}

CompletionQueue::Sleeper* CompletionQueue::SignalLocked()
{
    // Each getter woken and not yet back takes a packet when it is: while there are as many
    // of them as packets (a packet taken meanwhile by a getter that was awake leaves one of
    // them spare), a further wake-up would find nothing and only cost two thread switches.
    if (sleepers_.empty() || signalled_ >= packets_.size())
        return nullptr;
    Sleeper* sleeper = sleepers_.back();
    sleepers_.pop_back();
    sleeper->woken = true;
    sleeper->signalled = true;
    ++signalled_;
    return sleeper;
}

bool CompletionQueue::TakeLocked(CompletionPacket& packet, GetResult& result)
{
    if (quit_) {
        result = GetResult::Quit;
        return true;
    }
    if (packets_.empty())
        return false;
    packet = packets_.front();
    packets_.pop_front();
    queued_.store(packets_.size(), std::memory_order_release);
    result = GetResult::Packet;
    return true;
}

bool CompletionQueue::ClaimUncounted()
{
    int uncounted = uncounted_.load();
    while (uncounted > 0)
        if (uncounted_.compare_exchange_weak(uncounted, uncounted - 1))
            return true;
    return false;
}

void CompletionQueue::StopWatching()
{
    ClaimUncounted();
    watching_.fetch_sub(1);
}

CompletionQueue::GetResult CompletionQueue::Get(CompletionPacket& packet, DWORD timeoutMs)
{
    return Get(packet, timeoutMs, std::chrono::nanoseconds::zero());
}

CompletionQueue::GetResult CompletionQueue::Get(CompletionPacket& packet, DWORD timeoutMs,
                                                std::chrono::nanoseconds spin)
{
    const Clock::TimePoint deadline = clock_.deadlineAfter(timeoutMs);
    GetResult result = GetResult::Timeout;
    if (spin > std::chrono::nanoseconds::zero() && timeoutMs != 0) {
        if (watching_.fetch_add(1) < kMaxWatchers) {
            uncounted_.fetch_add(1);
            // Real time: the spell is about processor time, whatever clock the waits run on.
            const auto until = std::chrono::steady_clock::now() + spin;
            bool took = false;
            unsigned rounds = 0;
            while (!took) {
                if (queued_.load(std::memory_order_acquire) != 0 || quitSeen_.load(std::memory_order_acquire)) {
                    std::lock_guard<std::mutex> g(lock_);
                    took = TakeLocked(packet, result);
                    // The watch ends in the same hold of the lock as the take. A poster whose
                    // packet is queued after it finds no watcher to count on and wakes a
                    // sleeper: were the watch to end later, that poster could count on this
                    // getter, which looks no more, while a sleeper that found the queue empty
                    // just before sleeps on, and the packet would wait for this getter's job.
                    if (took)
                        StopWatching();
                }
                if (took)
                    return result;
                if (++rounds % 16 == 0) {
                    if (std::chrono::steady_clock::now() >= until)
                        break;
                    // A getter woken onto this processor runs now rather than when the spell
                    // is over.
                    sched_yield();
                }
                CpuRelax();
            }
            StopWatching();
        } else {
            watching_.fetch_sub(1);
        }
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        if (TakeLocked(packet, result))
            return result;
        if (clock_.now() >= deadline)
            return GetResult::Timeout;
    }
    // A clock that jumps wakes the sleeper through its condition, attached without the lock
    // and detached, once no poster is left with it, however the wait ends.
    Sleeper sleeper;
    clock_.attach(lock_, sleeper.wake);
    struct Leave {
        Clock& clock;
        std::mutex& lock;
        Sleeper& sleeper;
        ~Leave()
        {
            clock.detach(lock, sleeper.wake);
            while (sleeper.notifying.load(std::memory_order_acquire) != 0)
                std::this_thread::yield();
        }
    } leave{clock_, lock_, sleeper};
    {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            if (TakeLocked(packet, result))
                break;
            if (clock_.now() >= deadline) {
                result = GetResult::Timeout;
                break;
            }
            sleeper.woken = false;
            sleepers_.push_back(&sleeper);
            try {
                clock_.waitUntil(g, sleeper.wake, deadline);
            } catch (...) {
                if (!sleeper.woken)
                    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &sleeper));
                // A packet counted on this getter is handed to another sleeper.
                if (BackFromSignal(sleeper))
                    if (Sleeper* next = SignalLocked())
                        next->wake.notify_one();
                throw;
            }
            // A sleeper that was woken is off the list already.
            if (!sleeper.woken)
                sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &sleeper));
            // Back in the same hold of the lock as the take below, so no poster counts on this
            // getter once it has looked.
            BackFromSignal(sleeper);
        }
    }
    return result;
}

bool CompletionQueue::BackFromSignal(Sleeper& sleeper)
{
    if (!sleeper.signalled)
        return false;
    sleeper.signalled = false;
    --signalled_;
    return true;
}

void CompletionQueue::Quit()
{
    QuitAndTake();
}

std::deque<CompletionPacket> CompletionQueue::QuitAndTake()
{
    std::deque<CompletionPacket> dropped;
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    dropped.swap(packets_);
    queued_.store(0, std::memory_order_release);
    quitSeen_.store(true, std::memory_order_release);
    // Under the lock: a sleeper woken here returns only after it has taken the lock again.
    for (Sleeper* sleeper : sleepers_) {
        sleeper->woken = true;
        sleeper->wake.notify_one();
    }
    sleepers_.clear();
    return dropped;
}

std::size_t CompletionQueue::Pending() const
{
    std::lock_guard<std::mutex> g(lock_);
    return packets_.size();
}

} // namespace Platform::Sync
