#include "Components/Crew/SerialTaskQueue.h"

#include "Components/Crew/CrewPool.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using KELvo::CSerialTaskQueue;
using KELvo::CTask;
using Testing::Gate;
using Testing::kPatience;

namespace {

// What the tasks did, in order, and a way to wait for an entry.
class Log {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> g(m_);
        entries_.push_back(entry);
        cv_.notify_all();
    }
    bool WaitFor(const std::string& entry)
    {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, kPatience, [&] { return Has(entry); });
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> g(m_);
        return entries_;
    }

private:
    bool Has(const std::string& entry) const
    {
        for (const std::string& e : entries_)
            if (e == entry)
                return true;
        return false;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
};

// Logs "run <name>" and "del <name>"; optionally waits for a gate, raises, or runs a
// piece of code of the test while it runs.
class LoggingTask : public CTask {
public:
    LoggingTask(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~LoggingTask() override
    {
        if (destroyGate_)
            destroyGate_->Wait();
        log_.Add("del " + name_);
    }

    LoggingTask* WaitingFor(Gate& gate)
    {
        gate_ = &gate;
        return this;
    }
    LoggingTask* DestroyedAfter(Gate& gate)
    {
        destroyGate_ = &gate;
        return this;
    }
    LoggingTask* Raising()
    {
        raise_ = true;
        return this;
    }
    LoggingTask* Doing(std::function<void()> action)
    {
        action_ = std::move(action);
        return this;
    }

    void Run() override
    {
        log_.Add("run " + name_);
        if (action_)
            action_();
        if (gate_) {
            gate_->Wait();
            log_.Add("end " + name_);
        }
        if (raise_)
            throw Platform::ComError(Platform::E_FAIL, "task failed");
    }

private:
    Log& log_;
    std::string name_;
    Gate* gate_ = nullptr;
    Gate* destroyGate_ = nullptr;
    bool raise_ = false;
    std::function<void()> action_;
};

class SerialTaskQueue : public Testing::TempStateRootTest {
protected:
    void SetUp() override { BuildPool(); }
    // A pool of the given size in place of the default one.
    void BuildPool(std::uint32_t maxThreads = KELvo::Crew::kDefaultMaxThreads)
    {
        KELvo::Crew::InstallProcessPool(nullptr);
        pool_.reset();
        KELvo::Crew::CrewSettings settings = KELvo::Crew::ReadCrewSettings();
        settings.maxThreads = maxThreads;
        pool_ = std::make_unique<KELvo::Crew::CCrewPool>(settings, Platform::Sync::SteadyClock::instance());
        KELvo::Crew::InstallProcessPool(pool_.get());
    }
    void TearDown() override
    {
        KELvo::Crew::InstallProcessPool(nullptr);
        pool_.reset();
    }

    std::unique_ptr<KELvo::Crew::CCrewPool> pool_;
};

TEST_F(SerialTaskQueue, TasksRunInPostingOrderAndEachGoesAfterTheNextIsTaken)
{
    Log log;
    Gate gate;
    {
        CSerialTaskQueue queue;
        queue.Post(nullptr); // changes nothing
        queue.Post((new LoggingTask(log, "A"))->WaitingFor(gate));
        ASSERT_TRUE(log.WaitFor("run A"));
        queue.Post(new LoggingTask(log, "B"));
        queue.Post(nullptr);
        queue.Post(new LoggingTask(log, "C"));
        gate.Open();
        ASSERT_TRUE(log.WaitFor("del C"));
    }
    const std::vector<std::string> expected = {"run A", "end A", "del A", "run B", "del B", "run C", "del C"};
    EXPECT_EQ(log.Entries(), expected);
}

// Many posters at once: every poster's tasks run in its order and never two at a time.
TEST_F(SerialTaskQueue, TasksOfOneQueueNeverOverlap)
{
    constexpr int kPosters = 4;
    constexpr int kTasks = 200;
    struct Shared {
        std::atomic<int> running{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> done{0};
        std::mutex m;
        std::vector<int> lastSeen = std::vector<int>(kPosters, -1);
        int outOfOrder = 0;
    } shared;
    class OrderTask : public CTask {
    public:
        OrderTask(Shared& s, int poster, int seq) : s_(s), poster_(poster), seq_(seq) {}
        void Run() override
        {
            if (s_.running.fetch_add(1) != 0)
                ++s_.overlaps;
            {
                std::lock_guard<std::mutex> g(s_.m);
                if (s_.lastSeen[poster_] != seq_ - 1)
                    ++s_.outOfOrder;
                s_.lastSeen[poster_] = seq_;
            }
            s_.running.fetch_sub(1);
            ++s_.done;
        }

    private:
        Shared& s_;
        int poster_, seq_;
    };

    Log log;
    {
        CSerialTaskQueue queue;
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < kTasks; ++i)
                    queue.Post(new OrderTask(shared, p, i));
            });
        for (std::thread& t : posters)
            t.join();
        queue.Post(new LoggingTask(log, "last"));
        ASSERT_TRUE(log.WaitFor("del last"));
    }
    EXPECT_EQ(shared.done.load(), kPosters * kTasks);
    EXPECT_EQ(shared.overlaps.load(), 0);
    EXPECT_EQ(shared.outOfOrder, 0);
}

