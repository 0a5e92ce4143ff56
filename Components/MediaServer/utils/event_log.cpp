#include "Components/MediaServer/utils/event_log.h"

#include <string>

#include "Components/MediaServer/utils/event_messages.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/EventLog/EventLog.h"

namespace utils {

std::atomic<Platform::EventLog::ModuleHandle> event_log{nullptr};

namespace {

constexpr std::string_view event_source = "Dored Everer";

// The error code a failed call of the event log stands for.
std::uint32_t win32_code(Platform::HRESULT hr)
{
    if (Platform::HRESULT_FACILITY(hr) == Platform::FACILITY_WIN32)
        return Platform::HRESULT_CODE(hr);
    if (hr == Platform::E_INVALIDARG)
        return Platform::ERROR_INVALID_PARAMETER;
    return static_cast<std::uint32_t>(hr);
}

Platform::EventLog::EventType event_type(int kind)
{
    using Platform::EventLog::EventType;
    switch (kind) {
    case event_error: return EventType::Error;
    case event_warning: return EventType::Warning;
    case event_success: return EventType::Success;
    case event_information: return EventType::Information;
    default: throw win32_error(Platform::ERROR_INVALID_PARAMETER, "Report Event");
    }
}

} // namespace

void open_event_log()
{
    Platform::EventLog::ModuleHandle module = Platform::EventLog::ThisModule();
    Platform::HRESULT hr = module ? Platform::EventLog::RegisterSource(event_source, module)
                                  : Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND);
    if (Platform::FAILED(hr))
        throw win32_error(win32_code(hr), "Event Log Failure");
    event_log.store(module, std::memory_order_release);
}

void close_event_log()
{
    if (event_log.exchange(nullptr, std::memory_order_acq_rel) != nullptr)
        Platform::EventLog::UnregisterSource(event_source);
}

void report_event(int kind, std::uint16_t category, std::uint32_t id, std::string_view text)
{
    const Platform::EventLog::EventType type = event_type(kind);
    if (event_log.load(std::memory_order_acquire) == nullptr)
        throw win32_error(Platform::ERROR_INVALID_HANDLE, "Report Event");
    std::string insert[1] = {std::string(text)};
    std::span<const std::string> inserts(insert, text.empty() ? 0 : 1);
    Platform::HRESULT hr = Platform::EventLog::ReportEvent(event_source, type, category, id, inserts);
    if (Platform::FAILED(hr))
        throw win32_error(win32_code(hr), "Report Event");
}

void report_exception(const std::exception& error)
{
    report_event(event_error, 0, static_cast<std::uint32_t>(MSG_EXCEPTION_OCCURED), error.what());
}

} // namespace utils
