#include "Components/MediaServer/digium/port_trace.h"

#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Platform/Registry/Key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Digium {

namespace {

constexpr const char* kConfigurationPath = "Software\\VORQUEN\\Hardware\\BRKConfiguration";

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A subkey name read as a hexadecimal number.
bool hex_name(const std::string& name, std::uint32_t& out)
{
    if (name.empty())
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(name.c_str(), &end, 16);
    if (*end != '\0')
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

PortTraceSource find_port_trace_source(std::uint32_t index)
{
    using Platform::Registry::Key;
    PortTraceSource source;
    Key configuration;
    if (Key::Root(Platform::Registry::RootKey::LocalMachine)
            .Open(kConfigurationPath, configuration, Platform::Registry::KEY_READ) != 0)
        return source;
    std::vector<std::string> devices;
    configuration.SubKeyNames(devices);
    for (const std::string& name : devices) {
        std::uint32_t device = 0;
        Key key;
        std::string enumerator;
        if (!hex_name(name, device) || configuration.Open(name, key, Platform::Registry::KEY_READ) != 0 ||
            key.QueryString("_Enumerator", enumerator) != 0 || enumerator != kCardEnumerator)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "0\\%X\\%X", kPortResourceType, index);
        Key port;
        std::string text;
        etw::Guid control;
        if (key.Open(path, port, Platform::Registry::KEY_READ) != 0 || port.QueryString("1", text) != 0 ||
            etw::parse_guid(text, control) != 0)
            continue;
        source.found = true;
        source.control = control;
        put32(source.address.data(), device);
        put32(source.address.data() + 4, 0);
        put32(source.address.data() + 8, kPortResourceType);
        put32(source.address.data() + 12, index);
        return source;
    }
    return source;
}

void write_link_alarms(const PortTraceSource& source, std::uint32_t status)
{
    if (!source.found)
        return;
    std::uint8_t payload[20];
    std::memcpy(payload, source.address.data(), 16);
    put32(payload + 16, status);
    trace::writer().write(source.control, trace::kLinkAlarmClass, payload);
}

void write_q921_frame(const PortTraceSource& source, bool sent, const std::uint8_t* frame, std::size_t length)
{
    trace::Writer& writer = trace::writer();
    if (!source.found || !writer.enabled(source.control))
        return;
    // The address, the direction at 16 and the frame from 17; the frame's length is what
    // the record holds beyond 20 bytes, so three octets of padding close it.
    if (length > trace::kMaxPayload - 20)
        return;
    std::vector<std::uint8_t> payload(20 + length, 0);
    std::memcpy(payload.data(), source.address.data(), 16);
    payload[16] = sent ? 1 : 0;
    if (length)
        std::memcpy(payload.data() + 17, frame, length);
    writer.write(source.control, trace::kQ921Class, payload);
}

} // namespace Digium
