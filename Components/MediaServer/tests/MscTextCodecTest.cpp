// The stored text form of the media server's configuration, both directions: what a writer
// stores for a text, and that a reader gets the text back.
#include "Components/MediaServer/msc/reg_string.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(MscTextCodec, TextsAndTheirStoredForms)
{
    struct Case {
        std::string text;
        std::string stored;
    };
    const Case cases[] = {
        {"", ""},
        {"a b%", "a%20b%25"},
        {"softphone-201", "softphone-201"},
        {"line\nfeed\ttab", "line%0afeed%09tab"},
        // The printable range ends at both sides: '!' and '~' stay, DEL and the space do not.
        {"!~ \x7f", "!~%20%7f"},
        {std::string("a\0b", 3), "a%00b"},
        // Every byte of a multi-byte character is escaped, in lower-case digits.
        {"\xc3\xa9", "%c3%a9"},
        {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "%d0%98%d0%b2%d0%b0%d0%bd"},
        {"\xf0\x9f\x93\x9e 100%", "%f0%9f%93%9e%20100%25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(msc::encode_reg_string(c.text), c.stored) << c.text;
        EXPECT_EQ(msc::decode_reg_string(c.stored), c.text) << c.stored;
    }
}

TEST(MscTextCodec, ReadersTakeEitherCaseOfDigitsWritersUseLowerCase)
{
    EXPECT_EQ(msc::decode_reg_string("%C3%A9%41"), "\xc3\xa9" "A");
    EXPECT_EQ(msc::encode_reg_string(msc::decode_reg_string("%C3%A9%41")), "%c3%a9A");
}

TEST(MscTextCodec, MalformedEscapesAreRefused)
{
    struct Case {
        const char* stored;
        const char* error;
    };
    const Case cases[] = {
        {"%4", "Invalid Escaped String"}, {"ab%", "Invalid Escaped String"}, {"%", "Invalid Escaped String"},
        {"%zz", "Invalid Symbol"},        {"%4g", "Invalid Symbol"},         {"a%g4b", "Invalid Symbol"},
        {"%ff", "Invalid UTF-8"},
    };
    for (const Case& c : cases) {
        try {
            msc::decode_reg_string(c.stored);
            ADD_FAILURE() << "decoded " << c.stored;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error) << c.stored;
        }
    }
    EXPECT_EQ(msc::decode_reg_string("%41"), "A");
}

TEST(MscTextCodec, TextThatIsNotUtf8IsNotStored)
{
    // It could not be read back: the reader refuses such bytes.
    for (const std::string text : {"\xff", "\xc3", "a\xc0\xaf"}) {
        try {
            msc::encode_reg_string(text);
            ADD_FAILURE() << "encoded " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8");
        }
    }
}

} // namespace
