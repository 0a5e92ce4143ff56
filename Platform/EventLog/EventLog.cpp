/*
 * Records an event as a JSON line in a log file, in syslog unless that is switched off, and in the
 * registered sinks. ReportEvent stamps the entry, finds the message module of its source, formats
 * the text and hands the finished entry to each output in turn. Sources and sinks live in one
 * process-wide State behind a mutex; ReportEvent copies what it needs under the lock and formats
 * and writes after releasing it. A source should be registered before events are reported under
 * it, or its text is sought in a module of the source's own name.
 */
#include "Platform/EventLog/EventLog.h"

#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/LogFile.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Base/Win32Errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <syslog.h>

namespace Platform::EventLog {
namespace {

// Changes A to Z only, so the result does not depend on the locale and the bytes of non-ASCII
// letters stay as they are.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The mutex guards both containers. Sinks are shared, so a copy of the list keeps a sink alive
// even if it is removed meanwhile.
struct State {
    std::mutex mutex;
    std::map<std::string, ModuleHandle> sources;  // by lower-case name: source names ignore case
    std::vector<std::shared_ptr<EventSink>> sinks;
};

State& TheState()
{
    static State* state = new State;  // outlives the static destructors of the modules using it
    return *state;
}

void AppendJsonString(std::string& out, std::string_view s)
{
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // Copy a well-formed UTF-8 sequence; anything else becomes U+FFFD, so a line is always
        // valid JSON whatever an insert held.
        std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
        // The bounds are checked before the following bytes are read, so a sequence cut off at the
        // end is refused.
        bool ok = len != 0 && i + len <= s.size();
        std::uint32_t cp = 0;
        if (ok) {
            // Keeps the payload bits of the lead byte; each further byte adds six. E2 82 AC goes
            // from 0x2 to 0x82 to 0x20AC.
            cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // Refuses overlong forms, surrogates and values past 0x10FFFF: E0 80 AF would give 0x2F,
        // below 0x800. Two-byte forms need no check, as their lead bytes start at C2.
        if (ok)
            ok = (len == 3 ? cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) : len == 4 ? cp >= 0x10000 && cp <= 0x10FFFF : true);
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // Moves on by one byte only, so good text after a broken sequence survives: E2 82
            // followed by 'A' gives two replacement characters and then 'A'.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    out += '"';
}

std::string IsoTime(std::chrono::system_clock::time_point t)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    // Division rounds towards zero, so times before 1970 need a borrow: -1 ms becomes second -1
    // and 999 ms, printed as 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

void WriteToSyslog(const EventEntry& entry)
{
    int priority = entry.type == EventType::Error ? LOG_ERR : entry.type == EventType::Warning ? LOG_WARNING : LOG_INFO;
    std::string text = entry.text;
    // Without a message text the inserts stand in for it, joined as "a; b".
    if (text.empty()) {
        for (std::size_t i = 0; i < entry.inserts.size(); ++i)
            text += (i ? "; " : "") + entry.inserts[i];
    }
    // One syslog line per event: line breaks of the text become blanks.
    std::string flat;
    flat.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // A run of breaks, or a break after a blank, adds no second blank, so "\r\n" becomes
            // one.
            if (flat.empty() || flat.back() != ' ')
                flat += ' ';
        } else {
            flat += c;
        }
    }
    ::syslog(LOG_DAEMON | priority, "%s[0x%08X]: %s", entry.source.c_str(), entry.id, flat.c_str());
}

