// The multidial session of a request dialled once, over stand-ins of the distribution and the
// request: which states end the attempt and are booked, the handler's codes and events as the
// agent's desktop sees them, cancellation by either side, acceptance, a session let go while
// it dials, and a predictive attempt's distribution that takes no control.
#include "Components/Acd/Common/AttemptHistory.h"
#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictiveDistribution.h"
#include "Components/Acd/Outbound/OutDialer/SingleAttemptSession.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;

std::int32_t State(const char16_t* name) { return OutboundStates().Id(name); }

// The session's callback: each call noted, with its thread.
class CCallbackStandIn final
    : public ::Platform::ComObject<CCallbackStandIn, ::Platform::DispatchImpl<IMultidialSessionCallBack>> {
public:
    explicit CCallbackStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> thread{};
    HRESULT OnSessionCancelled() override
    {
        // Stored before the count goes up, so whoever sees the new count also sees the thread of
        // that call.
        thread = std::this_thread::get_id();
        ++calls;
        notes->Note("OnSessionCancelled");
        return Platform::S_OK;
    }
};

// The request's handler: what its session sink is told.
class CRequestHandlerStandIn final
    : public ::Platform::ComObject<CRequestHandlerStandIn, Acd::IACDSessionHandlerNotification, Acd::IACDSessionNotification> {
public:
    explicit CRequestHandlerStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    // Accepted without a note, as are the other empty methods here, so these calls do not disturb
    // the tests that compare the whole list of notes.
    HRESULT OnAction(std::int32_t, const Bstr&, const Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }
    // The note holds cookie, action, variant type and value. "OnActionResult 0
    // SetAvailableForDistribution 2:0" is cookie 0 with a 16-bit integer (type 2) of value 0; the
    // tests match this text exactly.
    HRESULT OnActionResult(std::int32_t cookie, const Bstr& action, const Variant& value) override
    {
        notes->Note("OnActionResult " + std::to_string(cookie) + " " + action.Utf8() + " " +
                    std::to_string(value.Type()) + ":" + std::to_string(value.I2()));
        return Platform::S_OK;
    }
    HRESULT OnStateChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnInitializationFinished() override { return Platform::S_OK; }
};

