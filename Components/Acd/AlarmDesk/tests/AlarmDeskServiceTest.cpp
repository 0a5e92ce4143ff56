// The alert service object: start and the stored configuration, evaluation on counter
// changes, registrations and predicted crossings, the comparison of configurations, the
// counters followed and let go, and the subscribers with their replay and delivery rules.
#include "Components/Acd/AlarmDesk/tests/AlarmDeskFixture.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"

#include <thread>

namespace {

using namespace AlarmDeskTesting;
namespace Ids = KELvo::Acd;

using ServiceStart = AlarmDeskFixture;

// Replaces the whole subtree, so a second call for the same key leaves none of the earlier values.
// The asserts need a function returning void, and a failed one leaves only this helper: the
// calling test runs on.
void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    // The result is not checked, so a key that did not exist yet is no failure. The create that
    // follows is the step that has to succeed.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(KELvo::SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

TEST_F(ServiceStart, StartsOnceAndAnswersNotStartedBefore)
{
    // With false the service is made but not started, so both configuration calls are refused with
    // 0x80040800 until Start has succeeded.
    MakeService(false);
    Bstr text;
    EXPECT_EQ(m_service->get_ConfigXML(&text), static_cast<HRESULT>(0x80040800));
    EXPECT_EQ(m_service->put_ConfigXML(Bstr(Configuration({}))), static_cast<HRESULT>(0x80040800));
    EXPECT_EQ(m_service->Start(), Platform::S_OK);
    // A second start is refused and adds nothing: the supervisor still counts one monitor
    // afterwards.
    EXPECT_EQ(m_service->Start(), Platform::E_FAIL);
    EXPECT_EQ(m_supervisor->Monitors(), 1u);
}

TEST_F(ServiceStart, AFailingConnectionLeavesItStoppedToBeStartedAgain)
{
    int attempts = 0;
    // Start calls this connector on each attempt and passes its failure code on unchanged. The
    // first call fails and the second hands over the connection, so the second Start shows that a
    // failed one left no "started" mark behind.
    m_service = CAlarmDesk::Make([&](ComPtr<IACDConnection>* out) {
        if (++attempts == 1) return static_cast<HRESULT>(0x80070005);
        *out = ComPtr<IACDConnection>(m_connection.Get());
        return Platform::S_OK;
    });
    EXPECT_EQ(m_service->Start(), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(m_service->Start(), Platform::S_OK);
}

TEST_F(ServiceStart, AnEmptyStoredConfigurationRaisesNothingUntilOneIsPut)
{
    MakeService();
    auto sink = Subscribe();
    auto counter = StandInCounter::Make(Variant(15));
    m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{u"Waiting", counter.Get()}});
    // The counter is followed although no clause names it yet. Its value 16 and time are what the
    // configuration put later is evaluated against.
    counter->Change(Variant(16), 0, kDay);
    Bstr text;
    EXPECT_EQ(m_service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_TRUE(text.Empty());
    EXPECT_EQ(sink->Calls(), 0);

    const std::u16string configuration = Configuration(Counter(u"Waiting", {{u"Red", 10, 20}}));
    // Putting a configuration evaluates the counters already followed, without waiting for a
    // change: 16 lies in 10 to 20, so Red goes on.
    EXPECT_EQ(m_service->put_ConfigXML(Bstr(configuration)), Platform::S_OK);
    ASSERT_TRUE(sink->WaitCalls(1));
    // A line reads: on (1) or off (0), alert type, colour, parent type/parent id/counter name,
    // value, time. Type 3 is the queue, and 46000 is the time of the last change, not that of the
    // put.
    EXPECT_EQ(sink->Lines(), std::vector<std::string>{"1 Red 255 3/q1/Waiting 16 @46000"});
    EXPECT_EQ(m_service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), configuration);
}

