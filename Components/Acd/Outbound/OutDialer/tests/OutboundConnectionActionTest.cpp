// The connection action over stand-ins of the distribution, the multidial session and the
// call monitor, on the fake telephony context of the placed call: the dialling result as a
// branch, the detection's outcome as reports, a refused attempt, a call already gone, and
// the hand-over to the call monitor or to the agent's call connector.
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/QueueBlocks/QueueBlocks.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/StandInAgentSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
namespace Tel = Platform::Telephony;

constexpr Platform::CLSID kCallMonitorClass = Platform::MakeGuid("{2BAC029C-0B98-4BF4-A572-A19E77DBA4C4}");

std::int32_t State(const char16_t* name) { return OutboundStates().Id(name); }

class CMultidialStandIn final
    : public Platform::ComObject<CMultidialStandIn, Platform::DispatchImpl<IMultidialSession>> {
public:
    explicit CMultidialStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    bool accept = true;
    HRESULT ChangeRequestState(std::int32_t state) override
    {
        // The comma operator writes the note first and then yields S_OK. The state id is turned
        // back into its name, so an answered call reads "Report Online".
        return notes->Note("Report " + Bstr(OutboundStateName(state)).Utf8()), Platform::S_OK;
    }
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL* accepted) override
    {
        *accepted = accept ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        // A refusal is still S_OK: the answer travels in the out-parameter, and the action has to
        // tell "refused" from a failed call by that.
        return notes->Note(accept ? "Accepted" : "Refused"), Platform::S_OK;
    }
    HRESULT SetSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        // A null callback gets a text of its own, so a case that expects "SetSessionCallBack" in
        // an exact list fails if null was passed.
        return notes->Note(callback ? "SetSessionCallBack" : "SetSessionCallBack null"), Platform::S_OK;
    }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack*) override
    {
        return notes->Note("RemoveSessionCallBack"), Platform::S_OK;
    }
};

class CMonitorStandIn final : public Platform::ComObject<CMonitorStandIn, Acd::IACDSessionHandlerNotification> {
public:
    explicit CMonitorStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    HRESULT OnAction(std::int32_t cookie, const Bstr& action, const Variant& value) override
    {
        // An empty value adds nothing and any other adds " value". The expected "OnAction 0
        // FinishOutbound" therefore also checks that the cookie is 0 and that no value came along.
        return notes->Note("OnAction " + std::to_string(cookie) + " " + action.Utf8() + (value.IsEmpty() ? "" : " value")),
               Platform::S_OK;
    }
    // This and OnSessionEnded succeed without a note, so the exact lists in the cases say nothing
    // about whether they were called.
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }
};

// The class factory makes these objects during the run, so a case has no pointer to one
// beforehand. What they need is kept in function-local statics instead, which SetUp fills and
// TearDown empties.
class CCallMonitorStandIn final
    : public Platform::ComObject<CCallMonitorStandIn, Platform::DispatchImpl<Acd::IACDCallMonitor>> {
public:
    static std::shared_ptr<CNotes>& Notes()
    {
        static std::shared_ptr<CNotes> notes;
        return notes;
    }
    // The call that Start is expected to receive. It is kept as IUnknown and compared by object
    // identity, so it does not matter which interface the action passes.
    static ComPtr<Platform::IUnknown>& Party()
    {
        static ComPtr<Platform::IUnknown> party;
        return party;
    }
    // What Start answers when a case sets it (run before the note).
    static std::function<HRESULT()>& StartHook()
    {
        static std::function<HRESULT()> hook;
        return hook;
    }
    HRESULT Start(ISwitchboardCall* call, std::int32_t state, Acd::IACDCustomerSession*) override
    {
        // A failing hook returns before the note is written, so a refused Start leaves no "Monitor
        // Start" line. With no hook, or one that succeeds, Start goes on to the note.
        if (StartHook())
            if (const HRESULT hr = StartHook()(); Platform::FAILED(hr)) return hr;
        const bool party = SameObject(call, Party().Get());
        // For the other party of the placed call and the state Disconnected this gives "Monitor
        // Start party Disconnected"; for a different call "other" takes the place of "party".
        return Notes()->Note(std::string("Monitor Start ") + (party ? "party " : "other ") + Bstr(OutboundStateName(state)).Utf8()),
               Platform::S_OK;
    }
    HRESULT Stop() override { return Platform::E_NOTIMPL; }
    HRESULT Connect(Platform::IUnknown*) override { return Notes()->Note("Monitor Connect"), Platform::S_OK; }
};

