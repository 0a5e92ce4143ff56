/*
 * Runs the SIP transport on real loopback sockets and checks it from outside: what peers receive,
 * what reaches the sink, and which connections and listeners stay open. Calls into the transport
 * go through the main queue, while the test's own sockets block with a time limit. Tests wait for
 * counted events, such as messages in the sink, log records begun or an idle queue, and move a
 * virtual clock in ticks instead of sleeping. Faults that loopback does not produce on demand are
 * injected through a receive hook. Running out of descriptors is tried in a child process, since
 * the limit holds for a whole process.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/transport_registry.h"
#include "Components/MediaServer/sipstack/udp_socket.h"
#include "Components/MediaServer/sipstack/via_line.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/tests/SipTransportSupport.h"
#include "Testing/ChildProcess.h"

namespace {

using namespace SipTransportTesting;
using sip::transport_tcp;
using sip::transport_udp;

std::string CallIdOf(const sip::message_ref& m)
{
    return m->call_id.str();
}

// Joins the pieces of a part into one string. A null part gives "<null>", so a test can tell a
// line that was not produced from an empty one. The second bound of the loop keeps it inside the
// array should gather() report more than 64 pieces.
std::string Text(const sip::part_ref& part)
{
    if (!part)
        return "<null>";
    iovec buffers[64];
    const std::uint32_t count = part->gather(buffers, 64);
    std::string text;
    for (std::uint32_t i = 0; i < count && i < 64; ++i)
        text.append(static_cast<const char*>(buffers[i].iov_base), buffers[i].iov_len);
    return text;
}

class SipTransportTest : public TransportFixture {};

// The body of a message of 60 KB and more.
constexpr std::size_t kBody = 61500;

TEST_F(SipTransportTest, DatagramsBecomeMessagesStampedWithTheirSource)
{
    const sip::transport_address local = Listen(transport_udp, "127.0.0.1");
    struct Case {
        const char* name;
        std::string datagram;
        std::string body;
    };
    const Case cases[] = {
        {"body of its Content-Length", Request("u1", "v=0\r\n"), "v=0\r\n"},
        {"without Content-Length the rest is the body", Request("u2", "o=x\r\ns=y\r\n", false), "o=x\r\ns=y\r\n"},
        {"without Content-Length nor body", Request("u3", "", false), ""},
    };
    Fd peer = UdpPeer();
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SendTo(peer, local, c.datagram));
        ASSERT_TRUE(sink.WaitFor(++expected));
        // The sink stores a message before it counts it, so once WaitFor returns, the last message
        // is the one just sent.
        const sip::message_ref m = sink.Messages().back();
        EXPECT_EQ(m->body.str(), c.body);
        EXPECT_EQ(m->transport, static_cast<std::uint32_t>(transport_udp));
        EXPECT_EQ(ntohs(m->source.sin_port), BoundPort(peer));
        EXPECT_EQ(m->source.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    }
}

TEST_F(SipTransportTest, StreamsAreFramedWhateverTheReadsCutThem)
{
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    const std::string a = Request("t1", "v=0\r\n");
    const std::string b = Request("t2");
    const std::string no_length = Request("t0", "", false);
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> call_ids;
    };
    // On a stream only Content-Length tells where a message ends, so one without it is skipped,
    // unlike in a datagram, where the rest is the body. The last case also shows that the message
    // behind it in the same write is still found.
    const Case cases[] = {
        {"two messages in one write", {a + b}, {"t1", "t2"}},
        {"one message split over writes", {a.substr(0, 40), a.substr(40, 50), a.substr(90)}, {"t1"}},
        {"split inside the body", {a.substr(0, a.size() - 3), a.substr(a.size() - 3)}, {"t1"}},
        {"a message without Content-Length is not delivered", {no_length + b}, {"t2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = sink.Count();
        Fd client = TcpConnect(local);
        ASSERT_GE(client.Get(), 0);
        for (const std::string& piece : c.writes) {
            ASSERT_TRUE(SendAll(client, piece));
            // Going idle between writes lets the transport read each piece by itself. Written back
            // to back, TCP could join the pieces and the split would go untested.
            ASSERT_TRUE(WaitMainQueueIdle());
        }
        ASSERT_TRUE(sink.WaitFor(before + static_cast<int>(c.call_ids.size())));
        std::vector<std::string> got;
        // Everything that came since `before` is collected, not just the number waited for: a "t0"
        // delivered by mistake would stand in front of "t2" and fail the comparison.
        for (std::size_t i = before; i < sink.Messages().size(); ++i) {
            const sip::message_ref m = sink.Messages()[i];
            got.push_back(CallIdOf(m));
            EXPECT_EQ(m->transport, static_cast<std::uint32_t>(transport_tcp));
            EXPECT_EQ(ntohs(m->source.sin_port), BoundPort(client));
        }
        EXPECT_EQ(got, c.call_ids);
    }
}

TEST_F(SipTransportTest, ListenersOpenOnceAndCloseByAddress)
{
    const sip::transport_address udp = Listen(transport_udp, "127.0.0.1");
    const sip::transport_address tcp = Listen(transport_tcp, "127.0.0.2");
    Fd busy = UdpPeer();
    const sip::transport_address taken = Address(transport_udp, "127.0.0.1", BoundPort(busy));
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool result;
        std::set<sip::transport_address> after;
    };
    // The cases share the same listeners and run in order, so each `after` includes what earlier
    // cases removed. Adding an address that is already open counts as success, while a port held
    // by another socket or an unknown transport number is refused.
    const Case cases[] = {
        {"the same UDP address again", [&] { return sip::add_listener(udp); }, true, {udp, tcp}},
        {"the same TCP address again", [&] { return sip::add_listener(tcp); }, true, {udp, tcp}},
        {"a port in use", [&] { return sip::add_listener(taken); }, false, {udp, tcp}},
        {"another transport", [&] { return sip::add_listener(Address(3, "127.0.0.1", 0)); }, false, {udp, tcp}},
        {"removing what is not open",
         [&] {
             // The IP and port are those of the open UDP socket but the transport is TCP. Nothing
             // may close, since the transport is part of a listener's identity.
             sip::remove_listener(Address(transport_tcp, "127.0.0.1", PortOf(udp)));
             return true;
         },
         true, {udp, tcp}},
        {"removing the UDP socket",
         [&] {
             sip::remove_listener(udp);
             return true;
         },
         true, {tcp}},
        {"removing the TCP listener",
         [&] {
             sip::remove_listener(tcp);
             return true;
         },
         true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of what is expected, so a call that never ran cannot pass.
        bool result = !c.result;
        std::set<sip::transport_address> after;
        RunOnMainQueue([&] {
            result = c.call();
            sip::listener_addresses(after);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(after, c.after);
    }
    // A removed listener's port can be taken again at once.
    RunOnMainQueue([&] { EXPECT_TRUE(sip::add_listener(tcp)); });
}

TEST_F(SipTransportTest, LocalAddressIsTheOneThatReachesTheDestination)
{
    struct Case {
        const char* destination;
        const char* local;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        // A broadcast address cannot be connected to without asking for broadcasts.
        {"255.255.255.255", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // When no local address can be found, the destination's own address comes back, as in the
        // broadcast case. Both sides are in network byte order.
        EXPECT_EQ(sip::local_address_for(Loopback(c.destination, 5060)), Loopback(c.local, 0).sin_addr.s_addr);
    }
}

// Every loopback destination is reached from 127.0.0.1: the sockets on 127.0.0.2 come
// first in the lists, so a right choice is never the first by chance.
TEST_F(SipTransportTest, ViaAndContactNameTheSocketThatServesThePeer)
{
    const sip::transport_address udp2 = Listen(transport_udp, "127.0.0.2");
    const sip::transport_address udp1 = Listen(transport_udp, "127.0.0.1");
    const sip::transport_address tcp2 = Listen(transport_tcp, "127.0.0.2");
    const sip::transport_address tcp1 = Listen(transport_tcp, "127.0.0.1");
    const std::string u1 = std::to_string(PortOf(udp1));
    const std::string u2 = std::to_string(PortOf(udp2));
    const std::string t1 = std::to_string(PortOf(tcp1));
    const std::string t2 = std::to_string(PortOf(tcp2));

    auto received = [](std::uint32_t kind) {
        // A message made by hand: its transport and source are enough for contact_for to choose a
        // socket.
        sip::message_ref m(new sip::message);
        m->transport = kind;
        m->source = Loopback("127.0.0.1", 5070);
        return m;
    };
    // A function and not a ready sender, so that the sender is made within the main-queue call
    // that uses it.
    auto udp_sender = [] { return sip::sender_for(Address(transport_udp, "127.0.0.1", 5070)); };
    struct Case {
        const char* name;
        std::function<sip::part_ref()> write;
        std::string text;
    };
    // Together the cases walk down the order of choice: the socket that serves the peer, else the
    // first of the same transport, else the first UDP socket, else null. From "no socket serves
    // it" on, each case removes one more listener for good, so they cannot be reordered.
    const Case cases[] = {
        {"contact for a UDP message", [&] { return sip::contact_for(received(transport_udp).get()); },
         "Contact: <sip:127.0.0.1:" + u1 + ";transport=udp>\r\n"},
        {"contact for a TCP message", [&] { return sip::contact_for(received(transport_tcp).get()); },
         "Contact: <sip:127.0.0.1:" + t1 + ";transport=tcp>\r\n"},
        {"contact with no message: the first UDP socket's", [&] { return sip::contact_for(nullptr); },
         "Contact: <sip:127.0.0.2:" + u2 + ";transport=udp>\r\n"},
        {"contact for a UDP sender", [&] { return sip::contact_for_sender(*udp_sender()); },
         "Contact: <sip:127.0.0.1:" + u1 + ";transport=udp>\r\n"},
        {"Via of a UDP sender", [&] { return sip::via_line(udp_sender(), "z9hG4bK77"); },
         "Via: SIP/2.0/UDP 127.0.0.1:" + u1 + ";branch=z9hG4bK77\r\n"},
        {"Via without a sender", [&] { return sip::via_line(nullptr, "b"); }, "<null>"},
        {"contact for a UDP message when no socket serves it: the first",
         [&] {
             sip::remove_listener(udp1);
             return sip::contact_for(received(transport_udp).get());
         },
         "Contact: <sip:127.0.0.2:" + u2 + ";transport=udp>\r\n"},
        {"contact for a TCP message when no listener serves it: the first",
         [&] {
             sip::remove_listener(tcp1);
             return sip::contact_for(received(transport_tcp).get());
         },
         "Contact: <sip:127.0.0.2:" + t2 + ";transport=tcp>\r\n"},
        {"contact for a TCP message without listeners: the first UDP socket's",
         [&] {
             // With the last TCP listener gone, the contact for a TCP message names a UDP socket
             // and says transport=udp as well, so the address and the transport parameter still
             // match.
             sip::remove_listener(tcp2);
             return sip::contact_for(received(transport_tcp).get());
         },
         "Contact: <sip:127.0.0.2:" + u2 + ";transport=udp>\r\n"},
        {"no socket at all",
         [&] {
             sip::remove_listener(udp2);
             return sip::contact_for(nullptr);
         },
         "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        RunOnMainQueue([&] { text = Text(c.write()); });
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(SipTransportTest, UdpSendsGoOutByteForByteFromTheServingSocket)
{
    const sip::transport_address local = Listen(transport_udp, "127.0.0.2");
    Fd peer = UdpPeer();
    sip::sender_ref through;
    const std::string text = Request("s1", "v=0\r\n");
    const sip::transport_address to = Address(transport_udp, "127.0.0.1", BoundPort(peer));
    ASSERT_TRUE(SendThrough(through, to, text));
    EXPECT_EQ(ReceiveDatagram(peer), text);
    EXPECT_EQ(through->local_address(), local);
    EXPECT_EQ(through->remote_address(), to);
    // The peer's answer comes back through the same socket.
    ASSERT_TRUE(SendTo(peer, local, Request("s2")));
    ASSERT_TRUE(sink.WaitFor(1));
}

TEST_F(SipTransportTest, PartsSentWhileConnectingLeaveInOrderOnTheirOwnConnection)
{
    Fd server = TcpServer();
    const sip::transport_address to = Address(transport_tcp, "127.0.0.1", BoundPort(server));
    sip::sender_ref first;
    sip::sender_ref second;
    // All three sends share one main-queue call, so the second sender_for runs while the first
    // connection is still connecting. Split over several calls, it could find that connection
    // ready and return it.
    RunOnMainQueue([&] {
        first = sip::sender_for(to);
        EXPECT_TRUE(first->send(sip::make_text_part("one;")));
        EXPECT_TRUE(first->send(sip::make_text_part("two;")));
        // Not connected yet: a second connection is opened.
        second = sip::sender_for(to);
        EXPECT_TRUE(second->send(sip::make_text_part("three;")));
    });
    ASSERT_NE(first, second);
    // The two connections may be accepted in either order, so the streams are compared as a
    // multiset.
    std::multiset<std::string> streams;
    // Holds the accepted sockets open to the end of the test. If they closed inside the loop, the
    // connections would end and the last check could not find one to reuse.
    std::vector<Fd> kept;
    for (int i = 0; i < 2; ++i) {
        kept.push_back(Accept(server));
        const Fd& accepted = kept.back();
        ASSERT_GE(accepted.Get(), 0);
        // Six bytes are the whole of "three;" but only "one;tw" of "one;two;", so two more are
        // read in that case alone. Asking for eight at once would wait out the time limit on the
        // shorter stream.
        const std::string head = ReceiveBytes(accepted, 6);
        streams.insert(head == "one;tw" ? head + ReceiveBytes(accepted, 2) : head);
    }
    EXPECT_EQ(streams, (std::multiset<std::string>{"one;two;", "three;"}));
    // Once connected, the connection is the one a new sender gets.
    sip::sender_ref again;
    RunOnMainQueue([&] { again = sip::sender_for(to); });
    EXPECT_TRUE(again == first || again == second);
}

TEST_F(SipTransportTest, ASendOnAClosedConnectionReconnectsAndOnAFailedOneFails)
{
    StartTraces({"sip_net"});
    struct Case {
        const char* name;
        bool server_up;
        bool delivered;
    };
    // Each case's records are all counted before the next case begins.
    for (const Case& c : {Case{"closed by the peer", true, true}, Case{"connect refused", false, false}}) {
        SCOPED_TRACE(c.name);
        Fd server = TcpServer();
        const sip::transport_address to = Address(transport_tcp, "127.0.0.1", BoundPort(server));
        // The port is taken from a live server and then released, so the connection attempt meets
        // a port where nothing listens.
        if (!c.server_up)
            server.Close();
        const int before = records.Value();
        sip::sender_ref through;
        // True even when the connection is about to be refused: a send on a connecting connection
        // only queues the text, and the failure shows later as a change of state.
        ASSERT_TRUE(SendThrough(through, to, "first;"));
        if (c.server_up) {
            Fd accepted = Accept(server);
            EXPECT_EQ(ReceiveBytes(accepted, 6), "first;");
            accepted.Close();
        }
        // 0 to 1, then 1 to 2 and 2 to 4, or 1 to 5.
        ASSERT_TRUE(records.WaitFor(before + (c.server_up ? 3 : 2)));
        // The same sender is used again. In state 4, closed, it opens a new connection and
        // delivers the text; in state 5, failed, it returns false.
        EXPECT_EQ(SendThrough(through, to, "again;"), c.delivered);
        if (c.server_up) {
            Fd accepted = Accept(server);
            EXPECT_EQ(ReceiveBytes(accepted, 6), "again;");
            accepted.Close();
            // 4 to 1, 1 to 2 and 2 to 4 once more.
            ASSERT_TRUE(records.WaitFor(before + 6));
        }
    }
}

TEST_F(SipTransportTest, RemovingTheFirstTcpListenerMovesTheDefaultVia)
{
    const sip::transport_address first = Listen(transport_tcp, "127.0.0.1");
    const sip::transport_address second = Listen(transport_tcp, "127.0.0.2");
    // Binding a port and releasing it gives an address where nothing listens, so no connection to
    // it ever gets a local address of its own.
    Fd gone = TcpServer("127.0.0.3");
    const sip::transport_address nowhere = Address(transport_tcp, "127.0.0.3", BoundPort(gone));
    gone.Close();
    // A connection not yet connected has no local address: it takes the default prefix.
    auto via = [&] {
        std::string text;
        // The line is built in the same main-queue call that asks for the sender, while its
        // connection is still without an address.
        RunOnMainQueue([&] { text = Text(sip::via_line(sip::sender_for(nowhere), "z9hG4bK1")); });
        return text;
    };
    EXPECT_EQ(via(), "Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(PortOf(first)) + ";branch=z9hG4bK1\r\n");
    RunOnMainQueue([&] { sip::remove_listener(first); });
    EXPECT_EQ(via(), "Via: SIP/2.0/TCP 127.0.0.2:" + std::to_string(PortOf(second)) + ";branch=z9hG4bK1\r\n");
    RunOnMainQueue([&] { sip::remove_listener(second); });
    // With no listener left the last text stays.
    EXPECT_EQ(via(), "Via: SIP/2.0/TCP 127.0.0.2:" + std::to_string(PortOf(second)) + ";branch=z9hG4bK1\r\n");
}

TEST_F(SipTransportTest, UnreachableErrorsKeepTheUdpSocketOthersCloseIt)
{
    struct Case {
        const char* name;
        int error;
        bool keeps;
    };
    // The first seven errors concern one peer, one route or one datagram and leave the socket
    // usable, so reception must go on. The other four must close it.
    const Case cases[] = {
        {"port unreachable", ECONNREFUSED, true}, {"host unreachable", EHOSTUNREACH, true},
        {"network unreachable", ENETUNREACH, true}, {"network down", ENETDOWN, true},
        {"connection reset", ECONNRESET, true}, {"host down", EHOSTDOWN, true},
        {"datagram too long", EMSGSIZE, true}, {"bad descriptor", EBADF, false},
        {"invalid argument", EINVAL, false}, {"no memory", ENOMEM, false},
        {"access denied", EACCES, false},
    };
    Fd peer = UdpPeer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own socket, since the one before may have been closed by its error.
        const sip::transport_address local = Listen(transport_udp, "127.0.0.1");
        auto fired = std::make_shared<Testing::Gate>();
        auto once = std::make_shared<std::atomic<bool>>(false);
        sip::detail::set_udp_receive_fault([fired, once, error = c.error] {
            if (once->exchange(true))
                return 0;
            fired->Open();
            return error;
        });
        const int before = sink.Count();
        ASSERT_TRUE(SendTo(peer, local, Request("lost")));
        ASSERT_TRUE(fired->Wait());
        // The gate opens before the hook has returned the error, so the transport may not have
        // acted on it yet. Only an idle queue shows that the socket has been kept or closed.
        ASSERT_TRUE(WaitMainQueueIdle());
        if (c.keeps) {
            ASSERT_TRUE(SendTo(peer, local, Request("kept")));
            ASSERT_TRUE(sink.WaitFor(before + 1));
            EXPECT_EQ(CallIdOf(sink.Messages().back()), "kept");
        } else {
            // The socket is gone: its port binds again.
            Fd probe(::socket(AF_INET, SOCK_DGRAM, 0));
            // The probe asks for no address reuse, so this bind would fail while the transport
            // still held the port.
            const sockaddr_in again = Loopback("127.0.0.1", PortOf(local));
            EXPECT_EQ(::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&again), sizeof again), 0);
        }
        // The "lost" datagram is never delivered, whatever the error: where the socket stays open,
        // only "kept" adds to the count.
        EXPECT_EQ(sink.Count(), before + (c.keeps ? 1 : 0));
        sip::detail::set_udp_receive_fault(nullptr);
        RunOnMainQueue([&] { sip::remove_listener(local); });
    }
}

TEST_F(SipTransportTest, ARealPortUnreachableDoesNotCloseTheUdpSocket)
{
    const sip::transport_address local = Listen(transport_udp, "127.0.0.1");
    Fd closed_port = UdpPeer();
    const sip::transport_address nobody = Address(transport_udp, "127.0.0.1", BoundPort(closed_port));
    closed_port.Close();
    Testing::Counter completions;
    // Returning 0 injects nothing: the hook only counts receives that complete, and the error
    // comes from the system itself.
    sip::detail::set_udp_receive_fault([&completions] {
        completions.Add();
        return 0;
    });
    sip::sender_ref through;
    ASSERT_TRUE(SendThrough(through, nobody, Request("nobody")));
    // The returned error completes a receive of its own.
    ASSERT_TRUE(completions.WaitFor(1));
    Fd peer = UdpPeer();
    ASSERT_TRUE(SendTo(peer, local, Request("after")));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(CallIdOf(sink.Messages().back()), "after");
    // The hook refers to the local counter, so it has to be removed before the counter goes out of
    // scope.
    sip::detail::set_udp_receive_fault(nullptr);
}

TEST_F(SipTransportTest, AcceptedConnectionsBeyondTheCeilingAreClosedAtOnce)
{
    StartTransport({.max_accepted_connections = 2, .idle_ticks = 1200, .accept_pause_ms = 1000});
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    std::vector<Fd> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(TcpConnect(local));
        ASSERT_TRUE(SendAll(clients.back(), Request("c" + std::to_string(i))));
        // The first two must be accepted and served before the third connects, or it would not be
        // certain which of them goes over the ceiling of 2. The third gets no wait, since its
        // message never arrives.
        if (i < 2) {
            ASSERT_TRUE(sink.WaitFor(i + 1));
        }
    }
    EXPECT_TRUE(SeesClose(clients[2]));
    EXPECT_EQ(sink.Count(), 2);
    // One closed by its peer makes room again.
    clients[0].Close();
    ASSERT_TRUE(WaitMainQueueIdle());
    AdvanceTicks(3);
    Fd late = TcpConnect(local);
    ASSERT_TRUE(SendAll(late, Request("late")));
    // Three and not four: c0, c1 and "late". The message of the refused client never reached the
    // sink.
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(CallIdOf(sink.Messages().back()), "late");
}

TEST_F(SipTransportTest, AnAcceptedConnectionWithoutBytesIsClosedWhenIdle)
{
    StartTraces({"sip_net"});
    StartTransport({.max_accepted_connections = 1000, .idle_ticks = 10, .accept_pause_ms = 1000});
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    const int before = records.Value();
    Fd client = TcpConnect(local);
    ASSERT_TRUE(SendAll(client, Request("i1")));
    ASSERT_TRUE(sink.WaitFor(1));
    // Bytes keep it open: each arrives before the limit.
    for (int i = 2; i <= 3; ++i) {
        // Two steps of 7 ticks make 14, more than the limit of 10, so the connection survives only
        // if each message starts the count again.
        AdvanceTicks(7);
        ASSERT_TRUE(SendAll(client, Request("i" + std::to_string(i))));
        ASSERT_TRUE(sink.WaitFor(i));
    }
    // An accepted connection enters at state 2 directly; state 1 belongs to connections that the
    // transport opens itself.
    EXPECT_EQ(records.Value(), before + 1); // only 0 to 2
    AdvanceTicks(13);
    EXPECT_TRUE(SeesClose(client));
    ASSERT_TRUE(records.WaitFor(before + 2)); // 2 to 4
}

TEST_F(SipTransportTest, OneSourceHoldsNoMoreThanItsShareOfConnections)
{
    // The overall ceiling of 1000 is far away, so a refusal here can only come from the share of 2
    // for each source.
    StartTransport({.max_accepted_connections = 1000, .idle_ticks = 1200, .max_connections_per_source = 2});
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    std::vector<Fd> crowd;
    for (int i = 0; i < 2; ++i) {
        crowd.push_back(TcpConnect(local, "127.0.0.1"));
        ASSERT_TRUE(SendAll(crowd.back(), Request("s" + std::to_string(i))));
        ASSERT_TRUE(sink.WaitFor(i + 1));
    }
    Fd third = TcpConnect(local, "127.0.0.1");
    EXPECT_TRUE(SeesClose(third)) << "a third from the same address";
    Fd other = TcpConnect(local, "127.0.0.2");
    ASSERT_TRUE(SendAll(other, Request("other")));
    ASSERT_TRUE(sink.WaitFor(3)) << "another address is still served";
    EXPECT_EQ(CallIdOf(sink.Messages().back()), "other");
}

TEST_F(SipTransportTest, BytesThatCompleteNoMessageDoNotKeepAConnectionOpen)
{
    StartTransport({.max_accepted_connections = 1000, .idle_ticks = 10, .accept_pause_ms = 1000});
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    // Silent from the start, or one byte of a header at a time, each before the limit.
    Fd silent = TcpConnect(local);
    Fd trickle = TcpConnect(local);
    const std::string request = Request("t1");
    // Both connections must be registered before the clock moves, or the ticks below would not
    // count against them. The registry is read on the main queue, like the rest of the transport's
    // state.
    ASSERT_TRUE(Testing::Eventually([&] {
        bool two = false;
        RunOnMainQueue([&] { two = sip::detail::registry().connections.size() == 2; });
        return two;
    }));
    // A byte comes every 4 ticks, well within the limit of 10, but the loop covers 16 ticks in
    // all. The trickling connection still has to close, because only a complete message starts the
    // count again.
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(SendAll(trickle, request.substr(i, 1)));
        AdvanceTicks(4);
    }
    EXPECT_TRUE(SeesClose(silent));
    EXPECT_TRUE(SeesClose(trickle));
    EXPECT_EQ(sink.Count(), 0);
}

TEST_F(SipTransportTest, AMessageBeyondTheLargestIsAnswered513AndTheConnectionClosedCleanly)
{
    StartTransport();
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    Fd client = TcpConnect(local);
    // The body alone is larger than the buffer of a connection, so the message can never be held
    // whole.
    const std::string body(sip::tcp_buffer_size + 1000, 'x');
    ASSERT_TRUE(SendAll(client, Request("big", body)));
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    // Ends on 0, an end of stream, or on -1, a reset or time-out. The difference matters: closing
    // with unread input makes TCP send a reset, which can destroy the answer before the client has
    // read it.
    while ((got = ::recv(client.Get(), buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0) << "an end of stream, not a reset: " << std::strerror(errno);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "SIP/2.0 513 Message Too Large") << answer;
    // The Call-ID shows that the answer was made from the headers of the refused request. The CRLF
    // on both sides makes this match a whole header line.
    EXPECT_NE(answer.find("\r\nCall-ID: big\r\n"), std::string::npos) << answer;
    EXPECT_EQ(sink.Count(), 0);
}

// Messages as large as a connection takes, one after another: each is dropped once counted,
// and the process holds no more memory at the end than after the first hundred.
TEST_F(SipTransportTest, AStreamOfLargeMessagesKeepsResidentMemoryFlat)
{
    // The bound on growth over the last 900 messages, which carry 54 MB between them.
    constexpr long kGrowthBound = 4L << 20;
    // Keeps no message, whereas the fixture's sink stores each one and would itself make memory
    // grow. Only bodies of full length count, so a cut one leaves the count short and the wait
    // fails.
    class CountingSink final : public sip::received_sink {
    public:
        void dispatch_received(sip::message_ref m) override
        {
            if (m->body.length() == kBody)
                count.Add();
        }
        Testing::Counter count;
    } counting;
    sip::set_received_sink(&counting);
    StartTransport();
    const sip::transport_address local = Listen(transport_tcp, "127.0.0.1");
    Fd client = TcpConnect(local);
    const std::string message = Request("large", std::string(kBody, 'x'));
    ASSERT_GT(message.size(), 60u * 1024);
    const auto resident = [] {
        long pages = 0, resident_pages = 0;
        // The second number in statm is the resident size in pages, hence the multiplication by
        // the page size.
        std::ifstream("/proc/self/statm") >> pages >> resident_pages;
        return resident_pages * ::sysconf(_SC_PAGESIZE);
    };
    long after_first = 0;
    for (int sent = 1; sent <= 1000; ++sent) {
        ASSERT_TRUE(SendAll(client, message)) << sent;
        // The baseline is taken once the first hundred have been counted, when buffers and the
        // allocator have reached their working size. Growth after that point means that messages
        // are being kept.
        if (sent == 100) {
            ASSERT_TRUE(counting.count.WaitFor(100));
            after_first = resident();
        }
    }
    ASSERT_TRUE(counting.count.WaitFor(1000));
    // The bound is 4194304 bytes. Holding on to just 69 of the 900 later bodies, 69 x 61500 =
    // 4243500 bytes, would exceed it.
    EXPECT_LE(resident() - after_first, kGrowthBound);
}

constexpr int kClients = 3;
// Used twice: as the pause of the listener after a failed accept, and as the distance the child
// moves its clock to end that pause.
constexpr std::uint32_t kPauseMs = 1000;

// Whether every thread of this process but the caller is asleep. A thread that has been
// made but has not run yet is not: under the sanitizers its first steps need descriptors
// of their own (to check memory), which a tight limit would refuse them.
bool EveryOtherThreadSleeps()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    // The caller is running while it reads these files, so it would never count as asleep.
    const std::string self = std::to_string(::gettid());
    bool asleep = true;
    while (dirent* entry = ::readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self)
            continue;
        std::ifstream stat("/proc/self/task/" + tid + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the name, which is in parentheses and may hold anything.
        const auto close = line.rfind(')');
        // Two places after the last parenthesis stands the state: in "7 (x) R 1" the parenthesis
        // is at 4 and the R at 6. A thread that ended before its file could be read leaves the
        // stream failed and is skipped.
        if (stat && close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'S') {
            asleep = false;
            break;
        }
    }
    ::closedir(tasks);
    return asleep;
}

// A child process with a small descriptor limit: connections that cannot be accepted
// for want of descriptors are taken once descriptors are free again.
TEST(SipTransportFloodTest, AcceptingGoesOnAfterRunningOutOfDescriptors)
{
    // The child returns a different number for each step that can fail, so the code Join() gives
    // tells where it stopped. Progress goes over the channel as single characters: the port, 'r'
    // for ready, 'g' for go, 'd' for done.
    Testing::ChildProcess child([](int channel) -> int {
        Testing::VirtualClock clock;
        if (Platform::Fiber::Start(clock) != Platform::S_OK)
            return 1;
        utils::create_main_queue();
        RecordingSink sink;
        sip::set_received_sink(&sink);
        auto opened = std::make_shared<Testing::Gate>();
        std::set<sip::transport_address> all;
        // The call runs later on the main queue, so `all` may only be read after the gate has
        // opened.
        utils::post_call([&all, opened] {
            sip::start_transport({.max_accepted_connections = 1000, .idle_ticks = 1200, .accept_pause_ms = kPauseMs});
            if (sip::add_listener(Address(transport_tcp, "127.0.0.1", 0)))
                sip::listener_addresses(all);
            opened->Open();
        });
        if (!opened->Wait() || all.size() != 1)
            return 2;
        const std::uint16_t port = PortOf(*all.begin());
        // The channel carries one character at a time, so the port goes as two, high byte first:
        // 5070 is 0x13CE and goes as 0x13 and 0xCE.
        if (!Testing::ChildSend(channel, static_cast<char>(port >> 8)) ||
            !Testing::ChildSend(channel, static_cast<char>(port & 0xFF)))
            return 3;
        // A first connection runs every path once while descriptors are plenty: the
        // sanitizers' own checks need a few of them the first time round.
        if (!sink.WaitFor(1))
            return 4;
        // Threads made at start-up may not have run yet on a busy machine.
        if (!Testing::Eventually(EveryOtherThreadSleeps))
            return 11;
        // Room for exactly one more descriptor: the lowest free one.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit original{};
        ::getrlimit(RLIMIT_NOFILE, &original);
        rlimit tight = original;
        // The limit is one more than the highest descriptor number allowed. If 20 is the lowest
        // free one, a limit of 21 still allows 20 and refuses 21; descriptors already open are not
        // affected.
        tight.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
        // The only wait on the clock is the listener's pause: its start re-arms the
        // runtime's alarm, which then sleeps on the clock once more.
        const std::uint64_t sleeps = clock.sleepsBegun();
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0 || !Testing::ChildSend(channel, 'r'))
            return 5;
        // Every client connects and sends before the test says go.
        if (Testing::ChildReceive(channel) != 'g')
            return 6;
        // One more accepted, then the listener ran out of descriptors and pauses.
        if (!clock.waitForSleepsBegun(sleeps + 1) || !sink.WaitFor(2))
            return 7;
        // Exactly two: "first" and the one client that got the last descriptor. A third would mean
        // that the limit had not taken hold and nothing was tested.
        if (sink.Count() != 2)
            return 10;
        ::setrlimit(RLIMIT_NOFILE, &original);
        // The clock moves only after the old limit is back; otherwise the next attempt to accept
        // would run out of descriptors again.
        clock.advance(std::chrono::milliseconds(kPauseMs));
        if (!sink.WaitFor(1 + kClients))
            return 8;
        return Testing::ChildSend(channel, 'd') ? 0 : 9;
    });
    const int high = child.Receive();
    const int low = child.Receive();
    ASSERT_GE(high, 0);
    ASSERT_GE(low, 0);
    const auto port = static_cast<std::uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
    // Stays open to the end of the test. Closing it would free a descriptor in the child and let
    // in one client more than the child expects.
    Fd first = TcpConnect(Address(transport_tcp, "127.0.0.1", port));
    ASSERT_TRUE(SendAll(first, Request("first")));
    ASSERT_EQ(child.Receive(), 'r');
    std::vector<Fd> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(TcpConnect(Address(transport_tcp, "127.0.0.1", port)));
        // Connecting succeeds although the child cannot accept: the kernel completes the handshake
        // and holds the connection, with its bytes, in the listener's queue.
        ASSERT_GE(clients.back().Get(), 0);
        ASSERT_TRUE(SendAll(clients.back(), Request("f" + std::to_string(i))));
    }
    ASSERT_TRUE(child.Send('g'));
    // The child sends 'd' only after all four messages have arrived, so the clients that waited in
    // the queue were served and not dropped.
    EXPECT_EQ(child.Receive(), 'd');
    EXPECT_EQ(child.Join(), 0);
}

} // namespace
