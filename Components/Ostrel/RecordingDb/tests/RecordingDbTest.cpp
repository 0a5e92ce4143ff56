// The recording database's schema, procedures and statements on both backends.
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Schema.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <memory>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Db = Platform::Db;
using Db::Backend;

// Names each instance of the suite after its backend, so a failure shows which one broke;
// GoogleTest accepts only letters, digits and underscores here.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

// Runs each test once per backend on a database of its own. The connect string is kept so that a
// test can open a second connection to the same database. Members are destroyed in reverse order,
// so the PostgreSQL database goes before the state root.
class RecordingDbTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // SQLite creates a missing database file but not the folder it lies in.
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            connectString_ = "sqlite:" + (Platform::StateDir() / "recordings.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
    }
    // Connects and brings the schema up to date, so that a test can start on its tables at once.
    // Installing again on a finished database changes nothing, as the first test shows.
    Db::Connection Open() const
    {
        Db::Connection db(connectString_);
        InstallRecordingSchema(db);
        return db;
    }

    Testing::TempStateRoot stateRoot_;
    std::string connectString_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};
INSTANTIATE_TEST_SUITE_P(Backends, RecordingDbTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         BackendName);

// Builds a call from Anna to Boris with fixed values, where only the file and folder vary. A test
// changes the fields it cares about before it inserts the row.
CallRecordRow Record(std::optional<std::string> file, std::optional<std::int32_t> folder)
{
    CallRecordRow r;
    r.orgName = "Anna";
    r.orgNumber = "101";
    r.orgLine = "SIP/101";
    r.destName = "Boris";
    r.destNumber = "102";
    r.destLine = "SIP/102";
    r.startTime = 46000.5;
    r.direction = 2;
    r.duration = 12;
    r.mediaFileName = std::move(file);
    r.folder = folder;
    // A moved-from optional still reports that it holds a value, so asking whether there was a
    // file works after the move above; only its text is gone. A record without a file gets no
    // size.
    r.mediaFileSize = file ? std::optional<std::int64_t>(4096) : std::nullopt;
    return r;
}

TEST_P(RecordingDbTest, InstallsOnAFreshDatabaseOnce)
{
    Db::Connection db = Open();
    EXPECT_EQ(Db::InstalledSchemaVersion(db, kSchemaComponent), kSchemaVersion);
    InstallRecordingSchema(db); // again: nothing runs
    for (const char* table : {"RQ_CallRecord", "RQ_Parties", "RQ_User", "RQ_Users", "RQ_Folder", "RQ_Queue",
                              "RQ_CallRecordView", "RQ_Security"})
        EXPECT_EQ(db.Query(std::string("SELECT COUNT(*) FROM ") + table)[0][0].AsInt64(), 0) << table;
}

