// Predictive pacing on the virtual clock: its settings, windows and talk-time histogram,
// the iterations' progressive and predictive steps with the worked interval case, the rate
// control and the abandon guard, over stand-in requests and queues and the real activity
// registry and predictive distribution.
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Guid.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
using namespace std::chrono_literals;
namespace Reg = Platform::Registry;

constexpr std::int32_t kReady = 7, kAway = 8, kWrapup = 9;

// A request handler as the pacer sees it: the call's start is noted and its distribution kept.
class CPacedRequestStandIn final : public Platform::ComObject<CPacedRequestStandIn, IPacedRequest> {
public:
    CPacedRequestStandIn(std::u16string id, std::u16string campaign, std::int32_t priority, std::int32_t number,
                         std::vector<std::u16string>* dials)
        : id_(std::move(id)), campaign_(std::move(campaign)), priority_(priority), number_(number), dials_(dials)
    {
        session = CCustomerSessionStandIn::Make();
    }
    // Tells whether a reference could be taken, so a holder has to check the result; each
    // successful Hold is paired with one Unhold.
    bool Hold() noexcept override { return TryAddRef(); }
    void Unhold() noexcept override { Release(); }
    IACDCustomerSession* CustomerSession() override { return session.Get(); }
    Bstr RequestId() override { return Bstr(id_); }
    Bstr CampaignId() override { return Bstr(campaign_); }
    std::int32_t RelativePriority() override { return priority_; }
    std::int32_t SessionNumber() override { return number_; }
    // Nothing is really called. The attempt stays open for as long as the distribution is kept
    // here, so a test decides its outcome through ChangeState, pacer events or by clearing the
    // list.
    HRESULT StartOutboundCall(IACDDistribution* distribution) override
    {
        dials_->push_back(id_);
        distributions.emplace_back(distribution);
        return Platform::S_OK;
    }

    ComPtr<CCustomerSessionStandIn> session;
    std::vector<ComPtr<IACDDistribution>> distributions;

private:
    std::u16string id_, campaign_;
    std::int32_t priority_, number_;
    std::vector<std::u16string>* dials_;
};

// A campaign queue whose one subscriber the test drives by hand.
class CPacedQueue final : public Platform::ComObject<CPacedQueue, Platform::DispatchImpl<IACDQueueDefaults>,
                                                     Platform::ConnectionPointContainerImpl> {
public:
    explicit CPacedQueue(std::u16string id) : id_(std::move(id)) { AddConnectionPoint(IACDQueueConfigurationNotification::iid); }
    HRESULT get_QueueID(Bstr* out) override { return *out = Bstr(id_), Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = Bstr(u"Campaign " + id_), Platform::S_OK; }
    // Null when nobody has subscribed. The loop overwrites its result, which is enough because the
    // pacer is the single subscriber here.
    ComPtr<IACDQueueConfigurationNotification> Sink()
    {
        ComPtr<IACDQueueConfigurationNotification> sink;
        for (auto& s : FindPoint(IACDQueueConfigurationNotification::iid)->Sinks())
            s->QueryInterface(IACDQueueConfigurationNotification::iid, sink.PutVoid());
        return sink;
    }

private:
    std::u16string id_;
};

ComPtr<CAgentsStandIn> AgentsNamed(std::initializer_list<const char16_t*> logins)
{
    auto agents = CAgentsStandIn::Make();
    for (const char16_t* login : logins) {
        auto agent = CAgentStandIn::Make();
        agent->loginName = Bstr(login);
        agents->agents.emplace_back(agent.Get());
    }
    return agents;
}

class PredictivePacerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OutboundStates().Register(CConnectionStandIn::Make().Get());
        // The pacer learns the wrap-up state from its settings and the available state from the
        // queue's InitOnAdvise. The three constants therefore need only differ from each other.
        settings.wrapupState = kWrapup;
        pacer = std::make_unique<CPredictivePacer>(settings, clock, nullptr, &counters);
    }
    void TearDown() override
    {
        // The requests hold distributions whose release reports the end of an attempt, so they go
        // while the pacer still exists to take those reports.
        requests.clear();
        pacer.reset();
    }
    // A new pacer with nothing registered, for the next row of a table.
    void Fresh()
    {
        // The clock and the request numbering are not set back, so times and request ids keep
        // growing from row to row.
        TearDown();
        dials.clear();
        queues.clear();
        // The pacer has been given pointers to these keys, so they are dropped after it has gone.
        agents.clear();
        SetUp();
    }

    ComPtr<CPacedQueue> Campaign(const char16_t* id, CampaignParameters p, std::initializer_list<const char16_t*> agents,
                                 std::int32_t limit = 0)
    {
        auto queue = CPacedQueue::Make(id);
        // Registration makes the pacer subscribe to the queue, and only then does Sink return
        // something. InitOnAdvise afterwards brings in the members, the distribution limit and the
        // state that counts as available.
        pacer->RegisterCampaign(queue.Get(), p);
        EXPECT_EQ(queue->Sink()->InitOnAdvise(Platform::VARIANT_TRUE, limit, 0, kReady, AgentsNamed(agents).Get()),
                  Platform::S_OK);
        queues.push_back(queue);
        return queue;
    }
    static CampaignParameters Predictive(std::uint32_t intensity, std::uint32_t abandonLimit = 0)
    {
        // The intensity is a percentage and also sets the starting rate: 50 starts at 0.5. The
        // abandon limit is in tenths of a percent, 0 turning its guard off. The final 0 is the
        // wait limit in seconds and leaves the 10000 ms of the settings in force.
        return {true, intensity, abandonLimit, 0};
    }
    void Requests(const char16_t* campaign, int count, std::int32_t priority = 50)
    {
        for (int i = 0; i < count; ++i) {
            // The counter runs across campaigns, so ids are unique in a test: three requests for
            // C1 and then one for C2 are C1-r1, C1-r2, C1-r3 and C2-r4. The same number serves as
            // the session number.
            auto r = CPacedRequestStandIn::Make(std::u16string(campaign) + u"-r" + Platform::Utf8ToUtf16(std::to_string(next)),
                                                campaign, priority, next, &dials);
            ++next;
            pacer->EnqueueRequest(r.Get());
            requests.push_back(r);
        }
    }
    CAgentEntryKey* Agent(const char16_t* login)
    {
        // One key for each login, made at first use. It sits behind a unique_ptr, so the pointer
        // given to the pacer stays valid until the map is cleared.
        auto& slot = agents[login];
        if (!slot) slot = std::make_unique<CAgentEntryKey>(CAgentEntryKey{Bstr(login), nullptr});
        return slot.get();
    }
    void Report(const char16_t* login, std::int32_t state, bool available)
    {
        // State and availability are separate inputs: a member in kReady with available false is
        // engaged, and one in kAway is not free even with available true.
        pacer->AgentReports()->SessionState(Agent(login), state, available);
    }
    void After(std::chrono::milliseconds d) { clock.advance(d); }

    // One answered call: placed, answered after `answer`, connected to the agent after `wait`,
    // its talk ended after `talk` when one is given.
    void Answered(const std::u16string& key, const char16_t* campaign, std::chrono::milliseconds answer,
                  std::chrono::milliseconds wait, const char16_t* agent, std::optional<std::chrono::milliseconds> talk = {})
    {
        const Bstr k(key), c(campaign);
        pacer->OnCallPlaced(k, c);
        After(answer);
        pacer->OnCallAnswered(nullptr, k, c);
        After(wait);
        pacer->OnAgentConnected(Agent(agent), k, c);
        // Without a talk time the call is left open and its agent goes on talking, which the
        // worked case uses to keep four agents busy.
        if (talk) {
            After(*talk);
            pacer->OnTalkEnded(Agent(agent), k, c);
        }
    }
    void Abandoned(const std::u16string& key, const char16_t* campaign)
    {
        const Bstr k(key), c(campaign);
        pacer->OnCallPlaced(k, c);
        After(3s);
        pacer->OnCallAnswered(nullptr, k, c);
        // The context ends half a second after the answer with no agent connected in between, and
        // that is what makes the call an abandoned one.
        After(500ms);
        pacer->OnCallContextEnded(k, c);
    }
    void Failed(const std::u16string& key, const char16_t* campaign)
    {
        const Bstr k(key), c(campaign);
        pacer->OnCallPlaced(k, c);
        After(2s);
        pacer->OnCallNotAnswered(nullptr, k, c, true);
    }

    // The worked case: four agents 20 s free then 60 s engaged, each now on a call of the
    // campaign; 2 abandoned, 6 in-time and 2 late calls, 5 failed attempts, answer times
    // summing to 30000 ms and talk to 150000 ms; the in-time window old enough.
    void WorkedCase(CampaignParameters p)
    {
        Campaign(u"C1", p, {u"ann", u"bob", u"cid", u"dan"});
        // Twenty seconds free and sixty engaged give each member an occupancy of 60 / 80, the 75
        // percent later read from the record, and a handling time of 60000 ms.
        for (auto a : {u"ann", u"bob", u"cid", u"dan"}) Report(a, kReady, true);
        After(20s);
        for (auto a : {u"ann", u"bob", u"cid", u"dan"}) Report(a, kReady, false);
        After(60s);
        for (auto a : {u"ann", u"bob", u"cid", u"dan"}) Report(a, kReady, true);
        int i = 0;
        // These four calls have no talk time, so the members remain on them for the rest of the
        // test.
        for (auto a : {u"ann", u"bob", u"cid", u"dan"}) Answered(u"t" + std::u16string(1, u'0' + i++), u"C1", 3s, 1s, a);
        // From here on eve takes the calls. She is no member of the campaign, so her talk adds
        // samples without changing the members' own times. Four talks of 37500 ms make the 150000
        // ms.
        Answered(u"t4", u"C1", 3s, 1s, u"eve", 37500ms);
        Answered(u"t5", u"C1", 3s, 1s, u"eve", 37500ms);
        // A wait of 10 s is exactly the limit of 10000 ms and already counts as late; the 1 s
        // waits above are in time.
        Answered(u"l0", u"C1", 3s, 10s, u"eve", 37500ms);
        Answered(u"l1", u"C1", 3s, 10s, u"eve", 37500ms);
        // The two abandoned calls were answered as well, so there are ten answer times of 3000 ms,
        // eight from the calls above and two from here.
        Abandoned(u"a0", u"C1");
        Abandoned(u"a1", u"C1");
        for (int f = 0; f < 5; ++f) Failed(u"f" + std::u16string(1, u'0' + f), u"C1");
        // The minimum age of a sample window is 90000 ms, so after this wait the in-time samples
        // are old enough for predictive dialling.
        After(90s);
        // The iteration time starts here.
        pacer->Iterate();
        // Leaves one regular step between the first iteration and the caller's next one, so the
        // time the pacer accumulates begins with 150 ms.
        After(150ms);
    }
    PacedCampaignState State(const char16_t* id = u"C1")
    {
        // An unknown campaign fails the expectation and yields an empty state, so the test goes on
        // to its other checks and does not read an empty optional.
        auto s = pacer->CampaignState(id);
        EXPECT_TRUE(s.has_value());
        return s.value_or(PacedCampaignState{});
    }

    ::Testing::VirtualClock clock;
    PacerSettings settings;
    // The name is made unique with a new GUID, so tests running at the same time do not share one
    // set of counters.
    CCampaignCounters counters{"Global\\PacerTest" + Platform::GuidToString(Platform::NewGuid())};
    // Declared after the clock and the counters it was given, so even without TearDown it would be
    // destroyed before them.
    std::unique_ptr<CPredictivePacer> pacer;
    std::vector<ComPtr<CPacedQueue>> queues;
    std::vector<ComPtr<CPacedRequestStandIn>> requests;
    std::map<std::u16string, std::unique_ptr<CAgentEntryKey>> agents;
    // Requests keep a pointer to this list and append to it when they are dialled, so it shows the
    // order of dials across campaigns.
    std::vector<std::u16string> dials;
    int next = 1;
};