// A subscriber of the handler's events.
class CEventsStandIn final : public ::Platform::ComObject<CEventsStandIn, Acd::IOutboundDialEvents> {
public:
    using Event = std::tuple<std::int32_t, std::int32_t, std::int32_t>; // code, seconds, flags
    // May run on another thread than the test's, hence the lock here and in Events().
    HRESULT OnStateChanged(std::int32_t code, std::int32_t seconds, std::int32_t flags) override
    {
        std::lock_guard guard(lock_);
        events_.emplace_back(code, seconds, flags);
        return Platform::S_OK;
    }
    // Returns a copy made under the lock, so the caller can index it while further events arrive.
    std::vector<Event> Events() const
    {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

class SingleAttemptSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connection = CConnectionStandIn::Make();
        // Must come before any call of State, which looks the names up in this registration.
        OutboundStates().Register(connection.Get());
        queue = CQueueStandIn::Make(notes);
        customer = CCustomerSessionStandIn::Make(notes);
        customer->queue = ComPtr<IACDQueue>(queue.Get());
        // One number is the default. With no second number to move on to, a booked attempt is
        // either redialled later or ends the request.
        customer->properties[u"PhoneNumber"] = Variant(u"5550100");
        distribution = CDistributionStandIn::Make(customer, notes);
        for (const auto& [name, id] : connection->states) {
            distribution->names[id] = Bstr(name).Utf8();
            customer->stateNames[id] = Bstr(name).Utf8();
        }
        request = CRequestStandIn::Make(notes);
    }
    // Creating the session already puts its control on the distribution, which is noted as
    // "SetControl". Set up properties and the queue before calling this.
    ComPtr<IMultidialSession> Session(bool closeOnCancel = true)
    {
        return CreateSingleAttemptSession(ComPtr<IACDDistribution>(distribution.Get()),
                                          ComPtr<ZEZOutboundCampaignRequest>(request.Get()),
                                          ComPtr<Acd::IACDSessionHandlerNotification>(handler.Get()), closeOnCancel);
    }
    // The handler, reached as the agent's desktop reaches it: the distribution's control.
    ComPtr<Acd::IOutboundDialControl> Handler()
    {
        ComPtr<Acd::IOutboundDialControl> control;
        // Works only while the attempt holds the distribution. A function that returns a value
        // cannot use ASSERT, so a wrong count is recorded as a failure and a null pointer
        // returned, which callers check before going on.
        if (distribution->controls.size() != 1) {
            ADD_FAILURE() << distribution->controls.size() << " controls on the distribution";
            return control;
        }
        EXPECT_EQ(distribution->controls[0]->QueryInterface(Acd::IOutboundDialControl::iid, control.PutVoid()),
                  Platform::S_OK);
        return control;
    }
    // Reads the current code and checks on the way what holds for each code seen here: no names,
    // one party, and the flag 0x80000 with code 5 and no other.
    static std::int32_t Code(Acd::IOutboundDialControl* handler, std::u16string* numbers = nullptr)
    {
        // Starting values that no answer should leave in place: an output the handler did not
        // write stays -1 or "x" and fails the checks.
        std::int32_t code = -1, parties = -1, flags = -1;
        Bstr text, names(u"x");
        EXPECT_EQ(handler->GetCallInfo(&code, &text, &names, &parties, &flags), Platform::S_OK);
        EXPECT_TRUE(names.IsNull());
        EXPECT_EQ(parties, 1);
        EXPECT_EQ(flags, code == 5 ? 0x80000 : 0);
        if (numbers) *numbers = std::u16string(text.View());
        return code;
    }
    // Subscribes through the COM connection point, as an outside client would. The handler then
    // sends its current code as a first event, so tests expect one event before anything changes.
    static ComPtr<CEventsStandIn> Subscribe(Platform::IUnknown* handler)
    {
        auto events = CEventsStandIn::Make();
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(handler->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(Acd::IOutboundDialEvents::iid, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<Acd::IOutboundDialEvents*>(events.Get()), &cookie), Platform::S_OK);
        return events;
    }
    // The request's history as saved on its customer session.
    AttemptHistory Saved()
    {
        // Loaded afresh from the customer session on each call, so it shows what was really saved
        // and not what the session holds in memory.
        AttemptHistory history;
        history.LoadFromSession(customer.Get());
        return history;
    }

    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue;
    ComPtr<CCustomerSessionStandIn> customer;
    ComPtr<CDistributionStandIn> distribution;
    ComPtr<CRequestStandIn> request;
    // Built from notes, so it must stay declared after it: members are initialised in the order of
    // declaration.
    ComPtr<CRequestHandlerStandIn> handler = CRequestHandlerStandIn::Make(notes);
};

