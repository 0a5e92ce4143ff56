// call_log_view [--quick]
//
// The call log viewer's list over a large log, measured on the viewer's objects without
// widgets: the key set read on a worker over a connection of its own (KeySetReader) and the
// row windows read on the caller's connection (ReadRowWindow), as a filter node reads them.
// The log: 1,000,000 conversations over 90 days (--quick: 100,000) between 2,000 parties on
// 400 lines, one in ten a system call. Measured per backend:
//   first_page   the texts of the first 40 rows of "All calls", unsorted, and sorted by
//                start time descending (sorted_first_page), from the start of the query;
//   filter       the same for one party, "This month", system calls hidden, as a ratio to
//                the floor: the key query with LIMIT 40 through plain Platform/Db;
//   scroll       a window near row 900,000 (90 % of the rows) once the keys are in;
//   keys         until the key set is complete, as a ratio to the floor: every key of the
//                same query through a RowReader;
//   rss          the growth of the resident set after the keys and 200 far scrolls.
// Goals on both backends: first_page <= 200 ms in both forms, filter <= 1.5, scroll <= 50 ms,
// keys <= 1.3, rss <= 48 MB. SQLite always; PostgreSQL on a throw-away cluster started for
// the run and stopped after it. Ends with one line "call_log_view result: ...".
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/Mmc/Tally/CallList.h"
#include "Components/Mmc/Tally/KeySetReader.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Db/Db.h"
#include "Testing/BenchMemory.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/TestPostgresDatabase.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Tally;
namespace Db = Platform::Db;
using Clock = std::chrono::steady_clock;

constexpr int kParties = 2000;
constexpr int kLines = 400;
constexpr int kDays = 90;
constexpr std::size_t kPage = 40;
constexpr int kFarScrolls = 200;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Platform::DateFromUnixSeconds(static_cast<double>(now) + static_cast<double>(local.tm_gmtoff));
}

