// The installed queue scenario on the real layers (Testing/CallCenterFixture.h): a phone of
// the virtual PBX calls the queue line, the telephony event handler runs the scenario on its
// leg, and the distributor's engine takes the caller into its queue.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Acd/QueueBlocks/tests/CallReading.h"
#include "Components/Acd/QueueBlocks/tests/SessionStates.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/EventLogText.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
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
    // Ann's session at her phone, opened before Start: the agent state monitor is told of it
    // once, as it subscribes. (A session opened while the monitor's subscription is new can be
    // told to it twice, by the subscription's replay of the sessions there and by its opening;
    // the second binding finds her phone in use and closes her session a second later.)
    struct ReadyAgent {
        ComPtr<IACDConnection> distributor;
        ComPtr<IACDAgent> agent;
        ComPtr<IACDAgentSession> desk;
        ComPtr<IACDQueue> queue;
    };
    ReadyAgent OpenDesk(const char16_t* login, const char16_t* type = u"Phone")
    {
        ReadyAgent r;
        EXPECT_EQ(center.Distributor()->QueryInterface(IID_IACDConnection, r.distributor.PutVoid()), Platform::S_OK);
        if (!r.distributor) return r;
        EXPECT_EQ(r.distributor->GetAgentByLoginName(Bstr(login), r.agent.Put()), Platform::S_OK);
        if (r.agent)
            EXPECT_EQ(r.agent->OpenAgentSession(Bstr(type), Bstr(), Platform::VARIANT_FALSE, r.desk.Put()), Platform::S_OK);
        return r;
    }
    // After Start: once the monitor has her idle (unless she works with a headset), Ann in
    // the state in which the queue takes its agents.
    void MakeReady(ReadyAgent& r, bool waitIdle = true)
    {
        if (!r.desk) return;
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        if (waitIdle)
            EXPECT_TRUE(Testing::Eventually([&] {
                return r.desk->get_IsAvailableForDistribution(&available) == Platform::S_OK &&
                       available != Platform::VARIANT_FALSE;
            }, std::chrono::seconds(20))) << "the idle agent takes calls";
        EXPECT_EQ(r.distributor->GetQueueByID(Bstr::FromUtf8(center.QueueId()), r.queue.Put()), Platform::S_OK);
        std::int32_t ready = 0;
        EXPECT_EQ(r.queue->get_AgentAvailableStatus(&ready), Platform::S_OK);
        EXPECT_EQ(r.agent->put_State(ready), Platform::S_OK);
        EXPECT_EQ(r.queue->put_DistributionLimit(10), Platform::S_OK);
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
    void Hook(CInternalLine* phone, bool offHook)
    {
        EXPECT_EQ(center.Pbx().ProviderControl().RaiseHookState(center.Pbx().StationOf(phone), offHook), Platform::S_OK);
    }
    static std::vector<ComPtr<ISwitchboardCall>> CallsOf(ISwitchboardPrivateLine* line)
    {
        std::vector<ComPtr<ISwitchboardCall>> out;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (line->get_Calls(calls.Put()) != Platform::S_OK || !calls || calls->get_Count(&n) != Platform::S_OK) return out;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ISwitchboardCall> call;
            if (calls->get_Item(i, call.Put()) == Platform::S_OK && call) out.push_back(call);
        }
        return out;
    }
    // The PBX's clock moved on a quarter of a second at a time until the condition holds (each
    // step given a moment to take effect): the time it took, or -1 when it did not within a
    // minute.
    template <class Condition>
    std::int64_t AdvanceUntil(Condition condition)
    {
        for (std::int64_t ms = 0; ms <= 60000; ms += 250) {
            if (Testing::Eventually(condition, std::chrono::milliseconds(100))) return ms;
            center.Pbx().Clock().advance(std::chrono::milliseconds(250));
        }
        return -1;
    }
    // Closes her session once her time after the call has passed, the PBX's clock moved on a
    // quarter of a second at a time, for up to twenty seconds: past the five after which a
    // call hub of the ended call that has gone idle cuts its remote holders off.
    bool CloseAfterTheCall(IACDAgentSession* desk)
    {
        for (int step = 0; step < 80; ++step) {
            if (Testing::Eventually([&] { return desk->Close() == Platform::S_OK; }, std::chrono::milliseconds(200)))
                return true;
            center.Pbx().Clock().advance(std::chrono::milliseconds(250));
        }
        return false;
    }
    // The agent state monitor's warnings (a binding refused, a take-over failed).
    std::size_t HandlerWarnings()
    {
        const auto entries = center.Events().Entries();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
            return e.source == "ACD Agent Handler" && (e.id & 0xC0000000u) != 0x40000000u;
        }));
    }
    // The event log, for a failure's message.
    std::string Log()
    {
        return "\n--- events\n" + Testing::EventsText(center.Events());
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
    ReadyAgent r = OpenDesk(u"ann");
    ASSERT_TRUE(r.desk);
    center.Start();
    MakeReady(r);
    ASSERT_FALSE(HasFailure());
    const ComPtr<IACDConnection> distributor = r.distributor;
    const ComPtr<IACDAgentSession> desk = r.desk;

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
    auto states = CStates::Make();
    auto following = Follow(session.Get(), states.Get());
    ASSERT_TRUE(following);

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
    following.reset();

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
    ReadyAgent ann = OpenDesk(u"ann");
    center.Start();
    MakeReady(ann);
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

// Ann works at her phone and has a record assistant (a line at the number of her virtual line
// of that kind): while a queued caller is offered to her and talks to her, her desk is told the
// call operations of each moment; recording through the assistant calls it into the
// conversation once, and stopping ends that call.
TEST_F(CallCenterTest, TheAgentsDeskIsOfferedTheOperationsOfHerCallAndRecordsThroughHerAssistant)
{
    auto annPhone = center.AddAgentAtPhone("ann", u"301");
    auto assistant = center.Pbx().AddLine(u"RecordAssistant", u"72301");
    auto phone = center.Pbx().AddInternalLine(u"Caller", u"201");
    ReadyAgent ann = OpenDesk(u"ann");
    ASSERT_TRUE(ann.desk);
    center.Start();
    MakeReady(ann);
    ASSERT_FALSE(HasFailure()) << Log();
    auto desk = CDeskReports::Make();
    auto following = Follow(ann.desk.Get(), desk.Get());
    ASSERT_TRUE(following);
    const auto act = [&](const char16_t* action) {
        std::int32_t cookie = 0;
        return ann.desk->DoAction(Bstr(action), Platform::Variant(), &cookie);
    };
    const auto maskBecomes = [&](std::int32_t mask) {
        return Testing::Eventually([&] { return desk->LastMask() == mask; }, std::chrono::seconds(20));
    };

    ComPtr<ISwitchboardCall> call = CallTheQueue(phone.Get());
    ASSERT_TRUE(call);
    ASSERT_TRUE(Testing::Eventually([&] { return Rings(annPhone.Get()); }, std::chrono::seconds(20)))
        << "her phone does not ring" << Log();
    // The offer rings: it can only be dropped.
    EXPECT_TRUE(maskBecomes(8)) << ::testing::PrintToString(desk->Masks());
    Hook(annPhone.Get(), true);
    // Talking to a caller on an internal line: transfer, consultative transfer, start
    // recording, drop.
    EXPECT_TRUE(maskBecomes(1 + 2 + 16 + 8)) << ::testing::PrintToString(desk->Masks()) << Log();

    ASSERT_EQ(act(u"StartRecord"), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(assistant.Get()).size() == 1; }, std::chrono::seconds(20)))
        << "the assistant is not called" << Log();
    // Recording: stop recording instead of start.
    EXPECT_TRUE(maskBecomes(1 + 2 + 32 + 8)) << ::testing::PrintToString(desk->Masks());
    // A second start, then the mask asked for: once it is told (again), the start has been
    // handled too, and added no call.
    const std::size_t told = desk->Reports();
    ASSERT_EQ(act(u"StartRecord"), Platform::S_OK);
    ASSERT_EQ(act(u"GetAvailableCallOperations"), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return desk->Reports() > told; }, std::chrono::seconds(20)));
    EXPECT_EQ(desk->LastMask(), 1 + 2 + 32 + 8);
    EXPECT_EQ(CallsOf(assistant.Get()).size(), 1u) << "a second recording call";
    ASSERT_EQ(act(u"StopRecord"), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(assistant.Get()).empty(); }, std::chrono::seconds(20)))
        << "the recording call goes on";
    EXPECT_TRUE(maskBecomes(1 + 2 + 16 + 8)) << ::testing::PrintToString(desk->Masks());

    // The caller hangs up: her line is empty again.
    Hook(phone.Get(), false);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(call.Get()) >= CCR_STATE_DISCONNECTED_; }));
    Hook(annPhone.Get(), false);
    EXPECT_TRUE(maskBecomes(0)) << ::testing::PrintToString(desk->Masks());
    // Her call, ended, could only be dropped while it was on her line (it may have left it
    // before the operations were counted again).
    const std::vector<std::int32_t> masks = desk->Masks(), ended{8, 27, 43, 27, 8, 0}, gone{8, 27, 43, 27, 0};
    EXPECT_TRUE(masks == ended || masks == gone) << ::testing::PrintToString(masks);
    following.reset();
    EXPECT_EQ(HandlerWarnings(), 0u) << Log();
    EXPECT_TRUE(CloseAfterTheCall(ann.desk.Get()));
}

