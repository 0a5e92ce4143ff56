// The preview of a request over stand-ins of the distribution, the request, the agent's
// session and the settings, on the module's virtual clock: the time-out, the decisions by
// action and by the dialling control (the first one wins, answers to another preview do
// nothing), the "DialLater" parameters, a request on a do-not-call list, and the delivery
// of the control's events to busy and gone subscribers.
#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Acd/Outbound/OutDialer/PreviewCall.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ErrorText.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
using namespace std::chrono_literals;
using Platform::S_OK;

// The agent's session: the action results it is asked to return, noted.
class CAgentSessionStandIn final
    : public Platform::ComObject<CAgentSessionStandIn, Platform::DispatchImpl<IACDAgentSessionDefaults>,
                                 Acd::IACDSessionManager> {
public:
    explicit CAgentSessionStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    // The line is built as action, value and cookie separated by blanks, for instance "PreviewCall
    // request-1 7". CookieShown() takes it apart again by position, so the two have to change
    // together.
    HRESULT ReturnActionResult(const Bstr& action, const Variant& value, std::int32_t cookie) override
    {
        Variant text;
        // The result of the conversion is not looked at. The type of the text tells instead, and a
        // value that cannot become a string is noted as "?", so that the line keeps its three
        // parts.
        Platform::ChangeType(text, value, Platform::VT_BSTR);
        notes->Note(action.Utf8() + " " + (text.Type() == Platform::VT_BSTR ? text.Str().Utf8() : "?") + " " +
                    std::to_string(cookie));
        return S_OK;
    }
    // The calls from here on answer E_NOTIMPL and leave no note: the cases look only at the action
    // results.
    HRESULT SetSessionState(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT SetAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const Bstr&, const Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT FinishInitialization() override { return Platform::E_NOTIMPL; }
    HRESULT Distribute(const Bstr&, Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT Take(const Bstr&, Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }
};

// The request: its phone string, its identifier, its closing noted, and the point its
// handlers subscribe to.
class CRequestSessionStandIn final
    : public Platform::ComObject<CRequestSessionStandIn, Platform::DispatchImpl<IACDCustomerSessionDefaults>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    explicit CRequestSessionStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes))
    {
        // The address of the point is kept so that a case can ask HasSinks(), which tells whether
        // a preview is still subscribed to the request.
        handlers = &AddConnectionPoint(Acd::IACDSessionHandlerNotification::iid);
    }
    std::shared_ptr<CNotes> notes;
    Platform::ConnectionPoint* handlers;
    Bstr phone = Bstr(u"5551234");
    // Only the phone number can be read. Another name fails with E_INVALIDARG and leaves the out
    // value untouched.
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        if (name.View() != u"PhoneNumber") return Platform::E_INVALIDARG;
        *out = Variant(phone);
        return S_OK;
    }
    HRESULT get_SessionID(Bstr* out) override { return *out = Bstr(u"request-1"), S_OK; }
    HRESULT Close() override { return notes->Note("Close"), S_OK; }
};

// The distribution that joins one request with one agent's session. It writes to the same notes as
// both of them, so the order of calls across the three objects can be checked, and its point shows
// whether a preview still listens for the distribution's end.
class CDistributionPointStandIn final
    : public Platform::ComObject<CDistributionPointStandIn, Platform::DispatchImpl<IACDDistributionDefaults>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    CDistributionPointStandIn(ComPtr<CRequestSessionStandIn> request, ComPtr<CAgentSessionStandIn> agent,
                              std::shared_ptr<CNotes> notes)
        : request(std::move(request)), agent(std::move(agent)), notes(std::move(notes))
    {
        breaks = &AddConnectionPoint(Acd::IACDDistributionNotification::iid);
    }
    ComPtr<CRequestSessionStandIn> request;
    ComPtr<CAgentSessionStandIn> agent;
    std::shared_ptr<CNotes> notes;
    Platform::ConnectionPoint* breaks;
    // The control last set, held without a reference. It is only compared with the pointer given
    // to RemoveControl and never called through, so it does not keep the preview alive.
    std::atomic<Platform::IUnknown*> control{nullptr};
    // Detach leaves the reference of the temporary pointer with the caller, as COM asks of an out
    // parameter. The caller has to release it; the member keeps its own.
    HRESULT get_CustomerSession(Acd::IACDCustomerSession** out) override
    {
        *out = ComPtr<Acd::IACDCustomerSession>(request.Get()).Detach();
        return S_OK;
    }
    HRESULT get_AgentSession(Acd::IACDAgentSession** out) override
    {
        *out = ComPtr<Acd::IACDAgentSession>(agent.Get()).Detach();
        return S_OK;
    }
    HRESULT SetControl(Platform::IUnknown* c) override { return control = c, notes->Note("SetControl"), S_OK; }
    // Removing a pointer other than the one set is noted with a text of its own, so the two can be
    // told apart in the notes.
    HRESULT RemoveControl(Platform::IUnknown* c) override
    {
        return notes->Note(c == control.load() ? "RemoveControl" : "RemoveControl other"), S_OK;
    }
};

