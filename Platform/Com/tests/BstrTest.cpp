/*
 * Checks how strings tell null from empty, convert between UTF-8 and UTF-16, and keep byte data of
 * odd length.
 */
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(Bstr, NullAndEmptyDiffer)
{
    // Length() and Str() read the same for a null and an empty string, so only IsNull() and
    // operator== tell them apart.
    Bstr null, empty(u"");
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_FALSE(null == empty);
    EXPECT_EQ(null.Length(), 0u);
    EXPECT_EQ(null.Str(), u"");
    EXPECT_TRUE(Bstr(static_cast<const char16_t*>(nullptr)).IsNull());
}

TEST(Bstr, Utf8Conversions)
{
    // A cut-off sequence becomes one U+FFFD as a whole (E2 82 gives one), while an ill-formed one
    // gives one per byte (ED A0 80 gives three). The literal before "b" is split because b would
    // otherwise be read as another hex digit of the escape.
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"abc", u"abc"},
        {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438"},     // Cyrillic
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                   // outside the BMP: two units
        {"a\xFF" "b", u"a\uFFFD" "b"},                          // invalid byte
        {"\xC3", u"\uFFFD"},                                    // truncated sequence
        {"\xE2\x82", u"\uFFFD"},                                // truncated three-byte sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                          // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},      // above U+10FFFF
        {"\x80x", u"\uFFFDx"},                                  // stray continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Bstr::FromUtf8(c.utf8).View(), c.utf16);
    }
    EXPECT_EQ(Utf16ToUtf8(u"\u041F\U0001F600"), "\xD0\x9F\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx"); // lone surrogate
    EXPECT_EQ(Bstr(u"\u00E9").Length(), 1u);
    EXPECT_EQ(Bstr(u"\U0001F600").Length(), 2u); // lengths count UTF-16 units
}

TEST(Bstr, AnOddByteIsCountedKeptAndComparedButIsNoPartOfTheText)
{
    // The length is passed because the literal holds zero bytes. 61 00 and 62 00 form the units a
    // and b, low byte first, and 63 is left over.
    const Bstr odd = Bstr::FromBytes(std::string("a\0b\0c", 5));
    EXPECT_EQ(odd.View(), u"ab");
    EXPECT_EQ(odd.Length(), 2u);
    EXPECT_EQ(odd.ByteLength(), 5u);
    EXPECT_EQ(odd.OddByte(), 'c');
    EXPECT_EQ(odd.Bytes(), std::string("a\0b\0c", 5));
    EXPECT_FALSE(odd == Bstr(u"ab"));
    EXPECT_TRUE(odd == Bstr::FromBytes(odd.Bytes()));

    const Bstr even = Bstr::FromBytes(std::string("\x41\x04", 2));
    EXPECT_EQ(even.View(), u"\u0441");
    // -1 stands for no odd byte, so a real one must come back unsigned: FF below reads as 255, not
    // -1.
    EXPECT_EQ(even.OddByte(), -1);
    EXPECT_EQ(even.ByteLength(), 2u);
    EXPECT_TRUE(even == Bstr(u"\u0441"));

    EXPECT_FALSE(Bstr::FromBytes("").IsNull());
    EXPECT_EQ(Bstr::FromBytes("\xFF").OddByte(), 0xFF);
}
