// The wait for the outbound connection as the manager makes it, on the fake telephony
// context and stand-ins of the distribution, the queue, the request and the multidial
// session, with the module's clock virtual: the outcome of each way a placed call ends, the
// no-answer time-out and its restart, cancellation, the per-queue error count and the
// scenario run with the outcome.
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"
#include "Testing/BlockHarness.h"
#include "Testing/NumberCheckStandIns.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
using namespace std::chrono_literals;
namespace Tel = Platform::Telephony;
namespace Reg = Platform::Registry;

constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

std::string Name(std::int32_t state) { return Bstr(OutboundStateName(state)).Utf8(); }

// A multidial session: the states reported to it and its callback, which a case can cancel.
class CMultidialStandIn final : public Platform::ComObject<CMultidialStandIn, Platform::DispatchImpl<IMultidialSession>> {
public:
    explicit CMultidialStandIn(std::shared_ptr<CNotes> notes) : notes_(std::move(notes)) {}
    HRESULT ChangeRequestState(std::int32_t state) override { return notes_->Note("Multidial " + Name(state)), Platform::S_OK; }
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SetSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        std::lock_guard guard(lock_);
        callback_ = ComPtr<IMultidialSessionCallBack>(callback);
        return Platform::S_OK;
    }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        std::lock_guard guard(lock_);
        if (callback_.Get() == callback) callback_ = nullptr;
        notes_->Note("Callback removed");
        return Platform::S_OK;
    }
    ComPtr<IMultidialSessionCallBack> Callback()
    {
        std::lock_guard guard(lock_);
        return callback_;
    }

private:
    std::shared_ptr<CNotes> notes_;
    std::mutex lock_;
    ComPtr<IMultidialSessionCallBack> callback_;
};

// The scenario: notes the outcome it runs with, which stop event it got and its parameters.
class CScenarioStandIn final : public Platform::ComObject<CScenarioStandIn, IServiceBlock> {
public:
    CScenarioStandIn(std::shared_ptr<CNotes> notes, IEventObject** runStop) : notes_(std::move(notes)), runStop_(runStop) {}
    HRESULT Run(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop) override
    {
        return Platform::ComBoundary([&] {
            Variant state;
            Check(Platform::ChangeType(state, GetByName(session, Bstr(u"OutboundCallResultState")), Platform::VT_I4));
            const bool own = stop == *runStop_;
            const bool complete = !GetByName(session, Bstr(u"Distribution")).IsEmpty() &&
                                  !GetByName(session, Bstr(u"ACDQueueItem")).IsEmpty() &&
                                  !GetByName(session, Bstr(u"ACDConnection")).IsEmpty() &&
                                  !GetByName(params, Bstr(u"CustomerSession")).IsEmpty() &&
                                  Bstr(GetByName(params, Bstr(u"Data")).Str()).Utf8() == "campaign data";
            notes_->Note("Scenario " + Name(state.I4()) + (own ? " run's stop" : " own stop") + (complete ? "" : " incomplete"));
        });
    }

private:
    std::shared_ptr<CNotes> notes_;
    IEventObject** runStop_;
};

class CMonitorStandIn final : public Platform::ComObject<CMonitorStandIn, Acd::IACDSessionHandlerNotification> {
public:
    HRESULT OnAction(std::int32_t, const Bstr&, const Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }
};

Variant AsDispatch(Platform::IDispatch* object) { return Variant(object); }

