// A small bounded pool of worker threads for blocking work (name look-ups) that must not
// stall the thread or fiber that asks for it. Work items run in the order they were
// queued, several at once when the pool has several threads. Both the threads and the
// queue are bounded: a burst of work waits in the queue up to its limit and is refused
// beyond it, so a flood cannot make the process start threads or grow without end.
// Threads start when work first needs them and stay until Stop.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform::Sync {

class WorkerPool {
public:
    // At least one thread; a queue limit counts the items waiting for a thread.
    WorkerPool(unsigned maxThreads, std::size_t maxQueued);
    // Stop().
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the work; false (and the work is destroyed unrun) when the pool is stopped,
    // the queue is full, or no thread runs and none can be started. An exception leaving
    // the work is caught and dropped, so one faulty item cannot end a worker.
    bool Submit(std::function<void()> work);

    // Refuses every later item, destroys the items still queued without running them and
    // waits for the running ones to end. A second Stop does nothing. Not from a worker.
    void Stop();

    // Waits until nothing is queued or running; false when that did not happen in time.
    bool WaitIdle(std::chrono::milliseconds timeout);

    // Items that have run to their end since the pool was made.
    std::uint64_t Completed() const;

private:
    void Serve();

    const unsigned maxThreads_;
    const std::size_t maxQueued_;
    mutable std::mutex lock_;
    std::condition_variable available_; // work queued or stopping
    std::condition_variable idle_;      // an item ended
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned waiting_ = 0; // threads waiting for work
    unsigned running_ = 0; // items being run
    std::uint64_t completed_ = 0;
    bool stopped_ = false;
};

} // namespace Platform::Sync
