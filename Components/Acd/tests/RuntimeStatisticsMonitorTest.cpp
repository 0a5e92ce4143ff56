// The run-time statistics monitor: its one start from the counters configuration (templates
// by ProgID through registered factories, the events it writes, the counters each object
// gets), the statistics tables clients read, the counter lookup by name, the reset barrier,
// and the periodic reset of the global counters on the virtual clock.
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/SupervisorSession.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/RequestStates.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/AcdRequestHandler.h"
#include "Testing/StandInCounterFactory.h"
#include "Testing/VirtualClock.h"

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// The braces-and-hex text written to the registration store in SetUp has to spell the same value
// as this constant. The two ids differ only in the last digit of their first field, 1e here and 1f
// for the refusing factory, so a change to one has to be made in both places.
constexpr Platform::CLSID kStandInClsid = {0x5b1f0c1e, 0x2d4a, 0x4c61, {0x9e, 0x10, 0x3a, 0x51, 0x7d, 0x20, 0x11, 0x76}};
constexpr Platform::CLSID kRefusingClsid = {0x5b1f0c1f, 0x2d4a, 0x4c61, {0x9e, 0x10, 0x3a, 0x51, 0x7d, 0x20, 0x11, 0x76}};

// A function-local static, so it exists from its first use and is reached by the plain function
// that makes factories as well as by the tests. SetUp assigns a fresh directory for each case;
// counters of an earlier case are therefore not found under the same names.
std::shared_ptr<Testing::StandInCounterDirectory>& Directory()
{
    static std::shared_ptr<Testing::StandInCounterDirectory> directory;
    return directory;
}

// Passes the current directory to each new factory, so counters made through different factory
// objects are still found together by Live. The directory is read at the moment of creation, which
// is why SetUp has to fill it before a monitor starts. Aggregation is turned down, as the factory
// has no support for an outer object.
HRESULT CreateStandInFactory(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Testing::CStandInCounterFactory::Make(Directory())->QueryInterface(riid, ppv);
}

// A factory whose every counter is refused, as one whose engine is not built.
class CRefusingFactory final
    : public Platform::ComObject<CRefusingFactory, Platform::DispatchImpl<CallStats::IACDCountersFactory>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::IACDCountersFactory>>> {
public:
    // The factory itself can be created, and only the counter is refused. That separates two
    // outcomes in the monitor: a ProgID without a factory is reported once as
    // kCountersFactoryFailed, while a refusal here is reported per counter as kCounterInitFailed.
    // The out pointer is cleared first, so the caller is not left with a stale value.
    HRESULT CreateCounter(Platform::IUnknown*, const Bstr&, CallStats::ICallStatsCounter** counter) override
    {
        if (counter) *counter = nullptr;
        return Platform::E_NOTIMPL;
    }
};

// A counter of the configuration: its name (the stand-in counter's name is its data text).
std::string Counter(const std::string& name, const std::string& object, const std::string& progid, int resetPeriod = 0)
{
    // A period of 0 leaves the attribute out altogether, which is how a counter without a periodic
    // reset is described; 30 adds resetperiod="30". The texts are joined without escaping, so
    // names and ProgIDs passed in have to be free of quotes, ampersands and angle brackets.
    std::string period = resetPeriod ? " resetperiod=\"" + std::to_string(resetPeriod) + "\"" : "";
    return "<counter name=\"" + name + "\" type=\"number\" aggregation=\"sum\" progid=\"" + progid + "\"" + period +
           "><scope object=\"" + object + "\"/><data>" + name + "</data></counter>";
}
// The counters are passed as one UTF-16 string inside a Variant, the form in which the
// connection's CountersConfiguration property is also written in the last test.
Variant Configuration(const std::string& counters)
{
    return Variant(Bstr(Platform::Utf8ToUtf16("<counters>" + counters + "</counters>")));
}

// Elements() is read straight from the array, so get_Names has to return an array even for an
// object without counters; an empty result then means an empty array. The order is kept as
// delivered, because tests compare it.
std::vector<std::string> Names(IACDRuntimeStatistics* statistics)
{
    Variant names;
    EXPECT_EQ(statistics->get_Names(&names), Platform::S_OK);
    std::vector<std::string> out;
    for (const Variant& v : names.Array()->Elements()) out.push_back(v.Str().Utf8());
    return out;
}

// Index 0 is the template and the clones follow in the order they were made, so Live(u"Talk", 1)
// is the first agent's counter and Live(u"Talk", 2) the second's. The result is null past the end.
// It carries no reference, so the object that owns the counter has to outlive its use.
Testing::CStandInCounter* Live(const std::u16string& name, std::size_t index = 0)
{
    auto live = Directory()->Named(name);
    return index < live.size() ? live[index] : nullptr;
}

// Runs each case with its own counter directory and an in-memory registration store, so that
// ProgIDs resolve to the two test factories without touching the store that was in place before.
class RuntimeStatisticsMonitorTest : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        Directory() = std::make_shared<Testing::StandInCounterDirectory>();
        // The previous store is kept before it is replaced, since TearDown has to put the same one
        // back. The two SetValue calls below go to the new memory store; done before the swap they
        // would write into the real one.
        savedStore_ = Platform::GetRegistrationStore();
        Platform::SetRegistrationStore(Platform::MakeMemoryRegistrationStore());
        auto store = Platform::GetRegistrationStore();
        store->SetValue("KELvo.Test.StandInCounters\\CLSID", "", "{5B1F0C1E-2D4A-4C61-9E10-3A517D201176}");
        store->SetValue("KELvo.Test.RefusingCounters\\CLSID", "", "{5B1F0C1F-2D4A-4C61-9E10-3A517D201176}");
        // The store only leads from ProgID to CLSID; this registration leads from CLSID to the
        // factory. Both steps are needed before a configuration naming the ProgID can produce
        // counters. The cookie is what TearDown revokes the class with.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      kStandInClsid, Platform::MakeClassFactory(&CreateStandInFactory, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies_[0]),
                  Platform::S_OK);
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      kRefusingClsid,
                      Platform::MakeClassFactory(&Platform::CreatorOf<CRefusingFactory>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies_[1]),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        Platform::SetRegistrationStore(savedStore_);
        // The periodic reset test installs a date source that captures its own virtual clock by
        // reference. That clock is gone once the test body has returned, so the source is removed
        // here before anything later asks for the local time.
        SetLocalDateSource({});
        AcdLiveObjectsTest::TearDown();
    }
    // Returns one list of insert strings per event with this id, in the order of the log, and
    // checks source and category on the way. With no such event the result is empty and nothing is
    // checked, so callers compare the whole result to notice a missing event.
    std::vector<std::vector<std::string>> Inserts(std::uint32_t id) const
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : EventsWithId(id)) {
            EXPECT_EQ(e.source, "Kelvo ACD");
            EXPECT_EQ(e.category, 3);
            out.push_back(e.inserts);
        }
        return out;
    }

    std::shared_ptr<Platform::RegistrationStore> savedStore_;
    Platform::DWORD cookies_[2] = {};
};

