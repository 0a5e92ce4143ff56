// The session wrappers over a live distributor: the customer session reached through an
// agent session and otherwise, the "Schedule" state, the parties, actions and their results,
// and the argument errors of "SaveProperty".
#include "Components/Acd/AgentDesk/tests/AccessorFixture.h"

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

class AccessorSessionsTest : public AccessorFixture {};

// The handler of an agent session: the actions it is asked for.
class CActionHandler final : public ComObject<CActionHandler, IACDSessionHandlerNotification> {
public:
    HRESULT OnAction(std::int32_t cookie, const Bstr& action, const Variant& param) override
    {
        std::lock_guard g(lock_);
        // Written as action, cookie and value: "Dial", cookie 12 and value 5 become "Dial 12 5".
        // The value is read as a 32-bit integer, so the tests pass one.
        seen_.push_back(action.Utf8() + " " + std::to_string(cookie) + " " + std::to_string(param.I4()));
        return S_OK;
    }
    HRESULT OnStartConnection(IACDDistribution*) override { return S_OK; }
    HRESULT OnSessionEnded() override { return S_OK; }
    std::vector<std::string> Seen()
    {
        // Returns a copy made under the lock, so a test can poll it while actions are still
        // arriving.
        std::lock_guard g(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> seen_;
};

// Opens an agent session through the accessor and hands it two requests. One is then reached
// through the agent session and the other through the accessor, to show that the path decides
// which rights the caller has.
TEST_P(AccessorSessionsTest, ACustomerSessionThroughAnAgentSessionChangesStateOnIt)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    auto sales = MakeQueue(u"Sales", u"");
    // The login differs in case from the agent's KELVO\ann, so the desktop is found only if case
    // is ignored.
    AddDesktop(u"kelvo\\ANN", u"WS-ANN");
    ComPtr<IACDWorkstation> ws;
    // Bears the name the desktop's connection reports. The opened session is checked against it
    // below.
    ASSERT_EQ(admin_->CreateWorkstation(Bstr(u"WS-ANN"), Bstr(u"201"), ws.Put()), S_OK);
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
    auto events = CEventRecorder::Make();
    // The sink is connected before OpenSession, because the new session's wrapper is delivered in
    // the "SessionCreated" event and not as the call's result.
    const DWORD agentCookie = Advise(accessor.Get(), events.Get());
    ASSERT_EQ(Call(accessor.Get(), u"OpenSession", Variant(u"Voice")), S_OK);
    auto created = events->WaitFor(u"SessionCreated");
    ASSERT_TRUE(created);
    ComPtr<IKelvoRemoteObject> agentSession = RemoteOf(created->data);
    ASSERT_TRUE(agentSession);
    // The session was opened with the workstation of the desktop's connection.
    ASSERT_TRUE(HasSessions(ann.Get(), 1));
    ComPtr<IACDAgentSession> session = SessionOf(ann.Get());
    ComPtr<IACDWorkstation> opened;
    ASSERT_EQ(session->get_Workstation(opened.Put()), S_OK);
    ASSERT_TRUE(opened);
    Bstr wsName;
    opened->get_Name(&wsName);
    EXPECT_EQ(wsName.Utf8(), "WS-ANN");

    auto first = Waiting(sales.Get()), second = Waiting(sales.Get());
    // Both distributions are held until Finish at the end. Letting one go earlier could end the
    // request's tie to the agent session.
    auto firstDistribution = Connect(session.Get(), first.Get());
    auto secondDistribution = Connect(session.Get(), second.Get());
    Variant parties;
    ASSERT_EQ(Call(agentSession.Get(), u"get_Parties", Variant(), &parties), S_OK);
    ASSERT_EQ(parties.Type(), VT_ARRAY | VT_BSTR);
    Bstr firstId, secondId;
    first->get_SessionID(&firstId);
    second->get_SessionID(&secondId);
    // The two ids, in the order of the distributor's collection.
    std::vector<std::string> ids;
    for (const Variant& id : parties.Array()->Elements()) ids.push_back(id.Str().Utf8());
    std::vector<std::string> expected = {firstId.Utf8(), secondId.Utf8()};
    // The collection promises no order, so both sides are sorted before they are compared.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);

    std::int32_t talking = 0;
    // The state's number is assigned at registration, so the test uses what comes back and not a
    // fixed value.
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Talking"), ACDObjectsType_CustomerSession, Bstr(), &talking), S_OK);
    Variant reached;
    ASSERT_EQ(Call(agentSession.Get(), u"GetCustomerSessionByID", Variant(firstId), &reached), S_OK);
    ComPtr<IKelvoRemoteObject> viaSession = RemoteOf(reached);
    ASSERT_TRUE(viaSession);
    Variant connected;
    ASSERT_EQ(Call(viaSession.Get(), u"get_ConnectedAgent", Variant(), &connected), S_OK);
    ASSERT_EQ(connected.Type(), VT_UNKNOWN);
    ComPtr<IUnknown> a, b;
    // Two interface pointers belong to the same COM object exactly when their IUnknown pointers
    // are equal, so both sides are queried for it before the comparison.
    connected.Unknown()->QueryInterface(IID_IUnknown, a.PutVoid());
    agentSession->QueryInterface(IID_IUnknown, b.PutVoid());
    EXPECT_EQ(a.Get(), b.Get()) << "the agent-session wrapper it was reached through";
    EXPECT_EQ(Call(viaSession.Get(), u"put_State", Variant(talking)), S_OK) << "the caller's own session, through ChangeState";
    std::int32_t state = 0;
    first->get_State(&state);
    EXPECT_EQ(state, talking);
    Variant queueName;
    ASSERT_EQ(Call(viaSession.Get(), u"get_CurrentQueue", Variant(), &queueName), S_OK);
    EXPECT_EQ(queueName.Str().Utf8(), "Sales");

    // The same session reached through the accessor: no agent session, the State put, and
    // not the caller's own.
    Variant direct;
    ASSERT_EQ(Call(accessor.Get(), u"GetCustomerSessionByID", Variant(secondId), &direct), S_OK);
    ComPtr<IKelvoRemoteObject> plain = RemoteOf(direct);
    ASSERT_TRUE(plain);
    ASSERT_EQ(Call(plain.Get(), u"get_ConnectedAgent", Variant(), &connected), S_OK);
    // No agent is reported as a VT_UNKNOWN holding null, not as an empty Variant, so a client has
    // to check the pointer as well as the type.
    EXPECT_EQ(connected.Type(), VT_UNKNOWN);
    EXPECT_EQ(connected.Unknown(), nullptr);
    // The agent's token is refused on this path although the request is with the agent's own
    // session. The same call with the supervisor's token succeeds below.
    EXPECT_EQ(Call(plain.Get(), u"put_State", Variant(talking)), E_ACCESSDENIED);
    EXPECT_EQ(Call(plain.Get(), u"Close", Variant()), E_ACCESSDENIED);
    EXPECT_EQ(Call(plain.Get(), u"put_State", Variant(talking), nullptr, kSupervisor), S_OK);
    second->get_State(&state);
    EXPECT_EQ(state, talking);
    Variant customer;
    EXPECT_EQ(Call(plain.Get(), u"get_CustomerID", Variant(), &customer), S_OK) << "reads stay open";
    // An unknown name gives E_INVALIDARG even with the agent's token, so it is not mistaken for a
    // missing right.
    EXPECT_EQ(Call(plain.Get(), u"Nothing", Variant()), E_INVALIDARG) << "an unknown name on a session";

    // Taken down in steps: the sink, the distributions, the requests, the agent's sessions and
    // last the workstation those sessions were opened with.
    EXPECT_EQ(Unadvise(accessor.Get(), agentCookie), S_OK);
    firstDistribution->Finish();
    secondDistribution->Finish();
    first->Close();
    second->Close();
    CloseAll(ann.Get());
    admin_->DeleteWorkstation(ws.Get());
}

// Nothing in this test calls FinishInitialization. An "InitializationFinished" event can therefore
// only come from putting the "Schedule" state.
TEST_P(AccessorSessionsTest, TheScheduleStateFinishesInitialisationFirst)
{
    auto sales = MakeQueue(u"Sales", u"");
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
    Variant queue;
    ASSERT_EQ(Call(accessor.Get(), u"GetQueueByName", Variant(u"Sales"), &queue), S_OK);
    ComPtr<IKelvoRemoteObject> queueWrapper = RemoteOf(queue);
    Variant made;
    // Creating a session on a queue needs more than the agent's token. The refusal is checked
    // first, then the same call is made as a supervisor.
    EXPECT_EQ(Call(queueWrapper.Get(), u"CreateSession", Variant(u"Inbound"), &made), E_ACCESSDENIED);
    ASSERT_EQ(Call(queueWrapper.Get(), u"CreateSession", Variant(u"Inbound"), &made, kSupervisor), S_OK);
    ComPtr<IKelvoRemoteObject> request = RemoteOf(made);
    ASSERT_TRUE(request);
    auto events = CEventRecorder::Make();
    // Connected before the state is put, since putting it raises the event awaited below.
    const DWORD cookie = Advise(request.Get(), events.Get());
    std::int32_t schedule = 0;
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Schedule"), ACDObjectsType_CustomerSession, Bstr(), &schedule), S_OK);
    EXPECT_EQ(Call(request.Get(), u"put_State", Variant(schedule), nullptr, kSupervisor), S_OK);
    EXPECT_TRUE(events->WaitFor(u"InitializationFinished"));
    EXPECT_EQ(Unadvise(request.Get(), cookie), S_OK);
    EXPECT_EQ(Call(request.Get(), u"Close", Variant(), nullptr, kSupervisor), S_OK);
}

// Follows an action from the wrapper to the session's handler and its result back to the desktop,
// then checks what "SaveProperty" accepts.
TEST_P(AccessorSessionsTest, ActionsAnswerLaterAndSavePropertyChecksItsArguments)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    AddDesktop(u"KELVO\\ann", u"WS-ANN");
    // Set before the accessor is created. No workstation named WS-ANN is made in this test, unlike
    // in the first one, and the session is still expected to open. SetUp removes the value again
    // for the next test.
    AcdKey().SetDword("IdentifyWorkstation", 0);
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
    // The desktop holds the new session from its "SessionCreated" event on.
    auto opened = CEventRecorder::Make();
    const DWORD openedCookie = Advise(accessor.Get(), opened.Get());
    ASSERT_EQ(Call(accessor.Get(), u"OpenSession", Variant(u"Voice")), S_OK);
    ASSERT_TRUE(opened->WaitFor(u"SessionCreated"));
    ASSERT_TRUE(HasSessions(ann.Get(), 1));
    Variant sessions;
    ASSERT_EQ(Call(accessor.Get(), u"get_Sessions", Variant(), &sessions), S_OK);
    // The wrappers come as an array of objects, unlike the parties of a session, which come as an
    // array of strings.
    ASSERT_EQ(sessions.Type(), VT_ARRAY | VT_UNKNOWN);
    ASSERT_EQ(sessions.Array()->Count(), 1u);
    ComPtr<IKelvoRemoteObject> agentSession = RemoteOf(sessions.Array()->Elements()[0]);
    ASSERT_TRUE(agentSession);
    auto events = CEventRecorder::Make();
    const DWORD cookie = Advise(agentSession.Get(), events.Get());

