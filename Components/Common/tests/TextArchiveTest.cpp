// The archive's two field forms, written and read, and what a reader makes of texts that no
// writer produced (cut short, not numbers, lengths that run past the end).
#include "Components/Common/StateArchive/TextArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace KELvo {
namespace {

using Platform::Bstr;

std::u16string Written(const std::function<void(CTextArchive&)>& write)
{
    CTextArchive archive;
    write(archive);
    return archive.Text();
}

TEST(TextArchive, WritesIntegersAndStringsFieldByField)
{
    struct Case {
        const char* what;
        std::function<void(CTextArchive&)> write;
        std::u16string text;
    } cases[] = {
        {"300", [](CTextArchive& a) { a.WriteInt(300); }, u"300|"},
        {"-1", [](CTextArchive& a) { a.WriteInt(-1); }, u"-1|"},
        {"0", [](CTextArchive& a) { a.WriteInt(0); }, u"0|"},
        {"the lowest integer", [](CTextArchive& a) { a.WriteInt(INT32_MIN); }, u"-2147483648|"},
        {"a string", [](CTextArchive& a) { a.WriteString(u"Prompt"); }, u"6|Prompt|"},
        {"the empty string", [](CTextArchive& a) { a.WriteString(u""); }, u"0||"},
        {"a nested archive", [](CTextArchive& a) { a.WriteString(u"2|1|1|1|2|"); }, u"10|2|1|1|1|2||"},
        {"a Cyrillic string counted in UTF-16 units", [](CTextArchive& a) { a.WriteString(u"Иван"); }, u"4|Иван|"},
        {"a character beyond 16 bits counts two units", [](CTextArchive& a) { a.WriteString(u"\U0001F600"); },
         u"2|\U0001F600|"},
    };
    for (const auto& c : cases) EXPECT_EQ(Written(c.write), c.text) << c.what;
}

TEST(TextArchive, ReadsEveryTextWithoutFailing)
{
    // Each text is read as int, string, int; what comes out and where the position ends.
    struct Case {
        const char16_t* text;
        std::int32_t first;
        std::u16string second;
        std::int32_t third;
    } cases[] = {
        {u"5|3|abc|7|", 5, u"abc", 7},
        {u"1|3|a|c|9|", 1, u"a|c", 9},          // the separator inside a string
        {u"0|10|2|1|1|1|2||4|", 0, u"2|1|1|1|2|", 4}, // a whole nested archive text as a string
        {u"", 0, u"", 0},                       // empty: every field defaults
        {u"12ab|2|xy|", 12, u"xy", 0},          // leading digits of a field that is not a number
        {u"ab|2|xy|3", 0, u"xy", 3},            // no digits; the last field runs to the end
        {u"  -4|0||+6|", -4, u"", 6},           // white space and signs as the C library reads them
        {u"1|9|abc", 1, u"abc", 0},             // a length past the end takes the rest
        {u"1|-5||8|", 1, u"", 8},               // a negative length reads as empty, never backwards
        {u"99999999999|0||-99999999999|", INT32_MAX, u"", INT32_MIN}, // held at the limits
        {nullptr, 0, u"", 0},
    };
    for (const auto& c : cases) {
        CTextArchive archive(c.text);
        const std::int32_t first = archive.ReadInt();
        const std::u16string second = archive.ReadString();
        const std::int32_t third = archive.ReadInt();
        const std::string shown = c.text ? Platform::Utf16ToUtf8(c.text) : "(null)";
        EXPECT_EQ(first, c.first) << shown;
        EXPECT_EQ(second, c.second) << shown;
        EXPECT_EQ(third, c.third) << shown;
        EXPECT_TRUE(archive.IsAtEnd()) << shown;
    }
}

TEST(TextArchive, AnEmptyStringFieldLeavesThePositionAtTheEnd)
{
    CTextArchive archive(u"0||");
    EXPECT_EQ(archive.ReadString(), u"");
    EXPECT_EQ(archive.Position(), 3u);
    EXPECT_TRUE(archive.IsAtEnd());
}

TEST(TextArchive, AtTheEndAnIntegerReadsAsZeroWithoutMoving)
{
    CTextArchive archive;
    EXPECT_TRUE(archive.IsAtEnd());
    EXPECT_EQ(archive.ReadInt(), 0);
    EXPECT_EQ(archive.Position(), 0u);
    archive.SetPosition(50);
    EXPECT_EQ(archive.Position(), 0u);
}

TEST(TextArchive, GetTextHandsTheRecordOutAndEmptiesTheArchive)
{
    CTextArchive archive;
    archive.WriteInt(2);
    archive.WriteString(u"Ann");
    Bstr text;
    archive.GetText(&text);
    EXPECT_EQ(text.View(), u"2|3|Ann|");
    Bstr again;
    archive.GetText(&again);
    EXPECT_FALSE(again.IsNull());
    EXPECT_EQ(again.View(), u"");

    // The next record starts afresh; a null out pointer keeps it.
    archive.WriteInt(7);
    archive.GetText(nullptr);
    EXPECT_EQ(archive.Text(), u"7|");
}

TEST(TextArchive, SetTextRestartsReadingAndANullTextKeepsTheContents)
{
    CTextArchive archive(u"4|5|");
    EXPECT_EQ(archive.ReadInt(), 4);
    archive.SetText(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(archive.ReadInt(), 4);
    archive.SetText(u"8|");
    EXPECT_EQ(archive.ReadInt(), 8);
}

} // namespace
} // namespace KELvo
