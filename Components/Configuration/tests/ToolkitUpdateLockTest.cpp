// The update lock's waits on the clock: a bounded wait ends exactly at its time-out, 0 only
// tries, and an unbounded one takes the lock once its holder lets go.
#include "Components/Configuration/SettingsKit/CtkUpdateLock.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace KELvo {
namespace {

using namespace std::chrono_literals;

constexpr Platform::HRESULT kLockViolation = static_cast<Platform::HRESULT>(0x80070021u);

TEST(ToolkitUpdateLock, WaitsRunOnTheClock)
{
    Testing::TempStateRoot root;
    Testing::VirtualClock clock;
    CtkUpdateLock holder, waiter(clock);
    ASSERT_EQ(holder.Acquire(0), Platform::S_OK);
    EXPECT_EQ(waiter.Acquire(0), kLockViolation) << "0 only tries";

    Platform::HRESULT bounded = Platform::E_UNEXPECTED;
    std::thread first([&] { bounded = waiter.Acquire(100); });
    ASSERT_TRUE(clock.waitForSleepsBegun(1));
    clock.advance(99ms);
    ASSERT_TRUE(clock.waitForSleepsBegun(2)) << "still waiting a millisecond before its time-out";
    clock.advance(1ms);
    first.join();
    EXPECT_EQ(bounded, kLockViolation);
    EXPECT_FALSE(waiter.Held());

    Platform::HRESULT unbounded = Platform::E_UNEXPECTED;
    std::thread second([&] { unbounded = waiter.Acquire(0xFFFFFFFFu); });
    ASSERT_TRUE(clock.waitForSleepsBegun(3)) << "two sleeps of the bounded wait before it";
    holder.Release();
    clock.advance(1h);
    second.join();
    EXPECT_EQ(unbounded, Platform::S_OK);
    EXPECT_TRUE(waiter.Held());
    EXPECT_EQ(holder.Acquire(0), kLockViolation);
}

} // namespace
} // namespace KELvo