// The preview time-out and the do-not-call lists of the request's settings.
class CPreviewSettingsStandIn final
    : public Platform::ComObject<CPreviewSettingsStandIn, Platform::DispatchImpl<ZEZOutboundCampaignPropertiesDefaults>> {
public:
    std::optional<std::int32_t> timeout; // unreadable when empty
    std::vector<Variant> lists;
    HRESULT get_PreviewTimeout(std::int32_t* out) override
    {
        if (!timeout) return Platform::E_FAIL;
        return *out = *timeout, S_OK;
    }
    // With no lists set this succeeds with an array of no elements, not with an error. The
    // elements are handed over as they are, so a case can mix in values that are no list.
    HRESULT get_dncLists(Variant* out) override
    {
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(lists.size()));
        for (std::size_t i = 0; i < lists.size(); ++i) array.Elements()[i] = lists[i];
        *out = Variant::FromArray(std::move(array));
        return S_OK;
    }
};

// The owner: each decision noted with the distribution it came with (and the date of a
// later dial).
class COwnerStandIn final : public Platform::ComObject<COwnerStandIn, Acd::IACDSessionHandlerNotification>,
                            public IPreviewOwner {
public:
    // These are notes apart from those of the request, the agent and the distribution, so
    // Decisions() returns decisions and nothing else and can be compared as a whole list.
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    std::atomic<Platform::DATE> when{0};
    // The distribution a decision has to come with, set by SetUp and not owned.
    Acd::IACDDistribution* expected = nullptr;
    void Dial(Acd::IACDDistribution* d) override { Note("Dial", d); }
    // The date is stored before the note is written, so a case that sees "DialLater" in the notes
    // can read the date that belongs to it.
    void DialLater(Platform::DATE at, Acd::IACDDistribution* d) override { when = at, Note("DialLater", d); }
    void DoNotDial(Acd::IACDDistribution* d) override { Note("DoNotDial", d); }
    void PreviewTimeout(Acd::IACDDistribution* d) override { Note("PreviewTimeout", d); }
    void PreviewIgnored(Acd::IACDDistribution* d) override { Note("PreviewIgnored", d); }
    HRESULT OnAction(std::int32_t, const Bstr&, const Variant&) override { return S_OK; }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return S_OK; }
    HRESULT OnSessionEnded() override { return S_OK; }

private:
    // A decision that comes with another distribution gets " other" appended. A comparison with
    // the plain name, such as "Dial", then fails without a check of its own in each case.
    void Note(const char* what, Acd::IACDDistribution* d) { notes->Note(std::string(what) + (d == expected ? "" : " other")); }
};

