// A caller meets the company's auto attendant through the server the run command starts: the
// administrator has made the installed auto-attendant scenario the system attendant, at its
// own number, with a greeting, a one-digit menu whose first choice is the sales queue, and
// carol as the queue's agent; every call that comes in on the external lines goes to it.
// Alice calls the attendant's number: the attendant answers, her phone plays the greeting and
// then the menu, she presses 1 (a telephone event of her phone) and the attendant puts her into
// the queue; carol is not logged on, so the attendant withdraws her and ends the call, and the
// call log keeps her conversation with the attendant. When carol's desk has logged her on from
// outside the server (through the distributor's connection, as a desktop does), alice waits in
// the queue instead, where carol's desk sees her, until she hangs up. On SQLite and on a
// throw-away PostgreSQL cluster. The program runs on a network of its own, each case in a
// process of its own, as root.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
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

// The server's attendant: the queue "Sales" with carol as its agent, then the scenario with
// the greeting and the menu prompts and that queue (its identifier goes into the scenario),
// the attendant's line at its number.
void SetUpTheAttendant(Testing::AcceptanceServer& server)
{
    const Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                        .greeting = kData / "greeting-8k.wav",
                                        .menu = kData / "menu-8k.wav"};
    server.SetAttendant(Testing::kAttendantNumber);
    server.AddAdministration([setup] {
        Testing::AttendantSetup filled = setup;
        if (const int failed = Testing::StoreSalesQueue({Testing::kCarol.name}, filled.queueId)) return failed;
        return Testing::StoreAutoAttendant(filled);
    });
}

void AliceCallsTheAttendant(const std::optional<std::string>& connectString)
{
    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    Testing::AcceptanceServer server(kBin, connectString);
    SetUpTheAttendant(server);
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

    // Her first choice: the sales queue. Carol, its one agent, is not logged on (the next
    // cases log her on), so the attendant puts alice into the queue, finds no agent there, withdraws her again and ends the call: the server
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

// Carol at her desk, as her desktop logs her on through the distributor's connection from a
// process of its own (here the test's): her agent session, and the queues she is an agent of.
struct CarolAtHerDesk {
    Platform::ComPtr<KELvo::Acd::IACDConnection> distributor;
    Platform::ComPtr<KELvo::Acd::IACDAgent> agent;
    Platform::ComPtr<KELvo::Acd::IACDAgentSession> desk;
    Platform::ComPtr<KELvo::Acd::IACDQueue> queue;
};

void LogCarolOn(CarolAtHerDesk& carol)
{
    using namespace KELvo::Acd;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL, IID_IACDConnection,
                                         carol.distributor.PutVoid()),
              Platform::S_OK);
    ASSERT_EQ(carol.distributor->GetAgentByLoginName(Platform::Bstr::FromUtf8(Testing::kCarol.name), carol.agent.Put()),
              Platform::S_OK);
    Platform::ComPtr<IACDQueueCollection> queues;
    std::int32_t count = 0;
    ASSERT_EQ(carol.agent->get_Queues(queues.Put()), Platform::S_OK);
    ASSERT_EQ(queues->get_Count(&count), Platform::S_OK);
    // Her personal queue (the administrator's session gives every agent one) and the sales queue.
    for (std::int32_t i = 0; i < count && !carol.queue; ++i) {
        Platform::ComPtr<IACDQueue> queue;
        Platform::Bstr name;
        if (queues->get_Item(i, queue.Put()) == Platform::S_OK && queue &&
            queue->get_DisplayName(&name) == Platform::S_OK && name.Utf8() == Testing::kSalesQueueName)
            carol.queue = queue;
    }
    ASSERT_TRUE(carol.queue) << "carol is no agent of the sales queue (" << count << " queues)";
    ASSERT_EQ(carol.agent->OpenAgentSession(Platform::Bstr(u"Phone"), Platform::Bstr(), Platform::VARIANT_FALSE,
                                            carol.desk.Put()),
              Platform::S_OK);
}

// The callers of the queue, as the distributor keeps them.
std::vector<Platform::ComPtr<KELvo::Acd::IACDCustomerSession>> Waiting(KELvo::Acd::IACDQueue* queue)
{
    std::vector<Platform::ComPtr<KELvo::Acd::IACDCustomerSession>> out;
    Platform::ComPtr<KELvo::Acd::IACDCustomerSessionCollection> sessions;
    std::int32_t count = 0;
    if (queue->get_Sessions(sessions.Put()) != Platform::S_OK || sessions->get_Count(&count) != Platform::S_OK)
        return out;
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::ComPtr<KELvo::Acd::IACDCustomerSession> session;
        if (sessions->get_Item(i, session.Put()) == Platform::S_OK && session) out.push_back(session);
    }
    return out;
}