TEST_P(RecordingDbTest, WriterStatementsAndProceduresStoreARecordWithItsParties)
{
    Db::Connection db = Open();
    CRecordingProcedures p(db);

    const std::int32_t anna = p.InsertUser("s-1-5-21-1-2-3-1001", "Anna");
    // On a fresh database the keys are handed out one after another, so the second user gets the
    // key after Anna's.
    EXPECT_EQ(p.InsertUser("s-1-5-21-1-2-3-1002", "Boris"), anna + 1);
    // Values are bound by position: the new name first, then the key of the row to change.
    p.Statement(Sql::kUpdateUserName).Execute({"Anna K.", anna});
    const Db::Recordset users = p.Statement(Sql::kSelectUsers).Query();
    ASSERT_EQ(users.Size(), 2u);
    // The cache reads the rows in no particular order.
    const Db::Row& annaRow = users[0]["pkId"].AsInt32() == anna ? users[0] : users[1];
    EXPECT_EQ(annaRow["pkId"].AsInt32(), anna);
    EXPECT_EQ(annaRow["DisplayName"].AsText(), "Anna K.");

    const std::int32_t folder = p.InsertFolder("/var/lib/kelvo/recordings");
    const Db::Recordset folders = p.Statement(Sql::kSelectFolders).Query();
    ASSERT_EQ(folders.Size(), 1u);
    EXPECT_EQ(folders[0]["path"].AsText(), "/var/lib/kelvo/recordings");
    EXPECT_EQ(folders[0]["pkId"].AsInt32(), folder);

    // Queue identifiers in another letter case are the same queue.
    p.Statement(Sql::kInsertQueue).Execute({*NormalGuid("{0a1b2c3d-0000-4000-8000-00000000abcd}"), "Sales"});
    // The queue was inserted with its identifier in lower case and is renamed here in upper case.
    // NormalGuid brings both to one spelling; without it the update would match no row and the
    // name would stay "Sales".
    p.Statement(Sql::kUpdateQueueName).Execute({"Sales desk", *NormalGuid("{0A1B2C3D-0000-4000-8000-00000000ABCD}")});
    const Db::Recordset queues = p.Statement(Sql::kSelectQueues).Query();
    ASSERT_EQ(queues.Size(), 1u);
    EXPECT_EQ(queues[0]["QueueID"].AsText(), "{0A1B2C3D-0000-4000-8000-00000000ABCD}");
    EXPECT_EQ(queues[0]["DisplayName"].AsText(), "Sales desk");
    EXPECT_EQ(p.Statement(Sql::kListQueues).Query().Size(), 1u);

    // A record and its parties in the caller's transaction, one of them no known user.
    std::int32_t record = 0;
    {
        // The block ends the transaction before the checks begin, so the queries below read
        // committed rows. The record's key is declared outside because those queries need it.
        Db::Transaction t(db);
        CallRecordRow row = Record("26_12_18/rec1.wav", folder);
        // The two identifiers take different ways: this one is valid and is stored in upper case,
        // while the queue's text is no GUID and is stored as NULL instead of making the insert
        // fail.
        row.sessionId = "{a0000000-0000-4000-8000-000000000001}";
        row.queueId = "not a guid";
        record = p.InsertCallRecord(row);
        // Each party names the record just inserted, so the record has to come first and its key
        // be passed on.
        p.InsertParty({record, anna, 0, 12000, "SIP/101", "101", 1, false, 0,
                       "{b0000000-0000-4000-8000-00000000000a}"});
        p.InsertParty({record, std::nullopt, 2500, 9500, "PSTN/1", "5550100", 2, true, 1,
                       "{B0000000-0000-4000-8000-00000000000B}"});
        t.Commit();
    }
    const Db::Recordset rec =
        db.Query(std::string("select pkId, OrgName, StartTime, Direction, Duration, Comment, SessionID, QueueID, "
                             "MediaFileSize, ") +
                     Sql::kMediaFileAvailable + " from RQ_CallRecord where pkId in (" + std::to_string(record) + ")");
    ASSERT_EQ(rec.Size(), 1u);
    EXPECT_EQ(rec[0]["OrgName"].AsText(), "Anna");
    EXPECT_DOUBLE_EQ(rec[0]["StartTime"].AsDouble(), 46000.5);
    // The comment was never set in the row and reads back as an empty text.
    EXPECT_EQ(rec[0]["Comment"].AsText(), "");
    EXPECT_EQ(rec[0]["SessionID"].AsText(), "{A0000000-0000-4000-8000-000000000001}");
    EXPECT_TRUE(rec[0]["QueueID"].IsNull());
    EXPECT_EQ(rec[0]["MediaFileSize"].AsInt64(), 4096);
    EXPECT_EQ(rec[0]["IsMediaFileAvailable"].AsInt32(), 1);
    // The path is made from two places: the folder row's path, a slash and the record's own file
    // name, which already holds the day folder "26_12_18".
    EXPECT_EQ(p.Statement(Sql::kMediaFilePath).Query({record})[0][0].AsText(),
              "/var/lib/kelvo/recordings/26_12_18/rec1.wav");

    // The party query returns the party of no known user with NULL name and SID.
    const Db::Recordset parties =
        db.Query(std::string(Sql::kPartiesOfRecordHead) +
                     "TimeOffsetInMs, p.Duration, Line, LineType, Number, PartyOrder, IsDestination, CallID, "
                     "DisplayName, SID" + Sql::kPartiesOfRecordTail + " order by PartyOrder",
                 {record});
    // Both parties have to come back. A query that kept only parties with a matching user would
    // lose the second one, and with it the outside number of the call.
    ASSERT_EQ(parties.Size(), 2u);
    EXPECT_EQ(parties[0]["SID"].AsText(), "s-1-5-21-1-2-3-1001");
    EXPECT_EQ(parties[0]["CallID"].AsText(), "{B0000000-0000-4000-8000-00000000000A}");
    EXPECT_EQ(parties[1]["TimeOffsetInMs"].AsInt32(), 2500);
    EXPECT_EQ(parties[1]["IsDestination"].AsInt32(), 1);
    EXPECT_TRUE(parties[1]["DisplayName"].IsNull());
    EXPECT_TRUE(parties[1]["SID"].IsNull());

    const Db::Recordset lines = p.Statement(Sql::kListLines).Query();
    EXPECT_EQ(lines.Size(), 2u);
    // The party without a user adds nobody to this list, which still holds just Anna and Boris.
    EXPECT_EQ(p.Statement(Sql::kListUsers).Query().Size(), 2u);

    // The store forgets a deleted file: the row stays, without a file or a path.
    db.Execute("update RQ_CallRecord Set MediaFileName=NULL  where pkId in (" + std::to_string(record) + ")");
    // No condition is needed, as the table holds this one record. Availability follows the file
    // name alone here: the folder is still set, yet the answer turns from 1 to 0.
    EXPECT_EQ(db.Query(std::string("select ") + Sql::kMediaFileAvailable + " from RQ_CallRecord")[0][0].AsInt32(), 0);
    EXPECT_TRUE(p.Statement(Sql::kMediaFilePath).Query({record})[0][0].IsNull());
}

