#pragma once
// Server location: the transport addresses to which a request for a SIP URI may be sent,
// best first, found from the URI itself or through NAPTR, SRV and A records. The locator
// keeps no cache and no state between calls; it blocks on the resolver, so callers on the
// service's clause queue run it elsewhere and post the result back.
#include <netinet/in.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "Components/MediaServer/sipstack/uri.h"

namespace Platform::Dns {
class Resolver;
}

namespace sip {

struct server_address {
    std::int32_t transport = transport_other; // a transport_code
    sockaddr_in address{};                    // IPv4, port in network byte order
};

// The transport a URI asks for: its transport parameter's code when the parameter is
// present and not empty, else udp for sip, tls for sips, other for any other scheme.
std::int32_t uri_transport(const uri& target) noexcept;
// 5061 for tls, 5060 for every other transport.
std::uint16_t default_port(std::int32_t transport) noexcept;

// Appends the addresses found for target to result. True when result is not empty
// afterwards. The first form asks the process's resolver.
bool locate_server(const uri& target, std::vector<server_address>& result);
bool locate_server(Platform::Dns::Resolver& resolver, const uri& target, std::vector<server_address>& result);

// False when locate_server finds the target's addresses without a resolver: a numeric
// host or maddr, or a port that names no server.
bool needs_resolver(const uri& target);

// For each SRV record of name, in answer order: lookup_a of its target with its port.
void lookup_srv(Platform::Dns::Resolver& resolver, std::string_view name, std::int32_t transport,
    std::vector<server_address>& result);
// One entry per A record of name, in answer order, with the given transport and port
// (host byte order).
void lookup_a(Platform::Dns::Resolver& resolver, std::string_view name, std::int32_t transport, std::uint16_t port,
    std::vector<server_address>& result);

} // namespace sip
