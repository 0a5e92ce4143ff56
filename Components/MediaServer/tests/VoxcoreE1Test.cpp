// The media service program over the simulated E1 card, which it loads as its device provider
// by the setting that names the library: its two ports are cabled to each other, so a call
// dialled out of one comes back in on the other, both through E1 dial-peer records, and a raw
// client drives both ends over the provider pipes.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/utils/rp_stream.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/e1_records.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/store.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/RunProgram.h"
#include "Testing/VoxcoreProcess.h"

#include <gtest/gtest.h>

#include <cmath>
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

class VoxcoreE1 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", service), 0);
        ASSERT_EQ(service.SetString("E1DeviceProvider", SIM_E1_MODULE), 0);
        ASSERT_EQ(service.SetString("E1DeviceProviderArgument", "1"), 0);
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
        // Out on port 0 as 9 and the last three digits; in on port 1 from 9xxx as 8495xxx.
        dial_peer("out", 0, true, false);
        dial_peer("in", 1, false, true);
        // Port 1 is the network side of the cable.
        port_record("port 0", 0, false);
        port_record("port 1", 1, true);
    }
    void TearDown() override
    {
        client.Close();
        EXPECT_EQ(voxcore.Stop(), 0) << voxcore.Errors();
        msc::clear_subkeys(brisk);
        msc::clear_subkeys(ports);
        service.DeleteValue("E1DeviceProvider");
        service.DeleteValue("E1DeviceProviderArgument");
    }
    void dial_peer(const char* label, std::int32_t board, bool outbound, bool inbound)
    {
        msc::reg_record r = msc::create_record(brisk, label);
        msc::write<s::dpattern_tag>(r, "8495xxx");
        msc::write<s::e1_technology_tag>(r, msc::technology_digium);
        msc::write<s::e1_board_tag>(r, board);
        msc::write<s::e1_port_tag>(r, 0);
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
    bool event_for(std::uint32_t opcode, const CTI_TAG& call)
    {
        return bool(client.WaitEvent(
            [&](const CtiPipeClient::Message& m) { return m.header.Opcode == opcode && m.header.tag.id == call.id; },
            20s));
    }

    CTI_TAG channel_of(const CTI_TAG& call)
    {
        const auto channel = client.WaitEvent(
            [&](const CtiPipeClient::Message& m) {
                return m.header.Opcode == evt_channel && m.header.tag.id == call.id && m.header.tag.type == type_call;
            },
            20s);
        EXPECT_TRUE(channel);
        return channel ? CtiPipeClient::TagOf(*channel) : invalid_tag;
    }
    CTI_TAG allocate(std::uint32_t opcode)
    {
        const auto reply = client.Request(allocator_tag, opcode);
        EXPECT_TRUE(reply && reply->header.Param == ret_ok);
        return reply ? CtiPipeClient::TagOf(*reply) : invalid_tag;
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

    Reg::Key service;
    msc::reg_record brisk, ports;
    Testing::VoxcoreProcess voxcore{VOXCORE_PROGRAM};
    CtiPipeClient client;
};

TEST_F(VoxcoreE1, ADialOutOfOnePortRingsTheOtherCarriesItsAudioAndATerminateClearsBoth)
{
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(client.Connect());
    CtiPipeClient::Bytes dial(dial_body_size, 0);
    put_text(dial.data() + dial_called, "849512345");
    put_text(dial.data() + dial_caller, "9123");
    put_text(dial.data() + dial_caller_name, "Ivan");
    // The ports take a moment to bring their data link up after the attach.
    std::optional<CtiPipeClient::Message> reply;
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            reply = client.Request(call_controller_tag, op_dial, dial);
            return reply && reply->header.Param == ret_ok;
        },
        20s))
        << voxcore.Errors() << EventLogText();
    const CTI_TAG out = CtiPipeClient::TagOf(*reply);

    const auto incoming = client.WaitEvent(evt_incoming, 20s);
    ASSERT_TRUE(incoming);
    const CTI_TAG in = CtiPipeClient::TagOf(*incoming);
    EXPECT_NE(in.id, out.id);
    // Without forward extra the digits past the pattern stayed behind: 9 and 123 went out,
    // and the caller 9123 came in as 8495123.
    EXPECT_EQ(get_text(incoming->body.data() + incoming_called), "9123");
    EXPECT_EQ(get_text(incoming->body.data() + incoming_calling), "8495123");
    EXPECT_EQ(get_text(incoming->body.data() + incoming_calling_name), "");

    ASSERT_EQ(client.Request(in, op_alert)->header.Param, ret_ok);
    EXPECT_TRUE(event_for(evt_alerted, out));
    ASSERT_EQ(client.Request(in, op_connect)->header.Param, ret_ok);
    EXPECT_TRUE(event_for(evt_connected, out));
    const CTI_TAG out_channel = channel_of(out), in_channel = channel_of(in);

    // A 1 kHz tone played into the dialled call is recorded off the answered one.
    const CTI_TAG player = allocate(op_allocate_player), recorder = allocate(op_allocate_recorder);
    EXPECT_EQ(client.Request(router_tag, op_make_connection, CtiPipeClient::TagBody({player, out_channel}))->header.Param,
              ret_ok);
    EXPECT_EQ(client.Request(router_tag, op_make_connection, CtiPipeClient::TagBody({in_channel, recorder}))->header.Param,
              ret_ok);
    std::vector<std::int16_t> tone(2048);
    std::uint32_t phase = 0;
    std::uint16_t seq = 0;
    std::vector<std::int16_t> heard;
    bool found = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!found && std::chrono::steady_clock::now() < until) {
        const auto message = client.ReceiveMedia(200ms);
        if (!message)
            continue;
        utils::rp_stream_header request;
        ASSERT_TRUE(utils::read_rp_stream_header(message->data(), message->size(), request));
        if (request.id == player.id && message->size() == utils::rp_stream_header::size) {
            for (auto& sample : tone)
                sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * (phase++) / 8000.0));
            ASSERT_TRUE(client.SendMedia(CtiPipeClient::MakeFrame(player.id, seq++, tone, 0xFFFF)));
            continue;
        }
        const auto frame = CtiPipeClient::ReadFrame(*message);
        if (frame && frame->header.id == recorder.id) {
            heard.insert(heard.end(), frame->samples.begin(), frame->samples.end());
            found = heard.size() >= 4000 && is_1khz_tone({heard.end() - 4000, heard.end()});
        }
    }
    EXPECT_TRUE(found) << heard.size() << " samples heard";
    EXPECT_EQ(client.Request(out, op_terminate)->header.Param, ret_ok);
    EXPECT_TRUE(event_for(evt_terminated, in));
}

} // namespace

namespace {

TEST_F(VoxcoreE1, TheReloadControlRebuildsTheDialPeers)
{
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    ASSERT_TRUE(client.Connect());
    CtiPipeClient::Bytes dial(dial_body_size, 0);
    put_text(dial.data() + dial_called, "8495123");
    put_text(dial.data() + dial_caller, "9777");
    std::optional<CtiPipeClient::Message> reply;
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            reply = client.Request(call_controller_tag, op_dial, dial);
            return reply && reply->header.Param == ret_ok;
        },
        20s))
        << voxcore.Errors() << EventLogText();
    ASSERT_TRUE(client.WaitEvent(evt_incoming, 20s));
    EXPECT_EQ(client.Request(CtiPipeClient::TagOf(*reply), op_terminate)->header.Param, ret_ok);

    // Without the inbound peer the next call finds no one on port 1 and is refused there; and
    // a dial to a number no peer serves any more is refused at once.
    msc::reg_record in;
    ASSERT_TRUE(msc::find_record(brisk, "in", in));
    ASSERT_EQ(msc::reg_delete_subkey(brisk, "in"), 0);
    msc::reg_record out;
    ASSERT_TRUE(msc::find_record(brisk, "out", out));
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
}

} // namespace
