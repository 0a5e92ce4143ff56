// Faults during calls between the users' softphones (users of the suite at their
// extensions, added while the server runs), through the server the run command starts, as an
// administrator would meet them: the media service killed mid-call, the
// manager's process killed, a phone that vanishes mid-call. The phones see their calls end,
// the server comes back by itself, new calls go through, and nothing of the dead calls stays
// behind in the PBX or the call log. On SQLite and on a throw-away PostgreSQL cluster. The
// program runs on a network of its own, each case in a process of its own, as root.
#include "Platform/Base/StateRoot.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

// The phones end a call by themselves once the far end's media has stopped this long: the
// media service killed mid-call sends no BYE, and a phone that waited for one would hold
// the dead call for ever. Five seconds is many packets beyond any jitter on this network,
// and short beside the time a new call is to succeed in after the kill.
constexpr std::chrono::seconds kMediaTimeout{5};
constexpr Testing::PhoneTimers kFaultTimers{.mediaTimeout = kMediaTimeout};

// Both phones see a call whose media service was killed end within this time of the kill
// (the BYE of the server, or their own media time-out) ...
constexpr std::chrono::seconds kCallEndsWithin{35};
// ... and a new call between them is talking within this time of the kill: the starter has
// brought the service back and the phones reach each other through it again.
constexpr std::chrono::seconds kNewCallWithin{30};
// How long the server may take to come back after its manager's process was killed: the
// starter sees the death at its next 5-second check, ends, is started again, and brings up
// the whole start-up tree again under the sanitizers.
constexpr std::chrono::seconds kBackWithin{120};
// How long the server's session time-outs may take to clear what a vanished phone left: the
// media service refreshes a connected call's session 300 s after it connected with a
// re-INVITE, which the vanished phone leaves unanswered until the transaction's 32 s run out
// (sooner when the system's port-unreachable answer fails a retransmission of it); that ends
// its leg, and the PBX ends the call with the phone left. The server keeps sending that phone
// audio meanwhile, so its own media time-out does not end the call first. A margin beyond for
// a loaded machine: more than the 300 s a test may take in CI.
constexpr std::chrono::seconds kClearedWithin{400};
// The phones of those cases talk until the server ends their call: their tone lasts beyond
// that time.
constexpr Testing::PhoneTimers kLastingTimers{.mediaTimeout = kMediaTimeout, .talkFor = kClearedWithin + std::chrono::seconds(60)};

// The call log's end state of a call the server failed ("disconnected, failed").
constexpr std::int32_t kFailedEnd = 0x106;

// The process of the server running the program of that name; -1 when there is none.
pid_t ServerProcessOf(const std::string& program)
{
    const std::vector<pid_t> found = Testing::ServerRun::ServerProcessesOf(program);
    return found.empty() ? -1 : found.front();
}

// The talk of a call the phones have established: both have heard the other for a second.
bool BothHearTalk(const Testing::SoftPhone& a, const Testing::SoftPhone& b)
{
    const auto recordedMs = [](const Testing::SoftPhone& phone) {
        std::error_code ec;
        const std::filesystem::path heard = phone.Heard();
        const auto size = heard.empty() ? 0 : std::filesystem::file_size(heard, ec);
        return ec || size < 44 ? 0.0 : static_cast<double>(size - 44) / 16;
    };
    return Testing::Eventually([&] { return recordedMs(a) >= 1000 && recordedMs(b) >= 1000; }, std::chrono::seconds(30));
}

// The `nth` call of each phone (counted on its own phone, which may be newer than the other).
struct NthCall {
    int alice = 1;
    int bob = 1;
};

// Alice calls bob and bob answers: the call is established on both phones, and both phones
// are hearing the other.
void CallUntilTalking(Testing::AcceptanceServer& server, Testing::SoftPhone& alice, Testing::SoftPhone& bob,
                      NthCall nth, std::chrono::milliseconds patience)
{
    alice.Dial(Testing::kBob.number);
    ASSERT_TRUE(bob.Saw("Incoming call", nth.bob, patience)) << bob.Output() << alice.Output() << server.Diagnostics();
    bob.Answer();
    ASSERT_TRUE(bob.Saw("Call established", nth.bob)) << bob.Output();
    ASSERT_TRUE(alice.Saw("Call established", nth.alice)) << alice.Output();
    ASSERT_TRUE(BothHearTalk(alice, bob)) << alice.Output() << bob.Output() << server.Diagnostics();
}

