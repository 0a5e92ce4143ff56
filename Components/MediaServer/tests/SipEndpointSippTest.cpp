// The SIP endpoint against sipp on 127.0.0.1, over UDP and TCP, on the real clock: calls taken
// by the handler of anonymous calls and answered, rung and cancelled by a fake call control,
// and the requests the endpoint refuses outside a dialog. Each run is judged by sipp's exit
// code and by what call control was told. A missing sipp fails every case.
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/utils/digest.h"
#include "Testing/CannedRtpSession.h"
#include "Testing/FakeCallControl.h"
#include "Testing/SipEndpointHost/SipEndpointHost.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SipPeer/MediaRuntime.h"
#include "Testing/SipPeer/SipPeer.h"
#include "Testing/SipPeer/SipPeerRoute.h"
#include "Testing/DnsmasqServer.h"
#include "Platform/Dns/StubResolver.h"
#include "Platform/EventLog/EventLog.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/remote_registration.h"
#include "Components/MediaServer/sipendpoint/sip_phone.h"
#include "Testing/RunProgram.h"
#include "Testing/SippRunner.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Testing::FakeCallControl;

std::filesystem::path ScenarioDir() { return SIPP_SCENARIO_DIR; }

struct Case {
    const char* name;
    const char* scenario;
    const char* transport;
    FakeCallControl::Cue cue;
    bool anonymousCalls;
    std::vector<std::string> events; // what the one call's sink was told; empty: no call
    int descriptions = -1;           // the remote SDPs the sessions took (-1: not counted)
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SipEndpointSippBase : public ::testing::Test {
protected:
    // A call from one sipp to another through the endpoint, each scenario judged by its exit
    // code and the call by what the call control was told.
    void ExpectRelayedCall(const char* calleeScenario, const char* callerScenario)
    {
        Start(FakeCallControl::Cue::Nothing, true);
        const std::uint16_t calleePort = Testing::FreeLoopbackPort();
        control.RelayTo("sip:callee@127.0.0.1:" + std::to_string(calleePort));
        Testing::SippRun callee({.scenario = ScenarioDir() / calleeScenario, .localPort = calleePort});
        Testing::SippRun caller({.scenario = ScenarioDir() / callerScenario,
                                 .localPort = Testing::FreeLoopbackPort(),
                                 .remotePort = host.Port(sip::transport_udp)});
        ASSERT_EQ(callee.Wait(), 0) << callee.Report();
        ASSERT_EQ(caller.Wait(), 0) << caller.Report();
        const std::vector<std::string> expected{"media", "connected", "released"};
        EXPECT_EQ(EventsOnceThey(expected), expected);
    }

    void Start(FakeCallControl::Cue cue, bool anonymousCalls, const std::function<void()>& configure = {})
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        Testing::WriteEndpointConfiguration({{sip::transport_udp, 0}, {sip::transport_tcp, 0}}, {"127.0.0.1"},
                                            anonymousCalls);
        if (configure)
            configure();
        ASSERT_TRUE(runtime.Start());
        control.cue = cue;
        Platform::HRESULT started = Platform::E_FAIL;
        ASSERT_TRUE(runtime.Call([&] { started = host.Start(); }));
        ASSERT_EQ(started, Platform::S_OK);
    }
    void TearDown() override
    {
        EXPECT_TRUE(runtime.Call([&] {
            for (auto& call : control.Calls())
                call.leg->disconnect(0);
            control.Calls().clear();
            host.Stop();
            // The endpoint's stop leaves its registrations running; the test's end does not.
            for (const auto& [key, registration] : sip_endpoint::remote_registration_map())
                while (registration->running())
                    registration->stop();
            sip_endpoint::remote_registration_map().clear();
        }));
        runtime.Stop();
    }
    // What the first call's sink was told, once it is `expected` (the last message sipp
    // sent may still be on its way through the main queue).
    std::vector<std::string> EventsOnceThey(const std::vector<std::string>& expected)
    {
        std::vector<std::string> events;
        Testing::Eventually([&] {
            runtime.Call([&] { events = control.Calls().empty() ? std::vector<std::string>{} : control.Events(0); });
            return events == expected;
        });
        return events;
    }

