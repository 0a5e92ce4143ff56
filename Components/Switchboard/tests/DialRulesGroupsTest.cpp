// The address groups of a translator: which key texts are read and how, and which group
// answers a digit string when keys overlap, decided by the order the keys were stored in.
#include "Components/Switchboard/DialRules/AddressGroupMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace KELvo::DialRules {
namespace {

std::string Utf8(std::u16string_view text)
{
    return std::string(text.begin(), text.end()); // the cases use ASCII only
}

TEST(DialRulesGroupsTest, ReadsKeyTexts)
{
    struct Row {
        const char16_t* key;
        const char* read; // "first|second|Y or N", or "refused"
    };
    const Row rows[] = {
        {u"P:0,Y", "0||Y"},
        {u"P:12,N", "12||N"},
        {u"P:12,N Yard", "12||Y"}, // an upper-case Y anywhere after the comma
        {u"P:12,y", "12||N"},
        {u"P:X,N", "X||N"},
        {u"P:12", "12||N"},        // no comma: all group text, flag clear
        {u"R:200:299,N", "200|299|N"},
        {u"R:200:299,Y Sales", "200|299|Y"},
        {u"R:10:10,N", "10|10|N"},
        {u"R:100:199", "100|199|N"},
        {u"R:10:9,N", "refused"},  // bounds of different lengths
        {u"R:19:10,N", "refused"}, // first bound above the second
        {u"R:100,N", "refused"},
        {u"R::,N", "refused"},
        {u"P:,Y", "refused"},
        {u"Q:12,N", "refused"},
        {u"12", "refused"},
        {u"", "refused"},
    };
    for (const Row& row : rows) {
        const auto group = ParseGroupKey(row.key);
        const std::string read = group ? Utf8(group->First) + "|" + Utf8(group->Second) + "|" +
                                             (group->IncludeInDialableAddress ? "Y" : "N")
                                       : "refused";
        EXPECT_EQ(read, row.read) << Utf8(row.key);
    }
}

// The map of the keys added in order, each with its position as target; "digits -> answer"
// where the answer is "none", "incomplete" or "<kept key text>=<target>".
std::string Answer(const std::vector<const char16_t*>& keys, std::u16string_view digits)
{
    AddressGroupMap map;
    for (std::size_t i = 0; i < keys.size(); ++i) map.Add(*ParseGroupKey(keys[i]), i);
    map.Seal();
    const AddressGroupMap::Match m = map.Find(digits);
    switch (m.outcome) {
    case AddressGroupMap::Outcome::None: return "none";
    case AddressGroupMap::Outcome::Incomplete: return "incomplete";
    case AddressGroupMap::Outcome::Complete: break;
    }
    return Utf8(m.first) + (m.IsRange() ? ":" + Utf8(m.second) : "") + "=" + std::to_string(m.target);
}

TEST(DialRulesGroupsTest, DisjointGroupsAnswerEveryDigitStringOnce)
{
    const std::vector<const char16_t*> keys = {u"P:9,N", u"R:200:299,N", u"P:31,Y", u"R:4000:4099,N", u"P:X,N"};
    struct Row {
        const char16_t* digits;
        const char* answer;
    };
    const Row rows[] = {
        {u"9", "9=0"},          {u"9123", "9=0"},       {u"250", "200:299=1"},    {u"2999", "200:299=1"},
        {u"25", "incomplete"},  {u"2", "incomplete"},   {u"31", "31=2"},          {u"3", "incomplete"},
        {u"32", "none"},        {u"4050", "4000:4099=3"}, {u"41", "none"},        {u"40", "incomplete"},
        {u"199", "none"},       {u"", "incomplete"},    {u"X", "X=4"},            {u"5", "none"},
    };
    for (const Row& row : rows) EXPECT_EQ(Answer(keys, row.digits), row.answer) << Utf8(row.digits);
}

TEST(DialRulesGroupsTest, AnOverlappingKeyHandsItsTargetToTheEarliestKeptKey)
{
    struct Row {
        std::vector<const char16_t*> keys;
        const char16_t* digits;
        const char* answer;
    };
    const Row rows[] = {
        // The longer key stored first keeps its text; the shorter one is not kept.
        {{u"P:12,N", u"P:1,Y"}, u"123", "12=1"},
        {{u"P:12,N", u"P:1,Y"}, u"13", "none"},
        {{u"P:12,N", u"P:1,Y"}, u"1", "incomplete"},
        // Stored the other way round, the shorter key keeps its text and every 1... number.
        {{u"P:1,Y", u"P:12,N"}, u"123", "1=1"},
        {{u"P:1,Y", u"P:12,N"}, u"13", "1=1"},
        // A new key overlapping two kept ones goes to the earliest stored of them.
        {{u"P:13,N", u"P:12,N", u"P:1,N"}, u"12", "12=1"},
        {{u"P:13,N", u"P:12,N", u"P:1,N"}, u"13", "13=2"},
        // Ranges overlap where their intervals meet.
        {{u"R:100:199,N", u"R:150:250,N"}, u"220", "none"},
        {{u"R:100:199,N", u"R:150:250,N"}, u"120", "100:199=1"},
        {{u"R:100:199,N", u"P:2,N"}, u"220", "2=1"},
        {{u"R:100:199,N", u"P:15,N"}, u"150", "100:199=1"},
    };
    for (const Row& row : rows) {
        std::string keys;
        for (const char16_t* k : row.keys) keys += Utf8(k) + " ";
        EXPECT_EQ(Answer(row.keys, row.digits), row.answer) << keys << "/ " << Utf8(row.digits);
    }
}

// A large map (its search goes through its samples of samples) answers every digit string as
// the overlap rule does, group by group: the kept group no longer than the digits that
// overlaps them, "incomplete" when only longer ones do, else none.
// Groups of `shortest` to `shortest + spread - 1` characters drawn from the alphabet.
void CheckALargeMap(std::u16string_view alphabet, std::size_t shortest, std::size_t spread)
{
    std::mt19937 random(115);
    const auto digitsOf = [&](std::size_t length) {
        std::u16string d;
        for (std::size_t i = 0; i < length; ++i) d += alphabet[random() % alphabet.size()];
        return d;
    };
    AddressGroupMap map;
    struct Kept {
        CtkAddressGroupValue group;
        std::size_t target;
    };
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < 3000; ++i) {
        CtkAddressGroupValue group;
        const std::size_t length = shortest + random() % spread;
        group.First = digitsOf(length);
        if (random() % 4 == 0) {
            group.Second = digitsOf(length);
            if (group.Second < group.First) std::swap(group.First, group.Second);
        }
        group.IncludeInDialableAddress = random() % 2 == 0;
        // The rule: a group overlapping kept ones hands its target to the earliest of them.
        auto earliest = std::find_if(kept.begin(), kept.end(),
                                     [&](const Kept& k) { return AddressGroupsOverlap(k.group, group); });
        EXPECT_EQ(map.Add(group, i), earliest == kept.end());
        if (earliest == kept.end()) kept.push_back({group, i});
        else earliest->target = i;
    }
    map.Seal();
    ASSERT_EQ(map.Size(), kept.size());
    ASSERT_GT(kept.size(), 16u * 16u) << "the search's every level is used";

