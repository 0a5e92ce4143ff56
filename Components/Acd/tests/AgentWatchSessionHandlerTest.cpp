// The agent-session handler over the virtual PBX scenario: its start (the actions offered,
// the connector made on its connector line, published on the session and in the agent's
// service context, the session's initialisation finished), a start that fails leaving
// nothing advised, the desktop's actions as a table, the headset's own actions ("Answer"
// marks the connector's call and drops the agent's), the headset session that starts on a
// phone holding a call to a service line only, and the end of a session: the agent logged
// off the terminal the binding logged her on to and the handler detached.
#include "Components/Acd/AgentWatch/AgentBinding.h"
#include "Components/Acd/AgentWatch/SessionHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/tests/AgentHandlerStart.h"
#include "Platform/Com/Expando.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Reports = std::vector<std::string>;

// The line handler's call operations, each call written down.
class CRecordedOperations final : public CCallOperations {
public:
    // Arguments are recorded as text after the handler converted them, so a row that passes the
    // number 306 is checked as "ConsultativeTransfer 306".
    std::vector<std::string> calls;
    // Handed out by OperationsMask and expected back unchanged in the session's report, "Result
    // EnableActions=27".
    std::int32_t mask = 27;
    void StartRecord() override { calls.push_back("StartRecord"); }
    void StopRecord() override { calls.push_back("StopRecord"); }
    void DropCall() override { calls.push_back("DropCall"); }
    void Transfer(const Bstr& to) override { calls.push_back("Transfer " + to.Utf8()); }
    void ConsultativeTransfer(const Bstr& to) override { calls.push_back("ConsultativeTransfer " + to.Utf8()); }
    void FinishConsultativeTransfer() override { calls.push_back("FinishConsultativeTransfer"); }
    void FinishAsConference() override { calls.push_back("FinishAsConference"); }
    void NextCall() override { calls.push_back("NextCall"); }
    void Dial(const Bstr& number) override { calls.push_back("Dial " + number.Utf8()); }
    void EndDialTone() override { calls.push_back("EndDialTone"); }
    std::int32_t OperationsMask() override { return mask; }
};

// An object that is no value: a parameter that converts to nothing.
class CNoValue final : public Platform::ComObject<CNoValue, Platform::IUnknown> {};

class AgentWatchSessionHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        agentLine_ = scenario_->AddLine(u"Agent301", u"301");
        serviceLine_ = scenario_->AddLine(u"Service302", u"302");
        phoneConnector_ = scenario_->AddLine(u"ACDConnector", u"901");
        headsetConnector_ = scenario_->AddLine(u"ACDGarnitureConnector", u"902");
        scenario_->Load();
        // Only the lines that take part in calls get a subscriber. No case places a call from 901,
        // so the phone connector line has none.
        for (auto& [service, line] : {std::pair{agentService_, agentLine_}, std::pair{peerService_, serviceLine_},
                                      std::pair{connectorService_, headsetConnector_}}) {
            service->Subscribe(line.Get());
            service->Wait(2);
        }
        // Fills the module's state table with the numbers that State() looks up later; the cases
        // name a state and do not rely on its number.
        ModuleStates().Register(connection_.Get());
        LmUserInfo ann{};
        ann.strUserId = Bstr(u"U-ANN");
        ann.strLogonName = Bstr(u"ann");
        ann.strDisplayName = Bstr(u"Ann Lee");
        // Ann's own number differs from the agent line's 301. Her terminal is dynamic, so where
        // she works depends on a logon, which the logoff case makes use of.
        ann.strDialableAddress = Bstr(u"201");
        ann.nTerminalType = LM_TERMINAL_DYNAMIC;
        scenario_->Locator().AddUser(ann);
        session_->type = Bstr(u"Phone");
        session_->agent->loginName = Bstr(u"ann");
        // An expando lets the handler add and remove members by name. The query takes a reference,
        // which keeps the object alive after the temporary is gone.
        ASSERT_EQ(Platform::MakeExpando()->QueryInterface(Platform::IidOf<Platform::IDispatchEx>(), context_.PutVoid()),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        // The services let go of their lines first, then the fixture does, and only then is the
        // scenario that made the lines destroyed.
        for (auto* service : {agentService_.Get(), peerService_.Get(), connectorService_.Get()})
            service->Unsubscribe();
        agentLine_ = serviceLine_ = phoneConnector_ = headsetConnector_ = nullptr;
        scenario_.reset();
    }

    // Builds a new start each time, since Start consumes the one it is given. The number 7201 is
    // Ann's record-assistant and turns up again in the connector's setup; loggedOn says whether
    // the binding logged her on, which decides about the logoff at the end.
    CHandlerStart StartData(bool loggedOn = false)
    {
        return Testing::AnnsHandlerStart(session_.Get(), agentLine_.Get(), connection_.Get(), context_,
                                         scenario_->Locator().Locator(), u"7201", loggedOn);
    }

    Variant ContextMember(const char16_t* name)
    {
        Platform::DISPID id = 0;
        // The lookup does not ask for the member to be created, so reading a name never adds it. A
        // missing member yields an empty Variant.
        if (context_->GetDispID(Bstr(name), Platform::fdexNameCaseSensitive, &id) != Platform::S_OK)
            return Variant();
        Platform::DISPPARAMS none{};
        Variant value;
        context_->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        return value;
    }

    // The handler's own reports, once its line handler has reported the line's first state
    // (its ring mode and its busy flag, after the connector is advised), which are left out.
    // A headset line that is down at the start takes the agent out of distribution instead
    // of reporting her idle a second time.
    Reports HandlerReports(std::size_t lineReports = 4)
    {
        // Sorts by position: "State" and "Available" reports count as the line handler's only
        // after the connector was published. For State, Available, CallConnector, State, Finished
        // the first three and Finished are the handler's own, and the second State is the line's.
        auto fromLine = [](const Reports& all) {
            Reports own, line;
            bool advised = false;
            for (const auto& r : all) {
                if (advised && (r.rfind("State ", 0) == 0 || r.rfind("Available ", 0) == 0))
                    line.push_back(r);
                else
                    own.push_back(r);
                // Set after the report was sorted, so the publication itself stays among the
                // handler's own. The report that clears the property, "Property CallConnector=",
                // does not match.
                advised = advised || r == "Property CallConnector=<object>";
            }
            return std::pair{own, line.size()};
        };
        // Waits until the line handler has reported enough. A timeout is noted as a failure but
        // the list is still returned, so the caller's comparison shows what did arrive.
        EXPECT_TRUE(Testing::Eventually([&] { return fromLine(session_->Reports()).second >= lineReports; }));
        return fromLine(session_->Reports()).first;
    }

    std::string State(const char16_t* name) const { return "State " + std::to_string(ModuleStates().AgentSession(name)); }

    // A call from the line to the agent's line, once the agent's line has it.
    ComPtr<ISwitchboardCall> CallAgentFrom(CVirtualLine* from)
    {
        // This is the caller's side of the call; a case that needs the agent's side takes it from
        // agentLine_.
        ComPtr<ISwitchboardCall> call;
        EXPECT_EQ(from->PlaceCall2(Bstr(u"301"), nullptr, call.Put()), Platform::S_OK);
        // Waits for exactly one call, so the agent's line must be empty before this is called.
        EXPECT_TRUE(Testing::Eventually([&] { return CallCount() == 1; }));
        return call;
    }
    // Returns -1 when the calls cannot be read, so that a failed read is never taken for an empty
    // line.
    std::int32_t CallCount()
    {
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = -1;
        if (agentLine_->get_Calls(calls.Put()) == Platform::S_OK && calls)
            calls->get_Count(&n);
        return n;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> agentLine_, serviceLine_, phoneConnector_, headsetConnector_;
    ComPtr<Testing::CServiceStandIn> agentService_ = Testing::CServiceStandIn::Make();
    ComPtr<Testing::CServiceStandIn> peerService_ = Testing::CServiceStandIn::Make();
    ComPtr<Testing::CServiceStandIn> connectorService_ = Testing::CServiceStandIn::Make();
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
    ComPtr<Testing::StandInAgentSession> session_ = Testing::StandInAgentSession::Make();
    ComPtr<Platform::IDispatchEx> context_;
};

