// The agent and queue wrappers over a live distributor: opening sessions, the client's
// workstation, state names and identifiers, queues by name, the other agents, closing a
// queue's sessions, the custom states, and the writes a plain agent is refused.
#include "Components/Acd/AgentDesk/AccessorStates.h"
#include "Components/Acd/AgentDesk/tests/AccessorFixture.h"

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// 0x8007 marks a Win32 error carried in an HRESULT, and 0x7F is 127, ERROR_PROC_NOT_FOUND. The
// wrappers give it for a method name they do not offer.
constexpr HRESULT kProcedureNotFound = KELVO_HR(0x8007007F);

// Adds to the fixture a way to read a session's workstation. The tests run once for each backend
// named at the end of the file.
class AccessorAgentTest : public AccessorFixture {
protected:
    // A failed call and a session without a workstation both give "", so a comparison with a real
    // name fails plainly instead of using a null pointer.
    static std::string WorkstationOf(IACDAgentSession* session)
    {
        ComPtr<IACDWorkstation> ws;
        if (FAILED(session->get_Workstation(ws.Put())) || !ws) return "";
        Bstr name;
        ws->get_Name(&name);
        return name.Utf8();
    }
};

TEST_P(AccessorAgentTest, OpeningSessions)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    auto bob = MakeAgent(u"KELVO\\bob", u"Bob");
    ComPtr<IACDWorkstation> wsA, wsB;
    ASSERT_EQ(admin_->CreateWorkstation(Bstr(u"WS-A"), Bstr(u"201"), wsA.Put()), S_OK);
    ASSERT_EQ(admin_->CreateWorkstation(Bstr(u"WS-B"), Bstr(u"202"), wsB.Put()), S_OK);
    // Two desktops of one account: the accessor's own connection names the workstation.
    auto deskA = AddDesktop(u"KELVO\\ann", u"WS-A");
    auto deskB = AddDesktop(u"KELVO\\ann", u"WS-B");
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
    deskB->Hold(accessor.Get());
    // The desktop holds the new sessions from their "SessionCreated" events on.
    auto annEvents = CEventRecorder::Make();
    const DWORD annCookie = Advise(accessor.Get(), annEvents.Get());

    ASSERT_EQ(Call(accessor.Get(), u"OpenSession", Variant(u"Voice")), S_OK);
    ASSERT_TRUE(HasSessions(ann.Get(), 1));
    // WS-A belongs to a desktop of the same account and was added first, so this tells the
    // accessor's own desktop from merely the first one found.
    EXPECT_EQ(WorkstationOf(SessionOf(ann.Get()).Get()), "WS-B");
    // Opening the same type again succeeds but makes nothing new while the first session is live.
    ASSERT_EQ(Call(accessor.Get(), u"OpenSession", Variant(u"Voice")), S_OK);
    EXPECT_EQ(SessionCount(ann.Get()), 1) << "a live session of the type";
    std::int32_t ended = 0;
    // Registering the name yields the id of the "Ended" state, which the waits below compare with.
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Ended"), ACDObjectsType_AgentSession, Bstr(), &ended), S_OK);
    ComPtr<IACDAgentSession> first = SessionOf(ann.Get());
    ASSERT_EQ(first->Close(), S_OK);
    // A closed session may vanish from the agent or stay listed as ended, and either will do. The
    // count is tested first, so SessionOf is not asked for a session when there is none.
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t state = 0;
        return SessionCount(ann.Get()) == 0 || (SUCCEEDED(SessionOf(ann.Get())->get_State(&state)) && state == ended);
    }));
    const std::int32_t before = SessionCount(ann.Get());
    ASSERT_EQ(Call(accessor.Get(), u"OpenSession", Variant(u"Voice")), S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t live = 0;
        for (std::int32_t i = 0; i < SessionCount(ann.Get()); ++i) {
            std::int32_t state = 0;
            SessionOf(ann.Get(), i)->get_State(&state);
            // Adds 1 for a session in another state than "Ended". With the ended session still
            // listed and the new one beside it, the sum is 0 + 1 = 1; with the old one gone it is
            // 1 as well.
            live += state != ended;
        }
        return live == 1;
    })) << "a new one after the ended session (" << before << " before)";
    CloseAll(ann.Get());

    // Parameters: three elements fail at the missing value; a name like "Isrestorable" in
    // another case is a property.
    ComPtr<IKelvoRemoteObject> bobs;
    {
        // deskBob is held only while the accessor is made, yet the session opened further down
        // still reports WS-A.
        auto deskBob = AddDesktop(u"KELVO\\bob", u"WS-A");
        ASSERT_EQ(CreateAccessor("KELVO\\bob", bobs), S_OK);
    }
    auto bobEvents = CEventRecorder::Make();
    const DWORD bobCookie = Advise(bobs.Get(), bobEvents.Get());
    std::string description;
    // Names and values alternate: "Type" at 0, "Chat" at 1, "Address" at 2. The value of "Address"
    // would be at index 3, and with a size of 3 the check 3 > 3 fails.
    EXPECT_EQ(Call(bobs.Get(), u"OpenSessionEx", Args({Variant(u"Type"), Variant(u"Chat"), Variant(u"Address")}), nullptr,
                   kAgentToken, &description),
              E_INVALIDARG);
    EXPECT_EQ(description, "Assertion failed - GetSize()>(UINT)index");
    // The complete first pair has no effect of its own: a bad list opens no session at all.
    EXPECT_EQ(SessionCount(bob.Get()), 0);
    EXPECT_EQ(Call(bobs.Get(), u"OpenSessionEx", Variant(u"Chat"), nullptr, kAgentToken, &description), E_INVALIDARG);
    EXPECT_EQ(description, "Assertion failed - vtValueIn->vt == (VT_ARRAY|VT_VARIANT)");
    // Spelled this way the name is the session's flag and needs a real boolean; the text "yes" is
    // not converted.
    EXPECT_EQ(Call(bobs.Get(), u"OpenSessionEx", Args({Variant(u"Isrestorable"), Variant(u"yes")}), nullptr, kAgentToken,
                   &description),
              E_INVALIDARG);
    EXPECT_EQ(description, "Assertion failed - vtValue.vt==VT_BOOL");
    // The lower-case spelling is not the flag. It is accepted and kept as an ordinary property,
    // which the checks below tell apart from get_IsRestorable.
    ASSERT_EQ(Call(bobs.Get(), u"OpenSessionEx",
                   Args({Variant(u"Type"), Variant(u"Chat"), Variant(u"isrestorable"), Variant(true)})),
              S_OK);
    ASSERT_TRUE(HasSessions(bob.Get(), 1));
    ComPtr<IACDAgentSession> chat = SessionOf(bob.Get());
    Bstr type;
    chat->get_Type(&type);
    EXPECT_EQ(type.Utf8(), "Chat");
    // Starts as the opposite of the expected answer, so a call that wrote nothing would be
    // noticed.
    VARIANT_BOOL restorable = VARIANT_TRUE;
    chat->get_IsRestorable(&restorable);
    EXPECT_EQ(restorable, VARIANT_FALSE);
    Variant property;
    ASSERT_EQ(chat->get_Property(Bstr(u"isrestorable"), &property), S_OK);
    EXPECT_EQ(property, Variant(true));
    EXPECT_EQ(WorkstationOf(chat.Get()), "WS-A");
    // Ann called OpenSession three times but hears two events: the second call found a live
    // session and created none.
    EXPECT_TRUE(Testing::Eventually([&] { return annEvents->Count(u"SessionCreated") == 2; }));
    EXPECT_EQ(Unadvise(accessor.Get(), annCookie), S_OK);
    EXPECT_EQ(Unadvise(bobs.Get(), bobCookie), S_OK);
    CloseAll(bob.Get());
    admin_->DeleteWorkstation(wsA.Get());
    admin_->DeleteWorkstation(wsB.Get());
}

