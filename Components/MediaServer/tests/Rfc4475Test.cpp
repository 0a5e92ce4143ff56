// The torture messages of RFC 4475, each framed as one UDP datagram.
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

namespace sip::test {
namespace {

// Reads one torture message whole, the first step of every case here: frame_file passes the bytes
// to frame_datagram, and the cases then check the resulting message or error. Binary mode keeps
// line ends and control bytes exactly as stored. A missing file is only a recorded failure: the
// stream then yields an empty string, and framing runs on zero bytes.
std::string load(const std::string& name)
{
    std::ifstream in(std::string(SIP_RFC4475_DIR) + "/" + name + ".dat", std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds the datagram next to what was framed from it, so that the bytes live as long as the
// message does.
struct framed_file {
    std::string bytes;
    frame_result result;
};

framed_file frame_file(const std::string& name)
{
    framed_file f;
    f.bytes = load(name);
    // The size is passed explicitly because the data may hold zero bytes, as the display name in
    // intmeth does; a length found by looking for a terminator would stop there.
    f.result = frame_datagram(f.bytes.data(), f.bytes.size());
    return f;
}

// Valid messages: framed, well-formed.
const message& valid(const framed_file& f, const std::string& name)
{
    // Static, so that the reference returned on failure stays valid after the call.
    static message empty;
    EXPECT_EQ(f.result.error, nullptr) << name << ": " << (f.result.error ? f.result.error : "");
    // With no message there is nothing to dereference: the failure is recorded and the caller
    // reads default fields instead.
    if (!f.result.msg) {
        ADD_FAILURE() << name << " made no message";
        return empty;
    }
    // Framing alone does not prove a message good: malformed_reason checks it again and gives null
    // when it finds no fault.
    EXPECT_EQ(malformed_reason(*f.result.msg), nullptr) << name;
    return *f.result.msg;
}

TEST(SipRfc4475Valid, WhitespaceAndFoldingEverywhere)
{
    auto f = frame_file("wsinv");
    const message& m = valid(f, "wsinv");
    EXPECT_EQ(m.request_line.method.code, method_invite);
    EXPECT_EQ(show(m.request_line.request_uri.user), "vivekg");
    EXPECT_EQ(show(m.request_line.request_uri.host), "chair-dnrc.example.com");
    // The parameters text keeps its leading semicolon.
    EXPECT_EQ(show(m.request_line.request_uri.parameters), ";unknownparam");
    EXPECT_EQ(show(m.to.uri), "sip:vivekg@chair-dnrc.example.com");
    EXPECT_EQ(show(m.to.tag), "1918181833n");
    // After the C++ escapes this reads J Rosenberg, a blank, three backslashes and a quote. The
    // enclosing quotes are gone, but the two escaped pairs inside are not undone; undoing them
    // would leave one backslash and one quote.
    EXPECT_EQ(show(m.from.display_name), "J Rosenberg \\\\\\\"");
    EXPECT_EQ(show(m.from.uri), "sip:jdrosen@example.com");
    EXPECT_EQ(show(m.from.tag), "98asjd8");
    EXPECT_EQ(m.max_forwards.value, 68u);
    EXPECT_EQ(show(m.call_id), "wsinv.ndaksdj@192.0.2.1");
    EXPECT_EQ(m.cseq.number, 9u);
    EXPECT_EQ(m.cseq.method.code, method_invite);
    // Fatal, because the lines below index up to via[2]. The same holds for the other size
    // assertions that come before an index.
    ASSERT_EQ(m.via.size(), 3u);
    EXPECT_EQ(m.via[0].transport.code, transport_udp);
    EXPECT_EQ(show(m.via[0].host), "192.0.2.2");
    // A branch without the z9hG4bK prefix is kept as it stands, and the message still counts as
    // well-formed.
    EXPECT_EQ(show(m.via[0].branch), "390skdjuw");
    EXPECT_EQ(m.via[1].transport.code, transport_tcp);
    EXPECT_EQ(show(m.via[1].host), "spindle.example.com");
    EXPECT_EQ(show(m.via[1].branch), "z9hG4bK9ikj8");
    EXPECT_EQ(m.via[2].transport.code, transport_udp);
    EXPECT_EQ(show(m.via[2].host), "192.168.255.111");
    EXPECT_EQ(show(m.via[2].branch), "z9hG4bK30239");
    ASSERT_EQ(m.contact.entries.size(), 1u);
    EXPECT_EQ(show(m.contact.entries[0].display_name), "Quoted string \\\"\\\"");
    EXPECT_EQ(show(m.contact.entries[0].uri.whole), "sip:jdrosen@example.com");
    EXPECT_FLOAT_EQ(m.contact.entries[0].q, 0.33f);
    ASSERT_EQ(m.route.entries.size(), 1u);
    // The angle brackets are stripped, while the parameters inside them, lr among them, stay part
    // of the URI text.
    EXPECT_EQ(show(m.route.entries[0].uri_text), "sip:services.example.com;lr;unknownwith=value;unknown-no-value");
    EXPECT_EQ(m.content_length.value, 150u);
    EXPECT_EQ(m.body.length(), 150u);
    EXPECT_TRUE(is_sdp_type(m.content_type));
    EXPECT_EQ(sdp_body(m).length(), 150u);
}

TEST(SipRfc4475Valid, UnusualCharactersInMethodUriAndTokens)
{
    auto f = frame_file("intmeth");
    const message& m = valid(f, "intmeth");
    EXPECT_EQ(show(m.request_line.method.text), "!interesting-Method0123456789_*+`.%indeed'~");
    // A method outside the known ones is no error: its code is method_other, and the text is the
    // only way to tell which it was.
    EXPECT_EQ(m.request_line.method.code, method_other);
    const uri& u = m.request_line.request_uri;
    EXPECT_EQ(u.scheme.code, scheme_sip);
    // The user part runs up to the colon before the password, so the semicolons, question mark and
    // slashes in it must not be taken for the start of parameters or headers.
    EXPECT_EQ(show(u.user), "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*");
    EXPECT_EQ(show(u.password), "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)");
    EXPECT_EQ(show(u.host), "example.com");
    EXPECT_EQ(show(m.via[0].branch), "z9hG4bK-.!%66*_+`'~");
    EXPECT_EQ(show(m.to.uri), "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com");
    // The name contains a zero byte, which would end a string literal early, so the expected
    // length is put together around it: 12 bytes before, 1 for the zero byte and 7 after make 20.
    // Only the length is compared.
    EXPECT_EQ(m.to.display_name.length(), std::string("BEL:\\\x07 NUL:\\").size() + 1 + std::string(" DEL:\\\x7f").size());
    EXPECT_EQ(show(m.from.display_name), "token1~` token2'+_ token3*%!.-");
    EXPECT_EQ(show(m.from.uri), "sip:mundane@example.com");
    EXPECT_EQ(show(m.from.tag), "_token~1'+`*%!-.");
    EXPECT_EQ(show(m.call_id), "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
    EXPECT_EQ(m.cseq.number, 139122385u);
    EXPECT_EQ(show(m.cseq.method.text), "!interesting-Method0123456789_*+`.%indeed'~");
    EXPECT_EQ(m.max_forwards.value, 255u);
    EXPECT_EQ(m.body.length(), 0u);
}

TEST(SipRfc4475Valid, EscapesStayAsWritten)
{
    auto f = frame_file("esc01");
    const message& m = valid(f, "esc01");
    EXPECT_EQ(show(m.request_line.request_uri.user), "sips%3Auser%40example.com");
    EXPECT_EQ(show(m.request_line.request_uri.host), "example.net");
    EXPECT_EQ(show(m.to.uri), "sip:%75se%72@example.com");
    EXPECT_EQ(show(m.from.uri), "sip:I%20have%20spaces@example.net");
    ASSERT_EQ(m.contact.entries.size(), 1u);
    EXPECT_EQ(show(m.contact.entries[0].uri.user), "cal%6Cer");
    // Decoded once this would read ;lr;name=value%41, and a second pass would even turn %41 into
    // A. The raw text avoids both.
    EXPECT_EQ(show(m.contact.entries[0].uri.parameters), ";%6C%72;n%61me=v%61lue%25%34%31");
    // Content-Type in its compact form, written in capitals.
    EXPECT_EQ(show(m.content_type.whole), "application/sdp");
    EXPECT_EQ(sdp_body(m).length(), 150u);

    auto n = frame_file("escnull");
    const message& r = valid(n, "escnull");
    EXPECT_EQ(r.request_line.method.code, method_register);
    ASSERT_EQ(r.contact.entries.size(), 2u);
    // Three characters, not one zero byte.
    EXPECT_EQ(show(r.contact.entries[0].uri.user), "%00");
    EXPECT_EQ(show(r.contact.entries[1].uri.user), "%00%00");
    EXPECT_EQ(r.content_length.value, 0u);

    auto e = frame_file("esc02");
    const message& x = valid(e, "esc02");
    EXPECT_EQ(show(x.request_line.method.text), "RE%47IST%45R");
    // %47 and %45 stand for G and E, so decoding would make this REGISTER. Methods are matched on
    // the raw text, hence method_other.
    EXPECT_EQ(x.request_line.method.code, method_other);
    // %Z is not a valid escape, yet it does no harm, as nothing here is decoded.
    EXPECT_EQ(show(x.to.display_name), "%Z%45");
    EXPECT_EQ(show(x.via[0].branch), "z9hG4bK209%fzsnel234");
    ASSERT_EQ(x.contact.entries.size(), 2u); // "C%6Fntact" is another header
    EXPECT_EQ(show(x.contact.entries[1].uri.user), "alias3");
}

TEST(SipRfc4475Valid, OtherValidMessages)
{
    {
        auto f = frame_file("lwsdisp");
        const message& m = valid(f, "lwsdisp");
        EXPECT_EQ(show(m.from.display_name), "caller");
        EXPECT_EQ(show(m.from.uri), "sip:caller@example.com");
        EXPECT_EQ(show(m.from.tag), "323");
    }
    {
        auto f = frame_file("longreq");
        const message& m = valid(f, "longreq");
        EXPECT_EQ(m.via.size(), 34u);
        EXPECT_EQ(show(m.via[0].host), "sip33.example.com");
        // Compared with the message's own header instead of a fixed number.
        EXPECT_EQ(m.body.length(), m.content_length.value);
    }
    {
        // Only the REGISTER: the INVITE after its stated length is not a second message.
        auto f = frame_file("dblreq");
        const message& m = valid(f, "dblreq");
        EXPECT_EQ(m.request_line.method.code, method_register);
        EXPECT_EQ(m.body.length(), 0u);
    }
    {
        auto f = frame_file("semiuri");
        const message& m = valid(f, "semiuri");
        // The user may hold a semicolon, and %40 does not count as the separator: the split is at
        // the literal at sign, which makes the host example.com and not example.net.
        EXPECT_EQ(show(m.request_line.request_uri.user), "user;par=u%40example.net");
        EXPECT_EQ(show(m.request_line.request_uri.host), "example.com");
    }
    {
        auto f = frame_file("transports");
        const message& m = valid(f, "transports");
        ASSERT_EQ(m.via.size(), 5u);
        // In the order of the Via headers, topmost first. An unknown transport gets
        // transport_other and keeps its text, as via[3] shows.
        const std::int32_t codes[] = {transport_udp, transport_sctp, transport_tls, transport_other, transport_tcp};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(m.via[i].transport.code, codes[i]) << i;
        }
        EXPECT_EQ(show(m.via[3].transport.text), "UNKNOWN");
    }
    {
        auto f = frame_file("mpart01");
        const message& m = valid(f, "mpart01");
        EXPECT_EQ(show(m.content_type.boundary), "7a9cbec02ceef655");
        auto parts = split_multipart(m.body, m.content_type);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(show(parts[0].content_type.subtype), "plain");
        // The part's body keeps the line end after the word.
        EXPECT_EQ(show(parts[0].body), "Hello\r\n");
        EXPECT_EQ(show(parts[1].content_type.subtype), "octet-stream");
        // Neither part is SDP, so the result is null, not the whole multipart body.
        EXPECT_TRUE(sdp_body(m).is_null());
    }
    {
        auto f = frame_file("unreason");
        const message& m = valid(f, "unreason");
        EXPECT_EQ(m.status_line.code, 200);
        // Only the first 13 characters are compared; the phrase goes on after them.
        EXPECT_EQ(show(m.status_line.reason).substr(0, 13), "= 2**3 * 5**2");
        EXPECT_EQ(m.body.length(), 154u);
    }
    {
        auto f = frame_file("noreason");
        const message& m = valid(f, "noreason");
        EXPECT_EQ(m.status_line.code, 100);
        // Present but empty: show writes a null text as <null>, as the host row of novelsc below
        // expects.
        EXPECT_EQ(show(m.status_line.reason), "");
    }
}

// The placeholder makes a missing Contact fail as a readable mismatch instead of an index into an
// empty list.
std::string first_contact_uri(const message& m)
{
    return m.contact.entries.empty() ? std::string("<no Contact>") : show(m.contact.entries[0].uri.whole);
}

// Absolute URIs of other schemes, where a name-address or the Request-URI is read, stay opaque:
// scheme and text.
TEST(SipRfc4475Valid, AbsoluteUrisOfOtherSchemes)
{
    struct row {
        const char* file;
        const char* what;
        // Picks the one field that the row compares, as text; numbers are converted first.
        std::function<std::string(const message&)> read;
        const char* expected;
    };
    // Rows of the same file frame it anew each time. The scheme text includes its colon, and an
    // opaque URI is not split further, so its host is null.
    const row rows[] = {
        {"unksm2", "To", [](const message& m) { return show(m.to.uri); }, "isbn:2983792873"},
        {"unksm2", "From", [](const message& m) { return show(m.from.uri); }, "http://www.example.com"},
        {"unksm2", "From tag", [](const message& m) { return show(m.from.tag); }, "3234233"},
        {"unksm2", "Contact", [](const message& m) { return first_contact_uri(m); }, "name:John_Smith"},
        {"novelsc", "Request-URI", [](const message& m) { return show(m.request_line.request_uri.whole); },
            "soap.beep://192.0.2.103:3002"},
        {"novelsc", "scheme", [](const message& m) { return show(m.request_line.request_uri.scheme.text); }, "soap.beep:"},
        {"novelsc", "scheme code",
            [](const message& m) { return std::to_string(m.request_line.request_uri.scheme.code); }, "0"},
        {"novelsc", "host", [](const message& m) { return show(m.request_line.request_uri.host); }, "<null>"},
        {"novelsc", "method", [](const message& m) { return show(m.request_line.method.text); }, "OPTIONS"},
    };
    for (const auto& r : rows) {
        auto f = frame_file(r.file);
        ASSERT_TRUE(f.result.msg) << r.file << ": " << (f.result.error ? f.result.error : "");
        EXPECT_EQ(r.read(valid(f, r.file)), r.expected) << r.file << " " << r.what;
    }
}

// Invalid messages end as an error, or as a message that the receive path answers or drops
// (it fails the well-formedness check), or as the documented lenient parse; never a crash.
TEST(SipRfc4475Invalid, EndAsErrorsOrDocumentedHandling)
{
    // Each row names one of three outcomes. With `error` set, no message may be made (clerr); with
    // `malformed` set, a message is made but fails the check (badinv01); with both null it must
    // pass the check (trws).
    struct expectation {
        const char* file;
        const char* error;     // framing error expected, or null
        const char* malformed; // when framed: what the receive-path check reports, null when well-formed
    };
    // The start line, the end of the header block and Content-Length decide whether a message can
    // be framed at all, so faults there are errors. Faults in Via, To or CSeq surface only in the
    // later check. That is why a duplicate Content-Length is an error while a duplicate CSeq is a
    // malformed message.
    const expectation cases[] = {
        {"badinv01", nullptr, "bad Via"},                     // junk after the Via (and the Contact) value
        {"clerr", "body shorter than Content-Length", nullptr},
        {"ncl", "bad Content-Length", nullptr},
        {"scalar02", nullptr, "bad CSeq"},                    // CSeq overflows
        {"scalarlg", nullptr, "bad CSeq"},                    // CSeq overflows
        {"quotbal", nullptr, "bad To"},                       // unbalanced quote in the display name
        {"ltgtruri", "bad start line", nullptr},
        {"lwsruri", "bad start line", nullptr},
        {"lwsstart", nullptr, nullptr},                        // extra blanks in the start line are tolerated
        {"trws", nullptr, nullptr},                            // trailing blanks are tolerated
        {"escruri", nullptr, nullptr},                         // headers in a Request-URI are parsed, not acted on
        {"baddate", nullptr, nullptr},                         // Date is not read
        {"regbadct", nullptr, nullptr},                        // a bare Contact keeps ?Route as URI headers
        {"badaddr", nullptr, nullptr},                         // blanks inside the angle brackets are tolerated
        {"baddn", "incomplete header", nullptr},              // the file ends without the blank line
        {"badvers", "bad start line", nullptr},
        {"mismatch01", nullptr, "CSeq method does not match the request line"},
        {"mismatch02", nullptr, "CSeq method does not match the request line"},
        {"multi01", nullptr, "duplicate CSeq"},                 // and Call-ID, To, From, Max-Forwards after it
        {"mcl01", "duplicate Content-Length", nullptr},
        {"bigcode", "bad start line", nullptr},
    };
    for (const auto& c : cases) {
        auto f = frame_file(c.file);
        if (c.error != nullptr) {
            EXPECT_FALSE(f.result.msg) << c.file;
            ASSERT_NE(f.result.error, nullptr) << c.file;
            EXPECT_STREQ(f.result.error, c.error) << c.file;
            // An error row has no message to check further.
            continue;
        }
        ASSERT_TRUE(f.result.msg) << c.file << ": " << (f.result.error ? f.result.error : "");
        const char* reason = malformed_reason(*f.result.msg);
        if (c.malformed == nullptr) {
            // The reason is streamed only when the check fails, and then it is not null.
            EXPECT_EQ(reason, nullptr) << c.file << ": " << reason;
        } else {
            // EXPECT_STREQ takes a null reason as a mismatch, so a message that passes the check
            // against expectation is reported as a failure.
            EXPECT_STREQ(reason, c.malformed) << c.file;
        }
    }
}

// Section 3.2 to 3.4 messages: well-formed at this level; their meaning is for later layers.
TEST(SipRfc4475Others, ParseWithoutError)
{
    const char* files[] = {"badbranch", "insuf", "unkscm", "novelsc", "unksm2", "bext01", "invut", "regaut01",
        "multi01", "mcl01", "bcast", "cparam01", "cparam02", "regescrt", "sdp01", "inv2543"};
    for (const char* file : files) {
        auto f = frame_file(file);
        // Either outcome is accepted: mcl01 ends as an error and multi01 as a message. This fails
        // only when framing gives neither, and malformed_reason is not consulted.
        EXPECT_TRUE(f.result.msg || f.result.error) << file;
    }
    auto sdp = frame_file("sdp01");
    ASSERT_TRUE(sdp.result.msg);
    // The length is that of the body recognised as SDP, so this also covers the reading of the
    // content type.
    EXPECT_EQ(sdp_body(*sdp.result.msg).length(), 150u);
}

} // namespace
} // namespace sip::test
