// The media stream provider's stream counters, as a monitoring tool reads them: by name,
// in a process of its own.
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstring>

namespace KELvo::Msp::Tests {
namespace {

// The counter at the position as another process reads it (1000 + the reason when it cannot).
int ReadElsewhere(std::uint32_t position)
{
    Testing::ChildProcess reader([position](int) {
        Platform::Sync::SharedMemory block;
        if (Platform::FAILED(Platform::Sync::SharedMemory::Open(kMspCountersName, kMspCountersSize, false, block)))
            return 100;
        std::uint32_t values[4];
        std::memcpy(values, block.Data(), sizeof(values));
        return values[position] < 100 ? static_cast<int>(values[position]) : 101;
    });
    return reader.Join();
}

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
        EXPECT_EQ(ReadElsewhere(i), expected[i]);
    }
    DecrementMspCounter(MspCounter::RenderRunning);
    DecrementMspCounter(MspCounter::RenderRunning);
    DecrementMspCounter(MspCounter::CapturePaused);
    EXPECT_EQ(ReadElsewhere(0), 0);
}

} // namespace
} // namespace KELvo::Msp::Tests