TEST_F(SerialTaskQueue, ATaskPostingToItsOwnQueueRunsItsTaskLaterInTheSameDrain)
{
    Log log;
    Gate gate;
    std::vector<std::thread::id> threads(3);
    CSerialTaskQueue queue;
    queue.Post((new LoggingTask(log, "A"))
                   ->Doing([&] {
                       threads[0] = std::this_thread::get_id();
                       gate.Wait(); // B is posted meanwhile
                       queue.Post((new LoggingTask(log, "X"))->Doing([&] { threads[2] = std::this_thread::get_id(); }));
                   }));
    ASSERT_TRUE(log.WaitFor("run A"));
    queue.Post((new LoggingTask(log, "B"))->Doing([&] { threads[1] = std::this_thread::get_id(); }));
    gate.Open();
    ASSERT_TRUE(log.WaitFor("del X"));
    const std::vector<std::string> expected = {"run A", "del A", "run B", "del B", "run X", "del X"};
    EXPECT_EQ(log.Entries(), expected);
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]) << "one drain ran them all";
}

TEST_F(SerialTaskQueue, AnErrorInsideATaskIsDroppedAndTheTasksBehindItRun)
{
    Log log;
    CSerialTaskQueue queue;
    queue.Post((new LoggingTask(log, "A"))->Raising());
    queue.Post(new LoggingTask(log, "B"));
    ASSERT_TRUE(log.WaitFor("del B"));
    const std::vector<std::string> expected = {"run A", "del A", "run B", "del B"};
    EXPECT_EQ(log.Entries(), expected);
}

// A task whose destructor raises: the error is dropped where the queue destroys it.
class RaisingOnDestroy : public CTask {
public:
    explicit RaisingOnDestroy(Log& log) : log_(log) {}
    ~RaisingOnDestroy() noexcept(false) override
    {
        log_.Add("del R");
        throw Platform::ComError(Platform::E_FAIL, "destroy failed");
    }
    void Run() override { log_.Add("run R"); }

private:
    Log& log_;
};

TEST_F(SerialTaskQueue, DestructionDiscardsPendingTasksAndWaitsForTheRunningOne)
{
    Log log;
    Gate gate;
    auto queue = std::make_unique<CSerialTaskQueue>();
    queue->Post((new LoggingTask(log, "A"))->WaitingFor(gate));
    ASSERT_TRUE(log.WaitFor("run A"));
    queue->Post(new LoggingTask(log, "B"));
    queue->Post(new RaisingOnDestroy(log));
    queue->Post(new LoggingTask(log, "C"));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        queue.reset();
        destroyed = true;
    });
    // The pending tasks go at once, while A still runs and the destructor waits for it.
    ASSERT_TRUE(log.WaitFor("del C"));
    EXPECT_FALSE(destroyed.load());
    gate.Open();
    destroyer.join();
    ASSERT_TRUE(log.WaitFor("del A"));
    const std::vector<std::string> expected = {"run A", "del B", "del R", "del C", "end A", "del A"};
    EXPECT_EQ(log.Entries(), expected) << "pending tasks never run; A completes first";
}

// Were the running task's slot discarded too, the post of C would start a second drain
// beside the running one. With a single pool thread that drain is still waiting when the
// queue is destroyed (the last task is destroyed after its drain let go of the queue), and
// would then run on a queue that is gone.
TEST_F(SerialTaskQueue, DiscardPendingLeavesTheRunningTaskAndLaterPostsRunAfterIt)
{
    BuildPool(1);
    Log log;
    Gate gate, queueGone;
    auto queue = std::make_unique<CSerialTaskQueue>();
    queue->Post((new LoggingTask(log, "A"))->WaitingFor(gate));
    ASSERT_TRUE(log.WaitFor("run A"));
    queue->Post(new LoggingTask(log, "B"));
    queue->DiscardPending();
    queue->Post((new LoggingTask(log, "C"))->DestroyedAfter(queueGone));
    gate.Open();
    ASSERT_TRUE(log.WaitFor("run C"));
    queue.reset();
    log.Add("queue gone");
    queueGone.Open();
    ASSERT_TRUE(log.WaitFor("del C"));
    // Whatever the pool thread had still queued has run once this job runs.
    KELvo::QueueJob(new LoggingTask(log, "J"));
    ASSERT_TRUE(log.WaitFor("del J"));
    const std::vector<std::string> expected = {"run A", "del B",      "end A", "del A", "run C",
                                               "queue gone", "del C", "run J", "del J"};
    EXPECT_EQ(log.Entries(), expected);
}

TEST_F(SerialTaskQueue, AJobRunsOnceAndIsThenDestroyed)
{
    Log log;
    KELvo::QueueJob(new LoggingTask(log, "J"));
    KELvo::QueueJob((new LoggingTask(log, "K"))->Raising());
    KELvo::QueueJob(nullptr);
    ASSERT_TRUE(log.WaitFor("del J"));
    ASSERT_TRUE(log.WaitFor("del K"));
    int runs = 0;
    for (const std::string& e : log.Entries())
        runs += e == "run J";
    EXPECT_EQ(runs, 1);
}

TEST_F(SerialTaskQueue, WhatThePoolRefusesIsRaisedAndNothingIsLost)
{
    Log log;
    {
        CSerialTaskQueue queue;
        // The pool goes away under the queue, as when its library is being unloaded.
        KELvo::Crew::InstallProcessPool(nullptr);

        try {
            KELvo::QueueJob(new LoggingTask(log, "J"));
            ADD_FAILURE() << "a refused job raises";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.Error()), 0x80070006u);
        }
        EXPECT_EQ(log.Entries(), std::vector<std::string>{"del J"}) << "destroyed at once, never run";

        try {
            queue.Post(new LoggingTask(log, "P"));
            ADD_FAILURE() << "a refused drain raises";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.Error()), 0x80070006u);
        }
        KELvo::Crew::InstallProcessPool(pool_.get());
        // The refused task waits in the queue; a later post finds it and starts no drain.
        queue.Post(new LoggingTask(log, "Q"));
    }
    // Destruction did not wait for a drain that never came, and dropped both tasks.
    const std::vector<std::string> expected = {"del J", "del P", "del Q"};
    EXPECT_EQ(log.Entries(), expected);
}

} // namespace