// Returns the message with its inserts filled in, as written when formatting fails, or empty when
// there is no such message.
std::string TextFor(ModuleHandle module, std::uint32_t id, const std::vector<std::string>& inserts)
{
    std::vector<Insert> args(inserts.begin(), inserts.end());
    FormatOptions options;
    options.keepMissingInserts = true;  // as a viewer shows them: the text stays readable
    std::string text;
    if (FAILED(FormatMessageText(module, id, args, &text, options))) {
        // A text whose !fmt! does not suit its inserts is still worth showing as written.
        if (auto raw = LoadMessage(module ? module : SystemModule(), id))
            text = *raw;
        else
            text.clear();
    }
    // Message texts commonly end in a line break, which would otherwise show up in each output.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

EventType EventTypeFromId(std::uint32_t id)
{
    // The top two bits of an id are its severity: 0xC0000001 gives 3, an Error, and 0x80000001
    // gives 2, a Warning. Both 0 and 1 give Information, so Success has to be passed explicitly.
    switch (id >> 30) {
    case 3: return EventType::Error;
    case 2: return EventType::Warning;
    default: return EventType::Information;
    }
}

const char* EventTypeName(EventType type)
{
    switch (type) {
    case EventType::Error: return "error";
    case EventType::Warning: return "warning";
    case EventType::Success: return "success";
    default: return "information";
    }
}

// Strings from callers go through AppendJsonString, which escapes line breaks. The result is
// therefore a single line, and ReportEvent can end it with one "\n".
std::string ToJson(const EventEntry& entry)
{
    std::string out = "{\"time\":";
    AppendJsonString(out, IsoTime(entry.time));
    out += ",\"source\":";
    AppendJsonString(out, entry.source);
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", entry.id);
    out += ",\"id\":\"";
    out += id;
    out += "\",\"type\":\"";
    out += EventTypeName(entry.type);
    out += "\",\"category\":";
    out += std::to_string(entry.category);
    out += ",\"inserts\":[";
    for (std::size_t i = 0; i < entry.inserts.size(); ++i) {
        if (i)
            out += ',';
        AppendJsonString(out, entry.inserts[i]);
    }
    out += "],\"text\":";
    AppendJsonString(out, entry.text);
    out += '}';
    return out;
}

void MemorySink::Write(const EventEntry& entry) noexcept
{
    // An exception leaving a noexcept function would end the process, so an entry that cannot be
    // stored is dropped.
    try {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    } catch (...) {
    }
}

std::vector<EventEntry> MemorySink::Entries() const
{
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // report.
    std::lock_guard lock(mutex_);
    return entries_;
}

void MemorySink::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void AddSink(std::shared_ptr<EventSink> sink)
{
    // Null is kept out here because ReportEvent calls each sink without checking. A sink added
    // twice gets each event twice.
    if (!sink)
        return;
    auto& state = TheState();
    std::lock_guard lock(state.mutex);
    state.sinks.push_back(std::move(sink));
}

void RemoveSink(const std::shared_ptr<EventSink>& sink)
{
    auto& state = TheState();
    std::lock_guard lock(state.mutex);
    // Removes every entry of the sink. A report that has already copied the list may still write
    // to it after this returns.
    state.sinks.erase(std::remove(state.sinks.begin(), state.sinks.end(), sink), state.sinks.end());
}

HRESULT RegisterSource(std::string_view source, std::string_view module)
{
    if (source.empty() || module.empty())
        return E_INVALIDARG;
    // The name is resolved now, not at report time; if no module is found, nothing is registered.
    ModuleHandle handle = FindModule(module);
    if (!handle)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return RegisterSource(source, handle);
}

HRESULT RegisterSource(std::string_view source, ModuleHandle module)
{
    if (source.empty() || !module)
        return E_INVALIDARG;
    auto& state = TheState();
    std::lock_guard lock(state.mutex);
    // Registering a source again, in whatever case, replaces its module.
    state.sources[Lower(source)] = module;
    return S_OK;
}

HRESULT UnregisterSource(std::string_view source)
{
    auto& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.sources.erase(Lower(source)) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT ReportEvent(std::string_view source, EventType type, std::uint16_t category, std::uint32_t id,
                    std::span<const std::string> inserts)
{
    if (source.empty())
        return E_INVALIDARG;
    // An enum can carry any number cast to it, so values outside the four are turned away.
    if (type != EventType::Success && type != EventType::Error && type != EventType::Warning && type != EventType::Information)
        return E_INVALIDARG;
    try {
        EventEntry entry;
        entry.time = std::chrono::system_clock::now();
        entry.source = std::string(source);
        entry.id = id;
        entry.type = type;
        entry.category = category;
        entry.inserts.assign(inserts.begin(), inserts.end());

        ModuleHandle module = nullptr;
        std::vector<std::shared_ptr<EventSink>> sinks;
        {
            auto& state = TheState();
            std::lock_guard lock(state.mutex);
            auto it = state.sources.find(Lower(source));
            if (it != state.sources.end())
                module = it->second;
            sinks = state.sinks;
        }
        // May still be null; the event is then recorded all the same, with whatever text TextFor
        // finds.
        if (!module)
            module = FindModule(source);
        entry.text = TextFor(module, id, entry.inserts);

        // The result is held back until the end, so a failed file write does not keep the event
        // from syslog and the sinks.
        const HRESULT written = AppendLine(EventLogPath(), ToJson(entry) + "\n");
        if (SyslogEnabled())
            WriteToSyslog(entry);
        // Sinks run without the lock: they are outside code and may report events themselves.
        for (const auto& sink : sinks)
            sink->Write(entry);
        // A log file that cannot be opened is no failure of the event (the other sinks have
        // it); one that refused the line, a full disk, is.
        return FAILED(written) ? written : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ReportEvent(std::string_view source, std::uint16_t category, std::uint32_t id,
                    std::initializer_list<std::string_view> inserts)
{
    std::vector<std::string> strings(inserts.begin(), inserts.end());
    // The type follows from the id's severity bits.
    return ReportEvent(source, EventTypeFromId(id), category, id, strings);
}

std::string EventLogPath()
{
    return (Platform::LogDir() / "events.jsonl").string();
}

bool SyslogEnabled()
{
    const char* v = std::getenv("KELVO_SYSLOG");
    // Only the exact value "0" switches syslog off; unset, empty or any other value leaves it on.
    // It is read for each event, so no result is kept.
    return !(v && std::string_view(v) == "0");
}

} // namespace Platform::EventLog
