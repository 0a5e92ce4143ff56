// The time of a module: one clock behind its millisecond tick counts, its
// high-resolution counter and the timer queue of its numbered timers. Production runs on
// the steady clock; a test hands in a virtual clock before it builds the module's objects
// and takes it back after they are gone, so that nothing in the test sleeps.
#pragma once
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/TimerQueue.h"

#include <cstdint>

namespace KELvo {

// The counter runs in nanoseconds.
inline constexpr std::int64_t kPerformanceFrequency = 1'000'000'000;

Platform::Sync::Clock& ModuleClock();
// The module's timer queue, on ModuleClock; made on first use.
Platform::Sync::TimerQueue& ModuleTimerQueue();

// Replaces the clock (null: the steady clock again) and drops the timer queue made on the
// old one, waiting for its running callback. Only while no timer of the module is armed.
void SetModuleClock(Platform::Sync::Clock* clock);

// A timer on the module's queue of the moment. Each SetModuleClock makes a new generation:
// a timer of an older one went with its queue, and deleting it later does nothing, so an
// object that outlives a test's clock may still let go of its timer.
struct ModuleQueueTimer {
    std::uint64_t generation = 0;
    Platform::Sync::TimerQueue::TimerId id = 0;
};
Platform::HRESULT CreateModuleQueueTimer(Platform::Sync::TimerQueue::Callback callback, std::uint32_t dueMs,
                               ModuleQueueTimer& timer);
void DeleteModuleQueueTimer(const ModuleQueueTimer& timer);

// Milliseconds on the module's clock, wrapping at 2^32 like a tick count.
std::uint32_t ModuleTickCount();
// Nanoseconds on the module's clock.
std::int64_t ModulePerformanceCounter();

} // namespace KELvo
