// To and From, Contact, Route, Record-Route and Content-Type.
#include <gtest/gtest.h>

#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

namespace sip::test {
namespace {

// Hands the text to the parser as a begin and an end pointer and gives back the pointer the parser
// returns. Null means failure; any other pointer says how far the parse got, so a non-null result
// alone does not prove that all the text was taken.
template <class R, class F>
const char* run(R& target, F parse, std::string_view text)
{
    return parse(target, text.data(), text.data() + text.size());
}

TEST(SipNameAddr, ToAndFromForms)
{
    // The columns after text hold what show gives for the parsed fields. "<null>" is expected for
    // a part that is absent and "" for one that is present but empty: a display name of two bare
    // quotes gives "", no display name gives "<null>".
    struct row {
        const char* text;
        const char* display;
        const char* uri;
        const char* tag;
        const char* parameters;
    };
    // The display name loses its quotes and outer blanks, but inner blanks and backslashes stay as
    // written. The parameters run from the first semicolon after the URI, and without brackets
    // that semicolon already ends the URI. A tag counts only under its exact name and outside
    // quoted strings: tagx=1 gives none, and the ;tag=no inside x's quoted value is passed over
    // for tag=yes.
    const row rows[] = {
        {"\"Bob\" <sip:192.0.2.4>;tag=a6c85cf", "Bob", "sip:192.0.2.4", "a6c85cf", ";tag=a6c85cf"},
        {"sip:192.0.2.5;tag=314", "<null>", "sip:192.0.2.5", "314", ";tag=314"},
        {"\"  Bob Smith \" <sip:b@h>", "Bob Smith", "sip:b@h", "<null>", ""},
        {"Bob  Smith<sip:b@h> ; tag = x1 ; foo=bar", "Bob  Smith", "sip:b@h", "x1", "; tag = x1 ; foo=bar"},
        {"\"say \\\"hi\\\"\" <sip:b@h>", "say \\\"hi\\\"", "sip:b@h", "<null>", ""},
        {"<sip:b@h>;tagx=1", "<null>", "sip:b@h", "<null>", ";tagx=1"},
        {"\"\" <sip:b@h>", "", "sip:b@h", "<null>", ""},
        // Quoted strings honour the backslash: an escaped quote stays inside, an escaped
        // backslash does not escape the closing quote.
        {"\"a\\\\\" <sip:b@h>", "a\\\\", "sip:b@h", "<null>", ""},
        {"\"<sip:x@y>\\\"\" <sip:b@h>", "<sip:x@y>\\\"", "sip:b@h", "<null>", ""},
        {"<sip:b@h>;x=\"a\\\";tag=no\";tag=yes", "<null>", "sip:b@h", "yes", ";x=\"a\\\";tag=no\";tag=yes"},
        {"<sip:a`b@h>", "<null>", "sip:a`b@h", "<null>", ""},
        // Absolute URIs of other schemes, in brackets or bare.
        {"<http://www.example.com>;tag=3234233", "<null>", "http://www.example.com", "3234233", ";tag=3234233"},
        {"\"Web\" <http://www.example.com/a?b=c;d>", "Web", "http://www.example.com/a?b=c;d", "<null>", ""},
        {"isbn:2983792873", "<null>", "isbn:2983792873", "<null>", ""},
    };
    for (const auto& r : rows) {
        // A fresh target for each row, so that a "<null>" cannot hide behind a value left by the
        // row before.
        name_addr n;
        ASSERT_NE(run(n, parse_name_addr_header, r.text), nullptr) << r.text;
        EXPECT_EQ(show(n.display_name), r.display) << r.text;
        EXPECT_EQ(show(n.uri), r.uri) << r.text;
        EXPECT_EQ(show(n.tag), r.tag) << r.text;
        EXPECT_EQ(show(n.parameters), r.parameters) << r.text;
    }
    name_addr bad;
    // A percent sign without two hex digits fails the parse outright, with null.
    EXPECT_EQ(run(bad, parse_name_addr_header, "<sip:a%zz@b>"), nullptr);
    // An unbalanced quote: the grammar stops short of the end, which the header handler refuses.
    std::string_view unbalanced = "\"Mr. J. User <sip:j.user@example.com>";
    name_addr partial;
    const char* end = run(partial, parse_name_addr_header, unbalanced);
    // run passes the view's own pointers, so a complete parse would return exactly data() +
    // size().
    EXPECT_NE(end, unbalanced.data() + unbalanced.size());
}

TEST(SipContact, StarListsAndParameters)
{
    // The star sets a flag and adds no entry.
    contact_list star;
    ASSERT_NE(run(star, parse_contact, "*"), nullptr);
    EXPECT_EQ(star.star, 1);
    EXPECT_TRUE(star.entries.empty());

    contact_list two;
    ASSERT_NE(run(two, parse_contact, "<sip:a@192.0.2.1>;expires=3600;q=0.7, \"B\" <sip:b@192.0.2.2>"), nullptr);
    ASSERT_EQ(two.entries.size(), 2u);
    EXPECT_EQ(two.entries[0].expires, 3600);
    EXPECT_FLOAT_EQ(two.entries[0].q, 0.7f);
    EXPECT_EQ(show(two.entries[0].parameters), ";expires=3600;q=0.7");
    EXPECT_EQ(show(two.entries[0].whole), "<sip:a@192.0.2.1>;expires=3600;q=0.7");
    // Without the parameters, expires reads -1 and q reads 0, so expires=0 can be told from no
    // expires at all.
    EXPECT_EQ(two.entries[1].expires, -1);
    EXPECT_EQ(two.entries[1].q, 0.0f);
    EXPECT_EQ(show(two.entries[1].display_name), "B");
    EXPECT_EQ(show(two.entries[1].uri.user), "b");

    contact_list bare;
    ASSERT_NE(run(bare, parse_contact, "sip:192.0.2.4;expires=60"), nullptr);
    ASSERT_EQ(bare.entries.size(), 1u);
    // Without brackets the parameters belong to the URI, so expires=60 does not reach the contact.
    // To and From above treat the same form the other way round.
    EXPECT_EQ(bare.entries[0].expires, -1);
    EXPECT_EQ(show(bare.entries[0].uri.parameters), ";expires=60");
    EXPECT_EQ(show(bare.entries[0].display_name), "<null>");

    contact_list capital;
    ASSERT_NE(run(capital, parse_contact, "<sip:a@h>;Expires=60;q=high"), nullptr);
    // Parameter names match by case, and a q that is no number leaves 0 without refusing the
    // contact.
    EXPECT_EQ(capital.entries[0].expires, -1);
    EXPECT_EQ(capital.entries[0].q, 0.0f);

    contact_list other;
    ASSERT_NE(run(other, parse_contact, "<name:John_Smith>, \"Web\" <http://www.example.com/x>;expires=10"), nullptr);
    ASSERT_EQ(other.entries.size(), 2u);
    EXPECT_EQ(show(other.entries[0].uri.whole), "name:John_Smith");
    // An unknown scheme keeps its text with the colon and gets no host, yet the contact's own
    // parameters are still read.
    EXPECT_EQ(other.entries[1].uri.scheme.code, scheme_other);
    EXPECT_EQ(show(other.entries[1].uri.scheme.text), "http:");
    EXPECT_EQ(show(other.entries[1].uri.whole), "http://www.example.com/x");
    EXPECT_EQ(show(other.entries[1].uri.host), "<null>");
    EXPECT_EQ(other.entries[1].expires, 10);

    // Entries before a failing element stay.
    contact_list partial;
    run(partial, parse_contact, "<sip:a@h>, <>");
    EXPECT_EQ(partial.entries.size(), 1u);
}

TEST(SipRoute, ElementsInOrder)
{
    route_list r;
    ASSERT_NE(run(r, parse_route, "<sip:p1.example.com;lr>, \"P2\" <sip:p2.example.com;lr>;x=y"), nullptr);
    ASSERT_EQ(r.entries.size(), 2u);
    // The ;lr inside the brackets stays with the URI; only what follows the closing bracket counts
    // as the element's parameters.
    EXPECT_EQ(show(r.entries[0].uri_text), "sip:p1.example.com;lr");
    EXPECT_EQ(show(r.entries[1].display_name), "P2");
    EXPECT_EQ(show(r.entries[1].parameters), ";x=y");
    EXPECT_EQ(show(r.entries[1].whole), "\"P2\" <sip:p2.example.com;lr>;x=y");
    // The element's URI is left unparsed.
    EXPECT_TRUE(r.entries[0].uri.whole.is_null());

    route_entry e;
    ASSERT_NE(run(e, parse_name_addr, "  sip:bare.example.com  "), nullptr);
    EXPECT_EQ(show(e.uri_text), "sip:bare.example.com");
    EXPECT_EQ(show(e.display_name), "<null>");
}

TEST(SipContentType, TypeSubtypeBoundary)
{
    struct row {
        const char* text;
        const char* type;
        const char* subtype;
        const char* boundary;
    };
    // The boundary is found only as lower-case boundary= directly after the semicolon: a blank or
    // a capital B leaves it null. Its value ends at the next semicolon and, unlike a display name,
    // keeps its quotes.
    const row rows[] = {
        {"multipart/mixed;boundary=unique-boundary-1", "multipart", "mixed", "unique-boundary-1"},
        {"multipart/mixed; boundary=unique-boundary-1", "multipart", "mixed", "<null>"},
        {"multipart/mixed;Boundary=unique-boundary-1", "multipart", "mixed", "<null>"},
        {"multipart/mixed;boundary=\"b1\"", "multipart", "mixed", "\"b1\""},
        {"multipart/mixed;boundary=b1;charset=x", "multipart", "mixed", "b1"},
        {"application/sdp", "application", "sdp", "<null>"},
    };
    for (const auto& r : rows) {
        media_type m;
        ASSERT_NE(run(m, parse_media_type, r.text), nullptr) << r.text;
        EXPECT_EQ(show(m.type), r.type) << r.text;
        EXPECT_EQ(show(m.subtype), r.subtype) << r.text;
        EXPECT_EQ(show(m.boundary), r.boundary) << r.text;
    }
    media_type bad;
    // A type without a slash and subtype is refused.
    EXPECT_EQ(run(bad, parse_media_type, "text"), nullptr);
}

} // namespace
} // namespace sip::test