// One accessor serves the whole test: first the translation between state names and ids, then
// queues by name, then the other agents, and last a table of calls that differ in object, method
// and caller.
TEST_P(AccessorAgentTest, NamesStatesQueuesAndOtherAgents)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    auto bob = MakeAgent(u"KELVO\\bob", u"Bob");
    auto cid = MakeAgent(u"KELVO\\cid", u"Cid");
    auto sales = MakeQueue(u"Sales", u"");
    auto support = MakeQueue(u"Support", u"");
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);

    Variant id, again, name;
    ASSERT_EQ(Call(accessor.Get(), u"GetAgentStateID", Variant(u"Lunch"), &id), S_OK);
    ASSERT_EQ(id.Type(), VT_I4);
    ASSERT_EQ(Call(accessor.Get(), u"GetAgentStateID", Variant(u"Lunch"), &again), S_OK);
    EXPECT_EQ(again, id) << "registered once";
    ASSERT_EQ(Call(accessor.Get(), u"GetAgentStateName", id, &name), S_OK);
    EXPECT_EQ(name.Str().Utf8(), "Lunch");
    std::string description;
    // The type must match exactly: the string "1" is refused rather than read as a number. The
    // customer-session lookup below shows the reverse, a number where a name is due.
    EXPECT_EQ(Call(accessor.Get(), u"GetAgentStateName", Variant(u"1"), nullptr, kAgentToken, &description), E_INVALIDARG);
    EXPECT_EQ(description, "Assertion failed - vtValueIn->vt == VT_I4");
    EXPECT_EQ(Call(accessor.Get(), u"GetCustomerSessionStateID", Variant(std::int32_t(1)), nullptr, kAgentToken,
                   &description),
              E_INVALIDARG);
    EXPECT_EQ(description, "Assertion failed - vtValueIn->vt == VT_BSTR");

    Variant names, queue;
    ASSERT_EQ(Call(accessor.Get(), u"GetQueueNames", Variant(), &names), S_OK);
    ASSERT_EQ(names.Type(), VT_ARRAY | VT_VARIANT);
    std::vector<std::string> listed;
    for (const Variant& n : names.Array()->Elements()) listed.push_back(n.Str().Utf8());
    // The agents' personal queues are queues too.
    std::sort(listed.begin(), listed.end());
    // The list is sorted before the comparison, so the test does not depend on the distributor's
    // order. A personal queue appears under its agent's display name.
    EXPECT_EQ(listed, (std::vector<std::string>{"Ann", "Bob", "Cid", "Sales", "Support"}));
    ASSERT_EQ(Call(accessor.Get(), u"GetQueueByName", Variant(u"Sales"), &queue), S_OK);
    ComPtr<IKelvoRemoteObject> queueWrapper = RemoteOf(queue);
    ASSERT_TRUE(queueWrapper);
    Variant display;
    ASSERT_EQ(Call(queueWrapper.Get(), u"get_DisplayName", Variant(), &display), S_OK);
    EXPECT_EQ(display.Str().Utf8(), "Sales");
    // The queue wrapper refuses this get_ name outright, while the accessor answers an unknown
    // get_ name with S_OK and an empty value, as the first case below shows.
    EXPECT_EQ(Call(queueWrapper.Get(), u"get_QueueID", Variant()), kProcedureNotFound);
    EXPECT_EQ(Call(accessor.Get(), u"GetQueueByName", Variant(u"sales")), E_INVALIDARG) << "case-sensitive";

    Variant others;
    ASSERT_EQ(Call(accessor.Get(), u"get_AllAgents", Variant(), &others), S_OK);
    ASSERT_EQ(others.Type(), VT_ARRAY | VT_UNKNOWN);
    ASSERT_EQ(others.Array()->Count(), 2u) << "every agent but the caller's";
    std::vector<std::string> logins;
    for (const Variant& o : others.Array()->Elements()) {
        Variant login;
        EXPECT_EQ(Call(RemoteOf(o).Get(), u"get_LoginName", Variant(), &login), S_OK);
        logins.push_back(login.Str().Utf8());
    }
    std::sort(logins.begin(), logins.end());
    EXPECT_EQ(logins, (std::vector<std::string>{"KELVO\\bob", "KELVO\\cid"}));
    // Either Bob or Cid will do here: the cases only need an agent that is not the caller's.
    ComPtr<IKelvoRemoteObject> other = RemoteOf(others.Array()->Elements()[0]);

    // Each row is one call with its object, argument, caller's token and expected answer. The
    // put_Note rows on the other agent change only the token, so the role alone decides: an agent
    // is refused, a supervisor and an administrator are not. Reading the other agent is open to an
    // agent.
    struct Case {
        const char* what;
        IKelvoRemoteObject* object;
        std::u16string name;
        Variant in;
        const Token* token;
        HRESULT expected;
    } cases[] = {
        {"an unknown get_ name", accessor.Get(), u"get_Nothing", Variant(), &kAgentToken, S_OK},
        {"an unknown method", accessor.Get(), u"Nothing", Variant(), &kAgentToken, kProcedureNotFound},
        {"the caller's own agent", accessor.Get(), u"put_Note", Variant(u"own"), &kAgentToken, S_OK},
        {"another agent, as an agent", other.Get(), u"put_Note", Variant(u"x"), &kAgentToken, E_ACCESSDENIED},
        {"another agent's temporary state", other.Get(), u"SetTemporaryState", Args({Variant(std::int32_t(1))}),
         &kAgentToken, E_ACCESSDENIED},
        {"another agent, as a supervisor", other.Get(), u"put_Note", Variant(u"x"), &kSupervisor, S_OK},
        {"another agent, as an administrator", other.Get(), u"put_Note", Variant(u"y"), &kAdministrator, S_OK},
        {"reading another agent", other.Get(), u"get_DisplayName", Variant(), &kAgentToken, S_OK},
        {"a temporary state of another type", accessor.Get(), u"SetTemporaryState", Variant(std::int32_t(1)),
         &kAgentToken, E_INVALIDARG},
        {"the queue's sessions, as an agent", queueWrapper.Get(), u"CloseSessions", Variant(), &kAgentToken,
         E_ACCESSDENIED},
        {"a persistent session, as an agent", queueWrapper.Get(), u"CreatePersistentSession", Variant(u"Inbound"),
         &kAgentToken, E_ACCESSDENIED},
    };
    // These calls go to InvokeMethod directly because they pass null pointers for the input, the
    // output or both. Each one lacks something the method needs and is answered with E_INVALIDARG.
    As(kAnn, kAgentToken, [&] {
        const Variant value(u"x");
        EXPECT_EQ(accessor->InvokeMethod(Bstr(u"get_State"), nullptr, nullptr), E_INVALIDARG) << "a read to nowhere";
        EXPECT_EQ(accessor->InvokeMethod(Bstr(u"put_Note"), nullptr, nullptr), E_INVALIDARG) << "a write of nothing";
        EXPECT_EQ(accessor->InvokeMethod(Bstr(), &value, nullptr), E_INVALIDARG) << "no name";
    });
    for (const auto& c : cases) {
        // The output starts with a value of its own, so the empty answer for "get_Nothing" must
        // really have been written.
        Variant out(u"untouched");
        EXPECT_EQ(Call(c.object, c.name, c.in, &out, *c.token), c.expected) << c.what;
        if (c.name == u"get_Nothing") EXPECT_TRUE(out.IsEmpty()) << c.what;
    }
}

