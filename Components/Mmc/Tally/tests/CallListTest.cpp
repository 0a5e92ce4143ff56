/*
 * Seeds a call log with computed rows and checks the reading side of the viewer against it: key
 * queries, row windows, the worker that reads keys, and the item lists. Key sets are compared with
 * SQL written by hand over the same tables, and row texts with values worked out from the formulas
 * in Seed(), so a change there moves the expected values too. Most tests run on SQLite and
 * PostgreSQL alike. Two run on PostgreSQL only, where an advisory lock held by the test's
 * connection stops the reader in the middle of its query.
 */
#include "Components/Mmc/Tally/CallList.h"
#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/KeySetReader.h"

#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace KELvo::Tally {
namespace {

using Platform::Db::Backend;
using Platform::Db::Value;

// Large enough that a window around row 300, 199 rows to either side, touches neither end. At one
// call a minute the last starts at 10:00 AM, still on the same day.
constexpr int kCalls = 600;
// A date value whose whole part is the day and whose fraction is the time, so k / 1440.0 adds k
// minutes and n / 86400.0 adds n seconds.
const double kDay = static_cast<double>(Platform::DayNumberFromCivil(2006, 1, 19)); // a Thursday

// A call log of kCalls conversations a minute apart on one day: five parties (two differing
// from "alice" only in case or by a backslash), two lines of types 1 and 2, every tenth call
// a system call, every seventh never connected, talk times of 0 to 89 seconds.
class SeededCallLog : public ::testing::TestWithParam<Backend> {
protected:
    // The connection string is kept in connect_ because the reader tests open a second connection
    // to the same database.
    void SetUp() override
    {
        std::string& connect = connect_;
        if (GetParam() == Backend::Sqlite) {
            std::filesystem::create_directories(Platform::StateDir());
            connect = "sqlite:" + (Platform::StateDir() / "calllog.db").string();
            // The file of an earlier test would still hold rows with the same fixed keys, so it
            // goes before the connection opens.
            std::filesystem::remove(Platform::StateDir() / "calllog.db");
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connect = postgres_->ConnectionString();
        }
        db_ = std::make_unique<Platform::Db::Connection>(connect);
        CallLedger::InstallCallLedgerSchema(*db_);
        PrepareCallLogConnection(*db_);
        Seed();
    }

    void Seed()
    {
        Platform::Db::Connection& db = *db_;
        // One transaction for all rows; otherwise SQLite would commit, and sync to disk, after
        // each insert.
        db.Begin();
        // Keys run from 1 ("alice") to 5 ("ALICE") and addresses from 100 to 500; the expected
        // texts and the filter items below rely on these numbers.
        const char* const parties[] = {"alice", "bob", "carol", "Al\\ice", "ALICE"};
        for (int i = 0; i < 5; ++i)
            db.Execute("INSERT INTO Tally2_User (DictKey, UserID, DispName, DialAddress) VALUES (?, ?, ?, ?)",
                       {i + 1, std::string("sid-") + std::to_string(i), parties[i], std::to_string(100 * (i + 1))});
        for (int i = 1; i <= 2; ++i)
            db.Execute("INSERT INTO Tally2_Line (DictKey, LineID, LineDialAddress, LineType) VALUES (?, ?, ?, ?)",
                       {i, "L" + std::to_string(i), std::to_string(i), i});
        Platform::Db::Command insert = db.Prepare(
            "INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, ConvType, StartTime, "
            "BothConnectedTime, EndTime, CallHubID, TAPICalledIDNumber1, TAPICalledIDNumber2) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int k = 1; k <= kCalls; ++k) {
            const double start = kDay + k / 1440.0;
            const bool connected = k % 7 != 0;
            const double answer = start + 5 / 86400.0;
            // Call 1 starts at 12:01:00, is answered at 12:01:05 and ends at 12:01:06, one second
            // of talk. Call 7 is never answered and ends three seconds after its start.
            const double end = connected ? answer + (k % 90) / 86400.0 : start + 3 / 86400.0;
            insert.Queue({k, 1 + k % 2, 1 + k % 5, 1 + (k / 2) % 2, 1 + (k * 3 + 1) % 5, k % 10 == 0 ? 1 : 2, start,
                          connected ? Value(answer) : Value(), end, k, "n" + std::to_string(k), Value()});
        }
        db.Commit();
    }

