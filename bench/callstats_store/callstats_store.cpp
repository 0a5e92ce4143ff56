// callstats_store [--quick]
//
// A month of synthetic events for 1,000 agents (--quick: three days), 50 per agent a day.
// Ingest: every event appended as an agent-state record to its agent's series through the
// storage writer, beside raw prepared inserts of the same rows into a table shaped as the
// distributor's event table, 10,000 rows per transaction, on SQLite and PostgreSQL.
// Report: the statistics connection's by-agent table with one duration counter, for one
// agent and for all agents, its grid read back, beside a raw select of the same rows
// through the row reader. The same month fed live through the agent projection and reported
// from the storage: the agent record set of the vertical-storage connection through the
// calculator with the same counter, one agent and all agents, beside the raw select on
// SQLite; its values are checked against the SQLite report's. Three rounds; medians. Prints
// "callstats_store result: ..." and last
//   RATIO ingest_vs_sqlite <r>       storage rate / SQLite rate (goal: 1 or more)
//   RATIO report_sql_sqlite <r>      report time / select time on SQLite (goal: 2 or less)
//   RATIO report_sql_postgresql <r>  the same on PostgreSQL (goal: 2 or less)
//   RATIO report_vs <r>              storage report time / SQLite select time (goal: 1 or less)
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/StatisticsCalculator.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageWriter.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdHistory.h"
#include "Testing/AgentStateFormat.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"
#include "Testing/TestPostgresDatabase.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo::CallStats;
namespace Db = Platform::Db;
using Platform::Bstr;
using Platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kAgents = 1000;
constexpr int kRowsPerTransaction = 10000;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void SetConnectString(const std::string& text)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", text) != 0)
        throw std::runtime_error("cannot write the ACD settings");
}

// Events per second into vertical storage.
double StorageRate(const std::filesystem::path& root, const std::vector<Testing::HistoryEvent>& events)
{
    Testing::AgentStateFormat format(Platform::Utf8ToUtf16(root.string()));
    std::vector<std::u16string> series(kAgents + 1);
    for (int a = 1; a <= kAgents; ++a)
        series[a] = Platform::Utf8ToUtf16(Testing::HistoryShape::LoginName(a));
    const auto start = Clock::now();
    {
        CStorageWriter writer;
        Testing::AgentStateSource source;
        for (const auto& e : events) {
            source.record = {e.agentSession, e.state, e.time};
            if (!writer.AppendRecord(format, source, series[e.agent], e.time))
                throw std::runtime_error("an append to the storage failed");
        }
        writer.FlushAll();
    }
    return events.size() / Seconds(start);
}

Db::Value NumberOrNull(std::int32_t n) { return n ? Db::Value(n) : Db::Value(); }

// Rows per second of prepared inserts into an event table of the distributor's shape.
double InsertRate(const std::string& connectString, const std::vector<Testing::HistoryEvent>& events)
{
    Db::Connection c(connectString);
    c.Execute("CREATE TABLE Bench_Events (EventTime DOUBLE PRECISION NOT NULL, State INTEGER NOT NULL, AgentNumber INTEGER, "
              "AgentSessionNumber INTEGER, CustomerSessionNumber INTEGER, QueueNumber INTEGER)");
    c.Execute("CREATE INDEX Bench_Events_Time ON Bench_Events (EventTime)");
    Db::Command insert = c.Prepare("INSERT INTO Bench_Events (EventTime, State, AgentNumber, AgentSessionNumber, "
                                   "CustomerSessionNumber, QueueNumber) VALUES (?, ?, ?, ?, ?, ?)");
    const auto start = Clock::now();
    for (std::size_t i = 0; i < events.size();) {
        Db::Transaction t(c);
        for (int k = 0; k < kRowsPerTransaction && i < events.size(); ++k, ++i) {
            const auto& e = events[i];
            insert.Queue({e.time, e.state, NumberOrNull(e.agent), NumberOrNull(e.agentSession), NumberOrNull(e.customerSession),
                          NumberOrNull(e.queue)});
        }
        t.Commit();
    }
    return events.size() / Seconds(start);
}

struct Report {
    ComPtr<ICallStatsCounter> counter;
    ComPtr<ICallStatsCounter> vsCounter; // the same definition, for the calculator
    ComPtr<CCallStatsConnection> connection = CCallStatsConnection::Make();
};

