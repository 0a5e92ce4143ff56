// The media service program over the simulated E1 card, which it loads as its device provider
// by the setting that names the library: its two ports are cabled to each other, so a call
// dialled out of one comes back in on the other, both through E1 dial-peer records, and a raw
// client drives both ends over the provider pipes; or two services, each with a card of one
// port, cabled to each other through a socket path.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/commands.h"
#include "Components/MediaServer/tools/E1Tracer/decoder.h"
#include "Components/MediaServer/utils/rp_stream.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/e1_records.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/store.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/BriskConfiguration.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/E1CardConfiguration.h"
#include "Testing/LapdPcap.h"
#include "Testing/ScopedEnv.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"
#include "Testing/VoxcoreProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <fstream>
#include <sstream>

namespace {

using namespace cmd_if;
using Testing::CtiPipeClient;
namespace Reg = Platform::Registry;
namespace s = msc::schema;
using namespace std::chrono_literals;

std::string EventLogText()
{
    std::ifstream in(Platform::LogDir() / "events.jsonl");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings and records of one state root: which device provider the service loads and
// with what argument, and the ends of the cable it serves. The near end is port 0, the user
// side, dialling out as 9 and the last three digits; the far end is the network side, taking
// calls from 9xxx in as 8495xxx.
struct E1Settings {
    void configure(const std::string& argument, bool near_end, std::optional<std::int32_t> far_board)
    {
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", service), 0);
        ASSERT_EQ(service.SetString("E1DeviceProvider", SIM_E1_MODULE), 0);
        ASSERT_EQ(service.SetString("E1DeviceProviderArgument", argument), 0);
        const msc::reg_record root = msc::open_configuration_root();
        msc::reg_record dialplan;
        ASSERT_TRUE(msc::open_node(root, "dialplan", dialplan));
        ASSERT_TRUE(msc::open_node(dialplan, "brisk", brisk));
        ASSERT_TRUE(msc::open_node(root, "isdn_ports", ports));
        msc::clear_subkeys(brisk);
        msc::clear_subkeys(ports);
        // The SIP part is read first on a reload: it must be there, though it listens nowhere.
        msc::save(msc::new_record<s::sip_config_schema>("sip"), msc::node<s::sip_tag>(root));
        (void)msc::write<s::allow_anonymous_calls_tag>(msc::node<s::dialplan_tag>(root), true);
        if (near_end) {
            dial_peer("out", 0, true, false);
            port_record("port 0", 0, false);
        }
        if (far_board) {
            dial_peer("in", *far_board, false, true);
            port_record("port 1", *far_board, true);
        }
    }
    void clear()
    {
        msc::clear_subkeys(brisk);
        msc::clear_subkeys(ports);
        service.DeleteValue("E1DeviceProvider");
        service.DeleteValue("E1DeviceProviderArgument");
    }
    // The Brisk trunks 0 and 1 of card 0, looped to each other by the simulated runtime: trunk 0
    // dials out, trunk 1 takes the calls in.
    void configure_brisk()
    {
        configure("1", false, std::nullopt);
        service.DeleteValue("E1DeviceProvider");
        service.DeleteValue("E1DeviceProviderArgument");
        dial_peer("out", 0, true, false, 0, 0);
        dial_peer("in", 0, false, true, 0, 1);
    }
    void dial_peer(const char* label, std::int32_t board, bool outbound, bool inbound,
                   std::int32_t technology = msc::technology_digium, std::int32_t port = 0)
    {
        msc::reg_record r = msc::create_record(brisk, label);
        msc::write<s::dpattern_tag>(r, "8495xxx");
        msc::write<s::e1_technology_tag>(r, technology);
        msc::write<s::e1_board_tag>(r, board);
        msc::write<s::e1_port_tag>(r, port);
        msc::write<s::prefix_tag>(r, "9");
        msc::write<s::forward_digits_tag>(r, 3);
        msc::write<s::forward_extra_tag>(r, false);
        msc::write<s::allow_outbound_tag>(r, outbound);
        msc::write<s::allow_inbound_tag>(r, inbound);
    }
    void port_record(const char* label, std::int32_t board, bool network)
    {
        msc::reg_record r = msc::create_record(ports, label);
        msc::write<s::e1_technology_tag>(r, msc::technology_digium);
        msc::write<s::e1_board_tag>(r, board);
        msc::write<s::e1_port_tag>(r, 0);
        msc::write<s::b_channel_alloc_direction_tag>(r, false);
        msc::write<s::b_channel_alloc_method_tag>(r, 0);
        msc::write<s::clock_source_tag>(r, false);
        msc::write<s::crc4_tag>(r, true);
        msc::write<s::network_tag>(r, network);
    }

    Reg::Key service;
    msc::reg_record brisk, ports;
};


// The trace tool run in this process, on the state root in place.
struct TracerRun {
    int status = -1;
    std::string out, err;
};
TracerRun Tracer(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = e1tracer::run(args, out, err);
    return {status, out.str(), err.str()};
}

// A file session and a real-time session with the same sources, and a real-time reader that
// prints into a string until its session stops.
class TraceWatch {
public:
    explicit TraceWatch(const std::vector<std::string>& sources)
    {
        EXPECT_EQ(Tracer({"-start", "calls", "-file", (Platform::StateRoot() / "traces").string(), "-size", "0"}).status, 0);
        EXPECT_EQ(Tracer({"-start", "live", "-rt"}).status, 0);
        for (const auto& source : sources) {
            EXPECT_EQ(Tracer({"-enable", "calls", source}).err, "");
            EXPECT_EQ(Tracer({"-enable", "live", source}).err, "");
        }
        reader_ = std::thread([this] {
            std::ostringstream out, err;
            e1tracer::run({"-process_rt", "live"}, out, err);
            live_ = out.str() + err.str();
        });
        EXPECT_TRUE(Testing::Eventually([] { return std::filesystem::exists(trace::session_folder("live") / "rt.sock"); }));
        trace::SessionInfo info;
        EXPECT_EQ(trace::controller().read("calls", info), 0u);
        file_ = info.log_file_name;
    }
    ~TraceWatch() { Stop(); }

    // The file's text, once `until` holds for it.
    std::string FileText(const std::function<bool(const std::string&)>& until)
    {
        std::string text;
        Testing::Eventually([&] {
            text = Tracer({"-process", file_}).out;
            return until(text);
        });
        return text;
    }
    // Stops both sessions; the real-time reader's text.
    std::string Stop()
    {
        if (reader_.joinable()) {
            Tracer({"-stop", "live"});
            Tracer({"-stop", "calls"});
            reader_.join();
        }
        return live_;
    }
    const std::string& file() const { return file_; }

private:
    std::thread reader_;
    std::string live_;
    std::string file_;
};

// The lines of a decoder's text that begin with a time stamp, each with what follows up to
// the next one, its stamp masked.
std::vector<std::string> Records(const std::string& text)
{
    static const std::regex stamp("^\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    std::vector<std::string> records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, stamp))
            records.push_back("TS " + line.substr(16));
        else if (!records.empty())
            records.back() += "\n" + line;
    }
    return records;
}

// What two decoders must agree on in a Q.921 frame.
struct FrameFacts {
    std::string kind, type; // I, S or U; the S or U frame's type
    int sapi = -1, tei = -1, cr = -1, ns = -1, nr = -1, pf = -1;
    std::string message;    // Q.931 message type
    std::vector<std::string> elements;
    friend bool operator==(const FrameFacts&, const FrameFacts&) = default;
};

std::ostream& operator<<(std::ostream& out, const FrameFacts& f)
{
    out << f.kind << " " << f.type << " SAPI " << f.sapi << " TEI " << f.tei << " C/R " << f.cr << " N(S) " << f.ns
        << " N(R) " << f.nr << " P/F " << f.pf << " " << f.message;
    for (const auto& e : f.elements)
        out << " [" << e << "]";
    return out;
}

FrameFacts DecoderFacts(const std::string& record)
{
    FrameFacts f;
    std::smatch m;
    if (std::regex_search(record, m, std::regex("Q\\.921 (?:send|recv) ([ISU]) \\{ SAPI=0x([0-9A-F]+) TEI=0x([0-9A-F]+) C/R=(\\d)"))) {
        f.kind = m[1];
        f.sapi = std::stoi(m[2], nullptr, 16);
        f.tei = std::stoi(m[3], nullptr, 16);
        f.cr = std::stoi(m[4]);
    }
    if (std::regex_search(record, m, std::regex("N\\(S\\)=0x([0-9A-F]+)")))
        f.ns = std::stoi(m[1], nullptr, 16);
    if (std::regex_search(record, m, std::regex("N\\(R\\)=0x([0-9A-F]+)")))
        f.nr = std::stoi(m[1], nullptr, 16);
    if (std::regex_search(record, m, std::regex("P/F=(\\d)")))
        f.pf = std::stoi(m[1]);
    if (f.kind != "I" && std::regex_search(record, m, std::regex("Type=(\\w+)")))
        f.type = m[1];
    if (std::regex_search(record, m, std::regex("MessageType: ([^\\n]+)")))
        f.message = m[1];
    // Each "IE: " opens an element; single-octet ones end without a line break.
    for (std::size_t at = record.find("IE: "); at != std::string::npos; at = record.find("IE: ", at + 4)) {
        const std::size_t brace = record.find(" { ", at), next = record.find("IE: ", at + 4),
                          end = record.find('\n', at);
        if (brace != std::string::npos && brace < std::min(next, end))
            f.elements.push_back(record.substr(at + 4, brace - at - 4));
    }
    return f;
}

// The frames of `tshark -V`, in order.
std::vector<FrameFacts> TsharkFacts(const std::string& text)
{
    std::vector<FrameFacts> frames;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Frame ")) {
            frames.emplace_back();
            continue;
        }
        if (frames.empty())
            continue;
        FrameFacts& f = frames.back();
        if (std::regex_search(line, m, std::regex("= SAPI: .*\\((\\d+)\\)$")))
            f.sapi = std::stoi(m[1]);
        else if (std::regex_search(line, m, std::regex("= TEI: (\\d+)")))
            f.tei = std::stoi(m[1]);
        else if (std::regex_search(line, m, std::regex("= C/R: (\\d)")))
            f.cr = std::stoi(m[1]);
        else if (std::regex_search(line, m, std::regex("= N\\(S\\): (\\d+)")))
            f.ns = std::stoi(m[1]);
        else if (std::regex_search(line, m, std::regex("= N\\(R\\): (\\d+)")))
            f.nr = std::stoi(m[1]);
        else if (std::regex_search(line, m, std::regex("= (?:Poll|Final): (Set|Not set)")))
            f.pf = m[1] == "Set" ? 1 : 0;
        else if (std::regex_search(line, m, std::regex("^    Control field: ([ISU])[^,]*(?:, func=(\\w+))?"))) {
            f.kind = m[1];
            f.type = m[2];
        } else if (std::regex_search(line, m, std::regex("^    Message type: (.+) \\(0x")))
            f.message = m[1];
        else if (std::regex_search(line, m, std::regex("^        Information element: (.+)$")))
            f.elements.push_back(m[1]);
    }
    // Without a poll or final bit shown the bit is clear.
    for (FrameFacts& f : frames)
        if (f.pf < 0)
            f.pf = 0;
    return frames;
}

