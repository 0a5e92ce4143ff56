// A caller meets the company's auto attendant through the server the run command starts: the
// administrator has made the installed auto-attendant scenario the system attendant, at its
// own number, with a greeting, a one-digit menu whose first choice is the sales queue, and
// carol as the queue's agent. Alice, a user of the suite at her extension (added while the
// server runs, as bob and carol are), calls the attendant's number: the attendant answers, her phone plays the greeting and
// then the menu, she presses 1 (a telephone event of her phone) and the attendant puts her into
// the queue; carol is not logged on, so the attendant withdraws her and ends the call, and the
// call log keeps her conversation with the attendant. When carol's desk has logged her on from
// outside the server (through the distributor's connection, as a desktop does), alice waits in
// the queue instead, where carol's desk sees her, until she hangs up. When carol is a user of
// the suite at her phone set and the agent state monitor runs in the server, her desk's
// session is bound to her phone set and the distributor gives alice's call to her once she is
// ready; the distributor's counters and the call log show the queued call, its wait and its
// agent. On SQLite and on a throw-away PostgreSQL cluster. The program runs on a network of
// its own, each case in a process of its own, as root.
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Base/StateRoot.h"
#include "Testing/RunProgram.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Media/Wave.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// The rounds of the installed scenario's menu (its MaxAttempts) before it gives up on a caller
// who chooses nothing.
constexpr int kMenuRounds = 3;

// The server's attendant: the queue "Sales" with carol as its agent, then the scenario with
// the greeting and the menu prompts and that queue (its identifier goes into the scenario),
// the attendant's line at its number, which the users' phones dial.
void SetUpTheAttendant(Testing::AcceptanceServer& server)
{
    const Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                        .greeting = kData / "greeting-8k.wav",
                                        .menu = kData / "menu-8k.wav"};
    server.UseSuiteUsers();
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
    const std::optional<Testing::PromptMatch> heard = Testing::HeardGreeting(alice, greeting);
    ASSERT_TRUE(heard) << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const Testing::PromptMatch match = *heard;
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

// Carol's desktop goes: her session closed and her objects let go, and the process's channel
// to the distributor's process closed, which ends with the server only once no client is
// connected to it.
void LogCarolOff(CarolAtHerDesk& carol)
{
    EXPECT_EQ(carol.desk->Close(), Platform::S_OK);
    carol = {};
    std::shared_ptr<Platform::Ipc::Connection> channel;
    if (Platform::Ipc::Connect("kelvo-surrogate", &channel) == Platform::S_OK) {
        channel->Close();
        channel->Join();
    }
}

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
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= greetingMs + 1000 + Testing::kGreetingWithin / 8.0; },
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

    LogCarolOff(carol);
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    server.ExpectOrderedStop();
}

using Testing::kCarolsDesk;
using Testing::kCarolsExtension;
using Testing::kConnectorNumber;
using Testing::ReadText;
using Testing::StoreAccount;
using Testing::StoreCarolAsAUser;
using Testing::StoreStateMonitor;

// The customer state's name, as the distributor names it.
std::string CustomerStateName(KELvo::Acd::IACDConnection* distributor, KELvo::Acd::IACDCustomerSession* session)
{
    std::int32_t state = 0;
    Platform::Bstr name;
    if (session->get_State(&state) != Platform::S_OK ||
        distributor->GetStateName(state, KELvo::Acd::ACDObjectsType_CustomerSession, &name) != Platform::S_OK)
        return {};
    return name.Utf8();
}

// The run-time counters of a distributor object as a console reads them through its
// statistics: each counter's value by its name; none when they cannot be read.
std::map<std::string, Platform::Variant> CounterValues(KELvo::Acd::IACDRuntimeStatistics* statistics)
{
    std::map<std::string, Platform::Variant> out;
    Platform::Variant table;
    if (!statistics || statistics->get_ValuesWithNames(&table) != Platform::S_OK || !table.IsArray() ||
        table.Array()->Dims() != 2)
        return out;
    for (std::uint32_t i = 0; i < table.Array()->Bounds()[0].cElements; ++i) {
        Platform::Variant name, value;
        const std::int32_t row = static_cast<std::int32_t>(i);
        if (table.Array()->Get({row, 0}, &name) != Platform::S_OK || name.Type() != Platform::VT_BSTR ||
            table.Array()->Get({row, 1}, &value) != Platform::S_OK)
            return {};
        out[name.Str().Utf8()] = value;
    }
    return out;
}

