// Calls over an external line: an offered trunk channel becomes a pair of calls towards the
// attendant address; a call routed to the trunk is dialled on a lent channel and follows the
// channel's progress; failures, overload and the trunk timers end them.
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"

#include <cstdio>

namespace KELvo::ExternalTests {
namespace {

class EngineExternalCallTest : public ExternalLineTest {
protected:
    void TearDown() override
    {
        trunkService_->Unsubscribe();
        ExternalLineTest::TearDown();
    }

    ComPtr<CExternalLine> SubscribedTrunk(const TrunkSettings& settings = {})
    {
        ComPtr<CExternalLine> line = AddTrunk(settings);
        if (!line) return nullptr;
        trunkService_->Subscribe(line.Get());
        trunkService_->Wait(2);
        return line;
    }

    // The trunk's own call of an incoming channel, once the attendant's line has accepted
    // its peer (an answer before that would race with the acceptance); both calls are given.
    struct Incoming {
        ComPtr<ISwitchboardCall> trunk, attendant;
    };
    Incoming WaitForIncoming() { return WaitForIncoming(*attendantService_); }
    Incoming WaitForIncoming(CServiceStandIn& target)
    {
        Incoming call{NewCall(*trunkService_), NewCall(target)};
        if (!Told(target, "OnCallStateChanged 0x21 ")) return {};
        return call;
    }

    // An incoming call on channel 1 of the trunk, for the called number, once the attendant
    // has answered it and the trunk's call has heard so.
    Incoming AnsweredIncoming(const char16_t* called)
    {
        if (trunkControl_->OfferCallOnRequest(1, u"5551234", u"Alice", called, u"") != Platform::S_OK) return {};
        Incoming call = WaitForIncoming();
        if (!call.attendant || call.attendant->Answer() != Platform::S_OK ||
            !Told(*trunkService_, "OnCallStateChanged 0x40 "))
            return {};
        return call;
    }

    // Ends an incoming call from the attendant's side and lets the channel go idle; a line
    // whose only channel it was is then told it is no longer busy.
    void EndIncoming(Incoming& call, Platform::ULONG channel, bool lastChannel)
    {
        EndIncoming(call, channel, lastChannel, *attendantService_);
    }
    void EndIncoming(Incoming& call, Platform::ULONG channel, bool lastChannel, CServiceStandIn& target)
    {
        ASSERT_EQ(call.attendant->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Told(*trunkService_, "OnCallDeleted "));
        EXPECT_TRUE(TrunkAsked("Disconnect " + std::to_string(channel) + " 0"));
        ASSERT_EQ(trunkControl_->RaiseChannelState(channel, CCR_STATE_IDLE), Platform::S_OK);
        ASSERT_TRUE(Told(target, "OnCallDeleted "));
        if (lastChannel) ASSERT_TRUE(Told(*trunkService_, "public OnIsBusyChanged 0"));
        trunkService_->Clear();
        target.Clear();
        call = {};
    }

    static std::string Hex(std::int32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
        return text;
    }

