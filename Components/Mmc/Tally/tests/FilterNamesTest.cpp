/*
 * Tests the two pure naming functions for filters: NewFilterName, which numbers a fresh filter,
 * and MakeUniqueFilterName, which appends asterisks until a name is free. Both tests compare in
 * UTF-8 so that a failure prints readable text.
 */
#include "Components/Mmc/Tally/FilterNames.h"

#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

namespace KELvo::Tally {
namespace {

using Names = std::vector<std::u16string>;

TEST(FilterNames, NewFilterTakesTheFirstFreeNumber)
{
    // The lowest gap wins whatever the order of the names: with 1 and 3 taken the result is 2.
    // Case counts, so "new filter 1" does not occupy number 1.
    const std::pair<Names, const char16_t*> cases[] = {
        {{}, u"New Filter 1"},
        {{u"Today Calls"}, u"New Filter 1"},
        {{u"New Filter 1", u"New Filter 2"}, u"New Filter 3"},
        {{u"New Filter 2", u"New Filter 1"}, u"New Filter 3"},
        {{u"New Filter 2"}, u"New Filter 1"},
        {{u"New Filter 1", u"New Filter 3"}, u"New Filter 2"},
        {{u"new filter 1"}, u"New Filter 1"},
    };
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(Platform::Utf16ToUtf8(NewFilterName(names)), Platform::Utf16ToUtf8(expected));
}

TEST(FilterNames, UniqueNameAppendsAsterisks)
{
    // Trailing blanks are cut before the comparison: "A \t" becomes "A", which is taken, as is
    // "A*", giving "A**".
    const Names names{u"A", u"A*", u"B", u"b "};
    const struct {
        const char16_t* name;
        std::optional<std::size_t> ignore;
        const char16_t* expected;
    } cases[] = {
        {u"A", std::nullopt, u"A**"},
        {u"A \t", std::nullopt, u"A**"},
        {u"A", 0, u"A"},        // the node keeps its own name
        {u"A*", 0, u"A**"},
        {u"B", std::nullopt, u"B*"},
        {u"b", std::nullopt, u"b"}, // "b " is another name, and the comparison is case-sensitive
        {u"C", std::nullopt, u"C"},
        {u"  ", std::nullopt, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::Utf16ToUtf8(MakeUniqueFilterName(c.name, names, c.ignore)), Platform::Utf16ToUtf8(c.expected))
            << Platform::Utf16ToUtf8(c.name);
}

} // namespace
} // namespace KELvo::Tally
