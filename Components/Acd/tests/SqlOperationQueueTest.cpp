// Deferred operations on the database's worker, on both backends: order, failure reports,
// the preparatory step, the barrier, the drain at destruction and the history rows.
#include "AcdDbFixture.h"

#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Testing/Wait.h"

#include <functional>
#include <mutex>
#include <utility>
#include <thread>

namespace KELvo::Acd::Tests {
namespace {

namespace Db = Platform::Db;
namespace P = Procedures;

// Worker failures reach these tests only as event reports, so a test looks for them with
// EventsWithId; a barrier that runs says nothing about whether the operations before it succeeded.
class SqlOperationQueueTest : public AcdDbTest {
protected:
    void TearDown() override
    {
        // Tests that switch the logging on leave it on, and a failed ASSERT can end a test early,
        // so it is switched off here, before the base class tears down.
        SetSqlEventLogging(false);
        AcdDbTest::TearDown();
    }
    // Waits until every operation posted so far has run.
    static void Drain(CACDDatabase& db)
    {
        // The gate is shared with the barrier's callback, so it still exists for a worker that
        // gets there after the wait has given up. A failed ASSERT_TRUE leaves only Drain; the
        // calling test goes on.
        auto done = std::make_shared<Testing::Gate>();
        db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [done] { done->Open(); })), true);
        ASSERT_TRUE(done->Wait());
    }
    static RCPtr::Ptr<CSqlOperation> InsertHost(int n)
    {
        // The values are bound to the two marks in order: n = 10 gives the row (10, "h10"). A
        // number already in the table makes the statement fail, which the group commit test uses
        // on purpose.
        return RCPtr::Ptr<CSqlOperation>(new CStatementOperation(
            "INSERT INTO ACD_Host (HostNumber, HostName) VALUES (?, ?)", {Db::Value(n), Db::Value("h" + std::to_string(n))}));
    }
};
KELVO_ACD_ON_BOTH_BACKENDS(SqlOperationQueueTest);

TEST_P(SqlOperationQueueTest, AFailingOperationIsReportedOnceAndTheOthersRunInOrder)
{
    CACDDatabase db;
    db.GetHostNumber(); // this host is 1
    db.Operations().Post(InsertHost(10));
    // The table does not exist, so this statement fails on either backend. It stands between two
    // good inserts so that row 30 proves the worker went on after the failure.
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CStatementOperation("UPDATE ACD_Missing SET X = ?", {Db::Value(1)})));
    db.Operations().Post(InsertHost(30));
    Drain(db);
    // Number 1 belongs to this host through GetHostNumber, so the condition leaves just the rows
    // the test posted.
    const auto rows = Look().Query("SELECT HostNumber FROM ACD_Host WHERE HostNumber > 1 ORDER BY HostNumber");
    ASSERT_EQ(rows.Size(), 2u);
    EXPECT_EQ(rows[0][0].AsInt32(), 10);
    EXPECT_EQ(rows[1][0].AsInt32(), 30);
    const auto reports = EventsWithId(0x80040274);
    ASSERT_EQ(reports.size(), 1u);
    // A report carries three inserts: the operation's text, the error's description and the error
    // code as eight lower-case hex digits. For a statement operation the text is the SQL with its
    // marks, not the bound values.
    ASSERT_EQ(reports[0].inserts.size(), 3u);
    EXPECT_EQ(reports[0].inserts[0], "UPDATE ACD_Missing SET X = ?");
    EXPECT_EQ(reports[0].inserts[2], "8005090c");
    EXPECT_NE(reports[0].inserts[1].find("UPDATE ACD_Missing SET X = ?"), std::string::npos) << reports[0].inserts[1];
}

