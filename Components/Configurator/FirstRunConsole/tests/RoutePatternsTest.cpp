// The advanced routing rules: rows split at the forwarded digits, the two dialogs' checks,
// the result box, the order in which matching routes compete, the number the winner sends,
// and the number test over the dial plan of a state root of its own.
#include "Components/Configurator/FirstRunConsole/RoutePatterns.h"
#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FirstRun;

TEST(PatternRowTest, SplitsTheLastForwardedElementsOff)
{
    struct Case {
        const char16_t* pattern;
        int forwarded;
        const char16_t* stripped;
        const char16_t* forwardedText;
        std::size_t elements;
    } cases[] = {
        {u"1234", 1, u"123", u"4", 4},
        {u"56", 1, u"5", u"6", 2},
        {u"1234", 0, u"1234", u"", 4},
        {u"56", 3, u"", u"56", 2},  // f above n: all of it is forwarded
        {u"1[2-4]x", 2, u"1", u"[2-4]x", 3},
        {u"12$", 1, u"1", u"2$", 2},  // the end marker is no element and stays at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.pattern)) + " f=" + std::to_string(c.forwarded));
        const PatternRow row = SplitPattern(c.pattern, c.forwarded);
        EXPECT_EQ(row.stripped, c.stripped);
        EXPECT_EQ(row.forwarded, c.forwardedText);
        EXPECT_EQ(row.elements, c.elements);
    }
    EXPECT_EQ(LongestPattern({u"1234", u"56"}), 4u);
    EXPECT_EQ(LongestPattern({}), 0u);
}

TEST(PatternDialogsTest, AcceptOnlyOneValidAlternativeAndADialledNumber)
{
    EXPECT_TRUE(AcceptsPattern(u"12"));
    EXPECT_TRUE(AcceptsPattern(u"+7[1-3]xx$"));
    for (const char16_t* refused : {u"", u"|", u"1|2", u"12a", u"1 2", u"[1-"})
        EXPECT_FALSE(AcceptsPattern(refused)) << testing::PrintToString(std::u16string(refused));
    // A first digit or "+", then digits only ("+" alone passes the rule as it stands).
    for (const char16_t* accepted : {u"123", u"+79", u"0", u"+"})
        EXPECT_TRUE(AcceptsTestNumber(accepted)) << testing::PrintToString(std::u16string(accepted));
    for (const char16_t* refused : {u"", u"1+2", u"12a", u" 1", u"x1"})
        EXPECT_FALSE(AcceptsTestNumber(refused)) << testing::PrintToString(std::u16string(refused));
}

TEST(PatternDialogsTest, TheResultShowsPrefixForwardedDigitsAndExtraDigits)
{
    const PatternRow row = SplitPattern(u"1234", 2);
    EXPECT_EQ(RowResult(row, true, u"+7", true, 1033), u"+734<extra digits>");
    EXPECT_EQ(RowResult(row, false, u"+7", false, 1033), u"34");
}

TestCandidate Candidate(const char* pattern, int priority, int forwarded = 0, bool extra = true, const char* prefix = "")
{
    TestCandidate candidate;
    candidate.keyName = pattern;
    candidate.pattern = pattern;
    candidate.priority = priority;
    candidate.forwardDigits = forwarded;
    candidate.forwardExtra = extra;
    candidate.prefix = prefix;
    return candidate;
}

std::vector<std::string> Order(std::vector<TestCandidate> candidates, const std::string& number)
{
    for (TestCandidate& candidate : candidates)
        EXPECT_TRUE(MatchCandidate(candidate, number)) << candidate.pattern;
    OrderCandidates(candidates);
    std::vector<std::string> keys;
    for (const TestCandidate& candidate : candidates)
        keys.push_back(candidate.keyName);
    return keys;
}

