// The report procedures on both backends over one small history: the kind each query
// selects, its filters (a parameter left unset filters nothing, times select [start, end),
// queues compare as GUIDs), the mask, the order that lets each group come once, the
// numbers a missing one stands for, and the state lookups with unknown names.
#include "AcdDbFixture.h"

#include "Components/Acd/CallStats/ReportProcedures.h"
#include "Testing/AcdHistory.h"

#include <map>

namespace KELvo::Acd::Tests {
namespace {

using namespace KELvo::CallStats;
using Platform::Db::Row;
using Platform::Db::Value;

// One row of ACD_Events, its members in the order of the insert's six parameters. A default
// Value() stands for a NULL column.
struct Event {
    double time;
    std::int32_t state;
    Value agent, agentSession, customerSession, queue;
};

// Events 1 to 7; 2 and 3 share a time.
const Event kHistory[] = {
    {10.0, 0x20000001, 5, 50, Value(), Value()}, {10.1, 0x10000001, 5, 50, 500, 1}, {10.1, 0x40000001, 5, Value(), 500, 1},
    {11.0, 0x20000002, 6, 60, Value(), Value()}, {11.5, 0x40000001, Value(), Value(), 600, 2}, {12.0, 0x10000001, 6, 60, 600, 2},
    {9.5, 0x20000001, 6, 60, Value(), Value()},
};

class CallStatsReportProceduresTest : public AcdDbTest {
protected:
    void SetUp() override
    {
        AcdDbTest::SetUp();
        CACDDatabase db;
        db.GetHostNumber(); // installs the schema
        c.emplace(Look());
        for (const char* sql : {
                 "INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES ('{AAAA-1}', 1, 'Sales')",
                 "INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES ('{BBBB-2}', 2, 'Help')",
                 "INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (5, 'ann', 'Ann')",
                 "INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (6, 'bob', 'Bob')",
                 "INSERT INTO ACD_AgentSession (SessionNumber, SessionType, AgentNumber) VALUES (50, 'voice', 5)",
                 "INSERT INTO ACD_AgentSession (SessionNumber, SessionType, AgentNumber) VALUES (60, 'chat', 6)",
                 "INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, SessionType, QueueID) VALUES (500, 'c1', 'voice', '{AAAA-1}')",
                 "INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, SessionType, QueueID) VALUES (600, 'c2', 'email', '{BBBB-2}')",
                 "INSERT INTO ACD_AgentStateID (StateID, Name, NameKey) VALUES (536870913, 'Ready', 'ready')",
                 "INSERT INTO ACD_AgentSessionStateID (StateID, Name, NameKey) VALUES (268435457, 'Talking', 'talking')",
                 "INSERT INTO ACD_CustomerSessionStateID (StateID, Name, NameKey) VALUES (1073741825, 'Queued', 'queued')",
             })
            c->Execute(sql);
        // Prepared once and executed for each event. Rows go in by their position in kHistory, so
        // event 7, the earliest at 9.5, is inserted last, and a result in time order cannot be
        // mere insertion order.
        Platform::Db::Command insert = c->Prepare("INSERT INTO ACD_Events (EventTime, State, AgentNumber, AgentSessionNumber, "
                                                  "CustomerSessionNumber, QueueNumber) VALUES (?, ?, ?, ?, ?, ?)");
        for (const Event& e : kHistory)
            insert.Execute({e.time, e.state, e.agent, e.agentSession, e.customerSession, e.queue});
    }
    void TearDown() override
    {
        // The connection is closed before the base class tears down its part of the fixture.
        c.reset();
        AcdDbTest::TearDown();
    }

    // The events a run returns, as their numbers in kHistory; the third column as well.
    std::vector<std::pair<int, std::int32_t>> Run(const char* procedure, const ReportParameters& p)
    {
        CReportRun run(*c, procedure, p);
        std::vector<std::pair<int, std::int32_t>> out;
        Row row({}, {});
        while (run.Next(row)) {
            int which = 0;
            // Time and state together identify an event: 2 and 3 share 10.1 but differ in state.
            // The bound 7 is the length of kHistory and has to change with it; a row that matches
            // no event is reported as 0.
            for (int i = 0; i < 7; ++i)
                if (kHistory[i].time == row[0].AsDouble() && kHistory[i].state == row[1].AsInt32())
                    which = i + 1;
            // A NULL shows as -1, distinct from the 0 that the statistics procedures return for a
            // missing number.
            out.emplace_back(which, row[2].IsNull() ? -1 : row[2].AsInt32());
        }
        return out;
    }