// Alice hangs up the call they talk in, bob's `bobCalls`-th; both phones end it and bob's
// recording of it (his last) holds alice's tone from his answer on, without drop-outs.
void HangUpAfterTalk(Testing::SoftPhone& alice, Testing::SoftPhone& bob, int bobCalls)
{
    const int aliceEnded = alice.Count(" terminated");
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated", aliceEnded + 1)) << alice.Output();
    EXPECT_TRUE(bob.Saw(" terminated", bobCalls)) << bob.Output();
    Testing::ExpectHeardTalking(bob.HeardSamples(), Testing::kAlice, 0, "bob");
}

// The calls alice's phone has ended, by her or by the server, answered or refused.
int EndedCalls(const Testing::SoftPhone& alice) { return alice.Count(" terminated") + alice.Count("session closed"); }

// Alice calls bob until his phone rings for the `bobRings`-th time, as a user tries again
// after a call the server ended or refused while it was not back yet: after each such end
// she dials anew, until `until`. The number of calls she made; 0 when bob never rang.
int DialUntilRinging(Testing::SoftPhone& alice, const Testing::SoftPhone& bob, int bobRings, Clock::time_point until)
{
    int calls = 0;
    while (Clock::now() < until) {
        const int ended = EndedCalls(alice);
        alice.Dial(Testing::kBob.number);
        ++calls;
        const bool rang = Testing::Eventually(
            [&] { return bob.Count("Incoming call") >= bobRings || EndedCalls(alice) > ended; },
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (bob.Count("Incoming call") >= bobRings) return calls;
        if (!rang) break;
    }
    return 0;
}

// Every conversation of the call log has ended (its end time is set and not before its
// start), and there are `expected` of them (at least that many with `orMore`).
bool EveryConversationEnded(const Testing::AcceptanceServer& server, std::size_t expected, bool orMore = false)
{
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    if (orMore ? logged.size() < expected : logged.size() != expected) return false;
    for (const Testing::LoggedConversation& c : logged)
        if (c.end <= 0 || c.end < c.start) return false;
    return true;
}

std::string ConversationsText(const Testing::AcceptanceServer& server)
{
    std::string text;
    for (const Testing::LoggedConversation& c : server.Conversations())
        text += c.line1 + " " + c.party1 + " -> " + c.line2 + " " + c.party2 + " start " + std::to_string(c.start) +
                " end " + std::to_string(c.end) + " code " + std::to_string(c.disconnectionCode) + "\n";
    return text;
}

// Both phones run and the server took both registrations.
void BothRegistered(const Testing::AcceptanceServer& server, const Testing::SoftPhone& alice, const Testing::SoftPhone& bob)
{
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();
}

// Kill -9 of the media service while alice and bob talk: both phones see the call end, the
// starter brings the service back, and a new call between them talks, all in time.
void MediaServiceKilledMidCall(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress(), kFaultTimers);
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress(), kFaultTimers);
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, alice, bob));
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, bob, {}, std::chrono::seconds(30)));

    const pid_t killed = ServerProcessOf("Voxcore");
    ASSERT_GT(killed, 0) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    const Clock::time_point kill = Clock::now();
    const auto left = [&](std::chrono::seconds limit) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(kill + limit - Clock::now());
    };
    EXPECT_TRUE(alice.Saw(" terminated", 1, left(kCallEndsWithin))) << alice.Output();
    EXPECT_TRUE(bob.Saw(" terminated", 1, left(kCallEndsWithin))) << bob.Output();
    std::printf("the phones ended the call %.1f s after the kill\n",
                std::chrono::duration<double>(Clock::now() - kill).count());

    // The service is back (a new process), the server over it runs again (the starter says
    // so once more, as an administrator watching the run sees it), and a new call talks, all
    // within the time of the kill.
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            const pid_t now = ServerProcessOf("Voxcore");
            return now > 0 && now != killed && server.StartsReported() == 2;
        },
        left(kNewCallWithin)))
        << Testing::ServerRun::ServerProcessesText() << server.Diagnostics();
    std::printf("the server ran again %.1f s after the kill\n",
                std::chrono::duration<double>(Clock::now() - kill).count());
    const int calls = DialUntilRinging(alice, bob, 2, kill + kNewCallWithin);
    ASSERT_GT(calls, 0) << bob.Output() << alice.Output() << server.Diagnostics();
    bob.Answer();
    ASSERT_TRUE(bob.Saw("Call established", 2)) << bob.Output();
    ASSERT_TRUE(BothHearTalk(alice, bob)) << alice.Output() << bob.Output() << server.Diagnostics();
    EXPECT_LE(Clock::now() - kill, kNewCallWithin);
    std::printf("a new call talked %.1f s after the kill, alice's call %d after it\n",
                std::chrono::duration<double>(Clock::now() - kill).count(), calls);
    HangUpAfterTalk(alice, bob, 2);
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

