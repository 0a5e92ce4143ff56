// The installed queue scenario on the real layers (Testing/CallCenterFixture.h): a phone of
// the virtual PBX calls the queue line, the telephony event handler runs the scenario on its
// leg, and the distributor's engine takes the caller into its queue.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Acd/QueueBlocks/tests/SessionStates.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Blocks::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;

class CallCenterTest : public ::testing::Test {
protected:
    static Testing::CallCenterModules Modules()
    {
        return {{KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE},
                KELVO_CALLEVENTHUB_MODULE,
                KELVO_PROPERTY_SET_MODULE,
                KELVO_LOOM_MODULE,
                KELVO_QUEUE_SCENARIO};
    }
    static CCR_STATE StateOf(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    }
    static std::u16string DataOf(ISwitchboardCall* call)
    {
        Bstr data;
        call->get_Data(&data);
        return std::u16string(data.View());
    }
    // The customer session's identifier in the call's data; empty when there is none.
    static std::u16string SessionOf(ISwitchboardCall* call)
    {
        static constexpr std::u16string_view kTag = u"<CustomerSessionID _s=\"";
        const std::u16string data = DataOf(call);
        const std::size_t at = data.find(kTag);
        if (at == std::u16string::npos) return {};
        const std::size_t begin = at + kTag.size();
        return data.substr(begin, data.find(u'"', begin) - begin);
    }
    // The phone's call to the queue: placed with the handset down, it rings the phone first,
    // and lifting the handset offers it to the queue line.
    ComPtr<ISwitchboardCall> CallTheQueue(CInternalLine* phone)
    {
        ComPtr<ISwitchboardCall> call;
        EXPECT_EQ(phone->PlaceCall(Bstr(Testing::CallCenterFixture::kQueueAddress), nullptr, call.Put()), Platform::S_OK);
        EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone), true), Platform::S_OK);
        return call;
    }

    // Whether the call's hub holds a call of the connector line.
    static bool FromConnectorLine(ISwitchboardCall* call)
    {
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (call->get_CallHub(hub.Put()) != Platform::S_OK || !hub || hub->get_Calls(calls.Put()) != Platform::S_OK ||
            calls->get_Count(&n) != Platform::S_OK)
            return false;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ISwitchboardCall> other;
            ComPtr<ISwitchboardLine> line;
            Bstr name;
            if (calls->get_Item(i, other.Put()) == Platform::S_OK && other->get_Parent(line.Put()) == Platform::S_OK &&
                line && line->get_Name(&name) == Platform::S_OK && name.View() == std::u16string_view(u"ACDConnector"))
                return true;
        }
        return false;
    }
    // Ann's session at her phone, once the monitor has her idle, and Ann in the state in
    // which the queue takes its agents.
    struct ReadyAgent {
        ComPtr<IACDConnection> distributor;
        ComPtr<IACDAgent> agent;
        ComPtr<IACDAgentSession> desk;
        ComPtr<IACDQueue> queue;
    };
    ReadyAgent LogOnReady(const char16_t* login)
    {
        ReadyAgent r;
        EXPECT_EQ(center.Distributor()->QueryInterface(IID_IACDConnection, r.distributor.PutVoid()), Platform::S_OK);
        if (!r.distributor) return r;
        EXPECT_EQ(r.distributor->GetAgentByLoginName(Bstr(login), r.agent.Put()), Platform::S_OK);
        EXPECT_EQ(r.agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, r.desk.Put()), Platform::S_OK);
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        EXPECT_TRUE(Testing::Eventually([&] {
            return r.desk->get_IsAvailableForDistribution(&available) == Platform::S_OK &&
                   available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20))) << "the idle agent takes calls";
        EXPECT_EQ(r.distributor->GetQueueByID(Bstr::FromUtf8(center.QueueId()), r.queue.Put()), Platform::S_OK);
        std::int32_t ready = 0;
        EXPECT_EQ(r.queue->get_AgentAvailableStatus(&ready), Platform::S_OK);
        EXPECT_EQ(r.agent->put_State(ready), Platform::S_OK);
        EXPECT_EQ(r.queue->put_DistributionLimit(10), Platform::S_OK);
        return r;
    }
    static bool Rings(CInternalLine* phone)
    {
        std::int32_t mode = 0;
        return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }
    static std::string StateName(IACDConnection* distributor, std::int32_t state, ACDObjectsType type)
    {
        Bstr name;
        distributor->GetStateName(state, type, &name);
        return name.Utf8();
    }
    // The event log, for a failure's message.
    std::string Log()
    {
        std::string text = "\n--- events\n";
        for (const auto& e : center.Events().Entries()) {
            char id[16];
            std::snprintf(id, sizeof id, "%08X", e.id);
            text += e.source + " " + id;
            for (const auto& insert : e.inserts) text += " | " + insert;
            text += "\n";
        }
        return text;
    }

    Testing::CallCenterFixture center{Modules()};
};

