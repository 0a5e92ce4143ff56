// The console's worker: dropping and queueing jobs while one runs, a stop of an idle driver,
// a job that ignores the stop abandoned after exactly the timeout, and what the abandoned
// worker still does.
#include "Components/Configurator/FirstRunConsole/ThreadDriver.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KELvo::FirstRun::CStopRequest;
using KELvo::FirstRun::CThreadDriver;

// What the jobs did, shared with the worker by ownership as the driver asks.
struct Journal {
    std::mutex lock;
    std::vector<std::uint32_t> ran;
    std::thread::id firstThread;
    bool allOnFirstThread = true;
    Testing::Counter started;
    Testing::Counter ended;
    Testing::Gate release;     // a job waits behind it, ignoring stop requests
    bool waitForRelease = true;
    bool honourStop = false;   // a job returns as soon as it sees the stop request

    CThreadDriver::Body Body(const std::shared_ptr<Journal>& self)
    {
        return [self](std::uint32_t job, const CStopRequest& stop) {
            {
                std::lock_guard guard(self->lock);
                if (self->ran.empty())
                    self->firstThread = std::this_thread::get_id();
                else if (self->firstThread != std::this_thread::get_id())
                    self->allOnFirstThread = false;
                self->ran.push_back(job);
            }
            self->started.Add();
            if (self->honourStop)
                Testing::Eventually([&] { return stop.IsSet(); });
            else if (self->waitForRelease)
                self->release.Wait();
            self->ended.Add();
        };
    }
    std::vector<std::uint32_t> Ran()
    {
        std::lock_guard guard(lock);
        return ran;
    }
};

TEST(ThreadDriverTest, AJobStartedWhileOneRunsIsDroppedOrQueuedForTheSameWorker)
{
    auto journal = std::make_shared<Journal>();
    CThreadDriver driver(journal->Body(journal), 1000);
    EXPECT_TRUE(driver.Start(1, false));
    ASSERT_TRUE(journal->started.WaitFor(1));
    EXPECT_TRUE(driver.IsRunning());
    EXPECT_FALSE(driver.Start(2, false));  // dropped
    EXPECT_FALSE(driver.Start(3, true));   // queued
    EXPECT_FALSE(driver.Start(4, true));
    journal->release.Open();
    ASSERT_TRUE(journal->ended.WaitFor(3));
    ASSERT_TRUE(Testing::Eventually([&] { return !driver.IsRunning(); }));
    EXPECT_EQ(journal->Ran(), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_TRUE(journal->allOnFirstThread);

    // Idle again: the next job starts a worker of its own.
    EXPECT_TRUE(driver.Start(5, false));
    ASSERT_TRUE(journal->ended.WaitFor(4));
    EXPECT_TRUE(driver.Stop());
    EXPECT_EQ(journal->Ran(), (std::vector<std::uint32_t>{1, 3, 4, 5}));
}

TEST(ThreadDriverTest, StopsAtOnceWhenIdleAndWhenTheJobHonoursTheRequest)
{
    Testing::VirtualClock clock;  // never moved: a wait on it would not end
    auto journal = std::make_shared<Journal>();
    journal->honourStop = true;
    CThreadDriver driver(journal->Body(journal), 1000, clock);
    EXPECT_TRUE(driver.Stop());
    EXPECT_FALSE(driver.IsRunning());

    ASSERT_TRUE(driver.Start(1, true));
    ASSERT_TRUE(journal->started.WaitFor(1));
    EXPECT_TRUE(driver.Stop());
    EXPECT_EQ(journal->ended.Value(), 1);
    EXPECT_FALSE(driver.IsRunning());
}

TEST(ThreadDriverTest, AJobIgnoringTheStopIsAbandonedAfterExactlyTheTimeoutAndRunsNoFurtherJob)
{
    Testing::VirtualClock clock;
    auto journal = std::make_shared<Journal>();
    auto driver = std::make_unique<CThreadDriver>(journal->Body(journal), 20000, clock);
    ASSERT_TRUE(driver->Start(1, false));
    ASSERT_TRUE(journal->started.WaitFor(1));
    EXPECT_FALSE(driver->Start(2, true));

    std::thread stopper([&] { driver->Stop(); });
    const auto deadline = clock.now() + std::chrono::milliseconds(20000);
    ASSERT_TRUE(clock.waitForSleeperUntil(deadline));
    clock.advance(std::chrono::milliseconds(19999));
    // Short of the timeout the stop goes on waiting.
    ASSERT_TRUE(clock.waitForSleeperUntil(deadline));
    clock.advance(std::chrono::milliseconds(1));
    stopper.join();
    EXPECT_EQ(journal->ended.Value(), 0);

    // The driver is idle at once; another job gets a thread of its own and its own stop.
    journal->waitForRelease = false;
    EXPECT_FALSE(driver->IsRunning());
    ASSERT_TRUE(driver->Start(7, false));
    ASSERT_TRUE(journal->ended.WaitFor(1));
    driver.reset();  // an abandoned worker does not hold its driver

    // The abandoned job ends on its own and the job queued behind it is never run.
    journal->release.Open();
    ASSERT_TRUE(journal->ended.WaitFor(2));
    EXPECT_TRUE(Testing::Eventually([&] { return journal.use_count() == 1; }));
    EXPECT_EQ(journal->Ran(), (std::vector<std::uint32_t>{1, 7}));
}

} // namespace