// The log, ending now: conversations spread evenly over the last kDays days.
void Seed(Db::Connection& db, int conversations, double now)
{
    KELvo::CallLedger::InstallCallLedgerSchema(db);
    db.Begin();
    Db::Command user = db.Prepare("INSERT INTO Tally2_User (DictKey, UserID, DispName, DialAddress) VALUES (?, ?, ?, ?)");
    for (int i = 1; i <= kParties; ++i)
        user.Queue({i, "S-1-22-1-" + std::to_string(i), "Party " + std::to_string(i), std::to_string(1000 + i)});
    Db::Command line = db.Prepare("INSERT INTO Tally2_Line (DictKey, LineID, LineDialAddress, LineType) VALUES (?, ?, ?, ?)");
    for (int i = 1; i <= kLines; ++i) line.Queue({i, "SIP/" + std::to_string(i), std::to_string(i), 1 + i % 3});
    Db::Command insert = db.Prepare(
        "INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, ConvType, StartTime, "
        "BothConnectedTime, EndTime, CallHubID, TAPICalledIDNumber1, TAPICalledIDNumber2) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const double first = now - kDays;
    const double step = static_cast<double>(kDays) / conversations;
    for (int k = 1; k <= conversations; ++k) {
        const double start = first + (k - 1) * step;
        const double answer = start + 4 / 86400.0;
        const double end = answer + (k % 600) / 86400.0;
        insert.Queue({k, 1 + k % kLines, 1 + k % kParties, 1 + (k * 7) % kLines, 1 + (k * 13) % kParties,
                      k % 10 == 0 ? 1 : 2, start, answer, end, k, std::to_string(1000 + (k * 13) % kParties), Db::Value()});
        if (k % 50000 == 0) {
            db.Commit();
            db.Begin();
        }
    }
    db.Commit();
}

// The viewer's first page: the query on a worker, then the texts of the first rows once
// they are in, as the list shows them.
double FirstPage(Db::Connection& db, const std::string& connect, const KeyQuery& query, bool current)
{
    const auto t0 = Clock::now();
    KeySetReader reader(connect, query);
    while (reader.Available() < kPage && !reader.Complete()) std::this_thread::yield();
    const std::vector<std::int32_t> keys = reader.Keys(0, kWindowSize);
    const auto rows = ReadRowWindow(db, keys, 0, current);
    const double ms = Ms(Clock::now() - t0);
    if (const auto failure = reader.Failure()) throw std::runtime_error(*failure);
    if (rows.size() < std::min<std::size_t>(kPage, keys.size())) throw std::runtime_error("the first page is short");
    reader.Stop();
    return ms;
}

double FloorFirstPage(Db::Connection& db, const KeyQuery& query)
{
    const auto t0 = Clock::now();
    Db::Command command = db.Prepare(query.text.sql + " LIMIT 40");
    Db::RowReader reader = command.Read(query.text.parameters);
    Db::Row row({}, {});
    std::size_t n = 0;
    while (reader.Next(row)) ++n;
    (void)n;
    return Ms(Clock::now() - t0);
}

struct Result {
    int rows = 0;
    double firstPage = 0, sortedFirstPage = 0, filterRatio = 0, scroll = 0, keysRatio = 0, rss = 0;
};

Result Measure(const std::string& connect, int conversations)
{
    Result r;
    const double now = LocalNow();
    Db::Connection db(connect);
    Seed(db, conversations, now);
    PrepareCallLogConnection(db);
    const bool current = KELvo::CallLedger::HasCurrentFormat(db);
    const Db::Backend backend = db.GetBackend();

    FilterSettings all;
    all.Interval = 0;
    all.Hide = false;
    const KeyQuery unsorted = BuildKeyQuery(all, "", backend, now);
    const KeyQuery sorted = BuildKeyQuery(all, OrderByClause(0, 1), backend, now);
    FilterSettings one = all;
    one.Interval = 3;
    one.Hide = true;
    one.User = {{u"Party 17", u"", 17}};
    const KeyQuery filter = BuildKeyQuery(one, "", backend, now);

    // Warm both paths once so that neither pays for the first read of the files.
    FirstPage(db, connect, unsorted, current);
    r.firstPage = FirstPage(db, connect, unsorted, current);
    r.sortedFirstPage = FirstPage(db, connect, sorted, current);
    FloorFirstPage(db, filter);
    const double filterMs = FirstPage(db, connect, filter, current);
    r.filterRatio = filterMs / FloorFirstPage(db, filter);

    const double before = Testing::ResidentMb();
    const auto k0 = Clock::now();
    KeySetReader reader(connect, unsorted);
    if (!reader.WaitComplete(std::chrono::minutes(30))) throw std::runtime_error("the keys did not come in");
    const double keysMs = Ms(Clock::now() - k0);
    if (const auto failure = reader.Failure()) throw std::runtime_error(*failure);
    r.rows = static_cast<int>(reader.Available());
    const auto f0 = Clock::now();
    {
        Db::Command command = db.Prepare(unsorted.text.sql);
        Db::RowReader keys = command.Read(unsorted.text.parameters);
        Db::Row row({}, {});
        std::vector<std::int32_t> all;
        while (keys.Next(row)) all.push_back(row[0].AsInt32());
    }
    r.keysRatio = keysMs / Ms(Clock::now() - f0);

    // The viewer positions by index into the keys; a window is the keys around the row.
    const std::size_t target = static_cast<std::size_t>(r.rows) * 9 / 10;
    auto window = [&](std::size_t row) {
        const std::size_t first = row > kWindowBefore ? row - kWindowBefore : 0;
        const std::vector<std::int32_t> keys = reader.Keys(first, kWindowSize);
        return ReadRowWindow(db, keys, row - first, current);
    };
    const auto s0 = Clock::now();
    const auto rows = window(target);
    r.scroll = Ms(Clock::now() - s0);
    if (rows.empty()) throw std::runtime_error("the far window is empty");
    for (int i = 0; i < kFarScrolls; ++i) window(static_cast<std::size_t>(r.rows - 1) * static_cast<std::size_t>(i % 2 ? i : kFarScrolls - i) / kFarScrolls);
    r.rss = Testing::ResidentMb() - before;

    std::printf("%s: rows=%d first_page_ms=%.1f sorted_first_page_ms=%.1f filter_ms=%.1f filter_ratio=%.2f "
                "scroll_ms=%.1f keys_ms=%.1f keys_ratio=%.2f rss_mb=%.1f\n",
                backend == Db::Backend::Sqlite ? "sqlite" : "postgresql", r.rows, r.firstPage, r.sortedFirstPage,
                filterMs, r.filterRatio, r.scroll, keysMs, r.keysRatio, r.rss);
    return r;
}

bool MeetsGoals(const Result& r)
{
    return r.firstPage <= 200 && r.sortedFirstPage <= 200 && r.filterRatio <= 1.5 && r.scroll <= 50 &&
           r.keysRatio <= 1.3 && r.rss <= 48;
}

} // namespace

int main(int argc, char** argv)
{
    int conversations = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            conversations = 100000;
        } else {
            std::fprintf(stderr, "usage: call_log_view [--quick]\n");
            return 2;
        }
    }

    const Testing::BenchStateRoot stateRoot("kelvo-call-log-view");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        const Result sqlite = Measure("sqlite:" + (Platform::StateDir() / "calllog.db").string(), conversations);
        Testing::StartPostgresCluster(cluster);
        started = true;
        setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
        Result postgresql;
        {
            Testing::TestPostgresDatabase database;
            postgresql = Measure(database.ConnectionString(), conversations);
        }
        std::printf("call_log_view result: rows=%d sqlite_first_page_ms=%.1f sqlite_sorted_first_page_ms=%.1f "
                    "sqlite_filter_ratio=%.2f sqlite_scroll_ms=%.1f sqlite_keys_ratio=%.2f sqlite_rss_mb=%.1f "
                    "postgresql_first_page_ms=%.1f postgresql_sorted_first_page_ms=%.1f postgresql_filter_ratio=%.2f "
                    "postgresql_scroll_ms=%.1f postgresql_keys_ratio=%.2f postgresql_rss_mb=%.1f\n",
                    sqlite.rows, sqlite.firstPage, sqlite.sortedFirstPage, sqlite.filterRatio, sqlite.scroll,
                    sqlite.keysRatio, sqlite.rss, postgresql.firstPage, postgresql.sortedFirstPage,
                    postgresql.filterRatio, postgresql.scroll, postgresql.keysRatio, postgresql.rss);
        if (!MeetsGoals(sqlite) || !MeetsGoals(postgresql)) rc = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "call_log_view: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "call_log_view: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
