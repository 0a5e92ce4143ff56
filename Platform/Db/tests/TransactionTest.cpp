#include "BackendTest.h"
#include "Testing/ChildProcess.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Platform::Db::Tests {
namespace {

class DbTransactionTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        Connection c = Open();
        c.Execute("CREATE TABLE T (ID INTEGER PRIMARY KEY, N TEXT)");
    }
};

TEST_P(DbTransactionTest, AReaderSeesOnlyCommittedRows)
{
    Connection writer = Open();
    Connection reader = Open();
    writer.Begin();
    writer.Execute("INSERT INTO T (ID, N) VALUES (?, ?)", {1, "one"});
    EXPECT_EQ(Count(writer, "T"), 1) << "the writer sees its own insert";
    EXPECT_EQ(Count(reader, "T"), 0) << "the reader must not see an uncommitted insert";
    writer.Commit();
    EXPECT_EQ(Count(reader, "T"), 1) << "the reader sees the insert once committed";
    // A reader in a transaction of its own reads the same.
    reader.Begin(TransactionMode::Read);
    EXPECT_EQ(reader.Query("SELECT N FROM T WHERE ID = ?", {1})[0]["N"].AsText(), "one");
    reader.Commit();
}

TEST_P(DbTransactionTest, WhatIsNotCommittedIsRolledBack)
{
    struct Case {
        const char* name;
        std::function<void(Connection&)> work; // inserts row 1 and ends somehow
        std::int64_t rowsAfter;
    };
    const Case cases[] = {
        {"committed", [](Connection& c) { Transaction t(c); c.Execute("INSERT INTO T (ID) VALUES (1)"); t.Commit(); }, 1},
        {"transaction object gone", [](Connection& c) { Transaction t(c); c.Execute("INSERT INTO T (ID) VALUES (1)"); }, 0},
        {"rolled back", [](Connection& c) { Transaction t(c); c.Execute("INSERT INTO T (ID) VALUES (1)"); t.Rollback(); }, 0},
        {"connection closed", [this](Connection&) {
             Connection other = Open();
             other.Begin();
             other.Execute("INSERT INTO T (ID) VALUES (1)");
         }, 0},
        {"exception in the middle", [](Connection& c) {
             try {
                 Transaction t(c);
                 c.Execute("INSERT INTO T (ID) VALUES (1)");
                 throw std::runtime_error("the caller gives up");
             } catch (const std::runtime_error&) {
             }
         }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c = Open();
        c.Execute("DELETE FROM T");
        k.work(c);
        EXPECT_FALSE(c.InTransaction());
        Connection check = Open();
        EXPECT_EQ(Count(check, "T"), k.rowsAfter);
    }
}

// PostgreSQL refuses to go on after a failed statement; the layer makes SQLite do the same,
// so a procedure tried on one backend cannot commit half its work on the other.
TEST_P(DbTransactionTest, AFailedStatementSpoilsTheTransaction)
{
    Connection c = Open();
    c.Execute("INSERT INTO T (ID) VALUES (1)");
    c.Begin();
    c.Execute("INSERT INTO T (ID) VALUES (2)");
    EXPECT_THROW(c.Execute("INSERT INTO T (ID) VALUES (1)"), Error);
    try {
        c.Execute("INSERT INTO T (ID) VALUES (3)");
        ADD_FAILURE() << "a statement ran after a failed one";
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Other);
    }
    EXPECT_THROW(c.Commit(), Error);
    EXPECT_FALSE(c.InTransaction());
    EXPECT_EQ(Count(c, "T"), 1);
    // The connection itself is fine.
    RunProcedure(c, [](Connection& p) { p.Execute("INSERT INTO T (ID) VALUES (2)"); });
    EXPECT_EQ(Count(c, "T"), 2);
}

TEST_P(DbTransactionTest, ProceduresRetryABusyDatabaseOnly)
{
    struct Case {
        const char* name;
        int failures;    // attempts that fail after inserting their row
        ErrorKind kind;  // how they fail
        int calls;       // how often the procedure runs
        bool throws;
    };
    const Case cases[] = {
        {"no failure", 0, ErrorKind::Busy, 1, false},
        {"busy twice, then done", 2, ErrorKind::Busy, 3, false},
        {"busy every time", 99, ErrorKind::Busy, kProcedureAttempts, true},
        {"constraint: no retry", 99, ErrorKind::Constraint, 1, true},
        {"lost connection: no retry", 99, ErrorKind::ConnectionFailed, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c = Open();
        c.Execute("DELETE FROM T");
        int calls = 0;
        auto procedure = [&](Connection& p) {
            ++calls;
            p.Execute("INSERT INTO T (ID, N) VALUES (1, ?)", {std::to_string(calls)});
            if (calls <= k.failures) throw Error(k.kind, "simulated");
            return calls * 10;
        };
        if (k.throws) {
            try {
                RunProcedure(c, procedure);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.Kind(), k.kind);
            }
        } else {
            EXPECT_EQ(RunProcedure(c, procedure), k.calls * 10);
        }
        EXPECT_EQ(calls, k.calls);
        EXPECT_FALSE(c.InTransaction());
        // Only the attempt that succeeded left its row.
        Recordset rs = c.Query("SELECT N FROM T");
        ASSERT_EQ(rs.Size(), k.throws ? 0u : 1u);
        if (!k.throws) { EXPECT_EQ(rs[0]["N"].AsText(), std::to_string(k.calls)); }
    }
}