TEST_P(AccessorAgentTest, CloseSessionsLeavesTheConnectedOnes)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    auto sales = MakeQueue(u"Sales", u"");
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), VARIANT_FALSE, session.Put()), S_OK);
    // Two customer sessions wait in the same queue, and only the second is then connected to Ann's
    // session, so one call of CloseSessions meets both kinds.
    auto waiting = Waiting(sales.Get()), connected = Waiting(sales.Get());
    auto distribution = Connect(session.Get(), connected.Get());
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
    Variant queue, left;
    ASSERT_EQ(Call(accessor.Get(), u"GetQueueByName", Variant(u"Sales"), &queue), S_OK);
    // Runs with the supervisor's token, since a plain agent is refused this call.
    ASSERT_EQ(Call(RemoteOf(queue).Get(), u"CloseSessions", Variant(), &left, kSupervisor), S_OK);
    EXPECT_EQ(left, Variant(std::int32_t(1)));
    std::int32_t deleted = 0, state = 0;
    // The id of "Deleted" is registered for customer sessions, the type of object whose state is
    // read next.
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Deleted"), ACDObjectsType_CustomerSession, Bstr(), &deleted), S_OK);
    EXPECT_EQ(connected->get_State(&state), S_OK);
    EXPECT_NE(state, deleted) << "the connected session is not touched";
    Bstr customer;
    connected->get_CustomerID(&customer);
    // A customer nobody knows is an error of the argument, not an empty answer.
    EXPECT_EQ(Call(RemoteOf(queue).Get(), u"GetSessionByCustomerID", Variant(u"no such customer")), E_INVALIDARG);
    distribution->Finish();
    connected->Close();
    session->Close();
}

