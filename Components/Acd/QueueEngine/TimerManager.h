// The distributor's timers: one thread of the process runs every timer when its due time
// comes, either in place on that thread or by queuing the task on the thread pool.
//
// Due times are ticks of 100 ns on the module clock (ModuleClock.h), rounded up on a grid
// of 2^22 ticks (about 0.42 s), so that timers due close together are taken in one pass of
// the thread. Tests hand the manager a virtual clock.
//
//   CTimerManager& timers = ProcessTimers();
//   std::uint32_t id = timers.AddTimer(1500, new CMyTask(...), false);
//   timers.CancelTimer(id);            // the task is deleted unrun, unless already taken
#pragma once
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Sync/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace KELvo::Acd {

using TimerTicks = std::uint64_t;

inline constexpr TimerTicks kTimerGridTicks = TimerTicks(1) << 22;
// The longest single wait of the timer thread, in milliseconds; it recomputes after it.
inline constexpr std::uint32_t kMaxTimerWaitMs = 0xFFFFFFFEu;

// A moment of the clock, and now on the clock, as 100-ns ticks.
TimerTicks TicksAt(Platform::Sync::Clock::TimePoint time);
TimerTicks ClockTicks(const Platform::Sync::Clock& clock);

// The due time of a timer armed at `now` for `delayMs`: now + delay, and when that is not on
// the grid, the grid point below it plus two grid steps (so an off-grid delay ends between
// one and two steps after the grid point below it).
TimerTicks MakeDueTime(TimerTicks now, std::uint32_t delayMs);

// How long the timer thread waits for the earliest due time: nothing when it has come,
// otherwise the time left, cut to kMaxTimerWaitMs.
Platform::Sync::Clock::Duration TimerWait(TimerTicks earliestDue, TimerTicks now);

// Runs a task the way a pool work item does: Run, a ComError it raises is dropped, then the
// task is deleted. `task` is a CTask*. Returns 0. (Threads here need no apartment.)
std::uint32_t RunPoolTask(void* task);

// Queues the task on the process's thread pool. When the pool refuses it, the task is deleted
// unrun and HRESULT_FROM_WIN32 of the pool's error (E_UNEXPECTED without one) is raised.
void QueueTask(CTask* task);

class CTimerManager {
public:
    explicit CTimerManager(Platform::Sync::Clock& clock);
    // Deletes every pending task unrun and ends the thread.
    ~CTimerManager();
    CTimerManager(const CTimerManager&) = delete;
    CTimerManager& operator=(const CTimerManager&) = delete;

    // Arms a timer: the task (taken over) runs once at the earliest at the due time of
    // `delayMs` from now, in place on the timer thread when runInline, else on the pool.
    // Starts the thread on first use. Returns the timer's id (never 0). A null task raises
    // E_POINTER; a failure to start the thread deletes the task and raises.
    std::uint32_t AddTimer(std::uint32_t delayMs, CTask* task, bool runInline);

    // Removes a timer and deletes its task unrun; an unknown id, or a timer whose task has
    // already been taken to run, does nothing.
    void CancelTimer(std::uint32_t id);

    // How many timers wait.
    std::size_t Pending() const;

private:
    struct DueEntry {
        CTask* task;
        std::uint32_t id;
        bool runInline;
    };
    using DueList = std::multimap<TimerTicks, DueEntry>;

    void RunTimers();
    TimerTicks Now() const { return ClockTicks(m_clock); }

    Platform::Sync::Clock& m_clock;
    std::atomic<std::uint32_t> m_idCounter{0};
    // Guards the maps, the wake flag and the running flag.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_wakeSet = false;
    bool m_running = true;
    DueList m_due;
    std::unordered_map<std::uint32_t, DueList::iterator> m_ids;
    std::thread m_thread;
};

// The process's one timer manager, on the module clock; made on first use.
CTimerManager& ProcessTimers();

} // namespace KELvo::Acd
