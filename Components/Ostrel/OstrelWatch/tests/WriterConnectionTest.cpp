// The writer's settings, connection string, connection events and caches with their upkeep,
// on both backends.
#include "Components/Ostrel/OstrelWatch/RecordingDbWriter.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Components/Common/Module/ComErrors.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Db::Backend;

// A failing Create is recorded by EXPECT_EQ without stopping the test. The key is returned all the
// same, so the caller's own ASSERT on its next write is what ends the test.
Reg::Key OpenKey(const char* path)
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

// Runs every test once per backend. SetUp stores the connection string in the registry, where the
// writer looks it up, and adds a memory sink from which tests read back the events raised.
class WriterConnectionTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The SQLite file lies directly in this directory, so the directory has to exist before a
        // connection is opened.
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            connectString_ = "sqlite:" + (Platform::StateDir() / "recordings.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        ASSERT_EQ(OpenKey(kOstrelKeyPath).SetString("ConnectString", connectString_), 0);
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(events_);
    }
    // AddSink is not tied to the fixture's lifetime; without this removal the sink would stay
    // registered during later tests.
    void TearDown() override { Platform::EventLog::RemoveSink(events_); }

    // Flattens each Ostrel event to its id and inserts, so an id of 0x4000041C with one insert "X"
    // becomes "4000041C | X". Entries of other sources are skipped, and the category of each kept
    // entry is checked on the way.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kOstrelEventSource) continue;
            char id[16];
            // Eight padded digits give a fixed width, on which prefix comparisons in the tests
            // rely.
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            EXPECT_EQ(e.category, kWriterEventCategory);
            std::string line = id;
            for (const std::string& insert : e.inserts) line += " | " + insert;
            out.push_back(line);
        }
        return out;
    }

    // Declared first, so it is constructed before SetUp asks for StateDir() and destroyed after
    // the other members.
    Testing::TempStateRoot stateRoot_;
    std::string connectString_;
    // Stays null on SQLite. On PostgreSQL it lives until the fixture is destroyed, after the
    // connections local to a test body have closed.
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;
};
INSTANTIATE_TEST_SUITE_P(Backends, WriterConnectionTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must differ between the parameters.
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
                         });

TEST_P(WriterConnectionTest, SettingsAreWrittenBackWithTheirDefaults)
{
    const Reg::Key key = OpenKey(kOstrelKeyPath);
    // The text "5" must not be taken for the number 5: a value of the wrong type counts as missing
    // and is replaced by the default, 300000.
    ASSERT_EQ(key.SetString("ReconnectTimeout", "5"), 0); // mistyped
    ASSERT_EQ(key.SetDword("DeleteShortFiles", 0), 0);
    // The key is queried before the first Settings() call, so the defaults must already have been
    // stored by the constructor.
    CRecordingDbConnection writer;
    std::uint32_t v = 0;
    EXPECT_EQ(key.QueryDword("ReconnectTimeout", v), 0);
    EXPECT_EQ(v, 300000u);
    EXPECT_EQ(key.QueryDword("MinAllowedRecordingDuration", v), 0);
    EXPECT_EQ(v, 3000u);
    EXPECT_EQ(key.QueryDword("DeleteShortFileTimeout", v), 0);
    EXPECT_EQ(v, 10000u);
    const WriterSettings s = writer.Settings();
    EXPECT_EQ(s.reconnectTimeoutMs, 300000u);
    EXPECT_FALSE(s.deleteShortFiles); // a stored value is kept
    // Read again at every use.
    ASSERT_EQ(key.SetString("MinAllowedRecordingDuration", "x"), 0);
    // Spoiling the value after construction gives the default again, which shows that the type
    // check is not limited to start-up.
    EXPECT_EQ(writer.Settings().minAllowedRecordingDurationMs, 3000u);
    ASSERT_EQ(key.SetDword("MinAllowedRecordingDuration", 500), 0);
    EXPECT_EQ(writer.Settings().minAllowedRecordingDurationMs, 500u);
}