    // Optional because it is opened in SetUp, after the schema has been installed, and closed
    // early in TearDown.
    std::optional<Platform::Db::Connection> c;
};

using Rows = std::vector<std::pair<int, std::int32_t>>;

TEST_P(CallStatsReportProceduresTest, EveryQuerySelectsItsKindFiltersAndOrder)
{
    // Starts from default parameters, with no filter set, and lets a case set its own, so each
    // case shows just what it filters by.
    auto with = [](auto set) {
        ReportParameters p;
        set(p);
        return p;
    };
    const auto none = [](ReportParameters&) {};
    // The second number of a pair in rows is the third column: the agent for agent events, the
    // session's own number for events of the two session kinds, and the agent again in the three
    // statistics procedures.
    struct Case {
        const char* what;
        const char* procedure;
        ReportParameters parameters;
        Rows rows;
    } cases[] = {
        {"agent events, unfiltered", "ACD_SelectAgentEvents", with(none), {{7, 6}, {1, 5}, {4, 6}}},
        {"agent events of ann", "ACD_SelectAgentEvents", with([](auto& p) { p.agentId = "ann"; }), {{1, 5}}},
        {"agent events of nobody", "ACD_SelectAgentEvents", with([](auto& p) { p.agentId = "ANN"; }), {}},
        {"[start, end)", "ACD_SelectAgentEvents", with([](auto& p) { p.startTime = 10.0; p.endTime = 11.0; }), {{1, 5}}},
        {"start only", "ACD_SelectAgentEvents", with([](auto& p) { p.startTime = 10.5; }), {{4, 6}}},
        {"agent-session events", "ACD_SelectAgentSessionEvents", with(none), {{2, 50}, {6, 60}}},
        {"a queue without braces, in lower case", "ACD_SelectAgentSessionEvents", with([](auto& p) { p.queueId = "aaaa-1"; }), {{2, 50}}},
        {"media type", "ACD_SelectAgentSessionEvents", with([](auto& p) { p.customerSessionType = "email"; }), {{6, 60}}},
        {"mixed", "ACD_SelectAgentSessionEventsEx", with(none), {{7, 6}, {1, 5}, {2, 50}, {4, 6}, {6, 60}}},
        {"mixed of bob", "ACD_SelectAgentSessionEventsEx", with([](auto& p) { p.agentId = "bob"; }), {{7, 6}, {4, 6}, {6, 60}}},
        {"customer-session events", "ACD_SelectCustomerSessionEvents", with(none), {{3, 500}, {5, 600}}},
        {"customer", "ACD_SelectCustomerSessionEvents", with([](auto& p) { p.customerId = "c2"; }), {{5, 600}}},
        {"a queue in braces", "ACD_SelectCustomerSessionEvents", with([](auto& p) { p.queueId = "{AAAA-1}"; }), {{3, 500}}},
        {"by date, every event", "ACD_GetDateStatistics", with(none), {{7, 6}, {1, 5}, {2, 5}, {3, 5}, {4, 6}, {5, 0}, {6, 6}}},
        {"by date, masked", "ACD_GetDateStatistics", with([](auto& p) { p.mask = 0x40000000; }), {{3, 5}, {5, 0}}},
        {"by date, agent-session type", "ACD_GetDateStatistics", with([](auto& p) { p.agentSessionType = "chat"; }),
         {{7, 6}, {4, 6}, {6, 6}}},
        {"by date, customer-session type", "ACD_GetDateStatistics", with([](auto& p) { p.customerSessionType = "voice"; }),
         {{2, 5}, {3, 5}}},
        {"by agent", "ACD_GetAgentStatistics", with(none), {{5, 0}, {1, 5}, {2, 5}, {3, 5}, {7, 6}, {4, 6}, {6, 6}}},
        {"by request", "ACD_GetRequestStatistics", with(none), {{7, 6}, {1, 5}, {4, 6}, {2, 5}, {3, 5}, {5, 0}, {6, 6}}},
        {"by request, one period", "ACD_GetRequestStatistics", with([](auto& p) { p.startTime = 10.05; p.endTime = 11.9; }),
         {{4, 6}, {2, 5}, {3, 5}, {5, 0}}},
    };
    // By agent, event 5 has no agent and comes first under 0, then agent 5 with 1, 2, 3 and agent
    // 6 with 7, 4, 6. By request, events 7, 1, 4 have no customer session and lead, followed by
    // session 500 with 2, 3 and session 600 with 5, 6. In [10, 11) event 4, at exactly 11.0, is
    // left out. Agent "ANN" finds nothing, while queue "aaaa-1" finds {AAAA-1}.
    for (const Case& k : cases)
        EXPECT_EQ(Run(k.procedure, k.parameters), k.rows) << k.what;
}

TEST_P(CallStatsReportProceduresTest, StatisticsRowsCarryEveryNumberAndZeroForAMissingOne)
{
    // Just event 5 lies between 11.4 and 11.6. It has no agent and no agent session, so columns 2
    // and 3 must read 0, next to the real session 600 and queue 2.
    CReportRun run(*c, "ACD_GetDateStatistics", ReportParameters{.startTime = 11.4, .endTime = 11.6});
    Row row({}, {});
    ASSERT_TRUE(run.Next(row));
    ASSERT_EQ(row.Size(), 6u);
    EXPECT_EQ(row[0].AsDouble(), 11.5);
    EXPECT_EQ(row[1].AsInt32(), 0x40000001);
    EXPECT_EQ(row[2].AsInt32(), 0);
    EXPECT_EQ(row[3].AsInt32(), 0);
    EXPECT_EQ(row[4].AsInt32(), 600);
    EXPECT_EQ(row[5].AsInt32(), 2);
    EXPECT_FALSE(run.Next(row));
    // An unknown procedure already fails in the constructor, before any call to Next.
    EXPECT_THROW(CReportRun(*c, "ACD_Nothing", {}), Platform::Db::Error);
}

TEST_P(CallStatsReportProceduresTest, StateLookupsFindTheExactNameOnly)
{
    struct Case {
        const char* procedure;
        const char* name;
        std::optional<std::int32_t> id;
    } cases[] = {
        {"ACD_GetAgentStateID", "Ready", 0x20000001},
        {"ACD_GetAgentStateID", "ready", std::nullopt},
        {"ACD_GetAgentStateID", "Talking", std::nullopt},
        {"ACD_GetAgentSessionStateID", "Talking", 0x10000001},
        {"ACD_GetCustomerSessionStateID", "Queued", 0x40000001},
        {"ACD_GetCustomerSessionStateID", "", std::nullopt},
    };
    // "ready" is the NameKey of the state named Ready and is not found: the Name is compared, case
    // included. Talking belongs to the agent-session states, so the agent lookup does not see it.
    for (const Case& k : cases)
        EXPECT_EQ(GetStateId(*c, k.procedure, k.name), k.id) << k.procedure << " " << k.name;
    // An unknown name is an ordinary empty answer, but an unknown procedure is an error.
    EXPECT_THROW(GetStateId(*c, "ACD_GetQueueStateID", "x"), Platform::Db::Error);
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsReportProceduresTest);

// Over the synthetic history: each agent's group comes once and whole, in time order, and a
// filtered query returns exactly the events the history made of that kind and agent.
class CallStatsReportHistoryTest : public AcdDbTest {};

TEST_P(CallStatsReportHistoryTest, GroupsOfTheSyntheticHistoryComeOnceAndWhole)
{
    CACDDatabase db;
    db.GetHostNumber();
    Platform::Db::Connection c = Look();
    // The same shape goes to the writer and to ForEachHistoryEvent, so the expected counts come
    // from the generator and not from another query.
    Testing::HistoryShape shape;
    shape.agents = 3;
    shape.days = 2;
    Testing::WriteAcdHistory(c, shape, 100);
    std::map<std::int32_t, int> expected;
    int agentEventsOf2 = 0;
    Testing::ForEachHistoryEvent(shape, [&](const Testing::HistoryEvent& e) {
        ++expected[e.agent];
        // The bit 0x20000000 marks an agent event, the kind that ACD_SelectAgentEvents returns.
        if (e.agent == 2 && (e.state & 0x20000000))
            ++agentEventsOf2;
    });

    std::map<std::int32_t, int> seen;
    // No agent has the number -1, so the first row opens a group.
    std::int32_t group = -1;
    double last = 0;
    {
        // The braces end this run before the second one starts on the same connection.
        CReportRun run(c, "ACD_GetAgentStatistics", {});
        Row row({}, {});
        while (run.Next(row)) {
            const std::int32_t agent = row[2].AsInt32();
            // A change of agent opens a new group, whose number must not have been seen before:
            // with agents 1, 1, 2, 1 the fourth row fails, as 1 is already in the map. The last
            // time goes back to 0 because the order by time holds within a group, not across
            // groups.
            if (agent != group) {
                ASSERT_EQ(seen.count(agent), 0u) << "agent " << agent << " came twice";
                group = agent;
                last = 0;
            }
            EXPECT_GE(row[0].AsDouble(), last);
            last = row[0].AsDouble();
            ++seen[agent];
        }
    }
    // Equal maps mean that no agent is missing or added and that each group has its full number of
    // events.
    EXPECT_EQ(seen, expected);

    // The filter takes the login name while the rows give the number, so agent2 must lead to 2 in
    // each row. The final count catches events left out or added.
    CReportRun agent2(c, "ACD_SelectAgentEvents", ReportParameters{.agentId = "agent2"});
    Row row({}, {});
    int count = 0;
    while (agent2.Next(row)) {
        EXPECT_EQ(row[2].AsInt32(), 2);
        ++count;
    }
    EXPECT_EQ(count, agentEventsOf2);
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsReportHistoryTest);

} // namespace
} // namespace KELvo::Acd::Tests
