// Call hubs over a test switch hub: membership and the connected identities it gives,
// events to a new subscriber, going idle, the calls collection and enumerator, Duration.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/tests/EngineCallTestLine.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::CCallTestLine;
using Testing::CEventRecorder;
using Testing::CTestSwitchHub;

// Runs a call hub over a test switch hub and checks what its members and subscribers see as calls
// join, mute, hold and leave. The fixture's cases share one hub with room for three talking
// parties: Join makes a call on the test line and puts it in, and work the calls post to that line
// runs when the case calls line_->RunSteps(). The timing cases put a virtual clock in place of the
// module clock before the time they measure begins, and take it out only after their hubs are let
// go.
class HubTest : public Testing::CallLineTest {
protected:
    // Makes the call with the hub and its ID already in the creation data, then joins it with the
    // same ID and the hub's idle guard. The guard is dropped on return, so this helper does not
    // itself hold off the idle timeout. Join(u"2") gives the call the identity "2" and the name
    // "n2", which another member then shows as "2/n2".
    ComPtr<ISwitchboardCallInternal> Join(const char16_t* thisId, CCR_STATE state = CCR_STATE_CONNECTED,
                                          bool muted = false)
    {
        SwitchboardCallInfo info;
        info.bMute = muted ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        info.State = state;
        info.lOrigin = SwitchboardCallOrigin_Outgoing;
        info.strThisID = Bstr(thisId);
        info.strThisIDName = Bstr(std::u16string(u"n") + thisId);
        CallCreation creation;
        creation.line = line_.Get();
        creation.guid = Bstr(Platform::GuidToString16(Platform::NewGuid()));
        creation.hub = hub_.Get();
        hub_->get_ID(&creation.hubId);
        creation.info = &info;
        auto call = CreateSwitchboardCall(creation);
        ComPtr<Platform::IUnknown> guard;
        hub_->get_IdleGuard(guard.Put());
        call->JoinHub(hub_.Get(), creation.hubId, guard.Get());
        return call;
    }
    // A null string is written as "(null)", so an identity that was cleared cannot pass for one
    // that is merely empty.
    static std::string Connected(ISwitchboardCall* call)
    {
        Bstr id, name;
        call->get_PartyID(SwitchboardPartyType_Connected, &id);
        call->get_PartyIDName(SwitchboardPartyType_Connected, &name);
        return (id.IsNull() ? "(null)" : id.Utf8()) + "/" + (name.IsNull() ? "(null)" : name.Utf8());
    }
    DWORD Advise(CEventRecorder* recorder)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(hub_->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(), container.PutVoid()),
                  Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_ISwitchboardCallHubEventNotification, point.Put()), Platform::S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<ISwitchboardCallHubEventNotification*>(recorder), &cookie), Platform::S_OK);
        return cookie;
    }

    // Declared before hub_, so it is destroyed after it. The case's own reference also lets it
    // read the shutdown count once the hub has gone idle.
    ComPtr<CTestSwitchHub> switchHub_ = CTestSwitchHub::Make(3);
    ComPtr<ISwitchboardCallHubInternal> hub_ = CreateCallHubOver(nullptr, switchHub_.Get());
};

TEST_F(HubTest, ConnectedIdentitiesFollowTheMembership)
{
    // A lone member has nobody to be connected to, so both its identity and its name are null.
    auto a = Join(u"1");
    EXPECT_EQ(Connected(a.Get()), "(null)/(null)");
    auto b = Join(u"2");
    EXPECT_EQ(Connected(a.Get()), "2/n2");
    EXPECT_EQ(Connected(b.Get()), "1/n1");
    // With three members no single party can be named: the identity becomes null and the name
    // gives the party count.
    auto c = Join(u"3");
    for (auto* call : {a.Get(), b.Get(), c.Get()}) EXPECT_EQ(Connected(call), "(null)/(3-party conference)");
    // Back at two members, the remaining calls show each other again, and the call that left loses
    // its connected identity.
    b->Terminate(0, false, CCR_STATE_IDLE);
    EXPECT_EQ(Connected(a.Get()), "3/n3");
    EXPECT_EQ(Connected(c.Get()), "1/n1");
    EXPECT_EQ(Connected(b.Get()), "(null)/(null)");
    c->Terminate(0, false, CCR_STATE_IDLE);
    EXPECT_EQ(Connected(a.Get()), "(null)/(null)");
    a->Terminate(0, false, CCR_STATE_IDLE);
}