    // The expected keys, by a query that uses none of the code under test. The inner joins drop no
    // row, since each seeded call has both users and both lines.
    std::vector<std::int32_t> Reference(const std::string& where, const std::string& order = "O.DictKey")
    {
        std::vector<std::int32_t> keys;
        for (const auto& row : db_->Query("SELECT O.DictKey FROM Tally2_Conversation O "
                                          "JOIN Tally2_User C ON C.DictKey = O.UserKey1 JOIN Tally2_User D ON D.DictKey = O.UserKey2 "
                                          "JOIN Tally2_Line E ON E.DictKey = O.LineKey1 JOIN Tally2_Line F ON F.DictKey = O.LineKey2 "
                                          "WHERE " + where + " ORDER BY " + order))
            keys.push_back(row[0].AsInt32());
        return keys;
    }

    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::string connect_;
    // Declared after postgres_, so it is destroyed first and the connection closes before the test
    // database goes.
    std::unique_ptr<Platform::Db::Connection> db_;
};

// GoogleTest puts this into the test name, which may hold only letters, digits and underscores.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

// Default settings limit the days and hide system calls; with both lifted the whole log matches,
// and each case adds just the limit it is about.
FilterSettings AllCalls()
{
    FilterSettings s;
    s.Interval = 0;
    s.Hide = false;
    return s;
}

TEST_P(SeededCallLog, KeySetsEqualReferenceQueries)
{
    struct Case {
        const char* name;
        std::function<FilterSettings()> settings;
        // -1 stands for no sort, where the keys come in key order; direction 0 is ascending and 1
        // descending.
        int sortColumn, sortDirection;
        // Where connected times can be missing, the order says with a CASE where they go: left
        // alone, SQLite sorts nulls first in ascending order and PostgreSQL last.
        std::string where, order;
    };
    // The last member of a filter item is the key of a list entry, or -1 for typed text, which may
    // be a pattern: "a*" finds alice but not ALICE or Al\ice. A party filter matches either side
    // unless its direction flag is set, so "alice either side" keeps call 3 (callee) and call 5
    // (caller) and drops call 10 as a system call. The talk time bounds are half a second wider
    // than the settings because the difference of two date fractions is not exact.
    const Case cases[] = {
        {"all", AllCalls, -1, -1, "1 = 1", "O.DictKey"},
        {"today hiding system calls", [] { return FilterSettings{}; }, -1, -1, "O.ConvType <> 1", "O.DictKey"},
        {"alice either side",
         [] { auto s = AllCalls(); s.Hide = true; s.User = {{u"alice", u"", 1}}; return s; }, -1, -1,
         "(C.DispName = 'alice' OR D.DispName = 'alice') AND O.ConvType <> 1", "O.DictKey"},
        {"pattern is case-sensitive", [] { auto s = AllCalls(); s.UDir = true; s.User = {{u"a*", u"", -1}}; return s; },
         -1, -1, "C.DispName = 'alice'", "O.DictKey"},
        {"backslash is plain", [] { auto s = AllCalls(); s.User2 = {{u"Al\\*", u"", -1}}; return s; }, -1, -1,
         "(C.DispName = 'Al\\ice' OR D.DispName = 'Al\\ice')", "O.DictKey"},
        {"caller alice callee bob crossed",
         [] { auto s = AllCalls(); s.User = {{u"alice", u"", 1}}; s.User2 = {{u"b?b", u"", -1}}; return s; }, -1, -1,
         "((C.DispName = 'alice' AND D.DispName = 'bob') OR (C.DispName = 'bob' AND D.DispName = 'alice'))",
         "O.DictKey"},
        {"line type two on line one",
         [] { auto s = AllCalls(); s.LTDir = true; s.Type = {{u"ISDN", u"", 2}}; return s; }, -1, -1,
         "E.LineType = 2", "O.DictKey"},
        {"talk time 10 to 60 seconds",
         [] { auto s = AllCalls(); s.ED = s.EDMax = true; s.Duration = 10; s.DurationMax = 60; return s; }, -1, -1,
         "O.BothConnectedTime IS NOT NULL AND (O.EndTime - O.BothConnectedTime) * 86400 BETWEEN 9.5 AND 60.5",
         "O.DictKey"},
        {"connected time ascending, missing first", AllCalls, 2, 0, "1 = 1",
         "CASE WHEN O.BothConnectedTime IS NULL THEN 0 ELSE 1 END, O.BothConnectedTime, O.DictKey"},
        {"duration descending", AllCalls, 3, 1, "1 = 1",
         "CASE WHEN O.BothConnectedTime IS NULL THEN 1 ELSE 0 END, O.EndTime - O.BothConnectedTime DESC, O.DictKey"},
        {"caller name descending", AllCalls, 6, 1, "1 = 1", "C.DispName DESC, O.DictKey"},
        {"start time descending", AllCalls, 0, 1, "1 = 1", "O.StartTime DESC, O.DictKey"},
    };
    for (const Case& c : cases) {
        FilterSettings s = c.settings();
        // Now is taken as 9:36 PM on the seeded day, after the last call, so the "today" case
        // covers the whole log.
        const KeyQuery q = BuildKeyQuery(s, OrderByClause(c.sortColumn, c.sortDirection), GetParam(), kDay + 0.9);
        const std::vector<std::int32_t> keys = ReadKeys(*db_, q);
        // Two empty lists would compare equal, so a case whose condition matches nothing must not
        // pass.
        EXPECT_FALSE(keys.empty()) << c.name;
        EXPECT_EQ(keys, Reference(c.where, c.order)) << c.name;
    }
}

TEST_P(SeededCallLog, WindowsAroundFirstMiddleAndLastRows)
{
    const std::vector<std::int32_t> keys = ReadKeys(*db_, BuildKeyQuery(AllCalls(), "", GetParam(), kDay));
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kCalls));
    const bool current = CallLedger::HasCurrentFormat(*db_);
    ASSERT_TRUE(current);
    // Up to 199 rows on either side of the wanted one, cut at the ends: row 0 gives 200 rows, row
    // 300 gives 399 (101 to 499), row 599 gives 200.
    const struct {
        std::size_t row, first, last;
    } windows[] = {{0, 0, 199}, {300, 101, 499}, {599, 400, 599}};
    for (const auto& w : windows) {
        const auto rows = ReadRowWindow(*db_, keys, w.row, current);
        ASSERT_EQ(rows.size(), w.last - w.first + 1) << w.row;
        // The map is ordered by key and not by row. Its ends are the window's ends only because
        // the keys ascend here.
        EXPECT_EQ(rows.begin()->first, keys[w.first]) << w.row;
        EXPECT_EQ(rows.rbegin()->first, keys[w.last]) << w.row;
    }

    const auto rows = ReadRowWindow(*db_, keys, 0, current);
    const CallRow& first = rows.at(1);
    // Worked out from Seed() for k = 1: bob (200) on L2 calls ALICE (500) on L1, with one second
    // of talk.
    const std::u16string expected[CallRow::TextCount] = {u"1/19/2006", u"12:01:00 AM", u"12:01:05 AM", u"00:00:01",
                                                          u"12:01:06 AM", u"1/19/2006", u"bob", u"200", u"n1",
                                                          u"L2", u"ALICE", u"500", u"", u"L1"};
    for (int i = 0; i < CallRow::TextCount; ++i)
        EXPECT_EQ(Platform::Utf16ToUtf8(first.texts[i]), Platform::Utf16ToUtf8(expected[i])) << i;
    EXPECT_EQ(first.convType, 2);
    EXPECT_EQ(first.callHubId, 1);

    // 7 is divisible by 7, so there is no answer time; the duration is zero even though the call
    // ended three seconds after it began.
    const CallRow& neverConnected = rows.at(7);
    EXPECT_EQ(Platform::Utf16ToUtf8(neverConnected.texts[CallRow::ConnectedTime]), "N/A");
    EXPECT_EQ(Platform::Utf16ToUtf8(neverConnected.texts[CallRow::Duration]), "00:00:00");
    EXPECT_EQ(rows.at(10).convType, 1);
}

