// WaitForParty and WaitForConfParty on the fake context: the parties looked at afresh at
// every hub event, the time-out on the module's clock and the stop.
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;

using Testing::CFakeSwitchboardCall;
using Testing::CFakeSwitchboardLine;

// The line's kind decides whether WaitForConfParty counts a party, so each party gets a
// switchboard call on a line of that kind.
ComPtr<CFakeCall> PartyOn(KELvo::SwitchboardLineKind kind, Tel::CALL_STATE state = Tel::CS_CONNECTED)
{
    auto call = CFakeCall::Make(u"L", state);
    call->SetSwitchboardCall(CFakeSwitchboardCall::Make(CFakeSwitchboardLine::Make(u"L", kind)));
    return call;
}

TEST_F(CallControlTest, WaitForPartyReturnsALivePartyOrGivesUp)
{
    BlockHarness<CWaitForParty> wait;
    auto other = CFakeCall::Make(u"Other", Tel::CS_CONNECTED);
    Session there;
    // The group includes the session's own call, which the block must pass over to return the
    // other one.
    there.context->SetGroup({there.call, other});
    EXPECT_EQ(there.Run(wait.Runner()), 0);
    EXPECT_TRUE(SameObject(there.Get(u"ReturnValue").Dispatch(), other->Info()));

    Session alone; // no Timeout: looked at once
    // Neither member will do: one is the own call, the other is already disconnected.
    alone.context->SetGroup({alone.call, CFakeCall::Make(u"Gone", Tel::CS_DISCONNECTED)});
    EXPECT_EQ(alone.Run(wait.Runner()), 1);
    EXPECT_EQ(alone.context->AllSinks(), 0u);

    Session later;
    later.Param(u"Timeout", Variant(std::int32_t{10}));
    later.context->SetGroup({later.call});
    auto run = later.Start(wait.Runner());
    // The block must be asleep before the group changes; otherwise its first look could find the
    // party and the hub event would go untested.
    ASSERT_TRUE(clock.waitForSleepers(1));
    later.context->SetGroup({later.call, other});
    later.context->ReportHubEvent();
    EXPECT_EQ(run.get(), 0);

    // The stop and the time-out end in the same branch. Timeout is in seconds, so 10 is used up by
    // moving the clock ten seconds.
    for (bool stop : {true, false}) {
        Session out;
        out.Param(u"Timeout", Variant(std::int32_t{10}));
        auto outRun = out.Start(wait.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        if (stop) out.stop->Fire();
        else clock.advance(std::chrono::seconds(10));
        EXPECT_EQ(outRun.get(), 1) << stop;
    }
}

TEST_F(CallControlTest, WaitForConfPartyCountsLivePartiesOnRealLinesExactly)
{
    BlockHarness<CWaitForConfParty> wait;
    auto own = PartyOn(KELvo::SwitchboardLineKind_Internal);
    auto external = PartyOn(KELvo::SwitchboardLineKind_External);
    auto virtualLine = PartyOn(KELvo::SwitchboardLineKind_Virtual);
    auto gone = PartyOn(KELvo::SwitchboardLineKind_Internal, Tel::CS_DISCONNECTED);
    auto third = PartyOn(KELvo::SwitchboardLineKind_Internal);

    Session two(own);
    two.Param(u"Parties", Variant(std::int32_t{2}));
    // Unlike in WaitForParty, the own call counts: own and external make two, while the virtual
    // line and the disconnected party are left out.
    two.context->SetGroup({own, external, virtualLine, gone});
    EXPECT_EQ(two.Run(wait.Runner()), 0);

    // Three live parties: it waits (without Timeout, without limit) until one leaves.
    Session three(own);
    three.Param(u"Parties", Variant(std::int32_t{2}));
    three.context->SetGroup({own, external, third});
    auto run = three.Start(wait.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Three is not two, and a surplus does not satisfy the wait. An hour passes on the virtual
    // clock to show that no hidden limit ends it.
    clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The event is what makes the block count again, so the state has to change before it is
    // reported.
    third->SetState(Tel::CS_DISCONNECTED);
    three.context->ReportHubEvent();
    EXPECT_EQ(run.get(), 0);

    Session none(own); // no Parties: waits for nobody live on a real line
    none.context->SetGroup({virtualLine, gone});
    EXPECT_EQ(none.Run(wait.Runner()), 0);

    Session timed(own);
    timed.Param(u"Timeout", Variant(std::int32_t{3}));
    timed.Param(u"Parties", Variant(std::int32_t{5}));
    timed.context->SetGroup({own});
    auto timedRun = timed.Start(wait.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(std::chrono::seconds(3));
    // One party of the five wanted when the three seconds are over.
    EXPECT_EQ(timedRun.get(), 1);

    Session noSwitchboard(own);
    // A live call whose line cannot be looked up fails the run instead of being left out of the
    // count.
    noSwitchboard.context->SetGroup({CFakeCall::Make(u"L", Tel::CS_CONNECTED)});
    EXPECT_EQ(noSwitchboard.Run(wait.Runner()), Platform::E_FAIL);
}

} // namespace
} // namespace KELvo::CallControl::Tests
