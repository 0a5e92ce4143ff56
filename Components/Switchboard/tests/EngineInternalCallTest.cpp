// Whole calls between desk phones: handsets lifted and hung up at the software provider's
// stations, the dial, flash and call-waiting assistants' services answering on their
// virtual lines, and what each line's subscriber hears, compared with the calls' story.
#include "Components/Switchboard/Engine/OverloadDetector.h"
#include "Components/Switchboard/tests/EngineInternalTest.h"
#include "Components/Common/Module/ModuleClock.h"

#include <chrono>

namespace Testing::Internal {
namespace {

using KELvo::HookState;
using KELvo::ISwitchboardCall;
using Platform::Bstr;
using Strings = std::vector<std::string>;

std::size_t CountOf(const Strings& events, const std::string& prefix)
{
    std::size_t n = 0;
    for (const auto& e : events)
        if (e.rfind(prefix, 0) == 0) ++n;
    return n;
}

Bstr Party(ISwitchboardCall* call, KELvo::SwitchboardPartyType type)
{
    Bstr value;
    if (call) call->get_PartyID(type, &value);
    return value;
}

KELvo::CCR_STATE StateOf(ISwitchboardCall* call)
{
    KELvo::CCR_STATE state{};
    if (call) call->get_State(&state);
    return state;
}

class EngineInternalCallTest : public InternalLineFixture {
protected:
    void AddLines() override
    {
        InternalLineSettings settings;
        settings.flashAssistant = u"801";
        settings.callWaitingAssistant = u"802";
        phone_ = AddPhone(u"Phone101", u"101", settings);
        phone102_ = AddPhone(u"Phone102", u"102", settings);
        phone103_ = AddPhone(u"Phone103", u"103", settings);
        caller_ = scenario_->AddLine(u"Caller", u"301");
        dialAssistant_ = AddAssistant(u"DialAssistant", u"800", CSourceLineService::Mode::Dial);
        flashAssistant_ = AddAssistant(u"FlashAssistant", u"801", CSourceLineService::Mode::Answer);
        waitingAssistant_ = AddAssistant(u"WaitingAssistant", u"802", CSourceLineService::Mode::Answer);
    }

    // Waits until the subscriber's calls' story holds n entries and gives it.
    Strings Story(CServiceStandIn& events, std::size_t n)
    {
        return CallStory(events.WaitUntil([&](const auto& e) { return CallStory(e).size() >= n; }));
    }
    Strings WaitFor(CServiceStandIn& events, const std::string& prefix, std::size_t times = 1)
    {
        return events.WaitUntil([&](const auto& e) { return CountOf(e, prefix) >= times; });
    }

    // 101 lifts its handset, dials the number at the dial assistant and the called phone lifts
    // its handset: 101's current call talks to the called phone's.
    void Talk(KELvo::CInternalLine* called, const std::string& number)
    {
        ComPtr<CServiceStandIn> events = Listen(called);
        ComPtr<CServiceStandIn> own = Listen(phone_.Get());
        const std::size_t offered = dialAssistant_->Offered();
        Hook(phone_.Get(), true);
        ASSERT_TRUE(dialAssistant_->WaitOffered(offered + 1));
        // The assistant's digit detector is selected once its call is answered.
        WaitFor(*own, "OnCallStateChanged 0x40 ");
        SettleAll();
        ASSERT_TRUE(scenario_->TypeDigits(number + "#")) << "the dial assistant monitors no digits";
        WaitFor(*events, "OnRingModeChanged 1");
        Hook(called, true);
        WaitFor(*events, "OnCallStateChanged 0x40 ");
        Settle(phone_.Get());
    }

    // A second call while 101 talks waits on hold; the call-waiting assistant is called only
    // when the owner has "CallWaitingEnabled".
    void WaitingCall(bool enabled)
    {
        KELvo::LmLineInfo line{};
        line.strLineId = Bstr(u"Phone101");
        scenario_->Locator().AddLine(line);
        KELvo::LmUserInfo user{};
        user.strUserId = Bstr(u"S-1-5-21-101");
        user.strDisplayName = Bstr(u"Ann");
        user.strDialableAddress = Bstr(u"101");
        user.strCallWaitingAssistant = Bstr(u"802");
        scenario_->Locator().AddUser(user);
        scenario_->Locator().SetOwner(u"Phone101", u"S-1-5-21-101");
        scenario_->Properties().Write(u"S-1-5-21-101", u"", u"CallWaitingEnabled",
                                      Platform::Variant(enabled ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE));
        Talk(phone102_.Get(), "102");

        ComPtr<ISwitchboardCall> waiting;
        ASSERT_EQ(caller_->PlaceCall(Bstr(u"101"), nullptr, waiting.Put()), Platform::S_OK);
        Settle(phone_.Get());
        if (enabled) ASSERT_TRUE(waitingAssistant_->WaitOffered(1));
        Settle(phone_.Get());
        Settle(caller_.Get()); // the hold reaches the caller's call on its own line's queue
        EXPECT_EQ(StateOf(waiting.Get()), KELvo::CCR_STATE_CONNECTED_HELD) << "the caller waits";
        EXPECT_EQ(waitingAssistant_->Offered(), enabled ? 1u : 0u);
        EXPECT_EQ(phone_->Hook(), HookState::OffHook);
    }