TEST_P(RuntimeStatisticsMonitorTest, StartBuildsTemplatesByProgIdAndGivesEveryObjectItsClonesOnce)
{
    const std::string standIn = "KELvo.Test.StandInCounters";
    // Eight counters are configured and five become templates: Calls, Answered, Talk, Unloaded
    // Requests Count and Waiting. Lost1 and Lost2 share a ProgID without a factory, and Refused is
    // turned down by its factory. The five instances in the later summary are a different sum: two
    // for the global object, one for each of two agents and one for the queue. Waiting adds none,
    // as no request exists yet.
    const Variant configuration = Configuration(
        Counter("Calls", "global", standIn) + Counter("Answered", "global", standIn) + Counter("Talk", "agent", standIn) +
        Counter("Unloaded Requests Count", "queue", standIn) + Counter("Lost1", "queue", "KELvo.Test.Missing") +
        Counter("Lost2", "agent", "KELvo.Test.Missing") + Counter("Refused", "global", "KELvo.Test.RefusingCounters") +
        Counter("Waiting", "customer session", standIn));
    CRuntimeStatisticsMonitor monitor;
    CACDRuntimeStatistics agent1(StatisticsSourceKind::Agent, u"anna", u""), agent2(StatisticsSourceKind::Agent, u"bob", u"");
    CACDRuntimeStatistics queue(StatisticsSourceKind::Queue, u"Q1", u"");
    int queuesTold = 0;
    MonitorStartObjects objects;
    objects.agents = {&agent1, &agent2};
    // The second member of each queue entry is a callback that Start runs after that queue has its
    // clones. A queue uses this moment to look up its own counter by name, so a call made earlier
    // would find nothing.
    objects.queues.emplace_back(&queue, [&] {
        // The queue's counters exist when it is told.
        EXPECT_TRUE(FindCounterByName(queue.List(), u"Unloaded Requests Count"));
        ++queuesTold;
    });
    EXPECT_TRUE(monitor.Start(nullptr, configuration, objects));
    EXPECT_EQ(queuesTold, 1);

    // In name order, kind by kind; each object its own clone.
    EXPECT_EQ(Names(monitor.Global().List()), (std::vector<std::string>{"Answered", "Calls"}));
    // Start took the agents by pointer and filled these very objects, so their counters are read
    // here without another call to the monitor. Lost2 was configured for agents too but is absent,
    // since a counter without a factory is dropped while the rest go on.
    EXPECT_EQ(Names(agent1.List()), std::vector<std::string>{"Talk"});
    EXPECT_EQ(Names(queue.List()), std::vector<std::string>{"Unloaded Requests Count"});
    EXPECT_EQ(Directory()->Named(u"Talk").size(), 3u) << "the template and one clone per agent";
    // One warning for the ProgID that has no factory, one per refused counter.
    EXPECT_EQ(Inserts(kCountersFactoryFailed), (std::vector<std::vector<std::string>>{{"KELvo.Test.Missing"}}));
    EXPECT_EQ(Inserts(kCounterInitFailed), (std::vector<std::vector<std::string>>{{"Refused"}}));
    // Both kinds of failure are warnings and not errors: Start still returned true with the
    // counters that could be made.
    for (auto id : {kCountersFactoryFailed, kCounterInitFailed})
        for (const auto& e : EventsWithId(id)) EXPECT_EQ(e.type, Platform::EventLog::EventType::Warning);
    // Templates of agent, agent session, request, queue, global; total; instances made.
    EXPECT_EQ(Inserts(kCountersInitialized),
              (std::vector<std::vector<std::string>>{{"1", "0", "1", "1", "2", "5", "5"}}));

    // Sessions made later get the clones of their kind; an object without counters reads
    // as an empty table of two columns.
    CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"7", u"phone");
    CACDRuntimeStatistics session(StatisticsSourceKind::AgentSession, u"8", u"phone");
    // CreateCounters returns how many clones the object received. A request gets one from Waiting;
    // the agent session gets none, since no template was configured for its kind.
    EXPECT_EQ(monitor.CreateCounters(request), 1u);
    EXPECT_EQ(monitor.CreateCounters(session), 0u);
    Variant table;
    ASSERT_EQ(session.List()->get_ValuesWithNames(&table), Platform::S_OK);
    ASSERT_TRUE(table.IsArray());
    EXPECT_EQ(table.Array()->Dims(), 2u);
    // The first bound counts the rows and the second the columns. Zero rows with two columns keeps
    // the shape that a client walking the table expects, so it needs no special case for an empty
    // object.
    EXPECT_EQ(table.Array()->Bounds()[0].cElements, 0u);
    EXPECT_EQ(table.Array()->Bounds()[1].cElements, 2u);

    // The table of the global object: each row's name, then the value of that object's clone.
    Live(u"Calls", 1)->SetValue(4);
    ASSERT_EQ(monitor.Global().List()->get_ValuesWithNames(&table), Platform::S_OK);
    Variant cell;
    // Indexes are row, then column. Names are sorted, so Answered is row 0 and Calls row 1,
    // although the configuration lists Calls first; column 0 holds the name and column 1 the value
    // 4 set just above.
    ASSERT_EQ(table.Array()->Get({1, 0}, &cell), Platform::S_OK);
    EXPECT_EQ(cell.Str().Utf8(), "Calls");
    ASSERT_EQ(table.Array()->Get({1, 1}, &cell), Platform::S_OK);
    EXPECT_EQ(cell.I4(), 4);
    Variant values, counters;
    ASSERT_EQ(monitor.Global().List()->get_Values(&values), Platform::S_OK);
    // get_Values gives the same order without names, so element 1 is again Calls. Clients that
    // pair this with get_Names depend on both using one order.
    EXPECT_EQ(values.Array()->Elements()[1].I4(), 4);
    ASSERT_EQ(monitor.Global().List()->get_Counters(&counters), Platform::S_OK);
    EXPECT_EQ(counters.Array()->Elements()[0].Type(), Platform::VT_DISPATCH);

    // A second start, as every later connection makes, does nothing.
    events_->Clear();
    // Start returns false once the monitor has been started. The agents, the queue and the
    // configuration are the same as before, so a repeated start that did any work would show up as
    // a second Talk counter, a new event or a second call of the queue's callback.
    EXPECT_FALSE(monitor.Start(nullptr, configuration, objects));
    EXPECT_EQ(Names(agent1.List()).size(), 1u);
    EXPECT_TRUE(events_->Entries().empty());
    EXPECT_EQ(queuesTold, 1);
    EXPECT_FALSE(FindCounterByName(queue.List(), u"Unloaded requests count")) << "names compare exactly";
}

TEST_P(RuntimeStatisticsMonitorTest, ACloneFailingAtTheStartFailsItAndTheMonitorStaysStartedWithoutRetrying)
{
    const std::string standIn = "KELvo.Test.StandInCounters";
    CRuntimeStatisticsMonitor monitor;
    CACDRuntimeStatistics agent(StatisticsSourceKind::Agent, u"anna", u"");
    MonitorStartObjects objects;
    objects.agents = {&agent};
    const auto [hr, description] = Raised([&] {
        monitor.Start(nullptr, Configuration(Counter("Calls", "global", standIn) + Counter("Unclonable", "agent", standIn)),
                      objects);
    });
    EXPECT_EQ(hr, Platform::E_OUTOFMEMORY);
    // The summary event is written only by a start that completes, so a failed one leaves none
    // behind.
    EXPECT_TRUE(EventsWithId(kCountersInitialized).empty());
    // Started all the same: a later connection's start does nothing, and the agent has none.
    EXPECT_FALSE(monitor.Start(nullptr, Configuration(Counter("Calls", "global", standIn)), objects));
    EXPECT_TRUE(Names(agent.List()).empty());
    // An object made later meets the same refusal.
    CACDRuntimeStatistics other(StatisticsSourceKind::Agent, u"bob", u"");
    // The template outlives the failed start: this call reaches it through the agent kind and
    // fails with the same code. Had the templates been dropped, CreateCounters would have found
    // nothing to clone and returned quietly.
    EXPECT_EQ(Raised([&] { monitor.CreateCounters(other); }).first, Platform::E_OUTOFMEMORY);
}

