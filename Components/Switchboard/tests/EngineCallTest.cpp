// Calls on a test parent line: the operations mask per state, the transitions and what
// they ask of the line, refusals naming the state, the end of a call, its parties, its
// idle guard and its disconnect-on-idle list.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/LineGroup.h"
#include "Components/Switchboard/tests/EngineCallTestLine.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ErrorText.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::CCallTestLine;
using Testing::CEventRecorder;
using Testing::CTestSwitchHub;

ComPtr<ISwitchboardCallHubInternal> NewHub(std::uint32_t maxParties = 8)
{
    return CreateCallHubOver(nullptr, CTestSwitchHub::Make(maxParties).Get());
}

// A call in the state on the line, a member of the hub when one is given.
ComPtr<ISwitchboardCallInternal> NewCall(CCallTestLine* line, ISwitchboardCallHubInternal* hub, CCR_STATE state,
                                         const char16_t* thisId, std::int32_t origin = SwitchboardCallOrigin_Outgoing)
{
    SwitchboardCallInfo info;
    info.State = state;
    info.lOrigin = origin;
    info.strThisID = Bstr(thisId);
    info.strThisIDName = Bstr(std::u16string(u"name ") + thisId);
    info.MediaType = SwitchboardMediaType_Audio;
    CallCreation creation;
    creation.line = line;
    creation.guid = Bstr(Platform::GuidToString16(Platform::NewGuid()));
    creation.hub = hub;
    std::int32_t id = 0;
    if (hub) hub->get_ID(&id);
    creation.hubId = id;
    creation.info = &info;
    auto call = CreateSwitchboardCall(creation);
    if (hub) {
        ComPtr<Platform::IUnknown> guard;
        hub->get_IdleGuard(guard.Put());
        call->JoinHub(hub, id, guard.Get());
    }
    return call;
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE s = CCR_STATE_UNKNOWN;
    call->get_State(&s);
    return s;
}

std::int32_t OperationsOf(ISwitchboardCall* call)
{
    std::int32_t ops = 0;
    call->get_Operations(&ops);
    return ops;
}

using Testing::ErrorDescription;

using CallTest = Testing::CallLineTest;

