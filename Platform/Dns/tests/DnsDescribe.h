// One line per record, for comparing answers with the expected ones in a table.
#pragma once
#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Dns/Resolver.h"

namespace DnsTest {

// Gives type, owner and then the fields of the type, so an SRV record reads "33 _sip._udp.test 10
// 0 5060 a.test". The ttl is left out, so it plays no part in comparisons.
inline std::string Describe(const Platform::Dns::Record& r)
{
    using namespace Platform::Dns;
    std::string line = std::to_string(r.type) + " " + r.name + " ";
    switch (r.type) {
    case TypeA: {
        // The address is already in network byte order, as in_addr wants it.
        in_addr a{r.address};
        return line + inet_ntoa(a);
    }
    case TypeCname:
        return line + r.target;
    case TypeSrv:
        return line + std::to_string(r.priority) + " " + std::to_string(r.weight) + " " + std::to_string(r.port) + " " +
               r.target;
    default:
        for (std::uint8_t byte : r.data) {
            // Two digits and the terminating zero.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            line += hex;
        }
        return line;
    }
}

inline std::vector<std::string> Describe(const std::vector<Platform::Dns::Record>& records)
{
    std::vector<std::string> lines;
    for (const auto& r : records)
        lines.push_back(Describe(r));
    return lines;
}

} // namespace DnsTest
