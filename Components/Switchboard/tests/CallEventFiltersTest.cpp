// The event filters on a session's real telephony context, whose calls the call registry
// groups by their call identifier, on the module's virtual clock: Held with no, 0 and 30 s
// time-out; Disconnect with its 10 s cancelled by a new call on a real line, its held
// reports and IgnoreHeld; RAFilter finding its owner, holding after 2000 ms, retrieving and
// stopping; Dummy; the pools' settings; Shutdown twice.
#include "CallEventHubContextStubs.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/CallEventFilters/Filters.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/TapiContext.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/VirtualClock.h"

namespace {

using namespace CallEventHubContextStubs;

// A virtual PBX line of a kind, and a call that answers what another call scheduled under
// the recording assistant's key.
class CKindLine final : public ISwitchboardLineForwarder {
public:
    // The kind is fixed for the life of the line; a test that needs another kind makes another
    // call.
    explicit CKindLine(SwitchboardLineKind kind) : kind_(kind) {}
    HRESULT get_Kind(SwitchboardLineKind* out) override
    {
        *out = kind_;
        return Platform::S_OK;
    }

private:
    SwitchboardLineKind kind_;
};

// Stands for the virtual PBX side of a CHubCall. It makes a call an owner when a test puts the
// assistant's call into scheduled.
class CScheduledCall final : public ISwitchboardCallForwarder {
public:
    HRESULT _GetCallToDisconnectOnIdle(const Bstr& key, ISwitchboardCall** out) override
    {
        *out = nullptr;
        // Another key or nothing scheduled gives null with S_FALSE, which is still a success code,
        // so a caller has to look at more than failure to know whether there is a call.
        if (key.View() != kRecordingAssistantKey || !scheduled)
            return Platform::S_FALSE;
        *out = ComPtr<ISwitchboardCall>(scheduled).Detach();
        // The copy made above was detached, so the caller owns one reference and scheduled keeps
        // its own.
        return Platform::S_OK;
    }
    // Null until a test sets it, which may be after the filter was initialised.
    ComPtr<ISwitchboardCall> scheduled;
};

// Leads from a call to the kind of its line. Beside the line only the address name is answered;
// the other methods return E_NOTIMPL, so a filter that came to need them would show up in these
// tests.
class CKindAddress final : public Platform::ComObject<CKindAddress, Platform::DispatchImpl<T::ITAddress>,
                                                      Platform::Via<Platform::IDispatch, T::ITAddress>,
                                                      Platform::DispatchImpl<Msp::ISwitchboardLineAccess>> {
public:
    explicit CKindAddress(SwitchboardLineKind kind) : line_(new CKindLine(kind)) {}
    HRESULT get_SwitchboardLine(ISwitchboardLine** out) override
    {
        *out = ComPtr<ISwitchboardLine>(line_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_State(T::ADDRESS_STATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AddressName(Bstr* out) override
    {
        *out = Bstr(u"K");
        return Platform::S_OK;
    }
    HRESULT get_ServiceProviderName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TAPIObject(T::ITTAPI**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateCall(const Bstr&, std::int32_t, std::int32_t, Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialableAddress(Bstr*) override { return Platform::E_NOTIMPL; }

private:
    ComPtr<ISwitchboardLine> line_;
};

// A call of a hub (by its call identifier) on a line of a kind, with its virtual PBX call;
// it notes its holds and retrievals.
class CHubCall final
    : public Platform::ComObject<CHubCall, Platform::DispatchImpl<T::ITCallInfo>, Platform::Via<Platform::IDispatch, T::ITCallInfo>,
                                 Platform::DispatchImpl<T::ITBasicCallControl>, Platform::DispatchImpl<Msp::ISwitchboardCallAccess>> {
public:
    // The hub number is what the call later answers as CIL_CALLID; calls made with the same number
    // belong together.
    CHubCall(std::int32_t hub, SwitchboardLineKind kind, T::CALL_STATE state)
        : address_(CKindAddress::Make(kind)), switchboardCall_(new CScheduledCall), hub_(hub), state_(state)
    {
    }
    // Changes only what get_CallState answers next and raises no event, so a test has to follow it
    // with On() before the filter reacts.
    void SetState(T::CALL_STATE state) { state_ = state; }
    // The cast holds because the constructor always makes a CScheduledCall and nothing replaces
    // it.
    CScheduledCall* Switchboard() { return static_cast<CScheduledCall*>(switchboardCall_.Get()); }
    // Returns a copy made under the lock, because a hold set off by a timer may be noted while the
    // test is polling.
    std::vector<std::string> Holds()
    {
        std::lock_guard g(lock_);
        return holds_;
    }

    HRESULT get_SwitchboardCall(ISwitchboardCall** out) override
    {
        *out = ComPtr<ISwitchboardCall>(switchboardCall_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Address(T::ITAddress** out) override
    {
        *out = ComPtr<T::ITAddress>(static_cast<T::ITAddress*>(address_.Get())).Detach();
        return Platform::S_OK;
    }
    HRESULT get_CallState(T::CALL_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Privilege(T::CALL_PRIVILEGE* out) override
    {
        *out = T::CP_OWNER;
        return Platform::S_OK;
    }
    // Anything other than the call identifier is answered with 0 and success, not with an error.
    HRESULT get_CallInfoLong(T::CALLINFO_LONG which, std::int32_t* out) override
    {
        *out = which == T::CIL_CALLID ? hub_ : 0;
        return Platform::S_OK;
    }
    HRESULT put_CallInfoLong(T::CALLINFO_LONG, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoString(T::CALLINFO_STRING, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoBuffer(T::CALLINFO_BUFFER, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CallInfoBuffer(T::CALLINFO_BUFFER, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallHub(T::ITCallHub**) override { return Platform::E_NOTIMPL; }
    HRESULT Connect(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Answer() override { return Platform::E_NOTIMPL; }
    // Succeeds without touching state_; a test that wants the call gone sets CS_DISCONNECTED
    // itself.
    HRESULT Disconnect(T::DISCONNECT_CODE) override { return Platform::S_OK; }
    // Notes the request in order but leaves state_ alone, so a call that was put on hold still
    // reports the state the test gave it.
    HRESULT Hold(Platform::VARIANT_BOOL on) override
    {
        std::lock_guard g(lock_);
        holds_.push_back(on ? "hold" : "retrieve");
        return Platform::S_OK;
    }
    HRESULT Conference(T::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Transfer(T::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT BlindTransfer(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SwapHold(T::ITBasicCallControl*) override { return Platform::E_NOTIMPL; }
    HRESULT ParkIndirect(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT Unpark() override { return Platform::E_NOTIMPL; }
    HRESULT Pickup(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Dial(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Finish(T::FINISH_MODE) override { return Platform::S_OK; }

    T::ITCallInfo* Info() { return static_cast<T::ITCallInfo*>(this); }

private:
    ComPtr<CKindAddress> address_;
    ComPtr<ISwitchboardCall> switchboardCall_;
    std::int32_t hub_;
    // Atomic, so that a test can change the state while another thread reads it.
    std::atomic<T::CALL_STATE> state_;
    std::mutex lock_;
    std::vector<std::string> holds_;
};

using Pool = HRESULT (*)(Platform::IUnknown*, Platform::REFIID, void**);

// Carries one filter through a test: Call fills the hub, Start makes the filter with its context
// and stop event, On feeds it an event and returns its command, and Advance moves the time. Time
// stands still between advances of clock_, so the limits can be checked to the second or
// millisecond.
class CallEventFiltersTest : public ContextClassesTest {
protected:
    void SetUp() override
    {
        // Installed before the base set-up, so that whatever the base creates already runs on
        // virtual time.
        SetModuleClock(&clock_);
        ContextClassesTest::SetUp();
    }
    void TearDown() override
    {
        // Takes the calls out of the registry while they are still referenced. Without this, calls
        // of one case would still be in the hub when the next case of a loop begins, as they share
        // one identifier.
        for (auto& call : calls_)
            registry_->OnCallDisconnected(call->Info());
        calls_.clear();
        filter_ = nullptr;
        context_ = nullptr;
        ContextClassesTest::TearDown();
        // Comes last, when the filter, its context and the base's objects have been given up, so
        // that none of them is left without the clock it was started on.
        SetModuleClock(nullptr);
    }
    ComPtr<CHubCall> Call(SwitchboardLineKind kind, T::CALL_STATE state)
    {
        // The fixed identifier 7 puts every call of a test into one hub, which is how a filter
        // started for one call gets to see the others.
        auto call = CHubCall::Make(7, kind, state);
        registry_->AddOrRefreshCall(call->Info(), false);
        // Kept so that TearDown can report the call as disconnected even after the test's own
        // pointer has gone.
        calls_.push_back(call);
        return call;
    }
    // The filter of the pool, loaded with the values, initialised for a session of the call.
    void Start(Pool pool, CHubCall* session, std::map<std::u16string, Variant> values = {})
    {
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void.
        ComPtr<IWorkingObjectPool> filters;
        ASSERT_EQ(pool(nullptr, Platform::IidOf<IWorkingObjectPool>(), filters.PutVoid()), Platform::S_OK);
        auto reader = Testing::CConfigReaderStandIn::Make(std::move(values));
        std::int32_t flags = 0;
        // Loaded before Get2 is called, so that the filter comes from a pool that already has its
        // settings.
        ASSERT_EQ(filters.As<IActiveObject>()->Load(reader.Get(), &flags), Platform::S_OK);
        EXPECT_EQ(flags, 1);
        ASSERT_EQ(filters->Get2(Platform::IidOf<ITAPIEventNotificationFilter>(), filter_.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IUnknown> added;
        // Only the session's own call goes into the context. The other calls are never passed to
        // the filter; it has to find them through the hub.
        ASSERT_EQ(table_->AddCallUse(session->Info(), added.Put()), Platform::S_OK);
        TapiContextCreation creation;
        creation.callUse = added.As<ICallUse>();
        CreateTAPIContext(creation, Platform::IidOf<ITAPIContext>(), context_.PutVoid());
        ASSERT_EQ(Loom::CreateEventObject(nullptr, Platform::IidOf<IEventObject>(), stop_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(filter_->Initialize(context_.Get(), stop_.Get()), Platform::S_OK);
    }
    TAPI_SESSION_COMMAND On(T::TAPI_EVENT type = T::TE_CALLSTATE, HRESULT expected = Platform::S_OK)
    {
        // Preset, so that a command the filter failed to write shows up as 9 in the comparison.
        // The tests expect TSC_IGNORE with S_FALSE too, so the filter has to write it in that case
        // as well.
        TAPI_SESSION_COMMAND command = static_cast<TAPI_SESSION_COMMAND>(9);
        EXPECT_EQ(filter_->OnTAPIEvent(type, nullptr, &command), expected);
        return command;
    }
    void Advance(int seconds)
    {
        clock_.advance(std::chrono::seconds(seconds));
        // Lets the timers that have just come due finish before the test looks at their effect.
        ModuleTimerQueue().WaitIdle();
    }
    // A look at the event without waiting, suited to checking that nothing has fired yet.
    bool Stopped()
    {
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        stop_->get_IsFired(&fired);
        return fired == Platform::VARIANT_TRUE;
    }
    // Polls, because the stop may be signalled a little after the clock has moved. These 10 s only
    // limit the polling and are no filter time-out; clock_ does not move meanwhile.
    bool StopsSoon() { return Testing::Eventually([&] { return Stopped(); }, std::chrono::seconds(10)); }

    Testing::VirtualClock clock_;
    CCallRegistryUse registry_;
    std::vector<ComPtr<CHubCall>> calls_;
    ComPtr<ITAPIEventNotificationFilter> filter_;
    ComPtr<ITAPIContext> context_;
    ComPtr<IEventObject> stop_;
};

struct HeldCase {
    const char* name;
    // Empty leaves the Timeout value out of the settings altogether, while -1 passes it
    // explicitly; both are expected never to stop the session.
    std::optional<std::int32_t> timeout;
    TAPI_SESSION_COMMAND onHold;
    bool stopsAfter30s;
};

// Held suspends while the other party holds and resumes when it returns; with 0 it stops at
// once, with 30 s it stops 30 s after a hold unless the party returned first.
TEST_F(CallEventFiltersTest, HeldSuspendsWhileTheOthersHoldAndStopsAfterItsTimeOut)
{
    const HeldCase cases[] = {
        {"no time-out", std::nullopt, TSC_SUSPEND, false},
        {"-1", -1, TSC_SUSPEND, false},
        {"0", 0, TSC_STOP, false},
        {"30", 30, TSC_SUSPEND, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session sits on a virtual line and the other party on an internal one; only the
        // other party's state changes below.
        auto session = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
        auto other = Call(SwitchboardLineKind_Internal, T::CS_CONNECTED);
        std::map<std::u16string, Variant> values;
        if (c.timeout)
            values[u"Timeout"] = Variant(*c.timeout);
        Start(&CreateHeldFilterPool, session.Get(), values);
        // The other party is connected, so there is nothing to suspend and, as nothing was
        // suspended, nothing to resume.
        EXPECT_EQ(On(), TSC_IGNORE);
        other->SetState(T::CS_HOLD);
        EXPECT_EQ(On(), c.onHold);
        EXPECT_EQ(On(), TSC_IGNORE); // a repeated suspend is not sent again
        if (c.onHold == TSC_SUSPEND) {
            // One second short of the longest time-out in the table.
            Advance(29);
            EXPECT_FALSE(Stopped());
            other->SetState(T::CS_CONNECTED);
            EXPECT_EQ(On(), TSC_RESUME);
            // Now 34 s after the first hold. A timer that the return had not cancelled would have
            // fired at 30 s.
            Advance(5);
            EXPECT_FALSE(Stopped());
            other->SetState(T::CS_HOLD);
            EXPECT_EQ(On(), TSC_SUSPEND);
            // The second hold began at 34 s and gets its full 30 s, to 64 s; the 29 s of the first
            // hold do not count towards it. The cases without a time-out pass the same span and
            // must not stop.
            Advance(30);
            if (c.stopsAfter30s)
                EXPECT_TRUE(StopsSoon());
            else
                EXPECT_FALSE(Stopped());
        }
        // The second Shutdown must succeed like the first. After it an event is still answered,
        // but with S_FALSE and TSC_IGNORE.
        EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
        EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
        EXPECT_EQ(On(T::TE_CALLSTATE, Platform::S_FALSE), TSC_IGNORE);
        // Gives the next case an empty hub and a new clock state. SetUp has to follow at once,
        // because the framework runs TearDown once more after the last case.
        TearDown();
        SetUp();
    }
}

// A session alone in its hub is suspended by the first event.
TEST_F(CallEventFiltersTest, HeldSuspendsASessionAloneInItsHub)
{
    // No second call is made, so nobody else in the hub is connected. The event is TE_CALLMEDIA,
    // which shows that Held does not limit itself to call-state events as Disconnect does.
    auto session = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
    Start(&CreateHeldFilterPool, session.Get());
    EXPECT_EQ(On(T::TE_CALLMEDIA), TSC_SUSPEND);
}

// Disconnect: 10 s after the last call on a real line has gone the session stops; a new
// call on a real line before that cancels it; the held state is reported unless ignored;
// events other than call-state and call-hub are not looked at.
TEST_F(CallEventFiltersTest, DisconnectStopsTenSecondsAfterTheLastUserLeft)
{
    auto session = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
    auto user = Call(SwitchboardLineKind_Internal, T::CS_CONNECTED);
    // A second virtual call beside the session, there to show that it does not keep the session
    // going once the user has left.
    auto assistant = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
    Start(&CreateDisconnectFilterPool, session.Get());
    EXPECT_EQ(On(), TSC_IGNORE);
    EXPECT_EQ(On(T::TE_CALLMEDIA, Platform::S_FALSE), TSC_IGNORE);
    // Both other calls are put on hold, so that no connected party is left whichever kind of line
    // is looked at.
    user->SetState(T::CS_HOLD);
    assistant->SetState(T::CS_HOLD);
    EXPECT_EQ(On(T::TE_CALLHUB), TSC_SUSPEND); // nobody else connected
    user->SetState(T::CS_CONNECTED);
    EXPECT_EQ(On(), TSC_RESUME);
    user->SetState(T::CS_DISCONNECTED);
    // Connected again, so that the answer below is about the user who left and not about a hold.
    assistant->SetState(T::CS_CONNECTED);
    EXPECT_EQ(On(), TSC_IGNORE); // the timer is armed; a virtual call is no user
    Advance(9);
    EXPECT_FALSE(Stopped());
    // Arrives at 9 s, one second before the stop, and on an external line, which counts as a real
    // line just as the internal one does.
    auto newcomer = Call(SwitchboardLineKind_External, T::CS_CONNECTED);
    EXPECT_EQ(On(T::TE_CALLHUB), TSC_IGNORE);
    // Now 14 s after the first user left, well past the 10 s, so the pending stop must have been
    // cancelled.
    Advance(5);
    EXPECT_FALSE(Stopped());
    // The count starts afresh at 14 s: 9 s later, at 23 s, the session still runs, and at 24 s it
    // stops. Nothing is carried over from the 9 s used up before.
    newcomer->SetState(T::CS_DISCONNECTED);
    EXPECT_EQ(On(), TSC_IGNORE);
    Advance(9);
    EXPECT_FALSE(Stopped());
    Advance(1);
    EXPECT_TRUE(StopsSoon());
}

// The user first holds and then leaves, so whenHeld is compared before whenAlone although it
// stands after it.
struct DisconnectCase {
    const char* name;
    std::map<std::u16string, Variant> values;
    TAPI_SESSION_COMMAND whenAlone;
    TAPI_SESSION_COMMAND whenHeld;
};

TEST_F(CallEventFiltersTest, DisconnectSettingsChangeItsTimeAndItsHeldReports)
{
    // With time-out 0 the stop is the answer to the event itself and no timer is waited for. The
    // IgnoreHeld case sets no time-out, so the usual 10 s apply and the user's leaving is at first
    // answered with TSC_IGNORE.
    const DisconnectCase cases[] = {
        {"time-out 0", {{u"Timeout", Variant(std::int32_t(0))}}, TSC_STOP, TSC_SUSPEND},
        {"IgnoreHeld", {{u"IgnoreHeld", Variant(true)}}, TSC_IGNORE, TSC_IGNORE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
        // On hold from the start, so the first event already finds nobody connected beside the
        // session.
        auto user = Call(SwitchboardLineKind_Internal, T::CS_HOLD);
        Start(&CreateDisconnectFilterPool, session.Get(), c.values);
        EXPECT_EQ(On(), c.whenHeld);
        user->SetState(T::CS_DISCONNECTED);
        EXPECT_EQ(On(), c.whenAlone);
        // Empties the hub for the next case, whose calls use the same identifier.
        TearDown();
        SetUp();
    }
}

// RAFilter: an assistant whose owner scheduled it holds 2000 ms after only one user is left
// active beside a third party, is retrieved when two are active again, and stops when the
// third party leaves; without an owner it never acts.
TEST_F(CallEventFiltersTest, RAFilterFollowsItsOwnerAndTheThirdParty)
{
    auto assistant = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
    auto owner = Call(SwitchboardLineKind_Internal, T::CS_CONNECTED);
    auto third = Call(SwitchboardLineKind_External, T::CS_CONNECTED);
    // The session is the assistant's call, so the hold and the retrieval are expected on that
    // call.
    Start(&CreateRAFilterPool, assistant.Get());
    EXPECT_EQ(On(), TSC_IGNORE); // no owner yet
    // With an owner this would stop the session, as the end of the test shows; without one it must
    // change nothing.
    third->SetState(T::CS_DISCONNECTED);
    EXPECT_EQ(On(), TSC_IGNORE);

    // The owner appears only after Initialize and after two events, so the filter has to go on
    // looking for it and must not settle the question at the start.
    owner->Switchboard()->scheduled = ComPtr<ISwitchboardCall>(assistant->Switchboard());
    third->SetState(T::CS_CONNECTED);
    EXPECT_EQ(On(T::TE_CALLMEDIA), TSC_IGNORE); // not looked at
    EXPECT_EQ(On(), TSC_IGNORE);                // two active users
    // Leaves the third party as the only active user, which starts the 2000 ms. The event is still
    // answered with TSC_IGNORE, because the filter holds the call itself later and does not ask
    // the session to suspend.
    owner->SetState(T::CS_HOLD);
    EXPECT_EQ(On(T::TE_CALLHUB), TSC_IGNORE);
    // One millisecond short of the delay; the next step completes it to exactly 2000 ms.
    clock_.advance(std::chrono::milliseconds(1999));
    ModuleTimerQueue().WaitIdle();
    EXPECT_TRUE(assistant->Holds().empty());
    clock_.advance(std::chrono::milliseconds(1));
    // The hold comes from the timer and not from an event, so it is awaited. ASSERT ends the test
    // here if it never comes, since the steps below build on it.
    ASSERT_TRUE(Testing::Eventually([&] { return assistant->Holds().size() == 1; }));
    // Two users are active again. The retrieval is checked right after On() without waiting, so it
    // has to be done within the event.
    owner->SetState(T::CS_CONNECTED);
    EXPECT_EQ(On(), TSC_IGNORE);
    EXPECT_EQ(assistant->Holds(), (std::vector<std::string>{"hold", "retrieve"}));
    // The same departure that was ignored before the owner was known now ends the session.
    third->SetState(T::CS_DISCONNECTED);
    EXPECT_EQ(On(), TSC_STOP);
    EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
    EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
}

// Dummy answers everything with TSC_IGNORE; the pools answer as active objects.
TEST_F(CallEventFiltersTest, DummyIgnoresEverythingAndPoolsAnswerAsActiveObjects)
{
    auto session = Call(SwitchboardLineKind_Virtual, T::CS_CONNECTED);
    Start(&CreateDummyFilterPool, session.Get());
    // On() also expects S_OK for each event, so Dummy has to accept event types that Disconnect
    // turns away with S_FALSE.
    for (auto type : {T::TE_CALLSTATE, T::TE_CALLHUB, T::TE_DIGITEVENT})
        EXPECT_EQ(On(type), TSC_IGNORE);
    EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
    EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
    EXPECT_EQ(On(T::TE_CALLSTATE, Platform::S_FALSE), TSC_IGNORE);

    // The pools are used here without Load, so they have to hand out filters with no settings
    // given.
    for (Pool pool : {&CreateHeldFilterPool, &CreateDummyFilterPool, &CreateRAFilterPool, &CreateDisconnectFilterPool}) {
        ComPtr<IWorkingObjectPool> filters;
        ASSERT_EQ(pool(nullptr, Platform::IidOf<IWorkingObjectPool>(), filters.PutVoid()), Platform::S_OK);
        auto active = filters.As<IActiveObject>();
        // Both reload steps are refused, so changed settings cannot be brought into an existing
        // pool this way.
        EXPECT_EQ(active->BeforeReload(nullptr), Platform::E_FAIL);
        EXPECT_EQ(active->Reload(nullptr), Platform::E_FAIL);
        EXPECT_EQ(active->Ping(), Platform::S_OK);
        // Unload succeeds without an earlier Load, and the pool still hands out filters after it.
        EXPECT_EQ(active->Unload(), Platform::S_OK);
        EXPECT_EQ(filters->Get(nullptr), Platform::E_INVALIDARG);
        EXPECT_EQ(filters->Get2(Platform::IidOf<ITAPIEventNotificationFilter>(), nullptr), Platform::E_INVALIDARG);
        ComPtr<Platform::IUnknown> a, b;
        ASSERT_EQ(filters->Get(a.Put()), Platform::S_OK);
        ASSERT_EQ(filters->Get(b.Put()), Platform::S_OK);
        EXPECT_NE(a.Get(), b.Get()); // one filter per session
        ComPtr<Platform::IUnknown> aggregated;
        // IID_IUnknown is the one interface an aggregating caller may ask for, so the refusal can
        // only be about the outer object and not about the interface.
        EXPECT_EQ(pool(a.Get(), Platform::IID_IUnknown, aggregated.PutVoid()), Platform::CLASS_E_NOAGGREGATION);
        auto errors = filters.As<Platform::ISupportErrorInfo>();
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IidOf<IActiveObject>()), Platform::S_OK);
    }
    // A reader's failure is Load's.
    ComPtr<IWorkingObjectPool> held;
    ASSERT_EQ(CreateHeldFilterPool(nullptr, Platform::IidOf<IWorkingObjectPool>(), held.PutVoid()), Platform::S_OK);
    // The time-out is given as text, where the Held cases above give a number.
    auto reader = Testing::CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{{u"Timeout", Variant(u"soon")}});
    std::int32_t flags = 0;
    EXPECT_EQ(held.As<IActiveObject>()->Load(reader.Get(), &flags), static_cast<HRESULT>(0x80040203));
}

} // namespace

namespace {

// The module as the suite's set-up registers it: each pool under its ProgIDs, free-threaded,
// made by its ProgID; unregistering removes them.
class CallEventFiltersModuleTest : public Testing::TempStateRootTest {};

TEST_F(CallEventFiltersModuleTest, RegistrationNamesTheFourPoolsAndRemovesThem)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALLEVENTFILTERS_MODULE), Platform::S_OK);
    // The expected class identifiers are listed apart from the module's own registration, so a
    // pool registered under another's name is noticed.
    const struct {
        const char16_t* name;
        Platform::CLSID clsid;
    } pools[] = {
        {u"Held", KELvo::CLSID_Held},
        {u"Dummy", KELvo::CLSID_Dummy},
        {u"RAFilter", KELvo::CLSID_RAFilter},
        {u"Disconnect", KELvo::CLSID_Disconnect},
    };
    for (const auto& pool : pools) {
        const std::u16string progId = std::u16string(u"KELvo.Switchboard.CallEventFilters.") + pool.name;
        // The name with .1 and the one without it must both lead to the same class.
        for (const std::u16string& id : {progId, progId + u".1"}) {
            Platform::CLSID clsid{};
            EXPECT_EQ(Platform::CLSIDFromProgID(id, &clsid), Platform::S_OK);
            EXPECT_EQ(clsid, pool.clsid);
        }
        // Goes from the name to a working object, which shows that the registration leads to the
        // pool's creator and not just to an identifier.
        ComPtr<KELvo::IWorkingObjectPool> made;
        EXPECT_EQ(Platform::CreateInstanceByName(progId, nullptr, Platform::IidOf<KELvo::IWorkingObjectPool>(), made.PutVoid()),
                  Platform::S_OK);
        EXPECT_TRUE(made);
    }
    ASSERT_EQ(Platform::UnregisterModule(KELVO_CALLEVENTFILTERS_MODULE), Platform::S_OK);
    Platform::CLSID gone{};
    // One name stands for the four here. Any result other than S_OK will do, as only the absence
    // of the entry matters.
    EXPECT_NE(Platform::CLSIDFromProgID(u"KELvo.Switchboard.CallEventFilters.Held", &gone), Platform::S_OK);
}

} // namespace
