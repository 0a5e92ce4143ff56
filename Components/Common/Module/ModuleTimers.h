// The module's numbered timers: delayed work identified by a number that the owner keeps
// and may kill at any time. Expiries run on the module's timer queue (ModuleClock.h):
// in place on the timer thread when asked, else queued on the process thread pool. The
// registry value TimerQueue\TimerCreationFlags (written as 0x20 when missing) is kept for
// the administrators who know it; callbacks always run on the queue's own thread here.
//
// A work object is a CTask: run once, then deleted; a killed timer's work is deleted unrun.
// Modules that use the timers link the thread pool library, Crew.
#pragma once
#include "Components/Crew/SerialTaskQueue.h"

#include <cstdint>
#include <memory>

namespace KELvo {

inline constexpr std::uint32_t kDefaultTimerCreationFlags = 0x20;

// Arms a one-shot timer due in dueMs and returns its number (never 0, never one in use).
// Raises the queue's error; the work object is then deleted.
std::uint32_t SetModuleTimer(std::uint32_t dueMs, std::unique_ptr<CTask> work, bool runInPlace);
// Removes the timer and deletes its work unrun; 0 and numbers no longer armed do nothing.
void KillModuleTimer(std::uint32_t number);

// The TimerCreationFlags setting, written with its default when missing or unreadable.
std::uint32_t ReadTimerCreationFlags();

} // namespace KELvo
