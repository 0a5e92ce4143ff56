// The runtime started on a virtual clock for each case, and fibers whose end a case can
// wait for.
#pragma once
#include "Platform/Fiber/Runtime.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <functional>
#include <gtest/gtest.h>

namespace FiberTesting {

class RuntimeFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK); }
    void TearDown() override { EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK); }

    // Runs body on a new fiber; `ended` counts the fibers that returned.
    Platform::Fiber::Fiber* Spawn(std::function<void()> body)
    {
        Platform::Fiber::Fiber* fiber = nullptr;
        EXPECT_EQ(Platform::Fiber::CreateFiber(
                      [this, body = std::move(body)] {
                          body();
                          ended.Add();
                      },
                      &fiber),
                  Platform::S_OK);
        return fiber;
    }

    // Moves the clock once every fiber waits, then lets what became due run.
    void Advance(int ms)
    {
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        clock.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
    }

    Testing::VirtualClock clock;
    Testing::Counter ended;
};

} // namespace FiberTesting