TEST(PacerSettingsTest, MissingValuesAreMadeAndOutOfRangeOnesReplaced)
{
    // Zero is replaced in both settings, and 101 is too large for a percentage. The limits 1 and
    // 100 are kept as they are.
    struct Case {
        std::uint32_t iterationWait, shortCalls, expectedWait, expectedShort;
    } cases[] = {{0, 0, 150, 80}, {0, 101, 150, 80}, {300, 100, 300, 100}, {1, 1, 1, 1}};
    // Read before the test writes anything: the values are expected to be the defaults, and the
    // read itself creates the key that is opened next.
    PacerSettings first = ReadPacerSettings();
    EXPECT_EQ(first.iterationWaitTime, 150u);
    EXPECT_EQ(first.maximumDialingRateChange, 25u);
    EXPECT_EQ(first.maximumAllowedWaitTime, 10000u);
    EXPECT_EQ(first.periodMax, 3600000u);
    EXPECT_EQ(first.periodMin, 90000u);
    EXPECT_EQ(first.countMin, 5u);
    EXPECT_EQ(first.histogramWidth, 1000u);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kPredictiveKeyPath, key, Reg::KEY_READ), 0)
        << "the key is made with its values";
    std::uint32_t made = 0;
    EXPECT_EQ(key.QueryDword("TalkTimeProbabilityDensityInterval", made), 0);
    EXPECT_EQ(made, 1000u);
    for (const Case& c : cases) {
        Reg::Key writable;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kPredictiveKeyPath, writable), 0);
        ASSERT_EQ(writable.SetDword("IterationWaitTime", c.iterationWait), 0);
        ASSERT_EQ(writable.SetDword("ShortCallsRate", c.shortCalls), 0);
        const PacerSettings s = ReadPacerSettings();
        EXPECT_EQ(s.iterationWaitTime, c.expectedWait) << c.iterationWait;
        EXPECT_EQ(s.shortCallsRate, c.expectedShort) << c.shortCalls;
    }
    ::Testing::VirtualClock clock;
    // The constructor corrects bad values too, not just the registry reader: a pacer built with
    // zeros works with 150 and 80, and an iteration without campaigns asks for the usual wait.
    PacerSettings zero;
    zero.iterationWaitTime = 0;
    zero.shortCallsRate = 0;
    CPredictivePacer pacer(zero, clock);
    EXPECT_EQ(pacer.Settings().iterationWaitTime, 150u);
    EXPECT_EQ(pacer.Settings().shortCallsRate, 80u);
    EXPECT_EQ(pacer.Iterate(), 150u);
}

TEST(PacerWindowsTest, TheShortCallTestNeedsTwentyTalkTimes)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> talks;
        std::uint32_t t;
        bool cumulative;
        std::uint32_t share;
    } cases[] = {
        {"nineteen talk times, all short", std::vector<std::uint32_t>(19, 100), 5000, false, 0},
        {"twenty, all in the first bucket", std::vector<std::uint32_t>(20, 100), 500, true, 100},
        {"twenty, the walk stops at t's bucket", [] {
             // Ten talks fall into bucket 0 and ten into bucket 9. At 3000 ms the walk ends in
             // bucket 3 with 50 percent gathered, short of 80, and bucket 3 itself holds nothing,
             // so the share is 0.
             std::vector<std::uint32_t> v(10, 100);
             v.insert(v.end(), 10, 9500);
             return v;
         }(),
         3000, false, 0},
        {"twenty, past 80 percent at the second bucket", [] {
             // Bucket 0 holds 15 of 20, or 75 percent, and bucket 1 two more, which makes 85. A
             // time of 1999 ms still lies in bucket 1, so the test passes there and that bucket's
             // own share is 2 of 20, or 10 percent.
             std::vector<std::uint32_t> v(15, 100);
             v.insert(v.end(), 2, 1500);
             v.insert(v.end(), 3, 9000);
             return v;
         }(),
         1999, true, 10},
    };
    for (const Case& c : cases) {
        CTalkTimeHistogram h(1000);
        for (auto t : c.talks) h.Add(t);
        EXPECT_EQ(h.Cumulative(c.t, 80), c.cumulative) << c.what;
        EXPECT_EQ(h.Share(c.t), c.share) << c.what;
    }
}

TEST(PacerWindowsTest, WindowsPruneAndAgeModuloTwoToThe32)
{
    CSampleWindow w;
    const std::uint32_t start = 0xFFFFF000u; // the tick wraps 4096 ms later
    w.Add(start, 10, 10000);
    w.Add(start + 2000, 20, 10000);
    // The tick has wrapped to 904 by now, but the unsigned difference still gives an age of 5000
    // ms, too young for the required 9000.
    EXPECT_FALSE(w.Ready(start + 5000, 9000, 2));
    EXPECT_TRUE(w.Ready(start + 9000, 9000, 2)) << "age across the wrap";
    // The window is old enough here, but it holds two samples and three are asked for; both
    // conditions must be met.
    EXPECT_FALSE(w.Ready(start + 9000, 9000, 3));
    w.Prune(start + 10000, 10000);
    EXPECT_EQ(w.Count(), 2u) << "exactly the window's length is kept";
    // Adding prunes as well: the first sample is now 10001 ms old and goes, leaving 20 and 30 with
    // a sum of 50 and an average of 25.
    w.Add(start + 10001, 30, 10000);
    EXPECT_EQ(w.Count(), 2u);
    EXPECT_EQ(w.Sum(), 50u);
    EXPECT_EQ(w.Average(), 25u);
}

TEST_F(PredictivePacerTest, TheWorkedCaseSpacesDialsAndLowersTheRateOnceItsTimeHasAccumulated)
{
    WorkedCase(Predictive(50));
    Requests(u"C1", 20);
    ASSERT_EQ(pacer->Iterate(), 150u);
    // No dial has been made before, so there is no spacing to wait for. Later dials are 15416 ms
    // apart, halfway between the 22500 and 8333 ms of the record at a rate of 0.5.
    ASSERT_EQ(dials.size(), 1u) << "the first predictive dial is due at once";
    const PacedCampaignState s = State();
    EXPECT_EQ(s.dialling, 1u);
    EXPECT_DOUBLE_EQ(s.rate, 0.5);
    std::uint32_t sinceLastDial = 0, iterations = 1;
    std::vector<std::uint32_t> intervals;
    double before = 0;
    // Each iteration accounts for 150 ms, so 922 of them make 138300 ms and the 923rd reaches
    // 138450. The loop ends right after the one that may change the rate.
    while (iterations < 923) {
        // Read before the step, so after the loop it holds the rate as it was after iteration 922.
        before = State().rate;
        After(150ms);
        sinceLastDial += 150;
        const std::size_t dialled = dials.size();
        pacer->Iterate();
        ++iterations;
        if (dials.size() != dialled) {
            intervals.push_back(sinceLastDial);
            sinceLastDial = 0;
        }
    }
    ASSERT_FALSE(intervals.empty());
    // Iterations come every 150 ms: 102 of them make 15300 ms, which is too early, and 103 make
    // 15450.
    EXPECT_EQ(intervals.front(), 15450u) << "the first iteration at or past 15416 ms after the last dial";
    EXPECT_DOUBLE_EQ(before, 0.5) << "138300 ms are not yet 138332";
    // The fall is (75 - 50) x 25 x 0.0001 = 0.0625: occupancy less intensity, times the maximum
    // rate change.
    EXPECT_DOUBLE_EQ(State().rate, 0.4375);
}

