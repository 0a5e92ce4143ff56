// ConsultativeCall, AddToConference, CreateCallSession and WaitForLine on the fake
// telephony context and the switchboard calls and lines behind it.
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallTools::Tests {
namespace {

using namespace Testing;

// A telephony call with a switchboard call on a line of the kind.
ComPtr<CFakeCall> OnLine(KELvo::SwitchboardLineKind kind, Tel::CALL_STATE state = Tel::CS_CONNECTED)
{
    // The same line is set as parent of the switchboard call and as line of the telephony address.
    // ConsultativeCall reaches it the first way and WaitForLine the second, so one helper serves
    // both tests.
    auto line = CFakeSwitchboardLine::Make(u"L", kind);
    auto call = CFakeCall::Make(u"L", state);
    call->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(CFakeSwitchboardCall::Make(ComPtr<KELvo::ISwitchboardLine>(line.Get())).Get()));
    call->Address().SetSwitchboardLine(ComPtr<KELvo::ISwitchboardLine>(line.Get()));
    return call;
}

ComPtr<CFakeSwitchboardCall> SwitchboardOf(CFakeCall* call)
{
    // The cast below holds because OnLine puts a fake switchboard call behind the calls it makes.
    ComPtr<KELvo::ISwitchboardCall> sw;
    call->get_SwitchboardCall(sw.Put());
    return ComPtr<CFakeSwitchboardCall>(static_cast<CFakeSwitchboardCall*>(sw.Get()));
}

TEST_F(CallControlTest, ConsultativeCallPlacesAnAudioCallRelatedToTheCallFromItsLine)
{
    BlockHarness<CConsultativeCall> consult;
    auto own = OnLine(KELvo::SwitchboardLineKind_Internal);
    Session s(own);
    // Given as an integer on purpose: the placement must show the text "207".
    s.Param(u"DestinationAddress", Variant(std::int32_t{207}));
    EXPECT_EQ(s.Run(consult.Runner()), 0);
    auto sw = SwitchboardOf(own.Get());
    ComPtr<KELvo::ISwitchboardLine> line;
    sw->get_Parent(line.Put());
    // The placement is looked for on the parent line of the session's own call, which proves that
    // the new call went out from there.
    auto placed = static_cast<CFakeSwitchboardLine*>(line.Get())->TakePlacements();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].destination, "207");
    EXPECT_EQ(placed[0].mediaType, KELvo::SwitchboardMediaType_Audio);
    EXPECT_TRUE(SameObject(placed[0].related, sw.Get()));

    // The destination is given here, so the failure can only come from the missing switchboard
    // call.
    Session bare; // no switchboard call behind the session's call
    bare.Param(u"DestinationAddress", Variant(u"207"));
    EXPECT_EQ(bare.Run(consult.Runner()), Platform::E_FAIL);
}

TEST_F(CallControlTest, SwitchboardAddToConferenceCompletesTheFirstCallsConference)
{
    BlockHarness<CAddToConference> add;
    auto own = OnLine(KELvo::SwitchboardLineKind_Internal);
    auto second = OnLine(KELvo::SwitchboardLineKind_External, Tel::CS_HOLD);
    // FirstCall is not set, so the session's own call takes that place and is the one asked to
    // complete the conference.
    Session s(own);
    s.Param(u"SecondCall", second->AsVariant());
    EXPECT_EQ(s.Run(add.Runner()), 0);
    auto done = SwitchboardOf(own.Get())->Conferenced();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(SameObject(done[0].Get(), SwitchboardOf(second.Get()).Get()));
    // SecondCall has no fallback to the current call, so leaving it out fails the run.
    Session noSecond(own);
    EXPECT_LT(noSecond.Run(add.Runner()), 0);
}

