#include "Components/Mmc/Tally/ClearLogPlan.h"
#include "Components/Mmc/Tally/TallyStrings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KELvo::Tally {
namespace {

constexpr Platform::EventLog::LANGID kEnglish = 1033, kRussian = 1049;

Platform::DATE Day(int year, unsigned month, unsigned day)
{
    return static_cast<Platform::DATE>(Platform::DayNumberFromCivil(year, month, day));
}

constexpr double kHour = 1.0 / 24.0;
const Platform::DATE kChosen = Day(2026, 12, 20);
const Platform::DATE kLimit = kChosen + (86400000.0 - 1.0) / 86400000.0;

TEST(ClearLogPlanTest, TheSlicesOfARun)
{
    struct Case {
        const char* what;
        std::optional<Platform::DATE> firstLogged;
        bool fastBatch;
        bool nothing;
        int progressMax;
        std::vector<Platform::DATE> batches;
    };
    const Case cases[] = {
        {"an empty log", std::nullopt, false, true, 1, {}},
        {"a first call at 19:00 of the chosen day rounds past the limit", kChosen + 19 * kHour, false, true, 1, {}},
        {"a first call after the limit", kChosen + 2, true, true, 1, {}},
        {"FastBatch 1: one batch up to the limit", kChosen - 30, true, false, 1, {kLimit}},
        {"FastBatch 0 over one day: six-hour slices, the last ending at the limit",
         kChosen + 1 * kHour,
         false,
         false,
         3,
         {kChosen + 0.25, kChosen + 0.5, kChosen + 0.75, kLimit}},
        {"a first date on a quarter day moves to the next one",
         kChosen + 0.25,
         false,
         false,
         2,
         {kChosen + 0.5, kChosen + 0.75, kLimit}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ClearLogPlan plan = PlanClearLog(kChosen + 0.7, k.firstLogged, k.fastBatch);
        EXPECT_DOUBLE_EQ(plan.limit, kLimit) << "the chosen day at 23:59:59.999, whatever time the picker holds";
        EXPECT_EQ(plan.nothingToDelete, k.nothing);
        EXPECT_EQ(plan.progressMax, k.progressMax);
        const std::vector<Platform::DATE> batches = ClearBatches(plan);
        ASSERT_EQ(batches.size(), k.batches.size());
        for (std::size_t i = 0; i < batches.size(); ++i) EXPECT_DOUBLE_EQ(batches[i], k.batches[i]) << "slice " << i;
        if (!batches.empty()) EXPECT_EQ(batches.back(), plan.limit) << "exactly the limit, never after it";
    }
}

TEST(ClearLogPlanTest, OverNinetyDaysTheSlicesAreFivePercentOfTheSpan)
{
    const ClearLogPlan plan = PlanClearLog(kChosen, kChosen - 90 + 3 * kHour, false);
    EXPECT_DOUBLE_EQ(plan.firstDate, kChosen - 90 + 0.25);
    const double span = kLimit - plan.firstDate;
    EXPECT_DOUBLE_EQ(plan.step, 0.05 * span);
    EXPECT_EQ(plan.progressMax, static_cast<int>(std::floor(4 * span + 1)));
    const std::vector<Platform::DATE> batches = ClearBatches(plan);
    ASSERT_EQ(batches.size(), 21u) << "the first date, twenty steps of 5 % (the last cut at the limit)";
    EXPECT_NEAR(batches[1] - batches[0], 0.05 * span, 1e-9);
    EXPECT_EQ(batches.back(), kLimit);
    for (std::size_t i = 1; i < batches.size(); ++i) EXPECT_LT(batches[i - 1], batches[i]);
}

TEST(ClearLogPlanTest, TheProgressRangeIsCappedAtSixteenBits)
{
    const ClearLogPlan plan = PlanClearLog(kChosen, Day(1950, 1, 1), false);
    EXPECT_EQ(plan.progressMax, kClearProgressCeiling);
}

TEST(ClearLogPlanTest, ThePickerSpringsBackToTodayInUtc)
{
    const Platform::DATE latest = LatestClearDay(kChosen + 23 * kHour);
    EXPECT_EQ(latest, kChosen);
    EXPECT_EQ(PickableClearDay(kChosen + 1, latest), kChosen) << "tomorrow";
    EXPECT_EQ(PickableClearDay(kChosen - 3, latest), kChosen - 3);
}

TEST(ClearLogPlanTest, TheLogBoxTextsShowTheElapsedTimeAndTheDatabasesCodes)
{
    EXPECT_EQ(ClearLogText(IDS_CLEAR_COMPLETED, 0, kEnglish), u"Execution time: 0:00:00\nOperation completed");
    EXPECT_EQ(ClearLogText(IDS_CLEAR_EXECUTING, 3 * 3600 + 7 * 60 + 5, kEnglish), u"Executing: 3:07:05");
    EXPECT_EQ(ClearLogText(IDS_CLEAR_CANCELLED, 100 * 3600 + 59, kEnglish), u"Execution time: 100:00:59\nOperation cancelled");
    EXPECT_EQ(ClearLogErrorText(61, 5, u"HY000", u"database is locked", kEnglish),
              u"Execution time: 0:01:01\nErrors occured\nNative error:\n5\nSQL State:\nHY000\nDescription:\ndatabase is locked");
    EXPECT_EQ(ClearLogText(IDS_CLEAR_COMPLETED, 0, kRussian), u"Время выполнения: 0:00:00\nОперация завершена");
    EXPECT_EQ(FormatTallyText(u"%d%% of %s, %05d %q", {u"5", u"all", u"42"}), u"5% of all, 00042 %q");
}

} // namespace
} // namespace KELvo::Tally
