// Sessions and their SDP: the descriptions a session generates (golden texts) and what the
// peer's descriptions do to its streams.
#include "Components/MediaServer/tests/RtpTestSupport.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace rtptest;
using Testing::TestNetwork;

// Opened as binary so that CR LF stays as it is in the file. A file that cannot be opened gives an
// empty string, which then fails the comparison.
std::string Golden(const char* name)
{
    std::ifstream in(std::string(MEDIA_RTP_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the base SetUp, so streams take their ports from kFirstPort upwards on the first address.
// The helpers build sessions, streams and offers whose text and addresses are known beforehand.
class RtpSession : public Library {
protected:
    // A session whose identifier and version are fixed, so its text can be compared whole.
    rtp_session_t Fixed()
    {
        rtp_session_t s = Session();
        s->id = 1234;
        // Generating raises the version before writing it: the first description carries 42, the
        // second 43.
        s->version = 41;
        return s;
    }
    // The size goes in as the room in the buffer and comes back as the length of the text without
    // its closing zero. Each call also raises the session's version, so two calls never give the
    // same text.
    static std::string Describe(rtp_session_t s)
    {
        char text[1024];
        std::uint32_t size = sizeof text;
        EXPECT_EQ(RtpSessionGenerateDescription(s, text, &size), 0);
        return std::string(text, size);
    }
    // Takes the types by value because it appends the 0 that ends the list.
    static rtp_stream_t Add(rtp_session_t s, std::vector<std::uint32_t> types)
    {
        types.push_back(0);
        return RtpSessionAddStream(s, RTP_STREAM_AUDIO, types.data(), nullptr, 20);
    }
    static std::vector<std::uint32_t> Types(rtp_stream_t st)
    {
        std::vector<std::uint32_t> types(20);
        // The query returns the number of types, to which the vector is then cut.
        types.resize(RtpSessionGetPayloadTypes(st, types.data(), 20));
        return types;
    }
    // A peer's offer from 198.18.0.2 with the media part given.
    static std::string Offer(const std::string& media)
    {
        // Five lines come before the media part; the line count in the Limits test depends on
        // that.
        return "v=0\r\no=peer 1 2 IN IP4 198.18.0.2\r\ns=call\r\nc=IN IP4 198.18.0.2\r\nt=0 0\r\n" + media;
    }
};

TEST_F(RtpSession, GeneratedDescriptions)
{
    rtp_session_t empty = Fixed();
    EXPECT_EQ(Describe(empty), Golden("no-stream.sdp"));

    rtp_session_t s = Fixed();
    // Preset to a value no first stream can have, so the 0 below must have been written by the
    // call.
    std::uint32_t index = 99;
    const std::uint32_t types[] = {RTP_PAYLOAD_PCMU, RTP_PAYLOAD_PCMA, RTP_PAYLOAD_TELEPHONE_EVENT, 0};
    rtp_stream_t st = RtpSessionAddStream(s, RTP_STREAM_AUDIO, types, &index, 30);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(RtpSessionGetStream(s, 0), st);
    EXPECT_EQ(RtpSessionGetStream(s, 1), nullptr);
    // One past the last possible slot, as a session holds 32 streams; the answer is null as for an
    // empty slot.
    EXPECT_EQ(RtpSessionGetStream(s, 32), nullptr);
    EXPECT_EQ(RtpSessionGetTxPayloadPtime(st), 30u);
    EXPECT_EQ(Describe(s), Golden("pcmu-pcma-events.sdp"));

    // The next one differs in the version alone.
    std::string next = Golden("pcmu-pcma-events.sdp");
    next.replace(next.find(" 42 "), 4, " 43 ");
    EXPECT_EQ(Describe(s), next);

    // Directions as the peer declared them; two streams in slot order.
    rtp_session_t two = Fixed();
    // Set directly in place of processing an offer: 1 is a peer that only sends, 3 one that is
    // inactive.
    Add(two, {RTP_PAYLOAD_PCMA})->direction = 1;
    Add(two, {RTP_PAYLOAD_PCMU})->direction = 3;
    EXPECT_EQ(Describe(two), Golden("two-streams.sdp"));
}

TEST_F(RtpSession, AGenerationThatDoesNotFit)
{
    rtp_session_t s = Fixed();
    Add(s, {RTP_PAYLOAD_PCMU, RTP_PAYLOAD_PCMA, RTP_PAYLOAD_TELEPHONE_EVENT});
    const std::string whole = Golden("pcmu-pcma-events.sdp");
    // The last size is the length of the text itself, which is one byte short because the closing
    // zero needs room too.
    for (const std::uint32_t size : {0u, 10u, std::uint32_t(whole.size())}) {
        // One byte more than the call is told of, as a guard; with size 0 it is the only element.
        std::vector<char> text(size + 1, '#');
        std::uint32_t n = size;
        EXPECT_EQ(RtpSessionGenerateDescription(s, text.data(), &n), Platform::E_OUTOFMEMORY);
        EXPECT_LT(n, size + 1);
        EXPECT_EQ(text[size], '#') << "nothing written past the buffer";
    }
    std::vector<char> text(whole.size() + 1);
    std::uint32_t n = std::uint32_t(text.size());
    EXPECT_EQ(RtpSessionGenerateDescription(s, text.data(), &n), 0);
    // Only lengths are compared here. The golden text belongs to a stream opened with a ptime of
    // 30 where Add uses 20, and the version may differ as well, but these numbers have two digits
    // either way.
    EXPECT_EQ(n, whole.size());
}

// The session has no stream yet, so processing the offer opens one. The peer's 96 is used on the
// wire alone: the stream lists the event type under the library's constant, and sending and
// receiving translate between the two.
TEST_F(RtpSession, TelephoneEventsUnderThePeersNumber)
{
    rtp_session_t s = Fixed();
    ASSERT_EQ(RtpSessionProcessDescription(
                  s, Offer("m=audio 4000 RTP/AVP 0 96\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:96 telephone-event/8000\r\n")
                         .c_str()),
              0);
    rtp_stream_t st = RtpSessionGetStream(s, 0);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(Types(st), (std::vector<std::uint32_t>{RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT}));
    EXPECT_EQ(st->remote.sin_addr.s_addr, TestNetwork::Second().s_addr);
    EXPECT_EQ(ntohs(st->remote.sin_port), 4000);
    EXPECT_EQ(st->localPort, kFirstPort);
    EXPECT_EQ(Describe(s), Golden("answer-events-96.sdp"));

    // Events go out, and come in, under 96.
    Peer peer;
    // The offer named port 4000, where nobody listens; packets now go to the port the peer's
    // socket was given.
    st->remote = peer.address();
    PacketMemory memory;
    _RTP_PACKET* p = memory.Init(0, 4);
    p->payload_type = RTP_PAYLOAD_TELEPHONE_EVENT;
    p->length = 4;
    ASSERT_EQ(RtpStreamSend(st, p), 0);
    const auto got = peer.Receive();
    ASSERT_TRUE(got);
    // The top bit of the second byte is the marker, so it is masked off to leave the payload type.
    EXPECT_EQ(got->bytes[1] & 0x7F, 96);
    // Takes the completion of the send off the port; otherwise the first Next in the loop would
    // return it in place of the receive.
    Next();
    // RtpOnRecvComplete turns down the first four packets of this new source and accepts the fifth
    // consecutive one, so the payload type is checked only after the loop.
    for (std::uint16_t seq = 1; seq <= 5; ++seq) {
        p = memory.Init(0, 1024);
        // The receive is posted before the datagram is sent, and the record is set up afresh each
        // time since the same memory is used again.
        ASSERT_EQ(RtpStreamRecv(st, p), 0);
        peer.SendTo(RtpDatagram(96, seq, 0, 9, {1, 0x8A, 0, 160}), TestNetwork::First(), st->localPort);
        const auto done = Next();
        EXPECT_EQ(RtpOnRecvComplete(p, done.bytes), seq == 5);
    }
    EXPECT_EQ(p->payload_type, RTP_PAYLOAD_TELEPHONE_EVENT);
}

// Text that cannot be read as a description gives E_UNEXPECTED: no CR LF, a wrong v line, a
// missing or malformed o line, an IP6 address. A readable one whose media, address or port cannot
// be used gives E_FAIL. In both cases a stream opened before keeps its types, direction and ptime.
// Two accepted offers are less obvious: 101 counts as telephone events without an rtpmap line, and
// a last line without CR LF is ignored, so its sendonly has no effect.
TEST_F(RtpSession, ProcessingAnOffer)
{
    const std::uint32_t pcmu = RTP_PAYLOAD_PCMU, pcma = RTP_PAYLOAD_PCMA, events = RTP_PAYLOAD_TELEPHONE_EVENT;
    const struct Case {
        const char* what;
        std::vector<std::uint32_t> opened; // the stream before, none when empty
        std::string text;
        Platform::HRESULT result;
        std::vector<std::uint32_t> types; // the stream's afterwards
        // As the peer declares itself: 0 sends and receives, 1 sendonly, 2 recvonly, 3 inactive.
        std::uint32_t direction;
        // Stays at the 20 given by Add unless the offer has a ptime line; 0 in the cases that have
        // no stream, where it is not compared.
        std::uint32_t ptime;
    } cases[] = {
        {"PCMA against PCMU only", {pcmu}, Offer("m=audio 4000 RTP/AVP 8\r\n"), Platform::E_FAIL, {pcmu}, 0, 20},
        {"answer keeps the common types in the stream's order", {pcma, pcmu, events},
         Offer("m=audio 4000 RTP/AVP 0 101 8\r\n"), 0, {pcma, pcmu, events}, 0, 20},
        {"what the peer lacks goes", {pcma, pcmu, events}, Offer("m=audio 4000 RTP/AVP 0\r\n"), 0, {pcmu}, 0, 20},
        {"names in any case", {pcmu, events},
         Offer("m=audio 4000 RTP/AVP 97 98\r\na=rtpmap:97 pcmu/8000/1\r\na=rtpmap:98 TELEPHONE-EVENT/8000\r\n"), 0,
         {pcmu, events}, 0, 20},
        {"unknown formats skipped", {pcmu}, Offer("m=audio 4000 RTP/AVP 18 0 3\r\na=rtpmap:18 G729/8000\r\n"), 0, {pcmu}, 0, 20},
        {"ptime", {pcmu}, Offer("m=audio 4000 RTP/AVP 0\r\na=ptime:30\r\n"), 0, {pcmu}, 0, 30},
        {"sendonly", {pcmu}, Offer("m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n"), 0, {pcmu}, 1, 20},
        {"recvonly", {pcmu}, Offer("m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n"), 0, {pcmu}, 2, 20},
        {"inactive", {pcmu}, Offer("m=audio 4000 RTP/AVP 0\r\na=inactive\r\n"), 0, {pcmu}, 3, 20},
        {"last line without CR LF", {pcmu}, Offer("m=audio 4000 RTP/AVP 0\r\na=sendonly"), 0, {pcmu}, 0, 20},
        {"RTP/SAVP", {pcmu}, Offer("m=audio 4000 RTP/SAVP 0\r\n"), Platform::E_FAIL, {pcmu}, 0, 20},
        {"video against audio", {pcmu}, Offer("m=video 4000 RTP/AVP 0\r\n"), Platform::E_FAIL, {pcmu}, 0, 20},
        {"image", {}, Offer("m=image 4000 udptl t38\r\n"), Platform::E_FAIL, {}, 0, 0},
        {"no lines", {}, "", Platform::E_UNEXPECTED, {}, 0, 0},
        {"no CR LF at all", {}, "v=0\no=- 1 1 IN IP4 1.2.3.4\n", Platform::E_UNEXPECTED, {}, 0, 0},
        {"v=1", {}, "v=1\r\no=- 1 1 IN IP4 1.2.3.4\r\n", Platform::E_UNEXPECTED, {}, 0, 0},
        {"no o line", {}, "v=0\r\ns=-\r\n", Platform::E_UNEXPECTED, {}, 0, 0},
        {"o line without numbers", {}, "v=0\r\no=- x 1 IN IP4 1.2.3.4\r\n", Platform::E_UNEXPECTED, {}, 0, 0},
        {"o line over IP6", {}, "v=0\r\no=- 1 1 IN IP6 ::1\r\n", Platform::E_UNEXPECTED, {}, 0, 0},
        {"c line over IP6", {pcmu}, "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP6 ::1\r\nm=audio 4000 RTP/AVP 0\r\n",
         Platform::E_UNEXPECTED, {pcmu}, 0, 20},
        {"invalid address", {pcmu}, "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4 300.1.1.1\r\nm=audio 4000 RTP/AVP 0\r\n",
         Platform::E_FAIL, {pcmu}, 0, 20},
        {"broadcast address", {pcmu},
         "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4 255.255.255.255\r\nm=audio 4000 RTP/AVP 0\r\n", Platform::E_FAIL,
         {pcmu}, 0, 20},
        {"port beyond 65535", {pcmu}, Offer("m=audio 65536 RTP/AVP 0\r\n"), Platform::E_FAIL, {pcmu}, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtp_session_t s = Session();
        rtp_stream_t before = c.opened.empty() ? nullptr : Add(s, c.opened);
        EXPECT_EQ(RtpSessionProcessDescription(s, c.text.c_str()), c.result);
        rtp_stream_t st = RtpSessionGetStream(s, 0);
        // An existing stream is changed in place, so a handle taken before the offer still refers
        // to slot 0.
        if (before != nullptr)
            EXPECT_EQ(st, before);
        if (c.types.empty()) {
            EXPECT_EQ(st, nullptr);
            // Skips the Delete below; TearDown deletes these sessions, which hold no stream.
            continue;
        }
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(Types(st), c.types);
        EXPECT_EQ(st->direction, c.direction);
        EXPECT_EQ(RtpSessionGetTxPayloadPtime(st), c.ptime);
        Delete(s);
    }
}

// The answer mirrors the peer: its sendonly becomes our recvonly and the reverse. One session goes
// through the steps in turn, so the second, without an attribute, shows that a new description
// resets the direction to sendrecv and does not keep the earlier one.
TEST_F(RtpSession, DirectionFollowsThePeer)
{
    rtp_session_t s = Session();
    Add(s, {RTP_PAYLOAD_PCMU});
    const struct {
        const char* attribute;
        const char* line;
    } steps[] = {{"a=sendonly\r\n", "a=recvonly\r\n"}, {"", "a=sendrecv\r\n"}, {"a=recvonly\r\n", "a=sendonly\r\n"},
                 {"a=inactive\r\n", "a=inactive\r\n"}, {"a=sendrecv\r\n", "a=sendrecv\r\n"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.attribute);
        ASSERT_EQ(RtpSessionProcessDescription(s, Offer(std::string("m=audio 4000 RTP/AVP 0\r\n") + step.attribute).c_str()), 0);
        const std::string text = Describe(s);
        // The direction is the last attribute written, so the text from the final "a=" to the end
        // is exactly that line.
        EXPECT_EQ(text.substr(text.rfind("a=")), step.line);
    }
}

TEST_F(RtpSession, ConnectionAddresses)
{
    // A media-level address holds for its media alone; media beyond the streams open new ones.
    rtp_session_t s = Session();
    ASSERT_EQ(RtpSessionProcessDescription(s, Offer("m=audio 4000 RTP/AVP 0\r\nc=IN IP4 198.18.0.9\r\n"
                                                     "m=audio 4002 RTP/AVP 8\r\n"
                                                     "m=video 4004 RTP/AVP 0\r\n")
                                                  .c_str()),
              0);
    const struct {
        const char* address;
        std::uint16_t port;
        std::uint32_t type;
    } want[] = {{"198.18.0.9", 4000, RTP_STREAM_AUDIO}, {"198.18.0.2", 4002, RTP_STREAM_AUDIO}, {"198.18.0.2", 4004, RTP_STREAM_VIDEO}};
    // Slots are filled in the order of the "m" lines.
    for (std::uint32_t i = 0; i < 3; ++i) {
        rtp_stream_t st = RtpSessionGetStream(s, i);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->remote.sin_addr.s_addr, Address(want[i].address).s_addr);
        EXPECT_EQ(ntohs(st->remote.sin_port), want[i].port);
        EXPECT_EQ(st->type, want[i].type);
    }
    // Without any "c" line the address is the broadcast address, to which nothing is sent.
    rtp_session_t none = Session();
    ASSERT_EQ(RtpSessionProcessDescription(none, "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\n"), 0);
    // The address in the "o" line is not used as a substitute. A "c" line that names the broadcast
    // address is refused, whereas a missing one is accepted and leaves this value.
    EXPECT_EQ(RtpSessionGetStream(none, 0)->remote.sin_addr.s_addr, 0xFFFFFFFFu);
}

TEST_F(RtpSession, Limits)
{
    // 32 media at most, and 32 streams a session.
    std::string media;
    for (int i = 0; i < 33; ++i)
        media += "m=audio " + std::to_string(4000 + 2 * i) + " RTP/AVP 0\r\n";
    EXPECT_EQ(RtpSessionProcessDescription(Session(), Offer(media).c_str()), Platform::E_UNEXPECTED);
    rtp_session_t s = Session();
    for (int i = 0; i < 32; ++i)
        ASSERT_NE(Add(s, {RTP_PAYLOAD_PCMU}), nullptr);
    // It is the session's limit that refuses the 33rd stream and not a lack of ports: the range
    // has 50 RTP ports, and the stream added to another session below still gets one.
    EXPECT_EQ(Add(s, {RTP_PAYLOAD_PCMU}), nullptr);

    // Lines beyond the hundredth are not read.
    rtp_session_t t = Session();
    Add(t, {RTP_PAYLOAD_PCMU});
    std::string many = "m=audio 4000 RTP/AVP 0\r\n";
    for (int i = 0; i < 94; ++i)
        many += "a=x-filler\r\n";
    // 5 lines from Offer + 1 media line + 94 fillers = 100, which makes the sendonly line number
    // 101.
    EXPECT_EQ(RtpSessionProcessDescription(t, Offer(many + "a=sendonly\r\n").c_str()), 0);
    EXPECT_EQ(RtpSessionGetStream(t, 0)->direction, 0u);
    EXPECT_EQ(RtpSessionProcessDescription(t, Offer(many.substr(0, many.size() - 12) + "a=sendonly\r\n").c_str()), 0);
    EXPECT_EQ(RtpSessionGetStream(t, 0)->direction, 1u);

    // The payload query copies nothing into an array too small.
    rtp_stream_t st = RtpSessionGetStream(t, 0);
    std::uint32_t one[1] = {77};
    // An array of exactly the needed size is filled.
    EXPECT_EQ(RtpSessionGetPayloadTypes(st, one, 1), 1u);
    EXPECT_EQ(one[0], std::uint32_t(RTP_PAYLOAD_PCMU));
    rtp_stream_t three = Add(Session(), {RTP_PAYLOAD_PCMU, RTP_PAYLOAD_PCMA, RTP_PAYLOAD_TELEPHONE_EVENT});
    std::uint32_t two[2] = {77, 77};
    // The result is the number of types the stream has, not the number copied, so a caller can
    // tell from 3 > 2 that its array was left untouched.
    EXPECT_EQ(RtpSessionGetPayloadTypes(three, two, 2), 3u);
    EXPECT_EQ(two[0], 77u);
}

} // namespace
