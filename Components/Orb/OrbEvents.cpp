/*
 * Counts the holders of one process-wide event source and writes events under its name. The first
 * hold registers the source and the last one removes it.
 */
#include "Components/Orb/OrbEvents.h"

#include "Components/Orb/OrbHost.h"
#include "Platform/EventLog/EventLog.h"

#include <mutex>

namespace KELvo::Orb {

namespace Log = Platform::EventLog;

namespace {
std::mutex g_sourceMutex;
unsigned g_sourceHolds = 0; // guarded by g_sourceMutex
} // namespace

CEventSourceHold::CEventSourceHold()
{
    std::lock_guard lock(g_sourceMutex);
    // The count goes from 0 to 1 under the mutex, so a second holder waits until the registration
    // has run.
    if (g_sourceHolds++ == 0) Log::RegisterSource(kManagerEventSource, Log::ThisModule());
}

CEventSourceHold::~CEventSourceHold()
{
    std::lock_guard lock(g_sourceMutex);
    if (--g_sourceHolds == 0) Log::UnregisterSource(kManagerEventSource);
}

void ReportOrbEvent(std::uint16_t category, std::uint32_t id, std::initializer_list<std::string_view> inserts) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process.
    try {
        Log::ReportEvent(kManagerEventSource, category, id, inserts);
    } catch (...) {
        // An event that cannot be written changes nothing for the caller.
    }
}

} // namespace KELvo::Orb