// The bits the parent line decides are on unless the row says otherwise.
TEST(CallOperationsTest, MaskPerState)
{
    constexpr std::int32_t kUntouched = static_cast<std::int32_t>(0xFFE00001u) | 0x2000 | 0x80000 | 0x100000;
    struct Row {
        std::int32_t state;
        CallOperationAnswers answers;
        std::int32_t expected;
    };
    const CallOperationAnswers all;
    CallOperationAnswers noLine;
    noLine.lineCanAnswer = noLine.lineCanHold = noLine.lineCanUnhold = false;
    CallOperationAnswers agent;
    agent.servedByMusicAgent = true;
    const Row rows[] = {
        {CCR_STATE_UNKNOWN, all, kUntouched | 0x2 | 0x200 | 0x4000 | 0x8000 | 0x70000},
        {CCR_STATE_RINGBACK, all, kUntouched | 0x2 | 0x200 | 0x4000 | 0x8000 | 0x70000},
        {CCR_STATE_OFFERED, all, kUntouched | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x1000 | 0x80 | 0x100 | 0xC000 | 0x70000},
        {CCR_STATE_ACCEPTED, all, kUntouched | 0x2 | 0x8 | 0x10 | 0x40 | 0x1000 | 0x80 | 0x100 | 0xC000 | 0x70000},
        {CCR_STATE_ACCEPTED, noLine, kUntouched | 0x2 | 0x40 | 0x1000 | 0x80 | 0x100 | 0xC000 | 0x70000},
        {CCR_STATE_CONNECTED, all,
         kUntouched | 0x2 | 0x10 | 0x40 | 0x1000 | 0x80 | 0x100 | 0x200 | 0xC00 | 0xC000 | 0x70000},
        {CCR_STATE_CONNECTED_HELD, agent, kUntouched | 0x2 | 0x80 | 0x100 | 0x200 | 0xC00 | 0xC000 | 0x70000},
        {CCR_STATE_ONHOLD, all, kUntouched | 0x2 | 0x20 | 0x40 | 0x1000 | 0x80 | 0x100 | 0x200 | 0xC00 | 0xC000},
        {CCR_STATE_ONHOLD_PENDING_TRANSFER, noLine, kUntouched | 0x2 | 0x40 | 0x1000 | 0x80 | 0x100 | 0x200 | 0xC00 | 0xC000},
        {CCR_STATE_DISCONNECTED_BUSY, all, kUntouched | 0x2 | 0x20},
        {CCR_STATE_DISCONNECTED_NORMAL, noLine, kUntouched | 0x2},
        {CCR_STATE_IDLE, all, ~static_cast<std::int32_t>(0x2) & ~(0x4 | 0x8 | 0x10 | 0x40 | 0x1000 | 0x80 | 0x100 | 0x200 |
                                                                  0xC00 | 0xC000 | 0x70000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(CallStateName(row.state)));
        EXPECT_EQ(ComputeCallOperations(row.state, row.answers), row.expected);
    }
}

TEST_F(CallTest, TransitionsAndWhatTheyAskOfTheLine)
{
    struct Row {
        const char* name;
        CCR_STATE start;
        std::function<Platform::HRESULT(ISwitchboardCallInternal*)> act;
        CCR_STATE expected;
        std::vector<std::string> journal;
    };
    const Row rows[] = {
        {"accept", CCR_STATE_OFFERED, [](auto* c) { return c->Accept(); }, CCR_STATE_ACCEPTED,
         {"ringing CCR_STATE_OFFERED", "accepted"}},
        {"answer", CCR_STATE_ACCEPTED, [](auto* c) { return c->Answer(); }, CCR_STATE_CONNECTED, {"answer"}},
        {"hold", CCR_STATE_CONNECTED, [](auto* c) { return c->Hold(CCR_ONHOLD_NORMAL); }, CCR_STATE_ONHOLD, {"hold"}},
        {"hold pending transfer", CCR_STATE_OFFERED, [](auto* c) { return c->Hold(CCR_ONHOLD_PENDING_TRANSFER); },
         CCR_STATE_ONHOLD_PENDING_TRANSFER, {"hold"}},
        {"unhold", CCR_STATE_ONHOLD, [](auto* c) { return c->Unhold(); }, CCR_STATE_CONNECTED, {"unhold"}},
        {"ringback", CCR_STATE_DIALING, [](auto* c) { c->PostRingback(); return Platform::S_OK; }, CCR_STATE_RINGBACK,
         {"ringback"}},
        {"ringback only in progress", CCR_STATE_OFFERED, [](auto* c) { c->PostRingback(); return Platform::S_OK; },
         CCR_STATE_OFFERED, {}},
        {"proceeding from connected", CCR_STATE_CONNECTED_HELD,
         [](auto* c) { c->PostProceeding(); return Platform::S_OK; }, CCR_STATE_PROCEEDING, {}},
        {"connected held", CCR_STATE_UNKNOWN, [](auto* c) { c->PostConnected(true); return Platform::S_OK; },
         CCR_STATE_CONNECTED_HELD, {"connected"}},
        {"remote hold remembered", CCR_STATE_DIALING,
         [](auto* c) { c->PostRemoteHold(); c->PostConnected(false); return Platform::S_OK; },
         CCR_STATE_CONNECTED_HELD, {"connected"}},
        {"remote hold and unhold", CCR_STATE_CONNECTED,
         [](auto* c) { c->PostRemoteHold(); c->PostRemoteUnhold(); return Platform::S_OK; }, CCR_STATE_CONNECTED,
         {"remote hold", "remote unhold"}},
        {"peer disconnected, reason clamped", CCR_STATE_CONNECTED,
         [](auto* c) { c->PostPeerDisconnected(13); return Platform::S_OK; }, CCR_STATE_DISCONNECTED_UNKNOWN,
         {"peer disconnected 12"}},
        {"hold on a disconnected call ends it", CCR_STATE_DISCONNECTED_BUSY,
         [](auto* c) { return c->Hold(CCR_ONHOLD_NORMAL); }, CCR_STATE_IDLE, {"ending", "remove CCR_STATE_IDLE"}},
        {"unhold on a disconnected call ends it", CCR_STATE_DISCONNECTED_NORMAL,
         [](auto* c) { return c->Unhold(); }, CCR_STATE_IDLE, {"ending", "remove CCR_STATE_IDLE"}},
        {"unhold asked as the far end goes leaves it disconnected", CCR_STATE_ONHOLD,
         [](auto* c) { c->PostPeerDisconnected(0); return c->Unhold(); }, CCR_STATE_DISCONNECTED_NORMAL,
         {"peer disconnected 0"}},
        {"disconnect a disconnected call", CCR_STATE_DISCONNECTED_NORMAL,
         [](auto* c) { return c->Disconnect(CCR_DISCONNECT_NORMAL); }, CCR_STATE_IDLE,
         {"ending", "remove CCR_STATE_IDLE"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = NewCall(line_.Get(), nullptr, row.start, u"100");
        line_->ClearJournal();
        EXPECT_EQ(row.act(call.Get()), Platform::S_OK);
        line_->RunSteps();
        EXPECT_EQ(StateOf(call.Get()), row.expected);
        EXPECT_EQ(line_->Journal(), row.journal);
        call->Terminate(0, false, CCR_STATE_IDLE);
    }
}

// A call joins its pickup group just before it shows itself ringing (the line's ringing
// hook runs while it is still offered): the group keeps a call that is still offered when
// it prunes, offers it to nobody until it rings, and offers it then.
TEST_F(CallTest, APickupGroupKeepsACallJoiningWhileOfferedAndOffersItOnceItRings)
{
    auto group = CLineGroup::Make();
    auto answered = NewCall(line_.Get(), nullptr, CCR_STATE_ACCEPTED, u"100");
    group->Add(answered.Get());
    ASSERT_EQ(answered->Answer(), Platform::S_OK);
    line_->RunSteps();
    auto joining = NewCall(line_.Get(), nullptr, CCR_STATE_OFFERED, u"101");
    group->Add(joining.Get()); // prunes the answered call, keeps the joining one
    EXPECT_FALSE(group->Take(nullptr)) << "offered, not ringing yet";
    ASSERT_EQ(joining->Accept(), Platform::S_OK);
    line_->RunSteps();
    auto taken = group->Take(nullptr);
    EXPECT_TRUE(Platform::IsSameObject(taken.Get(), joining.Get()));
    EXPECT_FALSE(group->Take(nullptr));
    for (auto* call : {answered.Get(), joining.Get()})
        call->Terminate(0, false, CCR_STATE_IDLE);
    group->Unload();
}

TEST_F(CallTest, RefusalsNameTheState)
{
    struct Row {
        const char* name;
        CCR_STATE start;
        std::function<Platform::HRESULT(ISwitchboardCallInternal*)> act;
        const char* stateName;
    };
    const Row rows[] = {
        {"accept accepted", CCR_STATE_ACCEPTED, [](auto* c) { return c->Accept(); }, "CCR_STATE_ACCEPTED"},
        {"answer connected", CCR_STATE_CONNECTED, [](auto* c) { return c->Answer(); }, "CCR_STATE_CONNECTED"},
        {"unhold connected", CCR_STATE_CONNECTED, [](auto* c) { return c->Unhold(); }, "CCR_STATE_CONNECTED"},
        {"hold ringback", CCR_STATE_RINGBACK, [](auto* c) { return c->Hold(CCR_ONHOLD_NORMAL); }, "CCR_STATE_RINGBACK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = NewCall(line_.Get(), nullptr, row.start, u"100");
        EXPECT_EQ(row.act(call.Get()), static_cast<Platform::HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE));
        EXPECT_NE(ErrorDescription().find(row.stateName), std::string::npos) << ErrorDescription();
        EXPECT_EQ(line_->PendingSteps(), 0u);
        call->Terminate(0, false, CCR_STATE_IDLE);
    }

    // Once ended, every state-changing operation names the final state.
    auto call = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"100");
    ASSERT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    line_->RunSteps();
    for (auto act : {+[](ISwitchboardCall* c) { return c->Disconnect(CCR_DISCONNECT_NORMAL); },
                     +[](ISwitchboardCall* c) { return c->Hold(CCR_ONHOLD_NORMAL); },
                     +[](ISwitchboardCall* c) { return c->Unhold(); }}) {
        EXPECT_EQ(act(call.Get()), static_cast<Platform::HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE));
        EXPECT_NE(ErrorDescription().find("CCR_STATE_IDLE"), std::string::npos) << ErrorDescription();
    }
}

// An unhold asked for while the call was held whose step comes after the call's end (its far
// end went meanwhile): the ended call stays ended and never becomes its line's current call,
// which would put the line's live call on hold.
TEST_F(CallTest, AnUnholdWhoseStepComesAfterTheEndLeavesTheCallEnded)
{
    auto call = NewCall(line_.Get(), nullptr, CCR_STATE_ONHOLD, u"100");
    ASSERT_EQ(call->Unhold(), Platform::S_OK);
    call->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
    line_->ClearJournal();
    line_->RunSteps();
    EXPECT_EQ(StateOf(call.Get()), CCR_STATE_IDLE);
    EXPECT_EQ(line_->Journal(), std::vector<std::string>{});
}

TEST_F(CallTest, EventsOfOneCallInOrderWithTheFinalStateOnlyInOnCallDeleted)
{
    auto recorder = CEventRecorder::Make();
    DWORD cookie = 0;
    ASSERT_EQ(line_->Events().Advise(static_cast<KELvo::ISwitchboardLinePrivateEventNotification*>(recorder.Get()), &cookie),
              Platform::S_OK);
    auto call = NewCall(line_.Get(), nullptr, CCR_STATE_OFFERED, u"200");
    ASSERT_EQ(call->Accept(), Platform::S_OK);
    line_->RunSteps();
    ASSERT_EQ(call->Answer(), Platform::S_OK);
    line_->RunSteps();
    ASSERT_EQ(call->put_AppSpecific(7), Platform::S_OK);
    ASSERT_EQ(call->put_AppSpecific(7), Platform::S_OK);
    ASSERT_EQ(call->put_Data(Bstr(u"quiet")), Platform::S_OK);
    ASSERT_EQ(call->put_Treatment(SwitchboardCallTreatment_Ringback), Platform::S_OK);
    ASSERT_EQ(call->Mute(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_EQ(call->Mute(Platform::VARIANT_TRUE), Platform::S_OK);
    line_->RunSteps();
    ASSERT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    line_->RunSteps();
    ASSERT_TRUE(recorder->WaitFor(7));
    const std::vector<std::string> expected = {
        "state 200 CCR_STATE_ACCEPTED 0xFFFFF1DB",
        "state 200 CCR_STATE_CONNECTED 0xFFFFFFD3",
        "app specific 200 7",
        "app specific 200 7",
        "treatment 200 1",
        "mute 200 on",
        "deleted 200 CCR_STATE_IDLE",
    };
    EXPECT_EQ(recorder->Lines(), expected);
    EXPECT_EQ(OperationsOf(call.Get()), 0);
    line_->Events().Unadvise(cookie);
}

TEST_F(CallTest, TerminateTellsThePeerUnlessTheCallIsASpy)
{
    for (bool spy : {false, true}) {
        SCOPED_TRACE(spy ? "spy" : "ordinary");
        auto hub = NewHub();
        auto peer = NewCall(line_.Get(), hub.Get(), CCR_STATE_CONNECTED, u"1");
        auto call = NewCall(line_.Get(), hub.Get(), CCR_STATE_CONNECTED, u"2",
                            SwitchboardCallOrigin_Outgoing | (spy ? SwitchboardCallOrigin_Spy : 0));
        call->Terminate(13, true, CCR_STATE_IDLE);
        line_->RunSteps();
        EXPECT_EQ(StateOf(call.Get()), CCR_STATE_IDLE);
        EXPECT_EQ(OperationsOf(call.Get()), 0);
        std::int32_t hubId = -1;
        call->get_CallHubID(&hubId);
        EXPECT_EQ(hubId, 0);
        EXPECT_EQ(hub->GetCallCount(), 1u);
        EXPECT_EQ(StateOf(peer.Get()), spy ? CCR_STATE_CONNECTED : CCR_STATE_DISCONNECTED_UNKNOWN);
        // A second end changes nothing.
        line_->ClearJournal();
        call->Terminate(0, true, CCR_STATE_IDLE_TRANSFER);
        EXPECT_EQ(StateOf(call.Get()), CCR_STATE_IDLE);
        EXPECT_TRUE(line_->Journal().empty());
        peer->Terminate(0, false, CCR_STATE_IDLE);
    }
}

TEST_F(CallTest, PartiesAreTheOtherMembers)
{
    auto alone = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"0");
    Platform::Variant parties;
    EXPECT_EQ(alone->get_Parties(&parties), Platform::S_FALSE);
    EXPECT_FALSE(parties.IsArray());

    auto hub = NewHub();
    auto a = NewCall(line_.Get(), hub.Get(), CCR_STATE_CONNECTED, u"A");
    EXPECT_EQ(a->get_Parties(&parties), Platform::S_FALSE);
    auto b = NewCall(line_.Get(), hub.Get(), CCR_STATE_CONNECTED, u"B");
    auto c = NewCall(line_.Get(), hub.Get(), CCR_STATE_CONNECTED, u"C", SwitchboardCallOrigin_Spy);
    ASSERT_EQ(b->get_Parties(&parties), Platform::S_OK);
    ASSERT_TRUE(parties.IsArray());
    const auto elements = parties.Array()->Elements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_TRUE(Platform::IsSameObject(elements[0].Dispatch(), a.Get()));
    EXPECT_TRUE(Platform::IsSameObject(elements[1].Dispatch(), c.Get()));
    for (auto* call : {alone.Get(), a.Get(), b.Get(), c.Get()}) call->Terminate(0, false, CCR_STATE_IDLE);
}

TEST_F(CallTest, IdleGuardGoesWithTheEndAndItsLastHolderStartsTheWatchdog)
{
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    {
        auto call = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"1");
        ComPtr<Platform::IUnknown> clientGuard;
        ASSERT_EQ(call->get_IdleGuard(clientGuard.Put()), Platform::S_OK);
        call->Terminate(0, false, CCR_STATE_IDLE);
        ComPtr<Platform::IUnknown> none;
        EXPECT_EQ(call->get_IdleGuard(none.Put()), Platform::S_FALSE);
        EXPECT_FALSE(none);

        // The client's guard keeps the call from going idle; letting go starts the wait.
        const std::int32_t before = ReadCounter(EngineCounter::IdleDisconnects);
        clock.advance(std::chrono::milliseconds(60000));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), before);
        clientGuard = nullptr;
        clock.advance(std::chrono::milliseconds(29999));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), before);
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), before + 1);

        std::int32_t duration = -1;
        call->get_Duration(&duration);
        EXPECT_EQ(duration, 90); // it keeps counting after the end
    }
    SetModuleClock(nullptr);
}