    ComPtr<CServiceStandIn> trunkService_ = CServiceStandIn::Make();
};

TEST_F(EngineExternalCallTest, AnIncomingCallIsAnsweredAtTheOfferOrWhenTheAttendantAnswers)
{
    for (const bool autoAnswer : {false, true}) {
        SCOPED_TRACE(autoAnswer);
        SetEngineSetting("ExternalAutoAnswer", autoAnswer ? 1 : 0);
        TrunkSettings settings;
        settings.name = autoAnswer ? u"Answering" : u"Waiting";
        settings.pool = autoAnswer ? u"Single" : u"Trunk";
        ComPtr<CExternalLine> line = SubscribedTrunk(settings);
        ASSERT_TRUE(line);
        const Platform::ULONG channel = autoAnswer ? 3 : 1;
        const std::string id = std::to_string(channel);
        const std::int32_t offers = ReadCounter(EngineCounter::IncomingChannelOffers);

        ASSERT_EQ(trunkControl_->OfferCallOnRequest(channel, u"5551234", u"Alice", u"123", u"Sales"), Platform::S_OK);
        if (autoAnswer) {
            // The channel is answered at the offer; no call exists until it reports connected.
            ASSERT_TRUE(TrunkAsked("Answer " + id));
            EXPECT_TRUE(Calls(line.Get()).empty());
            EXPECT_TRUE(Calls(attendant_.Get()).empty());
            ASSERT_EQ(trunkControl_->RaiseChannelState(channel, CCR_STATE_CONNECTED), Platform::S_OK);
        }
        Incoming call = WaitForIncoming();
        ASSERT_TRUE(call.trunk);
        ASSERT_TRUE(call.attendant);
        EXPECT_EQ(ReadCounter(EngineCounter::IncomingChannelOffers), offers + 1);
        EXPECT_TRUE(IsBusy(line.Get()) == autoAnswer); // the single channel is taken
        EXPECT_TRUE(Told(*trunkService_, "OnCallCreated 0x10 0x1100"));
        EXPECT_TRUE(Told(*attendantService_, "OnCallCreated 0x20 0x1010"));

        // Without auto answer the channel follows the attendant: accepted while it rings,
        // answered when it answers.
        if (!autoAnswer) EXPECT_TRUE(TrunkAsked("Accept " + id));
        ASSERT_EQ(call.attendant->Answer(), Platform::S_OK);
        ASSERT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x40 "));
        if (!autoAnswer) {
            EXPECT_TRUE(TrunkAsked("Answer " + id));
        } else {
            const auto asked = TrunkRequests();
            EXPECT_EQ(std::count(asked.begin(), asked.end(), "Answer " + id), 1);
            EXPECT_EQ(std::count(asked.begin(), asked.end(), "Accept " + id), 0);
        }
        EndIncoming(call, channel, autoAnswer);
        EXPECT_FALSE(IsBusy(line.Get()));
        trunkService_->Unsubscribe();
        line->Stop();
    }
}

// The caller and called numbers of an incoming call: the channel's information with the
// caller-id prefix, the attendant address (where the call goes) when no called number came;
// a channel that cannot tell (S_FALSE) becomes a call at once, without a caller number.
TEST_F(EngineExternalCallTest, CallerAndCalledNumbersOfAnIncomingCall)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    struct Case {
        bool infoAvailable;
        const char16_t *callerId, *calledId, *prefix, *attendant;
        const char *caller, *called;
        std::int32_t callerFlag;
    };
    const Case cases[] = {
        {true, u"555", u"123", u"9", u"100", "9555", "9123", _SwitchboardCallOrigin_ExternalCallerID},
        {true, u"", u"", u"9", u"100", "", "100", 0},
        {true, u"555", u"", u"", u"100", "555", "100", _SwitchboardCallOrigin_ExternalCallerID},
        {true, u"", u"123", u"0", u"200", "", "0123", 0},
        {true, u"555", u"", u"9", u"200", "9555", "200", _SwitchboardCallOrigin_ExternalCallerID},
        {false, u"555", u"123", u"9", u"100", "", "100", 0},
    };
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> line = SubscribedTrunk(settings);
    ASSERT_TRUE(line);
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.callerId).Utf8() + "/" + Bstr(c.calledId).Utf8() + "/" + Bstr(c.prefix).Utf8() + "/" +
                     Bstr(c.attendant).Utf8());
        // The prefix and attendant of each case come with a hot restart, which takes them over.
        settings.prefix = c.prefix;
        settings.attendant = c.attendant;
        CServiceStandIn& target = std::u16string_view(c.attendant) == u"100" ? *attendantService_ : *callerService_;
        ASSERT_EQ(line->Reload(Reader(settings).Get()), Platform::S_OK);
        ISoftwareProviderControl::ChannelBehaviour behaviour;
        behaviour.callInfoAvailable = c.infoAvailable;
        ASSERT_EQ(trunkControl_->SetChannelBehaviour(3, behaviour), Platform::S_OK);
        ASSERT_EQ(trunkControl_->OfferCallOnRequest(3, c.callerId, u"Alice", c.calledId, u"Sales"), Platform::S_OK);
        Incoming call = WaitForIncoming(target);
        ASSERT_TRUE(call.trunk);
        ASSERT_TRUE(call.attendant);
        for (ISwitchboardCall* side : {call.trunk.Get(), call.attendant.Get()}) {
            EXPECT_EQ(Party(side, SwitchboardPartyType_Caller).Utf8(), c.caller);
            EXPECT_EQ(Party(side, SwitchboardPartyType_Called).Utf8(), c.called);
            EXPECT_EQ(Party(side, SwitchboardPartyType_Caller, true).Utf8(), c.infoAvailable ? "Alice" : "");
            SwitchboardCallInfo info{};
            ASSERT_EQ(side->get_Info(&info), Platform::S_OK);
            EXPECT_EQ(info.lOrigin & _SwitchboardCallOrigin_ExternalCallerID, c.callerFlag);
        }
        EndIncoming(call, 3, true, target);
    }
}

