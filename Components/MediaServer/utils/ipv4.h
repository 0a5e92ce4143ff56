#pragma once
#include <cstdint>
#include <iosfwd>

namespace utils {

// Writes an IPv4 address held in network byte order as dotted decimal, the byte at the
// lowest address first.
std::ostream& write_ipv4(std::ostream& out, std::uint32_t address);

} // namespace utils
