// Address texts and lists as the toolkit checks and edits them, and the rule that decides
// when two address groups collide.
#include "Components/Configuration/SettingsKitSupport/AddressGroupValue.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELvo {
namespace {

std::vector<std::u16string> Entries(const AddressList& list) { return {list.begin(), list.end()}; }

TEST(SettingsKitAddressTextTest, CharacterClassesAndComparisons)
{
    EXPECT_TRUE(IsDialableString(u"*72w,,101#"));
    EXPECT_TRUE(IsDialableString(u"0123456789AaBbCcDd*# -.pPtT,!wW@$"));
    EXPECT_TRUE(IsDialableString(u""));
    EXPECT_FALSE(IsDialableString(u"101x"));
    EXPECT_FALSE(IsDialableString(u"+7495"));
    EXPECT_TRUE(IsDigitString(u""));
    EXPECT_FALSE(IsDigitString(u"12a"));
    for (char16_t c : std::u16string_view(u",.;:/\\+-*^%$#@!|?<>")) EXPECT_TRUE(IsAddressSeparator(c)) << char(c);
    EXPECT_FALSE(IsAddressSeparator(u' '));
    EXPECT_FALSE(IsAddressSeparator(u'\0'));

    const struct {
        const char16_t* a;
        const char16_t* b;
        bool exact, noCase;
    } pairs[] = {
        {u"ABC", u"abc", false, true},
        {u"ЖУК", u"жук", false, false}, // only A to Z fold
        {nullptr, u"", true, true},
        {nullptr, u"x", false, false},
        {u"101", u"101", true, true},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(IsWideEqual(p.a, p.b), p.exact);
        EXPECT_EQ(IsEqualNoCase(p.a, p.b), p.noCase);
    }

    const struct {
        const char16_t* p;
        const char16_t* s;
        std::size_t n;
        bool equal;
    } prefixes[] = {
        {u"10", u"10", 3, false}, // the first text ends inside the count
        {u"101", u"10", 2, true},
        {u"101", u"10", 3, false},
        {u"x", u"y", 0, true},
        {nullptr, u"", 2, true},
        {nullptr, u"1", 2, false},
        {u"", nullptr, 2, true},
        {u"Ab", u"aB", 2, false},
    };
    for (const auto& c : prefixes) EXPECT_EQ(IsWideEqualN(c.p, c.s, c.n), c.equal) << c.n;
    EXPECT_TRUE(IsEqualNoCaseN(u"Ab", u"aB", 2));
}

TEST(SettingsKitAddressTextTest, SplittingParsingAndNormalising)
{
    const struct {
        const char16_t* text;
        std::vector<std::u16string> pieces;
    } splits[] = {
        {u"1,,2", {u"1", u"", u"2"}},
        {u"1,", {u"1", u""}},
        {u"", {}},
        {u" 1 ; 2", {u" 1 ", u" 2"}}, // blanks are not separators here
    };
    AddressList list{u"stale"};
    for (const auto& c : splits) {
        SplitAddressText(c.text, -1, list);
        EXPECT_EQ(Entries(list), c.pieces);
    }
    SplitAddressText(u"12,34", 2, list);
    EXPECT_EQ(Entries(list), std::vector<std::u16string>{u"12"});

    const struct {
        const char16_t* text;
        std::vector<std::u16string> entries;
        bool allDigits;
    } parses[] = {
        {u" 101; 102,,abc 101 ", {u"101", u"102"}, false},
        {u"101,102,205", {u"101", u"102", u"205"}, true},
        {u"\t7\n|8", {u"7", u"8"}, true},
        {u"", {}, true},
    };
    for (const auto& c : parses) {
        EXPECT_EQ(ParseAddressList(c.text, -1, list), c.allDigits);
        EXPECT_EQ(Entries(list), c.entries);
    }

    AddressList raw{u" 5 ", u"", u"\t", u"5", u"x1", u"6"};
    EXPECT_FALSE(NormalizeAddressList(raw));
    EXPECT_EQ(Entries(raw), (std::vector<std::u16string>{u"5", u"6"}));
}

TEST(SettingsKitAddressTextTest, JoiningComparingAndReplacingPrefixes)
{
    std::u16string text = u"stale";
    JoinAddressList({u"101", u"102", u"205"}, text);
    EXPECT_EQ(text, u"101,102,205");
    JoinAddressList({}, text);
    EXPECT_EQ(text, u"");

    AddressList onlyInB, onlyInA;
    CompareAddressLists({u"1", u"2", u"3"}, {u"3", u"4", u"4", u"5"}, onlyInB, onlyInA);
    EXPECT_EQ(Entries(onlyInB), (std::vector<std::u16string>{u"4", u"4", u"5"}));
    EXPECT_EQ(Entries(onlyInA), (std::vector<std::u16string>{u"1", u"2"}));

    const struct {
        const char16_t* before;
        const char16_t* oldPrefix;
        const char16_t* newPrefix;
        bool changed;
        const char16_t* after;
    } cases[] = {
        {u"101,202,150", u"1", u"21", true, u"2101,202,2150"},
        {u"101,202,150", u"9", u"21", false, u"101,202,150"},
        {u"101; 102 ,x", u"10", u"5", true, u"51,52"}, // the text is rewritten in its stored form
        {u"1,12", u"12", u"3", true, u"1,3"},
    };
    for (const auto& c : cases) {
        Platform::Bstr list(c.before);
        EXPECT_EQ(ReplaceAddressPrefixInList(list, c.oldPrefix, c.newPrefix), c.changed);
        EXPECT_EQ(list, Platform::Bstr(c.after));
    }
    Platform::Bstr list(u"101");
    for (auto [o, n] : {std::pair{u"", u"2"}, std::pair{u"1", u""}}) {
        try {
            ReplaceAddressPrefixInList(list, o, n);
            ADD_FAILURE() << "an empty prefix must be refused";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
        }
    }
}

CtkAddressGroupValue Prefix(const char16_t* p) { return {p, u"", false}; }
CtkAddressGroupValue Range(const char16_t* b, const char16_t* e) { return {b, e, false}; }

TEST(SettingsKitAddressTextTest, AddressGroupsOverlapUnlessOneLiesWhollyBeforeTheOther)
{
    const struct {
        CtkAddressGroupValue a, b;
        bool overlap;
    } cases[] = {
        {Prefix(u"12"), Prefix(u"1"), true},
        {Prefix(u"12"), Prefix(u"12"), true},
        {Prefix(u"12"), Prefix(u"123"), true},
        {Prefix(u"12"), Prefix(u"13"), false},
        {Prefix(u"1"), Range(u"100", u"199"), true},
        {Prefix(u"15"), Range(u"100", u"199"), true},
        {Prefix(u"2"), Range(u"100", u"199"), false},
        {Prefix(u"199"), Range(u"100", u"199"), true},
        {Prefix(u"1999"), Range(u"100", u"199"), true}, // compared on the shorter length
        {Range(u"100", u"199"), Range(u"150", u"250"), true},
        {Range(u"100", u"199"), Range(u"200", u"299"), false},
        {Range(u"10", u"19"), Range(u"150", u"250"), true},
        {Prefix(u"X"), Prefix(u"1"), false},
        {Prefix(u"X"), Prefix(u"X5"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.a.First + u":" + c.a.Second + u" / " + c.b.First + u":" + c.b.Second));
        EXPECT_EQ(AddressGroupsOverlap(c.a, c.b), c.overlap);
        EXPECT_EQ(AddressGroupsOverlap(c.b, c.a), c.overlap) << "the rule is symmetric";
    }

    const struct {
        CtkAddressGroupValue entry, exclusion;
        bool within;
    } exclusions[] = {
        {Prefix(u"12"), Prefix(u"1"), true},
        {Prefix(u"1"), Prefix(u"12"), true}, // compared on the shorter length
        {Prefix(u"13"), Prefix(u"12"), false},
        {Range(u"120", u"129"), Range(u"100", u"199"), true},
        {Range(u"150", u"250"), Range(u"100", u"199"), false},
    };
    for (const auto& c : exclusions) EXPECT_EQ(AddressGroupLiesWithin(c.entry, c.exclusion), c.within);

    EXPECT_TRUE(Range(u"1", u"2").SameGroup({u"1", u"2", true})) << "the include flag plays no part";
    EXPECT_FALSE(Prefix(u"1").SameGroup(Range(u"1", u"1")));
}

} // namespace
} // namespace KELvo
