// The local time the facade counts durations to (status durations, elapsed times of the
// picture): the machine's, unless a test puts a time of its own in place.
#pragma once
#include <functional>

namespace KELvo::Acd::Desk {

double DeskLocalNow(); // a DATE
// Null: the machine's local time again.
void SetDeskLocalNow(std::function<double()> now);

} // namespace KELvo::Acd::Desk

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KELvo::Acd::Desk {

// A manual-reset flag whose waits are bounded on the module clock.
class CReadyFlag {
public:
    void Set();
    bool IsSet();
    // True once set; false when the time passed first.
    bool Wait(std::uint32_t timeoutMs);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

} // namespace KELvo::Acd::Desk
