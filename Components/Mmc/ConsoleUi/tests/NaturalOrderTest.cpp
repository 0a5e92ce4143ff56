/*
 * Checks that the natural comparison orders runs of digits by value and other text by character,
 * with and without regard to case.
 */
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

namespace {

using KELvo::ConsoleUi::NaturalCompare;

// Only the sign of a comparison counts, so each result is reduced to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalOrder, NumbersAsNumbersAndTheRestCharacterByCharacter)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int order;
    };
    // Numbers of equal value are ordered by their leading zeros, fewer first: 7, 07, 007. The
    // 20-digit case exceeds 64 bits.
    const Case cases[] = {
        {u"a2", u"a10", -1},     {u"item2", u"item10", -1}, {u"file9", u"file10", -1},
        {u"a", u"a1", -1},       {u"7", u"x", -1},          {u"x", u"7", 1},
        {u"007", u"7", 1},       {u"07", u"007", -1},       {u"a007b", u"a7b", 1},
        {u"a01", u"a1", 1},      {u"a1b2", u"a1b10", -1},   {u"10", u"9", 1},
        {u"", u"", 0},           {u"", u"a", -1},           {u"abc", u"abc", 0},
        {u"a0", u"a", 1},        {u"File", u"file", -1},    {u"12a", u"12b", -1},
        {u"99999999999999999999", u"100000000000000000000", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(NaturalCompare(c.a, c.b)), c.order) << Platform::Utf16ToUtf8(c.a) << " " << Platform::Utf16ToUtf8(c.b);
        // Swapped arguments must give the opposite sign, which a sort relies on.
        EXPECT_EQ(Sign(NaturalCompare(c.b, c.a)), -c.order);
    }
    EXPECT_NE(NaturalCompare(u"File", u"file", true), 0);
    EXPECT_EQ(NaturalCompare(u"File", u"file", false), 0);
}

} // namespace
