#include "Platform/Sync/WorkerPool.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using Platform::Sync::WorkerPool;
using Testing::Counter;
using Testing::Gate;
using Testing::kPatience;

namespace {

// Counts the items running at once and the most seen, each item held behind the gate.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    Counter started;
    Gate release;

    std::function<void()> Item()
    {
        return [this] {
            const int n = ++now;
            for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
            }
            started.Add();
            release.Wait();
            --now;
        };
    }
};

// Work whose destruction is seen, to tell a refused or dropped item (destroyed unrun)
// from one that ran.
struct Tracked {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::atomic<int> runs{0};

    std::function<void()> Item()
    {
        return [this, t = token] { ++runs; };
    }
    // Only the test's own copy is left: every queued copy was destroyed.
    bool AllLetGo() const { return token.use_count() == 1; }
};

TEST(WorkerPool, RunsEveryItemOnNoMoreThreadsThanItsLimit)
{
    WorkerPool pool(2, 16);
    Concurrency c;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pool.Submit(c.Item()));
    ASSERT_TRUE(c.started.WaitFor(2));
    EXPECT_FALSE(pool.WaitIdle(std::chrono::milliseconds(0)));
    c.release.Open();
    ASSERT_TRUE(pool.WaitIdle(kPatience));
    EXPECT_EQ(c.started.Value(), 5);
    EXPECT_EQ(c.most.load(), 2);
    EXPECT_EQ(pool.Completed(), 5u);
}

TEST(WorkerPool, RefusesWorkBeyondTheQueueLimitAndLetsGoOfIt)
{
    WorkerPool pool(1, 2);
    Concurrency blocker;
    ASSERT_TRUE(pool.Submit(blocker.Item()));
    ASSERT_TRUE(blocker.started.WaitFor(1)); // the one thread is busy, the queue empty

    Tracked queued, refused;
    EXPECT_TRUE(pool.Submit(queued.Item()));
    EXPECT_TRUE(pool.Submit(queued.Item()));
    EXPECT_FALSE(pool.Submit(refused.Item()));
    EXPECT_TRUE(refused.AllLetGo());

    blocker.release.Open();
    ASSERT_TRUE(pool.WaitIdle(kPatience));
    EXPECT_EQ(queued.runs.load(), 2);
    EXPECT_EQ(refused.runs.load(), 0);
    EXPECT_TRUE(queued.AllLetGo());
    // Room again once the queue has drained.
    EXPECT_TRUE(pool.Submit(refused.Item()));
    ASSERT_TRUE(pool.WaitIdle(kPatience));
    EXPECT_EQ(refused.runs.load(), 1);
}

TEST(WorkerPool, StopWaitsForRunningItemsDropsQueuedOnesAndRefusesMore)
{
    auto pool = std::make_unique<WorkerPool>(1, 8);
    Concurrency blocker;
    std::atomic<bool> blockerEnded{false};
    ASSERT_TRUE(pool->Submit([&] {
        blocker.Item()();
        blockerEnded = true;
    }));
    ASSERT_TRUE(blocker.started.WaitFor(1));
    // The queued item opens the gate when it is destroyed: then Stop has begun.
    struct OpensWhenDestroyed {
        Gate& gate;
        ~OpensWhenDestroyed() { gate.Open(); }
    };
    Gate dropped;
    std::atomic<int> queuedRuns{0};
    ASSERT_TRUE(pool->Submit([&queuedRuns, d = std::shared_ptr<OpensWhenDestroyed>(new OpensWhenDestroyed{dropped})] { ++queuedRuns; }));

    Gate stopped;
    std::thread stopper([&] {
        pool->Stop();
        stopped.Open();
    });
    ASSERT_TRUE(dropped.Wait());
    EXPECT_EQ(queuedRuns.load(), 0);
    // Stop cannot return while the running item is held.
    EXPECT_FALSE(stopped.Wait(std::chrono::milliseconds(0)));
    blocker.release.Open();
    ASSERT_TRUE(stopped.Wait());
    stopper.join();

    EXPECT_TRUE(blockerEnded.load());
    EXPECT_EQ(queuedRuns.load(), 0);
    Tracked late;
    EXPECT_FALSE(pool->Submit(late.Item()));
    EXPECT_TRUE(late.AllLetGo());
    pool->Stop(); // a second stop does nothing
}

TEST(WorkerPool, AnItemThatThrowsDoesNotEndItsWorker)
{
    WorkerPool pool(1, 8);
    Tracked after;
    ASSERT_TRUE(pool.Submit([] { throw std::runtime_error("item failed"); }));
    ASSERT_TRUE(pool.Submit(after.Item()));
    ASSERT_TRUE(pool.WaitIdle(kPatience));
    EXPECT_EQ(after.runs.load(), 1);
    EXPECT_EQ(pool.Completed(), 2u);
}

} // namespace