// Logs its two steps and then fails. The vector belongs to the test and is filled on the worker
// without a lock, so the test may read it only after a barrier has run.
class CRecordingOperation : public CSqlOperation {
public:
    explicit CRecordingOperation(std::vector<std::string>* log) : log_(log) {}
    void Prepare() override { log_->push_back("prepare"); }
    void Execute(CACDDatabase&) override
    {
        log_->push_back("execute");
        // The message and the code come back in the failure report as "refused" and "80004005".
        throw Platform::ComError(Platform::E_FAIL, std::string_view("refused"));
    }
    std::string GetText() const override { return "recording"; }

private:
    std::vector<std::string>* log_;
};

// Holds the worker in its preparatory step until the test opens the gate, so that what is
// posted meanwhile waits and is run as one batch.
class CHoldOperation : public CSqlOperation {
public:
    explicit CHoldOperation(std::shared_ptr<Testing::Gate> gate) : gate_(std::move(gate)) {}
    // A wait that gives up is recorded as a failure of the test, but the worker then goes on
    // instead of hanging.
    void Prepare() override { EXPECT_TRUE(gate_->Wait()); }
    // Does nothing, yet the operation still takes a place in the batch, which matters where a test
    // counts operations per batch.
    void Execute(CACDDatabase&) override {}
    std::string GetText() const override { return "hold"; }

private:
    std::shared_ptr<Testing::Gate> gate_;
};

// Runs `inside` on the worker's connection and `outside` from another; calls `once` at its
// first run only.
class CProbeOperation : public CSqlOperation {
public:
    // `inside` must be callable, as it is called unchecked; `outside` and `once` may be empty.
    CProbeOperation(std::function<void(Db::Connection&)> inside, std::function<void()> outside,
                    std::function<void()> once = {})
        : inside_(std::move(inside)), outside_(std::move(outside)), once_(std::move(once))
    {
    }
    void Execute(CACDDatabase& db) override
    {
        // Counted before any work, so a run that fails halfway counts too: a probe that loses its
        // connection and is run again ends at 2.
        ++runs;
        db.Gated("probe", [&](Db::Connection& c) {
            inside_(c);
            if (outside_) outside_();
            // The member is emptied before the call, so a second run of the operation finds
            // nothing to call and does not repeat the effect, such as ending the connections
            // again.
            if (once_) std::exchange(once_, {})();
            // Gives a connection that `once` has just broken a statement to fail on, inside the
            // same gated call.
            c.Query("SELECT 1");
        });
    }
    std::string GetText() const override { return "probe"; }
    int runs = 0;

private:
    std::function<void(Db::Connection&)> inside_;
    std::function<void()> outside_, once_;
};

TEST_P(SqlOperationQueueTest, GroupCommitKeepsTheOthersOfABatchWhenOneFails)
{
    CACDDatabase db;
    // Long enough that elapsed time does not end the batch while the test runs; otherwise a slow
    // machine could commit the first rows early and `outside` would not be 0.
    db.Operations().SetBatchTime(std::chrono::minutes(10));
    db.GetHostNumber();
    const std::string hosts = "SELECT COUNT(*) FROM ACD_Host WHERE HostNumber > 1";
    auto gate = std::make_shared<Testing::Gate>();
    std::int64_t inside = -1, outside = -1;
    bool inTransaction = false;
    // Has to be posted first: the worker stops here until the gate opens, by which time the whole
    // list below is queued.
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CHoldOperation(gate)), true);
    db.Operations().Post(InsertHost(10));
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CStatementOperation("UPDATE ACD_Missing SET X = ?", {Db::Value(1)})));
    db.Operations().Post(InsertHost(20));
    db.Operations().Post(InsertHost(10)); // the number is taken
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CProbeOperation(
        [&](Db::Connection& c) {
            inTransaction = c.InTransaction();
            inside = c.Query(hosts)[0][0].AsInt64();
        },
        [&] { outside = Look().Query(hosts)[0][0].AsInt64(); })));
    // Posted after the probe, so it is missing from the probe's count: that sees 10 and 20 only,
    // while the final query finds 10, 20 and 30.
    db.Operations().Post(InsertHost(30));
    gate->Open();
    Drain(db);
    EXPECT_TRUE(inTransaction);
    EXPECT_EQ(inside, 2) << "the batch's own rows are there, the failed ones undone";
    EXPECT_EQ(outside, 0) << "nothing of the batch is committed before its end";
    const auto rows = Look().Query("SELECT HostNumber FROM ACD_Host WHERE HostNumber > 1 ORDER BY HostNumber");
    ASSERT_EQ(rows.Size(), 3u);
    EXPECT_EQ(rows[0][0].AsInt32(), 10);
    EXPECT_EQ(rows[1][0].AsInt32(), 20);
    EXPECT_EQ(rows[2][0].AsInt32(), 30);
    const auto reports = EventsWithId(0x80040274);
    // One report for the missing table and one for the second insert of 10, in the order the
    // operations were posted. Undoing these two must not undo their neighbours in the transaction.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].inserts[0], "UPDATE ACD_Missing SET X = ?");
    EXPECT_EQ(reports[1].inserts[0], "INSERT INTO ACD_Host (HostNumber, HostName) VALUES (?, ?)");
}

