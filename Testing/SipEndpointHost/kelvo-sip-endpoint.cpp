// The SIP endpoint as a program for sipp runs and the benchmark: on 127.0.0.1 with the
// listeners given, every INVITE is taken by the handler of anonymous calls and handed to a
// fake call control that rings and answers it, or relays it to a SIP address and answers it
// as that callee does. Its RTP sessions are canned SDP. The configuration goes into the
// settings store under the state root (KELVO_ROOT), read again on the media service's reload
// control (158), under whose name the program is hosted. Runs until SIGINT or SIGTERM.
//
//   kelvo-sip-endpoint udp=5060 tcp=5060 [relay=sip:callee@127.0.0.1:5070]
//   kelvo-sip-endpoint udp=5060 tcp=5060 routes=10000 route_to=5070
//   kelvo-sip-endpoint udp=5060 tcp=5060 phones=4000
//
// With routes, calls are relayed through SIP routes instead: one inbound route takes the
// calls of a trunk at 127.0.0.1 (callers 0xxx, reported as 9xxx), and the outbound route
// table holds that many routes, of which only the one of 7xxx (priority 1) leads anywhere:
// to 127.0.0.1 at the route_to port. The others (8xxxx, one number each) are never
// chosen for 7xxx but are all in the table that each call's selection searches.
//
// With phones, that many SIP phone accounts are written for the registrar, in one
// transaction: numbers 20000, 20001 ..., each its own account name under the realm
// "127.0.0.1" with the password "secret".
//
// Prints one line "listening <kind> <port>" per listener once it serves.
// Exit codes: 0 after a signal, 1 when the runtime or the endpoint cannot start, 2 for bad
// arguments.
#include "Testing/CannedRtpSession.h"
#include "Testing/FakeCallControl.h"
#include "Testing/SipEndpointHost/SipEndpointHost.h"
#include "Testing/SipPeer/MediaRuntime.h"

#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/utils/digest.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <pthread.h>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: kelvo-sip-endpoint udp=<port> tcp=<port> [relay=<sip uri> | routes=<count> route_to=<port> |"
    " phones=<count>]\n";

// The phone accounts of the registrar's benchmark, written in one transaction.
void WritePhones(unsigned count)
{
    std::map<std::string, msc::sip_phone> phones;
    for (unsigned i = 0; i < count; ++i) {
        const std::string number = std::to_string(20000 + i);
        msc::sip_phone phone = msc::new_sip_phone("phone" + number);
        phone.dpattern = number;
        phone.account = {"", number, "127.0.0.1", std::string(digest::view(digest::user_ha1(number, "127.0.0.1", "secret")))};
        phones.emplace(phone.label, std::move(phone));
    }
    msc::save_directory<msc::schema::sip_phones_tag>(phones, msc::sip_phones_directory(msc::open_configuration_root()));
}

// The routes of the routed relay, written in one transaction.
void WriteRoutes(unsigned count, std::uint16_t target)
{
    using namespace msc::schema;
    auto route = [](std::string label, std::string pattern, std::string prefix, std::int32_t forward,
                    std::uint16_t port, bool inbound) {
        msc::sip_route r;
        r.label = std::move(label);
        r.dpattern = std::move(pattern);
        r.prefix = std::move(prefix);
        r.forward_digits = forward;
        r.forward_extra = false;
        r.session_target = "127.0.0.1";
        r.session_target_port = port;
        r.address_context = "127.0.0.1";
        r.account = {"", "trunk", "127.0.0.1", "00000000000000000000000000000000"};
        r.allow_inbound = inbound;
        r.allow_outbound = !inbound;
        r.priority = 1;
        return r;
    };
    std::map<std::string, msc::sip_route> routes;
    routes.emplace("trunk", route("trunk", "9xxx", "0", 3, 5060, true));
    routes.emplace("callee", route("callee", "7xxx", "", 4, target, false));
    for (unsigned i = 0; i + 1 < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "8%04u", i % 10000u);
        char label[24];
        std::snprintf(label, sizeof label, "other%05u", i);
        msc::sip_route other = route(label, number, "", 5, 9, false);
        other.priority = 0;
        routes.emplace(label, std::move(other));
    }
    const msc::reg_record dialplan = msc::node<dialplan_tag>(msc::open_configuration_root());
    msc::save_directory<sip_routes_tag>(routes, msc::node<sip_routes_tag>(dialplan));
}

