#pragma once
// Byte and text codecs (base64, hexadecimal) and the comparisons of parsed values with fixed texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

std::string base64_encode(const std::uint8_t* bytes, std::size_t count);
// Never fails: characters outside the alphabet count as zero bits, a short final group is ignored.
std::vector<std::uint8_t> base64_decode(const text_ref& text);
std::string hex_encode(const std::uint8_t* bytes, std::size_t count);
// Same length and bytes; a null reference equals only the empty text.
bool text_equals(const text_ref& text, const char* fixed) noexcept;
// Same length and bytes; a null reference counts as empty.
bool range_equals(const char* begin, const char* end, const text_ref& text) noexcept;

} // namespace sip
