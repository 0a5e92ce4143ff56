// The INVITE of any size: proxies' Via lines, ICE candidates and a recipient list in XML.
#include "bench/sip_parse/grown_invite.h"

#include <cstdio>
#include <stdexcept>

namespace sip_bench {

namespace {

constexpr const char* boundary = "unique-boundary-1";

struct parts {
    std::size_t proxies = 0;    // Via lines above the caller's own
    std::size_t candidates = 0; // ICE candidates of the audio stream
    std::size_t entries = 0;    // entries of the XML list; none: the body is the SDP alone
    bool xml = false;
    std::size_t pad = 0;        // letters added to the session name to reach the size exactly
};

template <class... Numbers>
std::string format(const char* pattern, Numbers... numbers)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, pattern, numbers...);
    return std::string(line, static_cast<std::size_t>(n));
}

std::string sdp(const parts& p)
{
    std::string s = "v=0\r\n"
                    "o=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\n"
                    "s=-" +
                    std::string(p.pad, 'x') +
                    "\r\n"
                    "c=IN IP4 192.0.2.101\r\n"
                    "t=0 0\r\n"
                    "m=audio 49172 RTP/AVP 0\r\n"
                    "a=rtpmap:0 PCMU/8000\r\n";
    for (std::size_t i = 0; i < p.candidates; ++i) {
        s += format("a=candidate:%zu 1 UDP %zu 198.51.100.%zu %zu typ host\r\n", i + 1, 2130706431 - i, i % 250 + 1,
            50000 + 2 * i);
    }
    return s;
}

std::string xml(const parts& p)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">\r\n"
                    "<list>\r\n";
    for (std::size_t i = 0; i < p.entries; ++i) {
        s += format("<entry uri=\"sip:user%zu@example.com\"/>\r\n", i + 1);
    }
    return s + "</list>\r\n</resource-lists>\r\n";
}

std::string build(const parts& p)
{
    std::string body;
    if (p.xml) {
        body = std::string("--") + boundary + "\r\nContent-Type: application/sdp\r\n\r\n" + sdp(p) + "\r\n--" +
               boundary +
               "\r\nContent-Type: application/resource-lists+xml\r\nContent-Disposition: recipient-list\r\n\r\n" +
               xml(p) + "\r\n--" + boundary + "--\r\n";
    } else {
        body = sdp(p);
    }
    std::string m = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n";
    // The last proxy's Via is on top; the caller's own is at the bottom.
    for (std::size_t i = p.proxies; i != 0; --i) {
        m += format("Via: SIP/2.0/UDP proxy%zu.example.net:5060;branch=z9hG4bK%zx\r\n", i, 0x5f3a0000 + i * 7919);
    }
    m += "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bK74bf9;rport\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
         "To: <sip:bob@biloxi.example.com>\r\n"
         "Call-ID: a84b4c76e66710@atlanta.example.com\r\n"
         "CSeq: 1 INVITE\r\n"
         "Contact: <sip:alice@192.0.2.101>\r\n";
    m += p.xml ? std::string("Content-Type: multipart/mixed;boundary=") + boundary + "\r\n"
               : std::string("Content-Type: application/sdp\r\n");
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return m + body;
}

} // namespace

std::string grown_invite(std::size_t size)
{
    if (size < smallest_grown_invite) {
        throw std::invalid_argument("an INVITE is not grown below its smallest size");
    }
    parts p;
    // The XML list comes with the first size that has room for it beside the SDP.
    p.xml = size >= 2048;
    const std::size_t base = build(p).size();
    if (base > size) {
        throw std::logic_error("the smallest INVITE outgrew its size");
    }
    // The room beyond the smallest message is shared alike by the Via lines, the candidates
    // and the list, each counted in lines of its own typical length.
    const std::size_t share = (size - base) / (p.xml ? 3 : 2);
    p.proxies = share / 68;
    p.candidates = share / 56;
    p.entries = p.xml ? share / 38 : 0;
    while (build(p).size() > size) {
        if (p.entries != 0) {
            --p.entries;
        } else if (p.candidates != 0) {
            --p.candidates;
        } else {
            --p.proxies;
        }
    }
    // The session name takes what is left; the Content-Length may gain a digit meanwhile.
    for (int tries = 0; tries < 4; ++tries) {
        const std::size_t now = build(p).size();
        if (now == size) {
            return build(p);
        }
        p.pad = now < size ? p.pad + (size - now) : p.pad - (now - size);
    }
    throw std::logic_error("the INVITE cannot be grown to its size exactly");
}

} // namespace sip_bench