    Testing::MediaRuntime runtime;
    Testing::CannedRtpSessions sessions;
    FakeCallControl control;
    Testing::SipEndpointHost host;
};

class SipEndpointSipp : public SipEndpointSippBase, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { Start(GetParam().cue, GetParam().anonymousCalls); }
};

TEST_P(SipEndpointSipp, GoesThroughTheScenario)
{
    const Case& c = GetParam();
    Testing::SippRun sipp({.scenario = ScenarioDir() / c.scenario,
                           .transport = c.transport,
                           .localPort = Testing::FreeLoopbackPort(),
                           .remotePort = host.Port(c.transport == std::string("t1") ? sip::transport_tcp
                                                                                     : sip::transport_udp)});
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    EXPECT_EQ(EventsOnceThey(c.events), c.events);
    if (c.descriptions >= 0) {
        std::size_t taken = 0;
        ASSERT_TRUE(runtime.Call([&] { taken = sessions.taken.size(); }));
        EXPECT_EQ(taken, static_cast<std::size_t>(c.descriptions));
    }
}

// One sipp calls another through the endpoint: the relayed call is rung and answered as
// the callee does it, and the caller's hang-up reaches the callee.
TEST_F(SipEndpointSippBase, ACallIsRelayedFromOneSippToAnother)
{
    ExpectRelayedCall("invite_answer_server.xml", "invite_call_client.xml");
}

// The callee hangs up as soon as it has the endpoint's ACK, while the caller's ACK is still
// 200 ms away: the endpoint's BYE to the caller waits for that ACK.
TEST_F(SipEndpointSippBase, ARelayedCallEndedByTheCalleeReachesTheCallerAfterItsAck)
{
    ExpectRelayedCall("invite_hang_up_server.xml", "invite_late_ack_client.xml");
}

