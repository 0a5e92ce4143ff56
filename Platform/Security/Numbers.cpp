/*
 * Parses unsigned decimal and hexadecimal text strictly: empty text, signs, spaces and prefixes
 * are refused, and the output is written only on success.
 */
#include "Platform/Security/Numbers.h"

namespace Platform::Security::Detail {

bool ParseDecimal(std::string_view s, std::uint64_t limit, std::uint64_t* out)
{
    if (s.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so parsing stops early: with limit 255, "256" goes 2, 25, 256
        // and fails.
        if (v > limit)
            return false;
    }
    *out = v;
    return true;
}

bool ParseHex(std::string_view s, std::uint64_t limit, std::uint64_t* out)
{
    // Sixteen hex digits fill 64 bits exactly, so the multiplication below loses nothing. Leading
    // zeros count towards the sixteen.
    if (s.empty() || s.size() > 16)
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        v = v * 16 + d;
        if (v > limit)
            return false;
    }
    *out = v;
    return true;
}

} // namespace Platform::Security::Detail