TEST_P(SqlOperationQueueTest, ThePreparatoryStepRunsBeforeAFailingExecution)
{
    CACDDatabase db;
    std::vector<std::string> log;
    // Posted with true, like the holding operation, the other one here that overrides Prepare.
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CRecordingOperation(&log)), true);
    Drain(db);
    EXPECT_EQ(log, (std::vector<std::string>{"prepare", "execute"}));
    const auto reports = EventsWithId(0x80040274);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].inserts, (std::vector<std::string>{"recording", "refused", "80004005"}));
}

TEST_P(SqlOperationQueueTest, TheBarrierAfterABurstFromFourThreadsSeesEveryEventCountedAndWritten)
{
    SetSqlEventLogging(true);
    CACDDatabase db;
    db.GetHostNumber();
    std::atomic<int> counted{0};
    constexpr int kPerThread = 50;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 1; i <= kPerThread; ++i) {
                // The second field is the agent session number, made distinct per thread: thread 2
                // with i = 7 gives 2007.
                P::EventRow row{0, t * 1000 + i, 0, 0, 0x10000001, 46000.0 + i};
                db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(
                                         row, [&](const P::EventRow&) { ++counted; })),
                                     true);
            }
        });
    // All posters must be done before the barrier is posted; an event posted after it would not be
    // covered by the barrier and the count could fall short of 200.
    for (auto& p : posters) p.join();
    int countedAtReset = -1;
    std::int64_t rowsAtReset = -1;
    Testing::Gate done;
    const std::string connectString = connectString_;
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation(
                             {[&] {
                                 // Reads the counter and sets it to zero in one step, as a reset
                                 // of statistics would, so no count can slip in between the two.
                                 countedAtReset = counted.exchange(0);
                                 // A connection of its own sees committed rows only, so 200 here
                                 // means that the barrier's step ran after the last batch was
                                 // committed.
                                 rowsAtReset = Db::Connection(connectString).Query("SELECT COUNT(*) FROM ACD_Events")[0][0].AsInt64();
                             }},
                             [&] { done.Open(); })),
                         true);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(countedAtReset, 4 * kPerThread);
    EXPECT_EQ(rowsAtReset, 4 * kPerThread);
}

