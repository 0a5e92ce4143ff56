#pragma once
// The media service's writer to the suite's event log: the source "Dored Everer", whose
// texts come from the message table compiled into the service (event_messages.mc).
#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

#include "Platform/EventLog/MessageTable.h"

namespace utils {

// The open event source, named by the module whose table gives its texts; null until
// open_event_log and again after close_event_log.
extern std::atomic<Platform::EventLog::ModuleHandle> event_log;

// Kinds of report_event.
inline constexpr int event_success = 0;
inline constexpr int event_error = 1;
inline constexpr int event_warning = 2;
inline constexpr int event_information = 3;

// Opens the source; raises win32_error "Event Log Failure" when it cannot be registered.
void open_event_log();
void close_event_log();

// Writes one event of the source; an empty text gives it no insert, any other text is its
// only insert. Raises win32_error "Report Event" when the event cannot be written (the
// source not open, a kind outside 0-3, a log that refused it).
void report_event(int kind, std::uint16_t category, std::uint32_t id, std::string_view text);

// Writes the exception's text as the error event 0xC0000000 "Exception occured: ...".
void report_exception(const std::exception& error);

} // namespace utils
