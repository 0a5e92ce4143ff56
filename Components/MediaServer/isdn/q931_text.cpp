// The text form of a Q.931 message in a port's trace, so that a trace reads against the wire.
#include "Components/MediaServer/isdn/q931.h"

#include <cstdio>

namespace Q931 {
namespace {

const char* message_name(std::uint8_t type)
{
    switch (type) {
    case 0x01: return "Alerting";
    case 0x02: return "Call Proceeding";
    case 0x03: return "Progess";
    case 0x05: return "Setup";
    case 0x07: return "Connect";
    case 0x0D: return "Setup Acknowledge";
    case 0x0F: return "Connect Acknowledge";
    case 0x20: return "User Information";
    case 0x21: return "Suspend Reject";
    case 0x22: return "Resume Reject";
    case 0x25: return "Suspend";
    case 0x26: return "Resume";
    case 0x2D: return "Suspend Acknowledge";
    case 0x2E: return "Resume Acknowledge";
    case 0x45: return "Disconnect";
    case 0x46: return "Restart";
    case 0x4D: return "Release";
    case 0x4E: return "Restart Acknowledge";
    case 0x5A: return "Release Complete";
    case 0x60: return "Segment";
    case 0x62: return "Facility";
    case 0x6E: return "Notify";
    case 0x75: return "Status Enquiry";
    case 0x79: return "Congestion Control";
    case 0x7B: return "Information";
    case 0x7D: return "Status";
    default: return nullptr;
    }
}

const char* element_name(std::uint8_t identifier)
{
    switch (identifier) {
    case 0x04: return "{Bearer Capability";
    case 0x08: return "{Cause";
    case 0x14: return "{Call State";
    case 0x18: return "{Channel Identification";
    case 0x1E: return "{Progress Indicator";
    case 0x6C: return "{Calling Party Number";
    case 0x70: return "{Called Party Number";
    case 0xA1: return "{Sending Complete";
    default: return nullptr;
    }
}

void hex(std::string& out, const char* format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

} // namespace

std::string q931_text(const std::uint8_t* octets, std::size_t length)
{
    Parsed m;
    if (!q931_parse(octets, length, m))
        return {};
    std::string out = "{";
    if (m.ref.length < 2) {
        hex(out, "[%02X],", m.ref.first);
    } else {
        hex(out, "[%02X ", m.ref.first);
        hex(out, "%02X],", m.ref.second);
    }
    if (const char* name = message_name(m.type))
        out += name;
    else
        hex(out, "Unknown Type(%02X)", m.type);
    out += ",[";
    for (const std::uint8_t* at = m.elements; at != m.end; at = next_element(at, m.end)) {
        if (at != m.elements)
            out += ",";
        if (const char* name = element_name(*at))
            out += name;
        else
            hex(out, "{%02X", element_key(*at));
        if (*at & 0x80) {
            out += "}";
            continue;
        }
        out += ",[";
        for (unsigned i = 0; i < at[1]; ++i)
            hex(out, i == 0 ? "%02X" : ",%02X", at[2 + i]);
        out += "]}";
    }
    out += "]}";
    return out;
}

} // namespace Q931
