// What the statistics information objects answer without a database: the codes of a null
// out pointer, the agent's two names for one login, the personal flag, a session without its
// agent, and empty request texts handed out as null strings.
#include "Components/Acd/CallStats/InfoObjects.h"

#include <gtest/gtest.h>

namespace KELvo::CallStats {
namespace {

using Platform::Bstr;

TEST(CallStatsInfoGettersTest, GettersAnswerAsTheirClientsExpect)
{
    auto agent = CStatsAgentInfo::Make();
    agent->loginName = Bstr(u"dom\\ann");
    Bstr guid, login;
    ASSERT_EQ(agent->get_AgentGUID(&guid), Platform::S_OK);
    ASSERT_EQ(agent->get_AgentLoginName(&login), Platform::S_OK);
    EXPECT_EQ(guid, login);
    EXPECT_EQ(agent->get_AgentGUID(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(agent->get_AgentKind(nullptr), Platform::E_INVALIDARG);

    auto queue = CStatsQueueInfo::Make();
    EXPECT_EQ(queue->get_QueueGUID(nullptr), Platform::E_POINTER);
    EXPECT_EQ(queue->get_QueueName(nullptr), Platform::E_POINTER);
    Platform::VARIANT_BOOL personal = Platform::VARIANT_TRUE;
    ASSERT_EQ(queue->IsPersonalQueue(&personal), Platform::S_OK);
    EXPECT_EQ(personal, Platform::VARIANT_FALSE);

    auto session = CStatsAgentSessionInfo::Make();
    ICallStatsAgentInfo* none = reinterpret_cast<ICallStatsAgentInfo*>(1);
    ASSERT_EQ(session->get_StatisticsAgentInfo(&none), Platform::S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(session->get_StatisticsAgentInfo(nullptr), Platform::E_POINTER);

    auto customer = CStatsCustomerSessionInfo::Make();
    customer->customerId = Bstr(u"");
    customer->lastQueueId = Bstr(u"{Q1}");
    Bstr id(u"x"), last;
    ASSERT_EQ(customer->get_RequestCustomerID(&id), Platform::S_OK);
    EXPECT_TRUE(id.IsNull());
    ASSERT_EQ(customer->get_LastQueueID(&last), Platform::S_OK);
    EXPECT_EQ(last, Bstr(u"{Q1}"));
    EXPECT_EQ(customer->get_LastQueueID(nullptr), Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::CallStats