    auto handler = CActionHandler::Make();
    ComPtr<IConnectionPointContainer> handlers;
    // The handler is connected to the distributor's own session and not to the wrapper, because
    // that is where actions are delivered.
    ASSERT_EQ(SessionOf(ann.Get())->QueryInterface(IID_IConnectionPointContainer, handlers.PutVoid()), S_OK);
    ComPtr<IConnectionPoint> handlerPoint;
    ASSERT_EQ(handlers->FindConnectionPoint(IID_IACDSessionHandlerNotification, handlerPoint.Put()), S_OK);
    DWORD handlerCookie = 0;
    // The cast picks one interface of the handler, which gives Advise the interface this
    // connection point calls.
    ASSERT_EQ(handlerPoint->Advise(static_cast<IACDSessionHandlerNotification*>(handler.Get()), &handlerCookie), S_OK);
    Variant started;
    // The part of the name after "DoAction_" is the action. The call returns at once with a
    // cookie, and the result comes later as an event.
    ASSERT_EQ(Call(agentSession.Get(), u"DoAction_Dial", Variant(std::int32_t(5)), &started), S_OK);
    ASSERT_EQ(started.Type(), VT_I4);
    const std::string asked = "Dial " + std::to_string(started.I4()) + " 5";
    // The whole list is compared, so a second or repeated action would fail the test too. With
    // cookie 12 the entry is "Dial 12 5".
    EXPECT_TRUE(Testing::Eventually([&] { return handler->Seen() == std::vector<std::string>{asked}; }))
        << "the action with its value";
    EXPECT_EQ(handlerPoint->Unadvise(handlerCookie), S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(SessionOf(ann.Get())->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), S_OK);
    // The test answers in the handler's place. It passes back the cookie from the start of the
    // action, which ties the result to that request.
    ASSERT_EQ(manager->ReturnActionResult(Bstr(u"Dial"), Variant(u"done"), started.I4()), S_OK);
    auto result = events->WaitFor(u"ActionResult_Dial");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->data.Type(), VT_ARRAY | VT_VARIANT);
    // Element 0 is the result and element 1 the cookie, so a desktop with several actions under
    // way can tell which one was answered.
    ASSERT_EQ(result->data.Array()->Count(), 2u);
    EXPECT_EQ(result->data.Array()->Elements()[0].Str().Utf8(), "done");
    EXPECT_EQ(result->data.Array()->Elements()[1], Variant(started.I4()));

    // The descriptions are compared word for word, so a change to the text of an assertion has to
    // be made here too. The success row expects an empty description.
    struct Case {
        const char* what;
        Variant in;
        HRESULT expected;
        const char* description;
    } cases[] = {
        {"a single value", Variant(u"Skill"), E_INVALIDARG, "Assertion failed - vtValueIn->vt ==(VT_ARRAY|VT_VARIANT)"},
        {"one element", Args({Variant(u"Skill")}), E_INVALIDARG,
         "Assertion failed - vtValueIn->parray->rgsabound[0].cElements>=2"},
        {"a name and a value", Args({Variant(u"Skill"), Variant(std::int32_t(4))}), S_OK, ""},
    };
    for (const auto& c : cases) {
        std::string description;
        EXPECT_EQ(Call(agentSession.Get(), u"SaveProperty", c.in, nullptr, kAgentToken, &description), c.expected) << c.what;
        EXPECT_EQ(description, c.description) << c.what;
    }
    Variant skill;
    // Reads the saved property back under its own name: "SaveProperty" with "Skill" is answered by
    // "get_Skill". The value keeps its integer type.
    ASSERT_EQ(Call(agentSession.Get(), u"get_Skill", Variant(), &skill), S_OK);
    EXPECT_EQ(skill, Variant(std::int32_t(4)));
    // The sinks are disconnected before the session is closed, so the closing is not reported to
    // them.
    EXPECT_EQ(Unadvise(agentSession.Get(), cookie), S_OK);
    EXPECT_EQ(Unadvise(accessor.Get(), openedCookie), S_OK);
    // The agent's token is enough to close the agent's own session, whereas closing a request
    // reached through the accessor was refused.
    EXPECT_EQ(Call(agentSession.Get(), u"Close", Variant()), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AccessorSessionsTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
