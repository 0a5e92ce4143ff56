/*
 * Converts text between UTF-8 and UTF-16 and moves Bstr values to and from raw bytes. FromBytes
 * and Bytes are inverses for a non-null string: both put the low byte of a unit first, whatever
 * the host's byte order, and both carry the odd last byte. The two free functions never fail on
 * bad input. They put U+FFFD in place of what cannot be decoded and go on, so a malformed string
 * does not survive a round trip unchanged.
 */
#include "Platform/Com/Bstr.h"

namespace Platform {

const std::u16string& Bstr::Str() const
{
    // Str returns a reference, so a null string needs an object that outlives the call; this one
    // is shared by all null strings.
    static const std::u16string empty;
    return s_ ? *s_ : empty;
}

Bstr Bstr::FromBytes(std::string_view bytes)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Bytes 41 00 42 give the one unit 0x0041 and leave 0x42 as the odd byte. The casts to
    // unsigned char keep a byte such as 0xFF from being sign-extended into the other half of the
    // unit.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    Bstr b(std::move(units));
    if (bytes.size() % 2) b.odd_ = static_cast<unsigned char>(bytes.back());
    return b;
}

std::string Bstr::Bytes() const
{
    std::string bytes;
    bytes.reserve(ByteLength());
    for (char16_t c : View()) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    // The test is >= 0 because a zero odd byte is a real byte; only -1 means there is none.
    if (odd_ >= 0) bytes += static_cast<char>(odd_);
    return bytes;
}

// Each malformed sequence (a stray continuation byte, a truncated sequence, an overlong
// form, an encoded surrogate or a value above U+10FFFF) becomes one U+FFFD and decoding
// resumes at the first byte that cannot continue it, so no input is dropped silently.
std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    // No byte yields more than one unit (four bytes make two), so the input's size is enough.
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3; cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4; cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F; // nothing above U+10FFFF
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // j stops on the byte that broke the sequence, which is then decoded afresh: E2 82 41
        // gives one U+FFFD and then "A".
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < len; ++k, ++j) {
            unsigned b = j < n ? p[j] : 0;
            unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (j >= n || b < l || b > h) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            i = j;
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction and becomes the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i = j;
    }
    return out;
}

// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Both halves must be present and in order; the extra ++i then steps over the low half.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace Platform
