// The installed queue scenario on the real layers (Testing/CallCenterFixture.h): a phone of
// the virtual PBX calls the queue line, the telephony event handler runs the scenario on its
// leg, and the distributor's engine takes the caller into its queue.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <string>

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
    // The phone's call to the queue: placed with the handset down, it rings the phone first,
    // and lifting the handset offers it to the queue line.
    ComPtr<ISwitchboardCall> CallTheQueue(CInternalLine* phone)
    {
        ComPtr<ISwitchboardCall> call;
        EXPECT_EQ(phone->PlaceCall(Bstr(Testing::CallCenterFixture::kQueueAddress), nullptr, call.Put()), Platform::S_OK);
        EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone), true), Platform::S_OK);
        return call;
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

// An agent of the queue is logged on, busy elsewhere: the caller waits with music on hold,
// hangs up, and the after-abandon block reports the customer session once.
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
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(call.Get()) == CCR_STATE_CONNECTED_HELD; },
                                    std::chrono::seconds(20)))
        << "the caller waits on hold " << std::hex << StateOf(call.Get());
    const std::u16string data = DataOf(call.Get());
    const std::size_t id = data.find(u"<CustomerSessionID _s=\"");
    ASSERT_NE(id, std::u16string::npos) << Bstr(data).Utf8();
    const std::u16string session = data.substr(id + 23, data.find(u'"', id + 23) - id - 23);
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

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