TEST_P(SeededCallLog, WorkerReadsTheSameKeysOverItsOwnConnection)
{
    FilterSettings s = AllCalls();
    s.Hide = true;
    // Sorted by caller name descending, so the keys are out of numeric order and the comparison
    // also checks that the worker keeps the query's order.
    const KeyQuery q = BuildKeyQuery(s, OrderByClause(6, 1), GetParam(), kDay);
    Testing::Counter progress;
    KeySetReader reader(connect_, q, [&] { progress.Add(); });
    ASSERT_TRUE(reader.WaitComplete(Testing::kPatience));
    // The message is evaluated only when the check fails, so an empty Failure() is not
    // dereferenced.
    EXPECT_FALSE(reader.Failure().has_value()) << *reader.Failure();
    // Every tenth call is hidden, which leaves 540 of the 600 keys.
    const std::vector<std::int32_t> expected = ReadKeys(*db_, q);
    ASSERT_EQ(reader.Available(), expected.size());
    EXPECT_EQ(reader.Keys(0, expected.size()), expected);
    // A range that runs past the end is cut: ten keys asked for from the last but one give two. A
    // start at the end gives none.
    EXPECT_EQ(reader.Keys(expected.size() - 2, 10), std::vector<std::int32_t>(expected.end() - 2, expected.end()));
    EXPECT_TRUE(reader.Keys(expected.size(), 1).empty());
    EXPECT_TRUE(progress.WaitFor(2)); // the batch and the end

    // A query that fails on the worker still counts as complete, so waiting ends; the error is
    // then in Failure(), and no keys are available.
    KeySetReader failing(connect_, KeyQuery{{"Select O.DictKey from Tally2_Nothing O", {}}, false});
    ASSERT_TRUE(failing.WaitComplete(Testing::kPatience));
    ASSERT_TRUE(failing.Failure().has_value());
    EXPECT_NE(failing.Failure()->find("Tally2_Nothing"), std::string::npos) << *failing.Failure();
    EXPECT_EQ(failing.Available(), 0u);
}

