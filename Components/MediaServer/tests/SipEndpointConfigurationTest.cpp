// What the SIP endpoint makes of the configuration records: the codec choice, the server's own
// host names with the host order and the local URIs, and the listeners.
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/tests/SipTransportSupport.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using MscTree::Place;
using MscTree::RawKey;
using sip_endpoint::media_options;

// Writes raw records into a temporary configuration tree and checks what the endpoint's readers
// make of them. Each test puts values under a path with RawKey, then hands a reader the Place of
// the same path. The host names are shared state behind local_host_name, make_local_sip_uri,
// is_local_alias and host_less, so they are cleared around each use. The last fixture goes
// further: on a running transport it brings the open listeners in line with a wanted set and reads
// failures from an in-memory event log.
class SipEndpointConfigurationTest : public Testing::TempStateRootTest {
protected:
    // The aliases are held by the endpoint, not by the fixture, so a test that left them would
    // change the local host name and the host order for the next one.
    void TearDown() override { sip_endpoint::clear_aliases(); }

    static void Aliases(const std::vector<std::pair<std::string, std::string>>& values)
    {
        const auto key = RawKey("sip\\aliases");
        for (const auto& [name, text] : values)
            EXPECT_EQ(key.SetString(name, text), 0);
        // Cleared before reading, so the hosts checked afterwards come from this record alone and
        // not from an earlier call.
        sip_endpoint::clear_aliases();
        sip_endpoint::read_aliases(Place("sip\\aliases"));
    }
};

TEST_F(SipEndpointConfigurationTest, MediaOptionsFromTheRecord)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::uint32_t>> values;
        // The packet time first, then three codec slots filled from the front, with 0 for an
        // unused slot.
        media_options expected;
    };
    // An absent value takes its default: 1 (G.711 A-law) and 3 (RFC 2833 events) are on, 2 (G.711
    // u-law) is off, so an empty record gives 1, 3, 0. Any nonzero number switches a codec on, as
    // the 7 does. In the last case A-law is off, so 2 and the default 3 move to the front.
    const Case cases[] = {
        {"none", {}, {0, {1, 3, 0}}},
        {"only_u", {{"enable_g711u", 1}}, {0, {1, 2, 3}}},
        {"none_on", {{"enable_g711a", 0}, {"enable_rfc2833", 0}}, {0, {0, 0, 0}}},
        {"u_and_events", {{"enable_g711a", 0}, {"enable_g711u", 7}, {"g711_ptime", 20}}, {20, {2, 3, 0}}},
    };
    for (const Case& c : cases) {
        // Each case has a key of its own, because a value left by one case would hide the default
        // in the next.
        const auto key = RawKey(std::string("media\\") + c.name);
        for (const auto& [name, value] : c.values)
            ASSERT_EQ(key.SetDword(name, value), 0);
        EXPECT_EQ(sip_endpoint::read_media_options(Place(std::string("media\\") + c.name)), c.expected) << c.name;
    }

    media_options options{0, {1, 2, 3}};
    // Switching off the middle codec closes the gap: 1, 2, 3 becomes 1, 3, 0.
    options.set_codec_enabled(2, false);
    EXPECT_EQ(options.codecs, (std::array<std::int32_t, 3>{1, 3, 0}));
    // A codec switched on goes into the free slot at the end, so 2 now follows 3 and the earlier
    // order does not come back.
    options.set_codec_enabled(2, true);
    EXPECT_EQ(options.codecs, (std::array<std::int32_t, 3>{1, 3, 2}));
    // The slots are full and already hold 1, so the call must change nothing.
    options.set_codec_enabled(1, true);
    EXPECT_EQ(options.codecs, (std::array<std::int32_t, 3>{1, 3, 2})) << "no free slot";
}