TEST_F(ServiceStart, TheStoredConfigurationIsEvaluatedOnEveryChange)
{
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})), u"Waiting", Variant(12));
    auto sink = Subscribe();
    // The alert was already on at 12 when the sink subscribed, so this first call is the replay.
    // Waiting for it keeps it ahead of the changes below. WaitCalls takes the total since the
    // start, not the number still to come.
    ASSERT_TRUE(sink->WaitCalls(1));
    counter->Change(Variant(25), 0, kDay + 1);
    ASSERT_TRUE(sink->WaitCalls(2));
    // 26 is outside the range just as 25 was, so the state stays off and nothing is sent. The
    // third call therefore belongs to 13, which turns the alert on again.
    counter->Change(Variant(26), 0, kDay + 2);
    counter->Change(Variant(13), 0, kDay + 3);
    ASSERT_TRUE(sink->WaitCalls(3));
    EXPECT_EQ(sink->Lines(), (std::vector<std::string>{"1 Red 255 3/q1/Waiting 12 @46000", "0 Red 255 3/q1/Waiting 25 @46001",
                                                       "1 Red 255 3/q1/Waiting 13 @46003"}));
}

TEST_F(ServiceStart, AConfigurationThatDoesNotLoadIsStoredTurnsEveryAlertOffAndIsLogged)
{
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})), u"Waiting", Variant(12));
    auto sink = Subscribe();
    ASSERT_TRUE(sink->WaitCalls(1));
    // Empties the log so that the single event counted below can only come from the put.
    m_events->Clear();
    // The root element is never closed, so the load fails, yet the put answers S_OK. The failure
    // shows in the log and in the active alert going off, sent with the counter's last value and
    // time.
    EXPECT_EQ(m_service->put_ConfigXML(Bstr(u"<Configuration><Node Name=\"QU\"/>")), Platform::S_OK);
    ASSERT_TRUE(sink->WaitCalls(2));
    EXPECT_EQ(sink->Lines().back(), "0 Red 255 3/q1/Waiting 12 @46000");
    EXPECT_EQ(LoadingEvents(), 1u);
    Bstr text;
    EXPECT_EQ(m_service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"<Configuration><Node Name=\"QU\"/>");
}

TEST_F(ServiceStart, APlainUserMayReadTheConfigurationButNotReplaceIt)
{
    StoreConfiguration(Configuration({}));
    MakeService();
    const auto user = Platform::Security::Token::ForIds(1001, 5001, {});
    // The calls on this thread count as this user's for as long as the scope object lives. The
    // administrator's scope further down is nested inside it and takes precedence until it ends.
    KELvo::Security::CPeerTokenScope call(user);
    Bstr text;
    EXPECT_EQ(m_service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), Configuration({}));
    EXPECT_EQ(m_service->put_ConfigXML(Bstr(u"<Configuration/>")), Platform::E_ACCESSDENIED);
    // The refused put must not have touched the stored text, so it is read again.
    EXPECT_EQ(m_service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), Configuration({}));
    // An administrator may.
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"}});
    // Identities ties each name to a group, 5001 for users and 5002 for administrators, and Roles
    // gives each role the name that fills it. The user's token carries group 5001, so the put that
    // follows is still refused.
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}});
    EXPECT_EQ(m_service->put_ConfigXML(Bstr(u"<Configuration/>")), Platform::E_ACCESSDENIED);
    const auto admin = Platform::Security::Token::ForIds(1006, 5002, {});
    KELvo::Security::CPeerTokenScope adminCall(admin);
    EXPECT_EQ(m_service->put_ConfigXML(Bstr(u"<Configuration/>")), Platform::S_OK);
    EXPECT_EQ(m_service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"<Configuration/>");
}

using Evaluation = AlarmDeskFixture;

