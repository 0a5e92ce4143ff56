// A call between two users' softphones through the server the run command starts, as the
// users meet it (users of the suite at their extensions, added while it runs): alice calls
// bob's number, bob's phone rings and he answers, both talk (each
// phone sends its own tone), alice hangs up. Each hears the other from the answer on without
// drop-outs, both phones end the call, and the server's call log holds the conversation
// between the caller's trunk line and bob's phone set, both users by extension and name, with
// its times. On SQLite and on a throw-away PostgreSQL cluster. And
// the same call while bad traffic floods the server: malformed requests, INVITEs and
// REGISTERs without credentials; none of it is taken, none of it reaches a phone or a line.
// And the same call while a stranger sends well-formed RTP of an SSRC of its own to the first
// media ports, where the call's legs are: the phones still hear each other throughout. And a
// flood of INVITEs from one address while another asks for OPTIONS: the other is answered.
// The program runs on a network of its own, each case in a process of its own, as root.
#include "Platform/Com/DateTime.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/BadTraffic.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <optional>
#include <thread>
#include <vector>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

// How long both talk before alice hangs up: long enough that a drop-out anywhere in the
// media path shows in the gap measure, short beside the case's time under the sanitizers.
constexpr double kTalkSeconds = 3;

// How much bad traffic goes beside the call: a thousand of each kind, sent in the seconds the
// call takes to set up and talk.
constexpr Testing::BadTrafficCounts kBadTraffic{.malformed = 1000, .invites = 1000, .registers = 1000};

