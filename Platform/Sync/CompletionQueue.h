// A completion queue: the completion-port pattern of one process. Any thread posts
// packets (a key, a byte count and a pointer the queue never touches); any number of
// threads take them in posting order, waiting at most a given time on an injectable
// clock. Quit() ends the queue: every waiting and later Get returns Quit at once and
// packets still queued are dropped.
//
// A getter may first watch the queue for a short spell of real time before it sleeps (Get
// with a spin): a packet posted meanwhile is taken without a sleep and without the poster's
// wake-up call. The watcher gives its processor away every few rounds, so a thread woken
// onto it does not wait for the spell to end. Each watcher stands for one packet: a poster
// that finds a watcher nobody has counted on yet counts on it instead of waking a sleeper,
// a watcher that was counted on looks at the queue under its lock once more before it
// sleeps, and one that takes a packet stops watching under the same hold of the lock, so no
// packet waits for a getter that is busy elsewhere while another sleeps.
//
// Each sleeping getter waits on a condition of its own, and a wake-up goes to the one that
// went to sleep last (its caches are the warmest): posters never share a condition variable,
// so one poster never waits for the getter another poster woke to be scheduled. A poster
// wakes a sleeper only while the queue holds more packets than there are getters woken and
// not back yet: a packet that a getter already awake took leaves a woken getter for the next.
#pragma once
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/SyncTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace Platform::Sync {

struct CompletionPacket {
    std::uintptr_t key = 0;
    DWORD bytes = 0;
    void* overlapped = nullptr;
};

class CompletionQueue {
public:
    enum class GetResult { Packet, Timeout, Quit };

    explicit CompletionQueue(Clock& clock = SteadyClock::instance());
    ~CompletionQueue();
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

    // Queues one packet and wakes one waiter if it needs one. After Quit():
    // HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE).
    HRESULT Post(std::uintptr_t key, DWORD bytes, void* overlapped);
    // Post in two steps, for a poster that must know the packet was taken while it holds a
    // lock of its own but need not wake a waiter under it: Queue fails as Post does and wakes
    // nobody (a thread coming to Get still finds the packet); WakeOne then wakes one waiter
    // if a queued packet needs one.
    HRESULT Queue(std::uintptr_t key, DWORD bytes, void* overlapped);
    void WakeOne();

    // Takes the oldest packet, waiting at most timeoutMs (INFINITE: no limit, 0: no wait).
    GetResult Get(CompletionPacket& packet, DWORD timeoutMs);
    // The same, watching the queue for up to `spin` of real time before sleeping, when fewer
    // than kMaxWatchers getters watch it already. The time-out counts from the call, on the
    // queue's clock, as without a spin.
    GetResult Get(CompletionPacket& packet, DWORD timeoutMs, std::chrono::nanoseconds spin);
    static constexpr int kMaxWatchers = 1;

    void Quit();
    // Quit, handing back the packets it drops, oldest first.
    std::deque<CompletionPacket> QuitAndTake();

    std::size_t Pending() const;
    // Getters watching the queue now.
    int Watchers() const { return watching_.load() < kMaxWatchers ? watching_.load() : kMaxWatchers; }

private:
    // A sleeping getter; it lives on the getter's stack while it sleeps.
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;             // taken off the list by a poster or Quit (under the lock)
        bool signalled = false;         // woken by a poster and not back yet (under the lock)
        std::atomic<int> notifying{0};  // posters still to be done with `wake`
    };
    // Takes the sleeper a poster wakes off the list and counts it as signalled, the lock
    // held; null when none is needed.
    Sleeper* SignalLocked();
    // Ends a signalled sleeper's count, the lock held; false when it was not signalled.
    bool BackFromSignal(Sleeper& sleeper);
    // Takes the oldest packet if there is one, the lock held; Quit or Packet, or false.
    bool TakeLocked(CompletionPacket& packet, GetResult& result);
    // Counts on one of the watchers nobody has counted on yet: false when there is none.
    bool ClaimUncounted();
    // Gives back a watcher's standing if no poster has counted on it.
    void StopWatching();

    Clock& clock_;
    mutable std::mutex lock_;
    std::deque<CompletionPacket> packets_;
    // Getters asleep, the last to fall asleep last; a woken one is taken off at once.
    std::vector<Sleeper*> sleepers_;
    // Sleepers a poster woke that have not looked at the queue again yet.
    std::size_t signalled_ = 0;
    bool quit_ = false;
    // Seen by watchers without the lock: the packets queued (changed under the lock with
    // packets_) and the quit flag, on lines of their own so that watching does not slow the
    // lock's users down.
    alignas(64) std::atomic<std::size_t> queued_{0};
    std::atomic<bool> quitSeen_{false};
    // Getters watching the queue, and those of them no poster has counted on.
    alignas(64) std::atomic<int> watching_{0};
    std::atomic<int> uncounted_{0};
};

} // namespace Platform::Sync
