// Moving parties between calls and hubs, between virtual lines: blind transfer, conference
// without hold, and the completion of a consultative transfer or conference. Line A calls
// B, B answers; B then transfers, consults C or adds C. Every line's service records what
// its subscriber saw, and each case compares those stories.
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Testing::CServiceStandIn;

using Story = std::vector<std::string>;

using Testing::ErrorDescription;

// The creations, state changes and deletions among a line's private events, without the
// operations masks.
Story CallStory(const std::vector<std::string>& events)
{
    Story story;
    for (const auto& e : events) {
        if (e.rfind("OnCallStateChanged ", 0) == 0)
            story.push_back(e.substr(0, e.rfind(' ')));
        else if (e.rfind("OnCallCreated ", 0) == 0 || e.rfind("OnCallDeleted ", 0) == 0)
            story.push_back(e);
    }
    return story;
}

Bstr Party(ISwitchboardCall* call, SwitchboardPartyType type, bool name = false)
{
    Bstr value;
    if (name)
        call->get_PartyIDName(type, &value);
    else
        call->get_PartyID(type, &value);
    return value;
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    return state;
}

ComPtr<ISwitchboardCallHub> HubOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallHub> hub;
    call->get_CallHub(hub.Put());
    return hub;
}

std::int32_t MembersOf(ISwitchboardCallHub* hub)
{
    std::int32_t count = -1;
    ComPtr<ISwitchboardCalls> calls;
    if (hub && hub->get_Calls(calls.Put()) == Platform::S_OK) calls->get_Count(&count);
    return count;
}

// The members of the hub that show themselves connected.
std::int32_t ConnectedMembersOf(ISwitchboardCallHub* hub)
{
    std::int32_t count = 0, connected = 0;
    ComPtr<ISwitchboardCalls> calls;
    if (!hub || hub->get_Calls(calls.Put()) != Platform::S_OK || calls->get_Count(&count) != Platform::S_OK) return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ISwitchboardCall> call;
        if (calls->get_Item(i, call.Put()) == Platform::S_OK && call &&
            (StateOf(call.Get()) & CCR_STATE_STATE_GROUP_MASK) == CCR_STATE_CONNECTED_)
            ++connected;
    }
    return connected;
}

bool SameHub(ISwitchboardCall* a, ISwitchboardCall* b)
{
    ComPtr<ISwitchboardCallHub> ha = HubOf(a), hb = HubOf(b);
    return ha && hb && Platform::IsSameObject(ha.Get(), hb.Get());
}

// A step that holds a line's queue until the test lets it go. The gates are shared: the
// step may outlive the test's wait.
class CBlockingStep final : public CTask {
public:
    CBlockingStep(std::shared_ptr<Testing::Gate> started, std::shared_ptr<Testing::Gate> release)
        : started_(std::move(started)), release_(std::move(release)) {}
    void Run() override
    {
        started_->Open();
        release_->Wait();
    }

private:
    std::shared_ptr<Testing::Gate> started_, release_;
};

class TransferTest : public Testing::TempStateRootTest {
protected:
    struct Line {
        ComPtr<CVirtualLine> line;
        ComPtr<CServiceStandIn> service = CServiceStandIn::Make();
        std::size_t mark = 0;
    };

    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_DIAL_EVENT_REGISTRAR));
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_.line = scenario_->AddLine(u"A", u"301");
        b_.line = scenario_->AddLine(u"B", u"302");
        c_.line = scenario_->AddLine(u"C", u"303");
        scenario_->Load();
        for (Line* line : {&a_, &b_, &c_}) {
            line->service->Subscribe(line->line.Get());
            line->service->Wait(2);
        }
    }
    void TearDown() override
    {
        for (Line* line : {&a_, &b_, &c_}) {
            line->service->Unsubscribe();
            line->line = nullptr;
        }
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }

    // The story of the line from its mark on, once it has n entries.
    Story StorySince(Line& line, std::size_t n)
    {
        Story story = CallStory(
            line.service->WaitUntil([&](const auto& e) { return CallStory(e).size() >= line.mark + n; }));
        return {story.begin() + static_cast<std::ptrdiff_t>(std::min(line.mark, story.size())), story.end()};
    }
    void MarkAll()
    {
        for (Line* line : {&a_, &b_, &c_}) line->mark = CallStory(line->service->Events()).size();
    }

    // from places a call to the address and the called line answers; gives (outgoing, answered).
    std::pair<ComPtr<ISwitchboardCall>, ComPtr<ISwitchboardCall>> Connect(Line& from, Line& to, const char16_t* address)
    {
        MarkAll();
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(from.line->PlaceCall(Bstr(address), nullptr, outgoing.Put()), Platform::S_OK);
        StorySince(to, 2); // created and accepted
        ComPtr<ISwitchboardCall> answered = to.service->LastCall();
        EXPECT_EQ(answered->Answer(), Platform::S_OK);
        StorySince(to, 3);
        StorySince(from, 4); // created, proceeding, ringback, connected
        return {outgoing, answered};
    }

    // Holds the line's queue while fn runs; the queue goes on when the gate is opened.
    void WhileQueueHeld(Line& line, const std::function<void()>& fn)
    {
        auto started = std::make_shared<Testing::Gate>(), release = std::make_shared<Testing::Gate>();
        line.line->WorkQueue().Post(new CBlockingStep(started, release));
        // Held only once the step runs: whatever the line had queued before runs first.
        EXPECT_TRUE(started->Wait());
        fn();
        release->Open();
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    Line a_, b_, c_;
};

