// The pool's sizing rules, job handling and shutdown, on pools built by the test with
// settings from a temporary settings store and, where time matters, a virtual clock.
#include "Components/Crew/CrewPool.h"
#include "Components/Crew/tests/CrewTestSupport.h"

#include "Platform/Com/ErrorInfo.h"
#include "Testing/ChildProcess.h"
#include "Testing/VirtualClock.h"

#include <cerrno>
#include <thread>
#include <vector>

using namespace CrewTest;
using KELvo::Crew::CCrewPool;
using KELvo::Crew::CrewSettings;
using KELvo::Crew::ReadCrewSettings;

namespace {

using CrewPool = TempRootTest;

TEST_F(CrewPool, ReserveFollowsTheSourceCountAtEveryBorder)
{
    struct Row {
        std::int32_t sources;
        std::uint32_t reserve;
    };
    const Row rows[] = {{0, 1},  {1, 2},  {4, 2},   {5, 4},   {8, 4},
                        {9, 6},  {64, 6}, {65, 8},  {128, 8}, {129, 10}};
    for (std::uint32_t enabled : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "PoolEnabled " << enabled);
        SetSetting("PoolEnabled", enabled);
        Testing::VirtualClock clock;
        CCrewPool pool(ReadCrewSettings(), clock);

        // The reserve is computed at registration and unregistration; 0 sources is reached
        // by unregistering the one source.
        EXPECT_EQ(pool.RegisterSource(), 0);
        EXPECT_EQ(pool.UnregisterSource(), 1);
        std::int32_t sources = 0;
        for (const Row& row : rows) {
            while (sources < row.sources) {
                EXPECT_EQ(pool.RegisterSource(), 0);
                ++sources;
            }
            EXPECT_EQ(pool.SourceCount(), row.sources);
            EXPECT_EQ(pool.Reserve(), enabled ? row.reserve : 0u) << row.sources << " sources";
        }
        while (sources > 0) {
            EXPECT_EQ(pool.UnregisterSource(), 1);
            --sources;
        }
        EXPECT_EQ(pool.Reserve(), enabled ? 1u : 0u);
        EXPECT_LE(pool.ThreadCount(), 10u);
    }
}

TEST_F(CrewPool, PoolEnabledIsReadAgainAtEachRegistration)
{
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);
    pool.RegisterSource();
    EXPECT_EQ(pool.Reserve(), 2u);
    SetSetting("PoolEnabled", 0);
    pool.RegisterSource();
    EXPECT_EQ(pool.Reserve(), 0u);
    SetSetting("PoolEnabled", 7);
    pool.UnregisterSource();
    EXPECT_EQ(pool.Reserve(), 2u);
    pool.UnregisterSource();
}

// A reading that keeps the last value while the store is unchanged still sees each change
// written by another process (a connection of its own) at the next reading, a change back to
// the first value included.
TEST_F(CrewPool, PoolEnabledReaderSeesAnotherProcesssChangeAtTheNextReading)
{
    SetSetting("PoolEnabled", 1);
    const KELvo::Crew::PoolEnabledReader read;
    EXPECT_EQ(read(), 1u);
    EXPECT_EQ(read(), 1u);
    Testing::ChildProcess child([](int channel) {
        for (std::uint32_t value : {0u, 5u, 1u}) {
            if (Testing::ChildReceive(channel, static_cast<int>(kPatience / 1ms)) < 0)
                return 2;
            Platform::Registry::Key key;
            if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                        .Open(KELvo::Crew::kCrewKeyPath, key) != Platform::ERROR_SUCCESS ||
                key.SetDword("PoolEnabled", value) != Platform::ERROR_SUCCESS)
                return 3;
            if (!Testing::ChildSend(channel, 'w'))
                return 4;
        }
        return 0;
    });
    for (std::uint32_t value : {0u, 5u, 1u}) {
        ASSERT_TRUE(child.Send('w'));
        ASSERT_EQ(child.Receive(), 'w');
        EXPECT_EQ(read(), value);
        EXPECT_EQ(read(), value);
    }
    EXPECT_EQ(child.Join(), 0);
}

