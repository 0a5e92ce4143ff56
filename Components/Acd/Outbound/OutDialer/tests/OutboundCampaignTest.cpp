// Whole campaigns through the call center on the virtual PBX (Testing/
// OutboundCampaignFixture.h): the campaign manager's requests dialled by the outbound session
// handler over the PBX's trunk to called parties that answer, are busy or do not answer, the
// answered calls handed to the campaign's agents at their phones, who answer by lifting the
// handset.
#include "Components/Acd/Common/AttemptHistory.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundCampaignCase.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Platform/Registry/Key.h"

#include <map>
#include <string>
#include <vector>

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

// Busy numbers of a progressive campaign are dialled again once the recall delay has passed,
// until their busy attempts run out, also while the queue keeps the campaign's other requests
// unloaded (it holds one request in memory here): a request that leaves for its recall is
// unloaded behind them, and its activation brings it back.
TEST_F(OutboundCampaignTest, BusyNumbersOfAProgressiveCampaignAreRedialledAfterTheRecallDelay)
{
    constexpr std::uint32_t kRecallSeconds = 30;
    const std::vector<std::string> numbers{"9600002", "9600003", "9600004"};
    namespace Reg = Platform::Registry;
    Reg::Key acd;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(kAcdSettingsKeyPath), acd), 0);
    for (const char* name : {"MinimumQueuedItems", "MaximumQueuedItems", "MinimumQueuedItemsPerAgent", "MaximumQueuedItemsPerAgent"})
        ASSERT_EQ(acd.SetDword(name, 1), 0) << name;
    auto ann = fixture.AddAgentAtPhone("ann", u"301");
    fixture.Start();
    Reg::Key outbound;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(kOutboundKeyPath), outbound), 0);
    ASSERT_EQ(outbound.SetDword("RecallMinimalDelayTime", kRecallSeconds), 0);
    connection = fixture.Connection();
    ASSERT_TRUE(connection);
    ComPtr<ZEZOutboundCampaign> campaign = AddCampaign(u"Summer", OCM_DM_PROGRESSIVE);
    ASSERT_TRUE(campaign);
    ComPtr<ZEZOutboundCampaignProperties> settings;
    ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
    ASSERT_EQ(settings->put_BusyAttempts(2), S_OK);
    ASSERT_EQ(settings->put_BusyRedialTimeout(0), S_OK);
    ASSERT_EQ(settings->ApplyChanges(), S_OK) << fixture.Log();
    ComPtr<IACDAgent> annAgent;
    ASSERT_EQ(connection->GetAgentByLoginName(Bstr(u"ann"), annAgent.Put()), S_OK);
    ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << fixture.Log();
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(5), S_OK);
    for (const std::string& number : numbers) {
        const std::u16string n = Platform::Utf8ToUtf16(number);
        fixture.Route(n);
        fixture.Far().Script(n, ::Testing::CalledParties::Outcome::Busy);
        ComPtr<ZEZOutboundCampaignRequest> request;
        ASSERT_EQ(campaign->AddRequest(Bstr(n), Bstr(u"c" + n), Bstr(u"busy"), request.Put()), S_OK) << fixture.Log();
        ASSERT_EQ(request->ApplyChanges(), S_OK);
    }
    auto desk = OpenReadyDesk(u"ann", u"Summer");
    ASSERT_TRUE(desk);
    ASSERT_EQ(campaign->Start(), S_OK);

    // Each is dialled, busy, dialled again no sooner than the recall delay after and busy
    // again: its busy attempts are spent and the request ends.
    const auto Ended = [&] { return fixture.Far().Calls().size() >= 2 * numbers.size() && fixture.OpenRequests("Summer") == 0; };
    EXPECT_TRUE(AdvanceUntil(Ended, 300s)) << ::testing::PrintToString(fixture.Dialled()) << fixture.Log();
    std::map<std::string, std::vector<::Testing::CalledParties::Call>> calls;
    for (const auto& call : fixture.Far().Calls()) calls[Bstr(call.number).Utf8()].push_back(call);
    const std::map<std::string, std::string> stored = fixture.EndedAttempts("Summer");
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        const auto& dialled = calls[number];
        ASSERT_EQ(dialled.size(), 2u) << ::testing::PrintToString(fixture.Dialled());
        for (const auto& call : dialled) EXPECT_EQ(call.outcome, ::Testing::CalledParties::Outcome::Busy);
        EXPECT_GE(dialled[1].dialled - dialled[0].dialled, std::chrono::seconds(kRecallSeconds));
        const auto row = stored.find(number);
        ASSERT_NE(row, stored.end()) << "the request has not ended";
        std::vector<PhoneAttempts> records(1);
        ParseAttempts(row->second, records);
        EXPECT_EQ(records[0].counts[OCM_ATTEMPT_RESULT_BUSY].total, 2u) << row->second;
    }
    EXPECT_TRUE(CloseAfterTheCall(desk.Get())) << fixture.Log();
}

} // namespace
} // namespace KELvo::Outbound::Tests
