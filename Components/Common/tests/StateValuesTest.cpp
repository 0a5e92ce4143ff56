// Named values and lists in the archive: the Data text of a state, nested lists carried as
// strings, and lists read from texts cut short or damaged.
#include "Components/Common/StateArchive/StateValues.h"

#include <gtest/gtest.h>

namespace KELvo::AA {
namespace {

using Platform::Variant;

std::u16string Serialized(const SerializedVector<CInput>& values)
{
    CTextArchive archive;
    values.Serialize(archive);
    return archive.Text();
}

SerializedVector<CInput> Deserialized(const char16_t* text)
{
    CTextArchive archive(text);
    SerializedVector<CInput> values{CInput(u"stale", 1)};
    values.Deserialize(archive);
    return values;
}

TEST(StateValues, TheDataOfAStateIsItsValuesInOrder)
{
    const SerializedVector<CInput> values{CInput(u"Prompt", u"12"), CInput(u"IsStoppable", 1)};
    EXPECT_EQ(Serialized(values), u"2|6|Prompt|0|2|12|11|IsStoppable|1|1|");

    const auto back = Deserialized(u"2|6|Prompt|0|2|12|11|IsStoppable|1|1|");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Name(), u"Prompt");
    EXPECT_EQ(back[0].Value(), Variant(Platform::Bstr(u"12")));
    EXPECT_EQ(back[1].Name(), u"IsStoppable");
    EXPECT_EQ(back[1].Value(), Variant(std::int32_t{1}));
}

TEST(StateValues, OtherValuesAreWrittenAsTheIntegerTheyConvertTo)
{
    CInput rounded(u"R", 0);
    rounded.SetValue(Variant(2.5)); // banker's rounding
    CInput unconvertible(u"U", 0);
    unconvertible.SetValue(Variant::Null());
    CInput truth(u"B", 0);
    truth.SetValue(Variant(true));
    CInput cut(u"S", u"");
    cut.SetValue(Variant(Platform::Bstr(std::u16string(u"ab\0cd", 5))));
    EXPECT_EQ(Serialized({rounded, unconvertible, truth, cut}), u"4|1|R|1|2|1|U|1|0|1|B|1|-1|1|S|0|2|ab|");
    // An unsigned value (as the editor reads every number back) keeps its bits.
    Variant unsignedMinusFive;
    unsignedMinusFive.SetUI4(4294967291u);
    CInput wide(u"W", 0);
    wide.SetValue(unsignedMinusFive);
    EXPECT_EQ(Serialized({wide}), u"1|1|W|1|-5|");
}

TEST(StateValues, ListsReadFromDamagedTextsStayBounded)
{
    struct Case {
        const char16_t* text;
        std::size_t count;
    } cases[] = {
        {u"", 0},
        {u"-3|1|a|0|0||", 0},
        {u"2|6|Prompt|0|2|12|", 2},          // the second value cut off reads as the default
        {u"2000000000|1|a|1|5|", 8},         // a count held to the characters left after it
        {u"1|6|Prompt|0|2|12|extra", 1},     // text after the last field is ignored
    };
    for (const auto& c : cases) EXPECT_EQ(Deserialized(c.text).size(), c.count) << Platform::Utf16ToUtf8(c.text);

    const auto cut = Deserialized(u"2|6|Prompt|0|2|12|");
    EXPECT_EQ(cut[1].Name(), u"");
    EXPECT_EQ(cut[1].Value(), Variant(Platform::Bstr(u""))); // type 0 read from the missing field
}

TEST(StateValues, ANestedListTravelsAsOneStringValue)
{
    CDigitSequenceVector keys;
    keys.push_back(CSerializedString(u"1"));
    keys.push_back(CSerializedString(u"2#"));
    CTextArchive nested;
    keys.Serialize(nested);
    Platform::Bstr nestedText;
    nested.GetText(&nestedText);
    EXPECT_EQ(nestedText.View(), u"2|1|1|2|2#|");

    const SerializedVector<CInput> data{CInput(u"Keys", nestedText.View())};
    const auto back = Deserialized(Serialized(data).c_str());
    ASSERT_EQ(back.size(), 1u);
    CTextArchive inner(back[0].Value().Str().View());
    CDigitSequenceVector read;
    read.Deserialize(inner);
    EXPECT_EQ(std::vector<std::u16string>(read.begin(), read.end()), (std::vector<std::u16string>{u"1", u"2#"}));
    EXPECT_EQ(read.LongestLength(), 2u);
}

} // namespace
} // namespace KELvo::AA