// The reading at each registration must follow the key itself, not the key it first found:
// deleted and made again with another value, then deleted for good (the default is written
// back), and a value of another type replaced by the default.
TEST_F(CrewPool, PoolEnabledFollowsItsKeyDeletedAndMadeAgain)
{
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);
    pool.RegisterSource();
    EXPECT_EQ(pool.Reserve(), 2u);
    const auto deleteCrewKey = [] {
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                      .DeleteTree(KELvo::Crew::kCrewKeyPath),
                  Platform::ERROR_SUCCESS);
    };
    struct Step {
        const char* what;
        bool remake;      // the key made again with PoolEnabled 0 after its deletion
        bool textValue;   // PoolEnabled written as a string instead
        std::uint32_t reserve;
        std::uint32_t storedAfter;
    };
    const Step steps[] = {
        {"made again with 0", true, false, 0, 0},
        {"deleted for good", false, false, 2, 1},
        {"a string value", false, true, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.textValue) {
            ASSERT_EQ(CrewKey().SetString("PoolEnabled", "0"), Platform::ERROR_SUCCESS);
        } else {
            deleteCrewKey();
            if (step.remake) SetSetting("PoolEnabled", 0);
        }
        pool.RegisterSource();
        EXPECT_EQ(pool.Reserve(), step.reserve);
        std::uint32_t stored = 99;
        EXPECT_EQ(CrewKey().QueryDword("PoolEnabled", stored), Platform::ERROR_SUCCESS);
        EXPECT_EQ(stored, step.storedAfter);
    }
    for (int i = 0; i < 4; ++i) pool.UnregisterSource();
}

TEST_F(CrewPool, FirstJobStartsAWorkerAndNullFunctionQueuesNothing)
{
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);

    Counter ran;
    errno = 1234;
    EXPECT_EQ(pool.QueueWorkItem(nullptr, &ran), 0);
    EXPECT_EQ(errno, 0) << "callers that read 0 raise nothing";
    EXPECT_EQ(pool.PendingJobs(), 0u);
    EXPECT_EQ(pool.ThreadCount(), 0u);

    // No source and no thread: the job starts the first worker itself.
    EXPECT_EQ(pool.QueueWorkItem(&CountJob, &ran), 1);
    EXPECT_EQ(pool.ThreadCount(), 1u);
    EXPECT_TRUE(ran.WaitFor(1));
}

TEST_F(CrewPool, AStackSizeBelowTheSystemMinimumIsRaisedToIt)
{
    SetSetting("ThreadStackSize", 1);
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);
    Counter ran;
    ASSERT_EQ(pool.QueueWorkItem(&CountJob, &ran), 1);
    EXPECT_EQ(pool.ThreadCount(), 1u) << "the worker was created";
    EXPECT_TRUE(ran.WaitFor(1));
}

std::uint32_t ThrowingJob(void* context)
{
    static_cast<Counter*>(context)->Add();
    throw Platform::ComError(Platform::E_FAIL);
}

std::uint32_t NullJob(void*)
{
    return 0;
}

TEST_F(CrewPool, AJobThatRaisesIsAbandonedAndItsWorkerGoesOn)
{
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);
    Counter thrown, ran;
    ASSERT_EQ(pool.QueueWorkItem(&ThrowingJob, &thrown), 1);
    ASSERT_EQ(pool.QueueWorkItem(&CountJob, &ran), 1);
    EXPECT_TRUE(thrown.WaitFor(1));
    EXPECT_TRUE(ran.WaitFor(1));
    // Neither job was spaced after the first and no watcher runs: the one worker ran both.
    EXPECT_EQ(pool.ThreadCount(), 1u);
    EXPECT_EQ(pool.QueueWorkItem(&NullJob, nullptr), 1) << "a null context is the job's business";
}

