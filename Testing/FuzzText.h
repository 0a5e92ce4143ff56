// Turns fuzzer bytes into UTF-16 text: each byte is one unit, except that 0xFF followed by
// two bytes gives the unit they spell (little-endian), so seeds stay readable while any
// unit, surrogates and NUL included, can be reached.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline std::u16string FuzzText(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
            i += 2;
        } else {
            text.push_back(static_cast<char16_t>(data[i]));
        }
    }
    return text;
}