TEST_F(PredictivePacerTest, TheWorkedCasesFiguresAreInTheCampaignsRecord)
{
    WorkedCase(Predictive(50));
    Requests(u"C1", 3);
    pacer->Iterate();
    After(150ms);
    pacer->Iterate();
    ASSERT_EQ(dials.size(), 1u);
    // The figures of the worked case, written when the dial was reported.
    const CCampaignRecord campaign = State().record;
    ASSERT_TRUE(campaign.Valid());
    EXPECT_EQ(campaign.Get(RecordField::kInUse) & 0xFF, 1u);
    EXPECT_EQ(campaign.Get(RecordField::kCautiousInterval), 22500u);
    EXPECT_EQ(campaign.Get(RecordField::kAggressiveInterval), 8333u);
    // The answer times are 20 percent of the talk times: 30000 of 150000 ms.
    EXPECT_EQ(campaign.Get(RecordField::kDialPerTalk), 20u);
    EXPECT_EQ(campaign.Get(RecordField::kDialable), 4u);
    EXPECT_EQ(campaign.Get(RecordField::kHandlingTime), 60000u);
    EXPECT_EQ(campaign.Get(RecordField::kOccupancy), 75u);
    EXPECT_EQ(campaign.Get(RecordField::kAbandoned), 2u);
    EXPECT_EQ(campaign.Get(RecordField::kLate), 2u);
    EXPECT_EQ(campaign.Get(RecordField::kInTime), 6u);
    EXPECT_EQ(campaign.Get(RecordField::kFailed), 5u);
    // Late calls count with the abandoned ones here: 2 + 2 of the 10 answered calls.
    EXPECT_EQ(campaign.Get(RecordField::kAbandonedPercent), 40u);
    EXPECT_EQ(campaign.Get(RecordField::kRequests), 2u);
    // The dialled request still holds its distribution, so its attempt is open; it has also left
    // the queue, where two of the three remain.
    EXPECT_EQ(campaign.Get(RecordField::kDialling), 1u);
    EXPECT_EQ(campaign.Get(RecordField::kPredictiveDials), 1u);
    EXPECT_EQ(campaign.Get(RecordField::kIntensity), 50u);
    EXPECT_EQ(campaign.Get(RecordField::kRate), 50u);
    // One step of 150 ms has passed since the dial, which leaves 15266 ms.
    EXPECT_EQ(campaign.Get(RecordField::kTimeToNextDial), 15416u - 150u);
}