TEST_F(CrewPool, OnlyAJobAfterMoreThanThreeQuietMillisecondsStartsAThread)
{
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);
    Gate gate;
    Counter started, finished;
    BlockingJob job{&gate, &started, &finished};

    ASSERT_EQ(pool.QueueWorkItem(&BlockingJob::Run, &job), 1);
    ASSERT_TRUE(started.WaitFor(1));
    EXPECT_EQ(pool.ThreadCount(), 1u);

    struct Step {
        std::chrono::nanoseconds quiet;
        bool spaced;
    };
    const Step steps[] = {
        {0ms, false},
        {3ms, false}, // exactly the threshold is not more than it
        {3ms + 1ns, true},
        {1ms, false},
        {10ms, true},
    };
    std::uint32_t threads = 1;
    for (const Step& step : steps) {
        clock.advance(step.quiet);
        ASSERT_EQ(pool.QueueWorkItem(&BlockingJob::Run, &job), 1);
        if (step.spaced)
            ++threads;
        // Every worker is busy, so a spaced job gets its thread before the call returns.
        EXPECT_EQ(pool.ThreadCount(), threads) << "after " << step.quiet.count() << " ns of quiet";
        ASSERT_TRUE(started.WaitFor(static_cast<int>(threads)));
    }
    gate.Open();
    EXPECT_TRUE(finished.WaitFor(6));
}

TEST_F(CrewPool, MaxThreadsBoundsThePoolAndWaitingJobsRunLater)
{
    SetSetting("MaxThreads", 2);
    Testing::VirtualClock clock;
    const CrewSettings settings = ReadCrewSettings();
    ASSERT_EQ(settings.maxThreads, 2u);
    CCrewPool pool(settings, clock);
    pool.RegisterSource();

    Gate gate;
    Counter started, finished;
    std::mutex lock;
    int running = 0, mostRunning = 0;
    BlockingJob job{&gate, &started, &finished, &lock, &running, &mostRunning};
    for (int i = 0; i < 5; ++i) {
        clock.advance(4ms); // every job spaced: each asks for a thread of its own
        ASSERT_EQ(pool.QueueWorkItem(&BlockingJob::Run, &job), 1);
        EXPECT_LE(pool.ThreadCount(), 2u);
    }
    // The watcher tries to add threads while none is idle, and cannot.
    for (std::uint64_t checks = 1; checks <= 3; ++checks) {
        clock.advance(std::chrono::milliseconds(settings.analyzeTimeout));
        ASSERT_TRUE(pool.WaitFor([&] { return pool.WatcherChecks() >= checks; }, kPatience));
    }
    ASSERT_TRUE(started.WaitFor(2));
    EXPECT_EQ(pool.ThreadCount(), 2u);
    EXPECT_EQ(started.Value(), 2);
    EXPECT_EQ(pool.PendingJobs(), 3u);

    gate.Open();
    EXPECT_TRUE(finished.WaitFor(5));
    EXPECT_EQ(mostRunning, 2);
    EXPECT_EQ(pool.ThreadCount(), 2u);
    pool.UnregisterSource();
}

TEST_F(CrewPool, IdleWorkersRetireDownToTheReserveAndTheLastIdleOneStays)
{
    SetSetting("ThreadIdleTimeout", 40);
    SetSetting("AnalyzeTimeout", 5);
    CCrewPool pool(ReadCrewSettings(), Platform::Sync::SteadyClock::instance());

    // One source: a reserve of 2, and a watcher that adds threads while none is idle.
    pool.RegisterSource();
    Gate gate;
    Counter started, finished;
    BlockingJob job{&gate, &started, &finished};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pool.QueueWorkItem(&BlockingJob::Run, &job), 1);
    ASSERT_TRUE(started.WaitFor(3));
    ASSERT_TRUE(pool.WaitFor([&] { return pool.ThreadCount() >= 4; }, kPatience));
    gate.Open();
    ASSERT_TRUE(finished.WaitFor(3));

    // Idle workers above the reserve retire; the reserve stays through further time-outs.
    ASSERT_TRUE(pool.WaitFor([&] { return pool.ThreadCount() == 2; }, kPatience));
    std::uint64_t timeouts = pool.IdleTimeouts();
    ASSERT_TRUE(pool.WaitFor([&] { return pool.IdleTimeouts() >= timeouts + 4; }, kPatience));
    EXPECT_EQ(pool.ThreadCount(), 2u);

    // Without sources the reserve is 1, but the last idle worker never retires on time-out.
    pool.UnregisterSource();
    ASSERT_TRUE(pool.WaitFor([&] { return pool.ThreadCount() == 1; }, kPatience));
    timeouts = pool.IdleTimeouts();
    ASSERT_TRUE(pool.WaitFor([&] { return pool.IdleTimeouts() >= timeouts + 3; }, kPatience));
    EXPECT_EQ(pool.ThreadCount(), 1u);

    Counter ran;
    ASSERT_EQ(pool.QueueWorkItem(&CountJob, &ran), 1);
    EXPECT_TRUE(ran.WaitFor(1));
}

