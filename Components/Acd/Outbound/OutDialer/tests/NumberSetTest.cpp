// The do-not-call number set: numbers are their digits (up to 20), the key and suffix split
// keeps numbers of different lengths apart, and removals never lose a neighbour.
#include "Components/Acd/Outbound/OutDialer/NumberSet.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

using KELvo::Outbound::CNumberSet;

TEST(NumberSetTest, KeysAndSuffixesOfTheSplit)
{
    CNumberSet set;
    EXPECT_TRUE(set.Add(u"1234"));
    EXPECT_TRUE(set.Add(u"12345"));
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_FALSE(set.Add(u"12-34")); // the same digits
    EXPECT_TRUE(set.Remove(u"12345"));
    EXPECT_TRUE(set.Contains(u"1234"));
    EXPECT_FALSE(set.Contains(u"12345"));
    EXPECT_EQ(set.Count(), 1u);
    // The suffixes 7 and 07 after one key are two numbers.
    EXPECT_TRUE(set.Add(u"12347"));
    EXPECT_FALSE(set.Contains(u"123407"));
    EXPECT_TRUE(set.Add(u"123407"));
    EXPECT_EQ(set.Count(), 3u);
    // Short numbers are their own keys; "7" and "07" differ too.
    EXPECT_TRUE(set.Add(u"7"));
    EXPECT_FALSE(set.Contains(u"07"));
    EXPECT_FALSE(set.Contains(u"77"));
}

TEST(NumberSetTest, TextAroundTheDigitsIsNotPartOfTheNumber)
{
    CNumberSet set;
    set.Add(u"+7 (495) 123-45-67");
    for (const char16_t* text : {u"74951234567", u"7-495-123 45 67", u"tel:74951234567"})
        EXPECT_TRUE(set.Contains(text)) << Platform::Bstr(text).Utf8();
    EXPECT_FALSE(set.Contains(u"7495123456"));
}

TEST(NumberSetTest, TwentyDigitsAreTheLimit)
{
    CNumberSet set;
    const std::u16string twenty = u"12345678901234567890";
    const std::u16string twentyOne = twenty + u"1";
    EXPECT_TRUE(set.Add(twenty));
    try {
        set.Add(twentyOne);
        ADD_FAILURE() << "21 digits were added";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - size<=MAX_NUMBER_LENGTH");
    }
    EXPECT_EQ(set.Count(), 1u);
    // Looked up by its first 20 digits; a removal of it is ignored.
    EXPECT_TRUE(set.Contains(twentyOne));
    EXPECT_FALSE(set.Remove(twentyOne));
    EXPECT_TRUE(set.Contains(twenty));
    // Nineteen and twenty digits live apart.
    EXPECT_TRUE(set.Add(u"9999999999999999999"));
    EXPECT_TRUE(set.Add(u"99999999999999999999"));
    EXPECT_TRUE(set.Remove(u"9999999999999999999"));
    EXPECT_TRUE(set.Contains(u"99999999999999999999"));
    set.Clear();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_FALSE(set.Contains(twenty));
}

// Random additions and removals against an ordered set of the digit strings: the removal
// of one number must never hide another of the same probe run.
TEST(NumberSetTest, AgreesWithAPlainSetThroughAddsAndRemoves)
{
    std::mt19937_64 random(20261220);
    CNumberSet set;
    std::set<std::string> model;
    auto number = [&] {
        const int length = static_cast<int>(random() % 21);
        std::string digits;
        // Few distinct values, so that adds, removes and collisions are frequent.
        for (int i = 0; i < length; ++i) digits.push_back(static_cast<char>('0' + random() % 3));
        return digits;
    };
    for (int step = 0; step < 40000; ++step) {
        const std::string digits = number();
        const std::u16string text(Platform::Bstr::FromUtf8(digits).View());
        switch (random() % 3) {
        case 0:
            ASSERT_EQ(set.Add(text), model.insert(digits).second) << digits;
            break;
        case 1:
            ASSERT_EQ(set.Remove(text), model.erase(digits) == 1) << digits;
            break;
        default:
            ASSERT_EQ(set.Contains(text), model.count(digits) == 1) << digits;
        }
        ASSERT_EQ(set.Count(), model.size());
    }
    for (const std::string& digits : model) ASSERT_TRUE(set.Contains(Platform::Bstr::FromUtf8(digits).View())) << digits;
}

} // namespace
