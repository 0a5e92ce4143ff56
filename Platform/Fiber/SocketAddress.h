// An IPv4 or IPv6 socket address with its port, as the runtime's sockets take and report
// them.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace Platform::Fiber {

class SocketAddress {
public:
    SocketAddress() = default;

    // A numeric address ("127.0.0.1", "::1") and a port; host names are not looked up
    // here. E_INVALIDARG for anything else.
    static HRESULT Parse(std::string_view host, std::uint16_t port, SocketAddress& address);

    // AF_INET, AF_INET6, or AF_UNSPEC when empty.
    int Family() const;
    std::uint16_t Port() const;
    // "127.0.0.1:5060", "[::1]:5060"; empty when the address is empty.
    std::string ToString() const;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t Length() const { return length_; }
    // For the calls that fill an address in: room for any address, then its length.
    sockaddr* Fill() { return reinterpret_cast<sockaddr*>(&storage_); }
    void SetLength(socklen_t length) { length_ = length; }

    // Same family, address, port (and, for IPv6, scope).
    bool operator==(const SocketAddress& other) const;

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

} // namespace Platform::Fiber
