// One call from one virtual line to another, as every subscriber hears it: the PBX, both
// lines (public and private sources), both calls and their hub. Each step of the call is a
// row saying what each subscriber hears, with the operations mask of every state change;
// then the ended calls and the hub go idle on the virtual clock, the engine's counters are
// read back, and the PBX is unloaded.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/tests/EngineCallTestLine.h"
#include "Components/Switchboard/tests/EngineQueueGate.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

namespace {

using Testing::Eventually;

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::CEventRecorder;
using Testing::CServiceStandIn;

// Steps of different calls run on different lines' queues, and a call's state and its
// identity change on different threads, so a subscriber's events are ordered only within
// strands: one call's states (created, state, deleted), one call's identity (connected
// identity, hub), one call's membership of a hub (added, hub state, removed), and the rest.
std::string StrandOf(const std::string& event)
{
    static const std::pair<std::string_view, std::string_view> kStrands[] = {
        {"created ", "states"},       {"state ", "states"},          {"deleted ", "states"},
        {"connected id ", "identity"}, {"hub changed ", "identity"}, {"added ", "member"},
        {"hub state ", "member"},     {"removed ", "member"},
    };
    for (const auto& [prefix, strand] : kStrands)
        if (event.rfind(prefix, 0) == 0) {
            const std::string rest = event.substr(prefix.size());
            return std::string(strand) + " of " + rest.substr(0, rest.find(' '));
        }
    return "other";
}

std::map<std::string, std::vector<std::string>> Strands(const std::vector<std::string>& events)
{
    std::map<std::string, std::vector<std::string>> strands;
    for (const auto& e : events) strands[StrandOf(e)].push_back(e);
    return strands;
}

// The subscribers of the story.
enum Who { kPbx, kPbx2, kPublicA, kPrivateA, kPublicB, kPrivateB, kCallA, kCallB, kHub, kWhoCount };
const char* const kWhoNames[] = {"PBX", "PBX (second interface)", "A public", "A private", "B public", "B private",
                                 "call of A", "call of B", "hub"};

// Operations masks of a call on a virtual line (the line allows answer, hold and unhold),
// written out from the rules per state group.
constexpr const char* kInProgressOps = "0xFFFFE203";
constexpr const char* kAcceptedOps = "0xFFFFF1DB";
constexpr const char* kConnectedOps = "0xFFFFFFD3";
constexpr const char* kOnHoldOps = "0xFFF8FFE3";
constexpr const char* kDisconnectedOps = "0xFFF82023";

std::string State(const char* call, const char* state, const char* ops)
{
    return std::string("state ") + call + " " + state + " " + ops;
}

class ScenarioSubscribersTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        scenario_->Load();
        for (auto& r : heard_) r = CEventRecorder::Make();
    }
    void TearDown() override
    {
        for (auto& [point, cookie] : subscriptions_) point->Unadvise(cookie);
        subscriptions_.clear();
        service_->Unsubscribe();
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }

    void Subscribe(Platform::IUnknown* source, const Platform::IID& iid, Who who)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(iid, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(heard_[who].Get()), &cookie),
                  Platform::S_OK);
        subscriptions_.emplace_back(point, cookie);
    }

    // Waits for what each subscriber should have heard since the last check and compares it,
    // strand by strand. Nothing is thrown away: an event that no row expects shifts what a
    // later row compares, and the end checks that nothing was left over.
    void Expect(const char* step, const std::map<Who, std::vector<std::string>>& expected)
    {
        SCOPED_TRACE(step);
        for (int who = 0; who < kWhoCount; ++who) {
            SCOPED_TRACE(kWhoNames[who]);
            const auto it = expected.find(static_cast<Who>(who));
            const std::vector<std::string> want = it == expected.end() ? std::vector<std::string>{} : it->second;
            const std::size_t from = consumed_[who];
            EXPECT_TRUE(heard_[who]->WaitFor(static_cast<int>(from + want.size())));
            const std::vector<std::string> lines = heard_[who]->Lines();
            const auto at = [&](std::size_t n) { return lines.begin() + static_cast<long>(std::min(n, lines.size())); };
            const std::vector<std::string> got(at(from), at(from + want.size()));
            EXPECT_EQ(Strands(got), Strands(want));
            consumed_[who] = from + want.size();
        }
    }
    void ExpectNothingLeft()
    {
        for (int who = 0; who < kWhoCount; ++who)
            EXPECT_EQ(heard_[who]->Lines().size(), consumed_[who]) << kWhoNames[who] << " heard more";
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    ComPtr<CServiceStandIn> service_ = CServiceStandIn::Make();
    ComPtr<CEventRecorder> heard_[kWhoCount];
    std::size_t consumed_[kWhoCount] = {};
    std::vector<std::pair<ComPtr<Platform::IConnectionPoint>, Platform::DWORD>> subscriptions_;
};

