// The stack against independent SIP implementations on 127.0.0.1, beyond the scenarios of
// the sipp tests beside it: calls over a path that loses messages, the torture messages
// sent as datagrams, next hops found through a real DNS server, a second user agent
// (baresip) with Digest, and a flood against low ceilings.
//
// Every run is bounded in calls and time and judged by the peer program's own outcome
// (sipp's exit code and messages, baresip's exit code and output) and by the test peer's
// counts. Every process is started by the test and stopped by its pid; a missing program
// fails the test.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Testing/DnsmasqServer.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SipPeer/SipPeerFixture.h"
#include "Testing/SippRunner.h"
#include "Testing/Wait.h"

namespace {

using Testing::SipBehaviour;
using Testing::SipPeerCountMap;

std::filesystem::path ScenarioDir() { return SIPP_SCENARIO_DIR; }

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The resident memory of this process (the peer runs in it), in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class SipPeerAcceptance : public Testing::SipPeerFixture {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        Testing::SipPeerFixture::SetUp();
    }

    // Waits until the stack has ended its server transactions, which its own timers do.
    void ExpectDrained()
    {
        const int before = CountOf("server transactions drained");
        ASSERT_TRUE(runtime.Call([&] { peer.WatchServerTransactions(0); }));
        // An answered non-INVITE transaction lingers for its Timer J, 64 ticks (32 seconds),
        // whatever its transport; an acknowledged INVITE one for its Timer I, 10 ticks.
        EXPECT_TRUE(peer.WaitFor("server transactions drained", before + 1, std::chrono::seconds(45)));
    }
};

// Each way, one message in ten is lost. A call fails only when every resend of one of its
// messages is lost (seven for an INVITE, eleven for a BYE, the 200 until its ACK comes): a
// chance far below one in a million per run.
TEST_F(SipPeerAcceptance, CallsGoThroughALossyUdpPath)
{
    constexpr int kCalls = 20;
    StartPeer({.behaviours = {{"INVITE", SipBehaviour::AnswerCall}}});
    Testing::SippRun sipp({.scenario = ScenarioDir() / "lossy_call_client.xml",
        .localPort = Testing::FreeLoopbackPort(),
        .remotePort = PeerPort(sip::transport_udp),
        .calls = kCalls,
        .timeout = std::chrono::seconds(90),
        .options = {"-lost", "10", "-r", "10"}});
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    // Resent INVITEs and BYEs find their transactions: each call reached the behaviours
    // once and was ended once.
    ExpectCounts({{"new INVITE", kCalls}, {"call got BYE", kCalls}});
}

// The torture messages, each as one datagram from a socket of the test, then a query from
// sipp: the peer framed or refused every message and still answers. Its responses go to
// the source address with each message's own Via port: on loopback too.
TEST_F(SipPeerAcceptance, TheTortureMessagesLeaveThePeerAnswering)
{
    StartPeer();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(SIP_RFC4475_DIR))
        if (entry.path().extension() == ".dat")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 40u) << SIP_RFC4475_DIR;

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    const sip::transport_address to = Testing::Loopback(sip::transport_udp, PeerPort(sip::transport_udp));
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.address),
                      sizeof to.address),
            static_cast<ssize_t>(bytes.size()))
            << file;
    }
    ::close(s);

    const int queriesBefore = CountOf("new OPTIONS");
    Testing::SippRun sipp({.scenario = ScenarioDir() / "options_client.xml",
        .localPort = Testing::FreeLoopbackPort(),
        .remotePort = PeerPort(sip::transport_udp)});
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    EXPECT_TRUE(peer.WaitFor("new OPTIONS", queriesBefore + 1));
    // The valid messages with methods of their own reached the behaviours, once each, and
    // were answered 405: the method made of every token character, and the escaped
    // method, which is not REGISTER.
    EXPECT_EQ(CountOf("new !interesting-Method0123456789_*+`.%indeed'~"), 1);
    EXPECT_EQ(CountOf("new RE%47IST%45R"), 1);
    EXPECT_GE(CountOf("answered 405"), 2);
}