TEST_P(RecordingDbTest, RecordWithoutFileHasNoPathAndLongTextsAreCut)
{
    Db::Connection db = Open();
    CRecordingProcedures p(db);
    CallRecordRow row = Record(std::nullopt, std::nullopt);
    // All three texts are made longer than their columns. PostgreSQL refuses a text that is too
    // long for a column of limited width while SQLite does not enforce such widths, so equal
    // lengths on both show that the cut does not depend on the backend.
    row.orgName = std::string(300, 'n');
    row.destLine = std::string(60, 'l');
    row.comment = std::string(2000, 'c');
    const std::int32_t record = p.InsertCallRecord(row);
    const Db::Recordset rs = db.Query(std::string("select OrgName, DestLine, Comment, fkFolder, MediaFileSize, ") +
                                      Sql::kMediaFileAvailable + " from RQ_CallRecord");
    EXPECT_EQ(rs[0]["OrgName"].AsText().size(), kNameWidth);
    EXPECT_EQ(rs[0]["DestLine"].AsText().size(), kLineWidth);
    EXPECT_EQ(rs[0]["Comment"].AsText().size(), kCommentWidth);
    // A missing folder and size stay NULL and do not become 0, which would read as a real key or
    // an empty file.
    EXPECT_TRUE(rs[0]["fkFolder"].IsNull());
    EXPECT_TRUE(rs[0]["MediaFileSize"].IsNull());
    EXPECT_EQ(rs[0]["IsMediaFileAvailable"].AsInt32(), 0);
    // The row itself is found, so there is a first row to read; only its path is NULL.
    EXPECT_TRUE(p.Statement(Sql::kMediaFilePath).Query({record})[0][0].IsNull());

    // A SID or a name longer than its column is cut, never refused.
    const std::int32_t user = p.InsertUser(std::string(80, 's'), std::string(300, 'd'));
    const Db::Recordset u = db.Query("select SID, DisplayName from RQ_User where pkId = ?", {user});
    EXPECT_EQ(u[0][0].AsText().size(), kSidWidth);
    EXPECT_EQ(u[0][1].AsText().size(), kNameWidth);
}