// The records change and the media service's reload control comes: the UDP listener kept
// (port 0 in its record) stays on its port, the TCP one goes, a UDP one on a given port opens.
TEST_F(SipEndpointSippBase, TheReloadControlOpensAndClosesListeners)
{
    Start(FakeCallControl::Cue::Nothing, true);
    Testing::SipEndpointService service(runtime, host);
    ASSERT_TRUE(service.Running());
    const std::uint16_t kept = host.Port(sip::transport_udp);
    const std::uint16_t closed = host.Port(sip::transport_tcp);
    const std::uint16_t added = Testing::FreeLoopbackPort();
    auto options = [&](const char* transport, std::uint16_t port) {
        Testing::SippRun sipp({.scenario = ScenarioDir() / "options_answered_client.xml",
                               .transport = transport,
                               .localPort = Testing::FreeLoopbackPort(),
                               .remotePort = port});
        return std::make_pair(sipp.Wait(), sipp.Report());
    };
    const auto tcpBefore = options("t1", closed);
    ASSERT_EQ(tcpBefore.first, 0) << tcpBefore.second;

    Testing::WriteEndpointConfiguration({{sip::transport_udp, 0}, {sip::transport_udp, added}}, {"127.0.0.1"}, true);
    msc::SendVoxcoreReload();

    std::vector<sip::transport_address> listeners;
    ASSERT_TRUE(runtime.Call([&] { listeners = host.Listeners(); }));
    std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;
    for (const sip::transport_address& a : listeners)
        seen.emplace_back(a.kind, ntohs(a.address.sin_port));
    std::sort(seen.begin(), seen.end());
    std::vector<std::pair<std::uint32_t, std::uint16_t>> expected{{sip::transport_udp, kept},
                                                                  {sip::transport_udp, added}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    for (const std::uint16_t port : {kept, added}) {
        const auto udp = options("u1", port);
        EXPECT_EQ(udp.first, 0) << udp.second;
    }
    EXPECT_NE(options("t1", closed).first, 0);
}

// Calls in from a trunk: a route of pbx.example whose target is 127.0.0.1 (9xxx, prefix 0,
// three digits forwarded, so its callers 0xxx reach call control as 9xxx). From the target
// the call is taken as it is; the same INVITE from 127.0.0.2 must prove the route's account.
struct TrunkCase {
    const char* name;
    const char* scenario;
    const char* localIp;
    std::vector<std::string> account; // sipp's -au and -ap
    FakeCallControl::Cue cue;
    std::vector<std::string> events; // the one call's; empty: no call
};

void PrintTo(const TrunkCase& c, std::ostream* out) { *out << c.name; }

class SipEndpointTrunkSipp : public SipEndpointSippBase, public ::testing::WithParamInterface<TrunkCase> {
protected:
    void SetUp() override
    {
        msc::sip_route route;
        route.label = "trunk";
        route.dpattern = "9xxx";
        route.prefix = "0";
        route.forward_digits = 3;
        route.forward_extra = false;
        route.session_target = "127.0.0.1";
        route.session_target_port = 5060;
        route.address_context = "pbx.example";
        route.account = {"", "trunk", "pbx.example", HashOf("trunk", "pbx.example", "secret")};
        route.allow_outbound = false;
        Testing::WriteSipRoute(route);
        Start(GetParam().cue, false);
    }
public:
    static std::string HashOf(const char* user, const char* realm, const char* password)
    {
        const digest::hex ha1 = digest::user_ha1(user, realm, password);
        return std::string(ha1.data(), ha1.size());
    }
};

TEST_P(SipEndpointTrunkSipp, GoesThroughTheScenario)
{
    const TrunkCase& c = GetParam();
    std::vector<std::string> options{"-i", c.localIp};
    options.insert(options.end(), c.account.begin(), c.account.end());
    Testing::SippRun sipp({.scenario = ScenarioDir() / c.scenario,
                           .localPort = Testing::FreeLoopbackPort(),
                           .remotePort = host.Port(sip::transport_udp),
                           .options = options});
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    EXPECT_EQ(EventsOnceThey(c.events), c.events);
    std::vector<std::pair<std::string, std::string>> numbers;
    ASSERT_TRUE(runtime.Call([&] {
        for (const auto& call : control.Calls())
            numbers.emplace_back(call.info.called_address, call.info.calling_address);
    }));
    using Numbers = std::vector<std::pair<std::string, std::string>>;
    const Numbers expected = c.events.empty() ? Numbers{} : Numbers{{"7000", "9555"}};
    EXPECT_EQ(numbers, expected);
}

// Calls out through the outbound routes, placed as the media service's "Dial" does.
class SipEndpointRouteOutSipp : public SipEndpointSippBase {
protected:
    static msc::sip_route OutRoute(const char* label, std::uint16_t port, std::int32_t priority)
    {
        msc::sip_route route;
        route.label = label;
        route.dpattern = "9xxx";
        route.prefix = "0";
        route.forward_digits = 3;
        route.forward_extra = false;
        route.session_target = "127.0.0.1";
        route.session_target_port = port;
        route.address_context = "pbx.example";
        route.block_caller_id = true;
        route.caller_id_replacement = "anonymous";
        route.account = {"", "trunk", "pbx.example", SipEndpointTrunkSipp::HashOf("trunk", "pbx.example", "secret")};
        route.priority = priority;
        route.allow_inbound = false;
        return route;
    }
    // Places 9123 from 100 "Ivan", waits until it is answered, then hangs up.
    std::vector<std::string> PlaceAndHangUp()
    {
        bool placed = false;
        EXPECT_TRUE(runtime.Call([&] { placed = control.Place({"9123", "", "100", "Ivan"}); }));
        EXPECT_TRUE(placed);
        std::vector<std::string> events;
        Testing::Eventually([&] {
            runtime.Call([&] { events = control.Calls().empty() ? std::vector<std::string>{} : control.Events(0); });
            return std::find(events.begin(), events.end(), "connected") != events.end();
        });
        EXPECT_TRUE(runtime.Call([&] { control.Calls().at(0).leg->disconnect(0); }));
        runtime.Call([&] { events = control.Events(0); });
        return events;
    }
};

// The far end sees the forwarded number and the blocked caller's replacement, challenges, and
// checks the route's account (sipp's verifyauth): a wrong one would end the call unanswered.
TEST_F(SipEndpointRouteOutSipp, ACallOutCarriesTheForwardedNumberAndAnswersTheChallenge)
{
    const std::uint16_t port = Testing::FreeLoopbackPort();
    Testing::WriteSipRoute(OutRoute("out", port, 0));
    Start(FakeCallControl::Cue::Nothing, false);
    Testing::SippRun far({.scenario = ScenarioDir() / "trunk_challenge_server.xml", .localPort = port});
    const std::vector<std::string> events = PlaceAndHangUp();
    ASSERT_EQ(far.Wait(), 0) << far.Report();
    EXPECT_EQ(events, (std::vector<std::string>{"media", "alerting", "connected", "released"}));
}

// Two routes serve 9123: the one of higher priority answers 503, and the hunt goes on to the
// other, which answers.
TEST_F(SipEndpointRouteOutSipp, AHuntPassesFromA503ToTheNextRoute)
{
    const std::uint16_t busyPort = Testing::FreeLoopbackPort();
    const std::uint16_t freePort = Testing::FreeLoopbackPort();
    msc::sip_route busy = OutRoute("busy", busyPort, 10);
    msc::sip_route free = OutRoute("free", freePort, 5);
    busy.account.hash = free.account.hash = SipEndpointTrunkSipp::HashOf("trunk", "pbx.example", "unused");
    Testing::WriteSipRoute(busy);
    Testing::WriteSipRoute(free);
    Start(FakeCallControl::Cue::Nothing, false);
    Testing::SippRun unavailable({.scenario = ScenarioDir() / "invite_unavailable_server.xml", .localPort = busyPort});
    Testing::SippRun answering({.scenario = ScenarioDir() / "invite_answer_server.xml", .localPort = freePort});
    const std::vector<std::string> events = PlaceAndHangUp();
    ASSERT_EQ(unavailable.Wait(), 0) << unavailable.Report();
    ASSERT_EQ(answering.Wait(), 0) << answering.Report();
    EXPECT_NE(std::find(events.begin(), events.end(), "connected"), events.end());
    EXPECT_EQ(events.back(), "released");
}

// sipp as the remote registrar, reached through the outbound proxy: it challenges, checks the
// account's answer (verifyauth), grants 2 seconds, and takes the refresh in the same call.
TEST_F(SipEndpointSippBase, ARegistrationAnswersTheRegistrarsChallengeAndRefreshes)
{
    const std::uint16_t port = Testing::FreeLoopbackPort();
    Testing::SippRun registrar({.scenario = ScenarioDir() / "register_registrar_server.xml", .localPort = port});
    Start(FakeCallControl::Cue::Nothing, false, [port] {
        msc::sip_remote_registration record;
        record.label = "provider";
        record.dpattern = "9";
        record.username = "kelvo";
        record.domain = "sipp.test";
        record.outbound_proxy = "sip:127.0.0.1:" + std::to_string(port);
        record.account = {"", "kelvo", "sipp.test", SipEndpointTrunkSipp::HashOf("kelvo", "sipp.test", "kelvo-secret")};
        const msc::reg_record directory = msc::node<msc::schema::remote_registrations_tag>(
            msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        msc::save(record, msc::add<msc::schema::remote_registrations_tag>(directory, record.label));
    });
    ASSERT_EQ(registrar.Wait(), 0) << registrar.Report();
    bool published = false;
    EXPECT_TRUE(runtime.Call([&] { published = sip_endpoint::remote_registration_map().at("kelvo@sipp.test")->published(); }));
    EXPECT_TRUE(published);
}

// The registrar calls the registered Contact: the INVITE reaches call control by the
// registration's rinstance value, with the pattern before the caller's number, and is
// answered and ended. The domain names sipp's address itself, so the Contact carries the
// endpoint's listener port.
TEST_F(SipEndpointSippBase, TheRegistrarsCallToTheRegisteredContactReachesCallControl)
{
    const std::uint16_t port = Testing::FreeLoopbackPort();
    Testing::SippRun registrar({.scenario = ScenarioDir() / "register_registrar_invite_server.xml", .localPort = port});
    Start(FakeCallControl::Cue::AlertThenConnect, false, [port] {
        msc::sip_remote_registration record;
        record.label = "provider";
        record.dpattern = "9";
        record.username = "kelvo";
        record.domain = "127.0.0.1:" + std::to_string(port);
        record.account = {"", "kelvo", "sipp.test", SipEndpointTrunkSipp::HashOf("kelvo", "sipp.test", "kelvo-secret")};
        const msc::reg_record directory = msc::node<msc::schema::remote_registrations_tag>(
            msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        msc::save(record, msc::add<msc::schema::remote_registrations_tag>(directory, record.label));
    });
    ASSERT_EQ(registrar.Wait(), 0) << registrar.Report();
    EXPECT_EQ(EventsOnceThey({"media", "connected", "released"}),
              (std::vector<std::string>{"media", "connected", "released"}));
    cc::call_info info;
    EXPECT_TRUE(runtime.Call([&] { info = control.Calls().at(0).info; }));
    EXPECT_EQ(info.calling_address, "95550100");
    EXPECT_EQ(info.called_address, "kelvo");
}

// A call placed through the registration reaches the provider with the pattern cut off and
// the address of record as From, and answers its 407 with the account (sipp's verifyauth).
TEST_F(SipEndpointSippBase, ACallThroughTheRegistrationAnswersTheProxysChallenge)
{
    const std::uint16_t port = Testing::FreeLoopbackPort();
    Testing::SippRun provider(
        {.scenario = ScenarioDir() / "register_registrar_call_out_server.xml", .localPort = port, .calls = 2});
    const std::string key = "kelvo@127.0.0.1:" + std::to_string(port);
    Start(FakeCallControl::Cue::Nothing, false, [port] {
        msc::sip_remote_registration record;
        record.label = "provider";
        record.dpattern = "9";
        record.username = "kelvo";
        record.domain = "127.0.0.1:" + std::to_string(port);
        record.account = {"", "kelvo", "sipp.test", SipEndpointTrunkSipp::HashOf("kelvo", "sipp.test", "kelvo-secret")};
        const msc::reg_record directory = msc::node<msc::schema::remote_registrations_tag>(
            msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        msc::save(record, msc::add<msc::schema::remote_registrations_tag>(directory, record.label));
    });
    Testing::Eventually([&] {
        bool published = false;
        runtime.Call([&] { published = sip_endpoint::remote_registration_map().at(key)->published(); });
        return published;
    });
    bool placed = false;
    ASSERT_TRUE(runtime.Call([&] { placed = control.Place({"95551234", "", "100", "Ivan"}); }));
    ASSERT_TRUE(placed);
    std::vector<std::string> events;
    Testing::Eventually([&] {
        runtime.Call([&] { events = control.Events(0); });
        return std::find(events.begin(), events.end(), "connected") != events.end();
    });
    EXPECT_TRUE(runtime.Call([&] { control.Calls().at(0).leg->disconnect(0); }));
    ASSERT_EQ(provider.Wait(), 0) << provider.Report();
    runtime.Call([&] { events = control.Events(0); });
    EXPECT_EQ(events, (std::vector<std::string>{"media", "alerting", "connected", "released"}));
}

// No outbound proxy: the registrar of the domain is found through its SRV record, served by
// a dnsmasq on loopback, and the registration goes through the challenge and a refresh.
TEST_F(SipEndpointSippBase, TheDomainsRegistrarIsFoundThroughItsSrvRecord)
{
    const std::uint16_t port = Testing::FreeLoopbackPort();
    Testing::DnsmasqServer dns({"--local=/test/", "--srv-host=_sip._udp.sipp.test,host.sipp.test," + std::to_string(port),
                                "--host-record=host.sipp.test,127.0.0.1"});
    Testing::SipPeerRoute route(std::make_shared<Testing::SipPeerCounts>());
    route.SetResolver(std::make_shared<Platform::Dns::StubResolver>(
        Platform::Dns::StubResolverOptions{.server = dns.Address(), .port = dns.Port()}));
    sip::set_request_route(&route);
    Testing::SippRun registrar({.scenario = ScenarioDir() / "register_registrar_server.xml", .localPort = port});
    Start(FakeCallControl::Cue::Nothing, false, [] {
        msc::sip_remote_registration record;
        record.label = "provider";
        record.dpattern = "9";
        record.username = "kelvo";
        record.domain = "sipp.test";
        record.account = {"", "kelvo", "sipp.test", SipEndpointTrunkSipp::HashOf("kelvo", "sipp.test", "kelvo-secret")};
        const msc::reg_record directory = msc::node<msc::schema::remote_registrations_tag>(
            msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        msc::save(record, msc::add<msc::schema::remote_registrations_tag>(directory, record.label));
    });
    const int exit = registrar.Wait();
    // The route goes before the test's end stops the endpoint.
    EXPECT_TRUE(runtime.Call([&] {
        for (const auto& [key, registration] : sip_endpoint::remote_registration_map())
            while (registration->running())
                registration->stop();
        sip_endpoint::remote_registration_map().clear();
        sip::set_request_route(nullptr);
    }));
    ASSERT_EQ(exit, 0) << registrar.Report();
}

INSTANTIATE_TEST_SUITE_P(
    Trunk, SipEndpointTrunkSipp,
    ::testing::Values(
        TrunkCase{"FromTheTargetHungUpByTheTrunk", "trunk_call_client.xml", "127.0.0.1", {},
                  FakeCallControl::Cue::AlertThenConnect, {"media", "connected", "released"}},
        TrunkCase{"FromTheTargetHungUpByCallControl", "trunk_hung_up_client.xml", "127.0.0.1", {},
                  FakeCallControl::Cue::ConnectThenHangUp, {"media", "connected", "released"}},
        TrunkCase{"FromAnotherAddressAWrongPasswordIsChallengedAgain", "trunk_auth_refused_client.xml", "127.0.0.2",
                  {"-au", "trunk", "-ap", "wrong"}, FakeCallControl::Cue::AlertThenConnect, {}},
        TrunkCase{"FromAnotherAddressTheRoutesAccountIsTaken", "trunk_auth_accepted_client.xml", "127.0.0.2",
                  {"-au", "trunk", "-ap", "secret"}, FakeCallControl::Cue::AlertThenConnect,
                  {"media", "connected", "released"}}),
    [](const ::testing::TestParamInfo<TrunkCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SipEndpointSipp,
    ::testing::Values(
        Case{"CallAnsweredThenHungUpOverUdp", "invite_call_client.xml", "u1", FakeCallControl::Cue::AlertThenConnect,
             true, {"media", "connected", "released"}},
        Case{"CallAnsweredThenHungUpOverTcp", "invite_call_client.xml", "t1", FakeCallControl::Cue::AlertThenConnect,
             true, {"media", "connected", "released"}},
        Case{"CallAnsweredThenHungUpByCallControlOverUdp", "invite_hung_up_client.xml", "u1",
             FakeCallControl::Cue::ConnectThenHangUp, true, {"media", "connected", "released"}},
        Case{"CallAnsweredThenHungUpByCallControlOverTcp", "invite_hung_up_client.xml", "t1",
             FakeCallControl::Cue::ConnectThenHangUp, true, {"media", "connected", "released"}},
        // The caller's ACK leaves 200 ms after the 200, and call control hangs up at once:
        // a BYE before that ACK fails sipp's call.
        Case{"CallHungUpByCallControlWaitsForALateAckOverUdp", "invite_late_ack_client.xml", "u1",
             FakeCallControl::Cue::ConnectThenHangUp, true, {"media", "connected", "released"}},
        Case{"CallHungUpByCallControlWaitsForALateAckOverTcp", "invite_late_ack_client.xml", "t1",
             FakeCallControl::Cue::ConnectThenHangUp, true, {"media", "connected", "released"}},
        Case{"RingingCallCancelledOverUdp", "invite_cancel_client.xml", "u1", FakeCallControl::Cue::Alert, true,
             {"media", "released"}},
        Case{"RingingCallCancelledOverTcp", "invite_cancel_client.xml", "t1", FakeCallControl::Cue::Alert, true,
             {"media", "released"}},
        Case{"OfferInThe200AnswerInTheAckReInvitesGlareAndOptionsOverUdp", "invite_dialog_requests_client.xml", "u1",
             FakeCallControl::Cue::AlertThenConnect, true, {"media", "connected", "released"},
             3 /* the answer in the ACK, the re-INVITE's offer, the answer in the last ACK; not the refused one */},
        Case{"OfferInThe200AnswerInTheAckReInvitesGlareAndOptionsOverTcp", "invite_dialog_requests_client.xml", "t1",
             FakeCallControl::Cue::AlertThenConnect, true, {"media", "connected", "released"}, 3},
        Case{"InviteFromAnUnknownLocalAccountIsChallenged", "invite_unknown_account_client.xml", "u1",
             FakeCallControl::Cue::Nothing, false, {}},
        Case{"OptionsOutsideADialogGets200WithAllowOverUdp", "options_answered_client.xml", "u1",
             FakeCallControl::Cue::Nothing, true, {}},
        Case{"OptionsOutsideADialogGets200WithAllowOverTcp", "options_answered_client.xml", "t1",
             FakeCallControl::Cue::Nothing, true, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The phone's stored binding, read from the store as the next load would.
msc::sip_phone StoredPhone(const std::string& label)
{
    msc::reg_record record;
    EXPECT_TRUE(msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), label, record));
    return msc::load_sip_phone(record);
}

// The phone record "sippphone" for number 7001, whose account 7001 in realm pbx.example has
// the password "secret" (sipp's -au and -ap).
void AddSippPhone()
{
    msc::sip_phone phone = msc::new_sip_phone("sippphone");
    phone.dpattern = "7001";
    phone.account = {"", "7001", "pbx.example", SipEndpointTrunkSipp::HashOf("7001", "pbx.example", "secret")};
    (void)msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()), phone);
}

} // namespace

// baresip as a phone of the registrar: it registers with Digest and its binding is stored;
// a call placed to its number rings it and it answers (answermode auto); a second baresip of
// the same account, which does not register, calls an extension and is challenged on its
// INVITE, and the call reaches call control with the phone's number; when the first quits it
// unregisters and the stored binding is no longer active.
TEST_F(SipEndpointSippBase, BaresipRegistersIsCalledAndCallsAnExtension)
{
    ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    msc::sip_phone phone = msc::new_sip_phone("bare");
    phone.dpattern = "7001";
    phone.account = {"", "7001", "pbx.example", std::string(digest::view(digest::user_ha1("7001", "pbx.example", "secret")))};
    (void)msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()), phone);
    Start(FakeCallControl::Cue::AlertThenConnect, false);
    const std::string where = "127.0.0.1:" + std::to_string(host.Port(sip::transport_udp));

    Testing::BaresipRun registered({.account = "<sip:7001@" + where + ";transport=udp>;auth_pass=secret;regint=60;answermode=auto",
                                    .runFor = std::chrono::seconds(5)});
    ASSERT_TRUE(Testing::Eventually([&] { return !StoredPhone("bare").contact.empty(); })) << registered.Output();
    const msc::sip_phone bound = StoredPhone("bare");
    EXPECT_GT(bound.expires, sip_endpoint::wall_now());
    EXPECT_NE(bound.contact.find("@127.0.0.1:"), std::string::npos) << bound.contact;
    // As an operator sees it: the binding in an export of the phone's record.
    const Testing::TempDirectory exported("kelvo-reg-export");
    const std::string file = (exported.Path() / "bare.reg").string();
    const Testing::ProgramRun run = Testing::RunProgram(
        KELVO_REG_TOOL, {"export", "HKLM\\" + std::string(msc::configuration_root_path) + "\\dialplan\\sip_phones\\bare", file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"contact\"=\"" + bound.contact + "\""), std::string::npos) << text;
    // The phone is published once the stored binding's answer has gone.
    EXPECT_TRUE(Testing::Eventually([&] {
        bool published = false;
        runtime.Call([&] { published = !sip_endpoint::outbound_route_table::select("7001").empty(); });
        return published;
    }));

    bool placed = false;
    ASSERT_TRUE(runtime.Call([&] { placed = control.Place({"7001", "", "100", "Ivan"}); }));
    ASSERT_TRUE(placed);
    std::vector<std::string> events;
    EXPECT_TRUE(Testing::Eventually([&] {
        runtime.Call([&] { events = control.Events(0); });
        return std::find(events.begin(), events.end(), "connected") != events.end();
    })) << registered.Output();
    EXPECT_TRUE(runtime.Call([&] { control.Calls().at(0).leg->disconnect(0); }));

    Testing::BaresipRun caller({.account = "<sip:7001@" + where + ";transport=udp>;auth_pass=secret;regint=0",
                                .commands = {"/dial sip:7000@" + where},
                                .runFor = std::chrono::seconds(3)});
    cc::call_info reported;
    EXPECT_TRUE(Testing::Eventually([&] {
        runtime.Call([&] {
            if (control.Calls().size() > 1)
                reported = control.Calls()[1].info;
        });
        return !reported.calling_address.empty();
    })) << caller.Output();
    EXPECT_EQ(reported.calling_address, "7001");
    EXPECT_EQ(reported.called_address, "7000");
    EXPECT_EQ(caller.Wait(), 0) << caller.Output();
    const std::string caller_output = caller.Output();
    EXPECT_NE(caller_output.find("SIP/2.0 401"), std::string::npos) << "the INVITE was challenged\n" << caller_output;
    EXPECT_NE(caller_output.find("Call established"), std::string::npos) << caller_output;

    EXPECT_EQ(registered.Wait(), 0) << registered.Output();
    EXPECT_TRUE(Testing::Eventually([&] { return StoredPhone("bare").expires <= sip_endpoint::wall_now(); }))
        << "the binding is still active after baresip unregistered\n" << registered.Output();
}

// sipp as a phone of the registrar: a wrong password is challenged again and binds nothing;
// the account's password binds sipp's contact.
TEST_F(SipEndpointSippBase, SippRegistersOnlyWithTheAccountsPassword)
{
    AddSippPhone();
    Start(FakeCallControl::Cue::Nothing, false);
    struct Attempt {
        const char* scenario;
        const char* password;
        bool bound;
    };
    for (const Attempt& a : {Attempt{"register_refused_client.xml", "wrong", false},
                             Attempt{"register_accepted_client.xml", "secret", true}}) {
        SCOPED_TRACE(a.scenario);
        const std::uint16_t port = Testing::FreeLoopbackPort();
        Testing::SippRun sipp({.scenario = ScenarioDir() / a.scenario,
                               .localPort = port,
                               .remotePort = host.Port(sip::transport_udp),
                               .options = {"-au", "7001", "-ap", a.password}});
        ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
        EXPECT_EQ(StoredPhone("sippphone").contact,
                  a.bound ? "sip:7001@127.0.0.1:" + std::to_string(port) : std::string());
    }
}

// sipp guessing an account's password over the wire: ten wrong answers from one address hold
// the account's requests from there (the right password is refused 403 too) with one warning
// naming account and address, while its owner registers from another address at once.
TEST_F(SipEndpointSippBase, GuessedPasswordsAreHeldFromTheirAddressWithOneWarning)
{
    const auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    struct SinkRemoval {
        std::shared_ptr<Platform::EventLog::MemorySink> sink;
        ~SinkRemoval() { Platform::EventLog::RemoveSink(sink); }
    } removal{events};
    AddSippPhone();
    Start(FakeCallControl::Cue::Nothing, false);
    struct Attempt {
        const char* scenario;
        const char* password;
        const char* from;
        int calls;
    };
    const std::uint16_t port = Testing::FreeLoopbackPort();
    for (const Attempt& a : {Attempt{"register_refused_client.xml", "wrong", "127.0.0.1", 10},
                             Attempt{"register_held_client.xml", "secret", "127.0.0.1", 1},
                             Attempt{"register_accepted_client.xml", "secret", "127.0.0.2", 1}}) {
        SCOPED_TRACE(std::string(a.scenario) + " from " + a.from);
        Testing::SippRun sipp({.scenario = ScenarioDir() / a.scenario,
                               .localPort = port,
                               .remotePort = host.Port(sip::transport_udp),
                               .calls = a.calls,
                               .options = {"-au", "7001", "-ap", a.password},
                               .localHost = a.from});
        ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    }
    EXPECT_EQ(StoredPhone("sippphone").contact, "sip:7001@127.0.0.2:" + std::to_string(port));
    std::vector<std::string> warnings;
    for (const Platform::EventLog::EventEntry& entry : events->Entries())
        if (entry.type == Platform::EventLog::EventType::Warning && !entry.inserts.empty() &&
            entry.inserts.front().find("SIP authentication") != std::string::npos)
            warnings.push_back(entry.inserts.front());
    EXPECT_EQ(warnings, (std::vector<std::string>{"SIP authentication of account 7001 from 127.0.0.1 failed 10 times "
                                                  "within 60 seconds: its requests from there are refused for 60 "
                                                  "seconds"}));
}