// A call routed to the trunk by the group "P:9" is dialled, without the prefix, on the
// channel the translation locked: the caller's identity goes to MakeCall, the channel's
// progress reaches the caller, from PROCEEDING on the channel is selected into the trunk
// call, and the disconnected state's substate is
// the reason the caller is given; the idle channel is free again.
TEST_F(EngineExternalCallTest, AnOutgoingCallFollowsTheChannel)
{
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> line = SubscribedTrunk(settings);
    ASSERT_TRUE(line);
    RouteByPrefix(line.Get());
    const std::int32_t dials = ReadCounter(EngineCounter::OutboundDialAttempts);
    const std::size_t asked = TrunkRequests().size();

    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(caller_->PlaceCall(Bstr(u"9555"), nullptr, outgoing.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> trunkCall = NewCall(*trunkService_);
    ASSERT_TRUE(trunkCall);
    ASSERT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x21 ")); // accepted once dialled
    EXPECT_EQ(TrunkRequests(asked), (std::vector<std::string>{"Lock 3", "MakeCall 3 555 200 Caller"}));
    EXPECT_EQ(ReadCounter(EngineCounter::OutboundDialAttempts), dials + 1);
    EXPECT_TRUE(IsBusy(line.Get()));

    ComPtr<ISwitchboardCallInternal> internal;
    ASSERT_EQ(trunkCall->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid()), Platform::S_OK);
    auto joined = [&] {
        ComPtr<IResourceGroup> group = internal->GetResourceGroup();
        ComPtr<IResourceInfo> resource;
        if (group) group->get_SResource(resource.Put());
        Platform::ULONG id = 0;
        if (resource) resource->get_ID(&id);
        return id;
    };
    struct Step {
        CCR_STATE state;
        Platform::ULONG joinedChannel;
    };
    const Step progress[] = {
        {CCR_STATE_DIALTONE, 0}, {CCR_STATE_DIALING, 0}, {CCR_STATE_PROCEEDING, 3}, {CCR_STATE_RINGBACK, 3}};
    for (const Step& step : progress) {
        SCOPED_TRACE(Hex(step.state));
        ASSERT_EQ(trunkControl_->RaiseChannelState(3, step.state), Platform::S_OK);
        EXPECT_TRUE(Told(*callerService_, "OnCallStateChanged " + Hex(step.state) + " "));
        EXPECT_EQ(joined(), step.joinedChannel);
    }
    ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_CONNECTED), Platform::S_OK);
    EXPECT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x40 "));
    EXPECT_TRUE(Told(*callerService_, "OnCallStateChanged 0x40 "));
    EXPECT_EQ(Party(outgoing.Get(), SwitchboardPartyType_Connected).Utf8(), "9555");

    ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_DISCONNECTED_BUSY), Platform::S_OK);
    EXPECT_TRUE(Told(*callerService_, "OnCallStateChanged 0x101 "));
    EXPECT_TRUE(TrunkAsked("Disconnect 3 0")); // the channel itself always ends normally
    EXPECT_TRUE(IsBusy(line.Get()));
    ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_IDLE), Platform::S_OK);
    EXPECT_TRUE(Told(*trunkService_, "public OnIsBusyChanged 0"));
    EXPECT_TRUE(line->CanTakeOutgoingCallNow());
}

// A dial whose MakeCall fails frees the channel at once, writes the failure when asked to,
// and ends the call as failed, which the caller is told.
TEST_F(EngineExternalCallTest, AFailedDialFreesItsChannel)
{
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> line = SubscribedTrunk(settings);
    ASSERT_TRUE(line);
    RouteByPrefix(line.Get());
    ISoftwareProviderControl::ChannelBehaviour refusing;
    refusing.makeCall = Platform::E_FAIL;
    ASSERT_EQ(trunkControl_->SetChannelBehaviour(3, refusing), Platform::S_OK);

    for (const std::uint32_t report : {1u, 0u}) {
        SCOPED_TRACE(report);
        SetEngineSetting("ReportOutboundCallFailed", report);
        events_->Clear();
        callerService_->Clear();
        trunkService_->Clear();
        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(caller_->PlaceCall(Bstr(u"9555"), nullptr, outgoing.Put()), Platform::S_OK);
        EXPECT_TRUE(Told(*callerService_, "OnCallStateChanged 0x106 "));
        EXPECT_TRUE(Told(*trunkService_, "OnCallDeleted "));
        EXPECT_FALSE(IsBusy(line.Get()));
        EXPECT_TRUE(line->CanTakeOutgoingCallNow());
        const std::vector<std::string> written = Written(MSG_SWITCHBOARD_OUTBOUND_CALL_FAILED);
        if (report) {
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(written[0].rfind("Trunk|555|3|80004005|", 0), 0u) << written[0];
        } else {
            EXPECT_TRUE(written.empty());
        }
        ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        EXPECT_TRUE(Told(*callerService_, "OnCallDeleted "));
    }
}

