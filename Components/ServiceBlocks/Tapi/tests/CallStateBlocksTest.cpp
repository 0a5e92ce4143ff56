// Answer, Disconnect, Hold, Unhold, ProtectCall and the state waits on the fake telephony
// context: what each does by the call's state, what the events it wakes on make of the
// branch, and the stop event ending every wait.
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;

using Strings = std::vector<std::string>;
using States = std::vector<Tel::CALL_STATE>;

// One run of a block on a call in a state, with the request answered by a result and the
// states the call then reports.
struct StateCase {
    // Goes to SCOPED_TRACE, so a failed check in the shared loop tells which row it came from.
    const char* name;
    Tel::CALL_STATE state;
    const char* request; // the request reacted to ("" for none)
    HRESULT result;
    // Handed to the fake call in this order together with the request's result; without a request
    // they are never used.
    States reported;
    // Either a branch (0 or 1 in these tables) or the failure code with which the run itself is to
    // end.
    HRESULT expected;
    // The complete log in order: a request too many, one missing or two swapped all fail the row.
    Strings requests;
};

// Drives one block object through a table, with a new session and call for each row, so nothing
// reported in one row can reach the next.
template <class Block>
void RunCases(const std::vector<StateCase>& cases)
{
    BlockHarness<Block> block; // reused: every run subscribes afresh
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(CFakeCall::Make(u"L", c.state));
        // An empty name starts with the terminating zero, so such a row scripts no reaction and
        // its result and reported states play no part.
        if (*c.request) s.call->OnRequest(c.request, c.result, c.reported);
        EXPECT_EQ(s.Run(block.Runner()), c.expected);
        EXPECT_EQ(s.call->Requests(), c.requests);
        // Checked after failing runs too: a block must give back its subscriptions on each way
        // out, not just on success.
        EXPECT_EQ(s.context->AllSinks(), 0u);
    }
}

constexpr HRESULT kFail = Platform::E_FAIL;

TEST_F(CallControlTest, AnswerByTheCallsState)
{
    // In the last row the request fails with kFail, yet the expected value is 1: the outcome comes
    // from the reported CS_DISCONNECTED, not from the request's result. In the row before it,
    // CS_HOLD is passed over and CS_CONNECTED gives the 0.
    RunCases<CAnswer>({
        {"connected: nothing asked", Tel::CS_CONNECTED, "", 0, {}, 0, {}},
        {"idle", Tel::CS_IDLE, "", 0, {}, 1, {}},
        {"held", Tel::CS_HOLD, "", 0, {}, 1, {}},
        {"offered, answered", Tel::CS_OFFERING, "Answer", 0, {Tel::CS_CONNECTED}, 0, {"Answer"}},
        {"offered, gone", Tel::CS_OFFERING, "Answer", 0, {Tel::CS_DISCONNECTED}, 1, {"Answer"}},
        {"offered, other states sleep on", Tel::CS_OFFERING, "Answer", 0, {Tel::CS_HOLD, Tel::CS_CONNECTED}, 0,
         {"Answer"}},
        {"a refusal still waits for the events", Tel::CS_OFFERING, "Answer", kFail, {Tel::CS_DISCONNECTED}, 1,
         {"Answer"}},
    });
}

TEST_F(CallControlTest, AnswerRefusedForTheStateLooksAgain)
{
    BlockHarness<CAnswer> answer;
    Session meanwhile(CFakeCall::Make(u"L", Tel::CS_OFFERING));
    // No states are reported here, so the 0 has to come from the state in the last argument, found
    // when the block looks at the call again after the refusal.
    meanwhile.call->OnRequest("Answer", kInvalidCallState, {}, Tel::CS_CONNECTED);
    EXPECT_EQ(meanwhile.Run(answer.Runner()), 0); // somebody else answered
    Session still(CFakeCall::Make(u"L", Tel::CS_OFFERING));
    still.call->OnRequest("Answer", kInvalidCallState, {}, Tel::CS_IDLE);
    // The refusal's own code comes back, not the branch 1 that a call idle from the start gives in
    // the table above.
    EXPECT_EQ(still.Run(answer.Runner()), kInvalidCallState);
    EXPECT_EQ(still.context->AllSinks(), 0u);
}