TEST_F(HubTest, AFullHubRefusesATalkingMemberButTakesAMutedOne)
{
    auto a = Join(u"1"), b = Join(u"2"), c = Join(u"3");
    EXPECT_FALSE(hub_->CanAddParties(1));
    SwitchboardCallInfo info;
    info.State = CCR_STATE_CONNECTED;
    CallCreation creation;
    creation.line = line_.Get();
    creation.info = &info;
    // Made without a hub and given to AddCall directly, so the refusal arrives here as a ComError,
    // not through JoinHub.
    auto refused = CreateSwitchboardCall(creation);
    try {
        hub_->AddCall(refused.Get(), false, false);
        ADD_FAILURE() << "joined a full hub";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<Platform::HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
    }
    refused->Terminate(0, false, CCR_STATE_IDLE);
    EXPECT_EQ(hub_->GetCallCount(), 3u);
    // A muted member takes none of the three talking places, so it becomes the fourth member of a
    // hub that is full for talkers.
    auto d = Join(u"5", CCR_STATE_CONNECTED, true);
    EXPECT_EQ(hub_->GetCallCount(), 4u);
    // Unmuting in a full hub is refused; muting never is.
    EXPECT_EQ(a->Mute(Platform::VARIANT_TRUE), Platform::S_OK);
    line_->RunSteps();
    // Muting a left two talkers, b and c, so d may become the third. That uses the last place, and
    // a is refused when it wants to talk again.
    EXPECT_EQ(d->Mute(Platform::VARIANT_FALSE), Platform::S_OK);
    line_->RunSteps();
    EXPECT_EQ(a->Mute(Platform::VARIANT_FALSE), static_cast<Platform::HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
    for (auto* call : {a.Get(), b.Get(), c.Get(), d.Get()}) call->Terminate(0, false, CCR_STATE_IDLE);
}

TEST_F(HubTest, ANewSubscriberGetsTheMembersOrIdle)
{
    auto a = Join(u"1"), b = Join(u"2");
    auto early = CEventRecorder::Make();
    Advise(early.Get());
    // The state change is posted to the line, so the steps must run before put_Data for the two
    // events to come in the order expected below.
    a->PostSetState(CCR_STATE_CONNECTED_HELD);
    line_->RunSteps();
    ASSERT_EQ(hub_->put_Data(Bstr(u"x")), Platform::S_OK);
    ASSERT_TRUE(early->WaitFor(4));
    EXPECT_EQ(early->Lines(),
              (std::vector<std::string>{"added 1", "added 2", "hub state 1 CCR_STATE_CONNECTED_HELD", "data x"}));

    // The last leave: removed, then idle; the hub lets its guard and switch hub go.
    a->Terminate(0, false, CCR_STATE_IDLE);
    b->Terminate(0, false, CCR_STATE_IDLE);
    // Seven lines in all: the four already checked, two removals and the idle event. The
    // comparison below therefore starts at the fifth line.
    ASSERT_TRUE(early->WaitFor(7));
    const auto lines = early->Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{"removed 1", "removed 2", "idle"}))
        << "identities are cleared silently on the hub";
    SwitchboardCallHubState state = SwitchboardCallHubState_Active;
    hub_->get_State(&state);
    EXPECT_EQ(state, SwitchboardCallHubState_Idle);
    ComPtr<Platform::IUnknown> guard;
    // S_FALSE is a success code, so a caller that tests only for failure would miss that it got no
    // guard.
    EXPECT_EQ(hub_->get_IdleGuard(guard.Put()), Platform::S_FALSE);
    EXPECT_EQ(switchHub_->shutdowns, 1);

    auto late = CEventRecorder::Make();
    Advise(late.Get());
    ASSERT_TRUE(late->WaitFor(1));
    EXPECT_EQ(late->Lines(), (std::vector<std::string>{"idle"}));

    // Joining an idle hub fails and ends the joining call as failed.
    SwitchboardCallInfo info;
    info.State = CCR_STATE_CONNECTED;
    CallCreation creation;
    creation.line = line_.Get();
    creation.info = &info;
    auto c = CreateSwitchboardCall(creation);
    try {
        c->JoinHub(hub_.Get(), 0, nullptr);
        ADD_FAILURE() << "joined an idle hub";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_UNEXPECTED);
    }
    // The end of the refused call is seen only after the line's posted steps have run.
    line_->RunSteps();
    CCR_STATE cState = CCR_STATE_UNKNOWN;
    c->get_State(&cState);
    EXPECT_EQ(cState, CCR_STATE_IDLE);
}

