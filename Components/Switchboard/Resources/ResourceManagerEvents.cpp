#include "Components/Switchboard/Resources/ResourceManagerEvents.h"

#include "Platform/EventLog/EventLog.h"

#include <mutex>

namespace KELvo {

namespace {

namespace Log = Platform::EventLog;

std::mutex g_sourceLock;
int g_openings = 0;        // guarded by g_sourceLock
bool g_sourceOpen = false; // guarded by g_sourceLock

} // namespace

CResourceManagerEventSource::CResourceManagerEventSource()
{
    std::lock_guard lock(g_sourceLock);
    if (g_openings++ == 0)
        g_sourceOpen = Platform::SUCCEEDED(Log::RegisterSource(kResourceManagerEventSource, Log::ThisModule()));
}

CResourceManagerEventSource::~CResourceManagerEventSource()
{
    std::lock_guard lock(g_sourceLock);
    if (--g_openings == 0 && g_sourceOpen) {
        Log::UnregisterSource(kResourceManagerEventSource);
        g_sourceOpen = false;
    }
}

void WriteResourceManagerEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts)
{
    {
        std::lock_guard lock(g_sourceLock);
        if (!g_sourceOpen) return;
    }
    try {
        Log::ReportEvent(kResourceManagerEventSource, Log::EventTypeFromId(id), category, id, inserts);
    } catch (...) {
        // An event that cannot be written must not become the caller's failure.
    }
}

} // namespace KELvo
