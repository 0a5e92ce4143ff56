// When tasks run, on a virtual clock: at once when they are due now or earlier, after
// 24-hour wake-ups that keep them when they lie days ahead, never when the server is down at
// their due time, and never twice.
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

TEST_F(SchedulerTimers, TasksOutliveTheSchedulerButNotTheirTime)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(1.0 / 24)), "1");
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(3.0 / 24), S_OK, u"KELvo.ORB:Services/Conference", u"007"), "2");
    tasks = nullptr;
    clock_.advance(hours(2));
    EXPECT_EQ(runs_->Count(), 0u) << "no scheduler, no run";

    // The next scheduler reloads them: the one whose time passed meanwhile has no
    // occurrence left and goes; the other runs on its time.
    tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    EXPECT_EQ(Listed(tasks.Get()), std::vector<std::string>{"2"});
    EXPECT_TRUE(Stored(u"1", u"ConfigURL").IsEmpty());
    ASSERT_NO_FATAL_FAILURE(Advance(hours(1)));
    const std::vector<TaskRun> made = runs_->WaitFor(1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].parameters.Utf8(), "007");
}

} // namespace
} // namespace KELvo::Scheduler::Tests
