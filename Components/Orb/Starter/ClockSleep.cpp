#include "Components/Orb/Starter/ClockSleep.h"

#include <condition_variable>
#include <mutex>

namespace KELvo::Starter {

void SleepOn(Platform::Sync::Clock& clock, std::uint32_t ms)
{
    std::mutex mutex;
    std::condition_variable cv;
    clock.attach(mutex, cv);
    {
        std::unique_lock lock(mutex);
        const auto deadline = clock.deadlineAfter(ms);
        while (clock.now() < deadline) clock.waitUntil(lock, cv, deadline);
    }
    clock.detach(mutex, cv);
}

} // namespace KELvo::Starter