    // The calls of the line, oldest first.
    static std::vector<ComPtr<ISwitchboardCall>> Calls(KELvo::ISwitchboardPrivateLine* line)
    {
        std::vector<ComPtr<ISwitchboardCall>> calls;
        ComPtr<KELvo::IEnumSwitchboardCall> all;
        if (line->EnumerateCalls(all.Put()) != Platform::S_OK) return calls;
        for (;;) {
            ISwitchboardCall* next = nullptr;
            std::uint32_t fetched = 0;
            if (all->Next(1, &next, &fetched) != Platform::S_OK || !fetched) break;
            calls.emplace_back(next);
            next->Release();
        }
        return calls;
    }
    static std::size_t HeldCalls(KELvo::ISwitchboardPrivateLine* line)
    {
        std::size_t held = 0;
        for (const auto& call : Calls(line))
            if (StateOf(call.Get()) & 0x80) ++held;
        return held;
    }

    ComPtr<KELvo::CInternalLine> phone102_, phone103_;
    ComPtr<CSourceLineService> flashAssistant_, waitingAssistant_;
};

// 101 places a call to 102 with its handset down: 101 rings "Outgoing", lifting the handset
// runs the offer, 102 rings with 101's identity, lifting 102's handset connects both; 102
// hangs up and 101 hears the disconnection tone until it hangs up too.
TEST_F(EngineInternalCallTest, ACallPlacedWithTheHandsetDownRingsTheCallerFirst)
{
    ComPtr<CServiceStandIn> events101 = Listen(phone_.Get());
    ComPtr<CServiceStandIn> events102 = Listen(phone102_.Get());
    const std::size_t requests = RequestCount();
    const std::string station101 = std::to_string(scenario_->StationOf(phone_.Get()));
    const std::string station102 = std::to_string(scenario_->StationOf(phone102_.Get()));

    ComPtr<ISwitchboardCall> call;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"102"), nullptr, call.Put()), Platform::S_OK);
    EXPECT_EQ(Story(*events101, 2), (Strings{"OnCallCreated 0x10 0x100", "OnRingModeChanged 1"}));
    Settle(phone102_.Get());
    EXPECT_TRUE(CallStory(events102->Events()).empty()) << "102 is offered nothing before 101 lifts";

    Hook(phone_.Get(), true);
    EXPECT_EQ(Story(*events102, 3),
              (Strings{"OnCallCreated 0x20 0x0", "OnCallStateChanged 0x21", "OnRingModeChanged 1"}));
    Hook(phone102_.Get(), true);
    EXPECT_EQ(Story(*events101, 7),
              (Strings{"OnCallCreated 0x10 0x100", "OnRingModeChanged 1", "OnIsBusyChanged 1", "OnRingModeChanged 0",
                       "OnCallStateChanged 0x13", "OnCallStateChanged 0x14", "OnCallStateChanged 0x40"}));
    EXPECT_EQ(Story(*events102, 6),
              (Strings{"OnCallCreated 0x20 0x0", "OnCallStateChanged 0x21", "OnRingModeChanged 1", "OnIsBusyChanged 1",
                       "OnRingModeChanged 0", "OnCallStateChanged 0x40"}));
    EXPECT_EQ(RequestsSince(requests), (Strings{"Ring " + station101 + " 1 65535 102 Outgoing", "Ring " + station101 + " 0 0  ",
                                                "Ring " + station102 + " 1 65535 101 ", "Ring " + station102 + " 0 0  "}));
    // Both handsets talk: the stations are selected into the calls.
    EXPECT_EQ(phone_->CurrentCall().Get() != nullptr, true);
    EXPECT_EQ(phone102_->CurrentCall().Get() != nullptr, true);

    Hook(phone102_.Get(), false);
    EXPECT_EQ(Story(*events102, 8).back(), "OnCallDeleted 0x200");
    EXPECT_EQ(Story(*events101, 8).back(), "OnCallStateChanged 0x100");
    Settle(phone_.Get());
    EXPECT_EQ(KELvo::ReadCounter(EngineCounter::DisconnectionListeners), 1) << "101 hears the disconnection tone";
    Hook(phone_.Get(), false);
    EXPECT_EQ(Story(*events101, 10), (Strings{"OnCallCreated 0x10 0x100", "OnRingModeChanged 1", "OnIsBusyChanged 1",
                                              "OnRingModeChanged 0", "OnCallStateChanged 0x13",
                                              "OnCallStateChanged 0x14", "OnCallStateChanged 0x40",
                                              "OnCallStateChanged 0x100", "OnIsBusyChanged 0", "OnCallDeleted 0x200"}));
}

