// The place-call block as the manager makes it, over stand-ins of the distribution, the
// request, the handler's lines and the address translator, with the suite's user directory
// for the system user and the fake locator for the agents: the dialling rights, the bounded
// wait for a free line on the virtual clock, the dial string, the new session on the placed
// call, the trustees, the single-attempt session and the connect's refusals.
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictiveDistribution.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/StandInAgentSession.h"

#include <gtest/gtest.h>

#include <future>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
namespace Reg = Platform::Registry;
namespace Tel = Platform::Telephony;


// A multidial session that notes the states reported to it.
class CMultidialRecorder final
    : public Platform::ComObject<CMultidialRecorder, Platform::DispatchImpl<IMultidialSession>> {
public:
    explicit CMultidialRecorder(std::shared_ptr<CNotes> notes) : notes_(std::move(notes)) {}
    // Writes the state's name rather than its number, so a test can expect "Multidial No Free
    // Lines" whatever id the state was registered with.
    HRESULT ChangeRequestState(std::int32_t state) override
    {
        notes_->Note("Multidial " + Bstr(OutboundStateName(state)).Utf8());
        return Platform::S_OK;
    }
    // Of this interface only the state report does anything; the other three answer E_NOTIMPL and
    // leave their arguments untouched.
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SetSessionCallBack(IMultidialSessionCallBack*) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack*) override { return Platform::E_NOTIMPL; }

private:
    std::shared_ptr<CNotes> notes_;
};

// Accepts every notification and keeps nothing. The tests use it for its identity alone: as the
// monitor that must reach the new session, and as the object inside the scenario pool.
class CMonitorStandIn final : public Platform::ComObject<CMonitorStandIn, Acd::IACDSessionHandlerNotification> {
public:
    HRESULT OnAction(std::int32_t, const Bstr&, const Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }
};

// The object a member holds, as its identity.
ComPtr<Platform::IUnknown> ObjectOf(const Variant& value)
{
    // Members may hold an object as VT_UNKNOWN or VT_DISPATCH, so both are brought to VT_UNKNOWN
    // before they are compared. A value that cannot be converted, such as a string, gives nullptr,
    // and the comparison with a real object then fails.
    Variant out;
    if (Platform::FAILED(Platform::ChangeType(out, value, Platform::VT_UNKNOWN))) return nullptr;
    return ComPtr<Platform::IUnknown>(out.Unknown());
}

// The parameter is a plain IUnknown, so a caller whose object has several interfaces first casts
// to one of them to make the conversion unambiguous.
Variant Object(Platform::IUnknown* object) { return Variant(object); }

// Same as Object, but the value is typed VT_DISPATCH, the form in which the monitoring call is put
// into the session.
Variant Dispatch(Platform::IUnknown* object)
{
    Variant out;
    Check(Platform::ChangeType(out, Variant(object), Platform::VT_DISPATCH));
    return out;
}

