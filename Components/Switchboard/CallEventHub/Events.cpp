#include "Components/Switchboard/CallEventHub/Events.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo {

namespace Log = Platform::EventLog;

void ReportHandlerEvent(std::uint32_t id, std::uint16_t category, std::span<const std::string> inserts) noexcept
{
    try {
        Log::ReportEvent(kHandlerEventSource, Log::EventTypeFromId(id), category, id, inserts);
    } catch (...) {
        // The report is a courtesy: nothing the handler does waits on it.
    }
}

void ReportHandlerEvent1(std::uint32_t id, std::uint16_t category, const std::string& insert) noexcept
{
    const std::string inserts[] = {insert};
    ReportHandlerEvent(id, category, inserts);
}

void ReportHandlerEvent2(std::uint32_t id, std::uint16_t category, const std::string& first,
                         const std::string& second) noexcept
{
    const std::string inserts[] = {first, second};
    ReportHandlerEvent(id, category, inserts);
}

} // namespace KELvo