TEST_F(CallControlTest, DisconnectByTheCallsState)
{
    // The reaction is registered under the bare name, while the log adds the argument, hence
    // "Disconnect 0". A refused request ends the run with its code at once, where Answer would go
    // on waiting for events.
    RunCases<CDisconnect>({
        {"already gone", Tel::CS_DISCONNECTED, "", 0, {}, 0, {}},
        {"dropped", Tel::CS_CONNECTED, "Disconnect", 0, {Tel::CS_DISCONNECTED}, 0, {"Disconnect 0"}},
        {"a refusal fails the run", Tel::CS_CONNECTED, "Disconnect", kFail, {}, kFail, {"Disconnect 0"}},
    });
}

TEST_F(CallControlTest, HoldByTheCallsState)
{
    // The call treatment is set before Hold is asked for, so both stand in the log in that order;
    // 4 is the treatment used when no parameter chooses another. The refused row reports CS_HOLD
    // as well and still expects 1: here the refusal decides, not the event.
    RunCases<CHold>({
        {"already held", Tel::CS_HOLD, "", 0, {}, 0, {}},
        {"gone", Tel::CS_DISCONNECTED, "", 0, {}, 1, {}},
        {"in progress", Tel::CS_INPROGRESS, "", 0, {}, 1, {}},
        {"connected, held", Tel::CS_CONNECTED, "Hold", 0, {Tel::CS_HOLD}, 0, {"CallInfoLong 11=4", "Hold"}},
        {"offered, held", Tel::CS_OFFERING, "Hold", 0, {Tel::CS_HOLD}, 0, {"CallInfoLong 11=4", "Hold"}},
        {"connected, gone", Tel::CS_CONNECTED, "Hold", 0, {Tel::CS_DISCONNECTED}, 1, {"CallInfoLong 11=4", "Hold"}},
        {"refused", Tel::CS_CONNECTED, "Hold", kFail, {Tel::CS_HOLD}, 1, {"CallInfoLong 11=4", "Hold"}},
    });
}

TEST_F(CallControlTest, UnholdByTheCallsState)
{
    // The refused row reports no state, so branch 1 comes straight from the failed request. The
    // code itself is not passed on, unlike with Disconnect.
    RunCases<CUnhold>({
        {"connected", Tel::CS_CONNECTED, "", 0, {}, 0, {}},
        {"offered", Tel::CS_OFFERING, "", 0, {}, 1, {}},
        {"held, taken back", Tel::CS_HOLD, "Unhold", 0, {Tel::CS_CONNECTED}, 0, {"Unhold"}},
        {"held, gone", Tel::CS_HOLD, "Unhold", 0, {Tel::CS_DISCONNECTED}, 1, {"Unhold"}},
        {"refused", Tel::CS_HOLD, "Unhold", kFail, {}, 1, {"Unhold"}},
    });
}

TEST_F(CallControlTest, HoldTreatmentIsRingbackOnlyForTwo)
{
    BlockHarness<CHold> hold;
    struct Case {
        const char* name;
        // Number and string are both tried, since a parameter may arrive as either: the string "2"
        // counts as 2. Text that is no number falls back to 4 and the run still succeeds, whereas
        // WaitForState fails on such a Timeout.
        std::optional<Variant> treatment; // nullopt: no member
        bool withParams;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"no parameters", std::nullopt, false, 4},
        {"no member", std::nullopt, true, 4},
        {"2", Variant(std::int32_t{2}), true, 2},
        {"\"2\"", Variant(u"2"), true, 2},
        {"1", Variant(std::int32_t{1}), true, 4},
        {"not a number", Variant(u"loud"), true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(CFakeCall::Make(u"L", Tel::CS_CONNECTED));
        s.call->OnRequest("Hold", Platform::S_OK, {Tel::CS_HOLD});
        if (c.treatment) s.Param(u"CallTreatment", *c.treatment);
        EXPECT_EQ(s.Run(hold.Runner(), c.withParams), 0);
        EXPECT_EQ(s.call->Info(Tel::CIL_CALLTREATMENT), c.expected);
    }
}

// Each waiting block, once its request is out, ends with 0 when the session is stopped,
// even though the call never changed; the subscriptions go with the run.
template <class Block>
void StopWakes(Testing::VirtualClock& clock, Tel::CALL_STATE state)
{
    BlockHarness<Block> block;
    Session s(CFakeCall::Make(u"L", state));
    auto run = s.Start(block.Runner());
    // The stop may fire only once the block sleeps; fired earlier, it would not show that a wait
    // in progress is woken.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(s.context->EventSinks(), 1u);
    s.stop->Fire();
    // Blocks until the run is over, so the sink count below is taken after the block has cleaned
    // up.
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(s.context->AllSinks(), 0u);
}