class PlaceCallTest : public NumberCheckServices {
protected:
    void SetUp() override
    {
        // The base comes first: the module registration and the outbound key written below rely on
        // the services it sets up.
        NumberCheckServices::SetUp();
        // Registered in the directory's state root, which the case runs in.
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        session = CreateContextObject();
        params = CreateContextObject();
        stop = CreateEventObject();
        // The stand-alone session's events are retried on the process's timers: made on the
        // real clock, they outlive the case's virtual one.
        KELvo::Acd::ProcessTimers();
        // The module keeps a bare pointer to this fixture's clock, so TearDown has to take it back
        // before the fixture is destroyed.
        KELvo::SetModuleClock(&clock);
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        for (const auto& [name, id] : connection->states) {
            distribution->names[id] = Bstr(name).Utf8();
            customer->stateNames[id] = Bstr(name).Utf8();
        }
        customer->queue = ComPtr<IACDQueue>(queue.Get());
        // Empty means that the ordinary run waits for a free line; tests that want an immediate
        // end set it to true.
        customer->properties[u"DoNotWaitFreeLine"] = Variant();
        customer->properties[u"PhoneNumber"] = Variant(u"5550100");
        // The agent id is tied to a different user id through the locator entry below, so a test
        // can tell whether the block passed on the agent's id or the user's.
        agent->agentId = Bstr(u"agent7");
        agentSession->agent = agent;
        distribution->agentSession = ComPtr<Acd::IACDAgentSession>(agentSession.Get());
        KELvo::LmUserInfo info;
        info.strUserId = Bstr(u"user-of-agent7");
        info.strLogonName = Bstr(u"agent7");
        locator.AddUser(info);
        // The only line the handler knows; a run that names any other line must fail.
        lines->Add(u"Trunk1", line);
        ASSERT_EQ(counters.Open(), Platform::S_OK);
        // By default the wait lasts up to 30 seconds with a retry each second, all of it in
        // virtual time.
        Settings(30000, 1000);
    }
    void TearDown() override
    {
        // The contexts and the event are let go while the clock and the base services still stand,
        // since releasing them may release objects the block left in them.
        session = nullptr;
        params = nullptr;
        stop = nullptr;
        KELvo::SetModuleClock(nullptr);
        NumberCheckServices::TearDown();
    }
    // Both values are in milliseconds. Tests call this before they make the block, so the values
    // are already in place whenever the block reads them.
    void Settings(std::uint32_t checkTime, std::uint32_t period)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
        ASSERT_EQ(key.SetDword("NoFreeLinesCheckTime", checkTime), 0);
        ASSERT_EQ(key.SetDword("NoFreeLinesCheckPeriod", period), 0);
    }
    // Makes a newly loaded block over the three services it is given. Each case makes its own, so
    // nothing a block keeps can pass from one case to the next.
    std::unique_ptr<::Testing::BlockHarness<CPlaceCall>> Block()
    {
        // The pool made here has no other owner once the statement ends; the returned Variant
        // keeps it alive. The line provider and the translator are reached through such a pool,
        // while the scenario is already one and is passed as it is.
        auto pool = [](Platform::IUnknown* object) {
            return Variant(static_cast<Platform::IDispatch*>(CPoolStandIn::Make(ComPtr<Platform::IUnknown>(object)).Get()));
        };
        auto block = std::make_unique<::Testing::BlockHarness<CPlaceCall>>(std::map<std::u16string, Variant>{
            {u"ServiceBlock", Variant(static_cast<Platform::IDispatch*>(scenario.Get()))},
            {u"CallEventHub", pool(static_cast<Platform::IDispatch*>(lines.Get()))},
            {u"AddressTranslator", pool(static_cast<ISwitchboardAddressTranslator2*>(translator.Get()))},
        });
        EXPECT_EQ(block->loaded, Platform::S_OK);
        return block;
    }
    // The parameters and members of an ordinary run; a test changes them before Run.
    void Prepare(bool withMultidial = true)
    {
        // Everything is put again on every call because the contexts are shared by a test's cases
        // and a run takes Distribution out of the parameters. A second run without Prepare would
        // lack it.
        Put(params, u"DestinationAddress", Variant(u"5550100"));
        Put(params, u"LineName", Variant(u"Trunk1"));
        Put(params, u"Distribution", Object(static_cast<Platform::IDispatch*>(distribution.Get())));
        // Passing false only leaves the member unset; it does not remove one put earlier. A test
        // therefore should not call Prepare(true) and then Prepare(false) on the same parameters.
        if (withMultidial) Put(params, u"MultidialSession", Object(static_cast<Platform::IDispatch*>(multidial.Get())));
        Put(session, u"OutboundCallMonitor", Variant(static_cast<Platform::IUnknown*>(monitor.Get())));
        Put(session, u"OutboundRequest", Object(static_cast<Platform::IDispatch*>(request.Get())));
        Put(session, u"ApplicationData", Variant(u"campaign data"));
    }
    static void Put(const ComPtr<IDispatchEx>& bag, const char16_t* name, const Variant& value)
    {
        PutByName(bag.Get(), Bstr(name), value);
    }
    // The result is the number of the branch taken, 0 for a placed call and 1 for one that was
    // not, or a negative HRESULT when the block fails.
    HRESULT Run(::Testing::BlockHarness<CPlaceCall>& block)
    {
        return block.Runner()->Run(CreateContextObject().Get(), session.Get(), params.Get(), stop.Get());
    }
    // Takes the translator's lock because the waiting tests run the block on a second thread,
    // which adds to the same list.
    std::size_t Checks()
    {
        std::lock_guard guard(translator->lock);
        return translator->asked.size();
    }
    // Moves the clock a period at a time until the run returns.
    HRESULT FinishByClock(std::future<HRESULT>& run)
    {
        // Polls without blocking, then moves the clock and gives the run a chance to act on it.
        // The wait for two further readings is limited to 200 ms of real time, because the run may
        // end on this very step and read the clock no more; the loop then finds it ready.
        while (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            const auto seen = clock.readings();
            clock.advance(std::chrono::milliseconds(1000));
            clock.waitForReadings(seen + 2, std::chrono::milliseconds(200));
        }
        return run.get();
    }

    ::Testing::VirtualClock clock;
    ::Testing::FakeLocator locator;
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue = CQueueStandIn::Make(notes);
    ComPtr<CCustomerSessionStandIn> customer = CCustomerSessionStandIn::Make(notes);
    ComPtr<CDistributionStandIn> distribution = CDistributionStandIn::Make(customer, notes);
    ComPtr<::Testing::StandInAgent> agent = ::Testing::StandInAgent::Make();
    ComPtr<::Testing::StandInAgentSession> agentSession = ::Testing::StandInAgentSession::Make();
    ComPtr<CRequestStandIn> request = CRequestStandIn::Make(notes);
    ComPtr<CMonitorStandIn> monitor = CMonitorStandIn::Make();
    ComPtr<CMultidialRecorder> multidial = CMultidialRecorder::Make(notes);
    ComPtr<CPoolStandIn> scenario = CPoolStandIn::Make(ComPtr<Platform::IUnknown>(CMonitorStandIn::Make().Get()));
    ComPtr<::Testing::CFakeLineAccessProvider> lines = ::Testing::CFakeLineAccessProvider::Make();
    ComPtr<::Testing::CFakeLineAccess> line = ::Testing::CFakeLineAccess::Make();
    COutboundCounters counters;
    // Left null here and created by SetUp, after the base services are up.
    ComPtr<IDispatchEx> session, params;
    ComPtr<IEventObject> stop;
};