// The ACD key holds a count and the values StateName0, StateName1 and so on. The accessor answers
// with a flat list of strings, each name followed by its id as text, so two states make four
// strings.
TEST_P(AccessorAgentTest, CustomStatesFromTheAcdKey)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    struct Case {
        const char* what;
        std::optional<std::uint32_t> count;
        std::vector<std::string> names;
        std::size_t strings;
    } cases[] = {
        {"two states", 2, {"Lunch", "Training"}, 4},
        {"none configured", std::nullopt, {}, 0},
        {"a count of 0", 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reg::Key acd = AcdKey();
        // The count of the previous case must go, or "none configured" would still see it. The
        // StateName values of the first case stay, which shows that names without a count are
        // ignored.
        acd.DeleteValue("CustomStatesCount");
        if (c.count) acd.SetDword("CustomStatesCount", *c.count);
        for (std::size_t i = 0; i < c.names.size(); ++i) acd.SetString("StateName" + std::to_string(i), c.names[i]);
        ComPtr<IKelvoRemoteObject> accessor;
        // The states are read while the accessor is built, so a new one is needed for each case.
        ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
        Variant states;
        ASSERT_EQ(Call(accessor.Get(), u"get_AgentChangableStates", Variant(), &states), S_OK);
        ASSERT_EQ(states.Type(), VT_ARRAY | VT_BSTR);
        ASSERT_EQ(states.Array()->Count(), c.strings);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            std::int32_t id = 0;
            // Registering the name again returns the id the accessor got for it, which gives the
            // expected text without fixing any number.
            ASSERT_EQ(connection_->RegisterCustomState(Bstr::FromUtf8(c.names[i]), ACDObjectsType_Agent, Bstr(), &id), S_OK);
            // Names stand at even indexes and ids right after them: for i = 1, "Training" is at 2
            // and its id at 3.
            EXPECT_EQ(states.Array()->Elements()[2 * i].Str().Utf8(), c.names[i]);
            EXPECT_EQ(states.Array()->Elements()[2 * i + 1].Str().Utf8(), std::to_string(id));
        }
    }
    // A build that fails counts its wrapper out again: the next one builds anew.
    AcdKey().SetDword("CustomStatesCount", 3);
    ComPtr<IKelvoRemoteObject> failed;
    // StateName0 and StateName1 are left from the first case, so a count of 3 lacks just the last
    // name, and its registry error reaches the caller as it is.
    EXPECT_EQ(CreateAccessor(kAnn, failed), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "StateName2 is missing";
    AcdKey().SetDword("CustomStatesCount", 1);
    ComPtr<IKelvoRemoteObject> accessor;
    ASSERT_EQ(CreateAccessor(kAnn, accessor), S_OK);
    Variant states;
    ASSERT_EQ(Call(accessor.Get(), u"get_AgentChangableStates", Variant(), &states), S_OK);
    // One state makes two strings, though StateName1 is still in the key: the count sets the
    // limit.
    EXPECT_EQ(states.Array()->Count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AccessorAgentTest, ::testing::Values(Acd::Tests::Backend::Sqlite), Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