TEST_P(RuntimeStatisticsMonitorTest, WithoutUsableConfigurationNoCountersAndNoTimer)
{
    Testing::VirtualClock clock;
    CTimerManager timers(clock);
    // Each row gives a configuration and the exact events it must cause, in order. A configuration
    // that is absent, of another type or empty is accepted silently; one that cannot be parsed
    // causes a warning. The last row uses Missing2, a ProgID no other test names, because a
    // warning already written in this process is not repeated.
    const struct {
        const char* name;
        Variant configuration;
        std::vector<std::uint32_t> events;
    } cases[] = {
        {"absent", Variant(), {}},
        {"not a string", Variant(std::int32_t{3}), {}},
        {"empty", Variant(Bstr(u"")), {}},
        {"invalid", Variant(Bstr(u"<counters><counter/></counters>")), {kCountersNotInitialized}},
        {"every factory fails",
         Configuration(Counter("A", "global", "KELvo.Test.Missing2", 30) + Counter("B", "global", "KELvo.Test.RefusingCounters", 60)),
         {kCountersFactoryFailed, kCounterInitFailed, kCountersInitialized}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_->Clear();
        CRuntimeStatisticsMonitor monitor;
        const bool created = monitor.Start(nullptr, c.configuration);
        std::vector<std::uint32_t> ids;
        for (const auto& e : events_->Entries()) ids.push_back(e.id);
        EXPECT_EQ(ids, c.events);
        // Start can return true although no counter came of it, as the factory-failure case shows.
        // The timer call then has to find nothing to reset and leave the manager without a pending
        // timer, even though the configuration asked for periods of 30 and 60.
        if (created) monitor.StartResetTimer(timers);
        EXPECT_FALSE(monitor.ResetTimerArmed());
        EXPECT_EQ(timers.Pending(), 0u);
        EXPECT_EQ(monitor.Global().Counters().Size(), 0u);
        // A configuration that yields nothing still uses up the one start. Later connections
        // therefore do not parse it again or repeat its warnings.
        EXPECT_TRUE(monitor.Started());
    }
    // The parser's description; a warning seen before in this process is not written again.
    const auto invalid = [&](const char16_t* text) {
        // Each call uses a new monitor, so the start is not skipped as a repeated one. What
        // suppresses a second identical warning must be kept for the process and not in the
        // monitor.
        CRuntimeStatisticsMonitor monitor;
        events_->Clear();
        monitor.Start(nullptr, Variant(Bstr(text)));
        return EventsWithId(kCountersNotInitialized);
    };
    // The text differs from the invalid one in the table above, whose warning has been written by
    // now. The second use of the same text further down shows the suppression by returning no
    // event at all.
    const auto first = invalid(u"<counters><counter name=\"x\"/></counters>");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].type, Platform::EventLog::EventType::Warning);
    EXPECT_EQ(first[0].inserts, std::vector<std::string>{"Cannot find atribute type"});
    EXPECT_EQ(Inserts(kCountersNotInitialized).size(), 1u);
    EXPECT_TRUE(invalid(u"<counters><counter name=\"x\"/></counters>").empty());
    // With every factory failing the summary shows zeros.
    events_->Clear();
    CRuntimeStatisticsMonitor failing;
    // Here the ProgID may already have been reported by another test, so only the summary is
    // compared and not the factory warning. The summary is written on every completed start,
    // whichever warnings were left out.
    EXPECT_TRUE(failing.Start(nullptr, Configuration(Counter("A", "global", "KELvo.Test.Missing", 30))));
    EXPECT_EQ(Inserts(kCountersInitialized), (std::vector<std::vector<std::string>>{{"0", "0", "0", "0", "0", "0", "0"}}));
}

TEST_P(RuntimeStatisticsMonitorTest, GlobalCountersResetOnTheBoundariesOfTheirPeriodsFromLocalMidnight)
{
    Testing::VirtualClock clock;
    const auto origin = clock.now();
    const DATE start = *Platform::DateFromCalendar({2026, 12, 15, 10, 29, 30, 0});
    // Ties local time to the virtual clock: a DATE counts days, so elapsed seconds are divided by
    // 86400. After 90 seconds the source returns start plus about 0.00104 days, which is 10:31:00.
    // It has to be in place before the timer starts, because the first due time is worked out from
    // the local time of day.
    SetLocalDateSource([&clock, origin, start] {
        return start + std::chrono::duration<double>(clock.now() - origin).count() / 86400.0;
    });
    const std::string standIn = "KELvo.Test.StandInCounters";
    CRuntimeStatisticsMonitor monitor;
    // Half and Hour have different periods, Kept has none, and Queued has a period but belongs to
    // a queue. Together they show which counters one timer tick may touch.
    ASSERT_TRUE(monitor.Start(nullptr, Configuration(Counter("Half", "global", standIn, 30) +
                                                     Counter("Hour", "global", standIn, 60) +
                                                     Counter("Kept", "global", standIn) +
                                                     Counter("Queued", "queue", standIn, 60))));
    CACDRuntimeStatistics queue(StatisticsSourceKind::Queue, u"Q1", u"");
    monitor.CreateCounters(queue);
    // With periods of 30 and 60 minutes a single step of 30 meets the boundaries of both, so one
    // timer is enough. At each tick the counters whose own period has come round are reset.
    EXPECT_EQ(monitor.Global().Counters().ResetStep(), 30);
    EXPECT_EQ(queue.Counters().ResetStep(), 60) << "recorded, but no timer resets it";
    {
        // The timer manager lives in an inner block and ends before the monitor does. The reset
        // timer is stopped at the end of the block, so that the monitor does not keep a timer of a
        // manager that is gone.
        CTimerManager timers(clock);
        monitor.StartResetTimer(timers);
        EXPECT_TRUE(monitor.ResetTimerArmed());
        // Index 1 is the instance held by the global object, or by the queue for Queued. Setting
        // all four to 5 before each step makes a reset visible as 0 and an untouched counter as 5.
        auto set = [] {
            for (const char16_t* name : {u"Half", u"Hour", u"Kept", u"Queued"}) Live(name, 1)->SetValue(5);
        };
        auto value = [](const char16_t* name) { return Live(name, 1)->Number(); };
        set();
        clock.advance(std::chrono::seconds(29));
        EXPECT_EQ(value(u"Half"), 5) << "not before 10:30";
        // The clock now stands at 10:30:01, minute 630 of the day: a multiple of 30 but not of 60,
        // so Half is reset and Hour is not. The wait that follows also asks for one pending timer,
        // since moving the clock on before the timer is armed again would have it plan from the
        // later time and miss 11:00.
        clock.advance(std::chrono::seconds(2)); // 10:30 and the timer grid's slack
        // Re-armed from the time it fired (the old timer was taken before it ran).
        EXPECT_TRUE(Testing::Eventually([&] { return value(u"Half") == 0 && timers.Pending() == 1; }));
        EXPECT_EQ(value(u"Hour"), 5);
        EXPECT_EQ(value(u"Kept"), 5);
        set();
        // At minute 660 both periods divide the time of day, so Half and Hour are reset in the
        // same tick. The periods count from midnight and not from the start at 10:29:30; otherwise
        // Half would be due at 10:59:30 and Hour at 11:29:30.
        clock.advance(std::chrono::minutes(30)); // 11:00
        EXPECT_TRUE(Testing::Eventually([&] { return value(u"Half") == 0 && value(u"Hour") == 0 && timers.Pending() == 1; }));
        EXPECT_EQ(value(u"Kept"), 5) << "a counter without a period is never reset";
        EXPECT_EQ(value(u"Queued"), 5) << "only global counters are reset by the timer";
        EXPECT_TRUE(monitor.ResetTimerArmed()) << "re-armed for 11:30";
        set();
        clock.advance(std::chrono::minutes(29));
        EXPECT_EQ(value(u"Half"), 5) << "not before 11:30";
        // The next tick is still about a minute away, at 11:30. Stopping has to take that timer
        // out of the manager and not only forget it, which the pending count of 0 confirms.
        monitor.StopResetTimer();
        EXPECT_FALSE(monitor.ResetTimerArmed());
        EXPECT_EQ(timers.Pending(), 0u);
    }
}

