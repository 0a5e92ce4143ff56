// The supervision counter block as another process and a refused name see it.
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace KELvo::Ostrel::Tests {
namespace {

// The two processes take turns over the channel: the child changes slots and sends a, the parent
// checks them and sends b, and only then does the child reset the block and send c.
TEST(OstrelCountersTest, ASecondProcessOpensTheBlockAndBothSeeTheSlotsMove)
{
    Testing::TempStateRoot root;
    COstrelCounters counters;
    ASSERT_TRUE(counters.IsShared());
    // Starts from zeros, whatever the block held before.
    counters.Reset();
    counters.Increment(Counter::RecordsStored);
    counters.Increment(Counter::RecordsStored);
    counters.Store(Counter::RecordingMark, -1);

    // The child reports through its exit code, which Join hands to the parent: 1 for no shared
    // block, 2 for wrong values, 3 for a wrong answer.
    Testing::ChildProcess child([](int channel) {
        COstrelCounters second;
        if (!second.IsShared()) return 1;
        if (second.Read(Counter::RecordsStored) != 2 || second.Read(Counter::RecordingMark) != -1) return 2;
        second.Increment(Counter::FailedSql);
        second.Decrement(Counter::QueuedRecords);
        Testing::ChildSend(channel, 'a');
        // Without this wait the reset could wipe the slots before the parent has read them.
        if (Testing::ChildReceive(channel) != 'b') return 3;
        // The first event manager of this process zeroes the block again.
        second.Reset();
        Testing::ChildSend(channel, 'c');
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'a');
    EXPECT_EQ(counters.Read(Counter::FailedSql), 1);
    EXPECT_EQ(counters.Read(Counter::QueuedRecords), -1);
    ASSERT_TRUE(child.Send('b'));
    ASSERT_EQ(child.Receive(), 'c');
    EXPECT_EQ(counters.Read(Counter::RecordsStored), 0);
    EXPECT_EQ(child.Join(), 0);
}

TEST(OstrelCountersTest, ABlockThatCannotBeMadeLeavesAPrivateOne)
{
    Testing::TempStateRoot root;
    // The explicit length 22 keeps the zero character inside the name; a plain literal would end
    // at it.
    COstrelCounters counters(std::string("Global\\Ostrel\0Counters", 22));
    EXPECT_FALSE(counters.IsShared());
    // Each slot takes four bytes, so the size divided by 4 is the number of slots.
    for (std::uint32_t slot = 0; slot < kCountersSize / 4; ++slot)
        EXPECT_EQ(counters.Read(static_cast<Counter>(slot)), 0) << slot;
    counters.Increment(Counter::ShortRecordingsDeleted);
    counters.Increment(Counter::UnreadableFileSizes);
    counters.Decrement(Counter::TrackedHubs);
    EXPECT_EQ(counters.Read(Counter::ShortRecordingsDeleted), 1);
    EXPECT_EQ(counters.Read(Counter::UnreadableFileSizes), 1);
    EXPECT_EQ(counters.Read(Counter::TrackedHubs), -1);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
