// The command pipe's message forms: the trace line of every kind of message, the tag forms,
// the 256-byte text fields, the length test of received messages, and rp-stream frames of
// both recorder forms read by their header's sample count.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/utils/rp_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace cmd_if;
using Bytes = std::vector<std::uint8_t>;

// Builds message headers and bodies in memory, passes them to the formatting and checking
// functions and compares the outcome with literal text or numbers. TagBody packs tags one after
// another as raw bytes and Fields lays texts into a zeroed block, which together give the body
// shapes the trace test needs. The later tests work on plain buffers, where a length or a missing
// NUL decides the result. The tests share no changing state, so their order does not matter.
Bytes TagBody(std::initializer_list<CTI_TAG> tags)
{
    Bytes body;
    for (const CTI_TAG& tag : tags) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&tag);
        body.insert(body.end(), p, p + sizeof tag);
    }
    return body;
}

// Starts from zero bytes, so a text field that is not listed reads as an empty string. put_text
// writes up to the last byte of a field, so each offset needs text_field bytes after it within
// size, or the write would leave the vector.
Bytes Fields(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> fields)
{
    Bytes body(size, 0);
    for (const auto& [at, text] : fields)
        put_text(body.data() + at, text);
    return body;
}

// One row of the trace table: what goes into the header and body, and the complete line expected
// for it. Requests print the context, events print the parameter, and replies print both, with the
// parameter shown as RetCode.
struct TraceCase {
    const char* what;
    message_kind kind;
    CTI_TAG tag;
    std::uint32_t opcode;
    std::uint32_t context;
    std::uint32_t param;
    Bytes body;
    const char* line;
};

// Calls carry no device, and their text leaves out device and card, so this tag prints as "[Call
// 00000003]".
constexpr CTI_TAG kCall3{no_device, 0, type_call, 3};