// A caller that withholds its identity reaches the trunk with block caller ID and no number
// or name; one that does not is shown with its own.
TEST_F(EngineExternalCallTest, ABlockedCallerIsWithheldOnTheTrunk)
{
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> line = SubscribedTrunk(settings);
    ASSERT_TRUE(line);
    RouteByPrefix(line.Get());
    struct Case {
        std::int32_t flags;
        const char* made;
    };
    const Case cases[] = {
        {SwitchboardPlaceCallFlag_BlockCallingID, "MakeCall 3 555   blocked"},
        {0, "MakeCall 3 555 200 Caller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        trunkService_->Clear();
        const std::size_t asked = TrunkRequests().size();
        SwitchboardPlaceCallParams params{};
        params.MediaType = SwitchboardMediaType_Audio;
        params.lFlags = c.flags;
        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(caller_->PlaceCall(Bstr(u"9555"), &params, outgoing.Put()), Platform::S_OK);
        ASSERT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x21 "));
        EXPECT_EQ(TrunkRequests(asked), (std::vector<std::string>{"Lock 3", c.made}));
        // No client of the trunk sees the engine's own mark.
        ComPtr<ISwitchboardCall> trunkCall = trunkService_->LastCall();
        ASSERT_TRUE(trunkCall);
        SwitchboardCallInfo info{};
        ASSERT_EQ(trunkCall->get_Info(&info), Platform::S_OK);
        EXPECT_EQ(info.lOrigin & kOriginBlockCallingID, 0);
        ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Told(*trunkService_, "OnCallDeleted "));
        ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_IDLE), Platform::S_OK);
        ASSERT_TRUE(Told(*trunkService_, "public OnIsBusyChanged 0"));
    }
}

// An incoming call that cannot be placed disconnects its channel as failed; the failure is
// written, except when the engine refused it for overload.
TEST_F(EngineExternalCallTest, AnIncomingCallThatCannotBePlacedDisconnectsItsChannel)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    struct Case {
        const char* what;
        bool overloaded;
        std::size_t written;
    };
    const Case cases[] = {{"overloaded", true, 0}, {"attendant refused", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrunkSettings settings;
        settings.pool = c.overloaded ? u"Single" : u"Trunk";
        ComPtr<CExternalLine> line = SubscribedTrunk(settings);
        ASSERT_TRUE(line);
        const Platform::ULONG channel = c.overloaded ? 3 : 1;
        events_->Clear();
        if (c.overloaded)
            SetThreadCountSource([] { return 5000u; });
        else
            scenario_->Translator().Refuse(u"100", SWITCHBOARD_E_ADDRESS_BLOCKED);
        ASSERT_EQ(trunkControl_->OfferCallOnRequest(channel, u"555", u"Alice", u"123", u"Sales"), Platform::S_OK);
        EXPECT_TRUE(TrunkAsked("Disconnect " + std::to_string(channel) + " 6"));
        EXPECT_TRUE(Calls(attendant_.Get()).empty());
        const std::vector<std::string> written = Written(MSG_SWITCHBOARD_SPECIAL_CALL_ON_INBOUND_FAILED);
        ASSERT_EQ(written.size(), c.written);
        if (c.written) EXPECT_EQ(written[0].rfind("Trunk|100|0x", 0), 0u) << written[0];
        SetThreadCountSource(nullptr);
        trunkService_->Unsubscribe();
        line->Stop();
    }
}

