// The record set over a statistics procedure, on both backends: each row read by position
// with its kind, names and info objects, the query's mask, the end of the rows, the
// interfaces it answers, bad pointers, and a report opened again after the server dropped
// its connections.
#include "AcdDbFixture.h"

#include "Components/Acd/CallStats/ProcedureRecordset.h"
#include "Testing/ErrorText.h"

#include <sstream>

namespace KELvo::Acd::Tests {
namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;

// Each TEST_P below starts from the four events that SetUp writes, at 10.0, 10.25, 10.5 and 10.75.
// Those fractions are exact in binary, so Describe can print and compare a time without rounding.
class CallStatsProcedureRecordsetTest : public AcdDbTest {
protected:
    void SetUp() override
    {
        AcdDbTest::SetUp();
        CACDDatabase db;
        db.GetHostNumber(); // installs the schema
        Platform::Db::Connection c = Look();
        // The state numbers are decimal here and hexadecimal in the expectations: 536870913 is
        // 0x20000001, 268435457 is 0x10000001, 1073741825 is 0x40000001 and 805306370 is
        // 0x30000002. No name is inserted for the second and the last of these, so their rows must
        // read a null name.
        for (const char* sql : {
                 "INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES ('{Q1}', 1, 'Sales')",
                 "INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (5, 'ann', 'Ann')",
                 "INSERT INTO ACD_AgentSession (SessionNumber, SessionType, AgentNumber) VALUES (50, 'voice', 5)",
                 "INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, Address, SessionType, QueueID) "
                 "VALUES (500, 'c1', 'sip:c1@example.net', 'voice', '{Q1}')",
                 "INSERT INTO ACD_AgentStateID (StateID, Name, NameKey) VALUES (536870913, 'Ready', 'ready')",
                 "INSERT INTO ACD_CustomerSessionStateID (StateID, Name, NameKey) VALUES (1073741825, 'Queued', 'queued')",
                 "INSERT INTO ACD_Events (EventTime, State, AgentNumber) VALUES (10.0, 536870913, 5)",
                 "INSERT INTO ACD_Events (EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber, "
                 "QueueNumber) VALUES (10.25, 268435457, 5, 50, 500, 1)",
                 "INSERT INTO ACD_Events (EventTime, State, CustomerSessionNumber, QueueNumber) "
                 "VALUES (10.5, 1073741825, 500, 1)",
                 // Both the agent-session and the agent bit.
                 "INSERT INTO ACD_Events (EventTime, State, AgentNumber, AgentSessionNumber) VALUES (10.75, 805306370, 5, 50)",
             })
            c.Execute(sql);
    }

