// Pauses of the starter and the tray monitor, measured on their clock so that tests move
// time by hand instead of waiting for it.
#pragma once
#include "Platform/Sync/Clock.h"

#include <cstdint>

namespace KELvo::Starter {

// Returns once `ms` milliseconds have passed on the clock.
void SleepOn(Platform::Sync::Clock& clock, std::uint32_t ms);

} // namespace KELvo::Starter