// Connect2 is the one method here that succeeds. The other ways to connect answer E_NOTIMPL, so an
// action that took one of them would meet a failure and leave no note.
class CConnectorStandIn final
    : public Platform::ComObject<CConnectorStandIn, Platform::DispatchImpl<Acd::IACDCallConnector>> {
public:
    explicit CConnectorStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    HRESULT Connect(Platform::IDispatch*, Acd::ConnectionResult*) override { return Platform::E_NOTIMPL; }
    HRESULT ConnectDistribution(Platform::IDispatch*, Platform::IDispatch*, const Bstr&, Acd::ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
    // Notes the scenario, and whether the call given is a PBX call, as the agent state
    // monitor's connector reads it.
    HRESULT Connect2(Platform::IDispatch* call, Acd::BusyProcessingScenario scenario, Acd::ConnectionResult*) override
    {
        // Stays null when the call is null or does not offer ISwitchboardCall; the note below then
        // gets the suffix " not a PBX call".
        ComPtr<ISwitchboardCall> pbxCall;
        if (call) call->QueryInterface(ISwitchboardCall::iid, pbxCall.PutVoid());
        // Keeps a reference to the call, so the case can compare it with the placed call after
        // Connect2 has returned.
        if (pbxCall) given = pbxCall;
        return notes->Note("Connect2 " + std::to_string(static_cast<int>(scenario)) + (pbxCall ? "" : " not a PBX call")),
               Platform::S_OK;
    }
    ComPtr<ISwitchboardCall> given;
    HRESULT ConnectDistribution2(Platform::IDispatch*, Platform::IDispatch*, const Bstr&, Acd::BusyProcessingScenario,
                                 Acd::ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
};

// The PBX as the assistant-call clearing reaches it: its lines by name.
class CPbxStandIn final : public Platform::ComObject<CPbxStandIn, Platform::DispatchImpl<IVirtualPBX>> {
public:
    std::map<std::u16string, ComPtr<ISwitchboardLine>> lines;
    HRESULT get_Info(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Lines(ISwitchboardLines**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateLines(IEnumSwitchboardLine**) override { return Platform::E_NOTIMPL; }
    HRESULT FindLineByGuid(const Bstr&, ISwitchboardLine**) override { return Platform::E_NOTIMPL; }
    HRESULT FindLineByName(const Bstr& name, ISwitchboardLine** out) override
    {
        // The key is the name exactly as given. An unknown name answers E_INVALIDARG and leaves
        // `out` untouched.
        auto found = lines.find(std::u16string(name.View()));
        if (found == lines.end()) return Platform::E_INVALIDARG;
        *out = ComPtr<ISwitchboardLine>(found->second).Detach();
        return Platform::S_OK;
    }
    HRESULT _Ping() override { return Platform::S_OK; }
};

class OutboundConnectionActionTest : public ::Testing::CallControlTest {
protected:
    void SetUp() override
    {
        ::Testing::CallControlTest::SetUp();
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        // The statics are filled before the factory is registered, because Start writes through
        // Notes() without a null check.
        CCallMonitorStandIn::Notes() = notes;
        CCallMonitorStandIn::Party() = ComPtr<Platform::IUnknown>(static_cast<ISwitchboardCall*>(party.Get()));
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                return CCallMonitorStandIn::Make()->QueryInterface(riid, ppv);
            },
            Platform::FactoryKind::Normal);
        // The cookie is kept for TearDown to revoke. A failed assertion in SetUp makes googletest
        // skip the case's body, but TearDown still runs.
        ASSERT_EQ(Platform::CoRegisterClassObject(kCallMonitorClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        // Both service blocks are given as null object pointers: the properties are there when the
        // block is loaded, but no block hangs on them.
        const Variant none(static_cast<Platform::IUnknown*>(nullptr));
        block = std::make_unique<::Testing::BlockHarness<COutboundConnectionAction>>(
            std::map<std::u16string, Variant>{{u"BeforeConnectionServiceBlock", none}, {u"InitVoxcoreBlock", none}});
        ASSERT_EQ(block->loaded, Platform::S_OK);

        placed->SetHub(hub);
        // The party call is found through this hub. Cases that need the hand-over to fail set the
        // hub again with `placed` alone.
        hub->SetCalls({ComPtr<ISwitchboardCall>(placed.Get()), ComPtr<ISwitchboardCall>(party.Get())});
        run.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(placed.Get()));
        customer->queue = ComPtr<IACDQueue>(queue.Get());
        // This id comes back as the "Request id" in the text of the administrator's warning, so
        // the two must stay the same.
        customer->sessionId = Bstr(u"{11111111-2222-3333-4444-555555555555}");
        distribution->agentSession = ComPtr<Acd::IACDAgentSession>(agentSession.Get());
        Prepare();
    }
    // The members of a run; the run clears some of them.
    void Prepare()
    {
        // The cast by way of IDispatch settles which base supplies the IUnknown pointer that is
        // stored.
        Member(u"Distribution", Variant(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(distribution.Get()))));
        Member(u"OutboundCallMonitor", Variant(static_cast<Platform::IUnknown*>(monitor.Get())));
        // The default is an answered call. A case that wants another result must set this member
        // after Prepare, or Prepare overwrites it.
        Member(u"OutboundCallResultState", Variant(State(u"Online")));
        Member(u"OutboundRequest", Variant(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(request.Get()))));
        Member(u"AgentConnectionType", Variant(std::int32_t(0)));
        Member(u"MultidialSession", Variant(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(multidial.Get()))));
    }
    void TearDown() override
    {
        // The hub holds its calls and the calls hold their hub. Emptying the hub breaks that ring,
        // without which the reference counts would not reach zero.
        hub->SetCalls({});
        block.reset();
        Platform::CoRevokeClassObject(cookie_);
        CCallMonitorStandIn::Notes() = nullptr;
        CCallMonitorStandIn::Party() = nullptr;
        // The hook set in the warning case captures the fixture, so it must be dropped before the
        // fixture is destroyed.
        CCallMonitorStandIn::StartHook() = nullptr;
        ::Testing::CallControlTest::TearDown();
    }
    void Member(const char16_t* name, const Variant& value) { PutByName(run.session.Get(), Bstr(name), value); }
    // Switches both detections off but still supplies the five times, so the parameters are
    // present and complete. This differs from leaving them all out, as the plain answered case
    // does. A case that wants a detection sets its parameters after this call.
    void DetectionOff()
    {
        run.Param(u"DetectFax", Variant(false));
        run.Param(u"DetectAnsweringMachine", Variant(false));
        for (const char16_t* name : {u"FaxDetectionTimeout", u"AnsweringMachineDetectionTimeout", u"MaxSpeechDuration",
                                     u"MinSpeechDuration", u"MaxSpeechPause"})
            run.Param(name, Variant(std::int32_t(1000)));
    }
    // The result does double duty: the cases read 0 to 5 and -1 as the branch taken, and a failure
    // such as E_FAIL as the run's error.
    HRESULT Run() { return run.Run(block->Runner()); }
    std::vector<std::string> Lines() { return notes->Lines(); }

    ::Testing::FakeLocator locator;
    std::unique_ptr<::Testing::BlockHarness<COutboundConnectionAction>> block;
    ::Testing::Session run;
    // Both calls are made without a line. The case about the dial assistant needs a line that
    // leads to a PBX, so it puts a call of its own in place of this one.
    ComPtr<::Testing::CFakeSwitchboardCall> placed = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    ComPtr<::Testing::CFakeSwitchboardCall> party = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    ComPtr<::Testing::CFakeSwitchboardHub> hub = ::Testing::CFakeSwitchboardHub::Make();
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue = CQueueStandIn::Make(notes);
    ComPtr<CCustomerSessionStandIn> customer = CCustomerSessionStandIn::Make(notes);
    ComPtr<CDistributionStandIn> distribution = CDistributionStandIn::Make(customer, notes);
    ComPtr<::Testing::StandInAgentSession> agentSession = ::Testing::StandInAgentSession::Make();
    ComPtr<CRequestStandIn> request = CRequestStandIn::Make(notes);
    ComPtr<CMonitorStandIn> monitor = CMonitorStandIn::Make(notes);
    ComPtr<CMultidialStandIn> multidial = CMultidialStandIn::Make(notes);

private:
    Platform::DWORD cookie_ = 0;
};