// A stranger's RTP: from the phones' side of the network, 50 packets a second to each of the
// first media ports on both ends of the network (the README's range starts at 7000, two ports
// a leg), silence in G.711 of an SSRC of its own, in sequence, A-law and mu-law by turns.
class ForeignRtp {
public:
    ForeignRtp()
    {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr = Testing::TestNetwork::Second();
        ::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        thread_ = std::thread([this] { Run(); });
    }
    ~ForeignRtp()
    {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    ForeignRtp(const ForeignRtp&) = delete;
    ForeignRtp& operator=(const ForeignRtp&) = delete;

    int Sent() const { return sent_; }

private:
    void Run()
    {
        std::vector<std::uint8_t> packet(12 + 160);
        const auto start = std::chrono::steady_clock::now();
        for (std::uint16_t n = 0; !stop_; ++n) {
            const bool alaw = n % 2 == 0;
            const std::uint32_t timestamp = 160u * n;
            const std::uint32_t ssrc = 0x5EEDF00Du;
            const std::uint8_t header[12] = {0x80, static_cast<std::uint8_t>(alaw ? 8 : 0), static_cast<std::uint8_t>(n >> 8),
                                             static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(timestamp >> 24),
                                             static_cast<std::uint8_t>(timestamp >> 16), static_cast<std::uint8_t>(timestamp >> 8),
                                             static_cast<std::uint8_t>(timestamp), static_cast<std::uint8_t>(ssrc >> 24),
                                             static_cast<std::uint8_t>(ssrc >> 16), static_cast<std::uint8_t>(ssrc >> 8),
                                             static_cast<std::uint8_t>(ssrc)};
            std::copy(std::begin(header), std::end(header), packet.begin());
            std::fill(packet.begin() + 12, packet.end(), alaw ? 0xD5 : 0xFF);
            for (const in_addr address : {Testing::TestNetwork::First(), Testing::TestNetwork::Second()})
                for (std::uint16_t port = 7000; port < 7016; port += 2) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr = address;
                    to.sin_port = htons(port);
                    if (::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                        ++sent_;
                }
            // The pace of a stream: one packet a port every 20 ms.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * (n + 1));
        }
    }

    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

enum class Beside { Nothing, BadSip, ForeignRtp };

void AliceCallsBob(const std::optional<std::string>& connectString, Beside beside = Beside::Nothing)
{
    const bool badTraffic = beside == Beside::BadSip;
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const Platform::DATE before = Platform::CurrentLocalDate();
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();

    // The INVITEs claim to be alice's phone calling bob, the REGISTERs claim carol's number,
    // none with credentials.
    std::optional<Testing::BadTraffic> bad;
    if (badTraffic)
        bad.emplace(Testing::TestNetwork::First(), 5060, kBadTraffic, Testing::kBob.number, Testing::kAlice.number,
                    Testing::kCarol.number);
    std::optional<ForeignRtp> stranger;
    if (beside == Beside::ForeignRtp)
        stranger.emplace();
    alice.Dial(Testing::kBob.number);
    ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << alice.Output() << server.Diagnostics();
    // While bob's phone rings alice's is told so (180, or 183 with early media). Her call to
    // his extension reaches his personal attendant, whose scenario in the base configuration
    // answers it before it transfers it to his phone set, so she may be answered before he is.
    EXPECT_TRUE(Testing::Eventually([&] { return alice.Count("SIP/2.0 180") + alice.Count("SIP/2.0 183") > 0; }))
        << alice.Output();
    bob.Answer();
    ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();
    // Both talk until bob's phone has recorded the time of talk, and the bad traffic has all
    // gone out beside their talk.
    ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= kTalkSeconds * 1000 && (!bad || bad->Sent()); },
                                    std::chrono::seconds(60)))
        << bob.HeardMs() << " ms recorded\n" << bob.Output();
    alice.HangUp();
    if (stranger) {
        // At 50 a second to each port, the talk's seconds carried hundreds of them.
        EXPECT_GE(stranger->Sent(), 16 * 50 * int(kTalkSeconds));
        stranger.reset();
    }
    // Both phones are idle again: each ended its one call.
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
    const Platform::DATE after = Platform::CurrentLocalDate();

    ASSERT_NO_FATAL_FAILURE(Testing::ExpectHeardEachOther(alice, bob));

    // The call log: one conversation, from the line alice's call came in on to bob's line,
    // connected, ended normally, its times in order within the case and the talk in it.
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 1u);
    const Testing::LoggedConversation& c = logged[0];
    EXPECT_EQ(c.line2, server.LineOf(Testing::kBob));
    EXPECT_NE(c.line1, c.line2);
    // Alice's call came in on the media service's trunk (an external line, kind 2) and bob's
    // leg is his phone set (a proxy line, kind 24). Alice's leg is the call the trunk placed
    // into the PBX, so it carries the number she dialled; bob's, the call his line was
    // offered, none.
    EXPECT_EQ(c.lineType1, 2);
    EXPECT_EQ(c.lineType2, 24);
    EXPECT_EQ(c.called1, Testing::kBob.number);
    EXPECT_EQ(c.called2, "");
    // The parties by their extensions and their users' names (the phones send no display
    // names).
    EXPECT_EQ(c.party1, Testing::FullNameOf(Testing::kAlice) + " <" + Testing::kAlice.number + ">");
    EXPECT_EQ(c.party2, Testing::FullNameOf(Testing::kBob) + " <" + Testing::kBob.number + ">");
    EXPECT_TRUE(c.connected);
    EXPECT_EQ(c.disconnectionCode, 256);
    // The store's dates are days; a second's slack for the clock's rounding at both ends.
    constexpr double kSecond = 1.0 / 86400;
    EXPECT_GE(c.start, before - kSecond);
    EXPECT_LE(c.start, c.bothConnected);
    EXPECT_LE(c.bothConnected, c.end);
    EXPECT_LE(c.end, after + kSecond);
    EXPECT_GE(c.end - c.bothConnected, (kTalkSeconds - 1) * kSecond);
    if (bad) {
        // Every answer to the bad traffic refuses it (a challenge, an error) or says it is
        // being worked on; none takes a request. Bob's phone rang once, for alice, and the call
        // log has her call alone: nothing unauthenticated reached a line.
        const Testing::BadTraffic::Answers answers = bad->Finish();
        EXPECT_TRUE(bad->Sent());
        for (const auto* statuses : {&answers.malformedStatuses, &answers.inviteStatuses, &answers.registerStatuses})
            for (const auto& [status, n] : *statuses) EXPECT_TRUE(status == 100 || status >= 400) << answers.Text();
        EXPECT_EQ(bob.Count("Incoming call"), 1) << bob.Output();
        EXPECT_EQ(server.Conversations().size(), 1u);
        std::printf("bad traffic answered: %s", answers.Text().c_str());
    }
    // The users put their phones away, then the administrator stops the server.
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

class PhoneCallAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(PhoneCallAcceptanceTest, AliceCallsBobAndBothHearEachOtherOnSqlite) { AliceCallsBob(std::nullopt); }

TEST_F(PhoneCallAcceptanceTest, AliceCallsBobAndBothHearEachOtherOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    AliceCallsBob(database.ConnectionString());
}

TEST_F(PhoneCallAcceptanceTest, BadTrafficBesideTheCallIsRefusedOnSqlite) { AliceCallsBob(std::nullopt, Beside::BadSip); }

TEST_F(PhoneCallAcceptanceTest, BadTrafficBesideTheCallIsRefusedOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    AliceCallsBob(database.ConnectionString(), Beside::BadSip);
}

// A UDP socket of the test network's address, towards the server's SIP port.
int SipSocket(in_addr address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return fd;
}

sockaddr_in ServerSip()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Testing::TestNetwork::First();
    to.sin_port = htons(5060);
    return to;
}