// Runs held back go with the next round trip, in the order given, before the statement
// that makes it; the commit sends what is left. SQLite runs them at once.
TEST_P(DbTransactionTest, QueuedRunsGoInOrderWithTheNextRoundTripOrTheCommit)
{
    Connection c = Open();
    Connection other = Open();
    Command insert = c.Prepare("INSERT INTO T (ID, N) VALUES (?, ?)");
    Command count = c.Prepare("SELECT COUNT(*) AS N FROM T");
    Recordset before, after;
    c.Begin();
    count.Queue({}, &before);
    insert.Queue({1, "one"});
    insert.Queue({2, "two"});
    count.Queue({}, &after);
    EXPECT_EQ(c.Query("SELECT N FROM T WHERE ID = ?", {2})[0]["N"].AsText(), "two") << "the transaction sees its runs";
    ASSERT_EQ(before.Size(), 1u) << "the round trip filled the rows of the runs it carried";
    EXPECT_EQ(before[0]["N"].AsInt64(), 0);
    EXPECT_EQ(after[0]["N"].AsInt64(), 2);
    EXPECT_EQ(Count(other, "T"), 0) << "nothing is committed yet";
    Recordset last;
    insert.Queue({3, "three"});
    count.Queue({}, &last);
    c.Commit();
    EXPECT_FALSE(c.InTransaction());
    EXPECT_EQ(last[0]["N"].AsInt64(), 3) << "the commit carried the last runs";
    EXPECT_EQ(Count(other, "T"), 3);

    // Rolled back: nothing of them stays, whether they were sent or not.
    c.Begin();
    insert.Queue({4, "four"});
    c.Rollback();
    c.Begin();
    insert.Queue({5, "five"});
    c.Flush();
    c.Rollback();
    EXPECT_EQ(Count(other, "T"), 3);

    // Outside a transaction a run goes at once.
    Recordset now;
    insert.Queue({6, "six"});
    count.Queue({}, &now);
    EXPECT_EQ(now[0]["N"].AsInt64(), 4);
    EXPECT_EQ(Count(other, "T"), 4);

    // A transaction that ran nothing commits as any other, and so does one of one run,
    // its rows filled by the commit.
    c.Begin();
    c.Commit();
    RunProcedure(c, [&](Connection&) { insert.Queue({7, "seven"}); });
    EXPECT_EQ(Count(other, "T"), 5);
    Command insertReturning = c.Prepare("INSERT INTO T (ID, N) VALUES (?, ?) RETURNING ID");
    Recordset returned;
    RunProcedure(c, [&](Connection&) { insertReturning.Queue({8, "eight"}, &returned); });
    ASSERT_EQ(returned.Size(), 1u);
    EXPECT_EQ(returned[0]["ID"].AsInt32(), 8);
    EXPECT_EQ(Count(other, "T"), 6);
}

// A run that fails is reported by the call that sent it (by the queueing call itself on
// SQLite) and spoils the transaction: nothing of it is committed.
TEST_P(DbTransactionTest, AQueuedRunThatFailsIsReportedByTheCallThatSendsIt)
{
    struct Case {
        const char* name;
        // The steps of the transaction; the run in step 1 fails, step `sender` sends it.
        std::vector<std::function<void(Connection&, Command&)>> steps;
        std::size_t sender;
    };
    auto queueTwo = [](Connection&, Command& insert) { insert.Queue({2, "two"}); };
    auto queueTaken = [](Connection&, Command& insert) { insert.Queue({1, "taken"}); };
    auto queueThree = [](Connection&, Command& insert) { insert.Queue({3, "three"}); };
    auto commit = [](Connection& c, Command&) { c.Commit(); };
    const Case cases[] = {
        {"by the commit", {queueTwo, queueTaken, queueThree, commit}, 3},
        {"the only run, by the commit", {[](Connection&, Command&) {}, queueTaken, commit}, 2},
        {"by the next statement", {queueTwo, queueTaken, [](Connection& c, Command&) { Count(c, "T"); }, commit}, 2},
        {"by a flush", {queueTwo, queueTaken, [](Connection& c, Command&) { c.Flush(); }, commit}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c = Open();
        c.Execute("DELETE FROM T");
        c.Execute("INSERT INTO T (ID, N) VALUES (1, 'one')");
        Command insert = c.Prepare("INSERT INTO T (ID, N) VALUES (?, ?)");
        c.Begin();
        std::optional<std::size_t> failedAt;
        std::vector<ErrorKind> kinds;
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            try {
                k.steps[i](c, insert);
            } catch (const Error& e) {
                if (!failedAt) failedAt = i;
                kinds.push_back(e.Kind());
            }
        }
        ASSERT_TRUE(failedAt.has_value());
        EXPECT_EQ(*failedAt, GetParam() == Backend::Sqlite ? 1u : k.sender);
        EXPECT_EQ(kinds.front(), ErrorKind::Constraint);
        EXPECT_FALSE(c.InTransaction());
        EXPECT_EQ(c.Query("SELECT N FROM T")[0]["N"].AsText(), "one");
        EXPECT_EQ(Count(c, "T"), 1) << "nothing of the transaction is committed";
        RunProcedure(c, [&](Connection&) { insert.Queue({2, "two"}); });
        EXPECT_EQ(Count(c, "T"), 2) << "the connection itself is fine";
    }
}

