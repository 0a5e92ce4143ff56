// The recording store's database object on both backends: the settings it writes, the
// connection string it needs, commands run in the order they were handed over whether their
// callers wait or not, rows to a receiver, failed statements as warning events, the recording
// tables installed by the first link, and the link opened again after its connection was lost.
#include "Components/Ostrel/OstrelStore/StoreDatabase.h"

#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Db/Schema.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Db = Platform::Db;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
using Db::Backend;

constexpr char kStoreKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Ostrel";

Reg::Key OpenKey(const char* path)
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

// Keeps what it is given by index.
class CReceived final : public IRowReceiver {
public:
    void Put(std::int32_t index, const Db::Value& value) override { values[index] = value; }
    std::map<std::int32_t, Db::Value> values;
};

class StoreDatabaseTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            connectString_ = "sqlite:" + (Platform::StateDir() / "recordings.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        ASSERT_EQ(OpenKey(kStoreKey).SetString("ConnectString", connectString_), 0);
        events_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(events_);
    }
    void TearDown() override { Log::RemoveSink(events_); }

    // The store's warnings: "code | description | statement" each.
    std::vector<std::vector<std::string>> Warnings() const
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kStoreEventSource) continue;
            EXPECT_EQ(e.id, kEventStoreSqlFailed);
            EXPECT_EQ(e.category, kStoreEventCategory);
            EXPECT_EQ(e.type, Log::EventType::Warning);
            out.push_back(e.inserts);
        }
        return out;
    }

    Testing::TempStateRoot stateRoot_;
    std::string connectString_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::shared_ptr<Log::MemorySink> events_;
};
INSTANTIATE_TEST_SUITE_P(Backends, StoreDatabaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql"; });

TEST_P(StoreDatabaseTest, CommandsRunInTheOrderTheyWereHandedOverWaitedForOrNot)
{
    const auto database = CStoreDatabase::Acquire();
    EXPECT_EQ(CStoreDatabase::Acquire(), database); // one per process while it is held
    EXPECT_EQ(database->ReadSetting("RecordsBufferInitialSize", 0), kDefaultRecordsBufferInitialSize);

    database->RunAndForget("CREATE TABLE T (N INTEGER, S VARCHAR(10))", {});
    for (std::int32_t n = 1; n <= 50; ++n) database->RunAndForget("INSERT INTO T VALUES (?, ?)", {n, std::to_string(n)});
    CReceived rows;
    EXPECT_EQ(database->RunCommand(std::make_shared<CStoreCommand>("SELECT N, S FROM T ORDER BY N", std::vector<Db::Value>{},
                                                                   &rows)),
              50);
    ASSERT_EQ(rows.values.size(), 100u);
    EXPECT_EQ(rows.values[0].AsInt32(), 1);
    EXPECT_EQ(rows.values[1].AsText(), "1");
    EXPECT_EQ(rows.values[98].AsInt32(), 50);

    // A select without rows leaves the receiver untouched.
    CReceived none;
    none.values[7] = Db::Value(std::int32_t{7});
    EXPECT_EQ(database->RunCommand(std::make_shared<CStoreCommand>("SELECT N FROM T WHERE N > ?",
                                                                   std::vector<Db::Value>{std::int32_t{99}}, &none)),
              0);
    EXPECT_EQ(none.values.size(), 1u);

    // The first values of a result; a result larger than the room fails.
    std::vector<Db::Value> two(2);
    EXPECT_EQ(database->RunScalar("SELECT COUNT(*), MAX(N) FROM T", {}, two), 1);
    EXPECT_EQ(two[0].AsInt64(), 50);
    EXPECT_EQ(two[1].AsInt32(), 50);
    std::vector<Db::Value> one(1);
    try {
        database->RunScalar("SELECT N FROM T WHERE N < 3", {}, one);
        ADD_FAILURE() << "no failure";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - index<m_dataSize");
    }
    EXPECT_TRUE(Warnings().size() == 1u && Warnings()[0].at(1) == "Assertion failed - index<m_dataSize");
}

TEST_P(StoreDatabaseTest, AStatementPostedWithoutWaitingFailsOnlyIntoTheEventLog)
{
    const auto database = CStoreDatabase::Acquire();
    database->RunAndForget("CREATE TABLE T (N INTEGER CHECK (N > 0))", {});
    const char* update = "INSERT INTO T VALUES (?)";
    database->RunAndForget(update, {std::int32_t{-1}}); // refused by the database, returns at once
    std::vector<Db::Value> count(1);
    EXPECT_EQ(database->RunScalar("SELECT COUNT(*) FROM T", {}, count), 1); // runs after it
    EXPECT_EQ(count[0].AsInt64(), 0);
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    ASSERT_EQ(warnings[0].size(), 3u);
    EXPECT_EQ(warnings[0][0], "80004005");
    EXPECT_FALSE(warnings[0][1].empty());
    EXPECT_EQ(warnings[0][2], update);

    // A waiting caller gets the failure with the database's description.
    try {
        database->RunCommand(std::make_shared<CStoreCommand>(update, std::vector<Db::Value>{std::int32_t{-2}}));
        ADD_FAILURE() << "no failure";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), Warnings().at(1).at(1));
    }
}