class WaitForOutboundConnectionTest : public ::Testing::CallControlTest {
protected:
    void SetUp() override
    {
        ::Testing::CallControlTest::SetUp();
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                return CConnectionStandIn::Make()->QueryInterface(riid, ppv);
            },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kAcdConnectionClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        Platform::EventLog::AddSink(events);
        customer->queue = ComPtr<IACDQueue>(queue.Get());
        customer->properties[u"CurrentPhone"] = Variant(std::int32_t{0});
        block = std::make_unique<::Testing::BlockHarness<CWaitForOutboundConnection>>(std::map<std::u16string, Variant>{
            {u"ScenarioServiceBlock",
             Variant(static_cast<Platform::IDispatch*>(
                 CPoolStandIn::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(scenario.Get()))).Get()))}});
        ASSERT_EQ(block->loaded, Platform::S_OK);
    }
    void TearDown() override
    {
        block.reset();
        Platform::EventLog::RemoveSink(events);
        Platform::CoRevokeClassObject(cookie_);
        ::Testing::CallControlTest::TearDown();
    }
    void SetMaxErrors(std::uint32_t count)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
        ASSERT_EQ(key.SetDword("MaxErrorsCount", count), 0);
    }

    // One run's session on a call in the given state, in a hub of its own.
    struct Run {
        explicit Run(WaitForOutboundConnectionTest& t, Tel::CALL_STATE state = Tel::CS_INPROGRESS)
            : s(::Testing::CFakeCall::Make(u"Dialer", state)), cause(CreateEventObject())
        {
            s.call->SetCallHub(::Testing::CFakeCallHub::Make(std::vector<ComPtr<Tel::ITCallInfo>>{ComPtr<Tel::ITCallInfo>(s.call->Info())}));
            s.Param(u"Distribution", AsDispatch(t.distribution.Get()));
            PutByName(s.session.Get(), Bstr(u"DisconnectionCauseEvent"), AsDispatch(cause.Get()));
            PutByName(s.session.Get(), Bstr(u"OutboundCallMonitor"),
                      Variant(static_cast<Platform::IUnknown*>(t.monitor.Get())));
            PutByName(s.session.Get(), Bstr(u"OutboundRequest"), AsDispatch(t.request.Get()));
            PutByName(s.session.Get(), Bstr(u"MultidialSession"), AsDispatch(t.multidial.Get()));
            PutByName(s.session.Get(), Bstr(u"ApplicationData"), Variant(u"campaign data"));
            t.runStop = s.stop.Get();
        }
        // The hub holds the call: the cycle is broken here.
        ~Run() { s.call->SetCallHub(ComPtr<Tel::ITCallHub>()); }
        // The call ends with the cause (none: the property is left unset).
        void Disconnect(std::optional<std::int32_t> code)
        {
            if (code) PutByName(s.session.Get(), Bstr(u"DisconnectionCause"), Variant(*code));
            s.call->SetState(Tel::CS_DISCONNECTED);
            cause->Fire();
        }
        ::Testing::Session s;
        ComPtr<IEventObject> cause;
    };
    // The wait checks the clock between slices of real time: once it has read the clock three
    // more times it has taken in the last event or move of the clock and is waiting again.
    void UntilWaitingAgain() { ASSERT_TRUE(clock.waitForReadings(clock.readings() + 3)); }
    // Starts the run and waits until it waits (its last subscription is the distribution's).
    std::future<HRESULT> Start(Run& run)
    {
        auto result = run.s.Start(block->Runner());
        EXPECT_TRUE(::Testing::Eventually([&] { return distribution->breaks->HasSinks(); }));
        UntilWaitingAgain();
        return result;
    }
    // A whole run that ends with the disconnection cause.
    void RunToCause(std::int32_t code)
    {
        Run run(*this);
        auto result = Start(run);
        run.Disconnect(code);
        ASSERT_EQ(result.get(), 0);
    }
    std::vector<Platform::EventLog::EventEntry> Told()
    {
        std::vector<Platform::EventLog::EventEntry> out;
        for (const auto& e : events->Entries())
            if (e.source == "Outbound Module") out.push_back(e);
        return out;
    }

public:
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue = CQueueStandIn::Make(notes);
    ComPtr<CCustomerSessionStandIn> customer = CCustomerSessionStandIn::Make(notes);
    ComPtr<CDistributionStandIn> distribution = CDistributionStandIn::Make(customer, notes);
    ComPtr<CRequestStandIn> request = CRequestStandIn::Make(notes);
    ComPtr<CMultidialStandIn> multidial = CMultidialStandIn::Make(notes);
    ComPtr<CMonitorStandIn> monitor = CMonitorStandIn::Make();
    IEventObject* runStop = nullptr;
    ComPtr<CScenarioStandIn> scenario = CScenarioStandIn::Make(notes, &runStop);
    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
    std::unique_ptr<::Testing::BlockHarness<CWaitForOutboundConnection>> block;

