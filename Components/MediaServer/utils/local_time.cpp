#include "Components/MediaServer/utils/local_time.h"

#include <atomic>
#include <ctime>

namespace utils {

namespace {

local_time machine_local_time()
{
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    ::localtime_r(&now.tv_sec, &parts);
    return {parts.tm_mday, parts.tm_mon + 1, parts.tm_hour, parts.tm_min, parts.tm_sec,
            static_cast<int>(now.tv_nsec / 1000000)};
}

std::atomic<local_clock> clock_in_place{nullptr};

} // namespace

local_time now_local()
{
    local_clock clock = clock_in_place.load(std::memory_order_acquire);
    return clock ? clock() : machine_local_time();
}

local_clock set_local_clock(local_clock clock) noexcept
{
    return clock_in_place.exchange(clock, std::memory_order_acq_rel);
}

} // namespace utils
