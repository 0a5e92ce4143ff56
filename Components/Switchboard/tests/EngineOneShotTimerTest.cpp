// One-shot timers on a virtual clock: a fired timer runs its work once and is unarmed; a
// cancelled, replaced or destroyed one never runs it, and its work object is deleted.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/OneShotTimer.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace KELvo;

// Watches one-shot timers through two counts, how often a work ran and how often it was deleted.
// Each armed work is handed over to the timer, which is bound to a queue running on a virtual
// clock. Advance moves that clock and waits for the queue to become idle, so the counts have
// settled when a case reads them.
struct Tally {
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
};

class CCountingWork final : public CTask {
public:
    explicit CCountingWork(Tally& t) : t_(t) {}
    ~CCountingWork() override { ++t_.deleted; }
    void Run() override { ++t_.runs; }

private:
    Tally& t_;
};

class OneShotTimerTest : public ::testing::Test {
protected:
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(queue_.WaitIdle());
    }
    std::unique_ptr<CTask> Work(Tally& t) { return std::make_unique<CCountingWork>(t); }

    Testing::VirtualClock clock_;
    // Member order matters: the queue refers to the clock and so comes after it, and timer_ comes
    // last so that it is destroyed while its queue still exists.
    Platform::Sync::TimerQueue queue_{clock_};
    COneShotTimer timer_;
};

TEST_F(OneShotTimerTest, CasesOnTheClock)
{
    struct Case {
        const char* what;
        int cancelAfterMs; // -1: never
        int runs;
    };
    const Case cases[] = {
        {"armed for 500 ms and cancelled after 100", 100, 0},
        {"cancelled just before it is due", 499, 0},
        {"left to fire", -1, 1},
    };
    timer_.Bind(&queue_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The work refers to this tally, which ends with each pass while timer_ lives on, so the
        // work has to be gone before the pass is over.
        Tally t;
        timer_.Arm(500, Work(t));
        if (c.cancelAfterMs >= 0) {
            Advance(c.cancelAfterMs);
            timer_.Cancel();
        }
        // Runs well past the due time in each case: after a cancel at 499 ms the clock reaches
        // 1499, so a timer that survived its cancel would show up as a run.
        Advance(1000);
        EXPECT_EQ(t.runs, c.runs);
        EXPECT_EQ(t.deleted, 1);
        EXPECT_FALSE(timer_.IsArmed());
        timer_.Cancel(); // nothing left to cancel
        EXPECT_EQ(t.deleted, 1);
    }
}

TEST_F(OneShotTimerTest, ArmingAgainReplacesTheEarlierTimer)
{
    timer_.Bind(&queue_);
    Tally first, second;
    timer_.Arm(100, Work(first));
    timer_.Arm(300, Work(second));
    // At 200 ms the first timer's due time of 100 has passed, while the second, due at 300, still
    // has 100 ms to go.
    Advance(200);
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(first.deleted, 1);
    Advance(100);
    EXPECT_EQ(second.runs, 1);
}

TEST_F(OneShotTimerTest, ArmingWithoutAQueueRaisesAndKeepsNoWork)
{
    Tally t;
    try {
        timer_.Arm(100, Work(t));
        ADD_FAILURE() << "armed without a queue";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), HresultFromWin32(Platform::ERROR_INVALID_HANDLE));
    }
    // The work was already handed over when Arm raised, so it must be deleted on that path too.
    EXPECT_EQ(t.deleted, 1);
    EXPECT_FALSE(timer_.IsArmed());
}

TEST_F(OneShotTimerTest, DestroyingTheOwnerCancels)
{
    Tally t;
    {
        COneShotTimer owned;
        owned.Bind(&queue_);
        owned.Arm(100, Work(t));
    }
    Advance(200);
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.deleted, 1);
}

} // namespace