TEST_P(RuntimeStatisticsMonitorTest, ResetReturnsOnceTheWorkerHasResetEveryCounter)
{
    CRuntimeStatisticsMonitor monitor;
    ASSERT_TRUE(monitor.Start(nullptr, Configuration(Counter("A", "global", "KELvo.Test.StandInCounters") +
                                                     Counter("B", "global", "KELvo.Test.StandInCounters"))));
    Live(u"A", 1)->SetValue(3);
    Live(u"B", 1)->SetValue(4);
    // The call blocks until the reset has been done, so the values are compared directly below
    // without polling. Callers may rely on the same: once it returns, the counters read 0.
    EXPECT_EQ(monitor.ResetGlobal(), Platform::S_OK);
    EXPECT_EQ(Live(u"A", 1)->Number(), 0);
    EXPECT_EQ(Live(u"B", 1)->Number(), 0);
}

// A counter whose scope lists the event sources given as (object, filter); no filter attribute
// is written as an empty one, which lets every name through.
std::string Scoped(const std::string& name, const std::string& object,
                   std::vector<std::pair<std::string, std::string>> sources)
{
    std::string scope = "<scope object=\"" + object + "\">";
    // Adds one event_source element per pair, in the given order. A pair such as customer session
    // and phone limits the counter to requests of that type; several pairs let one counter hear
    // several kinds of object, as AgentOwn does in the next test.
    for (const auto& [source, filter] : sources)
        scope += "<event_source object=\"" + source + "\" filter=\"" + filter + "\"/>";
    return "<counter name=\"" + name + "\" type=\"number\" aggregation=\"sum\" progid=\"KELvo.Test.StandInCounters\">" +
           scope + "</scope><data>" + name + "</data></counter>";
}

TEST_P(RuntimeStatisticsMonitorTest, AnEventReachesTheMatchingCountersOfItsSourceAndContainersOnce)
{
    CRuntimeStatisticsMonitor monitor;
    ASSERT_TRUE(monitor.Start(
        nullptr, Configuration(Scoped("GlobalPhone", "global", {{"customer session", "phone"}}) +
                               Scoped("GlobalAgent", "global", {{"agent", ""}}) +
                               Scoped("AgentOwn", "agent", {{"agent", ""}, {"customer session", ""}}) +
                               Scoped("QueueRequests", "queue", {{"customer session", ""}}) +
                               Scoped("RequestOwn", "customer session", {{"customer session", ""}}))));
    CACDRuntimeStatistics queue(StatisticsSourceKind::Queue, u"Q1", u"");
    CACDRuntimeStatistics agent(StatisticsSourceKind::Agent, u"anna", u"");
    CACDRuntimeStatistics phone(StatisticsSourceKind::CustomerSession, u"1", u"phone");
    CACDRuntimeStatistics mail(StatisticsSourceKind::CustomerSession, u"2", u"mail");
    // Clones are made before the routes, since a route is a list of the counters its objects hold
    // at that time. The order also fixes the indexes used later: phone comes before mail, so
    // RequestOwn clone 1 is the phone request's and clone 2 the mail request's.
    for (auto* s : {&queue, &agent, &phone, &mail}) monitor.CreateCounters(*s);

    // The queue given twice: its counter still hears each event once.
    CRuntimeStatisticsMonitor::AttachNewRecord(phone, {&queue, &queue, &monitor.Global()});
    CRuntimeStatisticsMonitor::AttachNewRecord(mail, {&queue, &monitor.Global()});
    CRuntimeStatisticsMonitor::AttachNewRecord(agent, {&queue, &monitor.Global()});
    // The three targets are the request's own RequestOwn, the queue's QueueRequests and the global
    // GlobalPhone. GlobalAgent listens to agents only. For the mail request GlobalPhone drops out
    // by its filter, which leaves two.
    EXPECT_EQ(phone.Route()->Targets().size(), 3u);
    EXPECT_EQ(mail.Route()->Targets().size(), 2u) << "the global counter filters by session type";
    // The agent's own AgentOwn and the global GlobalAgent. The queue was passed as a container as
    // well, but its counter listens to customer sessions and adds nothing here.
    EXPECT_EQ(agent.Route()->Targets().size(), 2u);

    auto record = CStatisticsRecord::Make();
    record->FillShort(1, 46000.5, 0, 0x40000001);
    // The same record is counted twice, so each target must show exactly 2. A queue entered twice
    // in the route would show 4. AgentOwn also listens to customer sessions yet stays at 0,
    // because the agent was not among the containers attached to this request.
    CRuntimeStatisticsMonitor::CountEvent(*phone.Route(), *record);
    CRuntimeStatisticsMonitor::CountEvent(*phone.Route(), *record);
    const struct {
        const char16_t* name;
        std::size_t clone; // 0 is the template
        std::int64_t events;
    } expected[] = {
        {u"GlobalPhone", 1, 2}, {u"QueueRequests", 1, 2}, {u"RequestOwn", 1, 2}, {u"RequestOwn", 2, 0},
        {u"GlobalAgent", 1, 0}, {u"AgentOwn", 1, 0},
    };
    for (const auto& e : expected)
        EXPECT_EQ(Live(e.name, e.clone)->EventsCounted(), e.events) << Platform::Utf16ToUtf8(e.name) << " " << e.clone;

    // A new route replaces the old one; an event posted before keeps the route it had.
    const auto before = phone.Route();
    // Attaching without containers leaves the object's own counter as the single target. The
    // earlier route is held by the local variable and keeps its three targets: a route is replaced
    // as a whole and not edited, so the worker can go on counting with one it already has.
    CRuntimeStatisticsMonitor::AttachNewRecord(phone, {});
    EXPECT_EQ(phone.Route()->Targets().size(), 1u);
    EXPECT_EQ(before->Targets().size(), 3u);
}

