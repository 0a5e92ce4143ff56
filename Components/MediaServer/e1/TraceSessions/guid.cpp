#include "Components/MediaServer/e1/TraceSessions/guid.h"

#include <cstdio>

namespace etw {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `digits` hexadecimal digits at `at`, which moves past them.
bool hex_field(std::string_view text, std::size_t& at, int digits, std::uint64_t& out)
{
    out = 0;
    for (int i = 0; i < digits; ++i, ++at) {
        if (at >= text.size())
            return false;
        const int v = hex_value(text[at]);
        if (v < 0)
            return false;
        out = out << 4 | static_cast<std::uint64_t>(v);
    }
    return true;
}

bool expect(std::string_view text, std::size_t& at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

} // namespace

Platform::HRESULT parse_guid(std::string_view text, Guid& out)
{
    std::size_t at = 0;
    std::uint64_t v = 0;
    Guid g;
    if (!expect(text, at, '{') || !hex_field(text, at, 8, v))
        return Platform::E_FAIL;
    g.data1 = static_cast<std::uint32_t>(v);
    if (!expect(text, at, '-') || !hex_field(text, at, 4, v))
        return Platform::E_FAIL;
    g.data2 = static_cast<std::uint16_t>(v);
    if (!expect(text, at, '-') || !hex_field(text, at, 4, v))
        return Platform::E_FAIL;
    g.data3 = static_cast<std::uint16_t>(v);
    if (!expect(text, at, '-'))
        return Platform::E_FAIL;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 2 && !expect(text, at, '-'))
            return Platform::E_FAIL;
        if (!hex_field(text, at, 2, v))
            return Platform::E_FAIL;
        g.data4[i] = static_cast<std::uint8_t>(v);
    }
    if (!expect(text, at, '}'))
        return Platform::E_FAIL;
    out = g;
    return 0;
}

std::string guid_text(const Guid& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

void guid_bytes(const Guid& g, std::uint8_t* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(g.data1 >> (8 * i));
    out[4] = static_cast<std::uint8_t>(g.data2);
    out[5] = static_cast<std::uint8_t>(g.data2 >> 8);
    out[6] = static_cast<std::uint8_t>(g.data3);
    out[7] = static_cast<std::uint8_t>(g.data3 >> 8);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = g.data4[static_cast<std::size_t>(i)];
}

Guid guid_from_bytes(const std::uint8_t* b)
{
    Guid g;
    g.data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
              static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (std::size_t i = 0; i < 8; ++i)
        g.data4[i] = b[8 + i];
    return g;
}

} // namespace etw
