// The discovery echo: the answer built from a datagram, and the server on loopback. The whole
// program runs in a network of its own, so the gateway's fixed ports are free for every case.
#include "Components/DeskGate/EchoServer.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Entered before any thread starts: threads keep the network they were started in.
Testing::TestNetwork g_network;
} // namespace

namespace KELvo::DeskGate {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 12337;

Bytes Probe(std::size_t length, std::uint8_t fill = 0xAB)
{
    Bytes b(length, fill);
    std::memcpy(b.data(), kEchoProbeMagic, std::min<std::size_t>(8, length));
    return b;
}

Bytes Utf16Z(std::string_view text)
{
    Bytes b;
    for (char c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The answer to a probe on the machine "gate1.example.test".
Bytes GateOneAnswer()
{
    Bytes b(kEchoProbeMagic, kEchoProbeMagic + 8);
    for (std::uint8_t v : {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x7C, 0x02}) b.push_back(v);
    for (std::uint8_t v : Utf16Z("GATE1")) b.push_back(v);
    for (std::uint8_t v : Utf16Z("gate1.example.test")) b.push_back(v);
    return b;
}

HostNames GateOne() { return {u"GATE1", u"gate1.example.test"}; }
HostNames LongNames125() { return {std::u16string(15, u'N'), std::u16string(125, u'd')}; }
HostNames LongNames126() { return {std::u16string(15, u'N'), std::u16string(126, u'd')}; }
HostNames NoNames() { throw Platform::ComError(Platform::E_FAIL); }

Bytes Answer(const Bytes& datagram, HostNames (*names)())
{
    std::uint8_t buffer[kEchoBufferSize] = {};
    if (!datagram.empty()) std::memcpy(buffer, datagram.data(), datagram.size());
    const std::size_t n = BuildEchoAnswer(buffer, datagram.size(), kEchoBufferSize, names);
    return Bytes(buffer, buffer + n);
}

TEST(EchoAnswer, ProbesGetTheNamesAndEverythingElseComesBackUnchanged)
{
    EXPECT_EQ(Answer(Probe(16), &GateOne), GateOneAnswer());
    EXPECT_EQ(GateOneAnswer().size(), 66u);
    // A longer probe's extra bytes are not echoed.
    EXPECT_EQ(Answer(Probe(300), &GateOne), GateOneAnswer());

    struct Case {
        const char* what;
        Bytes datagram;
        HostNames (*names)();
    } unchanged[] = {
        {"15 bytes of a probe", Probe(15), &GateOne},
        {"another magic", [] { Bytes b = Probe(16); b[1] = '('; return b; }(), &GateOne},
        {"one byte", Bytes{0x5B}, &GateOne},
        {"nothing", Bytes{}, &GateOne},
        {"names that do not fit", Probe(16), &LongNames126},
        {"names that cannot be read", Probe(20), &NoNames},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Answer(c.datagram, c.names), c.datagram);
    }
    // The largest names that fit fill the 300 bytes exactly.
    EXPECT_EQ(Answer(Probe(16), &LongNames125).size(), 300u);
}

// A UDP socket of the test on loopback.
class Peer {
public:
    explicit Peer(std::uint16_t port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Peer() { ::close(fd_); }
    static sockaddr_in Loopback(std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    void Send(const Bytes& b, std::uint16_t to = kPort)
    {
        sockaddr_in a = Loopback(to);
        ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(b.size()));
    }
    // The next datagram, or nothing within the patience.
    std::optional<Bytes> Receive()
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) != 1) return std::nullopt;
        Bytes b(2048);
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n < 0) return std::nullopt;
        b.resize(static_cast<std::size_t>(n));
        return b;
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Starts the server from a thread in a host-name namespace of its own named
// "gate1.example.test": the serving thread it starts keeps that namespace.
void StartOnGateOne(CEchoServerImpl& server)
{
    bool started = false;
    std::thread([&] {
        if (::unshare(CLONE_NEWUTS) != 0) return;
        const char name[] = "gate1.example.test";
        if (::sethostname(name, sizeof name - 1) != 0) return;
        started = server.Start(kPort);
    }).join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.WaitReady());
}