TEST_F(SingleAttemptSessionTest, StatesThatEndTheAttempt)
{
    // kRedialled: a next date is set and the request made unloadable. kClosed: the request is
    // closed. kLeft: nothing is booked and none of these steps is taken.
    enum After { kRedialled, kClosed, kLeft };
    struct Case {
        const char16_t* state;
        std::int32_t code;
        int booked; // the attempt result counted, -1 for none
        After after;
    } cases[] = {
        {u"Busy", 7, OCM_ATTEMPT_RESULT_BUSY, kRedialled},
        {u"No Answer", 6, OCM_ATTEMPT_RESULT_NOANSWER, kRedialled},
        {u"Address Error", 9, OCM_ATTEMPT_RESULT_ERROR, kRedialled},
        {u"Outbound Dialing Failure", 10, OCM_ATTEMPT_RESULT_ERROR, kRedialled},
        {u"Unknown Outbound Module Error", 10, OCM_ATTEMPT_RESULT_ERROR, kRedialled},
        // One fax attempt is all a campaign allows by default: the request ends, with the
        // attempt in its history.
        {u"Fax Tone Detected", 13, OCM_ATTEMPT_RESULT_FAX_DETECTED, kClosed},
        {u"Answering Machine Detected", 12, OCM_ATTEMPT_RESULT_ANSWERING_MACHINE_DETECTED, kRedialled},
        {u"Disconnected", 3, OCM_ATTEMPT_RESULT_DETECTION_ABANDONED, kRedialled},
        {u"Detection Abandoned", 14, OCM_ATTEMPT_RESULT_DETECTION_ABANDONED, kRedialled},
        {u"No Free Lines", 11, -1, kLeft},
        {u"Outbound Dialing Forbidden", 10, -1, kLeft},
    };
    for (const Case& c : cases) {
        const std::string name = Bstr(c.state).Utf8();
        SCOPED_TRACE(name);
        SetUp();
        // The list outlives SetUp, and the checks by index below need "SetControl" at place 0.
        notes->Clear();
        auto session = Session();
        auto control = Handler();
        ASSERT_TRUE(control);
        EXPECT_EQ(Code(control.Get()), 5);
        // A state on the way is the distribution's and ends nothing.
        ASSERT_EQ(session->ChangeRequestState(State(u"Dialing")), Platform::S_OK);
        EXPECT_EQ(distribution->controls.size(), 1u);
        ASSERT_EQ(session->ChangeRequestState(State(c.state)), Platform::S_OK);
        EXPECT_EQ(Code(control.Get()), c.code);
        EXPECT_TRUE(distribution->controls.empty());
        const std::vector<std::string> lines = notes->Lines();
        // Guards the indexing that follows. Four is the least possible: the control set, two
        // states, the control removed. Notes of the booking fall between the last two.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "SetControl");
        EXPECT_EQ(lines[1], "ChangeState Dialing");
        EXPECT_EQ(lines[2], "ChangeState " + name);
        EXPECT_EQ(lines.back(), "RemoveControl");
        const AttemptHistory saved = Saved();
        ASSERT_EQ(saved.records.size(), 1u);
        // Walks every result so that a wrong extra count is found too. With booked at -1 no index
        // matches, and all totals must be 0.
        for (int r = 0; r < kAttemptResults; ++r)
            EXPECT_EQ(saved.records[0].counts[static_cast<std::size_t>(r)].total,
                      r == c.booked ? 1u : 0u)
                << r;
        // Booked: the request's only number is redialled later or the request ends, and its
        // handler is told it is not available meanwhile.
        EXPECT_EQ(notes->Has("NextAttemptDate"), c.after == kRedialled);
        EXPECT_EQ(notes->Has("Unloadable true"), c.after == kRedialled);
        EXPECT_EQ(notes->Has("Close"), c.after == kClosed);
        // Sent for closed requests as well as redialled ones, so it goes with the booking and not
        // with the next date.
        EXPECT_EQ(notes->Has("OnActionResult 0 SetAvailableForDistribution 2:0"), c.after != kLeft);

        // Over: the dialling control shows no number, a later state reaches the request
        // itself, and a callback set now is told at once on its own thread.
        std::u16string numbers(u"x");
        Code(control.Get(), &numbers);
        EXPECT_EQ(numbers, u"");
        notes->Clear();
        // The note reads "State Online" and not "ChangeState Online": the call still succeeds, but
        // the distribution no longer hears of it.
        ASSERT_EQ(session->ChangeRequestState(State(u"Online")), Platform::S_OK);
        EXPECT_EQ(notes->Lines(), std::vector<std::string>{"State Online"});
        auto callback = CCallbackStandIn::Make(notes);
        ASSERT_EQ(session->SetSessionCallBack(callback.Get()), Platform::S_OK);
        EXPECT_EQ(callback->calls.load(), 1);
        EXPECT_EQ(callback->thread.load(), std::this_thread::get_id());
        // S_FALSE says there was nothing left to cancel, and the callback must not be told a
        // second time.
        EXPECT_EQ(control->CancelDial(), Platform::S_FALSE);
        EXPECT_EQ(callback->calls.load(), 1);
    }
}