// A trunk caller whom the attendant hands on blind (as the dial assistant hands on the number
// a phone dialled) and who then hangs up ends the call of the party she was handed to: the
// trunk's call is still her leg after the transfer, in the hub the new party joined.
TEST_F(EngineExternalCallTest, ACallerWhoHangsUpAfterABlindTransferEndsTheCallSheWasHandedTo)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    ComPtr<CExternalLine> line = SubscribedTrunk();
    ASSERT_TRUE(line);
    Incoming call = AnsweredIncoming(u"200");
    ASSERT_TRUE(call.trunk);
    ASSERT_TRUE(TrunkAsked("Answer 1"));

    ASSERT_EQ(call.attendant->BlindTransfer(Bstr(u"200"), 0), Platform::S_OK);
    ComPtr<ISwitchboardCall> handedTo = NewCall(*callerService_);
    ASSERT_TRUE(handedTo);
    ASSERT_TRUE(Told(*callerService_, "OnCallStateChanged 0x21 "));
    ASSERT_EQ(handedTo->Answer(), Platform::S_OK);
    ASSERT_TRUE(Told(*callerService_, "OnCallStateChanged 0x40 "));
    // The caller hears the new party once the hub has passed the answer on.
    EXPECT_TRUE(Testing::Eventually([&] { return CallState(call.trunk.Get()) == CCR_STATE_CONNECTED; }))
        << "the caller's call is left in state 0x" << std::hex << CallState(call.trunk.Get());

    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_DISCONNECTED), Platform::S_OK);
    EXPECT_TRUE(TrunkAsked("Disconnect 1 0"));
    EXPECT_TRUE(Testing::Eventually(
        [&] { return (CallState(handedTo.Get()) & CCR_STATE_STATE_GROUP_MASK) == CCR_STATE_DISCONNECTED_; }))
        << "the handed-to party's call is left in state 0x" << std::hex << CallState(handedTo.Get());

    ASSERT_EQ(handedTo->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_EQ(call.attendant->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_IDLE), Platform::S_OK);
    EXPECT_TRUE(Told(*trunkService_, "OnCallDeleted "));
    trunkService_->Unsubscribe();
    line->Stop();
}

// A trunk caller whom the attendant hands on by a supervised transfer (her call held, a
// consultation out over the trunk, the transfer completed by the consultation once it is
// answered) and whose attendant's call is then taken off hold, as a transfer service does
// when its wait ends on the session's stop: the attendant's call, whose far end has gone,
// is ended rather than shown connected again, and the caller's hang-up ends the call she
// was handed to.
TEST_F(EngineExternalCallTest, AnUnholdAfterACompletedTransferEndsTheHeldCallAndLeavesTheHandedOverPair)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    ComPtr<CExternalLine> line = SubscribedTrunk();
    ASSERT_TRUE(line);
    RouteByPrefix(line.Get());
    Incoming call = AnsweredIncoming(u"100");
    ASSERT_TRUE(call.trunk);
    ASSERT_EQ(call.attendant->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return CallState(call.attendant.Get()) == CCR_STATE_ONHOLD; }));
    trunkService_->Clear();

    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    params.pRelatedCall = call.attendant;
    ComPtr<ISwitchboardCall> consult;
    ASSERT_EQ(attendant_->PlaceCall(Bstr(u"9555"), &params, consult.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> member = NewCall(*trunkService_);
    ASSERT_TRUE(member);
    ASSERT_TRUE(TrunkAsked("MakeCall 2 555 100 Attendant")) << testing::PrintToString(TrunkRequests());
    for (const CCR_STATE progress : {CCR_STATE_PROCEEDING, CCR_STATE_RINGBACK, CCR_STATE_CONNECTED})
        ASSERT_EQ(trunkControl_->RaiseChannelState(2, progress), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return CallState(consult.Get()) == CCR_STATE_CONNECTED; }))
        << "the consultation is left in state 0x" << std::hex << CallState(consult.Get());
    ASSERT_EQ(consult->CompleteTransfer(call.attendant.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        return InStateGroup(CallState(call.attendant.Get()), kGroupDisconnected) &&
               CallState(consult.Get()) == CCR_STATE_IDLE_TRANSFER;
    })) << "the held call is left in state 0x" << std::hex << CallState(call.attendant.Get());

    ASSERT_EQ(call.attendant->Unhold(), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return InStateGroup(CallState(call.attendant.Get()), kGroupIdle); }))
        << "the held call is left in state 0x" << std::hex << CallState(call.attendant.Get());
    EXPECT_EQ(CallState(member.Get()), CCR_STATE_CONNECTED);

    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_DISCONNECTED), Platform::S_OK);
    EXPECT_TRUE(TrunkAsked("Disconnect 1 0"));
    EXPECT_TRUE(TrunkAsked("Disconnect 2 0")) << testing::PrintToString(TrunkRequests());
    EXPECT_TRUE(Testing::Eventually(
        [&] { return InStateGroup(CallState(member.Get()), kGroupDisconnected | kGroupIdle); }))
        << "the member's call is left in state 0x" << std::hex << CallState(member.Get());

    for (const Platform::ULONG channel : {1u, 2u})
        ASSERT_EQ(trunkControl_->RaiseChannelState(channel, CCR_STATE_IDLE), Platform::S_OK);
    EXPECT_TRUE(Told(*trunkService_, "public OnIsBusyChanged 0"));
    trunkService_->Unsubscribe();
    line->Stop();
}