TEST_P(RuntimeStatisticsMonitorTest, ResetWaitsForTheEventsPostedBeforeIt)
{
    CRuntimeStatisticsMonitor monitor;
    ASSERT_TRUE(monitor.Start(nullptr, Configuration(Counter("A", "global", "KELvo.Test.StandInCounters"))));
    SharedInstanceUse<CACDDatabase> db;
    // The events set the counter while they are counted; a reset that overtook them would
    // leave their values.
    for (int i = 1; i <= 20; ++i) {
        auto record = CStatisticsRecord::Make();
        record->FillShort(0, 46000.5, 0, 0x20000001);
        // The operation takes over the record, and the lambda copies i because it runs later on
        // the worker. It looks the counter up at that time, which works because ResetGlobal below
        // does not return until the operations before it are done, with the monitor still alive.
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(
                                  std::move(record), [i](CStatisticsRecord&) { Live(u"A", 1)->SetValue(i); })),
                              true);
    }
    EXPECT_EQ(monitor.ResetGlobal(), Platform::S_OK);
    EXPECT_EQ(Live(u"A", 1)->Number(), 0);
}

// What a counter-monitor subscriber hears, one line per notification.
class CCounterMonitorSink final : public Platform::ComObject<CCounterMonitorSink, IACDCounterMonitorNotification> {
public:
    // Writes a line such as "created anna 0 Talk Wait": owner, kind, then the counter names. The
    // global object has no parent name and appears as "(null)". A name gets a question mark when
    // its pointer is null or does not answer for the counter interface, so a bad pointer shows up
    // in a plain text comparison.
    HRESULT OnCountersCreated(const Bstr& parent, std::int32_t kind, std::uint32_t count, const ACDCounterInfo* infos) override
    {
        std::string line = "created " + (parent.IsNull() ? std::string("(null)") : parent.Utf8()) + " " + std::to_string(kind);
        for (std::uint32_t i = 0; i < count; ++i) {
            ComPtr<CallStats::ICallStatsCounter> counter;
            const bool isCounter = infos[i].pCounter &&
                                   Platform::SUCCEEDED(infos[i].pCounter->QueryInterface(
                                       Platform::IidOf<CallStats::ICallStatsCounter>(), counter.PutVoid()));
            line += " " + infos[i].strCounterName.Utf8() + (isCounter ? "" : "?");
        }
        lines.push_back(line);
        return Platform::S_OK;
    }
    HRESULT OnCountersParentDeleted(const Bstr& parent, std::int32_t kind) override
    {
        lines.push_back("deleted " + parent.Utf8() + " " + std::to_string(kind));
        return Platform::S_OK;
    }
    // Kept without a lock, because the test reads the lines right after the monitor's calls
    // return. It depends on this sink being called on the thread that causes the notification; the
    // supervisor's sink further down is called elsewhere and does lock.
    std::vector<std::string> lines;
};

TEST_P(RuntimeStatisticsMonitorTest, SubscribersHearEveryObjectsCountersReplayedThenNewOnesAndTheirOwnersEnd)
{
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor;
    CACDRuntimeStatistics anna(StatisticsSourceKind::Agent, u"anna", u""), bob(StatisticsSourceKind::Agent, u"bob", u"");
    CACDRuntimeStatistics queue(StatisticsSourceKind::Queue, u"Q1", u"");
    MonitorStartObjects objects;
    objects.agents = {&anna, &bob};
    // A queue entry may come without a callback; Start then only creates the queue's counters.
    objects.queues.emplace_back(&queue, nullptr);
    ASSERT_TRUE(monitor->Start(nullptr,
                               Configuration(Counter("Calls", "global", "KELvo.Test.StandInCounters") +
                                             Counter("Talk", "agent", "KELvo.Test.StandInCounters") +
                                             Counter("Wait", "agent", "KELvo.Test.StandInCounters") +
                                             Counter("Own", "customer session", "KELvo.Test.StandInCounters")),
                               objects));
    auto sink = CCounterMonitorSink::Make();
    // The queue has no counters: skipped.
    const Platform::DWORD cookie = monitor->AddCounterSink(sink.Get(), {&anna, &bob}, {&queue});
    // The replay begins with the global object, kind 4, and goes on with the agents, kind 0, in
    // the order of the list passed in. It has already arrived when AddCounterSink returns, so a
    // new subscriber starts from a full picture without asking for it.
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"created (null) 4 Calls", "created anna 0 Talk Wait",
                                                     "created bob 0 Talk Wait"}));
    sink->lines.clear();
    {
        // The inner block ends the life of both objects, and the end of the request is what
        // produces the "deleted" line. A statistics object that received no counters was not
        // announced at its creation, so its end is not announced either.
        CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"17", u"phone");
        CACDRuntimeStatistics session(StatisticsSourceKind::AgentSession, u"18", u"phone");
        monitor->CreateCounters(request);
        monitor->CreateCounters(session); // none of its kind: nothing to tell, now or at its end
    }
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"created 17 2 Own", "deleted 17 2"}));
    sink->lines.clear();
    monitor->RemoveCounterSink(cookie);
    // Removing a cookie that was not handed out must be harmless, since a subscriber may be
    // removed by more than one path at its end.
    monitor->RemoveCounterSink(cookie + 100); // unknown: nothing
    {
        CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"19", u"phone");
        monitor->CreateCounters(request);
    }
    EXPECT_TRUE(sink->lines.empty());
}

