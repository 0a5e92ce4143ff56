/*
 * Converts text to and from its percent-escaped stored form, one byte at a time. Encoding checks
 * its input and decoding its result with the same UTF-8 test, so whatever encodes also decodes to
 * the same bytes.
 */
#include "Components/MediaServer/msc/reg_string.h"

#include <cstdint>
#include <stdexcept>

namespace msc {

namespace {

int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    throw std::invalid_argument("Invalid Symbol");
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(std::string_view bytes) noexcept
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t more;
        std::uint32_t code;
        // The smallest code point that needs this length; a lower result is an overlong form. The
        // bytes C0 AF give 0x2F, below 0x80, and are refused.
        std::uint32_t least;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            more = 1, code = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            more = 2, code = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            more = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Counts the bytes after the lead, so the loop below cannot read past the end of a cut-off
        // sequence.
        if (bytes.size() - i - 1 < more)
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            code = code << 6 | (next & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

} // namespace

std::string encode_reg_string(std::string_view text)
{
    if (!is_utf8(text))
        throw std::invalid_argument("Invalid UTF-8");
    static constexpr char digits[] = "0123456789abcdef";
    std::string stored;
    stored.reserve(text.size());
    for (const char ch : text) {
        // char may be signed; without the cast, bytes from 0x80 up could index digits with a
        // negative number.
        const auto byte = static_cast<std::uint8_t>(ch);
        if (byte >= 0x21 && byte <= 0x7e && ch != '%') {
            stored += ch;
        } else {
            stored += '%';
            stored += digits[byte >> 4];
            stored += digits[byte & 0x0f];
        }
    }
    return stored;
}

std::string decode_reg_string(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unescaped bytes are taken as they are, even those the encoder would have escaped.
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // The count includes the "%" itself, so "%4" leaves 2 and throws.
        if (text.size() - i < 3)
            throw std::invalid_argument("Invalid Escaped String");
        bytes += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
        i += 2;
    }
    // Checked only once all bytes are decoded, since one character can span several escapes, as in
    // "%c3%a9".
    if (!is_utf8(bytes))
        throw std::invalid_argument("Invalid UTF-8");
    return bytes;
}

} // namespace msc