bool ParsePort(std::string_view text, std::uint16_t& port)
{
    char* end = nullptr;
    const std::string copy(text);
    const unsigned long value = std::strtoul(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::uint32_t, std::uint16_t>> listeners;
    std::string relay;
    std::uint16_t routeCount = 0;
    std::uint16_t routeTo = 0;
    std::uint16_t phoneCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint16_t port = 0;
        if (arg.starts_with("routes=") && ParsePort(arg.substr(7), routeCount) && routeCount > 0) {
        } else if (arg.starts_with("phones=") && ParsePort(arg.substr(7), phoneCount) && phoneCount > 0) {
        } else if (arg.starts_with("route_to=") && ParsePort(arg.substr(9), routeTo) && routeTo > 0) {
        } else if (arg.starts_with("udp=") && ParsePort(arg.substr(4), port)) {
            listeners.emplace_back(sip::transport_udp, port);
        } else if (arg.starts_with("tcp=") && ParsePort(arg.substr(4), port)) {
            listeners.emplace_back(sip::transport_tcp, port);
        } else if (arg.starts_with("relay=") && arg.size() > 6) {
            relay = std::string(arg.substr(6));
        } else {
            std::fprintf(stderr, "kelvo-sip-endpoint: bad argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (listeners.empty()) {
        std::fprintf(stderr, "kelvo-sip-endpoint: no listener given\n%s", kUsage);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if ((routeCount != 0) != (routeTo != 0) || (routeCount != 0 && !relay.empty())) {
        std::fprintf(stderr, "kelvo-sip-endpoint: routes and route_to go together, without relay\n%s", kUsage);
        return 2;
    }
    Testing::WriteEndpointConfiguration(listeners, {"127.0.0.1"}, routeCount == 0);
    if (routeCount != 0)
        WriteRoutes(routeCount, routeTo);
    if (phoneCount != 0)
        WritePhones(phoneCount);
    Testing::MediaRuntime runtime;
    if (!runtime.Start()) {
        std::fprintf(stderr, "kelvo-sip-endpoint: the runtime does not start\n");
        return 1;
    }
    Testing::CannedRtpSessions sessions;
    Testing::FakeCallControl control;
    control.cue = Testing::FakeCallControl::Cue::AlertThenConnect;
    if (!relay.empty()) {
        control.cue = Testing::FakeCallControl::Cue::Nothing;
        control.RelayTo(relay);
    } else if (routeCount != 0) {
        control.cue = Testing::FakeCallControl::Cue::Nothing;
        control.RelayThroughRoutes();
    }
    Testing::SipEndpointHost host;
    Platform::HRESULT started = Platform::E_FAIL;
    if (!runtime.Call([&] { started = host.Start(); }) || Platform::FAILED(started)) {
        std::fprintf(stderr, "kelvo-sip-endpoint: the endpoint does not start (0x%08x)\n",
                     static_cast<unsigned>(started));
        runtime.Stop();
        return 1;
    }
    std::printf("listening udp %u\nlistening tcp %u\n", host.Port(sip::transport_udp), host.Port(sip::transport_tcp));
    std::fflush(stdout);
    int signal = 0;
    {
        // Under the media service's name: kelvo-sc and the configuration tools reach it with
        // the reload control.
        Testing::SipEndpointService service(runtime, host);
        if (!service.Running())
            std::fprintf(stderr, "kelvo-sip-endpoint: not hosted as the media service; no reload control\n");
        sigwait(&stopSignals, &signal);
    }
    runtime.Call([&] {
        for (auto& call : control.Calls())
            call.leg->disconnect(0);
        control.Calls().clear();
        host.Stop();
    });
    runtime.Stop();
    return 0;
}