// A subscriber of the control: each call noted with the module tick; it answers busy a
// number of times (-1: always), or that it has gone.
class CEventSinkStandIn final : public Platform::ComObject<CEventSinkStandIn, Acd::IOutboundDialEvents> {
public:
    struct Call {
        std::int32_t state, seconds, value;
        Platform::Sync::Clock::TimePoint at;
    };
    int busy = 0;
    bool gone = false;
    // The call is recorded before the answer is chosen, so refused calls count as well. With busy
    // at 2 the sink answers busy, busy and then S_OK, which makes three calls; -1 is not counted
    // down. A sink that has gone says so whatever its busy count.
    HRESULT OnStateChanged(std::int32_t state, std::int32_t seconds, std::int32_t value) override
    {
        // The lock covers the list and the countdown of busy, since calls may arrive on another
        // thread while the case reads the list.
        std::lock_guard guard(lock_);
        calls_.push_back({state, seconds, value, ModuleClock().now()});
        if (gone) return Platform::RPC_E_DISCONNECTED;
        if (busy != 0) {
            if (busy > 0) --busy;
            return Platform::RPC_E_SERVERCALL_RETRYLATER;
        }
        return S_OK;
    }
    // A copy is returned, so the caller can index it without the lock while further calls are
    // being added.
    std::vector<Call> Calls()
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    // This waits for at least n calls and does not move the virtual clock. A case that needs an
    // exact number has to check the size as well.
    bool WaitForCalls(std::size_t n)
    {
        return ::Testing::Eventually([&] { return Calls().size() >= n; });
    }

private:
    std::mutex lock_;
    std::vector<Call> calls_;
};

// Builds the VT_ARRAY | VT_VARIANT value that "DialLater" expects, with the items in the given
// order.
Variant ArrayOf(std::vector<Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = items[i];
    return Variant::FromArray(std::move(array));
}

class PreviewCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The virtual clock is installed before a preview can be made, so that the preview's
        // timers are set by it.
        SetModuleClock(&clock);
        request = CRequestSessionStandIn::Make(notes);
        agent = CAgentSessionStandIn::Make(notes);
        distribution = CDistributionPointStandIn::Make(request, agent, notes);
        owner->expected = distribution.Get();
    }
    void TearDown() override
    {
        // A preview still showing is decided, so no timer of the case stays.
        for (auto& p : previews) ControlOf(p.Get())->CancelDial();
        // The cancelled previews must have left both points before the case drops its references
        // to them. This is polled, as the release need not be finished when CancelDial returns.
        ASSERT_TRUE(::Testing::Eventually([&] { return !request->handlers->HasSinks() && !distribution->breaks->HasSinks(); }));
        previews.clear();
        // The timer queue is emptied while the virtual clock is still installed. The clock is a
        // member of the fixture and goes away with it, so the module must stop using it
        // afterwards.
        ModuleTimerQueue().WaitIdle();
        SetModuleClock(nullptr);
    }

    // A ComError is turned into a test failure and a null result. The list holds a reference to
    // each preview made, so TearDown can decide even one whose local pointer has gone out of
    // scope.
    ComPtr<Acd::IACDSessionHandlerNotification> Preview()
    {
        ComPtr<Acd::IACDSessionHandlerNotification> preview;
        try {
            preview = MakePreviewCall(distribution.Get(), owner.Get(), owner.Get(), settings.Get());
        } catch (const Platform::ComError& e) {
            ADD_FAILURE() << "the preview was not made: " << e.what();
        }
        if (preview) previews.push_back(preview);
        return preview;
    }
    static ComPtr<Acd::IOutboundDialControl> ControlOf(Platform::IUnknown* preview)
    {
        ComPtr<Acd::IOutboundDialControl> control;
        EXPECT_EQ(preview->QueryInterface(Acd::IOutboundDialControl::iid, control.PutVoid()), S_OK);
        return control;
    }
    // The events are reached as a client would reach them: by the preview's container interface
    // and then by the identifier of the event interface.
    static ComPtr<Platform::IConnectionPoint> EventsOf(Platform::IUnknown* preview)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(preview->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(Acd::IOutboundDialEvents::iid, point.Put()), S_OK);
        return point;
    }
    // The cookie the agent's client was given with the preview.
    std::int32_t CookieShown()
    {
        // The prefix "PreviewCall request-1 " has 22 characters, so what follows it is the cookie:
        // "PreviewCall request-1 7" gives 7. The first matching line wins, so a case that makes a
        // second preview has to clear the notes before it, or it gets the cookie of the first.
        for (const std::string& line : notes->Lines())
            if (line.rfind("PreviewCall request-1 ", 0) == 0) return std::stoi(line.substr(22));
        ADD_FAILURE() << "no preview was shown";
        return 0;
    }
    std::vector<std::string> Decisions() { return owner->notes->Lines(); }
    // Moves the clock and lets the timers due by then run.
    void Advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        // A fatal assertion leaves only this method, not the case that called it. That is why
        // callers wrap Advance() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }

    ::Testing::VirtualClock clock;
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CRequestSessionStandIn> request;
    ComPtr<CAgentSessionStandIn> agent;
    ComPtr<CDistributionPointStandIn> distribution;
    ComPtr<CPreviewSettingsStandIn> settings = CPreviewSettingsStandIn::Make();
    ComPtr<COwnerStandIn> owner = COwnerStandIn::Make();
    std::vector<ComPtr<Acd::IACDSessionHandlerNotification>> previews;
};