    // The current record as "time id kind agent agentSession customerSession queue name".
    static std::string Describe(ICallStatsRecordset* r)
    {
        Platform::DATE time = 0, tuple = 0;
        std::int32_t id = 0, agent = 0, agentSession = 0, customer = 0, queue = 0;
        CallStatsKind kind{};
        Bstr name;
        // The list is filled from left to right, so all nine getters have run before the loop
        // looks at the first result. One failing getter turns the whole row into a "failed" text,
        // which matches no expected row.
        for (HRESULT hr : {r->get_EventTime(&time), r->get_EventID(&id), r->get_EventKind(&kind),
                           r->get_AgentNumber(&agent), r->get_AgentSessionNumber(&agentSession),
                           r->get_CustomerSessionNumber(&customer), r->get_QueueNumber(&queue),
                           r->get_EventName(&name), r->get_TupleDate(&tuple)})
            if (hr != Platform::S_OK) return "failed " + Testing::ErrorDescription();
        std::ostringstream out;
        // The kind prints in hexadecimal because std::hex holds until std::dec; the agent, session
        // and queue numbers after it are decimal.
        out << time << " " << std::hex << id << " " << kind << std::dec << " " << agent << " " << agentSession << " "
            << customer << " " << queue << " " << (name.IsNull() ? "(null)" : name.Utf8());
        // The tuple date must equal the event time. The extra text makes a row with a different
        // one fail its comparison.
        if (tuple != time) out << " tuple differs";
        return out.str();
    }
};

TEST_P(CallStatsProcedureRecordsetTest, RowsReadByPositionWithKindsAndNamesUntilTheEnd)
{
    // A mask of 0 filters nothing: all four events are expected.
    StatisticsProcedureQuery query("ACD_GetDateStatistics", 0);
    ComPtr<CProcedureRecordset> rs = query.Open({});
    // Numbers that an insert left out come back as 0. The last event, 0x30000002, carries two kind
    // bits and reads as kind 10000000, the agent session.
    const std::vector<std::string> expected = {
        "10 20000001 20000000 5 0 0 0 Ready",
        "10.25 10000001 10000000 5 50 500 1 (null)",
        "10.5 40000001 40000000 0 0 500 1 Queued",
        "10.75 30000002 10000000 5 50 0 0 (null)",
    };
    std::vector<std::string> seen;
    Platform::VARIANT_BOOL eof = Platform::VARIANT_TRUE;
    HRESULT hr = Platform::S_OK;
    // An opened record set already stands on its first row, so each row is read before MoveNext.
    // Leaving the last row returns S_FALSE, which breaks the loop and stays in hr for the check
    // below; an error would end the loop and stay there too.
    while (rs->get_EOF(&eof) == Platform::S_OK && !eof) {
        seen.push_back(Describe(rs.Get()));
        hr = rs->MoveNext();
        if (hr != Platform::S_OK) break;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(hr, Platform::S_FALSE);
    EXPECT_EQ(rs->get_EOF(&eof), Platform::S_OK);
    EXPECT_EQ(eof, Platform::VARIANT_TRUE);
    EXPECT_EQ(rs->MoveNext(), Platform::S_FALSE) << "the end stays the end";
    std::int32_t id = 0;
    EXPECT_EQ(rs->get_EventID(&id), Platform::E_FAIL) << "no record at the end";

    // The query's mask selects the events that share a bit with it.
    StatisticsProcedureQuery customers("ACD_GetDateStatistics", 0x40000000);
    // Of the four states just 0x40000001 has this bit; 0x30000002 & 0x40000000 is 0. The S_FALSE
    // from the first MoveNext shows that no second row follows.
    ComPtr<CProcedureRecordset> only = customers.Open({});
    EXPECT_EQ(Describe(only.Get()), "10.5 40000001 40000000 0 0 500 1 Queued");
    EXPECT_EQ(only->MoveNext(), Platform::S_FALSE);
}

TEST_P(CallStatsProcedureRecordsetTest, InfoObjectsInterfacesAndBadPointers)
{
    StatisticsProcedureQuery query("ACD_GetDateStatistics", 0);
    // The window from 10.2 to 10.3 holds just the event at 10.25, the one that names an agent, an
    // agent session, a customer session and a queue, so all four info objects can be asked of a
    // single row.
    ComPtr<CProcedureRecordset> rs = query.Open(ReportParameters{.startTime = 10.2, .endTime = 10.3});
    ComPtr<ICallStatsAgentInfo> agent;
    ASSERT_EQ(rs->get_AgentInfo(agent.Put()), Platform::S_OK) << Testing::ErrorDescription();
    Bstr text;
    agent->get_AgentName(&text);
    EXPECT_EQ(text.Utf8(), "Ann");
    ComPtr<ICallStatsQueueInfo> queue;
    ASSERT_EQ(rs->get_QueueInfo(queue.Put()), Platform::S_OK);
    queue->get_QueueName(&text);
    EXPECT_EQ(text.Utf8(), "Sales");
    ComPtr<ICallStatsCustomerSessionInfo> customer;
    ASSERT_EQ(rs->get_CustomerSessionInfo(customer.Put()), Platform::S_OK);
    customer->get_SessionAddress(&text);
    EXPECT_EQ(text.Utf8(), "sip:c1@example.net");
    ComPtr<ICallStatsAgentSessionInfo> session;
    ASSERT_EQ(rs->get_AgentSessionInfo(session.Put()), Platform::S_OK);
    std::int32_t number = 0;
    session->get_SessionNumber(&number);
    EXPECT_EQ(number, 50);

    // One object behind the record and the record-set interfaces.
    ComPtr<ICallStatsRecord> record;
    ComPtr<ICallStatsRecordset> cursor;
    ComPtr<Platform::IDispatch> dispatch;
    EXPECT_EQ(rs.As(&record), Platform::S_OK);
    EXPECT_EQ(rs.As(&cursor), Platform::S_OK);
    EXPECT_EQ(rs.As(&dispatch), Platform::S_OK);

    // The set still stands on a row here, so E_INVALIDARG comes from the null pointer and not from
    // a missing record, which answers E_FAIL.
    EXPECT_EQ(rs->get_EventTime(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(rs->get_EventID(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(rs->get_AgentSessionNumber(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(rs->get_CustomerSessionNumber(nullptr), Platform::E_INVALIDARG);
}

TEST(CallStatsProcedureEventKindTest, KindsFollowTheBitsInTheirOrder)
{
    // The bit 0x10000000 wins over 0x20000000, and that one over 0x08000000; customer session is
    // what remains. So 0x30000001 is an agent session although the agent bit is set, 0x28000001 is
    // an agent although the queue bit is set, and 0x00000001, with none of them, is a customer
    // session.
    const std::pair<std::int32_t, CallStatsKind> cases[] = {
        {0x30000001, CallStatsKind_AgentSession}, {0x10000000, CallStatsKind_AgentSession},
        {0x28000001, CallStatsKind_Agent},        {0x08000001, CallStatsKind_Queue},
        {0x40000001, CallStatsKind_CustomerSession}, {0x00000001, CallStatsKind_CustomerSession},
    };
    for (const auto& [id, kind] : cases)
        EXPECT_EQ(ProcedureEventKind(id), kind) << std::hex << id;
}

TEST_P(CallStatsProcedureRecordsetTest, AFailedOpenSaysWhyAndTheNextOpenWorks)
{
    StatisticsProcedureQuery unknown("ACD_GetNothing", 0);
    try {
        // Building the query with an unknown name raises nothing; the error comes when it is
        // opened.
        unknown.Open({});
        ADD_FAILURE() << "an unknown procedure opened";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_FALSE(e.Description().Utf8().empty());
    }
    StatisticsProcedureQuery query("ACD_GetAgentStatistics", 0);
    // This open shows that the procedure runs, and uses the query object once before the
    // connections are cut. Its record set is a temporary, gone at the end of the statement.
    ASSERT_TRUE(query.Open({}));
    // The statement reads PostgreSQL's own catalogue, so on the other backend the query is simply
    // opened twice. It leaves out its own pid, since ending its own session would break off the
    // statement.
    if (GetParam() == Backend::Postgresql) {
        Platform::Db::Connection admin = Look();
        admin.Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    }
    ComPtr<CProcedureRecordset> rs = query.Open({});
    // Starting from true means the check below passes only if the call really writes false, that
    // is, if the reopened set stands on a row.
    Platform::VARIANT_BOOL eof = Platform::VARIANT_TRUE;
    EXPECT_EQ(rs->get_EOF(&eof), Platform::S_OK);
    EXPECT_EQ(eof, Platform::VARIANT_FALSE) << "a report reads on a connection of its own, opened for it";
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsProcedureRecordsetTest);

} // namespace
} // namespace KELvo::Acd::Tests
