// The media service's runtime on the real clock, for programs and tests that talk to real
// peers (which keep real time): the fiber runtime, the log manager on the service's Logs
// key, the main clause queue and the 500 ms tick, started in the service's order and
// stopped in reverse. Tests of the stack on their own use MediaServiceFixture instead,
// which runs the same parts on a virtual clock.
//
//   Testing::MediaRuntime runtime;
//   if (!runtime.Start()) ...;
//   runtime.Call([&] { ... on the main clause queue ... });
//   runtime.Stop();
#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "Testing/Wait.h"

namespace Platform::Sync {
class TimerQueue;
}

namespace Testing {

class MediaRuntime {
public:
    MediaRuntime();
    // Stops what still runs.
    ~MediaRuntime();
    MediaRuntime(const MediaRuntime&) = delete;
    MediaRuntime& operator=(const MediaRuntime&) = delete;

    // From a thread that is no fiber. False when the fiber runtime does not start (nothing
    // else is started then).
    bool Start();
    // Stops the tick, the main queue (after what was posted to it has run), the log manager
    // and the fiber runtime. Once started, once stopped; a second stop does nothing.
    void Stop();

    // Runs `work` as a clause of the main queue and waits until it has run. False when it
    // could not be posted or did not run within the patience.
    bool Call(std::function<void()> work, std::chrono::milliseconds patience = kPatience);

    // The Logs key of the media service, below HKEY_LOCAL_MACHINE.
    static constexpr const char* kLogsKey = "software\\VORQUEN\\Dored Everer\\Logs";

private:
    std::unique_ptr<Platform::Sync::TimerQueue> tickQueue_;
    bool running_ = false;
};

} // namespace Testing