// Value 5 rising at 2 per second towards Min 10: the timer comes 3000 ms later and finds the
// counter at 11.
TEST_F(Evaluation, AnAlertFiresAtThePredictedCrossingAndHalfASecond)
{
    // The crossing is (10 - 5) / 2 = 2.5 s away, and the added half second makes 3000 ms. A Max of
    // -1 sets no upper bound.
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Talk", {{u"Red", 10, -1}})), u"Talk", Variant(5), 2);
    auto sink = Subscribe();
    // Set alters the value without announcing a change, so only the timer can find the 11.
    counter->Set(Variant(11), 2);
    // The timer's thread takes the clock's move; a due timer would run at once.
    Clock().advance(std::chrono::milliseconds(2999));
    // The 200 ms are real time, while the service's clock stands 1 ms short of the timer. This
    // gives a timer that fires early the chance to show itself.
    EXPECT_FALSE(sink->WaitCalls(1, std::chrono::milliseconds(200)));
    Clock().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(sink->WaitCalls(1));
    ASSERT_EQ(sink->Lines().size(), 1u);
    // The 23 characters end just before the time, which is left out of the comparison.
    EXPECT_EQ(sink->Lines()[0].substr(0, 23), "1 Red 255 3/q1/Talk 11 ");
}

// Registration's time is the local time when the counter's rate has a time stamp, else 0.
TEST_F(Evaluation, ACounterWithoutARateTimeStampIsEvaluatedAtTimeZero)
{
    // The second argument holds the counters of the global scope, which have no parent. With Min
    // -1 there is no lower bound, so 7 is active below 100.
    StoreConfiguration(Configuration({}, Counter(u"Calls", {{u"Blue", -1, 100}})));
    MakeService();
    // The sink subscribes before the counter is reported, so the call comes from the registration
    // itself and not from a replay.
    auto sink = Subscribe();
    auto counter = StandInCounter::Make(Variant(7));
    m_supervisor->Report(Bstr(), ACDObjectsType_Global, {{u"Calls", counter.Get()}});
    ASSERT_TRUE(sink->WaitCalls(1));
    EXPECT_EQ(sink->Lines(), std::vector<std::string>{"1 Blue 16711680 4/(null)/Calls 7 @0"});
}

TEST_F(Evaluation, ComparingConfigurationsTellsTheChangesTheClauseRuleGives)
{
    const struct {
        const char* golden;
        std::u16string before, after;
        const char16_t* counterName;
        int value;
        // When set, the counter is reported only after the new configuration is in place, so its
        // clause has to wait for a counter that does not exist yet.
        bool reportAfterPut;
    } cases[] = {
        {"apply-type-changed", Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})),
         Configuration(Counter(u"Waiting", {{u"Blue", 10, 20}})), u"Waiting", 12, false},
        {"apply-clauses-removed", Configuration(Counter(u"Waiting", {{u"Red", 10, 20}, {u"Blue", 30, 40}})),
         Configuration({}), u"Waiting", 12, false},
        {"apply-key-without-counter", Configuration({}), Configuration(Counter(u"Later", {{u"Red", 10, 20}})), u"Later",
         15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        StoreConfiguration(c.before);
        MakeService();
        auto counter = StandInCounter::Make(Variant(c.value));
        if (!c.reportAfterPut) m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{c.counterName, counter.Get()}});
        auto sink = Subscribe();
        // A counter reported before the subscription has one active alert at 12, which is
        // replayed. In the second case Blue, from 30 to 40, is off and adds nothing.
        const int replayed = c.reportAfterPut ? 0 : 1;
        ASSERT_TRUE(sink->WaitCalls(replayed));
        // Drops the replayed line but not the count of calls, which is why the wait below adds the
        // replayed calls to the expected ones.
        sink->Clear();
        EXPECT_EQ(m_service->put_ConfigXML(Bstr(c.after)), Platform::S_OK);
        if (c.reportAfterPut) m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{c.counterName, counter.Get()}});
        const auto golden = Golden(c.golden);
        ASSERT_TRUE(sink->WaitCalls(replayed + static_cast<int>(golden.size())));
        EXPECT_EQ(sink->Lines(), golden);
        m_service = nullptr;
    }
}

using Registry = AlarmDeskFixture;

