// One conversation into call records and party rows: the choice of originator and
// destination, the direction, segments, and the rows as read back from the database.
#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Db::Backend;

// The default span 0 to 100 covers the window 0 to 50 of the segment that Conversation adds, so a
// party takes part unless a test narrows created or lastChange. Name and number are derived from
// the line, so checking the line is enough to tell parties apart.
PartyRecord Party(const char* line, std::int32_t kind, bool incoming, std::int64_t created = 0,
                  std::int64_t lastChange = 100)
{
    PartyRecord p;
    p.name = std::string("name ") + line;
    p.number = std::string("num ") + line;
    p.line = line;
    p.lineKind = kind;
    p.incoming = incoming;
    p.callGuid = "{D0000000-0000-4000-8000-000000000001}";
    p.created = created;
    p.lastChange = lastChange;
    return p;
}

ConversationRecord Conversation(std::vector<PartyRecord> parties)
{
    ConversationRecord c;
    c.hubNumber = 77;
    std::int32_t n = 1;
    // Keys start at 1, so parties[2] is the second party given. The row test relies on this when
    // it sets a connected date after the conversation is built.
    for (PartyRecord& p : parties) c.parties[n++] = std::move(p);
    // The start is a day number with the time of day as its fraction: 10.0 / 24 is 10:00, as in
    // the file name. Then come a length of 20 seconds and the window 0 to 50, which is held
    // against the created and lastChange values of the parties.
    c.segments.push_back({"/rec/26_12_18/0000000001_77_10_00_00.wav", 46374.0 + 10.0 / 24, 20, 0, 50});
    return c;
}

TEST(ConversationStorageTest, OriginatorDestinationAndDirection)
{
    struct Case {
        const char* what;
        std::vector<PartyRecord> parties;
        std::string originator, destination;
        std::int32_t direction;
    };
    // The line kinds of the two ends decide the direction: 0 is external to internal, 1 internal
    // to external, 2 internal at both ends, 3 external at both ends, and 4 is expected when the
    // originator is a virtual line. A lone party is both ends at once, so one internal line gives
    // 2.
    const Case cases[] = {
        {"internal outgoing, external incoming", {Party("int", LineInternal, false), Party("ext", LineExternal, true)},
         "int", "ext", 1},
        {"external outgoing, internal incoming", {Party("ext", LineExternal, false), Party("int", LineInternal, true)},
         "ext", "int", 0},
        {"both incoming: external first, then the swap",
         {Party("ext", LineExternal, true), Party("int", LineInternal, true)}, "int", "ext", 1},
        {"two internal", {Party("a", LineInternal, false), Party("b", LineInternal, true)}, "a", "b", 2},
        {"two external", {Party("a", LineExternal, false), Party("b", LineExternal, true)}, "a", "b", 3},
        {"virtual line", {Party("v", LineVirtual, false), Party("b", LineInternal, true)}, "v", "b", 4},
        {"one party", {Party("solo", LineInternal, false)}, "solo", "solo", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConversationRecord conv = Conversation(c.parties);
        const std::optional<CallRecord> r = PrepareCallRecord(conv, conv.segments[0]);
        ASSERT_TRUE(r);
        // Originator and destination are zero-based indexes into the record's own party list, not
        // the keys of the conversation, which start at 1.
        EXPECT_EQ(r->parties[r->originator].line, c.originator);
        EXPECT_EQ(r->parties[r->destination].line, c.destination);
        EXPECT_EQ(r->direction, c.direction);
        // With a single party both indexes name the same entry, and it stays unmarked: being the
        // originator outweighs being the destination.
        EXPECT_FALSE(r->parties[r->originator].isDestination);
        for (std::size_t i = 0; i < r->parties.size(); ++i)
            if (i != r->originator) EXPECT_TRUE(r->parties[i].isDestination);
    }
}

// A party belongs to a segment when its span meets the segment's window. Here a (0 to 100) is in
// both, b (0 to 40) has left before the second window opens at 50, and c (60 to 100) comes after
// the first one closes at 50.
TEST(ConversationStorageTest, SegmentsTakeThePartiesOfTheirTimeAndNoPartyIsReported)
{
    Testing::TempStateRoot root;
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    ConversationRecord conv = Conversation({Party("a", LineInternal, false, 0, 100),
                                            Party("b", LineExternal, true, 0, 40), // gone before the second
                                            Party("c", LineExternal, true, 60, 100)});
    conv.segments.push_back({"/rec/26_12_18/0000000002_77_10_05_00.wav", 46374.0 + 10.0 / 24 + 5.0 / 1440, 30, 50, 90});
    const auto first = PrepareCallRecord(conv, conv.segments[0]);
    const auto second = PrepareCallRecord(conv, conv.segments[1]);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->parties.size(), 2u);
    EXPECT_EQ(first->parties[1].line, "b");
    ASSERT_EQ(second->parties.size(), 2u);
    EXPECT_EQ(second->parties[1].line, "c");

    // This window, 200 to 300, opens after the last change of every party (100 at the latest), so
    // nobody is left to record and no call record results.
    conv.segments.push_back({"/rec/x.wav", 46374.0, 5, 200, 300});
    EXPECT_FALSE(PrepareCallRecord(conv, conv.segments[2]));
    // The sink also receives events of other sources, so these are filtered out. The second insert
    // carries the hub number, 77 here; the one empty segment gives both events, in this order.
    std::vector<std::string> ids;
    for (const auto& e : events->Entries())
        if (e.source == kOstrelEventSource) ids.push_back(std::to_string(e.id) + " " + e.inserts.at(1));
    Platform::EventLog::RemoveSink(events);
    EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(0x8000041Fu) + " 77", std::to_string(0x80000420u) + " 77"}));
}

