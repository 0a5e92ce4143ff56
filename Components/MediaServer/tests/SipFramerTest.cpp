// Framing of datagrams and of TCP byte streams.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Components/MediaServer/tests/SipParseSupport.h"

namespace sip::test {
namespace {

const std::string head =
    "INVITE sip:bob@192.0.2.4 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK74bf9\r\n"
    "From: <sip:alice@192.0.2.1>;tag=9fxced76sl\r\n"
    "To: <sip:bob@192.0.2.4>\r\n"
    "Call-ID: 3848276298220188511@192.0.2.1\r\n"
    "CSeq: 1 INVITE\r\n";

std::string message_with(const std::string& extra, const std::string& body)
{
    return head + extra + "\r\n" + body;
}

std::string with_length(const std::string& body)
{
    return message_with("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

TEST(SipDatagram, BodyAndLengthRules)
{
    struct row {
        std::string bytes;
        const char* error;
        const char* body;
    };
    const row rows[] = {
        {with_length("hello"), nullptr, "hello"},
        {message_with("", "everything after"), nullptr, "everything after"},
        {message_with("Content-Length: 5\r\n", "hello, and more"), nullptr, "hello"},
        {message_with("Content-Length: 10\r\n", "short"), "body shorter than Content-Length", nullptr},
        {message_with("Content-Length: 5\r\nl: 5\r\n", "hello"), "duplicate Content-Length", nullptr},
        {message_with("Content-Length: -5\r\n", "hello"), "bad Content-Length", nullptr},
        {message_with("Content-Length: 99999999999\r\n", "hello"), "bad Content-Length", nullptr},
        {message_with("Content-Length: abc\r\n", "hello"), "bad Content-Length", nullptr},
        {message_with("Bad Header Line\r\n", ""), "bad header line", nullptr},
        {"garbage line\r\n" + with_length(""), "bad start line", nullptr},
        {head, "incomplete header", nullptr},
        {"SIP/2.0 0 Zero\r\n\r\n", "bad start line", nullptr},
        {"SIP/2.0 700 Big\r\n\r\n", "bad start line", nullptr},
        {std::string(65536, 'x'), "message too long", nullptr},
    };
    for (const auto& r : rows) {
        frame_result f = frame_datagram(r.bytes.data(), r.bytes.size());
        if (r.error != nullptr) {
            EXPECT_FALSE(f.msg) << r.bytes;
            EXPECT_STREQ(f.error, r.error) << r.bytes;
        } else {
            ASSERT_TRUE(f.msg) << r.bytes << (f.error ? f.error : "");
            EXPECT_EQ(show(f.msg->body), r.body);
            EXPECT_EQ(malformed_reason(*f.msg), nullptr);
        }
    }
}

TEST(SipDatagram, KeepAlivesAndFolding)
{
    frame_result empty = frame_datagram("", 0);
    EXPECT_FALSE(empty.msg);
    EXPECT_EQ(empty.error, nullptr);
    frame_result crlf = frame_datagram("\r\n\r\n", 4);
    EXPECT_FALSE(crlf.msg);
    EXPECT_EQ(crlf.error, nullptr);

    // A value folded with a tab or with a blank stays in its header.
    for (const char* fold : {"\r\n\t", "\r\n "}) {
        std::string bytes = message_with(std::string("Subject: x\r\nRoute: <sip:p1;lr>,") + fold + "<sip:p2;lr>\r\nContent-Length: 0\r\n", "");
        auto m = datagram(bytes);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->route.entries.size(), 2u);
        EXPECT_EQ(show(m->route.entries[1].uri_text), "sip:p2;lr");
    }

    // Leading line breaks before the start line are skipped.
    auto m = datagram("\r\n\r\n" + with_length(""));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->request_line.method.code, method_invite);
}

TEST(SipDatagram, WellFormedness)
{
    struct row {
        const char* drop;
        const char* reason;
    };
    const row rows[] = {
        {"Call-ID: 3848276298220188511@192.0.2.1\r\n", "missing Call-ID"},
        {"To: <sip:bob@192.0.2.4>\r\n", "missing To"},
        {"From: <sip:alice@192.0.2.1>;tag=9fxced76sl\r\n", "missing From"},
        {"CSeq: 1 INVITE\r\n", "missing CSeq"},
        {"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK74bf9\r\n", "missing Via"},
    };
    for (const auto& r : rows) {
        std::string bytes = with_length("");
        bytes.erase(bytes.find(r.drop), std::strlen(r.drop));
        auto m = datagram(bytes);
        ASSERT_TRUE(m) << r.reason;
        EXPECT_STREQ(malformed_reason(*m), r.reason);
    }
    // A malformed escape makes a parse error of its message, never anything worse.
    std::string bad_uri = with_length("");
    bad_uri.replace(bad_uri.find("sip:bob@192.0.2.4 SIP"), 7, "sip:b%z");
    EXPECT_STREQ(frame_datagram(bad_uri.data(), bad_uri.size()).error, "bad start line");
    std::string bad_to = with_length("");
    bad_to.replace(bad_to.find("<sip:bob@192.0.2.4>"), 19, "<sip:b%4@192.0.2.4>");
    auto with_bad_to = datagram(bad_to);
    ASSERT_TRUE(with_bad_to);
    EXPECT_STREQ(malformed_reason(*with_bad_to), "bad To");

    std::string ws = with_length("");
    ws.replace(ws.find("SIP/2.0/UDP"), 11, "SIP/2.0/WS");
    EXPECT_STREQ(malformed_reason(*datagram(ws)), "bad Via");

    // A header of one value, repeated (whatever either value holds, the compact form
    // counting as the same header), and a CSeq naming another method.
    struct changed_row {
        const char* line;
        const char* replacement;
        const char* reason;
    };
    const changed_row changed[] = {
        {"Call-ID: 3848276298220188511@192.0.2.1\r\n", "Call-ID: a\r\ni: a\r\n", "duplicate Call-ID"},
        {"To: <sip:bob@192.0.2.4>\r\n", "To: <sip:bob@192.0.2.4>\r\nTo: <sip:bob@192.0.2.4>\r\n", "duplicate To"},
        {"From: <sip:alice@192.0.2.1>;tag=9fxced76sl\r\n",
            "From: <sip:alice@192.0.2.1>;tag=9fxced76sl\r\nf: <sip:eve@192.0.2.1>;tag=2\r\n", "duplicate From"},
        {"CSeq: 1 INVITE\r\n", "CSeq: 1 INVITE\r\nCSeq: 2 INVITE\r\n", "duplicate CSeq"},
        {"CSeq: 1 INVITE\r\n", "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nMax-Forwards: x\r\n", "duplicate Max-Forwards"},
        {"CSeq: 1 INVITE\r\n", "CSeq: 1 OPTIONS\r\n", "CSeq method does not match the request line"},
        {"CSeq: 1 INVITE\r\n", "CSeq: 1 invite\r\n", "CSeq method does not match the request line"},
    };
    for (const auto& r : changed) {
        std::string bytes = with_length("");
        bytes.replace(bytes.find(r.line), std::strlen(r.line), r.replacement);
        auto m = datagram(bytes);
        ASSERT_TRUE(m) << r.replacement;
        EXPECT_STREQ(malformed_reason(*m), r.reason) << r.replacement;
    }
    // The ACK and the CANCEL of an INVITE may name it; a response names the request's method.
    struct fits_row {
        const char* start;
        const char* cseq;
    };
    const fits_row fits[] = {
        {"ACK sip:bob@192.0.2.4 SIP/2.0", "CSeq: 1 ACK"},
        {"ACK sip:bob@192.0.2.4 SIP/2.0", "CSeq: 1 INVITE"},
        {"CANCEL sip:bob@192.0.2.4 SIP/2.0", "CSeq: 1 INVITE"},
        {"NEWMETHOD sip:bob@192.0.2.4 SIP/2.0", "CSeq: 1 NEWMETHOD"},
        {"SIP/2.0 200 OK", "CSeq: 1 INVITE"},
    };
    for (const auto& r : fits) {
        std::string bytes = with_length("");
        bytes.replace(0, bytes.find("\r\n"), r.start);
        bytes.replace(bytes.find("CSeq: 1 INVITE"), 14, r.cseq);
        auto m = datagram(bytes);
        ASSERT_TRUE(m) << r.start;
        EXPECT_EQ(malformed_reason(*m), nullptr) << r.start << " / " << r.cseq;
    }
    auto bye = std::string("BYE sip:bob@192.0.2.4 SIP/2.0") + with_length("").substr(with_length("").find("\r\n"));
    EXPECT_STREQ(malformed_reason(*datagram(bye)), "CSeq method does not match the request line");
}

struct collector final : frame_sink {
    std::vector<message_ref> messages;
    std::vector<std::string> errors;
    // The bytes of each message refused whole, in order.
    std::vector<std::string> refused;
    void take(message_ref m) override { messages.push_back(std::move(m)); }
    void reject(const char* reason) override { errors.emplace_back(reason); }
    void reject_message(const char* reason, const char* first, const char* last) override
    {
        errors.emplace_back(reason);
        refused.emplace_back(first, last);
    }
};

// A value counts only when its grammar takes all of it. A message whose To, From, CSeq or Via
// value is not taken whole is framed but fails the well-formedness check with that header
// named, so a request is still answered; any other header whose value fails is dropped, and
// an earlier value of it stays.
TEST(SipDatagram, HeaderValuesTakenWhole)
{
    struct fatal_row {
        const char* line;
        const char* replacement;
        const char* error;
    };
    const fatal_row fatal[] = {
        {"To: <sip:bob@192.0.2.4>", "To: \"Mr. B. User <sip:bob@192.0.2.4>", "bad To"},
        {"To: <sip:bob@192.0.2.4>", "To: <sip:bob@192.0.2.4> junk", "bad To"},
        {"From: <sip:alice@192.0.2.1>;tag=9fxced76sl", "From: <sip:alice@192.0.2.1>;tag=9fxced76sl;", "bad From"},
        {"CSeq: 1 INVITE", "CSeq: 1 INVITE extra", "bad CSeq"},
        {"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK74bf9", "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK74bf9;;,;,,", "bad Via"},
        {"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK74bf9", "Via: SIP/2.0/UDP 192.0.2.1:5060, garbage", "bad Via"},
    };
    for (const auto& r : fatal) {
        std::string bytes = with_length("");
        bytes.replace(bytes.find(r.line), std::strlen(r.line), r.replacement);
        frame_result f = frame_datagram(bytes.data(), bytes.size());
        ASSERT_TRUE(f.msg) << r.replacement << ": " << (f.error ? f.error : "");
        EXPECT_STREQ(malformed_reason(*f.msg), r.error) << r.replacement;

        collector stream;
        stream_framer framer;
        EXPECT_TRUE(framer.feed(bytes.data(), bytes.size(), stream)) << r.replacement;
        EXPECT_TRUE(stream.errors.empty()) << r.replacement;
        ASSERT_EQ(stream.messages.size(), 1u) << r.replacement;
        EXPECT_STREQ(malformed_reason(*stream.messages[0]), r.error) << r.replacement;
    }

    struct dropped_row {
        const char* lines;
        std::function<std::string(const message&)> read;
        const char* expected;
    };
    const dropped_row dropped[] = {
        {"Contact: \"Joe\" <sip:joe@example.org>;;;;\r\n", [](const message& m) { return std::to_string(m.contact.entries.size()); }, "0"},
        {"Contact: <sip:a@h>\r\nContact: <sip:b@h>, <sip:c@h> x\r\n", [](const message& m) { return std::to_string(m.contact.entries.size()); }, "1"},
        {"Route: <sip:p1;lr> x\r\n", [](const message& m) { return std::to_string(m.route.entries.size()); }, "0"},
        {"Record-Route: <sip:p1;lr>;\r\n", [](const message& m) { return std::to_string(m.record_route.size()); }, "0"},
        {"Max-Forwards: 7x\r\n", [](const message& m) { return show(m.max_forwards.whole); }, "<null>"},
        {"Expires: 60 s\r\n", [](const message& m) { return show(m.expires.whole); }, "<null>"},
        {"Content-Type: application/sdp, text/plain\r\n", [](const message& m) { return show(m.content_type.whole); }, "<null>"},
        {"Authorization: Digest username=\"a\", realm \"r\"\r\n", [](const message& m) { return show(m.credentials.username); }, "<null>"},
        {"WWW-Authenticate: Digest realm=\"one\"\r\nWWW-Authenticate: Digest realm=\"two\" x\r\n",
            [](const message& m) { return show(m.www_authenticate.realm); }, "one"},
    };
    for (const auto& r : dropped) {
        auto m = datagram(message_with(std::string(r.lines) + "Content-Length: 0\r\n", ""));
        ASSERT_TRUE(m) << r.lines;
        EXPECT_EQ(malformed_reason(*m), nullptr) << r.lines;
        EXPECT_EQ(r.read(*m), r.expected) << r.lines;
    }
}

TEST(SipStream, SeveralMessagesAndSplitReads)
{
    std::string one = with_length("first");
    std::string two = with_length("second body");
    std::string both = one + "\r\n" + two;

    collector whole;
    stream_framer a;
    EXPECT_TRUE(a.feed(both.data(), both.size(), whole));
    ASSERT_EQ(whole.messages.size(), 2u);
    EXPECT_EQ(show(whole.messages[0]->body), "first");
    EXPECT_EQ(show(whole.messages[1]->body), "second body");
    EXPECT_TRUE(whole.errors.empty());

    // Every split point gives the same two messages, each delivered once.
    for (std::size_t cut = 1; cut < both.size(); cut += 7) {
        collector pieces;
        stream_framer b;
        b.feed(both.data(), cut, pieces);
        b.feed(both.data() + cut, both.size() - cut, pieces);
        ASSERT_EQ(pieces.messages.size(), 2u) << cut;
        EXPECT_EQ(show(pieces.messages[1]->body), "second body") << cut;
        EXPECT_EQ(b.pending(), 0u);
    }

    // Byte by byte.
    collector bytes;
    stream_framer c;
    for (char ch : both) {
        c.feed(&ch, 1, bytes);
    }
    EXPECT_EQ(bytes.messages.size(), 2u);
}

// Messages that arrive together in one read each copy their own bytes only, whichever way
// their length is written; the body is the one stated.
TEST(SipStream, EachMessageOfABufferHoldsOnlyItsOwnBytes)
{
    const std::vector<std::string> lengths = {"Content-Length: 4\r\n", "l: 4\r\n", "CONTENT-LENGTH :4\r\n",
        "content-length:\t 04\r\n"};
    std::string all;
    for (const std::string& length : lengths) {
        all += message_with(length, "abcd");
    }
    collector out;
    stream_framer f;
    EXPECT_TRUE(f.feed(all.data(), all.size(), out));
    EXPECT_TRUE(out.errors.empty());
    ASSERT_EQ(out.messages.size(), lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        SCOPED_TRACE(lengths[i]);
        EXPECT_EQ(out.messages[i]->raw_size(), message_with(lengths[i], "abcd").size());
        EXPECT_EQ(show(out.messages[i]->body), "abcd");
    }
}

TEST(SipStream, BadInputs)
{
    {
        // No Content-Length: the message is dropped, the next one is still read.
        collector out;
        stream_framer f;
        std::string bytes = message_with("", "") + with_length("x");
        EXPECT_TRUE(f.feed(bytes.data(), bytes.size(), out));
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.errors[0], "missing Content-Length");
        ASSERT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(show(out.messages[0]->body), "x");
    }
    {
        // A bad start line is skipped and reported once; the message after it is read.
        collector out;
        stream_framer f;
        std::string bytes = "hello there\r\nmore junk\r\n" + with_length("");
        EXPECT_TRUE(f.feed(bytes.data(), bytes.size(), out));
        EXPECT_EQ(out.errors, std::vector<std::string>{"bad start line"});
        EXPECT_EQ(out.messages.size(), 1u);
    }
    {
        // A request line that fails its grammar still begins a message: it is refused whole
        // with its head (so that it can be answered), its body is skipped by its length, and
        // the message after it is read.
        collector out;
        stream_framer f;
        std::string bad = with_length("body");
        bad.replace(0, bad.find("\r\n"), "INVITE <sip:bob@192.0.2.4> SIP/2.0");
        std::string bytes = bad + with_length("next");
        EXPECT_TRUE(f.feed(bytes.data(), bytes.size(), out));
        EXPECT_EQ(out.errors, std::vector<std::string>{"bad start line"});
        ASSERT_EQ(out.refused.size(), 1u);
        EXPECT_EQ(out.refused[0], bad.substr(0, bad.size() - 4));
        ASSERT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(show(out.messages[0]->body), "next");
    }
    {
        // Lengths that cannot be trusted end the stream; the message's head is shown with
        // the refusal.
        for (const char* length : {"Content-Length: -1\r\n", "Content-Length: 1\r\nl: 1\r\n", "Content-Length: 70000\r\n"}) {
            collector out;
            stream_framer f;
            std::string bytes = message_with(length, "x");
            EXPECT_FALSE(f.feed(bytes.data(), bytes.size(), out)) << length;
            EXPECT_TRUE(f.failed());
            EXPECT_EQ(out.errors.size(), 1u);
            // A body beyond the buffer too: its sender is told the message is too large.
            ASSERT_EQ(out.refused.size(), 1u) << length;
            EXPECT_EQ(out.refused[0], message_with(length, "")) << length;
            EXPECT_FALSE(f.feed("x", 1, out));
        }
    }
    {
        // A header block longer than the buffer: its whole lines are shown with the refusal.
        collector out;
        stream_framer f(100);
        std::string bytes = head;
        EXPECT_FALSE(f.feed(bytes.data(), bytes.size(), out));
        EXPECT_EQ(out.errors, std::vector<std::string>{"message too long"});
        const std::string first_100 = head.substr(0, 100);
        EXPECT_EQ(out.refused, std::vector<std::string>{first_100.substr(0, first_100.rfind("\r\n") + 2)});
    }
    {
        // The peer closes in the middle of a message.
        collector out;
        stream_framer f;
        std::string bytes = with_length("abc");
        f.feed(bytes.data(), bytes.size() - 1, out);
        EXPECT_TRUE(out.messages.empty());
        f.finish(out);
        EXPECT_EQ(out.errors, std::vector<std::string>{"incomplete message"});
    }
}

} // namespace
} // namespace sip::test

