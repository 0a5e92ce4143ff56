// The media service's runtime for tests: on a virtual clock, the fiber runtime, the log
// manager (on the service's Logs key, in the test program's own state root), the main
// clause queue and the 500 ms tick, started in the service's order and stopped in reverse,
// with a way to let ticks pass and wait until the main queue has done what they caused.
//
//   class SipTimerTest : public Testing::MediaServiceFixture {};
//   TEST_F(SipTimerTest, ...) { ...; AdvanceTicks(64); EXPECT_...; }
#pragma once
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/log.h"
#include "Components/MediaServer/utils/timer.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/TimerQueue.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace Testing {

class MediaServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK);
        utils::start_log_manager(kLogsKey);
        utils::create_main_queue();
        // The tick is due at once: its first tick has run when SetUp returns.
        utils::start_tick_timer(tickQueue);
        ASSERT_TRUE(WaitMainQueueIdle());
    }

    void TearDown() override
    {
        utils::delete_tick_timer();
        utils::stop_main_queue();
        utils::stop_log_manager();
        EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
    }

    // True once every tick posted so far and everything it caused on the main queue has run.
    bool WaitMainQueueIdle() { return tickQueue.WaitIdle() && Platform::Fiber::WaitIdle(); }

    // Lets n ticks pass, one at a time, each run to its end on the main queue.
    void AdvanceTicks(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_TRUE(WaitMainQueueIdle());
            clock.advance(std::chrono::milliseconds(utils::tick_ms));
            ASSERT_TRUE(WaitMainQueueIdle());
        }
    }

    // Runs `work` as a clause of the main queue (where timers are started and stopped) and
    // waits until it and what it posted have run.
    void RunOnMainQueue(std::function<void()> work)
    {
        ASSERT_TRUE(utils::post_call(std::move(work)));
        ASSERT_TRUE(WaitMainQueueIdle());
    }

    static constexpr const char* kLogsKey = "software\\VORQUEN\\Dored Everer\\Logs";

    VirtualClock clock;
    // The tick's timer queue runs on the virtual clock too; declared after it, so it ends first.
    Platform::Sync::TimerQueue tickQueue{clock};
};

} // namespace Testing
