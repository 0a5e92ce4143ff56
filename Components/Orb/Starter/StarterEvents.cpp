/*
 * Writes the starter's events to the event log and builds the two texts that its failure events
 * carry. The source is registered for the first living CStarterEventSource and unregistered with
 * the last. Reporting takes no hold of its own.
 */
#include "Components/Orb/Starter/StarterEvents.h"

#include "Components/Orb/Starter/StarterTexts.h"
#include "Platform/Com/ErrorInfo.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace KELvo::Starter {

namespace Log = Platform::EventLog;

namespace {
std::mutex g_sourceMutex;
unsigned g_sourceHolds = 0; // guarded by g_sourceMutex

// A stored text without its closing line break.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
} // namespace

CStarterEventSource::CStarterEventSource()
{
    std::lock_guard lock(g_sourceMutex);
    // The count is compared before it is raised, so a second holder skips the registration; the
    // destructor compares after lowering, so going from 2 to 1 keeps the source.
    if (g_sourceHolds++ == 0) Log::RegisterSource(kStarterEventSource, StarterTextsModule());
}

CStarterEventSource::~CStarterEventSource()
{
    std::lock_guard lock(g_sourceMutex);
    if (--g_sourceHolds == 0) Log::UnregisterSource(kStarterEventSource);
}

void ReportStarterEvent(Log::EventType type, std::uint16_t category, std::uint32_t id,
                        std::initializer_list<std::string_view> inserts) noexcept
{
    try {
        const std::vector<std::string> list(inserts.begin(), inserts.end());
        Log::ReportEvent(kStarterEventSource, type, category, id, list);
    } catch (...) {
        // An event that cannot be written changes nothing for the starter.
    }
}

std::string HresultInsert(Platform::HRESULT hr)
{
    char text[16];
    // The value 0x80004005 gives "80004005" and S_OK gives "00000000".
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
    return text;
}

std::string FailureDescription(Platform::HRESULT hr)
{
    Platform::ComPtr<Platform::IErrorInfo> info;
    // Error information belongs to a thread, so this must run on the thread whose call failed,
    // before later calls replace it.
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) {
        Platform::Bstr text;
        info->GetDescription(&text);
        if (!text.View().empty()) return text.Utf8();
    }
    const auto code = static_cast<std::uint32_t>(hr);
    if (auto own = Log::LoadMessage(StarterTextsModule(), code)) return Trimmed(*own);
    if (auto system = Log::LoadMessage(Log::SystemModule(), code)) return Trimmed(*system);
    return {};
}

} // namespace KELvo::Starter
