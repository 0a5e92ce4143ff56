// Whole campaigns through the call center on the virtual PBX (Testing/
// OutboundCampaignFixture.h): the campaign manager's requests dialled by the outbound session
// handler over the PBX's trunk to called parties that answer, are busy or do not answer, the
// answered calls handed to the campaign's agents at their phones, who answer by lifting the
// handset.
#include "Components/Acd/Outbound/OutDialer/tests/OutboundCampaignCase.h"

namespace KELvo::Outbound::Tests {
namespace {

using namespace std::chrono_literals;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;

// The answered parties talk until the agent hangs up: a slow hand-over under load takes the
// clock on, but no customer leaves before the agent's phone rings.
class OutboundCampaignTest : public OutboundCampaignCase {
protected:
    OutboundCampaignTest() : OutboundCampaignCase({.answerPercent = 50, .busyPercent = 25, .talkMin = 0ms, .talkMax = 0ms})
    {
    }
};

TEST_F(OutboundCampaignTest, AnAnsweredCallOfAProgressiveCampaignReachesTheAgentWhoLiftsTheHandset)
{
    auto ann = fixture.AddAgentAtPhone("ann", u"301");
    fixture.Start();
    connection = fixture.Connection();
    ASSERT_TRUE(connection);
    ComPtr<ZEZOutboundCampaign> campaign = AddCampaign(u"Spring", OCM_DM_PROGRESSIVE);
    ASSERT_TRUE(campaign);
    // The distributor knows an agent of its database once she is asked for.
    ComPtr<IACDAgent> annAgent;
    ASSERT_EQ(connection->GetAgentByLoginName(Bstr(u"ann"), annAgent.Put()), S_OK);
    ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << fixture.Log();
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(5), S_OK);
    fixture.Route(u"9600001");
    ComPtr<ZEZOutboundCampaignRequest> request;
    ASSERT_EQ(campaign->AddRequest(Bstr(u"9600001"), Bstr(u"c1"), Bstr(u"one"), request.Put()), S_OK) << fixture.Log();
    ASSERT_EQ(request->ApplyChanges(), S_OK);
    fixture.Far().Script(u"9600001", ::Testing::CalledParties::Outcome::Answer);
    // She is ready before the campaign starts: a state set while her first call is offered
    // would take the offer back.
    auto desk = OpenReadyDesk(u"ann", u"Spring");
    ASSERT_TRUE(desk);
    ASSERT_EQ(campaign->Start(), S_OK);

    // Her phone rings with the call handed over; she lifts the handset once the hand-over is
    // done and talks to the customer, who is still there.
    ASSERT_TRUE(AdvanceUntil([&] { return Rings(ann.Get()) && !fixture.Attempts().empty(); }, 60s))
        << ::testing::PrintToString(fixture.Attempts()) << fixture.Log();
    EXPECT_EQ(fixture.Attempts(), (std::vector<std::pair<std::string, std::string>>{{"9600001", "Online"}}));
    Hook(ann.Get(), true);
    EXPECT_TRUE(AdvanceUntil([&] { return TalksToTheTrunk(ann.Get()); }, 20s)) << fixture.Log();
    EXPECT_EQ(fixture.Far().Active(), 1u) << "the customer is still on the line";
    Hook(ann.Get(), false);
    // The customer's call ends with the agent's.
    EXPECT_TRUE(AdvanceUntil([&] { return fixture.Far().Active() == 0; }, 20s)) << fixture.Log();
    EXPECT_TRUE(CloseAfterTheCall(desk.Get())) << fixture.Log();
}

} // namespace
} // namespace KELvo::Outbound::Tests
