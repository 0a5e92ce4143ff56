// The media service program against real SIP peers: sipp calls it and answers it on the
// test's own network (the RTP library takes no loopback address), while a raw client drives
// it over the provider pipes as the resource provider would; and, in the built-in agent mode,
// it relays one sipp's call to another by itself.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/tests/MediaLogSupport.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/transport_records.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/RunProgram.h"
#include "Testing/SipEndpointHost/SipEndpointHost.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// Runs the media service as a separate program and checks it from outside: SIP and RTP through
// sipp, commands and events through the provider pipe, and effects through the event log and trace
// files. Each test first writes routes and settings to the configuration, then starts the program,
// waits until its UDP listener is bound, and only then lets sipp or the client act. The fixture
// plays the provider: an event or reply yields a tag, and that tag addresses the next request. The
// agent test has no provider and checks the relay by sipp's exit codes alone.
Testing::TestNetwork network;

using namespace cmd_if;
using namespace std::chrono_literals;
using Testing::CtiPipeClient;
using namespace msc::schema;

std::filesystem::path ScenarioDir() { return SIPP_SCENARIO_DIR; }
// An outbound route: "9xxx" goes to the peer's port as "0" and the last three digits.
void WriteRouteOut(std::uint16_t port)
{
    // With this route a dialled "9123" matches "9xxx", keeps its last three digits "123" and
    // leaves as "0123". "5555" does not match, which the tests use as the number without a route.
    msc::sip_route route;
    route.label = "out";
    route.dpattern = "9xxx";
    route.prefix = "0";
    route.forward_digits = 3;
    route.forward_extra = false;
    route.session_target = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    route.session_target_port = port;
    route.address_context = "pbx.example";
    route.allow_inbound = false;
    Testing::WriteSipRoute(route);
}

// An inbound route: calls from the peer's address whose caller matches "5xxx".
void WriteRouteIn()
{
    // The peer's address serves both as target and as address context, because sipp calls from
    // that address. No port is set here, and outbound use is off, so this route cannot serve a
    // dial.
    msc::sip_route route;
    route.label = "in";
    route.dpattern = "5xxx";
    route.session_target = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    route.address_context = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    route.allow_outbound = false;
    Testing::WriteSipRoute(route);
}

// The value is in network byte order, as `s_addr` holds it. Other addresses put into a range must
// have the same order, hence the `htonl` around the loopback constant further down.
std::uint32_t MediaRange() { return Testing::TestNetwork::First().s_addr; }

// Both ends of the test network are the machine's own, so the address a session is made on
// (the one the system would send to the peer from) is the peer's: each gets a range.
std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> DefaultRanges()
{
    // Each tuple is address, lower port, upper port. The two ranges do not overlap, and 31000 to
    // 31010 between them is left for the range that is meant to be refused.
    return {{MediaRange(), 30000, 30100}, {Testing::TestNetwork::Second().s_addr, 32000, 32100}};
}

