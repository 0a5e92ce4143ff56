// The provider's own thread: every event of its resources is delivered there, at the time
// it is due on the provider's clock, in the order posted among those due together.
#pragma once
#include "Platform/Sync/Clock.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace KELvo::Software {

class CEventThread {
public:
    CEventThread();
    ~CEventThread();
    CEventThread(const CEventThread&) = delete;
    CEventThread& operator=(const CEventThread&) = delete;

    // Only before anything is posted with a delay.
    void SetClock(Platform::Sync::Clock& clock);
    Platform::Sync::Clock& Clock() const { return *clock_; }
    // Runs work on the thread once `delay` has passed on the clock; after Stop, nothing.
    void Post(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Ends the thread after the work it runs; what is still pending is dropped (outside the
    // lock, so work holding references lets them go). Not from the thread itself.
    void Stop();

private:
    void Run();

    Platform::Sync::Clock* clock_;
    std::mutex mutex_; // guards pending_ and stopping_; never held while work runs
    std::condition_variable wake_;
    std::multimap<Platform::Sync::Clock::TimePoint, std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace KELvo::Software
