#pragma once
// A reference to text that someone else owns: most often a range of a received message's
// buffer, sometimes a constant. Null means absent; begin equal to end means present and empty.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace sip {

struct text_ref {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool null = true;

    constexpr text_ref() noexcept = default;
    constexpr text_ref(const char* first, const char* last) noexcept : begin(first), end(last), null(false) {}
    // A reference to constant text (a string literal or other long-lived characters).
    static text_ref of(const char* text) noexcept { return text_ref(text, text + std::strlen(text)); }
    static text_ref of(std::string_view text) noexcept { return text_ref(text.data(), text.data() + text.size()); }

    bool is_null() const noexcept { return null; }
    // Not null and not empty.
    bool present() const noexcept { return !null && begin != end; }
    std::size_t length() const noexcept { return null ? 0 : static_cast<std::size_t>(end - begin); }
    std::string_view view() const noexcept { return null ? std::string_view() : std::string_view(begin, length()); }
    std::string str() const { return std::string(view()); }
};

// Case-insensitive order: the shorter length is compared first, then the shorter text orders first.
int compare_nocase(const text_ref& a, const text_ref& b) noexcept;
inline bool less_nocase(const text_ref& a, const text_ref& b) noexcept { return compare_nocase(a, b) < 0; }
struct less_nocase_t {
    bool operator()(const text_ref& a, const text_ref& b) const noexcept { return less_nocase(a, b); }
};
// Same length and the same bytes; a null reference counts as empty.
bool equal(const text_ref& a, const text_ref& b) noexcept;
// Same bytes ignoring ASCII letter case; a null reference counts as empty.
bool equal_nocase(const text_ref& a, const text_ref& b) noexcept;
// The text is at least as long as the prefix and begins with the same bytes.
bool starts_with(const text_ref& text, const text_ref& prefix) noexcept;
// The first occurrence of needle in text, or null; an absent or empty needle gives the text's start.
const char* find(const text_ref& text, const text_ref& needle) noexcept;
// From cursor up to and including the next "\r\n"; null when none follows.
text_ref next_line(const char* cursor, const char* end) noexcept;

} // namespace sip
