// A network of the test program's own: a new network namespace with loopback up and a veth
// pair, 198.18.0.1/24 on one end and 198.18.0.2/24 on the other, so code that refuses
// loopback (the RTP library takes only addresses of real interfaces) has interfaces to bind,
// and child processes the test starts share them. The program must run as root, and must
// enter it before it starts any thread: threads keep the namespace they were started in.
//
//   static Testing::TestNetwork network;   // at namespace scope of one test file
//   in_addr a = Testing::TestNetwork::First();
//
// Nothing is left behind: the namespace and its interfaces go with the process. Failing to
// set it up ends the program with a message (a test needing it never runs without it).
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace Testing {

class TestNetwork {
public:
    TestNetwork();

    // 198.18.0.1 and 198.18.0.2.
    static in_addr First();
    static in_addr Second();
    // An address in its dotted form, as peers' command lines and SIP URIs write it.
    static std::string Text(in_addr address);

    // Whether a UDP socket of the process's network is bound to the address and port, read
    // from /proc: a probe that binds the port itself could take it from the program being
    // waited for.
    static bool UdpBound(in_addr address, std::uint16_t port);

    // An even port that, with the odd one above it, is free for UDP on the address: an RTP and
    // RTCP pair for a peer to bind there. Both are tried on that address itself (a port free on
    // 127.0.0.1 can be taken here) and let go again; 0 when none is found.
    static std::uint16_t FreeUdpPortPair(in_addr address);
};

} // namespace Testing
