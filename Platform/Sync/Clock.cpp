/*
 * Hands out one process-wide SteadyClock, constructed on the first call.
 */
#include "Platform/Sync/Clock.h"

namespace Platform::Sync {

SteadyClock& SteadyClock::instance()
{
    static SteadyClock clock;
    return clock;
}

} // namespace Platform::Sync