TEST(DialAddressTest, FieldsAppendWhileTheOnesBeforeArePresent)
{
    struct Case {
        // The parts are joined with "=" after the line's own "555". The first missing part ends
        // the address, so in the first case the empty name also drops the called name "X" and
        // leaves "555=123".
        const char16_t *number, *name, *called, *address;
    } cases[] = {
        {u"123", u"", u"X", u"555=123"},
        {u"123", u"Ann", u"X", u"555=123=Ann=X"},
        {u"123", u"Ann", u"", u"555=123=Ann"},
        {u"", u"Ann", u"X", u"555"},
        // The separator inside a field ends the address there.
        {u"123", u"A=nn", u"X", u"555=123"},
        {u"1=23", u"Ann", u"X", u"555"},
        {u"123", u"Ann", u"X=", u"555=123=Ann"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComposeDialAddress(Bstr(u"555"), Bstr(c.number), Bstr(c.name), Bstr(c.called)).View(),
                  std::u16string_view(c.address));
}

// The translator's answer is a set of bits: 4 is an invalid address, 16 a forbidden one and 32
// busy lines. With 4 | 32 both are set and the address error must win, so the request is closed
// and not kept for a free line.
TEST_F(PlaceCallTest, NumbersThatAreNotDialled)
{
    // Each ends at once with branch 1 and the request's state reported to the multidial session.
    struct Case {
        const char* what;
        std::int32_t rating; // -1: the translator fails
        bool doNotWait;
        std::uint32_t checkTime;
        // Address errors and forbidden numbers close the request; busy lines mark it unloadable
        // instead. The state report comes first in both.
        std::vector<std::string> notes;
        bool noFreeLine;
    } cases[] = {
        {"invalid address", 4, false, 30000, {"Multidial Address Error", "Close"}, false},
        {"failing rights check", -1, false, 30000, {"Multidial Address Error", "Close"}, false},
        {"forbidden", 16, false, 30000, {"Multidial Outbound Dialing Forbidden", "Close"}, false},
        {"invalid wins over busy", 4 | 32, false, 30000, {"Multidial Address Error", "Close"}, false},
        {"busy, do not wait", 32, true, 30000, {"Multidial No Free Lines", "Unloadable true"}, true},
        {"busy, check time 0", 32, false, 0, {"Multidial No Free Lines", "Unloadable true"}, true},
    };
    for (const Case& c : cases) {
        Settings(c.checkTime, 1000);
        // Both tables are emptied so that the failing number of one case does not decide the next.
        translator->ratings.clear();
        translator->failing.clear();
        if (c.rating < 0) translator->failing.insert(u"5550100");
        else translator->ratings[u"5550100"] = c.rating;
        customer->properties[u"DoNotWaitFreeLine"] = c.doNotWait ? Variant(true) : Variant();
        notes->Clear();
        // The list of checks and the counter grow over the cases, so the values before the run are
        // kept and only the difference is tested.
        const std::size_t asked = Checks();
        const std::uint32_t given = counters.Value(kNoFreeLineCounter);
        auto block = Block();
        Prepare();
        EXPECT_EQ(Run(*block), 1) << c.what;
        EXPECT_EQ(notes->Lines(), c.notes) << c.what;
        // One check exactly: neither a refusal nor a busy line that may not be waited for leads to
        // a retry.
        EXPECT_EQ(Checks() - asked, 1u) << c.what;
        EXPECT_EQ(counters.Value(kNoFreeLineCounter) - given, c.noFreeLine ? 1u : 0u) << c.what;
        EXPECT_TRUE(line->Calls().empty()) << c.what;
        // The block takes the distribution out of the parameters even when nothing is dialled.
        EXPECT_TRUE(GetByName(params.Get(), Bstr(u"Distribution")).IsEmpty()) << c.what;
    }
}

TEST_F(PlaceCallTest, BusyLinesAreWaitedForABoundedTime)
{
    // The rights are checked before every retry; a period of 0 is taken as 100 ms.
    struct Case {
        // The expected count is the first check plus one for each period begun within the check
        // time: 3000/1000 gives 1 + 3, 2500/1000 rounds up to the same 4, 300 with a period of 0
        // gives 1 + 300/100, and 1000/1000 gives 2.
        std::uint32_t checkTime, period;
        std::size_t checks;
    } cases[] = {{3000, 1000, 4}, {2500, 1000, 4}, {300, 0, 4}, {1000, 1000, 2}};
    // The number stays busy throughout, so only the time limit can end the run.
    translator->ratings[u"5550100"] = 32;
    for (const Case& c : cases) {
        Settings(c.checkTime, c.period);
        notes->Clear();
        const std::size_t asked = Checks();
        const std::uint32_t given = counters.Value(kNoFreeLineCounter);
        auto block = Block();
        Prepare();
        // The run blocks on the virtual clock, so it needs a thread of its own while this one
        // moves the time.
        auto run = std::async(std::launch::async, [&] { return Run(*block); });
        // Further readings of the clock show that the run has got as far as its wait, before the
        // test starts to move the time.
        ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
        EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it waits";
        EXPECT_EQ(FinishByClock(run), 1);
        EXPECT_EQ(Checks() - asked, c.checks) << c.checkTime << "/" << c.period;
        // However many checks were made, the state is reported and the counter raised once, at the
        // end of the wait.
        EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"Multidial No Free Lines", "Unloadable true"}));
        EXPECT_EQ(counters.Value(kNoFreeLineCounter) - given, 1u);
    }
}

