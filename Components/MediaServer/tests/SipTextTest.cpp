// Text references, codecs and comparisons.
#include <gtest/gtest.h>

#include "Components/MediaServer/tests/SipParseSupport.h"
#include "Components/MediaServer/sipstack/text_codecs.h"

namespace sip::test {
namespace {

TEST(SipTextRef, PresenceAndComparisons)
{
    // A zero-length range over a valid pointer counts as absent, just like the null reference:
    // present() is false for both and equal() takes them for the same text.
    text_ref null;
    const char* s = "abc";
    text_ref empty(s, s);
    EXPECT_FALSE(null.present());
    EXPECT_FALSE(empty.present());
    EXPECT_EQ(null.length(), 0u);
    EXPECT_TRUE(equal(null, empty));
    EXPECT_TRUE(text_ref::of("abc").present());

    EXPECT_EQ(compare_nocase(text_ref::of("Via"), text_ref::of("vIA")), 0);
    // Case is ignored but length is not: a text sorts before a longer one that it begins, so "v"
    // comes before "Via" and "To" after "t".
    EXPECT_LT(compare_nocase(text_ref::of("v"), text_ref::of("Via")), 0);
    EXPECT_GT(compare_nocase(text_ref::of("To"), text_ref::of("t")), 0);
    EXPECT_FALSE(equal(text_ref::of("abc"), text_ref::of("ABC")));
    EXPECT_TRUE(starts_with(text_ref::of("abcdef"), text_ref::of("abc")));
    EXPECT_FALSE(starts_with(text_ref::of("ab"), text_ref::of("abc")));
}

TEST(SipTextRef, FindAndLines)
{
    text_ref text = text_ref::of("one--two");
    // An empty needle, null or zero-length, is found at the start of the text. Only a real miss
    // gives nullptr.
    EXPECT_EQ(find(text, text_ref()), text.begin);
    EXPECT_EQ(find(text, text_ref::of("")), text.begin);
    EXPECT_EQ(find(text, text_ref::of("--")), text.begin + 3);
    EXPECT_EQ(find(text, text_ref::of("three")), nullptr);
    EXPECT_EQ(find(text_ref::of("ab"), text_ref::of("abc")), nullptr);

    text_ref lines = text_ref::of("a\rb\r\nc");
    text_ref first = next_line(lines.begin, lines.end);
    // A lone CR ends no line: the first one runs through the CRLF and includes it. The "c" left
    // over has no line end, so it comes back as null, not as a short line.
    EXPECT_EQ(first.str(), "a\rb\r\n");
    EXPECT_TRUE(next_line(first.end, lines.end).is_null());
}

TEST(SipCodecs, Base64AndHex)
{
    const std::uint8_t bytes[] = {'M', 'a', 'n', 'y'};
    EXPECT_EQ(base64_encode(bytes, 1), "TQ==");
    EXPECT_EQ(base64_encode(bytes, 2), "TWE=");
    EXPECT_EQ(base64_encode(bytes, 3), "TWFu");
    EXPECT_EQ(base64_encode(bytes, 4), "TWFueQ==");

    auto decoded = [](const char* text) { return base64_decode(text_ref::of(text)); };
    EXPECT_EQ(decoded("TWFueQ=="), (std::vector<std::uint8_t>{'M', 'a', 'n', 'y'}));
    // Without padding the last group is incomplete and dropped: "TWFu" decodes and "eQ" is lost.
    // Padding ends its group, not the text, so "TQ==TWFu" gives M and then Man. A character
    // outside the alphabet counts as zero bits, so "A*AA" still yields three bytes.
    EXPECT_EQ(decoded("TWFueQ"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(decoded("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
    EXPECT_EQ(decoded("TQ==TWFu"), (std::vector<std::uint8_t>{'M', 'M', 'a', 'n'}));
    EXPECT_EQ(decoded("A*AA"), (std::vector<std::uint8_t>{0, 0, 0}));

    const std::uint8_t hex[] = {0x0A, 0xFF};
    EXPECT_EQ(hex_encode(hex, 2), "0aff");
}

TEST(SipCodecs, FixedTextComparisons)
{
    EXPECT_TRUE(text_equals(text_ref(), ""));
    EXPECT_FALSE(text_equals(text_ref(), "a"));
    EXPECT_TRUE(text_equals(text_ref::of("MD5"), "MD5"));
    EXPECT_FALSE(text_equals(text_ref::of("md5"), "MD5"));
    const char* range = "abc";
    EXPECT_TRUE(range_equals(range, range + 3, text_ref::of("abc")));
    EXPECT_TRUE(range_equals(range, range, text_ref()));
    // The range is half open and both lengths must agree: the two characters "ab" do not equal
    // "abc".
    EXPECT_FALSE(range_equals(range, range + 2, text_ref::of("abc")));
}

} // namespace
} // namespace sip::test
