#include "Components/Crew/CrewPool.h"

#include "Components/Crew/CrewErrors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <new>
#include <unistd.h>

namespace KELvo::Crew {

using Platform::BOOL;
using Platform::HRESULT;
using Platform::Sync::Clock;
using Platform::Sync::CompletionPacket;
using Platform::Sync::CompletionQueue;

namespace {

// A job that arrives after more than this much quiet gets a thread at once.
constexpr auto kSpacing = std::chrono::milliseconds(3);

// A worker that has run its job watches the queue this long before it sleeps: a job posted
// meanwhile costs neither a wake-up nor a thread switch.
constexpr auto kIdleSpin = std::chrono::microseconds(50);

// The pool whose worker or watcher the calling thread is, if any.
thread_local const CCrewPool* t_ownPool = nullptr;

// The Win32 code for a failed pthread_create, as thread creation reports it.
Platform::DWORD Win32FromThreadError(int error)
{
    switch (error) {
    case EAGAIN:
    case ENOMEM:
        return Platform::ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return Platform::ERROR_INVALID_PARAMETER;
    case EPERM:
        return Platform::ERROR_ACCESS_DENIED;
    default:
        return Platform::ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The stack of a worker: the setting, raised to the smallest stack the system allows and
// rounded up to whole pages.
std::size_t WorkerStackSize(std::uint32_t configured)
{
    std::size_t size = std::max<std::size_t>(configured, PTHREAD_STACK_MIN);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const auto p = static_cast<std::size_t>(page);
        size = (size + p - 1) / p * p;
    }
    return size;
}

} // namespace

std::uint32_t ReserveForSources(std::int32_t sources, bool poolEnabled)
{
    if (!poolEnabled)
        return 0;
    const auto n = static_cast<std::uint32_t>(sources);
    if (n == 0)
        return 1;
    if (n <= 4)
        return 2;
    if (n <= 8)
        return 4;
    if (n <= 64)
        return 6;
    if (n <= 128)
        return 8;
    return 10;
}

struct CCrewPool::ThreadStart {
    CCrewPool* pool;
    ThreadKind kind;
    std::uint64_t generation;       // of a watcher
    Clock::TimePoint firstDeadline; // of a watcher's first check
};

CCrewPool::CCrewPool(const CrewSettings& settings, Clock& clock, std::function<std::uint32_t()> poolEnabled)
    : m_settings(settings),
      m_clock(clock),
      m_poolEnabled(std::move(poolEnabled)),
      m_spacingThreshold(std::chrono::duration_cast<Clock::Duration>(kSpacing)),
      m_port(clock),
      // So that the very first job counts as one after a quiet spell.
      m_previousQueueTime((clock.now() - 2 * m_spacingThreshold).time_since_epoch().count())
{
    m_clock.attach(m_watcherLock, m_watcherWake);
}

CCrewPool::~CCrewPool()
{
    Shutdown(std::chrono::milliseconds::max());
    m_clock.detach(m_watcherLock, m_watcherWake);
}

BOOL CCrewPool::QueueWorkItem(LPTHREAD_START_ROUTINE _pProc, void* context)
{
    if (!_pProc) {
        errno = 0;
        return 0;
    }

    const Clock::Duration::rep now = m_clock.now().time_since_epoch().count();
    const Clock::Duration::rep previous = m_previousQueueTime.exchange(now);
    const bool spaced = now - previous > m_spacingThreshold.count();

    // The job travels as the packet itself: its function as the key, its context as the
    // pointer, whether it came after a quiet spell as the byte count. A job the queue refuses
    // was never queued, so it never runs after the caller has been told it failed.
    bool needThread = false;
    if (spaced) {
        const std::uint32_t pending = ++m_spacedPending;
        needThread = m_idleCount.load() < pending;
    }
    HRESULT hr;
    try {
        if (m_beforePost)
            m_beforePost();
        hr = m_port.Post(reinterpret_cast<std::uintptr_t>(_pProc), spaced ? 1 : 0, context);
    } catch (...) {
        if (spaced)
            --m_spacedPending;
        throw;
    }
    if (Platform::FAILED(hr)) {
        if (spaced)
            --m_spacedPending;
        errno = ErrnoFromHresult(hr);
        return 0;
    }
    if (needThread)
        StartWorker();
    return 1;
}

BOOL CCrewPool::RegisterSource()
{
    const std::int32_t sources = ++m_sourceCount;
    try {
        StartSource(sources);
    } catch (...) {
        // Not counted: its owner never unregisters it. The reserve catches up at the next
        // registration or unregistration.
        --m_sourceCount;
        throw;
    }
    return 0;
}

void CCrewPool::StartSource(std::int32_t sources)
{
    RecomputeReserve(sources);
    if (NeedThread())
        StartWorker();
    if (sources == 1) {
        std::lock_guard<std::mutex> g(m_sourceLock);
        // Decided on the count as it is now, so that a registration and an unregistration
        // racing each other leave the watcher running exactly when a source is registered.
        if (m_sourceCount.load() > 0 && !m_watcherWanted) {
            std::uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> w(m_watcherLock);
                generation = ++m_watcherGeneration;
            }
            // The first period counts from the registration, not from whenever the new
            // thread gets to run.
            const Clock::TimePoint firstCheck = m_clock.deadlineAfter(m_settings.analyzeTimeout);
            int error = 0;
            if (!SpawnThread(ThreadKind::Watcher, generation, firstCheck, &error))
                ThrowSystemError(Platform::HRESULT_FROM_WIN32(error));
            m_watcherWanted = true;
        }
    }
}

BOOL CCrewPool::UnregisterSource()
{
    const std::int32_t sources = --m_sourceCount;
    RecomputeReserve(sources);
    if (sources == 0) {
        std::lock_guard<std::mutex> g(m_sourceLock);
        if (m_sourceCount.load() <= 0 && m_watcherWanted)
            StopWatcherLocked();
    }
    return 1;
}

void CCrewPool::RecomputeReserve(std::int32_t sources)
{
    m_reserve.store(ReserveForSources(sources, m_poolEnabled() != 0));
}

bool CCrewPool::NeedThread() const
{
    return m_threadCount.load() < m_reserve.load() + m_spacedPending.load() || m_idleCount.load() == 0;
}

bool CCrewPool::StartWorker()
{
    const std::uint32_t count = ++m_threadCount;
    if (count > m_settings.maxThreads) {
        --m_threadCount;
        return false;
    }
    // A new worker counts as idle from the moment its creation begins.
    ++m_idleCount;
    int error = 0;
    if (!SpawnThread(ThreadKind::Worker, 0, {}, &error)) {
        --m_threadCount;
        --m_idleCount;
        return false;
    }
    return true;
}

bool CCrewPool::SpawnThread(ThreadKind kind, std::uint64_t generation, Clock::TimePoint firstDeadline, int* error)
{
    ReapEndedThreads();
    {
        std::lock_guard<std::mutex> g(m_threadsLock);
        if (m_closing) {
            *error = static_cast<int>(Platform::ERROR_INVALID_HANDLE);
            return false;
        }
        ++m_liveThreads;
        if (kind == ThreadKind::Watcher)
            ++m_liveWatchers;
    }

    // Without memory for it the thread is not created, like any other failed creation: a
    // job that was queued before this point stays queued, and no caller is told otherwise.
    auto* start = new (std::nothrow) ThreadStart{this, kind, generation, firstDeadline};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = start ? 0 : ENOMEM;
    if (rc == 0 && kind == ThreadKind::Worker)
        rc = pthread_attr_setstacksize(&attr, WorkerStackSize(m_settings.threadStackSize));
    pthread_t thread{};
    if (rc == 0) {
        // Pool threads take no asynchronous signals: those belong to the threads of the
        // program that asked for them, whichever thread happens to start a worker.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        rc = pthread_create(&thread, &attr, &CCrewPool::ThreadMain, start);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    pthread_attr_destroy(&attr);

    if (rc != 0) {
        delete start;
        {
            std::lock_guard<std::mutex> g(m_threadsLock);
            --m_liveThreads;
            if (kind == ThreadKind::Watcher)
                --m_liveWatchers;
        }
        m_stateChanged.notify_all();
        *error = static_cast<int>(Win32FromThreadError(rc));
        return false;
    }
    NotifyState();
    return true;
}

void* CCrewPool::ThreadMain(void* arg)
{
    const ThreadStart start = *static_cast<ThreadStart*>(arg);
    delete static_cast<ThreadStart*>(arg);
    CCrewPool* pool = start.pool;
    t_ownPool = pool;
    if (start.kind == ThreadKind::Worker)
        pool->WorkerLoop();
    else
        pool->WatcherLoop(start.generation, start.firstDeadline);
    {
        std::lock_guard<std::mutex> g(pool->m_threadsLock);
        pool->m_endedThreads.push_back(pthread_self());
        --pool->m_liveThreads;
        if (start.kind == ThreadKind::Watcher)
            --pool->m_liveWatchers;
        // Notified under the lock: once the lock is released the pool may be freed by a
        // shutdown that joins this thread, and this thread touches nothing of it again.
        pool->m_stateChanged.notify_all();
    }
    t_ownPool = nullptr;
    return nullptr;
}

void CCrewPool::WorkerLoop()
{
    for (;;) {
        CompletionPacket packet;
        const CompletionQueue::GetResult result = m_port.Get(packet, m_settings.threadIdleTimeout, kIdleSpin);
        const std::uint32_t idle = --m_idleCount;

        if (result == CompletionQueue::GetResult::Timeout) {
            // Retire only while there are more threads than the pool keeps and another
            // worker is still idle, so the last idle worker stays.
            const bool retire = m_threadCount.load() > m_reserve.load() + m_spacedPending.load() && idle != 0;
            {
                std::lock_guard<std::mutex> g(m_threadsLock);
                ++m_idleTimeouts;
                m_stateChanged.notify_all();
            }
            if (retire)
                break;
            ++m_idleCount;
            continue;
        }
        if (result == CompletionQueue::GetResult::Quit)
            break;

        if (packet.bytes != 0)
            --m_spacedPending;
        const auto function = reinterpret_cast<LPTHREAD_START_ROUTINE>(packet.key);
        try {
            function(packet.overlapped);
        } catch (const Platform::ComError&) {
            // The job is abandoned; the worker goes on.
        }
        ++m_idleCount;
    }
    --m_threadCount;
}

bool CCrewPool::WatcherStopped(std::uint64_t generation) const
{
    return m_shuttingDown || m_watcherGeneration != generation;
}

void CCrewPool::WatcherLoop(std::uint64_t generation, Clock::TimePoint deadline)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_watcherLock);
            while (!WatcherStopped(generation) && m_clock.now() < deadline)
                m_clock.waitUntil(lk, m_watcherWake, deadline);
            if (WatcherStopped(generation))
                return;
        }
        // Keep at least one idle worker and at least reserve + spaced-pending threads.
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_watcherLock);
                if (WatcherStopped(generation))
                    return;
            }
            if (!NeedThread() || !StartWorker())
                break;
        }
        ReapEndedThreads();
        // The next period is fixed before the check is reported done, so that whoever
        // waits for the report and then moves a clock on moves it past this deadline.
        deadline = m_clock.deadlineAfter(m_settings.analyzeTimeout);
        {
            std::lock_guard<std::mutex> g(m_threadsLock);
            ++m_watcherChecks;
            m_stateChanged.notify_all();
        }
    }
}

