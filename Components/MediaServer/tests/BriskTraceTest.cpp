// The "e1" device-message trace: the text of requests, replies and events (tags, names, body
// forms, the signed bytes), the audio that is never traced, and the log that holds the lines.
#include "Components/MediaServer/brisk/e1_trace.h"

#include "Components/MediaServer/utils/log.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Registry/Key.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

using e1::trace_kind;

// Messages built by hand are turned into trace text and compared with exact lines, and a second
// test follows such lines through a real log file. The size given here must match the body passed
// beside it, since the formatter receives the body as a bare pointer. In a reply the param is
// printed as the return code: 0x80004005 becomes "RetCode=80004005".
cmd_if::cti_msg header(CTI_TAG tag, std::uint32_t opcode, std::uint32_t context, std::uint32_t param,
                       std::uint32_t size)
{
    cmd_if::cti_msg h;
    h.tag = tag;
    h.Opcode = opcode;
    h.Context = context;
    h.Param = param;
    h.Size = size;
    return h;
}

// Builds the body that carries a call's three texts: 4 leading bytes, then three fields of 256
// bytes at offsets 4, 260 and 516, which makes 772. The zero fill ends each text, so a text may
// have at most 255 characters; the copies do not check this.
std::vector<std::uint8_t> texts(const char* d, const char* o, const char* n)
{
    std::vector<std::uint8_t> body(772, 0);
    std::memcpy(body.data() + 4, d, std::strlen(d));
    std::memcpy(body.data() + 260, o, std::strlen(o));
    std::memcpy(body.data() + 516, n, std::strlen(n));
    return body;
}

// Copies the tag as it lies in memory, so the bytes are in the machine's own order. The "Incoming"
// case shows them on a little-endian machine: 0x20002 appears as 02 00 02 00.
std::vector<std::uint8_t> tag_bytes(CTI_TAG tag)
{
    std::vector<std::uint8_t> b(16);
    std::memcpy(b.data(), &tag, 16);
    return b;
}

// Printed as "[Device1\Board0\E1Port1]", the prefix of the trunk lines below.
constexpr CTI_TAG kTrunk{1, 0, 0x10001, 1};
// An absent word is printed as a signed number, which gives names such as "Player-1" and
// "Resource-1".
constexpr std::uint32_t kAny = 0xFFFFFFFFu;

TEST(BriskTraceTest, LinesOfMessages)
{
    const std::vector<std::uint8_t> call_texts = texts("200", "100", "Bob");
    // Two bytes are too few for the three texts, so "Make Call" and "Caller Info" fall back to a
    // hexadecimal dump instead of reading past the body.
    const std::vector<std::uint8_t> short_body{0x01, 0x02};
    // Body bytes are printed as signed values widened to 32 bits: 0xFF comes out as FFFFFFFF and
    // 0x80 as FFFFFF80, while 0x01 stays 01.
    const std::vector<std::uint8_t> signed_bytes{0x01, 0xFF};
    // Serves both as a tag that is printed by name, in the "Make Call" reply and the "Listen"
    // request, and as plain bytes in the "Incoming" event. Board words 0x20002 and 2 both print as
    // Board2.
    const std::vector<std::uint8_t> call_tag = tag_bytes({1, 0x20002, 0xC0000, 4});
    // An opcode gets its name from the kind of message and the class of its tag together: 0x10000
    // is "Alloc." in a request to a player but "Incoming" in an event of a trunk. An unknown
    // combination prints the number. An empty expected line means that the message is not traced.
    struct Case {
        trace_kind kind;
        cmd_if::cti_msg h;
        std::vector<std::uint8_t> body;
        const char* line;
    } cases[] = {
        {trace_kind::request, header(kTrunk, 0x40000, 5, 0, 772), call_texts,
         "[Device1\\Board0\\E1Port1] Req. \"Make Call\" Context=00000005 Dst.: 200, Orig.: 100, Name: Bob"},
        {trace_kind::request, header(kTrunk, 0x40000, 5, 0, 2), short_body,
         "[Device1\\Board0\\E1Port1] Req. \"Make Call\" Context=00000005 , Param=0x00000000 {01 02}"},
        {trace_kind::reply, header(kTrunk, 0x12345, 7, 0, 2), signed_bytes,
         "[Device1\\Board0\\E1Port1] Rep. Opcode=00012345 Context=00000007, RetCode=00000000 , Param=0x00000000 "
         "{01 FFFFFFFF}"},
        {trace_kind::reply, header(kTrunk, 0x40000, 5, 0, 16), call_tag,
         "[Device1\\Board0\\E1Port1] Rep. \"Make Call\" Context=00000005, RetCode=00000000 [Device1\\Board2\\Call4]"},
        {trace_kind::reply, header({1, 2, 0xC0000, 4}, 0x50002, 9, 0x80004005, 0), {},
         "[Device1\\Board2\\Call4] Rep. \"Disconnect\" Context=00000009, RetCode=80004005"},
        {trace_kind::request, header({1, 0x20002, 0x60000, 3}, 0x30000, 1, 0, 16), call_tag,
         "[Device1\\Board2\\Recorder3] Req. \"Listen\" Context=00000001 [Device1\\Board2\\Call4]"},
        {trace_kind::request, header({1, 2, 0x50000, kAny}, 0x10000, 0xA, 0, 0), {},
         "[Device1\\Board2\\Player-1] Req. \"Alloc.\" Context=0000000A"},
        {trace_kind::request, header({1, 0x20002, kAny, kAny}, 0xB0001, 3, 0, 2), short_body,
         "[Device1\\Board2\\Type-1\\Resource-1] Req. Opcode=000B0001 Context=00000003 , Param=0x00000000 {01 02}"},
        {trace_kind::request, header({1, 2, 0x10001, 0}, 0x90000, 0, 0x1F, 2), short_body,
         "[Device1\\Board2\\E1Port0] Req. \"Set Parameter\" Context=00000000 , Param=0x0000001F {01 02}"},
        // "Alert" is a call's: to a trunk it has no name.
        {trace_kind::request, header(kTrunk, 0x50000, 2, 0, 0), {},
         "[Device1\\Board0\\E1Port1] Req. Opcode=00050000 Context=00000002"},
        {trace_kind::event, header(kTrunk, 0x10000, 0, 0, 16), call_tag,
         "[Device1\\Board0\\E1Port1] Evt. \"Incoming\" Param=00000000 {01 00 00 00 02 00 02 00 00 00 0C 00 04 00 00 00}"},
        {trace_kind::event, header({1, 2, 0xC0000, 4}, 0x20002, 0, 0, 772), call_texts,
         "[Device1\\Board2\\Call4] Evt. \"Caller Info\" Param=00000000 Dst.: 200, Orig.: 100, Name: Bob"},
        {trace_kind::event, header({1, 2, 0xC0000, 4}, 0x20002, 0, 0, 2), short_body,
         "[Device1\\Board2\\Call4] Evt. \"Caller Info\" Param=00000000 {01 02}"},
        {trace_kind::event, header(kTrunk, 0x10005, 0, 1, 0), {},
         "[Device1\\Board0\\E1Port1] Evt. OpCode=00010005, Param=00000001"},
        {trace_kind::event, header({1, 2, 0xC0000, 4}, 0x20004, 0, 0, 0), {},
         "[Device1\\Board2\\Call4] Evt. \"Alerting\" Param=00000000"},
        {trace_kind::event, header({1, 2, 0x5, 4}, 0x7, 0, 0, 1), {0x80},
         "[Device1\\Board2\\Type5\\Resource4] Evt. OpCode=00000007, Param=00000000 {FFFFFF80}"},
        // Audio is never traced.
        {trace_kind::request, header({1, 2, 0x50000, 4}, 0x70000, 3, 0, 2), short_body, ""},
        {trace_kind::reply, header({1, 2, 0x50000, 4}, 0x70000, 3, 0, 0), {}, ""},
        {trace_kind::event, header({1, 2, 0x60000, 4}, 0x40000, 0, 0, 2), short_body, ""},
    };
    // An empty body is passed as a null pointer, as a message without a body would be; data() of
    // an empty vector need not be null.
    for (const Case& c : cases)
        EXPECT_EQ(e1::trace_text(c.kind, c.h, c.body.empty() ? nullptr : c.body.data()), c.line);
}

