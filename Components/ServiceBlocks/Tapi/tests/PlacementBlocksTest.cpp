// Park, UnPark, PickUp, PlaceCall, Conference, AddToConference, Finish and Transfer on the
// fake telephony context and its lines: the requests, the new calls' sessions (what they
// are given and when their stop events fire) and the branches.
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;

using Strings = std::vector<std::string>;
using Testing::CFakeLineAccess;
using Testing::CFakeLineAccessProvider;
using Testing::CObjectPool;

// The blocks take their collaborators as object pools. Without an argument the pool holds no
// object, which is enough where a test needs only the entry to be there. The cast goes through
// IWorkingObjectPool to name one path to IUnknown.
Variant PoolOf(ComPtr<Platform::IUnknown> object = nullptr)
{
    auto pool = CObjectPool::Make(std::move(object));
    return Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())));
}

bool Fired(IEventObject* event)
{
    // Starts as false, so an event that cannot be read counts as not fired. The result is compared
    // with VARIANT_FALSE because the COM true value is -1, not 1.
    Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
    event->get_IsFired(&fired);
    return fired != Platform::VARIANT_FALSE;
}

// The handler with one named line "Second".
struct Lines {
    ComPtr<CFakeLineAccess> second = CFakeLineAccess::Make();
    ComPtr<CFakeLineAccessProvider> provider = CFakeLineAccessProvider::Make();
    // The constructor's body runs after both members are made, so the line can be registered here.
    Lines() { provider->Add(u"Second", second); }
    // Takes the extra entries by value and adds the two common ones, which replace any of the same
    // name. The provider in the hub's pool is what lets a block find the line "Second" by name.
    std::map<std::u16string, Variant> Config(std::map<std::u16string, Variant> more = {})
    {
        more[u"CallEventHub"] = PoolOf(ComPtr<Platform::IUnknown>(static_cast<ITAPILineAccessProvider*>(provider.Get())));
        more[u"ServiceBlock"] = PoolOf();
        return more;
    }
};

