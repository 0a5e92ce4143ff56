#include "Components/Mmc/Tally/ItemListAge.h"

#include <gtest/gtest.h>

namespace KELvo::Tally {
namespace {

// Seconds since 1970 of a UTC day (days after 2006-01-19) and time.
std::time_t At(int day, int hour, int minute)
{
    constexpr std::time_t kJan19 = 1137628800; // 2006-01-19 00:00 UTC
    return kJan19 + day * 86400 + hour * 3600 + minute * 60;
}

TEST(ItemListAge, ReloadsOnHourChangeOrTwoHours)
{
    const struct {
        std::time_t loaded, now;
        bool stale;
    } cases[] = {
        {At(0, 23, 40), At(1, 0, 10), true},  // hours 23 and 0
        {At(0, 10, 50), At(0, 11, 59), false},
        {At(0, 10, 50), At(0, 12, 0), true},
        {At(0, 10, 50), At(1, 11, 30), true}, // a day later, one hour apart on the clock
        {At(0, 10, 50), At(7, 10, 55), true},
        {At(0, 10, 0), At(0, 11, 59), false},
        {At(0, 10, 50), At(0, 10, 50), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ItemListsStale(c.loaded, c.now), c.stale) << c.loaded << " " << c.now;
}

} // namespace
} // namespace KELvo::Tally