TEST(CtiMessage, TraceLinesOfEveryForm)
{
    Bytes incoming = Fields(incoming_body_size, {{incoming_called_name, "Sales"}, {incoming_called, "200"},
                                                 {incoming_calling_name, "Alice"}, {incoming_calling, "100"}});
    const CTI_TAG call0{no_device, 0, type_call, 0};
    // The call's tag takes the start of the body, ahead of the text fields. It is copied in as raw
    // bytes, the same form TagBody produces.
    std::memcpy(incoming.data(), &call0, sizeof call0);
    const Bytes dial = Fields(dial_body_size, {{dial_called, "9123"}, {dial_caller, "100"}, {dial_caller_name, "Ivan"}});
    // A name depends on the message kind, the tag's type and the opcode together: 0xF0001 sent to
    // a call prints as a bare number, and so does the same value as an event of the signal
    // generator. A body is put into words or tags when its length fits the form; a Dial of 3 bytes
    // and a Break Connection of 8 fall back to hex. Texts must match to the character, including
    // "Opcode=" in requests, "OpCode=" in events and the absent space before "Sink:".
    const TraceCase cases[] = {
        {"unnamed request", message_kind::request, {1, 2, 0, 5}, 0x12345, 7, 0, {},
         "[Device1/Card2 Analog Internal 00000005] Req. Opcode=00012345 Context=00000007"},
        {"named request, body in hex with 80", message_kind::request, kCall3, op_alert, 2, 0, {0x80, 0x0A},
         "[Call 00000003] Req. \"Alert\" Context=00000002 {80 0A}"},
        {"dial in words", message_kind::request, call_controller_tag, op_dial, 1, 0, dial,
         "[SIP Controller] Req. \"Dial\" Context=00000001 Dial String={9123}, Caller={Ivan <100>}"},
        {"dial of 3 bytes in hex", message_kind::request, call_controller_tag, op_dial, 1, 0, {1, 2, 0xFF},
         "[SIP Controller] Req. \"Dial\" Context=00000001 {01 02 FF}"},
        {"a call's 0xF0001 is not Dial", message_kind::request, kCall3, 0xF0001, 5, 0, {},
         "[Call 00000003] Req. Opcode=000F0001 Context=00000005"},
        {"make connection, any type", message_kind::request, router_tag, op_make_connection, 4, 0,
         TagBody({{no_device, 0, type_channel, 1}, {no_device, no_device, type_media_recorder, 2}}),
         "[System Router] Req. \"Make Connection\" Context=00000004 Source: [Channel 00000001]Sink: [Media Recorder 00000002]"},
        {"break connection of 8 bytes", message_kind::request, {9, 9, 99, 9}, op_break_connection, 4, 0,
         {0, 1, 2, 3, 4, 5, 6, 7},
         "[Device9/Card9 Type00000063 00000009] Req. \"Break Connection\" Context=00000004 {00 01 02 03 04 05 06 07}"},
        {"release with its tag", message_kind::request, allocator_tag, op_release_recorder, 6, 0,
         TagBody({{no_device, no_device, type_media_recorder, 1}}),
         "[System Allocator] Req. \"Release Recorder\" Context=00000006 [Media Recorder 00000001]"},
        {"enable, disable and set parameter for any type", message_kind::request, {0, 0, 12, 0}, 0x10003, 8, 0, {},
         "[SIP Controller] Req. \"Set Parameter\" Context=00000008"},
        {"allocate reply with the tag", message_kind::reply, allocator_tag, op_allocate_player, 9, 0,
         TagBody({{no_device, no_device, type_media_player, 4}}),
         "[System Allocator] Rep. \"Allocate Player\" Context=00000009, RetCode=00000000 [Media Player 00000004]"},
        {"dial reply with the tag", message_kind::reply, call_controller_tag, op_dial, 1, 0, TagBody({call0}),
         "[SIP Controller] Rep. \"Dial\" Context=00000001, RetCode=00000000 [Call 00000000]"},
        {"unnamed reply", message_kind::reply, {no_device, 0, type_channel, 1}, 0xF0009, 3, ret_not_impl, {},
         "[Channel 00000001] Rep. Opcode=000F0009 Context=00000003, RetCode=80004001"},
        {"incoming in words", message_kind::event, call_controller_tag, evt_incoming, 0, 0, incoming,
         "[SIP Controller] Evt. \"Incoming\" Param=00000000 [Call 00000000] To={Sales <200>}, From={Alice <100>}"},
        {"channel with its tag", message_kind::event, kCall3, evt_channel, 0, 0, TagBody({{no_device, 0, type_channel, 3}}),
         "[Call 00000003] Evt. \"Channel\" Param=00000000 [Channel 00000003]"},
        {"channel without body", message_kind::event, kCall3, evt_channel, 0, 0, {},
         "[Call 00000003] Evt. \"Channel\" Param=00000000"},
        {"dtmf", message_kind::event, {no_device, no_device, type_signal_detector, 0}, evt_dtmf, 0, '5', {},
         "[Signal Detector 00000000] Evt. \"DTMF\" Param=00000035"},
        {"the generator's event has no name", message_kind::event, {no_device, no_device, type_signal_generator, 2},
         0xF0001, 0, 0, {}, "[Signal Generator 00000002] Evt. OpCode=000F0001, Param=00000000"},
        {"loaded for any type", message_kind::event, {0, 0, 9, 0}, 0, 0, 0, {}, "[RTP Controller] Evt. \"Loaded\" Param=00000000"},
        {"unnamed event with body", message_kind::event, {1, 0, 2, 1}, 0x77, 0, 1, {0x80},
         "[Device1/Card0 E1 00000001] Evt. OpCode=00000077, Param=00000001 {80}"},
    };
    for (const TraceCase& c : cases) {
        cti_msg header;
        header.tag = c.tag;
        header.Opcode = c.opcode;
        header.Context = c.context;
        header.Param = c.param;
        // Size must agree with the body, because the pointer passed to trace_text carries no
        // length. For rows without a body, data() may be null and Size is 0.
        header.Size = static_cast<std::uint32_t>(c.body.size());
        EXPECT_EQ(trace_text(c.kind, header, c.body.data()), c.line) << c.what;
    }
}

