// Sockets of the runtime over loopback, for IPv4 and IPv6: datagram boundaries and the
// source address, gathered sends arriving whole, the addresses of accept and connect, the
// peer's close, refused connects, and a close failing the call pending on the socket.
#include "FiberTestSupport.h"
#include "Platform/Fiber/Socket.h"

#include <atomic>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using namespace Platform::Fiber;

namespace {

// One address family the socket tests run under; name ends up in the test names, so it may hold
// letters and digits only.
struct Family {
    int family;
    const char* loopback;
    const char* name;
};

const Family kFamilies[] = {{AF_INET, "127.0.0.1", "IPv4"}, {AF_INET6, "::1", "IPv6"}};

// googletest finds this by the argument's namespace, so it has to stay beside Family; without it a
// failing test would show the parameter as raw bytes.
void PrintTo(const Family& family, std::ostream* os)
{
    *os << family.name;
}

std::string FamilyName(const ::testing::TestParamInfo<Family>& info)
{
    return info.param.name;
}

// The pieces point into the strings of parts, so parts must outlive them and stay unchanged. An
// empty string becomes a piece of length 0, and an empty list gives no pieces at all. The
// const_cast is there because iovec has no const form; sending only reads the bytes.
std::vector<iovec> Pieces(const std::vector<std::string>& parts)
{
    std::vector<iovec> pieces;
    for (const std::string& part : parts)
        pieces.push_back({const_cast<char*>(part.data()), part.size()});
    return pieces;
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string whole;
    for (const std::string& part : parts)
        whole += part;
    return whole;
}

// Gives each test the fixture's running runtime and, through GetParam(), the family to use. The
// helpers run on the test's own thread, before fibers take over the sockets.
class SocketTest : public FiberTesting::RuntimeFixture, public ::testing::WithParamInterface<Family> {
protected:
    SocketAddress Loopback(std::uint16_t port = 0)
    {
        // Port 0 leaves the choice to the system at bind time. The checks here and in Bound are
        // EXPECTs, since an ASSERT cannot be used in a function that returns a value.
        SocketAddress address;
        EXPECT_EQ(SocketAddress::Parse(GetParam().loopback, port, address), S_OK);
        return address;
    }

    // A socket bound to a port of the system's choice on loopback, and that address.
    Socket Bound(int type, SocketAddress& local)
    {
        Socket socket;
        EXPECT_EQ(Socket::Open(GetParam().family, type, socket), S_OK);
        EXPECT_EQ(socket.Bind(Loopback()), S_OK);
        // The address is read back after the bind because only then is port 0 replaced by the real
        // port, which the peers need to reach the socket.
        EXPECT_EQ(socket.LocalAddress(local), S_OK);
        EXPECT_NE(local.Port(), 0);
        return socket;
    }

