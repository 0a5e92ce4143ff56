/*
 * Turns 128-bit identifiers into registry-form text and back, orders and hashes them, and makes
 * random ones. Both GuidFromString overloads share the Parse template, so narrow and UTF-16 text
 * obey the same rules, and GuidToString16 widens what GuidToString builds. Failures come back as
 * an HRESULT except in NewGuid, which turns a failed CoCreateGuid into an exception.
 */
#include "Platform/Com/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Platform {

bool operator<(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    // memcmp compares as unsigned bytes, so the order matches that of the upper-case text form and
    // agrees with operator==.
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

std::string GuidToString(const GUID& g)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(38);
    // Appends the low n hexadecimal digits of v, highest first and zero-padded: put(0x1A, 4) gives
    // "001A".
    auto put = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            s += digits[(v >> (4 * i)) & 0xF];
    };
    s += '{';
    put(g.Data1, 8);
    s += '-';
    put(g.Data2, 4);
    s += '-';
    put(g.Data3, 4);
    s += '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s += '-';
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
    s += '}';
    return s;
}

std::u16string GuidToString16(const GUID& g)
{
    std::string s = GuidToString(g);
    return std::u16string(s.begin(), s.end());
}

namespace {

// Taking char32_t keeps wide characters whole, so none is cut down to a value that looks like a
// digit.
int HexOf(char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

template <class Char>
HRESULT Parse(std::basic_string_view<Char> t, GUID* out)
{
    if (!out) return E_POINTER;
    // The length is tested first, because the indexing after it needs all 38 characters.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
        return CO_E_CLASSSTRING;
    std::size_t pos = 1;
    bool ok = true;
    // Reads n digits at pos and moves past them; a bad digit only clears ok, and the result is
    // checked once before *out is written. The caller steps over each dash with ++pos.
    auto hex = [&](int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            int d = HexOf(static_cast<char32_t>(t[pos]));
            if (d < 0) ok = false;
            v = v * 16 + static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        return v;
    };
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(hex(8));
    ++pos;
    g.Data2 = static_cast<std::uint16_t>(hex(4));
    ++pos;
    g.Data3 = static_cast<std::uint16_t>(hex(4));
    ++pos;
    g.Data4[0] = static_cast<std::uint8_t>(hex(2));
    g.Data4[1] = static_cast<std::uint8_t>(hex(2));
    ++pos;
    for (int i = 2; i < 8; ++i)
        g.Data4[i] = static_cast<std::uint8_t>(hex(2));
    if (!ok) return CO_E_CLASSSTRING;
    *out = g;
    return S_OK;
}

} // namespace

HRESULT GuidFromString(std::string_view text, GUID* out) { return Parse(text, out); }
HRESULT GuidFromString(std::u16string_view text, GUID* out) { return Parse(text, out); }

HRESULT CoCreateGuid(GUID* out)
{
    if (!out) return E_POINTER;
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop continues
        // from what it already has.
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return E_FAIL;
        }
        got += static_cast<std::size_t>(n);
    }
    GUID g;
    // The casts keep a high byte from being shifted into the sign bit of an int.
    g.Data1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    // Version 4 (random) in the top nibble of Data3, variant 10xx in Data4[0].
    g.Data3 = static_cast<std::uint16_t>((((b[6] << 8) | b[7]) & 0x0FFF) | 0x4000);
    std::memcpy(g.Data4, b + 8, 8);
    // For example, bytes 6 and 7 of AB CD make Data3 4BCD, and a leading Data4 byte of FF becomes
    // BF.
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    *out = g;
    return S_OK;
}

GUID NewGuid()
{
    GUID g;
    if (FAILED(CoCreateGuid(&g)))
        throw std::runtime_error("the kernel's random source is unavailable");
    return g;
}

} // namespace Platform

std::size_t std::hash<Platform::GUID>::operator()(const Platform::GUID& g) const noexcept
{
    std::uint64_t a = (std::uint64_t(g.Data1) << 32) | (std::uint64_t(g.Data2) << 16) | g.Data3;
    std::uint64_t b;
    // Copying the bytes avoids reading them through a misaligned pointer; equal GUIDs still give
    // equal hashes.
    std::memcpy(&b, g.Data4, 8);
    return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}