TEST_F(Registry, ACounterReportedTwiceStaysWithItsFirstSubscription)
{
    StoreConfiguration(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})));
    MakeService();
    auto first = StandInCounter::Make(Variant(1));
    auto second = StandInCounter::Make(Variant(15));
    m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{u"Waiting", first.Get()}});
    // Same id, type and name give the same key, so the second object is not subscribed to. Its 15
    // would be in range, so evaluating it would show as an extra line.
    m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{u"Waiting", second.Get()}});
    EXPECT_EQ(first->Subscribers(), 1u);
    EXPECT_EQ(second->Subscribers(), 0u);
    auto sink = Subscribe();
    second->Change(Variant(16), 0, kDay);
    first->Change(Variant(11), 0, kDay);
    ASSERT_TRUE(sink->WaitCalls(1));
    EXPECT_EQ(sink->Lines(), std::vector<std::string>{"1 Red 255 3/q1/Waiting 11 @46000"});
}

TEST_F(Registry, ADeletedQueueTakesItsCountersAndTheirChangesReachNoEvaluation)
{
    StoreConfiguration(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}}) + Counter(u"Talk", {{u"Blue", 10, 20}})));
    MakeService();
    auto waiting = StandInCounter::Make(Variant(1));
    auto talk = StandInCounter::Make(Variant(1));
    auto agentCounter = StandInCounter::Make(Variant(1));
    m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{u"Waiting", waiting.Get()}, {u"Talk", talk.Get()}});
    // The agent's counter shares the name Talk with one of the queue's. Deleting the queue must go
    // by parent and type, not by counter name.
    m_supervisor->Report(Bstr(u"a1"), ACDObjectsType_Agent, {{u"Talk", agentCounter.Get()}});
    m_supervisor->Deleted(Bstr(u"q1"), ACDObjectsType_Queue);
    EXPECT_EQ(waiting->Subscribers(), 0u);
    EXPECT_EQ(talk->Subscribers(), 0u);
    EXPECT_EQ(agentCounter->Subscribers(), 1u);
    EXPECT_FALSE(m_service->FindCounter(m_service->MakeCounterKey(u"q1", ACDObjectsType_Queue, u"Waiting")));
    // Deleting the global object, which has a null id, must not be taken as deleting every parent.
    m_supervisor->Deleted(Bstr(), ACDObjectsType_Global);
    EXPECT_EQ(agentCounter->Subscribers(), 1u);
}

// Registrations, subscriptions and the clearing of the registry run against each other
// without waiting for one another for ever; after the clearing no counter is followed.
TEST_F(Registry, RegistrationSubscriptionAndClearingRunTogether)
{
    // The range covers every value used, 0 to 300, so each followed counter has an active alert
    // and notifications run alongside the registrations.
    StoreConfiguration(Configuration(Counter(u"Waiting", {{u"Red", 0, 1000}})));
    MakeService();
    constexpr int kCounters = 300;
    std::vector<ComPtr<StandInCounter>> counters;
    for (int i = 0; i < kCounters; ++i) counters.push_back(StandInCounter::Make(Variant(i)));
    Testing::Gate halfway;
    std::thread registering([&] {
        for (int i = 0; i < kCounters; ++i) {
            // Opens the gate at the hundredth counter, so that the clearing starts with
            // registrations both behind it and still to come.
            if (i == kCounters / 3) halfway.Open();
            // Even numbers get a queue each, while all odd ones share q1. The run thus mixes 150
            // separate keys with 150 reports competing for one.
            const std::string id = "q" + std::to_string(i % 2 ? 1 : i);
            m_supervisor->Report(Bstr(std::u16string(id.begin(), id.end())), ACDObjectsType_Queue,
                                 {{u"Waiting", counters[i].Get()}});
            counters[i]->Change(Variant(i + 1), 0, kDay);
        }
    });
    std::vector<ComPtr<RecordingAlertSink>> sinks;
    std::thread subscribing([&] {
        for (int i = 0; i < 50; ++i) sinks.push_back(Subscribe());
    });
    ASSERT_TRUE(halfway.Wait());
    m_service->Clear();
    registering.join();
    subscribing.join();
    // Checked only after both threads have ended, so a registration that overlapped the clearing
    // must not have left a subscription either.
    for (const auto& c : counters) EXPECT_EQ(c->Subscribers(), 0u);
    EXPECT_EQ(m_supervisor->Monitors(), 0u);
}

