// The stack against sipp on 127.0.0.1: sipp calls the test peer over UDP and TCP, and the
// peer calls sipp; calls are set up in dialogs and ended with BYE either way, and Digest
// challenges are answered either way. Real peers keep real time, so the peer runs on the
// real clock: a request sent before sipp has bound its socket is simply resent by its
// transaction.
//
// Each run is judged by sipp's exit code (its scenario went through, or failed on a
// missing or wrong message or on its time-out) and by the peer's counts. A missing sipp
// fails every case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Testing/SipPeer/SipPeerFixture.h"
#include "Testing/SippRunner.h"
#include "Testing/Wait.h"

namespace {

using Counts = Testing::SipPeerCountMap;
using Testing::Loopback;

std::filesystem::path ScenarioDir() { return SIPP_SCENARIO_DIR; }

class SipPeerSipp : public Testing::SipPeerFixture {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        Testing::SipPeerFixture::SetUp();
    }
};

// sipp calls the peer.
struct CallerCase {
    const char* name;
    const char* scenario;
    const char* transport;
    Counts counts;
    // A message sipp had to drop because it carries no Call-ID, seen in its error file.
    const char* droppedByCaller = nullptr;
    Testing::SipBehaviours behaviours = Testing::DefaultSipBehaviours();
    std::optional<Testing::SipPeerAccount> account = std::nullopt;
    std::size_t dialogCeiling = sip::default_dialog_ceiling;
    // sipp's account for the peer's challenge (-au, -ap).
    std::vector<std::string> sippAccount = {};
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.name; }

class SipPeerSippCaller : public SipPeerSipp, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(SipPeerSippCaller, GoesThroughTheScenario)
{
    const CallerCase& c = GetParam();
    StartPeer({.behaviours = c.behaviours, .dialogCeiling = c.dialogCeiling, .account = c.account});
    Testing::SippRun sipp({.scenario = ScenarioDir() / c.scenario,
        .transport = c.transport,
        .localPort = Testing::FreeLoopbackPort(),
        .remotePort = PeerPort(c.transport == std::string("t1") ? sip::transport_tcp : sip::transport_udp),
        .options = c.sippAccount});
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    ExpectCounts(c.counts);
    if (c.droppedByCaller) {
        EXPECT_NE(sipp.Errors().find(c.droppedByCaller), std::string::npos) << sipp.Report();
    }
}

// The ACK of the 486 finds the INVITE's transaction: the dialog layer never sees it.
const Counts kRangThenBusy{{"new INVITE", 1}, {"answered 180", 1}, {"answered 486", 1}, {"received ACK", 1},
    {"unmatched ACK", 0}};
// The CANCEL is answered by the transaction layer and never reaches the behaviours; the
// INVITE's 487 is theirs, and its ACK finds the INVITE's transaction.
const Counts kRangThenCancelled{{"new INVITE", 1}, {"answered 180", 1}, {"new CANCEL", 0},
    {"cancelled INVITE", 1}, {"answered 487", 1}, {"received ACK", 1}, {"unmatched ACK", 0}};
const Testing::SipBehaviours kRingUntilCancelled{{"INVITE", Testing::SipBehaviour::RingUntilCancelled}};
const Testing::SipBehaviours kAnswerCall{{"INVITE", Testing::SipBehaviour::AnswerCall}};
// The account the peer challenges for, and what sipp answers with: the right password or
// a wrong one.
const Testing::SipPeerAccount kCallerAccount{"kelvo", "peer.test", "kelvo-secret"};
const std::vector<std::string> kRightPassword{"-au", "kelvo", "-ap", "kelvo-secret"};
const std::vector<std::string> kWrongPassword{"-au", "kelvo", "-ap", "wrong-password"};

// A whole call: the 200 goes out once per request (INVITE, BYE) whatever the resends, the
// dialog hands the call the ACK of its 200 once and then the BYE, and nothing is left
// unacknowledged. The ACK of a 2xx is a request of its own: the dialog layer gets it.
const Counts kAnsweredThenHungUp{{"new INVITE", 1}, {"answered 100", 1}, {"answered 180", 1}, {"answered 200", 2},
    {"call got ACK", 1}, {"call got BYE", 1}, {"call lost", 0}, {"in-dialog BYE", 1}};