// Kill -9 of the media service mid-call, with phones that keep a call without media for as
// long as it lasts (no media time-out of their own): the service that comes back ends the
// dead call with a BYE to each phone, so neither stays in it, and the call log has it once.
void MediaServiceKilledMidCallByesBothPhones(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, alice, bob));
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, bob, {}, std::chrono::seconds(30)));

    const pid_t killed = ServerProcessOf("Voxcore");
    ASSERT_GT(killed, 0) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    const Clock::time_point kill = Clock::now();
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(kill + kCallEndsWithin - Clock::now());
    };
    EXPECT_TRUE(alice.Saw(" terminated", 1, left())) << alice.Output() << server.Diagnostics();
    EXPECT_TRUE(bob.Saw(" terminated", 1, left())) << bob.Output();
    std::printf("the phones' call was ended %.1f s after the kill\n",
                std::chrono::duration<double>(Clock::now() - kill).count());
    EXPECT_TRUE(Testing::Eventually([] {
        std::error_code none;
        return std::filesystem::is_empty(Platform::StateDir() / "voxcore" / "calls", none) || none;
    })) << "every call kept on the state root is gone";
    // The call log holds the call once, ended (when the media service went, its calls
    // ended as failed).
    EXPECT_TRUE(Testing::Eventually([&] { return EveryConversationEnded(server, 1); }, std::chrono::seconds(30)))
        << ConversationsText(server) << server.Diagnostics();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

// Kill -9 of the manager's process, with both phones registered and idle: the server comes
// back by itself (a new manager, and the starter says the server runs again), a phone that
// registers after it came back is taken (bob's, started anew as after a restart of its own:
// its REGISTER answered 200 with its binding), and a call between them talks. The phones'
// registrations are the media service's, which stays up: alice's holds through the
// manager's restart, and the call she places from it reaches bob at his new binding.
void ManagerKilled(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress(), kFaultTimers);
    std::optional<Testing::SoftPhone> bob(std::in_place, Testing::kBob, server.SipAddress(), kFaultTimers);
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, alice, *bob));

    const pid_t killed = ServerProcessOf("ORB");
    ASSERT_GT(killed, 0) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            const pid_t now = ServerProcessOf("ORB");
            return now > 0 && now != killed && server.StartsReported() == 2;
        },
        kBackWithin))
        << Testing::ServerRun::ServerProcessesText() << server.Diagnostics();
    EXPECT_EQ(bob->Stop(), 0) << bob->Output();
    bob.emplace(Testing::kBob, server.SipAddress(), kFaultTimers);
    ASSERT_TRUE(bob->Registered()) << bob->Output() << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, *bob, {}, std::chrono::seconds(30)));
    HangUpAfterTalk(alice, *bob, 1);
    ASSERT_TRUE(Testing::Eventually([&] { return EveryConversationEnded(server, 1); }, std::chrono::seconds(20)))
        << ConversationsText(server) << server.Diagnostics();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob->Stop(), 0) << bob->Output();
    server.ExpectOrderedStop();
}