class VoxcoreE1 : public ::testing::Test {
protected:
    // One card of two ports cabled to each other: port 1 is the network side of the cable.
    void SetUp() override { settings.configure("1", true, 1); }
    void TearDown() override
    {
        client.Close();
        EXPECT_EQ(voxcore.Stop(), 0) << voxcore.Errors();
        settings.clear();
    }
    static bool event_for(CtiPipeClient& client, std::uint32_t opcode, const CTI_TAG& call)
    {
        return bool(client.WaitEvent(
            [&](const CtiPipeClient::Message& m) { return m.header.Opcode == opcode && m.header.tag.id == call.id; },
            20s));
    }
    bool event_for(std::uint32_t opcode, const CTI_TAG& call) { return event_for(client, opcode, call); }

    static CTI_TAG channel_of(CtiPipeClient& client, const CTI_TAG& call)
    {
        const auto channel = client.WaitEvent(
            [&](const CtiPipeClient::Message& m) {
                return m.header.Opcode == evt_channel && m.header.tag.id == call.id && m.header.tag.type == type_call;
            },
            20s);
        EXPECT_TRUE(channel);
        return channel ? CtiPipeClient::TagOf(*channel) : invalid_tag;
    }
    static CTI_TAG allocate(CtiPipeClient& client, std::uint32_t opcode)
    {
        const auto reply = client.Request(allocator_tag, opcode);
        EXPECT_TRUE(reply && reply->header.Param == ret_ok);
        return reply ? CtiPipeClient::TagOf(*reply) : invalid_tag;
    }

