// Whole campaigns through the call center on the virtual PBX (Testing/
// OutboundCampaignFixture.h): the campaign manager's requests dialled by the outbound session
// handler over the PBX's trunk to called parties that answer, are busy or do not answer, the
// answered calls handed to the campaign's agents at their phones, who answer by lifting the
// handset.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Testing/EventLogText.h"
#include "Testing/OutboundCampaignFixture.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace KELvo::Outbound::Tests {
namespace {

using namespace std::chrono_literals;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;

class OutboundCampaignTest : public ::testing::Test {
protected:
    static ::Testing::OutboundCampaignModules Modules()
    {
        return {{{KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE},
                 KELVO_CALLEVENTHUB_MODULE,
                 KELVO_PROPERTY_SET_MODULE,
                 KELVO_LOOM_MODULE,
                 KELVO_QUEUE_SCENARIO}};
    }
    static bool Rings(CInternalLine* phone)
    {
        std::int32_t mode = 0;
        return phone->get_RingMode(&mode) == S_OK && mode != 0;
    }
    // Her phone's one call is connected in a hub with the customer's call on the trunk.
    static bool TalksToTheTrunk(CInternalLine* phone)
    {
        ComPtr<ISwitchboardCalls> calls;
        ComPtr<ISwitchboardCall> call;
        std::int32_t count = 0;
        CCR_STATE state{};
        if (phone->get_Calls(calls.Put()) != S_OK || calls->get_Count(&count) != S_OK || count != 1 ||
            calls->get_Item(0, call.Put()) != S_OK || call->get_State(&state) != S_OK || state != CCR_STATE_CONNECTED)
            return false;
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCalls> parties;
        if (call->get_CallHub(hub.Put()) != S_OK || !hub || hub->get_Calls(parties.Put()) != S_OK ||
            parties->get_Count(&count) != S_OK || count != 2)
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ISwitchboardCall> party;
            ComPtr<ISwitchboardLine> line;
            Bstr name;
            if (parties->get_Item(i, party.Put()) == S_OK && party->get_Parent(line.Put()) == S_OK && line &&
                line->get_Name(&name) == S_OK && name.View() == ::Testing::OutboundCampaignFixture::kTrunkLine)
                return party->get_State(&state) == S_OK && state == CCR_STATE_CONNECTED;
        }
        return false;
    }
    void Hook(CInternalLine* phone, bool offHook)
    {
        EXPECT_EQ(fixture.Center().Pbx().ProviderControl().RaiseHookState(fixture.Center().Pbx().StationOf(phone), offHook),
                  S_OK);
    }
    // The agent's session at her phone, available, and ready in the campaign's queue.
    ComPtr<IACDAgentSession> OpenReadyDesk(const char16_t* login, const char16_t* queueId)
    {
        ComPtr<IACDAgent> agent;
        ComPtr<IACDAgentSession> desk;
        EXPECT_EQ(connection->GetAgentByLoginName(Bstr(login), agent.Put()), S_OK);
        if (!agent) return nullptr;
        EXPECT_EQ(agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), S_OK);
        if (!desk) return nullptr;
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        EXPECT_TRUE(::Testing::Eventually([&] {
            return desk->get_IsAvailableForDistribution(&available) == S_OK && available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20))) << "the idle agent takes calls";
        ComPtr<IACDQueue> queue;
        EXPECT_EQ(connection->GetQueueByID(Bstr(queueId), queue.Put()), S_OK);
        std::int32_t ready = 0;
        if (queue) EXPECT_EQ(queue->get_AgentAvailableStatus(&ready), S_OK);
        EXPECT_EQ(agent->put_State(ready), S_OK);
        return desk;
    }

    // Moves the clock on a quarter of a second at a time, the called parties played, until
    // `done` holds (waiting a little for it at each step), for up to `limit` of the clock.
    template <class Done>
    bool AdvanceUntil(Done done, std::chrono::milliseconds limit)
    {
        for (auto passed = 0ms; passed <= limit; passed += 250ms) {
            if (::Testing::Eventually([&] {
                    fixture.Far().Pump();
                    return done();
                }, 100ms))
                return true;
            fixture.Step(250ms);
        }
        return false;
    }
    // Closes her session once her time after the call has passed (the session stays open while
    // she is on a call or in wrap-up), the clock moved on a quarter of a second at a time.
    bool CloseAfterTheCall(IACDAgentSession* desk)
    {
        for (int step = 0; step < 240; ++step) {
            if (::Testing::Eventually([&] { return desk->Close() == S_OK; }, 200ms)) return true;
            fixture.Step(250ms);
        }
        return false;
    }

    // The answered parties talk until the agent hangs up: a slow hand-over under load takes the
    // clock on, but no customer leaves before the agent's phone rings.
    ::Testing::OutboundCampaignFixture fixture{
        Modules(), 7, {.answerPercent = 50, .busyPercent = 25, .talkMin = 0ms, .talkMax = 0ms}};
    ComPtr<IACDConnection> connection;
};

TEST_F(OutboundCampaignTest, AnAnsweredCallOfAProgressiveCampaignReachesTheAgentWhoLiftsTheHandset)
{
    auto ann = fixture.AddAgentAtPhone("ann", u"301");
    fixture.Start();
    connection = fixture.Connection();
    ASSERT_TRUE(connection);
    ComPtr<ZEZOutboundCampaign> campaign;
    ASSERT_EQ(fixture.Planner().AddCampaign(Bstr(u"Spring"), Bstr(u"Spring"), campaign.Put()), S_OK) << fixture.Log();
    ComPtr<ZEZOutboundCampaignProperties> settings;
    ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
    ASSERT_EQ(settings->put_DialingMode(OCM_DM_PROGRESSIVE), S_OK);
    ASSERT_EQ(settings->ApplyChanges(), S_OK) << fixture.Log();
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
