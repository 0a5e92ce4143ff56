/*
 * Builds the IPv4 socket address of a listener record; only the port is swapped, since the address
 * already lies in network order.
 */
#include "Components/MediaServer/msc/transport_records.h"

#include <cstring>

namespace msc {

sockaddr_in socket_address(const listener& listener) noexcept
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listener.port));
    std::memcpy(&address.sin_addr, &listener.if_address, sizeof address.sin_addr);
    return address;
}

} // namespace msc