// The clock is never advanced here, so only the stop event can end the wait. The outcome is that
// of an expired wait, with no further check of the rights.
TEST_F(PlaceCallTest, TheSessionsStopEndsTheWait)
{
    translator->ratings[u"5550100"] = 32;
    auto block = Block();
    Prepare();
    auto run = std::async(std::launch::async, [&] { return Run(*block); });
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    ASSERT_EQ(stop->Fire(), Platform::S_OK);
    ASSERT_EQ(run.wait_for(::Testing::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), 1);
    EXPECT_EQ(Checks(), 1u);
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"Multidial No Free Lines", "Unloadable true"}));
}

TEST_F(PlaceCallTest, PlacedCallCarriesTheRequestOn)
{
    auto block = Block();
    Prepare();
    Put(params, u"CallerID", Variant(u"123"));
    Put(params, u"CallerIDName", Variant(u""));
    // The empty caller name before it ends the dial string, so this "X" must not appear and the
    // destination is "5550100=123".
    Put(params, u"CalledIDName", Variant(u"X"));
    Put(session, u"AgentConnectionType", Variant(std::int32_t(1)));
    // An agent's call already connected, to be handed on to the new session as it is.
    auto monitoring = ::Testing::CFakeCall::Make(u"Agent", Tel::CS_CONNECTED);
    Put(session, u"MonitoringCall", Dispatch(static_cast<Tel::ITBasicCallControl*>(monitoring.Get())));
    const std::uint32_t placed = counters.Value(kPlacedCallsCounter);
    EXPECT_EQ(Run(*block), 0);

    auto calls = line->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].destination, "5550100=123");
    // The placed call is given the scenario pool itself, not the object inside it.
    EXPECT_TRUE(SameObject(calls[0].pool.Get(), scenario.Get()));
    EXPECT_EQ(counters.Value(kPlacedCallsCounter) - placed, 1u);
    EXPECT_EQ(calls[0].call->Requests(), (std::vector<std::string>{"Connect"}));
    EXPECT_TRUE(GetByName(params.Get(), Bstr(u"Distribution")).IsEmpty());

    // Reads from the session made for the placed call, not from the one the block ran in.
    auto member = [&](const char16_t* name) { return GetByName(calls[0].session.Get(), Bstr(name)); };
    // The bare number, without the caller id that was added to the dialled destination.
    EXPECT_EQ(member(u"DialingPhoneNumber").Str().View(), u"5550100");
    EXPECT_EQ(member(u"ApplicationData").Str().View(), u"campaign data");
    EXPECT_EQ(member(u"AgentConnectionType").I4(), 1);
    EXPECT_TRUE(SameObject(ObjectOf(member(u"OutboundRequest")).Get(), static_cast<Platform::IDispatch*>(request.Get())));
    EXPECT_TRUE(SameObject(ObjectOf(member(u"OutboundCallMonitor")).Get(), monitor.Get()));
    // This one was a parameter of the block and becomes a member of the new session.
    EXPECT_TRUE(SameObject(ObjectOf(member(u"MultidialSession")).Get(), static_cast<Platform::IDispatch*>(multidial.Get())));
    EXPECT_TRUE(SameObject(ObjectOf(member(u"MonitoringCall")).Get(), static_cast<Tel::ITBasicCallControl*>(monitoring.Get())));
    // The test did not put this member in; only its type is checked.
    EXPECT_EQ(member(u"DisconnectionCauseEvent").Type(), Platform::VT_DISPATCH);
    // The distribution moves from the block's parameters to those of the placed call.
    EXPECT_TRUE(SameObject(ObjectOf(GetByName(calls[0].params.Get(), Bstr(u"Distribution"))).Get(),
                           static_cast<Platform::IDispatch*>(distribution.Get())));
}

