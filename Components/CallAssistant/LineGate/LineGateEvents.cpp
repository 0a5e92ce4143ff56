/*
 * Turns a failed call's code into readable insert text and writes events under the module's
 * source.
 */
#include "Components/CallAssistant/LineGate/LineGateEvents.h"
#include "Components/Common/Module/MessageSource.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdio>

namespace KELvo::LineGate {

std::string FailureInsert(Platform::HRESULT hr)
{
    const auto code = static_cast<std::uint32_t>(hr);
    std::string text;
    if (auto system = Detail::SystemMessageText(code)) {
        text = Platform::Utf16ToUtf8(*system);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    char buffer[301];
    if (text.empty()) {
        if (code >= 0x80040201u && code <= 0x8004FFFFu)
            std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(code - 0x80040200u));
        else
            std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
        text = buffer;
    }
    // The text holds its own copy, so the buffer can be written again; snprintf cuts the result at
    // 300 characters. For example, 0x80040205 without a system message gives "IDispatch error #5
    // (0x80040205)".
    std::snprintf(buffer, sizeof buffer, "%s (%#x)", text.c_str(), code);
    return buffer;
}

void ReportLineGateEvent(std::uint32_t id, std::initializer_list<std::string_view> inserts) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process.
    try {
        Platform::EventLog::ReportEvent(kEventSourceName, 0, id, inserts);
    } catch (...) {
    }
}

} // namespace KELvo::LineGate