TEST_P(RecordingDbTest, ASidIsStoredOnce)
{
    Db::Connection db = Open();
    CRecordingProcedures p(db);
    const std::int32_t first = p.InsertUser("s-1-5-21-9", "Anna");
    try {
        // This insert has to throw; the line after it is reached only when the duplicate was
        // accepted.
        p.InsertUser("s-1-5-21-9", "Anna again");
        ADD_FAILURE() << "a second insert of one SID succeeded";
    } catch (const Db::Error& e) {
        // Both backends must report the duplicate as the same kind of error, so that a caller can
        // tell it from a lost connection or a faulty statement without knowing the backend.
        EXPECT_EQ(e.Kind(), Db::ErrorKind::Constraint);
    }
    // The first row survives the refused insert. The connection can go on because no transaction
    // is open; in PostgreSQL a failed statement would block the rest of an open one.
    const Db::Recordset rs = db.Query("select pkId from RQ_User where SID = ?", {"s-1-5-21-9"});
    ASSERT_EQ(rs.Size(), 1u);
    EXPECT_EQ(rs[0][0].AsInt32(), first);
}

TEST_P(RecordingDbTest, SecurityRowsAreAddedThenReplaced)
{
    Db::Connection db = Open();
    CRecordingProcedures p(db);
    // The last argument sorts the row under global, line or user rights, and each of the three
    // rights queries below returns only its own sort.
    p.UpdateSecurity("Global", "D:(A;;R;;;WD)", 46000.0, 'G');
    p.UpdateSecurity("SIP/101", "D:(A;;RX;;;WD)", 46000.1, 'L');
    p.UpdateSecurity("SIP/101", "D:(D;;R;;;WD)", 46000.2, 'L');
    // An empty descriptor is stored as a row like the others and does not remove the entry, as the
    // count of user rights below shows.
    p.UpdateSecurity("s-1-5-21-9", "", 46000.3, 'U');

    const Db::Recordset g = db.Query(Sql::kGlobalRights);
    ASSERT_EQ(g.Size(), 1u);
    EXPECT_EQ(g[0]["SD"].AsText(), "D:(A;;R;;;WD)");
    const Db::Recordset l = db.Query(Sql::kLineRights);
    // "SIP/101" was written twice but gives one row, with the descriptor and the time of the
    // second call.
    ASSERT_EQ(l.Size(), 1u);
    EXPECT_EQ(l[0]["SD"].AsText(), "D:(D;;R;;;WD)");
    EXPECT_DOUBLE_EQ(l[0]["ModificationTime"].AsDouble(), 46000.2);
    EXPECT_EQ(db.Query(Sql::kUserRights).Size(), 1u);

    db.Execute(Sql::kDeleteUserRights, {"s-1-5-21-9"});
    db.Execute(Sql::kDeleteLineRights, {"SIP/101"});
    // Four updates left three rows, one for each name; with the user and the line deleted, only
    // "Global" remains.
    EXPECT_EQ(db.Query("select count(*) from RQ_Security")[0][0].AsInt64(), 1);
}

