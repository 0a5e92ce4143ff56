// The URI grammar: the fields of the parsed record.
#include <gtest/gtest.h>

#include "Components/MediaServer/tests/SipParseSupport.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip::test {
namespace {

// The texts passed here are string literals, so they outlive the returned uri whether or not its
// fields point back into them.
uri parsed(const char* text)
{
    return uri(text_ref::of(text));
}

TEST(SipUri, AllFields)
{
    // The URI has every part except a password, so one parse checks every boundary: the parameters
    // keep their leading semicolon and stop before the question mark, and the headers keep that
    // question mark.
    uri u = parsed("sip:alice@192.0.2.1:5070;transport=tcp;lr;x=1?subject=hi");
    EXPECT_EQ(u.scheme.code, scheme_sip);
    EXPECT_EQ(show(u.user), "alice");
    // "<null>" stands for a part that is absent, which differs from a part that is present but
    // empty, shown as "".
    EXPECT_EQ(show(u.password), "<null>");
    EXPECT_EQ(show(u.host), "192.0.2.1");
    EXPECT_EQ(u.port, 5070);
    EXPECT_EQ(u.transport.code, transport_tcp);
    EXPECT_EQ(show(u.transport.text), "tcp");
    EXPECT_EQ(show(u.lr), "lr");
    EXPECT_EQ(show(u.parameters), ";transport=tcp;lr;x=1");
    EXPECT_EQ(show(u.headers), "?subject=hi");
    EXPECT_EQ(show(u.whole), "sip:alice@192.0.2.1:5070;transport=tcp;lr;x=1?subject=hi");
}

TEST(SipUri, FieldTable)
{
    struct row {
        const char* text;
        const char* whole;
        std::int32_t scheme;
        const char* user;
        const char* host;
        // Zero means that no port was read, as for "sip:host;lr=on".
        std::int32_t port;
        const char* parameters;
    };
    const row rows[] = {
        {"sips:bob@example.com", "sips:bob@example.com", scheme_sips, "bob", "example.com", 0, ""},
        {"tel:+14085551212", "tel:+14085551212", scheme_tel, "<null>", "+14085551212", 0, ""},
        {"SIP:bob@example.com", "SIP:bob@example.com", scheme_other, "bob", "example.com", 0, ""},
        {"sip:192.0.2.1:abc", "sip:192.0.2.1", scheme_sip, "<null>", "192.0.2.1", 0, ""},
        {"sip:192.0.2.1;transport=tcp", "sip:192.0.2.1;transport=tcp", scheme_sip, "<null>", "192.0.2.1", 0, ";transport=tcp"},
        {"sip:host:5060", "sip:host:5060", scheme_sip, "<null>", "host", 5060, ""},
        {"sip:%61lice@host", "sip:%61lice@host", scheme_sip, "%61lice", "host", 0, ""},
        {"sip:[2001:db8::1]:5060", "sip:[2001:db8::1]:5060", scheme_sip, "<null>", "[2001:db8::1]", 5060, ""},
        {"sip:a(b)&c@host", "sip:a(b)&c@host", scheme_sip, "a(b)&c", "host", 0, ""},
        {"sip:host;lr=on", "sip:host;lr=on", scheme_sip, "<null>", "host", 0, ";lr=on"},
        // A malformed escape ends the URI where it stands.
        {"sip:host;a=%zz", "sip:host;a", scheme_sip, "<null>", "host", 0, ";a"},
        {"sip:host;a=%4", "sip:host;a", scheme_sip, "<null>", "host", 0, ";a"},
        // The grave accent is a user character.
        {"sip:a`b@host", "sip:a`b@host", scheme_sip, "a`b", "host", 0, ""},
        {"sips:`@host", "sips:`@host", scheme_sips, "`", "host", 0, ""},
        // A quoted parameter value ends at its closing quote, an escaped quote does not end it.
        {"sip:host;x=\"a\\\"b\";y", "sip:host;x=\"a\\\"b\";y", scheme_sip, "<null>", "host", 0, ";x=\"a\\\"b\";y"},
        // Another scheme shaped like a SIP URI is read as one; any other stays opaque: scheme
        // and text only, up to the first character no URI may hold.
        {"name:John_Smith", "name:John_Smith", scheme_other, "<null>", "John_Smith", 0, ""},
        {"http://www.example.com", "http://www.example.com", scheme_other, "<null>", "<null>", 0, "<null>"},
        {"soap.beep://192.0.2.103:3002 SIP/2.0", "soap.beep://192.0.2.103:3002", scheme_other, "<null>", "<null>", 0, "<null>"},
        {"urn:service:sos>", "urn:service:sos", scheme_other, "<null>", "<null>", 0, "<null>"},
        {"mailto:a%40b.example?subject=x;y", "mailto:a%40b.example?subject=x;y", scheme_other, "<null>", "<null>", 0, "<null>"},
        {"http://a/b%zz", "http://a/b", scheme_other, "<null>", "<null>", 0, "<null>"},
    };
    // Each check carries the row's text, and EXPECT rather than ASSERT lets the remaining rows run
    // after a mismatch.
    for (const auto& r : rows) {
        uri u = parsed(r.text);
        EXPECT_EQ(show(u.whole), r.whole) << r.text;
        EXPECT_EQ(u.scheme.code, r.scheme) << r.text;
        EXPECT_EQ(show(u.user), r.user) << r.text;
        EXPECT_EQ(show(u.host), r.host) << r.text;
        EXPECT_EQ(u.port, r.port) << r.text;
        EXPECT_EQ(show(u.parameters), r.parameters) << r.text;
    }
}

TEST(SipUri, NamedParameters)
{
    // Parameter names are matched by case but the transport value is not: "Transport=TCP" leaves
    // the field null, while "transport=TCP" gives transport_tcp.
    uri a = parsed("sip:192.0.2.1;Transport=TCP");
    EXPECT_TRUE(a.transport.text.is_null());
    uri b = parsed("sip:192.0.2.1;transport=TCP");
    EXPECT_EQ(b.transport.code, transport_tcp);
    uri c = parsed("sip:1234@gw;user=phone;maddr=239.255.255.1");
    EXPECT_EQ(show(c.user_param), "phone");
    EXPECT_EQ(show(c.maddr), "239.255.255.1");
    // The lr field holds only the name, even when a value follows; the "=on" stays visible in the
    // parameters field, as the table above shows.
    uri d = parsed("sip:host;lr=on");
    EXPECT_EQ(show(d.lr), "lr");
    // A longer name that merely starts with "lr" must not count as that parameter.
    uri e = parsed("sip:host;lrx");
    EXPECT_TRUE(e.lr.is_null());
}

TEST(SipUri, PasswordAndHeaders)
{
    // The colon before the "@" separates user from password, whereas one after the host introduces
    // the port.
    uri u = parsed("sip:alice:secret@host");
    EXPECT_EQ(show(u.user), "alice");
    EXPECT_EQ(show(u.password), "secret");
    uri g = parsed("sip:a`b:p`w@host");
    EXPECT_EQ(show(g.user), "a`b");
    EXPECT_EQ(show(g.password), "p`w");
    // Headers may follow the host directly, with no parameters between them.
    uri h = parsed("sip:host?a=b&c=d");
    EXPECT_EQ(show(h.headers), "?a=b&c=d");
    EXPECT_EQ(show(h.whole), "sip:host?a=b&c=d");
}

TEST(SipUri, NoMatch)
{
    // When nothing matches, the whole field is null rather than a partial text. "http:" and
    // "http:<x>" belong here because an opaque scheme needs at least one acceptable character
    // after its colon.
    const char* texts[] = {"", "sip:", "192.0.2.1", "<sip:a@b>", "sip:@host", "http:", "http: //x", "http:<x>"};
    for (const char* t : texts) {
        uri u = parsed(t);
        EXPECT_TRUE(u.whole.is_null()) << t;
    }
    // A null text_ref is a different input from the empty string in the list above. The braces
    // matter too: with parentheses the line would declare a function.
    uri n{text_ref()};
    EXPECT_TRUE(n.whole.is_null());
}

} // namespace
} // namespace sip::test