TEST_F(TransferTest, BlindTransferLeavesTheTransferringCallForwardedInAHubOfItsOwn)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    const std::int32_t requests = ReadCounter(EngineCounter::BlindTransferRequests);
    MarkAll();
    ASSERT_EQ(onB->BlindTransfer(Bstr(u"303"), 7), Platform::S_OK);
    EXPECT_EQ(ReadCounter(EngineCounter::BlindTransferRequests), requests + 1);

    const struct {
        Line* line;
        Story story;
    } expected[] = {
        {&b_, {"OnCallStateChanged 0x109"}},
        {&c_, {"OnCallCreated 0x20 0x4", "OnCallStateChanged 0x21"}},
        // the caller, left alone in its hub, proceeds again and hears the new destination ring
        {&a_, {"OnCallStateChanged 0x13", "OnCallStateChanged 0x14"}},
    };
    for (const auto& row : expected) EXPECT_EQ(StorySince(*row.line, row.story.size()), row.story);

    ComPtr<ISwitchboardCall> onC = c_.service->LastCall();
    ASSERT_TRUE(onC);
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_DISCONNECTED_FORWARDED);
    EXPECT_EQ(MembersOf(HubOf(onB.Get()).Get()), 1);
    EXPECT_FALSE(SameHub(onB.Get(), fromA.Get()));
    EXPECT_TRUE(SameHub(onC.Get(), fromA.Get()));

    // The new call shows who transferred it and where to; the caller is the party left behind.
    struct Identity {
        SwitchboardPartyType type;
        bool name;
        Bstr expected;
    };
    const Identity identities[] = {
        {SwitchboardPartyType_Redirecting, false, Bstr(u"302")}, {SwitchboardPartyType_Redirecting, true, Bstr(u"B")},
        {SwitchboardPartyType_Redirection, false, Bstr(u"303")}, {SwitchboardPartyType_Caller, false, Bstr(u"301")},
        {SwitchboardPartyType_Caller, true, Bstr(u"A")},         {SwitchboardPartyType_Called, false, Bstr(u"302")},
    };
    for (const Identity& id : identities) {
        SCOPED_TRACE(static_cast<int>(id.type) * 2 + id.name);
        EXPECT_EQ(Party(onC.Get(), id.type, id.name), id.expected);
    }
    std::int32_t origin = -1;
    onC->get_Origin(&origin);
    EXPECT_EQ(origin, SwitchboardCallOrigin_Transfer);

    // The destination answers the caller; the forwarded call waits for its own client to end
    // it, and ending it touches nobody else.
    MarkAll();
    ASSERT_EQ(onC->Answer(), Platform::S_OK);
    EXPECT_EQ(StorySince(a_, 1), (Story{"OnCallStateChanged 0x40"}));
    ASSERT_EQ(onB->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_EQ(StorySince(b_, 1), (Story{"OnCallDeleted 0x200"}));
    EXPECT_EQ(StateOf(fromA.Get()), CCR_STATE_CONNECTED);
    EXPECT_EQ(StateOf(onC.Get()), CCR_STATE_CONNECTED);
}