// The trunk timers run on the engine's clock: a trunk call ends after ExternalCallTimeout
// (its peer on the virtual line is left disconnected, as a far-end hang-up leaves it), and
// a hub of trunk calls with no internal party is ended whole after
// ExternalAndNoInternalTimeout.
TEST_F(EngineExternalCallTest, TrunkTimersEndTheCallOnTheVirtualClock)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> line = SubscribedTrunk(settings);
    ASSERT_TRUE(line);
    struct Case {
        const char* setting;
        const char* attendantTold; // what the attendant's call became
    };
    const Case cases[] = {
        {"ExternalCallTimeout", "OnCallStateChanged 0x100 "},
        {"ExternalAndNoInternalTimeout", "OnCallDeleted 0x200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetEngineSetting("ExternalCallTimeout", 0xFFFFFFFF);
        SetEngineSetting("ExternalAndNoInternalTimeout", 0xFFFFFFFF);
        SetEngineSetting(c.setting, 30);
        const std::size_t asked = TrunkRequests().size();
        ASSERT_EQ(trunkControl_->OfferCallOnRequest(3, u"555", u"Alice", u"123", u"Sales"), Platform::S_OK);
        Incoming call = WaitForIncoming();
        ASSERT_TRUE(call.attendant);
        ASSERT_EQ(call.attendant->Answer(), Platform::S_OK);
        ASSERT_TRUE(Told(*attendantService_, "OnCallStateChanged 0x40 "));
        ASSERT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x40 "));

        scenario_->Clock().advance(std::chrono::seconds(29));
        // The caller hears the new party once the hub has passed the answer on.
    EXPECT_TRUE(Testing::Eventually([&] { return CallState(call.trunk.Get()) == CCR_STATE_CONNECTED; }))
        << "the caller's call is left in state 0x" << std::hex << CallState(call.trunk.Get());
        scenario_->Clock().advance(std::chrono::seconds(1));
        EXPECT_TRUE(Told(*trunkService_, "OnCallDeleted "));
        EXPECT_TRUE(Told(*attendantService_, c.attendantTold));
        const auto after = TrunkRequests(asked);
        EXPECT_NE(std::find(after.begin(), after.end(), "Disconnect 3 0"), after.end());

        if (CallState(call.attendant.Get()) != CCR_STATE_IDLE) {
            ASSERT_EQ(call.attendant->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
            ASSERT_TRUE(Told(*attendantService_, "OnCallDeleted "));
        }
        ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_IDLE), Platform::S_OK);
        ASSERT_TRUE(Told(*trunkService_, "public OnIsBusyChanged 0"));
        trunkService_->Clear();
        attendantService_->Clear();
    }
}

// An offer to a trunk that went out of order makes its call only to end it as failed, and
// gives none back.
TEST_F(EngineExternalCallTest, AnOfferToAnOutOfOrderTrunkGivesNoCall)
{
    TrunkSettings settings;
    settings.pool = u"Missing";
    ComPtr<CExternalLine> line = SubscribedTrunk(settings);
    ASSERT_TRUE(line);
    ASSERT_EQ(State(line.Get()), SwitchboardLineState_OutOfOrder);
    ComPtr<ISwitchboardCallHub> hub = CreateSwitchboardCallHub(&scenario_->Pbx());
    ASSERT_TRUE(hub);
    SwitchboardCallInfo info{};
    info.MediaType = SwitchboardMediaType_Audio;
    info.strCalledID = Bstr(u"9555");
    ComPtr<ISwitchboardCall> call;
    EXPECT_EQ(line->OfferCall(nullptr, hub.Get(), &info, Bstr(u"555"), call.Put()), Platform::S_FALSE);
    EXPECT_FALSE(call);
    EXPECT_TRUE(Told(*trunkService_, "OnCallCreated 0x20 "));
    EXPECT_TRUE(Told(*trunkService_, "OnCallDeleted "));
    const auto asked = TrunkRequests();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& r) { return r.rfind("MakeCall", 0) == 0; }),
              0);
}

} // namespace
} // namespace KELvo::ExternalTests
