#pragma once
// The wall clock of log lines: the local date and time to the millisecond, as lines stamp
// it. Tests fix it, so the stamps they read are known in advance.
#include <cstdint>

namespace utils {

struct local_time {
    int day = 0;    // 1-31
    int month = 0;  // 1-12
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

using local_clock = local_time (*)();

// The local time now, from the clock in place.
local_time now_local();

// Puts a clock in place of the machine's and gives back the one it replaces; null puts the
// machine's back. From any thread.
local_clock set_local_clock(local_clock clock) noexcept;

} // namespace utils