// Lifting the handset calls the dial assistant; the number typed there transfers the call.
TEST_F(EngineInternalCallTest, TheDialAssistantTransfersToTheNumberTyped)
{
    ComPtr<CServiceStandIn> events101 = Listen(phone_.Get());
    ComPtr<CServiceStandIn> events102 = Listen(phone102_.Get());
    Hook(phone_.Get(), true);
    ASSERT_TRUE(dialAssistant_->WaitOffered(1));
    // The dial-assistant call proceeds, rings back and is answered by the assistant.
    EXPECT_EQ(Story(*events101, 5), (Strings{"OnIsBusyChanged 1", "OnCallCreated 0x10 0x100", "OnCallStateChanged 0x13",
                                             "OnCallStateChanged 0x14", "OnCallStateChanged 0x40"}));
    EXPECT_EQ(dialAssistant_->Offered(), 1u) << "exactly one dial-assistant call";
    ComPtr<ISwitchboardCall> current(phone_->CurrentCall().Get());
    ASSERT_TRUE(current);
    EXPECT_EQ(Party(current.Get(), KELvo::SwitchboardPartyType_Called), Bstr(u"800"));

    SettleAll(); // the assistant's digit detector is selected
    ASSERT_TRUE(scenario_->TypeDigits("102#"));
    WaitFor(*events102, "OnRingModeChanged 1");
    EXPECT_EQ(dialAssistant_->Transferred(), "102");
    Hook(phone102_.Get(), true);
    WaitFor(*events102, "OnCallStateChanged 0x40 ");
    Settle(phone_.Get());
    // 102 is offered a transferred call, rings, and its lifted handset answers it.
    EXPECT_EQ(CallStory(events102->Events()),
              (Strings{"OnCallCreated 0x20 0x4", "OnCallStateChanged 0x21", "OnRingModeChanged 1", "OnIsBusyChanged 1",
                       "OnRingModeChanged 0", "OnCallStateChanged 0x40"}));
    EXPECT_EQ(Party(current.Get(), KELvo::SwitchboardPartyType_Connected), Bstr(u"102"));
    EXPECT_EQ(StateOf(current.Get()), KELvo::CCR_STATE_CONNECTED);
}

// The phone rings until the owner's "NoAnswerTimeout" (seconds) when it is set, else its
// configured ringing timeout; then the caller's call ends with the reason no-answer.
TEST_F(EngineInternalCallTest, NoAnswerComesAfterTheOwnersTimeoutOrTheRingingTimeout)
{
    struct Case {
        const char* name;
        bool owner;
        std::int32_t ownerSeconds;
        int rings; // seconds until the no-answer
    };
    const Case cases[] = {
        {"owner's timeout", true, 7, 7},
        {"owner without one", true, 0, 20},
        {"no owner", false, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner) {
            scenario_->Locator().AddUserAtLine(u"Phone101", u"101", u"S-1-5-21-101", u"Ann");
            scenario_->Properties().Write(u"S-1-5-21-101", u"", u"NoAnswerTimeout", Platform::Variant(c.ownerSeconds));
        } else {
            scenario_->Locator().RemoveLine(u"Phone101");
        }
        ComPtr<ISwitchboardCall> call;
        ASSERT_EQ(caller_->PlaceCall(Bstr(u"101"), nullptr, call.Put()), Platform::S_OK);
        Settle(phone_.Get());
        ASSERT_EQ(phone_->Hook(), HookState::Ringing);
        scenario_->Clock().advance(std::chrono::seconds(c.rings - 1));
        Settle(phone_.Get());
        EXPECT_EQ(phone_->Hook(), HookState::Ringing);
        ComPtr<CServiceStandIn> events = Listen(caller_.Get());
        scenario_->Clock().advance(std::chrono::seconds(1));
        WaitFor(*events, "OnCallStateChanged 0x103 ");
        EXPECT_EQ(StateOf(call.Get()), static_cast<KELvo::CCR_STATE>(0x103)) << "disconnected, no answer";
        EXPECT_EQ(phone_->Hook(), HookState::OnHook);
        call->Disconnect(KELvo::CCR_DISCONNECT_NORMAL);
        Settle(caller_.Get());
    }
}