// How long alice waits in the queue before she hangs up: long enough that a caller the
// attendant withdrew (as it does when no agent is logged on) would have had the server's BYE
// many times over, and short for the case.
constexpr auto kWaitInQueue = std::chrono::seconds(5);

// Carol is logged on at her desk from outside the server, through the distributor's
// connection, but takes no calls yet: the attendant puts alice into the queue and she waits
// there, where carol's desk sees her; she hangs up and leaves the queue.
void AliceWaitsForCarol(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    SetUpTheAttendant(server);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    CarolAtHerDesk carol;
    ASSERT_NO_FATAL_FAILURE(LogCarolOn(carol));
    EXPECT_TRUE(Waiting(carol.queue.Get()).empty());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();

    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    // Her choice once she has heard the greeting and the menu has begun.
    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    const double greetingMs = static_cast<double>(greeting.size()) / 8;
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= greetingMs + 1000 + kGreetingWithin / 8.0; },
                                    std::chrono::seconds(30)))
        << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const Platform::DATE pressed = Platform::CurrentLocalDate();
    alice.Press('1');

    // The distributor that carol's desk reaches holds alice's call in the queue: the engine of
    // the server's attendant, not one of the desk's own.
    std::vector<Platform::ComPtr<KELvo::Acd::IACDCustomerSession>> waiting;
    ASSERT_TRUE(Testing::Eventually([&] { return !(waiting = Waiting(carol.queue.Get())).empty(); },
                                    std::chrono::seconds(20)))
        << "alice never reached the queue carol sees\n" << alice.Output() << server.Diagnostics();
    ASSERT_EQ(waiting.size(), 1u);
    const Platform::ComPtr<KELvo::Acd::IACDCustomerSession> session = waiting[0];
    Platform::Bstr id;
    Platform::DATE entered = 0;
    ASSERT_EQ(session->get_SessionID(&id), Platform::S_OK);
    ASSERT_EQ(session->get_StartTime(&entered), Platform::S_OK);
    constexpr double kSecond = 1.0 / 86400;
    EXPECT_GE(entered, pressed - kSecond) << "the session began with her choice";
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    EXPECT_TRUE(Testing::Eventually([&] {
        return session->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
    })) << "she waits for an agent";
    std::int32_t position = 0;
    EXPECT_EQ(session->get_Position(&position), Platform::S_OK);
    std::printf("alice waits in the queue: customer session %s, position %d\n", id.Utf8().c_str(), position);

    // She stays in the queue, and in the call, while nobody takes her.
    EXPECT_FALSE(alice.Saw(" terminated (duration", 1, kWaitInQueue)) << "withdrawn from the queue\n" << alice.Output();
    waiting = Waiting(carol.queue.Get());
    ASSERT_EQ(waiting.size(), 1u) << server.Diagnostics();
    Platform::Bstr still;
    EXPECT_EQ(waiting[0]->get_SessionID(&still), Platform::S_OK);
    EXPECT_EQ(still.View(), id.View());

    // She gives up: her session leaves the queue.
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(Testing::Eventually([&] { return Waiting(carol.queue.Get()).empty(); }, std::chrono::seconds(20)))
        << "her session stays in the queue\n" << server.Diagnostics();
    Platform::DATE ended = 0;
    EXPECT_EQ(session->get_EndTime(&ended), Platform::S_OK);
    EXPECT_GE(ended, entered + std::chrono::duration<double>(kWaitInQueue).count() * kSecond)
        << "she waited in the queue until she hung up";

    // The call log: her conversation with the attendant, which lasted while she waited.
    ASSERT_TRUE(Testing::Eventually([&] { return !Testing::ServiceConversations(server.Store()).empty(); },
                                    std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedServiceConversation> logged = Testing::ServiceConversations(server.Store());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].address1, Testing::kAlice.number);
    EXPECT_EQ(logged[0].address2, Testing::kAttendantNumber);
    EXPECT_GE(logged[0].end, entered + std::chrono::duration<double>(kWaitInQueue).count() * kSecond);

    EXPECT_EQ(carol.desk->Close(), Platform::S_OK);
    carol = {};
    // Her desktop goes: the distributor's process ends with the server only once no client is
    // connected to it.
    std::shared_ptr<Platform::Ipc::Connection> channel;
    if (Platform::Ipc::Connect("kelvo-surrogate", &channel) == Platform::S_OK) {
        channel->Close();
        channel->Join();
    }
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

namespace {

TEST_F(AttendantAcceptanceTest, AliceWaitsInTheQueueWhereCarolsDeskSeesHerOnSqlite) { AliceWaitsForCarol(std::nullopt); }

TEST_F(AttendantAcceptanceTest, AliceWaitsInTheQueueWhereCarolsDeskSeesHerOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    AliceWaitsForCarol(database.ConnectionString());
}

} // namespace
