// The events of the starter service, written under the source "Kelvo Call Center Server"
// with the texts of the starter's module. A failure to write an event is ignored.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace KELvo::Starter {

inline constexpr const char* kStarterEventSource = "Kelvo Call Center Server";

// Holds the source open while it lives.
class CStarterEventSource {
public:
    CStarterEventSource();
    ~CStarterEventSource();
    CStarterEventSource(const CStarterEventSource&) = delete;
    CStarterEventSource& operator=(const CStarterEventSource&) = delete;
};

void ReportStarterEvent(Platform::EventLog::EventType type, std::uint16_t category, std::uint32_t id,
                        std::initializer_list<std::string_view> inserts = {}) noexcept;

// The inserts of a failure: the HRESULT as eight lower-case hexadecimal digits, and the
// description of the thread's error information, else the code's text in the starter's
// table or the system's, else empty.
std::string HresultInsert(Platform::HRESULT hr);
std::string FailureDescription(Platform::HRESULT hr);

} // namespace KELvo::Starter
