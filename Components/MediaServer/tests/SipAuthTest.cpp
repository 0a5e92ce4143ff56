// Digest challenges, Digest and NTLM credentials.
#include <gtest/gtest.h>

#include "Components/MediaServer/sipstack/auth_grammar.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

namespace sip::test {
namespace {

// Runs the two auth parsers over header values and compares the fields they fill in, shown as
// text, with the expected ones. The helper run passes a parser the first character and one past
// the last, and returns the parser's result: null for no match, otherwise a position in the text.
// The inputs are string literals, so anything a record points at stays valid during the checks.
// Most cases look at the record as well as the result, because a field can hold a default or a
// part-way value whatever the parser returned.
template <class R, class F>
const char* run(R& target, F parse, std::string_view text)
{
    return parse(target, text.data(), text.data() + text.size());
}

TEST(SipChallenge, DigestFields)
{
    challenge c;
    ASSERT_NE(run(c, parse_challenge,
                  "Digest realm=\"atlanta.example.com\", nonce=\"84a4cc6f3082121f32b42a2187831a9e\", algorithm=MD5, "
                  "qop=\"auth,auth-int\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""),
        nullptr);
    EXPECT_EQ(show(c.realm), "atlanta.example.com");
    EXPECT_EQ(show(c.nonce), "84a4cc6f3082121f32b42a2187831a9e");
    EXPECT_EQ(show(c.algorithm), "MD5");
    EXPECT_EQ(show(c.qop), "auth,auth-int");
    EXPECT_EQ(show(c.opaque), "5ccc069c403ebaf9f0171e9517f40e41");
    // The text has no domain; an absent parameter shows as <null>, not as an empty string.
    EXPECT_EQ(show(c.domain), "<null>");
}

TEST(SipChallenge, EdgeCases)
{
    struct row {
        const char* text;
        bool matches;
        const char* realm;
        const char* opaque;
        // MD5 when the text names no algorithm, and also when the scheme is refused.
        const char* algorithm;
    };
    // Scheme and parameter names match in any letter case, and blanks may surround the equals sign
    // and the commas. Blanks at the ends of a quoted value are dropped, so " o " gives o. The two
    // empty values differ: an empty realm reads as null, an empty opaque as an empty string.
    const row rows[] = {
        {"DIGEST REALM=\"r\"", true, "r", "<null>", "MD5"},
        {"NTLM realm=\"r\"", false, "<null>", "<null>", "MD5"},
        {"Digest realm=\"r\", algorithm=MD5-sess", true, "r", "<null>", "MD5-sess"},
        {"Digest realm=\"\", opaque=\"\"", true, "<null>", "", "MD5"},
        {"Digest  realm = \"r\" ,opaque= \" o \" ", true, "r", "o", "MD5"},
        {"Digest stale=FALSE, realm=\"r\"", true, "r", "<null>", "MD5"},
    };
    for (const auto& r : rows) {
        challenge c;
        EXPECT_EQ(run(c, parse_challenge, r.text) != nullptr, r.matches) << r.text;
        EXPECT_EQ(show(c.realm), r.realm) << r.text;
        EXPECT_EQ(show(c.opaque), r.opaque) << r.text;
        EXPECT_EQ(show(c.algorithm), r.algorithm) << r.text;
    }
}

// Every quoted value ends at its closing quote: a quote after a backslash stays inside, and so
// does a comma; an escaped backslash does not escape the quote after it. Texts stay escaped.
TEST(SipDigest, QuotedValuesWithEscapes)
{
    struct row {
        const char* text;
        const char* realm;
        const char* nonce;
    };
    // In the third row both inner quotes follow a backslash, so the comma and the text nonce=
    // between them belong to the realm, and the nonce is n. In the second row the first backslash
    // escapes the second, so the next quote closes the value. The fourth row puts the same trap
    // into an unknown parameter: it must be skipped whole, or its inner realm would be taken for
    // the real one.
    const row rows[] = {
        {R"(Digest realm="abc\"def", nonce="n")", R"(abc\"def)", "n"},
        {R"(Digest realm="a\\", nonce="n")", R"(a\\)", "n"},
        {R"(Digest realm="x\", nonce=\"y", nonce="n")", R"(x\", nonce=\"y)", "n"},
        {R"(Digest other="p\", realm=\"q", realm="r", nonce="n")", "r", "n"},
        {R"(Digest realm="\"", nonce="n")", R"(\")", "n"},
    };
    for (const auto& r : rows) {
        std::string_view text = r.text;
        challenge c;
        // A result at the very end shows that no parameter was left unread.
        EXPECT_EQ(run(c, parse_challenge, text), text.data() + text.size()) << r.text;
        EXPECT_EQ(show(c.realm), r.realm) << r.text;
        EXPECT_EQ(show(c.nonce), r.nonce) << r.text;

        // The same text goes through the credentials parser, which must find the same closing
        // quotes.
        credentials k;
        EXPECT_EQ(run(k, parse_credentials, text), text.data() + text.size()) << r.text;
        EXPECT_EQ(k.kind, credentials_digest) << r.text;
        EXPECT_EQ(show(k.realm), r.realm) << r.text;
        EXPECT_EQ(show(k.nonce), r.nonce) << r.text;
    }
    credentials user;
    ASSERT_NE(run(user, parse_credentials, R"(Digest username="bob \"the\" builder", uri="sip:b@h")"), nullptr);
    EXPECT_EQ(show(user.username), R"(bob \"the\" builder)");
    EXPECT_EQ(show(user.uri), "sip:b@h");
}

TEST(SipCredentials, DigestFields)
{
    credentials c;
    ASSERT_NE(run(c, parse_credentials,
                  "Digest username=\"bob\", realm=\"biloxi.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                  "uri=\"sip:bob@biloxi.com\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                  "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""),
        nullptr);
    EXPECT_EQ(c.kind, credentials_digest);
    EXPECT_EQ(show(c.username), "bob");
    EXPECT_EQ(show(c.realm), "biloxi.com");
    EXPECT_EQ(show(c.nonce), "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    EXPECT_EQ(show(c.uri), "sip:bob@biloxi.com");
    EXPECT_EQ(show(c.qop), "auth");
    EXPECT_EQ(show(c.nc), "00000001");
    EXPECT_EQ(show(c.cnonce), "0a4f113b");
    EXPECT_EQ(show(c.response), "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(show(c.opaque), "5ccc069c403ebaf9f0171e9517f40e41");
    // The credentials name no algorithm, so this is the default.
    EXPECT_EQ(show(c.algorithm), "MD5");
}

TEST(SipCredentials, NtlmFields)
{
    credentials c;
    ASSERT_NE(run(c, parse_credentials,
                  "NTLM qop=\"auth\", realm=\"SIP Communications Service\", opaque=\"ABCDEF01\", "
                  "targetname=\"server.example.com\", gssapi-data=\"TlRMTVNTUAADAAAA\""),
        nullptr);
    EXPECT_EQ(c.kind, credentials_ntlm);
    EXPECT_EQ(show(c.qop), "auth");
    EXPECT_EQ(show(c.realm), "SIP Communications Service");
    EXPECT_EQ(show(c.opaque), "ABCDEF01");
    EXPECT_EQ(show(c.gssapi_data), "TlRMTVNTUAADAAAA");

    // Parameters that are present but empty stay empty strings here, not null.
    credentials first;
    ASSERT_NE(run(first, parse_credentials, "NTLM qop=\"auth\", realm=\"r\", opaque=\"\", gssapi-data=\"\""), nullptr);
    EXPECT_EQ(first.kind, credentials_ntlm);
    EXPECT_EQ(show(first.opaque), "");
    EXPECT_EQ(show(first.gssapi_data), "");

    // The NTLM response lands in the same field as a Digest response.
    credentials signed_response;
    ASSERT_NE(run(signed_response, parse_credentials, "NTLM response=\"01000000abcdef\", crand=\"1\", cnum=\"2\""), nullptr);
    EXPECT_EQ(show(signed_response.response), "01000000abcdef");
}

TEST(SipCredentials, SchemesAndMalformedTails)
{
    struct row {
        const char* text;
        std::uint32_t kind;
        const char* username;
        const char* realm;
    };
    // The lower-case digest is recognised, the lower-case ntlm is not. In the third row the realm
    // lacks its equals sign: the kind and the user name read before it stay in the record, and the
    // realm stays null.
    const row rows[] = {
        {"ntlm qop=\"auth\"", credentials_none, "<null>", "<null>"},
        {"digest username=\"a\"", credentials_digest, "a", "<null>"},
        {"Digest username=\"a\", realm \"r\"", credentials_digest, "a", "<null>"},
        {"Basic dXNlcjpwYXNz", credentials_none, "<null>", "<null>"},
    };
    for (const auto& r : rows) {
        credentials c;
        // The result is not compared: the rows fix what the record holds afterwards, including
        // after a tail that does not parse.
        run(c, parse_credentials, r.text);
        EXPECT_EQ(c.kind, r.kind) << r.text;
        EXPECT_EQ(show(c.username), r.username) << r.text;
        EXPECT_EQ(show(c.realm), r.realm) << r.text;
    }
}

} // namespace
} // namespace sip::test
