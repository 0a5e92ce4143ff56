// The distributor's timer thread on the virtual clock: the 2^22-tick grid, the order of
// timers in one slot, cancelling, inline and pooled tasks, the cut wait and destruction.
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;
using KELvo::CTask;
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// What the tasks of one case did: the names of those that ran, in order, their threads,
// and how many were deleted.
struct Journal {
    std::mutex lock;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    Testing::Counter runs;
    Testing::Counter deleted;

    std::vector<std::string> Ran()
    {
        std::lock_guard<std::mutex> g(lock);
        return ran;
    }
};

class JournalTask : public CTask {
public:
    JournalTask(Journal& journal, std::string name, Testing::Gate* gate = nullptr)
        : m_journal(journal), m_name(std::move(name)), m_gate(gate) {}
    ~JournalTask() override { m_journal.deleted.Add(); }
    void Run() override
    {
        {
            std::lock_guard<std::mutex> g(m_journal.lock);
            m_journal.ran.push_back(m_name);
            m_journal.threads.push_back(std::this_thread::get_id());
        }
        m_journal.runs.Add();
        if (m_gate)
            m_gate->Wait();
    }

private:
    Journal& m_journal;
    std::string m_name;
    Testing::Gate* m_gate;
};

class TimerManagerTest : public ::testing::Test {
protected:
    // Moves the clock to the tick and waits until the timer thread has looked at the new time
    // and gone back to sleep (inline tasks of the pass have run by then).
    void AdvanceTo(TimerTicks tick)
    {
        const TimerTicks now = ClockTicks(clock);
        const auto sleeps = clock.sleepsBegun();
        if (tick > now)
            clock.advance(std::chrono::duration_cast<Testing::VirtualClock::Duration>(Ticks(tick - now)));
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    }
    // Waits until the thread sleeps after the timers added so far.
    void Settle(std::uint64_t sleeps) { ASSERT_TRUE(clock.waitForSleepsBegun(sleeps)); }

    Testing::VirtualClock clock;
    Journal journal;
};

TEST(TimerGridTest, DueTimesLieOnTheGridAndOffGridDelaysRunBetweenOneAndTwoStepsLate)
{
    constexpr TimerTicks grid = kTimerGridTicks;
    const TimerTicks base = 1000 * grid; // a grid point
    struct Case {
        TimerTicks now;
        std::uint32_t delayMs;
        TimerTicks due;
    } cases[] = {
        {base, 0, base},                              // on the grid: unchanged
        {base, 1, base + 2 * grid},                   // just off: two steps above the point below
        {base + grid - 1, 0, base + 2 * grid},         // one tick below the next point
        {base + 1, 0, base + 2 * grid},
        {base, 1000, (base + 10'000'000) / grid * grid + 2 * grid},
    };
    for (const Case& c : cases) {
        const TimerTicks due = MakeDueTime(c.now, c.delayMs);
        EXPECT_EQ(due, c.due) << c.now << " + " << c.delayMs << " ms";
        EXPECT_EQ(due % grid, 0u);
        const TimerTicks asked = c.now + TimerTicks(c.delayMs) * 10000;
        if (asked % grid != 0) {
            // 0.42 s to 0.84 s late.
            EXPECT_GT(due - asked, grid);
            EXPECT_LT(due - asked, 2 * grid);
        }
    }
}

TEST(TimerGridTest, TheWaitRunsToTheDueTimeAndIsCutToTheLongestWait)
{
    using D = Platform::Sync::Clock::Duration;
    EXPECT_EQ(TimerWait(100, 100), D::zero());
    EXPECT_EQ(TimerWait(100, 200), D::zero());
    EXPECT_EQ(TimerWait(10'005, 0), std::chrono::duration_cast<D>(Ticks(10'005))); // 1.0005 ms, not 1 ms
    const TimerTicks far = TimerTicks(0xFFFFFFFFull) * 10000 + 5 * kTimerGridTicks;
    EXPECT_EQ(TimerWait(far, 0), std::chrono::duration_cast<D>(std::chrono::milliseconds(kMaxTimerWaitMs)));
}

TEST_F(TimerManagerTest, TimersOfOneSlotRunInAddingOrderInOnePass)
{
    CTimerManager timers(clock);
    const TimerTicks now = ClockTicks(clock);
    // A shorter delay that falls in the slot of the longer one.
    std::uint32_t shorter = 299;
    while (MakeDueTime(now, shorter) == MakeDueTime(now, 300) && shorter > 0)
        --shorter;
    ++shorter;
    ASSERT_LT(shorter, 300u);
    timers.AddTimer(300, new JournalTask(journal, "first added"), true);
    timers.AddTimer(shorter, new JournalTask(journal, "second added"), true);
    Settle(1);
    AdvanceTo(MakeDueTime(now, 300) - 1);
    EXPECT_TRUE(journal.Ran().empty());
    AdvanceTo(MakeDueTime(now, 300));
    EXPECT_EQ(journal.Ran(), (std::vector<std::string>{"first added", "second added"}));
    EXPECT_EQ(journal.deleted.Value(), 2);
    EXPECT_EQ(timers.Pending(), 0u);
}

TEST_F(TimerManagerTest, AnOffGridDelayRunsAtItsGridPointNotBefore)
{
    CTimerManager timers(clock);
    const TimerTicks now = ClockTicks(clock);
    timers.AddTimer(1000, new JournalTask(journal, "late"), true);
    Settle(1);
    AdvanceTo(now + 1000 * 10000);
    const TimerTicks due = MakeDueTime(now, 1000);
    if (due != now + 1000 * 10000)
        EXPECT_TRUE(journal.Ran().empty());
    AdvanceTo(due);
    EXPECT_EQ(journal.Ran().size(), 1u);
}