// Reads the whole file afresh on each call, so it can be polled while the service is still
// writing. If the file does not exist yet the result is an empty text, not an error.
std::string EventLogText()
{
    std::ifstream in(Platform::LogDir() / "events.jsonl");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// sipp on the peer's side of the test network, towards the service's listener.
Testing::SippScenario Towards(const char* scenario, std::uint16_t sipPort, std::vector<std::string> options = {})
{
    // The local port is picked here because nobody has to know it beforehand: sipp places the
    // call. `Answering` gets its port from the test instead.
    Testing::SippScenario s{.scenario = ScenarioDir() / scenario, .localPort = Testing::FreeLoopbackPort()};
    // The first argument is the service's address and port, which sipp calls. "-i" and "-mi" put
    // sipp's own signalling and media on the second address, the one the inbound route and the
    // second RTP range are written for.
    std::vector<std::string> all{Testing::TestNetwork::Text(Testing::TestNetwork::First()) + ":" + std::to_string(sipPort), "-i",
                                 Testing::TestNetwork::Text(Testing::TestNetwork::Second()), "-mi", Testing::TestNetwork::Text(Testing::TestNetwork::Second())};
    // A test's own options, such as "-s" with the called number, come after the common ones.
    all.insert(all.end(), options.begin(), options.end());
    s.options = all;
    s.timeout = std::chrono::seconds(30);
    return s;
}

Testing::SippScenario Answering(const char* scenario, std::uint16_t port, std::vector<std::string> options = {})
{
    // The port is the caller's choice, since the outbound route must name it before the service
    // starts. There is no remote address among the arguments: this sipp waits for a call.
    Testing::SippScenario s{.scenario = ScenarioDir() / scenario, .localPort = port};
    std::vector<std::string> all{"-i", Testing::TestNetwork::Text(Testing::TestNetwork::Second())};
    all.insert(all.end(), options.begin(), options.end());
    s.options = all;
    s.timeout = std::chrono::seconds(30);
    return s;
}

// The power of `frequency` in the samples against their whole power (Goertzel), 0 to 1.
double ToneShare(const std::vector<std::int16_t>& samples, double frequency)
{
    if (samples.empty())
        return 0;
    // The samples are taken to be at 8000 per second. For 1000 Hz, w is pi/4 and the coefficient
    // about 1.414.
    const double w = 2 * M_PI * frequency / 8000.0, coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (const std::int16_t x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Dividing by energy and length makes the result independent of loudness. A pure tone of
    // amplitude A over N samples gives a power near (A*N/2)^2 and an energy near N*A^2/2, so the
    // share comes out near 1. Silence has no energy and would divide by zero, so it counts as 0.
    return energy == 0 ? 0 : 2 * power / (energy * samples.size());
}

// Nothing is started in a SetUp: a test writes its routes and log settings first and then calls
// `StartProvider` itself, so that the program finds them when it starts.
class VoxcorePeers : public ::testing::Test {
protected:
    void StartProvider(bool anonymousCalls = true,
                       std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> ranges = {})
    {
        // An empty list stands for the default ranges, so a test cannot ask for no range at all
        // this way.
        if (ranges.empty())
            ranges = DefaultRanges();
        sipPort_ = Testing::FreeLoopbackPort();
        Testing::WriteMediaServiceSip(sipPort_, anonymousCalls, ranges);
        ASSERT_TRUE(voxcore_.Start()) << voxcore_.Errors();
        ASSERT_TRUE(client_.Connect());
        // The listener opens only once a provider has attached, so this wait has to follow
        // `Connect`. Without it sipp could send its call to a port that is not bound yet.
        ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::First(), sipPort_); }))
            << "the listener opens on attach";
        ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), sipPort_); }));
    }
    void TearDown() override
    {
        // The provider leaves before the program is told to stop. The exit code is checked here,
        // so every test of this fixture also demands an orderly end.
        client_.Close();
        EXPECT_EQ(voxcore_.Stop(), 0) << voxcore_.Errors();
    }
    // The "Incoming" event: the new call's tag and its four texts.
    CTI_TAG WaitIncoming(std::string* called = nullptr, std::string* calling = nullptr)
    {
        const auto incoming = client_.WaitEvent(evt_incoming, 20s);
        EXPECT_TRUE(incoming);
        // gtest's ASSERT macros need a void function, so the helpers that return a tag use EXPECT
        // and hand back `invalid_tag`. The test then fails on without dereferencing an empty
        // result.
        if (!incoming)
            return invalid_tag;
        EXPECT_EQ(incoming->body.size(), incoming_body_size);
        if (called)
            *called = get_text(incoming->body.data() + incoming_called);
        if (calling)
            *calling = get_text(incoming->body.data() + incoming_calling);
        return CtiPipeClient::TagOf(*incoming);
    }
    CTI_TAG WaitChannel(const CTI_TAG& call)
    {
        // The event is addressed to the call's tag, so id and type are both compared. The tag
        // returned is the one `TagOf` takes from the message, which the first test expects to be
        // of type channel.
        const auto channel = client_.WaitEvent(
            [&](const CtiPipeClient::Message& m) { return m.header.Opcode == evt_channel && m.header.tag.id == call.id && m.header.tag.type == type_call; }, 20s);
        EXPECT_TRUE(channel);
        return channel ? CtiPipeClient::TagOf(*channel) : invalid_tag;
    }
    std::uint32_t Result(const CTI_TAG& tag, std::uint32_t opcode, const CtiPipeClient::Bytes& body = {})
    {
        const auto reply = client_.Request(tag, opcode, body);
        EXPECT_TRUE(reply);
        // A missing reply has already failed the test at this point; 0xFFFFFFFF merely fills the
        // place of the result.
        return reply ? reply->header.Param : 0xFFFFFFFF;
    }
    CTI_TAG Allocate(std::uint32_t opcode)
    {
        // Requests for new resources go to the allocator's fixed tag, and the reply brings the tag
        // of what was made. Later requests and events use that tag.
        const auto reply = client_.Request(allocator_tag, opcode);
        EXPECT_TRUE(reply && reply->header.Param == ret_ok);
        return reply ? CtiPipeClient::TagOf(*reply) : invalid_tag;
    }

    std::uint16_t sipPort_ = 0;
    // Declared before `client_`, so it is destroyed after it: if a test leaves early, the client
    // still goes first.
    Testing::VoxcoreProcess voxcore_{VOXCORE_PROGRAM};
    CtiPipeClient client_;
};

