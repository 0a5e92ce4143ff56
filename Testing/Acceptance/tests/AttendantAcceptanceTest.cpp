// A caller meets the company's auto attendant through the server the run command starts: the
// administrator has made the installed auto-attendant scenario the system attendant, at its
// own number, with a greeting, a one-digit menu whose first choice is the sales queue, and
// carol as the queue's agent; every call that comes in on the external lines goes to it.
// Alice calls the attendant's number: the attendant answers, her phone plays the greeting and
// then the menu, she presses 1 (a telephone event of her phone) and the attendant puts her into
// the queue; carol is not logged on, so the attendant withdraws her and ends the call, and the
// call log keeps her conversation with the attendant. On SQLite and on a throw-away PostgreSQL cluster. The program runs on a network of its own,
// each case in a process of its own, as root.
#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Media/Wave.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;
const std::filesystem::path kData = KELVO_ACCEPTANCE_DATA;

std::vector<std::int16_t> PromptSamples(const std::filesystem::path& file)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(file, audio, error)) << file << ": " << error;
    return audio.Linear();
}

// How long after the answer the greeting may start in alice's recording: the scenario
// answers, then the menu opens its player; a second is far more than either takes.
constexpr std::size_t kGreetingWithin = 8000;

// The rounds of the installed scenario's menu (its MaxAttempts) before it gives up on a caller
// who chooses nothing.
constexpr int kMenuRounds = 3;

void AliceCallsTheAttendant(const std::optional<std::string>& connectString)
{
    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    Testing::AcceptanceServer server(kBin, connectString);
    const Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                        .greeting = kData / "greeting-8k.wav",
                                        .menu = kData / "menu-8k.wav"};
    // The queue first: its identifier goes into the scenario.
    server.SetAttendant(Testing::kAttendantNumber);
    server.AddAdministration([setup] {
        Testing::AttendantSetup filled = setup;
        if (const int failed = Testing::StoreSalesQueue({Testing::kCarol.name}, filled.queueId)) return failed;
        return Testing::StoreAutoAttendant(filled);
    });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();

    const Platform::DATE before = Platform::CurrentLocalDate();
    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    // The greeting, heard from the answer on.
    const double greetingMs = static_cast<double>(greeting.size()) / 8;
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= greetingMs + 1000 + kGreetingWithin / 8.0; },
                                    std::chrono::seconds(30)))
        << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const std::vector<std::int16_t> heard = alice.HeardSoFar();
    const Testing::PromptMatch match =
        Testing::FindPrompt(std::span(heard).first(std::min(heard.size(), greeting.size() + kGreetingWithin)), greeting);
    std::printf("alice heard the greeting: %s\n", match.Text().c_str());
    EXPECT_GE(match.correlation, Testing::kGreetingHeard) << match.Text();

    // The menu comes after it (the menu block offers it once the caller has let her first
    // time for a digit pass), and she answers it as soon as she has heard it. Her phone records
    // only what it receives, so the menu follows the greeting in the recording at once.
    const std::vector<std::int16_t> menu = PromptSamples(kData / "menu-8k.wav");
    const std::size_t greetingEnd = match.at + greeting.size();
    Testing::PromptMatch offered;
    ASSERT_TRUE(Testing::Eventually([&] {
        const std::vector<std::int16_t> soFar = alice.HeardSoFar();
        if (soFar.size() <= greetingEnd) return false;
        offered = Testing::FindPrompt(std::span(soFar).subspan(greetingEnd), menu);
        return offered.correlation >= Testing::kGreetingHeard && greetingEnd + offered.at + menu.size() <= soFar.size();
    }, std::chrono::seconds(30))) << offered.Text() << alice.Output();
    std::printf("alice heard the menu: %s after the greeting\n", offered.Text().c_str());

    // Her first choice: the sales queue. Carol, its one agent, is not logged on (no desk
    // session of hers can be opened from outside the server), so the attendant puts alice into
    // the queue, finds no agent there, withdraws her again and ends the call: the server
    // hangs up on her before the menu has run its rounds. Without her choice it would offer
    // the menu kMenuRounds times and then hang up.
    alice.Press('1');
    EXPECT_TRUE(alice.Saw(" terminated (duration", 1, std::chrono::seconds(40))) << alice.Output() << server.Diagnostics();
    EXPECT_EQ(alice.Count("BYE sip:" + Testing::kAlice.number), 1) << "the server's BYE\n" << alice.Output();
    const std::vector<std::int16_t> all = alice.HeardSamples();
    ASSERT_GT(all.size(), greetingEnd) << alice.Output();
    int menus = 0;
    for (std::size_t from = greetingEnd; from < all.size(); ++menus) {
        const Testing::PromptMatch round = Testing::FindPrompt(std::span(all).subspan(from), menu);
        if (round.correlation < Testing::kGreetingHeard) break;
        from += round.at + menu.size();
    }
    std::printf("alice heard the menu %d times\n", menus);
    EXPECT_GE(menus, 1);
    EXPECT_LT(menus, kMenuRounds) << "the attendant did not take her digit";

    // The call log: the conversation of the line her call came in on with the attendant's
    // line, the system attendant's virtual line at the number she dialled, answered at once
    // and ended with the call, inside the case.
    const Platform::DATE after = Platform::CurrentLocalDate();
    ASSERT_TRUE(Testing::Eventually([&] { return !Testing::ServiceConversations(server.Store()).empty(); },
                                    std::chrono::seconds(20)))
        << server.Diagnostics();
    EXPECT_TRUE(server.Conversations().empty()) << "no conversation between two parties";
    const std::vector<Testing::LoggedServiceConversation> logged = Testing::ServiceConversations(server.Store());
    ASSERT_EQ(logged.size(), 1u);
    const Testing::LoggedServiceConversation& c = logged[0];
    EXPECT_NE(c.line1, c.line2);
    EXPECT_EQ(c.address1, Testing::kAlice.number);
    EXPECT_EQ(c.line2, Platform::Bstr(Testing::kAttendantService).Utf8());
    EXPECT_EQ(c.address2, Testing::kAttendantNumber);
    EXPECT_TRUE(c.connected);
    constexpr double kSecond = 1.0 / 86400;
    EXPECT_GE(c.start, before - kSecond);
    EXPECT_LE(c.start, c.bothConnected);
    EXPECT_LE(c.bothConnected, c.end);
    EXPECT_LE(c.end, after + kSecond);
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    server.ExpectOrderedStop();
}

class AttendantAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(AttendantAcceptanceTest, AliceHearsTheGreetingAndPressesOneForTheQueueOnSqlite)
{
    AliceCallsTheAttendant(std::nullopt);
}

TEST_F(AttendantAcceptanceTest, AliceHearsTheGreetingAndPressesOneForTheQueueOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    AliceCallsTheAttendant(database.ConnectionString());
}

} // namespace