private:
    Platform::DWORD cookie_ = 0;
};

// Each way the call ends gives its outcome: reported to the multidial session after the
// dialling state (a connection is not reported here: the scenario reports it), then the
// scenario runs with it, on the run's own stop event only when the call is online.
TEST_F(WaitForOutboundConnectionTest, EachEndOfTheCallGivesItsOutcome)
{
    struct Case {
        const char* name;
        std::int32_t currentPhone;
        std::function<void(Run&)> end;
        std::vector<std::string> expected;
    } cases[] = {
        {"cause 3", 0, [](Run& r) { r.Disconnect(3); }, {"Multidial Dialing", "Multidial Address Error"}},
        {"cause 7", 1, [](Run& r) { r.Disconnect(7); }, {"Multidial Dialing next 1", "Multidial Outbound Dialing Failure"}},
        {"cause 4", 9, [](Run& r) { r.Disconnect(4); }, {"Multidial Dialing next 9", "Multidial No Answer"}},
        {"cause 5", 10, [](Run& r) { r.Disconnect(5); }, {"Multidial Dialing", "Multidial Busy"}},
        {"cause 16", -1, [](Run& r) { r.Disconnect(16); }, {"Multidial Dialing", "Multidial Busy"}},
        {"no cause", 0, [](Run& r) { r.Disconnect(std::nullopt); }, {"Multidial Dialing", "Multidial Busy"}},
        {"connected", 0, [](Run& r) { r.s.context->Report(r.s.call.Get(), Tel::CS_CONNECTED); }, {"Multidial Dialing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes->Clear();
        customer->properties[u"CurrentPhone"] = Variant(c.currentPhone);
        Run run(*this);
        auto result = Start(run);
        c.end(run);
        ASSERT_EQ(result.get(), 0);
        std::vector<std::string> expected = c.expected;
        const std::string outcome = c.expected.size() == 1 ? "Online" : c.expected.back().substr(10);
        expected.push_back("Callback removed");
        expected.push_back("Scenario " + outcome + (outcome == "Online" ? " run's stop" : " own stop"));
        EXPECT_EQ(notes->Lines(), expected);
        EXPECT_EQ(run.s.context->EventSinks(), 0u);
        EXPECT_TRUE(GetByName(run.s.params.Get(), Bstr(u"Distribution")).IsEmpty());
        EXPECT_FALSE(multidial->Callback());
    }

    // A call already connected, and one whose disconnection came before the run subscribed.
    notes->Clear();
    Run connected(*this, Tel::CS_CONNECTED);
    EXPECT_EQ(connected.s.Run(block->Runner()), 0);
    EXPECT_TRUE(notes->Has("Scenario Online run's stop")) << ::testing::PrintToString(notes->Lines());
    notes->Clear();
    Run early(*this);
    early.Disconnect(3);
    EXPECT_EQ(early.s.Run(block->Runner()), 0);
    EXPECT_TRUE(notes->Has("Scenario Address Error own stop")) << ::testing::PrintToString(notes->Lines());
}

// Without an answer the wait ends after NoAnswerTimeout seconds on the module's clock; a
// progress event before that restarts the full wait, until the parent call is found (then
// progress no longer counts; a call in no hub yet has none). The parent call's line and Guid
// go into the session.
TEST_F(WaitForOutboundConnectionTest, NoAnswerAfterTheTimeoutAndProgressRestartsTheWait)
{
    request->properties->noAnswerTimeout = 30;
    // A call still dialled is in no hub yet.
    Run run(*this);
    run.s.call->SetCallHub(ComPtr<Tel::ITCallHub>());
    auto result = Start(run);
    clock.advance(20s);
    run.s.context->Report(run.s.call.Get(), Tel::CS_INPROGRESS);
    UntilWaitingAgain();
    // Past the first time-out, short of the second.
    clock.advance(29999ms);
    UntilWaitingAgain();
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    ASSERT_EQ(result.get(), 0);
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"Multidial Dialing", "Multidial No Answer", "Callback removed",
                                                        "Scenario No Answer own stop"}));
    EXPECT_TRUE(GetByName(run.s.session.Get(), Bstr(u"CallParentLine")).IsEmpty());

    // The trunk's call shares the hub: found at the start, so progress changes nothing.
    notes->Clear();
    Run found(*this);
    auto trunk = ::Testing::CFakeCall::Make(u"TrunkA");
    auto line = ::Testing::CFakeSwitchboardLine::Make(u"TrunkA", SwitchboardLineKind_External);
    auto switchboard = ::Testing::CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(line.Get()));
    switchboard->SetGuid(u"{A0A0A0A0-0000-4000-8000-0000000000A0}");
    trunk->SetSwitchboardCall(ComPtr<ISwitchboardCall>(switchboard.Get()));
    found.s.call->SetCallHub(::Testing::CFakeCallHub::Make(std::vector<ComPtr<Tel::ITCallInfo>>{
        ComPtr<Tel::ITCallInfo>(found.s.call->Info()), ComPtr<Tel::ITCallInfo>(trunk->Info())}));
    auto ended = Start(found);
    clock.advance(20s);
    found.s.context->Report(found.s.call.Get(), Tel::CS_INPROGRESS);
    UntilWaitingAgain();
    clock.advance(10s);
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(ended.get(), 0);
    EXPECT_TRUE(notes->Has("Scenario No Answer own stop"));
    EXPECT_EQ(Bstr(GetByName(found.s.session.Get(), Bstr(u"CallParentLine")).Str()).Utf8(), "TrunkA");
    EXPECT_EQ(Bstr(GetByName(found.s.session.Get(), Bstr(u"CallGUID")).Str()).Utf8(),
              "{A0A0A0A0-0000-4000-8000-0000000000A0}");
}

