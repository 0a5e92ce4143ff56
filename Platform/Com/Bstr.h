// Strings that cross interfaces: UTF-16, length-counted, and nullable (null and empty differ).
// A string is counted in bytes underneath, so one built byte by byte can end in half a unit:
// that odd byte travels with the string but is no part of its text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

class Bstr {
public:
    Bstr() = default; // null
    Bstr(std::nullptr_t) {}
    Bstr(std::u16string s) : s_(std::move(s)) {}
    Bstr(std::u16string_view s) : s_(std::u16string(s)) {}
    Bstr(const char16_t* s) { if (s) s_ = std::u16string(s); }
    // From UTF-8.
    static Bstr FromUtf8(std::string_view s) { return Bstr(Utf8ToUtf16(s)); }
    // From raw bytes read as UTF-16LE; an odd last byte is kept as the string's odd byte.
    static Bstr FromBytes(std::string_view bytes);

    bool IsNull() const { return !s_.has_value(); }
    // Length in UTF-16 units; a null string has length 0.
    std::size_t Length() const { return s_ ? s_->size() : 0; }
    bool Empty() const { return Length() == 0; }
    // Length in bytes: two per unit, and the odd byte when there is one.
    std::size_t ByteLength() const { return Length() * 2 + (odd_ >= 0 ? 1 : 0); }
    // The odd byte after the whole units, or -1.
    int OddByte() const { return odd_; }
    // The bytes: each unit low byte first, then the odd byte.
    std::string Bytes() const;
    // The text (the whole units); empty for a null string.
    std::u16string_view View() const { return s_ ? std::u16string_view(*s_) : std::u16string_view(); }
    const std::u16string& Str() const;
    std::string Utf8() const { return Utf16ToUtf8(View()); }

    friend bool operator==(const Bstr& a, const Bstr& b) { return a.s_ == b.s_ && a.odd_ == b.odd_; }

private:
    std::optional<std::u16string> s_;
    std::int16_t odd_ = -1;
};

} // namespace Platform