TEST_F(HubTest, CallsCollectionIsLiveAndTheEnumeratorASnapshot)
{
    auto a = Join(u"1"), b = Join(u"2");
    ComPtr<ISwitchboardCalls> calls;
    ASSERT_EQ(hub_->get_Calls(calls.Put()), Platform::S_OK);
    ComPtr<IEnumSwitchboardCall> snapshot;
    ASSERT_EQ(hub_->EnumerateCalls(snapshot.Put()), Platform::S_OK);
    // Joins after both the collection and the enumerator were obtained, so the collection must
    // count three calls and the enumerator still give two.
    auto c = Join(u"3");

    std::int32_t count = 0;
    calls->get_Count(&count);
    EXPECT_EQ(count, 3);
    ComPtr<ISwitchboardCall> item;
    // With three calls the valid indexes are 0 to 2; these two lie just outside on either side.
    for (std::int32_t bad : {-1, 3}) EXPECT_EQ(calls->get_Item(bad, item.Put()), Platform::E_INVALIDARG);
    ASSERT_EQ(calls->get_Item(2, item.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(item.Get(), c.Get()));

    Bstr guid;
    b->get_Guid(&guid);
    ASSERT_EQ(calls->FindByGuid(guid, item.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(item.Get(), b.Get()));
    // The lookup compares the text exactly: the same GUID in lower case is not found.
    std::u16string lower(guid.View());
    for (auto& ch : lower) ch = static_cast<char16_t>(std::tolower(ch));
    EXPECT_EQ(calls->FindByGuid(Bstr(lower), item.Put()), Platform::E_INVALIDARG);

    ISwitchboardCall* got[4] = {};
    std::uint32_t fetched = 0;
    // Asking for four when two are left gives those two and S_FALSE. The case owns a reference to
    // each call it got and must release it.
    EXPECT_EQ(snapshot->Next(4, got, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (std::uint32_t i = 0; i < fetched; ++i) got[i]->Release();
    // The fetched count is required even when a single call is asked for.
    EXPECT_EQ(snapshot->Next(1, got, nullptr), Platform::E_POINTER);
    EXPECT_EQ(snapshot->Reset(), Platform::S_OK);
    // Reset went back to the first of two calls, so skipping three runs past the end.
    EXPECT_EQ(snapshot->Skip(3), Platform::S_FALSE);
    for (auto* call : {a.Get(), b.Get(), c.Get()}) call->Terminate(0, false, CCR_STATE_IDLE);
}

TEST_F(HubTest, AHeldGuardKeepsTheIdleTimeoutFromStarting)
{
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    {
        ComPtr<Platform::IUnknown> clientGuard;
        ASSERT_EQ(hub_->get_IdleGuard(clientGuard.Put()), Platform::S_OK);
        // The member's leaving empties the hub, but clientGuard is still held, so even 10000 ms,
        // twice the timeout, must cut nothing off.
        Join(u"1")->Terminate(0, false, CCR_STATE_IDLE);
        const std::int32_t before = ReadCounter(EngineCounter::IdleDisconnects);
        clock.advance(std::chrono::milliseconds(10000));
        // Timer work runs on another thread; the counter may be read only once the queue has
        // finished what the advance made due.
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), before);
        clientGuard = nullptr; // CallHubIdleTimeout (5000 ms by default) starts now
        clock.advance(std::chrono::milliseconds(4999));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), before);
        // Completes exactly 5000 ms since the guard was let go; at 4999 ms the counter had not
        // moved.
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), before + 1);
        // Let go while the virtual clock is still the module clock, as the clock is a local of
        // this case.
        hub_ = nullptr;
    }
    SetModuleClock(nullptr);
}