// Counted history events queued together go in transactions of kBatchSize rows, not one
// each: every counting step finds the rows committed so far from another connection, and
// that number moves only when a batch commits (three commits for 250 events).
TEST_P(SqlOperationQueueTest, QueuedCountedEventsAreCommittedInBatchesAndCountedAfterTheirCommit)
{
    SetSqlEventLogging(true);
    CACDDatabase db;
    db.Operations().SetBatchTime(std::chrono::minutes(10));
    db.GetHostNumber();
    constexpr int kRows = 250;
    const std::string connectString = connectString_;
    // One connection serves all 250 counts. Each operation's callback holds a share of it, so it
    // lives as long as the last of them.
    auto look = std::make_shared<Db::Connection>(connectString);
    std::vector<std::int64_t> seen;
    auto gate = std::make_shared<Testing::Gate>();
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CHoldOperation(gate)), true);
    for (int i = 1; i <= kRows; ++i) {
        P::EventRow row{0, 0, i, 0, 0x10000001, 46000.0 + i};
        db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(row, [&, look](const P::EventRow& r) {
                                 // `seen` grows by one per call, so its size plus one is the
                                 // number of the event due now: 1 at the first call, 250 at the
                                 // last.
                                 EXPECT_EQ(r.customerSessionNumber, static_cast<std::int32_t>(seen.size()) + 1) << "in order";
                                 seen.push_back(look->Query("SELECT COUNT(*) FROM ACD_Events")[0][0].AsInt64());
                             })),
                             true);
    }
    gate->Open();
    Drain(db);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRows));
    const std::int64_t batch = static_cast<std::int64_t>(CSqlOperationQueue::kBatchSize);
    std::vector<std::int64_t> expected;
    // The holding operation is the first of the first batch, so event k (from 1) is operation
    // k; the first event of a batch is counted at once, as nothing of the batch is held yet.
    for (std::int64_t k = 1; k <= kRows; ++k)
        expected.push_back(k % batch == 0 ? k - 1 : std::min<std::int64_t>(kRows, (k / batch + 1) * batch - 1));
    EXPECT_EQ(seen, expected) << "each step sees its own batch committed, nothing of the next";
    // Event times rise with the session number, so sorting by time must give 1 to 250 again.
    const auto order = Look().Query("SELECT CustomerSessionNumber FROM ACD_Events ORDER BY EventTime");
    ASSERT_EQ(order.Size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(order[i][0].AsInt32(), i + 1);
}

TEST_P(SqlOperationQueueTest, HistoryRowsOnlyWithSqlEventLoggingAndNullForNumbersThatAreZero)
{
    // The pass without logging has to come first: both use the same database, and a row left by
    // the other pass would spoil its expected count of 0.
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging);
        SetSqlEventLogging(logging);
        CACDDatabase db;
        db.GetHostNumber(); // the schema is there to look at, whatever the operation does
        int counted = 0;
        P::EventRow row{5, 0, 7, 0, 0x20000002, 46000.5};
        db.Operations().Post(
            RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(row, [&](const P::EventRow&) { ++counted; })), true);
        Drain(db);
        // The counting step runs in both passes; the setting decides only whether a row is
        // written.
        EXPECT_EQ(counted, 1);
        const auto rows = Look().Query("SELECT AgentNumber, AgentSessionNumber, CustomerSessionNumber, QueueNumber "
                                       "FROM ACD_Events");
        ASSERT_EQ(rows.Size(), logging ? 1u : 0u);
        if (logging) {
            EXPECT_EQ(rows[0][0].AsInt32(), 5);
            EXPECT_TRUE(rows[0][1].IsNull());
            EXPECT_EQ(rows[0][2].AsInt32(), 7);
            EXPECT_TRUE(rows[0][3].IsNull());
        }
    }
}

TEST_P(SqlOperationQueueTest, DestroyingTheDatabaseRunsEveryQueuedOperation)
{
    {
        CACDDatabase db;
        db.GetHostNumber();
        // No barrier follows: the end of the inner scope destroys the database, and only its
        // destructor makes sure that hosts 100 to 149 are written before the count below.
        for (int i = 0; i < 50; ++i) db.Operations().Post(InsertHost(100 + i));
    }
    EXPECT_EQ(Look().Query("SELECT COUNT(*) FROM ACD_Host WHERE HostNumber >= 100")[0][0].AsInt64(), 50);
}