TEST_F(ScenarioSubscribersTest, EverySubscriberHearsItsPartOfTheCall)
{
    Platform::IUnknown* pbx = static_cast<IVirtualPBX*>(&scenario_->Pbx());
    Platform::IUnknown* lineA = static_cast<ISwitchboardPrivateLine*>(a_.Get());
    Platform::IUnknown* lineB = static_cast<ISwitchboardPrivateLine*>(b_.Get());
    Subscribe(pbx, IID_ISwitchboardEventNotification, kPbx);
    Subscribe(pbx, IID_ISwitchboardEventNotification2, kPbx2);
    Subscribe(lineA, IID_ISwitchboardLineEventNotification, kPublicA);
    Subscribe(lineA, IID_ISwitchboardLinePrivateEventNotification, kPrivateA);
    Subscribe(lineB, IID_ISwitchboardLineEventNotification, kPublicB);
    Subscribe(lineB, IID_ISwitchboardLinePrivateEventNotification, kPrivateB);
    Expect("subscribed", {{kPublicA, {"init"}}, {kPrivateA, {"init private"}},
                          {kPublicB, {"init"}}, {kPrivateB, {"init private"}}});
    service_->Subscribe(b_.Get());

    const std::int32_t placed = ReadCounter(EngineCounter::PlaceCallRequests);
    const std::int32_t callsCreated = ReadCounter(EngineCounter::CallsCreated);
    const std::int32_t hubsCreated = ReadCounter(EngineCounter::HubsCreated);
    const std::int32_t liveCalls = ReadCounter(EngineCounter::LiveCalls);
    const std::int32_t endedCalls = ReadCounter(EngineCounter::EndedCalls);
    const std::int32_t activeHubs = ReadCounter(EngineCounter::ActiveHubs);
    const std::int32_t idleHubs = ReadCounter(EngineCounter::IdleHubs);
    const std::int32_t accepts = ReadCounter(EngineCounter::AcceptRequests);
    const std::int32_t answers = ReadCounter(EngineCounter::AnswerRequests);
    const std::int32_t holds = ReadCounter(EngineCounter::HoldRequests);
    const std::int32_t unholds = ReadCounter(EngineCounter::UnholdRequests);
    const std::int32_t disconnects = ReadCounter(EngineCounter::DisconnectRequests);

    // The offer tells the outgoing call to proceed; the virtual line accepts the offered
    // call, which makes the outgoing call ring back. Joining the hub as its second member,
    // the offered call gives the outgoing call its identity; the offered call was created
    // with the caller's.
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()), Platform::S_OK);
    Expect("placed", {{kPrivateA,
                       {"created 301 CCR_STATE_UNKNOWN", State("301", "CCR_STATE_PROCEEDING", kInProgressOps),
                        State("301", "CCR_STATE_RINGBACK", kInProgressOps), "connected id 301 302 B"}},
                      {kPrivateB,
                       {"created 302 CCR_STATE_OFFERED", State("302", "CCR_STATE_ACCEPTED", kAcceptedOps)}}});
    // The line's service hears of the offered call through its own subscription, which may be
    // served after the recorders above.
    service_->WaitUntil([](const std::vector<std::string>& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.rfind("OnCallCreated", 0) == 0; });
    });
    ComPtr<ISwitchboardCall> offered = service_->LastCall();
    ASSERT_TRUE(offered);

    // A new subscriber of an active hub learns its members in joining order. The hub hears
    // of a state change after the line's subscribers may have: the offered call's line, then
    // the caller's, run their work before the hub gets its subscriber, or a late ringback
    // report would reach it.
    ASSERT_TRUE(Testing::DrainQueue(b_->WorkQueue()));
    ASSERT_TRUE(Testing::DrainQueue(a_->WorkQueue()));
    ComPtr<ISwitchboardCallHub> hub;
    ASSERT_EQ(outgoing->get_CallHub(hub.Put()), Platform::S_OK);
    ASSERT_TRUE(hub);
    Subscribe(hub.Get(), IID_ISwitchboardCallHubEventNotification, kHub);
    Subscribe(outgoing.Get(), IID_ISwitchboardCallResourceEventNotification, kCallA);
    Subscribe(offered.Get(), IID_ISwitchboardCallResourceEventNotification, kCallB);
    Expect("hub and calls subscribed", {{kHub, {"added 301", "added 302"}}});

    // The test holds the idle guards so that it knows when the last holder lets go.
    ComPtr<Platform::IUnknown> guards[3];
    ASSERT_EQ(outgoing->get_IdleGuard(guards[0].Put()), Platform::S_OK);
    ASSERT_EQ(offered->get_IdleGuard(guards[1].Put()), Platform::S_OK);
    ASSERT_EQ(hub->get_IdleGuard(guards[2].Put()), Platform::S_OK);

    struct Step {
        const char* name;
        std::function<Platform::HRESULT()> act;
        std::map<Who, std::vector<std::string>> heard;
    };
    // A call on hold leaves its peer alone in the hub: the peer is held by the other side
    // until the call comes back. The media of a call is disabled while it holds and ends
    // with the call, or when its peer goes.
    const Step steps[] = {
        {"the service answers", [&] { return offered->Answer(); },
         {{kPrivateA, {State("301", "CCR_STATE_CONNECTED", kConnectedOps)}},
          {kPrivateB, {State("302", "CCR_STATE_CONNECTED", kConnectedOps)}},
          {kHub, {"hub state 302 CCR_STATE_CONNECTED", "hub state 301 CCR_STATE_CONNECTED"}}}},
        {"the service holds", [&] { return offered->Hold(CCR_ONHOLD_NORMAL); },
         {{kPrivateA, {State("301", "CCR_STATE_CONNECTED_HELD", kConnectedOps)}},
          {kPrivateB, {State("302", "CCR_STATE_ONHOLD", kOnHoldOps)}},
          {kCallB, {"media disabled 302"}},
          {kHub, {"hub state 302 CCR_STATE_ONHOLD", "hub state 301 CCR_STATE_CONNECTED_HELD"}}}},
        {"the service takes the call back", [&] { return offered->Unhold(); },
         {{kPrivateA, {State("301", "CCR_STATE_CONNECTED", kConnectedOps)}},
          {kPrivateB, {State("302", "CCR_STATE_CONNECTED", kConnectedOps)}},
          {kCallB, {"media enabled 302"}},
          {kHub, {"hub state 301 CCR_STATE_CONNECTED", "hub state 302 CCR_STATE_CONNECTED"}}}},
        // The hang-up ends the caller's call at once (its final state only in OnCallDeleted);
        // its peer is disconnected normally and, alone in the hub, loses its connected identity.
        {"A hangs up", [&] { return outgoing->Disconnect(CCR_DISCONNECT_NORMAL); },
         {{kPrivateA, {"deleted 301 CCR_STATE_IDLE"}},
          {kPrivateB,
           {State("302", "CCR_STATE_DISCONNECTED_NORMAL", kDisconnectedOps), "connected id 302 (null) (null)"}},
          {kCallA, {"call idle 301"}},
          {kCallB, {"call idle 302"}},
          {kHub, {"hub state 302 CCR_STATE_DISCONNECTED_NORMAL", "removed 301"}}}},
        // A virtual line leaves a disconnected call to its service, which ends it; the hub
        // is empty and goes idle.
        {"the service hangs up", [&] { return offered->Disconnect(CCR_DISCONNECT_NORMAL); },
         {{kPrivateB, {"deleted 302 CCR_STATE_IDLE"}}, {kHub, {"removed 302", "idle"}}}},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(step.act(), Platform::S_OK) << step.name;
        Expect(step.name, step.heard);
    }
    ExpectNothingLeft();
    SwitchboardCallHubState hubState = SwitchboardCallHubState_Active;
    EXPECT_EQ(hub->get_State(&hubState), Platform::S_OK);
    EXPECT_EQ(hubState, SwitchboardCallHubState_Idle);

    // The counters of the story.
    struct Moved {
        EngineCounter counter;
        std::int32_t before, by;
    };
    const Moved moved[] = {
        {EngineCounter::PlaceCallRequests, placed, 1}, {EngineCounter::CallsCreated, callsCreated, 2},
        {EngineCounter::HubsCreated, hubsCreated, 1},  {EngineCounter::LiveCalls, liveCalls, 0},
        {EngineCounter::EndedCalls, endedCalls, 2},    {EngineCounter::ActiveHubs, activeHubs, 0},
        {EngineCounter::IdleHubs, idleHubs, 1},        {EngineCounter::AcceptRequests, accepts, 1},
        {EngineCounter::AnswerRequests, answers, 1},   {EngineCounter::HoldRequests, holds, 1},
        {EngineCounter::UnholdRequests, unholds, 1},   {EngineCounter::DisconnectRequests, disconnects, 2},
    };
    for (const Moved& m : moved)
        EXPECT_EQ(ReadCounter(m.counter), m.before + m.by) << "counter " << static_cast<int>(m.counter);

    // Idle: once the events that held the guards have been delivered, the test's references
    // are the last; letting go starts the watchdogs, the hub's after 5 s and the calls' after
    // 30 s (the defaults), each of which disconnects the remote clients once.
    for (auto& guard : guards)
        ASSERT_TRUE(Eventually([&] {
            guard->AddRef();
            return guard->Release() == 1;
        }));
    const std::int32_t idleDisconnects = ReadCounter(EngineCounter::IdleDisconnects);
    const std::int32_t idleReleases = ReadCounter(EngineCounter::IdleReleases);
    for (auto& guard : guards) guard = nullptr;
    struct Wait {
        std::chrono::milliseconds advance;
        std::int32_t disconnects;
    };
    const Wait waits[] = {{std::chrono::milliseconds(4999), 0},
                          {std::chrono::milliseconds(1), 1},
                          {std::chrono::milliseconds(24999), 1},
                          {std::chrono::milliseconds(1), 3},
                          {std::chrono::minutes(10), 3}};
    for (const Wait& w : waits) {
        scenario_->Clock().advance(w.advance);
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        Eventually([&] { return ReadCounter(EngineCounter::IdleDisconnects) == idleDisconnects + w.disconnects; });
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), idleDisconnects + w.disconnects);
    }
    EXPECT_EQ(ReadCounter(EngineCounter::IdleReleases), idleReleases) << "no second stage by default";

    // The PBX tells its subscribers of every line it deletes, in its registry's order, then
    // of its shutdown; the lines tell theirs.
    std::vector<std::string> deleted;
    ComPtr<IEnumSwitchboardLine> lines;
    ASSERT_EQ(scenario_->Pbx().EnumerateLines(lines.Put()), Platform::S_OK);
    for (;;) {
        ISwitchboardLine* line = nullptr;
        std::uint32_t fetched = 0;
        if (lines->Next(1, &line, &fetched) != Platform::S_OK || fetched != 1) break;
        Bstr name;
        line->get_Name(&name);
        line->Release();
        deleted.push_back("line deleted " + name.Utf8());
    }
    ASSERT_EQ(deleted.size(), 10u);
    deleted.push_back("shutdown");
    scenario_->Unload();
    Expect("unloaded", {{kPbx, deleted},
                        {kPbx2, {"shutdown2"}},
                        {kPublicA, {"shutdown"}},
                        {kPrivateA, {"shutdown"}},
                        {kPublicB, {"shutdown"}},
                        {kPrivateB, {"shutdown"}}});
    ExpectNothingLeft();
}

} // namespace