TEST_F(PredictivePacerTest, TheRateStaysWithinZeroAndOneAndOverAbandonLowersIt)
{
    struct Case {
        const char* what;
        CampaignParameters parameters;
        double start, after;
    } cases[] = {
        // P 75 below 100: a rise by 0.0625 capped at 1.
        {"intensity 100 rises no further", Predictive(100), 1.0, 1.0},
        // P 75 above 0: a fall held at 0.
        {"intensity 0 starts at 0 and stays", Predictive(0), 0.0, 0.0},
        // P 75 below 90 but the guard is set (L 5: 200 connections per abandoned call):
        // down by (100 - 90) x 25 x 0.0001.
        {"over-abandon with P below the intensity", Predictive(90, 5), 0.9, 0.875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        WorkedCase(c.parameters);
        EXPECT_DOUBLE_EQ(State().rate, c.start);
        // The guard is set in the row with a limit: the worked case ends with abandoned calls, and
        // no connection has followed them.
        EXPECT_EQ(State().overAbandon, c.parameters.abandonLimit != 0);
        Requests(u"C1", 20);
        // The same number of iterations as in the spacing test, just enough for one change of the
        // rate and not for a second.
        for (int i = 0; i < 923; ++i) {
            pacer->Iterate();
            After(150ms);
        }
        EXPECT_DOUBLE_EQ(State().rate, c.after);
    }
}

TEST_F(PredictivePacerTest, UnreadyInTimeWindowsLeaveOnlyProgressiveDials)
{
    // The in-time window needs at least 5 samples and an oldest one of at least 90000 ms. Each of
    // the first three rows sits on or just beside one of those limits; the last shows that a free
    // agent is dialled for all the same.
    struct Case {
        const char* what;
        int inTime;
        std::chrono::milliseconds age;
        bool freeAgent;
        std::size_t predictive, progressive;
    } cases[] = {
        {"five samples 90 s old: predictive", 5, 90000ms, false, 1, 0},
        {"four samples: nothing", 4, 200000ms, false, 0, 0},
        {"the oldest 89.999 s old: nothing", 5, 89999ms, false, 0, 0},
        {"four samples and a free agent: progressive", 4, 200000ms, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Campaign(u"C1", Predictive(50), {u"ann", u"bob", u"fay"});
        for (auto a : {u"ann", u"bob"}) Report(a, kReady, true);
        After(20s);
        for (auto a : {u"ann", u"bob"}) Report(a, kReady, false);
        After(60s);
        // Engaged again in wrap-up: counted as dialable, never free.
        for (auto a : {u"ann", u"bob"}) Report(a, kReady, true);
        for (auto a : {u"ann", u"bob"}) Report(a, kWrapup, true);
        if (c.freeAgent) Report(u"fay", kReady, true);
        const auto first = clock.now();
        for (int i = 0; i < c.inTime; ++i) {
            const Bstr k(u"i" + std::u16string(1, u'0' + i)), campaign(u"C1");
            pacer->OnCallPlaced(k, campaign);
            pacer->OnCallAnswered(nullptr, k, campaign);
            pacer->OnAgentConnected(Agent(u"eve"), k, campaign);
            // The clock moves after the first sample, so that one alone determines the age of the
            // window; the others are a second younger.
            if (i == 0) After(1s);
        }
        // Stops 150 ms short of the wanted age. The iteration here finds no requests and merely
        // sets the iteration time; the one after the step runs exactly at the age in the table.
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(first + c.age - 150ms - clock.now()));
        pacer->Iterate();
        After(150ms);
        Requests(u"C1", 2);
        pacer->Iterate();
        EXPECT_EQ(dials.size(), c.predictive + c.progressive);
        EXPECT_EQ(State().record.Get(RecordField::kPredictiveDials), c.predictive);
        EXPECT_EQ(State().record.Get(RecordField::kProgressiveDials), c.progressive);
        EXPECT_EQ(State().inTime, static_cast<std::uint32_t>(c.inTime));
    }
}

TEST_F(PredictivePacerTest, NoMemberAvailableOrInWrapupClearsTheLastDial)
{
    WorkedCase(Predictive(50));
    Requests(u"C1", 5);
    pacer->Iterate();
    ASSERT_EQ(dials.size(), 1u);
    // Checked first, so that the zero found later is known to come from the members leaving.
    ASSERT_NE(State().lastDial, 0u);
    After(150ms);
    // Away is neither the available state nor wrap-up, so nobody can take a call soon. The pacer
    // forgets its last dial and, although requests are waiting, makes no new one.
    for (auto a : {u"ann", u"bob", u"cid", u"dan"}) Report(a, kAway, true);
    pacer->Iterate();
    EXPECT_EQ(State().lastDial, 0u);
    EXPECT_EQ(dials.size(), 1u);
    // Back: the next dial is due at once, long before the 15 s spacing.
    After(150ms);
    for (auto a : {u"ann", u"bob", u"cid", u"dan"}) Report(a, kReady, true);
    pacer->Iterate();
    EXPECT_EQ(dials.size(), 2u);
}

TEST_F(PredictivePacerTest, CampaignsOfEqualPriorityAreServedInTurn)
{
    Campaign(u"C1", Predictive(50), {u"a1", u"a2", u"a3"});
    Campaign(u"C2", Predictive(50), {u"b1", u"b2", u"b3"});
    // Three free agents for each campaign and two dials each over the loop, so a shortage of
    // agents never decides whose turn it is.
    for (auto a : {u"a1", u"a2", u"a3", u"b1", u"b2", u"b3"}) Report(a, kReady, true);
    Requests(u"C1", 3);
    Requests(u"C2", 3);
    std::vector<std::u16string> order;
    for (int i = 0; i < 4; ++i) {
        After(150ms);
        EXPECT_EQ(pacer->Iterate(), 50u) << "a third of the wait after a progressive dial";
        ASSERT_EQ(dials.size(), static_cast<std::size_t>(i + 1));
        // Request ids begin with the campaign's id, so two characters are enough to tell who was
        // served.
        order.push_back(dials.back().substr(0, 2));
    }
    EXPECT_EQ(order, (std::vector<std::u16string>{u"C1", u"C2", u"C1", u"C2"}));
}

TEST_F(PredictivePacerTest, ARingingCallReservesAFreeAgentWithinTheDistributionLimit)
{
    // Two agents are free and one call is ringing. A limit of 1 leaves one agent to count, and the
    // ringing call takes that one; a limit of 2 leaves one over. Both 0 and -1 act as no limit.
    struct Case {
        std::int32_t limit;
        std::size_t dials;
    } cases[] = {{1, 0}, {0, 1}, {-1, 1}, {2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Fresh();
        Campaign(u"C1", Predictive(50), {u"ann", u"bob"}, c.limit);
        Report(u"ann", kReady, true);
        Report(u"bob", kReady, true);
        pacer->OnCallPlaced(Bstr(u"ringing"), Bstr(u"C1"));
        Requests(u"C1", 1);
        pacer->Iterate();
        EXPECT_EQ(dials.size(), c.dials);
    }
}

TEST_F(PredictivePacerTest, AnAnsweredCallEndingBeforeAnAgentCountsOnceAsAbandoned)
{
    Campaign(u"C1", Predictive(50, 5), {u"ann"});
    Report(u"ann", kReady, true);
    // Three connections first, so that the count of connections since the last abandoned call has
    // something to lose.
    for (int i = 0; i < 3; ++i) Answered(u"in" + std::u16string(1, u'0' + i), u"C1", 1s, 1s, u"eve");
    ASSERT_EQ(State().inTimeCount, 3u);
    Requests(u"C1", 1);
    pacer->Iterate();
    ASSERT_EQ(dials.size(), 1u);
    ASSERT_EQ(requests[0]->distributions.size(), 1u);
    // A second reference beside the request's own. The attempt ends once both are gone, which the
    // two resets below bring about.
    ComPtr<IACDDistribution> distribution = requests[0]->distributions[0];
    After(4s);
    // The state passes through the real distribution, which reports the call to the pacer as
    // answered; no pacer event is called by hand here.
    ASSERT_EQ(distribution->ChangeState(OutboundStates().Id(u"Human Detected")), Platform::S_OK);
    EXPECT_EQ(State().awaitingAgent, 1u);
    EXPECT_EQ(State().answerCount, 4u) << "three answered before, and this one";
    // The caller hangs up before any agent: the attempt's end is the call context's.
    After(2s);
    requests[0]->distributions.clear();
    distribution.Reset();
    const PacedCampaignState s = State();
    EXPECT_EQ(s.abandoned, 1u);
    EXPECT_EQ(s.awaitingAgent, 0u);
    // An abandoned call starts the count again. With a limit of 5 more than 200 connections would
    // be needed, so the guard is set.
    EXPECT_EQ(s.inTimeCount, 0u);
    EXPECT_TRUE(s.overAbandon);
    // C1-r1 is the request just ended. Its call is no longer tracked, so a repeated end changes
    // nothing.
    pacer->OnCallContextEnded(Bstr(u"C1-r1"), Bstr(u"C1"));
    EXPECT_EQ(State().abandoned, 1u) << "counted once";
    EXPECT_EQ(State().requestCount, 0u) << "an answered request is not queued again";
}

TEST_F(PredictivePacerTest, ACallWhoseContextGoesWithItsHandOverIsConnectedAndTalksOn)
{
    // The placed call's context goes with the dialler's leg, which a call handed to its
    // agent loses once the agent's leg takes its place: before or after the agent's
    // connection is reported, while the customer talks on.
    struct Case {
        const char* what;
        bool withAgent, reportedFirst;
        std::uint32_t abandoned, inTime;
        bool overAbandon;
        std::uint64_t talkSum;
    } cases[] = {
        {"with the agent, her connection reported after", true, false, 0, 1, false, 40000},
        {"with the agent, her connection reported before", true, true, 0, 1, false, 40000},
        {"nobody took the customer", false, false, 1, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Campaign(u"C1", Predictive(50, 30), {u"ann"});
        Report(u"ann", kReady, true);
        const Bstr k(u"k"), c1(u"C1");
        pacer->OnCallPlaced(k, c1);
        After(3s);
        pacer->OnCallAnswered(nullptr, k, c1);
        After(2s);
        if (c.reportedFirst) pacer->OnAgentConnected(Agent(u"ann"), k, c1);
        After(100ms);
        // With an agent on the line the call stays tracked, so a connection reported afterwards
        // still finds it and counts as in time. Without one, the same event makes it abandoned.
        pacer->OnCallContextEnded(k, c1, c.withAgent);
        if (c.withAgent && !c.reportedFirst) pacer->OnAgentConnected(Agent(u"ann"), k, c1);
        PacedCampaignState s = State();
        EXPECT_EQ(s.abandoned, c.abandoned);
        EXPECT_EQ(s.inTime, c.inTime);
        EXPECT_EQ(s.overAbandon, c.overAbandon);
        EXPECT_EQ(s.inTimeCount, c.inTime);
        EXPECT_EQ(s.awaitingAgent, 0u);
        EXPECT_EQ(s.talking, c.withAgent ? 1u : 0u);
        // Nobody talks in the last row, so there is no talk to end.
        if (!c.withAgent) continue;
        After(40s);
        pacer->OnTalkEnded(Agent(u"ann"), k, c1);
        s = State();
        EXPECT_EQ(s.talkCount, 1u);
        EXPECT_GE(s.talkSum, c.talkSum);
        // Talk runs from the reported connection. If that came first, the 100 ms before the end of
        // the context belong to the talk, giving 40100 ms and not 40000.
        EXPECT_LE(s.talkSum, c.talkSum + 100);
        EXPECT_EQ(s.talking, 0u);
    }
}

TEST_F(PredictivePacerTest, TheAbandonGuardAllowsOneCallPerThousandOverTheLimitConnections)
{
    // The guard clears when connections times limit exceeds 1000. With a limit of 5, 200 gives
    // exactly 1000 and is not enough, while 201 is; with 30, 33 gives 990 and 34 gives 1020. A
    // limit of 0 never sets it.
    struct Case {
        std::uint32_t limit;
        int connections;
        bool overAfterAbandon;
        int connectionsAfter;
        bool overAtEnd;
    } cases[] = {
        {5, 200, true, 200, true}, {5, 200, true, 201, false}, {5, 201, false, 0, false}, {0, 0, false, 0, false},
        {30, 33, true, 34, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.connections));
        Fresh();
        Campaign(u"C1", Predictive(50, c.limit), {u"ann"});
        // Runs on through both calls of connect, so each call in a row has its own key.
        int n = 0;
        auto connect = [&](int count) {
            for (int i = 0; i < count; ++i)
                Answered(u"k" + Platform::Utf8ToUtf16(std::to_string(n++)), u"C1", 0ms, 0ms, u"eve");
        };
        connect(c.connections);
        Abandoned(u"gone", u"C1");
        EXPECT_EQ(State().overAbandon, c.overAfterAbandon);
        // The abandoned call has used up the connections before it, so those made afterwards count
        // from zero, as the first two rows show with 200 and 201.
        EXPECT_EQ(State().inTimeCount, 0u);
        connect(c.connectionsAfter);
        EXPECT_EQ(State().overAbandon, c.overAtEnd);
    }
}

TEST_F(PredictivePacerTest, ACampaignWhoseAgentsStartIdleKeepsItsAbandonLimitInEveryHalfHour)
{
    // Ten agents, all free when the campaign starts, and a limit of 3 %. The called parties
    // answer 35 calls in 100 after 2 to 20 s and talk 30 to 120 s from the answer, hanging up
    // also while they wait for an agent; 25 are busy after 1 to 5 s, the rest ring for 25 s,
    // and those two are queued again. An answered call goes to the first free agent; an agent
    // has 3 s of wrap-up after each call. Paced by its formulas alone, the campaign lost a
    // tenth of its first half hour's answered calls.
    constexpr std::uint32_t kLimit = 30; // tenths of a percent
    constexpr std::chrono::milliseconds kHalfHour = 30min, kRun = 60min, kStep = 150ms;
    const std::vector<std::u16string> logins{u"a0", u"a1", u"a2", u"a3", u"a4", u"a5", u"a6", u"a7", u"a8", u"a9"};
    auto queue = CPacedQueue::Make(u"C1");
    pacer->RegisterCampaign(queue.Get(), Predictive(85, kLimit));
    auto members = CAgentsStandIn::Make();
    for (const auto& login : logins) {
        auto agent = CAgentStandIn::Make();
        agent->loginName = Bstr(login);
        members->agents.emplace_back(agent.Get());
    }
    ASSERT_EQ(queue->Sink()->InitOnAdvise(Platform::VARIANT_TRUE, 0, 0, kReady, members.Get()), Platform::S_OK);
    for (const auto& login : logins) Report(login.c_str(), kReady, true);
    Requests(u"C1", 2000);
    // Plain pointers; the fixture's request list owns the objects for the whole run. A request
    // dialled again is found under the same id.
    std::map<std::u16string, CPacedRequestStandIn*> byId;
    for (auto& r : requests) byId[std::u16string(r->RequestId().View())] = r.Get();

    using TimePoint = Platform::Sync::Clock::TimePoint;
    struct Call {
        CPacedRequestStandIn* request;
        Bstr key;
        bool answers;
        TimePoint ringEnd, hangUp, answeredAt{};
    };
    // The desk stores its call as an index, because the vector of calls grows while desks are busy
    // and a pointer into it could dangle.
    struct Desk {
        std::u16string login;
        std::optional<std::size_t> call{};
        TimePoint busyUntil{}, wrapupUntil{};
        bool wrapup = false;
    };
    // A fixed seed makes the generator's numbers repeatable. How a distribution maps them to a
    // range is left to the standard library, so the figures can differ between libraries.
    std::mt19937 random(20261231);
    auto draw = [&](std::chrono::milliseconds low, std::chrono::milliseconds high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random));
    };
    std::vector<Call> calls;
    std::deque<std::size_t> waiting;
    std::vector<std::size_t> ringing;
    std::vector<Desk> desk;
    for (const auto& login : logins) desk.push_back(Desk{login});
    struct Window {
        int answered = 0, missed = 0;
    };
    std::map<std::int64_t, Window> windows;
    const Bstr campaign(u"C1");
    const TimePoint start = clock.now();
    // Calls are booked in the half hour of their answer, even when they reach an agent or hang up
    // in the next one.
    auto windowOf = [&](TimePoint t) { return (t - start) / kHalfHour; };
    std::size_t dialled = 0;
    TimePoint nextIteration = start;
    // The order within a step matters: finished rings come first, then desks, then waiting
    // callers, then the pacer. A call answered in this step can thus reach a desk freed in the
    // same step, and the pacer sees the result.
    for (TimePoint now = start; now - start < kRun; After(kStep), now = clock.now()) {
        for (auto it = ringing.begin(); it != ringing.end();) {
            const std::size_t i = *it;
            Call& call = calls[i];
            if (call.ringEnd > now) {
                ++it;
                continue;
            }
            it = ringing.erase(it);
            if (call.answers) {
                pacer->OnCallAnswered(call.request, call.key, campaign);
                call.answeredAt = now;
                waiting.push_back(i);
            } else {
                pacer->OnCallNotAnswered(call.request, call.key, campaign, true);
            }
        }
        for (Desk& agent : desk) {
            if (agent.call && agent.busyUntil <= now) {
                pacer->OnTalkEnded(Agent(agent.login.c_str()), calls[*agent.call].key, campaign);
                Report(agent.login.c_str(), kWrapup, true);
                agent.call.reset();
                agent.wrapup = true;
                // The desk is released in a later step by the other branch, so it is never free in
                // the step in which a talk ends.
                agent.wrapupUntil = now + 3s;
            } else if (agent.wrapup && agent.wrapupUntil <= now) {
                Report(agent.login.c_str(), kReady, true);
                agent.wrapup = false;
            }
        }
        for (auto it = waiting.begin(); it != waiting.end();) {
            Call& call = calls[*it];
            // The caller gave up before an agent was free: the pacer counts an abandoned call, and
            // here the call is both answered and missed.
            if (call.hangUp <= now) {
                pacer->OnCallContextEnded(call.key, campaign);
                ++windows[windowOf(call.answeredAt)].answered;
                ++windows[windowOf(call.answeredAt)].missed;
                it = waiting.erase(it);
                continue;
            }
            auto free = std::find_if(desk.begin(), desk.end(), [](const Desk& a) { return !a.call && !a.wrapup; });
            if (free == desk.end()) {
                ++it;
                continue;
            }
            free->call = *it;
            // The hang-up time was drawn from the answer, so time spent waiting shortens the talk.
            free->busyUntil = call.hangUp;
            pacer->OnAgentConnected(Agent(free->login.c_str()), call.key, campaign);
            Report(free->login.c_str(), kReady, false);
            Window& w = windows[windowOf(call.answeredAt)];
            ++w.answered;
            // A caller who waited 10 s or longer counts as missed although an agent took the call,
            // in line with the pacer's own limit for late calls.
            if (now - call.answeredAt >= 10s) ++w.missed;
            it = waiting.erase(it);
        }
        if (nextIteration <= now) {
            // The pacer chooses its own pace: 150 ms, or 50 after a progressive dial. The
            // simulation moves in steps of 150 ms, so the shorter wait ends with the next step
            // too.
            nextIteration = now + std::chrono::milliseconds(pacer->Iterate());
            for (; dialled < dials.size(); ++dialled) {
                // The dial's distribution has placed the call under the request's id.
                CPacedRequestStandIn* request = byId.at(dials[dialled]);
                Call call{request, request->RequestId(), false, now, now};
                const int outcome = std::uniform_int_distribution<int>(0, 99)(random);
                call.answers = outcome < 35;
                // Outcomes 0 to 34 answer, 35 to 59 are busy and 60 to 99 ring out, which is 35,
                // 25 and 40 in a hundred.
                call.ringEnd = now + (call.answers ? draw(2s, 20s) : outcome < 60 ? draw(1s, 5s) : 25000ms);
                call.hangUp = call.ringEnd + draw(30s, 120s);
                ringing.push_back(calls.size());
                calls.push_back(call);
            }
        }
    }
    Window whole;
    for (const auto& [index, w] : windows) {
        SCOPED_TRACE("half hour " + std::to_string(index));
        // Keeps the test from passing merely because hardly any calls were made.
        EXPECT_GT(w.answered, 50);
        // One half hour may exceed the limit by half, 4.5 percent, since chance weighs more in a
        // short span: of 100 answered calls 4 may be missed, not 5. The whole hour is held to 3
        // percent below.
        EXPECT_LE(w.missed * 1000, w.answered * kLimit * 3 / 2) << w.missed << " of " << w.answered;
        whole.answered += w.answered;
        whole.missed += w.missed;
    }
    EXPECT_LE(whole.missed * 1000, whole.answered * kLimit) << whole.missed << " of " << whole.answered;
    EXPECT_GT(State().record.Get(RecordField::kPredictiveDials), 0u) << "the pacer still dials ahead of free agents";
}

