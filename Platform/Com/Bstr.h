// Strings that cross interfaces: UTF-16, length-counted, and nullable (null and empty differ).
#pragma once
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

    bool IsNull() const { return !s_.has_value(); }
    // Length in UTF-16 units; a null string has length 0.
    std::size_t Length() const { return s_ ? s_->size() : 0; }
    bool Empty() const { return Length() == 0; }
    // The text; empty for a null string.
    std::u16string_view View() const { return s_ ? std::u16string_view(*s_) : std::u16string_view(); }
    const std::u16string& Str() const;
    std::string Utf8() const { return Utf16ToUtf8(View()); }

    friend bool operator==(const Bstr& a, const Bstr& b) { return a.s_ == b.s_; }

private:
    std::optional<std::u16string> s_;
};

} // namespace Platform
