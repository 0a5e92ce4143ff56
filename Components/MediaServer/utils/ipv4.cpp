#include "Components/MediaServer/utils/ipv4.h"

#include <cstring>
#include <ostream>

namespace utils {

std::ostream& write_ipv4(std::ostream& out, std::uint32_t address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return out << static_cast<unsigned>(bytes[0]) << '.' << static_cast<unsigned>(bytes[1]) << '.'
               << static_cast<unsigned>(bytes[2]) << '.' << static_cast<unsigned>(bytes[3]);
}

} // namespace utils
