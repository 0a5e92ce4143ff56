// 128-bit identifiers of classes, interfaces and configuration objects.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Platform {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
    friend bool operator<(const GUID& a, const GUID& b);
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};

namespace Detail {
constexpr int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : throw "bad hexadecimal digit in a GUID literal";
}
constexpr std::uint64_t HexValue(const char* s, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 16 + static_cast<std::uint64_t>(HexDigit(s[i]));
    return v;
}
} // namespace Detail

// A GUID from a literal in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// checked at compile time when used in a constant expression.
constexpr GUID MakeGuid(const char* s)
{
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}' || s[38] != 0)
        throw "a GUID literal must be in registry form";
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(Detail::HexValue(s + 1, 8));
    g.Data2 = static_cast<std::uint16_t>(Detail::HexValue(s + 10, 4));
    g.Data3 = static_cast<std::uint16_t>(Detail::HexValue(s + 15, 4));
    g.Data4[0] = static_cast<std::uint8_t>(Detail::HexValue(s + 20, 2));
    g.Data4[1] = static_cast<std::uint8_t>(Detail::HexValue(s + 22, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(Detail::HexValue(s + 25 + 2 * i, 2));
    return g;
}

// Registry form, upper-case hexadecimal, with braces.
std::string GuidToString(const GUID& g);
std::u16string GuidToString16(const GUID& g);
// Accepts the registry form with braces (letters of either case); anything else is
// CO_E_CLASSSTRING and leaves *out untouched.
HRESULT GuidFromString(std::string_view text, GUID* out);
HRESULT GuidFromString(std::u16string_view text, GUID* out);
// A new random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* out);
GUID NewGuid();

} // namespace Platform

template <>
struct std::hash<Platform::GUID> {
    std::size_t operator()(const Platform::GUID& g) const noexcept;
};
