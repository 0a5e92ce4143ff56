/*
 * Converts text between UTF-8, UTF-16 and little-endian bytes, and folds names to upper case, one
 * code point at a time. The two decoders take a position, move it past what they read and report
 * whether it was a character; the encoders append to a string. Strict conversions stop at the
 * first bad sequence, while the lossy ones, the length count and the name folding carry on with
 * U+FFFD. No state is kept between calls.
 */
#include "Platform/Registry/Text.h"

#include <cstdint>

namespace Platform::Registry::Text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `i`; returns false for a malformed sequence and then advances by one byte.
bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& c)
{
    // The caller guarantees i < s.size(). The cast keeps bytes from 0x80 up from turning negative
    // where char is signed.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        ++i;
        return true;
    }
    int extra;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // The last byte needed is at i + extra, so a sequence cut off by the end of the text fails
    // before anything past it is read.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh: E2
            // 41 42 gives one failure, then 'A' and 'B'.
            ++i;
            return false;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the end of Unicode. C0 80 would decode to
    // 0, below the two-byte minimum of 0x80; accepting it would give one character two spellings.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += extra + 1;
    return true;
}

// Checks nothing: a surrogate passed in would come out as three bytes that DecodeUtf8 refuses.
// U+20AC gives E2 82 AC.
void EncodeUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void EncodeUtf16(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // Taking off 0x10000 leaves 20 bits, ten for each half: U+1F600 leaves 0xF600, which gives
        // D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

// Decodes one character of UTF-16; false for a lone surrogate (advancing by one unit).
bool DecodeUtf16(std::u16string_view s, std::size_t& i, char32_t& c)
{
    char16_t u = s[i];
    if (u < 0xD800 || u > 0xDFFF) {
        c = u;
        ++i;
        return true;
    }
    // A high half counts only with a low half right after it. The size test comes first so that
    // s[i + 1] is not read past the end.
    if (u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        i += 2;
        return true;
    }
    ++i;
    return false;
}

} // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out)
{
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        // On failure out keeps what was converted before the bad byte, so its content means
        // nothing without the result.
        if (!DecodeUtf8(in, i, c))
            return false;
        EncodeUtf16(c, out);
    }
    return true;
}

std::u16string Utf8ToUtf16Lossy(std::string_view in)
{
    std::u16string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        if (!DecodeUtf8(in, i, c))
            c = kReplacement;
        EncodeUtf16(c, out);
    }
    return out;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out)
{
    out.clear();
    // Only a starting size: one unit can need up to three bytes.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        if (!DecodeUtf16(in, i, c))
            return false;
        EncodeUtf8(c, out);
    }
    return true;
}

std::string Utf16ToUtf8Lossy(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        if (!DecodeUtf16(in, i, c))
            c = kReplacement;
        EncodeUtf8(c, out);
    }
    return out;
}

bool IsValidUtf8(std::string_view in)
{
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        if (!DecodeUtf8(in, i, c))
            return false;
    }
    return true;
}

std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        if (!DecodeUtf8(utf8, i, c))
            c = kReplacement;
        // Counts the units EncodeUtf16 would write, so a malformed byte counts as one, as in
        // Utf8ToUtf16Lossy.
        n += c >= 0x10000 ? 2 : 1;
    }
    return n;
}

// Maps one character to one, so ß, usually capitalised as two letters, stays as it is. Results map
// to themselves, so folding a folded name changes nothing; a changed range must keep that.
char32_t FoldChar(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    // Latin-1: à..þ except ÷; ÿ goes to Ÿ.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    // Latin Extended-A: mostly pairs of upper (even) and lower (odd), with a shifted stretch.
    if (c >= 0x100 && c <= 0x137 && c != 0x130 && c != 0x131)
        return c & ~char32_t(1);
    // Here the capitals are odd, so an even code steps down: 0x13A goes to 0x139.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177)
        return c & ~char32_t(1);
    if (c >= 0x179 && c <= 0x17E)
        return (c & 1) ? c : c - 1;
    // Greek.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return c - 0x20;
    // Final sigma shares its capital with 0x3C3, so both forms compare equal.
    if (c == 0x3C2)
        return 0x3A3;
    if (c == 0x3AC)
        return 0x386;
    // Accented vowels do not follow the 0x20 distance: 0x3AD - 37 is 0x388.
    if (c >= 0x3AD && c <= 0x3AF)
        return c - 37;
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return c - 63;
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return c & ~char32_t(1);
    if (c >= 0x4C1 && c <= 0x4CE)
        return (c & 1) ? c : c - 1;
    if (c == 0x4CF)
        return 0x4C0;
    // Armenian.
    if (c >= 0x561 && c <= 0x586)
        return c - 0x30;
    // Full-width Latin.
    if (c >= 0xFF41 && c <= 0xFF5A)
        return c - 0x20;
    return c;
}

std::string FoldName(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        // Malformed bytes all become U+FFFD, so names that differ only in them fold to the same
        // text.
        if (!DecodeUtf8(utf8, i, c))
            c = kReplacement;
        EncodeUtf8(FoldChar(c), out);
    }
    return out;
}

std::string Utf16ToBytes(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size() * 2);
    for (char16_t u : s) {
        // Low byte first whatever the machine's byte order: 0x20AC is written AC 20.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

bool BytesToUtf16(std::string_view bytes, std::u16string& out)
{
    out.clear();
    if (bytes.size() % 2)
        return false;
    out.reserve(bytes.size() / 2);
    // Without the unsigned casts, a low byte of 0x80 or more could spread its sign over the high
    // byte.
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return true;
}

} // namespace Platform::Registry::Text
