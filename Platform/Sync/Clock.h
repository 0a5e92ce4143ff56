// The time source of everything in the platform that waits on time. Production code
// uses SteadyClock; tests hand in a virtual clock (Testing/VirtualClock.h) and move it
// forward by hand, so nothing in a test sleeps.
#pragma once
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>

namespace Platform::Sync {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Blocks on cv, with lock (over the caller's mutex) held on entry and on return, until
    // cv is notified or deadline has passed on this clock. May return early; the caller
    // checks its condition and now() again. TimePoint::max() waits without a deadline.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline) = 0;

    // A waiter registers the mutex and condition variable it waits with, so that a clock
    // that jumps can wake it. Called without that mutex held; detach before destroying them.
    virtual void attach(std::mutex& mutex, std::condition_variable& cv) = 0;
    virtual void detach(std::mutex& mutex, std::condition_variable& cv) = 0;

    // Milliseconds from now, INFINITE (0xFFFFFFFF) meaning no deadline.
    TimePoint deadlineAfter(std::uint32_t ms) const
    {
        if (ms == 0xFFFFFFFFu)
            return TimePoint::max();
        return now() + std::chrono::milliseconds(ms);
    }
};

// The machine's monotonic clock.
class SteadyClock final : public Clock {
public:
    static SteadyClock& instance();

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override
    {
        if (deadline == TimePoint::max())
            cv.wait(lock);
        else
            cv.wait_until(lock, deadline);
    }
    // Real time moves by itself: nothing to wake.
    void attach(std::mutex&, std::condition_variable&) override {}
    void detach(std::mutex&, std::condition_variable&) override {}
};

} // namespace Platform::Sync
