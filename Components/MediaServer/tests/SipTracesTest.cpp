/*
 * Checks the text that the SIP traces write, by driving real traffic or calling the trace
 * functions and comparing the log file with expected lines. The registry decides which named logs
 * reach the file, and the fixture's clock gives every record the same stamp, so expected lines can
 * be spelled out in full. That clock also counts on `records`, which tells a test that a record
 * has begun but not that it is written. Tests therefore let the main queue go idle where records
 * may still be in progress, and only then read the file through LogText, which drains the log
 * queue first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/udp_socket.h"
#include "Components/MediaServer/tests/SipTransportSupport.h"

namespace {

using namespace SipTransportTesting;
using sip::transport_tcp;
using sip::transport_udp;

// One stamp and one closing newline per record, even when the text itself spans several lines, as
// a traced message does.
std::string Record(const std::string& text)
{
    return kStamp + text + "\n";
}

class SipTracesTest : public TransportFixture {
protected:
    // Adds one more log to the file that StartTraces set up. It writes only the log's own value
    // and not the key of the file "sip", so StartTraces has to come first.
    void Route(const std::string& log)
    {
        Platform::Registry::Key logs;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kLogsKey, logs),
            Platform::ERROR_SUCCESS);
        ASSERT_EQ(logs.SetString(log, "sip"), Platform::ERROR_SUCCESS);
        utils::reload_log_settings();
        DrainLogs();
    }
};

TEST_F(SipTracesTest, MessagesSentAndReceivedAreRecordedWithTheirBytes)
{
    StartTraces({"sip_msg"});
    const sip::transport_address local = Listen(transport_udp, "127.0.0.1");
    Fd peer = UdpPeer();
    const std::string from = "127.0.0.1:" + std::to_string(BoundPort(peer));
    const std::string request = Request("r1", "v=0\r\n");
    const std::string answer = "SIP/2.0 200 Ok\r\nContent-Length: 0\r\n\r\n";

    ASSERT_TRUE(SendTo(peer, local, request));
    // Waiting here keeps the received record ahead of the sent one; the comparison below depends
    // on their order in the file.
    ASSERT_TRUE(sink.WaitFor(1));
    // Sent as two pieces: the record holds them one after the other.
    RunOnMainQueue([&] {
        sip::sender_ref through = sip::sender_for(Address(transport_udp, "127.0.0.1", BoundPort(peer)));
        // The cut at 16 falls just after the status line and its CRLF, so a record that held only
        // one of the pieces would show at once.
        EXPECT_TRUE(through->send(sip::make_part_pair(
            sip::make_text_part(answer.substr(0, 16)), sip::make_text_part(answer.substr(16)))));
    });
    EXPECT_EQ(ReceiveDatagram(peer), answer);
    // A failed receive: its error and no bytes.
    auto fired = std::make_shared<Testing::Gate>();
    // exchange() returns false on the first call only, so a single receive fails and later ones
    // get 0, meaning no fault. The hook shares ownership of both objects, so they live as long as
    // it does.
    auto once = std::make_shared<std::atomic<bool>>(false);
    sip::detail::set_udp_receive_fault([fired, once] {
        if (once->exchange(true))
            return 0;
        fired->Open();
        return ECONNREFUSED;
    });
    ASSERT_TRUE(SendTo(peer, local, request));
    ASSERT_TRUE(fired->Wait());
    // The gate opens inside the hook, before the error has even been returned. The record of the
    // failure is still to come, so the queue must go idle before the log is read.
    ASSERT_TRUE(WaitMainQueueIdle());
    sip::detail::set_udp_receive_fault(nullptr);

    EXPECT_EQ(LogText(), Record("sip msg. recv. [1 " + from + "] 0x00000000\n" + request) +
                             Record("sip msg. sent [1 " + from + "] 0x00000000\n" + answer) +
                             Record("sip msg. recv. [1 " + from + "] 0x8007274D\n"));
}

TEST_F(SipTracesTest, AConnectionThePeerClosesIsRecordedThroughItsStates)
{
    StartTraces({"sip_net"});
    Fd server = TcpServer();
    const std::string remote = "127.0.0.1:" + std::to_string(BoundPort(server));
    // `records` is shared by all tests of the process and never reset, so only the difference from
    // this value means anything.
    const int before = records.Value();
    sip::sender_ref through;
    ASSERT_TRUE(SendThrough(through, Address(transport_tcp, "127.0.0.1", BoundPort(server)), "hello;"));
    Fd accepted = Accept(server);
    // The bytes are read before the close on purpose: closing a TCP socket with unread input sends
    // a reset instead of an orderly end of stream.
    ASSERT_EQ(ReceiveBytes(accepted, 6), "hello;");
    // Seen from the accepted socket, the peer is the transport's end of the connection, which
    // gives the local port expected in the records. It has to be asked before the descriptor is
    // closed.
    sockaddr_in ours{};
    socklen_t length = sizeof ours;
    ::getpeername(accepted.Get(), reinterpret_cast<sockaddr*>(&ours), &length);
    const std::string local = "127.0.0.1:" + std::to_string(ntohs(ours.sin_port));
    accepted.Close();
    // The third record has begun; the fiber writing it is done once the runtime is idle.
    ASSERT_TRUE(records.WaitFor(before + 3));
    ASSERT_TRUE(WaitMainQueueIdle());

    EXPECT_EQ(LogText(),
        Record("Network Connection [2 0.0.0.0:0-" + remote + "] has changed its state from 0 to 1") +
            Record("Network Connection [2 " + local + "-" + remote + "] has changed its state from 1 to 2") +
            Record("Network Connection [2 " + local + "-" + remote + "] has changed its state from 2 to 4"));
}

TEST_F(SipTracesTest, AConnectionBeyondTheCeilingIsRecordedAsClosed)
{
    StartTraces({"sip_net"});
    // StartTraces has already started the transport with default limits. This second start brings
    // in a ceiling of 0, which the very first connection exceeds.
    StartTransport({.max_accepted_connections = 0, .idle_ticks = 1200, .accept_pause_ms = 1000});
    const sip::transport_address listener = Listen(transport_tcp, "127.0.0.1");
    Fd client = TcpConnect(listener);
    EXPECT_TRUE(SeesClose(client));
    ASSERT_TRUE(WaitMainQueueIdle());
    // The refused connection goes straight from 0 to 4 without passing 2, the state an accepted
    // one enters.
    EXPECT_EQ(LogText(), Record("Network Connection [2 127.0.0.1:" + std::to_string(PortOf(listener)) +
                                "-127.0.0.1:" + std::to_string(BoundPort(client)) +
                                "] has changed its state from 0 to 4"));
}

TEST_F(SipTracesTest, TransactionStateChangesAreRecorded)
{
    StartTraces({"sip_trn"});
    RunOnMainQueue([] {
        sip::trace_client_transaction("INVITE", "z9hG4bK1a", 0, 1);
        sip::trace_server_transaction("REGISTER", "z9hG4bK2b", "10.0.0.7", 5062, 1, 3);
        // A null method leaves its place empty, "[:z9hG4bK3c]", and the record is still written.
        sip::trace_client_transaction(sip::text_ref(), "z9hG4bK3c", 2, 5);
    });
    EXPECT_EQ(LogText(), Record("client transaction [INVITE:z9hG4bK1a] has changed its state from 0 to 1") +
                             Record("server transaction [REGISTER:10.0.0.7:5062:z9hG4bK2b] has changed its state "
                                    "from 1 to 3") +
                             Record("client transaction [:z9hG4bK3c] has changed its state from 2 to 5"));
}

// Every record begun reads the clock once: a log that is off costs no formatting at all.
TEST_F(SipTracesTest, NothingIsFormattedWhileTheLogIsOff)
{
    StartTraces({"sip_net"});
    const sip::transport_address local = Listen(transport_udp, "127.0.0.1");
    Fd peer = UdpPeer();
    struct Case {
        const char* name;
        std::function<void()> set_up;
        int records;
    };
    // The cases build on each other and must stay in this order: the second routes the log, and
    // the third stops the traces while that route is still in place. The 2 is one record for the
    // receive and one for the send.
    const Case cases[] = {
        {"sip_msg off", [] {}, 0},
        {"sip_msg on", [&] { Route("sip_msg"); }, 2},
        {"traces stopped", [&] { RunOnMainQueue([] { sip::stop_traces(); }); }, 0},
    };
    // The sink counts from the start of the test, so the number to wait for grows over the cases.
    int received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set_up();
        const int before = records.Value();
        ASSERT_TRUE(SendTo(peer, local, Request("q")));
        ASSERT_TRUE(sink.WaitFor(++received));
        RunOnMainQueue([&] {
            sip::sender_ref through = sip::sender_for(Address(transport_udp, "127.0.0.1", BoundPort(peer)));
            EXPECT_TRUE(through->send(sip::make_text_part("x")));
        });
        EXPECT_EQ(ReceiveDatagram(peer), "x");
        ASSERT_TRUE(WaitMainQueueIdle());
        EXPECT_EQ(records.Value() - before, c.records);
    }
    // Only the case with the log on wrote anything.
    const std::string text = LogText();
    std::size_t written = 0;
    for (std::size_t at = text.find("sip msg."); at != std::string::npos; at = text.find("sip msg.", at + 1))
        ++written;
    EXPECT_EQ(written, 2u);
}

// Each UDP socket asks for the receive buffer of the transport's limits, capped at the
// system's maximum, and the trace says what the system gave: the size a socket of the
// test's own gets for the same ask.
TEST_F(SipTracesTest, TheUdpReceiveBufferIsAskedForAndItsSizeLogged)
{
    std::size_t most = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> most;
    ASSERT_GT(most, 0u);
    // Linux caps the ask, doubles it for its own bookkeeping and reports the doubled size. A real
    // socket therefore supplies the expected number instead of arithmetic.
    const auto effectiveFor = [](std::size_t asked) {
        Fd probe(::socket(AF_INET, SOCK_DGRAM, 0));
        const int value = static_cast<int>(asked);
        ::setsockopt(probe.Get(), SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
        int effective = 0;
        socklen_t length = sizeof effective;
        ::getsockopt(probe.Get(), SOL_SOCKET, SO_RCVBUF, &effective, &length);
        return static_cast<std::size_t>(effective);
    };
    const auto line = [](const sip::transport_address& at, std::size_t effective, std::size_t asked) {
        return Record("UDP socket [1 127.0.0.1:" + std::to_string(ntohs(at.address.sin_port)) + "] receive buffer " +
                      std::to_string(effective) + " bytes (asked " + std::to_string(asked) + ")");
    };

    // The default, 4 MiB, or the system's maximum when that is lower.
    StartTraces({"sip_net"});
    const std::size_t byDefault = std::min<std::size_t>(4u << 20, most);
    const sip::transport_address first = Listen(transport_udp, "127.0.0.1");
    // A setting of its own, below any maximum: the system gives about twice the ask, far from
    // its own default.
    StartTransport({.udp_receive_buffer = 48u << 10});
    const sip::transport_address second = Listen(transport_udp, "127.0.0.1");
    // None at all keeps the system's default, and logs nothing.
    StartTransport({.udp_receive_buffer = 0});
    Listen(transport_udp, "127.0.0.1");
    // A TCP listener has no such buffer.
    Listen(transport_tcp, "127.0.0.1");

    // 48 KiB must read back as at least 96 KiB, or 98304 bytes; less would mean that the system's
    // maximum had cut the ask short.
    EXPECT_GE(effectiveFor(48u << 10), 96u << 10);
    EXPECT_EQ(LogText(), line(first, effectiveFor(byDefault), byDefault) + line(second, effectiveFor(48u << 10), 48u << 10));
}

} // namespace