std::string Request(const std::string& method, const std::string& from, const std::string& id)
{
    return method + " sip:" + Testing::kBob.number + "@" + Testing::TestNetwork::Text(Testing::TestNetwork::First()) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ":5099;rport;branch=z9hG4bK" + id + "\r\nMax-Forwards: 70\r\nFrom: <sip:" +
           Testing::kAlice.number + "@" + from + ">;tag=" + id + "\r\nTo: <sip:" + Testing::kBob.number + "@" +
           Testing::TestNetwork::Text(Testing::TestNetwork::First()) + ">\r\nCall-ID: " + id + "@" + from + "\r\nCSeq: 1 " +
           method + "\r\nContact: <sip:" + Testing::kAlice.number + "@" + from +
           ":5099>\r\nContent-Length: 0\r\n\r\n";
}

// The peak of the process's resident memory, in KiB (0 when it cannot be read).
long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

// How long the flood lasts, how fast it goes, and the pace of the other address's OPTIONS.
constexpr std::chrono::seconds kFloodSeconds{20};
constexpr int kFloodPerSecond = 18000;
constexpr int kOptionsPerSecond = 10;

TEST_F(PhoneCallAcceptanceTest, AOneAddressInviteFloodLeavesAnotherAddressAnsweredOnSqlite)
{
    Testing::AcceptanceServer server(kBin, std::nullopt);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const std::vector<pid_t> media = Testing::ServerRun::ServerProcessesOf("Voxcore");
    ASSERT_EQ(media.size(), 1u);
    const long peakBefore = PeakResidentKiB(media[0]);

    // The flood: INVITEs of new calls from the phones' end, in bursts every millisecond; what
    // comes back is left unread.
    std::atomic<bool> flooding{true};
    std::atomic<long> flooded{0};
    std::thread flood([&] {
        const int fd = SipSocket(Testing::TestNetwork::Second());
        const sockaddr_in to = ServerSip();
        const std::string from = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
        const auto start = std::chrono::steady_clock::now();
        for (long n = 0; flooding; ++n) {
            const std::string text = Request("INVITE", from, "flood" + std::to_string(n));
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ++flooded;
            if ((n + 1) % (kFloodPerSecond / 1000) == 0)
                std::this_thread::sleep_until(start + std::chrono::milliseconds((n + 1) / (kFloodPerSecond / 1000)));
        }
        ::close(fd);
    });

    // The other address: OPTIONS at a steady pace for the flood's time, each answer matched
    // to its request by the branch.
    const int fd = SipSocket(Testing::TestNetwork::First());
    const sockaddr_in to = ServerSip();
    const std::string from = Testing::TestNetwork::Text(Testing::TestNetwork::First());
    std::set<std::string> asked, answered;
    auto read = [&](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) == 1) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            const std::string text(buffer, std::size_t(n));
            const std::size_t at = text.find("branch=z9hG4bK");
            if (text.starts_with("SIP/2.0 200") && at != std::string::npos)
                answered.insert(text.substr(at + 14, text.find_first_of(";\r", at + 14) - at - 14));
            timeoutMs = 0;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const int probes = int(kFloodSeconds.count()) * kOptionsPerSecond;
    for (int n = 0; n < probes; ++n) {
        const std::string id = "probe" + std::to_string(n);
        const std::string text = Request("OPTIONS", from, id);
        asked.insert(id);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto next = start + std::chrono::milliseconds(1000 / kOptionsPerSecond) * (n + 1);
        while (std::chrono::steady_clock::now() < next)
            read(int(std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count()));
    }
    flooding = false;
    flood.join();
    // The last answers still on their way.
    read(2000);
    ::close(fd);

    std::size_t unanswered = 0;
    for (const std::string& id : asked)
        unanswered += answered.count(id) == 0 ? 1 : 0;
    std::printf("flood: %ld INVITEs; OPTIONS unanswered %zu of %zu; peak memory %ld -> %ld KiB\n", flooded.load(),
                unanswered, asked.size(), peakBefore, PeakResidentKiB(media[0]));
    EXPECT_GE(flooded.load(), long(kFloodSeconds.count()) * kFloodPerSecond / 2);
    EXPECT_LE(unanswered * 100, asked.size()) << "at most 1 % unanswered";
    // What one address may hold is its rate's transactions for their lifetime, not the flood.
    EXPECT_LE(PeakResidentKiB(media[0]) - peakBefore, 400L * 1024) << server.Diagnostics();
    server.ExpectOrderedStop();
}

TEST_F(PhoneCallAcceptanceTest, AStrangersRtpBesideTheCallLeavesItsAudioOnSqlite)
{
    AliceCallsBob(std::nullopt, Beside::ForeignRtp);
}

} // namespace
