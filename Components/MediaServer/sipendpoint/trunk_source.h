#pragma once
// Which incoming INVITEs a SIP route takes as its trunk's. The From header is written by the
// caller, so it proves nothing: a request counts as the trunk's when its source address (not
// its port) is an address of the route's session target, or when it authenticates by Digest
// as the route's account. From the target's addresses the route asks for Digest only when
// configured to; from any other source it always does, so a route without a password is
// reached from its target only.
#include "Components/MediaServer/sipstack/locate.h"

#include <netinet/in.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace Platform::Dns {
class Resolver;
}

namespace sip_endpoint {

// The IPv4 addresses (network byte order) of a session target: the target itself when it is
// numeric, else every address server location finds for "sip:" target (with ":" port when
// the port is not 0). Blocks on the resolver when the target is a name: run it on the pool.
std::vector<std::uint32_t> trunk_target_addresses(Platform::Dns::Resolver& resolver, std::string_view target,
                                                  std::uint32_t port);
// The numeric target's own address, or nothing for a name (whose addresses are looked up).
std::vector<std::uint32_t> numeric_target_address(std::string_view target);

// The IP addresses of the located servers, each once, in their order.
std::vector<std::uint32_t> distinct_addresses(const std::vector<sip::server_address>& servers);

// Whether the source's IP address is one of the addresses; the port does not count.
bool is_trunk_source(const std::vector<std::uint32_t>& addresses, const sockaddr_in& source) noexcept;

// Whether an INVITE must prove the route's account by Digest before the route takes it.
bool needs_digest(bool from_target, bool authenticate_incoming) noexcept;

} // namespace sip_endpoint
