/*
 * Checks the small string, list and array helpers, and the default values and module locking of
 * the toolkit records. Most tests run tables of inputs chosen at the edges: null against empty,
 * exact buffer sizes, bad encodings and indexes just out of range. List and Items convert between
 * list objects and plain vectors, so that order and content can be compared at once.
 */
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Module/ToolkitRecords.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KELvo;
using Platform::Bstr;

namespace {

TEST(StringHelpersTest, EqualityTreatsNullAsEmpty)
{
    // Null and empty count as equal in both comparisons, and case folding has to cover Cyrillic as
    // well as Latin letters.
    struct Case {
        Bstr a, b;
        bool exact, noCase;
    } cases[] = {
        {Bstr(), Bstr(u""), true, true},
        {Bstr(), Bstr(), true, true},
        {Bstr(u"a"), Bstr(u"A"), false, true},
        {Bstr(u"Жук"), Bstr(u"жУК"), false, true},
        {Bstr(u"a"), Bstr(u"ab"), false, false},
        {Bstr(), Bstr(u"x"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BstrEquals(c.a, c.b), c.exact) << c.a.Utf8() << "/" << c.b.Utf8();
        EXPECT_EQ(BstrEqualsNoCase(c.a, c.b), c.noCase) << c.a.Utf8() << "/" << c.b.Utf8();
    }
    EXPECT_TRUE(CopyBstr(Bstr()).IsNull());
    // The explicit length keeps the embedded NUL; the copy must go by the stored length and not
    // stop at the NUL.
    EXPECT_EQ(CopyBstr(Bstr(std::u16string_view(u"x\0y", 3))).Length(), 3u);
}

TEST(StringHelpersTest, TimeOfDayText)
{
    // Minutes since midnight: 510 is 8 * 60 + 30, so 08:30, and 1439 is the last minute of the
    // day. The value -1 gives an empty text, unlike 0, which is midnight.
    const std::pair<std::int16_t, std::u16string> cases[] = {
        {510, u"08:30"}, {-1, u""}, {0, u"00:00"}, {1439, u"23:59"}, {605, u"10:05"}};
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(TimeOfDayText(minutes).View(), text) << minutes;
}

TEST(StringHelpersTest, WideToMultiByte)
{
    char buffer[8];
    EXPECT_EQ(WideToMultiByte(buffer, u"Привет", sizeof buffer, CP_UTF8), nullptr);  // 12 bytes needed
    // A failed conversion leaves an empty string in the buffer, not a cut-off piece of the text.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(WideToMultiByte(buffer, u"Hé", sizeof buffer, CP_ACP), buffer);
    EXPECT_STREQ(buffer, "H\xC3\xA9");
    // Seven characters and the terminator fill the eight bytes exactly; the eighth character on
    // the next line leaves no room for the terminator.
    EXPECT_EQ(WideToMultiByte(buffer, u"1234567", sizeof buffer, CP_UTF8), buffer);
    EXPECT_EQ(WideToMultiByte(buffer, u"12345678", sizeof buffer, CP_UTF8), nullptr);
    // A high surrogate without its partner has no UTF-8 form, so the conversion fails instead of
    // writing a substitute.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(WideToMultiByte(buffer, lone, sizeof buffer, CP_UTF8), nullptr);
    EXPECT_EQ(WideToMultiByte(buffer, nullptr, sizeof buffer, CP_UTF8), nullptr);
    EXPECT_EQ(WideToMultiByte(nullptr, u"a", 8, CP_UTF8), nullptr);
    EXPECT_EQ(WideToMultiByte(buffer, u"a", sizeof buffer, 1251), nullptr);
}

TEST(StringHelpersTest, MultiByteToBstr)
{
    // A count of -1 reads up to the terminator. A count of 0 gives null, while an empty text read
    // with -1 gives an empty string that is not null.
    struct Case {
        const char* text;
        std::ptrdiff_t count;
        bool isNull;
        std::u16string value;
    } cases[] = {
        {nullptr, -1, true, u""},
        {"abc", 0, true, u""},
        {"h\xC3\xA9llo", -1, false, u"héllo"},
        {"abcdef", 3, false, u"abc"},
        {"abc", 4, false, u"abc"},  // the terminator is not part of the result
        {"", -1, false, u""},
        {"a\xFF", -1, true, u""},   // not UTF-8
    };
    for (const auto& c : cases) {
        Bstr b = MultiByteToBstr(c.text, c.count);
        EXPECT_EQ(b.IsNull(), c.isNull) << (c.text ? c.text : "(null)");
        EXPECT_EQ(b.View(), c.value);
    }
}

TEST(StringHelpersTest, SmallPieces)
{
    Bstr head, tail;
    // The split is at the first separator only, so later ones stay in the tail.
    SplitAt(u'\\', u"DOMAIN\\user\\x", &head, &tail);
    EXPECT_EQ(head.View(), u"DOMAIN");
    EXPECT_EQ(tail.View(), u"user\\x");
    // Without a separator the whole text is the head, and the old tail is replaced by an empty
    // string, not by null.
    SplitAt(u'\\', u"user", &head, &tail);
    EXPECT_EQ(head.View(), u"user");
    EXPECT_FALSE(tail.IsNull());
    EXPECT_EQ(tail.View(), u"");

    EXPECT_EQ(ToYesNo(true), u'Y');
    EXPECT_EQ(ToYesNo(false), u'N');
    const char16_t digits[] = u"0123456789ABCDEF";
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(HexDigit(i), digits[i]);

    // Counts only the leading run of separators: space, comma, tab, comma, space make 5, and the
    // comma after x is not reached.
    EXPECT_EQ(CountSeparators(u" ,\t, x, y", 9), 5u);
    EXPECT_EQ(CountSeparators(u"x", 1), 0u);
    EXPECT_EQ(CountSeparators(u" , ", 3), 3u);
    EXPECT_EQ(CountSeparators(nullptr, 3), 0u);
}

CBstrList List(std::initializer_list<Bstr> items)
{
    CBstrList list;
    for (const auto& s : items)
        list.Add(s);
    return list;
}

std::vector<std::u16string> Items(const CBstrList& list)
{
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < list.GetCount(); ++i)
        out.emplace_back(list[i].View());
    return out;
}

TEST(StringHelpersTest, StringLists)
{
    CBstrList list = List({Bstr(u"b"), Bstr(u"a"), Bstr(u"B"), Bstr(u"a"), Bstr(u"c"), Bstr(u"b"), Bstr(u"a")});
    // Both removals work on copies, so each starts from the same seven items. The first occurrence
    // stays and the order is kept; with case folded, B falls to the earlier b.
    CBstrList exact = list;
    exact.RemoveDuplicates();
    EXPECT_EQ(Items(exact), (std::vector<std::u16string>{u"b", u"a", u"B", u"c"}));
    CBstrList folded = list;
    folded.RemoveDuplicates(true);
    EXPECT_EQ(Items(folded), (std::vector<std::u16string>{u"b", u"a", u"c"}));

    // Null and empty items both count as gaps, at the ends as well as in the middle.
    CBstrList gaps = List({Bstr(), Bstr(u"x"), Bstr(u""), Bstr(u"y"), Bstr()});
    gaps.RemoveEmpty();
    EXPECT_EQ(Items(gaps), (std::vector<std::u16string>{u"x", u"y"}));
    EXPECT_TRUE(gaps.IsEqual(List({Bstr(u"x"), Bstr(u"y")})));
    EXPECT_FALSE(gaps.IsEqual(List({Bstr(u"X"), Bstr(u"y")})));
    EXPECT_TRUE(gaps.IsEqual(List({Bstr(u"X"), Bstr(u"y")}), true));
    EXPECT_FALSE(gaps.IsEqual(List({Bstr(u"x")})));

    // The list goes from x, y to x, z and then to z alone, so index 1 is now one past the end and
    // the next SetAt must throw.
    gaps.SetAt(1, Bstr(u"z"));
    gaps.RemoveAt(0);
    EXPECT_EQ(Items(gaps), (std::vector<std::u16string>{u"z"}));
    try {
        gaps.SetAt(1, Bstr(u"out"));
        ADD_FAILURE();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
    }
}

TEST(StringHelpersTest, ArrayElements)
{
    // Two elements with lower bound 1: the valid indexes are 1 and 2, and 3 is the first bad one.
    Platform::SafeArray strings(Platform::VT_BSTR, 2, 1);
    ASSERT_EQ(strings.Put({1}, Platform::Variant(Bstr(u"one"))), Platform::S_OK);
    ASSERT_EQ(strings.Put({2}, Platform::Variant(Bstr(u"two"))), Platform::S_OK);
    EXPECT_EQ(GetBstrElement(strings, 2).View(), u"two");
    try {
        GetBstrElement(strings, 3);
        ADD_FAILURE();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::DISP_E_BADINDEX);
    }

