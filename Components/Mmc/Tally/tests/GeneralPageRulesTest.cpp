/*
 * Exercises the rules behind the general page as plain functions, without a window: the date range
 * of an interval, the number in a duration box, the validation of the page's values, the joining
 * of two pickers, and the choice of list captions. The current time is passed in as an argument,
 * so the date cases use fixed days and do not depend on the clock. Most tests walk a table and use
 * SCOPED_TRACE to name the row that failed.
 */
#include "Components/Mmc/Tally/GeneralPageRules.h"
#include "Components/Mmc/Tally/TallyStrings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KELvo::Tally {
namespace {

// Gives midnight at the start of the day; the tests add a fraction to get a time, so + 0.5 is
// noon.
Platform::DATE Day(int year, unsigned month, unsigned day)
{
    return static_cast<Platform::DATE>(Platform::DayNumberFromCivil(year, month, day));
}

constexpr double kSecond = 1.0 / Platform::kSecondsPerDay;
// 23:59:59 as a fraction of a day, the last whole second before the next date.
constexpr double kLastSecond = 86399.0 * kSecond;

TEST(GeneralPageRulesTest, TheIntervalsFollowTheClockWithWeeksStartingOnMonday)
{
    struct Case {
        const char* what;
        std::int32_t interval;
        Platform::DATE now;
        Platform::DATE from;
    };
    const double afternoon = 0.6;
    // 2026-12-27 is a Sunday, so its week began six days earlier on the 21st; a Sunday closes a
    // week and does not open one. Saturday 2027-01-02 goes back five days to 2026-12-28, across
    // the turn of the year.
    const Case cases[] = {
        {"today", kToday, Day(2026, 12, 27) + afternoon, Day(2026, 12, 27)},
        {"this week on a Sunday", kThisWeek, Day(2026, 12, 27) + afternoon, Day(2026, 12, 21)},
        {"this week on a Monday", kThisWeek, Day(2026, 12, 28) + afternoon, Day(2026, 12, 28)},
        {"this week on a Saturday", kThisWeek, Day(2027, 1, 2) + afternoon, Day(2026, 12, 28)},
        {"this month", kThisMonth, Day(2026, 12, 27) + afternoon, Day(2026, 12, 1)},
        {"this month on its first day", kThisMonth, Day(2027, 1, 1), Day(2027, 1, 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::optional<PickerRange> range = IntervalRange(k.interval, k.now);
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(range);
        EXPECT_DOUBLE_EQ(range->from, k.from);
        // The upper end is the last second of the current day, also for a week or month that has
        // days left.
        EXPECT_DOUBLE_EQ(range->to, std::floor(k.now) + kLastSecond);
    }
    // These two intervals have no range that follows from the clock, so the result is empty.
    EXPECT_FALSE(IntervalRange(kAllCalls, Day(2026, 12, 27)));
    EXPECT_FALSE(IntervalRange(kPeriod, Day(2026, 12, 27)));
}

TEST(GeneralPageRulesTest, DurationBoxesReadAtMostFourDigitsAndNoNumberAsZero)
{
    struct Case {
        std::u16string text;
        std::int32_t value;
    };
    // The text is cut to four characters before it is read, so 12345 gives 1234. Reading skips
    // leading blanks, accepts a minus sign and stops at the first character that is no digit, so
    // 12a4 gives 12.
    const Case cases[] = {
        {u"", 0}, {u"abc", 0}, {u"30", 30}, {u"9999", 9999}, {u"12345", 1234}, {u" 7", 7}, {u"12a4", 12}, {u"-5", -5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text.begin(), k.text.end()));
        EXPECT_EQ(DurationFromText(k.text), k.value);
    }
}

TEST(GeneralPageRulesTest, ValidationRefusesAnEmptyPeriodOrDurationRange)
{
    const Platform::DATE at = Day(2026, 12, 27) + 0.5;
    struct Case {
        const char* what;
        GeneralPageValues values;
        unsigned message;
    };
    // The two ranges treat equal ends differently: a period from a moment to that same moment
    // passes, while durations 30/30 are refused. A duration range is compared when both bounds are
    // switched on, so 30 against 1 passes with one of them off. An empty box counts as 0, which
    // makes 0 against empty a refused 0/0.
    const Case cases[] = {
        {"period from equal to to", {kPeriod, at, at, false, false, u"", u""}, 0},
        {"period from one second after to", {kPeriod, at + kSecond, at, false, false, u"", u""}, IDS_BAD_INTERVAL},
        {"an empty period counts only for Period", {kToday, at + kSecond, at, false, false, u"", u""}, 0},
        {"durations 30/30", {kAllCalls, 0, 0, true, true, u"30", u"30"}, IDS_BAD_DURATION},
        {"durations 30/31", {kAllCalls, 0, 0, true, true, u"30", u"31"}, 0},
        {"only the lower bound", {kAllCalls, 0, 0, true, false, u"30", u"1"}, 0},
        {"only the upper bound", {kAllCalls, 0, 0, false, true, u"30", u"1"}, 0},
        {"an empty upper bound reads 0", {kAllCalls, 0, 0, true, true, u"0", u""}, IDS_BAD_DURATION},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Message 0 means that the values are accepted; otherwise it is the id of the text to
        // show.
        EXPECT_EQ(ValidateGeneralPage(k.values), k.message);
    }
    EXPECT_EQ(IDS_BAD_INTERVAL, 154u);
    EXPECT_EQ(IDS_BAD_DURATION, 167u);
}

TEST(GeneralPageRulesTest, ADatePickerAndATimePickerCombine)
{
    // The day comes from the first value and the time from the second: the 0.9 and the date
    // 2000-01-01 are both dropped.
    EXPECT_DOUBLE_EQ(CombineDateTime(Day(2026, 12, 27) + 0.9, Day(2000, 1, 1) + 0.25), Day(2026, 12, 27) + 0.25);
    // In a negative DATE the fraction is a magnitude of its own, so 6:00 on day -2 is -2.25. Plain
    // addition would give -1.75, which is 18:00 on the following day.
    EXPECT_DOUBLE_EQ(CombineDateTime(-2.0, 0.25), -2.25) << "before 1899-12-30 the time still counts forward";
}

TEST(GeneralPageRulesTest, ListCaptionsFollowDirectionAndInverse)
{
    struct Case {
        ListPage page;
        bool direction, inverse;
        unsigned one, two;
    };
    // The inverse flag changes the captions just when direction is on; with direction off, both
    // inverse rows expect the same pair.
    const Case cases[] = {
        {ListPage::Parties, false, false, 159, 161}, {ListPage::Parties, false, true, 159, 161},
        {ListPage::Parties, true, false, 160, 162},  {ListPage::Parties, true, true, 195, 196},
        {ListPage::Numbers, false, false, 188, 190}, {ListPage::Numbers, false, true, 188, 190},
        {ListPage::Numbers, true, false, 189, 191},  {ListPage::Numbers, true, true, 199, 200},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.page == ListPage::Parties ? "parties" : "numbers") << k.direction << k.inverse);
        const ListCaptions c = ListCaptionIds(k.page, k.direction, k.inverse);
        EXPECT_EQ(c.one, k.one);
        EXPECT_EQ(c.two, k.two);
    }
}

} // namespace
} // namespace KELvo::Tally
