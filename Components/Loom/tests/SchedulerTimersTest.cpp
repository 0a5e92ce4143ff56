// When tasks run, on a virtual clock: at once when they are due now or earlier, after
// 24-hour wake-ups that keep them when they lie days ahead, never when the server is down at
// their due time, and never twice; with no client left while tasks are pending; and how a
// stop of the process meets tasks and runs.
#include "Components/Loom/tests/SchedulerTestSupport.h"

namespace KELvo::Scheduler::Tests {
namespace {

using SchedulerTimers = SchedulerCoreTest;
using std::chrono::hours;
using std::chrono::minutes;

TEST_F(SchedulerTimers, TasksDueNowOrEarlierRunAtOnceAndAreGone)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    struct Case {
        const char* name;
        ScheduleDescription schedule;
    };
    const Case cases[] = {
        {"all values 0", {}},
        // The yearly date on its day, two hours ago: earlier than now, so at once.
        {"a yearly date earlier today", {kStart - 2.0 / 24, 0, TSK_RECURRENCE_YEARLYDATE, kFixedStartFlag, 1}},
    };
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = AddTask(tasks.Get(), c.schedule);
        ASSERT_NE(id, "");
        const std::vector<TaskRun> made = runs_->WaitFor(++runs);
        ASSERT_EQ(made.size(), runs);
        EXPECT_EQ(made.back().configUrl.Utf8(), "KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}");
        EXPECT_EQ(made.back().serviceName.Utf8(), "Conference");
        EXPECT_EQ(made.back().parameters.Utf8(), "006");
        EXPECT_EQ(Count(tasks.Get()), 0) << "erased before its service runs";
        EXPECT_TRUE(Stored(Bstr::FromUtf8(id).View(), u"ConfigURL").IsEmpty());
        EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"")));
    }
}

TEST_F(SchedulerTimers, APastOnceAnswersFalseWithTheNextIdAndKeepsNothing)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(2)), "1");
    EXPECT_EQ(AddTask(tasks.Get(), OnceIn(-1.0 / 24), S_FALSE), "2");
    EXPECT_EQ(Count(tasks.Get()), 1);
    EXPECT_TRUE(Stored(u"2", u"ConfigURL").IsEmpty()) << "no folder for a task that never runs";
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"1|")));
    EXPECT_EQ(Stored(kIndexFolder, u"LastID"), Variant(Bstr(u"1")));
    EXPECT_EQ(AddTask(tasks.Get(), OnceIn(2)), "3");
}

TEST_F(SchedulerTimers, ATaskDaysAheadWakesDailyAndRunsOnItsTime)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(3)), "1");

    ASSERT_NO_FATAL_FAILURE(Advance(hours(24)));
    EXPECT_EQ(Listed(tasks.Get()), std::vector<std::string>{"1"});
    // A wake-up is not the due time: the server being down then erases nothing.
    ServerDown();
    ASSERT_NO_FATAL_FAILURE(Advance(hours(24)));
    EXPECT_EQ(Listed(tasks.Get()), std::vector<std::string>{"1"});
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"1|")));
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ASSERT_NO_FATAL_FAILURE(Advance(hours(24) - minutes(1)));
    EXPECT_EQ(runs_->Count(), 0u);
    EXPECT_EQ(Count(tasks.Get()), 1);

    ASSERT_NO_FATAL_FAILURE(Advance(minutes(1)));
    EXPECT_EQ(runs_->WaitFor(1).size(), 1u);
    EXPECT_EQ(Count(tasks.Get()), 0);
    ASSERT_NO_FATAL_FAILURE(Advance(hours(48)));
    EXPECT_EQ(runs_->Count(), 1u) << "a task runs once";
}

TEST_F(SchedulerTimers, ADueTaskMeetingTheServerDownIsErasedUnrun)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(0.5)), "1");
    ASSERT_NO_FATAL_FAILURE(Advance(hours(12)));
    EXPECT_EQ(Count(tasks.Get()), 0);
    EXPECT_TRUE(Stored(u"1", u"ConfigURL").IsEmpty());
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"")));
    // A run queued by mistake would have gone to the pool before this one.
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    AddTask(tasks.Get(), {}, S_OK, u"KELvo.ORB:Services/Conference", u"007");
    const std::vector<TaskRun> made = runs_->WaitFor(1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].parameters.Utf8(), "007");
}