    std::vector<std::u16string> probes;
    for (const Kept& k : kept) {
        probes.push_back(k.group.First);
        probes.push_back(std::u16string(k.group.HighEnd()) + u"9");
        probes.push_back(k.group.First.substr(0, 1));
    }
    for (std::size_t i = 0; i < 3000; ++i) probes.push_back(digitsOf(random() % (shortest + spread + 2)));
    for (const std::u16string& digits : probes) {
        CtkAddressGroupValue probe;
        probe.First = digits;
        std::string expected = "none";
        for (const Kept& k : kept) {
            if (!AddressGroupsOverlap(k.group, probe)) continue;
            if (k.group.First.size() > digits.size()) {
                expected = "incomplete";
                continue;
            }
            expected = Utf8(k.group.First) + (k.group.IsRange() ? ":" + Utf8(k.group.Second) : "") +
                       (k.group.IncludeInDialableAddress ? "Y" : "N") + "=" + std::to_string(k.target);
            break;
        }
        const AddressGroupMap::Match m = map.Find(digits);
        std::string answer = m.outcome == AddressGroupMap::Outcome::None         ? "none"
                             : m.outcome == AddressGroupMap::Outcome::Incomplete ? "incomplete"
                                                                                   : "";
        if (answer.empty())
            answer = Utf8(m.first) + (m.IsRange() ? ":" + Utf8(m.second) : "") + (m.include ? "Y" : "N") + "=" +
                     std::to_string(m.target);
        ASSERT_EQ(answer, expected) << Utf8(digits);
    }
}

TEST(DialRulesGroupsTest, ALargeMapAnswersAsTheOverlapRuleDoesGroupByGroup)
{
    // Short groups of digits; groups longer than the characters a search step compares at
    // once; and characters beyond one byte, which take the step that compares texts.
    {
        SCOPED_TRACE("digits, 2 to 6");
        CheckALargeMap(u"0123456789", 2, 5);
    }
    {
        SCOPED_TRACE("digits, 7 to 12");
        CheckALargeMap(u"0123", 7, 6);
    }
    {
        SCOPED_TRACE("wide characters, 2 to 10");
        CheckALargeMap(u"01\u0660\u0661\u00ff", 2, 9);
    }
}

TEST(DialRulesGroupsTest, TheDefaultGroupIsTakenOut)
{
    AddressGroupMap map;
    map.Add(*ParseGroupKey(u"P:1,N"), 0);
    map.Add(*ParseGroupKey(u"P:X,N"), 1);
    map.Seal();
    EXPECT_EQ(map.TakeDefault(), std::optional<std::size_t>(1));
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(map.TakeDefault(), std::nullopt);
}

} // namespace
} // namespace KELvo::DialRules