TEST_F(PreviewCallTest, TheTimeoutComesAfterTheSettingsSecondsOrTheDefaultMinute)
{
    struct Case {
        std::optional<std::int32_t> setting;
        std::chrono::milliseconds after;
    };
    // A setting of 0 is taken like one that cannot be read: both give 60 s. Each round ends with
    // its preview timed out and unsubscribed, so the next one starts with empty points.
    for (const Case c : {Case{30, 30s}, Case{0, 60s}, Case{std::nullopt, 60s}}) {
        SCOPED_TRACE(c.setting ? std::to_string(*c.setting) : "unreadable");
        owner->notes->Clear();
        notes->Clear();
        settings->timeout = c.setting;
        auto preview = Preview();
        ASSERT_TRUE(preview);
        // The whole list is compared: the control is set on the distribution before the agent is
        // shown the preview, and nothing else is noted. The cookie is read back from the notes
        // because its value is not fixed.
        EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"SetControl", "PreviewCall request-1 " + std::to_string(CookieShown())}));
        EXPECT_TRUE(request->handlers->HasSinks());
        EXPECT_TRUE(distribution->breaks->HasSinks());
        // The limit is tested from both sides. With a setting of 30 nothing may have happened at
        // 29,999 ms, and the one millisecond that follows brings the time-out.
        ASSERT_NO_FATAL_FAILURE(Advance(c.after - 1ms));
        EXPECT_TRUE(Decisions().empty());
        ASSERT_NO_FATAL_FAILURE(Advance(1ms));
        ASSERT_TRUE(::Testing::Eventually([&] { return Decisions() == std::vector<std::string>{"PreviewTimeout"}; }));
        // The preview lets go of the request and the distribution.
        ASSERT_TRUE(::Testing::Eventually([&] { return notes->Has("RemoveControl"); }));
        EXPECT_FALSE(request->handlers->HasSinks());
        EXPECT_FALSE(distribution->breaks->HasSinks());
        // A decision after the time-out is the owner's no more.
        EXPECT_EQ(ControlOf(preview.Get())->StartDial(), S_OK);
        EXPECT_EQ(Decisions(), std::vector<std::string>{"PreviewTimeout"});
    }
}

TEST_F(PreviewCallTest, OnlyTheFirstDecisionWithTheCurrentCookieReachesTheOwner)
{
    auto earlier = Preview();
    const std::int32_t old = CookieShown();
    ASSERT_EQ(ControlOf(earlier.Get())->CancelDial(), S_OK);
    // The decision is read without waiting, so it has to reach the owner before CancelDial
    // returns.
    ASSERT_EQ(Decisions(), std::vector<std::string>{"DoNotDial"});
    owner->notes->Clear();
    // Without this CookieShown() would find the line of the earlier preview and return the old
    // cookie.
    notes->Clear();
    auto preview = Preview();
    const std::int32_t cookie = CookieShown();
    // If both previews had the same cookie, the answer with the old one below would prove nothing.
    ASSERT_NE(cookie, old);
    // An answer to another preview succeeds and is dropped; it neither fails nor uses up the
    // decision.
    EXPECT_EQ(preview->OnAction(1, Bstr(u"Dial"), Variant(old)), S_OK);
    EXPECT_EQ(preview->OnAction(1, Bstr(u"dial"), Variant(cookie)), S_OK); // names are exact
    EXPECT_EQ(preview->OnAction(1, Bstr(), Variant(cookie)), S_OK);
    EXPECT_TRUE(Decisions().empty());
    // The cookie is accepted as text as well as a number. This is the first valid answer, so it
    // decides.
    EXPECT_EQ(preview->OnAction(1, Bstr(u"Dial"), Variant(Bstr::FromUtf8(std::to_string(cookie)))), S_OK);
    // Name and cookie are both right here, but the preview is already decided, so the call returns
    // S_OK without effect.
    EXPECT_EQ(preview->OnAction(1, Bstr(u"DoNotDial"), Variant(cookie)), S_OK);
    EXPECT_EQ(Decisions(), std::vector<std::string>{"Dial"});
}