TEST_F(VoxcorePeers, AnIncomingCallIsAnsweredAndItsMediaComesBack)
{
    // Must be written before `StartProvider` launches the program. The check on "mproc.0" near the
    // end reads that log while the service is still running.
    MediaLog::Settings logged;
    logged.cfg["flushPeriod"] = 0;
    MediaLog::Write(logged);
    WriteRouteIn();
    StartProvider(false);
    // "-rtp_echo" makes sipp send back the RTP it receives. This is what turns the player's tone
    // into something the recorder can hear.
    Testing::SippRun sipp(Towards("invite_echo_client.xml", sipPort_, {"-s", "7001", "-rtp_echo"}));
    std::string called, calling;
    const CTI_TAG call = WaitIncoming(&called, &calling);
    EXPECT_EQ(called, "7001");
    EXPECT_TRUE(calling.ends_with("5555")) << calling << ": the caller as the route numbers it";
    EXPECT_EQ(Result(call, op_alert), ret_ok);
    EXPECT_EQ(Result(call, op_connect), ret_ok);
    const CTI_TAG channel = WaitChannel(call);
    // A channel shares device, card and number with its call, and only the type differs.
    EXPECT_TRUE(channel == (CTI_TAG{call.device, call.card, type_channel, call.id}));

    const CTI_TAG player = Allocate(op_allocate_player), recorder = Allocate(op_allocate_recorder);
    // The pair is source, then destination. The sound goes from player to channel, out to sipp,
    // back into the same channel and on to the recorder.
    EXPECT_EQ(Result(router_tag, op_make_connection, CtiPipeClient::TagBody({player, channel})), ret_ok);
    EXPECT_EQ(Result(router_tag, op_make_connection, CtiPipeClient::TagBody({channel, recorder})), ret_ok);

    // Answer the player's requests with a 1 kHz tone; read the recorder's frames until the
    // tone comes back through sipp's echo.
    std::vector<std::int16_t> tone(2048);
    // Runs on across frames instead of restarting at each one, so the sine has no jump where two
    // frames of 2048 samples meet.
    std::uint32_t phase = 0;
    std::vector<std::int16_t> heard;
    std::uint16_t seq = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < until) {
        // The short wait keeps the 20 s limit effective: an empty result is no failure, just
        // another turn of the loop.
        const auto message = client_.ReceiveMedia(200ms);
        if (!message)
            continue;
        utils::rp_stream_header request;
        ASSERT_TRUE(utils::read_rp_stream_header(message->data(), message->size(), request));
        // Requests and recorded sound arrive over the same pipe. A bare header with the player's
        // id is a request, and whatever is left must parse as a frame with samples.
        if (request.id == player.id && message->size() == utils::rp_stream_header::size) {
            // A request alone: its length is what the player wants.
            for (auto& s : tone)
                s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * (phase++) / 8000.0));
            // The first answer says it carries fewer bytes than it does: the player logs it
            // and takes the smaller count.
            ASSERT_TRUE(client_.SendMedia(CtiPipeClient::MakeFrame(player.id, seq, tone, seq == 0 ? 4000 : 0xFFFF)));
            // Raised after the send, so only the first frame goes out with the claim of 4000
            // bytes, while its 2048 samples take 4096.
            ++seq;
            continue;
        }
        const auto frame = CtiPipeClient::ReadFrame(*message);
        ASSERT_TRUE(frame) << message->size() << " bytes";
        if (frame->header.id == recorder.id) {
            heard.insert(heard.end(), frame->samples.begin(), frame->samples.end());
            // Just the latest 4096 samples are judged, about half a second at 8000 per second, so
            // silence from before the echo began does not dilute the tone.
            if (heard.size() >= 4096) {
                const std::vector<std::int16_t> last(heard.end() - 4096, heard.end());
                found = ToneShare(last, 1000) > 0.5;
            }
        }
    }
    EXPECT_TRUE(found) << heard.size() << " samples heard";
    EXPECT_TRUE(Testing::Eventually([] {
        return MediaLog::Contains(MediaLog::PathOf("mproc.0"),
                                  "Actual and header values of rp-stream message length are not equal.");
    }));

    EXPECT_EQ(Result(call, op_terminate), ret_ok);
    // The event has to be awaited before the next request, because the refusal checked there is
    // that of a call already terminated.
    EXPECT_TRUE(client_.WaitEvent([&](const CtiPipeClient::Message& m) {
        return m.header.Opcode == evt_terminated && m.header.tag.id == call.id;
    }, 20s));
    EXPECT_EQ(Result(call, op_connect), ret_fail) << "a request after \"Terminated\"";
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
}