// A predictive attempt is counted until the placed call's context goes, not when its
// distribution does: an answered call that waits for an agent is still waiting then.
TEST_F(PlaceCallTest, ThePlacedCallsContextKeepsAPredictiveAttemptCounted)
{
    // Notes how an attempt ends, in order. Dialling is left out of the list because the test is
    // about the connection and the release.
    struct CReleases final : IPredictiveAttempts {
        std::vector<std::string> seen;
        void AttemptDialling(CPredictiveRequest*, const Bstr&, const Bstr&) override {}
        void AttemptConnected(CPredictiveRequest*, const Bstr&, const Bstr&) override { seen.push_back("answered"); }
        void AttemptFailed(CPredictiveRequest*, const Bstr&, const Bstr&, bool) override { seen.push_back("failed"); }
        void AttemptReleased(const Bstr& id, const Bstr&, bool) override { seen.push_back("released " + id.Utf8()); }
    };
    auto pacing = std::make_shared<CReleases>();
    CPredictiveRequest attempt;
    attempt.session = ComPtr<IACDCustomerSession>(customer.Get());
    attempt.requestId = Bstr(u"R1");
    attempt.campaignId = Bstr(u"C1");
    auto block = Block();
    Prepare();
    {
        // The scope drops the test's own reference, so that afterwards the distribution lives only
        // through the parameters it was put in.
        ComPtr<Acd::IACDDistribution> predictive =
            CreatePredictiveDistribution(pacing, &attempt, ComPtr<Acd::IACDAgentSession>(agentSession.Get()));
        Put(params, u"Distribution", Object(static_cast<Platform::IDispatch*>(predictive.Get())));
        // Going online is what reports the attempt as answered, the first entry expected below.
        EXPECT_EQ(predictive->ChangeState(OutboundStates().Id(u"Online")), Platform::S_OK);
    }
    EXPECT_EQ(Run(*block), 0);
    auto calls = line->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The distribution goes with the call's parameters; the attempt stays with its context.
    PutByName(calls[0].params.Get(), Bstr(u"Distribution"), Variant());
    // The distribution's reference is gone by now, yet no release has been reported.
    EXPECT_EQ(pacing->seen, (std::vector<std::string>{"answered"}));
    ASSERT_FALSE(GetByName(calls[0].session.Get(), Bstr(kPredictiveAttemptMember)).IsEmpty());
    // Clearing the member stands for the end of the call's context and gives the attempt back.
    PutByName(calls[0].session.Get(), Bstr(kPredictiveAttemptMember), Variant());
    EXPECT_EQ(pacing->seen, (std::vector<std::string>{"answered", "released R1"}));
}

