#include "BackendTest.h"
#include "Testing/Wait.h"

#include <chrono>
#include <future>

namespace Platform::Db::Tests {
namespace {

// Numbers that would take hours to count on either backend.
#define KELVO_ENDLESS_NUMBERS "WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < 10000000000) "
constexpr const char* kEndless = KELVO_ENDLESS_NUMBERS "SELECT COUNT(*) AS C FROM R";
constexpr const char* kEndlessDelete = "DELETE FROM T WHERE ID IN (" KELVO_ENDLESS_NUMBERS "SELECT N FROM R)";

class DbCancelTest : public BackendTest {
protected:
    // Runs `statement` on another thread and cancels it from this one until it ends. A
    // cancel that comes before the statement has started is lost, so it is repeated.
    static Error CancelledRun(Connection& c, std::function<void()> statement)
    {
        std::future<void> run = std::async(std::launch::async, std::move(statement));
        EXPECT_TRUE(Testing::Eventually([&] {
            c.Cancel();
            return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
        }));
        try {
            run.get();
        } catch (const Error& e) {
            return e;
        }
        ADD_FAILURE() << "the statement ended without an error";
        return Error(ErrorKind::Other, "none");
    }
};

TEST_P(DbCancelTest, ARunningStatementFailsCancelledAndTheConnectionGoesOn)
{
    Connection c = Open();
    const Error e = CancelledRun(c, [&] { c.Query(kEndless); });
    EXPECT_EQ(e.Kind(), ErrorKind::Cancelled) << e.what();
    if (GetParam() == Backend::Sqlite) {
        EXPECT_EQ(e.NativeCode(), 9 /* SQLITE_INTERRUPT */);
        EXPECT_EQ(e.SqlState(), "HY000");
    } else {
        EXPECT_EQ(e.NativeCode(), 0);
        EXPECT_EQ(e.SqlState(), "57014");
    }
    ASSERT_NE(c.LastFailure(), nullptr);
    EXPECT_EQ(c.LastFailure()->Kind(), ErrorKind::Cancelled);
    EXPECT_EQ(c.Query("SELECT 7 AS N")[0]["N"].AsInt32(), 7) << "the next statement is not cancelled";
}

// A cancelled delete inside a transaction spoils it: nothing of it stays, and after the
// rollback the connection works again.
TEST_P(DbCancelTest, ACancelledWriteInATransactionLeavesNothing)
{
    Connection c = Open();
    c.Execute("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
    c.Execute("INSERT INTO T (ID) VALUES (1)");
    c.Execute("INSERT INTO T (ID) VALUES (2)");
    c.Begin();
    c.Execute("DELETE FROM T WHERE ID = 1");
    const Error e = CancelledRun(c, [&] { c.Execute(kEndlessDelete); });
    EXPECT_EQ(e.Kind(), ErrorKind::Cancelled) << e.what();
    EXPECT_THROW(c.Execute("DELETE FROM T"), Error) << "the transaction is spoiled";
    c.Rollback();
    EXPECT_EQ(Count(c, "T"), 2);
    Connection other = Open();
    EXPECT_EQ(Count(other, "T"), 2);
}

// A statement held back by another writer's lock stops too, without waiting for the lock.
TEST_P(DbCancelTest, AStatementWaitingForAnotherWritersLockStopsCancelled)
{
    Connection c = Open();
    c.Execute("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
    c.Execute("INSERT INTO T (ID) VALUES (1)");
    Connection other = Open();
    other.Begin();
    other.Execute("UPDATE T SET ID = ID WHERE ID = 1");
    const Error e = CancelledRun(c, [&] { c.Execute("DELETE FROM T WHERE ID = 1"); });
    EXPECT_EQ(e.Kind(), ErrorKind::Cancelled) << e.what();
    other.Rollback();
    EXPECT_EQ(Count(c, "T"), 1);
    EXPECT_EQ(c.Execute("DELETE FROM T WHERE ID = 1"), 1) << "the next statement waits and runs as before";
}

// A cancel with nothing running stops nothing that comes after it.
TEST_P(DbCancelTest, ACancelWithNothingRunningIsLost)
{
    Connection c = Open();
    c.Cancel();
    c.Cancel();
    const char* count = "WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < 100000) SELECT COUNT(*) AS C FROM R";
    EXPECT_EQ(c.Query(count)[0]["C"].AsInt64(), 100000);
}

KELVO_ON_BOTH_BACKENDS(DbCancelTest);

} // namespace
} // namespace Platform::Db::Tests