// The first INVITE is challenged by the stack, the second passes and is answered as above.
const Counts kChallengedThenAnswered{{"new INVITE", 2}, {"challenged INVITE", 1}, {"authenticated INVITE", 1},
    {"answered 180", 1}, {"answered 200", 2}, {"call got ACK", 1}, {"call got BYE", 1}};
// A wrong password never gets through to the behaviour: both INVITEs are challenged.
const Counts kChallengedTwice{{"new INVITE", 2}, {"challenged INVITE", 2}, {"authenticated INVITE", 0},
    {"answered 100", 0}, {"answered 200", 0}, {"call got ACK", 0}};
// No room for a dialog: the INVITE is refused before it rings, and its ACK stays with the
// INVITE's transaction.
const Counts kRefusedForWantOfRoom{{"new INVITE", 1}, {"answered 100", 1}, {"answered 180", 0},
    {"answered 503", 1}, {"unmatched ACK", 0}};

INSTANTIATE_TEST_SUITE_P(Scenarios, SipPeerSippCaller,
    ::testing::Values(CallerCase{"OptionsOverUdp", "options_client.xml", "u1", {{"new OPTIONS", 1}, {"answered 200", 1}}},
        CallerCase{"OptionsOverTcp", "options_client.xml", "t1", {{"new OPTIONS", 1}, {"answered 200", 1}}},
        CallerCase{"InviteRungThenBusyOverUdp", "invite_busy_client.xml", "u1", kRangThenBusy},
        CallerCase{"InviteRungThenBusyOverTcp", "invite_busy_client.xml", "t1", kRangThenBusy},
        CallerCase{"InviteRungThenCancelledOverUdp", "invite_cancel_client.xml", "u1", kRangThenCancelled, nullptr,
            kRingUntilCancelled},
        // The request without Call-ID never reaches the peer's behaviours; its 400 comes
        // back to sipp ahead of the 200 of the well-formed request that follows it.
        CallerCase{"RequestWithoutCallIdGets400", "no_call_id_client.xml", "u1",
            {{"new OPTIONS", 1}, {"answered 200", 1}}, "SIP/2.0 400 Missing Call-ID"},
        CallerCase{.name = "InviteAnsweredThenHungUpOverUdp", .scenario = "invite_call_client.xml", .transport = "u1",
            .counts = kAnsweredThenHungUp, .behaviours = kAnswerCall},
        CallerCase{.name = "InviteAnsweredThenHungUpOverTcp", .scenario = "invite_call_client.xml", .transport = "t1",
            .counts = kAnsweredThenHungUp, .behaviours = kAnswerCall},
        CallerCase{.name = "InviteChallengedThenAnswered", .scenario = "invite_auth_accepted_client.xml",
            .transport = "u1", .counts = kChallengedThenAnswered, .behaviours = kAnswerCall, .account = kCallerAccount,
            .sippAccount = kRightPassword},
        CallerCase{.name = "InviteWithWrongPasswordChallengedAgain", .scenario = "invite_auth_refused_client.xml",
            .transport = "u1", .counts = kChallengedTwice, .behaviours = kAnswerCall, .account = kCallerAccount,
            .sippAccount = kWrongPassword},
        CallerCase{.name = "InviteRefused503WhenTheDialogTableIsFull", .scenario = "invite_unavailable_client.xml",
            .transport = "u1", .counts = kRefusedForWantOfRoom, .behaviours = kAnswerCall, .dialogCeiling = 0}),
    [](const ::testing::TestParamInfo<CallerCase>& info) { return std::string(info.param.name); });

// The peer calls sipp, which answers.
struct AnswererCase {
    const char* name;
    const char* scenario;
    Testing::SipPeerRequest request;
    Counts counts;
    // Once the ACK of sipp's 200 has left, the peer hangs up.
    bool hangUpOnceAcknowledged = false;
};

void PrintTo(const AnswererCase& c, std::ostream* out) { *out << c.name; }

// The account sipp's registrar checks (its realm and password are written in the scenario).
const Testing::SipPeerAccount kRegistrarAccount{"kelvo", "sipp.test", "kelvo-secret"};

class SipPeerSippAnswerer : public SipPeerSipp, public ::testing::WithParamInterface<AnswererCase> {};