TEST(CandidateOrderTest, TheMergeKeepsItsTieRules)
{
    struct Case {
        const char* what;
        std::vector<TestCandidate> candidates;
        std::vector<std::string> order;
    } cases[] = {
        {"equal priority and match: the later first", {Candidate("1", 0), Candidate("2|1", 0)}, {"2|1", "1"}},
        {"higher priority against better match: the first stays", {Candidate("1", 5), Candidate("12", 0)}, {"1", "12"}},
        {"better match against higher priority: the first stays", {Candidate("12", 0), Candidate("1", 5)}, {"12", "1"}},
        {"higher priority and better match goes ahead", {Candidate("1x", 0), Candidate("12", 1)}, {"12", "1x"}},
        {"three equals come out reversed", {Candidate("1|5", 0), Candidate("1", 0), Candidate("5|1", 0)}, {"5|1", "1", "1|5"}},
        {"runs of two merged", {Candidate("x", 0), Candidate("12", 0), Candidate("1", 0), Candidate("123", 0)},
         {"123", "12", "1", "x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Order(c.candidates, "123"), c.order) << c.what;
}

TEST(CandidateOrderTest, TheBestAlternativeAndTheNumberSent)
{
    TestCandidate candidate = Candidate("9|12", 0, 1, false, "+7");
    ASSERT_TRUE(MatchCandidate(candidate, "123"));
    EXPECT_EQ(candidate.bestAlternative, "12");
    EXPECT_EQ(candidate.bestElements, 2u);
    EXPECT_EQ(CandidateResult(candidate, "123"), "+72");
    candidate.forwardExtra = true;
    EXPECT_EQ(CandidateResult(candidate, "123"), "+723");
    TestCandidate none = Candidate("4", 0);
    EXPECT_FALSE(MatchCandidate(none, "123"));
    TestCandidate invalid = Candidate("1a", 0);
    EXPECT_FALSE(MatchCandidate(invalid, "123"));
}

class NumberTestTest : public Testing::TempStateRootTest {
protected:
    template <class DirTag, class Record>
    std::string Add(Record record)
    {
        const msc::reg_record directory =
            msc::node<DirTag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        const msc::reg_record key = msc::add<DirTag>(directory);
        record.label = key.label;
        msc::save(record, key);
        return key.label;
    }
};

TEST_F(NumberTestTest, ListsTheRouteUnderTestThenTheGatewayAndBoardRoutesThatMatch)
{
    TestCandidate underTest = Candidate("12", 0, 1, false, "9");
    // No dial plan yet: the route under test alone.
    std::vector<TestCandidate> found = TestNumber(underTest, "123");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].keyName, "");
    EXPECT_EQ(CandidateResult(found[0], "123"), "92");

    msc::sip_route route;
    route.dpattern = "1";
    route.priority = 3;
    route.prefix = "00";
    const std::string gateway = Add<msc::schema::sip_routes_tag>(route);
    route.dpattern = "5";  // matches nothing
    Add<msc::schema::sip_routes_tag>(route);
    msc::e1_dpeer peer;
    peer.dpattern = "12";
    const std::string board = Add<msc::schema::brisk_tag>(peer);
    // A board route without "prefix" is left out.
    const std::string bare = Add<msc::schema::brisk_tag>(peer);
    msc::reg_record brisk, record;
    ASSERT_TRUE(msc::find_record(msc::open_configuration_root(), "dialplan", record));
    ASSERT_TRUE(msc::find_record(record, "brisk", brisk));
    ASSERT_TRUE(msc::find_record(brisk, bare, record));
    ASSERT_EQ(msc::reg_delete_value(record, "prefix"), 0);
    // A registration takes no part.
    msc::sip_remote_registration registration;
    registration.dpattern = "123";
    Add<msc::schema::remote_registrations_tag>(registration);

    found = TestNumber(underTest, "123");
    std::vector<std::pair<std::string, int>> rows;
    for (const TestCandidate& candidate : found)
        rows.emplace_back(candidate.keyName, candidate.type);
    // The board's "12" ties with the route under test and, added later, goes ahead of it; the
    // gateway's higher priority does not beat their better match.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{
                        {board, kCandidateBoard}, {"", kCandidateGateway}, {gateway, kCandidateGateway}}));
    // The board forwards what follows its two digits.
    EXPECT_EQ(CandidateResult(found[0], "123"), "3");

    // No match: nothing listed.
    EXPECT_TRUE(TestNumber(underTest, "7").empty());
}

} // namespace