TEST_P(WriterConnectionTest, ConnectStringPrecedenceAndTheMissingStringAssertion)
{
    const Reg::Key ostrel = OpenKey(kOstrelKeyPath);
    const Reg::Key configuration = OpenKey(kConfigurationKeyPath);
    // This differs from the fixture's string, so the result tells which key answered. The Ostrel
    // key wins while it has a value, then the configuration key is used. The string is only read
    // here, never opened.
    ASSERT_EQ(configuration.SetString("ConnectString", "sqlite:/elsewhere.db"), 0);
    EXPECT_EQ(CRecordingDbConnection().ConnectString(), connectString_);
    ASSERT_EQ(ostrel.DeleteValue("ConnectString"), 0);
    EXPECT_EQ(CRecordingDbConnection().ConnectString(), "sqlite:/elsewhere.db");
    ASSERT_EQ(configuration.DeleteValue("ConnectString"), 0);
    try {
        CRecordingDbConnection().ConnectString();
        // Reached only when ConnectString() returns normally. Without it a missing exception would
        // let the test pass.
        ADD_FAILURE() << "no error without a connection string";
    } catch (const KELvo::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), kConnectStringAssertion);
    }
}

TEST_P(WriterConnectionTest, ConnectFillsTheCachesAndUpkeepChangesOnlyWhatChanged)
{
    {
        // Rows from an earlier run.
        Db::Connection db(connectString_);
        // The schema is installed first because the inserts below need its tables. The block then
        // closes this connection before the writer connects, so the caches can only be filled from
        // stored rows.
        InstallRecordingSchema(db);
        CRecordingProcedures p(db);
        p.InsertUser("s-1-5-21-1", "Anna");
        p.InsertFolder("/srv/Rec");
        p.Statement(Sql::kInsertQueue).Execute({"{0A000000-0000-4000-8000-000000000001}", "Sales"});
    }
    CRecordingDbConnection writer;
    writer.Connect(writer.ConnectString());
    ASSERT_TRUE(writer.IsConnected());
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // Only the start is compared, since the rest of the version text depends on the installed
    // database.
    const std::string expected = GetParam() == Backend::Sqlite ? "4000041C | SQLite;3." : "4000041C | PostgreSQL;";
    EXPECT_EQ(events[0].substr(0, expected.size()), expected);
    EXPECT_EQ(events[0].find("password"), std::string::npos);
    EXPECT_EQ(writer.Users().size(), 1u);
    // The row was stored as "/srv/Rec"; the cache key is its lower-case form.
    EXPECT_EQ(writer.Folders().count("/srv/rec"), 1u);
    EXPECT_EQ(writer.Queues().at("{0A000000-0000-4000-8000-000000000001}"), "Sales");

    // A second connection reads the tables themselves, so the checks below do not depend on the
    // writer's caches.
    Db::Connection db(connectString_);
    auto rows = [&](const char* sql) { return db.Query(sql); };
    // Users: unchanged, renamed (same id), added; the SID in another letter case is the same user.
    const std::int32_t anna = writer.GetUserId("S-1-5-21-1", "Anna");
    EXPECT_EQ(writer.GetUserId("s-1-5-21-1", "Anna K."), anna);
    EXPECT_EQ(rows("select DisplayName from RQ_User")[0][0].AsText(), "Anna K.");
    const std::int32_t boris = writer.GetUserId("S-1-5-21-2", "Boris");
    EXPECT_NE(boris, anna);
    // The new key is the highest pkId plus one. Anna holds 1, so Boris gets 2. His SID is stored
    // in lower case although it was passed in upper case.
    EXPECT_EQ(rows("select SID from RQ_User where pkId = 2")[0][0].AsText(), "s-1-5-21-2");
    // Two rows prove that the rename updated Anna's row and did not insert another.
    EXPECT_EQ(rows("select count(*) from RQ_User")[0][0].AsInt64(), 2);

    // Folders differing in letter case share one id; a new one is added in its own case.
    EXPECT_EQ(writer.GetFolderId("/SRV/REC"), writer.Folders().at("/srv/rec"));
    const std::int32_t other = writer.GetFolderId("/srv/Other");
    EXPECT_EQ(db.Query("select path from RQ_Folder where pkId = ?", {other})[0][0].AsText(), "/srv/Other");

    // Queues: renamed in place, added, unchanged; a lower-case GUID is the same queue.
    writer.SyncQueue("{0a000000-0000-4000-8000-000000000001}", "Sales desk");
    writer.SyncQueue("{0A000000-0000-4000-8000-000000000002}", "Support");
    writer.SyncQueue("{0A000000-0000-4000-8000-000000000002}", "Support");
    // The order by makes row 0 the queue ending in 1 and row 1 the queue ending in 2, whatever
    // order the database would choose.
    const Db::Recordset q = rows("select QueueID, DisplayName from RQ_Queue order by QueueID");
    ASSERT_EQ(q.Size(), 2u);
    EXPECT_EQ(q[0][1].AsText(), "Sales desk");
    EXPECT_EQ(q[1][1].AsText(), "Support");
    // Still the single connect event: successful upkeep logs nothing.
    EXPECT_EQ(Events().size(), 1u);
}

