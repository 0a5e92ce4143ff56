// The pool behind the library's exports: jobs fed to worker threads through a completion
// queue, each job one packet of it. It sizes itself: a reserve of threads that
// grows with the number of registered sources, a new thread at once for a job that arrives
// after a quiet spell when no worker is idle, a watcher thread that adds threads while the
// pool is saturated, and retirement of threads that stayed idle too long.
//
// Locks: the completion queue's own (the jobs not yet taken), the source lock (starting and
// stopping the watcher), the watcher lock (its stop condition) and the thread-set lock
// (threads that exist and those that ended and wait to be joined). Order: source before
// watcher and before thread-set; thread-set before the completion queue's (only while a
// WaitFor predicate looks at the pending jobs). No job runs under any lock.
#pragma once
#include "Components/Crew/Crew.h"
#include "Components/Crew/CrewSettings.h"
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/CompletionQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

namespace KELvo::Crew {

// Threads the pool keeps even when idle, for a number of registered sources.
std::uint32_t ReserveForSources(std::int32_t sources, bool poolEnabled);

// The errno value that reports a failure to C callers: the Win32 code of a Win32 HRESULT,
// else the HRESULT itself, so that HRESULT_FROM_WIN32 gives back the HRESULT either way.
constexpr int ErrnoFromHresult(Platform::HRESULT hr)
{
    return Platform::HRESULT_FACILITY(hr) == Platform::FACILITY_WIN32 ? static_cast<int>(Platform::HRESULT_CODE(hr))
                                                                      : hr;
}

class CCrewPool {
public:
    // poolEnabled is asked at every registration and unregistration.
    CCrewPool(const CrewSettings& settings, Platform::Sync::Clock& clock,
              std::function<std::uint32_t()> poolEnabled = PoolEnabledReader());
    // Shuts down (waiting as long as running jobs take) and frees everything.
    ~CCrewPool();
    CCrewPool(const CCrewPool&) = delete;
    CCrewPool& operator=(const CCrewPool&) = delete;

    // 0 with errno set when the job is refused. A job for which this raises was not queued
    // either: it never runs.
    Platform::BOOL QueueWorkItem(LPTHREAD_START_ROUTINE _pProc, void* context);
    // Raises when the watcher cannot start; the source is then not counted, since its owner
    // never unregisters a source whose registration failed.
    Platform::BOOL RegisterSource();
    Platform::BOOL UnregisterSource();
    std::uint32_t ThreadCount() const { return m_threadCount.load(); }

    // Stops the watcher, drops the jobs not yet taken without calling them and ends every
    // worker. Running jobs finish first: true when every thread ended within `wait` and was
    // joined; false leaves the late threads running, and the pool must then not be freed.
    bool Shutdown(std::chrono::milliseconds wait);

    // State, for diagnostics and tests.
    std::uint32_t IdleCount() const { return m_idleCount.load(); }
    std::uint32_t Reserve() const { return m_reserve.load(); }
    std::uint32_t SpacedPending() const { return m_spacedPending.load(); }
    std::int32_t SourceCount() const { return m_sourceCount.load(); }
    std::size_t PendingJobs() const;
    std::uint32_t WatcherThreads() const;   // watcher threads still running
    std::uint64_t WatcherChecks() const;    // checks the watchers have made
    std::uint64_t IdleTimeouts() const;     // idle waits of workers that timed out
    // Waits until pred() holds, checking it again whenever a pool thread starts or ends, a
    // watcher has checked, a worker's idle wait timed out or shutdown dropped the work list.
    // False when it still does not hold after `timeout` (real time).
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

    // Test seam: runs just before each job is handed to the completion queue; a hook that
    // raises stands for a queue that cannot take the job. Set it before the pool is used.
    void SetBeforePostHook(std::function<void()> hook) { m_beforePost = std::move(hook); }

private:
    enum class ThreadKind { Worker, Watcher };
    struct ThreadStart;

    // A registration once its source is counted: the reserve, a worker when one is needed,
    // the watcher for the first source.
    void StartSource(std::int32_t sources);
    bool NeedThread() const;
    bool StartWorker();
    bool SpawnThread(ThreadKind kind, std::uint64_t generation, Platform::Sync::Clock::TimePoint firstDeadline,
                     int* error);
    static void* ThreadMain(void* start);
    void WorkerLoop();
    void WatcherLoop(std::uint64_t generation, Platform::Sync::Clock::TimePoint deadline);
    bool WatcherStopped(std::uint64_t generation) const;
    void StopWatcherLocked();
    void ReapEndedThreads();
    void NotifyState();
    void RecomputeReserve(std::int32_t sources);

    const CrewSettings m_settings;
    Platform::Sync::Clock& m_clock;
    const std::function<std::uint32_t()> m_poolEnabled;
    const Platform::Sync::Clock::Duration m_spacingThreshold;

    // Jobs that came after a quiet spell and are not taken yet.
    std::atomic<std::uint32_t> m_spacedPending{0};
    Platform::Sync::CompletionQueue m_port;
    std::function<void()> m_beforePost;

    std::atomic<std::uint32_t> m_threadCount{0};
    std::atomic<std::uint32_t> m_idleCount{0};
    std::atomic<std::int32_t> m_sourceCount{0};
    std::atomic<std::uint32_t> m_reserve{0};
    std::atomic<Platform::Sync::Clock::Duration::rep> m_previousQueueTime;

    // Serialises starting and stopping the watcher.
    std::mutex m_sourceLock;
    bool m_watcherWanted = false;

    // Each watcher owns a generation; it ends when the current generation moves past it,
    // so a watcher told to stop can never miss it behind a quick re-registration.
    mutable std::mutex m_watcherLock;
    std::condition_variable m_watcherWake;
    std::uint64_t m_watcherGeneration = 0;
    bool m_shuttingDown = false;

    // Threads that exist, and threads that ended and are to be joined.
    mutable std::mutex m_threadsLock;
    mutable std::condition_variable m_stateChanged;
    std::uint32_t m_liveThreads = 0;
    std::vector<pthread_t> m_endedThreads;
    bool m_closing = false;
    // Changed under the lock (so waiters see every change), read without it.
    std::atomic<std::uint32_t> m_liveWatchers{0};
    std::atomic<std::uint64_t> m_watcherChecks{0};
    std::atomic<std::uint64_t> m_idleTimeouts{0};
};

} // namespace KELvo::Crew

namespace KELvo::Crew {

// The pool the exports work on: built when the library is loaded, removed when it is
// unloaded. Returns the pool that was installed before.
CCrewPool* InstallProcessPool(CCrewPool* pool);
CCrewPool* ProcessPool();

} // namespace KELvo::Crew