TEST_F(EngineInternalCallTest, AWaitingCallHoldsWithoutCallingTheWaitingAssistantWhenNotEnabled)
{
    WaitingCall(false);
}

TEST_F(EngineInternalCallTest, AWaitingCallHoldsAndCallsTheWaitingAssistantWhenEnabled)
{
    WaitingCall(true);
}

// A flash during a conversation with another phone holds it and calls the flash assistant
// with the conversation as related call; a second flash drops the assistant's side.
TEST_F(EngineInternalCallTest, FlashCallsTheFlashAssistantAndASecondFlashDropsIt)
{
    Talk(phone102_.Get(), "102");
    ComPtr<ISwitchboardCall> conversation(phone_->CurrentCall().Get());
    ASSERT_TRUE(conversation);
    const PhoneCounters before = ReadPhoneCounters();

    Flash(phone_.Get());
    ASSERT_TRUE(flashAssistant_->WaitOffered(1));
    Settle(phone_.Get());
    ComPtr<ISwitchboardCall> flashCall(phone_->CurrentCall().Get());
    ASSERT_TRUE(flashCall);
    EXPECT_NE(flashCall.Get(), conversation.Get());
    EXPECT_EQ(Party(flashCall.Get(), KELvo::SwitchboardPartyType_Called), Bstr(u"801"));
    KELvo::SwitchboardCallInfo info{};
    ASSERT_EQ(flashCall->get_Info(&info), Platform::S_OK);
    EXPECT_EQ(info.pRelatedCall.Get(), conversation.Get()) << "the conversation is the related call";
    EXPECT_EQ(StateOf(conversation.Get()), KELvo::CCR_STATE_ONHOLD);

    Flash(phone_.Get());
    ASSERT_TRUE(flashAssistant_->WaitDeleted(1)) << "the assistant's side is dropped";
    EXPECT_EQ(ReadPhoneCounters()[3] - before[3], 2) << "both flashes counted";
    EXPECT_EQ(StateOf(conversation.Get()), KELvo::CCR_STATE_ONHOLD) << "the conversation still waits";
}

// Hanging up while the current call has a related call completes the transfer: the held
// party talks to the party of the current call.
TEST_F(EngineInternalCallTest, HangingUpDuringAConsultationTransfers)
{
    Talk(phone102_.Get(), "102");
    ComPtr<ISwitchboardCall> first(phone_->CurrentCall().Get());
    ASSERT_TRUE(first);
    ComPtr<CServiceStandIn> events103 = Listen(phone103_.Get());
    KELvo::SwitchboardPlaceCallParams params{};
    params.MediaType = KELvo::SwitchboardMediaType_Audio;
    params.pRelatedCall = first.Get();
    ComPtr<ISwitchboardCall> consultation;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"103"), &params, consultation.Put()), Platform::S_OK);
    WaitFor(*events103, "OnRingModeChanged 1");
    Hook(phone103_.Get(), true);
    WaitFor(*events103, "OnCallStateChanged 0x40 ");
    Settle(phone_.Get());
    EXPECT_EQ(StateOf(first.Get()), KELvo::CCR_STATE_ONHOLD);

    Hook(phone_.Get(), false);
    Settle(phone102_.Get());
    Settle(phone103_.Get());
    ComPtr<ISwitchboardCall> at102(phone102_->CurrentCall().Get()), at103(phone103_->CurrentCall().Get());
    ASSERT_TRUE(at102);
    ASSERT_TRUE(at103);
    EXPECT_EQ(StateOf(at102.Get()), KELvo::CCR_STATE_CONNECTED);
    EXPECT_EQ(StateOf(at103.Get()), KELvo::CCR_STATE_CONNECTED);
    ComPtr<KELvo::ISwitchboardCallHub> hub102, hub103;
    ASSERT_EQ(at102->get_CallHub(hub102.Put()), Platform::S_OK);
    ASSERT_EQ(at103->get_CallHub(hub103.Put()), Platform::S_OK);
    EXPECT_EQ(hub102.Get(), hub103.Get()) << "102 and 103 talk to each other";
}