// With "111;222" and current 0, Busy is counted on record 0, current becomes 1 and no date is set.
// With current 1 it is counted on record 1, current wraps to 0 and one date is set.
TEST_F(SingleAttemptSessionTest, ABookedAttemptMovesTheRequestOnToItsNextNumber)
{
    struct Case {
        // Zero-based place in the list of numbers, and also the index of that number's record in
        // the history.
        std::int32_t current;
        std::int32_t next;   // the current number saved after the attempt
        bool redialledLater; // a next date, the request unloadable, its handler told
    } cases[] = {
        {0, 1, false},
        {1, 0, true}, // past the last number: the first again, at the date the history gives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        SetUp();
        notes->Clear();
        // Set after SetUp, which would put the single number back, and before the session is
        // created.
        customer->properties[u"PhoneNumber"] = Variant(u"111;222");
        customer->properties[u"CurrentPhone"] = Variant(c.current);
        {
            // The inner scope releases the session before the history is read, so the checks see
            // what remains after it is gone.
            auto session = Session();
            std::u16string numbers;
            Code(Handler().Get(), &numbers);
            EXPECT_EQ(numbers, c.current == 0 ? u"111" : u"222");
            ASSERT_EQ(session->ChangeRequestState(State(u"Busy")), Platform::S_OK);
        }
        const AttemptHistory saved = Saved();
        EXPECT_EQ(saved.current, c.next);
        ASSERT_EQ(saved.records.size(), 2u);
        EXPECT_EQ(saved.records[static_cast<std::size_t>(c.current)].counts[OCM_ATTEMPT_RESULT_BUSY].total, 1u);
        // 1 - current is the other of the two indexes; the number that was not dialled must have
        // no busy count.
        EXPECT_EQ(saved.records[static_cast<std::size_t>(1 - c.current)].counts[OCM_ATTEMPT_RESULT_BUSY].total, 0u);
        EXPECT_EQ(request->nextAttemptDates.size(), c.redialledLater ? 1u : 0u);
        EXPECT_EQ(notes->Has("Unloadable true"), c.redialledLater);
        EXPECT_EQ(notes->Has("OnActionResult 0 SetAvailableForDistribution 2:0"), c.redialledLater);
        EXPECT_FALSE(notes->Has("Close"));
    }
}

TEST_F(SingleAttemptSessionTest, TheDesktopFollowsTheCodes)
{
    auto session = Session();
    auto control = Handler();
    ASSERT_TRUE(control);
    // Starting and postponing are not the attempt's to do.
    EXPECT_EQ(control->StartDial(), static_cast<HRESULT>(0x80041001));
    EXPECT_EQ(control->PostponeDial(30), static_cast<HRESULT>(0x80041001));
    ComPtr<IMultidialBatchControl> batch;
    // The same control also answers for the batch interface, so a client reaches both through
    // QueryInterface.
    ASSERT_EQ(control->QueryInterface(IMultidialBatchControl::iid, batch.PutVoid()), Platform::S_OK);
    Bstr numbers;
    ASSERT_EQ(batch->GetPhoneNumbers(&numbers), Platform::S_OK);
    EXPECT_EQ(numbers.View(), u"5550100");
    // A subscriber first hears the code it came in on, then each change once.
    auto events = Subscribe(control.Get());
    // Events are waited for because they need not have arrived when Subscribe returns.
    ASSERT_TRUE(::Testing::Eventually([&] { return events->Events().size() == 1; }));
    EXPECT_EQ(std::get<0>(events->Events()[0]), 5);
    // The seconds depend on how fast the test runs, so just the sign is checked.
    EXPECT_GE(std::get<1>(events->Events()[0]), 0);
    EXPECT_EQ(std::get<2>(events->Events()[0]), 0x80000);
    ASSERT_EQ(session->ChangeRequestState(State(u"Human Detected")), Platform::S_OK);
    ASSERT_EQ(session->ChangeRequestState(State(u"Online")), Platform::S_OK);
    // Preset to the opposite of the expected answer, so the check fails if the call leaves it
    // unwritten.
    Platform::VARIANT_BOOL accepted = Platform::VARIANT_FALSE;
    ASSERT_EQ(session->AcceptSuccessfullAttempt(&accepted), Platform::S_OK);
    EXPECT_EQ(accepted, Platform::VARIANT_TRUE);
    // Answered: still 5, so no event; the number stays shown; nothing booked.
    EXPECT_EQ(Code(control.Get()), 5);
    ASSERT_EQ(batch->GetPhoneNumbers(&numbers), Platform::S_OK);
    EXPECT_EQ(numbers.View(), u"5550100");
    // The whole list is compared, so a next date, a close or a message to the request's handler
    // would fail here. The states leave the control in place; it is removed after them.
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"SetControl", "ChangeState Human Detected", "ChangeState Online",
                                                        "RemoveControl"}));
    // Waiting for the late subscriber's first event also gives a wrong extra event time to reach
    // the first one, whose count is checked next.
    auto late = Subscribe(control.Get());
    ASSERT_TRUE(::Testing::Eventually([&] { return late->Events().size() == 1; }));
    EXPECT_EQ(events->Events().size(), 1u);
}

