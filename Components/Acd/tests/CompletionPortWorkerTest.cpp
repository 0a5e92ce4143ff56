// The completion-port worker: every task posted before the stop runs, in order, and a stop
// asked for by one of its own tasks does not wait for itself.
#include "Components/Acd/QueueEngine/CompletionPortWorker.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace KELvo::Acd;

class CallTask : public KELvo::CTask {
public:
    explicit CallTask(std::function<void()> call) : m_call(std::move(call)) {}
    void Run() override { m_call(); }

private:
    std::function<void()> m_call;
};

TEST(CompletionPortWorkerTest, RunsEveryPostedTaskInOrderBeforeItStops)
{
    std::mutex lock;
    std::vector<int> ran;
    Testing::Gate hold;
    {
        CCompletionPortWorker worker;
        worker.PostToWorker(new CallTask([&] { hold.Wait(); }));
        for (int i = 0; i < 100; ++i)
            worker.PostToWorker(new CallTask([&, i] {
                std::lock_guard<std::mutex> g(lock);
                ran.push_back(i);
            }));
        hold.Open();
    } // the stop waits behind the hundred tasks
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[i], i);
}

TEST(CompletionPortWorkerTest, AStopOnTheWorkerItselfDoesNotWait)
{
    auto worker = std::make_unique<CCompletionPortWorker>();
    Testing::Counter after;
    Testing::Gate go, stopped;
    worker->PostToWorker(new CallTask([&] {
        go.Wait();
        worker.reset(); // the worker's own task ends it
        stopped.Open();
    }));
    // Posted before the stop: it still runs.
    worker->PostToWorker(new CallTask([&] { after.Add(); }));
    go.Open();
    ASSERT_TRUE(stopped.Wait());
    EXPECT_TRUE(after.WaitFor(1));
}

} // namespace