// Hanging up while a call still waits rings the phone again, with the waiting party's
// identity, once the line's queue holds no other work.
TEST_F(EngineInternalCallTest, HangingUpWithACallWaitingRingsAgain)
{
    Talk(phone102_.Get(), "102");
    ComPtr<ISwitchboardCall> waiting;
    ASSERT_EQ(caller_->PlaceCall(Bstr(u"101"), nullptr, waiting.Put()), Platform::S_OK);
    Settle(phone_.Get());
    ASSERT_EQ(HeldCalls(phone_.Get()), 1u);
    const std::size_t requests = RequestCount();
    const std::string station = std::to_string(scenario_->StationOf(phone_.Get()));

    Hook(phone_.Get(), false);
    EXPECT_EQ(phone_->Hook(), HookState::Ringing);
    EXPECT_EQ(RequestsSince(requests), (Strings{"Ring " + station + " 1 65535 301 Caller"}));
    Hook(phone_.Get(), true);
    Settle(phone_.Get());
    Settle(caller_.Get()); // the unhold reaches the caller's call on its own line's queue
    EXPECT_EQ(StateOf(waiting.Get()), KELvo::CCR_STATE_CONNECTED) << "lifting takes the waiting call back";
}

// A hang-up's re-ring check runs behind the line's work queued before it; a call placed from
// the phone or offered to it meanwhile is not one the hang-up left: the phone rings for it as
// for any call, the placed call goes out once the handset is lifted, the offered one is
// answered.
TEST_F(EngineInternalCallTest, ACallComingWhileTheHangUpsReRingCheckWaitsIsNoCallItLeft)
{
    const Platform::ULONG station = scenario_->StationOf(phone_.Get());
    for (bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "placed from 101" : "offered to 101");
        Hook(phone_.Get(), true); // the dial assistant answers
        // The hang-up waits on the line's queue; once it has run, its re-ring check is queued
        // behind a second hold, and the new call comes while it waits.
        auto hangUpQueued = std::make_shared<Gate>(), hangUpDone = std::make_shared<Gate>(),
             release = std::make_shared<Gate>();
        phone_->WorkQueue().Post(new CFunctionTask([hangUpQueued] { hangUpQueued->Wait(); }));
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(station, false), Platform::S_OK);
        ASSERT_TRUE(scenario_->ProviderControl().WaitForEvents());
        phone_->WorkQueue().Post(new CFunctionTask([hangUpDone, release] {
            hangUpDone->Open();
            release->Wait();
        }));
        hangUpQueued->Open();
        ASSERT_TRUE(hangUpDone->Wait());
        ASSERT_EQ(phone_->Hook(), HookState::OnHook);
        ComPtr<ISwitchboardCall> call;
        const Platform::HRESULT hr = placed ? phone_->PlaceCall(Bstr(u"102"), nullptr, call.Put())
                                            : caller_->PlaceCall(Bstr(u"101"), nullptr, call.Put());
        release->Open();
        ASSERT_EQ(hr, Platform::S_OK);
        SettleAll();
        EXPECT_EQ(phone_->Hook(), HookState::Ringing);
        const auto calls = Calls(phone_.Get());
        ASSERT_EQ(calls.size(), 1u) << "the new call is on the line";
        EXPECT_EQ(StateOf(calls[0].Get()), placed ? KELvo::CCR_STATE_UNKNOWN : KELvo::CCR_STATE_ACCEPTED)
            << std::hex << StateOf(calls[0].Get());

        Hook(phone_.Get(), true);
        SettleAll();
        if (placed) {
            EXPECT_EQ(phone102_->Hook(), HookState::Ringing) << "the call goes out to 102";
        } else {
            Settle(caller_.Get()); // the answer reaches the caller's call on its own line's queue
            EXPECT_EQ(StateOf(call.Get()), KELvo::CCR_STATE_CONNECTED) << std::hex << StateOf(call.Get());
        }
        Hook(phone_.Get(), false);
        SettleAll();
        ASSERT_TRUE(Calls(phone_.Get()).empty());
    }
}