TEST_F(AgentWatchSessionHandlerTest, StartPublishesTheConnectorAndEndDetachesIt)
{
    // Set before Start, which reads the agent's properties while it sets up the handler. The
    // percentage becomes a factor: 150 / 100 = 1.5.
    session_->agent->properties[u"ShouldAdjustWrapupTime"] = Variant(true);
    session_->agent->properties[u"WrapupTimeAdjustmentPercent"] = Variant(std::int32_t(150));
    auto handler = CAgentSessionHandler::Start(HandlerKind::Phone, StartData(), false);
    ASSERT_TRUE(handler);
    // The wait inside HandlerReports matters beyond this comparison: once the line's first reports
    // are in, they cannot arrive after the ClearReports below and spoil the exact list expected
    // there.
    EXPECT_EQ(HandlerReports(),
              (Reports{"Property AvailableActions=Transfer,ConsultativeTransfer,FinishConsultativeTransfer,DropCall,"
                       "StartRecord,StopRecord,NextCall,FinishAsConference,Answer,Dial",
                       "Property CallConnector=<object>", "Finished"}));
    EXPECT_DOUBLE_EQ(handler->Settings().wrapupFactor, 1.5);

    CCallConnector* connector = handler->Connector();
    ASSERT_TRUE(connector);
    Bstr name;
    ASSERT_EQ(connector->ConnectorLine()->get_Name(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "ACDConnector");
    EXPECT_EQ(connector->Setup().recordAssistant.Utf8(), "7201");
    EXPECT_EQ(connector->Setup().dialAssistantLine.Utf8(), "L-DA");
    EXPECT_EQ(connector->Owner(), handler.Get());
    const Variant published = session_->PropertyValue(u"CallConnector");
    ASSERT_EQ(published.Type(), Platform::VT_DISPATCH);
    // The cast picks the same interface the Variant holds; pointers to different bases of one
    // object need not be equal.
    EXPECT_EQ(published.Unknown(), static_cast<Platform::IDispatch*>(connector));
    EXPECT_EQ(ContextMember(u"CallConnector").Unknown(), static_cast<Platform::IDispatch*>(connector));
    EXPECT_EQ(session_->HandlerCount(), 1u);

    session_->ClearReports();
    // Fired through the session's connection point, so the call reaches the handler only if it is
    // really advised there.
    ASSERT_EQ(session_->HandlerPoint().Fire<IACDSessionHandlerNotification>(
                  [](IACDSessionHandlerNotification* h) { return h->OnSessionEnded(); }),
              Platform::S_OK);
    // Polled, because the handler may leave the session's list after the notification has
    // returned.
    EXPECT_TRUE(Testing::Eventually([&] { return session_->HandlerCount() == 0; }));
    EXPECT_EQ(session_->Reports(), Reports{"Property CallConnector="});
    Platform::DISPID id = 0;
    // The name must no longer be found: the end removes the member from the context instead of
    // leaving an empty one behind.
    EXPECT_NE(context_->GetDispID(Bstr(u"CallConnector"), Platform::fdexNameCaseSensitive, &id), Platform::S_OK);
    EXPECT_EQ(handler->OnAction(0, Bstr(u"DropCall"), Variant()), Platform::E_FAIL) << "no operations after the end";
}

TEST_F(AgentWatchSessionHandlerTest, TheEndLogsTheAgentOffOnlyWhenTheBindingLoggedHerOn)
{
    auto locator = scenario_->Locator().Locator();
    // Reads the number of the terminal Ann is logged on to. "?" means the user was not found, so
    // it cannot be mistaken for the empty text that stands for no terminal.
    auto terminalOf = [&] {
        ComPtr<ILmUserInfo> user;
        ComPtr<ILmTerminalInfo> terminal;
        Bstr number;
        if (locator->get_UserInfo(Bstr(u"U-ANN"), user.Put()) != Platform::S_OK || !user)
            return std::string("?");
        if (user->get_Terminal(terminal.Put()) == Platform::S_OK && terminal)
            terminal->get_DialableNumber(&number);
        return number.Utf8();
    };
    LmTerminalInfo desk{};
    desk.strDialableNumber = Bstr(u"301");
    scenario_->Locator().AddTerminal(desk);
    for (bool loggedOn : {false, true}) {
        SCOPED_TRACE(loggedOn);
        // Each pass begins with Ann at 301. The first pass leaves her there, so this also has to
        // succeed when she is logged on already.
        ASSERT_EQ(locator->LogonUser(Bstr(u"U-ANN"), Bstr(u"301")), Platform::S_OK);
        auto handler = CAgentSessionHandler::Start(HandlerKind::Phone, StartData(loggedOn), false);
        HandlerReports();
        handler->OnSessionEnded();
        EXPECT_TRUE(Testing::Eventually([&] { return session_->HandlerCount() == 0; }));
        // With loggedOn false the terminal stays "301"; with true the end logs her off and the
        // number is empty.
        EXPECT_EQ(terminalOf(), loggedOn ? "" : "301");
        handler->OnSessionEnded();
        EXPECT_EQ(terminalOf(), loggedOn ? "" : "301") << "a second end logs nobody off";
    }
}

TEST_F(AgentWatchSessionHandlerTest, AStartThatFailsLeavesNothingAdvised)
{
    CHandlerStart start = StartData();
    // An object with no interface but IUnknown, so the start fails when it needs a line from it.
    // That happens before the first report, which is why the list is empty here but has one entry
    // in the second part.
    start.line = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(CNoValue::Make().Get()));
    EXPECT_THROW(CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false), ComError);
    EXPECT_EQ(session_->HandlerCount(), 0u);
    EXPECT_TRUE(session_->Reports().empty());

    // Without the distributor connection the settings cannot be read: the start fails after
    // the actions were offered, and the initialisation is not finished.
    start = StartData();
    // The line is good this time, so the start gets as far as offering the actions before it needs
    // the connection.
    start.connection = nullptr;
    EXPECT_THROW(CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false), ComError);
    EXPECT_EQ(session_->HandlerCount(), 0u);
    ASSERT_EQ(session_->Reports().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix; the list of actions itself is left open.
    EXPECT_EQ(session_->Reports()[0].rfind("Property AvailableActions=", 0), 0u);
}

