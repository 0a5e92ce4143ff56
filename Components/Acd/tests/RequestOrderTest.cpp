// The order of a queue's requests and the watermarks of its loaded requests.
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/DistributionLimiter.h"
#include "Components/Acd/QueueEngine/RequestOrder.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KELvo::Acd::Tests {
namespace {

// Each row gives two keys and says whether the first goes before the second. The order is strict:
// the row comparing a key with itself expects false, which a sort using RequestKeyBefore as its
// comparison relies on.
TEST(RequestOrderTest, KeysOrderByScheduleThenPriorityThenSessionNumber)
{
    const double nan = std::nan("");
    struct Case {
        const char* what;
        RequestKey a, b;
        bool aFirst;
    };
    // In the 364 days row the priorities are 365 + 100000 - 46000 = 54365 and 100000 - 45636 =
    // 54364, so the later start still wins by 1. A NaN compares false both ways, so those rows
    // must fall through to the session number. The last row leaves the session number at its
    // default, which has to order after a real number such as 5.
    const Case cases[] = {
        {"not scheduled before scheduled, whatever the priority", {false, 1.0, 9}, {true, 900.0, 1}, true},
        {"scheduled after not scheduled", {true, 900.0, 1}, {false, 1.0, 9}, false},
        {"higher priority first", {false, 101.5, 9}, {false, 100.5, 1}, true},
        {"one step of relative priority outweighs 364 days", {false, 365 + 100000 - 46000.0, 9},
         {false, 100000 - 45636.0, 1}, true},
        {"equal priorities: the smaller session number", {false, 100.0, 1}, {false, 100.0, 2}, true},
        {"not a number: the session number decides", {false, nan, 1}, {false, 100.0, 2}, true},
        {"not a number either way", {false, 100.0, 2}, {false, nan, 1}, false},
        {"a key is not before itself", {false, 100.0, 1}, {false, 100.0, 1}, false},
        {"a loaded request of the boundary's priority orders before it", {false, 100.0, 5}, RequestKey{false, 100.0}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(RequestKeyBefore(k.a, k.b), k.aFirst);
    }
    // Emptiness depends on more than the priority: a session number alone, or the scheduled flag
    // alone, makes a key non-empty.
    EXPECT_TRUE(RequestKey{}.IsEmpty());
    EXPECT_FALSE((RequestKey{false, 0.0, 7}).IsEmpty());
    EXPECT_FALSE((RequestKey{true}).IsEmpty());
}

TEST(RequestOrderTest, WatermarksFromTheSettingsAndTheMembers)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key), 0);
    // Values left in the registry would replace the built-in defaults checked next.
    for (const char* name : {"MinimumQueuedItems", "MaximumQueuedItems", "LoadStoppedQueues"}) key.DeleteValue(name);
    const CRequestSettings defaults = CRequestSettings::Read();
    // With no agents the minimum applies. With 30 agents, 30 x 8 = 240 exceeds 100 and 30 x 12 =
    // 360 exceeds 200, so the per-agent figure wins.
    EXPECT_EQ(defaults.LowWatermark(0, true), 100u);
    EXPECT_EQ(defaults.HighWatermark(0, true), 200u);
    EXPECT_EQ(defaults.LowWatermark(30, true), 240u) << "8 per agent";
    EXPECT_EQ(defaults.HighWatermark(30, true), 360u) << "12 per agent";
    EXPECT_EQ(defaults.HighWatermark(30, false), 0u) << "a disabled queue keeps nothing loaded";
    EXPECT_EQ(defaults.forceRequestEndTime, 900000u);

    ASSERT_EQ(key.SetDword("MinimumQueuedItems", 3), 0);
    ASSERT_EQ(key.SetDword("MaximumQueuedItems", 5), 0);
    ASSERT_EQ(key.SetDword("LoadStoppedQueues", 1), 0);
    // The settings are read again because the values were written after the first Read.
    const CRequestSettings small = CRequestSettings::Read();
    EXPECT_EQ(small.LowWatermark(0, false), 3u) << "stopped queues load";
    // One agent gives 1 x 12 = 12, which beats the configured 5.
    EXPECT_EQ(small.HighWatermark(1, false), 12u);
    for (const char* name : {"MinimumQueuedItems", "MaximumQueuedItems", "LoadStoppedQueues"}) key.DeleteValue(name);
}

TEST(DistributionLimiterTest, RoomCountsAndWhenTheQueuesLoopRuns)
{
    CDistributionLimiter limiter;
    EXPECT_EQ(limiter.Limit(), CDistributionLimiter::kUnlimited) << "until the queue loads";
    // SetLimit returns true only on a change from no room to room, so going from unlimited to 2
    // gives false.
    EXPECT_FALSE(limiter.SetLimit(2)) << "the first limit: the queue had room";
    EXPECT_TRUE(limiter.Add(true));
    EXPECT_TRUE(limiter.Add(true));
    EXPECT_FALSE(limiter.HasRoom());
    // A refused Add leaves the count at 2, so the manual one below makes it 3.
    EXPECT_FALSE(limiter.Add(true)) << "an automatic distribution over the limit";
    EXPECT_TRUE(limiter.Add(false)) << "a manual one passes and counts";
    EXPECT_EQ(limiter.Count(), 3u);
    // Going from 3 to 2 still leaves no room under a limit of 2; going from 2 to 1 does.
    EXPECT_FALSE(limiter.Remove()) << "3 stood above the limit";
    EXPECT_TRUE(limiter.Remove()) << "2 stood at the limit: the loop runs";
    EXPECT_TRUE(limiter.HasRoom());
    EXPECT_FALSE(limiter.SetLimit(0)) << "disabled";
    EXPECT_FALSE(limiter.HasRoom());
    // One distribution is still counted, so a limit of 5 opens room that 0 had closed.
    EXPECT_TRUE(limiter.SetLimit(5)) << "enabled again: room gained";
    EXPECT_FALSE(limiter.SetLimit(6)) << "had room already";
}

} // namespace
} // namespace KELvo::Acd::Tests
