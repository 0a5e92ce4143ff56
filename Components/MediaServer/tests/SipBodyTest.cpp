// The SDP of a message and multipart bodies.
#include <gtest/gtest.h>

#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

namespace sip::test {
namespace {

message_ref with_body(const std::string& content_type, const std::string& body, const char* type_name = "Content-Type")
{
    std::string bytes = "INVITE sip:b@h SIP/2.0\r\n";
    if (!content_type.empty()) {
        bytes += std::string(type_name) + ": " + content_type + "\r\n";
    }
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto m = frame_datagram(bytes.data(), bytes.size()).msg;
    EXPECT_TRUE(m);
    return m;
}

const std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

TEST(SipSdp, ByContentType)
{
    EXPECT_EQ(show(sdp_body(*with_body("", sdp))), sdp);
    EXPECT_EQ(show(sdp_body(*with_body("application/sdp", sdp))), sdp);
    EXPECT_EQ(show(sdp_body(*with_body("APPLICATION/SDP", sdp))), sdp);
    EXPECT_TRUE(sdp_body(*with_body("text/plain", sdp)).is_null());
    EXPECT_TRUE(sdp_body(*with_body("application/sdp", "")).is_null());
}

TEST(SipSdp, FromMultipart)
{
    const std::string body =
        "--b1\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "hello -- there\r\n"
        "--b1\r\n"
        "Content-Type: application/sdp\r\n"
        "\r\n"
        + sdp + "--b1--\r\n";
    auto m = with_body("multipart/mixed;boundary=b1", body);
    auto parts = split_multipart(m->body, m->content_type);
    ASSERT_EQ(parts.size(), 2u);
    // A "--" inside a part does not end it; the part runs up to the next delimiter.
    EXPECT_EQ(show(parts[0].body), "hello -- there\r\n");
    EXPECT_EQ(show(sdp_body(*m)), sdp);
    EXPECT_TRUE(sdp_body(*with_body("multipart/mixed", body)).is_null());
}

// A peer that writes the compact form of Content-Type, for the message and for its parts, gets
// its SDP part, not the whole multipart text, taken as the SDP.
TEST(SipSdp, FromMultipartWithCompactContentType)
{
    const std::string body =
        "--b1\r\n"
        "c: text/plain\r\n"
        "\r\n"
        "hello\r\n"
        "--b1\r\n"
        "C: application/sdp\r\n"
        "\r\n"
        + sdp + "--b1--\r\n";
    for (const char* name : {"c", "C"}) {
        auto m = with_body("multipart/mixed;boundary=b1", body, name);
        EXPECT_EQ(show(m->content_type.subtype), "mixed") << name;
        EXPECT_EQ(show(sdp_body(*m)), sdp) << name;
    }
}

TEST(SipMultipart, PartLengthsAndBrokenParts)
{
    const std::string body =
        "--b1\r\n"
        "l: 3\r\n"
        "\r\n"
        "abcdef\r\n"
        "--b1\r\n"
        "Content-Length: 100\r\n"
        "\r\n"
        "short";
    auto m = with_body("multipart/related;boundary=b1", body);
    auto parts = split_multipart(m->body, m->content_type);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(show(parts[0].body), "abc");
    EXPECT_EQ(show(parts[1].body), "short");

    // A part header that cannot be split ends the split with the parts read so far.
    auto broken = with_body("multipart/mixed;boundary=b1",
        "--b1\r\nContent-Type: text/plain\r\n\r\none\r\n--b1\r\n: bad\r\n\r\ntwo\r\n--b1--\r\n");
    EXPECT_EQ(split_multipart(broken->body, broken->content_type).size(), 1u);
}

} // namespace
} // namespace sip::test