    // The ports take a moment to bring their data link up after the attach: the dial is
    // refused until then.
    static bool DialOnceTheLinkIsUp(CtiPipeClient& client, const CtiPipeClient::Bytes& dial,
                                    std::optional<CtiPipeClient::Message>& reply)
    {
        return Testing::Eventually(
            [&] {
                reply = client.Request(call_controller_tag, op_dial, dial);
                return reply && reply->header.Param == ret_ok;
            },
            20s);
    }

    // Dials 849512345 as 9123 on the near client, answers the call that rings on the far one,
    // plays a 1 kHz tone into the dialled call from the near side, records the answered one on
    // the far side, and terminates the dialled call once the tone is heard. The two clients
    // are one when a single service serves both ends of the cable.
    // The calling name crosses a Brisk trunk; the ISDN calls do not carry it.
    void DialAnswerPlayAndTerminate(CtiPipeClient& near, CtiPipeClient& far, const std::string& diagnostics,
                                    const char* calling_name = "")
    {
        CtiPipeClient::Bytes dial(dial_body_size, 0);
        put_text(dial.data() + dial_called, "849512345");
        put_text(dial.data() + dial_caller, "9123");
        put_text(dial.data() + dial_caller_name, "Ivan");
        std::optional<CtiPipeClient::Message> reply;
        ASSERT_TRUE(DialOnceTheLinkIsUp(near, dial, reply)) << diagnostics << EventLogText();
        const CTI_TAG out = CtiPipeClient::TagOf(*reply);

        const auto incoming = far.WaitEvent(evt_incoming, 20s);
        ASSERT_TRUE(incoming);
        const CTI_TAG in = CtiPipeClient::TagOf(*incoming);
        if (&near == &far)
            EXPECT_NE(in.id, out.id);
        // Without forward extra the digits past the pattern stayed behind: 9 and 123 went out,
        // and the caller 9123 came in as 8495123.
        EXPECT_EQ(get_text(incoming->body.data() + incoming_called), "9123");
        EXPECT_EQ(get_text(incoming->body.data() + incoming_calling), "8495123");
        EXPECT_EQ(get_text(incoming->body.data() + incoming_calling_name), calling_name);

        ASSERT_EQ(far.Request(in, op_alert)->header.Param, ret_ok);
        EXPECT_TRUE(event_for(near, evt_alerted, out));
        ASSERT_EQ(far.Request(in, op_connect)->header.Param, ret_ok);
        EXPECT_TRUE(event_for(near, evt_connected, out));
        const CTI_TAG out_channel = channel_of(near, out), in_channel = channel_of(far, in);

        const CTI_TAG player = allocate(near, op_allocate_player), recorder = allocate(far, op_allocate_recorder);
        EXPECT_EQ(near.Request(router_tag, op_make_connection, CtiPipeClient::TagBody({player, out_channel}))->header.Param,
                  ret_ok);
        EXPECT_EQ(far.Request(router_tag, op_make_connection, CtiPipeClient::TagBody({in_channel, recorder}))->header.Param,
                  ret_ok);
        std::vector<CtiPipeClient*> clients{&near};
        if (&far != &near)
            clients.push_back(&far);
        std::vector<std::int16_t> tone(2048);
        std::uint32_t phase = 0;
        std::uint16_t seq = 0;
        std::vector<std::int16_t> heard;
        bool found = false;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!found && std::chrono::steady_clock::now() < until) {
            for (CtiPipeClient* client : clients) {
                const auto message = client->ReceiveMedia(clients.size() == 1 ? 200ms : 20ms);
                if (!message)
                    continue;
                utils::rp_stream_header request;
                ASSERT_TRUE(utils::read_rp_stream_header(message->data(), message->size(), request));
                if (client == &near && request.id == player.id && message->size() == utils::rp_stream_header::size) {
                    for (auto& sample : tone)
                        sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * (phase++) / 8000.0));
                    ASSERT_TRUE(near.SendMedia(CtiPipeClient::MakeFrame(player.id, seq++, tone, 0xFFFF)));
                    continue;
                }
                const auto frame = CtiPipeClient::ReadFrame(*message);
                if (client == &far && frame && frame->header.id == recorder.id) {
                    heard.insert(heard.end(), frame->samples.begin(), frame->samples.end());
                    found = heard.size() >= 4000 && is_1khz_tone({heard.end() - 4000, heard.end()});
                }
            }
        }
        EXPECT_TRUE(found) << heard.size() << " samples heard";
        // Cleared on both sides: the answered call ends, and the dialled one once its release
        // has come back across the line.
        EXPECT_EQ(near.Request(out, op_terminate)->header.Param, ret_ok);
        EXPECT_TRUE(event_for(far, evt_terminated, in));
        EXPECT_TRUE(event_for(near, evt_terminated, out));
    }

    // Loud, and crossing zero twice a millisecond: the tone, through A-law both ways.
    static bool is_1khz_tone(const std::vector<std::int16_t>& samples)
    {
        double energy = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            energy += double(samples[i]) * samples[i];
            crossings += i > 0 && (samples[i - 1] < 0) != (samples[i] < 0);
        }
        const double rate = double(crossings) / double(samples.size());
        return std::sqrt(energy / double(samples.size())) > 2000 && rate > 0.23 && rate < 0.27;
    }

    E1Settings settings;
    Testing::VoxcoreProcess voxcore{VOXCORE_PROGRAM};
    CtiPipeClient client;
};

