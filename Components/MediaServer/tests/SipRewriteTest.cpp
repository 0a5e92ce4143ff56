/*
 * Checks how a number rewrite table parses its rule text and which rule it applies to a number. A
 * rule text is a list of entries separated by "!", each a pattern and a replacement split by "#".
 * Most tests are rows run through one helper that parses the rules into a new table and compares
 * the rewritten number; a number that no rule matches comes back unchanged.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Components/MediaServer/sipstack/rewrite.h"

namespace {

// The first field only labels a failure. Rules are mostly raw strings, so a backslash in them
// reaches the parser as written.
struct rewrite_case {
    const char* what;
    const char* rules;
    const char* number;
    const char* expected;
};

// Each row gets its own table, so no rule can carry over from the row before.
void expect_rewrites(std::initializer_list<rewrite_case> cases)
{
    for (const rewrite_case& c : cases) {
        sip::number_rewrite_table table;
        table.parse(c.rules);
        EXPECT_EQ(table.rewrite(c.number), c.expected) << c.what << ": rules " << c.rules << ", number " << c.number;
    }
}

TEST(NumberRewriteTest, Rules)
{
    // A pattern covers the start of the number: 8x takes "81" of 8123, \$ stands for the remaining
    // "23", and 7\$ gives 723. Among matching patterns the one with more positions wins, then the
    // one with more exact digits, then the later one. Groups count from 0 in the order they open,
    // but the first ")" closes the earliest open one: in ((12)3) group 0 is "12" and group 1 is
    // "123".
    expect_rewrites({
        {"more pattern positions win", R"(0(x)#\0!0(xx)#9\0)", "012", "912"},
        {"the same in the other order", R"(0(xx)#9\0!0(x)#\0)", "012", "912"},
        {"the final group is the rest of the number", R"(8x#7\$)", "8123", "723"},
        {"a range written high to low", R"([5-3]#9\$)", "45", "95"},
        {"range, lower end", R"([5-3]#9\$)", "3", "9"},
        {"range, below", R"([5-3]#9\$)", "2", "2"},
        {"range, above", R"([5-3]#9\$)", "6", "6"},
        {"a range of one digit is an exact digit", R"(x#a!x[4-4]#b!xx#c)", "14", "b"},
        {"no rule matches", "1#2", "5", "5"},
        {"plus and asterisk are kept", R"(8x#+7*\$)", "8123", "+7*23"},
        {"the later of two equal patterns wins", R"(5x#1!5x#2)", "55", "2"},
        {"equal bounds written differently", R"(5x#1!5[0-9]#3)", "55", "3"},
        {"white space is skipped and letters fold", " 8 X # 7 \\$ ", "8123", "723"},
        {"groups in the order opened", R"((1x)(xx)#\1-\0)", "12345", "34-12"},
        {"a closing parenthesis closes the earliest open group", R"(((12)3)#\0:\1)", "1234", "12:123"},
        {"a group left open ends with the pattern", R"((12x#\0)", "1234", "123"},
        {"a group beyond the end of a short number is empty", R"([1-3](x)#<\0>)", "2", "<>"},
        {"a group is cut at the end of the number", R"((x)(xxxx)#\1)", "123", "23"},
        {"exact digits decide between equal lengths", R"(xx#a!1x#b)", "15", "b"},
        {"exact digits, other number", R"(xx#a!1x#b)", "25", "a"},
        {"the empty pattern matches every number", R"(#0\$!1#x)", "5", "05"},
        {"an empty replacement", "12#", "12", ""},
        {"a number that is too short", R"(8x#7\$)", "8", "8"},
        {"a number with a sign", R"(x#1)", "+7495", "+7495"},
        {"an entry without # ends the text", "1#2!3", "3", "3"},
        {"an empty table", "", "123", "123"},
    });
}

TEST(NumberRewriteTest, InvalidEntriesAreSkippedAndTheRestUsed)
{
    // Most rows ask for a number the broken entry would have matched, so an unchanged number or
    // the neighbour's result shows that the entry was dropped. In the first row 2)x would have
    // beaten 2 by length for 23, yet the answer is 6.
    expect_rewrites({
        {"unmatched closing parenthesis", R"(2)x#5!2#6)", "23", "6"},
        {"reference to a group the pattern lacks", R"((1)#\1!2#7)", "1", "1"},
        {"the valid neighbour is used", R"((1)#\1!2#7)", "2", "7"},
        {"reference to the only group", R"((1)#\0x)", "1", "1x"},
        {"reference with no groups", R"(1#\0!1x#9)", "1", "1"},
        {"unknown escape", R"(1#\q!2#7)", "1", "1"},
        {"escape at the end", "1#\\", "1", "1"},
        {"range without upper digit", "[1-]#9!3#7", "1", "1"},
        {"range with a letter", "[a-2]#9", "1", "1"},
        {"range without dash", "[12]#9", "1", "1"},
        {"range left open", "[1-2#9", "1", "1"},
        {"unknown pattern character", "1y#9!3#7", "3", "7"},
    });
}

// A rule's place in the tree follows its bounds; a range rule below a smaller digit still
// matches numbers that start with a greater one.
TEST(NumberRewriteTest, RangeRuleBelowASmallerDigitIsFound)
{
    // Both orders of the rules are tried because the tree's shape may depend on which rule is
    // inserted first.
    expect_rewrites({
        {"range first", R"([1-3]x#r!9#n)", "25", "r"},
        {"range last", R"(9#n![1-3]x#r)", "25", "r"},
        {"shorter pattern deeper in the tree", R"(x#r!1x#a!9xx#b)", "5", "r"},
    });
}

// Rules whose keys begin with the whole key of another share one path of the tree.
TEST(NumberRewriteTest, NestedPatternsGiveTheSameResultInAnyOrder)
{
    // The same four rules in different orders, so each result must follow from the rules alone and
    // not from insertion.
    const char* orders[] = {
        "1#a!1x#b!12#d!1000#c",
        "1000#c!12#d!1x#b!1#a",
        "1x#b!1000#c!1#a!12#d",
        "12#d!1#a!1000#c!1x#b",
    };
    for (const char* rules : orders) {
        sip::number_rewrite_table table;
        table.parse(rules);
        EXPECT_EQ(table.rewrite("1"), "a") << rules;
        EXPECT_EQ(table.rewrite("15"), "b") << rules;
        // 1x and 12 both match with two positions; 12 wins because both its digits are exact.
        EXPECT_EQ(table.rewrite("12"), "d") << rules;
        EXPECT_EQ(table.rewrite("1000"), "c") << rules;
        // 1000 fails on the last digit, so the search has to fall back to the shorter 1x.
        EXPECT_EQ(table.rewrite("1009"), "b") << rules;
        EXPECT_EQ(table.rewrite("2"), "2") << rules;
    }
}

// A number shorter than a pattern is compared by as many characters as it has.
TEST(NumberRewriteTest, ShortNumberMatchesALongerPatternItFitsUnder)
{
    // Compared as text, 15 lies between 100 and 199, the bounds of 1xx, so the longer pattern wins
    // over 1x. The number 1 sorts before 150, the lower bound of 15x, and stays as it is.
    expect_rewrites({
        {"short number within the bounds", R"(1xx#c!1x#b)", "15", "c"},
        {"short number below the lower bound", R"(15x#c)", "1", "1"},
    });
}

TEST(NumberRewriteTest, ParseReplacesEveryEarlierRule)
{
    sip::number_rewrite_table table;
    table.parse("1#2!3#4");
    EXPECT_EQ(table.rewrite("1"), "2");
    table.parse("3#5");
    // The rule for 1 came from the first text and must be gone, not merged with the new one.
    EXPECT_EQ(table.rewrite("1"), "1");
    EXPECT_EQ(table.rewrite("3"), "5");
    // An empty text is a valid way to clear the table.
    table.parse("");
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.rewrite("3"), "3");
}

} // namespace
