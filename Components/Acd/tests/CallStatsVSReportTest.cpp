// One history, two stores: the synthetic distributor history written into the database and
// fed live through the agent projection, then the by-agent report of the database (the
// statistics connection's by-agent table) and of the storage (the agent record set through
// the calculator) with the same duration counter give every agent the same value.
#include "AcdDbFixture.h"

#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/StatisticsCalculator.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/AcdHistory.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"
#include "Testing/TempDirectory.h"

namespace KELvo::Acd::Tests {
namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

class CallStatsVSReportTest : public AcdDbTest {};

std::int32_t Id(Testing::StandInAcdConnection* c, const char16_t* name, ACDObjectsType type)
{
    std::int32_t id = 0;
    c->RegisterCustomState(Bstr(name), type, Bstr(), &id);
    return id;
}

TEST_P(CallStatsVSReportTest, TheStorageReportMatchesTheDatabaseReport)
{
    CACDDatabase db;
    db.GetHostNumber();
    auto acd = Testing::StandInAcdConnection::Make();
    Testing::HistoryShape shape;
    shape.agents = 9; // series names sort as the agent numbers do
    shape.days = 3;
    shape.ready = Id(acd.Get(), u"Ready", ACDObjectsType_Agent);
    shape.talking = Id(acd.Get(), u"Talk", ACDObjectsType_Agent);
    shape.wrapUp = Id(acd.Get(), u"Done", ACDObjectsType_Agent);
    shape.logoff = Id(acd.Get(), u"Logoff", ACDObjectsType_Agent);
    shape.queued = Id(acd.Get(), u"Queued", ACDObjectsType_CustomerSession);
    {
        Platform::Db::Connection c = Look();
        Testing::WriteAcdHistory(c, shape, 1000);
    }
    auto makeCounter = [&] {
        ComPtr<ICallStatsCounter> counter;
        EXPECT_EQ(CXmlCountersFactory::Make()->CreateCounter(
                      acd.Get(),
                      Bstr(u"<counter name='Talk' type='duration' function='sum' g_agent=''>"
                           u"<event id='Talk' kind='agent' count='begin' goto='talking'/>"
                           u"<event id='Never' kind='agent'><state id='talking'><event id='Done' kind='agent'/></state></event>"
                           u"</counter>"),
                      counter.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        return counter;
    };

    // The database's report: one row per agent.
    std::vector<double> fromDatabase;
    {
        auto connection = CCallStatsConnection::Make();
        ComPtr<ICallStats> table;
        ASSERT_EQ(connection->GetStatisticsByAgent(0, table.Put()), Platform::S_OK);
        ASSERT_EQ(table->AppendCounter(Bstr(u"Talk"), makeCounter().Get()), Platform::S_OK);
        ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
        Variant grid;
        ASSERT_EQ(table->get_Values(&grid), Platform::S_OK);
        for (const Variant& cell : grid.Array()->Elements())
            fromDatabase.push_back(cell.Dt());
    }
    ASSERT_EQ(fromDatabase.size(), 9u);

    // The same events live through the agent projection. Its repeat period is a day: a
    // repeated "Talk" inside a call would leave the counter's "talking" state, which knows
    // only "Done", and so break the call's interval, which the database never shows.
    Testing::TempDirectory dir{"kelvo-callstats-vsreport"};
    const std::u16string root = Platform::Utf8ToUtf16(dir.Path().string());
    {
        ComPtr<ICallStatsCounter> projection;
        ASSERT_EQ(CVerticalStorageCountersFactory::Make()->CreateCounter(
                      acd.Get(), Bstr(u"<data projection='agent' storage_path='" + root + u"' agent_state_repeat_duration='1440'/>"),
                      projection.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        ComPtr<ICallStatsCounter2> projection2;
        ASSERT_EQ(projection.As(&projection2), Platform::S_OK);
        std::vector<ComPtr<CStatsAgentInfo>> agents(shape.agents + 1);
        for (int a = 1; a <= shape.agents; ++a) {
            agents[a] = CStatsAgentInfo::Make();
            agents[a]->number = a;
            agents[a]->loginName = Bstr::FromUtf8(Testing::HistoryShape::LoginName(a));
            agents[a]->displayName = Bstr::FromUtf8("Agent " + std::to_string(a));
        }
        auto record = Testing::StatsRecord::Make();
        Testing::ForEachHistoryEvent(shape, [&](const Testing::HistoryEvent& e) {
            record->Set(e.state, e.time, e.agent, e.agentSession, e.customerSession, e.queue);
            record->agentInfo = agents[e.agent];
            ASSERT_EQ(projection2->CountEx(record.Get()), Platform::S_OK) << Testing::ErrorDescription();
        });
        ASSERT_EQ(projection->ResetRowCounter(), Platform::S_OK);
    }

    // The storage's report: the calculator over the agent record set, one group per agent.
    ComPtr<IACDVSStatisticsConnection> vs;
    ASSERT_EQ(CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(root), shape.firstDay, shape.firstDay + shape.days,
                                                                      vs.Put()),
              Platform::S_OK);
    ComPtr<ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetAgentStatisticsByAgent(Bstr(u"*"), rs.Put()), Platform::S_OK);
    auto calculator = CStatisticsCalculator::Make();
    ComPtr<ICallStatsCounter2> counter;
    ASSERT_EQ(makeCounter().As(&counter), Platform::S_OK);
    ASSERT_EQ(calculator->AddCounter(counter.Get()), Platform::S_OK);
    std::vector<double> fromStorage;
    std::vector<std::string> keys;
    for (Platform::VARIANT_BOOL eof = 0; rs->get_EOF(&eof) == Platform::S_OK && !eof;) {
        Variant values;
        ASSERT_EQ(calculator->CalculateToNextAgent(rs.Get(), &values), Platform::S_OK) << Testing::ErrorDescription();
        const auto cells = values.Array()->Elements();
        ASSERT_EQ(cells.size(), 2u);
        keys.push_back(cells[0].Str().Utf8());
        fromStorage.push_back(cells[1].Dt());
        ASSERT_EQ(calculator->ResetCounters(), Platform::S_OK);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Agent 1", "Agent 2", "Agent 3", "Agent 4", "Agent 5", "Agent 6", "Agent 7",
                                              "Agent 8", "Agent 9"}))
        << "each agent's group comes once, named from the series header";
    ASSERT_EQ(fromStorage.size(), fromDatabase.size());
    for (std::size_t i = 0; i < fromStorage.size(); ++i) {
        EXPECT_NEAR(fromStorage[i], fromDatabase[i], 1e-9) << "agent " << i + 1;
        EXPECT_GT(fromStorage[i], 0) << "agent " << i + 1;
    }
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsVSReportTest);

} // namespace
} // namespace KELvo::Acd::Tests
