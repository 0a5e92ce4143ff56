// Unsigned numbers in the texts of SIDs and descriptors: digits only, no sign, no blanks.
// Internal to the security library.
#pragma once
#include <cstdint>
#include <string_view>

namespace Platform::Security::Detail {

// False when empty, not all digits, or beyond the limit.
bool ParseDecimal(std::string_view s, std::uint64_t limit, std::uint64_t* out);
// Hexadecimal digits of either case, without "0x".
bool ParseHex(std::string_view s, std::uint64_t limit, std::uint64_t* out);

} // namespace Platform::Security::Detail