// A call that was not answered is neither reported nor offered for acceptance: the callback is set
// and removed and nothing lies between. The results map to branches 1 to 3, and a state that is no
// final answer, such as "Dialing", gives -1.
TEST_F(OutboundConnectionActionTest, DiallingResultsThatWereNotAnswered)
{
    struct Case {
        const char16_t* state;
        HRESULT branch;
    } cases[] = {{u"No Answer", 1}, {u"Busy", 2}, {u"Address Error", 3}, {u"Outbound Dialing Failure", 3},
                 {u"Cancelled", -1}, {u"Dialing", -1}};
    for (const Case& c : cases) {
        // Needed on each pass, since the run empties Distribution and MultidialSession, as the end
        // of the loop checks.
        Prepare();
        notes->Clear();
        Member(u"OutboundCallResultState", Variant(State(c.state)));
        EXPECT_EQ(Run(), c.branch) << Bstr(c.state).Utf8();
        EXPECT_EQ(Lines(), (std::vector<std::string>{"SetSessionCallBack", "RemoveSessionCallBack"}));
        EXPECT_TRUE(GetByName(run.session.Get(), Bstr(u"Distribution")).IsEmpty());
        EXPECT_TRUE(GetByName(run.session.Get(), Bstr(u"MultidialSession")).IsEmpty());
    }
}