// The request is closed when it is personal and the session was created with closeOnCancel. In the
// other rows it is made unloadable: the campaign request is, even with closeOnCancel true.
TEST_F(SingleAttemptSessionTest, CancellingTheAttempt)
{
    struct Case {
        const char* what;
        bool byDesktop; // the dialling control's cancel, else the state reported by the scenario
        bool personal;
        bool closeOnCancel;
        // The note expected between the cancelled state and the removal of the control.
        const char* requestLeft;
    } cases[] = {
        {"desktop, personal, closed", true, true, true, "Close"},
        {"desktop, personal, kept", true, true, false, "Unloadable true"},
        {"scenario, campaign request", false, false, true, "Unloadable true"},
        {"scenario, personal, closed", false, true, true, "Close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Set before the session is created, so the session meets the right kind of queue from its
        // start.
        queue->personal = c.personal;
        auto session = Session(c.closeOnCancel);
        auto control = Handler();
        ASSERT_TRUE(control);
        auto events = Subscribe(control.Get());
        auto callback = CCallbackStandIn::Make(notes);
        ASSERT_EQ(session->SetSessionCallBack(callback.Get()), Platform::S_OK);
        // Setting a callback while the attempt still runs tells it nothing. Compare a callback set
        // after the end, which is told at once.
        EXPECT_EQ(callback->calls.load(), 0);
        // Drops "SetControl", so the list checked below begins with the cancellation.
        notes->Clear();
        if (c.byDesktop) ASSERT_EQ(control->CancelDial(), Platform::S_OK);
        else ASSERT_EQ(session->ChangeRequestState(State(u"Cancelled")), Platform::S_OK);
        // The callback first and once, on the caller's thread; "Cancelled" reaches the
        // distribution once.
        EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"OnSessionCancelled", "ChangeState Cancelled", c.requestLeft,
                                                            "RemoveControl"}));
        EXPECT_EQ(callback->thread.load(), std::this_thread::get_id());
        EXPECT_EQ(Code(control.Get()), 3);
        // Two events: code 5 on subscribing, then code 3 for the cancellation.
        ASSERT_TRUE(::Testing::Eventually([&] { return events->Events().size() == 2; }));
        EXPECT_EQ(events->Events()[1], (CEventsStandIn::Event{3, 0, 0}));
        // Once over, neither side cancels again, and the attempt is not handed on.
        EXPECT_EQ(control->CancelDial(), Platform::S_FALSE);
        // The distribution is not told again either; the count of four notes below would show it.
        EXPECT_EQ(session->ChangeRequestState(State(u"Cancelled")), Platform::S_FALSE);
        Platform::VARIANT_BOOL accepted = Platform::VARIANT_TRUE;
        ASSERT_EQ(session->AcceptSuccessfullAttempt(&accepted), Platform::S_OK);
        EXPECT_EQ(accepted, Platform::VARIANT_FALSE);
        EXPECT_EQ(callback->calls.load(), 1);
        EXPECT_EQ(notes->Lines().size(), 4u);
        // A cancelled attempt is no result: no history is saved, so it does not use up one of the
        // number's attempts.
        EXPECT_TRUE(customer->Get(u"AttemptsData").IsEmpty());
    }
}