// Seconds of the by-agent report (one agent or all) through the statistics connection's
// by-agent table and its one counter, the grid read back; the values of the rows go to
// `sum` so nothing is optimised away.
double ReportTime(Report& r, const char* agent, double& sum)
{
    const auto start = Clock::now();
    ComPtr<ICallStats> table;
    if (Platform::FAILED(r.connection->GetStatisticsByAgent(0, table.Put())))
        throw std::runtime_error("the by-agent table was refused");
    if (agent && Platform::FAILED(table->put_Property(Bstr(u"AgentID"), Platform::Variant(Bstr(Platform::Utf8ToUtf16(agent))))))
        throw std::runtime_error("the table refused the agent");
    if (Platform::FAILED(table->AppendCounter(Bstr(u"Talk"), r.counter.Get())) || Platform::FAILED(table->CalculateValues()))
        throw std::runtime_error("the by-agent report failed");
    Platform::Variant grid;
    if (Platform::FAILED(table->get_Values(&grid)) || !grid.Array())
        throw std::runtime_error("the by-agent report has no grid");
    for (const Platform::Variant& cell : grid.Array()->Elements())
        sum += cell.Type() == Platform::VT_DATE ? cell.Dt() : 0;
    return Seconds(start);
}

// Seconds of a raw select of the same rows, every field read.
double SelectTime(Db::Connection& c, std::int32_t agent, double& sum)
{
    const auto start = Clock::now();
    Db::Command select = c.Prepare(agent ? "SELECT EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber, "
                                           "QueueNumber FROM ACD_Events WHERE AgentNumber = ? ORDER BY EventTime"
                                         : "SELECT EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber, "
                                           "QueueNumber FROM ACD_Events ORDER BY AgentNumber, EventTime");
    Db::Transaction t(c, Db::TransactionMode::Read);
    Db::RowReader rows = agent ? select.Read({agent}) : select.Read();
    Db::Row row({}, {});
    while (rows.Next(row)) {
        sum += row[0].AsDouble();
        for (std::size_t i = 1; i < row.Size(); ++i)
            if (!row[i].IsNull())
                sum += row[i].AsInt32();
    }
    t.Commit();
    return Seconds(start);
}

struct ReportSide {
    std::vector<double> reportOne, reportAll, selectOne, selectAll, vsOne, vsAll;
    bool vsMatches = false;
};

// The month fed live, event by event, through the agent projection into `root`. Its repeat
// period is a day, so no state is repeated inside a working day: a repeated "Talk" would
// break the duration counter's call interval, which the database's report never sees.
void Project(const std::filesystem::path& root, const std::vector<Testing::HistoryEvent>& events, Platform::IUnknown* acd)
{
    ComPtr<ICallStatsCounter> projection;
    if (Platform::FAILED(CVerticalStorageCountersFactory::Make()->CreateCounter(
            acd, Bstr(u"<data projection='agent' storage_path='" + Platform::Utf8ToUtf16(root.string()) + u"' agent_state_repeat_duration='1440'/>"),
            projection.Put())))
        throw std::runtime_error("the agent projection was refused");
    ComPtr<ICallStatsCounter2> projection2;
    if (Platform::FAILED(projection.As(&projection2)))
        throw std::runtime_error("the projection counter has no CountEx");
    std::vector<ComPtr<CStatsAgentInfo>> agents(kAgents + 1);
    for (int a = 1; a <= kAgents; ++a) {
        agents[a] = CStatsAgentInfo::Make();
        agents[a]->number = a;
        agents[a]->loginName = Bstr::FromUtf8(Testing::HistoryShape::LoginName(a));
        agents[a]->displayName = agents[a]->loginName;
    }
    auto record = Testing::StatsRecord::Make();
    for (const auto& e : events) {
        record->Set(e.state, e.time, e.agent, e.agentSession, e.customerSession, e.queue);
        record->agentInfo = agents[e.agent];
        if (Platform::FAILED(projection2->CountEx(record.Get())))
            throw std::runtime_error("the agent projection failed");
    }
    if (Platform::FAILED(projection->ResetRowCounter()))
        throw std::runtime_error("the agent projection could not write its files out");
}