// PostgreSQL would plan a plain key query for its last row, sorting every match before the
// first goes out; the reader must have the first batch while later rows are still held up.
// Rows past the first batch wait for a lock the test holds.
class PostgresCallLog : public SeededCallLog {};

TEST_P(PostgresCallLog, TheFirstBatchArrivesBeforeTheWholeKeySet)
{
    // Two full batches and a remainder of 500, so the reader has to go on well past the first
    // batch.
    const int total = static_cast<int>(2 * kKeyBatch + 500);
    db_->Execute("INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, ConvType, "
                 "StartTime, EndTime) SELECT k, 1, 1, 2, 2, 2, ?, ? FROM generate_series(" +
                     std::to_string(kCalls + 1) + ", " + std::to_string(total) + ") k",
                 {kDay, kDay});
    // Keys up to kKeyBatch pass on the left side of the OR. The next row needs the subquery, which
    // blocks on the shared lock. Once the lock is granted the count is 1, and all later rows match
    // too.
    const KeyQuery q{{"Select O.DictKey from Tally2_Conversation O where O.DictKey <= ? OR "
                      "(SELECT count(*) FROM pg_advisory_lock_shared(4242)) = 1 ORDER BY O.DictKey",
                      {static_cast<std::int32_t>(kKeyBatch)}},
                     false};
    // An exclusive lock of this session, taken before the reader starts so that the reader's own
    // connection is sure to meet it.
    db_->Query("SELECT pg_advisory_lock(4242)");
    KeySetReader reader(connect_, q);
    const bool firstBatch = Testing::Eventually([&] { return reader.Available() >= kKeyBatch; });
    // The state is only sampled while the lock is held and checked after the unlock, so no failed
    // check can leave the worker waiting.
    const std::size_t heldUp = reader.Available();
    const bool completeWhileHeld = reader.Complete();
    db_->Query("SELECT pg_advisory_unlock(4242)");
    EXPECT_TRUE(firstBatch);
    EXPECT_EQ(heldUp, kKeyBatch);
    EXPECT_FALSE(completeWhileHeld);

    ASSERT_TRUE(reader.WaitComplete(Testing::kPatience));
    EXPECT_FALSE(reader.Failure().has_value()) << *reader.Failure();
    std::vector<std::int32_t> all(static_cast<std::size_t>(total));
    for (int k = 0; k < total; ++k) all[static_cast<std::size_t>(k)] = k + 1;
    // One key more than expected is asked for, so a surplus key would show up as well.
    EXPECT_EQ(reader.Keys(0, all.size() + 1), all);
}