TEST_F(PreviewCallTest, DialLaterTakesAnArrayOfTheCookieAndTheDelay)
{
    auto preview = Preview();
    const std::int32_t cookie = CookieShown();
    // Where a description is given, the call has to fail with E_FAIL and exactly that text. Where
    // it is empty and the call fails, any failure code will do.
    struct Case {
        const char* name;
        Variant param;
        bool fails;
        const char* description;
    };
    const Case cases[] = {
        {"a number", Variant(300), true,
         "Assertion failed - (vtParam.vt==(VT_ARRAY|VT_VARIANT)) || (vtParam.vt==(VT_ARRAY|VT_VARIANT|VT_BYREF))"},
        {"one element", ArrayOf({Variant(cookie)}), true, "Assertion failed - sa.GetSize()>=2"},
        {"another cookie", ArrayOf({Variant(cookie + 1000), Variant(300)}), false, ""},
        {"a delay that is no number", ArrayOf({Variant(cookie), Variant(Bstr(u"soon"))}), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HRESULT hr = preview->OnAction(1, Bstr(u"DialLater"), c.param);
        // The text is fetched right after the call, before another one can replace it.
        const std::string description = ::Testing::ErrorDescription();
        if (!c.fails) {
            EXPECT_EQ(hr, S_OK);
        } else if (*c.description) {
            EXPECT_EQ(hr, Platform::E_FAIL);
            EXPECT_EQ(description, c.description);
        } else {
            EXPECT_TRUE(Platform::FAILED(hr));
        }
    }
    // None of the four calls may have decided the preview, or the valid call below would be
    // ignored as a second decision.
    EXPECT_TRUE(Decisions().empty());
    // By reference too; the date is 300 s after the decision.
    Variant array = ArrayOf({Variant(Bstr::FromUtf8(std::to_string(cookie))), Variant(300)});
    // The preview reads the time itself during the call, so its date is bracketed by a reading on
    // each side.
    const Platform::DATE before = LocalNow();
    EXPECT_EQ(preview->OnAction(1, Bstr(u"DialLater"), Variant::ByRef(Platform::VT_ARRAY | Platform::VT_VARIANT, array.Array())),
              S_OK);
    const Platform::DATE after = LocalNow();
    ASSERT_EQ(Decisions(), std::vector<std::string>{"DialLater"});
    // A DATE counts days, so 300 s are 300 / 86400, about 0.00347. The margin of 1e-9 day is less
    // than 0.1 ms and only absorbs rounding.
    EXPECT_GE(owner->when.load(), before + 300 / 86400.0 - 1e-9);
    EXPECT_LE(owner->when.load(), after + 300 / 86400.0 + 1e-9);
}

TEST_F(PreviewCallTest, TheControlReportsItsOperationsUntilADecision)
{
    auto preview = Preview();
    auto control = ControlOf(preview.Get());
    std::int32_t state = 0, parties = 0, operations = 0;
    Bstr numbers, names;
    ASSERT_EQ(control->GetCallInfo(&state, &numbers, &names, &parties, &operations), S_OK);
    EXPECT_EQ(state, 8);
    EXPECT_EQ(numbers.View(), u"");
    EXPECT_EQ(names.View(), u"");
    EXPECT_EQ(parties, 1);
    EXPECT_EQ(operations, 0x1C0000);
    auto sink = CEventSinkStandIn::Make();
    Platform::DWORD cookie = 0;
    // The cast picks one interface of the sink, which makes the conversion to the pointer Advise
    // takes unambiguous.
    ASSERT_EQ(EventsOf(preview.Get())->Advise(static_cast<Acd::IOutboundDialEvents*>(sink.Get()), &cookie), S_OK);
    // Subscribing alone brings a first call with the current state, though nothing has changed. It
    // is waited for, since it need not have arrived when Advise returns.
    ASSERT_TRUE(sink->WaitForCalls(1));
    EXPECT_EQ(sink->Calls()[0].state, 8);
    EXPECT_EQ(sink->Calls()[0].value, 0x1C0000);
    const Platform::DATE before = LocalNow();
    ASSERT_EQ(control->PostponeDial(300), S_OK);
    ASSERT_EQ(Decisions(), std::vector<std::string>{"DialLater"});
    EXPECT_GE(owner->when.load(), before + 300 / 86400.0 - 1e-9);
    ASSERT_EQ(control->GetCallInfo(&state, &numbers, &names, &parties, &operations), S_OK);
    // Once decided, the control offers no operations, yet it still answers GetCallInfo, and
    // StartDial below succeeds without a second decision.
    EXPECT_EQ(operations, 0);
    EXPECT_EQ(control->StartDial(), S_OK);
    EXPECT_EQ(Decisions(), std::vector<std::string>{"DialLater"});
    // A sink that lacks the event interface is refused; an unknown cookie is no connection.
    auto other = COwnerStandIn::Make();
    Platform::DWORD refused = 0;
    EXPECT_EQ(EventsOf(preview.Get())->Advise(static_cast<Acd::IACDSessionHandlerNotification*>(other.Get()), &refused),
              Platform::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(EventsOf(preview.Get())->Unadvise(cookie + 77), Platform::CONNECT_E_NOCONNECTION);
    // The real cookie comes last, which shows that neither the refused Advise nor the failed
    // Unadvise disturbed the existing connection.
    EXPECT_EQ(EventsOf(preview.Get())->Unadvise(cookie), S_OK);
}

TEST_F(PreviewCallTest, ARequestOnADoNotCallListIsClosedAtTheFirstSubscriber)
{
    auto listed = CListStandIn::Make();
    listed->numbers.insert(u"5551234");
    auto other = CListStandIn::Make();
    // The matching list stands last, behind a string and a list without the number. The request is
    // found only if neither of them ends the search.
    settings->lists = {Variant(Bstr(u"not a list")), Variant(static_cast<Platform::IDispatch*>(other.Get())),
                       Variant(static_cast<Platform::IDispatch*>(listed.Get()))};
    auto preview = Preview();
    // The clock is moved before anyone subscribes, so the event has a time to report: 2500 ms come
    // out as 2 whole seconds.
    ASSERT_NO_FATAL_FAILURE(Advance(2500ms));
    auto sink = CEventSinkStandIn::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(EventsOf(preview.Get())->Advise(static_cast<Acd::IOutboundDialEvents*>(sink.Get()), &cookie), S_OK);
    ASSERT_TRUE(sink->WaitForCalls(1));
    const auto call = sink->Calls()[0];
    // The first event already carries the closed state and no operations, in place of the 8 and
    // 0x1C0000 of a preview that can be dialled.
    EXPECT_EQ(call.state, 16);
    EXPECT_EQ(call.seconds, 2);
    EXPECT_EQ(call.value, 0);
    EXPECT_TRUE(notes->Has("Close"));
    // The list without the number was asked exactly once, with the phone string read from the
    // request.
    EXPECT_EQ(other->tested, std::vector<std::string>{"5551234"});
    ASSERT_TRUE(::Testing::Eventually([&] { return notes->Has("RemoveControl"); }));
    // Closing the request is not a decision, so the owner hears of none even after the preview has
    // let go of the distribution.
    EXPECT_TRUE(Decisions().empty());
}

TEST_F(PreviewCallTest, ABusySubscriberIsCalledAgainEvery200MillisecondsAtMost300Times)
{
    // Both subscribers' retries take over a minute of the clock: the preview's own time-out
    // (a minute by default) is set beyond them, so that it does not end the preview first.
    settings->timeout = 3600;
    auto preview = Preview();
    // The rounds share one preview. Their repeats take 2 x 200 ms and 300 x 200 ms, and with the
    // extra second after each that is 62.4 s of the clock.
    for (int busy : {2, -1}) {
        SCOPED_TRACE(busy);
        auto sink = CEventSinkStandIn::Make();
        sink->busy = busy;
        Platform::DWORD cookie = 0;
        ASSERT_EQ(EventsOf(preview.Get())->Advise(static_cast<Acd::IOutboundDialEvents*>(sink.Get()), &cookie), S_OK);
        // The first call is not a repeat. Two busy answers therefore make 3 calls, the last one
        // accepted, and a sink that stays busy gets 1 + 300 = 301.
        const std::size_t calls = busy < 0 ? 301 : static_cast<std::size_t>(busy) + 1;
        // Each step waits for call n, then for its repeat to be armed, and only then moves the
        // clock. Moved too early, the clock would already be 200 ms on when the repeat is set, and
        // the gap checked below would no longer be 200 ms.
        for (std::size_t n = 1; n < calls; ++n) {
            ASSERT_TRUE(sink->WaitForCalls(n));
            // The repeat is armed once the timer thread sleeps until it is due.
            ASSERT_TRUE(clock.waitForSleeperUntil(sink->Calls()[n - 1].at + 200ms)) << n;
            ASSERT_NO_FATAL_FAILURE(Advance(200ms));
        }
        ASSERT_TRUE(sink->WaitForCalls(calls));
        // Five more periods pass, so a repeat beyond the expected number would show up in the
        // count.
        ASSERT_NO_FATAL_FAILURE(Advance(1000ms));
        const auto all = sink->Calls();
        ASSERT_EQ(all.size(), calls);
        for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i].at - all[i - 1].at, 200ms) << i;
        // The sink is taken off, so that the next round's calls are not mixed with repeats to this
        // one.
        EXPECT_EQ(EventsOf(preview.Get())->Unadvise(cookie), S_OK);
    }
}