TEST_F(VoxcoreE1, ADialOutOfOnePortRingsTheOtherCarriesItsAudioAndATerminateClearsBoth)
{
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(client.Connect());
    DialAnswerPlayAndTerminate(client, client, voxcore.Errors());
}

// Two services, each under a state root of its own, their cards cabled through a socket path:
// the near one serves the user side and dials out, the far one the network side and answers.
class VoxcoreE1Paired : public VoxcoreE1 {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(far_root);
        settings.configure("make:" + cable.string(), true, std::nullopt);
        const Testing::ScopedStateRoot in_far(far_root);
        far_settings.configure("join:" + cable.string(), false, 0);
    }
    void TearDown() override
    {
        far_client.Close();
        EXPECT_EQ(far_voxcore.Stop(), 0) << far_voxcore.Errors();
        VoxcoreE1::TearDown();
    }

    // Both services, each with its client connected.
    void StartBoth()
    {
        ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
        ASSERT_TRUE(client.Connect());
        const Testing::ScopedStateRoot in_far(far_root);
        ASSERT_TRUE(far_voxcore.Start()) << far_voxcore.Errors();
        ASSERT_TRUE(far_client.Connect());
    }

    const std::filesystem::path far_root = Platform::StateRoot() / "far";
    const std::filesystem::path cable = Platform::RunDir() / "e1-cable";
    E1Settings far_settings;
    Testing::VoxcoreProcess far_voxcore{VOXCORE_PROGRAM};
    CtiPipeClient far_client;
};

