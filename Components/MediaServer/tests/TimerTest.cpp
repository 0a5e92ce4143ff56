#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/timer.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/MediaServiceFixture.h"
#include "Testing/Wait.h"

namespace {

using Platform::S_OK;

// Records the tick on which it expired; `on_expiry` may restart it.
struct recording_timer : utils::timer {
    recording_timer(const unsigned* now, std::atomic<int>* destroyed) : now(now), destroyed(destroyed) {}
    ~recording_timer() override
    {
        if (destroyed)
            ++*destroyed;
    }
    void expired() override
    {
        expiries.push_back(*now);
        if (on_expiry)
            on_expiry(*this);
    }
    const unsigned* now;
    std::atomic<int>* destroyed;
    std::vector<unsigned> expiries;
    std::function<void(recording_timer&)> on_expiry;
};

class TimerTest : public Testing::MediaServiceFixture {
protected:
    utils::ref<recording_timer> make_timer(std::atomic<int>* destroyed = nullptr)
    {
        return utils::make_counted<recording_timer>(&ticks, destroyed);
    }

    // Lets ticks pass until `ticks` (counted from the fixture's start) is reached.
    void TickUntil(unsigned tick)
    {
        while (ticks < tick) {
            ++ticks; // read by expiry handlers during the tick
            AdvanceTicks(1);
        }
    }