// Writers in two processes at once: each waits for the other rather than failing.
TEST_P(DbTransactionTest, TwoProcessesWritingAtOnceBothSucceed)
{
    constexpr int kTransactions = 40;
    {
        Connection c = Open();
        c.Execute("CREATE TABLE Counter (ID INTEGER PRIMARY KEY, V INTEGER NOT NULL)");
        c.Execute("INSERT INTO Counter (ID, V) VALUES (1, 0)");
    }
    auto writer = [this](int first) {
        return [this, first](int channel) {
            Connection c = Open();
            if (Testing::ChildReceive(channel) != 'g') return 2;
            for (int i = 0; i < kTransactions; ++i) {
                RunProcedure(c, [&](Connection& p) {
                    p.Execute("INSERT INTO T (ID, N) VALUES (?, 'w')", {first + i});
                    p.Execute("UPDATE Counter SET V = V + 1 WHERE ID = 1");
                });
            }
            return 0;
        };
    };
    Testing::ChildProcess a(writer(1000));
    Testing::ChildProcess b(writer(2000));
    // Both start together so their transactions overlap.
    ASSERT_TRUE(a.Send('g'));
    ASSERT_TRUE(b.Send('g'));
    EXPECT_EQ(a.Join(), 0);
    EXPECT_EQ(b.Join(), 0);
    Connection c = Open();
    EXPECT_EQ(Count(c, "T"), 2 * kTransactions);
    EXPECT_EQ(c.Query("SELECT V FROM Counter")[0]["V"].AsInt64(), 2 * kTransactions);
}