// Kill -9 of the manager's process while alice and bob talk: the call logger dies with it,
// with the call in progress. The media service ends the call the manager left (a BYE to each
// phone, which wait for one), the server comes back, and the logger that comes with it logs
// the call once: both connected, ended when the new logger found it left, as a failure.
void ManagerKilledMidCall(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, alice, bob));
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, bob, {}, std::chrono::seconds(30)));

    const pid_t killed = ServerProcessOf("ORB");
    ASSERT_GT(killed, 0) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    EXPECT_TRUE(alice.Saw(" terminated", 1, kCallEndsWithin)) << alice.Output() << server.Diagnostics();
    EXPECT_TRUE(bob.Saw(" terminated", 1, kCallEndsWithin)) << bob.Output();
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            const pid_t now = ServerProcessOf("ORB");
            return now > 0 && now != killed && server.StartsReported() == 2;
        },
        kBackWithin))
        << Testing::ServerRun::ServerProcessesText() << server.Diagnostics();
    EXPECT_TRUE(Testing::Eventually([&] { return EveryConversationEnded(server, 1); }, std::chrono::seconds(30)))
        << ConversationsText(server) << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 1U) << ConversationsText(server);
    EXPECT_EQ(logged[0].line2, server.LineOf(Testing::kBob)) << ConversationsText(server);
    EXPECT_TRUE(logged[0].connected) << ConversationsText(server);
    EXPECT_GE(logged[0].end, logged[0].bothConnected) << ConversationsText(server);
    EXPECT_EQ(logged[0].disconnectionCode, kFailedEnd) << ConversationsText(server);
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

// The server stopped in order (SIGTERM, as Ctrl-C of the run command and the starter's stop)
// while alice and bob talk: the server ends the call itself, each phone gets its BYE (the
// phones wait for one, ending no call by themselves), and the call log holds the call as one
// conversation, both connected and ended, with the normal end state (256) of a call the
// switchboard cleared: nothing of a conversation in progress is lost with the stop.
void OrderedStopMidCall(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, alice, bob));
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, bob, {}, std::chrono::seconds(30)));
    ASSERT_TRUE(server.Conversations().empty()) << ConversationsText(server);

    // The BYEs come while the server stops. The phones are killed once they have them: with
    // the server gone, a phone's own quit would wait out its unanswered de-registration, and
    // the stop is checked to leave no process of the state root behind, the phones' included.
    std::thread stop([&] { server.ExpectOrderedStop(); });
    EXPECT_TRUE(alice.Saw(" terminated", 1, std::chrono::seconds(60))) << alice.Output() << server.Diagnostics();
    EXPECT_TRUE(bob.Saw(" terminated", 1, std::chrono::seconds(60))) << bob.Output();
    EXPECT_EQ(alice.Kill(), 128 + SIGKILL);
    EXPECT_EQ(bob.Kill(), 128 + SIGKILL);
    stop.join();
    EXPECT_EQ(alice.Count("BYE sip:" + Testing::kAlice.number), 1) << "the server's BYE\n" << alice.Output();
    EXPECT_EQ(bob.Count("BYE sip:" + Testing::kBob.number), 1) << "the server's BYE\n" << bob.Output();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 1U) << ConversationsText(server) << server.Diagnostics();
    EXPECT_EQ(logged[0].party1, Testing::FullNameOf(Testing::kAlice) + " <" + Testing::kAlice.number + ">")
        << ConversationsText(server);
    EXPECT_EQ(logged[0].line2, server.LineOf(Testing::kBob)) << ConversationsText(server);
    EXPECT_TRUE(logged[0].connected) << ConversationsText(server);
    EXPECT_GE(logged[0].end, logged[0].bothConnected) << ConversationsText(server);
    EXPECT_EQ(logged[0].disconnectionCode, 256) << ConversationsText(server);
}

// Who vanishes from the call: the phone that placed it or the one that answered.
enum class Vanishing { caller, callee };

