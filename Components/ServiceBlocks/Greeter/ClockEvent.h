// A manual-reset event whose waits run on the module's clock, so that a test moves the
// time of a block's waits by hand.
#pragma once
#include "Components/Common/Module/ModuleClock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KELvo::Greeter {

inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

class ClockEvent {
public:
    void Set()
    {
        std::lock_guard g(lock_);
        set_ = true;
        changed_.notify_all();
    }
    void Reset()
    {
        std::lock_guard g(lock_);
        set_ = false;
    }
    bool IsSet()
    {
        std::lock_guard g(lock_);
        return set_;
    }
    // True once the event is set, false when the time (kNoLimit: none) ran out first.
    bool Wait(std::uint32_t milliseconds)
    {
        Platform::Sync::Clock& clock = ModuleClock();
        clock.attach(lock_, changed_);
        const auto deadline = clock.deadlineAfter(milliseconds);
        bool woken;
        {
            std::unique_lock guard(lock_);
            while (!(woken = set_) && clock.now() < deadline) clock.waitUntil(guard, changed_, deadline);
        }
        clock.detach(lock_, changed_);
        return woken;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

} // namespace KELvo::Greeter
