#include "Components/Common/Module/ModuleClock.h"

#include <memory>
#include <mutex>

namespace KELvo {

namespace {

std::mutex g_lock;
Platform::Sync::Clock* g_clock = nullptr;              // guarded by g_lock; null: steady
std::unique_ptr<Platform::Sync::TimerQueue> g_timers;  // guarded by g_lock

} // namespace

Platform::Sync::Clock& ModuleClock()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_clock ? *g_clock : Platform::Sync::SteadyClock::instance();
}

Platform::Sync::TimerQueue& ModuleTimerQueue()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_timers)
        g_timers = std::make_unique<Platform::Sync::TimerQueue>(g_clock ? *g_clock
                                                                        : Platform::Sync::SteadyClock::instance());
    return *g_timers;
}

void SetModuleClock(Platform::Sync::Clock* clock)
{
    std::unique_ptr<Platform::Sync::TimerQueue> old;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_clock = clock;
        old = std::move(g_timers);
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