TEST_F(SingleAttemptSessionTest, ASessionLetGoWhileDiallingAndTheBatchOperations)
{
    // The session's last release: no result, no booking, the distribution let go.
    {
        auto session = Session();
        auto control = Handler();
        ASSERT_TRUE(control);
        auto events = Subscribe(control.Get());
        // Drops the session's last reference while the test still holds the control, which must go
        // on answering, now with code 3.
        session = nullptr;
        EXPECT_TRUE(distribution->controls.empty());
        EXPECT_EQ(Code(control.Get()), 3);
        ASSERT_TRUE(::Testing::Eventually([&] { return events->Events().size() == 2; }));
        // No "ChangeState" stands between the two: letting go is not reported to the distribution
        // as a cancellation.
        EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"SetControl", "RemoveControl"}));
    }
    // The session cancelled through the batch face: told once, not accepted; Destroy lets go.
    notes->Clear();
    auto session = Session();
    auto control = Handler();
    ASSERT_TRUE(control);
    ComPtr<IMultidialBatchControl> batch;
    ASSERT_EQ(control->QueryInterface(IMultidialBatchControl::iid, batch.PutVoid()), Platform::S_OK);
    auto callback = CCallbackStandIn::Make(notes);
    ASSERT_EQ(session->SetSessionCallBack(callback.Get()), Platform::S_OK);
    ASSERT_EQ(batch->CancelAllSessions(), Platform::S_OK);
    // The second call succeeds as well but must not reach the callback, whose count stays at 1.
    ASSERT_EQ(batch->CancelAllSessions(), Platform::S_OK);
    EXPECT_EQ(callback->calls.load(), 1);
    Platform::VARIANT_BOOL accepted = Platform::VARIANT_TRUE;
    ASSERT_EQ(session->AcceptSuccessfullAttempt(&accepted), Platform::S_OK);
    EXPECT_EQ(accepted, Platform::VARIANT_FALSE);
    // A callback removed is not told; removing another one keeps the stored.
    auto other = CCallbackStandIn::Make(notes);
    ASSERT_EQ(session->RemoveSessionCallBack(other.Get()), Platform::S_OK);
    ASSERT_EQ(session->RemoveSessionCallBack(callback.Get()), Platform::S_OK);
    // Removes the control although the test still holds the session. The callback was taken off
    // before, so its count cannot show a second call.
    ASSERT_EQ(batch->Destroy(), Platform::S_OK);
    EXPECT_TRUE(distribution->controls.empty());
    EXPECT_EQ(callback->calls.load(), 1);
    // Unlike CancelDial, cancelling through the batch interface reports no "Cancelled" state and
    // leaves the request alone; the control stays until Destroy.
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"SetControl", "OnSessionCancelled", "RemoveControl"}));
}

// The pacing side of a predictive attempt, which only counts here.
class CPacingStandIn final : public IPredictiveAttempts {
public:
    // Has no lock; the test reads it once the session is gone.
    std::vector<std::string> reports;
    void AttemptDialling(CPredictiveRequest*, const Bstr&, const Bstr&) override { reports.push_back("dialling"); }
    void AttemptConnected(CPredictiveRequest*, const Bstr&, const Bstr&) override { reports.push_back("connected"); }
    // The flag is kept in the text, so the test can tell a failure with a counted result from one
    // without.
    void AttemptFailed(CPredictiveRequest*, const Bstr&, const Bstr&, bool result) override
    {
        reports.push_back(result ? "failed with result" : "failed");
    }
    void AttemptReleased(const Bstr&, const Bstr&, bool) override { reports.push_back("released"); }
};

TEST_F(SingleAttemptSessionTest, APredictiveDistributionTakesNoControlAndTheAttemptRunsAllTheSame)
{
    auto pacing = std::make_shared<CPacingStandIn>();
    // Handed over by address, so it is declared outside the block and outlives the session that
    // uses it.
    CPredictiveRequest attempt{ComPtr<IACDCustomerSession>(customer.Get()), Bstr(u"R1"), Bstr(u"C1")};
    {
        auto session = CreateSingleAttemptSession(CreatePredictiveDistribution(pacing, &attempt, nullptr),
                                                  ComPtr<ZEZOutboundCampaignRequest>(request.Get()),
                                                  ComPtr<Acd::IACDSessionHandlerNotification>(handler.Get()), true);
        ASSERT_EQ(session->ChangeRequestState(State(u"No Answer")), Platform::S_OK);
    }
    // at() throws if no record was saved, which fails the test instead of reading past the end.
    EXPECT_EQ(Saved().records.at(0).counts[OCM_ATTEMPT_RESULT_NOANSWER].total, 1u);
    EXPECT_EQ(request->nextAttemptDates.size(), 1u);
    // The order matters: dialling is reported first, "No Answer" then fails the attempt with a
    // result, and the release comes last.
    EXPECT_EQ(pacing->reports, (std::vector<std::string>{"dialling", "failed with result", "released"}));
}

} // namespace

} // namespace KELvo::Outbound::Tests
