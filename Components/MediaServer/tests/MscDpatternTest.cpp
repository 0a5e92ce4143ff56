// Destination patterns: what a text parses into, what an alternative matches and how results
// rank, and the text forms an alternative is rendered in.
#include "Components/MediaServer/msc/dpattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using msc::dpattern_alternative;
using msc::dpattern_match;
using msc::dpattern_symbol;

// ASSERT cannot be used in a function that returns a value, so the size is checked with EXPECT;
// with no alternative at(0) then throws and the test fails.
dpattern_alternative One(const char* text)
{
    auto alternatives = dpattern::parse(text);
    EXPECT_EQ(alternatives.size(), 1u) << text;
    return alternatives.at(0);
}

TEST(MscDpattern, TextsParseIntoAlternativesOfSymbols)
{
    const auto two = dpattern::parse("7x$|8[0-4]");
    ASSERT_EQ(two.size(), 2u);
    // A symbol is a pair of bounds: a digit or x repeats itself, [0-4] keeps its two ends, and $
    // becomes {0, 0}.
    EXPECT_EQ(two[0].symbols(), (std::vector<dpattern_symbol>{{'7', '7'}, {'x', 'x'}, {0, 0}}));
    EXPECT_EQ(two[1].symbols(), (std::vector<dpattern_symbol>{{'8', '8'}, {'0', '4'}}));

    const auto empty = dpattern::parse("");
    // An empty text is one alternative without symbols, not zero alternatives; the empty piece
    // after the trailing bar below counts the same way.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].symbols().empty());

    const auto trailing = dpattern::parse("12|");
    ASSERT_EQ(trailing.size(), 2u);
    EXPECT_EQ(trailing[0].to_string(), "12");
    EXPECT_TRUE(trailing[1].symbols().empty());

    EXPECT_EQ(One("X1").symbols(), One("x1").symbols());
    EXPECT_EQ(One("+7[5-2]").symbols(), (std::vector<dpattern_symbol>{{'+', '+'}, {'7', '7'}, {'5', '2'}}));
}

TEST(MscDpattern, TextsOutsideTheGrammarAreRefused)
{
    // One bad alternative refuses the whole text, as in x|*, and brackets need one digit, a dash
    // and one digit, so [12] and [1-23] both fail.
    for (const char* text : {"12 3", "1-2", "[1-23]", "[12]", "[a-b]", "#", "[1-2", "1[", "x|*", "\xff"}) {
        try {
            dpattern::parse(text);
            ADD_FAILURE() << "parsed " << text;
        } catch (const dpattern::dp_parse_error& e) {
            EXPECT_STREQ(e.what(), "destination_pattern parser error");
        }
        EXPECT_FALSE(msc::is_valid_dpattern(text)) << text;
    }
}

TEST(MscDpattern, MatchingOneAlternative)
{
    struct Case {
        const char* alternative;
        const char* number;
        dpattern_match result;
    };
    // A result tells whether the text matched, how many symbols were consumed and how many were
    // exact. 1x3 on 1a3 gives 3 and 2, since x accepts even a letter but is not exact. The final $
    // in 123$ adds to both counts, while a lone $ matches 2001 with nothing counted.
    const Case cases[] = {
        {"123", "12345", {true, 3, 3}},
        {"123", "12", {false, 0, 0}},
        {"123$", "123", {true, 4, 4}},
        {"123$", "1234", {false, 0, 0}},
        {"1x3", "1a3", {true, 3, 2}},
        {"x", "", {false, 0, 0}},
        {"[2-5]", "4", {true, 1, 0}},
        {"[2-5]", "6", {false, 0, 0}},
        {"[5-2]", "5", {true, 1, 1}},
        {"[5-2]", "4", {false, 0, 0}},
        {"X1", "91", {true, 2, 1}},
        {"", "2001", {true, 0, 0}},
        {"", "", {true, 0, 0}},
        {"$", "2001", {true, 0, 0}},
        {"+7x", "+74", {true, 3, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(One(c.alternative).match(c.number), c.result) << c.alternative << " against " << c.number;
}

TEST(MscDpattern, RankingPrefersExactSymbolsThenConsumedOnes)
{
    const dpattern_match twelve = One("12").match("1234");
    // This ties with 12 on 2 exact symbols but consumes 3 rather than 2, so it ranks higher; 1x
    // consumes as many as 12 with one exact symbol fewer and ranks lower.
    const dpattern_match range = One("1[0-9]3").match("1234");
    const dpattern_match any = One("1x").match("1234");
    EXPECT_EQ(twelve, (dpattern_match{true, 2, 2}));
    EXPECT_EQ(range, (dpattern_match{true, 3, 2}));
    EXPECT_EQ(any, (dpattern_match{true, 2, 1}));
    EXPECT_TRUE(msc::is_better_match(range, twelve));
    EXPECT_TRUE(msc::is_better_match(twelve, any));
    EXPECT_FALSE(msc::is_better_match(any, twelve));
    EXPECT_FALSE(msc::is_better_match(twelve, twelve)) << "a tie is left to the caller";
    EXPECT_TRUE(msc::is_better_match({true, 0, 0}, {}));
    EXPECT_FALSE(msc::is_better_match({}, {}));
}

TEST(MscDpattern, RenderingAndTheLowestNumber)
{
    struct Case {
        const char* text;
        const char* rendered;
        const char* lowest;
    };
    // Rendering shortens [0-9] to x and [3-3] to 3. The lowest number takes 0 for x and the first
    // bound of a range, so 1[3-5]x$ gives 130, and it stops at an end marker, so 12$3 gives 12.
    const Case cases[] = {
        {"x", "x", "0"},
        {"[0-9]", "x", "0"},
        {"[3-3]", "3", "3"},
        {"X1", "x1", "01"},
        {"1[3-5]x$", "1[3-5]x$", "130"},
        {"+7[5-2]", "+7[5-2]", "+75"},
        {"12$3", "12$3", "12"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(One(c.text).to_string(), c.rendered) << c.text;
        EXPECT_EQ(One(c.text).lowest_number(), c.lowest) << c.text;
        EXPECT_EQ(One(c.text).to_digits(), c.lowest) << c.text;
    }
}

TEST(MscDpattern, EqualityIgnoresAFinalEndMarker)
{
    EXPECT_TRUE(One("12$").equals(One("12")));
    EXPECT_TRUE(One("12").equals(One("12$")));
    EXPECT_FALSE(One("12").equals(One("13")));
    EXPECT_FALSE(One("12").equals(One("123")));
    EXPECT_TRUE(One("x").equals(One("X")));
    // A final marker is left out of the length, but one in the middle counts.
    EXPECT_EQ(One("12$").length(), 2u);
    EXPECT_EQ(One("1$2").length(), 3u);
}

} // namespace