// The first batch and the rest are two reads; a call logged between them must not shift the
// rest by its place in the order (a key given twice, another lost). The first read is held at
// its 1,001st row while a call that sorts first is logged and committed.
TEST_P(PostgresCallLog, ACallLoggedWhileTheKeysAreReadNeitherShiftsNorDoublesThem)
{
    const int total = static_cast<int>(2 * kKeyBatch + 500);
    const std::string insert = "INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, "
                               "ConvType, StartTime, EndTime) SELECT k, 1, 1, 2, 2, 2, ?, ? FROM generate_series(";
    db_->Execute(insert + std::to_string(kCalls + 1) + ", " + std::to_string(total) + ") k", {kDay, kDay});
    // The limit of 1000 lies inside the first batch, so the reader stops before it has delivered
    // any batch.
    const KeyQuery q{{"Select O.DictKey from Tally2_Conversation O where O.DictKey <= 1000 OR "
                      "(SELECT count(*) FROM pg_advisory_lock_shared(4242)) = 1 ORDER BY O.DictKey",
                      {}},
                     false};
    db_->Query("SELECT pg_advisory_lock(4242)");
    KeySetReader reader(connect_, q);
    // A lock request not yet granted proves that the reader's query has begun. If the new call
    // were logged before that, the query would rightly see it and the expected list would be
    // wrong.
    const bool waiting = Testing::Eventually([&] {
        return db_->Query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted")
                   [0][0]
                   .AsInt64() == 1;
    });
    // The series from 0 to 0 adds the single key 0, which sorts before all others.
    db_->Execute(insert + "0, 0) k", {kDay, kDay});
    db_->Query("SELECT pg_advisory_unlock(4242)");
    ASSERT_TRUE(waiting);

    ASSERT_TRUE(reader.WaitComplete(Testing::kPatience));
    EXPECT_FALSE(reader.Failure().has_value()) << *reader.Failure();
    std::vector<std::int32_t> all(static_cast<std::size_t>(total));
    for (int k = 0; k < total; ++k) all[static_cast<std::size_t>(k)] = k + 1;
    // Key 0 must be missing. A second read that skipped kKeyBatch rows but saw the new call would
    // start one row early and give key kKeyBatch twice.
    EXPECT_EQ(reader.Keys(0, all.size() + 1), all);
}

// SQLite has no advisory locks, so these tests cannot run there.
INSTANTIATE_TEST_SUITE_P(Backends, PostgresCallLog, ::testing::Values(Backend::Postgresql), BackendName);

TEST_P(SeededCallLog, ItemListsAndLineTypesByLanguage)
{
    constexpr Platform::EventLog::LANGID kEnglish = 0x0409, kRussian = 0x0419;
    CallLedger::CLedgerProcedures procedures(*db_);
    ItemLists english, russian;
    LoadItemLists(procedures, english, kEnglish);
    LoadItemLists(procedures, russian, kRussian);
    ASSERT_EQ(english.parties.size(), 5u);
    EXPECT_EQ(english.parties[3], (FilterItem{u"Al\\ice", u"400", 4}));
    ASSERT_EQ(english.numbers.size(), 5u);
    // The numbers list has the same users with address and name swapped; the key stays that of the
    // user.
    EXPECT_EQ(english.numbers[0], (FilterItem{u"100", u"alice", 1}));
    ASSERT_EQ(english.lines.size(), 2u);
    EXPECT_EQ(english.lines[1], (FilterItem{u"L2", u"2", 2}));
    ASSERT_EQ(english.lineTypes.size(), 23u);
    EXPECT_EQ(english.lineTypes[0], (FilterItem{u"Internal", u"", 1}));
    // Line type keys start at 1, so the entry at index 22 has key 23.
    EXPECT_EQ(english.lineTypes[22], (FilterItem{u"ACD Queue", u"", 23}));
    EXPECT_EQ(Platform::Utf16ToUtf8(russian.lineTypes[0].DispName), "\u0412\u043d\u0443\u0442\u0440\u0435\u043d\u043d\u044f\u044f");

    // A line type is stored by its text: read under the other language it finds no entry.
    FilterSettings written;
    // The lists are attached before the text is read, because FromXmlText looks up the stored name
    // in them to find the key.
    written.shared = english.Shared();
    written.Type = {english.lineTypes[1]};
    FilterSettings sameLanguage, otherLanguage;
    sameLanguage.shared = english.Shared();
    otherLanguage.shared = russian.Shared();
    ASSERT_EQ(sameLanguage.FromXmlText(written.ToXmlText()), Platform::S_OK);
    ASSERT_EQ(otherLanguage.FromXmlText(written.ToXmlText()), Platform::S_OK);
    EXPECT_EQ(sameLanguage.Type, (ItemList{{u"External", u"", 2}}));
    // The name is kept with key -1, the value typed text carries, so the filter entry is not lost.
    EXPECT_EQ(otherLanguage.Type, (ItemList{{u"External", u"", -1}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SeededCallLog, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName);

} // namespace
} // namespace KELvo::Tally
