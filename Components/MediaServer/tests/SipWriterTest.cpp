/*
 * Compares the exact text of SIP lines and header blocks, down to separators and line ends, with
 * what the writer functions return. Those functions yield a sip::part_ref, which flatten turns
 * into one string. Most tests build a table of calls with expected texts and hand it to
 * expect_texts; the test of outside text compares directly, and the cases where nothing is written
 * check that the result is false. Route tests first build their input lists with record_routes.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace {

using sip::testing::flatten;

// Ends the expected text of each header block except the one from the request_headers overload
// that takes a From tag but no To tag.
constexpr const char* user_agent = "User-Agent: Kelvo Call Center Server 4.0.636.59\r\n";

struct writer_case {
    const char* what;
    // Filled while the table is being built, so all writer calls of a table have run before its
    // first text is compared.
    sip::part_ref written;
    std::string expected;
};

// Stops at the first case whose part is empty, so flatten is not called on it. ASSERT_TRUE returns
// from this helper only: the remaining cases are skipped, but the calling test carries on after
// the call.
void expect_texts(const std::vector<writer_case>& cases)
{
    for (const writer_case& c : cases) {
        // Adds the case's name to a failure, since the checks below are the same lines for every
        // case.
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.written);
        EXPECT_EQ(flatten(c.written), c.expected);
    }
}

TEST(WriterTest, LineTexts)
{
    // A null reason and an empty one must both give the standard phrase, so the table uses each.
    sip::text_ref absent;
    // The body is 31 bytes, 5 for the first line and 26 for the second, counting each CR LF as
    // two; Content-Length must state that number.
    const char* sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\n";
    // Codes without a phrase of their own share a general one: 415 gets the same text as 400. The
    // greatest CSeq number, 4294967295, fills 32 unsigned bits and would come out as -1 if it were
    // written as a signed value.
    expect_texts({
        {"status line with the standard phrase", sip::write_status_line(200, ""), "SIP/2.0 200 Ok\r\n"},
        {"status line, absent reason", sip::write_status_line(600, absent), "SIP/2.0 600 Global Failure\r\n"},
        {"status line, 599", sip::write_status_line(599, ""), "SIP/2.0 599 Server Internal Failure\r\n"},
        {"status line, 503", sip::write_status_line(503, ""), "SIP/2.0 503 Service Unavailable\r\n"},
        {"status line, 183", sip::write_status_line(183, ""), "SIP/2.0 183 Session Progress\r\n"},
        {"status line, 415", sip::write_status_line(415, ""), "SIP/2.0 415 Bad Request\r\n"},
        {"status line, 400", sip::write_status_line(400, absent), "SIP/2.0 400 Bad Request\r\n"},
        {"status line with its own reason", sip::write_status_line(200, "OK then"), "SIP/2.0 200 OK then\r\n"},
        {"status line, reason from a received message",
         sip::write_status_line(486, sip::text_ref::of("Busy Now")), "SIP/2.0 486 Busy Now\r\n"},
        {"request line", sip::write_request_line("INVITE", "sip:100@192.0.2.1:5060"),
         "INVITE sip:100@192.0.2.1:5060 SIP/2.0\r\n"},
        {"SDP body", sip::write_sdp_body(sdp),
         std::string("Content-Type: application/sdp\r\nContent-Length: 31\r\n\r\n") + sdp},
        {"empty SDP body", sip::write_sdp_body(""), "Content-Type: application/sdp\r\nContent-Length: 0\r\n\r\n"},
        {"CSeq", sip::cseq_line(314159, "INVITE"), "CSeq: 314159 INVITE\r\n"},
        {"CSeq, greatest number", sip::cseq_line(4294967295u, "ACK"), "CSeq: 4294967295 ACK\r\n"},
        {"CSeq, zero", sip::cseq_line(0, "BYE"), "CSeq: 0 BYE\r\n"},
        {"Contact", sip::contact_line("sip:192.0.2.1:5060;transport=udp"),
         "Contact: <sip:192.0.2.1:5060;transport=udp>\r\n"},
        {"Digest challenge", sip::digest_challenge_line("kelvo", "5c3a0b9e", "MD5", "auth"),
         "WWW-Authenticate: Digest realm=\"kelvo\",nonce=\"5c3a0b9e\",algorithm=MD5,qop=\"auth\"\r\n"},
    });
}

TEST(WriterTest, RequestHeaderTexts)
{
    // The overloads differ in who supplies the tags: with three arguments the From text already
    // contains its tag, with four the writer appends ";tag=" to From, and with five to both From
    // and To.
    expect_texts({
        {"From, To, Call-ID", sip::request_headers("<sip:alice@example.com>;tag=1", "<sip:alice@example.com>", "c1"),
         std::string("From: <sip:alice@example.com>;tag=1\r\nTo: <sip:alice@example.com>\r\nCall-ID: c1\r\n") +
             user_agent},
        {"From with tag, To, Call-ID",
         sip::request_headers("<sip:alice@example.com>", "a1", "<sip:bob@example.com>", "c2"),
         "From: <sip:alice@example.com>;tag=a1\r\nTo: <sip:bob@example.com>\r\nCall-ID: c2\r\n"},
        {"both tags",
         sip::request_headers("<sip:alice@example.com>", "a1", "<sip:bob@example.com>", "b2", "c3@192.0.2.1"),
         std::string("From: <sip:alice@example.com>;tag=a1\r\nTo: <sip:bob@example.com>;tag=b2\r\n"
                     "Call-ID: c3@192.0.2.1\r\n") +
             user_agent},
    });
}

TEST(WriterTest, DialogRequestHeaderTexts)
{
    // An empty or null display name leaves out the quotes altogether instead of writing "". In the
    // From URI a space becomes %20 and a tab %09, while the same space in the To URI stays as it
    // is.
    expect_texts({
        {"display names quoted", sip::dialog_request_headers("sip:100@192.0.2.1", "Alice", "t1", "sip:200@192.0.2.2",
                                                             "Bob", "id1"),
         std::string("From: \"Alice\" <sip:100@192.0.2.1>;tag=t1\r\nTo: \"Bob\" <sip:200@192.0.2.2>\r\n"
                     "Call-ID: id1\r\n") +
             user_agent},
        {"no display names",
         sip::dialog_request_headers("sip:100@192.0.2.1", "", "t1", "sip:200@192.0.2.2", sip::text_ref(), "id1"),
         std::string("From: <sip:100@192.0.2.1>;tag=t1\r\nTo: <sip:200@192.0.2.2>\r\nCall-ID: id1\r\n") + user_agent},
        {"white space in the From URI escaped, To URI unchanged",
         sip::dialog_request_headers("sip:john smith\t@192.0.2.1", "", "t1", "sip:a b@192.0.2.2", "", "id1"),
         std::string("From: <sip:john%20smith%09@192.0.2.1>;tag=t1\r\nTo: <sip:a b@192.0.2.2>\r\nCall-ID: id1\r\n") +
             user_agent},
    });
}

// Names and numbers here come from call control, which takes them from its clients: they
// must not be able to end the quoted name early or add header lines.
TEST(WriterTest, DialogRequestHeadersKeepOutsideTextInsideItsField)
{
    // Each argument taken from outside carries a character that could break its field: CR LF in
    // both URIs and in the first name, a quote in both names, and a backslash in the first.
    std::string written = flatten(sip::dialog_request_headers(
        "sip:100@192.0.2.1\r\nX-From: 1", "Al\"ice\\\r\nContact: <sip:evil>", "t1", "sip:200@192.0.2.2\r\nX-To: 1",
        "B\"ob", "id1"));
    // In a quoted name the quote and backslash gain a backslash and CR LF is dropped; in a URI CR
    // LF becomes %0d%0a. The space after "X-From:" is escaped too, but the one after "X-To:" is
    // not, so the two URIs follow different rules for spaces.
    EXPECT_EQ(written, std::string("From: \"Al\\\"ice\\\\Contact: <sip:evil>\" <sip:100@192.0.2.1%0d%0aX-From:%201>;tag=t1\r\n"
                                   "To: \"B\\\"ob\" <sip:200@192.0.2.2%0d%0aX-To: 1>\r\n"
                                   "Call-ID: id1\r\n") +
                           user_agent);
}

// Record-Route lines as the parser leaves them: each line's whole value and its entries.
struct record_route_line {
    // Forward writing repeats this text, which is why the expected line keeps "," without a space;
    // reversed writing joins the entries with ", ".
    const char* whole;
    std::initializer_list<const char*> entries;
};

sip::lf_array<sip::route_list> record_routes(std::initializer_list<record_route_line> lines)
{
    sip::lf_array<sip::route_list> list;
    for (const record_route_line& line : lines) {
        sip::route_list parsed;
        parsed.whole = sip::text_ref::of(line.whole);
        for (const char* entry : line.entries) {
            sip::route_entry element;
            element.whole = sip::text_ref::of(entry);
            // EXPECT_TRUE is needed here because ASSERT_TRUE returns without a value, which does
            // not compile in a function that returns a list.
            EXPECT_TRUE(parsed.entries.push_back(std::move(element)));
        }
        // The line is moved into the list only once its entries are complete, as parsed must not
        // be relied on afterwards.
        EXPECT_TRUE(list.push_back(std::move(parsed)));
    }
    return list;
}

TEST(WriterTest, RouteLineTexts)
{
    // Two lines with one and two entries show that reversal works on both levels: p1 | p2,p3
    // becomes p3, p2 | p1. Reversing the lines alone would leave p2 before p3.
    auto list = record_routes({{"<sip:p1.example.com;lr>", {"<sip:p1.example.com;lr>"}},
                               {"<sip:p2.example.com;lr>,<sip:p3.example.com;lr>",
                                {"<sip:p2.example.com;lr>", "<sip:p3.example.com;lr>"}}});
    sip::lf_array<sip::route_list> none;
    expect_texts({
        {"in the order received", sip::route_lines(list),
         "Route: <sip:p1.example.com;lr>\r\nRoute: <sip:p2.example.com;lr>,<sip:p3.example.com;lr>\r\n"},
        {"reversed, lines and their addresses",
         sip::reversed_route_lines(list),
         "Route: <sip:p3.example.com;lr>, <sip:p2.example.com;lr>\r\nRoute: <sip:p1.example.com;lr>\r\n"},
        {"then the remote target last", sip::route_lines_then_uri(list, "sip:200@192.0.2.9"),
         "Route: <sip:p1.example.com;lr>\r\nRoute: <sip:p2.example.com;lr>,<sip:p3.example.com;lr>\r\n"
         "Route: <sip:200@192.0.2.9>\r\n"},
        {"reversed, then the remote target last", sip::reversed_route_lines_then_uri(list, "sip:200@192.0.2.9"),
         "Route: <sip:p3.example.com;lr>, <sip:p2.example.com;lr>\r\nRoute: <sip:p1.example.com;lr>\r\n"
         "Route: <sip:200@192.0.2.9>\r\n"},
        {"no Record-Route, only the target", sip::route_lines_then_uri(none, "sip:200@192.0.2.9"),
         "Route: <sip:200@192.0.2.9>\r\n"},
    });
    // With no Record-Route there is nothing to write at all.
    EXPECT_FALSE(sip::route_lines(none));
    // An empty result converts to false, so these cases cannot go in the table, where expect_texts
    // demands a part that is present.
    EXPECT_FALSE(sip::reversed_route_lines(none));
}

} // namespace