// A supervisor's subscriber, heard on its node's queue: one line per notification, held at
// the first until the test opens the gate.
class CHeldCounterSink final : public Platform::ComObject<CHeldCounterSink, IACDCounterMonitorNotification> {
public:
    HRESULT OnCountersCreated(const Bstr& parent, std::int32_t kind, std::uint32_t count, const ACDCounterInfo* infos) override
    {
        // Waiting here blocks whichever thread delivers the notification. If the monitor called
        // the sink directly, Advise and CreateCounters in the test would hang at this point; that
        // they return shows that a queue lies in between.
        gate.Wait();
        std::string line = "created " + (parent.IsNull() ? std::string("(null)") : parent.Utf8()) + " " + std::to_string(kind);
        for (std::uint32_t i = 0; i < count; ++i) line += " " + infos[i].strCounterName.Utf8() + (infos[i].pCounter ? "" : "?");
        Add(line);
        return Platform::S_OK;
    }
    HRESULT OnCountersParentDeleted(const Bstr& parent, std::int32_t kind) override
    {
        gate.Wait();
        Add("deleted " + parent.Utf8() + " " + std::to_string(kind));
        return Platform::S_OK;
    }
    std::vector<std::string> Lines()
    {
        // Lines are added on the queue's thread while the test polls from its own, so the list is
        // returned as a copy made under the lock.
        std::lock_guard g(lock_);
        return lines_;
    }
    Testing::Gate gate;

private:
    void Add(std::string line)
    {
        std::lock_guard g(lock_);
        lines_.push_back(std::move(line));
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A supervisor session's counter-monitor point subscribes each sink to the monitor: the
// replay and the later news reach it through its own queue (a held sink holds neither the
// advise nor the counting), and nothing after it unadvises.
TEST_P(RuntimeStatisticsMonitorTest, ASupervisorsCounterSubscriberHearsTheMonitorThroughItsOwnQueue)
{
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor;
    MonitorStartObjects objects;
    ASSERT_TRUE(monitor->Start(nullptr,
                               Configuration(Counter("Calls", "global", "KELvo.Test.StandInCounters") +
                                             Counter("Own", "customer session", "KELvo.Test.StandInCounters")),
                               objects));
    ComPtr<IACDSupervisorSession> supervisor;
    ASSERT_EQ(CACDSupervisorSession::CreateObject(IID_IACDSupervisorSession, supervisor.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(supervisor->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IACDCounterMonitorNotification, point.Put()), Platform::S_OK);

    auto held = CHeldCounterSink::Make();
    Platform::DWORD cookie = 0;
    // Advise succeeds although the sink is held at its gate, so the replay has been queued and not
    // delivered. Subscribing must not depend on how quickly a supervisor answers.
    ASSERT_EQ(point->Advise(static_cast<IACDCounterMonitorNotification*>(held.Get()), &cookie), Platform::S_OK);
    {
        // This request is created and destroyed while the sink is still blocked. The queued
        // notifications therefore have to carry the owner's name and hold the counter themselves,
        // as the object they tell about is gone when they are delivered. A lost pointer would
        // appear as "Own?" below.
        CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"17", u"phone");
        monitor->CreateCounters(request);
    }
    EXPECT_TRUE(held->Lines().empty()) << "the sink is still held at the replay";
    held->gate.Open();
    const std::vector<std::string> heard{"created (null) 4 Calls", "created 17 2 Own", "deleted 17 2"};
    // Waits for at least the expected number of lines and then compares the whole list, so a
    // surplus or a wrong order fails as well as a missing line.
    EXPECT_TRUE(Testing::Eventually([&] { return held->Lines().size() >= heard.size(); }));
    EXPECT_EQ(held->Lines(), heard);

    ASSERT_EQ(point->Unadvise(cookie), Platform::S_OK);
    {
        CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"19", u"phone");
        monitor->CreateCounters(request);
    }
    // A second subscriber hears the same news after the first has gone: the monitor told
    // both or neither, and the first is no longer among them.
    auto second = CHeldCounterSink::Make();
    // The gate is opened before Advise, so this sink takes its notifications as they come. Its
    // lines serve as a marker: once they have arrived, news for the first sink would have been
    // sent too.
    second->gate.Open();
    ASSERT_EQ(point->Advise(static_cast<IACDCounterMonitorNotification*>(second.Get()), &cookie), Platform::S_OK);
    {
        CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"20", u"phone");
        monitor->CreateCounters(request);
    }
    EXPECT_TRUE(Testing::Eventually([&] { return second->Lines().size() >= 3; }));
    EXPECT_EQ(second->Lines(), (std::vector<std::string>{"created (null) 4 Calls", "created 20 2 Own", "deleted 20 2"}));
    EXPECT_EQ(held->Lines(), heard) << "nothing after the first unadvised";
    // The point and its container are released first, so that the supervisor reference is the last
    // one the test holds and its release can end the session.
    point = nullptr;
    container = nullptr;
    supervisor = nullptr; // the second is still advised: the session's end lets go of it
    {
        CACDRuntimeStatistics request(StatisticsSourceKind::CustomerSession, u"21", u"phone");
        monitor->CreateCounters(request);
    }
    EXPECT_EQ(second->Lines().size(), 3u);
}

// The directories live queues and their requests reach each other through.
// The directories live on the case's stack, and a request or session whose last reference
// goes on a pool thread (a queued notification's hold) may go after them: like the engine's,
// they have a generation of their own, which ends with them, so that such a late release
// leaves them alone.
struct LiveQueues {
    // Links the directories in both directions needed here: agents find the requests, and requests
    // find the live queues. Both receive one and the same generation, so a single End in the
    // destructor retires the two together.
    LiveQueues()
    {
        UseRequestStates(requests);
        agents.requests = &requests;
        requests.queues = &live;
        requests.generation = agents.generation = CDirectoryLife::Begin();
    }
    // The destructor's body runs before the members are destroyed. A late release on a pool thread
    // thus finds the generation ended while the directories still exist, and does not go on into
    // memory that is being taken down.
    ~LiveQueues() { CDirectoryLife::End(requests.generation); }
    // The directories hold addresses of one another, so a copy would point into the original, and
    // each copy would end the same generation once more.
    LiveQueues(const LiveQueues&) = delete;
    LiveQueues& operator=(const LiveQueues&) = delete;
    CRequestDirectory requests;
    CAgentDirectory agents;
    CQueueRegistry live;
};

TEST_P(RuntimeStatisticsMonitorTest, AQueuesUnloadedRequestsCountIsSetFromTheDatabaseAndSteppedAtEachUnload)
{
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor;
    LiveQueues directories;
    CAgentDirectory& agents = directories.agents;
    SharedInstanceUse<CACDDatabase> db;
    const std::string before = RecordText(db->AddQueue("Before", ""), "QueueID");
    const std::string after = RecordText(db->AddQueue("After", ""), "QueueID");
    // Two requests resting in the database for each queue.
    for (const std::string& queueId : {before, before, after, after}) {
        const CCustomerSessionRecord resting = CCustomerSessionRecord::New(*db, "Inbound", true, queueId, GetLocalDateTime());
        Procedures::CustomerSessionRow row;
        row.sessionId = resting.sessionId;
        row.sessionType = resting.sessionType;
        row.sessionStart = resting.sessionStart;
        row.restorable = true;
        row.queueId = resting.queueId;
        row.sessionNumber = resting.sessionNumber;
        db->AddCustomerSession(row);
        Testing::Gate written;
        // AddCustomerSession only queues the insert on the database worker. The barrier runs after
        // it and opens the gate, so the UPDATE below finds the row; without the wait it could
        // change no row and fail the comparison with 1.
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { written.Open(); })), true);
        ASSERT_TRUE(written.Wait());
        ASSERT_EQ(Look().Execute("UPDATE ACD_CustomerSession SET RestoreOrder = 5 WHERE SessionID = ?", {resting.sessionId}), 1);
    }
    // A queue loaded before the start learns its counter when the start made it.
    ComPtr<CACDQueue> first = CACDQueue::Load(before, &agents);
    MonitorStartObjects objects;
    // The queue was loaded when no counter existed, so it needs this callback to find its counter
    // and set it from the database. The lambda holds a plain pointer, which is enough because
    // first outlives the Start call.
    objects.queues.emplace_back(&first->Statistics(), [q = first.Get()] { q->CountersCreated(); });
    ASSERT_TRUE(monitor->Start(nullptr, Configuration(Counter("Unloaded Requests Count", "queue", "KELvo.Test.StandInCounters")),
                               objects));
    // Clone 1 belongs to the queue given to Start and clone 2 to the one loaded afterwards. Each
    // must show 2, its own two resting requests, and not the 4 of both queues together.
    EXPECT_EQ(Live(u"Unloaded Requests Count", 1)->Number(), 2);
    // One loaded after it gets its counter at once, set from the database.
    ComPtr<CACDQueue> second = CACDQueue::Load(after, &agents);
    EXPECT_EQ(Live(u"Unloaded Requests Count", 2)->Number(), 2);
    // Stepping raises the number from 2 to 3 without any change in the database, and the queue's
    // own count moves with the counter. The first queue stays at 2, which shows that the clones do
    // not share a value.
    second->StepUnloadedCounter();
    EXPECT_EQ(Live(u"Unloaded Requests Count", 2)->Number(), 3);
    EXPECT_EQ(second->UnloadedRequestCount(), 3);
    EXPECT_EQ(Live(u"Unloaded Requests Count", 1)->Number(), 2);
}

