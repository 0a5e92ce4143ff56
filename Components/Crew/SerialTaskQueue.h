// Background work on the process's thread pool. A CSerialTaskQueue runs its tasks one
// after another, in the order they were posted, on pool threads, without blocking the
// thread that posts; QueueJob hands a single job to the pool when order does not matter.
//
//   CSerialTaskQueue queue;            // a work-item source of the pool for its whole life
//   queue.Post(new CNotifyTask(...));  // the queue owns the task from here on
//
// Modules that use these link the thread pool library, Crew.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace KELvo {

// A piece of deferred work, owned by whoever holds it; it is destroyed after it ran or
// when it is discarded. Run may raise a ComError: the carrier drops it. A destructor may
// raise one too, and that is dropped as well.
class CTask {
public:
    virtual ~CTask() noexcept(false) = default;
    virtual void Run() = 0;
};

// Tasks of one queue never run at the same time and run in posting order; tasks of
// different queues run in parallel. A task may post to its own queue, but must not destroy
// it. Locks: the queue lock guards the task list only and is never held while a task runs;
// the drain lock is held by the one drain for its whole run and otherwise only by the
// destructor. The queue lock is taken inside the drain lock.
class CSerialTaskQueue {
public:
    // Registers the queue as a work-item source of the pool (which may raise).
    CSerialTaskQueue();
    // Discards the pending tasks, waits for the running one to finish and unregisters.
    // Must not run on the queue's own drain.
    ~CSerialTaskQueue();
    CSerialTaskQueue(const CSerialTaskQueue&) = delete;
    CSerialTaskQueue& operator=(const CSerialTaskQueue&) = delete;

    // Takes the task over and appends it; starts a drain when the queue was idle. A null
    // task is ignored. When the pool refuses the drain, raises HRESULT_FROM_WIN32 of its
    // error; the task stays queued until the queue is destroyed.
    void Post(CTask* task);

    // Destroys every task still waiting, without running it. A running task is not touched.
    void DiscardPending();

    // The number of tasks held, the running one included.
    std::size_t GetPendingCount();

private:
    // The drain: runs on a pool thread until the queue is empty.
    static std::uint32_t ProcessTasks(void* queue);
    void SetIdle(bool idle);

    // Pending tasks in order. While a task runs its slot stays at the front as a null
    // pointer, so a post during a drain finds the queue non-empty and starts no second one.
    std::deque<CTask*> m_tasks;
    std::mutex m_queueLock;
    std::mutex m_drainLock;
    // Manual-reset idle event: set when no drain is queued or running.
    std::mutex m_idleLock;
    std::condition_variable m_idleChanged;
    bool m_idle = true;
};

// Hands the job to the pool, which runs it once and destroys it. When the pool refuses
// it, the job is destroyed at once and HRESULT_FROM_WIN32 of the pool's error is raised
// (E_UNEXPECTED when there is none). A null job is ignored.
void QueueJob(CTask* job);

// The pool's work function of QueueJob: runs the job and destroys it; errors it raises
// are dropped. Returns 0.
std::uint32_t RunJob(void* job);

} // namespace KELvo
