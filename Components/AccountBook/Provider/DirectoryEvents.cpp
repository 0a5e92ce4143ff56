#include "Components/AccountBook/Provider/DirectoryEvents.h"

#include "Platform/EventLog/EventLog.h"

#include <mutex>

namespace KELvo::AccountBook {

namespace {

namespace Log = Platform::EventLog;

std::mutex g_sourceLock;
int g_openings = 0;        // guarded by g_sourceLock
bool g_sourceOpen = false; // guarded by g_sourceLock

} // namespace

CEventSourceOpening::CEventSourceOpening()
{
    std::lock_guard lock(g_sourceLock);
    if (g_openings++ == 0)
        g_sourceOpen = Platform::SUCCEEDED(Log::RegisterSource(kEventSourceName, Log::ThisModule()));
}

CEventSourceOpening::~CEventSourceOpening()
{
    std::lock_guard lock(g_sourceLock);
    if (--g_openings == 0 && g_sourceOpen) {
        Log::UnregisterSource(kEventSourceName);
        g_sourceOpen = false;
    }
}

void WriteDirectoryEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts)
{
    {
        std::lock_guard lock(g_sourceLock);
        if (!g_sourceOpen)
            return;
    }
    try {
        Log::ReportEvent(kEventSourceName, Log::EventTypeFromId(id), category, id, inserts);
    } catch (...) {
        // An event that cannot be written must not turn into the caller's failure.
    }
}

} // namespace KELvo::AccountBook
