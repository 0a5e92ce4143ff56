#include "Components/Configurator/FirstRunConsole/ThreadDriver.h"

#include "Platform/Com/ClassRegistry.h"

#include <condition_variable>
#include <deque>
#include <system_error>

namespace KELvo::FirstRun {

// What one worker thread shares with the driver. A new worker gets a new one, so a worker
// that was abandoned never sees the jobs or the stop request of the next.
struct CStopRequest::State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::uint32_t> queue;
    bool stopRequested = false;
    bool finished = false;   // the worker has left its loop
    bool abandoned = false;  // Stop gave up waiting: run no further job
};

struct CThreadDriver::Worker {
    std::shared_ptr<CStopRequest::State> state = std::make_shared<CStopRequest::State>();
    Body body;
};

bool CStopRequest::IsSet() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->stopRequested;
}

CThreadDriver::CThreadDriver(Body body, std::uint32_t stopTimeoutMs, Platform::Sync::Clock& clock)
    : m_body(std::move(body)), m_stopTimeoutMs(stopTimeoutMs), m_clock(clock)
{
}

CThreadDriver::~CThreadDriver()
{
    Stop();
}

bool CThreadDriver::Start(std::uint32_t job, bool queueWhenBusy)
{
    std::lock_guard guard(m_stateLock);
    if (m_worker) {
        auto& state = *m_worker->state;
        std::lock_guard queueGuard(state.lock);
        // Queueing and the worker's test for an empty queue are one step under the worker's
        // lock: a job queued here is run by that worker, or the worker has finished.
        if (!state.finished) {
            if (queueWhenBusy)
                state.queue.push_back(job);
            return false;
        }
    }
    if (m_thread.joinable())
        m_thread.join();  // finished: it only has to return
    m_worker.reset();
    auto worker = std::make_shared<Worker>();
    worker->body = m_body;
    worker->state->queue.push_back(job);
    try {
        m_thread = std::thread(&CThreadDriver::WorkerProc, worker);
    } catch (const std::system_error&) {
        return false;
    }
    m_worker = std::move(worker);
    return true;
}

void CThreadDriver::WorkerProc(std::shared_ptr<Worker> worker)
{
    auto& state = *worker->state;
    const bool com = Platform::SUCCEEDED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED));
    std::unique_lock guard(state.lock);
    // Without the object runtime no job can reach the server: the worker ends at once.
    while (com && !state.abandoned && !state.queue.empty()) {
        const std::uint32_t job = state.queue.front();
        state.queue.pop_front();
        guard.unlock();
        worker->body(job, CStopRequest(worker->state));
        guard.lock();
    }
    state.finished = true;
    state.changed.notify_all();
    guard.unlock();
    if (com)
        Platform::CoUninitialize();
}

bool CThreadDriver::Stop()
{
    std::lock_guard guard(m_stateLock);
    if (!m_worker)
        return true;
    auto& state = *m_worker->state;
    m_clock.attach(state.lock, state.changed);
    bool finished = false;
    {
        std::unique_lock queueGuard(state.lock);
        state.stopRequested = true;
        const auto deadline = m_clock.deadlineAfter(m_stopTimeoutMs);
        while (!state.finished && m_clock.now() < deadline)
            m_clock.waitUntil(queueGuard, state.changed, deadline);
        finished = state.finished;
        if (!finished)
            state.abandoned = true;
    }
    m_clock.detach(state.lock, state.changed);
    if (finished)
        m_thread.join();
    else
        m_thread.detach();  // it ends on its own, holding what it shares
    m_worker.reset();
    return true;
}

bool CThreadDriver::IsRunning() const
{
    std::lock_guard guard(m_stateLock);
    if (!m_worker)
        return false;
    std::lock_guard queueGuard(m_worker->state->lock);
    return !m_worker->state->finished;
}

} // namespace KELvo::FirstRun