TEST_F(VoxcorePeers, DigitsThatSippPlaysReachADetector)
{
    // Anonymous calls are allowed here, so no inbound route is written.
    StartProvider();
    Testing::SippRun sipp(Towards("media_pcap_client.xml", sipPort_));
    const CTI_TAG call = WaitIncoming();
    EXPECT_EQ(Result(call, op_connect), ret_ok);
    const CTI_TAG channel = WaitChannel(call);
    const CTI_TAG detector = Allocate(op_allocate_detector);
    EXPECT_EQ(detector.id, 0u) << "detector numbers start at 0";
    EXPECT_EQ(Result(router_tag, op_make_connection, CtiPipeClient::TagBody({channel, detector})), ret_ok);
    std::string digits;
    // Each digit comes as an event of its own, with the character in `Param`. If one fails to come
    // within 20 s the loop ends, and the comparison below shows the digits received so far.
    while (digits.size() < 12) {
        const auto dtmf = client_.WaitEvent(
            [&](const CtiPipeClient::Message& m) { return m.header.Opcode == evt_dtmf && m.header.tag.type == type_signal_detector; },
            20s);
        if (!dtmf)
            break;
        digits += static_cast<char>(dtmf->header.Param);
    }
    EXPECT_EQ(digits, "0123456789*#");
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
    EXPECT_TRUE(client_.WaitEvent(evt_terminated, 20s)) << "the caller's hang-up";
}

TEST_F(VoxcorePeers, DialIsAnsweredBySipp)
{
    const std::uint16_t peerPort = Testing::FreeLoopbackPort();
    WriteRouteOut(peerPort);
    StartProvider(false);
    Testing::SippRun answering(Answering("invite_answer_server.xml", peerPort));
    // sipp is a separate process and needs time to bind. Dialling earlier could send the call to a
    // closed port.
    ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), peerPort); }))
        << "sipp listens";
    // The body has a fixed size with the texts at fixed offsets, and is zeroed first so that
    // unused bytes are defined. The same buffer serves the second dial below, where only the
    // called number changes.
    CtiPipeClient::Bytes dial(dial_body_size, 0);
    put_text(dial.data() + dial_called, "9123");
    put_text(dial.data() + dial_caller, "100");
    put_text(dial.data() + dial_caller_name, "Ivan");
    // No call exists yet, so the dial goes to the call controller's tag, and the new call's tag
    // comes back in the reply.
    const auto reply = client_.Request(call_controller_tag, op_dial, dial);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->header.Param, ret_ok);
    const CTI_TAG call = CtiPipeClient::TagOf(*reply);
    EXPECT_EQ(call.type, type_call);
    EXPECT_TRUE(client_.WaitEvent([&](const CtiPipeClient::Message& m) { return m.header.Opcode == evt_alerted && m.header.tag.id == call.id; }, 20s));
    EXPECT_TRUE(client_.WaitEvent([&](const CtiPipeClient::Message& m) { return m.header.Opcode == evt_connected && m.header.tag.id == call.id; }, 20s));
    EXPECT_EQ(Result(call, op_terminate), ret_ok);
    EXPECT_EQ(answering.Wait(), 0) << answering.Report();
    // "5555" does not fit "9xxx", the only route written here, so the dial itself is refused in
    // its reply.
    put_text(dial.data() + dial_called, "5555");
    EXPECT_EQ(client_.Request(call_controller_tag, op_dial, dial)->header.Param, ret_fail) << "no route";
}