TEST_F(PredictivePacerTest, UntrackedCallsAndUnregisteredCampaignsChangeNoWindow)
{
    Campaign(u"C1", Predictive(50), {u"ann"});
    const Bstr c1(u"C1"), stray(u"nope"), unknown(u"ZZ");
    // None of these keys was ever placed, so each event finds no call to act on, even though the
    // campaign itself is registered.
    pacer->OnCallNotAnswered(nullptr, stray, c1, true);
    pacer->OnAgentConnected(Agent(u"ann"), stray, c1);
    pacer->OnTalkEnded(Agent(u"ann"), stray, c1);
    pacer->OnCallContextEnded(stray, c1);
    // The second round uses an unknown campaign and an empty id, and here even a placed call must
    // leave the registered campaign untouched.
    for (const Bstr& campaign : {unknown, Bstr(u"")}) {
        pacer->OnCallPlaced(stray, campaign);
        pacer->OnCallAnswered(nullptr, stray, campaign);
        pacer->OnAgentConnected(Agent(u"ann"), stray, campaign);
        pacer->OnTalkEnded(Agent(u"ann"), stray, campaign);
        pacer->OnCallContextEnded(stray, campaign);
    }
    const PacedCampaignState s = State();
    EXPECT_EQ(s.failed + s.inTime + s.late + s.abandoned + s.talkCount + s.answerCount, 0u);
    EXPECT_EQ(s.dialling + s.awaitingAgent + s.talking, 0u);
    EXPECT_EQ(s.inTimeCount, 0u);
    EXPECT_FALSE(pacer->CampaignState(u"ZZ").has_value());
    // A request of an unregistered campaign waits in the fallback entry and is never dialled.
    Report(u"ann", kReady, true);
    Requests(u"ZZ", 1);
    pacer->Iterate();
    EXPECT_TRUE(dials.empty());
    // The request was never dialled, so it is taken out of the pacer explicitly before the fixture
    // drops it.
    pacer->WithdrawRequest(requests[0].Get());
}