TEST_F(TimerManagerTest, CancellingTheEarliestWakesTheThreadAndUnknownIdsDoNothing)
{
    CTimerManager timers(clock);
    const TimerTicks now = ClockTicks(clock);
    const std::uint32_t early = timers.AddTimer(1000, new JournalTask(journal, "early"), true);
    timers.AddTimer(5000, new JournalTask(journal, "late"), true);
    Settle(1);
    const auto sleeps = clock.sleepsBegun();
    timers.CancelTimer(early);
    // Woken without the clock moving, it waits again, now for the later one.
    ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    EXPECT_EQ(journal.deleted.Value(), 1);
    timers.CancelTimer(early);  // cancelled already
    timers.CancelTimer(0);      // never given
    timers.CancelTimer(424242); // unknown
    EXPECT_EQ(timers.Pending(), 1u);
    AdvanceTo(MakeDueTime(now, 1000));
    EXPECT_TRUE(journal.Ran().empty());
    AdvanceTo(MakeDueTime(now, 5000));
    EXPECT_EQ(journal.Ran(), std::vector<std::string>{"late"});
}

TEST_F(TimerManagerTest, APastDueTimeRunsAtTheNextPassAndInlineTasksHoldUpThoseBehindThem)
{
    Testing::Gate release, releaseAfter; // outlive the timer thread
    CTimerManager timers(clock);
    const TimerTicks now = ClockTicks(clock);
    timers.AddTimer(100, new JournalTask(journal, "slow inline", &release), true);
    timers.AddTimer(3000, new JournalTask(journal, "after", &releaseAfter), true);
    Settle(1);
    const TimerTicks firstDue = MakeDueTime(now, 100);
    clock.advance(std::chrono::duration_cast<Testing::VirtualClock::Duration>(Ticks(firstDue - now)));
    ASSERT_TRUE(journal.runs.WaitFor(1));
    // While the inline task runs, the second timer's due time passes.
    clock.advance(std::chrono::duration_cast<Testing::VirtualClock::Duration>(
        Ticks(MakeDueTime(now, 3000) - firstDue)));
    const auto sleeps = clock.sleepsBegun();
    release.Open();
    ASSERT_TRUE(journal.runs.WaitFor(2));
    EXPECT_EQ(journal.Ran(), (std::vector<std::string>{"slow inline", "after"}));
    EXPECT_EQ(clock.sleepsBegun(), sleeps); // no wait before it
    releaseAfter.Open();
}

TEST_F(TimerManagerTest, PooledTasksLeaveTheTimerThreadFreeInlineOnesDoNot)
{
    Testing::Gate pooledGate;
    CTimerManager timers(clock);
    const TimerTicks now = ClockTicks(clock);
    timers.AddTimer(100, new JournalTask(journal, "pooled", &pooledGate), false);
    timers.AddTimer(100, new JournalTask(journal, "inline"), true);
    Settle(1);
    AdvanceTo(MakeDueTime(now, 100));
    // The pooled task still blocks on its pool thread; the inline one has run on the timer
    // thread meanwhile.
    ASSERT_TRUE(journal.runs.WaitFor(2));
    {
        std::lock_guard<std::mutex> g(journal.lock);
        const auto inlineAt = std::find(journal.ran.begin(), journal.ran.end(), "inline") - journal.ran.begin();
        const auto pooledAt = std::find(journal.ran.begin(), journal.ran.end(), "pooled") - journal.ran.begin();
        EXPECT_NE(journal.threads[inlineAt], journal.threads[pooledAt]);
    }
    pooledGate.Open();
    ASSERT_TRUE(journal.deleted.WaitFor(2));
}

TEST_F(TimerManagerTest, TheLongestDelayWaitsInTwoCutWaits)
{
    CTimerManager timers(clock);
    const TimerTicks now = ClockTicks(clock);
    timers.AddTimer(0xFFFFFFFFu, new JournalTask(journal, "far"), true);
    Settle(1);
    // The first wait ends after 0xFFFFFFFE ms; the thread recomputes and waits again.
    AdvanceTo(now + TimerTicks(kMaxTimerWaitMs) * 10000);
    EXPECT_TRUE(journal.Ran().empty());
    AdvanceTo(MakeDueTime(now, 0xFFFFFFFFu));
    EXPECT_EQ(journal.Ran(), std::vector<std::string>{"far"});
}

TEST_F(TimerManagerTest, DestructionDeletesPendingTasksUnrun)
{
    {
        CTimerManager timers(clock);
        timers.AddTimer(100, new JournalTask(journal, "a"), true);
        timers.AddTimer(200, new JournalTask(journal, "b"), false);
        EXPECT_THROW(timers.AddTimer(1, nullptr, true), Platform::ComError);
    }
    EXPECT_EQ(journal.deleted.Value(), 2);
    EXPECT_TRUE(journal.Ran().empty());
}

TEST(MillisecondsUntilTest, FromTheLocalDateSource)
{
    const DATE now = 46000.5;
    SetLocalDateSource([&] { return now; });
    struct Case {
        DATE target;
        std::uint32_t ms;
    } cases[] = {
        {now - 1, 500},                           // past
        {now, 500},                               // present
        {now + 1.0 / 86400, 1500},                // one second ahead, plus the half second
        {now + 60, 0xFFFFFFFFu},                  // beyond 2^32 ms
    };
    for (const Case& c : cases)
        EXPECT_EQ(MillisecondsUntil(c.target), c.ms) << c.target;
    SetLocalDateSource({});
}

} // namespace