// Ann works with a headset at her phone. Her session starts with the headset call down: she
// is called back from her line to the headset login line after the reminder time, two
// seconds on the PBX's clock, and not sooner. Once she is in the standing call a queued
// caller is offered into her headset (her desk may answer it); answering
// through her desk joins the caller after a beep of 300 ms. When she hangs the headset call
// up she is taken out of distribution and called back two seconds later.
TEST_F(CallCenterTest, AHeadsetAgentIsCalledBackAndTakesACallerIntoHerStandingCallAfterABeep)
{
    auto annPhone = center.AddAgentAtPhone("ann", u"301");
    center.Pbx().AddLine(u"ACDGarnitureConnector", u"902");
    auto login = center.Pbx().AddLine(u"ACDGarnitureLogin", u"904");
    auto phone = center.Pbx().AddInternalLine(u"Caller", u"201");
    ReadyAgent r = OpenDesk(u"ann", u"Garniture");
    ASSERT_TRUE(r.desk);
    center.Start();
    // Her headset call is down at first: she is not idle.
    MakeReady(r, false);
    ASSERT_FALSE(HasFailure());
    const ComPtr<IACDConnection> distributor = r.distributor;
    const ComPtr<IACDAgentSession> desk = r.desk;
    auto reports = CDeskReports::Make();
    auto following = Follow(desk.Get(), reports.Get());
    ASSERT_TRUE(following);
    const auto available = [&] {
        Platform::VARIANT_BOOL yes = Platform::VARIANT_FALSE;
        return desk->get_IsAvailableForDistribution(&yes) == Platform::S_OK && yes != Platform::VARIANT_FALSE;
    };
    const auto rings = [&] { return Rings(annPhone.Get()); };

    // Called back: the clock counted from before her session was bound.
    std::int64_t waited = AdvanceUntil(rings);
    EXPECT_GE(waited, 2000) << "called back before the reminder time";
    ASSERT_NE(waited, -1) << "not called back" << Log();
    EXPECT_FALSE(available());
    Hook(annPhone.Get(), true);
    ComPtr<ISwitchboardCall> loginCall;
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(login.Get());
        loginCall = calls.empty() ? nullptr : calls[0];
        return loginCall != nullptr;
    }, std::chrono::seconds(20))) << "her call-back does not reach the login line" << Log();
    // The login service answers and hangs up; her side goes after the disconnection tone and
    // her headset line stays up, idle.
    ASSERT_EQ(loginCall->Answer(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(annPhone.Get());
        return !calls.empty() && StateOf(calls[0].Get()) == CCR_STATE_CONNECTED;
    }, std::chrono::seconds(20)));
    ASSERT_EQ(loginCall->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_NE(AdvanceUntil([&] { return CallsOf(annPhone.Get()).empty() && available(); }), -1)
        << "the standing call is not idle" << Log();

    // A caller: offered into her headset from the headset connector, no beep yet.
    const std::size_t before = center.Pbx().ProviderControl().Generations().size();
    ComPtr<ISwitchboardCall> call = CallTheQueue(phone.Get());
    ASSERT_TRUE(call);
    std::u16string customer;
    ASSERT_TRUE(Testing::Eventually([&] { return !(customer = SessionOf(call.Get())).empty(); }, std::chrono::seconds(20)))
        << Log();
    // Offered in her headset from the headset connector: answer, drop.
    EXPECT_TRUE(Testing::Eventually([&] { return reports->LastMask() == 256 + 8; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(reports->Masks()) << Log();
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(distributor->GetCustomerSessionByID(Bstr(customer), session.Put()), Platform::S_OK);
    auto states = CStates::Make();
    auto followingCaller = Follow(session.Get(), states.Get());
    ASSERT_TRUE(followingCaller);
    const auto generations = [&] {
        const auto all = center.Pbx().ProviderControl().Generations();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    };
    const auto beeps = [&] {
        std::vector<std::string> generators;
        for (const auto& g : generations()) {
            std::istringstream in(g);
            std::string verb, id, tone, cookie;
            if (in >> verb >> id >> tone >> cookie && verb == "Tone" && tone == "16" && cookie == "0")
                generators.push_back(id);
        }
        return generators;
    };
    EXPECT_TRUE(beeps().empty()) << "a beep while she is offered the caller";

    std::int32_t cookie = 0;
    ASSERT_EQ(desk->DoAction(Bstr(u"Answer"), Platform::Variant(), &cookie), Platform::S_OK);
    const auto talksToAnn = [&] {
        Bstr party;
        call->get_PartyID(SwitchboardPartyType_Connected, &party);
        return StateOf(call.Get()) == CCR_STATE_CONNECTED && party.View() == std::u16string_view(u"301");
    };
    EXPECT_TRUE(Testing::Eventually(talksToAnn, std::chrono::seconds(20))) << std::hex << StateOf(call.Get()) << Log();
    std::string generator;
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto found = beeps();
        generator = found.empty() ? "" : found[0];
        return found.size() == 1;
    }, std::chrono::seconds(20))) << ::testing::PrintToString(generations());
    // The beep lasts 300 ms on the PBX's clock from its start.
    const auto stopped = [&] {
        const auto g = generations();
        return std::find(g.begin(), g.end(), "Stop " + generator + " " + std::to_string(CE_REASON_COMPLETED)) != g.end();
    };
    center.Pbx().Clock().advance(std::chrono::milliseconds(299));
    ASSERT_TRUE(center.Pbx().Pbx().TimerQueue().WaitIdle());
    EXPECT_FALSE(stopped()) << "the beep is short " << ::testing::PrintToString(generations());
    center.Pbx().Clock().advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(Testing::Eventually(stopped)) << ::testing::PrintToString(generations());
    // Talking to the caller: the caller's line is internal.
    EXPECT_TRUE(Testing::Eventually([&] { return reports->LastMask() == 1 + 2 + 16 + 8; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(reports->Masks());
    std::int32_t internal = 0;
    ASSERT_EQ(distributor->RegisterCustomState(Bstr(u"Connected with Internal"), ACDObjectsType_CustomerSession, Bstr(),
                                               &internal),
              Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return states->Reached(internal); })) << Log();
    followingCaller.reset();
    session = nullptr;

    // The caller hangs up; her side goes after the tone and the standing call is idle again.
    Hook(phone.Get(), false);
    ASSERT_NE(AdvanceUntil([&] { return CallsOf(annPhone.Get()).empty() && available(); }), -1) << Log();
    // She hangs the headset call up: out of distribution, and called back two seconds later.
    Hook(annPhone.Get(), false);
    EXPECT_TRUE(Testing::Eventually([&] { return !available(); }, std::chrono::seconds(20)));
    waited = AdvanceUntil(rings);
    EXPECT_GE(waited, 2000) << "called back before the reminder time";
    EXPECT_NE(waited, -1) << "not called back" << Log();
    following.reset();
    EXPECT_EQ(HandlerWarnings(), 0u) << Log();
    EXPECT_TRUE(CloseAfterTheCall(desk.Get()));
    EXPECT_TRUE(center.AbandonReports().empty());
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