TEST_F(CallControlTest, ParkWaitsForTheParkedCallToLeaveAndTellsTheAddress)
{
    BlockHarness<CPark> park;
    Session held(CFakeCall::Make(u"L", Tel::CS_HOLD));
    auto run = held.Start(park.Runner());
    // Once the block sleeps, the park request has been made and the wait for the call's end has
    // begun, so the checks below cannot come too early.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(held.call->Requests(), Strings{"ParkIndirect"});
    EXPECT_TRUE(held.Get(u"ParkAddress").IsEmpty()); // told only once the call is gone
    held.context->Report(held.call.Get(), Tel::CS_DISCONNECTED);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(held.Get(u"ParkAddress"), Variant(u"*801"));

    Session stopped(CFakeCall::Make(u"L", Tel::CS_HOLD));
    auto stoppedRun = stopped.Start(park.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    stopped.stop->Fire();
    // A stop while waiting takes the same branch as the call's leaving, and the address is still
    // told.
    EXPECT_EQ(stoppedRun.get(), 0);
    EXPECT_EQ(stopped.Get(u"ParkAddress"), Variant(u"*801"));

    Session connected(CFakeCall::Make(u"L", Tel::CS_CONNECTED));
    // Only a held call can be parked. The connected one is refused before any request or
    // subscription is made; the cast allows a comparison with the unsigned literal.
    EXPECT_EQ(static_cast<std::uint32_t>(connected.Run(park.Runner())), 0xC0040400u);
    EXPECT_TRUE(connected.call->Requests().empty());
    EXPECT_EQ(connected.context->AllSinks(), 0u);

    Session null(CFakeCall::Make(u"L", Tel::CS_HOLD));
    // A null object under the name "Call" is an invalid argument, not a reason to fall back on the
    // session's own call.
    null.Param(u"Call", Variant(static_cast<Platform::IDispatch*>(nullptr)));
    EXPECT_EQ(null.Run(park.Runner()), Platform::E_INVALIDARG);
}

TEST_F(CallControlTest, UnParkCountsOnlyExactSuccess)
{
    Lines lines;
    BlockHarness<CUnPark> unpark(lines.Config());
    ASSERT_EQ(unpark.loaded, Platform::S_OK);
    // S_FALSE is the telling case: it is a success code to COM, yet here it takes branch 1 like
    // E_FAIL.
    for (HRESULT result : {Platform::S_OK, Platform::S_FALSE, Platform::E_FAIL}) {
        auto parked = CFakeCall::Make(u"Second", Tel::CS_IDLE);
        parked->OnRequest("Unpark", result);
        // The call's answer is set and the call queued before the run, since the line hands it out
        // while the block runs.
        lines.second->Queue(parked);
        Session s;
        s.Param(u"LineName", Variant(u"Second"));
        s.Param(u"ParkedAddress", Variant(u"*801"));
        EXPECT_EQ(s.Run(unpark.Runner()), result == Platform::S_OK ? 0 : 1) << result;
        EXPECT_EQ(lines.second->Calls().back().destination, "*801");
        // The unparked call is given to the session on exact success alone, so a later block can
        // test the result for empty.
        EXPECT_EQ(s.Get(u"UnparkedCall").IsEmpty(), result != Platform::S_OK);
    }
    Session unknown;
    unknown.Param(u"LineName", Variant(u"Nowhere"));
    // An unknown line fails the run; branch 1 is left for an unpark that was tried and did not
    // succeed.
    EXPECT_LT(unknown.Run(unpark.Runner()), 0);
    BlockHarness<CUnPark> unconfigured;
    // The missing configuration is reported when the block is loaded, before any run.
    EXPECT_EQ(static_cast<std::uint32_t>(unconfigured.loaded), 0x80040202u);
}

TEST_F(CallControlTest, PickUpThatFindsNothingWaitsForEitherSessionToEnd)
{
    Lines lines;
    BlockHarness<CPickUp> pickup(lines.Config());
    Session s;
    s.Param(u"LineName", Variant(u"Second"));
    EXPECT_EQ(s.Run(pickup.Runner()), 0);
    ASSERT_EQ(lines.second->Calls().size(), 1u);
    // No destination is given for a pickup, and the fake records that as "(null)".
    EXPECT_EQ(lines.second->Calls()[0].destination, "(null)");
    EXPECT_EQ(lines.second->Calls()[0].call->Requests(), Strings{"Pickup"});
    EXPECT_FALSE(Fired(lines.second->Calls()[0].stop.Get())); // the new session goes on

    // After a failed pickup the block stays until its own session or the new one is stopped, and
    // both ways give branch 1.
    for (bool ownStop : {false, true}) {
        auto nothing = CFakeCall::Make(u"Second", Tel::CS_IDLE);
        nothing->OnRequest("Pickup", Platform::E_FAIL);
        lines.second->Queue(nothing);
        Session f;
        f.Param(u"LineName", Variant(u"Second"));
        auto run = f.Start(pickup.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        // Read once the block sleeps, when the line has recorded the new call together with its
        // stop event.
        auto placed = lines.second->Calls().back();
        if (ownStop) f.stop->Fire();
        else placed.stop->Fire();
        EXPECT_EQ(run.get(), 1) << ownStop;
        // The new session is stopped in either case: the block's own stop is passed on to it.
        EXPECT_TRUE(Fired(placed.stop.Get()));
    }
}

TEST_F(CallControlTest, PlaceCallBranchesByTheConnectAndTheCallsState)
{
    Lines lines;
    // Without waiting for completion, the branch follows at once from the connect and the state
    // found after it.
    BlockHarness<CPlaceCall> place(lines.Config({{u"WaitCallCompletion", Variant(false)}}));
    ASSERT_EQ(place.loaded, Platform::S_OK);
    struct Case {
        const char* name;
        std::uint32_t connect;
        Tel::CALL_STATE state;
        std::int32_t level;
        std::int32_t branch;
        bool stopFired;
    };
    // The branches follow CallResultBranch: 0x80040034 gives 1 at level 0 and 4 at level 2. A
    // connect that succeeds but leaves the call unconnected counts as an unlisted failure, so it
    // gives 6 at level 2 and 4 at level 1. Only the call found disconnected has its session
    // stopped.
    const Case cases[] = {
        {"connected", 0, Tel::CS_CONNECTED, 2, 0, false},
        {"busy, no detail", 0x80040034, Tel::CS_IDLE, 0, 1, false},
        {"busy, level 2", 0x80040034, Tel::CS_IDLE, 2, 4, false},
        {"no answer, level 1", 0x80040035, Tel::CS_IDLE, 1, 4, false},
        {"found disconnected", 0, Tel::CS_DISCONNECTED, 2, 6, true},
        {"still in progress", 0, Tel::CS_INPROGRESS, 1, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = CFakeCall::Make(u"Second", c.state);
        placed->OnRequest("Connect", static_cast<HRESULT>(c.connect));
        lines.second->Queue(placed);
        Session s;
        s.Param(u"LineName", Variant(u"Second"));
        // A number on purpose: it has to reach the line as the text "204".
        s.Param(u"DestinationAddress", Variant(std::int32_t{204}));
        s.Param(u"ExtendedError", Variant(c.level));
        EXPECT_EQ(s.Run(place.Runner()), c.branch);
        auto made = lines.second->Calls().back();
        EXPECT_EQ(made.destination, "204");
        EXPECT_EQ(Fired(made.stop.Get()), c.stopFired);
    }
}

TEST_F(CallControlTest, PlaceCallPassesOnEveryParameterButTheLineAndTheDestination)
{
    Lines lines;
    BlockHarness<CPlaceCall> place(lines.Config({{u"WaitCallCompletion", Variant(false)}}));
    Session s;
    s.Param(u"LineName", Variant(u"Second"));
    s.Param(u"DestinationAddress", Variant(u"204"));
    s.Param(u"Greeting", Variant(u"hello"));
    s.Param(u"ExtendedError", Variant(std::int32_t{1}));
    EXPECT_EQ(s.Run(place.Runner()), 0);
    // What the new call's session receives as its parameters, as recorded by the line.
    IDispatchEx* passed = lines.second->Calls().back().params.Get();
    EXPECT_EQ(GetByName(passed, Bstr(u"Greeting")), Variant(u"hello"));
    EXPECT_EQ(GetByName(passed, Bstr(u"ExtendedError")), Variant(std::int32_t{1}));
    // The destination was used up by placing the call, whereas ExtendedError was read by the block
    // and is passed on all the same.
    EXPECT_TRUE(GetByName(passed, Bstr(u"DestinationAddress")).IsEmpty());

    // The bag finds a member whatever its case, but the two are left out only by their
    // exact names: spelt otherwise they place the call and are passed on as well.
    Session other;
    other.Param(u"lineName", Variant(u"Second"));
    other.Param(u"destinationAddress", Variant(u"205"));
    EXPECT_EQ(other.Run(place.Runner()), 0);
    auto made = lines.second->Calls().back();
    EXPECT_EQ(made.destination, "205");
    EXPECT_EQ(GetByName(made.params.Get(), Bstr(u"lineName")), Variant(u"Second"));
    EXPECT_EQ(GetByName(made.params.Get(), Bstr(u"destinationAddress")), Variant(u"205"));
}

TEST_F(CallControlTest, PlaceCallWaitingForCompletionEndsTheNewSessionWhenStopped)
{
    Lines lines;
    BlockHarness<CPlaceCall> place(lines.Config({{u"WaitCallCompletion", Variant(true)}}));
    for (bool ownStop : {true, false}) {
        Session s;
        s.Param(u"LineName", Variant(u"Second"));
        auto run = s.Start(place.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        auto made = lines.second->Calls().back();
        if (ownStop) s.stop->Fire();
        else made.stop->Fire();
        // The call did connect, so the branch is 0 whichever session ended the wait.
        EXPECT_EQ(run.get(), 0);
        // With the own stop this shows the relay: the block fires the new session's event. In the
        // other case the test has fired it already.
        EXPECT_TRUE(Fired(made.stop.Get()));
    }
}

TEST_F(CallControlTest, ConferenceAddsThePlacedCallAndWaitsForItsSessionWhenAsked)
{
    BlockHarness<CConference> quick({{u"ServiceBlock", PoolOf()}, {u"WaitAddToConferenceCompletion", Variant(false)}});
    Session s;
    s.Param(u"DestinationAddress", Variant(u"205"));
    EXPECT_EQ(s.Run(quick.Runner()), 0);
    // The request is made on the session's own call, and the new call is placed on that call's
    // line; no line name is involved.
    EXPECT_EQ(s.call->Requests(), Strings{"Conference"});
    EXPECT_EQ(s.context->Line().Calls().back().destination, "205");
    EXPECT_FALSE(Fired(s.context->Line().Calls().back().stop.Get()));

    Session gone;
    gone.context->Line().Queue(CFakeCall::Make(u"L", Tel::CS_DISCONNECTED));
    // The connection came to nothing, so branch 1 is taken and the new call's session is told to
    // stop.
    EXPECT_EQ(gone.Run(quick.Runner()), 1);
    EXPECT_TRUE(Fired(gone.context->Line().Calls().back().stop.Get()));

    Session refused;
    refused.context->Line().FailWith(static_cast<HRESULT>(0x80040034));
    // A line that refuses the call fails the run with its own code; it is not turned into a
    // branch.
    EXPECT_EQ(static_cast<std::uint32_t>(refused.Run(quick.Runner())), 0x80040034u);

    BlockHarness<CConference> waiting({{u"ServiceBlock", PoolOf()}, {u"WaitAddToConferenceCompletion", Variant(true)}});
    for (bool ownStop : {false, true}) {
        Session w;
        auto run = w.Start(waiting.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        auto added = w.context->Line().Calls().back();
        if (ownStop) w.stop->Fire();
        else added.stop->Fire();
        // Either stop ends the wait with 0, because the call had been added before the wait began.
        EXPECT_EQ(run.get(), 0);
        EXPECT_TRUE(Fired(added.stop.Get()));
    }
}

TEST_F(CallControlTest, AddToConferenceJoinsAConnectedAndAHeldCall)
{
    BlockHarness<CAddToConference> add;
    auto held = CFakeCall::Make(u"L", Tel::CS_HOLD);
    Session s;
    s.Param(u"SecondCall", held->AsVariant());
    EXPECT_EQ(s.Run(add.Runner()), 0);
    // The connected call asks for the conference, and the held call is then finished into it.
    // "Finish 1" is the form CFinish uses below for a conference.
    EXPECT_EQ(s.call->Requests(), Strings{"Conference"});
    EXPECT_EQ(held->Requests(), Strings{"Finish 1"});

    Session firstHeld(CFakeCall::Make(u"L", Tel::CS_HOLD));
    firstHeld.Param(u"SecondCall", held->AsVariant());
    // The roles are fixed: the first call must be connected and the second held. Two held calls
    // fail here, and two connected ones fail below.
    EXPECT_EQ(firstHeld.Run(add.Runner()), Platform::E_FAIL);
    Session secondConnected;
    secondConnected.Param(u"SecondCall", CFakeCall::Make(u"L", Tel::CS_CONNECTED)->AsVariant());
    EXPECT_EQ(secondConnected.Run(add.Runner()), Platform::E_FAIL);
    Session noSecond;
    // The second call is required; without it the run fails instead of taking a branch.
    EXPECT_LT(noSecond.Run(add.Runner()), 0);
}

TEST_F(CallControlTest, FinishHandsTheCallOverAndStaysUntilStopped)
{
    for (bool asConference : {true, false}) {
        BlockHarness<CFinish> finish({{u"FinishAsConference", Variant(asConference)}});
        Session s;
        s.call->OnRequest("Finish", Platform::E_FAIL); // ignored
        auto run = s.Start(finish.Runner());
        // The block goes on waiting although the request failed; it leaves when its stop fires.
        ASSERT_TRUE(clock.waitForSleepers(1));
        EXPECT_EQ(s.call->Requests(), Strings{asConference ? "Finish 1" : "Finish 0"});
        s.stop->Fire();
        EXPECT_EQ(run.get(), 0);
    }
}

TEST_F(CallControlTest, TransferDialsTheCallingIdentityOnlyAsFarAsItIsGiven)
{
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", PoolOf()}, {u"WaitTransferCompletion", Variant(false)}});
    struct Case {
        std::vector<std::pair<const char16_t*, Variant>> given;
        const char* dialled;
    };
    // The parts are joined by '=' and told apart by position, so the chain ends at the first one
    // missing. In the second case the called name is given without a caller name and is dropped:
    // "300=100". The number 100 is dialled as text.
    const Case cases[] = {
        {{}, "300"},
        {{{u"CallerID", Variant(std::int32_t{100})}, {u"CalledIDName", Variant(u"Desk")}}, "300=100"},
        {{{u"CallerID", Variant(u"100")}, {u"CallerIDName", Variant(u"Ivan")}}, "300=100=Ivan"},
        {{{u"CallerID", Variant(u"100")}, {u"CallerIDName", Variant(u"Ivan")}, {u"CalledIDName", Variant(u"Desk")}},
         "300=100=Ivan=Desk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialled);
        Session s;
        s.Param(u"DestinationAddress", Variant(u"300"));
        for (auto& [name, value] : c.given) s.Param(name, value);
        EXPECT_EQ(s.Run(transfer.Runner()), 0);
        EXPECT_EQ(s.context->Line().Calls().back().destination, c.dialled);
        // Compared as a whole list, so the call information must be set before the transfer is
        // requested.
        EXPECT_EQ(s.call->Requests(), (Strings{"CallInfoLong 11=4", "Transfer"}));
        EXPECT_FALSE(Fired(s.context->Line().Calls().back().stop.Get())); // its session goes on
    }
}

TEST_F(CallControlTest, TransferPassesOnAllButTheFourAndAddsTheOriginCall)
{
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", PoolOf()}, {u"WaitTransferCompletion", Variant(false)}});
    Session s;
    // Each name gets the same text, so what arrives depends on the name alone.
    for (const char16_t* name : {u"DestinationAddress", u"CallerID", u"CallerIDName", u"CalledIDName", u"ExtendedError",
                                 u"Note"})
        s.Param(name, Variant(u"1"));
    s.Param(u"CallTreatment", Variant(std::int32_t{2}));
    EXPECT_EQ(s.Run(transfer.Runner()), 0);
    // The treatment is applied to the call being transferred, which is why it is not among the
    // parameters passed on.
    EXPECT_EQ(s.call->Info(Tel::CIL_CALLTREATMENT), 2);
    IDispatchEx* passed = s.context->Line().Calls().back().params.Get();
    // CalledIDName is passed on although it can be part of the dialled text too; the other two
    // identity parts are not.
    for (const char16_t* name : {u"CalledIDName", u"ExtendedError", u"Note"})
        EXPECT_EQ(GetByName(passed, Bstr(name)), Variant(u"1")) << Bstr(name).Utf8();
    for (const char16_t* name : {u"DestinationAddress", u"CallerID", u"CallerIDName", u"CallTreatment"})
        EXPECT_TRUE(GetByName(passed, Bstr(name)).IsEmpty()) << Bstr(name).Utf8();
    // Added by the block: it lets the consultation session reach the call that is being
    // transferred.
    EXPECT_TRUE(SameObject(GetByName(passed, Bstr(u"OriginCall")).Dispatch(), s.call->Info()));
}

TEST_F(CallControlTest, ATransferWhoseConsultationFailedReportsBusyOrUnavailable)
{
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", PoolOf()}, {u"WaitTransferCompletion", Variant(false)}});
    struct Case {
        const char* name;
        std::optional<std::int32_t> cause; // nullopt: none comes within the five seconds
        std::int32_t level, branch;
        Tel::CALL_STATE callState;
    };
    // The cause replaces the connect result when the branch is chosen. Cause 2 gives 4 at level 2
    // and 1 at level 0; cause 21 gives 2. When no cause comes, the result at level 1 is 2 as well.
    const Case cases[] = {
        {"busy, level 2", 2, 2, 4, Tel::CS_CONNECTED},
        {"busy, level 0", 2, 0, 1, Tel::CS_CONNECTED},
        {"rejected, level 2", 21, 2, 2, Tel::CS_CONNECTED},
        {"no cause, level 1", std::nullopt, 1, 2, Tel::CS_CONNECTED},
        {"busy while held: taken back first", 2, 2, 4, Tel::CS_HOLD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(CFakeCall::Make(u"L", c.callState));
        // The held call has to report that it is connected again, as the real state change would
        // after the unhold.
        s.call->OnRequest("Unhold", Platform::S_OK, {Tel::CS_CONNECTED});
        // The consultation call is already disconnected when it is handed out, which sends the
        // block to wait for a cause.
        s.context->Line().Queue(CFakeCall::Make(u"L", Tel::CS_DISCONNECTED));
        s.Param(u"ExtendedError", Variant(c.level));
        auto run = s.Start(transfer.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        auto consult = s.context->Line().Calls().back();
        if (c.cause) {
            // The cause is stored before its event fires, because the event wakes the block and
            // the value must be there to read.
            PutByName(consult.session.Get(), Bstr(u"DisconnectionCause"), Variant(*c.cause));
            Variant event = GetByName(consult.session.Get(), Bstr(u"DisconnectionCauseEvent"));
            ComPtr<IEventObject> fire;
            ASSERT_EQ(event.Dispatch()->QueryInterface(IEventObject::iid, fire.PutVoid()), Platform::S_OK);
            fire->Fire();
        } else {
            // Exactly the time the block allows for a cause; the run then ends without one.
            clock.advance(std::chrono::milliseconds(5000));
        }
        EXPECT_EQ(run.get(), c.branch);
        const Strings unheld{"CallInfoLong 11=4", "Transfer", "Unhold"};
        const Strings plain{"CallInfoLong 11=4", "Transfer"};
        // Only the held call is taken back, and only after the transfer was tried; a connected one
        // needs no further request.
        EXPECT_EQ(s.call->Requests(), c.callState == Tel::CS_HOLD ? unheld : plain);
        EXPECT_EQ(s.context->AllSinks(), 0u);
    }
}

TEST_F(CallControlTest, TransferWaitingForCompletionStaysUntilEitherSessionEnds)
{
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", PoolOf()}, {u"WaitTransferCompletion", Variant(true)}});
    for (bool ownStop : {true, false}) {
        Session s;
        auto run = s.Start(transfer.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        auto consult = s.context->Line().Calls().back();
        if (ownStop) s.stop->Fire(); // relayed to the consultation session
        else consult.stop->Fire();
        // Both ends give 0: the transfer had gone through, and the wait only kept the session
        // alive.
        EXPECT_EQ(run.get(), 0);
        EXPECT_TRUE(Fired(consult.stop.Get()));
    }
    Session refused;
    refused.call->OnRequest("Transfer", static_cast<HRESULT>(0x80040044));
    refused.Param(u"ExtendedError", Variant(std::int32_t{2}));
    // A refused transfer returns at once even in the waiting configuration. 0x80040044 at level 2
    // gives 5, as in CallResultBranch.
    EXPECT_EQ(refused.Run(transfer.Runner()), 5);
}

} // namespace
} // namespace KELvo::CallControl::Tests