TEST_P(RuntimeStatisticsMonitorTest, ARequestsEventsAreCountedOnTheWorkerByItsQueueAndTheGlobalCountersOfItsType)
{
    // Neither the queue nor the request is handed the monitor below, so they have to reach it as
    // the shared instance; a monitor local to the test would not hear their events.
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor;
    ASSERT_TRUE(monitor->Start(
        nullptr, Configuration(Scoped("GlobalInbound", "global", {{"customer session", "Inbound"}}) +
                               Scoped("GlobalOutbound", "global", {{"customer session", "Outbound"}}) +
                               Scoped("AgentHears", "agent", {{"customer session", ""}}) +
                               Scoped("QueueHears", "queue", {{"customer session", ""}}))));
    LiveQueues directories;
    CAgentDirectory& agents = directories.agents;
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDQueue> queue = CACDQueue::Load(RecordText(db->AddQueue("Sales", ""), "QueueID"), &agents);
    // Requests find their queue through this registry, so the queue is entered before the first
    // request is opened.
    directories.live.Add(queue.Get());
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), 0, request.Put()), Platform::S_OK);
    ASSERT_EQ(request->Close(), Platform::S_OK);
    request = nullptr; // its end is recorded as its last reference goes
    ASSERT_TRUE(Testing::Eventually([] { return Live(u"QueueHears", 1)->EventsCounted() > 0; }));
    Testing::Gate counted;
    // The poll above ends at the first counted event, while more may still be queued. The barrier
    // lets the worker finish those already posted, so the numbers compared next no longer move.
    db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { counted.Open(); })), true);
    ASSERT_TRUE(counted.Wait());
    // The exact number of events is left open; what matters is that the global counter filtered on
    // Inbound heard as many as the queue's. A missed event on either route would make the two
    // differ.
    const std::int64_t queueEvents = Live(u"QueueHears", 1)->EventsCounted();
    EXPECT_EQ(Live(u"GlobalInbound", 1)->EventsCounted(), queueEvents);
    EXPECT_EQ(Live(u"GlobalOutbound", 1)->EventsCounted(), 0);
    EXPECT_EQ(Directory()->Named(u"AgentHears").size(), 1u) << "the template only: there is no agent";
    directories.live.Remove(*queue);
    // The directories end with the case, as the engine's end with it: the queue, which a
    // request's late release still reaches, no longer reaches into them.
    queue->EngineGone();
}

// While a request is distributed its events reach the counters of the objects the
// distribution attaches to it (the agent session and its agent) besides its queue's; once the
// distribution is over, its queue's only.
TEST_P(RuntimeStatisticsMonitorTest, ADistributedRequestsRouteReachesItsAgentSessionAndItsAgent)
{
    constexpr std::int32_t kLogon = 0x20000002, kReady = 0x20000003;
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor;
    ASSERT_TRUE(monitor->Start(nullptr, Configuration(Scoped("AgentHears", "agent", {{"customer session", ""}}) +
                                                      Scoped("SessionHears", "agent session", {{"customer session", ""}}) +
                                                      Scoped("QueueHears", "queue", {{"customer session", ""}}))));
    LiveQueues directories;
    CWorkstationRegistry workstations;
    CAgentDirectory& agents = directories.agents;
    // The agent directory is given the workstations and the state and event numbers it works with
    // before the first agent is created, since agents opened from it use these values.
    agents.workstations = &workstations;
    agents.logoffState = kLogoff;
    agents.logonState = kLogon;
    agents.sessionUnknown = 0x10000001;
    agents.sessionEnded = 0x10000002;
    agents.sessionRestored = 0x10000003;
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDQueue> queue = CACDQueue::Load(RecordText(db->AddQueue("Sales", ""), "QueueID"), &agents);
    directories.live.Add(queue.Get());
    db->CreateAgent("ann", "Ann", "");
    ComPtr<CACDAgent> agent = agents.FindOrCreate(db->ReadAgent("ann"));
    ComPtr<Platform::IUnknown> member;
    ASSERT_EQ(queue->AddAgentByLoginName(Bstr(u"ann"), member.Put()), Platform::S_OK);
    // The queue's available status has to equal the state the agent is put into further down,
    // kReady in both places. With different values the agent would not count as available and the
    // wait for "start" would fail.
    ASSERT_EQ(queue->put_AgentAvailableStatus(kReady), Platform::S_OK);
    ASSERT_EQ(queue->put_DistributionLimit(10), Platform::S_OK);
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    ASSERT_EQ(agent->put_State(kReady), Platform::S_OK);
    ComPtr<IACDSessionManager> sessionManager;
    ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, sessionManager.PutVoid()), Platform::S_OK);

    auto handler = Testing::CAcdRequestHandler::Make();
    handler->CueOnStart({});
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
    // The handler subscribes before the request is made available, because it has to be listening
    // when the distribution starts.
    ASSERT_TRUE(handler->Subscribe(request.Get()));
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    // The concrete object is read for its state and its route, which the interface does not offer.
    // The reference does not hold the request alive, so it may be used only until the request is
    // released below.
    const auto& object = *static_cast<CACDCustomerSession*>(request.Get());
    // Fetches the route anew at every call. The distribution replaces the route, so one kept from
    // before would go on showing the old number of targets.
    const auto targets = [&] { return object.Statistics().Route()->Targets().size(); };
    EXPECT_EQ(targets(), 1u) << "waiting: its queue's counter";
    // Making the agent session available is what brings request and agent together. It comes after
    // the count of 1 has been checked, because from here on the route may change at any moment.
    EXPECT_EQ(sessionManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_FALSE);
    ASSERT_TRUE(handler->WaitFor("start"));
    EXPECT_EQ(object.State(), RequestState::Distributed);
    EXPECT_EQ(targets(), 3u) << "the agent session's and the agent's counters too";
    ComPtr<IACDDistribution> distribution = handler->Distribution();
    ASSERT_TRUE(distribution);
    // The session takes nothing more: the request waits again once the distribution is over.
    EXPECT_EQ(sessionManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    // The session was made unavailable first. Were it still available when the distribution
    // finishes, the waiting request could be given to it again, and the route would not return to
    // the queue's counter alone.
    EXPECT_EQ(distribution->Finish(), Platform::S_OK);
    EXPECT_EQ(object.State(), RequestState::Waiting);
    EXPECT_EQ(targets(), 1u) << "the distribution is over";

    EXPECT_EQ(request->Close(), Platform::S_OK);
    // The handler keeps a reference to the distribution as well, so it has to let go before the
    // local pointer does. The lines after it release the request, close the agent session, and
    // then take the agent out of the queue and the registry, so that nothing still refers to them
    // when the directories end.
    handler->ForgetDistribution();
    distribution = nullptr;
    manager = nullptr;
    request = nullptr;
    sessionManager = nullptr;
    session->Close();
    session = nullptr;
    queue->RemoveAllMembers();
    agents.registry.Remove(*agent);
    agent = nullptr;
    directories.live.Remove(*queue);
    // The directories end with the case, as the engine's end with it: the queue, which a
    // request's late release still reaches, no longer reaches into them.
    queue->EngineGone();
}