class StoredConversationTest : public ::testing::TestWithParam<Backend> {
protected:
    // The connect string is put into the registry before a test runs, because the tests connect
    // the writer with the string it finds itself and keep connectString_ for their own second
    // connection.
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            connectString_ = "sqlite:" + (Platform::StateDir() / "recordings.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", connectString_), 0);
    }
    // Declared first, so it is in place before SetUp asks for StateDir(), and it is destroyed
    // last, after the PostgreSQL database.
    Testing::TempStateRoot stateRoot_;
    std::string connectString_;
    // Stays null when the backend is SQLite, whose database is a file under the state root.
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};
INSTANTIATE_TEST_SUITE_P(Backends, StoredConversationTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
                         });

TEST_P(StoredConversationTest, RowsReadBackWithFolderSplitUsersAndOffsets)
{
    const std::filesystem::path day = Platform::StateDir() / "rec" / "26_12_18";
    std::filesystem::create_directories(day);
    const std::string file = (day / "0000000001_77_10_00_00.wav").string();
    // The file has to exist with some content, because the stored size is expected to be greater
    // than zero.
    std::ofstream(file) << std::string(3000, 'x');

    PartyRecord anna = Party("SIP/101", LineInternal, false);
    anna.userId = "s-1-5-21-1";
    anna.userName = "Anna";
    // Midnight is ten hours before the segment's start at 10:00; the negative distance is stored
    // as 0, not as a negative offset.
    anna.connectedDate = 46374.0; // before the start: offset 0
    anna.secondsConnected = 20;
    // The session and queue ids are given in lower case on purpose: they are expected back in
    // upper case.
    anna.sessionId = "{e0000000-0000-4000-8000-000000000001}";
    anna.queueId = "{e0000000-0000-4000-8000-000000000002}";
    anna.queueName = "Sales";
    PartyRecord outside = Party("PSTN/1", LineExternal, true);
    ConversationRecord conv = Conversation({anna, outside});
    conv.segments[0].fileName = file;
    // 86400 seconds make a day, so 2.5 / 86400 puts the connection 2.5 seconds after the start,
    // which has to come back as 2500 milliseconds.
    conv.parties[2].connectedDate = conv.segments[0].start + 2.5 / 86400;

    CRecordingDbConnection writer;
    writer.Connect(writer.ConnectString());
    ASSERT_TRUE(writer.IsConnected());
    // The counters outlive a single test, so the check compares with the value read before the
    // write and not with a fixed number.
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    const auto record = PrepareCallRecord(conv, conv.segments[0]);
    ASSERT_TRUE(record);
    const std::int32_t id = WriteCallRecord(writer, *record);
    ASSERT_NE(id, 0);
    EXPECT_EQ(OstrelCounters().Read(Counter::RecordsStored), stored + 1);

    // A second connection sees only committed rows, so these reads also prove that the writer
    // finished its transaction.
    Db::Connection db(connectString_);
    const Db::Recordset r = db.Query("select OrgLine, DestLine, Direction, Duration, MediaFileName, MediaFileSize, "
                                     "SessionID, QueueID, Comment from RQ_CallRecord where pkId = ?",
                                     {id});
    ASSERT_EQ(r.Size(), 1u);
    EXPECT_EQ(r[0]["OrgLine"].AsText(), "SIP/101");
    EXPECT_EQ(r[0]["DestLine"].AsText(), "PSTN/1");
    EXPECT_EQ(r[0]["Direction"].AsInt32(), 1);
    EXPECT_EQ(r[0]["Duration"].AsInt32(), 20);
    // The path is split above the day folder: the record keeps the day and the file name, and
    // RQ_Folder holds the part before them. The query for the media path must join the two into
    // the full name again.
    EXPECT_EQ(r[0]["MediaFileName"].AsText(), "26_12_18/0000000001_77_10_00_00.wav");
    EXPECT_GT(r[0]["MediaFileSize"].AsInt64(), 0);
    EXPECT_EQ(r[0]["SessionID"].AsText(), "{E0000000-0000-4000-8000-000000000001}");
    EXPECT_EQ(r[0]["QueueID"].AsText(), "{E0000000-0000-4000-8000-000000000002}");
    EXPECT_EQ(r[0]["Comment"].AsText(), "");
    EXPECT_EQ(db.Query(Sql::kMediaFilePath, {id})[0][0].AsText(), file);
    EXPECT_EQ(db.Query("select path from RQ_Folder")[0][0].AsText(), (Platform::StateDir() / "rec").string());
    EXPECT_EQ(db.Query("select DisplayName from RQ_Queue")[0][0].AsText(), "Sales");

    const Db::Recordset p = db.Query("select fkUser, TimeOffsetInMs, Duration, PartyOrder, IsDestination, LineType "
                                     "from RQ_Parties where fkCallRecord = ? order by PartyOrder",
                                     {id});
    ASSERT_EQ(p.Size(), 2u);
    // A party with a user id is linked to a user row; the outside party has none, so its key stays
    // null.
    EXPECT_FALSE(p[0]["fkUser"].IsNull());
    EXPECT_EQ(p[0]["TimeOffsetInMs"].AsInt32(), 0);
    // Party times are in milliseconds, so 20 seconds connected become 20000, while the record's
    // own Duration stays in seconds.
    EXPECT_EQ(p[0]["Duration"].AsInt32(), 20000);
    EXPECT_EQ(p[0]["IsDestination"].AsInt32(), 0);
    EXPECT_TRUE(p[1]["fkUser"].IsNull());
    EXPECT_EQ(p[1]["TimeOffsetInMs"].AsInt32(), 2500);
    EXPECT_EQ(p[1]["IsDestination"].AsInt32(), 1);
    EXPECT_EQ(p[1]["LineType"].AsInt32(), 1);
}