TEST_F(SipEndpointConfigurationTest, WithoutAliasesTheHostIsLocalhost)
{
    Aliases({});
    EXPECT_EQ(sip_endpoint::local_host_name(), "localhost");
    EXPECT_EQ(sip_endpoint::make_local_sip_uri("100"), "sip:100@localhost");
    // With an empty user the "@" goes too, leaving the bare host.
    EXPECT_EQ(sip_endpoint::make_local_sip_uri(""), "sip:localhost");
}

TEST_F(SipEndpointConfigurationTest, AliasesOrderAndTheLocalHostName)
{
    // Every value counts, the unnamed one too; names mean nothing.
    Aliases({{"b", "bravo"}, {"a", "Alpha"}, {"", "BRAVO"}});
    // The order ignores case, which puts Alpha before bravo, but the name is given back as it was
    // written in the record.
    EXPECT_EQ(sip_endpoint::local_host_name(), "Alpha");
    EXPECT_EQ(sip_endpoint::make_local_sip_uri("2001"), "sip:2001@Alpha");
    EXPECT_TRUE(sip_endpoint::is_local_alias("ALPHA"));
    EXPECT_FALSE(sip_endpoint::is_local_alias("charlie"));

    struct Case {
        const char* a;
        const char* b;
        // Whether a sorts before b. Two hosts that count as one key need false in both directions.
        bool less;
    };
    const Case cases[] = {
        {"BRAVO", "alpha", false},        {"alpha", "BRAVO", false}, // the aliases are one key
        {"bravo", "192.0.2.7", true},     {"192.0.2.7", "bravo", false}, // after every alias
        {"192.0.2.7", "192.0.2.70", true}, {"Example.test", "example.TEST", false},
        {"a.test", "B.test", true},       {"b.test", "A.test", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sip_endpoint::host_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(SipEndpointConfigurationTest, AnAliasThatIsNotATextStopsTheReading)
{
    const auto key = RawKey("sip\\aliases");
    ASSERT_EQ(key.SetDword("number", 1), 0);
    // A number among the aliases is an error, not a value to pass over.
    EXPECT_THROW(sip_endpoint::read_aliases(Place("sip\\aliases")), msc::msc_not_found_error);
}

TEST_F(SipEndpointConfigurationTest, ListenersFromTheirRecords)
{
    auto listener = [](const char* label, std::uint32_t protocol, std::uint32_t port) {
        const auto key = RawKey(std::string("sip\\listeners\\") + label);
        EXPECT_EQ(key.SetDword("protocol", protocol), 0);
        // Written as four bytes in network order, so the stored address is the same whatever the
        // byte order of the machine.
        EXPECT_EQ(key.SetValue("if_address", Platform::Registry::REG_DWORD, std::vector<std::uint8_t>{127, 0, 0, 1}), 0);
        EXPECT_EQ(key.SetDword("port", port), 0);
    };
    listener("a", 1, 5060);
    listener("b", 1, 5060); // the same socket: one listener
    listener("c", 2, 0x10000 + 5061); // the port's low 16 bits
    std::set<sip::transport_address> configured;
    // The records go into a set, where a and b fall together. The third port is 0x10000 + 5061 =
    // 70597, whose low 16 bits are 5061.
    sip_endpoint::read_listener_records(Place("sip\\listeners"), configured);
    // Fatal on a mismatch, since the lines below dereference the first and last elements.
    ASSERT_EQ(configured.size(), 2u);
    const sip::transport_address udp = *configured.begin();
    EXPECT_EQ(udp.kind, 1u);
    EXPECT_EQ(ntohs(udp.address.sin_port), 5060);
    EXPECT_EQ(udp.address.sin_addr.s_addr, htonl(0x7f000001));
    EXPECT_EQ(ntohs(configured.rbegin()->address.sin_port), 5061);

    // What to open and what to close against what runs.
    const auto other = sip::transport_address::make(1, htonl(0x7f000001), 5070);
    // The UDP listener is in both sets and so must appear in neither difference. Wanted minus
    // running leaves the one on 5061 to open, running minus wanted leaves the one on 5070 to
    // close.
    const std::set<sip::transport_address> running{udp, other};
    EXPECT_EQ(sip_endpoint::listener_set_difference(configured, running),
              std::vector<sip::transport_address>{*configured.rbegin()});
    EXPECT_EQ(sip_endpoint::listener_set_difference(running, configured), std::vector<sip::transport_address>{other});

    // This record has a protocol but no address or port, and one such record makes the whole
    // reading throw.
    ASSERT_EQ(RawKey("sip\\listeners\\d").SetDword("protocol", 1), 0);
    EXPECT_THROW(sip_endpoint::read_listener_records(Place("sip\\listeners"), configured), msc::msc_not_found_error);
}

TEST(SipEndpointListenerText, NamesTheProtocolAddressAndPort)
{
    using SipTransportTesting::Address;
    // A kind without a name of its own is written as its number, here 7.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {sip::transport_udp, "Failed to start SIP listener (UDP:10.1.2.3:5060)"},
        {sip::transport_tcp, "Failed to start SIP listener (TCP:10.1.2.3:5060)"},
        {7, "Failed to start SIP listener (7:10.1.2.3:5060)"},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(sip_endpoint::listener_failure_text(Address(kind, "10.1.2.3", 5060)), text);
}

// Adds an event log kept in memory to the running transport, so a test can read what the endpoint
// reported.
class SipEndpointListenersTest : public SipTransportTesting::TransportFixture {
protected:
    void SetUp() override
    {
        SipTransportTesting::TransportFixture::SetUp();
        Platform::EventLog::AddSink(events);
        utils::open_event_log();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the log closes while its sink is still attached,
        // and the transport goes last.
        utils::close_event_log();
        Platform::EventLog::RemoveSink(events);
        SipTransportTesting::TransportFixture::TearDown();
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
};

TEST_F(SipEndpointListenersTest, AReloadKeepsOpensAndClosesListenersAndReportsOneThatFails)
{
    using SipTransportTesting::Address;
    StartTransport();
    const sip::transport_address kept = Listen(sip::transport_udp, "127.0.0.1");
    const sip::transport_address closed = Listen(sip::transport_tcp, "127.0.0.1");
    // Holds a UDP port for the whole test, so that opening a listener on the same address and port
    // fails.
    SipTransportTesting::Fd busy = SipTransportTesting::UdpPeer();
    const sip::transport_address taken = Address(sip::transport_udp, "127.0.0.1", SipTransportTesting::BoundPort(busy));
    const sip::transport_address added = Address(sip::transport_tcp, "127.0.0.2", 0);

    std::set<sip::transport_address> running;
    RunOnMainQueue([&] {
        sip_endpoint::bring_listeners_in_line({kept, taken, added});
        sip::listener_addresses(running);
    });
    EXPECT_TRUE(running.contains(kept));
    EXPECT_FALSE(running.contains(closed));
    EXPECT_FALSE(running.contains(taken));
    // The new listener runs on the port it was given, not on 0, so it is looked for by kind and
    // address instead of by equality.
    std::size_t opened = 0;
    for (const sip::transport_address& a : running)
        if (a.kind == sip::transport_tcp && a.address.sin_addr.s_addr == added.address.sin_addr.s_addr)
            ++opened;
    EXPECT_EQ(opened, 1u);
    EXPECT_EQ(running.size(), 2u);

    const auto entries = events->Entries();
    // The one failure is reported once, and it does not keep the other new listener from opening.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EventType::Error);
    EXPECT_EQ(entries[0].inserts, std::vector<std::string>{sip_endpoint::listener_failure_text(taken)});

    // The same records again: the listener opened for port 0 is the one they ask for, and
    // stays open on the port it got.
    std::set<sip::transport_address> again;
    RunOnMainQueue([&] {
        sip_endpoint::bring_listeners_in_line({kept, taken, added});
        sip::listener_addresses(again);
    });
    EXPECT_EQ(again, running);
}

} // namespace