// What the peer makes of malformed requests over each transport: an answer (its status line)
// or none. The malformed messages of RFC 4475 that the framer refuses or that fail the
// well-formedness check, one socket or connection each: over UDP a well-formed OPTIONS
// follows on the same socket, and its 200 must be the next answer after the refusal's (or
// the first, for a message dropped); over TCP the test ends its half of the stream after a
// message dropped and sees the peer close without a byte.
class SipPeerRefusals : public Testing::SipPeerFixture {
protected:
    static std::string Load(const std::string& name)
    {
        std::ifstream in(std::filesystem::path(SIP_RFC4475_DIR) / (name + ".dat"), std::ios::binary);
        EXPECT_TRUE(in.good()) << name;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    struct Socket {
        explicit Socket(int type) : fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
        ~Socket() { ::close(fd); }
        std::uint16_t Port() const
        {
            sockaddr_in a{};
            socklen_t length = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
            return ntohs(a.sin_port);
        }
        // What arrives within the patience; empty when nothing did or the stream ended.
        std::string Receive() const
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) != 1)
                return {};
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
        }
        int fd;
    };

    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

    static std::string Probe(const char* transport, std::uint16_t port, const std::string& call_id)
    {
        return "OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/" + std::string(transport) + " 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bK" +
               call_id + "\r\n"
               "From: <sip:test@127.0.0.1>;tag=t\r\nTo: <sip:peer@127.0.0.1>\r\nCall-ID: " + call_id + "\r\n"
               "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

    static bool Answers(const std::string& response, const std::string& call_id)
    {
        return response.find("Call-ID: " + call_id + "\r\n") != std::string::npos;
    }

    // The status line the message got over UDP, or "dropped".
    std::string OverUdp(const std::string& name, const std::string& bytes)
    {
        Socket s(SOCK_DGRAM);
        const sockaddr_in local = Testing::Loopback(sip::transport_udp, 0).address;
        EXPECT_EQ(::bind(s.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        const sip::transport_address to = Testing::Loopback(sip::transport_udp, PeerPort(sip::transport_udp));
        const std::string probe = "udp-probe-" + name;
        for (const std::string& datagram : {bytes, Probe("UDP", s.Port(), probe)})
            EXPECT_EQ(::sendto(s.fd, datagram.data(), datagram.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address),
                static_cast<ssize_t>(datagram.size()));
        const std::string first = s.Receive();
        if (Answers(first, probe))
            return "dropped";
        // The refusal came first; the probe's answer follows it.
        EXPECT_TRUE(Answers(s.Receive(), probe)) << name;
        return first.empty() ? "nothing at all" : FirstLine(first);
    }

    // The status line the message got over TCP, or "dropped"; `closed` tells whether the peer
    // closed the connection after it. A well-formed OPTIONS follows the message on the
    // connection, as over UDP; a message that waits for more bytes (`waits`) is followed by
    // the end of the test's half of the stream instead.
    std::string OverTcp(const std::string& name, const std::string& bytes, bool waits, bool& closed)
    {
        Socket s(SOCK_STREAM);
        const sip::transport_address to = Testing::Loopback(sip::transport_tcp, PeerPort(sip::transport_tcp));
        EXPECT_EQ(::connect(s.fd, reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address), 0);
        const std::string probe = "tcp-probe-" + name;
        const std::string sent = waits ? bytes : bytes + Probe("TCP", s.Port(), probe);
        EXPECT_EQ(::send(s.fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        if (waits)
            ::shutdown(s.fd, SHUT_WR);
        std::string answers;
        for (std::string more = s.Receive(); !more.empty(); more = s.Receive()) {
            answers += more;
            if (Answers(answers, probe))
                break;
        }
        closed = !Answers(answers, probe) && s.Receive().empty();
        if (answers.empty() || answers.rfind("SIP/2.0 200", 0) == 0)
            return "dropped";
        return FirstLine(answers);
    }
};

TEST_F(SipPeerRefusals, MalformedRequestsAreAnsweredWhereTheyCanBeAndDroppedOtherwise)
{
    StartPeer();
    std::string unanswerable = Load("ltgtruri");
    unanswerable.erase(unanswerable.find("Call-ID:"), unanswerable.find("CSeq:") - unanswerable.find("Call-ID:"));
    struct Case {
        std::string name;
        std::string bytes;
        const char* udp;
        const char* tcp;
        // Over TCP the message waits for bytes that never come.
        bool tcpWaits;
        // Over TCP the stream cannot be followed past the message: the connection closes.
        bool tcpCloses;
    };
    const char* const mismatch = "SIP/2.0 400 CSeq method does not match the request line";
    const Case cases[] = {
        {"mismatch01", Load("mismatch01"), mismatch, mismatch, false, false},
        {"mismatch02", Load("mismatch02"), mismatch, mismatch, false, false},
        {"multi01", Load("multi01"), "SIP/2.0 400 Duplicate CSeq", "SIP/2.0 400 Duplicate CSeq", false, false},
        // Over TCP the body it declares may still come (it is within the largest message
        // taken): the stream waits for it.
        {"clerr", Load("clerr"), "SIP/2.0 400 Body shorter than Content-Length", "dropped", true, true},
        {"ncl", Load("ncl"), "SIP/2.0 400 Bad Content-Length", "SIP/2.0 400 Bad Content-Length", false, true},
        {"ltgtruri", Load("ltgtruri"), "SIP/2.0 400 Bad start line", "SIP/2.0 400 Bad start line", false, false},
        {"lwsruri", Load("lwsruri"), "SIP/2.0 400 Bad start line", "SIP/2.0 400 Bad start line", false, false},
        {"badvers", Load("badvers"), "SIP/2.0 505 Version Not Supported", "SIP/2.0 505 Version Not Supported", false,
            false},
        // The header block never ends: a datagram ends with it, a stream waits.
        {"baddn", Load("baddn"), "SIP/2.0 400 Incomplete header", "dropped", true, true},
        {"mcl01", Load("mcl01"), "SIP/2.0 400 Duplicate Content-Length", "SIP/2.0 400 Duplicate Content-Length",
            false, true},
        {"badinv01", Load("badinv01"), "SIP/2.0 400 Bad Via", "SIP/2.0 400 Bad Via", false, false},
        {"quotbal", Load("quotbal"), "SIP/2.0 400 Bad To", "SIP/2.0 400 Bad To", false, false},
        // Nothing says whom to answer: no Call-ID.
        {"ltgtruri without Call-ID", unanswerable, "dropped", "dropped", false, false},
        // A response is never answered.
        {"bigcode", Load("bigcode"), "dropped", "dropped", false, false},
    };
    std::printf("%-26s %-58s %s\n", "RFC 4475 message", "UDP", "TCP");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string udp = OverUdp(c.name, c.bytes);
        bool closed = false;
        const std::string tcp = OverTcp(c.name, c.bytes, c.tcpWaits, closed);
        std::printf("%-26s %-58s %s%s\n", c.name.c_str(), udp.c_str(), tcp.c_str(), closed ? ", closed" : "");
        EXPECT_EQ(udp, c.udp);
        EXPECT_EQ(tcp, c.tcp);
        EXPECT_EQ(closed, c.tcpCloses);
    }
    // Nothing refused reached the behaviours; the probes did.
    EXPECT_EQ(CountOf("new INVITE"), 0);
    EXPECT_EQ(CountOf("new NEWMETHOD"), 0);
}

// A datagram far beyond any MTU is received and parsed whole: a 12,100-byte INVITE rings.
TEST_F(SipPeerRefusals, ALargeInviteOverUdpIsTakenWhole)
{
    StartPeer();
    Socket s(SOCK_DGRAM);
    const sockaddr_in local = Testing::Loopback(sip::transport_udp, 0).address;
    ASSERT_EQ(::bind(s.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    const std::string head = "INVITE sip:peer@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(s.Port()) + ";branch=z9hG4bKlarge\r\n"
                             "From: <sip:test@127.0.0.1>;tag=l\r\nTo: <sip:peer@127.0.0.1>\r\nCall-ID: large\r\n"
                             "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:test@127.0.0.1>\r\n"
                             "Content-Type: application/sdp\r\n";
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 49170 RTP/AVP 0\r\n";
    // One long attribute line fills the body up (its length has five digits).
    const std::size_t fixed = head.size() + std::strlen("Content-Length: 12345\r\n\r\n") + sdp.size() +
                              std::strlen("a=pad:\r\n");
    const std::string body = sdp + "a=pad:" + std::string(12100 - fixed, 'x') + "\r\n";
    const std::string invite = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(invite.size(), 12100u);
    const sip::transport_address to = Testing::Loopback(sip::transport_udp, PeerPort(sip::transport_udp));
    ASSERT_EQ(::sendto(s.fd, invite.data(), invite.size(), 0, reinterpret_cast<const sockaddr*>(&to.address),
                  sizeof to.address),
        static_cast<ssize_t>(invite.size()));
    std::vector<std::string> answers;
    for (std::string got = s.Receive(); !got.empty(); got = s.Receive()) {
        answers.push_back(FirstLine(got));
        if (got.rfind("SIP/2.0 486", 0) == 0)
            break;
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "SIP/2.0 486 Busy Here");
    EXPECT_EQ(CountOf("new INVITE"), 1);
}

// The peer's own request to a domain: the stack finds the next hop through NAPTR, then SRV,
// then A records of a dnsmasq on loopback (the NAPTR names an SRV name that no default
// would try), and sipp, listening there, declines it. Over UDP: a datagram sent before
// sipp has bound its socket is resent by its transaction.
TEST_F(SipPeerAcceptance, LocatesTheNextHopThroughDns)
{
    const std::uint16_t sippPort = Testing::FreeLoopbackPort();
    Testing::DnsmasqServer dns({"--local=/test/",
        "--naptr-record=sipp.test,10,10,s,SIP+D2U,,_sip._udp.proxy.located.test",
        "--srv-host=_sip._udp.proxy.located.test,host.located.test," + std::to_string(sippPort),
        "--host-record=host.located.test,127.0.0.1"});
    StartPeer({.dnsServer = std::make_pair(std::string(dns.Address()), dns.Port())});
    Testing::SippRun sipp({.scenario = ScenarioDir() / "options_busy_server.xml", .localPort = sippPort});
    bool sent = false;
    ASSERT_TRUE(runtime.Call([&] { sent = peer.Send({.method = "OPTIONS", .target = "sip:sipp@sipp.test"}); }));
    ASSERT_TRUE(sent);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    ExpectCounts({{"reported OPTIONS 486", 1}, {"finished OPTIONS", 1}});
}

// baresip calls the peer, which challenges the INVITE; baresip answers with qop "auth",
// and the call is set up. Its ACK and, when baresip quits, its BYE carry credentials under
// the same nonce with a rising nonce count. baresip does not register (regint=0) and loads
// no presence or message-waiting module: nothing but the call is sent.
TEST_F(SipPeerAcceptance, BaresipCallsWithDigest)
{
    ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    StartPeer({.behaviours = {{"INVITE", SipBehaviour::AnswerCall}},
        .account = Testing::SipPeerAccount{"kelvo", "peer.test", "kelvo-secret"}});
    const std::string where = "127.0.0.1:" + std::to_string(PeerPort(sip::transport_udp));
    Testing::BaresipRun phone({.account = "<sip:kelvo@" + where + ";transport=udp>;auth_pass=kelvo-secret;regint=0",
        .commands = {"/dial sip:7000@" + where},
        .runFor = std::chrono::seconds(3)});
    ASSERT_EQ(phone.Wait(), 0) << phone.Output();
    const std::string output = phone.Output();
    EXPECT_NE(output.find("Call established"), std::string::npos) << output;

    EXPECT_TRUE(peer.WaitFor("call got BYE", 1)) << output;
    ASSERT_TRUE(runtime.Call([] {}));
    const SipPeerCountMap all = peer.Counts();
    std::ostringstream counts;
    for (const auto& [key, n] : all)
        counts << key << ": " << n << "\n";
    for (const auto& [key, n] : SipPeerCountMap{{"new INVITE", 2}, {"challenged INVITE", 1},
             {"authenticated INVITE", 1}, {"nc INVITE 00000001", 1}, {"nc ACK 00000002", 1}, {"nc BYE 00000003", 1},
             {"nonce reused, count rising", 2}, {"nonce reused, count not rising", 0}, {"call got ACK", 1},
             {"call got BYE", 1}, {"received REGISTER", 0}, {"received SUBSCRIBE", 0}, {"received PUBLISH", 0}})
        EXPECT_EQ(CountOf(key), n) << key << "\n" << counts.str() << output;
}

// sipp floods the peer, which holds every request it gets, against a ceiling of 25 server
// transactions: past it each request is refused with 503 at once and gets none. Once every
// request has arrived the peer lets the held ones go; the stack ends their transactions,
// and normal calls go through afterwards. INVITEs over UDP, OPTIONS over TCP.
TEST_F(SipPeerAcceptance, AFloodIsRefusedPastTheCeilingAndNormalCallsFollow)
{
    constexpr std::size_t kCeiling = 25;
    constexpr int kFlood = 200;
    StartPeer({.behaviours = {{"INVITE", SipBehaviour::Hold}, {"OPTIONS", SipBehaviour::Hold}},
        .serverTransactionCeiling = kCeiling});
    const long residentBefore = ResidentKiB();

    const struct {
        const char* scenario;
        const char* transport;
        const char* method;
        int release; // the status the held requests get
    } floods[] = {{"flood_invite_client.xml", "u1", "INVITE", 480}, {"flood_options_client.xml", "t1", "OPTIONS", 200}};
    for (const auto& f : floods) {
        SCOPED_TRACE(f.method);
        // Sent once each (-nr): the peer has seen the whole flood once it has counted it.
        Testing::SippRun sipp({.scenario = ScenarioDir() / f.scenario,
            .transport = f.transport,
            .localPort = Testing::FreeLoopbackPort(),
            .remotePort = PeerPort(std::string(f.transport) == "t1" ? sip::transport_tcp : sip::transport_udp),
            .calls = kFlood,
            .timeout = std::chrono::seconds(60),
            .options = {"-r", "500", "-nr"}});
        ASSERT_TRUE(peer.WaitFor(std::string("received ") + f.method, kFlood)) << sipp.Report();
        ASSERT_TRUE(runtime.Call([] {}));
        EXPECT_EQ(CountOf(std::string("held ") + f.method), static_cast<int>(kCeiling));
        int released = 0;
        ASSERT_TRUE(runtime.Call([&] { released = peer.AnswerHeld(f.release); }));
        EXPECT_EQ(released, static_cast<int>(kCeiling));
        ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
        EXPECT_EQ(Occurrences(sipp.Messages(), "SIP/2.0 503 "), kFlood - static_cast<int>(kCeiling));
        ExpectDrained();
    }
    EXPECT_LE(peer.MostServerTransactions(), kCeiling);
    // The table never grew past its ceiling, and the process stayed within a small bound
    // of what it used before the floods.
    EXPECT_LT(ResidentKiB() - residentBefore, 64 * 1024);

    ASSERT_TRUE(runtime.Call([&] {
        peer.SetBehaviour("INVITE", SipBehaviour::AnswerCall);
        peer.SetBehaviour("OPTIONS", SipBehaviour::Accept);
    }));
    for (const char* scenario : {"options_client.xml", "invite_call_client.xml"}) {
        Testing::SippRun normal({.scenario = ScenarioDir() / scenario,
            .localPort = Testing::FreeLoopbackPort(),
            .remotePort = PeerPort(sip::transport_udp)});
        EXPECT_EQ(normal.Wait(), 0) << normal.Report();
    }
    EXPECT_TRUE(peer.WaitFor("call got BYE", 1));
}

} // namespace
