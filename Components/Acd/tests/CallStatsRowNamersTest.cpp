// The by-date table's row layouts: which namer a layout selects, when a record starts a new
// row, and the names rows get, against the names the row formats give.
#include "Components/Acd/CallStats/RowNamers.h"
#include "Platform/Com/DateTime.h"

#include <gtest/gtest.h>

namespace KELvo::CallStats {
namespace {

// Checks the objects ChooseRowNamer returns through their Name and Accepts calls. One table fixes
// the text of a numbered row, another fixes the moment from which a record no longer fits the
// current row, and a test between them follows a namer that builds its name from the times it is
// shown. Times are days with fractions, so an hour is 1/24.
Platform::DATE At(int y, int m, int d, int h = 0, int min = 0) { return *Platform::DateFromCalendar({y, m, d, h, min}); }
constexpr double kHour = 1.0 / 24;

TEST(CallStatsRowNamersTest, EachLayoutNamesItsRows)
{
    // A layout holds the row size in days, the row count, the start and, where given, the end.
    // Rows count from 1: row 14 of hours from 10:00 begins 13 hours later, at 23:00.
    struct Case {
        const char* what;
        RowLayout layout;
        int row;
        const char16_t* name;
    } cases[] = {
        {"a day", {1, 0, At(2010, 8, 9)}, 1, u"2010/8/9"},
        {"the third day", {1, 0, At(2010, 8, 9)}, 3, u"2010/8/11"},
        {"hours within two days", {kHour, 0, At(2010, 8, 9, 10), At(2010, 8, 10, 10)}, 1, u"10:00-11:00"},
        {"hours over two days", {kHour, 0, At(2010, 8, 9, 10), At(2010, 8, 11, 10)}, 1, u"8/9 10:00 - 11:00"},
        {"hours, 49 rows", {kHour, 49, At(2010, 8, 9, 10)}, 2, u"8/9 11:00 - 12:00"},
        {"hours, 24 rows", {kHour, 24, At(2010, 8, 9, 10)}, 14, u"23:00-0:00"},
        {"weeks", {7, 0, At(2010, 8, 2)}, 1, u"8/2-8/8"},
        {"the second week", {7, 0, At(2010, 8, 2)}, 2, u"8/9-8/15"},
        {"months", {30.4, 0, At(2010, 8, 1)}, 1, u"2010/8"},
        {"months over the year's end", {30.4, 0, At(2010, 12, 5)}, 2, u"2011/1"},
        {"no start: one range, nothing seen", {1, 0, 0}, 1, u""},
        {"no row size: one range, nothing seen", {0, 5, At(2010, 8, 9)}, 1, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRowNamer(c.layout)->Name(c.row), c.name) << c.what;
}

TEST(CallStatsRowNamersTest, ARangeIsNamedAfterItsFirstAndLatestEventAndNeverCut)
{
    // Accepts answers false here and still remembers the time, so Name depends on the Accepts
    // calls made before it.
    auto namer = ChooseRowNamer({});
    EXPECT_FALSE(namer->Accepts(At(2010, 8, 9, 9, 5), 0));
    EXPECT_FALSE(namer->Accepts(At(2010, 8, 9, 12), 0));
    EXPECT_FALSE(namer->Accepts(At(2010, 8, 9, 17, 40), 0));
    EXPECT_EQ(namer->Name(1), u"2010/8/9 9:05-2010/8/9 17:40");
}

TEST(CallStatsRowNamersTest, ARowEndsWhereTheNextStepOrMonthBegins)
{
    // With the row count passed in, a new row starts at start + (rows + 1) steps: after one row of
    // days from 8/9 the limit is 8/11, so 8/10 5:00 stays. Months end at the calendar month, 9/1,
    // and not 30.4 days after 8/9.
    struct Case {
        const char* what;
        RowLayout layout;
        Platform::DATE time;
        int rows;
        bool accepts;
    } cases[] = {
        {"the first day's last minute", {1, 0, At(2010, 8, 9)}, At(2010, 8, 9, 23, 59), 0, false},
        {"the next day's midnight", {1, 0, At(2010, 8, 9)}, At(2010, 8, 10), 0, true},
        {"the next day after one row", {1, 0, At(2010, 8, 9)}, At(2010, 8, 10, 5), 1, false},
        {"D+2.5 after one row", {1, 0, At(2010, 8, 9)}, At(2010, 8, 11, 12), 1, true},
        {"within the hour", {kHour, 0, At(2010, 8, 9, 10)}, At(2010, 8, 9, 10, 59), 0, false},
        {"within the month", {30.4, 0, At(2010, 8, 9)}, At(2010, 8, 31, 23), 0, false},
        {"the next month", {30.4, 0, At(2010, 8, 9)}, At(2010, 9, 1), 0, true},
        {"the next month after one row", {30.4, 0, At(2010, 8, 9)}, At(2010, 9, 1), 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRowNamer(c.layout)->Accepts(c.time, c.rows), c.accepts) << c.what;
}

} // namespace
} // namespace KELvo::CallStats