TEST_P(SqlOperationQueueTest, SessionOperationsAndTheHighestRestoreOrder)
{
    CACDDatabase db;
    P::CustomerSessionRow s;
    s.sessionNumber = 5;
    s.restorable = true;
    // The operations below change session 5, so its row is written directly first and not through
    // the queue.
    db.Gated("seed", [&](Db::Connection& c) { P::RunAcdProcedure(c, [&](Db::Connection& t) { P::AddCustomerSessionEx(t, s); }); });
    std::vector<double> raised;
    auto raise = [&](double order) { raised.push_back(order); };
    auto post = [&](CSqlOperation* op) { db.Operations().Post(RCPtr::Ptr<CSqlOperation>(op)); };
    post(new CSetRestoreOrderOperation(12.5, 5, 3, 46001.0, raise)); // scheduled: not raised
    post(new CSetRestoreOrderOperation(0, 5, 3, 0, raise));          // order 0: not raised
    post(new CSetRestoreOrderOperation(20.5, 5, 4, 0, raise));       // raised
    post(new CSetPriorityOperation(9, 5));
    post(new CSessionTextOperation(CSessionTextOperation::Kind::CustomerSessionAddress, 5, std::string("tel:5")));
    post(new CSetQueueIdOperation(5, "{00000000-0000-0000-0000-0000000000E1}"));
    Drain(db);
    // Of the three orders only the last is both above zero and without an activation time, so it
    // alone reaches the callback.
    EXPECT_EQ(raised, std::vector<double>{20.5});
    auto row = Look().Query("SELECT RestoreOrder, ActivationTime, Priority, Address, QueueID FROM ACD_CustomerSession");
    EXPECT_EQ(row[0][0].AsDouble(), 20.5);
    // The activation time 46001.0 set by the first operation is gone, as the last one passed 0,
    // which is stored as NULL.
    EXPECT_TRUE(row[0][1].IsNull());
    EXPECT_EQ(row[0][2].AsInt32(), 9);
    EXPECT_EQ(row[0][3].AsText(), "tel:5");
    EXPECT_EQ(row[0][4].AsText(), "{00000000-0000-0000-0000-0000000000E1}");
    post(new CResetRestoreOperation(5));
    post(new CCloseSessionOperation(5, 2, 46002.0));
    Drain(db);
    row = Look().Query("SELECT RestoreOrder, SessionEnd FROM ACD_CustomerSession");
    EXPECT_EQ(row[0][0].AsDouble(), 0.0);
    EXPECT_EQ(row[0][1].AsDouble(), 46002.0);
    // Needed besides the row checks, because Drain also succeeds when an operation before it has
    // failed.
    EXPECT_TRUE(EventsWithId(0x80040274).empty());
}

} // namespace
} // namespace KELvo::Acd::Tests

namespace KELvo::Acd::Tests {
namespace {

// The server ends the distributor's connections (an administrator, a fail-over).
class LostConnectionTest : public AcdDbTest {
protected:
    void TerminateOtherBackends()
    {
        Platform::Db::Connection admin = Look();
        // Ends every other connection to this database, including any the test itself has open;
        // the condition on the pid spares the one that asks.
        admin.Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    "WHERE datname = current_database() AND pid <> pg_backend_pid()");
        // Termination is a signal: wait until the backends are gone.
        ASSERT_TRUE(Testing::Eventually([&] {
            return admin.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                               "AND pid <> pg_backend_pid()")[0][0].AsInt64() == 0;
        }));
    }
};
// PostgreSQL only, since the fixture relies on its pg_ functions and views.
INSTANTIATE_TEST_SUITE_P(Backends, LostConnectionTest, ::testing::Values(Backend::Postgresql), BackendName);

