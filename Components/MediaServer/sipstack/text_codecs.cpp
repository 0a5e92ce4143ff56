#include "Components/MediaServer/sipstack/text_codecs.h"

namespace sip {

namespace {

const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned sextet(char c) noexcept
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a') + 26;
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0') + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

} // namespace

std::string base64_encode(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    text.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        unsigned group = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        text += base64_alphabet[(group >> 18) & 63];
        text += base64_alphabet[(group >> 12) & 63];
        text += base64_alphabet[(group >> 6) & 63];
        text += base64_alphabet[group & 63];
    }
    if (count - i == 1) {
        unsigned group = unsigned(bytes[i]) << 16;
        text += base64_alphabet[(group >> 18) & 63];
        text += base64_alphabet[(group >> 12) & 63];
        text += "==";
    } else if (count - i == 2) {
        unsigned group = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
        text += base64_alphabet[(group >> 18) & 63];
        text += base64_alphabet[(group >> 12) & 63];
        text += base64_alphabet[(group >> 6) & 63];
        text += '=';
    }
    return text;
}

std::vector<std::uint8_t> base64_decode(const text_ref& text)
{
    std::vector<std::uint8_t> bytes;
    std::size_t length = text.length();
    bytes.reserve(length / 4 * 3);
    for (std::size_t i = 0; i + 4 <= length; i += 4) {
        const char* g = text.begin + i;
        unsigned group = (sextet(g[0]) << 18) | (sextet(g[1]) << 12) | (sextet(g[2]) << 6) | sextet(g[3]);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (g[2] == '=' && g[3] == '=') {
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (g[3] == '=') {
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

std::string hex_encode(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool text_equals(const text_ref& text, const char* fixed) noexcept
{
    std::size_t n = std::strlen(fixed);
    return text.length() == n && (n == 0 || std::memcmp(text.begin, fixed, n) == 0);
}

bool range_equals(const char* begin, const char* end, const text_ref& text) noexcept
{
    std::size_t n = static_cast<std::size_t>(end - begin);
    return text.length() == n && (n == 0 || std::memcmp(text.begin, begin, n) == 0);
}

} // namespace sip