TEST_P(SipPeerSippAnswerer, GoesThroughTheScenario)
{
    const AnswererCase& c = GetParam();
    StartPeer();
    const std::uint16_t sippPort = Testing::FreeLoopbackPort();
    Testing::SippRun sipp({.scenario = ScenarioDir() / c.scenario, .localPort = sippPort});
    Testing::SipPeerRequest request = c.request;
    request.destination = Loopback(sip::transport_udp, sippPort);
    bool sent = false;
    ASSERT_TRUE(runtime.Call([&] { sent = peer.Send(request); }));
    ASSERT_TRUE(sent);
    if (c.hangUpOnceAcknowledged) {
        // The BYE leaves after the ACK: sipp takes them only in that order.
        ASSERT_TRUE(peer.WaitFor("sent ACK", 1)) << sipp.Report();
        int calls = 0;
        ASSERT_TRUE(runtime.Call([&] { calls = peer.HangUp(); }));
        EXPECT_EQ(calls, 1);
    }
    // sipp ends once its scenario is through: for an INVITE, once the stack's ACK came.
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Report();
    ExpectCounts(c.counts);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SipPeerSippAnswerer,
    ::testing::Values(AnswererCase{"OptionsDeclined", "options_busy_server.xml", {.method = "OPTIONS"},
                          {{"reported OPTIONS 486", 1}}},
        AnswererCase{"InviteDeclinedAndAcknowledged", "invite_busy_server.xml", {.method = "INVITE"},
            {{"reported INVITE 486", 1}}},
        AnswererCase{"InviteCancelledWhileRinging", "invite_ring_cancel_server.xml",
            {.method = "INVITE", .cancelWhenRinging = true},
            {{"reported CANCEL 200", 1}, {"reported INVITE 487", 1}}},
        // sipp checks that the ACK and the BYE carry its tag; the 200 it resends until the
        // ACK arrives is acknowledged again by the dialog, never reported again.
        AnswererCase{"InviteAnsweredAcknowledgedThenHungUp", "invite_answer_server.xml", {.method = "INVITE"},
            {{"reported INVITE 180", 1}, {"reported INVITE 200", 1}, {"reported BYE 200", 1},
                {"ended undialled 2xx", 0}},
            true},
        // sipp challenges the REGISTER and checks the answer: 200 when it is right, 403
        // when not; the 401 itself never reaches the peer. (What was sent is not counted
        // here: a request sent before sipp has bound its socket is resent.)
        AnswererCase{"RegisterChallengedAndAnswered", "register_challenge_server.xml",
            {.method = "REGISTER", .account = kRegistrarAccount},
            {{"reported REGISTER 200", 1}, {"reported REGISTER 401", 0}}},
        AnswererCase{"RegisterWithWrongPasswordForbidden", "register_challenge_server.xml",
            {.method = "REGISTER", .account = Testing::SipPeerAccount{"kelvo", "sipp.test", "not-the-secret"}},
            {{"reported REGISTER 403", 1}, {"reported REGISTER 200", 0}}}),
    [](const ::testing::TestParamInfo<AnswererCase>& info) { return std::string(info.param.name); });

// The program the benchmarks run: it names the listeners it opened, answers sipp, and on
// SIGTERM stops and prints its counts.
TEST(SipPeerProgram, AnswersSippAndReportsItsCountsOnTerm)
{
    ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
    std::string program = SIP_PEER_PROGRAM;
    std::string listen = "--listen";
    std::string where = "udp:127.0.0.1:0";
    char* argv[] = {program.data(), listen.data(), where.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Testing::ChildProcess child([&](int) {
        if (::dup2(out[1], STDOUT_FILENO) < 0)
            return 126;
        ::execv(argv[0], argv);
        return 127;
    });
    ::close(out[1]);

    // Its output up to the end of the text `until`, or all of it when `until` is empty;
    // bounded by the patience.
    std::string text;
    auto readUntil = [&](std::string_view until) {
        const auto deadline = std::chrono::steady_clock::now() + Testing::kPatience;
        while (until.empty() || text.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            char buffer[512];
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                return false;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                return until.empty();
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const bool listening = readUntil("\n");
    ASSERT_TRUE(listening) << text;
    const std::string prefix = "listening udp 127.0.0.1:";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(prefix.size())));

    Testing::SippRun sipp({.scenario = ScenarioDir() / "options_client.xml",
        .localPort = Testing::FreeLoopbackPort(),
        .remotePort = port});
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();

    ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
    EXPECT_TRUE(readUntil({}));
    ::close(out[0]);
    EXPECT_EQ(child.Join(), 0);
    EXPECT_NE(text.find("count new OPTIONS 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("count answered 200 1\n"), std::string::npos) << text;
}

} // namespace