// The pool given as ServiceBlock when the block loads must arrive in the new session together with
// the call. The run blocks until that session ends, so it is started in the background.
TEST_F(CallControlTest, CreateCallSessionServesTheCallAndRelaysTheStopWhileItRuns)
{
    auto pool = CObjectPool::Make();
    BlockHarness<CCreateCallSession> create(
        {{u"ServiceBlock", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())))}});
    ASSERT_EQ(create.loaded, Platform::S_OK);
    Session s;
    auto served = CFakeCall::Make(u"Other");
    s.Param(u"Call", served->AsVariant());
    auto run = s.Start(create.Runner());
    // The started session must be recorded before its entry is read, as the run goes on beside the
    // test.
    ASSERT_TRUE(s.context->Line().WaitForSessions(1));
    auto session = s.context->Line().Sessions()[0];
    EXPECT_TRUE(SameObject(session.call.Get(), served->Info()));
    EXPECT_TRUE(SameObject(session.pool.Get(), static_cast<IWorkingObjectPool*>(pool.Get())));
    // This waits 50 ms of real time, not of the fake clock, to show that the run has not returned
    // by itself.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout); // it runs
    s.stop->Fire(); // reaches the new session, which then ends
    EXPECT_EQ(run.get(), 0);

    // Without a Call the run fails before it reaches the line, so no session may have been
    // started.
    Session none;
    EXPECT_LT(none.Run(create.Runner()), 0);
    EXPECT_EQ(none.context->Line().Sessions().size(), 0u);
}

TEST_F(CallControlTest, WaitForLineWaitsForAPartyOnAWantedLine)
{
    // LineType 2 selects external lines: a party on an internal line does not end the wait.
    BlockHarness<CWaitForLine> external({{u"LineType", Variant(std::int32_t{2})}});
    ASSERT_EQ(external.loaded, Platform::S_OK);
    auto own = OnLine(KELvo::SwitchboardLineKind_Internal);
    auto outside = OnLine(KELvo::SwitchboardLineKind_External);
    auto inside = OnLine(KELvo::SwitchboardLineKind_Internal);

    Session there(own);
    there.context->SetGroup({own, outside});
    EXPECT_EQ(there.Run(external.Runner()), 0); // connected: looked at at once

    Session later(own);
    later.context->SetGroup({own, inside});
    later.Param(u"Timeout", Variant(std::int32_t{500}));
    auto run = later.Start(external.Runner());
    // Once the run sleeps, it has looked at the group and passed over the internal party. Changing
    // the group is not enough to wake it; only the hub event makes it look again.
    ASSERT_TRUE(clock.waitForSleepers(1));
    later.context->SetGroup({own, inside, outside});
    later.context->ReportHubEvent();
    EXPECT_EQ(run.get(), 0);

    Session timed(own);
    timed.context->SetGroup({own, inside});
    timed.Param(u"Timeout", Variant(std::int32_t{500}));
    auto timedRun = timed.Start(external.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Moving the clock by exactly the timeout leaves 0 ms, which already counts as expired and
    // gives 1.
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(timedRun.get(), 1);

    Session stopped(own);
    // The group holds just the session's own call, which is skipped, and there is no timeout. Only
    // the stop can end this wait, with result 2.
    stopped.context->SetGroup({own});
    auto stoppedRun = stopped.Start(external.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    stopped.stop->Fire();
    EXPECT_EQ(stoppedRun.get(), 2);

    // A negative timeout other than -1 has run out from the start, so this returns without
    // sleeping and the clock need not move.
    Session past(own);
    past.Param(u"Timeout", Variant(std::int32_t{-5}));
    EXPECT_EQ(past.Run(external.Runner()), 1);
    // Text that is not a number fails in the conversion, and that error is the result of the run.
    Session bad(own);
    bad.Param(u"Timeout", Variant(u"soon"));
    EXPECT_EQ(bad.Run(external.Runner()), Platform::DISP_E_TYPEMISMATCH);
}

} // namespace
} // namespace KELvo::CallTools::Tests