    Platform::SafeArray numbers(Platform::VT_I4, 1);
    ASSERT_EQ(numbers.Put({0}, Platform::Variant(std::int32_t(7))), Platform::S_OK);
    // A number is not converted to text; the string getter raises a type mismatch, while the
    // variant getter below reads the same element.
    try {
        GetBstrElement(numbers, 0);
        ADD_FAILURE();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::DISP_E_TYPEMISMATCH);
    }
    Platform::Variant seven;
    GetVariantElement(numbers, 0, &seven);
    EXPECT_EQ(seven.I4(), 7);

    Platform::Variant holder = Platform::Variant::FromArray(strings);
    {
        CSafeArrayRef view(holder);
        ASSERT_TRUE(view);
        EXPECT_EQ(GetBstrElement(*view.Get(), 1).View(), u"one");
    }
    ASSERT_TRUE(holder.IsArray());  // the view never owned it
    EXPECT_EQ(holder.Array()->Count(), 2u);
    // A variant that holds no array gives a view that tests false, without raising an error.
    EXPECT_FALSE(CSafeArrayRef(Platform::Variant(std::int32_t(1))));
}

// Counts the locks, so the test can see that each address object takes one when built and gives it
// back when destroyed.
struct CountingModule : Platform::ServerLockSink {
    long Lock() override { return ++locks; }
    long Unlock() override { return --locks; }
    long locks = 0;
};

