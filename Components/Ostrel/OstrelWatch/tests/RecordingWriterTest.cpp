// The writer's worker: conversations queued while the database cannot be reached are written
// after the first successful attempt, in their order, with the reconnect wait on the
// module's clock.
#include "Components/Ostrel/OstrelWatch/RecordingWriter.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/PostgresCluster.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace KELvo::Ostrel::Tests {
namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
namespace Db = Platform::Db;

ConversationRecord Conversation(std::int32_t hub)
{
    ConversationRecord c;
    c.hubNumber = hub;
    PartyRecord a;
    a.line = "SIP/101";
    a.callGuid = "{D0000000-0000-4000-8000-000000000001}";
    a.lastChange = 10;
    PartyRecord b = a;
    b.line = "PSTN/1";
    b.lineKind = LineExternal;
    b.incoming = true;
    c.parties[1] = a;
    c.parties[2] = b;
    c.segments.push_back({"", 46374.5 + hub / 86400.0, 5, 0, 5});
    c.segments.push_back({"", 46374.6, 2, 5, 9}); // short, and without a file to delete
    return c;
}

// The engine that owns the writer, as far as the writer sees it: its references.
struct CountedOwner final : Platform::IUnknown {
    std::atomic<Platform::ULONG> refs{1};
    Platform::HRESULT QueryInterface(Platform::REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
    Platform::ULONG AddRef() override { return ++refs; }
    Platform::ULONG Release() override { return --refs; }
};

TEST(RecordingWriterTest, ConversationsQueuedWhileUnreachableAreWrittenInOrderAfterTheReconnectWait)
{
    CountedOwner owner;
    Testing::TempStateRoot root;
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    const fs::path dir = Platform::StateDir() / "db-later";
    const std::string connectString = "sqlite:" + (dir / "recordings.db").string();
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", connectString), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
    }
    auto count = [&](std::uint32_t id) {
        const auto entries = events->Entries();
        return std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    };
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    {
        CRecordingDbWriter writer;
        writer.StartWriter(&owner);
        for (std::int32_t hub : {11, 12, 13}) writer.StoreConversation(Conversation(hub));
        // The connect at start and the first attempt of the first record failed; the worker
        // now waits ReconnectTimeout.
        ASSERT_TRUE(clock.waitForSleepers(1));
        EXPECT_EQ(count(kEventCannotConnectDb), 2);
        // The writer's own reference and one for each record not yet written.
        EXPECT_EQ(owner.refs, 5u);
        fs::create_directories(dir);
        clock.advance(std::chrono::milliseconds(300000));
        // The database is read only once the writer is gone: the test opens no connection
        // that could race with the writer's.
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 3; }));
        EXPECT_TRUE(Testing::Eventually([&] { return owner.refs == 2u; }));
    }
    EXPECT_EQ(owner.refs, 1u);
    Db::Connection db(connectString);
    const Db::Recordset rs = db.Query("select pkId, StartTime from RQ_CallRecord order by pkId");
    ASSERT_EQ(rs.Size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) // in queue order: hubs 11, 12, 13
        EXPECT_NEAR(rs[i]["StartTime"].AsDouble(), 46374.5 + (11 + static_cast<int>(i)) / 86400.0, 1e-6);
    EXPECT_EQ(db.Query("select count(*) from RQ_Parties")[0][0].AsInt64(), 6);
    EXPECT_EQ(count(kEventConnected), 1);
    EXPECT_EQ(count(kEventSqlFailed), 0);
    EXPECT_EQ(OstrelCounters().Read(Counter::QueuedRecords), 0);
    Platform::EventLog::RemoveSink(events);
    SetModuleClock(nullptr);
}

} // namespace
} // namespace KELvo::Ostrel::Tests