TEST(CtiMessage, TagForms)
{
    // The type decides whether device and card are shown: type 3 prints both, while types 8 and 10
    // leave them out even though they are set. Device and card are hex without padding, so 0xA
    // gives "DeviceA", and the id has eight digits, so 0x1F gives 0000001F. An unknown type such
    // as 13 prints its own number, 0000000D.
    const std::pair<CTI_TAG, const char*> cases[] = {
        {{0xA, 0xB, 1, 2}, "[DeviceA/CardB Analog External 00000002]"},
        {{0, 1, 3, 0x1F}, "[Device0/Card1 E1 Timeslot 0000001F]"},
        {{0, 0, 4, 1}, "[Device0/Card0 Dsp 00000001]"},
        {{0, 0, 5, 1}, "[Device0/Card0 Dsp Input 00000001]"},
        {{0, 0, 6, 1}, "[Device0/Card0 Dsp Output 00000001]"},
        {{0, 0, 7, 1}, "[Device0/Card0 H.100 Controller 00000001]"},
        {{0, 0, 8, 10}, "[H.100 Timeslot 0000000A]"},
        {{0, 0, 10, 1}, "[RTP Session 00000001]"},
        {{2, 3, 11, 4}, "[Device2/Card3 ISDN Call 00000004]"},
        {call_controller_tag, "[SIP Controller]"},
        {{no_device, no_device, type_signal_generator, 0}, "[Signal Generator 00000000]"},
        {{0, 0, 21, 1}, "[File Recorder 00000001]"},
        {{0, 0, 22, 1}, "[File Player 00000001]"},
        {router_tag, "[System Router]"},
        {allocator_tag, "[System Allocator]"},
        {invalid_tag, "[Invalid Tag]"},
        {{no_device, 0, 13, 1}, "[DeviceFFFFFFFF/Card0 Type0000000D 00000001]"},
    };
    for (const auto& [tag, text] : cases)
        EXPECT_EQ(tag_text(tag), text);
}

TEST(CtiMessage, TextFieldsAreCutWithoutNul)
{
    // One byte longer than a field, so that a read past the end lands on a known character inside
    // the array.
    std::uint8_t field[text_field + 1];
    field[text_field] = 'Z'; // beyond the field: never read
    const std::string long_name(300, 'x');
    put_text(field, long_name);
    EXPECT_EQ(std::memchr(field, 0, text_field), nullptr);
    // Without a NUL the reader has to stop at the field's length. Reading one byte more would give
    // 257 characters ending in Z.
    EXPECT_EQ(get_text(field), std::string(256, 'x'));
    put_text(field, "abc");
    EXPECT_EQ(get_text(field), "abc");
    // The short text overwrote a full field, so a zero in the last byte shows that put_text also
    // clears what lies behind the new text.
    EXPECT_EQ(field[255], 0);
}

// The length must be exactly the 32 header bytes plus Size. With Size 1, 33 passes and 34 fails;
// 31 fails because it cannot even hold the header.
TEST(CtiMessage, WholeMessagesOnly)
{
    // Larger than the greatest length passed below, so each call stays within the array whatever
    // it reads.
    std::uint8_t message[40] = {};
    cti_msg header;
    header.Size = 1;
    std::memcpy(message, &header, sizeof header);
    EXPECT_TRUE(well_formed(message, 33));
    EXPECT_FALSE(well_formed(message, 34));
    EXPECT_FALSE(well_formed(message, 31));
    header.Size = 0;
    std::memcpy(message, &header, sizeof header);
    EXPECT_TRUE(well_formed(message, 32));
    EXPECT_FALSE(well_formed(message, 33)) << "33 bytes with Size 0";
}

// A recorder frame is the header and 2n sample bytes; the older form has 24 undefined bytes
// after them. Either way the reader takes n from the header's length.
TEST(CtiMessage, RecorderFramesReadByTheirHeaderCount)
{
    for (const std::size_t trailer : {std::size_t(0), std::size_t(24)}) {
        const std::uint16_t samples[3] = {1, 0x7FFF, 0x8000};
        // The filler is not zero, so the bytes after the samples cannot pass for silence or for an
        // empty field.
        Bytes frame(utils::rp_stream_header::size + sizeof samples + trailer, 0xEE);
        utils::rp_stream_header header;
        header.id = 7;
        // Counts sample bytes without the header or the trailer: three 16-bit samples give 6.
        header.length = sizeof samples;
        header.seq = 2;
        utils::write_rp_stream_header(header, frame.data());
        std::memcpy(frame.data() + utils::rp_stream_header::size, samples, sizeof samples);
        utils::rp_stream_header read;
        // Stops the test on failure, since the checks below would otherwise look at fields that
        // were not read.
        ASSERT_TRUE(utils::read_rp_stream_header(frame.data(), frame.size(), read));
        EXPECT_EQ(read.id, 7u);
        EXPECT_EQ(read.type, 1u);
        EXPECT_EQ(read.seq, 2u);
        // 6 / 2 = 3 for both forms. A count taken from the frame size would give (6 + 24) / 2 = 15
        // for the longer one.
        EXPECT_EQ(read.length / 2u, 3u) << "trailer " << trailer;
    }
}

} // namespace
