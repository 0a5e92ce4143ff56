#include "Components/MediaServer/sipstack/text_ref.h"

#include <strings.h>

namespace sip {

namespace {

inline unsigned char lower(char c) noexcept
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

} // namespace

// ASCII letter case only, as in the C locale; header names are short, so an inline loop
// beats the library call.
int compare_nocase(const text_ref& a, const text_ref& b) noexcept
{
    std::size_t la = a.length();
    std::size_t lb = b.length();
    std::size_t n = la < lb ? la : lb;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char ca = lower(a.begin[i]);
        unsigned char cb = lower(b.begin[i]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

bool equal(const text_ref& a, const text_ref& b) noexcept
{
    std::size_t n = a.length();
    return n == b.length() && (n == 0 || std::memcmp(a.begin, b.begin, n) == 0);
}

bool equal_nocase(const text_ref& a, const text_ref& b) noexcept
{
    std::size_t n = a.length();
    return n == b.length() && (n == 0 || ::strncasecmp(a.begin, b.begin, n) == 0);
}

bool starts_with(const text_ref& text, const text_ref& prefix) noexcept
{
    std::size_t n = prefix.length();
    return text.length() >= n && (n == 0 || std::memcmp(text.begin, prefix.begin, n) == 0);
}

const char* find(const text_ref& text, const text_ref& needle) noexcept
{
    std::size_t n = needle.length();
    if (n == 0) {
        return text.begin;
    }
    std::size_t length = text.length();
    if (length < n) {
        return nullptr;
    }
    const char* last = text.begin + (length - n);
    for (const char* p = text.begin; p <= last; ++p) {
        p = static_cast<const char*>(std::memchr(p, needle.begin[0], static_cast<std::size_t>(last - p) + 1));
        if (p == nullptr) {
            return nullptr;
        }
        if (std::memcmp(p, needle.begin, n) == 0) {
            return p;
        }
    }
    return nullptr;
}

text_ref next_line(const char* cursor, const char* end) noexcept
{
    for (const char* p = cursor; p != nullptr && p + 1 < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p) - 1));
        if (p == nullptr) {
            break;
        }
        if (p[1] == '\n') {
            return text_ref(cursor, p + 2);
        }
    }
    return text_ref();
}

} // namespace sip