// The caller's own steps may lag far behind the destination's: its line's queue is held
// here from before the transfer until the destination has answered. The caller proceeds
// as soon as the transferring party has left, so its hub never counts two talking parties
// before the caller has heard the destination ring and answer.
TEST_F(TransferTest, TheCallerABlindTransferLeavesBehindProceedsAtOnceWhateverItsLineHasQueued)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    MarkAll();
    WhileQueueHeld(a_, [&] {
        ASSERT_EQ(onB->BlindTransfer(Bstr(u"303"), 0), Platform::S_OK);
        EXPECT_EQ(StorySince(c_, 2), (Story{"OnCallCreated 0x20 0x4", "OnCallStateChanged 0x21"}));
        EXPECT_EQ(StateOf(fromA.Get()), CCR_STATE_PROCEEDING);
        ComPtr<ISwitchboardCall> onC = c_.service->LastCall();
        ASSERT_TRUE(onC);
        ASSERT_EQ(onC->Answer(), Platform::S_OK);
        EXPECT_EQ(StorySince(c_, 3).back(), "OnCallStateChanged 0x40");
        EXPECT_EQ(StateOf(fromA.Get()), CCR_STATE_PROCEEDING);
        EXPECT_EQ(ConnectedMembersOf(HubOf(fromA.Get()).Get()), 1);
    });
    // Once its queue goes on, the caller's story is the one of an unhurried line: one
    // proceeding, then the ringback and the connection in their order.
    EXPECT_EQ(StorySince(a_, 3),
              (Story{"OnCallStateChanged 0x13", "OnCallStateChanged 0x14", "OnCallStateChanged 0x40"}));
    EXPECT_EQ(StateOf(fromA.Get()), CCR_STATE_CONNECTED);
    ASSERT_EQ(onB->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
}

TEST_F(TransferTest, CompleteTransferJoinsTheConsultedPartyWithTheCaller)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    MarkAll();
    ASSERT_EQ(onB->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_EQ(StorySince(b_, 1), (Story{"OnCallStateChanged 0x80"}));
    ComPtr<ISwitchboardCall> consult, onC;
    std::tie(consult, onC) = Connect(b_, c_, u"303");

    MarkAll();
    ASSERT_EQ(onB->CompleteTransfer(consult.Get()), Platform::S_OK);
    const struct {
        Line* line;
        Story story;
    } expected[] = {
        // the held call ends as transferred, the consultation call loses its far end
        {&b_, {"OnCallDeleted 0x201", "OnCallStateChanged 0x100"}},
    };
    for (const auto& row : expected) EXPECT_EQ(StorySince(*row.line, row.story.size()), row.story);
    c_.service->WaitUntil([&](const auto&) { return SameHub(onC.Get(), fromA.Get()); });
    EXPECT_TRUE(SameHub(onC.Get(), fromA.Get()));
    EXPECT_EQ(MembersOf(HubOf(fromA.Get()).Get()), 2);
    EXPECT_EQ(StateOf(onC.Get()), CCR_STATE_CONNECTED);
    EXPECT_EQ(StorySince(c_, 0), Story{}) << "the consulted party only changed hubs";
    a_.service->WaitUntil([&](const auto&) { return Party(fromA.Get(), SwitchboardPartyType_Connected) == Bstr(u"303"); });
    EXPECT_EQ(Party(fromA.Get(), SwitchboardPartyType_Connected), Bstr(u"303"));
}

TEST_F(TransferTest, CompleteConferenceBringsTheHeldCallBackWithTheConsultedParty)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    MarkAll();
    ASSERT_EQ(onB->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_EQ(StorySince(b_, 1), (Story{"OnCallStateChanged 0x80"}));
    // The caller's own line tells it that its far end holds, after the hold step is over.
    ASSERT_EQ(StorySince(a_, 1), (Story{"OnCallStateChanged 0x41"}));
    ComPtr<ISwitchboardCall> consult, onC;
    std::tie(consult, onC) = Connect(b_, c_, u"303");

    MarkAll();
    const std::int32_t requests = ReadCounter(EngineCounter::CompleteConferenceRequests);
    ASSERT_EQ(onB->CompleteConference(consult.Get()), Platform::S_OK);
    EXPECT_EQ(ReadCounter(EngineCounter::CompleteConferenceRequests), requests + 1);
    EXPECT_EQ(StorySince(b_, 2), (Story{"OnCallStateChanged 0x40", "OnCallDeleted 0x200"}));
    // Taking the held call back is a step of the caller's line, queued there by the step
    // on the transferring line: the caller's call is connected again once its line says so.
    EXPECT_EQ(StorySince(a_, 1), (Story{"OnCallStateChanged 0x40"}));
    c_.service->WaitUntil([&](const auto&) { return MembersOf(HubOf(fromA.Get()).Get()) == 3; });
    EXPECT_EQ(MembersOf(HubOf(fromA.Get()).Get()), 3);
    EXPECT_TRUE(SameHub(onB.Get(), fromA.Get()));
    EXPECT_TRUE(SameHub(onC.Get(), fromA.Get()));
    for (ISwitchboardCall* call : {fromA.Get(), onB.Get(), onC.Get()}) EXPECT_EQ(StateOf(call), CCR_STATE_CONNECTED);
}

