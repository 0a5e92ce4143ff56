// The statistics module's information objects over the distributor database, on both
// backends: agents and queues, sessions with their stored properties, numbers that are not
// found, the helper's bounded caches, and the shared connection opened again after the
// server dropped it.
#include "AcdDbFixture.h"

#include "Components/Acd/CallStats/InfoObjects.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Testing/ErrorText.h"

namespace KELvo::Acd::Tests {
namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// Inserts a few linked rows and reads them back as information objects through
// CCallStatsCounterHelper, which looks each one up by number. Numbers without a row, cached
// objects and an unreachable database are tested through the same helper calls. Comparing object
// pointers tells a cache hit from a fresh read. A derived suite reuses the rows but runs on
// PostgreSQL alone, because it makes the server end the connection.
class CallStatsInfoObjectsTest : public AcdDbTest {
protected:
    void SetUp() override
    {
        AcdDbTest::SetUp();
        CACDDatabase db;
        // The inserts below need the tables, so this call has to come before them.
        db.GetHostNumber(); // installs the schema
        Platform::Db::Connection c = Look();
        c.Execute("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES ('{Q1}', 11, 'Sales')");
        c.Execute("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES ('{Q2}', 12, 'Ann personal')");
        // PersonalQueueID names {Q2}, the link behind the personal flag expected for queue 12. No
        // agent names {Q1}, so queue 11 is not personal.
        c.Execute("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName, PersonalQueueID, AgentType) "
                  "VALUES (5, 'ann', 'Ann', '{Q2}', 3)");
        // The text is written by the same property set code whose format the session reads, with
        // one string and one integer to show that types survive storage.
        const std::u16string properties = Platform::PropertySet::SaveText(
            {{u"Skill", Variant(Bstr(u"gold")), u""}, {u"Level", Variant(std::int32_t{4}), u""}});
        // SessionEnd is NULL to test the open session, whose end time reads as 0. The properties
        // are bound as a parameter, so their text needs no SQL quoting.
        c.Execute("INSERT INTO ACD_AgentSession (SessionNumber, SessionID, SessionType, SessionStart, SessionEnd, "
                  "Address, AgentNumber, Properties) VALUES (7, '{S7}', 'Voice', 46000.5, NULL, '201', 5, ?)",
                  {Platform::Utf16ToUtf8(properties)});
        // The properties text is empty here, not NULL; it must read as a session without
        // properties.
        c.Execute("INSERT INTO ACD_CustomerSession (SessionNumber, SessionID, CustomerID, Address, Properties, "
                  "SessionType, SessionStart, SessionEnd, QueueID) "
                  "VALUES (9, '{C9}', 'cust', '555', '', 'Inbound', 46000.25, 46000.75, '{Q1}')");
    }
};
KELVO_ACD_ON_BOTH_BACKENDS(CallStatsInfoObjectsTest);

// Makes an owned copy, so the compared text does not depend on the Bstr staying alive.
std::u16string Text(const Bstr& b) { return std::u16string(b.View()); }

TEST_P(CallStatsInfoObjectsTest, AgentsAndQueues)
{
    auto helper = CCallStatsCounterHelper::Make();
    ComPtr<ICallStatsAgentInfo> agent;
    ASSERT_EQ(helper->GetAgentInfo(5, agent.Put()), Platform::S_OK);
    Bstr guid, login, name;
    // The result codes of these getters are not checked; a failed call would show up in the text
    // comparisons that follow.
    agent->get_AgentGUID(&guid);
    agent->get_AgentLoginName(&login);
    agent->get_AgentName(&name);
    EXPECT_EQ(Text(guid), u"ann") << "the identifier is the login name";
    EXPECT_EQ(Text(login), u"ann");
    EXPECT_EQ(Text(name), u"Ann");
    CallStatsAgentKind kind{};
    agent->get_AgentKind(&kind);
    EXPECT_EQ(static_cast<int>(kind), 3) << "a knowledge worker's type passes unchanged";
    EXPECT_EQ(agent->get_AgentName(nullptr), Platform::E_INVALIDARG);

    const struct {
        std::int32_t number;
        const char16_t* id;
        Platform::VARIANT_BOOL personal;
    } queues[] = {{11, u"{Q1}", Platform::VARIANT_FALSE}, {12, u"{Q2}", Platform::VARIANT_TRUE}};
    for (const auto& q : queues) {
        ComPtr<ICallStatsQueueInfo> queue;
        ASSERT_EQ(helper->GetQueueInfo(q.number, queue.Put()), Platform::S_OK);
        Bstr id;
        queue->get_QueueGUID(&id);
        EXPECT_EQ(Text(id), q.id);
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a flag that is never written
        // fails the comparison in both rows.
        Platform::VARIANT_BOOL personal = 7;
        ASSERT_EQ(queue->IsPersonalQueue(&personal), Platform::S_OK);
        EXPECT_EQ(personal, q.personal) << q.number;
    }

    // The object for an unknown agent keeps the number asked for, 99, and has null texts. A caller
    // can't tell a missing agent from the result code.
    ComPtr<ICallStatsAgentInfo> missing;
    ASSERT_EQ(helper->GetAgentInfo(99, missing.Put()), Platform::S_OK) << "a number not found is no error";
    std::int32_t number = 0;
    missing->get_AgentNumber(&number);
    EXPECT_EQ(number, 99);
    Bstr none;
    missing->get_AgentLoginName(&none);
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(helper->GetAgentInfo(5, nullptr), Platform::E_INVALIDARG);
}

TEST_P(CallStatsInfoObjectsTest, SessionsWithTheirPropertiesAndNumbersNotFound)
{
    auto helper = CCallStatsCounterHelper::Make();
    ComPtr<ICallStatsAgentSessionInfo> session;
    ASSERT_EQ(helper->GetAgentSessionInfo(7, session.Put()), Platform::S_OK);
    Bstr id, type, address;
    session->get_SessionGUID(&id);
    session->get_SessionType(&type);
    session->get_SessionAddress(&address);
    EXPECT_EQ(Text(id), u"{S7}");
    EXPECT_EQ(Text(type), u"Voice");
    EXPECT_EQ(Text(address), u"201");
    // Both start values differ from the expected ones, so a getter that writes nothing is caught:
    // start must become 46000.5 and end must drop from 1 to 0.
    Platform::DATE start = 0, end = 1;
    session->get_SessionStartTime(&start);
    session->get_SessionEndTime(&end);
    EXPECT_EQ(start, 46000.5);
    EXPECT_EQ(end, 0.0);
    Variant skill, level, unknown, nameless;
    ASSERT_EQ(session->GetSessionProperty(Bstr(u"Skill"), &skill), Platform::S_OK);
    EXPECT_EQ(Text(skill.Str()), u"gold");
    ASSERT_EQ(session->GetSessionProperty(Bstr(u"Level"), &level), Platform::S_OK);
    EXPECT_EQ(level.I4(), 4);
    ASSERT_EQ(session->GetSessionProperty(Bstr(u"skill"), &unknown), Platform::S_OK);
    EXPECT_TRUE(unknown.IsEmpty()) << "names are case-sensitive";
    ASSERT_EQ(session->GetSessionProperty(Bstr(), &nameless), Platform::S_OK);
    EXPECT_TRUE(nameless.IsEmpty());
    // The session row holds only agent number 5; the login name comes from that agent's own row.
    ComPtr<ICallStatsAgentInfo> agent;
    ASSERT_EQ(session->get_StatisticsAgentInfo(agent.Put()), Platform::S_OK);
    Bstr login;
    agent->get_AgentLoginName(&login);
    EXPECT_EQ(Text(login), u"ann");

    // The general session interface is refused although the object implements an interface with
    // its members. Clients have to ask for the agent or customer form, or for IDispatch.
    ComPtr<ICallStatsSessionInfo> base;
    EXPECT_EQ(session->QueryInterface(Platform::IidOf<ICallStatsSessionInfo>(), base.PutVoid()), Platform::E_NOINTERFACE);
    ComPtr<Platform::IDispatch> dispatch;
    EXPECT_EQ(session->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), Platform::S_OK);