// Seconds of the by-agent report over the storage (one agent's series or all), the
// calculator taking one agent at a time; the values go to `sum`.
double VsReportTime(Report& r, const std::filesystem::path& root, const Testing::HistoryShape& shape, const char* agent,
                    double& sum)
{
    const auto start = Clock::now();
    ComPtr<IACDVSStatisticsConnection> vs;
    if (Platform::FAILED(r.connection->GetVSStatisticsConnection(Bstr(Platform::Utf8ToUtf16(root.string())), shape.firstDay,
                                                                 shape.firstDay + shape.days, vs.Put())))
        throw std::runtime_error("the vertical-storage connection was refused");
    ComPtr<ICallStatsRecordset> rs;
    if (Platform::FAILED(vs->GetAgentStatisticsByAgent(Bstr(Platform::Utf8ToUtf16(agent ? agent : "*")), rs.Put())))
        throw std::runtime_error("the agent record set was refused");
    auto calculator = CStatisticsCalculator::Make();
    ComPtr<ICallStatsCounter2> counter;
    if (Platform::FAILED(r.vsCounter.As(&counter)) || Platform::FAILED(calculator->AddCounter(counter.Get())) ||
        Platform::FAILED(calculator->ResetCounters()))
        throw std::runtime_error("the calculator refused the counter");
    for (Platform::VARIANT_BOOL eof = Platform::VARIANT_FALSE; rs->get_EOF(&eof) == Platform::S_OK && !eof;) {
        Platform::Variant values;
        if (Platform::FAILED(calculator->CalculateToNextAgent(rs.Get(), &values)) || !values.Array())
            throw std::runtime_error("the storage report failed");
        for (const Platform::Variant& cell : values.Array()->Elements())
            sum += cell.Type() == Platform::VT_DATE ? cell.Dt() : 0;
        calculator->ResetCounters();
    }
    return Seconds(start);
}

void Reports(const std::string& connectString, const Testing::HistoryShape& shape, Report& r, ReportSide& side, int rounds,
             const std::filesystem::path* vsRoot = nullptr)
{
    SetConnectString(connectString);
    {
        KELvo::Acd::CACDDatabase db;
        db.GetHostNumber(); // installs the schema
    }
    Db::Connection c(connectString);
    Testing::WriteAcdHistory(c, shape);
    c.Execute("CREATE INDEX Bench_Events_Agent ON ACD_Events (AgentNumber, EventTime)");
    double sum = 0;
    const std::string one = Testing::HistoryShape::LoginName(kAgents / 2);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            side.reportOne.push_back(ReportTime(r, one.c_str(), sum));
            side.reportAll.push_back(ReportTime(r, nullptr, sum));
            side.selectOne.push_back(SelectTime(c, kAgents / 2, sum));
            side.selectAll.push_back(SelectTime(c, 0, sum));
        } else {
            side.selectOne.push_back(SelectTime(c, kAgents / 2, sum));
            side.selectAll.push_back(SelectTime(c, 0, sum));
            side.reportOne.push_back(ReportTime(r, one.c_str(), sum));
            side.reportAll.push_back(ReportTime(r, nullptr, sum));
        }
    }
    if (sum == 0)
        std::fprintf(stderr, "callstats_store: the report read nothing\n");
    if (!vsRoot)
        return;
    // The storage's values against the database's: both sums over all agents.
    double sqlSum = 0, vsSum = 0;
    ReportTime(r, nullptr, sqlSum);
    VsReportTime(r, *vsRoot, shape, nullptr, vsSum);
    side.vsMatches = std::abs(sqlSum - vsSum) <= 1e-6 * std::max(1.0, sqlSum);
    for (int round = 0; round < rounds; ++round) {
        double ignored = 0;
        side.vsOne.push_back(VsReportTime(r, *vsRoot, shape, one.c_str(), ignored));
        side.vsAll.push_back(VsReportTime(r, *vsRoot, shape, nullptr, ignored));
    }
}