std::map<std::string, Platform::Variant> QueueCounters(KELvo::Acd::IACDQueue* queue)
{
    Platform::ComPtr<KELvo::Acd::IACDRuntimeStatistics> statistics;
    return queue->get_Statistics(statistics.Put()) == Platform::S_OK ? CounterValues(statistics.Get())
                                                                     : std::map<std::string, Platform::Variant>{};
}

std::map<std::string, Platform::Variant> AgentCounters(KELvo::Acd::IACDAgent* agent)
{
    Platform::ComPtr<KELvo::Acd::IACDRuntimeStatistics> statistics;
    return agent->get_Statistics(statistics.Put()) == Platform::S_OK ? CounterValues(statistics.Get())
                                                                     : std::map<std::string, Platform::Variant>{};
}

// The value of a number counter among `counters`, -1 when there is none of that name.
std::int32_t CountOf(const std::map<std::string, Platform::Variant>& counters, const std::string& name)
{
    const auto found = counters.find(name);
    return found != counters.end() && found->second.Type() == Platform::VT_I4 ? found->second.I4() : -1;
}

// A date or a span of dates of the store or the distributor (days), in whole seconds: their
// clocks count whole seconds, and a date read back from the store may be off its second by a
// rounding of the database's.
long long Seconds(double days) { return std::llround(days * 86400); }

// How long alice waits in the queue before carol says she is ready: the distributor's and the
// call log's clocks count whole seconds, on which a wait this long shows as two at least (one
// under a second may show as none); short for the case.
constexpr auto kHeldInQueue = std::chrono::seconds(2);
// How much of the talk carol's phone records before alice hangs up.
constexpr auto kTalk = std::chrono::seconds(3);

