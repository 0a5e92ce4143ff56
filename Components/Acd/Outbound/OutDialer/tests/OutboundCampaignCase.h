// What the whole-campaign cases on Testing/OutboundCampaignFixture.h share: the modules the
// call center runs, the agents' desks at their phones, and moving the PBX's clock on until
// something holds.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/EventLogText.h"
#include "Testing/OutboundCampaignFixture.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace KELvo::Outbound::Tests {

// A subscription to one of an object's connection points, ended with the holder.
class Advice {
public:
    Advice(Platform::IUnknown* object, const Platform::IID& iid, Platform::IUnknown* sink)
    {
        Platform::ComPtr<Platform::IConnectionPointContainer> container;
        if (object && object->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()) == Platform::S_OK &&
            container->FindConnectionPoint(iid, point_.Put()) == Platform::S_OK)
            result = point_->Advise(sink, &cookie_);
    }
    ~Advice()
    {
        if (point_ && cookie_) point_->Unadvise(cookie_);
    }
    Advice(const Advice&) = delete;
    Advice& operator=(const Advice&) = delete;
    Platform::HRESULT result = Platform::E_FAIL;

private:
    Platform::ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

// The modules the call center of a campaign runs, as the test program's build names them.
inline ::Testing::OutboundCampaignModules CampaignModules()
{
    return {{{KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE},
             KELVO_CALLEVENTHUB_MODULE,
             KELVO_PROPERTY_SET_MODULE,
             KELVO_LOOM_MODULE,
             KELVO_QUEUE_SCENARIO}};
}

inline bool Rings(CInternalLine* phone)
{
    std::int32_t mode = 0;
    return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
}

class OutboundCampaignCase : public ::testing::Test {
protected:
    explicit OutboundCampaignCase(::Testing::CalledPartyOdds odds, std::uint32_t seed = 7) : fixture(Modules(), seed, odds)
    {
    }

    static ::Testing::OutboundCampaignModules Modules() { return CampaignModules(); }
    // Her phone's one call is connected in a hub with the customer's call on the trunk.
    static bool TalksToTheTrunk(CInternalLine* phone)
    {
        using Platform::S_OK;
        Platform::ComPtr<ISwitchboardCalls> calls;
        Platform::ComPtr<ISwitchboardCall> call;
        std::int32_t count = 0;
        CCR_STATE state{};
        if (phone->get_Calls(calls.Put()) != S_OK || calls->get_Count(&count) != S_OK || count != 1 ||
            calls->get_Item(0, call.Put()) != S_OK || call->get_State(&state) != S_OK || state != CCR_STATE_CONNECTED)
            return false;
        Platform::ComPtr<ISwitchboardCallHub> hub;
        Platform::ComPtr<ISwitchboardCalls> parties;
        if (call->get_CallHub(hub.Put()) != S_OK || !hub || hub->get_Calls(parties.Put()) != S_OK ||
            parties->get_Count(&count) != S_OK || count != 2)
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            Platform::ComPtr<ISwitchboardCall> party;
            Platform::ComPtr<ISwitchboardLine> line;
            Platform::Bstr name;
            if (parties->get_Item(i, party.Put()) == S_OK && party->get_Parent(line.Put()) == S_OK && line &&
                line->get_Name(&name) == S_OK && name.View() == ::Testing::OutboundCampaignFixture::kTrunkLine)
                return party->get_State(&state) == S_OK && state == CCR_STATE_CONNECTED;
        }
        return false;
    }
    void Hook(CInternalLine* phone, bool offHook)
    {
        EXPECT_EQ(fixture.Center().Pbx().ProviderControl().RaiseHookState(fixture.Center().Pbx().StationOf(phone), offHook),
                  Platform::S_OK);
    }
    // The agent's session at her phone, available, and ready in the campaign's queue.
    Platform::ComPtr<Acd::IACDAgentSession> OpenReadyDesk(const char16_t* login, const char16_t* queueId)
    {
        using Platform::Bstr;
        Platform::ComPtr<Acd::IACDAgent> agent;
        Platform::ComPtr<Acd::IACDAgentSession> desk;
        EXPECT_EQ(connection->GetAgentByLoginName(Bstr(login), agent.Put()), Platform::S_OK);
        if (!agent) return nullptr;
        EXPECT_EQ(agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), Platform::S_OK);
        if (!desk) return nullptr;
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        EXPECT_TRUE(::Testing::Eventually([&] {
            return desk->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20))) << "the idle agent takes calls";
        Platform::ComPtr<Acd::IACDQueue> queue;
        EXPECT_EQ(connection->GetQueueByID(Bstr(queueId), queue.Put()), Platform::S_OK);
        std::int32_t ready = 0;
        if (queue) EXPECT_EQ(queue->get_AgentAvailableStatus(&ready), Platform::S_OK);
        EXPECT_EQ(agent->put_State(ready), Platform::S_OK);
        return desk;
    }
    // Moves the clock on a quarter of a second at a time, the called parties played, until
    // `done` holds (waiting a little for it at each step), for up to `limit` of the clock.
    template <class Done>
    bool AdvanceUntil(Done done, std::chrono::milliseconds limit)
    {
        using namespace std::chrono_literals;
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
    bool CloseAfterTheCall(Acd::IACDAgentSession* desk)
    {
        using namespace std::chrono_literals;
        for (int step = 0; step < 240; ++step) {
            if (::Testing::Eventually([&] { return desk->Close() == Platform::S_OK; }, 200ms)) return true;
            fixture.Step(250ms);
        }
        return false;
    }
    // A campaign of the planner in that dialling mode, its queue's id the campaign's name.
    Platform::ComPtr<ZEZOutboundCampaign> AddCampaign(const char16_t* name, OCM_DialingMode mode)
    {
        using Platform::Bstr;
        Platform::ComPtr<ZEZOutboundCampaign> campaign;
        EXPECT_EQ(fixture.Planner().AddCampaign(Bstr(name), Bstr(name), campaign.Put()), Platform::S_OK) << fixture.Log();
        if (!campaign) return nullptr;
        Platform::ComPtr<ZEZOutboundCampaignProperties> settings;
        EXPECT_EQ(campaign->get_Properties(settings.Put()), Platform::S_OK);
        if (!settings) return nullptr;
        EXPECT_EQ(settings->put_DialingMode(mode), Platform::S_OK);
        EXPECT_EQ(settings->ApplyChanges(), Platform::S_OK) << fixture.Log();
        return campaign;
    }

    ::Testing::OutboundCampaignFixture fixture;
    Platform::ComPtr<Acd::IACDConnection> connection;
};

} // namespace KELvo::Outbound::Tests