// An agent session's event is recorded without a customer session: the record the agent's
// counter gets carries the session's agent (its information and number) and the session,
// while the customer session's information answers E_NOTIMPL and its number is 0, as the
// queue's.
TEST_P(RuntimeStatisticsMonitorTest, AnAgentSessionsRecordCarriesItsAgentAndNoCustomerSession)
{
    constexpr std::int32_t kLogon = 0x20000002, kReady = 0x20000003;
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor;
    ASSERT_TRUE(monitor->Start(nullptr, Configuration(Scoped("SessionEvents", "agent", {{"agent", ""}}))));
    LiveQueues directories;
    CWorkstationRegistry workstations;
    CAgentDirectory& agents = directories.agents;
    agents.workstations = &workstations;
    agents.logoffState = kLogoff;
    agents.logonState = kLogon;
    agents.sessionUnknown = 0x10000001;
    agents.sessionEnded = 0x10000002;
    agents.sessionRestored = 0x10000003;
    SharedInstanceUse<CACDDatabase> db;
    db->CreateAgent("ann", "Ann", "");
    ComPtr<CACDAgent> agent = agents.FindOrCreate(db->ReadAgent("ann"));
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    ASSERT_EQ(agent->put_State(kReady), Platform::S_OK);
    // The session's own state change, recorded (as every event of the agent's) on the agent's
    // route, last.
    ASSERT_EQ(session->put_State(0x10000004), Platform::S_OK);
    // Records reach the counter on the database worker. Waiting for the barrier makes the state
    // change posted just before it the last record counted, which is the one LastRecord returns.
    Testing::Gate counted;
    db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { counted.Open(); })), true);
    ASSERT_TRUE(counted.Wait());

    ASSERT_TRUE(Live(u"SessionEvents", 1));
    ComPtr<CallStats::ICallStatsRecord> record = Live(u"SessionEvents", 1)->LastRecord();
    ASSERT_TRUE(record);
    // Starts at -1, so a getter that reports success without writing its result cannot pass for a
    // valid answer.
    std::int32_t number = -1;
    EXPECT_EQ(record->get_EventID(&number), Platform::S_OK);
    EXPECT_EQ(number, 0x10000004);
    ComPtr<CallStats::ICallStatsAgentInfo> agentInfo;
    ASSERT_EQ(record->get_AgentInfo(agentInfo.Put()), Platform::S_OK);
    Bstr login;
    EXPECT_EQ(agentInfo->get_AgentLoginName(&login), Platform::S_OK);
    EXPECT_EQ(login.Utf8(), "ann");
    EXPECT_EQ(record->get_AgentNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, agent->AgentNumber());
    ComPtr<CallStats::ICallStatsAgentSessionInfo> sessionInfo;
    ASSERT_EQ(record->get_AgentSessionInfo(sessionInfo.Put()), Platform::S_OK);
    std::int32_t sessionNumber = -1;
    EXPECT_EQ(sessionInfo->get_SessionNumber(&sessionNumber), Platform::S_OK);
    EXPECT_EQ(record->get_AgentSessionNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, sessionNumber);
    // Equality alone would also hold if both numbers were 0, the value that stands for no session
    // in this record, so a real number is asked for too.
    EXPECT_NE(number, 0);
    // A pointer that is not null on purpose: the call must set it to null even though it fails. It
    // is a raw pointer and not a ComPtr, since a smart pointer would try to release the made-up
    // address.
    CallStats::ICallStatsCustomerSessionInfo* customer = reinterpret_cast<CallStats::ICallStatsCustomerSessionInfo*>(1);
    EXPECT_EQ(record->get_CustomerSessionInfo(&customer), Platform::E_NOTIMPL);
    EXPECT_EQ(customer, nullptr);
    EXPECT_EQ(record->get_CustomerSessionNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, 0);
    ComPtr<CallStats::ICallStatsQueueInfo> queueInfo;
    EXPECT_EQ(record->get_QueueInfo(queueInfo.Put()), Platform::E_NOTIMPL);
    EXPECT_EQ(record->get_QueueNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, 0);

    // The record leads to the agent and its session, so it is given up before they are closed and
    // released.
    record = nullptr;
    session->Close();
    session = nullptr;
    agents.registry.Remove(*agent);
    agent = nullptr;
}

TEST_P(RuntimeStatisticsMonitorTest, TheFirstConnectionOfAnEngineStartsTheMonitorFromItsStoredConfiguration)
{
    ProcessTimers();
    std::optional<Testing::CAcdRemoteStandIns> standIns(std::in_place);
    // Returns a null pointer when creation fails, after reporting the failure; the callers assert
    // on the result before using it.
    auto connect = [] {
        ComPtr<IACDConnection> connection;
        EXPECT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
        return connection;
    };
    {
        ComPtr<IACDConnection> writer = connect();
        ASSERT_TRUE(writer);
        const Variant configuration = Configuration(Counter("Calls", "global", "KELvo.Test.StandInCounters", 60));
        ASSERT_EQ(writer->put_Property(Bstr(u"CountersConfiguration"), &configuration), Platform::S_OK);
        // The writer's own connection had already started the monitor, with nothing stored at that
        // time. Since a monitor starts once, the new configuration takes effect only with the next
        // engine.
        EXPECT_TRUE(EventsWithId(kCountersInitialized).empty()) << "the running engine started without counters";
    }
    // Releasing the writer does not end the engine at once. The test waits until a single use of
    // the database is left; connecting earlier could join the old engine, whose monitor has
    // already used its start.
    ASSERT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 1; }));
    // A new engine reads the stored configuration once, whatever the number of connections.
    ComPtr<IACDConnection> first = connect();
    ComPtr<IACDConnection> second = connect();
    ASSERT_TRUE(first && second);
    // One entry, although two connections were made: the second found the monitor started. Its
    // numbers are one global template, one template in total and one instance, the global
    // object's.
    EXPECT_EQ(Inserts(kCountersInitialized), (std::vector<std::vector<std::string>>{{"0", "0", "0", "0", "1", "1", "1"}}));
    ComPtr<IACDRuntimeStatistics> global;
    ASSERT_EQ(second->get_Statistics(global.Put()), Platform::S_OK);
    EXPECT_EQ(Names(global.Get()), std::vector<std::string>{"Calls"});
    EXPECT_TRUE(FindCounterByName(global.Get(), u"Calls"));
    // All references into the engine are dropped, and the wait below lets it end within this case.
    // Otherwise the next case could meet an engine that still holds this configuration.
    first = nullptr;
    second = nullptr;
    global = nullptr;
    ASSERT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 1; }));
}

// The cases are parameterized and run only through this line, once for each backend listed. Adding
// a backend here runs all of them against it, so none may depend on a particular database beyond
// what the fixture provides.
INSTANTIATE_TEST_SUITE_P(Backends, RuntimeStatisticsMonitorTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::Acd::Tests