TEST_F(VoxcoreE1Paired, ADialOutOfOneServicesPortRingsTheOtherServicesPortCarriesItsAudioAndATerminateClearsBoth)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    DialAnswerPlayAndTerminate(client, far_client, voxcore.Errors() + far_voxcore.Errors());
}

// The trace tool on the near service's port: a file session and a real-time session of its
// Q.921 source see the data link come up and the call set up and cleared, and another
// decoder (tshark) reads the same frames as the tool does.
TEST_F(VoxcoreE1Paired, TheTraceToolShowsTheCallOnThePortAndAgreesWithTshark)
{
    // The card of the near service as the board set-up would name it.
    Testing::WriteE1CardConfiguration("Simulated card", {{0, "{5B0E4C6A-1F2D-4E3C-9A8B-7C6D5E4F3A2B}"}});
    EXPECT_EQ(Tracer({"-sources"}).out, "Name: Simulated card\\Board0\\Port0\tGuid: {5B0E4C6A-1F2D-4E3C-9A8B-7C6D5E4F3A2B}\n"
                                        "Name: MiniProvider\t Guid: {1C0AA37C-4617-4D5D-AD1F-535E3270E776}\n");
    TraceWatch watch({"Simulated card\\Board0\\Port0"});

    ASSERT_NO_FATAL_FAILURE(StartBoth());
    DialAnswerPlayAndTerminate(client, far_client, voxcore.Errors() + far_voxcore.Errors());

    const std::string text = watch.FileText([](const std::string& t) { return t.find("RELEASE COMPLETE") != std::string::npos; });
    const std::vector<std::string> records = Records(text);
    // In this order, with other frames (RR, the far side's SABME and its UA) between them.
    const std::vector<std::string> expected = {
        "[Device0\\Board0\\Port0] Link Alarms: None",
        "[Device0\\Board0\\Port0] Q.921 send U { SAPI=0x00 TEI=0x00 C/R=0 Type=SABME P/F=1  }",
        " Type=UA P/F=1  }",
        "MessageType: SETUP\nIE: Sending completeIE: Bearer capability { ",
        "MessageType: CALL PROCEEDING\n",
        "MessageType: ALERTING\n",
        "MessageType: CONNECT\n",
        "MessageType: DISCONNECT\nIE: Cause { Coding standard: CCITT, Location 0x",
        "MessageType: RELEASE\n",
        "MessageType: RELEASE COMPLETE\n",
    };
    std::size_t next = 0;
    for (const std::string& r : records)
        if (next < expected.size() && r.find(expected[next]) != std::string::npos)
            ++next;
    EXPECT_EQ(next, expected.size()) << "missing: " << (next < expected.size() ? expected[next] : "") << "\n" << text;
    for (const std::string& r : records)
        EXPECT_TRUE(r.starts_with("TS [Device0\\Board0\\Port0] ")) << r;
    // The first call of a fresh service: its first I frame, call reference 1, channel 1.
    const std::string setup =
        "TS [Device0\\Board0\\Port0] Q.921 send I { SAPI=0x00 TEI=0x00 C/R=0 N(S)=0x00 N(R)=0x00 P/F=0\n"
        "Q931 {\nCallRef: { 00 01 }\nMessageType: SETUP\nIE: Sending completeIE: Bearer capability { 90 90 A3 }\n"
        "IE: Channel identification { A9 83 81 }\nIE: Calling party number { 80 39 31 32 33 }\n"
        "IE: Called party number { 80 39 31 32 33 }\n} }";
    EXPECT_NE(std::find(records.begin(), records.end(), setup), records.end()) << text;
    EXPECT_TRUE(text.starts_with("Trace: " + watch.file() + "\nEvents Lost: 0\n")) << text;

    // The same frames as a capture of the D channel, through tshark.
    trace::LogFileReader reader;
    ASSERT_EQ(reader.open(watch.file()), 0u);
    const std::filesystem::path capture = Platform::StateRoot() / "d-channel.pcap";
    std::vector<FrameFacts> ours;
    {
        Testing::LapdPcapWriter pcap(capture);
        e1tracer::AddressNamer names;
        ASSERT_EQ(reader.process([&](const trace::Record& r) {
            if (r.event_class != trace::kQ921Class || r.payload.size() < 20)
                return true;
            const bool sent = r.payload[16] != 0;
            auto frame = r.payload.subspan(17, r.payload.size() - 20);
            if (!sent)
                frame = frame.first(frame.size() - 2); // the capture holds no check sequence
            pcap.add(sent, frame);
            ours.push_back(DecoderFacts(e1tracer::decode(r, names)));
            return true;
        }),
                  0u);
    }
    const Testing::ProgramRun tshark = Testing::RunProgram("tshark", {"-V", "-n", "-r", capture.string()});
    ASSERT_EQ(tshark.exitCode, 0) << tshark.err;
    const std::vector<FrameFacts> theirs = TsharkFacts(tshark.out);
    ASSERT_EQ(theirs.size(), ours.size());
    ASSERT_GE(ours.size(), 9u);
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << "frame " << i + 1;

    // The real-time reader saw the call as it happened.
    const std::string live = watch.Stop();
    EXPECT_NE(live.find("MessageType: SETUP"), std::string::npos) << live;
    EXPECT_NE(live.find("MessageType: RELEASE COMPLETE"), std::string::npos) << live;
}

} // namespace

