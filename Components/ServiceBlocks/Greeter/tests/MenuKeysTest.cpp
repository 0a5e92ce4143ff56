// The menu's key matcher over the key sequences as the editor stores them, and the keys an
// entered sequence pushes into the digit buffer.
#include "Components/ServiceBlocks/Greeter/MenuKeys.h"

#include <gtest/gtest.h>

namespace KELvo::Greeter {
namespace {

// The stored form is a count, then a length and a text for each sequence: "3|1|1|2|12|1|2|" holds
// three sequences, "1", "12" and "2". A wrong length would shift everything read after it, so
// change both together when editing these strings.
CMenuKeys Keys(std::u16string_view stored)
{
    CTextArchive archive(stored);
    AA::CDigitSequenceVector sequences;
    sequences.Deserialize(archive);
    return CMenuKeys(sequences);
}

TEST(MenuKeys, MatchesTypedKeysAgainstTheSequences)
{
    const CMenuKeys oneTwelveTwo = Keys(u"3|1|1|2|12|1|2|");
    const CMenuKeys wildcard = Keys(u"2|2|5?|1|0|");
    const CMenuKeys none = Keys(u"0|");
    // The state is the zero-based place of the entered sequence, or one of the kMenu constants.
    // The matchers are held by reference, so they are declared before the cases and outlive them.
    struct Case {
        const char* what;
        const CMenuKeys& keys;
        std::u16string typed;
        bool final;
        std::int32_t state;
    } cases[] = {
        {"1 may still become 12", oneTwelveTwo, u"1", false, kMenuPartial},
        {"1 when the wait between keys passes", oneTwelveTwo, u"1", true, 0},
        {"12", oneTwelveTwo, u"12", false, 1},
        {"2", oneTwelveTwo, u"2", false, 2},
        {"3 begins nothing", oneTwelveTwo, u"3", false, kMenuInvalid},
        {"13 begins nothing", oneTwelveTwo, u"13", false, kMenuInvalid},
        {"three keys against a longest of two", oneTwelveTwo, u"121", false, kMenuInvalid},
        {"no keys", oneTwelveTwo, u"", true, kMenuInvalid},
        {"5 begins 5?", wildcard, u"5", true, kMenuPartial},
        {"57 enters 5?", wildcard, u"57", false, 0},
        {"0", wildcard, u"0", false, 1},
        {"no sequences", none, u"1", true, kMenuInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(c.keys.Match(c.typed, c.final), c.state) << c.what;
}

TEST(MenuKeys, AnEnteredSequencePushesItsTextLastCharacterFirst)
{
    const CMenuKeys keys = Keys(u"3|2|5?|2|12|1|9|");
    AA::SerializedVector<AA::CSerializedString> texts;
    texts.push_back(u"4?");
    texts.push_back(u"301");
    // The stored "4?" first becomes "47", as 7 was typed for the question mark of "5?", and is
    // then reversed to "74". In the same way "301" gives "103".
    EXPECT_EQ(keys.DigitsToPush(0, u"57", texts), u"74") << "the ? is the key typed for the sequence's ?";
    EXPECT_EQ(keys.DigitsToPush(1, u"12", texts), u"103");
    EXPECT_EQ(keys.DigitsToPush(2, u"9", texts), u"") << "no text to store";
    // A negative state names no sequence, so nothing is pushed.
    EXPECT_EQ(keys.DigitsToPush(-2, u"9", texts), u"");
}

} // namespace
} // namespace KELvo::Greeter
