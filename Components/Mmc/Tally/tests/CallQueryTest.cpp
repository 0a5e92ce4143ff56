#include "Components/Mmc/Tally/CallQuery.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace KELvo::Tally {
namespace {

using Platform::Db::Backend;
using Platform::Db::Value;

const std::string kBase =
    "Select O.DictKey from Tally2_Conversation O, Tally2_User C, Tally2_User D, Tally2_Line E, Tally2_Line F "
    "where O.UserKey1 = C.DictKey AND O.UserKey2 = D.DictKey AND O.LineKey1 = E.DictKey AND O.LineKey2 = F.DictKey";

double Day(int year, unsigned month, unsigned day)
{
    return static_cast<double>(Platform::DayNumberFromCivil(year, month, day));
}
constexpr double kLastSecond = 86399.0 / 86400.0;
// 1 January 2006 was a Sunday.
const double kSunday = Day(2006, 1, 1);
const double kMonday = Day(2006, 1, 2);
const double kThursday = Day(2006, 1, 19);

FilterItem Item(const char16_t* name, std::int32_t key = -1) { return {name, u"", key}; }

// Settings with no condition at all, for a case to add its own.
FilterSettings Plain()
{
    FilterSettings s;
    s.Interval = 0;
    s.Hide = false;
    return s;
}

struct QueryCase {
    const char* name;
    std::function<FilterSettings()> settings;
    double now;
    Backend backend;
    std::string tail; // what follows the base text, order included
    std::vector<Value> parameters;
    bool filtered;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

const QueryCase kQueryCases[] = {
    {"Defaults", [] { return FilterSettings{}; }, kThursday + 0.5, Backend::Sqlite,
     " AND ConvType <> 1 AND StartTime >= ? AND StartTime <= ? ORDER BY O.DictKey",
     {kThursday, kThursday + kLastSecond}, true},
    {"NothingSet", Plain, kThursday, Backend::Sqlite, " ORDER BY O.DictKey", {}, false},
    {"PartiesListOneEitherSide",
     [] { auto s = Plain(); s.User = {Item(u"alice"), Item(u"bob")}; return s; }, kThursday, Backend::Sqlite,
     " AND ( (C.DispName = ? OR C.DispName = ? ) OR ( D.DispName = ? OR D.DispName = ? ) )  ORDER BY O.DictKey",
     {"alice", "bob", "alice", "bob"}, true},
    {"PartiesListTwoEitherSide", [] { auto s = Plain(); s.User2 = {Item(u"bob")}; return s; }, kThursday,
     Backend::Sqlite, " AND ( (C.DispName = ? ) OR ( D.DispName = ? ) )  ORDER BY O.DictKey", {"bob", "bob"}, true},
    {"PartiesCrossedPatternAndName",
     [] { auto s = Plain(); s.User = {Item(u"alice")}; s.User2 = {Item(u"b*")}; return s; }, kThursday,
     Backend::Sqlite,
     " AND ( ( (C.DispName = ? ) AND ( D.DispName LIKE ? ) ) OR ( ( C.DispName LIKE ? ) AND ( D.DispName = ? ) ) ) "
     " ORDER BY O.DictKey",
     {"alice", "b%", "b%", "alice"}, true},
    {"PartiesDirectionBoth",
     [] { auto s = Plain(); s.UDir = true; s.User = {Item(u"alice"), Item(u"carol")}; s.User2 = {Item(u"bob")}; return s; },
     kThursday, Backend::Sqlite, " AND ( C.DispName = ? OR C.DispName = ? ) AND ( D.DispName = ? ) ORDER BY O.DictKey",
     {"alice", "carol", "bob"}, true},
    {"PartiesDirectionListTwoOnly", [] { auto s = Plain(); s.UDir = true; s.User2 = {Item(u"bob")}; return s; },
     kThursday, Backend::Sqlite, " AND ( D.DispName = ? ) ORDER BY O.DictKey", {"bob"}, true},
    {"ApostropheIsAValue", [] { auto s = Plain(); s.UDir = true; s.User = {Item(u"O'Brien")}; return s; }, kThursday,
     Backend::Sqlite, " AND ( C.DispName = ? ) ORDER BY O.DictKey", {"O'Brien"}, true},
    {"PatternOnPostgresqlHasNoEscape",
     [] { auto s = Plain(); s.UDir = true; s.User = {Item(u"a?c\\*")}; return s; }, kThursday, Backend::Postgresql,
     " AND ( C.DispName LIKE ? ESCAPE '' ) ORDER BY O.DictKey", {"a_c\\%"}, true},
    {"NumbersCrossed",
     [] { auto s = Plain(); s.Number = {Item(u"100")}; s.Number2 = {Item(u"2??")}; return s; }, kThursday,
     Backend::Sqlite,
     " AND ( ( (C.DialAddress = ? ) AND ( D.DialAddress LIKE ? ) ) OR ( ( C.DialAddress LIKE ? ) AND ( D.DialAddress = ? ) ) ) "
     " ORDER BY O.DictKey",
     {"100", "2__", "2__", "100"}, true},
    {"NumbersDirection", [] { auto s = Plain(); s.NDir = true; s.Number = {Item(u"100")}; return s; }, kThursday,
     Backend::Sqlite, " AND ( C.DialAddress = ? ) ORDER BY O.DictKey", {"100"}, true},
    {"LinesDirectionBoth",
     [] { auto s = Plain(); s.LDir = true; s.Line = {Item(u"L1")}; s.Line2 = {Item(u"L2")}; return s; }, kThursday,
     Backend::Sqlite, " AND ( E.LineID = ? ) AND ( F.LineID = ? ) ORDER BY O.DictKey", {"L1", "L2"}, true},
    {"LinesEitherSide", [] { auto s = Plain(); s.Line2 = {Item(u"L*")}; return s; }, kThursday, Backend::Sqlite,
     " AND ( (E.LineID LIKE ? ) OR ( F.LineID LIKE ? ) )  ORDER BY O.DictKey", {"L%", "L%"}, true},
    {"LineTypeUnknownKeyComparesMinusOne", [] { auto s = Plain(); s.Type = {Item(u"Analog")}; return s; }, kThursday,
     Backend::Sqlite, " AND ( (E.LineType = ? ) OR ( F.LineType = ? ) )  ORDER BY O.DictKey", {-1, -1}, true},
    {"LineTypesDirection",
     [] { auto s = Plain(); s.LTDir = true; s.Type2 = {Item(u"ISDN", 2), Item(u"Analog", 1)}; return s; }, kThursday,
     Backend::Sqlite, " AND ( F.LineType = ? OR F.LineType = ? ) ORDER BY O.DictKey", {2, 1}, true},
    {"FamiliesInOrderThenHidden",
     [] {
         auto s = Plain();
         s.Hide = true;
         s.LTDir = s.LDir = s.NDir = s.UDir = true;
         s.Type = {Item(u"T", 3)};
         s.Line = {Item(u"L")};
         s.Number = {Item(u"N")};
         s.User = {Item(u"U")};
         return s;
     },
     kThursday, Backend::Sqlite,
     " AND ( C.DispName = ? ) AND ( C.DialAddress = ? ) AND ( E.LineID = ? ) AND ( E.LineType = ? ) AND ConvType <> 1"
     " ORDER BY O.DictKey",
     {"U", "N", "L", 3}, true},
    {"ThisWeekOnSunday", [] { auto s = Plain(); s.Interval = 2; return s; }, kSunday + 0.75, Backend::Sqlite,
     " AND StartTime >= ? AND StartTime <= ? ORDER BY O.DictKey", {kSunday - 6, kSunday + kLastSecond}, true},
    {"ThisWeekOnMonday", [] { auto s = Plain(); s.Interval = 2; return s; }, kMonday + 0.75, Backend::Sqlite,
     " AND StartTime >= ? AND StartTime <= ? ORDER BY O.DictKey", {kMonday, kMonday + kLastSecond}, true},
    {"ThisMonth", [] { auto s = Plain(); s.Interval = 3; return s; }, kThursday + 0.1, Backend::Sqlite,
     " AND StartTime >= ? AND StartTime <= ? ORDER BY O.DictKey", {Day(2006, 1, 1), kThursday + kLastSecond}, true},
    {"PeriodEndsBeforeEnd",
     [] { auto s = Plain(); s.Interval = 4; s.Begin = kSunday + 0.25; s.End = kThursday + 0.5; return s; }, kThursday,
     Backend::Sqlite, " AND StartTime >= ? AND StartTime < ? ORDER BY O.DictKey", {kSunday + 0.25, kThursday + 0.5},
     true},
    {"UnknownIntervalNoTime", [] { auto s = Plain(); s.Interval = 5; return s; }, kThursday, Backend::Sqlite,
     " ORDER BY O.DictKey", {}, false},
    {"BothDurationBounds",
     [] { auto s = Plain(); s.ED = s.EDMax = true; s.Duration = 10; s.DurationMax = 60; return s; }, kThursday,
     Backend::Sqlite,
     " AND ( BothConnectedTime IS NOT NULL"
     " AND ROUND((COALESCE(O.EndTime, O.BothConnectedTime) - O.BothConnectedTime) * 86400) >= ?"
     " AND ROUND((COALESCE(O.EndTime, O.BothConnectedTime) - O.BothConnectedTime) * 86400) <= ? ) ORDER BY O.DictKey",
     {10, 60}, true},
    {"UpperDurationBoundOnly", [] { auto s = Plain(); s.EDMax = true; s.DurationMax = 5; return s; }, kThursday,
     Backend::Sqlite,
     " AND ( BothConnectedTime IS NOT NULL"
     " AND ROUND((COALESCE(O.EndTime, O.BothConnectedTime) - O.BothConnectedTime) * 86400) <= ? ) ORDER BY O.DictKey",
     {5}, true},
};

class KeyQueryText : public testing::TestWithParam<QueryCase> {};

TEST_P(KeyQueryText, Builds)
{
    const QueryCase& c = GetParam();
    const KeyQuery q = BuildKeyQuery(c.settings(), "", c.backend, c.now);
    ASSERT_EQ(q.text.sql.substr(0, kBase.size()), kBase);
    EXPECT_EQ(q.text.sql.substr(kBase.size()), c.tail);
    EXPECT_EQ(q.text.parameters, c.parameters);
    EXPECT_EQ(q.filtered, c.filtered);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyQueryText, testing::ValuesIn(kQueryCases),
                         [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(KeyQueryOrder, SixteenClausesThenNone)
{
    const char* const expected[kColumnCount] = {
        " ORDER BY O.StartTime",
        " ORDER BY O.StartTime",
        " ORDER BY O.BothConnectedTime",
        " ORDER BY (O.EndTime - O.BothConnectedTime)",
        " ORDER BY O.EndTime",
        " ORDER BY O.EndTime",
        " ORDER BY C.DispName",
        " ORDER BY C.DialAddress",
        " ORDER BY O.TAPICalledIDNumber1",
        " ORDER BY E.LineID",
        " ORDER BY D.DispName",
        " ORDER BY D.DialAddress",
        " ORDER BY O.TAPICalledIDNumber2",
        " ORDER BY F.LineID",
        " ORDER BY O.ConvType, O.StartTime",
        " ORDER BY O.CallHubID",
    };
    // Only the columns that can be missing say where missing values go.
    for (int column = 0; column < kColumnCount; ++column) {
        const bool nullable = column == 2 || column == 3 || column == 8 || column == 12;
        EXPECT_EQ(OrderByClause(column, 0), std::string(expected[column]) + (nullable ? " ASC NULLS FIRST" : " ASC"))
            << column;
        EXPECT_EQ(OrderByClause(column, 3), std::string(expected[column]) + (nullable ? " DESC NULLS LAST" : " DESC"))
            << column;
    }
    EXPECT_EQ(OrderByClause(16, 1), "");
    EXPECT_EQ(OrderByClause(-1, 0), "");
    const KeyQuery sorted = BuildKeyQuery(Plain(), OrderByClause(0, 1), Backend::Sqlite, kThursday);
    EXPECT_EQ(sorted.text.sql, kBase + " ORDER BY O.StartTime DESC, O.DictKey");
}

TEST(CallTexts, DurationAndNormalizedText)
{
    const std::pair<std::int64_t, const char16_t*> durations[] = {
        {-5, u"00:00:00"}, {0, u"00:00:00"}, {59, u"00:00:59"}, {61, u"00:01:01"}, {3600, u"01:00:00"},
        {86399, u"23:59:59"}, {360000, u"100:00:00"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(FormatDuration(seconds), text) << seconds;

    const std::u16string longText(300, u'x');
    const std::pair<std::u16string, std::u16string> texts[] = {
        {u"", u""},
        {u" ", u""},
        {u"  bob \t", u"bob"},
        {u"<Unknown>", u"Unknown"},
        {u" <UNKNOWN> ", u"Unknown"},
        {u"<Unknown>x", u"<Unknown>x"},
        {longText, std::u16string(255, u'x')},
        {std::u16string(254, u'y') + u"  z", std::u16string(254, u'y')},
    };
    for (const auto& [in, out] : texts) EXPECT_EQ(NormalizeText(in), out) << Platform::Utf16ToUtf8(in);
}

} // namespace
} // namespace KELvo::Tally
