/*
 * Checks the filter settings as XML text in both directions: what ToXmlText writes and what
 * FromXmlText makes of it. The first two tests pin the written form against a golden file and then
 * send a filled object through text and back. The table-driven reader test feeds hand-written
 * texts to a fresh object, compares the result code, and lets the case's own function inspect the
 * fields. Entries are looked up by name in the lists that shared points to, so shared is filled
 * before a read and those lists must outlive it.
 */
#include "Components/Mmc/Tally/FilterSettings.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"

#include "Components/Mmc/Tally/tests/Golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace KELvo::Tally {
namespace {

std::string Utf8(const std::u16string& s) { return Platform::Utf16ToUtf8(s); }

double EndOf2005()
{
    // A date is a day number plus a fraction of a day; 23:59:59 is second 86399, so the fraction
    // is 86399/86400.
    return static_cast<double>(Platform::DayNumberFromCivil(2005, 12, 31)) + (23 * 3600 + 59 * 60 + 59) / 86400.0;
}

// The stored texts other versions read: they must stay byte for byte.
TEST(FilterSettingsText, DefaultsAndDatesAreTheStoredText)
{
    EXPECT_EQ(Utf8(FilterSettings{}.ToXmlText()), Golden("default-settings.xml"));
    EXPECT_EQ(Utf8(DateText(EndOf2005())), "12/31/2005 11:59:59 PM");
    // A whole day number is midnight, and its text then carries no time part at all.
    EXPECT_EQ(Utf8(DateText(static_cast<double>(Platform::DayNumberFromCivil(2006, 1, 2)))), "1/2/2006");
    double back = 0;
    ASSERT_TRUE(DateFromText(u"12/31/2005 11:59:59 PM", back));
    // The text holds whole seconds while the fraction is a rounded double, so half a second is the
    // widest error that still means the same second.
    EXPECT_NEAR(back, EndOf2005(), 0.5 / 86400);
}

TEST(FilterSettingsText, EveryFieldAndEscapedNameRoundTrip)
{
    // The first name holds four characters that XML must escape inside a quoted attribute. The
    // keys 7, 9 and 4 differ from -1, the key of an entry found in no list, so a failed lookup
    // shows in the comparisons below.
    const ItemList parties{{u"A&<\"B>", u"100", 7}, {u"carol", u"300", 9}};
    const ItemList lines{{u"L1", u"", 4}};
    FilterSettings written;
    written.Interval = 4;
    // Thirty days earlier at the same time of day, which is 12/1/2005 11:59:59 PM.
    written.Begin = EndOf2005() - 30;
    written.End = EndOf2005();
    written.ED = true;
    written.Duration = 15;
    written.EDMax = true;
    written.DurationMax = 3600;
    written.Hide = false;
    written.User = {parties[0]};
    written.User2 = {parties[1], {u"b*", u"", -1}};
    written.Number = {{u"100", u"", -1}};
    written.Number2 = {{u"2??", u"", -1}};
    written.Line = lines;
    written.Line2 = lines;
    written.Type = {{u"Analog", u"", 1}};
    written.Type2 = {{u"ISDN", u"", 2}};
    written.UDir = written.NDir = written.LDir = written.LTDir = true;
    written.SortColumn = 15;
    written.SortDirection = 1;

    const std::u16string text = written.ToXmlText();
    // Looks at the raw text as well, because a writer and a reader that both skipped escaping
    // could still agree with one another.
    EXPECT_NE(text.find(u"DispName=\"A&amp;&lt;&quot;B&gt;\""), std::u16string::npos) << Utf8(text);

    const ItemList types{{u"Analog", u"", 1}, {u"ISDN", u"", 2}};
    FilterSettings read;
    // The second list is null, and the Number and Number2 entries are expected back with the Key
    // -1 they were written with. User and User2 share the first list, just as Type and Type2 share
    // the last.
    read.shared = {&parties, nullptr, &lines, &types};
    ASSERT_EQ(read.FromXmlText(text), Platform::S_OK);
    EXPECT_EQ(read.Interval, 4);
    EXPECT_NEAR(read.Begin, written.Begin, 0.5 / 86400);
    EXPECT_NEAR(read.End, written.End, 0.5 / 86400);
    EXPECT_EQ(std::tie(read.ED, read.Duration, read.EDMax, read.DurationMax, read.Hide),
              std::tie(written.ED, written.Duration, written.EDMax, written.DurationMax, written.Hide));
    EXPECT_EQ(read.User, written.User);
    EXPECT_EQ(read.User2, written.User2); // the pattern is in no list and keeps Key -1
    EXPECT_EQ(read.Number, written.Number);
    EXPECT_EQ(read.Number2, written.Number2);
    EXPECT_EQ(read.Line, written.Line);
    EXPECT_EQ(read.Line2, written.Line2);
    EXPECT_EQ(read.Type, written.Type);
    EXPECT_EQ(read.Type2, written.Type2);
    EXPECT_TRUE(read.UDir && read.NDir && read.LDir && read.LTDir);
    EXPECT_EQ(read.SortColumn, 15);
    EXPECT_EQ(read.SortDirection, 1);
}

// What a reader makes of texts other than its own writer's.
struct ReaderCase {
    const char* name;
    const char16_t* text;
    bool fails;
    // Runs after a failed read too. A plain function pointer takes lambdas without captures, so
    // the checks can refer to nothing but their argument and namespace-scope data such as
    // kParties.
    void (*check)(const FilterSettings&);
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ItemList kParties{{u"alice", u"100", 11}, {u"bob", u"200", 12}};
// The name differs from "Analog" though the key is the same 1, so a settings text holding the
// English name finds no match here.
const ItemList kRussianTypes{{u"\u0410\u043d\u0430\u043b\u043e\u0433\u043e\u0432\u0430\u044f", u"", 1}};

// Compares the written texts, not the objects, so the shared lists, set in s but not in d, play no
// part.
void ExpectDefaults(const FilterSettings& s)
{
    FilterSettings d;
    EXPECT_EQ(Utf8(s.ToXmlText()), Utf8(d.ToXmlText()));
}

// The first case shows how loose the reader is about structure: another root name, an unknown
// element, fields nested in a group, and attributes in either order are all accepted. A bad number
// fails the read, whereas a bad date is skipped.
const ReaderCase kReaderCases[] = {
    {"OtherOrderAndRoot",
     u"<Filter><Extra/><Group><SortColumn>3</SortColumn><User DialAddress=\"x\" DispName=\"bob\"/></Group>"
     u"<Hide>0</Hide><Interval>2</Interval><UDir>1</UDir><SortDirection>0</SortDirection></Filter>",
     false,
     [](const FilterSettings& s) {
         EXPECT_EQ(s.Interval, 2);
         EXPECT_FALSE(s.Hide);
         EXPECT_TRUE(s.UDir);
         EXPECT_EQ(s.SortColumn, 3);
         EXPECT_EQ(s.SortDirection, 0);
         ASSERT_EQ(s.User.size(), 1u);
         // The text gave the address as "x"; the match on "bob" replaces it with the list's "200"
         // and supplies key 12.
         EXPECT_EQ(s.User[0], kParties[1]);
     }},
    {"HideZeroIsFalse", u"<Settings><Hide>0</Hide></Settings>", false,
     [](const FilterSettings& s) { EXPECT_FALSE(s.Hide); }},
    {"HideSevenIsTrue", u"<Settings><Hide>7</Hide><ED>-2</ED></Settings>", false,
     [](const FilterSettings& s) {
         // Any nonzero number reads as true, so both 7 and -2 switch their flag on.
         EXPECT_TRUE(s.Hide);
         EXPECT_TRUE(s.ED);
     }},
    {"IntervalNotANumberFailsBeforeAnyChange",
     u"<Settings><Interval>x</Interval><Begin>1/2/2006</Begin><User DispName=\"alice\" DialAddress=\"\"/></Settings>",
     true, ExpectDefaults},
    {"EmptyNumberFails", u"<Settings><Duration></Duration><SortColumn>4</SortColumn></Settings>", true,
     [](const FilterSettings& s) { EXPECT_EQ(s.SortColumn, -1); }},
    {"BadEndIgnored", u"<Settings><Begin>1/2/2006</Begin><End>soon</End><SortColumn>5</SortColumn></Settings>", false,
     [](const FilterSettings& s) {
         EXPECT_EQ(s.Begin, static_cast<double>(Platform::DayNumberFromCivil(2006, 1, 2)));
         // "soon" is no date, so End keeps 0.0, yet the read goes on and still picks up SortColumn
         // after it.
         EXPECT_EQ(s.End, 0.0);
         EXPECT_EQ(s.SortColumn, 5);
     }},
    {"EntryNotInListsKeepsItsTexts",
     u"<Settings><User DispName=\"alice\" DialAddress=\"old\"/><User DispName=\"Alice\" DialAddress=\"old\"/>"
     u"<User DispName=\"dave\"/><User2 DispName=\"d?ve\" DialAddress=\"\"/></Settings>",
     false,
     [](const FilterSettings& s) {
         ASSERT_EQ(s.User.size(), 2u); // the entry without DialAddress is skipped
         // The stale address "old" gives way to the list's "100", because the name alone decides
         // the match.
         EXPECT_EQ(s.User[0], kParties[0]);
         EXPECT_EQ(s.User[1], (FilterItem{u"Alice", u"old", -1})); // matching is case-sensitive
         ASSERT_EQ(s.User2.size(), 1u);
         EXPECT_EQ(s.User2[0], (FilterItem{u"d?ve", u"", -1}));
     }},
    {"LineTypeWrittenInEnglishReadInRussian", u"<Settings><Type DispName=\"Analog\" DialAddress=\"\"/></Settings>",
     false,
     [](const FilterSettings& s) {
         ASSERT_EQ(s.Type.size(), 1u);
         // An unmatched type is kept with its text and Key -1 instead of being dropped.
         EXPECT_EQ(s.Type[0], (FilterItem{u"Analog", u"", -1}));
     }},
    {"MalformedChangesNothing", u"<Settings><Interval>3</Interval><Hide>0", false, ExpectDefaults},
};

class FilterSettingsReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(FilterSettingsReader, Reads)
{
    const ReaderCase& c = GetParam();
    FilterSettings s;
    s.shared = {&kParties, nullptr, nullptr, &kRussianTypes};
    // Failing cases accept any failure code, while the others demand exactly S_OK, so a different
    // success code would not pass.
    const Platform::HRESULT hr = s.FromXmlText(c.text);
    if (c.fails)
        EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
    else
        EXPECT_EQ(hr, Platform::S_OK) << std::hex << hr;
    c.check(s);
}

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, FilterSettingsReader, testing::ValuesIn(kReaderCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace KELvo::Tally
