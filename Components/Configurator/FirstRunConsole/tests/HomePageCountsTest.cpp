// A fill of the home page's numbers over scripted sources: every count from seeded data, and
// what a failing source keeps.
#include "Components/Configurator/FirstRunConsole/HomePageCounts.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

using namespace KELvo::FirstRun;

// Stands in for the machine with plain public members, which a test may change between two fills
// of the same object. A source named in failing throws before it gives anything, and one in
// failAfter throws partway through its walk. The server names are different: their absence is
// answered with false, not with an exception.
class SeededSources : public IHomePageSources {
public:
    // The failure key is the group's own name in UTF-8. A group that was not seeded makes at()
    // throw std::out_of_range instead of a ComError, so a group added to the fill needs an entry
    // in groups too.
    std::int32_t GroupUserCount(const std::u16string& group) override
    {
        Fail(Platform::Utf16ToUtf8(group));
        return groups.at(group);
    }
    void ForEachAgentType(const std::function<void(std::int32_t)>& visit) override { Walk("agents", agents, visit); }
    void ForEachQueueType(const std::function<void(std::int32_t)>& visit) override { Walk("queues", queues, visit); }
    void ForEachScenarioKind(const std::function<void(const std::u16string&)>& visit) override
    {
        Walk("scenarios", scenarios, visit);
    }
    // The comma operator runs Fail first, so the number is returned only if "routes" is not set to
    // fail.
    std::int32_t Routes() override { return Fail("routes"), routes; }
    bool ReadServers(RedundancyNames& names) override
    {
        if (!servers)
            return false;
        names = *servers;
        return true;
    }

    std::map<std::u16string, std::int32_t> groups{
        {u"KelvoUsers", 5}, {u"KelvoSupervisors", 2}, {u"KelvoCampaignPlanners", 1}, {u"OstrelUsers", 3}};
    // Agent types: agents 0, supervisors 1, service agents 2, knowledge workers 3.
    std::vector<std::int32_t> agents{0, 0, 3, 1, 2, 0};
    std::vector<std::int32_t> queues{0, 0, 1, 2, 3, 0};  // the personal queue is not counted
    std::vector<std::u16string> scenarios{u"SystemAttendant", u"OutboundScenario", u"SystemAttendant"};
    std::int32_t routes = 3;
    std::optional<RedundancyNames> servers = RedundancyNames{"pbx1", "pbx2", "db"};
    std::set<std::string> failing;
    // A walk that fails after this many items.
    std::map<std::string, std::size_t> failAfter;

private:
    void Fail(const std::string& what)
    {
        if (failing.count(what))
            throw Platform::ComError(Platform::E_FAIL, std::string_view("down"));
    }
    // Visits the items in order. A failAfter of n lets items 0 to n-1 through and throws in place
    // of item n: with 3, the queues 0, 0, 1 are visited and the 2 is not. An n equal to the list's
    // size never throws, because the loop ends first.
    template <class T, class F>
    void Walk(const std::string& what, const std::vector<T>& items, const F& visit)
    {
        Fail(what);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (auto it = failAfter.find(what); it != failAfter.end() && it->second == i)
                throw Platform::ComError(Platform::E_FAIL, std::string_view("lost"));
            visit(items[i]);
        }
    }
};

TEST(HomePageCountsTest, AFillCountsEveryKindFromTheSeededServer)
{
    SeededSources sources;
    HomePageCounts counts;
    FillHomePageCounts(sources, counts);
    EXPECT_EQ(counts.users, 5);
    EXPECT_EQ(counts.supervisors, 2);
    EXPECT_EQ(counts.campaignManagers, 1);
    EXPECT_EQ(counts.recordingUsers, 3);
    // The three zeros of the seeded list. The supervisor type in that list does not reach
    // counts.supervisors, which stays at the group's 2.
    EXPECT_EQ(counts.agents, 3);
    EXPECT_EQ(counts.knowledgeWorkers, 1);
    EXPECT_EQ(counts.routes, 3);
    EXPECT_EQ(counts.inboundScenarios, 2);
    EXPECT_EQ(counts.outboundScenarios, 1);
    EXPECT_EQ(counts.personalScenarios, 0);
    EXPECT_EQ(counts.inboundQueues, 3);
    EXPECT_EQ(counts.outboundQueues, 1);
    EXPECT_EQ(counts.predictiveQueues, 1);
    EXPECT_EQ(counts.servers.server2, "pbx2");
}

TEST(HomePageCountsTest, AFailingSourceKeepsWhatWasCountedBeforeIt)
{
    SeededSources sources;
    HomePageCounts counts;
    // Numbers unlike the seeded ones, so that a kept value can be told from a freshly read one.
    counts.users = 9;
    counts.agents = 9;
    counts.servers = {"old1", "old2", "old3"};
    // The campaign planners' group fails: the groups after it and the agents keep their
    // numbers; the walks that fail midway keep what they reached.
    sources.failing = {"KelvoCampaignPlanners", "routes"};
    sources.failAfter = {{"queues", 3}, {"scenarios", 2}};
    sources.servers.reset();
    FillHomePageCounts(sources, counts);
    // This group is asked for before the failing one, so its seeded 2 arrives, while users comes
    // later and stays at 9.
    EXPECT_EQ(counts.supervisors, 2);
    EXPECT_EQ(counts.users, 9);
    EXPECT_EQ(counts.agents, 9);
    EXPECT_EQ(counts.routes, 0);
    // The walk ends after SystemAttendant and OutboundScenario, one of each. The second
    // SystemAttendant, which makes it 2 in the full fill, is not reached.
    EXPECT_EQ(counts.inboundScenarios, 1);
    EXPECT_EQ(counts.outboundScenarios, 1);
    // Counted from 0, 0, 1, the three queues visited before the failure.
    EXPECT_EQ(counts.inboundQueues, 2);
    EXPECT_EQ(counts.outboundQueues, 1);
    EXPECT_EQ(counts.predictiveQueues, 0);
    // ReadServers returned false without touching the names, so the old ones stay.
    EXPECT_EQ(counts.servers.server1, "old1");

    // Agents failing midway leave the agents counted so far.
    sources.failing.clear();
    sources.failAfter = {{"agents", 3}};
    FillHomePageCounts(sources, counts);
    // The walk gives 0, 0, 3 before it fails: two agents and one knowledge worker. The 9 of the
    // first fill is gone, so the count starts again from zero once the agents are reached and does
    // not add to the old number.
    EXPECT_EQ(counts.agents, 2);
    EXPECT_EQ(counts.knowledgeWorkers, 1);
}

} // namespace