TEST_F(AgentWatchSessionHandlerTest, TheDesktopsActions)
{
    auto phone = CAgentSessionHandler::Start(HandlerKind::Phone, StartData(), false);
    // Waits for the line handler before the recorder replaces its operations, and keeps its first
    // reports out of the rows' comparisons.
    HandlerReports();
    auto ops = std::make_shared<CRecordedOperations>();
    phone->SetCallOperations(ops);
    ComPtr<CNoValue> noValue = CNoValue::Make();
    const Variant none;
    const struct {
        const char* what;
        Bstr action;
        // Parameters are converted as the action needs: the number 306 becomes text and the text
        // "false" a flag. "maybe" is no flag, and an object without a value is no number to dial,
        // so both end in DISP_E_TYPEMISMATCH with no operation called.
        Variant param;
        // A name the phone does not handle is accepted with S_OK and has no effect; only a null
        // name is an invalid argument.
        HRESULT hr;
        std::vector<std::string> calls;
        Reports reports;
    } cases[] = {
        {"null name", Bstr(), none, Platform::E_INVALIDARG, {}, {}},
        {"empty name, phone", Bstr(u""), none, Platform::S_OK, {}, {}},
        {"unknown", Bstr(u"SetAgentCall"), none, Platform::S_OK, {}, {}},
        {"headset's answer on a phone", Bstr(u"Answer"), none, Platform::S_OK, {}, {}},
        {"auto-answer on a phone", Bstr(u"SetAutoAnswerMode"), Variant(true), Platform::S_OK, {}, {}},
        {"start record", Bstr(u"StartRecord"), none, Platform::S_OK, {"StartRecord"}, {}},
        {"stop record", Bstr(u"StopRecord"), none, Platform::S_OK, {"StopRecord"}, {}},
        {"drop", Bstr(u"DropCall"), none, Platform::S_OK, {"DropCall"}, {}},
        {"transfer", Bstr(u"Transfer"), Variant(Bstr(u"305")), Platform::S_OK, {"Transfer 305"}, {}},
        {"consultation", Bstr(u"ConsultativeTransfer"), Variant(std::int32_t(306)), Platform::S_OK,
         {"ConsultativeTransfer 306"}, {}},
        {"finish transfer", Bstr(u"FinishConsultativeTransfer"), none, Platform::S_OK, {"FinishConsultativeTransfer"}, {}},
        {"conference", Bstr(u"FinishAsConference"), none, Platform::S_OK, {"FinishAsConference"}, {}},
        {"next call", Bstr(u"NextCall"), none, Platform::S_OK, {"NextCall"}, {}},
        {"dial", Bstr(u"Dial"), Variant(Bstr(u"+4930123")), Platform::S_OK, {"Dial +4930123"}, {}},
        {"dial without a number", Bstr(u"Dial"), Variant(static_cast<Platform::IUnknown*>(noValue.Get())),
         Platform::DISP_E_TYPEMISMATCH, {}, {}},
        {"operations", Bstr(u"GetAvailableCallOperations"), none, Platform::S_OK, {}, {"Result EnableActions=27"}},
        {"dial tone on", Bstr(u"DialTone"), Variant(true), Platform::S_OK, {}, {}},
        {"dial tone off", Bstr(u"DialTone"), Variant(Bstr(u"false")), Platform::S_OK, {"EndDialTone"},
         {"Result DialTone= #7"}},
        {"dial tone, no flag", Bstr(u"DialTone"), Variant(Bstr(u"maybe")), Platform::DISP_E_TYPEMISMATCH, {}, {}},
    };
    for (const auto& c : cases) {
        // Both records are emptied for each row, so an empty expectation proves that the action
        // did nothing.
        ops->calls.clear();
        session_->ClearReports();
        // The 7 is the action's id. It comes back as "#7" in the result of switching the dial tone
        // off, which ties that result to its request.
        EXPECT_EQ(phone->OnAction(7, c.action, c.param), c.hr) << c.what;
        EXPECT_EQ(ops->calls, c.calls) << c.what;
        EXPECT_EQ(session_->Reports(), c.reports) << c.what;
    }
    // The row that sent SetAutoAnswerMode with true was accepted, yet the phone's connector is
    // unchanged.
    EXPECT_FALSE(phone->Connector()->AutoAnswer());

    // Before the line handler gives its operations they are refused; without a connector
    // every action is.
    phone->SetCallOperations(nullptr);
    EXPECT_EQ(phone->OnAction(0, Bstr(u"DropCall"), none), Platform::E_FAIL);
    // An unknown name succeeds even without operations, because none is needed to ignore it.
    EXPECT_EQ(phone->OnAction(0, Bstr(u"Other"), none), Platform::S_OK);
    // Made but not started, so it has no connector and was never advised; it needs no Detach. The
    // same unknown name that the started handler accepts is refused here.
    auto bare = CAgentSessionHandler::Make(HandlerKind::Phone, StartData());
    EXPECT_EQ(bare->OnAction(0, Bstr(u"Other"), none), Platform::E_FAIL);
    // No session end takes place in this case, so the handler has to be detached by hand to leave
    // the session.
    phone->Detach();
}

