// The texts of the SIP controller's "Dial" and "Incoming" bodies: UTF-8 on the wire, written
// cut on a character boundary, read up to a zero or the field's end.
#include "Components/MediaServer/Provider/SipText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace VoxcoreBridge;
using Bytes = std::vector<std::uint8_t>;

Bytes FieldBytes(const DialBody& body, std::size_t field)
{
    const std::uint8_t* start = body.data() + field * kSipTextField;
    return Bytes(start, start + std::strlen(reinterpret_cast<const char*>(start)));
}

TEST(ProviderSipTextTest, DialFieldsAreUtf8CutOnACharacterBoundary)
{
    struct Case {
        std::u16string text;
        Bytes expected;
    };
    const Case cases[] = {
        {u"\u0416", {0xD0, 0x96}},                       // Cyrillic: kept, not dropped
        {u"\u00E9", {0xC3, 0xA9}},
        {u"sip:7000@host", Bytes{'s', 'i', 'p', ':', '7', '0', '0', '0', '@', 'h', 'o', 's', 't'}},
        {u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},       // a surrogate pair is one character
        {std::u16string(1, char16_t(0xD800)), {0xEF, 0xBF, 0xBD}}, // an unpaired surrogate
    };
    for (const Case& c : cases) {
        const DialBody body = ComposeDialBody(c.text, c.text, c.text);
        for (std::size_t field = 0; field < 3; ++field) EXPECT_EQ(FieldBytes(body, field), c.expected);
    }

    // 300 ASCII characters: 255 bytes, then zeros. 200 two-byte characters: 127 of them
    // (254 bytes), never half of the 128th.
    const DialBody ascii = ComposeDialBody(std::u16string(300, u'1'), u"", u"");
    EXPECT_EQ(FieldBytes(ascii, 0).size(), 255u);
    EXPECT_EQ(ascii[255], 0);
    const DialBody wide = ComposeDialBody(u"", std::u16string(200, u'\u0416'), u"");
    EXPECT_EQ(FieldBytes(wide, 1).size(), 254u);
    EXPECT_EQ(wide[256 + 254], 0);
    EXPECT_TRUE(FieldBytes(wide, 0).empty());
    EXPECT_TRUE(FieldBytes(wide, 2).empty());
}

TEST(ProviderSipTextTest, IncomingFieldsAreReadToTheirZeroOrEndWithInvalidBytesReplaced)
{
    Bytes body(kIncomingBodySize, 0);
    const Tag call{0xFFFFFFFFu, 0xFFFFFFFFu, 26, 42};
    std::memcpy(body.data(), &call, sizeof call);
    const std::string calledName = "\xD0\x96uk";  // UTF-8
    const std::string calledNumber = "70\xFF" "01"; // an invalid byte
    const std::string callerName = "Ann\xD0";      // a sequence cut short by the zero
    std::memcpy(body.data() + 16, calledName.data(), calledName.size());
    std::memcpy(body.data() + 272, calledNumber.data(), calledNumber.size());
    std::memcpy(body.data() + 528, callerName.data(), callerName.size());
    std::memset(body.data() + 784, '9', 256); // fills its field without a zero

    const auto incoming = ParseIncoming(body.data(), body.size());
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->call, call);
    EXPECT_EQ(incoming->calledName, u"\u0416uk");
    EXPECT_EQ(incoming->calledNumber, u"70\uFFFD01");
    EXPECT_EQ(incoming->callerName, u"Ann\uFFFD");
    EXPECT_EQ(incoming->callerNumber, std::u16string(256, u'9'));

    // Another size is no "Incoming" body.
    EXPECT_FALSE(ParseIncoming(body.data(), 1039));
    EXPECT_FALSE(ParseIncoming(body.data(), 1041));
}

} // namespace