// A phone vanishes while alice and bob talk (its baresip killed, it says nothing): the one
// left sees the call end (the server's BYE, once the server's session refresh towards the
// vanished phone has failed), the call log holds the call ended, and the vanished phone
// started anew calls or is called and talks. Each number has two lines of one channel each,
// either of which a phone's new call may come in on: the new call reaches bob only while the
// dead call holds neither of the lines it may take, and a call the dead call left behind
// holding a line shows in the call log as a conversation not ended.
void PhoneVanishesMidCall(const std::optional<std::string>& connectString, Vanishing who)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    std::optional<Testing::SoftPhone> alice(std::in_place, Testing::kAlice, server.SipAddress(), kLastingTimers);
    std::optional<Testing::SoftPhone> bob(std::in_place, Testing::kBob, server.SipAddress(), kLastingTimers);
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, *alice, *bob));
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, *alice, *bob, {}, std::chrono::seconds(30)));

    std::optional<Testing::SoftPhone>& gone = who == Vanishing::caller ? alice : bob;
    const Testing::SoftPhone& stays = who == Vanishing::caller ? *bob : *alice;
    const Testing::PhoneUser user = gone->User();
    EXPECT_EQ(gone->Kill(), 128 + SIGKILL);
    const Clock::time_point kill = Clock::now();
    EXPECT_TRUE(stays.Saw(" terminated", 1, kClearedWithin)) << stays.Output();
    std::printf("%s's call ended %.1f s after %s's phone vanished\n", stays.User().name.c_str(),
                std::chrono::duration<double>(Clock::now() - kill).count(), user.name.c_str());
    EXPECT_TRUE(Testing::Eventually([&] { return EveryConversationEnded(server, 1); }, std::chrono::seconds(20)))
        << ConversationsText(server) << server.Diagnostics();

    // What follows measures the talk again: alone, when the case runs beside another.
    std::optional<Testing::TalkTurn> turn;
    ASSERT_NO_FATAL_FAILURE(turn.emplace());
    gone.reset();
    gone.emplace(user, server.SipAddress(), kFaultTimers);
    ASSERT_TRUE(gone->Registered()) << gone->Output() << server.Diagnostics();
    // Until the server's legs of the dead call have had their time, a line it held may still
    // be taken and the PBX ends a new call for want of one. Alice calls again after each such
    // end, as a user tries again.
    const int bobCalls = who == Vanishing::caller ? 2 : 1;
    const int calls = DialUntilRinging(*alice, *bob, bobCalls, Clock::now() + std::chrono::seconds(60));
    ASSERT_GT(calls, 0) << "a line is still held\n" << alice->Output() << bob->Output() << server.Diagnostics();
    std::printf("bob was reached at alice's call %d after %s came back\n", calls, user.name.c_str());
    bob->Answer();
    ASSERT_TRUE(bob->Saw("Call established", bobCalls)) << bob->Output();
    ASSERT_TRUE(BothHearTalk(*alice, *bob)) << alice->Output() << bob->Output() << server.Diagnostics();
    HangUpAfterTalk(*alice, *bob, bobCalls);
    EXPECT_TRUE(Testing::Eventually(
        // The calls the PBX ended for want of a line may be logged too.
        [&] { return EveryConversationEnded(server, 2, true); },
        std::chrono::seconds(20)))
        << ConversationsText(server);
    EXPECT_EQ(alice->Stop(), 0) << alice->Output();
    EXPECT_EQ(bob->Stop(), 0) << bob->Output();
    server.ExpectOrderedStop();
}

// Alice calls bob twice on one server, hanging up after each talk: the second call rings
// bob and talks like the first. What a vanished phone's case checks last, without the
// vanished phone.
void AliceCallsBobAgain(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress(), kFaultTimers);
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress(), kFaultTimers);
    ASSERT_NO_FATAL_FAILURE(BothRegistered(server, alice, bob));
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, bob, {}, std::chrono::seconds(30)));
    HangUpAfterTalk(alice, bob, 1);
    ASSERT_NO_FATAL_FAILURE(CallUntilTalking(server, alice, bob, {.alice = 2, .bob = 2}, std::chrono::seconds(30)));
    HangUpAfterTalk(alice, bob, 2);
    EXPECT_TRUE(Testing::Eventually([&] { return EveryConversationEnded(server, 2); }, std::chrono::seconds(20)))
        << ConversationsText(server) << server.Diagnostics();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