TEST_F(CallTest, DisconnectOnIdleList)
{
    auto owner = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"owner");
    auto listed = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"listed");
    auto ended = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"ended");
    ended->Terminate(0, false, CCR_STATE_IDLE);
    const Bstr k1(u"{11111111-2222-3333-4444-555555555555}"), k2(u"{21111111-2222-3333-4444-555555555555}"),
        k3(u"{31111111-2222-3333-4444-555555555555}");

    ComPtr<ISwitchboardCall> got;
    EXPECT_EQ(owner->_GetCallToDisconnectOnIdle(k1, got.Put()), Platform::S_FALSE);
    EXPECT_EQ(owner->_ScheduleCallToDisconnectOnIdle(k1, listed.Get()), Platform::S_OK);
    EXPECT_EQ(owner->_ScheduleCallToDisconnectOnIdle(k2, ended.Get()), Platform::S_FALSE);
    EXPECT_EQ(owner->_GetCallToDisconnectOnIdle(k2, got.Put()), Platform::S_FALSE);
    EXPECT_EQ(owner->_ScheduleCallToDisconnectOnIdle(k3, nullptr), Platform::S_OK);
    EXPECT_EQ(owner->_GetCallToDisconnectOnIdle(k3, got.Put()), Platform::S_OK);
    EXPECT_FALSE(got);
    // The key is the GUID: another letter case names the same entry.
    EXPECT_EQ(owner->_GetCallToDisconnectOnIdle(Bstr(u"{11111111-2222-3333-4444-555555555555}"), got.Put()),
              Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(got.Get(), listed.Get()));

    // The owner's end disconnects the listed call; the list keeps its entry.
    owner->Terminate(0, false, CCR_STATE_IDLE);
    line_->RunSteps();
    EXPECT_EQ(StateOf(listed.Get()), CCR_STATE_IDLE);
    EXPECT_EQ(owner->_ScheduleCallToDisconnectOnIdle(k1, nullptr), static_cast<Platform::HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE));
    EXPECT_NE(ErrorDescription().find("CCR_STATE_IDLE"), std::string::npos);
    EXPECT_EQ(owner->_GetCallToDisconnectOnIdle(k1, got.Put()), Platform::S_FALSE);
    EXPECT_EQ(owner->_GetCallToDisconnectOnIdle(k1, got.Put()), Platform::S_OK);
    EXPECT_FALSE(got);
}

