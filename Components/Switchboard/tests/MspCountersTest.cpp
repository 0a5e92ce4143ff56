// The media stream provider's stream counters, as a monitoring tool reads them: by name,
// in a process of its own.
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/tests/MspTestSamples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The reader ReadMspCounterElsewhere runs: the counter at the position given, read under the
// state root given, or 100 when the block cannot be opened and 101 when the value is out of
// range.
KELVO_CHILD_PART(MspCounterReader)
{
    if (args.size() != 2)
        return 102;
    const auto position = static_cast<std::size_t>(std::stoul(args[0]));
    ::setenv("KELVO_ROOT", args[1].c_str(), 1);
    Platform::Sync::SharedMemory block;
    if (position >= 4 ||
        Platform::FAILED(Platform::Sync::SharedMemory::Open(KELvo::Msp::kMspCountersName, KELvo::Msp::kMspCountersSize,
                                                            false, block)))
        return 100;
    std::uint32_t values[4];
    std::memcpy(values, block.Data(), sizeof(values));
    return values[position] < 100 ? static_cast<int>(values[position]) : 101;
}

namespace KELvo::Msp::Tests {

namespace {

// The process opens its counters once, on first use, under the state root in place then; the
// cases that run under a root of their own come later. The block is therefore opened before
// any case, under the program's root, which the reader is told.
std::string g_countersRoot;

class CCountersOpenedFirst final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* root = std::getenv("KELVO_ROOT");
        g_countersRoot = root ? root : "";
        (void)MspCounters();
    }
};

[[maybe_unused]] ::testing::Environment* const g_countersOpenedFirst =
    ::testing::AddGlobalTestEnvironment(new CCountersOpenedFirst);

} // namespace

const std::string& MspCountersRoot() { return g_countersRoot; }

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