// The last reference goes while a counter's change is being evaluated: the evaluation keeps
// the service until its notification has been posted, and the subscriber still gets it.
TEST_F(Registry, AChangeInProgressKeepsTheServiceItsLastClientLetGo)
{
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})), u"Waiting", Variant(1));
    auto sink = Subscribe();
    Testing::Gate gate;
    counter->HoldNextValueReadAt(&gate);
    std::thread changing([&] { counter->Change(Variant(12), 0, kDay); });
    // The evaluation has to be inside its value read before the reference is dropped. Otherwise
    // the service could go before the change reached it.
    ASSERT_TRUE(counter->WaitValueReadHeld());
    m_service = nullptr;
    gate.Open();
    changing.join();
    ASSERT_TRUE(sink->WaitCalls(1));
    EXPECT_EQ(sink->Lines(), std::vector<std::string>{"1 Red 255 3/q1/Waiting 12 @46000"});
    // The subscription ends when the service itself goes, which may be shortly after the
    // notification arrives, hence the polling.
    EXPECT_TRUE(Testing::Eventually([&] { return counter->Subscribers() == 0; })) << "the service went after it";
}

using Subscribers = AlarmDeskFixture;

TEST_F(Subscribers, ANewSubscriberHearsTheActiveQueueAlertAtOnce)
{
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}, {u"Blue", 30, 40}})), u"Waiting", Variant(12));
    auto first = Subscribe();
    ASSERT_TRUE(first->WaitCalls(1));
    EXPECT_EQ(first->Lines(), std::vector<std::string>{"1 Red 255 3/q1/Waiting 12 @46000"});
    auto second = Subscribe();
    ASSERT_TRUE(second->WaitCalls(1));
    EXPECT_EQ(second->Lines(), first->Lines());
    // The replay goes to the new subscriber alone; the first one is not called again.
    EXPECT_EQ(first->Calls(), 1);
}

TEST_F(Subscribers, ADisconnectedSubscriberLeavesAndABusyOneIsCalledAgainEvery200Ms)
{
    // Starting at 1 leaves the alert off, so neither subscriber gets a replay and the change to 12
    // causes their first call.
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})), u"Waiting", Variant(1));
    Platform::DWORD goneCookie = 0, busyCookie = 0;
    auto gone = Subscribe(&goneCookie);
    auto busy = Subscribe(&busyCookie);
    gone->Answer({Platform::RPC_E_DISCONNECTED});
    // The answers are used up in order, one per call. Two refusals followed by an acceptance make
    // three calls in all.
    busy->Answer({Platform::RPC_E_SERVERCALL_RETRYLATER, Platform::RPC_E_SERVERCALL_RETRYLATER});
    counter->Change(Variant(12), 0, kDay);
    ASSERT_TRUE(gone->WaitCalls(1));
    ASSERT_TRUE(busy->WaitCalls(1));
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(m_service->FindConnectionPoint(IID_IACDAlertNotification, point.Put()), Platform::S_OK);
    // The disconnected sink is removed only after its call has returned, so each poll takes a
    // fresh enumeration until the busy one's cookie alone is left.
    ASSERT_TRUE(Testing::Eventually([&] {
        ComPtr<Platform::IEnumConnections> connections;
        point->EnumConnections(connections.Put());
        std::vector<Platform::DWORD> cookies;
        Platform::CONNECTDATA item;
        Platform::ULONG fetched = 0;
        while (connections->Next(1, &item, &fetched) == Platform::S_OK && fetched == 1) {
            cookies.push_back(item.dwCookie);
            // Each item fetched carries a reference the caller owns, so it is released here.
            item.pUnk->Release();
        }
        return cookies == std::vector<Platform::DWORD>{busyCookie};
    }));
    // The busy one is asked again on the clock, twice, and then takes the notification.
    for (int i = 2; i <= 3; ++i) {
        EXPECT_EQ(busy->Calls(), i - 1);
        // The pause is a timer on the clock: nothing happens until the clock moves.
        EXPECT_FALSE(busy->WaitCalls(i, std::chrono::milliseconds(100)));
        // The retry timer may be set only after the clock has moved, and a single advance could
        // then miss it. Each step moves the clock by 200 ms and allows 20 ms of real time for the
        // call.
        for (int step = 0; step < 100 && !busy->WaitCalls(i, std::chrono::milliseconds(20)); ++step)
            Clock().advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(busy->WaitCalls(i));
    }
    // Three calls but one line: a refused call counts as a call and records no notification.
    EXPECT_EQ(busy->Lines(), std::vector<std::string>{"1 Red 255 3/q1/Waiting 12 @46000"});
}

