#include "Platform/Sync/WorkerPool.h"

#include <system_error>
#include <utility>

namespace Platform::Sync {

WorkerPool::WorkerPool(unsigned maxThreads, std::size_t maxQueued)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), maxQueued_(maxQueued)
{
}

WorkerPool::~WorkerPool()
{
    Stop();
}

bool WorkerPool::Submit(std::function<void()> work)
{
    std::function<void()> refused;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_ || queue_.size() >= maxQueued_) {
            refused = std::move(work);
        } else {
            // A thread is started only when no waiting one will take the item.
            if (waiting_ <= queue_.size() && threads_.size() < maxThreads_) {
                try {
                    threads_.emplace_back([this] { Serve(); });
                } catch (const std::system_error&) {
                    // The threads already running will take the item in their turn.
                    if (threads_.empty())
                        refused = std::move(work);
                }
            }
            if (!refused) {
                queue_.push_back(std::move(work));
                available_.notify_one();
                return true;
            }
        }
    }
    // Destroyed outside the lock: what it holds may take locks of its own.
    refused = nullptr;
    return false;
}

void WorkerPool::Stop()
{
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
        available_.notify_all();
        idle_.notify_all();
    }
    dropped.clear();
    for (std::thread& t : threads)
        t.join();
}

bool WorkerPool::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(lock_);
    return idle_.wait_for(lk, timeout, [this] { return queue_.empty() && running_ == 0; });
}

std::uint64_t WorkerPool::Completed() const
{
    std::lock_guard<std::mutex> g(lock_);
    return completed_;
}

void WorkerPool::Serve()
{
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        ++waiting_;
        available_.wait(lk, [this] { return stopped_ || !queue_.empty(); });
        --waiting_;
        if (queue_.empty())
            return; // stopped
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lk.unlock();
        try {
            work();
        } catch (...) {
            // The item owns its errors; a worker outlives them.
        }
        work = nullptr;
        lk.lock();
        --running_;
        ++completed_;
        idle_.notify_all();
    }
}

} // namespace Platform::Sync
