// Timer queue semantics, driven by a virtual clock.
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Sync/TimerQueue.h"
#include "Testing/VirtualClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace Platform;
using namespace Platform::Sync;
using std::chrono::milliseconds;

namespace {

// Time moves when a test moves the virtual clock, so due times can be checked to the millisecond,
// while the callbacks still run on another thread than the test's.
class TimerQueueTest : public ::testing::Test {
protected:
    // Moves the clock and lets every callback that became due run.
    void Advance(int ms)
    {
        // Not for use while a callback is held at a gate: WaitIdle would wait for that callback.
        // Such tests call clock.advance directly and wait for an event that the callback sets.
        clock.advance(milliseconds(ms));
        ASSERT_TRUE(queue->WaitIdle());
    }

    static Event MakeEvent(bool manual)
    {
        Event e;
        Event::Create(manual, false, "", e);
        return e;
    }

    // Declared before the queue, which is built on it, so that it is destroyed after the queue.
    Testing::VirtualClock clock;
    std::unique_ptr<TimerQueue> queue = std::make_unique<TimerQueue>(clock);
};

TEST_F(TimerQueueTest, OneShotFiresOnceAtItsDueTime)
{
    std::atomic<int> fired{0};
    TimerQueue::TimerId id = 0;
    // Due after 100 ms; a period of 0 makes it a one-shot. Stepping by 99 and then 1 pins the
    // firing to exactly 100.
    ASSERT_EQ(queue->CreateTimer([&] { ++fired; }, 100, 0, id), S_OK);
    EXPECT_NE(id, 0u);
    Advance(99);
    EXPECT_EQ(fired.load(), 0);
    Advance(1);
    EXPECT_EQ(fired.load(), 1);
    Advance(1000);
    EXPECT_EQ(fired.load(), 1);
    // A fired one-shot timer stays until deleted and can be armed again.
    ASSERT_EQ(queue->ChangeTimer(id, 10, 0), S_OK);
    // The clock stood at 1100 when the timer was armed again, so it is due at 1110.
    Advance(10);
    EXPECT_EQ(fired.load(), 2);
    EXPECT_EQ(queue->DeleteTimer(id, true), S_OK);
}

TEST_F(TimerQueueTest, PeriodicFiresEveryPeriodAndSkipsMissedOnes)
{
    std::atomic<int> fired{0};
    TimerQueue::TimerId id = 0;
    ASSERT_EQ(queue->CreateTimer([&] { ++fired; }, 100, 50, id), S_OK);
    // The steps bring the clock to 99, 100, 149, 150, 200, 1200, 1249 and 1250; the totals are
    // running counts.
    const struct {
        int advance, total;
    } steps[] = {{99, 0}, {1, 1}, {49, 1}, {1, 2}, {50, 3}, {1000, 4}, {49, 4}, {1, 5}};
    // The jump from 200 to 1200 fires it once, and it keeps its phase: next at 1250.
    for (auto s : steps) {
        Advance(s.advance);
        EXPECT_EQ(fired.load(), s.total) << "after +" << s.advance;
    }
    ASSERT_EQ(queue->DeleteTimer(id, false), S_OK);
    Advance(500);
    EXPECT_EQ(fired.load(), 5);
}

TEST_F(TimerQueueTest, ChangeTimerReschedulesFromNow)
{
    std::atomic<int> fired{0};
    TimerQueue::TimerId id = 0;
    ASSERT_EQ(queue->CreateTimer([&] { ++fired; }, 100, 0, id), S_OK);
    Advance(50);
    ASSERT_EQ(queue->ChangeTimer(id, 100, 0), S_OK);
    // Changed at 50, the timer is now due at 150. This step ends at 149, past the original due
    // time of 100, so a first schedule still in force would show here.
    Advance(99);
    EXPECT_EQ(fired.load(), 0);
    Advance(1);
    EXPECT_EQ(fired.load(), 1);
}

TEST_F(TimerQueueTest, TimerDeletingItselfFromItsCallbackDoesNotWaitForItself)
{
    Event done = MakeEvent(true);
    TimerQueue::TimerId id = 0;
    // Starts as a failure, so S_OK below can only come from the callback's own delete.
    HRESULT deleted = E_FAIL;
    ASSERT_EQ(queue->CreateTimer(
                  [&] {
                      // The id is already filled in: the clock first moves after CreateTimer has
                      // returned. A delete that waited for the running callback would here wait
                      // for itself.
                      deleted = queue->DeleteTimer(id, true);
                      done.Set();
                  },
                  10, 10, id),
              S_OK);
    Advance(10);
    ASSERT_EQ(Wait(done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(deleted, S_OK);
    EXPECT_EQ(queue->DeleteTimer(id, true), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)) << "gone";
}

TEST_F(TimerQueueTest, DeleteFromAnotherThreadWaitsForARunningCallbackOnlyWhenAsked)
{
    // The callback sets entered once it is running and then stays at the gate, which lets the test
    // act while it is certainly in progress.
    Event entered = MakeEvent(true), gate = MakeEvent(true);
    std::atomic<bool> finished{false};
    TimerQueue::TimerId id = 0;
    ASSERT_EQ(queue->CreateTimer(
                  [&] {
                      entered.Set();
                      Wait(gate, 10000);
                      finished = true;
                  },
                  10, 0, id),
              S_OK);
    clock.advance(milliseconds(10));
    ASSERT_EQ(Wait(entered, 10000), WAIT_OBJECT_0);

    // Not waiting: returns at once, telling that the callback still runs.
    TimerQueue::TimerId other = 0;
    ASSERT_EQ(queue->CreateTimer([] {}, 10, 0, other), S_OK);
    // Created at 10 with a delay of 10, this timer is due at 20 and has not started, so there is
    // no callback to report.
    EXPECT_EQ(queue->DeleteTimer(other, false), S_OK) << "not running";

    std::atomic<bool> deleteReturned{false};
    bool finishedWhenDeleted = false;
    Event deleting = MakeEvent(true);
    std::thread deleter([&] {
        deleting.Set();
        EXPECT_EQ(queue->DeleteTimer(id, true), S_OK);
        // Read right after the delete returns, to record whether the callback had ended by then.
        // The plain bool is looked at after the join, so it needs no atomic.
        finishedWhenDeleted = finished.load();
        deleteReturned = true;
    });
    ASSERT_EQ(Wait(deleting, 10000), WAIT_OBJECT_0);
    // The callback cannot finish while the gate is closed, so a waiting delete cannot have
    // returned yet.
    EXPECT_FALSE(deleteReturned.load());
    gate.Set();
    deleter.join();
    EXPECT_TRUE(finishedWhenDeleted) << "the waiting delete returned before its callback ended";
}

TEST_F(TimerQueueTest, DeleteWithoutWaitReportsARunningCallback)
{
    Event entered = MakeEvent(true), gate = MakeEvent(true);
    TimerQueue::TimerId id = 0;
    std::atomic<int> runs{0};
    ASSERT_EQ(queue->CreateTimer(
                  [&] {
                      ++runs;
                      entered.Set();
                      Wait(gate, 10000);
                  },
                  10, 10, id),
              S_OK);
    clock.advance(milliseconds(10));
    ASSERT_EQ(Wait(entered, 10000), WAIT_OBJECT_0);
    // The timer is deleted, but its callback is still at the gate; ERROR_IO_PENDING says so.
    EXPECT_EQ(queue->DeleteTimer(id, false), HRESULT_FROM_WIN32(ERROR_IO_PENDING));
    gate.Set();
    // Goes from 10 to 110, over ten due times the timer would have had.
    Advance(100);
    EXPECT_EQ(runs.load(), 1) << "a deleted periodic timer does not fire again";
}

TEST_F(TimerQueueTest, DeletingTheQueueWaitsForARunningCallback)
{
    Event entered = MakeEvent(true), gate = MakeEvent(true);
    std::atomic<bool> finished{false};
    std::atomic<int> others{0};
    TimerQueue::TimerId id = 0, later = 0;
    ASSERT_EQ(queue->CreateTimer(
                  [&] {
                      entered.Set();
                      Wait(gate, 10000);
                      finished = true;
                  },
                  10, 0, id),
              S_OK);
    // Due at 20, while the clock stops at 10: it is still pending when the queue goes and must not
    // be run by the deletion.
    ASSERT_EQ(queue->CreateTimer([&] { ++others; }, 20, 0, later), S_OK);
    clock.advance(milliseconds(10));
    ASSERT_EQ(Wait(entered, 10000), WAIT_OBJECT_0);
    bool finishedWhenDeleted = false;
    Event deleting = MakeEvent(true);
    std::thread deleter([&] {
        deleting.Set();
        queue.reset();
        finishedWhenDeleted = finished.load();
    });
    ASSERT_EQ(Wait(deleting, 10000), WAIT_OBJECT_0);
    gate.Set();
    deleter.join();
    EXPECT_TRUE(finishedWhenDeleted);
    EXPECT_EQ(others.load(), 0);
}

TEST_F(TimerQueueTest, QueueDeletedFromItsOwnCallbackDoesNotDeadlock)
{
    Event done = MakeEvent(true);
    TimerQueue::TimerId id = 0;
    ASSERT_EQ(queue->CreateTimer(
                  [&] {
                      // The queue is destroyed on the thread that runs this callback, so waiting
                      // here for running callbacks to end would never finish. The event belongs to
                      // the test, not the queue, and can still be set afterwards.
                      queue.reset();
                      done.Set();
                  },
                  5, 0, id),
              S_OK);
    clock.advance(milliseconds(5));
    EXPECT_EQ(Wait(done, 10000), WAIT_OBJECT_0);
}

TEST_F(TimerQueueTest, BadInputIsRefused)
{
    TimerQueue::TimerId id = 0;
    // The three refusals: an empty callback, an id that was not handed out, and 0, which
    // CreateTimer does not give to a timer.
    EXPECT_EQ(queue->CreateTimer(nullptr, 10, 0, id), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(queue->ChangeTimer(12345, 10, 0), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(queue->DeleteTimer(0, true), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
}

TEST_F(TimerQueueTest, ACallbackThatThrowsDoesNotStopTheQueue)
{
    std::atomic<int> fired{0};
    TimerQueue::TimerId bad = 0, good = 0;
    // An exception that leaves a thread's function ends the whole process, so the queue has to
    // catch it around the callback.
    ASSERT_EQ(queue->CreateTimer([] { throw std::runtime_error("boom"); }, 10, 0, bad), S_OK);
    ASSERT_EQ(queue->CreateTimer([&] { ++fired; }, 20, 0, good), S_OK);
    // One step makes both timers due, at 10 and at 20; the count shows that the second still ran
    // after the first threw.
    Advance(20);
    EXPECT_EQ(fired.load(), 1);
}

TEST(TimerQueueSteady, OwnAndDefaultQueuesFireOnTheRealClock)
{
    // Built without a clock argument, so this queue runs on real time, as the shared default one
    // does.
    TimerQueue own;
    for (TimerQueue* queue : {&own, &TimerQueue::Default()}) {
        Event done;
        ASSERT_EQ(Event::Create(true, false, "", done), S_OK);
        TimerQueue::TimerId id = 0;
        ASSERT_EQ(queue->CreateTimer([&] { done.Set(); }, 1, 0, id), S_OK);
        EXPECT_EQ(Wait(done, 10000), WAIT_OBJECT_0);
        // Waits for the callback to end before the event it sets goes out of scope. This matters
        // most for the default queue, which outlives the loop.
        EXPECT_EQ(queue->DeleteTimer(id, true), S_OK);
    }
}

} // namespace