TEST_P(RecordingDbTest, WorkTablesOfTwoConnectionsSelectRecordsByRights)
{
    Db::Connection db = Open();
    CRecordingProcedures p(db);
    // The rights are matched by comparing lines, so the long line must be kept whole both in
    // RQ_Parties and in the work table. If one of them cut it, the join would find no match and
    // record 1 would be missing below.
    const std::string line50(50, 'L');
    const std::int32_t anna = p.InsertUser("s-1-5-21-1", "Anna");
    const std::int32_t r1 = p.InsertCallRecord(Record(std::nullopt, std::nullopt));
    p.InsertParty({r1, anna, 0, 1000, line50, "101", 1, false, 0, "{C0000000-0000-4000-8000-000000000001}"});
    // The second party has no user and a line that gets no entry in the first connection's table,
    // so nothing grants this record any rights there.
    const std::int32_t r2 = p.InsertCallRecord(Record(std::nullopt, std::nullopt));
    p.InsertParty({r2, std::nullopt, 0, 1000, "SIP/7", "107", 1, false, 0, "{C0000000-0000-4000-8000-000000000002}"});
    EXPECT_EQ(db.Query("select Line from RQ_Parties where fkCallRecord = ?", {r1})[0][0].AsText(), line50);

    // Two connections make their tables at the same moment: the names never meet, and each
    // table lives with its connection only.
    Db::Connection other(connectString_);
    const std::string lines1 = NewWorkTableName(), users1 = NewWorkTableName();
    const std::string lines2 = NewWorkTableName();
    EXPECT_NE(lines1, lines2);
    // The name is "at_" followed by 32 more characters.
    EXPECT_EQ(lines1.size(), 35u);
    EXPECT_EQ(lines1.substr(0, 3), "at_");
    db.Execute(Sql::CreateLineWorkTable(lines1));
    db.Execute(Sql::CreateUserWorkTable(users1));
    other.Execute(Sql::CreateLineWorkTable(lines2));

    // The line of 50 characters is allowed, the user denied nothing: record 1 only.
    db.Execute(Sql::FillLineWorkTable(lines1), {line50, 1, 0});
    // The table is filled by SID, while the selection below joins it by UserId, so Anna must
    // already be in RQ_User.
    db.Execute(Sql::FillUserWorkTable(users1), {0, 0, "s-1-5-21-1"});
    other.Execute(Sql::FillLineWorkTable(lines2), {"SIP/7", 1, 0});
    // The inner selection finds the keys of permitted records, and the outer one fetches the
    // records in key order. Outer joins keep a party that has no entry in either work table, which
    // the variant that allows by default depends on. Both records have direction 2, so the rights
    // alone decide.
    const std::string select = std::string(" select c.pkId from ( ") + Sql::kSelectionHead + "left outer join " +
                               lines1 + " l on l.Line = p.Line " + "left outer join " + users1 +
                               " u on p.fkUser = u.UserId " + " where " + "r.Direction = 2" +
                               Sql::kSelectionRights + Sql::kSelectionAllowedExplicitly +
                               ") t inner join RQ_CallRecord c on t.pkId = c.pkId order by c.pkId";
    const Db::Recordset rs = db.Query(select);
    ASSERT_EQ(rs.Size(), 1u);
    EXPECT_EQ(rs[0][0].AsInt32(), r1);
    // Allowed by default: both, the second having no rights rows at all.
    std::string byDefault = select;
    // Only the final condition is exchanged, the rest of the statement staying the same. Were the
    // text not found, replace would throw for the invalid position, so the test cannot pass with
    // an unchanged statement.
    byDefault.replace(byDefault.find(Sql::kSelectionAllowedExplicitly), std::strlen(Sql::kSelectionAllowedExplicitly),
                      Sql::kSelectionAllowedByDefault);
    EXPECT_EQ(db.Query(byDefault).Size(), 2u);

    // The second connection uses the same database, so the error shows that the table is visible
    // only to the connection that made it.
    EXPECT_THROW(other.Query("select count(*) from " + lines1), Db::Error);
    db.Execute(Sql::DropWorkTable(lines1));
    db.Execute(Sql::DropWorkTable(users1));
    // Each table is dropped on its own connection, the only one that can see it.
    other.Execute(Sql::DropWorkTable(lines2));
}

} // namespace
} // namespace KELvo::Ostrel::Tests
