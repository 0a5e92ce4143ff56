// The suite's event log.
//
// Each event names its source (registered with the module whose message table gives its
// text), an id whose top two bits give the type, a category and insert strings. An event is
// written as one JSON object per line to <state root>/var/log/kelvo/events.jsonl:
//   {"time":"2026-01-31T12:00:00.000Z","source":"Kelvo Configuration","id":"0xC0040002",
//    "type":"error","category":3,"inserts":["..."],"text":"..."}
// to syslog (unless KELVO_SYSLOG=0), and to the sinks added in this process.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::EventLog {

// The values are the platform's event type codes.
enum class EventType : std::uint16_t { Success = 0, Error = 1, Warning = 2, Information = 4 };

// From the id's severity bits: 3 error, 2 warning, otherwise information.
EventType EventTypeFromId(std::uint32_t id);
// "success", "error", "warning" or "information".
const char* EventTypeName(EventType type);

// The categories the suite's modules use.
enum EventCategory : std::uint16_t {
    CategoryGeneral = 1,
    CategoryConfiguration = 2,
    CategoryStartup = 3,
    CategoryRegistration = 4,
    CategoryHotRestart = 5,
    CategoryShutdown = 6,
    CategoryOverloading = 7,
};

struct EventEntry {
    std::chrono::system_clock::time_point time;
    std::string source;
    std::uint32_t id = 0;
    EventType type = EventType::Information;
    std::uint16_t category = 0;
    std::vector<std::string> inserts;
    // The formatted message without its closing line break; empty when neither the source's
    // module nor the system has a text for the id.
    std::string text;
};

// The entry as the log file holds it: one JSON object, no line break.
std::string ToJson(const EventEntry& entry);

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called after the entry has gone to the log file and syslog; must not throw.
    virtual void Write(const EventEntry& entry) noexcept = 0;
};

// Keeps every entry written while it is added; for tests.
class MemorySink : public EventSink {
public:
    void Write(const EventEntry& entry) noexcept override;
    std::vector<EventEntry> Entries() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<EventEntry> entries_;
};

void AddSink(std::shared_ptr<EventSink> sink);
void RemoveSink(const std::shared_ptr<EventSink>& sink);

// Makes the module's message table the one that gives the source's texts. The module is
// named as FindModule() accepts (a build name, its file name or its full path).
// Fails with E_INVALIDARG for an empty source name and with
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when no loaded module matches.
HRESULT RegisterSource(std::string_view source, std::string_view module);
HRESULT RegisterSource(std::string_view source, ModuleHandle module);
// A module named by a literal is a name, not an address.
inline HRESULT RegisterSource(std::string_view source, const char* module)
{
    return RegisterSource(source, std::string_view(module ? module : ""));
}
inline HRESULT RegisterSource(std::string_view source, const std::string& module)
{
    return RegisterSource(source, std::string_view(module));
}
// Fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a source that is not registered.
HRESULT UnregisterSource(std::string_view source);

// Writes one event. A source that is not registered still gets its entry, with the text of
// a loaded module of the same name or of the system's table where one has the id.
// Inserts missing from the text stay in it as written ("%2"). Fails with E_INVALIDARG for
// an empty source name or a type that is none of the three. A log file that cannot be
// opened does not fail the call (syslog and the sinks still get the entry); a write to it
// that fails (a full disk) leaves no part of the line in the file and fails the call with
// HRESULT_FROM_WIN32 of the system's error (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE,
// ERROR_WRITE_FAULT), after syslog and the sinks have had the entry.
HRESULT ReportEvent(std::string_view source, EventType type, std::uint16_t category, std::uint32_t id,
                    std::span<const std::string> inserts);
// The same with the type taken from the id's severity.
HRESULT ReportEvent(std::string_view source, std::uint16_t category, std::uint32_t id,
                    std::initializer_list<std::string_view> inserts = {});

// The log file: <state root>/var/log/kelvo/events.jsonl.
std::string EventLogPath();

// False when KELVO_SYSLOG is "0" (tests): then nothing of the suite goes to syslog.
bool SyslogEnabled();

} // namespace Platform::EventLog