TEST_P(LostConnectionTest, TheNextCallReconnectsAndAnOperationInFlightRunsAgain)
{
    CACDDatabase db;
    const std::int32_t host = db.GetHostNumber();
    TerminateOtherBackends();
    // The statement that meets the dead connection fails; the next check drops it with a
    // warning and the call after it runs on a new connection.
    EXPECT_EQ(Raised([&] { db.Gated("SELECT 1", [](Platform::Db::Connection& c) { c.Query("SELECT 1"); }); }).first,
              static_cast<HRESULT>(0x8005090C));
    EXPECT_EQ(db.GetHostNumber(), host);
    db.Gated("SELECT 1", [](Platform::Db::Connection& c) { c.Query("SELECT 1"); });
    EXPECT_EQ(EventsWithId(0x8005090F).size(), 1u);
    const int opened = db.ConnectionsOpened();

    // The same loss met by a queued operation: where the direct call above raised its error to the
    // caller, the worker reconnects and runs the insert again, so there is one row and no failure
    // report.
    TerminateOtherBackends();
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CStatementOperation(
        "INSERT INTO ACD_Host (HostNumber, HostName) VALUES (?, ?)", {Platform::Db::Value(77), Platform::Db::Value("h77")})));
    auto done = std::make_shared<Testing::Gate>();
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [done] { done->Open(); })), true);
    ASSERT_TRUE(done->Wait());
    EXPECT_EQ(Look().Query("SELECT COUNT(*) FROM ACD_Host WHERE HostNumber = 77")[0][0].AsInt64(), 1);
    EXPECT_TRUE(EventsWithId(0x80040274).empty());
    // The count includes the warning from the first loss, so each lost connection has produced
    // one.
    EXPECT_EQ(EventsWithId(0x8005090F).size(), 2u);
    EXPECT_GT(db.ConnectionsOpened(), opened);
}

// The connection lost in the middle of a batch takes the batch's transaction with it: what
// the batch had run, and the operation that met the loss, run again on a new connection.
TEST_P(LostConnectionTest, ABatchWhoseConnectionIsLostRunsItsOperationsAgain)
{
    CACDDatabase db;
    db.GetHostNumber();
    auto gate = std::make_shared<Testing::Gate>();
    auto insert = [](int n) {
        return RCPtr::Ptr<CSqlOperation>(new CStatementOperation(
            "INSERT INTO ACD_Host (HostNumber, HostName) VALUES (?, ?)", {Platform::Db::Value(n), Platform::Db::Value("h" + std::to_string(n))}));
    };
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CHoldOperation(gate)), true);
    db.Operations().Post(insert(76));
    db.Operations().Post(insert(77));
    // On its first run the probe ends the worker's connection while hosts 76 and 77 are still
    // uncommitted. Its next statement fails, and the second run, with `once` used up, goes
    // through.
    auto* probe = new CProbeOperation([](Platform::Db::Connection&) {}, {}, [&] { TerminateOtherBackends(); });
    // The test keeps its own reference, so `probe` can still be read after the queue has let go of
    // the operation.
    RCPtr::Ptr<CSqlOperation> held(probe);
    db.Operations().Post(held);
    db.Operations().Post(insert(78));
    gate->Open();
    auto done = std::make_shared<Testing::Gate>();
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [done] { done->Open(); })), true);
    ASSERT_TRUE(done->Wait());
    // Hosts 76 and 77 were lost with the transaction, so finding all three shows that the earlier
    // operations were repeated too, not just the probe.
    EXPECT_EQ(Look().Query("SELECT COUNT(*) FROM ACD_Host WHERE HostNumber IN (76, 77, 78)")[0][0].AsInt64(), 3);
    EXPECT_EQ(probe->runs, 2);
    // Prints the text and error of each unexpected report, which a bare check for emptiness would
    // not show.
    for (const auto& e : EventsWithId(0x80040274)) ADD_FAILURE() << e.inserts[0] << ": " << e.inserts[1];
}

} // namespace
} // namespace KELvo::Acd::Tests
