// Which INVITEs a route takes as its trunk's: the addresses of its session target (numeric,
// or found for a name through the resolver), sources matched by IP address alone, and when
// Digest is asked for.
#include "Components/MediaServer/sipendpoint/trunk_source.h"
#include "Testing/FakeResolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace {

std::uint32_t Ip(const char* dotted)
{
    return ::inet_addr(dotted);
}

sockaddr_in Source(const char* dotted, std::uint16_t port)
{
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = Ip(dotted);
    source.sin_port = htons(port);
    return source;
}

std::pair<std::string, Platform::Dns::Record> A(const std::string& name, const char* address)
{
    Platform::Dns::Record r;
    r.name = name;
    r.type = Platform::Dns::TypeA;
    r.address = Ip(address);
    return {"A " + name, r};
}

TEST(SipTrunkSourceTest, TheTargetsAddressesNumericOrLookedUp)
{
    Testing::FakeResolver resolver({A("trunk.example", "127.0.0.1"), A("trunk.example", "127.0.0.3")});
    EXPECT_EQ(sip_endpoint::trunk_target_addresses(resolver, "127.0.0.1", 5080), std::vector<std::uint32_t>{Ip("127.0.0.1")});
    EXPECT_TRUE(resolver.queries.empty()); // a numeric target asks nobody
    EXPECT_EQ(sip_endpoint::trunk_target_addresses(resolver, "trunk.example", 5080),
              (std::vector<std::uint32_t>{Ip("127.0.0.1"), Ip("127.0.0.3")}));
    EXPECT_TRUE(sip_endpoint::trunk_target_addresses(resolver, "unknown.example", 0).empty());
    EXPECT_TRUE(sip_endpoint::numeric_target_address("trunk.example").empty());
}

TEST(SipTrunkSourceTest, TheSourceAddressDecidesAndItsPortDoesNot)
{
    const std::vector<std::uint32_t> target{Ip("127.0.0.1")};
    struct Case {
        const char* source;
        std::uint16_t port;
        bool authenticate_incoming;
        bool from_target;
        bool digest;
    };
    const Case cases[] = {
        {"127.0.0.1", 5060, false, true, false},
        {"127.0.0.1", 40000, false, true, false}, // another port of the target
        {"127.0.0.1", 5060, true, true, true},
        {"127.0.0.2", 5060, false, false, true}, // a forged From from elsewhere must prove the account
        {"127.0.0.2", 5060, true, false, true},
    };
    for (const Case& c : cases) {
        const bool from_target = sip_endpoint::is_trunk_source(target, Source(c.source, c.port));
        EXPECT_EQ(from_target, c.from_target) << c.source << ":" << c.port;
        EXPECT_EQ(sip_endpoint::needs_digest(from_target, c.authenticate_incoming), c.digest)
            << c.source << " authenticate_incoming " << c.authenticate_incoming;
    }
    // A name whose look-up has not finished has no addresses yet: it matches nothing.
    EXPECT_FALSE(sip_endpoint::is_trunk_source({}, Source("127.0.0.1", 5060)));
}

} // namespace
