// A clock for tests: it stands still until the test moves it, and wakes everything
// waiting on it when it does, so timers and time-outs are driven without sleeping.
//
//   Testing::VirtualClock clock;
//   Platform::Sync::TimerQueue queue(clock);
//   ... clock.advance(std::chrono::milliseconds(500));
#pragma once
#include "Platform/Sync/Clock.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace Testing {

class VirtualClock final : public Platform::Sync::Clock {
public:
    // Starts at an arbitrary fixed point, far from the epoch so that arithmetic below it works.
    VirtualClock() : now_(Duration(std::chrono::hours(1000)).count()) {}

    TimePoint now() const override
    {
        {
            std::lock_guard<std::mutex> g(statsLock_);
            ++readings_;
        }
        statsChanged_.notify_all();
        return TimePoint(Duration(now_.load()));
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override
    {
        // Only advance() moves time, and it notifies cv; the caller re-checks now().
        if (now() >= deadline)
            return;
        {
            std::lock_guard<std::mutex> g(statsLock_);
            ++sleepers_;
            ++sleepsBegun_;
            deadlines_.insert(deadline.time_since_epoch().count());
        }
        statsChanged_.notify_all();
        cv.wait(lock);
        {
            std::lock_guard<std::mutex> g(statsLock_);
            --sleepers_;
            deadlines_.erase(deadlines_.find(deadline.time_since_epoch().count()));
        }
        statsChanged_.notify_all();
    }

    // Waits (at most `timeout` of real time) until at least n threads sleep on this clock,
    // so a test knows a time-out has started before it moves the clock.
    bool waitForSleepers(int n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> g(statsLock_);
        return statsChanged_.wait_for(g, timeout, [&] { return sleepers_ >= n; });
    }

    // How many sleeps on this clock have begun, and how often it has been read. Moving the
    // clock short of a deadline proves nothing until the waiter has looked at the new time:
    // a test waits for the waiter's next sleep (or, for a waiter that checks the clock
    // between slices of real time, for more readings), and then knows it went on waiting.
    std::uint64_t sleepsBegun() const
    {
        std::lock_guard<std::mutex> g(statsLock_);
        return sleepsBegun_;
    }
    bool waitForSleepsBegun(std::uint64_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> g(statsLock_);
        return statsChanged_.wait_for(g, timeout, [&] { return sleepsBegun_ >= n; });
    }
    // Waits (at most `timeout` of real time) until a thread sleeps on this clock until exactly
    // `deadline`: a timer thread does once a timer due then is its next.
    bool waitForSleeperUntil(TimePoint deadline, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> g(statsLock_);
        return statsChanged_.wait_for(g, timeout, [&] { return deadlines_.count(deadline.time_since_epoch().count()) != 0; });
    }
    std::uint64_t readings() const
    {
        std::lock_guard<std::mutex> g(statsLock_);
        return readings_;
    }
    bool waitForReadings(std::uint64_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> g(statsLock_);
        return statsChanged_.wait_for(g, timeout, [&] { return readings_ >= n; });
    }

    void attach(std::mutex& mutex, std::condition_variable& cv) override
    {
        std::lock_guard<std::mutex> g(waitersLock_);
        waiters_.emplace_back(&mutex, &cv);
    }

    void detach(std::mutex& mutex, std::condition_variable& cv) override
    {
        std::lock_guard<std::mutex> g(waitersLock_);
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), std::make_pair(&mutex, &cv)), waiters_.end());
    }

    // Moves time forward and wakes every attached waiter. Must not be called with an
    // attached waiter's mutex held.
    void advance(Duration by)
    {
        std::lock_guard<std::mutex> g(waitersLock_);
        now_.fetch_add(by.count());
        for (auto& [mutex, cv] : waiters_) {
            // Taking the waiter's mutex orders this wake-up after its check of now(),
            // so it cannot be lost.
            { std::lock_guard<std::mutex> w(*mutex); }
            cv->notify_all();
        }
    }

private:
    std::atomic<Duration::rep> now_;
    std::mutex waitersLock_;
    std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters_;
    // Taken inside waiters' own mutexes, never around them.
    mutable std::mutex statsLock_;
    mutable std::condition_variable statsChanged_;
    int sleepers_ = 0;
    std::uint64_t sleepsBegun_ = 0;
    std::multiset<Duration::rep> deadlines_; // of the threads asleep now
    mutable std::uint64_t readings_ = 0;
};

} // namespace Testing