// A queue without agents: the caller's call is answered and carries its customer session
// and the call type in its data; the wait ends at once and the call with it.
TEST_F(CallCenterTest, ACallerOfAQueueWithoutAgentsIsTakenInAndLetGo)
{
    auto phone = center.Pbx().AddInternalLine(u"Caller", u"201");
    center.Start();
    ComPtr<ISwitchboardCall> call = CallTheQueue(phone.Get());
    ASSERT_TRUE(call);
    EXPECT_TRUE(Testing::Eventually([&] { return DataOf(call.Get()).find(u"<ACDCallType _s=\"Inbound\"/>") != std::u16string::npos; },
                                    std::chrono::seconds(20)))
        << Bstr(DataOf(call.Get())).Utf8();
    EXPECT_NE(DataOf(call.Get()).find(u"<CustomerSessionID _s=\""), std::u16string::npos);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(call.Get()) >= CCR_STATE_DISCONNECTED_; },
                                    std::chrono::seconds(20)))
        << std::hex << StateOf(call.Get());
    EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone.Get()), false), Platform::S_OK);
}

// An agent of the queue is logged on, not taking calls: the caller waits, hangs up, and the
// after-abandon block reports the customer session once.
TEST_F(CallCenterTest, ACallerWhoHangsUpWhileWaitingIsPassedToTheAfterAbandonBlockOnce)
{
    center.AddAgent("ann");
    auto phone = center.Pbx().AddInternalLine(u"Caller", u"201");
    center.Start();
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(center.Distributor()->QueryInterface(IID_IACDConnection, distributor.PutVoid()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(distributor->GetAgentByLoginName(Bstr(u"ann"), ann.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> desk;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), Platform::S_OK);

    ComPtr<ISwitchboardCall> call = CallTheQueue(phone.Get());
    ASSERT_TRUE(call);
    std::u16string session;
    ComPtr<IACDCustomerSession> customer;
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ASSERT_TRUE(Testing::Eventually([&] {
        session = SessionOf(call.Get());
        return !session.empty() &&
               (customer || distributor->GetCustomerSessionByID(Bstr(session), customer.Put()) == Platform::S_OK) &&
               customer->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
    }, std::chrono::seconds(20))) << "the caller does not wait " << std::hex << StateOf(call.Get()) << Log();
    EXPECT_EQ(StateOf(call.Get()), CCR_STATE_CONNECTED);
    customer = nullptr;
    EXPECT_TRUE(center.AbandonReports().empty());

    EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone.Get()), false), Platform::S_OK);
    const std::vector<std::string> once{"A caller hung up while waiting in a queue: customer session " +
                                        Bstr(session).Utf8() + "."};
    EXPECT_TRUE(Testing::Eventually([&] { return center.AbandonReports() == once; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(center.AbandonReports());
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(call.Get()) >= CCR_STATE_DISCONNECTED_; }));
    EXPECT_EQ(desk->Close(), Platform::S_OK);
    EXPECT_EQ(center.AbandonReports(), once);
}

// Ann works at her phone (301), idle and ready: the caller is handed to her at once, her
// phone rings from the connector line, and once she answers the caller talks to her and the
// customer session is "Connected with Internal".
TEST_F(CallCenterTest, AnAgentAtHerPhoneIsRungFromTheConnectorLineAndTalksToTheCaller)
{
    auto annPhone = center.AddAgentAtPhone("ann", u"301");
    auto phone = center.Pbx().AddInternalLine(u"Caller", u"201");
    center.Start();
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(center.Distributor()->QueryInterface(IID_IACDConnection, distributor.PutVoid()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(distributor->GetAgentByLoginName(Bstr(u"ann"), ann.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> desk;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), Platform::S_OK);
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ASSERT_TRUE(Testing::Eventually([&] {
        return desk->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
    }, std::chrono::seconds(20))) << "the idle agent takes calls";
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(distributor->GetQueueByID(Bstr::FromUtf8(center.QueueId()), queue.Put()), Platform::S_OK);
    std::int32_t ready = 0;
    ASSERT_EQ(queue->get_AgentAvailableStatus(&ready), Platform::S_OK);
    ASSERT_EQ(ann->put_State(ready), Platform::S_OK);
    ASSERT_EQ(queue->put_DistributionLimit(10), Platform::S_OK);

    ComPtr<ISwitchboardCall> call = CallTheQueue(phone.Get());
    ASSERT_TRUE(call);
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return annPhone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20))) << "her phone does not ring " << std::hex << StateOf(call.Get()) << Log();
    ComPtr<ISwitchboardCalls> calls;
    ComPtr<ISwitchboardCall> ringing;
    ASSERT_EQ(annPhone->get_Calls(calls.Put()), Platform::S_OK);
    ASSERT_EQ(calls->get_Item(0, ringing.Put()), Platform::S_OK);
    EXPECT_TRUE(FromConnectorLine(ringing.Get())) << "the offer is not the connector line's";
    // What the customer session reports from now on.
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(distributor->GetCustomerSessionByID(Bstr(SessionOf(call.Get())), session.Put()), Platform::S_OK)
        << Bstr(DataOf(call.Get())).Utf8();
    ComPtr<Platform::IConnectionPointContainer> container;
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(session->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IACDSessionNotification, point.Put()), Platform::S_OK);
    auto states = CStates::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IACDSessionNotification*>(states.Get()), &cookie), Platform::S_OK);

    ASSERT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(annPhone.Get()), true), Platform::S_OK);
    const auto talksToAnn = [&] {
        Bstr party;
        call->get_PartyID(SwitchboardPartyType_Connected, &party);
        return StateOf(call.Get()) == CCR_STATE_CONNECTED && party.View() == std::u16string_view(u"301");
    };
    EXPECT_TRUE(Testing::Eventually(talksToAnn, std::chrono::seconds(20))) << std::hex << StateOf(call.Get()) << Log();
    std::int32_t internal = 0;
    ASSERT_EQ(distributor->RegisterCustomState(Bstr(u"Connected with Internal"), ACDObjectsType_CustomerSession, Bstr(),
                                               &internal),
              Platform::S_OK);
    // The caller's talk with an internal line marks the session (the distributor marks it
    // connected with its agent as well, in either order).
    EXPECT_TRUE(Testing::Eventually([&] { return states->Reached(internal); }));
    point->Unadvise(cookie);
    point = nullptr;
    container = nullptr;

    EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone.Get()), false), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(call.Get()) >= CCR_STATE_DISCONNECTED_; }));
    EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(annPhone.Get()), false), Platform::S_OK);
    session = nullptr;
    // Her session lets the caller go once her phone's call is over and her time after the
    // call (on the PBX's clock) has passed.
    EXPECT_TRUE(Testing::Eventually([&] {
        center.Pbx().Clock().advance(std::chrono::seconds(5));
        ComPtr<IACDCustomerSessionCollection> parties;
        std::int32_t n = -1;
        return desk->get_Parties(parties.Put()) == Platform::S_OK && parties &&
               parties->get_Count(&n) == Platform::S_OK && n == 0;
    }));
    EXPECT_EQ(desk->Close(), Platform::S_OK);
    EXPECT_TRUE(center.AbandonReports().empty());
}