// The lines reach the "e1" log while it exists and is on; none are written before it is
// opened or after it is closed.
TEST(BriskTraceTest, TheLogHoldsTheLinesWhileItExists)
{
    ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
    using Platform::Registry::Key;
    constexpr const char* kLogs = "software\\VORQUEN\\Dored Everer\\TestLogs";
    Key logs, file;
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kLogs, logs), Platform::ERROR_SUCCESS);
    // The value "e1" names the subkey that holds the settings of its log file; the same name, with
    // a 0 added, returns in the file name brisk0.log.
    ASSERT_EQ(logs.SetString("e1", "brisk"), Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.Create("brisk", file), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetString("directory", ""), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetDword("size", 1 << 20), Platform::ERROR_SUCCESS);
    // The settings are written before the manager starts, because it is given this key to work
    // from.
    utils::start_log_manager(kLogs);
    const cmd_if::cti_msg enable = header(kTrunk, 0x10002, 1, 0, 0);
    e1::trace_request(enable, nullptr); // no log yet
    e1::open_trace_log();
    // The log may not be on as soon as the open call returns, so the test waits here; a line
    // traced too early would be lost and the count below would be wrong.
    ASSERT_TRUE(Testing::Eventually([] { return e1::trace_enabled(); }));
    e1::trace_note("briskmp2.dll found");
    e1::trace_reply(header(kTrunk, 0x10002, 2, 0, 0), nullptr);
    // Left out while the log is on, which shows that the audio rule also holds on the way to the
    // file.
    e1::trace_event(header({1, 2, 0x60000, 4}, 0x40000, 0, 0, 0), nullptr); // audio
    e1::close_trace_log();
    e1::trace_request(header(kTrunk, 0x10002, 3, 0, 0), nullptr); // closed
    // The manager is stopped before the fiber runtime, in the reverse order of their start, and
    // the file is read after both.
    utils::stop_log_manager();
    EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);

    std::ifstream in(Platform::LogDir() / "brisk0.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Five trace calls leave two lines: the request before the opening, the audio event and the
    // request after the closing are missing. The assertion also guards the two indexed reads that
    // follow.
    ASSERT_EQ(lines.size(), 2u);
    // The search is for a part of the line, with a leading space, because the log puts text of its
    // own in front.
    EXPECT_NE(lines[0].find(" briskmp2.dll found"), std::string::npos) << lines[0];
    // The three "Enable" messages carry contexts 1, 2 and 3, so context 2 proves that this is the
    // one sent while the log was open.
    EXPECT_NE(lines[1].find(" [Device1\\Board0\\E1Port1] Rep. \"Enable\" Context=00000002, RetCode=00000000"),
              std::string::npos)
        << lines[1];
}

} // namespace
