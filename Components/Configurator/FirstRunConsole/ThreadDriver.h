// The worker of the quick-start console: runs slow jobs (counting the server's objects for
// the home page, importing users) on one thread at a time, so the window never waits on the
// server.
//
//   CThreadDriver driver([state](std::uint32_t job, const CStopRequest& stop) { ... }, 1000);
//   driver.Start(kCountJob, true);   // runs now, or after the running job when queued
//   driver.Stop();                   // asks the job to stop, waits at most 1000 ms
//
// Jobs run in the order they were queued, one at a time, on a thread the driver starts for
// them; the thread ends when the queue is empty. A job sees a stop request through
// CStopRequest and should return soon after. A job still running when the stop timeout has
// passed is abandoned, never killed: it goes on to its end on its own, with the body and
// everything the body holds, and runs no further job; the driver is idle at once and a new
// Start starts another thread. So the body may touch only what it shares by ownership
// (shared pointers it captured), never a window or an object that its owner destroys.
#pragma once
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KELvo::FirstRun {

class CStopRequest {
public:
    struct State;
    explicit CStopRequest(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool IsSet() const;

private:
    std::shared_ptr<State> m_state;
};

class CThreadDriver {
public:
    using Body = std::function<void(std::uint32_t job, const CStopRequest& stop)>;

    CThreadDriver(Body body, std::uint32_t stopTimeoutMs,
                  Platform::Sync::Clock& clock = Platform::Sync::SteadyClock::instance());
    // Stops the driver (Stop).
    ~CThreadDriver();
    CThreadDriver(const CThreadDriver&) = delete;
    CThreadDriver& operator=(const CThreadDriver&) = delete;

    // True when a new worker thread was started for the job. While a job runs: without
    // queueing the job is dropped; with it the job is queued for the running worker. Both
    // return false. A thread that cannot be started leaves the driver idle (false).
    bool Start(std::uint32_t job, bool queueWhenBusy);
    // Asks the running job to stop and waits for the worker at most the stop timeout, then
    // abandons it. Returns at once when no worker runs. Always true.
    bool Stop();
    // True while a worker runs (until it finds the queue empty, or Stop abandons it).
    bool IsRunning() const;

private:
    struct Worker;
    static void WorkerProc(std::shared_ptr<Worker> worker);

    const Body m_body;
    const std::uint32_t m_stopTimeoutMs;
    Platform::Sync::Clock& m_clock;
    mutable std::mutex m_stateLock;  // Start and Stop; taken before a worker's own lock
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
};

} // namespace KELvo::FirstRun
