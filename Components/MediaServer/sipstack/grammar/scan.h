#pragma once
// The terminals of the grammars as plain scans, for the parsers written out by hand where a
// message is parsed most (scanners.cpp) and for the few rules that are themselves plain
// loops. Each reads what its terminal reads under the phrase scanner of framework.h: blanks
// are skipped before every terminal and never inside one (a word, a number). Each returns
// the end of its match, or null; undoing a sequence that failed is left to the caller, as
// Spirit leaves it to the alternative, option or repetition around the sequence.
#include <cstddef>
#include <cstdint>

#include "Components/MediaServer/sipstack/grammar/framework.h"

namespace sip::grammar::scan {

// What the skipper passes over before a terminal.
inline const char* blanks(const char* p, const char* last) noexcept
{
    while (p < last && is_c_space(*p)) {
        ++p;
    }
    return p;
}

// ch_p(c): blanks, then c.
inline const char* ch(const char* p, const char* last, char c) noexcept
{
    p = blanks(p, last);
    return p < last && *p == c ? p + 1 : nullptr;
}

// The bytes of word right at p, nothing skipped: str_p without a skipper.
template <std::size_t N>
inline const char* prefix(const char* p, const char* last, const char (&word)[N]) noexcept
{
    constexpr std::size_t length = N - 1;
    if (static_cast<std::size_t>(last - p) < length) {
        return nullptr;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (p[i] != word[i]) {
            return nullptr;
        }
    }
    return p + length;
}

// str_p(word): blanks, then the word's bytes with nothing between them.
template <std::size_t N>
inline const char* str(const char* p, const char* last, const char (&word)[N]) noexcept
{
    return prefix(blanks(p, last), last, word);
}

// What int_p reads once blanks are skipped: an optional sign and the decimal digits right
// after it, the value within int (a larger one fails). Returns the end of the digits, or
// null; the value as the stack keeps it (a negative one wraps around).
inline const char* read_int(const char* p, const char* last, std::uint32_t& value) noexcept
{
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) {
        ++p;
    }
    const char* digits = p;
    // The magnitude, up to 2^31 - 1, or 2^31 after a minus sign.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    std::uint32_t n = 0;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
        const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
        if (n > (limit - digit) / 10) {
            return nullptr;
        }
        n = n * 10 + digit;
    }
    if (p == digits) {
        return nullptr;
    }
    value = negative ? 0u - n : n;
    return p;
}

// int_p: blanks, then the number.
inline const char* integer(const char* p, const char* last, std::uint32_t& value) noexcept
{
    return read_int(blanks(p, last), last, value);
}

inline bool is_hex(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// *(set | escaped), nothing skipped: characters of set and escapes. An escape is '%' and
// exactly two hexadecimal digits; a lone or malformed '%' ends the run.
inline const char* escaped_run(const char_table& set, const char* p, const char* last) noexcept
{
    while (p < last) {
        if (set.test(*p)) {
            ++p;
        } else if (*p == '%' && last - p >= 3 && is_hex(p[1]) && is_hex(p[2])) {
            p += 3;
        } else {
            break;
        }
    }
    return p;
}

// A URI's host, nothing skipped: ('[' >> +ipv6 >> ']') | +token.
inline const char* host_end(const char* p, const char* last) noexcept
{
    const auto& s = sets();
    if (p < last && *p == '[') {
        const char* end = s.ipv6.run(p + 1, last);
        return end != p + 1 && end < last && *end == ']' ? end + 1 : nullptr;
    }
    const char* end = s.token.run(p, last);
    return end == p ? nullptr : end;
}

// +(anychar - space - Stops...), nothing skipped: a bare address up to a blank or a stop.
template <char... Stops>
inline const char* bare_run(const char* p, const char* last) noexcept
{
    const char* first = p;
    while (p < last && !is_c_space(*p) && ((*p != Stops) && ...)) {
        ++p;
    }
    return p == first ? nullptr : p;
}

// The inside of a quoted string under the skipper (quoted_inside_parser of common.h): from p
// to after its last character that is no blank before the closing quote, an escape taking
// the character after the backslash whatever it is. Never fails.
inline const char* quoted_inside(const char* p, const char* last) noexcept
{
    for (;;) {
        const char* c = blanks(p, last);
        if (c == last || *c == '"') {
            return p;
        }
        if (*c == '\\') {
            if (last - c < 2) {
                return p;
            }
            p = c + 2;
        } else {
            p = c + 1;
        }
    }
}

// A quoted string under the skipper. The inside, from its first non-blank character, goes
// into field (when given) as soon as it is read - before the closing quote is looked for,
// as the rule's action stores it.
inline const char* quoted(text_ref* field, const char* p, const char* last) noexcept
{
    p = ch(p, last, '"');
    if (p == nullptr) {
        return nullptr;
    }
    const char* inside = blanks(p, last);
    const char* end = quoted_inside(inside, last);
    if (field != nullptr) {
        *field = text_ref(inside, end);
    }
    return ch(end, last, '"');
}

// A quoted string with nothing skipped (in a URI): blanks are characters like any other.
inline const char* plain_quoted(const char* p, const char* last) noexcept
{
    if (p == last || *p != '"') {
        return nullptr;
    }
    ++p;
    while (p < last && *p != '"') {
        if (*p == '\\') {
            if (last - p < 2) {
                return nullptr;
            }
            p += 2;
        } else {
            ++p;
        }
    }
    return p < last ? p + 1 : nullptr;
}

// words_p(set) stored into field: blanks, then runs of set characters with blanks between.
inline const char* words_into(text_ref& field, const char_table& set, const char* p, const char* last) noexcept
{
    const char* first = blanks(p, last);
    const char* end = set.words(first, last);
    if (end == first) {
        return nullptr;
    }
    field = text_ref(first, end);
    return end;
}

// generic_param(): a name, and optionally '=' and a value or a quoted string.
inline const char* generic_param(const char* p, const char* last) noexcept
{
    const char_table& set = sets().header_param;
    const char* name = blanks(p, last);
    const char* end = set.words(name, last);
    if (end == name) {
        return nullptr;
    }
    if (const char* equals = ch(end, last, '=')) {
        const char* value = blanks(equals, last);
        const char* value_end = set.words(value, last);
        if (value_end != value) {
            return value_end;
        }
        if (const char* q = quoted(nullptr, equals, last)) {
            return q;
        }
    }
    return end;
}

// *(';' >> generic_param()): where the parameters from p end (p itself when none follow).
inline const char* generic_params(const char* p, const char* last) noexcept
{
    for (;;) {
        const char* semicolon = ch(p, last, ';');
        const char* end = semicolon == nullptr ? nullptr : generic_param(semicolon, last);
        if (end == nullptr) {
            return p;
        }
        p = end;
    }
}

} // namespace sip::grammar::scan
