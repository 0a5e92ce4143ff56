#include "Components/MediaServer/tools/E1Tracer/decoder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace e1tracer {

namespace {

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        out.append(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

constexpr char kDigits[] = "0123456789ABCDEF";

// "%02X" without the formatting machinery: the decoder's text is mostly these.
void hex2(std::string& out, std::uint8_t b)
{
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
}

void decimal(std::string& out, unsigned v, int width = 1)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (; n < width; ++n)
        digits[n] = '0';
    while (n)
        out += digits[--n];
}

void hex(std::string& out, std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Name {
    std::uint32_t code;
    const char* text;
};

template <std::size_t N>
const char* find(const Name (&table)[N], std::uint32_t code)
{
    for (const Name& n : table)
        if (n.code == code)
            return n.text;
    return nullptr;
}

constexpr Name kMessageTypes[] = {
    {0x01, "ALERTING"},
    {0x02, "CALL PROCEEDING"},
    {0x03, "PROGRESS"},
    {0x05, "SETUP"},
    {0x07, "CONNECT"},
    {0x0D, "SETUP ACKNOWLEDGE"},
    {0x0F, "CONNECT ACKNOWLEDGE"},
    {0x20, "USER INFORMATION"},
    {0x21, "SUSPEND REJECT"},
    {0x22, "RESUME REJECT"},
    {0x25, "SUSPEND"},
    {0x26, "RESUME"},
    {0x2D, "SUSPEND ACKNOWLEDGE"},
    {0x2E, "RESUME ACKNOWLEDGE"},
    {0x45, "DISCONNECT"},
    {0x46, "RESTART"},
    {0x4D, "RELEASE"},
    {0x4E, "RESTART ACKNOWLEDGE"},
    {0x5A, "RELEASE COMPLETE"},
    {0x60, "SEGMENT"},
    {0x62, "FACILITY"},
    {0x6E, "NOTIFY"},
    {0x75, "STATUS ENQUIRY"},
    {0x79, "CONGESTION CONTROL"},
    {0x7B, "INFORMATION"},
    {0x7D, "STATUS"},
};

constexpr Name kElements[] = {
    {0x00, "Segmented message"},
    {0x04, "Bearer capability"},
    {0x10, "Call identity"},
    {0x14, "Call state"},
    {0x18, "Channel identification"},
    {0x1C, "Facility"},
    {0x1E, "Progress indicator"},
    {0x20, "Network-specific facilities"},
    {0x27, "Notification indicator"},
    {0x28, "Display"},
    {0x29, "Date/Time"},
    {0x2C, "Keypad facility"},
    {0x34, "Signal"},
    {0x40, "Information rate"},
    {0x42, "End-to-end transit delay"},
    {0x43, "Transit delay selection and indication"},
    {0x44, "Packet layer binary parameters"},
    {0x45, "Packet layer window size"},
    {0x46, "Packet size"},
    {0x47, "Closed user group"},
    {0x4A, "Reverse charge indication"},
    {0x6C, "Calling party number"},
    {0x6D, "Calling party subaddress"},
    {0x70, "Called party number"},
    {0x71, "Called party subaddress"},
    {0x74, "Redirecting number"},
    {0x79, "Restart indicator"},
    {0x7C, "Low layer compatibility"},
    {0x7D, "High layer compatibility"},
    {0x7E, "User-user"},
    {0x7F, "Escape for extension"},
};

constexpr Name kRequests[] = {
    {0x10000, "CTI_OP_RESOURCE_ALLOC"},
    {0x10001, "CTI_OP_RESOURCE_FREE"},
    {0x10002, "CTI_OP_RESOURCE_ENABLE"},
    {0x10003, "CTI_OP_RESOURCE_DISABLE"},
    {0x30002, "CTI_OP_ROUTE_CONNECT_TO_CTBUS"},
    {0x30003, "CTI_OP_ROUTE_DISCONNECT_FROM_CTBUS"},
    {0x40001, "CTI_OP_LINE_ENABLE"},
    {0x40002, "CTI_OP_LINE_DISABLE"},
    {0x50000, "CTI_OP_CALL_ACCEPT"},
    {0x50001, "CTI_OP_CALL_ANSWER"},
    {0x50002, "CTI_OP_CALL_DISCONNECT"},
    {0x50004, "CTI_OP_CALL_RELEASE"},
    {0x60000, "CTI_OP_SIGNAL_ADD_TONE"},
    {0x60001, "CTI_OP_SIGNAL_REMOVE_TONE"},
    {0x60002, "CTI_OP_SIGNAL_GENERATE_TONE_SEQUENCE"},
    {0x60003, "CTI_OP_SIGNAL_STOP_GENERATION"},
    {0x60004, "CTI_OP_SIGNAL_START_DETECT_TONE"},
    {0x60005, "CTI_OP_SIGNAL_START_DETECT_DIGIT"},
    {0x60006, "CTI_OP_SIGNAL_STOP_TONE_DETECTION"},
    {0x60007, "CTI_OP_SIGNAL_STOP_DIGIT_DETECTION"},
    {0x70000, "CTI_OP_MEDIA_PLAY_BUFFER"},
    {0x70001, "CTI_OP_MEDIA_STOP_PLAY"},
    {0x70002, "CTI_OP_MEDIA_START_RECORD"},
    {0x70003, "CTI_OP_MEDIA_STOP_RECORD"},
    {0x80000, "CTI_OP_RES_GET_GROUP_LIST"},
    {0x80001, "CTI_OP_RES_GET_INFO"},
    {0x80002, "CTI_OP_RES_GET_STATIC_LIST"},
    {0x90000, "CTI_OP_RES_SET_PARAMETER"},
    {0x90001, "CTI_OP_RES_SET_PARAMETER"},
    {0xA0000, "CTI_OP_PHONE_START_RING"},
    {0xA0001, "CTI_OP_PHONE_STOP_RING"},
    {0xA0002, "CTI_OP_PHONE_ADD_RING_TEMPLATE"},
    {0xA0003, "CTI_OP_PHONE_REMOVE_RING_TEMPLATE"},
    {0xB0000, "CTI_OP_CTBUS_GET_INFO"},
};

constexpr Name kEvents[] = {
    {0x10001, "CTI_EVENT_LINE_ENABLED"},
    {0x10002, "CTI_EVENT_LINE_DISABLED"},
    {0x10003, "CTI_EVENT_LINE_PULSE_DIGIT_DETECTED"},
    {0x10004, "CTI_EVENT_LINE_RING_DETECTED"},
    {0x10005, "CTI_EVENT_LINE_SYNC_CHANGED"},
    {0x20000, "CTI_EVENT_CALL_CONNECTED"},
    {0x20001, "CTI_EVENT_CALL_DISCONNECTED"},
    {0x20003, "CTI_EVENT_CALL_IN_PROGRESS"},
    {0x20004, "CTI_EVENT_CALL_IN_PROGRESS"},
    {0x20005, "CTI_EVENT_CALL_IN_PROGRESS"},
    {0x30000, "CTI_EVENT_SIGNAL_TONE_DETECTED"},
    {0x30001, "CTI_EVENT_SIGNAL_DIGIT_DETECTED"},
    {0x40000, "CTI_EVENT_MEDIA_RECORDED"},
    {0x50000, "CTI_EVENT_PHONE_OFFHOOK"},
    {0x50001, "CTI_EVENT_PHONE_ONHOOK"},
    {0x50002, "CTI_EVENT_PHONE_FLASH"},
    {0x60000, "CTI_EVENT_PHONE_FLASH"},
};

constexpr Name kTypeWords[] = {
    {0x10000, "External%d"}, {0x10001, "Port%d"},     {0x10002, "Port%d"},     {0x20000, "Internal%d"},
    {0x30000, "Generator%d"}, {0x40000, "Detector%d"}, {0x50000, "Player%d"},  {0x60000, "Recorder%d"},
    {0xA0000, "Mixer%d"},    {0xB0000, "Timeslot%d"}, {0xC0000, "Call%d"},
};

void cause_text(std::string& out, std::span<const std::uint8_t> element)
{
    // element: identifier, length, contents (the length is known to fit).
    out += "Cause { ";
    const std::size_t length = element[1];
    const std::uint8_t o3 = length >= 1 ? element[2] : 0;
    if (length < 2 || (!(o3 & 0x80) && length < 3)) {
        out += "Parsing error. Unparsed data: ";
        hex(out, element);
    } else if ((o3 >> 5) & 3) {
        out += "Unknown coding standard. Unparsed data: ";
        hex(out, element);
    } else {
        append(out, "Coding standard: CCITT, Location 0x%X", o3 & 0x0F);
        std::size_t at = 3;
        if (!(o3 & 0x80)) {
            const std::uint8_t rec = element[at++] & 0x7F;
            out += ", Recommedation: ";
            if (rec == 0)
                out += "Q.931";
            else if (rec == 3)
                out += "X.21";
            else if (rec == 4)
                out += "X.25";
            else
                append(out, "0x%2X", rec);
        }
        append(out, ", Value: %d", element[at] & 0x7F);
        // The diagnostics, as they come.
        for (std::size_t i = at + 1; i < element.size(); ++i)
            append(out, " %02X", element[i]);
    }
    out += " }\n";
}

std::string default_address(std::int32_t device, std::uint32_t board)
{
    std::string out;
    append(out, "Device%d\\Board%d\\", device, static_cast<int>(board & 0xFFFF));
    return out;
}

} // namespace

std::string AddressNamer::address(std::span<const std::uint8_t> a)
{
    const auto device = static_cast<std::int32_t>(get32(a, 0));
    const std::uint32_t board = get32(a, 4);
    const std::uint32_t type = get32(a, 8);
    const auto index = static_cast<std::int32_t>(get32(a, 12));
    if (!open_ && std::chrono::steady_clock::now() >= next_try_) {
        reader_ = std::make_unique<BoardConfigReader>();
        open_ = reader_->Open() == 0;
        next_try_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    std::string out;
    if (!open_ || device == -1 || board == 0xFFFFFFFFu) {
        out = default_address(device, board);
    } else if (const auto known = prefixes_.find({device, board & 0xFFFF}); known != prefixes_.end()) {
        out = known->second;
    } else {
        BoardInfo info;
        if (reader_->GetBoardInfo(static_cast<std::uint32_t>(device), board & 0xFFFF, info) == 0) {
            int n = 0, used = 0;
            if (std::sscanf(info.Name.c_str(), "Card%d%n", &n, &used) == 1 && used > 4)
                append(out, "Device%d\\Board%d\\", device, n);
            else
                append(out, "Device%d\\%s\\", device, info.Name.c_str());
        } else {
            out = default_address(device, board);
        }
        prefixes_[{device, board & 0xFFFF}] = out;
    }
    if (const char* word = find(kTypeWords, type))
        append(out, word, index);
    else
        append(out, "%08X-%d", type, index);
    return out;
}

std::string time_stamp(std::uint64_t file_time)
{
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
    const std::uint64_t since = file_time > kUnixEpoch ? file_time - kUnixEpoch : 0;
    const auto seconds = static_cast<std::time_t>(since / 10000000);
    const int ms = static_cast<int>(since / 10000 % 1000);
    // The local time of the same second again, as records come many a second.
    static thread_local std::time_t last_second = -1;
    static thread_local std::tm local{};
    if (seconds != last_second) {
        localtime_r(&seconds, &local);
        last_second = seconds;
    }
    std::string out;
    out.reserve(160);
    decimal(out, static_cast<unsigned>(local.tm_mday), 2);
    out += ' ';
    decimal(out, static_cast<unsigned>(local.tm_hour), 2);
    out += ':';
    decimal(out, static_cast<unsigned>(local.tm_min), 2);
    out += ':';
    decimal(out, static_cast<unsigned>(local.tm_sec), 2);
    out += '.';
    decimal(out, static_cast<unsigned>(ms), 3);
    return out;
}

std::string q931_text(std::span<const std::uint8_t> m)
{
    std::string out;
    const std::size_t n = m.size();
    const std::size_t ref_length = n >= 2 ? (m[1] & 0x0F) : 0;
    if (n <= 4 || ref_length > n - 1) {
        if (n > 1)
            hex(out, m.subspan(1));
        return out;
    }
    out += "CallRef: { ";
    hex2(out, m[2] & 0x7F);
    out += ' ';
    if (ref_length > 1)
        hex(out, m.subspan(3, std::min(ref_length - 1, n - 3)));
    out += "}\n";
    std::size_t at = 2 + ref_length;
    if (at >= n)
        return out;
    out += "MessageType: ";
    if (const char* name = find(kMessageTypes, m[at]))
        out += name;
    else
        append(out, "0x%02X", m[at]);
    out += "\n";
    ++at;
    while (at < n) {
        out += "IE: ";
        const std::uint8_t id = m[at];
        if (id & 0x80) {
            switch (id) {
            case 0x90: out += "Shift\n"; break;
            case 0xA0: out += "More data\n"; break;
            case 0xA1: out += "Sending complete"; break;
            case 0xB0: out += "Congestion level"; break;
            case 0xD0: out += "Repeat indicator"; break;
            default: append(out, "0x%02X", id); break;
            }
            ++at;
            continue;
        }
        if (n - at < 2 || m[at + 1] > n - at - 2) {
            out += "Parsing error. Unparsed data: ";
            hex(out, m.subspan(at));
            return out;
        }
        const std::size_t length = m[at + 1];
        const auto element = m.subspan(at, 2 + length);
        if (id == 0x08) {
            cause_text(out, element);
        } else {
            if (const char* name = find(kElements, id)) {
                out += name;
            } else {
                out += "0x";
                hex2(out, id);
            }
            out += " { ";
            hex(out, element.subspan(2));
            out += "}\n";
        }
        at += 2 + length;
    }
    return out;
}

std::string q921_text(bool sent, std::span<const std::uint8_t> f)
{
    std::string out;
    std::size_t n = f.size();
    const std::size_t m = sent ? 3 : 5;
    enum { none, i_frame, s_frame, u_frame } kind = none;
    if (n >= 3 && !(f[0] & 1) && (f[1] & 1)) {
        const std::uint8_t c = f[2];
        if (!(c & 1))
            kind = n > m ? i_frame : none;
        else if ((c & 3) == 1)
            kind = n > m ? s_frame : none;
        else if (sent || n > 4)
            kind = u_frame;
    }
    if (kind == none) {
        for (const std::uint8_t b : f)
            append(out, " %02X", b);
        return out;
    }
    if (!sent)
        n -= 2; // the frame check sequence is never shown
    const std::uint8_t c = f[2];
    std::string head = "SAPI=0x";
    hex2(head, f[0] >> 2);
    head += " TEI=0x";
    hex2(head, f[1] >> 1);
    head += " C/R=";
    head += static_cast<char>('0' + ((f[0] >> 1) & 1));
    const auto nr_pf = [&](std::string& o) {
        o += "N(R)=0x";
        hex2(o, f[3] >> 1);
        o += " P/F=";
        o += static_cast<char>('0' + (f[3] & 1));
    };
    switch (kind) {
    case i_frame:
        out += "I { " + head + " N(S)=0x";
        hex2(out, c >> 1);
        out += ' ';
        nr_pf(out);
        if (n == 4) {
            out += " }";
        } else {
            out += "\nQ931 {\n";
            const auto info = f.subspan(4, n - 4);
            if (info[0] == 0x08)
                out += q931_text(info);
            else
                hex(out, info);
            out += "} }";
        }
        break;
    case s_frame:
        out += "S { " + head;
        switch (c & 0x0F) {
        case 1: out += " Type=RR "; break;
        case 5: out += " Type=RNR "; break;
        case 9: out += " Type=REJ "; break;
        default: append(out, " Type=0x%02X ", c >> 2); break;
        }
        nr_pf(out);
        if (n != 4)
            hex(out, f.subspan(4, n - 4));
        out += " }";
        break;
    case u_frame: {
        out += "U { " + head;
        switch (c & 0xEF) {
        case 0x03: out += " Type=UI "; break;
        case 0x0F: out += " Type=DM "; break;
        case 0x43: out += " Type=DISC "; break;
        case 0x63: out += " Type=UA "; break;
        case 0x6F: out += " Type=SABME "; break;
        case 0x87: out += " Type=FRMR "; break;
        case 0xAF: out += " Type=XID "; break;
        default: append(out, " Type=0x%02X ", c); break;
        }
        out += "P/F=";
        out += static_cast<char>('0' + ((c >> 4) & 1));
        out += ' ';
        if (n != 3)
            hex(out, f.subspan(3, n - 3));
        out += " }";
        break;
    }
    case none:
        break;
    }
    return out;
}

namespace {

// A zero-terminated 8-bit text in a 256-byte field.
std::string field_text(std::span<const std::uint8_t> data, std::size_t at)
{
    const auto field = data.subspan(at, 256);
    std::size_t len = 0;
    while (len < field.size() && field[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(field.data()), len);
}

// Dest, Orig and, in the long form, OrigName: true when the size is one of the two forms
// and the data holds it whole.
bool call_texts(std::string& out, std::uint32_t size, std::span<const std::uint8_t> data, const char* lead)
{
    if ((size != 516 && size != 772) || data.size() < size)
        return false;
    append(out, "%sDest %s Orig %s", lead, field_text(data, 4).c_str(), field_text(data, 260).c_str());
    if (size == 772)
        append(out, " OrigName %s", field_text(data, 516).c_str());
    return true;
}

void plain(std::string& out, const char* name, std::uint32_t opcode, std::uint32_t context, std::uint32_t param,
           std::span<const std::uint8_t> data)
{
    if (name)
        append(out, "%s Context=0x%08X Param=0x%08X Data { ", name, context, param);
    else
        append(out, "OpCode=0x%08X Context=0x%08X Param=0x%08X Data { ", opcode, context, param);
    hex(out, data);
    out += " }";
}

std::string cti_text(bool request, std::uint32_t opcode, std::uint32_t context, std::uint32_t param, std::uint32_t size,
                     std::span<const std::uint8_t> data, AddressNamer& names)
{
    std::string out;
    if (request) {
        switch (opcode) {
        case 0x30000:
        case 0x30001:
            append(out, "%s Context=0x%08X ", opcode == 0x30000 ? "CTI_OP_ROUTE_LISTEN" : "CTI_OP_ROUTE_UNLISTEN",
                   context);
            if (size == 0) {
                if (opcode == 0x30000 || param != 0xFFFFFFFFu)
                    append(out, "ts=0x%X", param);
            } else if (size == 16 && data.size() >= 16) {
                out += names.address(data.first(16));
            }
            return out;
        case 0x40000:
            append(out, "CTI_OP_LINE_MAKE_CALL Context=0x%08X Param=0x%08X Data { ", context, param);
            if (!call_texts(out, size, data, ""))
                hex(out, data);
            out += " }";
            return out;
        case 0xB0001:
            out += "CTI_OP_CTBUS_CONFIGURE Data{ ";
            if (size == 28 && data.size() >= 28) {
                const auto sync = static_cast<std::int32_t>(get32(data, 0));
                const auto backup = static_cast<std::int32_t>(get32(data, 4));
                append(out, "Sync: %d backup: %d Drive: 0x%X", sync, backup, get32(data, 8));
                if (sync == -1 || backup == -1)
                    out += "Extref: " + names.address(data.subspan(12, 16));
            } else {
                hex(out, data);
            }
            out += "}";
            return out;
        default:
            plain(out, find(kRequests, opcode), opcode, context, param, data);
            return out;
        }
    }
    if (context != 0) {
        plain(out, nullptr, opcode, context, param, data);
        return out;
    }
    switch (opcode) {
    case 0x10000:
        out += "CTI_EVENT_LINE_INCOMING_CALL Data{ ";
        if (size == 16 && data.size() >= 16)
            out += names.address(data.first(16));
        else
            hex(out, data);
        out += " }";
        return out;
    case 0x20002:
        out += "CTI_EVENT_CALL_CALLER_INFO Data{ ";
        if (!call_texts(out, size, data, " "))
            hex(out, data);
        out += "}";
        return out;
    default:
        plain(out, find(kEvents, opcode), opcode, context, param, data);
        return out;
    }
}

} // namespace

std::string decode(const trace::Record& record, AddressNamer& names)
{
    const auto p = record.payload;
    std::string out = time_stamp(record.time);
    if (record.event_class == trace::kLinkAlarmClass) {
        out += " ";
        if (p.size() < 20)
            return out + "Invalid Event Format\n";
        out += "[" + names.address(p.first(16)) + "] Link Alarms: ";
        const std::uint32_t bits = get32(p, 16);
        if (bits == 0)
            out += "None";
        static constexpr Name kBits[] = {{0x01, "RLOS "}, {0x02, "RCL "}, {0x04, "RRA "},
                                         {0x08, "AIS "},  {0x10, "RSLIP "}, {0x100, "TSLIP"}};
        for (const Name& b : kBits)
            if (bits & b.code)
                out += b.text;
        return out + "\n";
    }
    if (record.event_class == trace::kQ921Class) {
        out += " ";
        if (p.size() < 20)
            return out + "Invalid Event Format\n";
        const bool sent = p[16] != 0;
        out += "[" + names.address(p.first(16)) + "] Q.921" + (sent ? " send " : " recv ");
        out += q921_text(sent, p.subspan(17, p.size() - 20));
        return out + "\n";
    }
    const bool leading = record.event_class == trace::kCtiLeadingValueClass;
    if (!leading && record.event_class != trace::kCtiClass)
        return {};
    const std::size_t base = leading ? 4 : 0;
    if (p.size() < base + 36)
        return out + " Invalid Event Format\n";
    if (leading)
        append(out, " 0x%08X ", get32(p, 0));
    else
        out += " ";
    const bool request = p[base] != 0;
    const auto header = p.subspan(base + 4, 32);
    const std::uint32_t size = get32(header, 28);
    const auto rest = p.subspan(base + 36);
    const auto data = rest.first(std::min<std::size_t>(size, rest.size()));
    out += "[" + names.address(header.first(16)) + "] " + (request ? "<-" : "->") + " ";
    out += cti_text(request, get32(header, 16), get32(header, 20), get32(header, 24), size, data, names);
    return out + "\n";
}

} // namespace e1tracer