TEST_F(TransferTest, NoHoldConferenceAddsAPartyWhileTheCallKeepsItsState)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    ComPtr<ISwitchboardPlaceCallParameters> params;
    ASSERT_EQ(b_.line->CreatePlaceCallParams(params.Put()), Platform::S_OK);
    params->put_Flags(SwitchboardPlaceCallFlag_Mute);
    params->put_CallingID(Bstr(u"555"));
    MarkAll();
    ComPtr<ISwitchboardCall> added;
    ASSERT_EQ(onB->NoHoldConference2(Bstr(u"303"), params.Get(), added.Put()), Platform::S_OK);
    ASSERT_TRUE(added) << "the new call exists when the method returns";
    EXPECT_TRUE(SameHub(added.Get(), fromA.Get()));
    Platform::VARIANT_BOOL mute = Platform::VARIANT_FALSE;
    added->get_IsMute(&mute);
    EXPECT_NE(mute, Platform::VARIANT_FALSE);
    EXPECT_EQ(Party(added.Get(), SwitchboardPartyType_Caller), Bstr(u"555"));
    EXPECT_EQ(Party(added.Get(), SwitchboardPartyType_Called), Bstr(u"303"));
    EXPECT_EQ(StorySince(c_, 2), (Story{"OnCallCreated 0x20 0x0", "OnCallStateChanged 0x21"}));
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_CONNECTED);
}

TEST_F(TransferTest, RefusalsNameTheStateOfThisCall)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    // A consultation that still rings: the transfer can be completed, the conference not.
    MarkAll();
    ComPtr<ISwitchboardCall> ringing;
    ASSERT_EQ(b_.line->PlaceCall(Bstr(u"303"), nullptr, ringing.Put()), Platform::S_OK);
    StorySince(c_, 2);
    // A consultation to the caller's own line: two legs of line A would meet.
    ComPtr<ISwitchboardCall> toA;
    ASSERT_EQ(b_.line->PlaceCall(Bstr(u"301"), nullptr, toA.Put()), Platform::S_OK);
    scenario_->Translator().Refuse(u"399", static_cast<HRESULT>(SWITCHBOARD_E_ADDRESS_BLOCKED));

    ISwitchboardCall* b = onB.Get();
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
        const char* description; // a part of the error text, or null for none
    };
    const Case cases[] = {
        {"the call itself as consultation", [&] { return b->CompleteTransfer(b); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CONSULT_CALL), "consultative call"},
        {"a consultation call in the same hub", [&] { return b->CompleteConference(fromA.Get()); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CONSULT_CALL), "consultative call"},
        {"no consultation call", [&] { return b->CompleteTransfer(nullptr); }, Platform::E_INVALIDARG, nullptr},
        {"conference with a consultation that rings", [&] { return b->CompleteConference(ringing.Get()); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE), "CCR_STATE_CONNECTED"},
        {"two legs of one virtual line", [&] { return b->CompleteTransfer(toA.Get()); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CONSULT_CALL), "consultative call"},
        {"blocked destination", [&] { return b->BlindTransfer(Bstr(u"399"), 0); },
         static_cast<HRESULT>(SWITCHBOARD_E_ADDRESS_BLOCKED), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), c.expected);
        if (c.description) EXPECT_NE(ErrorDescription().find(c.description), std::string::npos) << ErrorDescription();
    }
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_CONNECTED) << "no refusal changed the call";

    // The transfer accepts the ringing consultation.
    EXPECT_EQ(onB->CompleteTransfer(ringing.Get()), Platform::S_OK);
    b_.service->WaitUntil([&](const auto&) { return StateOf(onB.Get()) == CCR_STATE_IDLE_TRANSFER; });
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_IDLE_TRANSFER);

    // An ended call can be neither transferred nor parked.
    Bstr number;
    EXPECT_EQ(onB->BlindTransfer(Bstr(u"303"), 0), static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE));
    EXPECT_EQ(onB->Park(&number), static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE));
    EXPECT_EQ(number, Bstr());
}

TEST_F(TransferTest, CompletingWhenEveryConsultedPartyHasEndedChangesNothing)
{
    ComPtr<ISwitchboardCall> fromA, onB;
    std::tie(fromA, onB) = Connect(a_, b_, u"302");
    ComPtr<ISwitchboardCall> consult, onC;
    std::tie(consult, onC) = Connect(b_, c_, u"303");
    MarkAll();
    WhileQueueHeld(b_, [&] {
        // Checked while the consulted party is still there; it hangs up before the step runs.
        ASSERT_EQ(onB->CompleteTransfer(consult.Get()), Platform::S_OK);
        ASSERT_EQ(onC->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        EXPECT_EQ(StorySince(c_, 1), (Story{"OnCallDeleted 0x200"}));
    });
    // Only the consultation call learns that its far end went; the transferring call stays.
    EXPECT_EQ(StorySince(b_, 1), (Story{"OnCallStateChanged 0x100"}));
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_CONNECTED);
    EXPECT_TRUE(SameHub(onB.Get(), fromA.Get()));
}

} // namespace