// A provider that goes away in the middle of a call: the detach ends the call towards the
// caller, whose scenario waits for that BYE, and the next provider finds everything afresh.
TEST_F(VoxcorePeers, AProviderThatVanishesMidCallEndsTheCall)
{
    StartProvider();
    Testing::SippRun sipp(Towards("invite_echo_client.xml", sipPort_, {"-s", "7001"}));
    const CTI_TAG call = WaitIncoming();
    EXPECT_EQ(Result(call, op_connect), ret_ok);
    WaitChannel(call);
    // Two detectors are taken, numbers 0 and 1, so that getting 0 again after the reconnect proves
    // a new count; a continued one would give 2.
    EXPECT_EQ(Allocate(op_allocate_detector).id, 0u);
    EXPECT_EQ(Allocate(op_allocate_detector).id, 1u);
    client_.Close();
    // sipp is awaited before the new provider connects, so the BYE it needs can only come from the
    // detach.
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
    ASSERT_TRUE(client_.Connect()) << "the service listens again";
    EXPECT_EQ(Allocate(op_allocate_detector).id, 0u) << "a fresh allocator";
    ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::First(), sipPort_); }))
        << "the listener opens again on the new attach";
    Testing::SippRun again(Towards("invite_echo_client.xml", sipPort_, {"-s", "7002"}));
    const CTI_TAG next = WaitIncoming();
    EXPECT_EQ(next.id, call.id + 1) << "call numbers go on across providers";
    EXPECT_EQ(Result(next, op_connect), ret_ok);
    EXPECT_EQ(Result(next, op_terminate), ret_ok);
    EXPECT_EQ(again.Wait(), 0) << again.Report();
}