// Another distribution leaves the context as it was.
TEST_F(PlaceCallTest, OnlyAPredictiveAttemptIsKeptByTheContext)
{
    auto block = Block();
    Prepare();
    EXPECT_EQ(Run(*block), 0);
    auto calls = line->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(GetByName(calls[0].session.Get(), Bstr(kPredictiveAttemptMember)).IsEmpty());
}

TEST_F(PlaceCallTest, RightsAreThoseTheNumberWasCheckedAgainst)
{
    // A personal queue's request is dialled as the agent's user, any other as the system
    // user; an agent the locator does not know leaves the trustee empty.
    struct Case {
        // The second case keeps the known agent but an ordinary queue, which shows that the queue
        // decides and not the presence of an agent.
        bool personal;
        const char16_t* agentId;
        std::string trustee;
    } cases[] = {
        {true, u"agent7", "user-of-agent7"},
        {false, u"agent7", Bstr(systemSid).Utf8()},
        {true, u"stranger", ""},
    };
    for (const Case& c : cases) {
        queue->personal = c.personal;
        agent->agentId = Bstr(c.agentId);
        {
            // The lock is held only for the clearing, since the run that follows adds to the same
            // list.
            std::lock_guard guard(translator->lock);
            translator->asked.clear();
        }
        auto block = Block();
        Prepare();
        EXPECT_EQ(Run(*block), 0);
        std::lock_guard guard(translator->lock);
        // Each entry is the trustee, a space and the number, so an unknown agent gives " 5550100";
        // the call is still placed.
        EXPECT_EQ(translator->asked, (std::vector<std::string>{c.trustee + " 5550100"}));
    }
}