// A client adds its tasks and lets go: the scheduler, the place that fires them, stays for
// them and runs each on its time. A stop of the process lets it go with tasks pending; they
// stay in the store, and the next scheduler reloads those whose time has not passed.
TEST_F(SchedulerTimers, TasksRunWithNoClientLeftAndOutliveAStopButNotTheirTime)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(1.0 / 24), S_OK, u"KELvo.ORB:Services/Conference", u"005"), "1");
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(3.0 / 24)), "2");
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(5.0 / 24), S_OK, u"KELvo.ORB:Services/Conference", u"007"), "3");
    tasks = nullptr;
    ASSERT_NO_FATAL_FAILURE(Advance(hours(1)));
    std::vector<TaskRun> made = runs_->WaitFor(1);
    ASSERT_EQ(made.size(), 1u) << "the task runs with no client holding the scheduler";
    EXPECT_EQ(made[0].parameters.Utf8(), "005");
    EXPECT_TRUE(Stored(u"1", u"ConfigURL").IsEmpty());
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"2|3|")));

    StopTaskScheduler();
    clock_.advance(hours(3));
    EXPECT_EQ(runs_->Count(), 1u) << "no scheduler after the stop, no run";

    // The next scheduler reloads them: the one whose time passed meanwhile has no
    // occurrence left and goes; the other runs on its time.
    tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    EXPECT_EQ(Listed(tasks.Get()), std::vector<std::string>{"3"});
    EXPECT_TRUE(Stored(u"2", u"ConfigURL").IsEmpty());
    ASSERT_NO_FATAL_FAILURE(Advance(hours(1)));
    made = runs_->WaitFor(2);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].parameters.Utf8(), "007");
}

// The last task run lets the scheduler go; a task removed by its client does the same.
TEST_F(SchedulerTimers, TheSchedulerGoesOnceNoTaskIsLeft)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    std::mutex mutex;
    std::condition_variable changed;
    int gone = 0;
    // Each scheduler's environment tells when the scheduler that holds it goes.
    const auto goneWith = [&](SchedulerEnvironment* e) {
        delete e;
        {
            std::lock_guard lock(mutex);
            ++gone;
        }
        changed.notify_all();
    };
    auto environment = std::shared_ptr<SchedulerEnvironment>(new SchedulerEnvironment, goneWith);
    environment->clock = &clock_;
    environment->localTime = [this] { return Now(); };
    environment->run = [runs = runs_](const TaskRun& run) { runs->Record(run); };
    auto environmentAgain = std::shared_ptr<SchedulerEnvironment>(new SchedulerEnvironment(*environment), goneWith);
    const auto waitGone = [&](int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Testing::kPatience, [&] { return gone >= n; });
    };

    SetSchedulerEnvironment(std::move(environment));
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    SetSchedulerEnvironment(nullptr); // only the scheduler holds it now
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(1.0 / 24)), "1");
    tasks = nullptr;
    // The scheduler goes with its timers: no sleep after the run to wait for.
    ASSERT_TRUE(clock_.waitForSleepers(1));
    clock_.advance(hours(1));
    EXPECT_EQ(runs_->WaitFor(1).size(), 1u);
    EXPECT_TRUE(waitGone(1)) << "the scheduler stays after its last task";

    SetSchedulerEnvironment(environmentAgain);
    tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    SetSchedulerEnvironment(nullptr);
    environmentAgain = nullptr;
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(2.0 / 24)), "2");
    const Variant id(Bstr(u"2"));
    ASSERT_EQ(tasks->Remove(&id), S_OK);
    tasks = nullptr;
    EXPECT_TRUE(waitGone(2)) << "the scheduler stays after its last task was removed";
    EXPECT_EQ(runs_->Count(), 1u);
}

// A stop that comes while a run is under way and another is queued waits for the first to
// end before it returns, as the process frees what runs use right after it.
TEST_F(SchedulerTimers, AStopWaitsForTheRunUnderWay)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int begun = 0;
        bool schedulerGone = false;
        std::vector<std::string> order;
    };
    auto shared = std::make_shared<Shared>();
    auto environment = std::shared_ptr<SchedulerEnvironment>(new SchedulerEnvironment, [shared](SchedulerEnvironment* e) {
        delete e;
        {
            std::lock_guard lock(shared->mutex);
            shared->schedulerGone = true;
        }
        shared->changed.notify_all();
    });
    environment->clock = &clock_;
    environment->localTime = [this] { return Now(); };
    // A run lasts until the stop has let the scheduler go (task 3 holds it till then).
    environment->run = [shared](const TaskRun&) {
        std::unique_lock lock(shared->mutex);
        ++shared->begun;
        shared->changed.notify_all();
        EXPECT_TRUE(shared->changed.wait_for(lock, Testing::kPatience, [&] { return shared->schedulerGone; }));
        shared->order.push_back("run over");
    };
    SetSchedulerEnvironment(std::move(environment));
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    SetSchedulerEnvironment(nullptr);
    ASSERT_EQ(AddTask(tasks.Get(), {}), "1"); // due now: queued at once
    ASSERT_EQ(AddTask(tasks.Get(), {}), "2");
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(1)), "3"); // keeps the scheduler until the stop
    tasks = nullptr;
    {
        std::unique_lock lock(shared->mutex);
        ASSERT_TRUE(shared->changed.wait_for(lock, Testing::kPatience, [&] { return shared->begun >= 1; }));
    }
    StopTaskScheduler();
    std::lock_guard lock(shared->mutex);
    shared->order.push_back("stopped");
    EXPECT_EQ(shared->order.back(), "stopped");
    EXPECT_EQ(shared->order.size(), static_cast<std::size_t>(shared->begun) + 1)
        << "every run begun is over before the stop returns";
}

} // namespace
} // namespace KELvo::Scheduler::Tests
