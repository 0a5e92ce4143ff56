// A timer queue: one-shot and periodic timers whose callbacks run one at a time on the
// queue's own thread, timed by an injectable clock.
//
// - A periodic timer first fires after its due time, then every period; periods missed
//   while a callback ran long (or a virtual clock jumped) are skipped, keeping the phase.
// - A one-shot timer stays in the queue after it fired (ChangeTimer may arm it again)
//   until it is deleted.
// - DeleteTimer never blocks inside the timer's own callback. From another thread it
//   waits for a running callback when asked to, and otherwise returns at once with
//   HRESULT_FROM_WIN32(ERROR_IO_PENDING) when the callback is still running.
// - Deleting the queue (the destructor) drops every timer and waits for a running
//   callback; from inside a callback of the queue it does not wait.
// An exception escaping a callback is dropped; the queue goes on.
#pragma once
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/SyncTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace Platform::Sync {

class TimerQueue {
public:
    using Callback = std::function<void()>;
    using TimerId = std::uint64_t; // 0 is never a timer

    explicit TimerQueue(Clock& clock = SteadyClock::instance());
    ~TimerQueue();

    // The process's default queue, on the steady clock; it lives until the process ends.
    static TimerQueue& Default();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // dueMs from now; periodMs 0 for a one-shot timer.
    HRESULT CreateTimer(Callback callback, DWORD dueMs, DWORD periodMs, TimerId& timer);
    // Arms the timer again: due dueMs from now, then every periodMs (0: once).
    HRESULT ChangeTimer(TimerId timer, DWORD dueMs, DWORD periodMs);
    HRESULT DeleteTimer(TimerId timer, bool waitForCallback);

    // For tests: waits (at most timeoutMs of real time) until no callback runs and no
    // timer is due at the clock's current time. True when that state was reached.
    bool WaitIdle(DWORD timeoutMs = 10000);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace Platform::Sync