TEST_F(OutboundConnectionActionTest, AnsweredCallGoesToTheCallMonitorAndTheAgent)
{
    // Without detection parameters nothing is detected: the answer is reported and accepted.
    EXPECT_EQ(Run(), 0);
    // The whole list is compared, so the order counts: the answer is reported before the attempt
    // is accepted, the monitor is started before it is connected, and the callback is removed
    // last, once the hand-over is over.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"SetSessionCallBack", "Report Online", "Accepted",
                                                 "Monitor Start party Disconnected", "OnAction 0 FinishOutbound",
                                                 "Monitor Connect", "RemoveSessionCallBack"}));
}

// The cases are told apart by branch and by report: a fax tone leaves by 5, while a call gone, a
// call idle and a refused attempt share 4 and differ in what was reported.
TEST_F(OutboundConnectionActionTest, OutcomesOfTheDetection)
{
    struct Case {
        const char* what;
        // Runs after the defaults of the pass have been set, so it can override them.
        std::function<void()> arrange;
        HRESULT branch;
        std::vector<std::string> reports;
    } cases[] = {
        {"fax tone", [&] { run.context->TypeAhead("X"); }, 5, {"Report Fax Tone Detected"}},
        {"call gone", [&] { placed->SetState(static_cast<CCR_STATE>(0x100)); }, 4, {"Report Detection Abandoned"}},
        {"call idle", [&] { placed->SetState(static_cast<CCR_STATE>(0x200)); }, 4, {"Report Detection Abandoned"}},
        {"attempt refused", [&] { multidial->accept = false; }, 4, {"Report Online", "Refused"}},
    };
    for (const Case& c : cases) {
        Prepare();
        notes->Clear();
        // The acceptance and the call's state are put back because the cases before change them on
        // objects that the whole loop shares.
        multidial->accept = true;
        placed->SetState(static_cast<CCR_STATE>(0x40));
        DetectionOff();
        // Turns fax detection back on with a timeout of 0, after DetectionOff has set it to false
        // and 1000. Answering machine detection stays off.
        run.Param(u"DetectFax", Variant(true));
        run.Param(u"FaxDetectionTimeout", Variant(std::int32_t(0)));
        c.arrange();
        EXPECT_EQ(Run(), c.branch) << c.what;
        std::vector<std::string> reports;
        // rfind with position 0 is a test for the prefix. The callback and hand-over lines are
        // left out, so each case lists just its reports and the answer to the attempt.
        for (const auto& l : Lines())
            if (l.rfind("Report", 0) == 0 || l == "Accepted" || l == "Refused") reports.push_back(l);
        EXPECT_EQ(reports, c.reports) << c.what;
        const auto requests = run.call->Requests();
        const bool disconnected = std::find(requests.begin(), requests.end(), "Disconnect 0") != requests.end();
        // Branch 4 alone does not mean a disconnect. For "call gone" the branch is 4 but `accept`
        // is true, so none is expected; for the refused attempt it is 4 with `accept` false, so
        // the action must hang up. The loop does not clear the requests itself, and the refused
        // case stands last.
        EXPECT_EQ(disconnected, c.branch == 4 && !multidial->accept) << c.what;
    }
}

