// recording_selection [--quick]
//
// The recording store's selection (SelectOstrelRecordsEx) of one date range holding 1,000
// records, on a database seeded with 10,000 and then 100,000 records of three parties each
// (parties on 50 lines, two of the three with one of 200 users; every line and user with a
// rights row), on SQLite and on a throw-away PostgreSQL cluster. Seven rounds alternate the
// sizes; in each, a size's selection is timed seven times after one warm-up. The medians are
// compared. Prints one line
// "recording_selection result: ..." and then
//   GROWTH selection_sqlite <x>       (median at the large size over the small; goal: 2.0 or less)
//   GROWTH selection_postgresql <x>
// --quick seeds 5,000 and 50,000 records.
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Ostrel/OstrelStore/Connection.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/TestPostgresDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo::Ostrel;
namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Clock = std::chrono::steady_clock;

constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
constexpr char kCaller[] = "S-1-22-1-1001";
constexpr int kSelected = 1000;
constexpr double kMinute = 1.0 / 1440.0;

void SetValue(const std::string& path, const char* name, const std::string& value)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key) != 0 || key.SetString(name, value) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Records one minute apart from day 46000, parties and users generated in the database
// itself; every line and user has a rights row allowing the caller to view it.
void Seed(Db::Connection& db, int records)
{
    InstallRecordingSchema(db);
    Db::Transaction t(db);
    const std::string series = "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " +
                               std::to_string(records) + ") ";
    db.Execute(series +
               "INSERT INTO RQ_CallRecord (pkId, OrgName, OrgNumber, OrgLine, DestName, DestNumber, DestLine, "
               "StartTime, Direction, Duration, MediaFileName, Comment, SessionID, Importance, QueueID, fkFolder) "
               "SELECT g, 'Caller', '100', 'L1', 'Desk', '200', 'L2', 46000.0 + g / 1440.0, g % 5, 30, "
               "'rec.wav', '', NULL, 0, NULL, 1 FROM s");
    db.Execute(series +
               "INSERT INTO RQ_Parties (fkCallRecord, fkUser, TimeOffsetInMs, Duration, Line, Number, PartyOrder, "
               "IsDestination, LineType, CallID) "
               "SELECT g, CASE WHEN k = 0 THEN NULL ELSE (g * 3 + k) % 200 + 1 END, 0, 30000, "
               "'L' || CAST((g * 3 + k) % 50 AS VARCHAR(10)), '300', k + 1, k, 1, 'c' "
               "FROM s CROSS JOIN (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) p");
    const std::string allow = std::string(kCaller) + "(R)";
    for (int u = 1; u <= 200; ++u) {
        const std::string sid = "S-1-22-1-" + std::to_string(2000 + u);
        db.Execute("INSERT INTO RQ_User (pkId, SID, DisplayName) VALUES (?, ?, ?)", {u, sid, "User " + std::to_string(u)});
        db.Execute("INSERT INTO RQ_Security (Id, ObjectType, SD, ModificationTime) VALUES (?, 'U', ?, 10)", {sid, allow});
    }
    for (int l = 0; l < 50; ++l)
        db.Execute("INSERT INTO RQ_Security (Id, ObjectType, SD, ModificationTime) VALUES (?, 'L', ?, 10)",
                   {"L" + std::to_string(l), allow});
    db.Execute("INSERT INTO RQ_Security (Id, ObjectType, SD, ModificationTime) VALUES ('Global', 'G', ?, 10)", {allow});
    t.Commit();
    db.Execute("ANALYZE");
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median time of the selection in milliseconds, on the database of the connect string.
double SelectionMs(const std::string& connectString, int records)
{
    SetValue(std::string(kSuiteKey) + "\\Ostrel", "ConnectString", connectString);
    Platform::ComPtr<IOstrelDBConnection> connection;
    if (COstrelDBConnection::CreateInstance(nullptr, IOstrelDBConnection::iid, connection.PutVoid()) != Platform::S_OK)
        throw std::runtime_error("no connection");
    const int first = records / 2;
    const double from = 46000.0 + (first - 0.5) * kMinute;
    const double to = 46000.0 + (first + kSelected - 0.5) * kMinute;
    std::vector<double> times;
    for (int run = 0; run < 8; ++run) {
        Platform::ComPtr<IOstrelDBRecords> set;
        const auto start = Clock::now();
        const Platform::HRESULT hr = connection->SelectOstrelRecordsEx(from, to, 0, 0, Platform::Bstr(), nullptr,
                                                                       Platform::Bstr(), 0, Platform::Bstr(), set.Put());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (hr != Platform::S_OK) throw std::runtime_error("the selection failed");
        std::int32_t count = 0;
        set->get_Count(&count);
        if (count != kSelected) throw std::runtime_error("the selection holds " + std::to_string(count) + " records");
        if (run > 0) times.push_back(ms); // the first builds the rights work tables
    }
    return Median(times);
}

} // namespace

int main(int argc, char** argv)
{
    int small = 10000, large = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            small = 5000;
            large = 50000;
        } else {
            std::fprintf(stderr, "usage: recording_selection [--quick]\n");
            return 2;
        }
    }
    const Testing::BenchStateRoot stateRoot("kelvo-recording-selection");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        SetValue(std::string(kSuiteKey) + "\\Roles", "OstrelUsers", kCaller);
        const Platform::Security::Token caller = Platform::Security::Token::ForIds(1001, 5001, {});
        KELvo::Security::CPeerTokenScope as(caller);
        Testing::StartPostgresCluster(cluster);
        started = true;
        setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);

        // Both sizes are seeded first; then rounds alternate which size is timed first, so that
        // the load of the machine touches both alike. Each figure is the median of the rounds'.
        double ms[2][2] = {};
        std::vector<std::unique_ptr<Testing::TestPostgresDatabase>> postgres;
        for (int backend = 0; backend < 2; ++backend) {
            std::string connect[2];
            for (int size = 0; size < 2; ++size) {
                const int records = size == 0 ? small : large;
                if (backend == 0) {
                    connect[size] = "sqlite:" + (Platform::StateDir() / ("records" + std::to_string(records) + ".db")).string();
                } else {
                    postgres.push_back(std::make_unique<Testing::TestPostgresDatabase>());
                    connect[size] = postgres.back()->ConnectionString();
                }
                Db::Connection db(connect[size]);
                Seed(db, records);
            }
            std::vector<double> rounds[2];
            for (int round = 0; round < 7; ++round)
                for (int k = 0; k < 2; ++k) {
                    const int size = round % 2 == 0 ? k : 1 - k;
                    rounds[size].push_back(SelectionMs(connect[size], size == 0 ? small : large));
                }
            ms[backend][0] = Median(rounds[0]);
            ms[backend][1] = Median(rounds[1]);
        }
        std::printf("recording_selection result: small=%d large=%d selected=%d sqlite_small_ms=%.2f "
                    "sqlite_large_ms=%.2f postgresql_small_ms=%.2f postgresql_large_ms=%.2f\n",
                    small, large, kSelected, ms[0][0], ms[0][1], ms[1][0], ms[1][1]);
        // The growth figures come last: the bars read them there.
        std::printf("GROWTH selection_sqlite %.2f\n", ms[0][1] / ms[0][0]);
        std::printf("GROWTH selection_postgresql %.2f\n", ms[1][1] / ms[1][0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recording_selection: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "recording_selection: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