TEST_F(VoxcorePeers, ARefusedRangeIsReportedAndTheNextLoaded)
{
    auto ranges = DefaultRanges();
    // The refused range is put first, so the call further down gets media only if loading went on
    // past it.
    ranges.insert(ranges.begin(), {htonl(INADDR_LOOPBACK), 31000, 31010});
    StartProvider(true, ranges);
    EXPECT_TRUE(Testing::Eventually([] {
        return EventLogText().find("Failed to initialize RTP port range (127.0.0.1:31000:31010)") != std::string::npos;
    })) << EventLogText();
    // The next range serves a call's media.
    Testing::SippRun sipp(Towards("invite_echo_client.xml", sipPort_, {"-s", "7001"}));
    const CTI_TAG call = WaitIncoming();
    EXPECT_EQ(Result(call, op_connect), ret_ok);
    WaitChannel(call);
    EXPECT_EQ(Result(call, op_terminate), ret_ok);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
    // The reload control reads the log settings, the endpoint and the ranges again: a log
    // configured now traces, a listener added now opens, the refused range is told again.
    {
        namespace Reg = Platform::Registry;
        Reg::Key file, logs;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer\\Logs\\trace", file), 0);
        ASSERT_EQ(file.SetString("directory", ""), 0);
        ASSERT_EQ(file.SetDword("size", 1 << 20), 0);
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer\\Logs", logs), 0);
        // The value ties the log named "cmd_if" to the file described under "trace". The service
        // is already running, so these settings take effect only through the reload below.
        ASSERT_EQ(logs.SetString("cmd_if", "trace"), 0);
    }
    const std::uint16_t added = Testing::FreeLoopbackPort();
    {
        const msc::reg_record listeners = msc::node<listeners_tag>(msc::node<sip_tag>(msc::open_configuration_root()));
        msc::listener listener = msc::new_record<listener_schema>(msc::generated_label());
        listener.protocol = static_cast<std::int32_t>(sip::transport_udp);
        listener.if_address = Testing::TestNetwork::First().s_addr;
        listener.port = added;
        msc::save(listener, msc::add<listeners_tag>(listeners, listener.label));
    }
    // The exit code covers the sending of the control. What the reload changes is polled for
    // afterwards, as the service works on in its own process.
    const Testing::ProgramRun sc = Testing::RunProgram(KELVO_SC_PROGRAM, {"control", "KelvoVoxcore", "158"});
    EXPECT_EQ(sc.exitCode, 0) << sc.err;
    // The first match dates from the start of the service, so a second one is needed to prove the
    // reload. Searching from `first + 1` keeps the same text from being found twice.
    EXPECT_TRUE(Testing::Eventually([] {
        const std::string text = EventLogText();
        const std::size_t first = text.find("Failed to initialize RTP port range (127.0.0.1:31000:31010)");
        return first != std::string::npos &&
               text.find("Failed to initialize RTP port range (127.0.0.1:31000:31010)", first + 1) != std::string::npos;
    }));
    EXPECT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::First(), added); }));
    // The request is repeated on every poll, since a reply sent before the log is open leaves no
    // trace. Its opcode 0x30008 appears in the log as eight hex digits, 00030008; the reply itself
    // does not matter.
    EXPECT_TRUE(Testing::Eventually([&] {
        (void)client_.Request(allocator_tag, 0x30008);
        std::ifstream in(Platform::LogDir() / "trace0.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("[System Allocator] Rep. Opcode=00030008") != std::string::npos;
    })) << "the cmd_if log, configured after the start";

    // A SIP part that cannot be loaded (a listener without a port) does not keep the ranges
    // from being read again: the refused one is told a third time.
    {
        const msc::reg_record listeners = msc::node<listeners_tag>(msc::node<sip_tag>(msc::open_configuration_root()));
        // Built value by value instead of through the listener schema, so that the port can be
        // left out.
        const msc::reg_record broken = msc::create_record(listeners, "no port");
        ASSERT_EQ(msc::reg_write_dword(broken, "if_address", Testing::TestNetwork::First().s_addr), 0);
        ASSERT_EQ(msc::reg_write_dword(broken, "protocol", static_cast<std::uint32_t>(sip::transport_udp)), 0);
    }
    const Testing::ProgramRun again = Testing::RunProgram(KELVO_SC_PROGRAM, {"control", "KelvoVoxcore", "158"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Testing::Eventually([] {
        std::istringstream events(EventLogText());
        int ranges = 0;
        bool sip = false;
        for (std::string event; std::getline(events, event);) {
            // Counts lines, one event per line. Three are expected: one from the start and one
            // from each of the two reloads. The number must be exact, so a further report would
            // fail the test as well.
            ranges += event.find("Failed to initialize RTP port range (127.0.0.1:31000:31010)") != std::string::npos;
            sip = sip || event.find("Configuration Error") != std::string::npos;
        }
        return sip && ranges == 3;
    })) << EventLogText();
}

TEST(VoxcoreAgent, RelaysACallToASecondSipp)
{
    // The mode is set in the registry before the program starts. This test does not use the
    // fixture, whose `StartProvider` would connect a provider pipe that does not exist in this
    // mode.
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create("software\\VORQUEN\\Dored Everer", key),
              0);
    ASSERT_EQ(key.SetDword("Mode", 1), 0);
    const std::uint16_t peerPort = Testing::FreeLoopbackPort();
    WriteRouteOut(peerPort);
    const std::uint16_t sipPort = Testing::FreeLoopbackPort();
    Testing::WriteMediaServiceSip(sipPort, true, DefaultRanges());
    Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::First(), sipPort); }))
        << "the agent attaches at once";
    // Checked once the listener is up, so a missing pipe cannot be put down to a program that is
    // still starting.
    EXPECT_EQ(CtiPipeClient::Open(command_pipe_name, 300ms), -1) << "no provider pipe in agent mode";
    {
        // The callee answers and hangs up at once: the agent clears the caller, whose
        // scenario waits for that BYE.
        Testing::SippRun answering(Answering("invite_hang_up_server.xml", peerPort));
        ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), peerPort); }));
        // "9123" fits the outbound route, so the agent calls the answering sipp, which must be
        // listening by now.
        Testing::SippRun calling(Towards("invite_echo_client.xml", sipPort, {"-s", "9123"}));
        EXPECT_EQ(answering.Wait(), 0) << answering.Report();
        EXPECT_EQ(calling.Wait(), 0) << calling.Report();
    }
    // An unreachable number: the caller is turned away at once.
    Testing::SippRun refused(Towards("invite_echo_client.xml", sipPort, {"-s", "5555"}));
    // The number fits no route, so sipp cannot complete its scenario and ends with a nonzero code.
    EXPECT_NE(refused.Wait(), 0);
    EXPECT_EQ(voxcore.Stop(), 0) << voxcore.Errors();
}

} // namespace