// A disabled queue, a broken distribution, a cancelled multidial batch and the session's
// stop each end the wait at once with "Cancelled" and branch 0: the call is taken down, no
// scenario runs and no error is counted.
TEST_F(WaitForOutboundConnectionTest, ACancelledWaitReportsCancelledAndRunsNoScenario)
{
    struct Case {
        const char* name;
        std::function<void(WaitForOutboundConnectionTest&, Run&)> cancel;
    } cases[] = {
        {"queue disabled at once", [](WaitForOutboundConnectionTest& t, Run&) {
             t.queue->configuration->Fire<Acd::IACDQueueConfigurationNotification>(
                 [](Acd::IACDQueueConfigurationNotification* s) { return s->InitOnAdvise(Platform::VARIANT_FALSE, 0, 0, 0, nullptr); });
         }},
        {"queue disabled later", [](WaitForOutboundConnectionTest& t, Run&) {
             t.queue->configuration->Fire<Acd::IACDQueueConfigurationNotification>(
                 [](Acd::IACDQueueConfigurationNotification* s) { return s->OnEnabledChanged(Platform::VARIANT_TRUE); });
             t.queue->configuration->Fire<Acd::IACDQueueConfigurationNotification>(
                 [](Acd::IACDQueueConfigurationNotification* s) { return s->OnEnabledChanged(Platform::VARIANT_FALSE); });
         }},
        {"connection broken", [](WaitForOutboundConnectionTest& t, Run&) {
             t.distribution->breaks->Fire<Acd::IACDDistributionNotification>(
                 [](Acd::IACDDistributionNotification* s) { return s->OnBreakConnection(); });
         }},
        {"multidial cancelled", [](WaitForOutboundConnectionTest& t, Run&) { t.multidial->Callback()->OnSessionCancelled(); }},
        {"session stopped", [](WaitForOutboundConnectionTest&, Run& r) { r.s.stop->Fire(); }},
    };
    SetMaxErrors(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes->Clear();
        Run run(*this);
        auto result = Start(run);
        c.cancel(*this, run);
        ASSERT_EQ(result.get(), 0);
        EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"Multidial Dialing", "Multidial Cancelled", "Callback removed"}));
        EXPECT_EQ(run.s.call->Requests(), std::vector<std::string>{"Disconnect 0"});
        EXPECT_FALSE(queue->configuration->HasSinks());
        EXPECT_FALSE(distribution->breaks->HasSinks());
    }
    EXPECT_TRUE(queue->enabled);
}