    ComPtr<ICallStatsCustomerSessionInfo> customer;
    ASSERT_EQ(helper->GetCustomerSessionInfo(9, customer.Put()), Platform::S_OK);
    Bstr customerId, lastQueue;
    customer->get_RequestCustomerID(&customerId);
    customer->get_LastQueueID(&lastQueue);
    EXPECT_EQ(Text(customerId), u"cust");
    EXPECT_EQ(Text(lastQueue), u"{Q1}");
    Variant anything;
    ASSERT_EQ(customer->GetSessionProperty(Bstr(u"Skill"), &anything), Platform::S_OK);
    EXPECT_TRUE(anything.IsEmpty()) << "an empty properties text has no properties";
    EXPECT_EQ(customer->QueryInterface(Platform::IidOf<ICallStatsSessionInfo>(), base.PutVoid()), Platform::E_NOINTERFACE);

    ComPtr<ICallStatsAgentSessionInfo> missing;
    ASSERT_EQ(helper->GetAgentSessionInfo(70, missing.Put()), Platform::S_OK);
    // Both begin at 1 so that the expected zeros prove the getters wrote them.
    std::int32_t number = 1, agentNumber = 1;
    missing->get_SessionNumber(&number);
    missing->get_AgentNumber(&agentNumber);
    EXPECT_EQ(number, 0) << "a session not found holds not even its number";
    EXPECT_EQ(agentNumber, 0);
    // Even a session without a row hands out an agent object, one for number 0, so the caller gets
    // a usable pointer and not null.
    ComPtr<ICallStatsAgentInfo> noAgent;
    ASSERT_EQ(missing->get_StatisticsAgentInfo(noAgent.Put()), Platform::S_OK);
    ASSERT_TRUE(noAgent);
    noAgent->get_AgentNumber(&agentNumber);
    EXPECT_EQ(agentNumber, 0);
}