// A case of this program run in a process of its own (and a process group of its own, which
// the server it starts joins), its output kept in a file; killed with its group when it
// outlives its limit or the test.
class CaseRun {
public:
    CaseRun(std::string name, const std::filesystem::path& output) : name_(std::move(name)), output_(output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string program = "/proc/self/exe", all = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=" + name_;
        char* argv[] = {program.data(), all.data(), filter.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~CaseRun()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    CaseRun(const CaseRun&) = delete;
    CaseRun& operator=(const CaseRun&) = delete;

    // Waits until the case has ended: its exit status, 128 + the signal that ended it, or -1
    // when it did not start or did not end by then (it and its group are then killed).
    int Join(Clock::time_point until)
    {
        if (pid_ <= 0 || pidfd_ < 0) return -1;
        pollfd ended{.fd = pidfd_, .events = POLLIN, .revents = 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            const int n = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (n > 0) break;
            if (n == 0 || errno != EINTR) return -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Name() const { return name_; }
    std::string Output() const
    {
        std::ifstream in(output_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string name_;
    std::filesystem::path output_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

class FaultAcceptanceTest : public Testing::TempStateRootTest {};

// The vanished phone's cases are not among the program's discovered cases: nothing ends the
// call of the phone left before the session refresh towards the vanished one fails, 300 to
// 333 s after the call connected, so a whole case takes longer than the 300 s the other cases
// may take (on this machine the call ended 299-332 s after the phone vanished and a case took
// 316-357 s). The refresh interval and the transaction's time-out are the media service's
// own, with no setting. The build runs one of them on each store, the two side by side in a
// test with a longer limit (FaultAcceptanceLongTest below, tests/CMakeLists.txt); all four run
// with --gtest_also_run_disabled_tests.
// (Alice's call that ended "after about two minutes" in a run was ended by her own phone: its
// audio file had run out.) Once the dead call has ended, the new call reaches bob as the
// second call of AliceCallsBobAgain does.

void OnStore(bool postgresql, const std::function<void(const std::optional<std::string>&)>& scenario)
{
    if (!postgresql) return scenario(std::nullopt);
    Testing::TestPostgresDatabase database;
    scenario(database.ConnectionString());
}

TEST_F(FaultAcceptanceTest, TheMediaServiceKilledMidCallComesBackAndCallsGoOnOnSqlite)
{
    OnStore(false, MediaServiceKilledMidCall);
}
TEST_F(FaultAcceptanceTest, TheMediaServiceKilledMidCallComesBackAndCallsGoOnOnPostgresql)
{
    OnStore(true, MediaServiceKilledMidCall);
}
TEST_F(FaultAcceptanceTest, TheMediaServiceComingBackAfterAKillEndsTheDeadCallWithAByeOnSqlite)
{
    OnStore(false, MediaServiceKilledMidCallByesBothPhones);
}
TEST_F(FaultAcceptanceTest, TheManagerKilledComesBackAndCallsGoOnOnSqlite) { OnStore(false, ManagerKilled); }
TEST_F(FaultAcceptanceTest, TheManagerKilledComesBackAndCallsGoOnOnPostgresql) { OnStore(true, ManagerKilled); }
TEST_F(FaultAcceptanceTest, TheManagerKilledMidCallLeavesTheCallLoggedAsFailedOnSqlite)
{
    OnStore(false, ManagerKilledMidCall);
}
TEST_F(FaultAcceptanceTest, TheManagerKilledMidCallLeavesTheCallLoggedAsFailedOnPostgresql)
{
    OnStore(true, ManagerKilledMidCall);
}
TEST_F(FaultAcceptanceTest, TheServerStoppedMidCallEndsAndLogsTheCallOnSqlite) { OnStore(false, OrderedStopMidCall); }
TEST_F(FaultAcceptanceTest, TheServerStoppedMidCallEndsAndLogsTheCallOnPostgresql) { OnStore(true, OrderedStopMidCall); }
TEST_F(FaultAcceptanceTest, AliceCallsBobAgainAfterTheirCallEndedOnSqlite) { OnStore(false, AliceCallsBobAgain); }
TEST_F(FaultAcceptanceTest, DISABLED_TheCalleesPhoneVanishingMidCallLeavesNoCallBehindOnSqlite)
{
    OnStore(false, [](const auto& store) { PhoneVanishesMidCall(store, Vanishing::callee); });
}
TEST_F(FaultAcceptanceTest, DISABLED_TheCalleesPhoneVanishingMidCallLeavesNoCallBehindOnPostgresql)
{
    OnStore(true, [](const auto& store) { PhoneVanishesMidCall(store, Vanishing::callee); });
}
TEST_F(FaultAcceptanceTest, DISABLED_TheCallersPhoneVanishingMidCallLeavesNoCallBehindOnSqlite)
{
    OnStore(false, [](const auto& store) { PhoneVanishesMidCall(store, Vanishing::caller); });
}
TEST_F(FaultAcceptanceTest, DISABLED_TheCallersPhoneVanishingMidCallLeavesNoCallBehindOnPostgresql)
{
    OnStore(true, [](const auto& store) { PhoneVanishesMidCall(store, Vanishing::caller); });
}

// How much more the cases of the long test weigh with the scheduler than the tests beside
// them (nice values): enough that a loaded machine does not hold up their servers' and
// phones' real-time path, which idles but for their few calls.
constexpr int kBesideTheSuitePriority = -10;

// Two of the vanished phone's cases side by side, each run by this program in a process of its
// own (a network and a state root of its own), so that their long waits for the session
// refresh overlap: the test the build runs for them (tests/CMakeLists.txt). It runs beside the
// rest of the suite, which its five idle minutes would otherwise hold up: the cases, their
// servers and their phones run at a higher priority than the other tests, so that what they
// measure (the talk's drop-outs above all) is their own real-time path and not the load
// beside it. What each does after its wait it does in its turn (Testing::TalkTurn), while the
// other's server idles or has stopped. Each case checks what it checks when it runs alone;
// this one passes when both pass, and prints what each printed.
TEST(FaultAcceptanceLongTest, DISABLED_TheCallersAndTheCalleesPhoneVanishingSideBySide)
{
    // The nice value is the thread's: the processes this thread starts, and all theirs, take it.
    errno = 0;
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, kBesideTheSuitePriority), 0)
        << "raising the cases' priority (needs root): " << std::strerror(errno);
    ASSERT_EQ(::getpriority(PRIO_PROCESS, 0), kBesideTheSuitePriority);
    const char* const cases[] = {"FaultAcceptanceTest.DISABLED_TheCallersPhoneVanishingMidCallLeavesNoCallBehindOnSqlite",
                                 "FaultAcceptanceTest.DISABLED_TheCalleesPhoneVanishingMidCallLeavesNoCallBehindOnPostgresql"};
    // Both cases' own limits, one after the other's turn: beyond them a case hangs.
    constexpr std::chrono::seconds kBothWithin = kClearedWithin + std::chrono::seconds(150);
    Testing::TempDirectory work("vanishing-side-by-side");
    const Testing::ScopedEnv turn("KELVO_ACCEPTANCE_TURN", (work.Path() / "turn").string());
    std::vector<std::unique_ptr<CaseRun>> runs;
    for (const char* name : cases) runs.push_back(std::make_unique<CaseRun>(name, work.Path() / (std::string(name) + ".out")));
    const Clock::time_point until = Clock::now() + kBothWithin;
    for (const auto& run : runs) {
        const int status = run->Join(until);
        std::printf("--- %s (exit status %d)\n%s", run->Name().c_str(), status, run->Output().c_str());
        EXPECT_EQ(status, 0) << run->Name();
    }
}

} // namespace