// The queue drops an offer its agent leaves unanswered for its "AgentNoAnswerTimeout" and,
// with "ChangeNoAnswerStatus", sets the agent "No Answer"; the caller waits on.
TEST_F(CallCenterTest, AnOfferLeftUnansweredIsDroppedAndTheAgentSetNoAnswer)
{
    Testing::InternalLineSettings longRinging;
    longRinging.ringingTimeoutSeconds = 120;
    auto annPhone = center.AddAgentAtPhone("ann", u"301", longRinging);
    auto phone = center.Pbx().AddInternalLine(u"Caller", u"201");
    center.Start();
    ReadyAgent ann = LogOnReady(u"ann");
    ASSERT_TRUE(ann.queue);
    const Platform::Variant timeout(std::int32_t{10}), change(true);
    // The longer of the agent's and the queue's time counts: both are ten seconds.
    ASSERT_EQ(ann.agent->put_Property(Bstr(u"AgentNoAnswerTimeout"), &timeout), Platform::S_OK);
    ASSERT_EQ(ann.queue->put_Property(Bstr(u"AgentNoAnswerTimeout"), &timeout), Platform::S_OK);
    ASSERT_EQ(ann.queue->put_Property(Bstr(u"ChangeNoAnswerStatus"), &change), Platform::S_OK);

    ComPtr<ISwitchboardCall> call = CallTheQueue(phone.Get());
    ASSERT_TRUE(call);
    ASSERT_TRUE(Testing::Eventually([&] { return Rings(annPhone.Get()); }, std::chrono::seconds(20)))
        << "her phone does not ring" << Log();
    // The offer's time runs from its start, which the ringing may come before: the clock
    // moves a second at a time until the offer is dropped, never within its ten seconds
    // (her phone itself rings for two minutes).
    int seconds = 0;
    while (Rings(annPhone.Get()) && seconds < 100) {
        center.Pbx().Clock().advance(std::chrono::seconds(1));
        ++seconds;
        Testing::Eventually([&] { return !Rings(annPhone.Get()); }, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(Rings(annPhone.Get())) << "the offer was not dropped";
    EXPECT_GE(seconds, 10) << "the offer was dropped before its time";
    std::int32_t agentState = 0;
    EXPECT_TRUE(Testing::Eventually([&] {
        return ann.agent->get_State(&agentState) == Platform::S_OK &&
               StateName(ann.distributor.Get(), agentState, ACDObjectsType_Agent) == "No Answer";
    })) << StateName(ann.distributor.Get(), agentState, ACDObjectsType_Agent) << Log();
    EXPECT_LT(StateOf(call.Get()), CCR_STATE_DISCONNECTED_) << "the caller waits on";

    EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone.Get()), false), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(call.Get()) >= CCR_STATE_DISCONNECTED_; }));
    EXPECT_TRUE(Testing::Eventually([&] { return center.AbandonReports().size() == 1; }));
    EXPECT_TRUE(Testing::Eventually([&] {
        center.Pbx().Clock().advance(std::chrono::seconds(5));
        return ann.desk->Close() == Platform::S_OK;
    }));
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