TEST(EchoServer, AnswersProbesWithTheMachineNamesAndEchoesTheRest)
{
    CEchoServerImpl server;
    ASSERT_NO_FATAL_FAILURE(StartOnGateOne(server));
    Peer peer;
    peer.Send(Probe(16));
    EXPECT_EQ(peer.Receive(), GateOneAnswer());
    peer.Send(Probe(15));
    EXPECT_EQ(peer.Receive(), Probe(15));
    peer.Send(Probe(300));
    EXPECT_EQ(peer.Receive(), GateOneAnswer());
    // One byte more than the server reads gets no answer: the next answer is the marker's.
    peer.Send(Probe(301));
    const Bytes marker = {'m', 'a', 'r', 'k'};
    peer.Send(marker);
    EXPECT_EQ(peer.Receive(), marker);
    server.Stop();
    server.Stop();
    EXPECT_FALSE(server.Running());
}

// Every UDP datagram on loopback, as a raw socket sees them: ports and payload.
struct SeenDatagram {
    std::uint16_t from, to;
    Bytes payload;
};

TEST(EchoServer, ADatagramFromItsOwnPortIsNotAnswered)
{
    CEchoServerImpl server;
    ASSERT_TRUE(server.Start(kPort));
    ASSERT_TRUE(server.WaitReady());
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    ASSERT_GE(raw, 0);
    // Another gateway's echo, as it comes from that gateway's port (the same number).
    const Bytes forged = {'f', 'o', 'r', 'g', 'e', 'd'};
    std::uint8_t udp[8 + 6];
    const std::uint16_t port = htons(kPort), length = htons(sizeof udp), checksum = 0;
    std::memcpy(udp, &port, 2);
    std::memcpy(udp + 2, &port, 2);
    std::memcpy(udp + 4, &length, 2);
    std::memcpy(udp + 6, &checksum, 2);
    std::memcpy(udp + 8, forged.data(), forged.size());
    sockaddr_in to = Peer::Loopback(kPort);
    ASSERT_EQ(::sendto(raw, udp, sizeof udp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof udp));
    // Then a plain datagram: the server answers in order, so once its echo is seen, an
    // answer to the forged one would have been seen before it.
    Peer peer;
    const Bytes marker = {'m', 'a', 'r', 'k'};
    peer.Send(marker);
    int forgedSeen = 0;
    bool markerAnswered = false;
    while (!markerAnswered) {
        pollfd p{raw, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, static_cast<int>(Testing::kPatience.count())), 1);
        std::uint8_t packet[2048];
        const ssize_t n = ::recv(raw, packet, sizeof packet, 0);
        ASSERT_GT(n, 0);
        const std::size_t ip = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(n) < ip + 8) continue;
        std::uint16_t from, dest;
        std::memcpy(&from, packet + ip, 2);
        std::memcpy(&dest, packet + ip + 2, 2);
        const Bytes payload(packet + ip + 8, packet + n);
        if (ntohs(from) == kPort && ntohs(dest) == kPort && payload == forged) ++forgedSeen;
        if (ntohs(from) == kPort && ntohs(dest) == peer.Port() && payload == marker) markerAnswered = true;
    }
    EXPECT_EQ(forgedSeen, 1);
    ::close(raw);
}

TEST(EchoServer, StopsWithoutAThreadAndServesAgainAfterAStop)
{
    CEchoServerImpl server;
    server.Stop();
    server.Stop();
    ASSERT_TRUE(server.Start(kPort));
    EXPECT_FALSE(server.Start(kPort)); // already serving
    ASSERT_TRUE(server.WaitReady());
    server.Stop();
    ASSERT_TRUE(server.Start(kPort));
    ASSERT_TRUE(server.WaitReady());
    Peer peer;
    peer.Send(Probe(3));
    EXPECT_EQ(peer.Receive(), Probe(3));
}

TEST(EchoServer, APortTakenByAnotherSocketEndsTheThreadAndAnswersNothing)
{
    CEchoServerImpl server;
    {
        Peer holder(kPort);
        EXPECT_TRUE(server.Start(kPort));
        EXPECT_FALSE(server.WaitReady());
        EXPECT_TRUE(Testing::Eventually([&] { return !server.Running(); }));
        server.Stop();
    }
    // A later start tries again, and serves once the port is free.
    ASSERT_TRUE(server.Start(kPort));
    ASSERT_TRUE(server.WaitReady());
    Peer peer;
    peer.Send(Probe(3));
    EXPECT_EQ(peer.Receive(), Probe(3));
}

} // namespace
} // namespace KELvo::DeskGate