std::int32_t Id(Testing::StandInAcdConnection* c, const char16_t* name, KELvo::Acd::ACDObjectsType type)
{
    std::int32_t id = 0;
    c->RegisterCustomState(Bstr(name), type, Bstr(), &id);
    return id;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && !quick) {
        std::fprintf(stderr, "usage: callstats_store [--quick]\n");
        return 2;
    }
    const Testing::BenchStateRoot stateRoot("kelvo-callstats-store");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        const double loadBefore = Load();
        auto connection = Testing::StandInAcdConnection::Make();
        const auto agentType = KELvo::Acd::ACDObjectsType_Agent;
        Testing::HistoryShape shape;
        shape.agents = kAgents;
        shape.days = quick ? 3 : 30;
        shape.ready = Id(connection.Get(), u"Ready", agentType);
        shape.talking = Id(connection.Get(), u"Talk", agentType);
        shape.wrapUp = Id(connection.Get(), u"Done", agentType);
        shape.logoff = Id(connection.Get(), u"Logoff", agentType);
        shape.queued = Id(connection.Get(), u"Queued", KELvo::Acd::ACDObjectsType_CustomerSession);
        std::vector<Testing::HistoryEvent> events;
        events.reserve(static_cast<std::size_t>(shape.agents) * shape.days * shape.EventsPerAgentDay());
        Testing::ForEachHistoryEvent(shape, [&](const Testing::HistoryEvent& e) { events.push_back(e); });

        Report report;
        {
            ComPtr<ICallStatsCounter> counter;
            if (Platform::FAILED(CXmlCountersFactory::Make()->CreateCounter(
                    connection.Get(),
                    Bstr(u"<counter name='Talk' type='duration' function='sum' g_agent=''>"
                         u"<event id='Talk' kind='agent' count='begin' goto='talking'/>"
                         u"<event id='Never' kind='agent'><state id='talking'><event id='Done' kind='agent'/></state></event>"
                         u"</counter>"),
                    counter.Put())))
                throw std::runtime_error("the duration counter was refused");
            report.counter = counter;
            ComPtr<ICallStatsCounterClone> cloner;
            if (Platform::FAILED(counter.As(&cloner)) || Platform::FAILED(cloner->Clone(report.vsCounter.Put())))
                throw std::runtime_error("the duration counter could not be cloned");
        }

        Testing::StartPostgresCluster(cluster, /*durable=*/true);
        started = true;
        setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
        const int rounds = 3;
        std::vector<double> storage, sqlite, postgres;
        for (int round = 0; round < rounds; ++round) {
            const std::filesystem::path root = Platform::StateDir() / ("vs" + std::to_string(round));
            Testing::TestPostgresDatabase db;
            const std::string file = "sqlite:" + (Platform::StateDir() / ("ingest" + std::to_string(round) + ".db")).string();
            if (round % 2 == 0) {
                storage.push_back(StorageRate(root, events));
                sqlite.push_back(InsertRate(file, events));
            } else {
                sqlite.push_back(InsertRate(file, events));
                storage.push_back(StorageRate(root, events));
            }
            postgres.push_back(InsertRate(db.ConnectionString(), events));
            std::filesystem::remove_all(root);
        }
        ReportSide onSqlite, onPostgres;
        const std::filesystem::path vsRoot = Platform::StateDir() / "vs-report";
        Project(vsRoot, events, connection.Get());
        {
            Testing::TestPostgresDatabase db;
            Reports("sqlite:" + (Platform::StateDir() / "report.db").string(), shape, report, onSqlite, rounds, &vsRoot);
            Reports(db.ConnectionString(), shape, report, onPostgres, rounds);
        }
        const double vs = Median(storage), ss = Median(sqlite), ps = Median(postgres);
        auto ratio = [](const ReportSide& s) {
            return (Median(s.reportOne) + Median(s.reportAll)) / (Median(s.selectOne) + Median(s.selectAll));
        };
        std::printf("callstats_store result: agents=%d days=%d events=%zu storage_per_s=%.0f sqlite_insert_per_s=%.0f "
                    "postgresql_insert_per_s=%.0f report_one_sqlite_s=%.3f report_all_sqlite_s=%.3f select_one_sqlite_s=%.3f "
                    "select_all_sqlite_s=%.3f report_one_postgresql_s=%.3f report_all_postgresql_s=%.3f "
                    "select_one_postgresql_s=%.3f select_all_postgresql_s=%.3f report_one_vs_s=%.3f report_all_vs_s=%.3f "
                    "vs_matches_sql=%d load_before=%.1f load_after=%.1f\n",
                    shape.agents, shape.days, events.size(), vs, ss, ps, Median(onSqlite.reportOne), Median(onSqlite.reportAll),
                    Median(onSqlite.selectOne), Median(onSqlite.selectAll), Median(onPostgres.reportOne),
                    Median(onPostgres.reportAll), Median(onPostgres.selectOne), Median(onPostgres.selectAll), Median(onSqlite.vsOne),
                    Median(onSqlite.vsAll), onSqlite.vsMatches ? 1 : 0, loadBefore, Load());
        std::printf("RATIO ingest_vs_sqlite %.2f\n", vs / ss);
        std::printf("RATIO report_sql_sqlite %.2f\n", ratio(onSqlite));
        std::printf("RATIO report_sql_postgresql %.2f\n", ratio(onPostgres));
        std::printf("RATIO report_vs %.2f\n", (Median(onSqlite.vsOne) + Median(onSqlite.vsAll)) /
                                                   (Median(onSqlite.selectOne) + Median(onSqlite.selectAll)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "callstats_store: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "callstats_store: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
