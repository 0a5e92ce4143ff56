#include "Components/Crew/SerialTaskQueue.h"

#include "Components/Crew/Crew.h"
#include "Components/Crew/CrewErrors.h"

#include <algorithm>
#include <cerrno>
#include <new>

// Pool threads need no apartment here: every object of this platform is free-threaded.

namespace KELvo {

namespace {

void DestroyTask(CTask* task) noexcept
{
    try {
        delete task;
    } catch (const Platform::ComError&) {
    }
}

void RunTask(CTask* task) noexcept
{
    try {
        task->Run();
    } catch (const Platform::ComError&) {
        // The task is abandoned; the ones behind it still run.
    }
}

} // namespace

CSerialTaskQueue::CSerialTaskQueue()
{
    if (Kelvo_RegisterWorkItemSource() != 0) {
        const int error = errno;
        Crew::ThrowSystemError(error != 0 ? Platform::HRESULT_FROM_WIN32(error) : Platform::E_UNEXPECTED);
    }
}

CSerialTaskQueue::~CSerialTaskQueue()
{
    DiscardPending();
    {
        std::unique_lock<std::mutex> lk(m_idleLock);
        m_idleChanged.wait(lk, [&] { return m_idle; });
    }
    // A drain that has just set the idle event is done with the queue once it has let go
    // of the drain lock.
    {
        std::lock_guard<std::mutex> g(m_drainLock);
    }
    Kelvo_UnregisterWorkItemSource();
}

void CSerialTaskQueue::SetIdle(bool idle)
{
    std::lock_guard<std::mutex> g(m_idleLock);
    m_idle = idle;
    if (idle)
        m_idleChanged.notify_all();
}

void CSerialTaskQueue::Post(CTask* task)
{
    if (!task)
        return;
    bool wasEmpty = false;
    bool stored = true;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        wasEmpty = m_tasks.empty();
        try {
            m_tasks.push_back(task);
        } catch (const std::bad_alloc&) {
            stored = false;
        }
        if (stored && wasEmpty)
            SetIdle(false);
    }
    if (!stored) {
        DestroyTask(task);
        Crew::ThrowSystemError(Platform::E_OUTOFMEMORY);
    }
    if (wasEmpty && !Kelvo_QueueWorkItem(&CSerialTaskQueue::ProcessTasks, this)) {
        const int error = errno;
        // No drain will come: destruction must not wait for one.
        SetIdle(true);
        // The poster learns of it even when the pool left no reason: the task is stalled.
        Crew::ThrowSystemError(error != 0 ? Platform::HRESULT_FROM_WIN32(error) : Platform::E_UNEXPECTED);
    }
}

void CSerialTaskQueue::DiscardPending()
{
    std::unique_lock<std::mutex> lk(m_queueLock);
    for (;;) {
        // The running task's slot stays: the drain removes it when the task is done. Taking
        // it away would let a post start a second drain beside the running one.
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [](CTask* t) { return t != nullptr; });
        if (it == m_tasks.end())
            break;
        CTask* task = *it;
        m_tasks.erase(it);
        lk.unlock();
        DestroyTask(task);
        lk.lock();
    }
}

std::size_t CSerialTaskQueue::GetPendingCount()
{
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_tasks.size();
}

std::uint32_t CSerialTaskQueue::ProcessTasks(void* context)
{
    auto* self = static_cast<CSerialTaskQueue*>(context);
    CTask* previous = nullptr;
    {
        std::lock_guard<std::mutex> drain(self->m_drainLock);
        std::unique_lock<std::mutex> lk(self->m_queueLock);
        while (!self->m_tasks.empty()) {
            CTask* task = self->m_tasks.front();
            self->m_tasks.front() = nullptr;
            lk.unlock();
            DestroyTask(previous);
            previous = task;
            if (task)
                RunTask(task);
            lk.lock();
            if (!self->m_tasks.empty() && self->m_tasks.front() == nullptr)
                self->m_tasks.pop_front();
        }
        self->SetIdle(true);
    }
    // The queue may be gone from here on.
    DestroyTask(previous);
    return 0;
}

void QueueJob(CTask* job)
{
    if (!job)
        return;
    if (!Kelvo_QueueWorkItem(&RunJob, job)) {
        const int error = errno;
        DestroyTask(job);
        if (error != 0)
            Crew::ThrowSystemError(Platform::HRESULT_FROM_WIN32(error));
        Crew::ThrowSystemError(Platform::E_UNEXPECTED);
    }
}

std::uint32_t RunJob(void* context)
{
    auto* job = static_cast<CTask*>(context);
    RunTask(job);
    DestroyTask(job);
    return 0;
}

} // namespace KELvo
