// The handler's entries in the suite's event log, under its own source; the entry's type
// follows the severity bits of the id (0 and 1 information, 2 warning, 3 error).
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Telephony/Telephony.h"

#include <cstdint>
#include <span>
#include <string>

namespace KELvo {

inline constexpr char kHandlerEventSource[] = "Kelvo TAPI Event Handler";

// Writes one entry; a log that cannot be written to is ignored.
void ReportHandlerEvent(std::uint32_t id, std::uint16_t category, std::span<const std::string> inserts) noexcept;
void ReportHandlerEvent1(std::uint32_t id, std::uint16_t category, const std::string& insert) noexcept;
void ReportHandlerEvent2(std::uint32_t id, std::uint16_t category, const std::string& first,
                         const std::string& second) noexcept;

// What a telephony event is about: its call (none for events without one), the hub of a
// call-hub event, and the new state of a call-state event or the cause of a call-info change.
struct EventParts {
    Platform::ComPtr<Platform::Telephony::ITCallInfo> call;
    Platform::ComPtr<Platform::Telephony::ITCallHub> hub;
    std::int32_t extra = 0;
};

// Raises what the event's interfaces fail with.
EventParts PartsOf(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event);

} // namespace KELvo