// The run still ends with 0, but the request is made available again and the call monitor is not
// connected to the agent.
TEST_F(OutboundConnectionActionTest, AgentConnectionTypeOneReturnsTheRequestToDistribution)
{
    DetectionOff();
    Member(u"AgentConnectionType", Variant(std::int32_t(1)));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(notes->Has("Available true"));
    EXPECT_FALSE(notes->Has("Monitor Connect"));
}

TEST_F(OutboundConnectionActionTest, APersonalQueueConnectsThroughTheAgentsConnector)
{
    DetectionOff();
    queue->personal = true;
    auto connector = CConnectorStandIn::Make(notes);
    agentSession->SetProperty(u"CallConnector", Variant(static_cast<Platform::IDispatch*>(connector.Get())));
    // The run waits on the test clock, which this thread has to move, so it needs a thread of its
    // own; called directly it would hold up the code that advances the time.
    auto done = std::async(std::launch::async, [&] { return Run(); });
    // Waits for either text, so a call of the wrong kind shows up in the check below at once and
    // not as a timeout here.
    ASSERT_TRUE(::Testing::Eventually([&] { return notes->Has("Connect2 1") || notes->Has("Connect2 1 not a PBX call"); }));
    // The placed call itself, as the PBX has it.
    EXPECT_TRUE(notes->Has("Connect2 1"));
    EXPECT_EQ(connector->given.Get(), static_cast<ISwitchboardCall*>(placed.Get()));
    // The connector's hand-over is given a second.
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Each pass moves the clock by a second and allows the run 200 ms of real time to read it
    // again. The result of that wait is ignored, because a run that has just finished reads the
    // clock no more; the future decides when to stop.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const auto seen = clock.readings();
        clock.advance(std::chrono::milliseconds(1000));
        clock.waitForReadings(seen + 2, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(done.get(), 0);
    // The opposite of connection type 1, which notes "Available true": here the agent has the call
    // and the request does not go back.
    EXPECT_TRUE(notes->Has("Available false"));
    EXPECT_FALSE(notes->Has("Monitor Connect"));
}

// The connector is there, but the monitoring call takes precedence: the placed call gets one
// CompleteTransfer and Connect2 is not used. Nothing here waits on the clock, so Run can be called
// directly.
TEST_F(OutboundConnectionActionTest, APersonalQueueWithAMonitoringCallTransfersOntoIt)
{
    DetectionOff();
    queue->personal = true;
    agentSession->SetProperty(u"CallConnector", Variant(static_cast<Platform::IDispatch*>(CConnectorStandIn::Make(notes).Get())));
    auto monitoring = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    Member(u"MonitoringCall", Variant(static_cast<Platform::IDispatch*>(static_cast<ISwitchboardCall*>(monitoring.Get()))));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(placed->Requests(), (std::vector<std::string>{"CompleteTransfer"}));
    EXPECT_FALSE(notes->Has("Connect2 1"));
    EXPECT_FALSE(notes->Has("Monitor Connect"));
}

TEST_F(OutboundConnectionActionTest, AFailedHandOverClosesTheRequest)
{
    DetectionOff();
    // With `placed` alone in the hub there is no other party to find, and the hand-over fails
    // before the monitor is told FinishOutbound.
    hub->SetCalls({ComPtr<ISwitchboardCall>(placed.Get())});
    EXPECT_EQ(Run(), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - GetPartyCall( thisCall, &partyCall)");
    EXPECT_TRUE(notes->Has("Close"));
    EXPECT_FALSE(notes->Has("OnAction 0 FinishOutbound"));
    // The callback is taken back on the failure path too, and still as the last step.
    EXPECT_EQ(Lines().back(), "RemoveSessionCallBack");
}

// A hand-over that fails while the placed call is still up is told to the administrator
// (the failure's code and description and the request's customer session); when the call
// went down or idle during the hand-over it explains itself and nothing is told. Either
// way the request is closed.
TEST_F(OutboundConnectionActionTest, AFailedHandOverOfACallStillUpIsWrittenAsAWarning)
{
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    // Keeps the entries of this one source, so events written by other code during the run do not
    // upset the counts.
    const auto told = [&] {
        std::vector<Platform::EventLog::EventEntry> out;
        for (const auto& e : events->Entries())
            if (e.source == "Outbound Module") out.push_back(e);
        return out;
    };

    // No party call: the call is up.
    DetectionOff();
    hub->SetCalls({ComPtr<ISwitchboardCall>(placed.Get())});
    placed->SetState(static_cast<CCR_STATE>(0x40));
    EXPECT_EQ(Run(), Platform::E_FAIL);
    const auto entries = told();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 0x80040307u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EventType::Warning);
    const std::vector<Platform::EventLog::Insert> inserts(entries[0].inserts.begin(), entries[0].inserts.end());
    std::string text;
    // Formats the entry with the module's own message text, which checks that the inserts are
    // complete and in the right order, not just that an event was written.
    ASSERT_EQ(Platform::EventLog::FormatMessageText(Platform::EventLog::ThisModule(), entries[0].id, inserts, &text),
              Platform::S_OK);
    // 80004005 is E_FAIL in hexadecimal, the same code that Run returned; the description is the
    // failed assertion, and the id is the customer session's from SetUp.
    EXPECT_EQ(text, "Unknown error occured during switching outbound request handler.\r\n"
                    "Please report error details to customer support service.\r\n"
                    "Error code 80004005 error description 'Assertion failed - GetPartyCall( thisCall, &partyCall)'.\r\n"
                    "Request id: {11111111-2222-3333-4444-555555555555}\r\n");
    EXPECT_TRUE(notes->Has("Close"));

    // The call monitor refuses after the call went down or idle.
    for (const CCR_STATE gone : {static_cast<CCR_STATE>(0x101), static_cast<CCR_STATE>(0x200)}) {
        Prepare();
        notes->Clear();
        events->Clear();
        DetectionOff();
        // Puts the party back, so that the failure now comes from the call monitor's Start and not
        // from the search for the party.
        hub->SetCalls({ComPtr<ISwitchboardCall>(placed.Get()), ComPtr<ISwitchboardCall>(party.Get())});
        placed->SetState(static_cast<CCR_STATE>(0x40));
        // The call is up when the run begins and changes state inside Start, just before Start
        // fails. That is the order the rule is about: what counts is the call's state once the
        // hand-over has failed, not the state it started in.
        CCallMonitorStandIn::StartHook() = [&, gone] {
            placed->SetState(gone);
            return Platform::E_UNEXPECTED;
        };
        EXPECT_EQ(Run(), Platform::E_UNEXPECTED) << std::hex << gone;
        EXPECT_TRUE(told().empty()) << std::hex << gone;
        EXPECT_TRUE(notes->Has("Close")) << std::hex << gone;
    }
    // Takes out the sink added at the top, so that later cases do not write into it.
    Platform::EventLog::RemoveSink(events);
}

// Once the answered call is connected to the agent, the agent's own calls to his dial
// assistant are cleared: a call of his line whose other party is on the assistant's line is
// disconnected, one with another party is left; without a dialable address of his line
// nothing is cleared. Any failure on the way is no failure of the run.
TEST_F(OutboundConnectionActionTest, TheAgentsCallsToHisDialAssistantAreCleared)
{
    using ::Testing::CFakeSwitchboardCall;
    using ::Testing::CFakeSwitchboardHub;
    using ::Testing::CFakeSwitchboardLine;
    KELvo::LmUserInfo ann{};
    ann.strUserId = Bstr(u"U-ann");
    ann.strLogonName = Bstr(u"ann");
    ann.strDialAssistant = Bstr(u"8201");
    locator.AddUser(ann);
    // These records tie the numbers to lines: ann's assistant number 8201 belongs to line L-DA-ann
    // and her own number 201 to Phone201. The fake lines below carry the same ids as names, and
    // the match depends on that.
    for (const auto& [id, number] : {std::pair{u"L-DA-ann", u"8201"}, std::pair{u"Phone201", u"201"}}) {
        KELvo::LmLineInfo line{};
        line.Kind = KELvo::LMLK_INTERNAL_LINE;
        line.strLineId = Bstr(id);
        line.strDialableNumber = Bstr(number);
        locator.AddLine(line);
    }
    // Links the agent of the session to the directory user ann, and through her to the assistant's
    // number.
    agentSession->agent->loginName = Bstr(u"ann");

    auto pbx = CPbxStandIn::Make();
    auto dialerLine = CFakeSwitchboardLine::Make(u"Dialer", SwitchboardLineKind_Internal);
    // The way to the PBX: the dialled call has this line, and the line has the PBX as its parent.
    // From there her phone line is found by its name, Phone201, not by its number.
    dialerLine->SetParent(ComPtr<IVirtualPBX>(pbx.Get()));
    auto phoneLine = CFakeSwitchboardLine::Make(u"Phone201", SwitchboardLineKind_Internal);
    pbx->lines[u"Phone201"] = ComPtr<ISwitchboardLine>(phoneLine.Get());
    auto assistantLine = CFakeSwitchboardLine::Make(u"L-DA-ann", SwitchboardLineKind_Internal);
    auto otherLine = CFakeSwitchboardLine::Make(u"Other", SwitchboardLineKind_Internal);
    // Her call to the assistant and her call to someone else, each in a hub of its own.
    auto toAssistant = CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(phoneLine.Get()));
    auto assistant = CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(assistantLine.Get()));
    auto toOther = CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(phoneLine.Get()));
    auto other = CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(otherLine.Get()));
    auto assistantHub = CFakeSwitchboardHub::Make(), otherHub = CFakeSwitchboardHub::Make();
    assistantHub->SetCalls({ComPtr<ISwitchboardCall>(toAssistant.Get()), ComPtr<ISwitchboardCall>(assistant.Get())});
    otherHub->SetCalls({ComPtr<ISwitchboardCall>(toOther.Get()), ComPtr<ISwitchboardCall>(other.Get())});
    // Inside this loop `hub` is the hub of the pair and hides the fixture's member; after the loop
    // the name means the fixture's hub again.
    for (auto& [call, hub] : {std::pair{toAssistant, assistantHub}, std::pair{assistant, assistantHub},
                              std::pair{toOther, otherHub}, std::pair{other, otherHub}})
        call->SetHub(hub);
    phoneLine->SetCalls({ComPtr<ISwitchboardCall>(toAssistant.Get()), ComPtr<ISwitchboardCall>(toOther.Get())});
    auto dialled = CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(dialerLine.Get()));
    dialled->SetHub(hub);
    hub->SetCalls({ComPtr<ISwitchboardCall>(dialled.Get()), ComPtr<ISwitchboardCall>(party.Get())});
    // Takes the place of `placed` as the run's call. The party stays the same, so the hand-over to
    // the call monitor works as before.
    run.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(dialled.Get()));

    // The case that clears nothing comes first. Both share the same calls, so a "Disconnect" seen
    // in the first pass cannot be left over from the second.
    struct Case {
        const char* what;
        bool dialableAddress;
        bool cleared;
    } cases[] = {{"no address of her line", false, false}, {"her line's address known", true, true}};
    for (const Case& c : cases) {
        Prepare();
        notes->Clear();
        DetectionOff();
        agentSession->SetProperty(u"AgentLineDialableAddress", c.dialableAddress ? Variant(u"201") : Variant(u""));
        // Both passes must end with 0 and a connected monitor: clearing the assistant's call is
        // extra work and does not decide the outcome.
        EXPECT_EQ(Run(), 0) << c.what;
        EXPECT_TRUE(notes->Has("Monitor Connect")) << c.what;
        const auto requests = toAssistant->Requests();
        // Counts the exact text, so one request is expected and a second would fail the case. The
        // request goes to the agent's own call; the assistant's end and the call to the other
        // party must receive none.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "Disconnect"), c.cleared ? 1 : 0) << c.what;
        EXPECT_TRUE(toOther->Requests().empty()) << c.what;
        EXPECT_TRUE(assistant->Requests().empty()) << c.what;
    }
    // The calls hold their lines and hubs, the hubs their calls.
    for (auto* h : {assistantHub.Get(), otherHub.Get()}) h->SetCalls({});
    phoneLine->SetCalls({});
    // Cuts the way from the dialled call's line to the PBX and its lines. The fixture's hub, which
    // still holds the dialled call, is emptied in TearDown.
    dialerLine->SetParent(nullptr);
    pbx->lines.clear();
}

} // namespace

} // namespace KELvo::Outbound::Tests
