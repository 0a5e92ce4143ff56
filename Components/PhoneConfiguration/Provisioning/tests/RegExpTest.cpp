/*
 * Runs CProvRegExp over tables of patterns and texts, checking that a search may match anywhere
 * unless anchored and that the first brace group comes back as its result. Further tests cover
 * patterns that must be refused and a long text under nested quantifiers.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvRegExp.h"

#include <gtest/gtest.h>

namespace KELvo {
namespace {

TEST(RegExpTest, SearchesAnywhereAndGivesTheFirstGroup)
{
    const struct {
        const char* pattern;
        const char* text;
        bool found;
        const char* group; // nullptr: no group expected
    } cases[] = {
        {"{\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h}.cfg", "001122aabbcc.cfg", true, "001122aabbcc"},
        {"{\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h}.cfg", "x/001122AABBCC.cfg.bak", true, "001122AABBCC"},
        {"{\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h}.cfg", "001122aabbc.cfg", false, nullptr},
        {"{\\d\\d\\d}", "1234", true, "123"},
        {"{\\d\\d\\d}", "12", false, nullptr},
        {"^plus-{\\h+}\\.txt", "plus-ab.txt", true, "ab"},
        {"^plus-{\\h+}\\.txt", "xplus-ab.txt", false, nullptr},
        {"{a|b}c$", "zzbc", true, "b"},
        {"{[^0-9]+}", "12ab3", true, "ab"},
        {"{a*?}b", "aab", true, "aa"},
        {"{(ab)+}", "xababy", true, "abab"},
        {"common.cfg", "common.cfg", true, nullptr},
    };
    for (const auto& c : cases) {
        auto re = CProvRegExp::Compile(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        auto m = re->Search(c.text);
        EXPECT_EQ(m.has_value(), c.found) << c.pattern << " / " << c.text;
        // The "common.cfg" row matches but has no braces, so its null group keeps the loop from
        // reading groups[0].
        if (m && c.group) {
            ASSERT_FALSE(m->groups.empty());
            EXPECT_EQ(m->groups[0].value_or("<none>"), c.group) << c.pattern << " / " << c.text;
        }
    }
}

TEST(RegExpTest, BadPatternsDoNotCompile)
{
    for (const char* p : {"{abc", "abc}", "(a", "*a", "[]", "[abc", "a\\", "a|*"})
        EXPECT_FALSE(CProvRegExp::Compile(p)) << p;
    EXPECT_FALSE(CProvRegExp::Cached("{abc"));
    // Asking twice for one pattern must give equal results, while a pattern that does not compile
    // gives a false one.
    EXPECT_EQ(CProvRegExp::Cached("{x}"), CProvRegExp::Cached("{x}"));
}

TEST(RegExpTest, NestedQuantifiersOnALongNameFinish)
{
    // An engine that tries each way of dividing the letters between the nested stars would not
    // finish on 20000 of them.
    auto re = CProvRegExp::Compile("^{(a*)*(a+)+b}$");
    ASSERT_TRUE(re);
    const std::string name(20000, 'a');
    EXPECT_FALSE(re->Search(name).has_value());
    EXPECT_TRUE(re->Search(name + "b").has_value());
}

} // namespace
} // namespace KELvo
