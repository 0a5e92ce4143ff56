#include "Platform/Fiber/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace Platform::Fiber {

HRESULT SocketAddress::Parse(std::string_view host, std::uint16_t port, SocketAddress& address)
{
    if (host.empty() || host.size() >= INET6_ADDRSTRLEN)
        return E_INVALIDARG;
    const std::string text(host);
    SocketAddress parsed;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&parsed.storage_);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&parsed.storage_);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        parsed.length_ = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        parsed.length_ = sizeof(sockaddr_in6);
    } else {
        return E_INVALIDARG;
    }
    address = parsed;
    return S_OK;
}

int SocketAddress::Family() const
{
    return length_ == 0 ? AF_UNSPEC : storage_.ss_family;
}

std::uint16_t SocketAddress::Port() const
{
    switch (Family()) {
    case AF_INET:
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    default:
        return 0;
    }
}

std::string SocketAddress::ToString() const
{
    char text[INET6_ADDRSTRLEN] = {};
    switch (Family()) {
    case AF_INET:
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(Port());
    case AF_INET6: {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        std::string scope = v6->sin6_scope_id ? "%" + std::to_string(v6->sin6_scope_id) : "";
        return "[" + std::string(text) + scope + "]:" + std::to_string(Port());
    }
    default:
        return {};
    }
}

bool SocketAddress::operator==(const SocketAddress& other) const
{
    if (Family() != other.Family() || Port() != other.Port())
        return false;
    switch (Family()) {
    case AF_INET:
        return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage_)->sin_addr.s_addr;
    case AF_INET6: {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage_);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage_);
        return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
               a->sin6_scope_id == b->sin6_scope_id;
    }
    default:
        return true;
    }
}

} // namespace Platform::Fiber