    // A small send buffer, so that a large send has to wait for the reader.
    static void ShrinkSendBuffer(Socket& socket)
    {
        // ASSERT returns from this helper alone: a failure marks the test as failed, but the
        // caller goes on.
        const int size = 4096;
        ASSERT_EQ(setsockopt(socket.NativeHandle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    }
};

// One fiber sends each list of pieces as one datagram while another receives, and the results are
// compared by index, so the test relies on loopback keeping the order of sending.
TEST_P(SocketTest, DatagramsKeepTheirBoundariesAndTellTheirSource)
{
    // The second entry must arrive as one datagram of 9 + 5 + 0 + 11 = 25 bytes, the empty piece
    // adding nothing. The third has no pieces and must still arrive, as a datagram of 0 bytes. The
    // fourth makes 1500 bytes out of two pieces.
    const std::vector<std::vector<std::string>> datagrams = {
        {"OPTIONS sip:a SIP/2.0"},
        {"gathered ", "from ", "", "four pieces"},
        {},
        {std::string(1200, 'x'), std::string(300, 'y')},
        {"last"},
    };
    SocketAddress receiverAddress, senderAddress;
    // Both sockets are bound before any fiber starts, so a datagram sent before the first
    // ReceiveFrom waits in the receiver's queue.
    Socket receiver = Bound(SOCK_DGRAM, receiverAddress);
    Socket sender = Bound(SOCK_DGRAM, senderAddress);

    std::vector<std::string> received;
    std::vector<SocketAddress> sources;
    Spawn([&] {
        std::vector<char> buffer(65536);
        // The loop counts datagrams instead of stopping at length 0, because an empty datagram is
        // a valid result here, unlike on a stream.
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            std::size_t length = 0;
            SocketAddress from;
            ASSERT_EQ(receiver.ReceiveFrom(buffer.data(), buffer.size(), length, from), S_OK);
            received.emplace_back(buffer.data(), length);
            sources.push_back(from);
        }
    });
    Spawn([&] {
        for (const auto& parts : datagrams) {
            const std::vector<iovec> pieces = Pieces(parts);
            EXPECT_EQ(sender.SendTo(pieces, receiverAddress), S_OK);
        }
    });
    ASSERT_TRUE(ended.WaitFor(2));
    // A failed ASSERT inside the receiving fiber leaves only its lambda, so the test gets here
    // with fewer entries; this check keeps the indexing below in range.
    ASSERT_EQ(received.size(), datagrams.size());
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(received[i], Joined(datagrams[i])) << "datagram " << i;
        EXPECT_EQ(sources[i], senderAddress) << sources[i].ToString();
    }
}

// One fiber does both sides: the two datagrams queue up in the receiver before it reads them. With
// a buffer of 4, "abcdefgh" gives "abcd" and an error, its other 4 bytes are dropped, and the next
// call gives "xy".
TEST_P(SocketTest, DatagramLongerThanTheBufferGivesItsFirstPart)
{
    SocketAddress receiverAddress, senderAddress;
    Socket receiver = Bound(SOCK_DGRAM, receiverAddress);
    Socket sender = Bound(SOCK_DGRAM, senderAddress);
    HRESULT results[2] = {E_FAIL, E_FAIL};
    std::string parts[2];
    Spawn([&] {
        for (const std::string text : {"abcdefgh", "xy"}) {
            const iovec piece{const_cast<char*>(text.data()), text.size()};
            EXPECT_EQ(sender.SendTo({&piece, 1}, receiverAddress), S_OK);
        }
        for (int i = 0; i < 2; ++i) {
            char buffer[4];
            std::size_t length = 0;
            SocketAddress from;
            results[i] = receiver.ReceiveFrom(buffer, sizeof buffer, length, from);
            // Runs for the failed call too: length must hold the 4 bytes that were stored even
            // though the result is an error.
            parts[i].assign(buffer, length);
        }
    });
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(results[0], KELVO_HR(0x80072738)) << "WSAEMSGSIZE";
    EXPECT_EQ(parts[0], "abcd");
    EXPECT_EQ(results[1], S_OK) << "the rest of the first datagram is not taken for one";
    EXPECT_EQ(parts[1], "xy");
}

// Sends 300001 + 0 + 7 + 700000 = 1000008 bytes in one gathered call. Send has to carry on after
// each partial write, possibly from the middle of a piece, and pass over the empty one.
TEST_P(SocketTest, StreamAddressesWholeGatheredSendAndPeerClose)
{
    SocketAddress listenAddress;
    Socket listener = Bound(SOCK_STREAM, listenAddress);
    ASSERT_EQ(listener.Listen(), S_OK);
    // Far more than the small send buffer holds: the sender waits for the reader many times.
    const std::vector<std::string> parts = {std::string(300001, 'a'), "", std::string(7, 'b'),
                                            std::string(700000, 'c')};

    HRESULT acceptResult = E_FAIL, connectResult = E_FAIL, sendResult = E_FAIL, lastReceive = E_FAIL;
    SocketAddress acceptedLocal, acceptedPeer, clientLocal;
    std::string received;
    // Starts at 1 so that the 0 expected at the end can only have come from a Receive.
    std::size_t lastLength = 1;
    Spawn([&] {
        Socket accepted;
        acceptResult = listener.Accept(accepted, acceptedLocal, acceptedPeer);
        std::vector<char> buffer(65536);
        for (;;) {
            lastReceive = accepted.Receive(buffer.data(), buffer.size(), lastLength);
            // Both an error and the peer's close end the loop; lastReceive tells them apart
            // afterwards.
            if (FAILED(lastReceive) || lastLength == 0)
                break;
            received.append(buffer.data(), lastLength);
        }
    });
    Spawn([&] {
        Socket client;
        ASSERT_EQ(Socket::Open(GetParam().family, SOCK_STREAM, client), S_OK);
        ShrinkSendBuffer(client);
        connectResult = client.Connect(listenAddress);
        EXPECT_EQ(client.LocalAddress(clientLocal), S_OK);
        const std::vector<iovec> pieces = Pieces(parts);
        std::size_t sent = 0;
        sendResult = client.Send(pieces, &sent);
        // The count covers the whole gathered send, not just its last partial write.
        EXPECT_EQ(sent, Joined(parts).size());
        client.Close();
    });
    ASSERT_TRUE(ended.WaitFor(2));
    EXPECT_EQ(acceptResult, S_OK);
    EXPECT_EQ(connectResult, S_OK);
    EXPECT_EQ(sendResult, S_OK);
    EXPECT_EQ(acceptedLocal, listenAddress) << acceptedLocal.ToString();
    EXPECT_EQ(acceptedPeer, clientLocal) << acceptedPeer.ToString() << " " << clientLocal.ToString();
    // Compared inside EXPECT_TRUE so that a failure prints two sizes; EXPECT_EQ would print both
    // strings, a million bytes each.
    EXPECT_TRUE(received == Joined(parts)) << received.size() << " bytes of " << Joined(parts).size();
    EXPECT_EQ(lastReceive, S_OK);
    EXPECT_EQ(lastLength, 0u) << "the peer's close reads as 0 bytes";
}

TEST_P(SocketTest, ConnectToAPortNobodyListensOnIsRefused)
{
    // Bound but not listening: the port stays ours, and a connect to it is refused.
    SocketAddress silentAddress;
    Socket silent = Bound(SOCK_STREAM, silentAddress);
    // Starts as success, so the test also fails if the fiber leaves before its Connect.
    HRESULT result = S_OK;
    Spawn([&] {
        Socket client;
        ASSERT_EQ(Socket::Open(GetParam().family, SOCK_STREAM, client), S_OK);
        result = client.Connect(silentAddress);
    });
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(result, KELVO_HR(0x8007274D)) << "WSAECONNREFUSED";
}

// The call left pending, and who closes its socket.
enum class Pending { DatagramReceive, StreamReceive, Accept, StreamSend };
enum class Closer { Thread, Fiber };

// Each case leaves a fiber waiting in one call, closes the socket from elsewhere, and expects that
// call to be aborted and a repeated call to be turned away.
TEST_P(SocketTest, CloseFailsThePendingCallAtOnce)
{
    const struct {
        Pending pending;
        Closer closer;
        const char* what;
    } cases[] = {
        {Pending::DatagramReceive, Closer::Thread, "datagram receive, closed by a thread"},
        {Pending::DatagramReceive, Closer::Fiber, "datagram receive, closed by a fiber"},
        {Pending::StreamReceive, Closer::Thread, "stream receive, closed by a thread"},
        {Pending::StreamReceive, Closer::Fiber, "stream receive, closed by a fiber"},
        {Pending::Accept, Closer::Thread, "accept, closed by a thread"},
        {Pending::StreamSend, Closer::Fiber, "send into a full stream, closed by a fiber"},
    };
    // The count in ended runs on through all cases, so this is the total expected so far: 1 after
    // the first case, 3 after the second, whose closer is a fiber too, and 6 after the third,
    // which needs two more fibers to connect its pair.
    int fibers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocketAddress address;
        Socket listener, peer, accepted;
        Socket* target = nullptr;
        if (c.pending == Pending::DatagramReceive) {
            listener = Bound(SOCK_DGRAM, address);
            target = &listener;
        } else {
            listener = Bound(SOCK_STREAM, address);
            ASSERT_EQ(listener.Listen(), S_OK);
            target = &listener;
        }
        if (c.pending == Pending::StreamReceive || c.pending == Pending::StreamSend) {
            // A connected pair; `accepted` is the end the call waits on.
            ASSERT_EQ(Socket::Open(GetParam().family, SOCK_STREAM, peer), S_OK);
            Spawn([&] { EXPECT_EQ(peer.Connect(address), S_OK); });
            Spawn([&] {
                SocketAddress local, remote;
                EXPECT_EQ(listener.Accept(accepted, local, remote), S_OK);
            });
            fibers += 2;
            // The pair must be complete before the call starts, since the accepting fiber is what
            // fills in accepted.
            ASSERT_TRUE(ended.WaitFor(fibers));
            target = &accepted;
            // Nothing reads from peer, so the 4 MiB send below fills the buffers and stays
            // pending; the case relies on those bytes being more than both ends can hold.
            if (c.pending == Pending::StreamSend)
                ShrinkSendBuffer(accepted);
        }

        HRESULT first = S_OK, second = S_OK;
        Spawn([&] {
            std::vector<char> buffer(4 << 20, 'z');
            std::size_t length = 0;
            SocketAddress from, local;
            Socket taken;
            const iovec piece{buffer.data(), buffer.size()};
            auto call = [&] {
                switch (c.pending) {
                case Pending::DatagramReceive:
                    return target->ReceiveFrom(buffer.data(), buffer.size(), length, from);
                case Pending::StreamReceive:
                    return target->Receive(buffer.data(), buffer.size(), length);
                case Pending::Accept:
                    return target->Accept(taken, local, from);
                case Pending::StreamSend:
                    return target->Send({&piece, 1});
                }
                // Each Pending value returns inside the switch; this only gives the lambda a
                // result on the path after it.
                return E_FAIL;
            };
            first = call();
            // The first call is caught while waiting, this one starts on a socket already closed,
            // hence the two different codes.
            second = call();
        });
        ++fibers;
        // Without this wait the close could come before the call, and first would then be E_HANDLE
        // instead of the abort code.
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(ended.Value(), fibers - 1) << "the call waits";
        if (c.closer == Closer::Thread) {
            std::thread([&] { target->Close(); }).join();
        } else {
            Spawn([&] { target->Close(); });
            ++fibers;
        }
        // The fibers use this pass's locals by reference, so they have to end before the pass
        // does.
        ASSERT_TRUE(ended.WaitFor(fibers));
        EXPECT_EQ(first, KELVO_HR(0x800703E3)) << "ERROR_OPERATION_ABORTED";
        EXPECT_EQ(second, E_HANDLE) << "the socket is closed";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SocketTest, ::testing::ValuesIn(kFamilies), FamilyName);

TEST(SocketErrorTest, ErrnoBecomesTheCodeCallersTestFor)
{
    // The same errno can map differently by kind: ECONNRESET has one code for a socket and, for a
    // file, shares the code of EPIPE. The last two rows show that 0 and an unknown number get one
    // common fallback, not success.
    const struct {
        int error;
        IoKind kind;
        HRESULT expected;
    } cases[] = {
        {ECONNREFUSED, IoKind::Socket, KELVO_HR(0x8007274D)},
        {ECONNRESET, IoKind::Socket, KELVO_HR(0x80072746)},
        {ENETUNREACH, IoKind::Socket, KELVO_HR(0x80072743)},
        {EHOSTUNREACH, IoKind::Socket, KELVO_HR(0x80072751)},
        {ETIMEDOUT, IoKind::Socket, KELVO_HR(0x8007274C)},
        {EADDRINUSE, IoKind::Socket, KELVO_HR(0x80072740)},
        {EMSGSIZE, IoKind::Socket, KELVO_HR(0x80072738)},
        {EPIPE, IoKind::File, KELVO_HR(0x8007006D)},
        {ECONNRESET, IoKind::File, KELVO_HR(0x8007006D)},
        {ENOSPC, IoKind::File, KELVO_HR(0x80070070)},
        {ENOENT, IoKind::File, KELVO_HR(0x80070002)},
        {0, IoKind::Socket, KELVO_HR(0x8007001F)},
        {4095, IoKind::File, KELVO_HR(0x8007001F)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HresultFromErrno(c.error, c.kind), c.expected) << "errno " << c.error;
}

// Uses no fixture, so it starts and stops the runtime itself. The body runs off a fiber
// throughout: Open and Close work there, Receive does not.
TEST(SocketErrorTest, CallsNeedAFiberAndAnOpenSocket)
{
    ASSERT_EQ(Start(), S_OK);
    Socket socket;
    char buffer[4];
    std::size_t length = 0;
    // Also called off a fiber, yet the answer is E_HANDLE: the check for an open socket comes
    // before the one for a fiber.
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, length), E_HANDLE) << "never opened";
    ASSERT_EQ(Socket::Open(AF_INET, SOCK_STREAM, socket), S_OK);
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, length), E_UNEXPECTED) << "off a fiber";
    socket.Close();
    EXPECT_EQ(socket.NativeHandle(), -1);
    EXPECT_EQ(Stop(), S_OK);
    EXPECT_EQ(Socket::Open(AF_INET, SOCK_STREAM, socket), E_UNEXPECTED) << "no runtime";
}

} // namespace