TEST_F(AgentWatchSessionHandlerTest, TheHeadsetsActions)
{
    // The last argument is the initial auto-answer mode, as the check on the connector shows.
    auto headset = CAgentSessionHandler::Start(HandlerKind::Headset, StartData(), true);
    // Three line reports instead of the usual four, since the headset's line is down at the start.
    HandlerReports(3);
    Bstr name;
    headset->Connector()->ConnectorLine()->get_Name(&name);
    EXPECT_EQ(name.Utf8(), "ACDGarnitureConnector");
    EXPECT_TRUE(headset->Connector()->AutoAnswer());
    // A phone accepts the empty name; the headset refuses it.
    EXPECT_EQ(headset->OnAction(0, Bstr(u""), Variant()), Platform::E_INVALIDARG);
    // The number 0 converts to false and switches the mode off; the text in the next call is no
    // flag and is refused.
    EXPECT_EQ(headset->OnAction(0, Bstr(u"SetAutoAnswerMode"), Variant(std::int32_t(0))), Platform::S_OK);
    EXPECT_FALSE(headset->Connector()->AutoAnswer());
    EXPECT_EQ(headset->OnAction(0, Bstr(u"SetAutoAnswerMode"), Variant(Bstr(u"yes please"))),
              Platform::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(headset->OnAction(0, Bstr(u"SetAgentCall"), Variant()), Platform::S_OK);

    // A call of a service line is not the connector's: "Answer" leaves it.
    ComPtr<ISwitchboardCall> other = CallAgentFrom(serviceLine_.Get());
    // The action succeeds although there is nothing for it to answer; the count below shows that
    // the call is left standing.
    EXPECT_EQ(headset->OnAction(0, Bstr(u"Answer"), Variant()), Platform::S_OK);
    EXPECT_EQ(CallCount(), 1);
    {
        // The scope releases these references before the wait. The call has to be gone by then,
        // because CallAgentFrom expects the line to hold one call only.
        ComPtr<ISwitchboardCalls> calls;
        ComPtr<ISwitchboardCall> offered;
        ASSERT_EQ(agentLine_->get_Calls(calls.Put()), Platform::S_OK);
        ASSERT_EQ(calls->get_Item(0, offered.Put()), Platform::S_OK);
        offered->Disconnect(CCR_DISCONNECT_NORMAL);
    }
    ASSERT_TRUE(Testing::Eventually([&] { return CallCount() == 0; }));

    // The connector's call to the headset is marked for joining and the agent's side dropped.
    ComPtr<ISwitchboardCall> offer = CallAgentFrom(headsetConnector_.Get());
    ComPtr<ISwitchboardCalls> calls;
    ComPtr<ISwitchboardCall> agentsCall;
    ASSERT_EQ(agentLine_->get_Calls(calls.Put()), Platform::S_OK);
    // Fetched before the action, since the call may leave the line's list once it is dropped; the
    // reference still lets its state be read.
    ASSERT_EQ(calls->get_Item(0, agentsCall.Put()), Platform::S_OK);
    EXPECT_EQ(headset->OnAction(0, Bstr(u"Answer"), Variant()), Platform::S_OK);
    Bstr data;
    // The mark is read from the caller's side, so it was written to data that the connector's end
    // of the call can see.
    ASSERT_EQ(offer->get_Data(&data), Platform::S_OK);
    EXPECT_EQ(data.Utf8(), "<xml><KELvoXML><ConnectSessionFlag _i=\"-1\"/></KELvoXML></xml>");
    EXPECT_TRUE(Testing::Eventually([&] {
        CCR_STATE state{};
        return agentsCall->get_State(&state) == Platform::S_OK && (state & 0x300) != 0;
    })) << "the agent's side is dropped";
    headset->Detach();
}

TEST_F(AgentWatchSessionHandlerTest, AHeadsetSessionStartsIdleUnlessItsPhoneTalksToAPerson)
{
    // No call: idle and available before the initialisation is finished.
    auto first = CAgentSessionHandler::Start(HandlerKind::Headset, StartData(), false);
    // The order matters: the idle state and the availability come before the connector is
    // published, so HandlerReports counts them as the handler's own.
    EXPECT_EQ(HandlerReports(3),
              (Reports{"Property AvailableActions=Transfer,ConsultativeTransfer,FinishConsultativeTransfer,DropCall,"
                       "StartRecord,StopRecord,NextCall,FinishAsConference,Answer,Dial",
                       State(u"Idle"), "Available 1", "Property CallConnector=<object>", "Finished"}));
    // Detached before the next start, so the session has one handler at a time.
    first->Detach();

    // A call to a service line only: dropped, and the agent idle.
    ComPtr<ISwitchboardCall> toService = CallAgentFrom(serviceLine_.Get());
    // Without this the first handler's connector report would still be in the list, and the second
    // handler's State and Available would be sorted out as the line's.
    session_->ClearReports();
    auto second = CAgentSessionHandler::Start(HandlerKind::Headset, StartData(), false);
    EXPECT_TRUE(Testing::Eventually([&] { return CallCount() == 0; }));
    const Reports reports = HandlerReports(3);
    // Guards the fixed positions below: entry 0 is the offered actions, 1 the state, 2 the
    // availability.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[1], State(u"Idle"));
    EXPECT_EQ(reports[2], "Available 1");
    second->Detach();

    // A phone handler leaves a call alone.
    CallAgentFrom(serviceLine_.Get());
    session_->ClearReports();
    auto phone = CAgentSessionHandler::Start(HandlerKind::Phone, StartData(), false);
    EXPECT_EQ(CallCount(), 1);
    // A State report left in this list came before the connector was published and so would be the
    // handler's own.
    for (const auto& r : HandlerReports())
        EXPECT_NE(r.rfind("State ", 0), 0u) << "the phone handler leaves the line's state to its line";
    phone->Detach();
}

} // namespace
