#include "Platform/Ipc/CallPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Platform::Ipc {

namespace {

std::atomic<std::size_t> g_limit{64};
std::atomic<std::size_t> g_busy{0};
// An idle thread waits this long for work before it ends.
constexpr std::chrono::seconds kIdleLifetime{30};
// ...and looks for work this long before it sleeps: a call's reply usually brings the
// caller's next call within that time, which then starts without a wake-up.
constexpr std::chrono::microseconds kSpin{50};

class Pool {
public:
    void Run(std::function<void()> work)
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(work));
        queued_.store(queue_.size(), std::memory_order_release);
        if (spinning_ >= queue_.size())
            return; // a thread looking for work takes it
        if (idle_ > waking_) {
            ++waking_;
            cv_.notify_one();
        } else {
            // A thread of its own rather than a wait behind a call that may be waiting on
            // this one. Threads are detached: each ends when idle, or with the process.
            std::thread([this] { Work(); }).detach();
        }
    }

private:
    // Waits for work; false when none came within the idle lifetime.
    bool Await(std::unique_lock<std::mutex>& lock)
    {
        ++spinning_;
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (int i = 0; queued_.load(std::memory_order_acquire) == 0; ++i) {
            if ((i & 63) == 63 && std::chrono::steady_clock::now() > until)
                break;
            SpinPause();
        }
        lock.lock();
        --spinning_;
        if (!queue_.empty())
            return true;
        ++idle_;
        bool woken = cv_.wait_for(lock, kIdleLifetime, [&] { return !queue_.empty(); });
        --idle_;
        if (waking_ > 0)
            --waking_;
        return woken;
    }

    void Work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            if (queue_.empty() && !Await(lock))
                return;
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_release);
            lock.unlock();
            work();
            work = nullptr; // whatever the work held goes before the thread looks for more
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> queued_{0}; // queue_.size(), read by spinning threads without the lock
    std::size_t idle_ = 0, waking_ = 0, spinning_ = 0;
};

// Never destroyed: its threads may outlive every static destructor of the process.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

} // namespace

void SetMaxConcurrentCalls(std::size_t limit) { g_limit.store(limit == 0 ? 1 : limit); }
std::size_t MaxConcurrentCalls() { return g_limit.load(); }

bool TakeCallSlot()
{
    std::size_t busy = g_busy.load(std::memory_order_relaxed);
    do {
        if (busy >= g_limit.load(std::memory_order_relaxed))
            return false;
    } while (!g_busy.compare_exchange_weak(busy, busy + 1, std::memory_order_acq_rel));
    return true;
}

void ReturnCallSlot() { g_busy.fetch_sub(1, std::memory_order_acq_rel); }

void RunOnCallPool(std::function<void()> work) { ThePool().Run(std::move(work)); }

} // namespace Platform::Ipc