TEST_F(CrewPool, WatcherEndsWithTheLastSourceAndANewOneStartsWithTheNext)
{
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);

    pool.RegisterSource();
    pool.RegisterSource();
    EXPECT_EQ(pool.WatcherThreads(), 1u);
    pool.UnregisterSource();
    EXPECT_EQ(pool.WatcherThreads(), 1u) << "a source is still registered";
    // Told to stop, the watcher ends without waiting out its period.
    pool.UnregisterSource();
    ASSERT_TRUE(pool.WaitFor([&] { return pool.WatcherThreads() == 0; }, kPatience));

    // A quick stop and start never leaves two watchers, nor a watcher that missed its stop.
    for (int i = 0; i < 20; ++i) {
        pool.RegisterSource();
        pool.UnregisterSource();
    }
    ASSERT_TRUE(pool.WaitFor([&] { return pool.WatcherThreads() == 0; }, kPatience));

    pool.RegisterSource();
    EXPECT_EQ(pool.WatcherThreads(), 1u);
    const std::uint64_t checks = pool.WatcherChecks();
    clock.advance(500ms);
    EXPECT_TRUE(pool.WaitFor([&] { return pool.WatcherChecks() > checks; }, kPatience));
    pool.UnregisterSource();
    ASSERT_TRUE(pool.WaitFor([&] { return pool.WatcherThreads() == 0; }, kPatience));
}

TEST_F(CrewPool, ShutdownDropsJobsNotYetTakenAndEndsEveryThread)
{
    SetSetting("MaxThreads", 1);
    Testing::VirtualClock clock;
    CCrewPool pool(ReadCrewSettings(), clock);
    pool.RegisterSource();

    Gate gate;
    Counter started, finished, late;
    BlockingJob job{&gate, &started, &finished};
    ASSERT_EQ(pool.QueueWorkItem(&BlockingJob::Run, &job), 1);
    ASSERT_TRUE(started.WaitFor(1));
    ASSERT_EQ(pool.QueueWorkItem(&CountJob, &late), 1);
    ASSERT_EQ(pool.QueueWorkItem(&CountJob, &late), 1);
    EXPECT_EQ(pool.PendingJobs(), 2u);

    bool ended = false;
    std::thread unload([&] { ended = pool.Shutdown(kPatience); });
    ASSERT_TRUE(pool.WaitFor([&] { return pool.PendingJobs() == 0; }, kPatience));
    // The running job finishes; the dropped ones are never called.
    gate.Open();
    unload.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(finished.Value(), 1);
    EXPECT_EQ(late.Value(), 0);
    EXPECT_EQ(pool.ThreadCount(), 0u);
    EXPECT_EQ(pool.WatcherThreads(), 0u);

    // A pool that has shut down refuses jobs and keeps none of them.
    errno = 0;
    EXPECT_EQ(pool.QueueWorkItem(&CountJob, &late), 0);
    EXPECT_EQ(errno, 6) << "ERROR_INVALID_HANDLE";
    EXPECT_EQ(pool.PendingJobs(), 0u);
    // Nor can a first source start a watcher any more.
    EXPECT_EQ(pool.UnregisterSource(), 1);
    EXPECT_THROW(pool.RegisterSource(), Platform::ComError);
}

} // namespace