TEST_F(CallTest, MoveToAnotherHubLeavesTheOldOneAndDropsTheRemoteHold)
{
    auto first = NewHub(), second = NewHub();
    auto call = NewCall(line_.Get(), first.Get(), CCR_STATE_CONNECTED_HELD, u"1");
    ComPtr<Platform::IUnknown> guard;
    second->get_IdleGuard(guard.Put());
    std::int32_t secondId = 0;
    second->get_ID(&secondId);
    call->MoveToCallHub(second.Get(), secondId, guard.Get(), false);
    EXPECT_EQ(StateOf(call.Get()), CCR_STATE_CONNECTED);
    EXPECT_EQ(first->GetCallCount(), 0u);
    SwitchboardCallHubState state = SwitchboardCallHubState_Active;
    first->get_State(&state);
    EXPECT_EQ(state, SwitchboardCallHubState_Idle);
    EXPECT_EQ(second->GetCallCount(), 1u);
    std::int32_t id = 0;
    call->get_CallHubID(&id);
    EXPECT_EQ(id, secondId);

    call->Terminate(0, false, CCR_STATE_IDLE);
    try {
        call->MoveToCallHub(first.Get(), 0, nullptr, false);
        ADD_FAILURE() << "an ended call moved";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_UNEXPECTED);
    }
}

TEST_F(CallTest, PartyIdentitiesAndInvalidPartyType)
{
    auto call = NewCall(line_.Get(), nullptr, CCR_STATE_CONNECTED, u"300");
    Bstr id;
    EXPECT_EQ(call->get_PartyID(SwitchboardPartyType_This, &id), Platform::S_OK);
    EXPECT_EQ(id.Utf8(), "300");
    EXPECT_EQ(call->get_PartyID(SwitchboardPartyType_Caller, &id), Platform::S_OK);
    EXPECT_TRUE(id.IsNull());
    EXPECT_EQ(call->get_PartyIDName(static_cast<SwitchboardPartyType>(6), &id), Platform::E_INVALIDARG);
    EXPECT_EQ(call->get_PartyID(static_cast<SwitchboardPartyType>(-1), &id), Platform::E_INVALIDARG);
    call->Terminate(0, false, CCR_STATE_IDLE);
}

} // namespace