TEST_P(WriterConnectionTest, AnUnreachableDatabaseIsReportedAndLeavesTheWriterNotConnected)
{
    // The directory is never created, so SQLite cannot create a file in it and PostgreSQL, which
    // takes a host given as an absolute path for a socket directory, finds no socket. Connect must
    // return without throwing on both.
    const std::string missing = (Platform::StateDir() / "no-such-directory").string();
    CRecordingDbConnection writer;
    writer.Connect(GetParam() == Backend::Sqlite ? "sqlite:" + missing + "/r.db"
                                                 : "postgresql:host=" + missing + " dbname=r password=secret");
    EXPECT_FALSE(writer.IsConnected());
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // Eleven characters are the eight digits of the id and the three of " | ".
    EXPECT_EQ(events[0].substr(0, 11), "8000041D | ");
    EXPECT_EQ(events[0].find("secret"), std::string::npos);
}

// A statement that fails is reported with its code, the database's description and its
// text; a failed refill then leaves the writer not connected.
TEST_P(WriterConnectionTest, AFailedStatementIsReportedWithItsCodeDescriptionAndText)
{
    CRecordingDbConnection writer;
    writer.Connect(connectString_);
    ASSERT_TRUE(writer.IsConnected());
    // Renaming the table through another connection makes the writer's next select from RQ_User
    // fail while its connection is still open.
    Db::Connection(connectString_).Execute("ALTER TABLE RQ_User RENAME TO RQ_User_gone");
    events_->Clear();
    // The counter is not reset per test, so the check is made against this starting value.
    const std::int32_t failed = OstrelCounters().Read(Counter::FailedSql);
    writer.RefillUsersCache();
    EXPECT_FALSE(writer.IsConnected());
    EXPECT_EQ(OstrelCounters().Read(Counter::FailedSql), failed + 1);
    const auto entries = events_->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, kEventSqlFailed);
    ASSERT_EQ(entries[0].inserts.size(), 3u);
    EXPECT_EQ(entries[0].inserts[0], "80004005");
    std::string description = entries[0].inserts[1];
    // The name is compared in lower case because PostgreSQL folds unquoted names and SQLite
    // repeats them as written. The cast is needed as tolower is undefined for negative char
    // values.
    for (char& c : description) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(description.find("rq_user"), std::string::npos) << description; // the database's own words
    EXPECT_EQ(entries[0].inserts[2], Sql::kSelectUsers);
    EXPECT_EQ(entries[1].id, kEventUsersCacheFailed);
    EXPECT_EQ(entries[1].inserts, std::vector<std::string>{entries[0].inserts[1]});
}

// The upkeep's statements are reported as any statement before the upkeep handles their
// failure: a refused user insert, then the refill, and the insert tried once more.
TEST_P(WriterConnectionTest, AFailedUpkeepStatementIsReportedBeforeTheRefill)
{
    CRecordingDbConnection writer;
    writer.Connect(connectString_);
    ASSERT_TRUE(writer.IsConnected());
    // The default 0 breaks the check, so each new row is refused. The table is still empty, so
    // adding the column succeeds, and selects keep working, which lets the refill between the two
    // inserts succeed.
    Db::Connection(connectString_).Execute("ALTER TABLE RQ_User ADD COLUMN Blocker INTEGER NOT NULL DEFAULT 0 CHECK (Blocker = 1)");
    events_->Clear();
    const std::int32_t failed = OstrelCounters().Read(Counter::FailedSql);
    EXPECT_THROW(writer.GetUserId("S-1-5-21-9", "Nine"), Db::Error);
    EXPECT_TRUE(writer.IsConnected());
    // One failure for each of the two insert tries; the refill adds none. The second error is
    // passed on to the caller, yet the writer stays connected.
    EXPECT_EQ(OstrelCounters().Read(Counter::FailedSql), failed + 2);
    const auto entries = events_->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, kEventSqlFailed);
    ASSERT_EQ(entries[0].inserts.size(), 3u);
    EXPECT_EQ(entries[0].inserts[2], kInsertUserSql);
    EXPECT_EQ(entries[1].id, kEventUsersRefill);
    EXPECT_EQ(entries[2].id, kEventSqlFailed);
    EXPECT_EQ(entries[2].inserts.at(2), kInsertUserSql);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
