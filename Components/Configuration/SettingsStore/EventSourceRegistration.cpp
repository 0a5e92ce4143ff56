/*
 * Registers the store's event source at set-up and, at run time, shares one opening of it among
 * the providers by counting them. One mutex guards the count and the open flag, and each
 * OpenEventSource needs exactly one CloseEventSource.
 */
#include "Components/Configuration/SettingsStore/EventSourceRegistration.h"

#include "Components/Common/Module/EventRegistrar.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/EventLog.h"

#include <mutex>
#include <vector>

namespace KELvo::SettingsStore {

namespace {

namespace Log = Platform::EventLog;

constexpr std::uint32_t kDisplayNameId = 0x00040100u;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information

const std::u16string& SourceName16()
{
    static const std::u16string name = Platform::Utf8ToUtf16(kEventSourceName);
    return name;
}

std::mutex g_sourceMutex;
int g_sourceOpenings = 0; // guarded by g_sourceMutex
bool g_sourceOpen = false;

} // namespace

Platform::HRESULT RegisterEventSource(const std::string& messageModule)
{
    return RegisterModuleEventSource(messageModule, SourceName16(), kDisplayNameId, kTypesSupported, 0, false);
}

Platform::HRESULT UnregisterEventSource()
{
    return UnregisterModuleEventSource(SourceName16());
}

void OpenEventSource()
{
    std::lock_guard lock(g_sourceMutex);
    // Only the step from 0 to 1 registers. If that fails the count still rises, so later openings
    // do not try again, and events are dropped until the count has been back at 0.
    if (g_sourceOpenings++ == 0)
        g_sourceOpen = Platform::SUCCEEDED(Log::RegisterSource(kEventSourceName, Log::ThisModule()));
}

void CloseEventSource()
{
    std::lock_guard lock(g_sourceMutex);
    // With two openings, the first close only lowers the count to 1; the second reaches 0 and
    // removes the source.
    if (--g_sourceOpenings == 0 && g_sourceOpen) {
        Log::UnregisterSource(kEventSourceName);
        g_sourceOpen = false;
    }
}

void WriteErrorEvent(std::uint32_t id, const std::vector<std::string>& inserts)
{
    {
        std::lock_guard lock(g_sourceMutex);
        if (!g_sourceOpen) return;
    }
    Log::ReportEvent(kEventSourceName, Log::EventType::Error, 0, id, inserts);
}

} // namespace KELvo::SettingsStore