TEST_P(CallStatsInfoObjectsTest, TheThirtyFirstAgentSessionEvictsTheFirst)
{
    auto helper = CCallStatsCounterHelper::Make();
    auto get = [&](std::int32_t n) {
        ComPtr<ICallStatsAgentSessionInfo> info;
        EXPECT_EQ(helper->GetAgentSessionInfo(n, info.Put()), Platform::S_OK);
        return info;
    };
    ComPtr<ICallStatsAgentSessionInfo> first = get(7);
    // Session 7 and the 29 numbers from 100 to 128 make thirty entries. None of these 29 has a
    // row, so sessions not found take up room in the cache as well.
    for (std::int32_t n = 100; n < 129; ++n)
        get(n);
    // This hit matters for the next step: if it renewed the entry, 129 would push out 100 instead
    // of 7 and the last check would fail.
    EXPECT_EQ(get(7).Get(), first.Get()) << "thirty sessions fit, and a hit does not refresh";
    get(129);
    // first still holds the old object, so its address cannot be used again for the new one and
    // comparing pointers is reliable.
    EXPECT_NE(get(7).Get(), first.Get()) << "the 31st evicted the first, so it is read again";
}

TEST_P(CallStatsInfoObjectsTest, NumberZeroNeedsNoDatabase)
{
    // The folder does not exist, so an attempt to open the database must fail; success for agent 0
    // then shows that none was made.
    SetConnectString("sqlite:/nonexistent-folder/none.db");
    auto helper = CCallStatsCounterHelper::Make();
    ComPtr<ICallStatsAgentInfo> agent;
    ASSERT_EQ(helper->GetAgentInfo(0, agent.Put()), Platform::S_OK);
    Bstr login;
    agent->get_AgentLoginName(&login);
    EXPECT_TRUE(login.IsNull());
    ComPtr<ICallStatsAgentInfo> other;
    EXPECT_TRUE(Platform::FAILED(helper->GetAgentInfo(5, other.Put()))) << "a real number needs the database";
    // The failed attempt for agent 5 is not counted as an opening.
    EXPECT_EQ(helper->Connection().Opened(), 0);
}

// A suite with its own name can be instantiated for one backend while the inherited fixture still
// inserts the rows.
class CallStatsSharedConnectionTest : public CallStatsInfoObjectsTest {};
INSTANTIATE_TEST_SUITE_P(Backends, CallStatsSharedConnectionTest, ::testing::Values(Backend::Postgresql), BackendName);

TEST_P(CallStatsSharedConnectionTest, ReopensAfterTheServerDroppedIt)
{
    auto helper = CCallStatsCounterHelper::Make();
    auto second = CCallStatsCounterHelper::Make();
    EXPECT_EQ(&helper->Connection(), &second->Connection()) << "one connection per process";
    ComPtr<ICallStatsAgentInfo> agent;
    // This read opens the shared connection, so there is one for the server to drop.
    ASSERT_EQ(helper->GetAgentInfo(5, agent.Put()), Platform::S_OK);
    Platform::Db::Connection admin = Look();
    // Ends every other session on the current database; the pid condition spares the one running
    // the query.
    admin.Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // The server ends a session some time after the request returns. Without this wait the next
    // helper call could still succeed on the old connection.
    ASSERT_TRUE(Testing::Eventually([&] {
        return admin.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                           "AND pid <> pg_backend_pid()")[0][0].AsInt64() == 0;
    }));
    ComPtr<ICallStatsQueueInfo> queue;
    // Queue 11 has not been read yet in this test, so no cached object can answer and the call has
    // to use the lost connection.
    EXPECT_TRUE(Platform::FAILED(helper->GetQueueInfo(11, queue.Put()))) << "the call that meets the loss fails";
    EXPECT_EQ(Testing::ErrorDescription().find(connectString_), std::string::npos) << "never the connection string";
    // The first helper met the loss but the second one recovers, since the state lies in the
    // connection they share.
    ASSERT_EQ(second->GetQueueInfo(11, queue.Put()), Platform::S_OK) << "the next call opens a new connection";
    // One opening for the first read and one after the loss; the failed call in between adds none.
    EXPECT_EQ(helper->Connection().Opened(), 2);
}

} // namespace
} // namespace KELvo::Acd::Tests
