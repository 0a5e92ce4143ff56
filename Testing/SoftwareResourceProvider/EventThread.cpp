/*
 * Runs posted work on one thread, from a multimap keyed by due time, where equal keys keep their
 * posting order. Post adds an entry under the lock and wakes Run, which sleeps until the earliest
 * entry is due. Stop sets the flag, joins the thread and discards what is left.
 */
#include "Testing/SoftwareResourceProvider/EventThread.h"

namespace KELvo::Software {

CEventThread::CEventThread() : clock_(&Platform::Sync::SteadyClock::instance())
{
    clock_->attach(mutex_, wake_);
    thread_ = std::thread([this] { Run(); });
}

CEventThread::~CEventThread()
{
    Stop();
    clock_->detach(mutex_, wake_);
}

void CEventThread::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Declared before the lock, so it is destroyed after the unlock and the work's captures are
    // released without the mutex.
    std::multimap<Platform::Sync::Clock::TimePoint, std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
}

void CEventThread::SetClock(Platform::Sync::Clock& clock)
{
    // A clock takes its own lock and then the waiters' mutex when it moves, so attaching
    // happens outside ours.
    Platform::Sync::Clock* old;
    {
        std::lock_guard lock(mutex_);
        old = clock_;
    }
    old->detach(mutex_, wake_);
    clock.attach(mutex_, wake_);
    std::lock_guard lock(mutex_);
    clock_ = &clock;
}

void CEventThread::Post(std::function<void()> work, std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        pending_.emplace(clock_->now() + delay, std::move(work));
    }
    wake_.notify_all();
}

void CEventThread::Run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = pending_.begin();
        // Looked up afresh after each wake: work posted with 10 ms overtakes work already waiting
        // with 50 ms.
        if (first->first > clock_->now()) {
            clock_->waitUntil(lock, wake_, first->first);
            continue;
        }
        std::function<void()> work = std::move(first->second);
        pending_.erase(first);
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace KELvo::Software