    unsigned ticks = 0;
};

TEST_F(TimerTest, ATimerStartedForNTicksExpiresOnceOnTheTickAfterTheNth)
{
    for (unsigned n : {0u, 1u, 2u, 10u}) {
        SCOPED_TRACE(testing::Message() << n << " ticks");
        const unsigned started_at = ticks;
        utils::ref<recording_timer> t = make_timer();
        RunOnMainQueue([&] { t->start(n); });
        EXPECT_TRUE(t->running());
        TickUntil(started_at + n);
        EXPECT_TRUE(t->expiries.empty());
        TickUntil(started_at + n + 4);
        EXPECT_EQ(t->expiries, (std::vector<unsigned>{started_at + n + 1}));
        EXPECT_FALSE(t->running());
        // The running list let go of it after its expiry.
        EXPECT_EQ(t->ref_count(), 1u);
    }
}

TEST_F(TimerTest, StartingAndStoppingSettleAsTheirLastCall)
{
    // Each case runs `calls` as one clause at tick 0, then lets 12 ticks pass.
    struct start_stop_case {
        const char* what;
        std::function<void(recording_timer&)> calls;
        std::vector<unsigned> expiries;
    };
    const start_stop_case cases[] = {
        {"stopped before its link ran: link, then unlink", [](recording_timer& t) { t.start(0); t.stop(); }, {}},
        {"started twice: only the second count holds", [](recording_timer& t) { t.start(1); t.start(5); }, {6}},
        {"stopped and started again", [](recording_timer& t) { t.start(1); t.stop(); t.start(3); }, {4}},
        {"stopped twice", [](recording_timer& t) { t.start(2); t.stop(); t.stop(); }, {}},
        {"stopped without ever running", [](recording_timer& t) { t.stop(); }, {}},
    };
    for (const start_stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned started_at = ticks;
        utils::ref<recording_timer> t = make_timer();
        RunOnMainQueue([&] { c.calls(*t); });
        TickUntil(started_at + 12);
        std::vector<unsigned> relative;
        for (unsigned at : t->expiries)
            relative.push_back(at - started_at);
        EXPECT_EQ(relative, c.expiries);
        EXPECT_EQ(t->ref_count(), 1u);
    }
}

TEST_F(TimerTest, RestartingARunningTimerCountsAgainFromTheRestart)
{
    utils::ref<recording_timer> t = make_timer();
    RunOnMainQueue([&] { t->start(5); });
    TickUntil(3);
    RunOnMainQueue([&] { t->start(2); });
    TickUntil(12);
    EXPECT_EQ(t->expiries, (std::vector<unsigned>{6}));
}

TEST_F(TimerTest, ATimerRestartedFromItsExpiryKeepsTicking)
{
    utils::ref<recording_timer> t = make_timer();
    t->on_expiry = [](recording_timer& self) {
        if (self.expiries.size() < 3)
            self.start(1);
    };
    RunOnMainQueue([&] { t->start(1); });
    TickUntil(10);
    EXPECT_EQ(t->expiries, (std::vector<unsigned>{2, 4, 6}));
    EXPECT_EQ(t->ref_count(), 1u);
}

TEST_F(TimerTest, ALinkedTimerLivesUntilItsUnlinkRan)
{
    std::atomic<int> destroyed{0};
    {
        utils::ref<recording_timer> t = make_timer(&destroyed);
        RunOnMainQueue([&] { t->start(1); });
    }
    TickUntil(1);
    EXPECT_EQ(destroyed, 0);
    TickUntil(2); // expires: the unlink drops the last reference
    EXPECT_EQ(destroyed, 1);
}

TEST_F(TimerTest, TicksOfAQueueThatFellBehindAreNotMerged)
{
    utils::ref<recording_timer> t = make_timer();
    RunOnMainQueue([&] { t->start(2); });

    // The main queue is held by a clause while three ticks are posted behind it.
    Platform::Sync::Event gate;
    ASSERT_EQ(Platform::Sync::Event::Create(true, false, {}, gate), S_OK);
    ASSERT_TRUE(utils::post_call([&] { Platform::Fiber::WaitForObject(gate, Platform::Sync::INFINITE); }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tickQueue.WaitIdle());
        clock.advance(std::chrono::milliseconds(utils::tick_ms));
    }
    ASSERT_TRUE(tickQueue.WaitIdle());
    EXPECT_TRUE(t->expiries.empty());
    // The queue goes on once the gate's waiter has been woken: a clause queued behind the
    // ticks tells when they have run.
    Testing::Counter drained;
    ASSERT_TRUE(utils::post_call([&] { drained.Add(); }));
    ASSERT_EQ(gate.Set(), S_OK);
    ASSERT_TRUE(drained.WaitFor(1));
    EXPECT_EQ(t->expiries.size(), 1u);
}

// A restart's new count runs from its link: the tick on which the old count would have run
// out, queued before that link, ends nothing.
TEST_F(TimerTest, ATickBetweenARestartAndItsLinkDoesNotEndTheOldCount)
{
    utils::ref<recording_timer> t = make_timer();
    RunOnMainQueue([&] { t->start(1); }); // linked at tick 0: runs out on tick 2
    TickUntil(1);

    Platform::Sync::Event gate;
    ASSERT_EQ(Platform::Sync::Event::Create(true, false, {}, gate), S_OK);
    ASSERT_TRUE(utils::post_call([&] { Platform::Fiber::WaitForObject(gate, Platform::Sync::INFINITE); }));
    ASSERT_TRUE(utils::post_call([&] { t->start(5); }));
    ticks = 2;
    ASSERT_TRUE(tickQueue.WaitIdle());
    clock.advance(std::chrono::milliseconds(utils::tick_ms)); // tick 2, queued behind the restart
    ASSERT_TRUE(tickQueue.WaitIdle());
    Testing::Counter drained;
    ASSERT_TRUE(utils::post_call([&] { drained.Add(); }));
    ASSERT_EQ(gate.Set(), S_OK);
    ASSERT_TRUE(drained.WaitFor(1));
    EXPECT_TRUE(t->expiries.empty());

    TickUntil(12);
    EXPECT_EQ(t->expiries, (std::vector<unsigned>{8}));
    EXPECT_EQ(t->ref_count(), 1u);
}

TEST_F(TimerTest, NoTickRunsAfterTheTickIsDeleted)
{
    utils::ref<recording_timer> t = make_timer();
    RunOnMainQueue([&] { t->start(0); });
    utils::delete_tick_timer();
    AdvanceTicks(3);
    EXPECT_TRUE(t->expiries.empty());
    RunOnMainQueue([&] { t->stop(); });
    EXPECT_EQ(t->ref_count(), 1u);
}

} // namespace