namespace {

// The service finds the simulated board runtime by its name and starts the board of the
// hardware configuration, whose two trunks the runtime loops to each other: a dial routed to
// the technology-0 peer of trunk 0 goes out as "Make Call", comes back in on trunk 1 through its
// peer as "Incoming", is answered, carries the audio played on one end to a recorder of the
// other, and is cleared; the service's stop then ends every Brisk resource.
class VoxcoreBrisk : public VoxcoreE1 {
protected:
    void SetUp() override
    {
        settings.configure_brisk();
        hw.board(0, "Card0");
        // The device-message trace, for the diagnostics of a failure.
        Reg::Key logs, file;
        ASSERT_EQ(settings.service.Create("Logs", logs), 0);
        ASSERT_EQ(logs.SetString("e1", "e1"), 0);
        ASSERT_EQ(logs.Create("e1", file), 0);
        ASSERT_EQ(file.SetString("directory", ""), 0);
        ASSERT_EQ(file.SetDword("size", 1 << 20), 0);
    }
    // The service's stop ends only once every Brisk resource has gone; the trace, complete
    // from then on, shows the dial gone out as "Make Call".
    void TearDown() override
    {
        client.Close();
        EXPECT_EQ(voxcore.Stop(), 0) << voxcore.Errors();
        const std::string trace = Trace();
        EXPECT_NE(trace.find(" [Device1\\Board0\\E1Port0] Req. \"Make Call\" Context="), std::string::npos) << trace;
        EXPECT_NE(trace.find("Dst.: 9123, Orig.: 9123, Name: Ivan"), std::string::npos);
        settings.clear();
    }
    static std::string Trace()
    {
        std::ifstream in(Platform::LogDir() / "e10.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    Testing::BriskConfiguration hw;
    Testing::ScopedEnv loop{"KELVO_BRISK_SIM_LOOP", "1"};
};

TEST_F(VoxcoreBrisk, ADialOutOfOneTrunkRingsTheOtherCarriesItsAudioAndATerminateClearsBoth)
{
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(client.Connect());
    DialAnswerPlayAndTerminate(client, client, voxcore.Errors() + Trace(), "Ivan");
    if (HasFailure())
        ADD_FAILURE() << Trace() << voxcore.Errors();
}

// The Brisk layer's device messages reach a real-time reader of the board runtime's provider.
TEST_F(VoxcoreBrisk, TheTraceToolShowsTheBriskCallsMessages)
{
    TraceWatch watch({"MiniProvider"});
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(client.Connect());
    DialAnswerPlayAndTerminate(client, client, voxcore.Errors() + Trace(), "Ivan");
    const std::string text = watch.FileText([](const std::string& t) { return t.find("CTI_EVENT_CALL_CONNECTED") != std::string::npos; });
    const std::string live = watch.Stop();
    for (const std::string* t : {&text, &live}) {
        EXPECT_TRUE(std::regex_search(*t, std::regex("\\] <- CTI_OP_LINE_MAKE_CALL Context=0x[0-9A-F]{8} Param=0x[0-9A-F]{8} "
                                                    "Data \\{ Dest 9123 Orig 9123 OrigName Ivan \\}\n")))
            << *t;
        EXPECT_TRUE(std::regex_search(*t, std::regex("\\] -> CTI_EVENT_CALL_CONNECTED Context=0x00000000 Param=0x[0-9A-F]{8} Data \\{ ")))
            << *t;
    }
}

TEST_F(VoxcoreE1, TheReloadControlRebuildsTheDialPeers)
{
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(client.Connect());
    CtiPipeClient::Bytes dial(dial_body_size, 0);
    put_text(dial.data() + dial_called, "8495123");
    put_text(dial.data() + dial_caller, "9777");
    std::optional<CtiPipeClient::Message> reply;
    ASSERT_TRUE(DialOnceTheLinkIsUp(client, dial, reply)) << voxcore.Errors() << EventLogText();
    ASSERT_TRUE(client.WaitEvent(evt_incoming, 20s));
    EXPECT_EQ(client.Request(CtiPipeClient::TagOf(*reply), op_terminate)->header.Param, ret_ok);

    // Without the inbound peer the next call finds no one on port 1 and is refused there; and
    // a dial to a number no peer serves any more is refused at once.
    msc::reg_record in;
    ASSERT_TRUE(msc::find_record(settings.brisk, "in", in));
    ASSERT_EQ(msc::reg_delete_subkey(settings.brisk, "in"), 0);
    msc::reg_record out;
    ASSERT_TRUE(msc::find_record(settings.brisk, "out", out));
    msc::write<s::dpattern_tag>(out, "77xxxxx");
    ASSERT_EQ(Testing::RunProgram(KELVO_SC_PROGRAM, {"control", "KelvoVoxcore", "158"}).exitCode, 0);
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            reply = client.Request(call_controller_tag, op_dial, dial);
            return reply && reply->header.Param == ret_fail;
        },
        20s));
    put_text(dial.data() + dial_called, "7712345");
    reply = client.Request(call_controller_tag, op_dial, dial);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->header.Param, ret_ok);
    EXPECT_TRUE(event_for(evt_terminated, CtiPipeClient::TagOf(*reply)));

    // A SIP part that cannot be loaded (a listener without a port) is told, and the dial peers
    // are rebuilt all the same.
    const msc::reg_record listeners = msc::node<s::listeners_tag>(msc::node<s::sip_tag>(msc::open_configuration_root()));
    const msc::reg_record broken = msc::create_record(listeners, "no port");
    ASSERT_EQ(msc::reg_write_dword(broken, "if_address", 0x0100007f), 0);
    ASSERT_EQ(msc::reg_write_dword(broken, "protocol", 1), 0);
    msc::write<s::dpattern_tag>(out, "66xxxxx");
    ASSERT_EQ(Testing::RunProgram(KELVO_SC_PROGRAM, {"control", "KelvoVoxcore", "158"}).exitCode, 0);
    put_text(dial.data() + dial_called, "6612345");
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            reply = client.Request(call_controller_tag, op_dial, dial);
            return reply && reply->header.Param == ret_ok;
        },
        20s))
        << EventLogText();
    EXPECT_TRUE(event_for(evt_terminated, CtiPipeClient::TagOf(*reply)));
    EXPECT_EQ(msc::reg_delete_subkey(listeners, "no port"), 0);
}

} // namespace