TEST_F(PlaceCallTest, WithoutAMultidialSessionTheAttemptIsBookedAlone)
{
    // The single-attempt session is the distribution's control while it dials, changes the
    // distribution's state, books an attempt that has a result and lets the distribution go
    // before the block ends the request.
    struct Case {
        const char* what;
        std::int32_t rating;
        bool booked;
        std::vector<std::string> notes; // without the booking's own
    } cases[] = {
        {"invalid address", 4, true, {"SetControl", "ChangeState Address Error", "RemoveControl", "Close"}},
        {"forbidden", 16, false, {"SetControl", "ChangeState Outbound Dialing Forbidden", "RemoveControl", "Close"}},
        {"busy, do not wait", 32, false, {"SetControl", "ChangeState No Free Lines", "RemoveControl", "Unloadable true"}},
    };
    for (const Case& c : cases) {
        translator->ratings[u"5550100"] = c.rating;
        // Makes the busy case end at once; the other two cases do not depend on it.
        customer->properties[u"DoNotWaitFreeLine"] = Variant(true);
        // Removes what a booking stored, or the first case would make the later ones look booked.
        customer->properties.erase(u"AttemptsData");
        notes->Clear();
        auto block = Block();
        Prepare(false);
        EXPECT_EQ(Run(*block), 1) << c.what;
        EXPECT_TRUE(distribution->controls.empty()) << c.what;
        // Attempt data and a next attempt date must appear together or not at all: for the invalid
        // address, but not for a forbidden number or busy lines.
        EXPECT_EQ(!customer->Get(u"AttemptsData").IsEmpty(), c.booked) << c.what;
        EXPECT_EQ(notes->Has("NextAttemptDate"), c.booked) << c.what;
        // Keeps only the steps whose order matters here, because a booking adds notes of its own
        // between them.
        std::vector<std::string> seen;
        for (const std::string& line : notes->Lines())
            if (line == "SetControl" || line == "RemoveControl" || line == "Close" || line == "Unloadable true" ||
                line.rfind("ChangeState ", 0) == 0)
                seen.push_back(line);
        if (c.booked) std::erase(seen, "Unloadable true"); // the booking's: redialled later
        EXPECT_EQ(seen, c.notes) << c.what;
    }
    // Placed: the session goes with the call's session, still the distribution's control,
    // until the call's session lets it go.
    translator->ratings.clear();
    notes->Clear();
    auto block = Block();
    Prepare(false);
    EXPECT_EQ(Run(*block), 0);
    auto calls = line->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Unlike the refused cases, the control is still set after the run has returned.
    EXPECT_EQ(distribution->controls.size(), 1u);
    EXPECT_FALSE(GetByName(calls[0].session.Get(), Bstr(u"MultidialSession")).IsEmpty());
    // Dropping the member releases the session, which then removes itself from the distribution.
    PutByName(calls[0].session.Get(), Bstr(u"MultidialSession"), Variant());
    EXPECT_TRUE(distribution->controls.empty());
    EXPECT_EQ(notes->Lines().back(), "RemoveControl");
}

// The first two codes count as a bad address: the run takes branch 1 and the request is closed.
// The third comes back unchanged as the run's result, and nothing is noted. The state is noted as
// "State ...", not "Multidial ...", although Prepare supplies a multidial session.
TEST_F(PlaceCallTest, ConnectRefusals)
{
    struct Case {
        HRESULT refusal;
        HRESULT result;
        std::vector<std::string> notes;
    } cases[] = {
        {static_cast<HRESULT>(0x8004000C), 1, {"State Address Error", "Close"}},
        {static_cast<HRESULT>(0x8004000A), 1, {"State Address Error", "Close"}},
        {static_cast<HRESULT>(0x80040005), static_cast<HRESULT>(0x80040005), {}},
    };
    for (const Case& c : cases) {
        auto call = ::Testing::CFakeCall::Make(u"Placed", Tel::CS_IDLE);
        // The refusal is set before the call is queued on the line, so it is in place when the
        // block connects.
        call->OnRequest("Connect", c.refusal);
        line->Queue(call);
        notes->Clear();
        auto block = Block();
        Prepare();
        EXPECT_EQ(Run(*block), c.result);
        EXPECT_EQ(notes->Lines(), c.notes);
    }
}

TEST_F(PlaceCallTest, RequiredParametersAndMembers)
{
    struct Case {
        const char* what;
        // Tells which bag holds the name: true for the block's parameters, false for the session's
        // members.
        bool param;
        const char16_t* name;
    } cases[] = {
        {"no destination", true, u"DestinationAddress"}, {"no line", true, u"LineName"},
        {"no distribution", true, u"Distribution"},      {"no monitor", false, u"OutboundCallMonitor"},
        {"no request", false, u"OutboundRequest"},       {"no application data", false, u"ApplicationData"},
    };
    for (const Case& c : cases) {
        auto block = Block();
        Prepare();
        // One value is emptied after a full Prepare, so the failure can only come from that one.
        Put(c.param ? params : session, c.name, Variant());
        // Any failing HRESULT is negative, so the exact code is left open, but the line must not
        // have been used.
        EXPECT_LT(Run(*block), 0) << c.what;
        EXPECT_TRUE(line->Calls().empty()) << c.what;
    }
    // A line the handler does not have.
    auto block = Block();
    Prepare();
    // All else is in order here, and this case does fix the code.
    Put(params, u"LineName", Variant(u"Nowhere"));
    EXPECT_EQ(Run(*block), Platform::E_INVALIDARG);
}

} // namespace

} // namespace KELvo::Outbound::Tests
