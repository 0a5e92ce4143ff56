#include "Components/Common/Module/ModuleClock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace KELvo {

namespace {

std::mutex g_lock;
// Changed under g_lock; read without it, since every reading of the time goes through it
// (the distributor reads it once per candidate of a decision).
std::atomic<Platform::Sync::Clock*> g_clock{nullptr}; // null: steady
std::unique_ptr<Platform::Sync::TimerQueue> g_timers;  // guarded by g_lock
std::uint64_t g_generation = 1;                        // guarded by g_lock

Platform::Sync::TimerQueue& QueueLocked()
{
    if (!g_timers)
        g_timers = std::make_unique<Platform::Sync::TimerQueue>(ModuleClock());
    return *g_timers;
}

} // namespace

Platform::Sync::Clock& ModuleClock()
{
    Platform::Sync::Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : Platform::Sync::SteadyClock::instance();
}

Platform::Sync::TimerQueue& ModuleTimerQueue()
{
    std::lock_guard<std::mutex> g(g_lock);
    return QueueLocked();
}

Platform::HRESULT CreateModuleQueueTimer(Platform::Sync::TimerQueue::Callback callback, std::uint32_t dueMs,
                               ModuleQueueTimer& timer)
{
    std::lock_guard<std::mutex> g(g_lock);
    timer.generation = g_generation;
    return QueueLocked().CreateTimer(std::move(callback), dueMs, 0, timer.id);
}

void DeleteModuleQueueTimer(const ModuleQueueTimer& timer)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (timer.id == 0 || timer.generation != g_generation || !g_timers) return;
    g_timers->DeleteTimer(timer.id, false);
}

void SetModuleClock(Platform::Sync::Clock* clock)
{
    std::unique_ptr<Platform::Sync::TimerQueue> old;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_clock.store(clock, std::memory_order_release);
        old = std::move(g_timers);
        ++g_generation;
    }
    // Destroyed outside the lock: its running callback may read the clock.
    old.reset();
}

std::uint32_t ModuleTickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(ModuleClock().now().time_since_epoch()).count());
}

std::int64_t ModulePerformanceCounter()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(ModuleClock().now().time_since_epoch()).count();
}

} // namespace KELvo
