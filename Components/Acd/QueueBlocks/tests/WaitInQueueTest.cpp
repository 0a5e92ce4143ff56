// The start and stop of a queued caller's wait: the branches by agents, position and the
// distributor's answer to the availability change, and the session left available on every
// branch.
#include "Components/Acd/QueueBlocks/tests/QueueBlocksFixture.h"

namespace KELvo::Acd::Blocks::Tests {
namespace {

class WaitInQueueTest : public QueueBlocksTest {};

TEST_F(WaitInQueueTest, TheBranchFollowsAgentsPositionAndTheDistributorsAnswer)
{
    Testing::BlockHarness<CStartWaitInQueue> start;
    ASSERT_EQ(start.loaded, Platform::S_OK);
    const std::int32_t logoff = StateId(u"Logoff", ACDObjectsType_Agent);
    const std::int32_t ready = StateId(u"Ready", ACDObjectsType_Agent);
    struct Case {
        const char* name;
        std::vector<std::int32_t> agents;
        std::int32_t limit, position;
        HRESULT available;
        std::int32_t branch;
    } cases[] = {
        {"taken at once", {ready}, 0, 1, Platform::S_FALSE, 0},
        {"waits", {ready}, 0, 1, Platform::S_OK, 1},
        {"no agents", {}, 0, 1, Platform::S_OK, 2},
        {"all logged off", {logoff, logoff}, 0, 1, Platform::S_OK, 2},
        {"one not logged off decides", {logoff, ready}, 0, 1, Platform::S_OK, 1},
        {"limit 3 at position 3", {ready}, 3, 3, Platform::S_OK, 1},
        {"limit 3 at position 4", {ready}, 3, 4, Platform::S_OK, 3},
        {"limit 0 never full", {ready}, 0, 400, Platform::S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = AddQueue(u"Q1", c.agents);
        auto session = Testing::StandInCustomerSession::Make();
        session->queue = queue;
        session->position = c.position;
        session->availableResult = c.available;
        session->unavailableResult = Platform::S_OK;
        Testing::Session s;
        PutQueueItem(s, session.Get());
        s.Param(u"WaitingCallsLimit", Variant(c.limit));
        s.Param(u"Priority", Variant(std::int32_t{7}));
        EXPECT_EQ(s.Run(start.Runner()), c.branch);
        EXPECT_EQ(session->Reports(), (std::vector<std::string>{"Priority 7", "Available 1"}));
    }
}

TEST_F(WaitInQueueTest, BadInputFailsTheRun)
{
    Testing::BlockHarness<CStartWaitInQueue> start;
    Testing::BlockHarness<CStopWaitInQueue> stop;
    {
        Testing::Session s;
        EXPECT_EQ(s.Run(start.Runner()), Platform::E_FAIL);
        EXPECT_EQ(Description(), "Assertion failed - vtQueueItem.vt!=VT_EMPTY");
        EXPECT_EQ(s.Run(stop.Runner()), Platform::E_FAIL);
        EXPECT_EQ(Description(), "Assertion failed - vtQueueItem.vt!=VT_EMPTY");
    }
    {
        // "AgentsLimit" is used by no rule and still must be a number.
        auto session = Testing::StandInCustomerSession::Make();
        session->queue = AddQueue(u"Q1", {StateId(u"Ready", ACDObjectsType_Agent)});
        Testing::Session s;
        PutQueueItem(s, session.Get());
        s.Param(u"AgentsLimit", Variant(Bstr(u"many")));
        EXPECT_TRUE(Platform::FAILED(s.Run(start.Runner())));
        EXPECT_TRUE(session->Reports().empty());
    }
}

TEST_F(WaitInQueueTest, StopWithdrawsTheSessionAndFailsWithTheDistributor)
{
    Testing::BlockHarness<CStopWaitInQueue> stop;
    auto session = Testing::StandInCustomerSession::Make();
    Testing::Session s;
    PutQueueItem(s, session.Get());
    EXPECT_EQ(s.Run(stop.Runner()), 0);
    session->unavailableResult = ACD_E_CannotChangeStateOfClosedSession;
    EXPECT_EQ(s.Run(stop.Runner()), ACD_E_CannotChangeStateOfClosedSession);
    EXPECT_EQ(session->Reports(), (std::vector<std::string>{"Available 0", "Available 0"}));
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
