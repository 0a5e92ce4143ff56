// The media stream provider's stream counters, as a monitoring tool reads them: by name,
// in a process of its own.
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/tests/MspTestSamples.h"

#include <gtest/gtest.h>

namespace KELvo::Msp::Tests {
namespace {

TEST(MspCountersTest, FourStreamCountersAreReadByAnotherProcessAndClearedOncePerProcess)
{
    ClearMspCountersOnce();
    IncrementMspCounter(MspCounter::RenderRunning);
    IncrementMspCounter(MspCounter::RenderRunning);
    IncrementMspCounter(MspCounter::CapturePaused);
    IncrementMspCounter(MspCounter::CaptureRunning);
    DecrementMspCounter(MspCounter::CaptureRunning);
    ClearMspCountersOnce(); // only the first connection of the process clears them
    const int expected[] = {2, 0, 0, 1};
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(MspCounters()[i]), expected[i]);
        EXPECT_EQ(ReadMspCounterElsewhere(static_cast<MspCounter>(i)), expected[i]);
    }
    DecrementMspCounter(MspCounter::RenderRunning);
    DecrementMspCounter(MspCounter::RenderRunning);
    DecrementMspCounter(MspCounter::CapturePaused);
    EXPECT_EQ(ReadMspCounterElsewhere(MspCounter::RenderRunning), 0);
}

} // namespace
} // namespace KELvo::Msp::Tests