// The watchdog's first stage runs on the timer thread while the last holders of idle hubs let
// go of them on another: each hub is released about when its stage begins, so that some releases
// land inside a stage (the stage must keep the hub alive) and some just before one (the stage
// must leave a hub being destroyed alone). Every hub ends exactly once.
TEST(HubIdleWatchdogTest, HubsLetGoWhileTheirWatchdogsCutThemOffEndOnce)
{
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    {
        constexpr int kHubs = 400;
        const std::int32_t idleHubs = ReadCounter(EngineCounter::IdleHubs);
        std::vector<ComPtr<ISwitchboardCallHubInternal>> hubs;
        for (int i = 0; i < kHubs; ++i) {
            hubs.push_back(CreateCallHubOver(nullptr, CTestSwitchHub::Make(2).Get()));
            hubs.back()->IdleIfEmpty(); // nobody holds its guard: the watchdog starts now
        }
        ASSERT_EQ(ReadCounter(EngineCounter::IdleHubs), idleHubs + kHubs);
        const std::int32_t disconnects = ReadCounter(EngineCounter::IdleDisconnects);
        // One advance makes all the watchdogs due together, so the timer thread works through them
        // while this thread releases the hubs.
        clock.advance(std::chrono::milliseconds(5000)); // CallHubIdleTimeout by default
        // One deadline for the whole loop, not for each hub: once it passes, the remaining hubs
        // are released without waiting.
        const auto deadline = std::chrono::steady_clock::now() + Testing::kPatience;
        // For hub 10 the wait ends when at least 8 cut-offs are counted. The spin then grows from
        // no turns at i = 0 to 3960 at i = 99 and starts over at i = 100, so the 400 hubs make
        // four sweeps.
        for (int i = 0; i < kHubs; ++i) {
            // Follow the timer thread: the stages before this hub's are over (a hub let go
            // before its stage began has none, so the count may lag a little behind).
            while (ReadCounter(EngineCounter::IdleDisconnects) < disconnects + i - 2 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // A little later each time, over a few microseconds, so that the releases sweep
            // across the stage.
            for (volatile int spin = 0; spin < (i % 100) * 40; spin = spin + 1) {
            }
            hubs[i] = nullptr;
        }
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        // A hub that never ended would leave the counter above its starting value, and one that
        // ended twice would take it below.
        EXPECT_EQ(ReadCounter(EngineCounter::IdleHubs), idleHubs) << "every hub ended once";
    }
    SetModuleClock(nullptr);
}

TEST(HubDurationTest, WholeSecondsOnTheModuleClock)
{
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    {
        auto hub = CreateCallHubOver(nullptr, CTestSwitchHub::Make(2).Get());
        // Starts at -1 so that the 0 expected next must have been written by get_Duration.
        std::int32_t seconds = -1;
        hub->get_Duration(&seconds);
        EXPECT_EQ(seconds, 0);
        // 2500 ms gives 2: the part of a second is cut off, not rounded.
        clock.advance(std::chrono::milliseconds(2500));
        hub->get_Duration(&seconds);
        EXPECT_EQ(seconds, 2);
        hub->IdleIfEmpty(); // an active hub lives until it goes idle
    }
    SetModuleClock(nullptr);
}

} // namespace