TEST(ToolkitRecordsTest, DefaultsAndAddressGroups)
{
    CtkCallerSpec spec;
    EXPECT_EQ(spec.callerType, 2);
    EXPECT_TRUE(spec.text.Empty());
    CtkRuleTextRecord text;
    EXPECT_EQ(std::tuple(text.first, text.second, text.value), std::tuple(-1, -1, 0));
    CtkRuleRangeRecord range;
    EXPECT_EQ(std::tuple(range.first, range.second, range.item), std::tuple(-1, -1, nullptr));
    CtkRuleRecord rule;
    EXPECT_EQ(rule.caller2.callerType, 2);

    // Declared outside the block so that it outlives the objects that unlock it in their
    // destructors.
    CountingModule module;
    {
        CtkSwitchboardAddressPrefix prefix(module);
        CtkSwitchboardAddressRange span(module);
        EXPECT_EQ(module.locks, 2);
        EXPECT_EQ(prefix.TypeField(), -1);
        // Starts at a value no length can have, which proves that the call wrote the zero.
        Platform::LONG length = -5;
        EXPECT_EQ(prefix.get_Length(&length), Platform::S_OK);
        EXPECT_EQ(length, 0);
        prefix.put_Prefix(Bstr(u"8495"));
        prefix.get_Length(&length);
        EXPECT_EQ(length, 4);
        span.put_RangeBegin(Bstr(u"100"));
        span.put_RangeEnd(Bstr(u"199"));
        span.get_Length(&length);
        // The length is the number of digits in the range's numbers, three for 100 to 199, not how
        // many numbers the range holds.
        EXPECT_EQ(length, 3);
        Bstr end;
        EXPECT_EQ(span.get_RangeEnd(&end), Platform::S_OK);
        EXPECT_EQ(end.View(), u"199");
        EXPECT_EQ(span.get_RangeEnd(nullptr), Platform::E_INVALIDARG);
    }
    EXPECT_EQ(module.locks, 0);
}

} // namespace