TEST_F(Subscribers, OneStalledPastTenThousandIsNoLongerFedWhileTheOthersAre)
{
    auto counter = StartWithQueueCounter(Configuration(Counter(u"Waiting", {{u"Red", 10, 20}})), u"Waiting", Variant(1));
    Testing::Gate gate;
    auto stalled = Subscribe();
    // Blocks this sink in its first call, so that everything sent after it piles up in its own
    // backlog.
    stalled->HoldAt(&gate);
    auto other = Subscribe();
    constexpr int kChanges = 10010;
    // Values alternate 1, 12, 1 and so on. The first repeats the starting value, which leaves
    // 10009 notifications, just past the limit.
    for (int i = 0; i < kChanges; ++i) counter->Change(Variant(i % 2 ? 12 : 1), 0, kDay);
    // Every change but the first turns the alert on or off.
    ASSERT_TRUE(other->WaitCalls(kChanges - 1));
    gate.Open();
    ASSERT_TRUE(stalled->WaitCalls(static_cast<int>(kAlertBacklogLimit)));
    // The loop ended on 12, so this turns the alert off and the other sink gets one more call. The
    // stalled one, though free again, stays at the limit: having caught up does not bring it back.
    counter->Change(Variant(1), 0, kDay);
    ASSERT_TRUE(other->WaitCalls(kChanges));
    EXPECT_TRUE(Testing::Eventually([&] { return stalled->Calls() == static_cast<int>(kAlertBacklogLimit); }));
    EXPECT_EQ(stalled->Calls(), static_cast<int>(kAlertBacklogLimit));
}

TEST_F(Subscribers, UnadviseRefusesAForeignOrUsedCookie)
{
    MakeService();
    Platform::DWORD cookie = 0;
    auto sink = Subscribe(&cookie);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(m_service->FindConnectionPoint(IID_IACDAlertNotification, point.Put()), Platform::S_OK);
    auto other = CAlarmDesk::Make();
    ComPtr<Platform::IConnectionPoint> otherPoint;
    ASSERT_EQ(other->FindConnectionPoint(IID_IACDAlertNotification, otherPoint.Put()), Platform::S_OK);
    // A cookie is valid only at the service that issued it, even though both offer the same
    // interface.
    EXPECT_EQ(otherPoint->Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), Platform::CONNECT_E_NOCONNECTION);
    ComPtr<Platform::IConnectionPoint> none;
    EXPECT_EQ(m_service->FindConnectionPoint(IID_IACDConnection, none.Put()), Platform::CONNECT_E_NOCONNECTION);
    // A sink without the interface cannot subscribe.
    auto counter = StandInCounter::Make(Variant(1));
    Platform::DWORD refused = 1;
    // The cast picks one of the counter's interfaces to pass as the plain object. Advise asks it
    // for the notification interface and refuses when there is none.
    EXPECT_EQ(point->Advise(static_cast<Platform::IConnectionPointContainer*>(counter.Get()), &refused),
              Platform::CONNECT_E_CANNOTCONNECT);
}

} // namespace
