// The configuration store's string form, as user names of credentials are decoded before
// they are compared with account names.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Components/MediaServer/msc/reg_string.h"

namespace {

TEST(UserNameDecoding, EscapesBecomeTheBytesTheyGive)
{
    struct row {
        const char* text;
        std::string decoded;
    };
    const row rows[] = {
        {"alice", "alice"},
        {"", ""},
        {"a%20b", "a b"},
        {"%41%6c%6C", "All"},
        {"100%25", "100%"},
        {"%D0%B8%D0%B2%D0%B0%D0%BD", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"\xD0\xB8van", "\xD0\xB8van"},
    };
    for (const row& r : rows)
        EXPECT_EQ(msc::decode_reg_string(r.text), r.decoded) << r.text;
}

TEST(UserNameDecoding, MalformedTextIsRefusedWithItsReason)
{
    struct row {
        const char* text;
        const char* message;
    };
    const row rows[] = {
        {"%", "Invalid Escaped String"},
        {"ab%4", "Invalid Escaped String"},
        {"%zz", "Invalid Symbol"},
        {"%4g", "Invalid Symbol"},
        {"%ff", "Invalid UTF-8"},              // a byte no UTF-8 text has
        {"%C0%AF", "Invalid UTF-8"},           // an overlong form
        {"%ED%A0%80", "Invalid UTF-8"},        // a surrogate
        {"%D0", "Invalid UTF-8"},              // a sequence cut short
        {"%F4%90%80%80", "Invalid UTF-8"},     // above the last code point
    };
    for (const row& r : rows) {
        try {
            msc::decode_reg_string(r.text);
            ADD_FAILURE() << r.text << " decoded";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), r.message) << r.text;
        }
    }
}

} // namespace
