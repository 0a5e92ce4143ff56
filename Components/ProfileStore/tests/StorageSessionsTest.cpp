// The database object's life and its session pool on both backends: creation and its
// failures, the session limit with its bounded waits, sequence numbers and the report of
// finished transactions.
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/ProfileStore/tests/StorageFixture.h"
#include "Platform/Registry/Key.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;

// Waits in these tests run on a virtual clock that the test moves by hand, so a timeout of many
// seconds costs no real time.
class StorageSessions : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        SetPropertyDatabaseClock(&clock_);
        // The settings state is one object shared by the tests, so reports and guard counts left
        // by an earlier test would spoil the exact counts compared below.
        auto& state = FakeSettingsState::Instance();
        state.reports.clear();
        state.guardsStarted = state.guardsStopped = 0;
    }
    Testing::VirtualClock clock_;
};

// What finished transactions reported, in order.
std::mutex g_completedLock;
// Pairs of sequence number and whether the transaction committed. Read and write it only under
// g_completedLock.
std::vector<std::pair<std::uint64_t, bool>> g_completed;
std::atomic<bool> g_completionTakesSession{false};
std::atomic<int> g_sessionsTakenInCompletion{0};
// The function is noexcept, so a failure to get a session must be swallowed here, or the process
// would terminate. Such a failure shows up as a missing count in g_sessionsTakenInCompletion.
void RecordCompletion(std::uint64_t sequence, bool committed) noexcept
{
    if (g_completionTakesSession) {
        // Only possible when the finished transaction's session is back in the pool.
        try {
            // The holder gives its session back at the end of the try block, before the lock below
            // is taken, so no thread waits for a session while holding the lock.
            CDbSessionHolder again;
            ++g_sessionsTakenInCompletion;
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> g(g_completedLock);
    g_completed.emplace_back(sequence, committed);
}

// The inner scope matters: the guard stops only when the last reference is gone, so its stop count
// is checked after the closing brace. With no reference left, Instance() raises E_OUTOFMEMORY and
// does not create a new object.
TEST_P(StorageSessions, CreationStartsTheGuardAndKeepsOneSessionReady)
{
    {
        CPropertyDatabaseRef db;
        EXPECT_EQ(db->ConnectionError(), S_OK);
        EXPECT_EQ(db->SessionsCreated(), 1);
        EXPECT_EQ(FakeSettingsState::Instance().guardsStarted, 1);
        CPropertyDatabaseRef second;
        EXPECT_EQ(&*second, &*db) << "one object per process";
    }
    EXPECT_EQ(FakeSettingsState::Instance().guardsStopped, 1);
    EXPECT_TRUE(FakeSettingsState::Instance().reports.empty());
    EXPECT_EQ(RaisedBy([] { CPropertyDatabase::Instance(); }).hr, E_OUTOFMEMORY);
}

TEST_P(StorageSessions, HoldersDrawConsecutiveSequenceNumbers)
{
    CPropertyDatabaseRef db;
    std::uint64_t first = 0;
    {
        CDbSessionHolder h;
        first = h.Sequence();
    }
    // The first holder is gone by now, so this one gets the same session under a new number.
    // Numbers belong to holders, not to sessions.
    CDbSessionHolder next;
    EXPECT_EQ(next.Sequence(), first + 1);
    EXPECT_EQ(next.SequenceLow(), static_cast<std::uint32_t>(first + 1));
    // The high half stays 0 while the 64-bit number is below 2^32.
    EXPECT_EQ(next.SequenceHigh(), 0u);
    EXPECT_EQ(db->SessionsCreated(), 1) << "an idle session is reused";
}

TEST_P(StorageSessions, ALimitOfOneSerialisesTwoHolders)
{
    FakeSettingsState::Instance().sessionLimit = 1;
    CPropertyDatabaseRef db;
    auto first = std::make_unique<CDbSessionHolder>();
    std::promise<std::uint64_t> gotIt;
    std::thread second([&] {
        CDbSessionHolder h;
        gotIt.set_value(h.Sequence());
    });
    // Releasing the first session before the second thread is asleep on the clock would let that
    // thread find an idle session, and the wait would go untested.
    ASSERT_TRUE(clock_.waitForSleepers(1)) << "the second holder waits";
    const std::uint64_t firstSequence = first->Sequence();
    // Returning the only session wakes the waiter; the clock is never advanced, so the wait cannot
    // have ended by timeout.
    first.reset();
    auto result = gotIt.get_future();
    ASSERT_EQ(result.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_GT(result.get(), firstSequence);
    second.join();
    EXPECT_EQ(db->SessionsCreated(), 1);
}

TEST_P(StorageSessions, WaitsForASessionAreBounded)
{
    FakeSettingsState::Instance().sessionLimit = 1;
    CPropertyDatabaseRef db;
    CDbSessionHolder held;

    // The holder's own thread asking again is refused at once: it would wait for itself.
    const Raised nested = RaisedBy([] { CDbTransaction t; });
    EXPECT_EQ(nested.hr, kSessionWaitFailed);
    EXPECT_NE(nested.description.find("1"), std::string::npos) << nested.description;

    // Another thread waits 30 s on the clock, then gives up.
    std::promise<Raised> outcome;
    // RaisedBy turns the error into a value inside the thread, because an exception leaving a
    // thread function would terminate the process.
    std::thread waiter([&] { outcome.set_value(RaisedBy([] { CDbSessionHolder h; })); });
    ASSERT_TRUE(clock_.waitForSleepers(1));
    // The count is taken before the clock moves. One more sleep after the advance proves that the
    // waiter woke at 29 s, found time left and went back to sleep.
    const std::uint64_t sleeps = clock_.sleepsBegun();
    clock_.advance(kSessionWait - std::chrono::seconds(1));
    ASSERT_TRUE(clock_.waitForSleepsBegun(sleeps + 1)) << "still waiting short of 30 s";
    // This makes 29 + 1 = 30 s in total, the point where the waiter gives up with
    // kSessionWaitFailed.
    clock_.advance(std::chrono::seconds(1));
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(Testing::kPatience), std::future_status::ready);
    const Raised timedOut = result.get();
    EXPECT_EQ(timedOut.hr, kSessionWaitFailed);
    EXPECT_NE(timedOut.description.find("Connections"), std::string::npos) << timedOut.description;
    waiter.join();
}

TEST_P(StorageSessions, NoLimitMakesASessionWheneverNoneIsIdle)
{
    // Zero and negative limits both mean no limit, and SessionLimit() reports either as 0. The
    // reference ends with each pass, so the next pass creates a database that reads the new
    // setting.
    for (std::int32_t limit : {0, -3}) {
        SCOPED_TRACE(limit);
        FakeSettingsState::Instance().sessionLimit = limit;
        CPropertyDatabaseRef db;
        EXPECT_EQ(db->SessionLimit(), 0);
        // The first holder takes the session made at creation, the other two find none idle and
        // get new ones: 1 + 2 = 3.
        CDbSessionHolder a, b, c;
        EXPECT_EQ(db->SessionsCreated(), 3);
    }
}

TEST_P(StorageSessions, FinishedTransactionsAreReportedWithTheirSessionBack)
{
    FakeSettingsState::Instance().sessionLimit = 1;
    {
        std::lock_guard<std::mutex> g(g_completedLock);
        g_completed.clear();
    }
    // With a limit of one, the callback can take a session only if the finished transaction has
    // already returned its own. A report sent earlier would leave the count below 3.
    g_completionTakesSession = true;
    g_sessionsTakenInCompletion = 0;
    SetOperationCompletion(&RecordCompletion);
    CPropertyDatabaseRef db;
    std::vector<std::pair<std::uint64_t, bool>> expected;
    {
        CDbTransaction t;
        t.Commit();
        // The expected number is read from the transaction and not counted up, because each holder
        // taken in the callback draws a sequence number too. Sequence() still answers after
        // Commit().
        expected.emplace_back(t.Sequence(), true);
        EXPECT_TRUE(t.Finished());
    }
    {
        CDbTransaction t;
        t.Abort();
        expected.emplace_back(t.Sequence(), false);
    }
    {
        CDbTransaction t;
        // Noted before the scope ends, since the destructor is what reports this transaction, as
        // not committed.
        expected.emplace_back(t.Sequence(), false); // dropped unfinished
    }
    {
        CDbSessionHolder plain; // not a transaction: nothing to report
    }
    g_completionTakesSession = false;
    std::lock_guard<std::mutex> g(g_completedLock);
    EXPECT_EQ(g_completed, expected);
    EXPECT_EQ(g_sessionsTakenInCompletion, 3);
}

TEST_P(StorageSessions, AFailedConnectionIsKeptAndReportedOncePerCreation)
{
    FakeSettingsState::Instance().connectString = [] { return std::string("sqlite:/nonexistent/kelvo/dir/p.db"); };
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Both references end with the pass, so the second pass creates the database afresh and
        // adds a second report. The reference named again shares the failed object and adds none.
        CPropertyDatabaseRef db;
        EXPECT_EQ(db->ConnectionError(), E_FAIL);
        CPropertyDatabaseRef again;
        EXPECT_EQ(again->ConnectionError(), E_FAIL);
        EXPECT_EQ(FakeSettingsState::Instance().reports.size(), static_cast<std::size_t>(attempt))
            << "one report per creation, none per later reference";
    }
    EXPECT_EQ(FakeSettingsState::Instance().reports.front().first, E_FAIL);
    EXPECT_FALSE(FakeSettingsState::Instance().reports.front().second.empty());
    // The guard is not started when the connection fails.
    EXPECT_EQ(FakeSettingsState::Instance().guardsStarted, 0);
}

TEST_P(StorageSessions, AMissingConnectStringFailsCreationWithTheAssertionText)
{
    // This uses the real reader, whose failure text must arrive in the report word for word.
    // Changing the assertion in ReadConnectString breaks this comparison.
    FakeSettingsState::Instance().connectString = [] { return ReadConnectString(); };
    CPropertyDatabaseRef db;
    EXPECT_EQ(db->ConnectionError(), E_FAIL);
    ASSERT_EQ(FakeSettingsState::Instance().reports.size(), 1u);
    EXPECT_EQ(FakeSettingsState::Instance().reports[0].second,
              u"Assertion failed - m_regConnectStringReader.GetStringValue( CONNECT_STRING, connectString )");
}

// Writers on several sessions creating the same new group, folder and properties at once
// meet in the database: every write succeeds and each name ends up one property.
TEST_P(StorageSessions, ConcurrentWritersOfNewPropertiesAllSucceed)
{
    CPropertyDatabaseRef db;
    constexpr int kThreads = 4, kNames = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
        // The writer's number is captured by value, because the loop changes w while the threads
        // run.
        writers.emplace_back([&, w] {
            for (int n = 0; n < kNames; ++n) {
                const Raised r = RaisedBy([&] {
                    CDbTransaction t;
                    Variant value(std::int32_t{w});
                    // Names run from p0 to p9; the single digit added to '0' allows at most ten
                    // names. The threads write different values, and which one stays is left open.
                    db->WriteProperty(t, u"Race", u"Folder", Bstr(u"p" + std::u16string(1, char16_t(u'0' + n))), value);
                    t.Commit();
                });
                if (r.hr != S_OK) {
                    ADD_FAILURE() << r.description;
                    ++failures;
                }
            }
        });
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    // 4 writers with 10 names make 40 writes, yet only 10 catalogue rows, 10 number rows and 1
    // group may remain.
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_Properties")[0][0].AsInt64(), kNames);
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_LongProperties")[0][0].AsInt64(), kNames);
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_Groups")[0][0].AsInt64(), 1);
}

KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(StorageSessions);

TEST(StorageConnectString, IsReadFromTheConfigurationKey)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kConnectStringKeyPath, key), Reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(kConnectStringValueName, "sqlite:/var/lib/kelvo/config.db"), Reg::ERROR_SUCCESS);
    EXPECT_EQ(ReadConnectString(), "sqlite:/var/lib/kelvo/config.db");
    // 1024 characters is one more than the longest accepted string, so the reader must fail and
    // not return a shortened one.
    ASSERT_EQ(key.SetString(kConnectStringValueName, std::string(1024, 'x')), Reg::ERROR_SUCCESS);
    EXPECT_EQ(RaisedBy([] { ReadConnectString(); }).hr, E_FAIL) << "longer than 1023 characters";
}

} // namespace
} // namespace KELvo::ProfileStore::Tests
