/*
 * Checks the exact bytes the SIP stack writes for responses, ACK headers, Route lines and
 * refusals. Most tests frame a text into a message, pass it to a writer function and compare the
 * flattened part with an expected text, so header order, spacing and line ends all count. The
 * refusal test skips framing and hands raw bytes to the writer. The sample INVITE and the two
 * halves of its expected response headers are shared by several tests, so a change to one of the
 * three needs a matching change in the others.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace {

using sip::testing::flatten;

// The text carries its own line end because it is pasted whole into expected output. Its place
// differs by writer: between From and To in copied response headers, after CSeq in a refusal.
constexpr const char* user_agent = "User-Agent: Kelvo Call Center Server 4.0.636.59\r\n";

// Frames the text as one datagram. A fatal gtest assertion cannot be used in a function that
// returns a value, so a failure is only recorded here and the result may be null; callers check it
// with ASSERT_TRUE before they use it.
sip::message_ref received(const std::string& text)
{
    sip::frame_result framed = sip::frame_datagram(text.data(), text.size());
    EXPECT_TRUE(framed.msg) << (framed.error ? framed.error : "");
    return framed.msg;
}

// The To has no tag, so a tag can be added to it, and the three Record-Route URIs are spread over
// two lines, so that both line order and order within a line can be tested. The top Via asks for
// rport, but the tests using this text set no source, so that line is expected back unchanged.
const std::string invite = "INVITE sip:200@192.0.2.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK776;rport\r\n"
                           "Via: SIP/2.0/TCP proxy.example.com;branch=z9hG4bK1\r\n"
                           "From: \"Alice A\" <sip:100@192.0.2.7>;tag=a6c85cf\r\n"
                           "To: <sip:200@192.0.2.1>\r\n"
                           "Call-ID: 3848276298220188511@192.0.2.7\r\n"
                           "CSeq: 314159 INVITE\r\n"
                           "Record-Route: <sip:p1.example.com;lr>\r\n"
                           "Record-Route: <sip:p2.example.com;lr>, <sip:p3.example.com;lr>\r\n"
                           "Max-Forwards: 69\r\n"
                           "Content-Length: 0\r\n"
                           "\r\n";

// Ends right after the To value, without a line end, so that a test can put ";tag=..." between
// this half and the tail.
const std::string invite_response_headers = "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK776;rport\r\n"
                                            "Via: SIP/2.0/TCP proxy.example.com;branch=z9hG4bK1\r\n"
                                            "From: \"Alice A\" <sip:100@192.0.2.7>;tag=a6c85cf\r\n" +
                                            std::string(user_agent) + "To: <sip:200@192.0.2.1>";
// Starts with the line end that closes To. Max-Forwards and Content-Length of the request are
// absent because they are not copied into a response.
const std::string invite_response_tail = "\r\n"
                                         "Call-ID: 3848276298220188511@192.0.2.7\r\n"
                                         "CSeq: 314159 INVITE\r\n"
                                         "Record-Route: <sip:p1.example.com;lr>\r\n"
                                         "Record-Route: <sip:p2.example.com;lr>, <sip:p3.example.com;lr>\r\n";

TEST(ResponseWriterTest, HeadersCopiedFromTheRequest)
{
    sip::message_ref request = received(invite);
    ASSERT_TRUE(request);
    EXPECT_EQ(flatten(sip::response_headers(request)), invite_response_headers + invite_response_tail);
}

// A request that asked for rport (RFC 3581) is answered with where it came from in its top
// Via: "received" and "rport" with the source's address and port, whatever its sent-by says;
// any other Via, a request that did not ask or gave rport a value, and a request made in this
// process (no source) keep their lines as they came.
TEST(ResponseWriterTest, TheTopViaTellsARequestThatAskedForRportWhereItCameFrom)
{
    // Begins with From so that everything before it in the written headers is Via lines, which the
    // comparison below relies on.
    const std::string rest = "From: <sip:100@192.0.2.7>;tag=1\r\nTo: <sip:200@192.0.2.1>\r\nCall-ID: c1\r\n"
                             "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // Rows that name no transport count as received over UDP.
    struct Case {
        const char* via;
        const char* answered;
        std::uint32_t transport = sip::source_udp;
    };
    const Case cases[] = {
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received=203.0.113.9;rport=40001"},
        {"SIP/2.0/UDP 10.0.0.5;rport;branch=z9hG4bK1", "SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1;received=203.0.113.9;rport=40001"},
        {"SIP/2.0/TCP 10.0.0.5:5060;received=10.9.9.9;rport;branch=z9hG4bK1",
         "SIP/2.0/TCP 10.0.0.5:5060;branch=z9hG4bK1;received=203.0.113.9;rport=40001", sip::source_tcp},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=5070", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=5070"},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1"},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport",
         sip::source_none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.via);
        // The second Via asks for rport as well, which proves that only the top one is filled in.
        sip::message_ref request = received("OPTIONS sip:200@192.0.2.1 SIP/2.0\r\nVia: " + std::string(c.via) +
                                            "\r\nVia: SIP/2.0/UDP proxy.example.com;branch=z9hG4bK0;rport\r\n" + rest);
        ASSERT_TRUE(request);
        // The text alone says nothing about the sender, so the source is set by hand. The address
        // and port are filled in for the source_none row too, so that row shows that the transport
        // decides whether there is a source.
        request->transport = c.transport;
        request->source.sin_family = AF_INET;
        // The port is stored in network byte order and must come out as decimal 40001 in the Via.
        request->source.sin_port = htons(40001);
        ::inet_pton(AF_INET, "203.0.113.9", &request->source.sin_addr);
        const std::string headers = flatten(sip::response_headers(request));
        // Only the text before the first "From:" is compared. If that header were missing, find
        // would give npos, substr would return the whole text and the comparison would fail.
        EXPECT_EQ(headers.substr(0, headers.find("From:")),
                  "Via: " + std::string(c.answered) + "\r\nVia: SIP/2.0/UDP proxy.example.com;branch=z9hG4bK0;rport\r\n");
    }
}

TEST(ResponseWriterTest, LocalTagGoesOnAToWithoutOne)
{
    sip::message_ref request = received(invite);
    ASSERT_TRUE(request);
    // The tag is passed without ";tag=", which the writer adds.
    sip::part_ref headers = sip::response_headers_with_tag(request, "5e1f09");
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->tag(), "5e1f09");
    // The tag goes at the very end of the To line, followed by an epid parameter; the lines before
    // and after are the same as in a response without a tag.
    EXPECT_EQ(flatten(headers), invite_response_headers + ";tag=5e1f09;epid=12345678" + invite_response_tail);
}

TEST(ResponseWriterTest, ToWithATagIsKept)
{
    // The compact names v, f, t and i must come out in full, and the bare From URI gains angle
    // brackets, with its tag left outside them.
    sip::message_ref request = received("BYE sip:100@192.0.2.7 SIP/2.0\r\n"
                                        "v: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK9\r\n"
                                        "f: sip:200@192.0.2.1;tag=314\r\n"
                                        "t: \"Alice\" <sip:100@192.0.2.7>;tag=a6c85cf\r\n"
                                        "i: c1\r\n"
                                        "CSeq: 2 BYE\r\n"
                                        "\r\n");
    ASSERT_TRUE(request);
    sip::part_ref headers = sip::response_headers_with_tag(request, "5e1f09");
    // The part reports the tag it was given even though the To line keeps a6c85cf, so here tag()
    // is not the tag that is written.
    EXPECT_EQ(headers->tag(), "5e1f09");
    EXPECT_EQ(flatten(headers), std::string("Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK9\r\n"
                                            "From: <sip:200@192.0.2.1>;tag=314\r\n") +
                                    user_agent +
                                    "To: \"Alice\" <sip:100@192.0.2.7>;tag=a6c85cf\r\n"
                                    "Call-ID: c1\r\n"
                                    "CSeq: 2 BYE\r\n");
}

TEST(ResponseWriterTest, AnswerToAMalformedRequest)
{
    sip::message_ref request = received(invite);
    ASSERT_TRUE(request);
    // An empty reason makes the status line use the standard phrase for the code, here "Bad
    // Request".
    sip::part_ref answer = sip::make_outgoing_message(sip::write_status_line(400, ""), sip::response_headers(request),
                                                      nullptr, sip::empty_body());
    // Fixes the order of a whole message: status line, Max-Forwards, the copied headers, then
    // Content-Length and the blank line.
    EXPECT_EQ(flatten(answer), "SIP/2.0 400 Bad Request\r\nMax-Forwards: 70\r\n" + invite_response_headers +
                                   invite_response_tail + "Content-Length: 0\r\n\r\n");
}

TEST(ResponseWriterTest, AckHeadersOfAResponse)
{
    sip::message_ref response = received("SIP/2.0 200 OK\r\n"
                                         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK9\r\n"
                                         "From: \"Caller\" <sip:100@192.0.2.1>;tag=f1\r\n"
                                         "To: <sip:200@192.0.2.2>;tag=t2\r\n"
                                         "Call-ID: c9\r\n"
                                         "CSeq: 1 INVITE\r\n"
                                         "Content-Length: 0\r\n"
                                         "\r\n");
    ASSERT_TRUE(response);
    // The response's Via and CSeq are left out of the result, so whoever builds the ACK has to
    // supply them.
    EXPECT_EQ(flatten(sip::ack_headers(*response)), std::string("From: \"Caller\" <sip:100@192.0.2.1>;tag=f1\r\n") +
                                                        user_agent +
                                                        "To: <sip:200@192.0.2.2>;tag=t2\r\n"
                                                        "Call-ID: c9\r\n");
}

TEST(ResponseWriterTest, RouteSetFromReceivedRecordRoute)
{
    sip::message_ref request = received(invite);
    ASSERT_TRUE(request);
    // The size counts header lines, not URIs: three URIs arrive on two lines.
    ASSERT_EQ(request->record_route.size(), 2u);
    // The received order and the grouping into lines are both kept.
    EXPECT_EQ(flatten(sip::route_lines(request->record_route)),
              "Route: <sip:p1.example.com;lr>\r\n"
              "Route: <sip:p2.example.com;lr>, <sip:p3.example.com;lr>\r\n");
    // Both levels are reversed, the lines and the URIs within each line, so p1 | p2, p3 becomes
    // p3, p2 | p1. The extra URI comes last on a line of its own and is put in angle brackets.
    EXPECT_EQ(flatten(sip::reversed_route_lines_then_uri(request->record_route, "sip:100@192.0.2.7")),
              "Route: <sip:p3.example.com;lr>, <sip:p2.example.com;lr>\r\n"
              "Route: <sip:p1.example.com;lr>\r\n"
              "Route: <sip:100@192.0.2.7>\r\n");
}

// The answer to a refused request is made from its raw lines: its Via lines, and the first
// From, To, Call-ID and CSeq (compact names and folded values as received), the fault as the
// reason, 505 for another version; nothing for a response, or for a request lacking one of
// those headers, unless whatever is there is to be used.
TEST(ResponseWriterTest, RefusalsAreMadeFromTheRawLines)
{
    // Holds everything after the start line, which each check puts in front. It mixes what the raw
    // copy must cope with: compact names, a display name with an unquoted comma, two blanks after
    // "To:", a second To to be ignored, a folded CSeq, and a body that must not be copied.
    const std::string lines = "v: SIP/2.0/UDP a.example.com;branch=z9hG4bK1\r\n"
                              "Via: SIP/2.0/TCP b.example.com;branch=z9hG4bK2\r\n"
                              "f: Bell, Alexander <sip:a@example.com>;tag=43\r\n"
                              "To:  <sip:t@example.org>\r\n"
                              "To: <sip:other@example.org>\r\n"
                              "Call-ID: c1\r\n"
                              "CSeq: 1\r\n OPTIONS\r\n"
                              "\r\nbody";
    // Every outgoing message carries Max-Forwards after its start line.
    const std::string copied = "Max-Forwards: 70\r\n"
                               "Via: SIP/2.0/UDP a.example.com;branch=z9hG4bK1\r\n"
                               "Via: SIP/2.0/TCP b.example.com;branch=z9hG4bK2\r\n"
                               "From: Bell, Alexander <sip:a@example.com>;tag=43\r\n"
                               "To: <sip:t@example.org>\r\n"
                               "Call-ID: c1\r\n"
                               "CSeq: 1\r\n OPTIONS\r\n" +
                               std::string(user_agent) + "Content-Length: 0\r\n\r\n";
    // An empty string from this helper means that no answer was written.
    const auto refusal = [](const char* fault, const std::string& bytes, bool whatever_found = false) {
        return flatten(sip::write_refusal(fault, bytes.data(), bytes.data() + bytes.size(), whatever_found));
    };
    // The fault becomes the reason phrase with its first letter in upper case.
    EXPECT_EQ(refusal("duplicate To", "OPTIONS sip:t@example.org SIP/2.0\r\n" + lines),
        "SIP/2.0 400 Duplicate To\r\n" + copied);
    // This fault has a status of its own, 513 with a fixed phrase, instead of 400 with the fault
    // as the reason.
    EXPECT_EQ(refusal(sip::message_too_long, "OPTIONS sip:t@example.org SIP/2.0\r\n" + lines),
        "SIP/2.0 513 Message Too Large\r\n" + copied);
    // The version decides over the fault: SIP/7.0 gives 505 even with a bracketed URI and a
    // trailing blank on the line.
    EXPECT_EQ(refusal("bad start line", "OPTIONS <sip:t@example.org> SIP/7.0 \r\n" + lines),
        "SIP/2.0 505 Version Not Supported\r\n" + copied);
    // A status line marks a response, which is never answered.
    EXPECT_EQ(refusal("bad start line", "SIP/2.0 200 OK\r\n" + lines), "");
    // A first line that is not a request line gets no answer either.
    EXPECT_EQ(refusal("bad start line", "hello\r\n" + lines), "");
    std::string no_call_id = "OPTIONS sip:t@example.org SIP/2.0\r\n" + lines;
    // 13 is the length of the line: 11 characters of text and the two of its line end.
    no_call_id.erase(no_call_id.find("Call-ID: c1\r\n"), 13);
    EXPECT_EQ(refusal("missing Call-ID", no_call_id), "");
    std::string partial = copied;
    partial.erase(partial.find("Call-ID: c1\r\n"), 13);
    // With the last argument true the missing header is simply left out and the others keep their
    // order.
    EXPECT_EQ(refusal("missing Call-ID", no_call_id, true), "SIP/2.0 400 Missing Call-ID\r\n" + partial);
}

} // namespace
