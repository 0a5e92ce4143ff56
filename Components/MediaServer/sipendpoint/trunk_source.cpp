/*
 * Turns a route's session target into IPv4 addresses and tests a request's source against them. A
 * numeric target is converted directly; a name goes through server location, whose results are
 * reduced to distinct addresses. Addresses stay in network byte order throughout, so they compare
 * directly with sin_addr.s_addr.
 */
#include "Components/MediaServer/sipendpoint/trunk_source.h"

#include "Components/MediaServer/sipstack/locate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace sip_endpoint {

std::vector<std::uint32_t> numeric_target_address(std::string_view target)
{
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(target).c_str(), &address) != 1)
        return {};
    return {address.s_addr};
}

std::vector<std::uint32_t> trunk_target_addresses(Platform::Dns::Resolver& resolver, std::string_view target,
                                                  std::uint32_t port)
{
    std::vector<std::uint32_t> addresses = numeric_target_address(target);
    if (!addresses.empty() || target.empty())
        return addresses;
    std::string text = "sip:" + std::string(target);
    if (port != 0)
        text += ':' + std::to_string(port);
    sip::uri parsed;
    // The parser has to consume the whole text; a target it reads only in part yields no addresses
    // and is not looked up.
    if (parsed.parse(text.data(), text.data() + text.size()) != text.data() + text.size())
        return addresses;
    std::vector<sip::server_address> found;
    sip::locate_server(resolver, parsed, found);
    return distinct_addresses(found);
}

std::vector<std::uint32_t> distinct_addresses(const std::vector<sip::server_address>& servers)
{
    std::vector<std::uint32_t> addresses;
    for (const sip::server_address& server : servers)
        if (std::find(addresses.begin(), addresses.end(), server.address.sin_addr.s_addr) == addresses.end())
            addresses.push_back(server.address.sin_addr.s_addr);
    return addresses;
}

bool is_trunk_source(const std::vector<std::uint32_t>& addresses, const sockaddr_in& source) noexcept
{
    return std::find(addresses.begin(), addresses.end(), source.sin_addr.s_addr) != addresses.end();
}

// Only a request from the target, with authenticate_incoming off, goes without Digest.
bool needs_digest(bool from_target, bool authenticate_incoming) noexcept
{
    return authenticate_incoming || !from_target;
}

} // namespace sip_endpoint