// Carol is a user of the suite with a phone set and her SIP phone as her terminal, and the
// sales queue's agent by her account; the agent state monitor runs in the server, and the
// distributor keeps the administrator's run-time counters. Her desk logs her on at her
// workstation: the monitor binds her session to her phone set, at her extension, idle and
// available. Alice calls the attendant and presses 1: she waits in the queue until carol says
// she is ready, and the distributor gives her call to carol, whose SIP phone rings; carol
// answers and they hear each other. The distributor's statistics and the call log show the
// queued call, its wait and its agent.
void AliceIsDistributedToCarol(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.SetAttendant(Testing::kAttendantNumber);
    const std::filesystem::path carolsAccount = Platform::StateDir() / "carol-account";
    const std::filesystem::path salesQueue = Platform::StateDir() / "sales-queue";
    // The user directory works on this computer's own accounts.
    server.AddAdministration([] {
        const Testing::ProgramRun run = Testing::RunProgram((kBin / "kelvo-directory-mode").string(), {"standalone"});
        if (run.exitCode != 0) std::fprintf(stderr, "%s%s", run.out.c_str(), run.err.c_str());
        return run.exitCode == 0 ? 0 : 30;
    });
    server.AddAdministration([carolsAccount] { return StoreAccount(u"Carol", Testing::kCarol.name, carolsAccount); });
    server.AddAdministration([carolsAccount, salesQueue] {
        Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                      .greeting = kData / "greeting-8k.wav",
                                      .menu = kData / "menu-8k.wav"};
        if (const int failed = Testing::StoreSalesQueue({ReadText(carolsAccount)}, setup.queueId)) return failed;
        std::ofstream(salesQueue) << setup.queueId << '\n';
        return Testing::StoreAutoAttendant(setup);
    });
    server.AddAdministration([carolsAccount] { return StoreCarolAsAUser(carolsAccount); });
    server.AddAdministration(StoreStateMonitor);
    server.AddAdministration([] { return Testing::StoreCounters(kData / "sales-counters.xml"); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    Testing::SoftPhone carolsPhone(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(carolsPhone.Ready());
    ASSERT_TRUE(carolsPhone.Registered()) << carolsPhone.Output() << server.Diagnostics();

    using namespace KELvo::Acd;
    CarolAtHerDesk carol;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL, IID_IACDConnection,
                                         carol.distributor.PutVoid()),
              Platform::S_OK);
    ASSERT_EQ(carol.distributor->GetAgentByLoginName(Platform::Bstr::FromUtf8(ReadText(carolsAccount)), carol.agent.Put()),
              Platform::S_OK);
    ASSERT_EQ(carol.distributor->GetQueueByID(Platform::Bstr::FromUtf8(ReadText(salesQueue)), carol.queue.Put()),
              Platform::S_OK);
    // The administrator's counters, before any call.
    EXPECT_EQ(CountOf(QueueCounters(carol.queue.Get()), "Calls Entered"), 0) << server.Diagnostics();
    EXPECT_EQ(CountOf(AgentCounters(carol.agent.Get()), "Calls Connected"), 0);
    ASSERT_EQ(carol.agent->OpenAgentSession(Platform::Bstr(u"Phone"), Platform::Bstr(kCarolsDesk), Platform::VARIANT_FALSE,
                                            carol.desk.Put()),
              Platform::S_OK);
    // The monitor has bound her session to her phone set: the session's address is her
    // extension, and her idle phone set makes her available.
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ASSERT_TRUE(Testing::Eventually([&] {
        return carol.desk->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
    }, std::chrono::seconds(20))) << "her session was not bound to her phone set\n" << server.Diagnostics();
    Platform::Bstr address;
    EXPECT_EQ(carol.desk->get_Address(&address), Platform::S_OK);
    EXPECT_EQ(address.Utf8(), kCarolsExtension);
    ASSERT_EQ(carol.queue->put_DistributionLimit(1), Platform::S_OK);

    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    const double greetingMs = static_cast<double>(greeting.size()) / 8;
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= greetingMs + 1000 + Testing::kGreetingWithin / 8.0; },
                                    std::chrono::seconds(30)))
        << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const Platform::DATE pressed = Platform::CurrentLocalDate();
    alice.Press('1');
    // She waits in the queue for an agent while carol is not ready, and stays in the call.
    std::vector<Platform::ComPtr<IACDCustomerSession>> waiting;
    std::string state;
    ASSERT_TRUE(Testing::Eventually([&] {
        waiting = Waiting(carol.queue.Get());
        if (waiting.size() != 1) return false;
        state = CustomerStateName(carol.distributor.Get(), waiting[0].Get());
        return waiting[0]->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
    }, std::chrono::seconds(20))) << "alice's session: " << waiting.size() << " " << state << "\n" << server.Diagnostics();
    const Platform::DATE seenWaiting = Platform::CurrentLocalDate();
    EXPECT_FALSE(alice.Saw(" terminated (duration", 1, kHeldInQueue)) << "withdrawn from the queue\n" << alice.Output();
    // Carol is ready: the distributor takes alice from the queue for her, its one ready agent.
    const Platform::DATE ready = Platform::CurrentLocalDate();
    std::int32_t readyState = 0;
    ASSERT_EQ(carol.queue->get_AgentAvailableStatus(&readyState), Platform::S_OK);
    ASSERT_EQ(carol.agent->put_State(readyState), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        waiting = Waiting(carol.queue.Get());
        return waiting.size() == 1 && (state = CustomerStateName(carol.distributor.Get(), waiting[0].Get())) == "Distributed";
    }, std::chrono::seconds(20))) << "alice's session: " << waiting.size() << " " << state << "\n" << server.Diagnostics();
    const Platform::DATE seenDistributed = Platform::CurrentLocalDate();
    EXPECT_EQ(carol.desk->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_EQ(available, Platform::VARIANT_FALSE) << "carol is taken by the distribution";
    // The offer rings her phone set, and her phone with it; she answers and they talk until
    // her phone has recorded kTalk of it.
    ASSERT_TRUE(carolsPhone.Saw("Incoming call")) << carolsPhone.Output() << server.Diagnostics();
    carolsPhone.Answer();
    ASSERT_TRUE(carolsPhone.Saw("Call established")) << carolsPhone.Output() << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually([&] { return carolsPhone.HeardMs() >= std::chrono::milliseconds(kTalk).count(); },
                                    std::chrono::seconds(60)))
        << carolsPhone.HeardMs() << " ms recorded\n" << carolsPhone.Output() << server.Diagnostics();

    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(carolsPhone.Saw(" terminated (duration")) << carolsPhone.Output();
    // Carol's recording starts at her answer, alice's at the attendant's; both end at the
    // hang-up, so carol answered that much before the end of alice's recording.
    const std::vector<std::int16_t> aliceHeard = alice.HeardSamples();
    const std::vector<std::int16_t> carolHeard = carolsPhone.HeardSamples();
    ASSERT_FALSE(carolHeard.empty()) << carolsPhone.Output();
    ASSERT_GT(aliceHeard.size(), carolHeard.size()) << alice.Output();
    Testing::ExpectHeardTalking(carolHeard, Testing::kAlice, 0, "carol");
    Testing::ExpectHeardTalking(aliceHeard, Testing::kCarol, aliceHeard.size() - carolHeard.size(), "alice");
    EXPECT_TRUE(Testing::Eventually([&] { return Waiting(carol.queue.Get()).empty(); }, std::chrono::seconds(20)))
        << "her session stays in the queue\n" << server.Diagnostics();

    // The distributor's statistics, as carol's desk reads them: one call entered the queue and
    // waited there from her choice at the earliest until she was distributed at the latest,
    // and at least while the case held her there; carol's agent had one call connected.
    std::map<std::string, Platform::Variant> queueCounters;
    EXPECT_TRUE(Testing::Eventually([&] {
        return CountOf(AgentCounters(carol.agent.Get()), "Calls Connected") == 1 &&
               CountOf(queueCounters = QueueCounters(carol.queue.Get()), "Calls Entered") == 1;
    })) << "carol's agent: " << CountOf(AgentCounters(carol.agent.Get()), "Calls Connected") << " calls connected, the queue: "
        << CountOf(QueueCounters(carol.queue.Get()), "Calls Entered") << " calls entered";
    ASSERT_TRUE(queueCounters.count("Waiting Time"));
    ASSERT_EQ(queueCounters["Waiting Time"].Type(), Platform::VT_DATE);
    const long long waited = Seconds(queueCounters["Waiting Time"].Dt());
    std::printf("alice waited in the queue %lld s (held there %lld s, from her choice to her distribution %lld s)\n", waited,
                Seconds(ready - seenWaiting), Seconds(seenDistributed - pressed));
    EXPECT_GT(waited, 0);
    // The distributor's wait is a difference of two whole-second dates: at least the whole
    // seconds of a span it holds, at most the seconds begun of a span that holds it.
    EXPECT_GE(waited, static_cast<long long>(std::floor((ready - seenWaiting) * 86400)));
    EXPECT_LE(waited, static_cast<long long>(std::ceil((seenDistributed - pressed) * 86400)));

    // The call log. Its system log holds the conversation of the line alice's call came in on
    // with carol's phone set (a proxy line), the party that answered: a two-party
    // conversation that began when carol took the call, after she was ready, connected,
    // ended normally, with the talk in it. Alice's leg carries the number she dialled, the
    // attendant's; the parties by their numbers, carol's by her name and extension.
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    // A conversation is written once its call is over: it ended before it was seen.
    const Platform::DATE written = Platform::CurrentLocalDate();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 1u) << "the conversations with the service lines are in the system log only when it is verbose";
    const Testing::LoggedConversation& c = logged[0];
    EXPECT_EQ(c.lineType1, 2);
    EXPECT_EQ(c.party1, " <" + Testing::kAlice.number + ">");
    EXPECT_EQ(c.called1, Testing::kAttendantNumber);
    EXPECT_EQ(c.lineType2, 24);
    EXPECT_EQ(c.party2, "Carol <" + std::string(kCarolsExtension) + ">");
    EXPECT_EQ(c.called2, "");
    EXPECT_TRUE(c.connected);
    EXPECT_EQ(c.disconnectionCode, 256);
    EXPECT_GE(Seconds(c.start), Seconds(ready));
    EXPECT_LE(Seconds(c.start), Seconds(c.bothConnected));
    EXPECT_LE(Seconds(c.bothConnected), Seconds(c.end));
    EXPECT_LE(Seconds(c.end), Seconds(written));
    // The talk, less the second its whole-second clock may lose.
    EXPECT_GE(Seconds(c.end - c.bothConnected), std::chrono::seconds(kTalk).count() - 1);
    // Its journal, the users' view: alice's conversation with the attendant's line, which
    // answered her before her choice and held her call while she waited in the queue, until
    // carol's line took it; and the distribution's offer to carol, from the call centre's
    // connector line to her phone set, once she was ready. The log's wait, from her choice to
    // carol's taking the call, holds the queue's. Carol answered the offer before the
    // transfer that follows at once: the logger hears of her answer only after it, and still
    // shows the offer connected.
    std::optional<Testing::LoggedServiceConversation> attendant, offer;
    std::vector<Testing::LoggedServiceConversation> journal;
    EXPECT_TRUE(Testing::Eventually([&] {
        journal = Testing::ServiceConversations(server.Store());
        for (const Testing::LoggedServiceConversation& s : journal) {
            if (s.line2 == Platform::Bstr(Testing::kAttendantService).Utf8()) attendant = s;
            if (s.line1 == "ACDConnector" && s.lineType2 == 24) offer = s;
        }
        return attendant && offer;
    }, std::chrono::seconds(20)));
    std::string journalText;
    for (const Testing::LoggedServiceConversation& s : journal)
        journalText += "  " + s.line1 + " <" + s.address1 + "> > " + s.line2 + " <" + s.address2 + ">" +
                       (s.connected ? " connected\n" : " never connected\n");
    std::printf("the journal:\n%s", journalText.c_str());
    ASSERT_TRUE(attendant) << "no conversation with the attendant's line";
    EXPECT_EQ(attendant->address1, Testing::kAlice.number);
    EXPECT_EQ(attendant->address2, Testing::kAttendantNumber);
    EXPECT_TRUE(attendant->connected);
    EXPECT_LE(Seconds(attendant->bothConnected), Seconds(pressed));
    EXPECT_GE(Seconds(attendant->end), Seconds(ready));
    // Both are dates of the one transfer, a second apart at most on the log's clock.
    EXPECT_LE(std::abs(Seconds(attendant->end - c.start)), 1) << "the attendant's line held her until carol's took her";
    // (The queue's wait, of two whole-second dates, may hold one second more than it lasted.)
    EXPECT_GE(Seconds(c.start - pressed), waited - 1);
    ASSERT_TRUE(offer) << "no offer of the distribution to carol's phone set";
    EXPECT_EQ(offer->address1, Platform::Bstr(kConnectorNumber).Utf8());
    EXPECT_EQ(offer->address2, kCarolsExtension);
    EXPECT_GE(Seconds(offer->start), Seconds(ready));
    EXPECT_TRUE(offer->connected) << journalText;
    EXPECT_LE(Seconds(offer->bothConnected), Seconds(offer->end));

    LogCarolOff(carol);
    EXPECT_EQ(carolsPhone.Stop(), 0) << carolsPhone.Output();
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

TEST_F(AttendantAcceptanceTest, AliceIsDistributedToCarolWhoseSessionIsBoundToHerPhoneSetOnSqlite)
{
    AliceIsDistributedToCarol(std::nullopt);
}

TEST_F(AttendantAcceptanceTest, AliceIsDistributedToCarolWhoseSessionIsBoundToHerPhoneSetOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    AliceIsDistributedToCarol(database.ConnectionString());
}

TEST_F(AttendantAcceptanceTest, AliceWaitsInTheQueueWhereCarolsDeskSeesHerOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    AliceWaitsForCarol(database.ConnectionString());
}

} // namespace