// A call answered on the phone whose only other party is a spy call is ended as failed
// after 5 seconds; an ordinary conversation is left alone.
TEST_F(EngineInternalCallTest, AnAnsweredCallWithOnlySpiesIsEndedAfterFiveSeconds)
{
    for (bool spy : {false, true}) {
        SCOPED_TRACE(spy ? "spy caller" : "ordinary caller");
        KELvo::SwitchboardPlaceCallParams params{};
        params.MediaType = KELvo::SwitchboardMediaType_Audio;
        params.lFlags = spy ? KELvo::SwitchboardPlaceCallFlag_Spy : 0;
        ComPtr<ISwitchboardCall> call;
        ASSERT_EQ(caller_->PlaceCall(Bstr(u"101"), &params, call.Put()), Platform::S_OK);
        Settle(phone_.Get());
        ComPtr<CServiceStandIn> events = Listen(phone_.Get());
        Hook(phone_.Get(), true);
        WaitFor(*events, "OnCallStateChanged 0x40 ");
        ComPtr<ISwitchboardCall> answered(phone_->CurrentCall().Get());
        ASSERT_TRUE(answered);
        scenario_->Clock().advance(std::chrono::milliseconds(4999));
        Settle(phone_.Get());
        EXPECT_EQ(StateOf(answered.Get()), KELvo::CCR_STATE_CONNECTED);
        scenario_->Clock().advance(std::chrono::milliseconds(1));
        if (spy) WaitFor(*events, "OnCallDeleted ");
        Settle(phone_.Get());
        EXPECT_EQ((StateOf(answered.Get()) & 0x200) != 0, spy) << "ended only with a spy on the other side";
        Hook(phone_.Get(), false);
        call->Disconnect(KELvo::CCR_DISCONNECT_NORMAL);
        Settle(caller_.Get());
        Settle(phone_.Get());
    }
}

// The offer's ring pattern is the first digit of the address to dial when the station has
// that pattern (the provider's stations have 4), else the configured pattern.
TEST_F(EngineInternalCallTest, TheFirstDigitOfTheAddressChoosesTheRingPattern)
{
    struct Case {
        std::u16string address;
        int pattern;
    };
    const Case cases[] = {{u"2", 2}, {u"4", 4}, {u"5", 1}, {u"0", 1}, {u"*1", 1}, {u"101", 1}};
    const std::string station = std::to_string(scenario_->StationOf(phone_.Get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.address).Utf8());
        if (c.address != u"101")
            scenario_->Translator().Route(c.address, ComPtr<KELvo::IWorkingObjectPool>(
                                                         static_cast<KELvo::IWorkingObjectPool*>(phone_.Get())));
        const std::size_t requests = RequestCount();
        ComPtr<ISwitchboardCall> call;
        ASSERT_EQ(caller_->PlaceCall(Bstr(c.address), nullptr, call.Put()), Platform::S_OK);
        Settle(phone_.Get());
        EXPECT_EQ(RequestsSince(requests), (Strings{"Ring " + station + " " + std::to_string(c.pattern) + " 65535 301 Caller"}));
        call->Disconnect(KELvo::CCR_DISCONNECT_NORMAL);
        Settle(caller_.Get());
        Settle(phone_.Get());
        ASSERT_EQ(phone_->Hook(), HookState::OnHook);
    }
}

// While the virtual PBX reports overload (late probes of its detector), placing a call on
// a phone line is refused, and lifting the handset places no dial-assistant call.
TEST_F(EngineInternalCallTest, OverloadRefusesPlaceCall)
{
    KELvo::COverloadDetector* detector = scenario_->Pbx().OverloadDetector();
    ASSERT_NE(detector, nullptr);
    for (int probe = 0; probe < 2; ++probe) {
        const std::int64_t stamp = KELvo::ModulePerformanceCounter();
        scenario_->Clock().advance(std::chrono::milliseconds(101));
        detector->Probe(stamp);
    }
    ASSERT_TRUE(scenario_->Pbx().IsOverloaded());
    ComPtr<ISwitchboardCall> call;
    EXPECT_EQ(phone_->PlaceCall(Bstr(u"102"), nullptr, call.Put()), static_cast<Platform::HRESULT>(0x80040430));
    EXPECT_EQ(phone_->PlaceCall(Bstr(u""), nullptr, call.Put()), static_cast<Platform::HRESULT>(0x80040430));
    Hook(phone_.Get(), true);
    EXPECT_EQ(dialAssistant_->Offered(), 0u);
    EXPECT_TRUE(Calls(phone_.Get()).empty());
}

} // namespace
} // namespace Testing::Internal