TEST_F(CallControlTest, TheStopEventEndsEveryWaitWithBranchZero)
{
    // Each state is one in which the block really has to wait; CUnhold on a connected call, for
    // instance, would return 0 at once and no sleeper would appear. CWaitForState is left out
    // because its stopped run ends with 2 for two selected states, as tested further down.
    StopWakes<CAnswer>(clock, Tel::CS_OFFERING);
    StopWakes<CDisconnect>(clock, Tel::CS_CONNECTED);
    StopWakes<CHold>(clock, Tel::CS_CONNECTED);
    StopWakes<CUnhold>(clock, Tel::CS_HOLD);
    StopWakes<CWaitAnswer>(clock, Tel::CS_INPROGRESS);
    StopWakes<CWaitConnect>(clock, Tel::CS_OFFERING);
}

TEST_F(CallControlTest, AnEventWhileTheBlockWaitsWakesIt)
{
    BlockHarness<CAnswer> answer;
    Session s(CFakeCall::Make(u"L", Tel::CS_OFFERING));
    auto run = s.Start(answer.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    s.context->Report(s.call.Get(), Tel::CS_INPROGRESS); // not a state Answer wakes on
    s.context->Report(s.call.Get(), Tel::CS_CONNECTED);
    EXPECT_EQ(run.get(), 0);
}

TEST_F(CallControlTest, ProtectCallTellsTheHandlerWhetherToKeepTheCall)
{
    // The session value is the inverse of the property: DropCall true leaves TAPICallProtection
    // false, and false leaves it true.
    for (bool drop : {true, false}) {
        BlockHarness<CProtectCall> protect({{u"DropCall", Variant(drop)}});
        ASSERT_EQ(protect.loaded, Platform::S_OK);
        EXPECT_EQ(protect.registerFlags, 1);
        Session s;
        EXPECT_EQ(s.Run(protect.Runner()), 0);
        EXPECT_EQ(GetByName(s.session.Get(), Bstr(u"TAPICallProtection")), Variant(!drop)) << drop;
    }
    BlockHarness<CProtectCall> unconfigured;
    // HRESULT is signed, so a failure code is negative; the cast lets it be compared with the
    // unsigned literal.
    EXPECT_EQ(static_cast<std::uint32_t>(unconfigured.loaded), 0x80040202u);
}

TEST_F(CallControlTest, WaitAnswerAndWaitConnectByTheCallsState)
{
    RunCases<CWaitAnswer>({
        {"connected", Tel::CS_CONNECTED, "", 0, {}, 0, {}},
        {"offered: an incoming call is no answer", Tel::CS_OFFERING, "", 0, {}, 1, {}},
        {"held", Tel::CS_HOLD, "", 0, {}, 1, {}},
    });
    RunCases<CWaitConnect>({
        {"connected", Tel::CS_CONNECTED, "", 0, {}, 0, {}},
        {"held", Tel::CS_HOLD, "", 0, {}, 1, {}},
        {"gone", Tel::CS_DISCONNECTED, "", 0, {}, 1, {}},
    });
    // An offered call makes WaitConnect sleep, while WaitAnswer leaves it at once with 1, so the
    // branch here depends on the state reported later.
    for (bool connects : {true, false}) {
        BlockHarness<CWaitConnect> wait;
        Session s(CFakeCall::Make(u"L", Tel::CS_OFFERING));
        auto run = s.Start(wait.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        s.context->Report(s.call.Get(), connects ? Tel::CS_CONNECTED : Tel::CS_DISCONNECTED);
        EXPECT_EQ(run.get(), connects ? 0 : 1);
    }
}

// One bit per state, at the position of its number. With TAPI's values 2 and 5 this is 4 + 32 =
// 36: two states selected, connected with rank 0 and held with rank 1.
constexpr std::int32_t kConnectedOrHeld = (1 << Tel::CS_CONNECTED) | (1 << Tel::CS_HOLD);

TEST_F(CallControlTest, WaitForStateReturnsTheRankOfTheStateReached)
{
    BlockHarness<CWaitForState> wait({{u"States", Variant(kConnectedOrHeld)}});
    ASSERT_EQ(wait.loaded, Platform::S_OK);
    struct Immediate {
        Tel::CALL_STATE state;
        HRESULT branch;
    };
    // With N = 2 states selected, ranks 0 and 1 are the selected ones and 2 stands for a call that
    // is gone without having been selected.
    for (const Immediate& c : {Immediate{Tel::CS_CONNECTED, 0}, Immediate{Tel::CS_HOLD, 1},
                               Immediate{Tel::CS_DISCONNECTED, 2}}) {
        Session s(CFakeCall::Make(u"L", c.state));
        EXPECT_EQ(s.Run(wait.Runner()), c.branch) << c.state;
    }
    struct Later {
        const char* name;
        std::optional<Tel::CALL_STATE> reported; // nullopt: the run is stopped
        HRESULT branch;
    };
    const Later later[] = {
        {"connected", Tel::CS_CONNECTED, 0},
        {"held", Tel::CS_HOLD, 1},
        {"idle", Tel::CS_IDLE, 2},
        {"disconnected", Tel::CS_DISCONNECTED, 2},
        {"stopped", std::nullopt, 2},
    };
    for (const Later& c : later) {
        SCOPED_TRACE(c.name);
        Session s(CFakeCall::Make(u"L", Tel::CS_OFFERING));
        // The virtual clock is not moved in this loop, so the 30 cannot run out and turn a result
        // into the time-out's 3.
        s.Param(u"Timeout", Variant(std::int32_t{30}));
        auto run = s.Start(wait.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        s.context->Report(s.call.Get(), Tel::CS_INPROGRESS); // not selected: sleeps on
        // A stopped run shares branch 2 with an idle or disconnected call; the caller cannot tell
        // them apart by the branch.
        if (c.reported) s.context->Report(s.call.Get(), *c.reported);
        else s.stop->Fire();
        EXPECT_EQ(run.get(), c.branch);
    }
}

TEST_F(CallControlTest, WaitForStateTimesOutOnTheModuleClock)
{
    BlockHarness<CWaitForState> wait({{u"States", Variant(kConnectedOrHeld)}});
    Session s(CFakeCall::Make(u"L", Tel::CS_OFFERING));
    s.Param(u"Timeout", Variant(u"5"));
    auto run = s.Start(wait.Runner());
    // The clock may move only after the block has gone to sleep, or the time advanced would not
    // count towards its time-out.
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The string "5" is taken as five seconds: after 4999 ms the run must still be waiting, and
    // one more millisecond completes the 5000.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(run.get(), 3); // N + 1
    EXPECT_EQ(s.context->AllSinks(), 0u);

    // No Timeout: looked at once, then out.
    Session once(CFakeCall::Make(u"L", Tel::CS_OFFERING));
    EXPECT_EQ(once.Run(wait.Runner()), 3);
    // A Timeout that is no number fails the run with the conversion's code.
    Session bad(CFakeCall::Make(u"L", Tel::CS_OFFERING));
    bad.Param(u"Timeout", Variant(u"soon"));
    EXPECT_EQ(bad.Run(wait.Runner()), Platform::DISP_E_TYPEMISMATCH);
    // A call already in a selected state never reads it.
    Session connected(CFakeCall::Make(u"L", Tel::CS_CONNECTED));
    connected.Param(u"Timeout", Variant(u"soon"));
    EXPECT_EQ(connected.Run(wait.Runner()), 0);
}

TEST_F(CallControlTest, WaitForStateWithoutStatesOrSelectingDisconnected)
{
    // With nothing selected N is 0, so the branches move down: a disconnected call gives 0 and the
    // time-out gives N + 1 = 1, even for a connected call.
    BlockHarness<CWaitForState> none({{u"States", Variant(std::int32_t{0})}});
    Session gone(CFakeCall::Make(u"L", Tel::CS_DISCONNECTED));
    EXPECT_EQ(gone.Run(none.Runner()), 0);
    Session timed(CFakeCall::Make(u"L", Tel::CS_CONNECTED));
    EXPECT_EQ(timed.Run(none.Runner()), 1);

    // Two states are selected, connected with rank 0 and disconnected with rank 1. Were the call
    // treated as merely gone, the result would be N = 2.
    BlockHarness<CWaitForState> ends(
        {{u"States", Variant(std::int32_t{(1 << Tel::CS_CONNECTED) | (1 << Tel::CS_DISCONNECTED)})}});
    Session disconnected(CFakeCall::Make(u"L", Tel::CS_DISCONNECTED));
    EXPECT_EQ(disconnected.Run(ends.Runner()), 1); // its rank, not N

    BlockHarness<CWaitForState> unconfigured;
    EXPECT_EQ(static_cast<std::uint32_t>(unconfigured.loaded), 0x80040202u);
}

} // namespace
} // namespace KELvo::CallControl::Tests
