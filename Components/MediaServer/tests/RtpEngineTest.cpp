// The RTP engine: port ranges and the order ports come out in, the address a stream binds,
// the type-of-service byte of its sockets, the worker closing retired streams and reading what
// comes to the RTCP ports.
#include "Components/MediaServer/tests/RtpTestSupport.h"

#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>

namespace {

using namespace rtptest;
using Testing::TestNetwork;

// Every RTP test program runs in a network of its own.
Testing::TestNetwork network;

// Replaces the base SetUp so that no port range exists at the start: each test adds its own
// ranges, and the expected ports depend on nothing else. The inherited TearDown still deletes the
// sessions, stops the library and removes the ranges.
class RtpEngine : public Library {
protected:
    void SetUp() override { ASSERT_EQ(RtpStart(&port_), 0); }

    // Opens a stream of PCMU on a new session for the address; its port, 0 when none.
    std::uint16_t Open(in_addr address = TestNetwork::First())
    {
        // The list of payload types ends at the 0.
        const std::uint32_t types[] = {RTP_PAYLOAD_PCMU, 0};
        // The session stays in sessions_ even when no stream could be opened, so a failed call
        // leaves nothing for the caller to delete.
        rtp_session_t s = Session(address);
        rtp_stream_t st = RtpSessionAddStream(s, RTP_STREAM_AUDIO, types, nullptr, 20);
        return st == nullptr ? 0 : st->localPort;
    }
    // Opens streams until one is refused, which gives the free ports in the order the engine hands
    // them out. The last attempt leaves a session without a stream.
    std::vector<std::uint16_t> OpenAll()
    {
        std::vector<std::uint16_t> ports;
        while (const std::uint16_t p = Open())
            ports.push_back(p);
        return ports;
    }
};

TEST_F(RtpEngine, WhatComesToTheRtcpPortIsReadAndDropped)
{
    ASSERT_EQ(RtpConfigAddPortRange(TestNetwork::First(), 10000, 10010), 0);
    const std::uint32_t types[] = {RTP_PAYLOAD_PCMU, 0};
    rtp_stream_t stream = RtpSessionAddStream(Session(TestNetwork::First()), RTP_STREAM_AUDIO, types, nullptr, 20);
    ASSERT_NE(stream, nullptr);
    const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = stream->local;
    // RTCP sits one above the RTP port: a stream on 10000 reads its reports on 10001.
    to.sin_port = htons(static_cast<std::uint16_t>(stream->localPort + 1));
    // The third byte is zero, so the length must come from sizeof and not from strlen: 4 + 15
    // characters + the closing zero = 20 bytes.
    const char report[] = "\x81\xc9\x00\x07receiver report";
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(::sendto(peer, report, sizeof report, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof report));
    ::close(peer);
    // The worker reads on its own thread, so the count is waited for rather than checked at once.
    EXPECT_TRUE(Testing::Eventually([&] { return stream->controlDropped.load() == 5; }))
        << stream->controlDropped.load();
    // Starts at -1 so that the 0 expected below can only have been written by the ioctl. It shows
    // that the datagrams were taken off the socket and not merely counted.
    int queued = -1;
    ASSERT_EQ(::ioctl(stream->rtcp, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
}

TEST_F(RtpEngine, RangesGiveEveryOtherPortBelowTheLast)
{
    const in_addr a = TestNetwork::First();
    ASSERT_EQ(RtpConfigAddPortRange(a, 10000, 10010), 0);
    EXPECT_EQ(OpenAll(), (std::vector<std::uint16_t>{10000, 10002, 10004, 10006, 10008}));
    // Each stream holds RTP on its port and RTCP on the next one.
    EXPECT_FALSE(PortFree(10000));
    EXPECT_FALSE(PortFree(10001));
    // The last stream has 10008 and 10009, so the upper end of the range stays untouched.
    EXPECT_TRUE(PortFree(10010));
}

// A removal undoes one adding, and may cut a hole into a range: 10000 to 10010 without 10002 to
// 10006 leaves 10000, 10006 and 10008. Ports keep the parity of the first one, so 10001 to 10006
// gives 10001, 10003 and 10005, the last with its RTCP on 10006.
TEST_F(RtpEngine, AddingAndRemovingRanges)
{
    const in_addr a = TestNetwork::First();
    struct Case {
        const char* what;
        std::vector<std::pair<bool, std::pair<std::uint16_t, std::uint16_t>>> steps; // add?, range
        std::vector<std::uint16_t> ports;
    } cases[] = {
        {"added twice, removed once", {{true, {10000, 10006}}, {true, {10000, 10006}}, {false, {10000, 10006}}}, {10000, 10002, 10004}},
        {"added once, removed once", {{true, {10000, 10006}}, {false, {10000, 10006}}}, {}},
        {"part removed", {{true, {10000, 10010}}, {false, {10002, 10006}}}, {10000, 10006, 10008}},
        {"odd first port", {{true, {10001, 10006}}}, {10001, 10003, 10005}},
        {"two ranges in the order added", {{true, {10100, 10104}}, {true, {10000, 10004}}}, {10100, 10102, 10000, 10002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [add, range] : c.steps)
            EXPECT_EQ(add ? RtpConfigAddPortRange(a, range.first, range.second)
                          : RtpConfigRemovePortRange(a, range.first, range.second),
                      0);
        EXPECT_EQ(OpenAll(), c.ports);
        // Loops over a copy because Delete erases from sessions_, which would invalidate the
        // iterators of a loop over the member itself.
        for (rtp_session_t s : std::vector<rtp_session_t>(sessions_))
            Delete(s);
        RtpStop(); // the worker closes what was retired before it ends
        // Ports left over would turn up in the next case's list. The zero address covers the
        // ranges whatever address they are on, the starts of both parities match the even and odd
        // ports of the cases, and the second round allows for a range added twice. Results are
        // ignored, since a removal that finds nothing returns S_FALSE.
        RtpConfigRemovePortRange(in_addr{}, 10000, 10200);
        RtpConfigRemovePortRange(in_addr{}, 10001, 10201);
        RtpConfigRemovePortRange(in_addr{}, 10000, 10200);
        RtpConfigRemovePortRange(in_addr{}, 10001, 10201);
        ASSERT_EQ(RtpStart(&port_), 0);
    }
}

TEST_F(RtpEngine, RefusedRanges)
{
    const struct {
        const char* what;
        in_addr address;
        std::uint16_t first, last;
    } cases[] = {
        {"empty", TestNetwork::First(), 10000, 10000},
        {"reversed", TestNetwork::First(), 10010, 10000},
        {"loopback", Address("127.0.0.1"), 10000, 10010},
        {"any address", in_addr{}, 10000, 10010},
        {"not of this machine", Address("198.18.0.9"), 10000, 10010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RtpConfigAddPortRange(c.address, c.first, c.last), Platform::E_FAIL);
    }
    // No refused range may have left a port behind, not even in part.
    EXPECT_EQ(Open(), 0);
    // Removing what was never added is reported as S_FALSE, not as a failure, even for an address
    // the machine does not have.
    EXPECT_EQ(RtpConfigRemovePortRange(Address("198.18.0.9"), 10000, 10010), Platform::S_FALSE);
    EXPECT_EQ(RtpConfigRemovePortRange(in_addr{}, 10000, 10010), Platform::S_FALSE);
}

TEST_F(RtpEngine, AReleasedPortIsReusedLast)
{
    const in_addr a = TestNetwork::First();
    ASSERT_EQ(RtpConfigAddPortRange(a, 10000, 10008), 0);
    ASSERT_EQ(Open(), 10000);
    // Taken before the next Open, which pushes its own session to the back.
    rtp_session_t first = sessions_.back();
    ASSERT_EQ(Open(), 10002);
    Delete(first);
    // The worker closes it within about a second.
    EXPECT_TRUE(Testing::Eventually([] { return PortFree(10000) && PortFree(10001); }, std::chrono::seconds(3)));
    // It releases the port after closing the sockets: a stop waits for the worker's last pass.
    RtpStop();
    ASSERT_EQ(RtpStart(&port_), 0);
    // Ranges and their order outlast the stop and start. 10002 is missing because its stream is
    // still open, and 10000 went to the end of the queue behind 10004 and 10006.
    EXPECT_EQ(OpenAll(), (std::vector<std::uint16_t>{10004, 10006, 10000}));
}

// The second address was added first and has a single pair, 10000 and 10001. The first stream uses
// it up, the next two get 10000 and 10002 on the first address, and the fourth finds nothing.
TEST_F(RtpEngine, AnyAddressTakesTheFirstRangeWithAFreePort)
{
    ASSERT_EQ(RtpConfigAddPortRange(TestNetwork::Second(), 10000, 10002), 0);
    ASSERT_EQ(RtpConfigAddPortRange(TestNetwork::First(), 10000, 10004), 0);
    const in_addr expected[] = {TestNetwork::Second(), TestNetwork::First(), TestNetwork::First()};
    for (const in_addr& want : expected) {
        const std::uint16_t port = Open(in_addr{});
        ASSERT_NE(port, 0);
        // Written back into the session's address, which its description then names.
        EXPECT_EQ(sessions_.back()->local.s_addr, want.s_addr);
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ASSERT_EQ(::getsockname(RtpSessionGetStream(sessions_.back(), 0)->rtp, reinterpret_cast<sockaddr*>(&bound), &len), 0);
        EXPECT_EQ(bound.sin_addr.s_addr, want.s_addr);
    }
    EXPECT_EQ(Open(in_addr{}), 0);
}

TEST_F(RtpEngine, TypeOfServiceOfNewSockets)
{
    // SetUp has already started the library; it must be stopped to try a setting made before the
    // start. The range added while stopped does hold after the start, unlike the DSCP value.
    RtpStop();
    ASSERT_EQ(RtpConfigAddPortRange(TestNetwork::First(), 10000, 10010), 0);
    auto tosOf = [&](rtp_stream_t st) {
        int tos = -1;
        socklen_t len = sizeof tos;
        ::getsockopt(st->rtp, IPPROTO_IP, IP_TOS, &tos, &len);
        int rtcp = -1;
        ::getsockopt(st->rtcp, IPPROTO_IP, IP_TOS, &rtcp, &len);
        // If both calls failed the two would agree at -1; the callers' comparison with a real
        // value catches that.
        EXPECT_EQ(tos, rtcp);
        return tos;
    };
    const std::uint32_t types[] = {RTP_PAYLOAD_PCMU, 0};
    auto open = [&] { return RtpSessionAddStream(Session(), RTP_STREAM_AUDIO, types, nullptr, 20); };

    EXPECT_EQ(RtpConfigSetDSCP(10), 0); // before the start: lost
    ASSERT_EQ(RtpStart(&port_), 0);
    // The DSCP value fills the upper six bits of the byte: 46 << 2 = 184, the default after a
    // start, and 10 << 2 = 40.
    EXPECT_EQ(tosOf(open()), 184);
    EXPECT_EQ(RtpConfigSetDSCP(46), 0);
    EXPECT_EQ(tosOf(open()), 184);
    EXPECT_EQ(RtpConfigSetDSCP(10), 0);
    EXPECT_EQ(tosOf(open()), 40);
}

TEST_F(RtpEngine, TheReceiverSeesTheTypeOfService)
{
    ASSERT_EQ(RtpConfigAddPortRange(TestNetwork::First(), kFirstPort, kLastPort), 0);
    Peer peer;
    rtp_stream_t st = StreamTo(peer, {RTP_PAYLOAD_PCMA});
    ASSERT_NE(st, nullptr);
    PacketMemory memory;
    _RTP_PACKET* p = memory.Init(0, 160);
    p->payload_type = RTP_PAYLOAD_PCMA;
    p->length = 160;
    ASSERT_EQ(RtpStreamSend(st, p), 0);
    const auto got = peer.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tos, 184);
    // 12 bytes of RTP header without CSRC entries, plus the 160 of payload.
    EXPECT_EQ(got->bytes.size(), 172u);
    // The completion names the operation inside the packet record. Waiting for it also keeps the
    // memory alive until the send is over.
    EXPECT_EQ(Next().operation, &p->overlapped);
}

} // namespace
