// Server location: which queries a URI leads to, in which order, and the addresses that
// come out, against a fake resolver that logs every query; then the same path end to end
// against a dnsmasq on a loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Components/MediaServer/sipstack/locate.h"
#include "Components/MediaServer/sipstack/naptr.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Platform/Dns/StubResolver.h"
#include "Testing/FakeResolver.h"
#include "Testing/DnsmasqServer.h"

namespace {

using Platform::Dns::Record;
using Bytes = std::vector<std::uint8_t>;

using Testing::FakeResolver;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Name(const std::string& dotted)
{
    Bytes out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

Bytes Counted(const std::string& text)
{
    Bytes out{static_cast<std::uint8_t>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Bytes NaptrData(unsigned order, unsigned preference, const std::string& services, const std::string& replacement)
{
    Bytes out{static_cast<std::uint8_t>(order >> 8), static_cast<std::uint8_t>(order),
        static_cast<std::uint8_t>(preference >> 8), static_cast<std::uint8_t>(preference)};
    return out + Counted("s") + Counted(services) + Counted("") + Name(replacement);
}

std::pair<std::string, Record> A(const std::string& name, const char* address)
{
    Record r;
    r.name = name;
    r.type = Platform::Dns::TypeA;
    r.address = ::inet_addr(address);
    return {"A " + name, r};
}

std::pair<std::string, Record> Cname(const std::string& name, const std::string& target)
{
    Record r;
    r.name = name;
    r.type = Platform::Dns::TypeCname;
    r.target = target;
    return {"A " + name, r};
}

std::pair<std::string, Record> Srv(const std::string& name, std::uint16_t priority, const std::string& target,
    std::uint16_t port)
{
    Record r;
    r.name = name;
    r.type = Platform::Dns::TypeSrv;
    r.priority = priority;
    r.target = target;
    r.port = port;
    return {"SRV " + name, r};
}

// An address record that a server adds to an SRV answer: not a target of its own.
std::pair<std::string, Record> SrvExtraA(const std::string& name, const char* address)
{
    auto record = A(name, address);
    record.first = "SRV " + name;
    return record;
}

std::pair<std::string, Record> NaptrRaw(const std::string& name, const Bytes& data,
    std::uint16_t type = Platform::Dns::TypeNaptr)
{
    Record r;
    r.name = name;
    r.type = type;
    r.data = data;
    return {"NAPTR " + name, r};
}

std::pair<std::string, Record> Naptr(const std::string& name, unsigned order, unsigned preference,
    const std::string& services, const std::string& replacement)
{
    return NaptrRaw(name, NaptrData(order, preference, services, replacement));
}

std::vector<std::string> Describe(const std::vector<sip::server_address>& result)
{
    std::vector<std::string> lines;
    for (const sip::server_address& entry : result) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &entry.address.sin_addr, text, sizeof text);
        EXPECT_EQ(entry.address.sin_family, AF_INET);
        lines.push_back(std::to_string(entry.transport) + " " + text + ":" + std::to_string(ntohs(entry.address.sin_port)));
    }
    return lines;
}

struct LocateCase {
    const char* what;
    const char* uri;
    std::vector<std::pair<std::string, Record>> zone;
    std::vector<std::string> addresses; // "transport address:port", best first
    std::vector<std::string> queries;
};

void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.what; }

class SipLocateTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(SipLocateTest, AsksAndFinds)
{
    const LocateCase& c = GetParam();
    const sip::uri target(sip::text_ref::of(c.uri));
    ASSERT_FALSE(target.whole.is_null()) << c.uri;
    FakeResolver resolver(c.zone);
    std::vector<sip::server_address> result;
    EXPECT_EQ(sip::locate_server(resolver, target, result), !c.addresses.empty());
    EXPECT_EQ(Describe(result), c.addresses);
    EXPECT_EQ(resolver.queries, c.queries);
}

const std::string kHost = "example.test";

INSTANTIATE_TEST_SUITE_P(Table, SipLocateTest,
    ::testing::Values(
        // Numeric hosts, maddr and explicit ports: no NAPTR or SRV query.
        LocateCase{"numeric_host", "sip:10.0.0.5", {}, {"1 10.0.0.5:5060"}, {}},
        LocateCase{"numeric_host_sips", "sips:10.0.0.5", {}, {"3 10.0.0.5:5061"}, {}},
        LocateCase{"numeric_host_tcp", "sip:10.0.0.5;transport=tcp", {}, {"2 10.0.0.5:5060"}, {}},
        LocateCase{"numeric_host_port", "sips:10.0.0.5:5555", {}, {"3 10.0.0.5:5555"}, {}},
        LocateCase{"name_with_port_asks_only_for_a", "sip:example.test:5070",
            {A(kHost, "10.0.0.1"), A(kHost, "10.0.0.2"), Naptr(kHost, 10, 10, "SIP+D2T", "_sip._tcp.example.test")},
            {"1 10.0.0.1:5070", "1 10.0.0.2:5070"}, {"A example.test"}},
        LocateCase{"numeric_maddr", "sip:example.test;maddr=10.1.1.1", {A(kHost, "10.0.0.1")}, {"1 10.1.1.1:5060"}, {}},
        LocateCase{"maddr_name_plays_no_part", "sip:example.test;maddr=proxy.test",
            {A(kHost, "10.0.0.1"), A("proxy.test", "10.9.9.9")}, {"1 10.0.0.1:5060"},
            {"NAPTR example.test", "SRV _sip._udp.example.test", "A example.test"}},
        LocateCase{"port_beyond_16_bits_names_nothing", "sip:10.0.0.5:70000", {}, {}, {}},
        LocateCase{"name_with_port_beyond_16_bits", "sip:example.test:65536", {A(kHost, "10.0.0.1")}, {}, {}},

        // NAPTR: by order, then preference; equal ones in answer order; services matched exactly.
        LocateCase{"naptr_order_then_preference", "sip:example.test",
            {Naptr(kHost, 20, 10, "SIP+D2U", "_sip._udp.z.test"), Naptr(kHost, 10, 50, "SIP+D2T", "_sip._tcp.y.test"),
                Naptr(kHost, 10, 20, "SIPS+D2T", "_sips._tcp.x.test"), Srv("_sip._udp.z.test", 0, "z.test", 5001),
                Srv("_sip._tcp.y.test", 0, "y.test", 5002), Srv("_sips._tcp.x.test", 0, "x.test", 5003),
                A("x.test", "10.0.0.3"), A("y.test", "10.0.0.2"), A("z.test", "10.0.0.1")},
            {"3 10.0.0.3:5003", "2 10.0.0.2:5002", "1 10.0.0.1:5001"},
            {"NAPTR example.test", "SRV _sips._tcp.x.test", "A x.test", "SRV _sip._tcp.y.test", "A y.test",
                "SRV _sip._udp.z.test", "A z.test"}},
        LocateCase{"naptr_equal_keep_answer_order", "sip:example.test",
            {Naptr(kHost, 10, 10, "SIP+D2T", "_sip._tcp.b.test"), Naptr(kHost, 10, 10, "SIP+D2U", "_sip._udp.a.test"),
                Srv("_sip._tcp.b.test", 0, "b.test", 5060), Srv("_sip._udp.a.test", 0, "a.test", 5060),
                A("a.test", "10.0.0.1"), A("b.test", "10.0.0.2")},
            {"2 10.0.0.2:5060", "1 10.0.0.1:5060"},
            {"NAPTR example.test", "SRV _sip._tcp.b.test", "A b.test", "SRV _sip._udp.a.test", "A a.test"}},
        LocateCase{"naptr_other_services_ignored", "sip:example.test;transport=tcp",
            {Naptr(kHost, 10, 10, "E2U+sip", "_sip._udp.a.test"), Naptr(kHost, 10, 20, "sip+d2u", "_sip._udp.a.test"),
                Naptr(kHost, 10, 30, "SIP+D2U", "_sip._udp.a.test"), Srv("_sip._udp.a.test", 0, "a.test", 5090),
                A("a.test", "10.0.0.1")},
            {"1 10.0.0.1:5090"}, {"NAPTR example.test", "SRV _sip._udp.a.test", "A a.test"}},
        LocateCase{"naptr_leading_nowhere_gives_false_without_a", "sip:example.test",
            {Naptr(kHost, 10, 10, "SIP+D2U", "_sip._udp.example.test"),
                Naptr(kHost, 20, 10, "SIP+D2T", "_sip._tcp.example.test"), A(kHost, "10.0.0.1")},
            {}, {"NAPTR example.test", "SRV _sip._udp.example.test", "SRV _sip._tcp.example.test"}},
        LocateCase{"malformed_naptr_skipped",
            "sip:example.test",
            {NaptrRaw(kHost, {0, 1, 0, 1, 1, 's', 0x80}),                       // a length of 128
                NaptrRaw(kHost, {0, 1, 0, 1, 1, 's', 9, 'S', 'I', 'P', 0, 0}),  // a length past the end
                NaptrRaw(kHost, Bytes{0, 1, 0, 1, 1, 's', 7, 'S', 'I', 'P', '+', 'D', '2', 'U', 0, 0xC0, 0x0C}),
                NaptrRaw(kHost, NaptrData(1, 1, "SIP+D2U", "_sip._udp.bad.test"), Platform::Dns::TypeSrv),
                NaptrRaw(kHost, {0, 1, 0, 1, 0, 0}),                            // shorter than 7 bytes
                Naptr(kHost, 50, 50, "SIP+D2T", "_sip._tcp.good.test"), Srv("_sip._tcp.good.test", 0, "good.test", 5060),
                A("good.test", "10.0.0.7")},
            {"2 10.0.0.7:5060"}, {"NAPTR example.test", "SRV _sip._tcp.good.test", "A good.test"}},
        LocateCase{"only_malformed_naptr_is_none",
            "sip:example.test",
            {NaptrRaw(kHost, Bytes{0, 1, 0, 1, 1, 's', 7, 'S', 'I', 'P', '+', 'D', '2', 'U', 0, 0xC0, 0x0C}),
                A(kHost, "10.0.0.1")},
            {"1 10.0.0.1:5060"}, {"NAPTR example.test", "SRV _sip._udp.example.test", "A example.test"}},

        // SRV targets in answer order, extra address records skipped; CNAME before A skipped.
        LocateCase{"srv_in_answer_order", "sip:example.test",
            {Srv("_sip._udp.example.test", 20, "b.test", 5070), Srv("_sip._udp.example.test", 10, "a.test", 5080),
                SrvExtraA("_sip._udp.example.test", "10.9.9.9"), A("a.test", "10.0.0.1"), A("b.test", "10.0.0.2"),
                A(kHost, "10.0.0.3")},
            {"1 10.0.0.2:5070", "1 10.0.0.1:5080"},
            {"NAPTR example.test", "SRV _sip._udp.example.test", "A b.test", "A a.test"}},
        LocateCase{"cname_before_a_skipped", "sip:example.test:5070",
            {Cname(kHost, "real.test"), A(kHost, "10.0.0.9"), A(kHost, "10.0.0.8")},
            {"1 10.0.0.9:5070", "1 10.0.0.8:5070"}, {"A example.test"}},

        // Without NAPTR records: the SRV names of the URI's transport, then A with its default port.
        LocateCase{"sip_asks_udp_srv_only", "sip:example.test", {A(kHost, "10.0.0.1")}, {"1 10.0.0.1:5060"},
            {"NAPTR example.test", "SRV _sip._udp.example.test", "A example.test"}},
        LocateCase{"tcp_asks_tcp_srv_only", "sip:example.test;transport=TCP", {A(kHost, "10.0.0.1")},
            {"2 10.0.0.1:5060"}, {"NAPTR example.test", "SRV _sip._tcp.example.test", "A example.test"}},
        LocateCase{"sips_asks_sips_srv_only", "sips:example.test", {A(kHost, "10.0.0.1")}, {"3 10.0.0.1:5061"},
            {"NAPTR example.test", "SRV _sips._tcp.example.test", "A example.test"}},
        LocateCase{"tls_parameter_asks_sips_srv", "sip:example.test;transport=tls", {A(kHost, "10.0.0.1")},
            {"3 10.0.0.1:5061"}, {"NAPTR example.test", "SRV _sips._tcp.example.test", "A example.test"}},
        LocateCase{"sctp_asks_no_srv", "sip:example.test;transport=sctp", {A(kHost, "10.0.0.1")},
            {"4 10.0.0.1:5060"}, {"NAPTR example.test", "A example.test"}},
        LocateCase{"unknown_transport_asks_all_three", "sip:example.test;transport=xyz", {A(kHost, "10.0.0.1")},
            {"0 10.0.0.1:5060"},
            {"NAPTR example.test", "SRV _sip._udp.example.test", "SRV _sip._tcp.example.test",
                "SRV _sips._tcp.example.test", "A example.test"}},
        LocateCase{"all_three_srv_in_turn_without_a", "sip:example.test;transport=xyz",
            {Srv("_sip._udp.example.test", 0, "u.test", 5060), Srv("_sips._tcp.example.test", 0, "s.test", 5061),
                A("u.test", "10.0.0.1"), A("s.test", "10.0.0.3"), A(kHost, "10.0.0.9")},
            {"1 10.0.0.1:5060", "3 10.0.0.3:5061"},
            {"NAPTR example.test", "SRV _sip._udp.example.test", "A u.test", "SRV _sip._tcp.example.test",
                "SRV _sips._tcp.example.test", "A s.test"}},
        LocateCase{"nothing_anywhere", "sip:example.test", {}, {},
            {"NAPTR example.test", "SRV _sip._udp.example.test", "A example.test"}}),
    [](const auto& info) { return std::string(info.param.what); });

// The URI transport: the parameter's code when present and not empty, else by scheme.
// Targets the process's route locates on the clause queue, without the pool: exactly those
// for which locate_server asks the resolver nothing, with the same addresses.
TEST(SipLocateAtOnceTest, OnlyTargetsNeedingNoResolverAreLocatedAtOnce)
{
    const struct {
        const char* uri;
        bool needs_resolver;
    } rows[] = {{"sip:a@10.0.0.7", false}, {"sip:a@10.0.0.7:5070;transport=tcp", false},
        {"sips:10.0.0.7", false}, {"sip:a@example.test;maddr=10.0.0.9", false},
        {"sip:a@example.test", true}, {"sip:a@example.test:5070", true},
        {"sip:a@10.0.0.7;maddr=relay.example.test", true}, {"sip:a@10.0.0.7:70000", false}};
    sip::set_request_route(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        const sip::uri target(sip::text_ref::of(row.uri));
        ASSERT_FALSE(target.whole.is_null());
        EXPECT_EQ(sip::needs_resolver(target), row.needs_resolver);
        FakeResolver resolver({});
        std::vector<sip::server_address> expected;
        (void)sip::locate_server(resolver, target, expected);
        std::vector<sip::server_address> found;
        EXPECT_EQ(sip::locate_uri_at_once(row.uri, found), !row.needs_resolver);
        if (!row.needs_resolver) {
            EXPECT_TRUE(resolver.queries.empty());
            EXPECT_EQ(Describe(found), Describe(expected));
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
    // A text that is no URI has no server, and nothing to look up either.
    std::vector<sip::server_address> none;
    EXPECT_TRUE(sip::locate_uri_at_once("not a uri", none));
    EXPECT_TRUE(none.empty());
}

TEST(SipLocateTransportTest, UriTransportTable)
{
    const struct {
        const char* uri;
        std::int32_t transport;
    } rows[] = {{"sip:h", sip::transport_udp}, {"sips:h", sip::transport_tls}, {"tel:+123", sip::transport_other},
        {"sip:h;transport=udp", sip::transport_udp}, {"sip:h;transport=TCP", sip::transport_tcp},
        {"sips:h;transport=tcp", sip::transport_tcp}, {"sip:h;transport=tls", sip::transport_tls},
        {"sip:h;transport=sctp", sip::transport_sctp}, {"sips:h;transport=other", sip::transport_other}};
    for (const auto& row : rows) {
        const sip::uri target(sip::text_ref::of(row.uri));
        EXPECT_EQ(sip::uri_transport(target), row.transport) << row.uri;
    }
    EXPECT_EQ(sip::default_port(sip::transport_udp), 5060);
    EXPECT_EQ(sip::default_port(sip::transport_tcp), 5060);
    EXPECT_EQ(sip::default_port(sip::transport_tls), 5061);
    EXPECT_EQ(sip::default_port(sip::transport_other), 5060);
}

// The NAPTR reader on its own: every field, and every way the data can lie about lengths.
TEST(SipNaptrTest, ParseTable)
{
    const struct {
        const char* what;
        std::uint16_t type;
        Bytes data;
        bool parses;
        const char* fields; // order/preference/flags/services/regexp/replacement
    } rows[] = {
        {"whole", 35, {0, 10, 1, 2, 1, 'S', 7, 'S', 'I', 'P', '+', 'D', '2', 'T', 3, '!', 'x', '!', 1, 'a', 2, 'b', 'c', 0},
            true, "10/258/S/SIP+D2T/!x!/a.bc"},
        {"root_replacement", 35, {0, 1, 0, 2, 0, 0, 0, 0}, true, "1/2////"},
        {"bytes_after_the_name_ignored", 35, {0, 1, 0, 2, 0, 0, 0, 1, 'a', 0, 9}, true, "1/2////a"},
        {"wrong_type", 33, {0, 1, 0, 2, 0, 0, 0, 0}, false, ""},
        {"shorter_than_seven", 35, {0, 1, 0, 2, 0, 0}, false, ""},
        {"seven_without_a_name", 35, {0, 1, 0, 2, 0, 0, 0}, false, ""},
        {"flags_length_128", 35, Bytes{0, 1, 0, 2, 0x80} + Bytes(128, 'a') + Bytes{0, 0, 0}, false, ""},
        {"services_length_past_end", 35, {0, 1, 0, 2, 0, 5, 'a', 'b', 0, 0}, false, ""},
        {"regexp_length_past_end", 35, {0, 1, 0, 2, 0, 0, 3, 'a', 'b'}, false, ""},
        {"label_length_128", 35, Bytes{0, 1, 0, 2, 0, 0, 0, 0x80} + Bytes(128, 'a') + Bytes{0}, false, ""},
        {"compression_pointer", 35, {0, 1, 0, 2, 0, 0, 0, 1, 'a', 0xC0, 0x0C}, false, ""},
        {"label_past_end", 35, {0, 1, 0, 2, 0, 0, 0, 4, 'a', 'b', 0}, false, ""},
        {"no_terminating_zero", 35, {0, 1, 0, 2, 0, 0, 0, 1, 'a'}, false, ""},
    };
    for (const auto& row : rows) {
        sip::naptr_record record;
        const bool parsed = sip::parse_naptr(row.type, row.data.data(), row.data.size(), record);
        EXPECT_EQ(parsed, row.parses) << row.what;
        if (parsed && row.parses) {
            const std::string fields = std::to_string(record.order) + "/" + std::to_string(record.preference) + "/" +
                                       record.flags + "/" + record.services + "/" + record.regexp + "/" +
                                       record.replacement;
            EXPECT_EQ(fields, row.fields) << row.what;
        }
    }
}

// The same path over the real resolver and a real server.
TEST(SipLocateDnsmasqTest, LocatesThroughARealServer)
{
    Testing::DnsmasqServer server({"--local=/test/",
        "--naptr-record=example.test,20,10,s,SIP+D2U,,_sip._udp.example.test",
        "--naptr-record=example.test,10,50,s,SIP+D2T,,_sip._tcp.example.test",
        "--srv-host=_sip._udp.example.test,u.example.test,5070", "--srv-host=_sip._tcp.example.test,t.example.test,5080",
        "--host-record=u.example.test,127.0.0.11", "--host-record=t.example.test,127.0.0.12",
        "--cname=alias.test,u.example.test", "--host-record=plain.test,127.0.0.13",
        "--srv-host=_sip._udp.srv.test,plain.test,5099"});
    Platform::Dns::StubResolver resolver({server.Address(), server.Port()});
    const struct {
        const char* uri;
        std::vector<std::string> addresses;
    } rows[] = {
        {"sip:example.test", {"2 127.0.0.12:5080", "1 127.0.0.11:5070"}},
        {"sip:alias.test:5090", {"1 127.0.0.11:5090"}},
        {"sip:srv.test", {"1 127.0.0.13:5099"}},
        {"sip:plain.test;transport=tcp", {"2 127.0.0.13:5060"}},
        {"sip:none.test", {}},
    };
    for (const auto& row : rows) {
        const sip::uri target(sip::text_ref::of(row.uri));
        std::vector<sip::server_address> result;
        EXPECT_EQ(sip::locate_server(resolver, target, result), !row.addresses.empty()) << row.uri;
        EXPECT_EQ(Describe(result), row.addresses) << row.uri;
    }
}

} // namespace
