// The agent activity registry on the virtual clock: free and engaged time, the state
// windows and their expiry, and the questions pacing asks about a campaign's agents.
#include "Components/Acd/Outbound/OutDialer/AgentActivity.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace KELvo::Outbound::Tests {

namespace {

using Platform::Bstr;
using namespace std::chrono_literals;

constexpr std::int32_t kReady = 7, kBusy = 8, kWrapup = 9;

class AgentActivityTest : public ::testing::Test {
protected:
    ActivitySettings Settings()
    {
        ActivitySettings s;
        s.windowMs = 60000;
        s.minimumAgeMs = 10000;
        s.minimumCount = 2;
        s.wrapupState = kWrapup;
        return s;
    }
    CampaignView View(std::int32_t limit = 0)
    {
        CampaignView v;
        v.logins = {u"ann", u"bob", u"cid"};
        v.readyState = kReady;
        v.campaignId = Bstr(u"C1");
        v.limit = limit;
        return v;
    }
    void After(std::chrono::milliseconds d) { clock.advance(d); }

    ::Testing::VirtualClock clock;
    CAgentActivityRegistry registry{clock, Settings()};
    CAgentEntryKey ann{Bstr(u"ann")}, bob{Bstr(u"bob")}, cid{Bstr(u"cid")}, stranger{Bstr(u"zed")};
};

TEST_F(AgentActivityTest, WrapupIsEngagedAndEngagedTimeCountsWhenFreeAgain)
{
    registry.ReportSessionState(&ann, kReady, true);
    After(3s);
    // Wrapup while available: engaged. The 3 s free in Ready are recorded.
    registry.ReportSessionState(&ann, kWrapup, true);
    ASSERT_TRUE(registry.StateWindow(&ann, kReady));
    EXPECT_EQ(registry.StateWindow(&ann, kReady)->Sum(), 3000);
    After(5s);
    // Time in Wrapup was engaged: not recorded as state time; the engagement ends here.
    registry.ReportSessionState(&ann, kReady, true);
    EXPECT_EQ(registry.StateWindow(&ann, kWrapup), nullptr);
    EXPECT_EQ(registry.EngagedWindow(&ann)->Sum(), 5000);
    After(2s);
    // Unavailable in Ready: engaged as well.
    registry.ReportSessionState(&ann, kReady, false);
    EXPECT_EQ(registry.StateWindow(&ann, kReady)->Sum(), 5000);
    EXPECT_EQ(registry.StateWindow(&ann, kReady)->Count(), 2);
    EXPECT_EQ(registry.AverageEngagement(View()), 5000);
}

TEST_F(AgentActivityTest, WindowsForgetOldSamplesOnlyWhenOneIsAdded)
{
    CStatisticsWindow window;
    const auto t0 = clock.now();
    window.Add(t0, 100, 60000);
    window.Add(t0 + 30s, 200, 60000);
    EXPECT_FALSE(window.Sufficient(t0 + 5s, Settings())) << "the oldest sample is too young";
    EXPECT_TRUE(window.Sufficient(t0 + 10s, Settings()));
    // Read long after: nothing is dropped by reading.
    EXPECT_EQ(window.Sum(), 300);
    EXPECT_EQ(window.Average(), 150);
    window.Add(t0 + 61s, 400, 60000);
    EXPECT_EQ(window.Count(), 2);
    EXPECT_EQ(window.Sum(), 600);
    EXPECT_EQ(window.SumOfNewest(1), 400);
    EXPECT_EQ(window.SumOfNewest(5), 600);
    // A sample exactly W old stays.
    window.Add(t0 + 90s, 1, 60000);
    EXPECT_EQ(window.Count(), 3);
}

TEST_F(AgentActivityTest, LongestWaitingAgent)
{
    struct Case {
        const char* what;
        std::vector<std::pair<CAgentEntryKey*, bool>> reports; // one second apart: (agent, available)
        CAgentEntryKey* expected;
    };
    std::vector<Case> cases = {
        {"the earliest free", {{&ann, true}, {&bob, true}, {&cid, true}}, &ann},
        {"free beats engaged", {{&ann, false}, {&bob, true}, {&cid, false}}, &bob},
        {"all engaged: the longest engaged", {{&ann, true}, {&bob, false}, {&cid, false}, {&ann, false}}, &bob},
        {"strangers are not considered", {{&stranger, true}, {&cid, true}}, &cid},
    };
    for (const Case& c : cases) {
        CAgentActivityRegistry fresh(clock, Settings());
        for (auto [agent, available] : c.reports) {
            fresh.ReportSessionState(agent, kReady, available);
            After(1s);
        }
        const CAgentEntryKey* out = nullptr;
        ASSERT_TRUE(fresh.LongestWaitingAgent(View(), out)) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
    CAgentActivityRegistry empty(clock, Settings());
    const CAgentEntryKey* out = nullptr;
    EXPECT_FALSE(empty.LongestWaitingAgent(View(), out));
}

TEST_F(AgentActivityTest, RequestsOfTheAgents)
{
    registry.ReportSessionState(&ann, kReady, true);
    registry.ReportSessionState(&bob, kReady, true);
    registry.ReportSessionState(&cid, kBusy, true);
    registry.RequestConnected(&ann, Bstr(u"R1"), Bstr(u"C1"));
    registry.RequestConnected(&bob, Bstr(u"R2"), Bstr(u"C2"));
    registry.RequestConnected(&stranger, Bstr(u"R3"), Bstr(u"C1")); // no record: ignored
    After(4s);

    std::vector<const CAgentEntryKey*> idle;
    registry.IdleAgents(View(), idle);
    EXPECT_TRUE(idle.empty()) << "both ready agents have requests";
    // Ann has a request of the campaign; Bob only of another.
    EXPECT_EQ(registry.ReadyAgents(View()), 1);

    // Soon free: ann's request is 4 s old; bob's belongs elsewhere and does not count.
    auto busyUnder = [](std::int64_t ms) {
        return [ms](const Bstr&, std::int64_t elapsed) { return elapsed < ms; };
    };
    SoonFree soon = registry.SoonFreeAgents(View(), busyUnder(3000));
    EXPECT_EQ(soon.count, 1);
    EXPECT_FALSE(soon.allAbsent);
    EXPECT_EQ(soon.withoutRequests, 0);
    EXPECT_EQ(registry.SoonFreeAgents(View(), busyUnder(5000)).count, 0);

    std::int64_t duration = -1;
    registry.RequestDisconnected(&ann, Bstr(u"R9"), duration);
    EXPECT_EQ(duration, -1) << "an unknown request leaves the output";
    registry.RequestDisconnected(&stranger, Bstr(u"R3"), duration);
    EXPECT_EQ(duration, -1) << "an unknown session leaves the output";
    registry.RequestDisconnected(&ann, Bstr(u"R1"), duration);
    EXPECT_EQ(duration, 4000);

    idle.clear();
    registry.IdleAgents(View(), idle);
    EXPECT_EQ(idle, (std::vector<const CAgentEntryKey*>{&ann}));
    soon = registry.SoonFreeAgents(View(), busyUnder(0));
    EXPECT_EQ(soon.withoutRequests, 1);
    EXPECT_EQ(registry.ReadyAgents(View(1)), 1) << "the limit";

    registry.RemoveSession(&ann);
    EXPECT_FALSE(registry.Has(&ann));
    CampaignView nobody = View();
    nobody.logins = {u"zed"};
    EXPECT_TRUE(registry.SoonFreeAgents(nobody, busyUnder(0)).allAbsent);
}

// The same view asked again sees its agents and the registry's sessions as they are now;
// with every agent on calls, a campaign none of those calls belongs to counts nobody while
// its members' presence still clears the flag.
TEST_F(AgentActivityTest, AViewAskedAgainFollowsItsAgentsAndTheSessions)
{
    auto idleOf = [&](const CampaignView& view) {
        std::vector<const CAgentEntryKey*> idle;
        registry.IdleAgents(view, idle);
        std::sort(idle.begin(), idle.end());
        return idle;
    };
    auto sorted = [](std::vector<const CAgentEntryKey*> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    CampaignView view = View();
    view.logins = {u"ann", u"bob"};
    registry.ReportSessionState(&ann, kReady, true);
    registry.ReportSessionState(&cid, kReady, true);
    EXPECT_EQ(idleOf(view), sorted({&ann}));
    view.logins.insert(u"cid");
    EXPECT_EQ(idleOf(view), sorted({&ann, &cid})) << "an agent added to the campaign";
    registry.ReportSessionState(&bob, kReady, true);
    EXPECT_EQ(idleOf(view), sorted({&ann, &bob, &cid})) << "a session that came";
    view.logins.erase(u"ann");
    registry.RemoveSession(&cid);
    EXPECT_EQ(idleOf(view), sorted({&bob})) << "an agent removed and a session gone";
    EXPECT_EQ(registry.ReadyAgents(view), 1);

    auto busyUnder = [](std::int64_t ms) {
        return [ms](const Bstr&, std::int64_t elapsed) { return elapsed < ms; };
    };
    const CampaignView c1 = View();
    registry.ReportSessionState(&cid, kReady, true);
    registry.RequestConnected(&ann, Bstr(u"R1"), Bstr(u"C2"));
    registry.RequestConnected(&bob, Bstr(u"R2"), Bstr(u"C2"));
    registry.RequestConnected(&cid, Bstr(u"R3"), Bstr(u"C2"));
    SoonFree soon = registry.SoonFreeAgents(c1, busyUnder(0));
    EXPECT_EQ(soon.count, 0);
    EXPECT_FALSE(soon.allAbsent);
    EXPECT_EQ(soon.withoutRequests, 0);
    EXPECT_TRUE(idleOf(c1).empty());
    for (CAgentEntryKey* agent : {&ann, &bob, &cid}) registry.ReportSessionState(agent, kBusy, true);
    EXPECT_TRUE(registry.SoonFreeAgents(c1, busyUnder(0)).allAbsent) << "nobody ready or in wrap-up";
    // A call of the campaign on Ann, then Bob's call over: both count again.
    registry.ReportSessionState(&ann, kWrapup, true);
    registry.ReportSessionState(&bob, kReady, true);
    registry.RequestConnected(&ann, Bstr(u"R4"), Bstr(u"C1"));
    soon = registry.SoonFreeAgents(c1, busyUnder(0));
    EXPECT_EQ(soon.count, 1);
    EXPECT_EQ(soon.withoutRequests, 0);
    std::int64_t duration = -1;
    registry.RequestDisconnected(&bob, Bstr(u"R2"), duration);
    soon = registry.SoonFreeAgents(c1, busyUnder(0));
    EXPECT_EQ(soon.count, 2);
    EXPECT_EQ(soon.withoutRequests, 1);
    EXPECT_EQ(idleOf(c1), sorted({&bob}));
    // Ann's session goes with both her calls: only Bob is left.
    registry.RemoveSession(&ann);
    EXPECT_EQ(registry.SoonFreeAgents(c1, busyUnder(0)).count, 1);
    registry.RequestDisconnected(&cid, Bstr(u"R3"), duration);
    EXPECT_EQ(registry.SoonFreeAgents(c1, busyUnder(0)).count, 1) << "Cid is busy, not ready";
}

TEST_F(AgentActivityTest, Occupancy)
{
    // Ann: 6 s ready, 2 s engaged, ready again; Bob: 4 s ready, 4 s engaged, ready again.
    for (auto [agent, ready, engaged] : {std::tuple{&ann, 6s, 2s}, std::tuple{&bob, 4s, 4s}}) {
        registry.ReportSessionState(agent, kReady, true);
        After(ready);
        registry.ReportSessionState(agent, kReady, false);
        After(engaged);
        registry.ReportSessionState(agent, kReady, true);
    }
    // E = 2 + 4 s engaged, R = 6 + 4 s ready; e and r are the newest of each.
    const std::int64_t E = registry.EngagedWindow(&ann)->Sum() + registry.EngagedWindow(&bob)->Sum();
    const std::int64_t R = registry.StateWindow(&ann, kReady)->Sum() + registry.StateWindow(&bob, kReady)->Sum();
    const std::int64_t e = registry.EngagedWindow(&ann)->SumOfNewest(1) + registry.EngagedWindow(&bob)->SumOfNewest(1);
    const std::int64_t r = registry.StateWindow(&ann, kReady)->SumOfNewest(1) +
                           registry.StateWindow(&bob, kReady)->SumOfNewest(1);
    EXPECT_EQ(E, 6000);
    EXPECT_EQ(R, 10000);
    const Occupancy o = registry.OccupancyOf(View());
    EXPECT_EQ(o.percent, static_cast<std::int32_t>(E / ((E + R) / 100)));
    EXPECT_EQ(o.percent, 37);
    EXPECT_DOUBLE_EQ(o.ratio, static_cast<double>(e) / static_cast<double>(e + r));
    // Nobody with a ready window: nothing to tell.
    CampaignView other = View();
    other.readyState = kBusy;
    EXPECT_EQ(registry.OccupancyOf(other).percent, 0);
    EXPECT_EQ(registry.OccupancyOf(other).ratio, 0.0);
}

} // namespace

} // namespace KELvo::Outbound::Tests