TEST_F(PreviewCallTest, AGoneSubscriberLosesEveryConnection)
{
    auto preview = Preview();
    auto gone = CEventSinkStandIn::Make();
    gone->gone = true;
    auto stays = CEventSinkStandIn::Make();
    auto point = EventsOf(preview.Get());
    Platform::DWORD a = 0, b = 0, c = 0;
    ASSERT_EQ(point->Advise(static_cast<Acd::IOutboundDialEvents*>(stays.Get()), &c), S_OK);
    ASSERT_EQ(point->Advise(static_cast<Acd::IOutboundDialEvents*>(gone.Get()), &a), S_OK);
    // The same sink is subscribed a second time and gets a second cookie. Both connections have to
    // go, while the one of the other sink remains.
    ASSERT_EQ(point->Advise(static_cast<Acd::IOutboundDialEvents*>(gone.Get()), &b), S_OK);
    ASSERT_TRUE(stays->WaitForCalls(1));
    // The removal follows from the answer to a delivery, so it is polled for. Each try takes a new
    // enumerator, because one that has been read to its end yields nothing more.
    ASSERT_TRUE(::Testing::Eventually([&] {
        ComPtr<Platform::IEnumConnections> connections;
        if (point->EnumConnections(connections.Put()) != S_OK) return false;
        std::vector<Platform::DWORD> cookies;
        Platform::CONNECTDATA item;
        Platform::ULONG fetched = 0;
        while (connections->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            cookies.push_back(item.dwCookie);
            // Each item comes with a reference to its sink that the caller has to release;
            // otherwise the sinks would outlive the case.
            item.pUnk->Release();
        }
        return cookies == std::vector<Platform::DWORD>{c};
    }));
    // The connection was removed already, so its cookie is answered like one that was never given
    // out.
    EXPECT_EQ(point->Unadvise(a), Platform::CONNECT_E_NOCONNECTION);
}

} // namespace

} // namespace KELvo::Outbound::Tests
