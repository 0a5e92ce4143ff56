// The runtime's offload thread: work that may block (a disk write, a device request) runs
// there, one item at a time in the order handed over, while the fiber that handed it is
// parked and the scheduler runs the others.
//
// The work lives on the handing fiber's stack, so that fiber never leaves before its work
// is done: when the runtime stops, a fiber whose work has begun waits for it before it
// unwinds, and work not yet begun is dropped.
//
// Locks: the worker's lock is a leaf, never held together with the scheduler's.
#pragma once
#include "Platform/Base/Hresult.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Platform::Fiber::detail {

class Scheduler;

class OffloadWorker {
public:
    explicit OffloadWorker(Scheduler& scheduler);
    ~OffloadWorker();
    OffloadWorker(const OffloadWorker&) = delete;
    OffloadWorker& operator=(const OffloadWorker&) = delete;

    // Runs `work` on the worker thread and returns its result; the calling fiber (of this
    // worker's scheduler) is parked meanwhile. E_UNEXPECTED once the worker has stopped.
    HRESULT run(const std::function<HRESULT()>& work);

    // Ends the thread once the work in hand is done; after the scheduler thread has ended.
    void stop();

private:
    struct Item;
    void loop();

    Scheduler& scheduler_;
    std::mutex lock_;
    std::condition_variable queued_; // the worker waits for work
    std::condition_variable done_;   // an unwinding fiber waits for its work
    std::deque<Item*> queue_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace Platform::Fiber::detail