void CCrewPool::StopWatcherLocked()
{
    {
        std::lock_guard<std::mutex> w(m_watcherLock);
        ++m_watcherGeneration;
    }
    m_watcherWake.notify_all();
    m_watcherWanted = false;
}

void CCrewPool::ReapEndedThreads()
{
    std::vector<pthread_t> ended;
    {
        std::lock_guard<std::mutex> g(m_threadsLock);
        ended.swap(m_endedThreads);
    }
    // These threads have left the pool; joining only waits for their last instructions.
    for (pthread_t t : ended)
        pthread_join(t, nullptr);
}

void CCrewPool::NotifyState()
{
    {
        std::lock_guard<std::mutex> g(m_threadsLock);
    }
    m_stateChanged.notify_all();
}

bool CCrewPool::Shutdown(std::chrono::milliseconds wait)
{
    {
        std::lock_guard<std::mutex> g(m_sourceLock);
        {
            std::lock_guard<std::mutex> w(m_watcherLock);
            m_shuttingDown = true;
            ++m_watcherGeneration;
        }
        m_watcherWanted = false;
    }
    m_watcherWake.notify_all();

    // Jobs not yet taken are dropped uncalled as the workers are woken to end.
    for (const CompletionPacket& dropped : m_port.QuitAndTake())
        if (dropped.bytes != 0)
            --m_spacedPending;

    // A pool thread that shuts its own pool down (a job ending the process) cannot wait
    // for itself.
    const std::uint32_t self = t_ownPool == this ? 1 : 0;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lk(m_threadsLock);
        m_closing = true;
        m_stateChanged.notify_all();
        auto done = [&] { return m_liveThreads <= self; };
        if (wait == std::chrono::milliseconds::max()) {
            m_stateChanged.wait(lk, done);
            ended = true;
        } else {
            ended = m_stateChanged.wait_for(lk, wait, done);
        }
    }
    ReapEndedThreads();
    return ended && self == 0;
}

std::size_t CCrewPool::PendingJobs() const
{
    return m_port.Pending();
}

std::uint32_t CCrewPool::WatcherThreads() const
{
    return m_liveWatchers.load();
}

std::uint64_t CCrewPool::WatcherChecks() const
{
    return m_watcherChecks.load();
}

std::uint64_t CCrewPool::IdleTimeouts() const
{
    return m_idleTimeouts.load();
}

bool CCrewPool::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lk(m_threadsLock);
    return m_stateChanged.wait_for(lk, timeout, pred);
}

} // namespace KELvo::Crew