namespace sip::test {
namespace {

// A source that replays chunks, then closes.
class replay_source final : public byte_source {
public:
    replay_source(std::vector<std::string> chunks, bool datagram) : chunks_(std::move(chunks)), datagram_(datagram) {}
    std::size_t receive(char* buffer, std::size_t room) override
    {
        if (next_ == chunks_.size()) {
            open_ = false;
            return 0;
        }
        const std::string& c = chunks_[next_++];
        std::size_t n = c.size() < room ? c.size() : room;
        std::memcpy(buffer, c.data(), n);
        return n;
    }
    bool is_datagram() const override { return datagram_; }
    std::size_t buffer_size() const override { return datagram_ ? udp_buffer_size : tcp_buffer_size; }
    bool is_open() const override { return open_; }

private:
    std::vector<std::string> chunks_;
    std::size_t next_ = 0;
    bool datagram_;
    bool open_ = true;
};

struct message_list final : message_sink {
    std::vector<message_ref> messages;
    void take(message_ref m) override { messages.push_back(std::move(m)); }
};

TEST(SipReceiveLoop, DatagramsAreSeparateMessages)
{
    // The second datagram does not complete the first one's body.
    std::string first = with_length("hello");
    replay_source source({first.substr(0, first.size() - 2), "lo", "", with_length("ok")}, true);
    message_list out;
    read_messages(source, out);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(show(out.messages[0]->body), "ok");
}

TEST(SipReceiveLoop, StreamPiecesMakeWholeMessages)
{
    std::string bytes = with_length("hello") + with_length("world");
    replay_source source({bytes.substr(0, 100), bytes.substr(100, 200), bytes.substr(300)}, false);
    message_list out;
    read_messages(source, out);
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(show(out.messages[1]->body), "world");
}

} // namespace
} // namespace sip::test