namespace KELvo::Ostrel::Tests {
namespace {

class RecordingWriterServerTest : public ::testing::TestWithParam<Db::Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, RecordingWriterServerTest, ::testing::Values(Db::Backend::Postgresql),
                         [](const auto&) { return std::string("Postgresql"); });

// The server ends the writer's session between two recordings: the next record meets the
// lost connection, is reported with 0x80000425, and is written whole after the reconnection,
// and so are the four after it, in order; nothing is reported as failed.
TEST_P(RecordingWriterServerTest, RecordsMeetingALostConnectionAreWrittenWholeAfterTheReconnection)
{
    Testing::TempStateRoot root;
    Testing::TestPostgresDatabase database;
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", database.ConnectionString()), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
    }
    auto count = [&](std::uint32_t id) {
        const auto entries = events->Entries();
        return std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    };
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    {
        CRecordingDbWriter writer;
        writer.StartWriter();
        writer.StoreConversation(Conversation(10));
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 1; }));
        {
            Db::Connection admin(database.ConnectionString());
            admin.Query("select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() "
                        "and pid <> pg_backend_pid()");
        }
        for (std::int32_t hub : {11, 12, 13, 14, 15}) writer.StoreConversation(Conversation(hub));
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 6; }));
    }
    Db::Connection db(database.ConnectionString());
    const Db::Recordset rs = db.Query("select pkId, StartTime from RQ_CallRecord order by pkId");
    ASSERT_EQ(rs.Size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(rs[i]["StartTime"].AsDouble(), 46374.5 + (10 + static_cast<int>(i)) / 86400.0, 1e-6);
    EXPECT_EQ(db.Query("select count(*) from RQ_Parties")[0][0].AsInt64(), 12);
    EXPECT_EQ(count(kEventSqlRetry), 1);
    EXPECT_EQ(count(kEventConnected), 2);
    EXPECT_EQ(count(kEventSqlFailed), 0);
    EXPECT_EQ(count(kEventRecordInsertFailed), 0);
    Platform::EventLog::RemoveSink(events);
}

// The database server itself goes down between two recordings and comes back, on a cluster
// of the test's own: the record that meets the stopped server is reported with 0x80000425,
// reconnecting fails while the server is down (0x8000041D) and waits ReconnectTimeout; once
// the server runs again, the five conversations handed over meanwhile are written whole and
// in order, and nothing is reported as failed.
TEST(RecordingWriterRestartTest, ConversationsHandedOverWhileTheServerIsDownAreWrittenAfterItsRestart)
{
    Testing::TempStateRoot root;
    Testing::TempDirectory clusterState("kelvo-pg-state");
    Testing::StartPostgresCluster(clusterState.Path());
    struct ClusterGuard {
        const fs::path& state;
        ~ClusterGuard() { Testing::StopPostgresCluster(state); }
    } guard{clusterState.Path()};
    const std::string connectString =
        "postgresql:///postgres?host=" + Testing::PostgresClusterSocketDirectory(clusterState.Path()).string() +
        "&user=postgres";
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", connectString), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
    }
    auto count = [&](std::uint32_t id) {
        const auto entries = events->Entries();
        return std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    };
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    {
        CRecordingDbWriter writer;
        writer.StartWriter();
        writer.StoreConversation(Conversation(10));
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 1; }));
        Testing::StopPostgresServer(clusterState.Path());
        for (std::int32_t hub : {11, 12, 13, 14, 15}) writer.StoreConversation(Conversation(hub));
        ASSERT_TRUE(clock.waitForSleepers(1));
        EXPECT_EQ(count(kEventSqlRetry), 1);
        EXPECT_GE(count(kEventCannotConnectDb), 1);
        EXPECT_EQ(OstrelCounters().Read(Counter::RecordsStored), stored + 1);
        Testing::StartPostgresServer(clusterState.Path());
        clock.advance(std::chrono::milliseconds(300000));
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 6; }));
    }
    Db::Connection db(connectString);
    const Db::Recordset rs = db.Query("select pkId, StartTime from RQ_CallRecord order by pkId");
    ASSERT_EQ(rs.Size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(rs[i]["StartTime"].AsDouble(), 46374.5 + (10 + static_cast<int>(i)) / 86400.0, 1e-6);
    EXPECT_EQ(db.Query("select count(*) from RQ_Parties")[0][0].AsInt64(), 12);
    EXPECT_EQ(count(kEventSqlRetry), 1);
    EXPECT_EQ(count(kEventConnected), 2);
    EXPECT_EQ(count(kEventSqlFailed), 0);
    EXPECT_EQ(count(kEventRecordInsertFailed), 0);
    Platform::EventLog::RemoveSink(events);
    SetModuleClock(nullptr);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