TEST_F(PredictivePacerTest, TimesAcrossTheTickWrapAreTheirDifferences)
{
    Campaign(u"C1", Predictive(50), {u"ann"});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    // The distance to the next multiple of 2 to the 32 milliseconds. The test stops one second
    // before it, so the 3 s until the answer cross the wrap.
    const std::int64_t toWrap = (std::int64_t{1} << 32) - (ms % (std::int64_t{1} << 32));
    After(std::chrono::milliseconds(toWrap - 1000));
    Answered(u"w", u"C1", 3s, 1s, u"eve", 5s);
    const PacedCampaignState s = State();
    EXPECT_EQ(s.answerCount, 1u);
    // Being in time shows that the wait was measured as 1000 ms and not as a huge number.
    EXPECT_EQ(s.inTime, 1u);
    EXPECT_EQ(s.talkCount, 1u);
}

TEST_F(PredictivePacerTest, QueueConfigurationChangesTheCampaign)
{
    auto queue = Campaign(u"C1", Predictive(50), {u"ann"}, 3);
    auto sink = queue->Sink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(State().agents, 1u);
    EXPECT_EQ(State().distributionLimit, 3);
    EXPECT_EQ(State().waitLimit, 10000u);
    auto bob = CAgentStandIn::Make();
    bob->loginName = Bstr(u"bob");
    EXPECT_EQ(sink->OnAgentAdded(bob.Get()), Platform::S_OK);
    // Adding the same agent again succeeds but does not count twice: ann and bob make two.
    EXPECT_EQ(sink->OnAgentAdded(bob.Get()), Platform::S_OK);
    EXPECT_EQ(State().agents, 2u);
    EXPECT_EQ(sink->OnAgentRemoved(bob.Get()), Platform::S_OK);
    EXPECT_EQ(sink->OnDistributionLimitChanged(-1), Platform::S_OK);
    EXPECT_EQ(sink->OnAgentAvailableStatusChanged(kAway), Platform::S_OK);
    EXPECT_EQ(sink->OnEnabledChanged(Platform::VARIANT_FALSE), Platform::S_OK);
    PacedCampaignState s = State();
    EXPECT_EQ(s.agents, 1u);
    EXPECT_EQ(s.distributionLimit, -1);
    EXPECT_EQ(s.availableStatus, kAway);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(sink->OnAgentAdded(nullptr), Platform::E_POINTER);
    // Registering again applies the new parameters; the wait limit in seconds.
    pacer->RegisterCampaign(queue.Get(), {true, 70, 5, 20});
    // The 20 is in seconds and becomes 20000 ms. The new intensity also restarts the rate, at 0.7.
    EXPECT_EQ(State().waitLimit, 20000u);
    EXPECT_DOUBLE_EQ(State().rate, 0.7);
    // This queue type ends predictive dialling for the campaign: the intensity drops to 0 and the
    // wait limit returns to the 10000 ms of the settings.
    EXPECT_EQ(sink->OnQueueTypeChanged(ACDQueueType_Outbound), Platform::S_OK);
    s = State();
    EXPECT_FALSE(s.predictive);
    EXPECT_EQ(s.intensity, 0u);
    EXPECT_EQ(s.waitLimit, 10000u);
    // Unregistered: the entry goes with the subscriber.
    pacer->UnregisterCampaign(queue.Get());
    // The test's own reference would keep the subscriber, and with it the campaign's entry, alive
    // after the unregistration.
    sink.Reset();
    EXPECT_FALSE(pacer->CampaignState(u"C1").has_value());
}

