#include "Components/MediaServer/brisk/e1_trace.h"

#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/utils/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace e1 {

namespace {

constexpr std::uint32_t kAny = 0xFFFFFFFFu;
constexpr std::size_t kCallTextsSize = 772;

enum class body_form { bytes, call_texts, tag };

struct name_row {
    std::uint32_t type;
    std::uint32_t opcode;
    const char* name;
    body_form request;
    body_form reply;
};

constexpr name_row kRequests[] = {
    {kAny, 0x10002, "Enable", body_form::bytes, body_form::bytes},
    {kAny, 0x10003, "Disable", body_form::bytes, body_form::bytes},
    {kAny, 0x90000, "Set Parameter", body_form::bytes, body_form::bytes},
    {kAny, 0x10001, "Free", body_form::bytes, body_form::bytes},
    {kAny, 0x10000, "Alloc.", body_form::bytes, body_form::bytes},
    {0x10001, 0x40000, "Make Call", body_form::call_texts, body_form::tag},
    {0xC0000, 0x50000, "Alert", body_form::bytes, body_form::bytes},
    {0xC0000, 0x50001, "Answer", body_form::bytes, body_form::bytes},
    {0xC0000, 0x50002, "Disconnect", body_form::bytes, body_form::bytes},
    {0xC0000, 0x50003, "Info Req.", body_form::bytes, body_form::bytes},
    {0xC0000, 0x50004, "Release", body_form::bytes, body_form::bytes},
    {0xC0000, 0x50005, "Connect", body_form::bytes, body_form::bytes},
    {kAny, 0x30000, "Listen", body_form::tag, body_form::bytes},
    {kAny, 0x30001, "Unlisten", body_form::tag, body_form::bytes},
};

constexpr name_row kEvents[] = {
    {0x10001, 0x10000, "Incoming", body_form::bytes, body_form::bytes},
    {0xC0000, 0x20000, "Connected", body_form::bytes, body_form::bytes},
    {0xC0000, 0x20001, "Disconnected", body_form::bytes, body_form::bytes},
    {0xC0000, 0x20002, "Caller Info", body_form::call_texts, body_form::call_texts},
    {0xC0000, 0x20003, "Progress", body_form::bytes, body_form::bytes},
    {0xC0000, 0x20004, "Alerting", body_form::bytes, body_form::bytes},
    {0xC0000, 0x20005, "In-Band Information Available", body_form::bytes, body_form::bytes},
};

template <std::size_t N>
const name_row* find_row(const name_row (&rows)[N], const cmd_if::cti_msg& header)
{
    for (const name_row& row : rows)
        if ((row.type == kAny || row.type == header.tag.type) && row.opcode == header.Opcode)
            return &row;
    return nullptr;
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...)
{
    char text[320];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        out.append(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

int sd(std::uint32_t v) { return static_cast<int>(v); }

void append_tag(std::string& out, const CTI_TAG& tag)
{
    const int device = sd(tag.device), board = static_cast<std::int16_t>(tag.card & 0xFFFF), index = sd(tag.id);
    switch (tag.type) {
    case 0x10001:
        append(out, "[Device%d\\Board%d\\E1Port%d]", device, board, index);
        break;
    case 0x50000:
        append(out, "[Device%d\\Board%d\\Player%d]", device, board, index);
        break;
    case 0x60000:
        append(out, "[Device%d\\Board%d\\Recorder%d]", device, board, index);
        break;
    case 0xC0000:
        append(out, "[Device%d\\Board%d\\Call%d]", device, board, index);
        break;
    default:
        append(out, "[Device%d\\Board%d\\Type%d\\Resource%d]", device, board, sd(tag.type), index);
        break;
    }
}

void append_bytes(std::string& out, const std::uint8_t* body, std::uint32_t size)
{
    for (std::uint32_t i = 0; i < size; ++i)
        // Each byte as a signed char, so 0x80 and above show sign-extended.
        append(out, i ? " %02X" : "{%02X", static_cast<unsigned>(static_cast<int>(static_cast<std::int8_t>(body[i]))));
    out += "}";
}

// A text field of the call texts, never read past its 256 bytes.
std::string field(const std::uint8_t* at)
{
    const void* end = std::memchr(at, 0, 256);
    return std::string(reinterpret_cast<const char*>(at),
                       end ? static_cast<const std::uint8_t*>(end) - at : 256);
}

// The row's form when it applies to the body; false to fall back to the bytes.
bool append_form(std::string& out, body_form form, const std::uint8_t* body, std::uint32_t size)
{
    if (form == body_form::call_texts && size == kCallTextsSize) {
        out += "Dst.: " + field(body + 4) + ", Orig.: " + field(body + 260) + ", Name: " + field(body + 516);
        return true;
    }
    if (form == body_form::tag && size == sizeof(CTI_TAG)) {
        CTI_TAG tag;
        std::memcpy(&tag, body, sizeof tag);
        append_tag(out, tag);
        return true;
    }
    return false;
}

std::mutex g_lock;
std::shared_ptr<utils::log> g_log;

std::shared_ptr<utils::log> current_log()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_log;
}

// The audio messages are neither logged nor recorded: too many, and of no use in a trace.
bool is_audio(trace_kind kind, const cmd_if::cti_msg& header)
{
    const std::uint32_t type = header.tag.type;
    return kind == trace_kind::event ? (type == 0x60000 && header.Opcode == 0x40000)
                                     : (type == 0x50000 && header.Opcode == 0x70000);
}

void record(trace_kind kind, const cmd_if::cti_msg& header, const void* body)
{
    trace::Writer& writer = trace::writer();
    if (is_audio(kind, header) || !writer.enabled(trace::kMiniProvider))
        return;
    constexpr std::size_t kHead = 4 + sizeof header;
    const std::size_t size = body ? std::min<std::size_t>(header.Size, trace::kMaxPayload - kHead) : 0;
    std::vector<std::uint8_t> payload(kHead + size);
    payload[0] = kind == trace_kind::request ? 1 : 0;
    std::memcpy(payload.data() + 4, &header, sizeof header);
    if (size)
        std::memcpy(payload.data() + kHead, body, size);
    writer.write(trace::kMiniProvider, trace::kCtiClass, payload);
}

void write(trace_kind kind, const cmd_if::cti_msg& header, const void* body)
{
    record(kind, header, body);
    const std::shared_ptr<utils::log> log = current_log();
    if (!log || !log->enabled())
        return;
    const std::string text = trace_text(kind, header, body);
    if (text.empty())
        return;
    utils::log_line line;
    line.printf("%s", text.c_str());
    log->write(line);
}

} // namespace

std::string trace_text(trace_kind kind, const cmd_if::cti_msg& header, const void* body)
{
    if (is_audio(kind, header))
        return {};
    std::string out;
    append_tag(out, header.tag);
    const name_row* row = kind == trace_kind::event ? find_row(kEvents, header) : find_row(kRequests, header);
    switch (kind) {
    case trace_kind::request:
        if (row)
            append(out, " Req. \"%s\" Context=%08X", row->name, header.Context);
        else
            append(out, " Req. Opcode=%08X Context=%08X", header.Opcode, header.Context);
        break;
    case trace_kind::reply:
        if (row)
            append(out, " Rep. \"%s\" Context=%08X, RetCode=%08X", row->name, header.Context, header.Param);
        else
            append(out, " Rep. Opcode=%08X Context=%08X, RetCode=%08X", header.Opcode, header.Context, header.Param);
        break;
    case trace_kind::event:
        if (row)
            append(out, " Evt. \"%s\" Param=%08X", row->name, header.Param);
        else
            append(out, " Evt. OpCode=%08X, Param=%08X", header.Opcode, header.Param);
        break;
    }
    if (header.Size == 0)
        return out;
    const auto* bytes = static_cast<const std::uint8_t*>(body);
    out += " ";
    const body_form form =
        !row ? body_form::bytes : kind == trace_kind::reply ? row->reply : row->request;
    if (bytes && append_form(out, form, bytes, header.Size))
        return out;
    if (kind != trace_kind::event)
        append(out, ", Param=0x%08X ", header.Param);
    if (bytes)
        append_bytes(out, bytes, header.Size);
    return out;
}

void open_trace_log()
{
    auto log = std::make_shared<utils::log>("e1");
    std::shared_ptr<utils::log> previous;
    {
        std::lock_guard<std::mutex> g(g_lock);
        previous = std::move(g_log);
        g_log = std::move(log);
    }
}

void close_trace_log()
{
    std::shared_ptr<utils::log> previous;
    std::lock_guard<std::mutex> g(g_lock);
    previous = std::move(g_log);
}

bool trace_enabled()
{
    const std::shared_ptr<utils::log> log = current_log();
    return log && log->enabled();
}

void trace_note(std::string_view text)
{
    const std::shared_ptr<utils::log> log = current_log();
    if (!log || !log->enabled())
        return;
    utils::log_line line;
    line.append(text);
    log->write(line);
}

void trace_request(const cmd_if::cti_msg& header, const void* body) { write(trace_kind::request, header, body); }
void trace_reply(const cmd_if::cti_msg& header, const void* body) { write(trace_kind::reply, header, body); }
void trace_event(const cmd_if::cti_msg& header, const void* body) { write(trace_kind::event, header, body); }

} // namespace e1