TEST_P(StoredConversationTest, AFailedPartyInsertLeavesNoRecordRow)
{
    CRecordingDbConnection writer;
    writer.Connect(writer.ConnectString());
    ASSERT_TRUE(writer.IsConnected());
    ConversationRecord conv = Conversation({Party("a", LineInternal, false), Party("b", LineExternal, true)});
    conv.segments[0].fileName.clear(); // no file: no folder, no size
    auto record = PrepareCallRecord(conv, conv.segments[0]);
    ASSERT_TRUE(record);
    // Make the party table refuse rows.
    {
        // The insert does not name the new column, so a row takes the default 0 and breaks the
        // check that demands 1. Adding the column works because the table is still empty, and the
        // block closes this connection before the writer starts.
        Db::Connection db(connectString_);
        db.Execute("ALTER TABLE RQ_Parties ADD COLUMN Blocker INTEGER NOT NULL DEFAULT 0 CHECK (Blocker = 1)");
    }
    const std::int32_t failures = OstrelCounters().Read(Counter::PartyInsertFailures);
    const std::int32_t failedSql = OstrelCounters().Read(Counter::FailedSql);
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    EXPECT_EQ(WriteCallRecord(writer, *record), 0);
    Platform::EventLog::RemoveSink(events);
    // Two parties wait to be written but only one failure is counted: the first refused row ends
    // the attempt.
    EXPECT_EQ(OstrelCounters().Read(Counter::PartyInsertFailures), failures + 1);
    EXPECT_EQ(OstrelCounters().Read(Counter::FailedSql), failedSql + 1);
    // The failed statement first, with its text; then the record's failure.
    const auto entries = events->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, kEventSqlFailed);
    ASSERT_EQ(entries[0].inserts.size(), 3u);
    // The first insert is the error as hexadecimal text, here E_FAIL, and the third is the
    // statement that was refused.
    EXPECT_EQ(entries[0].inserts[0], "80004005");
    EXPECT_EQ(entries[0].inserts[2], kInsertPartySql);
    EXPECT_EQ(entries[1].id, 0x80000423u);
    // Zero rows show that the call record is undone together with its parties, so no reader meets
    // a record without them.
    Db::Connection db(connectString_);
    EXPECT_EQ(db.Query("select count(*) from RQ_CallRecord")[0][0].AsInt64(), 0);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
