// sip_parse FILE...
//
// Frames and parses each file as one SIP message (as if it had arrived in one UDP datagram)
// and prints "<file>: ok" or "<file>: error <reason>". Then measures how many typical INVITE
// requests one core frames and parses per second.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/framer.h"

namespace {

const char typical_invite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP client.atlanta.example.com:5060;branch=z9hG4bK74bf9;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:alice@client.atlanta.example.com;transport=udp>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
    "Supported: replaces, timer\r\n"
    "User-Agent: Softphone 2.1\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 151\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 client.atlanta.example.com\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

const char* check(const char* data, std::size_t size)
{
    sip::frame_result r = sip::frame_datagram(data, size);
    if (r.error != nullptr) {
        return r.error;
    }
    if (!r.msg) {
        return "no message";
    }
    return sip::malformed_reason(*r.msg);
}

} // namespace

int main(int argc, char** argv)
{
    sip::build_grammars();
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::printf("%s: error cannot read the file\n", argv[i]);
            ++failures;
            continue;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const char* error = check(bytes.data(), bytes.size());
        if (error == nullptr) {
            std::printf("%s: ok\n", argv[i]);
        } else {
            std::printf("%s: error %s\n", argv[i], error);
            ++failures;
        }
    }

    const std::size_t size = sizeof typical_invite - 1;
    if (check(typical_invite, size) != nullptr) {
        std::printf("the typical INVITE does not parse\n");
        return 2;
    }
    using clock = std::chrono::steady_clock;
    std::size_t count = 0;
    std::size_t sdp_bytes = 0;
    auto start = clock::now();
    auto elapsed = clock::duration::zero();
    while (elapsed < std::chrono::seconds(1)) {
        for (int i = 0; i < 1000; ++i) {
            sip::frame_result r = sip::frame_datagram(typical_invite, size);
            sdp_bytes += sip::sdp_body(*r.msg).length();
        }
        count += 1000;
        elapsed = clock::now() - start;
    }
    double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("throughput: %.0f messages/s (typical INVITE of %zu bytes, %zu messages)\n",
        static_cast<double>(count) / seconds, size, sdp_bytes / 151);
    return failures == 0 ? 0 : 1;
}
