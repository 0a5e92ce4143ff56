// Start lines, header lines, numbers, CSeq, Via, and the header-name table.
#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

namespace sip::test {
namespace {

template <class R, class F>
const char* run(R& target, F parse, std::string_view text)
{
    return parse(target, text.data(), text.data() + text.size());
}

TEST(SipStartLines, StatusLines)
{
    struct row {
        const char* text;
        bool matches;
        std::int32_t code;
        const char* reason;
    };
    const row rows[] = {
        {"SIP/2.0 200 OK", true, 200, "OK"},
        {"SIP/2.0 180", true, 180, ""},
        {"SIP / 2 . 0 486 Busy Here  ", true, 486, "Busy Here"},
        {"sip/2.0 200 OK", false, 0, nullptr},
        {"SIP/2.1 200 OK", false, 0, nullptr},
        {"SIP/2.0 4294967301 big", false, 0, nullptr},
    };
    for (const auto& r : rows) {
        status_line s;
        const char* end = run(s, parse_status_line, r.text);
        EXPECT_EQ(end != nullptr, r.matches) << r.text;
        if (r.matches) {
            EXPECT_EQ(s.code, r.code) << r.text;
            EXPECT_EQ(show(s.reason), r.reason) << r.text;
        }
    }
}

TEST(SipStartLines, RequestLines)
{
    struct row {
        const char* text;
        bool matches;
        std::int32_t code;
        const char* method;
    };
    const row rows[] = {
        {"INVITE sip:192.0.2.1 SIP/2.0", true, method_invite, "INVITE"},
        {"OPTIONS sip:192.0.2.1 SIP/2.0", true, method_other, "OPTIONS"},
        {"invite sip:192.0.2.1 SIP/2.0", true, method_other, "invite"},
        {"REGISTER sips:example.com SIP/2.0", true, method_register, "REGISTER"},
        {"INVITE sip:192.0.2.1 SIP/3.0", false, 0, nullptr},
        {"INVITE <sip:192.0.2.1> SIP/2.0", false, 0, nullptr},
        {"INVITE sip:a%zz@192.0.2.1 SIP/2.0", false, 0, nullptr}, // malformed escape
        {"INVITE sip:a%4@192.0.2.1 SIP/2.0", false, 0, nullptr},
    };
    for (const auto& r : rows) {
        request_line l;
        const char* end = run(l, parse_request_line, r.text);
        EXPECT_EQ(end != nullptr, r.matches) << r.text;
        if (r.matches) {
            EXPECT_EQ(l.method.code, r.code) << r.text;
            EXPECT_EQ(show(l.method.text), r.method) << r.text;
            EXPECT_EQ(show(l.whole), r.text);
        }
    }
}

TEST(SipTokens, MethodsTransportsSchemes)
{
    coded_token t;
    std::string_view invitex = "INVITEX";
    EXPECT_EQ(parse_method(t, invitex.data(), invitex.data() + invitex.size()), invitex.data() + 6);
    EXPECT_EQ(t.code, method_invite);
    for (int code = 1; code <= 5; ++code) {
        EXPECT_EQ(known_method(code).code, code);
    }
    EXPECT_EQ(show(known_method(3).text), "CANCEL");
    EXPECT_TRUE(known_method(6).text.is_null());
    EXPECT_TRUE(known_method(0).text.is_null());

    struct row {
        const char* text;
        std::int32_t code;
        const char* token;
    };
    const row transports[] = {{"udp", 1, "udp"}, {"TCP", 2, "TCP"}, {"Tls", 3, "Tls"}, {"SCTP", 4, "SCTP"}, {"WS", 0, "WS"}};
    for (const auto& r : transports) {
        coded_token c;
        ASSERT_NE(run(c, parse_transport, r.text), nullptr) << r.text;
        EXPECT_EQ(c.code, r.code) << r.text;
        EXPECT_EQ(show(c.text), r.token);
    }
    const row schemes[] = {{"sip:x", 1, "sip:"}, {"sips:x", 2, "sips:"}, {"tel:+1", 3, "tel:"}, {"SIP:x", 0, "SIP:"}, {"im:x", 0, "im:"}};
    for (const auto& r : schemes) {
        coded_token c;
        ASSERT_NE(run(c, parse_scheme, r.text), nullptr) << r.text;
        EXPECT_EQ(c.code, r.code) << r.text;
        EXPECT_EQ(show(c.text), r.token);
    }
}

TEST(SipHeaderLines, NameAndTrimmedValue)
{
    header_line h;
    ASSERT_NE(run(h, parse_header_line, "Max Forwards: 70"), nullptr);
    EXPECT_EQ(show(h.name), "Max Forwards");
    EXPECT_EQ(find_header_handler(h.name), nullptr);
    EXPECT_NE(find_header_handler(text_ref::of("mAX-fORWARDS")), nullptr);
    EXPECT_EQ(find_header_handler(text_ref::of("Max-Forwards-X")), nullptr);
    EXPECT_EQ(find_header_handler(text_ref::of("Max_Forwards")), nullptr);
    ASSERT_NE(run(h, parse_header_line, "Subject:\t hello  world \r\n\tagain  "), nullptr);
    EXPECT_EQ(show(h.value), "hello  world \r\n\tagain");
    ASSERT_NE(run(h, parse_header_line, "X-Empty:"), nullptr);
    EXPECT_EQ(show(h.value), "");
    EXPECT_EQ(run(h, parse_header_line, ": no name"), nullptr);
    EXPECT_EQ(run(h, parse_header_line, "NoColon"), nullptr);
}

// The split of a header line into name and value, edge by edge.
TEST(SipHeaderLines, SplitTable)
{
    struct row {
        const char* text;
        const char* name; // null: no match
        const char* value;
        const char* whole;
    };
    const row rows[] = {
        {"To: <sip:a@b>", "To", "<sip:a@b>", "To: <sip:a@b>"},
        {"  Via\t :  SIP/2.0/UDP h ", "Via", "SIP/2.0/UDP h", "  Via\t :  SIP/2.0/UDP h"},
        {"A B\tC: v", "A B\tC", "v", "A B\tC: v"},
        {"X-Blank:  \t ", "X-Blank", "", "X-Blank:  \t "},
        {"Subject:a:b", "Subject", "a:b", "Subject:a:b"},
        {"To <sip:a@b>", nullptr, nullptr, nullptr},
        {"T\xc3\xb6: x", nullptr, nullptr, nullptr},
        {"   ", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        header_line h;
        const char* end = run(h, parse_header_line, r.text);
        ASSERT_EQ(end != nullptr, r.name != nullptr) << r.text;
        if (r.name == nullptr) {
            continue;
        }
        EXPECT_EQ(show(h.name), r.name) << r.text;
        EXPECT_EQ(show(h.value), r.value) << r.text;
        EXPECT_EQ(show(h.whole), r.whole) << r.text;
        EXPECT_EQ(end, h.whole.end) << r.text;
    }
}

// Lists of tokens as Allow, Supported, Require, Accept and Event carry them: each entry's
// token and parameters, and where the match ends.
TEST(SipTokenLists, Table)
{
    struct row {
        const char* text;
        // Each entry as "name" or "name|parameters", joined by spaces; "<none>" for no match.
        const char* entries;
        // How many characters the match covers; -1 for the whole text.
        int matched;
    };
    const row rows[] = {
        {"INVITE, ACK, CANCEL, BYE, OPTIONS", "INVITE ACK CANCEL BYE OPTIONS", -1},
        {"replaces,timer", "replaces timer", -1},
        {"  100rel  ", "100rel", 8},
        {"", "", 0},
        {"   ", "", 0},
        {"application/sdp, application/pidf+xml;q=0.5", "application/sdp application/pidf+xml|;q=0.5", -1},
        {"presence;id=\"a,b\" ;x, dialog", "presence|;id=\"a,b\" ;x dialog", -1},
        {"conference ; id = 7", "conference|; id = 7", -1},
        {"timer,", "timer", 5},
        {"timer, ,x", "timer", 5},
        {"timer;", "timer", 5},
        {"a b", "a", 1},
        {"text/", "<none>", 0},
        {", timer", "<none>", 0},
        {"@x", "<none>", 0},
    };
    for (const auto& r : rows) {
        lf_array<listed_token> list;
        const std::string_view text = r.text;
        const char* end = parse_token_list(list, text.data(), text.data() + text.size());
        std::string seen;
        for (const listed_token& t : list) {
            seen += (seen.empty() ? "" : " ") + show(t.name);
            if (t.parameters.present()) {
                seen += "|" + show(t.parameters);
            }
        }
        if (end == nullptr) {
            EXPECT_STREQ(r.entries, "<none>") << r.text;
            continue;
        }
        EXPECT_EQ(seen, r.entries) << r.text;
        const std::size_t matched = r.matched < 0 ? text.size() : static_cast<std::size_t>(r.matched);
        EXPECT_EQ(static_cast<std::size_t>(end - text.data()), matched) << r.text;
    }
}

TEST(SipValues, NumbersCallIdCSeq)
{
    struct row {
        const char* text;
        bool matches;
        std::uint32_t value;
    };
    const row numbers[] = {
        {"  42  ", true, 42}, {"12abc", true, 12}, {"-5", true, 0xFFFFFFFBu}, {"99999999999", false, all_ones}, {"", false, all_ones},
        // The edges of the int range, a sign alone or apart from its digits, blanks alone.
        {"2147483647", true, 0x7FFFFFFFu}, {"2147483648", false, all_ones}, {"-2147483648", true, 0x80000000u},
        {"-2147483649", false, all_ones}, {"+7", true, 7}, {"-0", true, 0}, {"007", true, 7}, {"\t 3", true, 3},
        {"+", false, all_ones}, {"- 5", false, all_ones}, {" ", false, all_ones}, {"x1", false, all_ones}};
    for (const auto& r : numbers) {
        number_value n;
        EXPECT_EQ(run(n, parse_number, r.text) != nullptr, r.matches) << r.text;
        EXPECT_EQ(n.value, r.value) << r.text;
    }
    number_value n;
    run(n, parse_number, "  42  ");
    EXPECT_EQ(show(n.whole), "  42");

    text_ref id;
    std::string_view value = "a b@c";
    ASSERT_NE(parse_call_id(id, value.data(), value.data() + value.size()), nullptr);
    EXPECT_EQ(show(id), "a b@c");
    ASSERT_NE(parse_call_id(id, value.data(), value.data()), nullptr);
    EXPECT_EQ(show(id), "");

    cseq c;
    ASSERT_NE(run(c, parse_cseq, "314159 INVITE"), nullptr);
    EXPECT_EQ(c.number, 314159u);
    EXPECT_EQ(c.method.code, method_invite);
    cseq d;
    ASSERT_NE(run(d, parse_cseq, "7 REGISTER extra"), nullptr);
    EXPECT_EQ(d.number, 7u);
    EXPECT_EQ(d.method.code, method_register);
    cseq e;
    ASSERT_NE(run(e, parse_cseq, " \t5\tBYE  "), nullptr);
    EXPECT_EQ(e.number, 5u);
    EXPECT_EQ(e.method.code, method_bye);
    EXPECT_EQ(show(e.whole), " \t5\tBYE");
    for (const char* bad : {"99999999999 INVITE", "INVITE", "5", "5 ;", "- 5 BYE", ""}) {
        cseq f;
        EXPECT_EQ(run(f, parse_cseq, bad), nullptr) << bad;
        EXPECT_TRUE(f.whole.is_null()) << bad;
    }

    std::string_view padded = " \t a b \t";
    ASSERT_NE(parse_call_id(id, padded.data(), padded.data() + padded.size()), nullptr);
    EXPECT_EQ(show(id), "a b");
    std::string_view blank = "   ";
    ASSERT_NE(parse_call_id(id, blank.data(), blank.data() + blank.size()), nullptr);
    EXPECT_FALSE(id.is_null());
    EXPECT_EQ(show(id), "");
}

TEST(SipValues, Via)
{
    struct row {
        const char* text;
        std::int32_t transport;
        const char* host;
        std::uint16_t port;
        std::uint8_t rport;
        const char* branch;
        const char* parameters;
    };
    const row rows[] = {
        {"SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK776;rport", 1, "192.0.2.7", 5060, 1, "z9hG4bK776", ";branch=z9hG4bK776;rport"},
        {"SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK776;rport=6000", 1, "192.0.2.7", 6000, 1, "z9hG4bK776", ";branch=z9hG4bK776;rport=6000"},
        {"SIP/2.0/Udp host", 1, "host", 0, 0, "<null>", ""},
        {"SIP/2.0/WS host;Branch=x", 0, "host", 0, 0, "<null>", ";Branch=x"},
        {"SIP/2.0/TCP [2001:db8::1]:5061;received=192.0.2.1", 2, "[2001:db8::1]", 5061, 0, "<null>", ";received=192.0.2.1"},
    };
    for (const auto& r : rows) {
        lf_array<via> list;
        std::string_view text = r.text;
        ASSERT_NE(parse_via(list, text.data(), text.data() + text.size()), nullptr) << r.text;
        ASSERT_EQ(list.size(), 1u) << r.text;
        const via& v = list[0];
        EXPECT_EQ(v.transport.code, r.transport) << r.text;
        EXPECT_EQ(show(v.host), r.host) << r.text;
        EXPECT_EQ(v.port, r.port) << r.text;
        EXPECT_EQ(v.rport, r.rport) << r.text;
        EXPECT_EQ(show(v.branch), r.branch) << r.text;
        EXPECT_EQ(show(v.parameters), r.parameters) << r.text;
        EXPECT_EQ(show(v.whole), r.text);
    }
    // Comma-joined values are all kept, in order, each with its own whole text.
    lf_array<via> list;
    std::string_view joined = "SIP/2.0/UDP a.example.com;branch=z9hG4bK1 , SIP/2.0/TCP b.example.com:5070;branch=z9hG4bK2";
    ASSERT_NE(parse_via(list, joined.data(), joined.data() + joined.size()), nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(show(list[0].whole), "SIP/2.0/UDP a.example.com;branch=z9hG4bK1");
    EXPECT_EQ(show(list[1].host), "b.example.com");
    EXPECT_EQ(list[1].port, 5070);
    EXPECT_EQ(show(list[1].branch), "z9hG4bK2");
    // A value that does not match appends nothing.
    lf_array<via> bad;
    std::string_view garbage = "garbage";
    EXPECT_EQ(parse_via(bad, garbage.data(), garbage.data() + garbage.size()), nullptr);
    EXPECT_TRUE(bad.empty());
}

std::string request_with(const std::string& headers)
{
    return "OPTIONS sip:192.0.2.1 SIP/2.0\r\n" + headers + "\r\n";
}

TEST(SipHeaderTable, CompactAndCaseInsensitiveNames)
{
    struct row {
        const char* line;
        std::function<std::string(const message&)> read;
        const char* expected;
    };
    const row rows[] = {
        {"t: <sip:a@b>;tag=1", [](const message& m) { return show(m.to.tag); }, "1"},
        {"f: <sip:a@b>;tag=2", [](const message& m) { return show(m.from.tag); }, "2"},
        {"i: abc", [](const message& m) { return show(m.call_id); }, "abc"},
        {"call-id: abc", [](const message& m) { return show(m.call_id); }, "abc"},
        {"m: <sip:c@d>", [](const message& m) { return std::to_string(m.contact.entries.size()); }, "1"},
        {"v: SIP/2.0/UDP h", [](const message& m) { return std::to_string(m.via.size()); }, "1"},
        {"V: SIP/2.0/UDP h", [](const message& m) { return std::to_string(m.via.size()); }, "1"},
        {"content-length: 0", [](const message& m) { return std::to_string(m.content_length.value); }, "0"},
        {"l: 0", [](const message& m) { return std::to_string(m.content_length.value); }, "0"},
        {"c: application/sdp", [](const message& m) { return show(m.content_type.whole); }, "application/sdp"},
        {"K: timer", [](const message& m) { return show(m.content_type.whole) + show(m.user_agent); }, "<null><null>"},
        {"Supported: timer", [](const message& m) { return show(m.content_type.whole) + show(m.user_agent); }, "<null><null>"},
        {"User-Agent:  Phone 1.0 ", [](const message& m) { return show(m.user_agent); }, "Phone 1.0"},
        {"EXPIRES: 60", [](const message& m) { return std::to_string(m.expires.value); }, "60"},
        {"Max-Forwards: 70", [](const message& m) { return std::to_string(m.max_forwards.value); }, "70"},
        {"Record-Route: <sip:p1;lr>", [](const message& m) { return std::to_string(m.record_route.size()); }, "1"},
    };
    for (const auto& r : rows) {
        std::string bytes = request_with(std::string(r.line) + "\r\n");
        auto m = datagram(bytes);
        ASSERT_TRUE(m) << r.line;
        EXPECT_EQ(r.read(*m), r.expected) << r.line;
    }
}

// Every compact form stands for its full name in either letter case; a compact form of a header
// the stack does not read is skipped like the full name.
// Every name of the table is found in any letter case; names that share a length and first
// letter with one, or differ from one only in bit 0x20 of a non-letter, are not.
TEST(SipHeaderTable, NameLookup)
{
    const char* names[] = {"To", "From", "Call-ID", "User-Agent", "CSeq", "Contact", "Route", "Supported",
        "Max-Forwards", "Content-Length", "Content-Type", "Expires", "Authorization", "Proxy-Authorization",
        "WWW-Authenticate", "Proxy-Authenticate", "Via", "Record-Route", "t", "f", "i", "m", "k", "l", "c", "v"};
    for (const char* n : names) {
        std::string lower = n;
        std::string upper = n;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const header_handler* handler = find_header_handler(text_ref::of(n));
        ASSERT_NE(handler, nullptr) << n;
        EXPECT_EQ(find_header_handler(text_ref::of(lower)), handler) << n;
        EXPECT_EQ(find_header_handler(text_ref::of(upper)), handler) << n;
    }
    EXPECT_NE(find_header_handler(text_ref::of("Call-ID")), find_header_handler(text_ref::of("Contact")));
    const char* others[] = {"", "x", "Tx", "Call-IE", "Contacx", "Content-Lengtx", "Content-Type ", "Call\rID",
        "Max\rForwards", "Proxy-Authorizatio", "Proxy-Authenticatf", "1o", "@", "WWW-Authenticate-and-more-x"};
    for (const char* n : others) {
        EXPECT_EQ(find_header_handler(text_ref::of(n)), nullptr) << n;
    }
    EXPECT_EQ(find_header_handler(text_ref()), nullptr);
}

TEST(SipHeaderTable, EveryCompactForm)
{
    struct row {
        const char* compact;
        const char* full;
        bool known;
    };
    const row rows[] = {
        {"a", "Accept-Contact", false},
        {"b", "Referred-By", false},
        {"c", "Content-Type", true},
        {"e", "Content-Encoding", false},
        {"f", "From", true},
        {"i", "Call-ID", true},
        {"k", "Supported", true},
        {"l", "Content-Length", true},
        {"m", "Contact", true},
        {"o", "Event", false},
        {"r", "Refer-To", false},
        {"s", "Subject", false},
        {"t", "To", true},
        {"u", "Allow-Events", false},
        {"v", "Via", true},
        {"x", "Session-Expires", false},
        {"y", "Identity", false},
    };
    for (const auto& r : rows) {
        const header_handler* full = find_header_handler(text_ref::of(r.full));
        EXPECT_EQ(full != nullptr, r.known) << r.full;
        const char upper[] = {static_cast<char>(r.compact[0] - 'a' + 'A'), '\0'};
        EXPECT_EQ(find_header_handler(text_ref::of(r.compact)), full) << r.compact;
        EXPECT_EQ(find_header_handler(text_ref::of(upper)), full) << upper;
    }
}

TEST(SipHeaderTable, LastValueWins)
{
    auto m = datagram(request_with(
        "To: <sip:a@b>;tag=first\r\n"
        "To: <sip:c@d>\r\n"
        "Call-ID: one\r\n"
        "i: two\r\n"
        "CSeq: 1 INVITE\r\n"
        "CSeq: 2 BYE\r\n"
        "Max-Forwards: 10\r\n"
        "Max-Forwards: 20\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Type: application/sdp\r\n"
        "Authorization: Digest username=\"alice\", realm=\"r\"\r\n"
        "Proxy-Authorization: Digest realm=\"proxy\"\r\n"
        "WWW-Authenticate: Digest realm=\"one\", nonce=\"n1\", algorithm=MD5-sess\r\n"
        "WWW-Authenticate: Digest realm=\"two\"\r\n"));
    ASSERT_TRUE(m);
    EXPECT_EQ(show(m->to.uri), "sip:c@d");
    EXPECT_EQ(show(m->to.tag), "<null>");
    EXPECT_EQ(show(m->call_id), "two");
    EXPECT_EQ(m->cseq.number, 2u);
    EXPECT_EQ(m->cseq.method.code, method_bye);
    EXPECT_EQ(m->max_forwards.value, 20u);
    EXPECT_EQ(show(m->content_type.subtype), "sdp");
    // Only the second credentials header is kept.
    EXPECT_EQ(show(m->credentials.username), "<null>");
    EXPECT_EQ(show(m->credentials.realm), "proxy");
    // A second challenge overwrites what it carries; algorithm starts again at MD5.
    EXPECT_EQ(show(m->www_authenticate.realm), "two");
    EXPECT_EQ(show(m->www_authenticate.nonce), "n1");
    EXPECT_EQ(show(m->www_authenticate.algorithm), "MD5");
}

TEST(SipHeaderTable, ListHeadersAccumulate)
{
    auto m = datagram(request_with(
        "Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\n"
        "Via: SIP/2.0/UDP b;branch=z9hG4bK2, SIP/2.0/TCP c;branch=z9hG4bK3\r\n"
        "Contact: <sip:x@a>\r\n"
        "Contact: <sip:y@b>, <sip:z@c>\r\n"
        "Record-Route: <sip:p1;lr>\r\n"
        "Record-Route: <sip:p2;lr>, <sip:p3;lr>\r\n"
        "Record-Route: <>\r\n"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->via.size(), 3u);
    EXPECT_EQ(show(m->via[2].host), "c");
    ASSERT_EQ(m->contact.entries.size(), 3u);
    EXPECT_EQ(show(m->contact.entries[2].uri.user), "z");
    ASSERT_EQ(m->record_route.size(), 2u);
    EXPECT_EQ(m->record_route[1].entries.size(), 2u);
    EXPECT_EQ(show(m->record_route[1].entries[1].uri_text), "sip:p3;lr");
}

} // namespace
} // namespace sip::test