// A part of a transaction in a savepoint: when it fails, what it did is undone and the
// rest of the transaction goes on and commits. Each case runs three parts, the middle one
// failing as the case says; rows 1 and 3 are committed, row 1 holding the one taken value.
TEST_P(DbTransactionTest, ASavepointUndoesItsFailedPartAndTheRestCommits)
{
    struct Case {
        const char* name;
        std::function<void(Connection&, Command&)> failingPart;
    };
    const Case cases[] = {
        {"a statement refused at once",
         [](Connection&, Command& insert) {
             insert.Execute({20, "undone"});
             insert.Execute({1, "taken"});
         }},
        {"a queued run refused when the release sends it",
         [](Connection&, Command& insert) {
             insert.Queue({20, "undone"});
             insert.Queue({1, "taken"});
             insert.Queue({21, "undone"});
         }},
        {"a statement the database cannot prepare, first in the savepoint",
         [](Connection& c, Command&) { c.Execute("INSERT INTO Missing (ID) VALUES (1)"); }},
        {"a statement the database cannot prepare, after a queued run",
         [](Connection& c, Command& insert) {
             insert.Queue({20, "undone"});
             c.Execute("INSERT INTO Missing (ID) VALUES (1)");
         }},
        {"an exception of the caller before anything was sent",
         [](Connection&, Command& insert) {
             insert.Queue({20, "undone"});
             throw std::runtime_error("the caller's own failure");
         }},
        {"an exception of the caller after a round trip",
         [](Connection& c, Command& insert) {
             insert.Queue({20, "undone"});
             c.Flush();
             throw std::runtime_error("the caller's own failure");
         }},
        {"an inner savepoint failing inside an outer one that fails too",
         [](Connection& c, Command& insert) {
             insert.Execute({20, "undone"});
             EXPECT_THROW(RunInSavepoint(c, [&](Connection&) { insert.Execute({1, "taken"}); }), Error);
             insert.Execute({21, "undone"});
             insert.Queue({1, "taken"});
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c = Open();
        c.Execute("DELETE FROM T");
        Command insert = c.Prepare("INSERT INTO T (ID, N) VALUES (?, ?)");
        c.Begin();
        RunInSavepoint(c, [&](Connection&) { insert.Queue({1, "one"}); });
        EXPECT_ANY_THROW(RunInSavepoint(c, [&](Connection& p) { k.failingPart(p, insert); }));
        RunInSavepoint(c, [&](Connection&) {
            // An inner savepoint that succeeds keeps its row.
            RunInSavepoint(c, [&](Connection&) { insert.Queue({3, "three"}); });
        });
        c.Commit();
        Recordset rs = c.Query("SELECT ID, N FROM T ORDER BY ID");
        ASSERT_EQ(rs.Size(), 2u);
        EXPECT_EQ(rs[0]["N"].AsText(), "one");
        EXPECT_EQ(rs[1]["ID"].AsInt32(), 3);
    }
}

TEST_P(DbTransactionTest, SavepointsNeedATransactionAndAnOpenMarkAndEndWithIt)
{
    Connection c = Open();
    EXPECT_THROW(c.Savepoint(), Error);
    c.Begin();
    EXPECT_THROW(c.ReleaseSavepoint(), Error);
    EXPECT_THROW(c.RollbackToSavepoint(), Error);
    // A savepoint left open is committed with the transaction, and none stays open after it.
    c.Savepoint();
    c.Execute("INSERT INTO T (ID) VALUES (1)");
    c.Commit();
    EXPECT_EQ(Count(c, "T"), 1);
    c.Begin();
    EXPECT_THROW(c.ReleaseSavepoint(), Error);
    c.Savepoint();
    c.Execute("INSERT INTO T (ID) VALUES (2)");
    c.Rollback();
    EXPECT_EQ(Count(c, "T"), 1);
    // A failure outside any savepoint still spoils the whole transaction: no savepoint can
    // be set in it, and nothing is committed.
    c.Begin();
    c.Execute("INSERT INTO T (ID) VALUES (3)");
    EXPECT_THROW(c.Execute("INSERT INTO T (ID) VALUES (1)"), Error);
    EXPECT_THROW(c.Savepoint(), Error);
    EXPECT_THROW(c.Commit(), Error);
    EXPECT_EQ(Count(c, "T"), 1);
    // A run that failed before the mark is reported by the mark (PostgreSQL) or by the run
    // itself (SQLite), never by what follows the mark.
    Command insert = c.Prepare("INSERT INTO T (ID) VALUES (?)");
    c.Begin();
    bool reported = false;
    try {
        insert.Queue({1});
        c.Savepoint();
    } catch (const Error& e) {
        reported = true;
        EXPECT_EQ(e.Kind(), ErrorKind::Constraint);
    }
    EXPECT_TRUE(reported);
    EXPECT_THROW(c.Commit(), Error);
    EXPECT_EQ(Count(c, "T"), 1);
}

// A cached statement is prepared once and serves every later run of its text, across
// transactions, rolled back ones included, and across a move of its connection.
TEST_P(DbTransactionTest, ACachedStatementIsPreparedOnceAndOutlivesTransactions)
{
    Connection c = Open();
    Command& insert = c.Cached("INSERT INTO T (ID, N) VALUES (?, ?)");
    EXPECT_EQ(&insert, &c.Cached("INSERT INTO T (ID, N) VALUES (?, ?)"));
    EXPECT_NE(&insert, &c.Cached("SELECT COUNT(*) FROM T"));
    c.Begin();
    insert.Execute({1, "one"});
    EXPECT_THROW(insert.Execute({1, "again"}), Error);
    c.Rollback();
    RunProcedure(c, [&](Connection& p) { p.Cached("INSERT INTO T (ID, N) VALUES (?, ?)").Execute({2, "two"}); });
    // Prepared first inside a transaction that is rolled back, it is still there after.
    c.Begin();
    Command& rename = c.Cached("UPDATE T SET N = ? WHERE ID = ?");
    rename.Execute({"none", 2});
    c.Rollback();
    EXPECT_EQ(rename.Execute({"deux", 2}), 1);
    Connection moved = std::move(c);
    moved.Cached("INSERT INTO T (ID, N) VALUES (?, ?)").Execute({3, "three"});
    Connection other = Open();
    other.Cached("INSERT INTO T (ID, N) VALUES (?, ?)").Execute({4, "four"});
    other = std::move(moved);
    other.Cached("INSERT INTO T (ID, N) VALUES (?, ?)").Execute({5, "five"});
    EXPECT_EQ(Count(other, "T"), 4);
    EXPECT_THROW(other.Cached("SELECT FROM WHERE"), Error);
}

KELVO_ON_BOTH_BACKENDS(DbTransactionTest);

} // namespace
} // namespace Platform::Db::Tests