TEST_P(StoreDatabaseTest, AMissingConnectStringFailsUntilItIsSet)
{
    OpenKey(kStoreKey).DeleteValue("ConnectString");
    const auto database = CStoreDatabase::Acquire();
    try {
        database->EnsureDatabaseLink();
        ADD_FAILURE() << "no failure";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), kStoreConnectStringAssertion);
    }
    EXPECT_THROW(database->RunAndForget("SELECT 1", {}), Platform::ComError);
    // The Configuration key's string serves when the store's key has none.
    ASSERT_EQ(OpenKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration")
                  .SetString("ConnectString", connectString_),
              0);
    std::vector<Db::Value> one(1);
    EXPECT_EQ(database->RunScalar("SELECT 1", {}, one), 1);
    EXPECT_EQ(one[0].AsInt32(), 1);
}

// A new server's store may be asked before the writer ever connected: its first link gives
// the empty database the recording tables, and a database that has them keeps its rows.
TEST_P(StoreDatabaseTest, TheFirstLinkInstallsTheRecordingTablesAndKeepsTheirRows)
{
    {
        const auto database = CStoreDatabase::Acquire();
        std::vector<Db::Value> count(1);
        ASSERT_EQ(database->RunScalar("select count(*) from RQ_Security", {}, count), 1);
        EXPECT_EQ(count[0].AsInt32(), 0);
        database->RunCommand(std::make_shared<CStoreCommand>(
            "insert into RQ_Security (Id, ObjectType, SD, ModificationTime) values ('', 'G', 'S-1-1-0(R)', 1)"));
    }
    Db::Connection db(connectString_);
    EXPECT_EQ(Db::InstalledSchemaVersion(db, kSchemaComponent), kSchemaVersion);
    const auto database = CStoreDatabase::Acquire();
    std::vector<Db::Value> sd(2);
    ASSERT_EQ(database->RunScalar(Sql::kGlobalRights, {}, sd), 1);
    EXPECT_EQ(sd[0].AsText(), "S-1-1-0(R)");
    EXPECT_TRUE(Warnings().empty());
}

// The link outlives a lost connection: the command that meets the loss fails, and the next
// opens the connection again. A server ends the session.
class StoreLinkTest : public StoreDatabaseTest {};
INSTANTIATE_TEST_SUITE_P(Backends, StoreLinkTest, ::testing::Values(Backend::Postgresql),
                         [](const auto&) { return std::string("Postgresql"); });

TEST_P(StoreLinkTest, TheLinkIsOpenedAgainAfterItsConnectionWasLost)
{
    const auto database = CStoreDatabase::Acquire();
    std::vector<Db::Value> one(1);
    EXPECT_EQ(database->RunScalar("SELECT 1", {}, one), 1);
    EXPECT_EQ(database->EnsureDatabaseLink().Generation(), 1u);
    {
        Db::Connection admin(connectString_);
        admin.Query("select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() "
                    "and pid <> pg_backend_pid()");
    }
    EXPECT_THROW(database->RunScalar("SELECT 2", {}, one), Platform::ComError);
    EXPECT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(database->RunScalar("SELECT 3", {}, one), 1);
    EXPECT_EQ(one[0].AsInt32(), 3);
    EXPECT_EQ(database->EnsureDatabaseLink().Generation(), 2u);
}

TEST(StoreDatabaseTexts, AFailedStatementReadsAsPublished)
{
    Testing::TempStateRoot root;
    ASSERT_EQ(Log::RegisterSource(kStoreEventSource, Log::ThisModule()), Platform::S_OK);
    auto sink = std::make_shared<Log::MemorySink>();
    Log::AddSink(sink);
    ReportStoreSqlError(Platform::E_FAIL, "no such table: RQ_X", "select * from RQ_X");
    Log::RemoveSink(sink);
    Log::UnregisterSource(kStoreEventSource);
    ASSERT_EQ(sink->Entries().size(), 1u);
    EXPECT_EQ(sink->Entries()[0].text, "Error occured during execution of SQL command select * from RQ_X.\r\nError "
                                       "code: 80004005, \r\nDescription:no such table: RQ_X.");
    const auto russian = Log::LoadMessage(Log::ThisModule(), kEventStoreSqlFailed, Log::LANG_RUSSIAN);
    ASSERT_TRUE(russian);
    EXPECT_NE(russian->find("%3"), std::string::npos);
    EXPECT_EQ(*Log::LoadMessage(Log::ThisModule(), 0x80, Log::LANG_ENGLISH_US), "Kelvo Ostrel Database Facade\r\n");
}

} // namespace
} // namespace KELvo::Ostrel::Tests
