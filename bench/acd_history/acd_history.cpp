// acd_history [--quick] [--events N]
//
// History rows per second of the call distributor with SQLEventLogging 1: N events (100,000;
// --quick 20,000) posted as deferred operations from four threads, timed until a barrier
// posted after them returns. Beside it, in the same run and on the same backend, the floor:
// the same rows inserted through Platform/Db by one thread in transactions of 100 with a
// savepoint each, and for reference one row per transaction (fewer rows: it is slow).
// SQLite (a file under the run's state root) and PostgreSQL (a throw-away cluster started
// and stopped by pid, flushing to disk as a server does by default). Three rounds alternate the sides so that load on the machine touches
// both alike; the medians are compared. Prints one line "acd_history result: ..." and then
//   RATIO history_sqlite <r>        history rate / batched floor on SQLite (goal: 0.5 or more)
//   RATIO history_postgresql <r>    the same on PostgreSQL (goal: 0.5 or more)
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;
using KELvo::RCPtr::Ptr;
namespace Db = Platform::Db;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kBatch = 100;

Procedures::EventRow Row(int i)
{
    Procedures::EventRow row;
    row.agentNumber = 1 + i % 40;
    row.agentSessionNumber = 1 + i % 400;
    row.customerSessionNumber = i % 3 ? 1 + i : 0;
    row.queueNumber = 1 + i % 8;
    row.state = 0x10000001 + i % 5;
    row.eventTime = 46374.5 + i / 86400.0;
    return row;
}

void SetConnectString(const std::string& text)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", text) != 0)
        throw std::runtime_error("cannot write the ACD settings");
}

// Installs the schema on the database by opening it as the distributor does.
void Install(const std::string& connectString)
{
    SetConnectString(connectString);
    CACDDatabase db;
    db.GetHostNumber();
}

// Rows per second through the distributor's deferred operations.
double HistoryRate(const std::string& connectString, int events)
{
    SetConnectString(connectString);
    SetSqlEventLogging(true);
    CACDDatabase db;
    db.GetHostNumber(); // the connection and the schema, before the clock starts
    const auto start = Clock::now();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&db, t, events] {
            for (int i = t; i < events; i += kThreads)
                db.Operations().Post(Ptr<CSqlOperation>(new CAddEventOperation(Row(i), [](const Procedures::EventRow&) {})),
                                     true);
        });
    for (auto& p : posters) p.join();
    Testing::Gate done;
    db.Operations().Post(Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
    if (!done.Wait(std::chrono::minutes(10))) throw std::runtime_error("the barrier did not return");
    const double rate = events / std::chrono::duration<double>(Clock::now() - start).count();
    SetSqlEventLogging(false);
    return rate;
}

void Insert(Db::Connection& c, int i)
{
    const Procedures::EventRow r = Row(i);
    auto numberOrNull = [](std::int32_t n) { return n ? Db::Value(n) : Db::Value(); };
    c.Cached("INSERT INTO ACD_Events (EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber, "
             "QueueNumber) VALUES (?, ?, ?, ?, ?, ?)")
        .Execute({r.eventTime, r.state, numberOrNull(r.agentNumber), numberOrNull(r.agentSessionNumber),
                  numberOrNull(r.customerSessionNumber), numberOrNull(r.queueNumber)});
}

// Rows per second straight through Platform/Db: transactions of 100 rows, each in a
// savepoint of its own.
double BatchedFloor(const std::string& connectString, int rows)
{
    Install(connectString);
    Db::Connection c(connectString);
    const auto start = Clock::now();
    for (int i = 0; i < rows;) {
        Db::Transaction t(c);
        for (int k = 0; k < kBatch && i < rows; ++k, ++i) Db::RunInSavepoint(c, [&](Db::Connection&) { Insert(c, i); });
        t.Commit();
    }
    return rows / std::chrono::duration<double>(Clock::now() - start).count();
}

// Rows per second with one transaction each.
double SingleFloor(const std::string& connectString, int rows)
{
    Install(connectString);
    Db::Connection c(connectString);
    const auto start = Clock::now();
    for (int i = 0; i < rows; ++i) Db::RunProcedure(c, [&](Db::Connection&) { Insert(c, i); });
    return rows / std::chrono::duration<double>(Clock::now() - start).count();
}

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

struct Side {
    std::vector<double> history, batched, single;
};

} // namespace

int main(int argc, char** argv)
{
    int events = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            events = 20000;
        } else if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
            events = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: acd_history [--quick] [--events N]\n");
            return 2;
        }
    }
    if (events <= 0) return 2;
    const int singles = std::max(100, events / 50);

    const Testing::BenchStateRoot stateRoot("kelvo-acd-history");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        const double loadBefore = Load();
        Side sqlite, postgres;
        Testing::StartPostgresCluster(cluster, /*durable=*/true);
        started = true;
        setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
        for (int round = 0; round < 3; ++round) {
            const std::string file = "sqlite:" + (Platform::StateDir() / ("round" + std::to_string(round))).string();
            Testing::TestPostgresDatabase h, b, s;
            auto history = [&] {
                sqlite.history.push_back(HistoryRate(file + "-h.db", events));
                postgres.history.push_back(HistoryRate(h.ConnectionString(), events));
            };
            auto floors = [&] {
                sqlite.batched.push_back(BatchedFloor(file + "-b.db", events));
                postgres.batched.push_back(BatchedFloor(b.ConnectionString(), events));
            };
            if (round % 2 == 0) {
                history();
                floors();
            } else {
                floors();
                history();
            }
            sqlite.single.push_back(SingleFloor(file + "-s.db", singles));
            postgres.single.push_back(SingleFloor(s.ConnectionString(), singles));
        }
        const double hs = Median(sqlite.history), bs = Median(sqlite.batched), ss = Median(sqlite.single);
        const double hp = Median(postgres.history), bp = Median(postgres.batched), sp = Median(postgres.single);
        std::printf("acd_history result: events=%d threads=%d history_sqlite_per_s=%.0f batched_sqlite_per_s=%.0f "
                    "single_sqlite_per_s=%.0f history_postgresql_per_s=%.0f batched_postgresql_per_s=%.0f "
                    "single_postgresql_per_s=%.0f load_before=%.1f load_after=%.1f\n",
                    events, kThreads, hs, bs, ss, hp, bp, sp, loadBefore, Load());
        // The two ratios come last: the bars read them there.
        std::printf("RATIO history_sqlite %.2f\n", hs / bs);
        std::printf("RATIO history_postgresql %.2f\n", hp / bp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "acd_history: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "acd_history: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