TEST_F(PredictivePacerTest, ThePacingThreadRunsOnTheClockAndStops)
{
    COutboundCounters module;
    module.Open();
    // Starts from zero, so the value 1 awaited below can only come from this pacer's dial.
    module.Zero();
    pacer = std::make_unique<CPredictivePacer>(settings, clock, &module, &counters);
    Campaign(u"C1", Predictive(50), {u"ann"});
    Report(u"ann", kReady, true);
    Requests(u"C1", 1);
    pacer->Start();
    EXPECT_TRUE(::Testing::Eventually([&] {
        clock.advance(50ms);
        // The counter is polled and not the list of dials, which the pacing thread writes without
        // a lock; the list is read after Stop has ended that thread.
        return module.Value(kProgressiveDialsCounter) == 1;
    }));
    EXPECT_EQ(module.Value(kActivityAgentsCounter), 1u);
    pacer->Start(); // a running thread is stopped first
    pacer->Stop();
    // Stopping a pacer that has already stopped must do no harm.
    pacer->Stop();
    EXPECT_EQ(dials.size(), 1u);
    // The pacer points to the counters local to this test, so it is destroyed here and not in
    // TearDown, when they would be gone. The requests go first, as there.
    requests.clear();
    pacer.reset();
}

TEST_F(PredictivePacerTest, TheThreadOwesTheIterationAMoveOfTheClockMadeDueUntilItHasRun)
{
    // Whoever moves the clock waits on this before the next move: the thread reads the
    // clock between slices of real time and sees a move late.
    Campaign(u"C1", Predictive(50), {u"ann"});
    Report(u"ann", kReady, true);
    Requests(u"C1", 1);
    EXPECT_FALSE(pacer->OwesIteration()) << "no thread";
    pacer->Start();
    ASSERT_TRUE(::Testing::Eventually([&] { return !pacer->OwesIteration(); })) << "waiting for its first iteration";
    // Two more readings of the clock, and its wait's end is fixed.
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    After(100ms);
    EXPECT_FALSE(pacer->OwesIteration()) << "its wait is not over";
    // 100 + 50 ms complete the wait of 150. The iteration is owed from the moment the clock moves,
    // before the thread has noticed.
    After(50ms);
    EXPECT_TRUE(pacer->OwesIteration()) << "the wait is over";
    ASSERT_TRUE(::Testing::Eventually([&] { return !pacer->OwesIteration(); }));
    EXPECT_EQ(dials.size(), 1u) << "the iteration ran: the free agent's progressive dial";
    // The wait after a progressive dial is a third of the iteration wait.
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    // 49 ms is one short of the 50 that are a third of 150, so nothing is owed until the next
    // millisecond.
    After(49ms);
    EXPECT_FALSE(pacer->OwesIteration());
    After(1ms);
    EXPECT_TRUE(pacer->OwesIteration());
    pacer->Stop();
    EXPECT_FALSE(pacer->OwesIteration()) << "the thread has ended";
    requests.clear();
    pacer.reset();
}

} // namespace

} // namespace KELvo::Outbound::Tests