// With MaxErrorsCount 3 the third dialling error in a row disables the campaign's queue and
// writes one warning naming it; the count goes on without another, an "Online" sets it to 0,
// and a personal queue never counts. A module error is reported as such, then counted as a
// dialling failure.
TEST_F(WaitForOutboundConnectionTest, TooManyDiallingErrorsStopTheCampaignOnce)
{
    SetMaxErrors(3);
    auto disabled = [&] {
        std::size_t n = 0;
        for (const auto& line : notes->Lines()) n += line == "Queue enabled false";
        return n;
    };
    RunToCause(3);
    RunToCause(7);
    EXPECT_EQ(disabled(), 0u);
    EXPECT_TRUE(Told().empty());
    RunToCause(3);
    EXPECT_EQ(disabled(), 1u);
    auto told = Told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].id, 0x80040308u);
    EXPECT_EQ(told[0].type, Platform::EventLog::EventType::Warning);
    const std::vector<Platform::EventLog::Insert> inserts(told[0].inserts.begin(), told[0].inserts.end());
    std::string text;
    ASSERT_EQ(Platform::EventLog::FormatMessageText(Platform::EventLog::ThisModule(), told[0].id, inserts, &text),
              Platform::S_OK);
    EXPECT_EQ(text, "Outbound module could not run outbound campaign 'Campaign' due to a great number of errors "
                    "during campaign numbers dialing.\r\nThe campaign will be stopped.\r\n\r\n");
    RunToCause(3);
    EXPECT_EQ(disabled(), 1u);
    EXPECT_EQ(Told().size(), 1u);

    // "Online" sets the count to 0: two more errors do not reach the limit, the third does.
    {
        Run run(*this, Tel::CS_CONNECTED);
        ASSERT_EQ(run.s.Run(block->Runner()), 0);
    }
    RunToCause(3);
    RunToCause(3);
    EXPECT_EQ(disabled(), 1u);
    // Busy and no answer are no dialling errors: they too set the count to 0.
    RunToCause(5);
    RunToCause(3);
    RunToCause(3);
    EXPECT_EQ(disabled(), 1u);
    // A module error of the wait (the session has no telephony context) counts as a dialling
    // failure.
    notes->Clear();
    {
        Run run(*this);
        PutByName(run.s.session.Get(), Bstr(u"TAPIContext"), Variant());
        ASSERT_EQ(run.s.Run(block->Runner()), 0);
    }
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"Multidial Unknown Outbound Module Error", "Queue enabled false",
                                                        "Callback removed", "Scenario Outbound Dialing Failure own stop"}));
    EXPECT_EQ(Told().size(), 2u);

    // Another queue of the block keeps a count of its own; a personal queue has none.
    queue->queueId = Bstr(u"{0E0E0E0E-0000-4000-8000-000000000002}");
    queue->personal = true;
    notes->Clear();
    for (int i = 0; i < 5; ++i) RunToCause(3);
    EXPECT_EQ(disabled(), 0u);
    EXPECT_EQ(Told().size(), 2u);
}

// A run without a multidial session, or with another object there, ends with E_INVALIDARG
// before it subscribes to anything or reports a state.
TEST_F(WaitForOutboundConnectionTest, AMissingOrWrongMultidialSessionIsAnInvalidArgument)
{
    const Variant values[] = {Variant(), AsDispatch(request.Get()), Variant(u"text")};
    for (const Variant& value : values) {
        notes->Clear();
        Run run(*this);
        PutByName(run.s.session.Get(), Bstr(u"MultidialSession"), value);
        EXPECT_EQ(run.s.Run(block->Runner()), Platform::E_INVALIDARG);
        EXPECT_TRUE(notes->Lines().empty()) << ::testing::PrintToString(notes->Lines());
        EXPECT_EQ(run.s.context->EventSinks(), 0u);
    }
}

} // namespace
} // namespace KELvo::Outbound::Tests
