// The skill-based algorithm: the skills configuration read into its table, and priorities of
// stand-in agent sessions by login name with the tie term of their seconds in the state.
#include "Components/Acd/Algorithms/SkillBased/SkillRouter/SkillBased.h"
#include "Components/Acd/Algorithms/tests/AlgorithmStandIns.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

namespace KELvo::Acd {
namespace {

using Platform::Bstr;
using Tests::CStandInAgentSession;

// Upper bound of the tie term, far below the gap between the skill levels used here, so time in
// the state only decides between equal levels.
constexpr double kTie = 1.1574074074074074e-6;
// Two agents with a percent sign where the rule goes. The comment and the loose text between them
// have to be skipped by the reader, and the two elements use both ways of closing.
constexpr char16_t kTwoAgents[] = u"<SkillsConfiguration Rule=\"%\">"
                                  u"<Agent LoginName=\"A\" SkillLevel=\"5\"/>"
                                  u"<!-- B is junior --> text <Agent LoginName=\"B\" SkillLevel=\"3\"></Agent>"
                                  u"</SkillsConfiguration>";

// Puts the rule in place of the first percent sign. It is inserted as it stands, without escaping,
// so a test can pass character references through to the XML reader.
std::u16string WithRule(std::u16string_view rule)
{
    std::u16string text = kTwoAgents;
    text.replace(text.find(u'%'), 1, rule);
    return text;
}

// Asks for the priority of a fresh session with this login and time. The start value of -1 would
// show up if the call succeeded without writing a result.
double Priority(CSkillBased& algorithm, std::u16string_view login, std::int32_t seconds)
{
    auto session = CStandInAgentSession::Make();
    session->agent->login = login;
    session->secondsInState = seconds;
    double priority = -1;
    EXPECT_EQ(algorithm.GetPriority(session.Get(), nullptr, &priority), Platform::S_OK) << Testing::ErrorDescription();
    return priority;
}

TEST(SkillBasedTest, TheRuleChoosesTheMostOrTheLeastSkilledAgent)
{
    auto algorithm = CSkillBased::Make();
    ASSERT_EQ(algorithm->Initialize(Bstr(WithRule(u"ChooseMostSkilledAgent"))), Platform::S_OK);
    EXPECT_EQ(Priority(*algorithm, u"A", 0), 5.0);
    EXPECT_EQ(Priority(*algorithm, u"B", 0), 3.0);
    // An agent missing from the table is not an error and has level 0.
    EXPECT_EQ(Priority(*algorithm, u"C", 0), 0.0);
    // Login names are matched exactly.
    EXPECT_EQ(Priority(*algorithm, u"a", 0), 0.0);

    // The least-skilled rule stores the levels negated, so the highest priority still wins: -3 for
    // B beats -5 for A. An unlisted agent keeps 0 and so comes before both. In the second text
    // &#76; is the letter L, which makes it the same rule.
    for (const char16_t* rule : {u"ChooseLeastSkilledAgent", u"Choose&#76;eastSkilledAgent"}) {
        ASSERT_EQ(algorithm->Initialize(Bstr(WithRule(rule))), Platform::S_OK);
        EXPECT_EQ(Priority(*algorithm, u"A", 0), -5.0);
        EXPECT_EQ(Priority(*algorithm, u"B", 0), -3.0);
        EXPECT_GT(Priority(*algorithm, u"C", 0), Priority(*algorithm, u"B", 0));
    }
    // The rule's letter case counts.
    ASSERT_EQ(algorithm->Initialize(Bstr(WithRule(u"chooseleastskilledagent"))), Platform::S_OK);
    // A rule that is not recognised is no error either; the levels stay positive, as for the most
    // skilled.
    EXPECT_EQ(Priority(*algorithm, u"A", 0), 5.0);
}

TEST(SkillBasedTest, EqualSkillsGoToTheSessionLongerInItsState)
{
    auto algorithm = CSkillBased::Make();
    ASSERT_EQ(algorithm->Initialize(Bstr(u"<SkillsConfiguration Rule=\"\"><Agent LoginName=\"A\" SkillLevel=\"2\"/>"
                                         u"<Agent LoginName=\"B\" SkillLevel=\"2\"/></SkillsConfiguration>")),
              Platform::S_OK);
    // The tie term is (1 - 1 / seconds) * kTie, which is 0 at one second. Zero seconds would
    // divide by zero and is given 0 as well.
    EXPECT_EQ(Priority(*algorithm, u"A", 1), 2.0);
    EXPECT_EQ(Priority(*algorithm, u"A", 0), 2.0);
    // At 600 seconds the term is 0.99833 * kTie. It grows with the time but never reaches kTie.
    EXPECT_EQ(Priority(*algorithm, u"B", 600), 2.0 + (1.0 - 1.0 / 600) * kTie);
    EXPECT_GT(Priority(*algorithm, u"B", 600), Priority(*algorithm, u"A", 1));
}

TEST(SkillBasedTest, LevelsReadAsTheCLibraryReadsADecimalNumber)
{
    // The longest leading part that forms a number counts: "7x" is 7, "  -1.5e1" is -15 and "x" is
    // 0. The middle dot in the last text is not a decimal point, so reading ends at 3.
    const struct {
        const char16_t* text;
        double level;
    } cases[] = {{u"2.5", 2.5}, {u"7x", 7.0}, {u"x", 0.0}, {u"", 0.0}, {u"  -1.5e1", -15.0}, {u"+.5", 0.5},
                 {u"3\u00b75", 3.0}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadSkillLevel(c.text), c.level) << Platform::Utf16ToUtf8(c.text);

    SkillTable table;
    // The least-skilled rule makes the second agent1 entry, read as 7, into -7, which replaces the
    // earlier -2.5. The level of agent2 becomes -0.0, which compares equal to 0.0.
    ReadSkillsConfiguration(u"<SkillsConfiguration Rule=\"ChooseLeastSkilledAgent\">"
                            u"<Agent LoginName=\"agent1\" SkillLevel=\"2.5\"/><Team><Agent LoginName=\"inner\" "
                            u"SkillLevel=\"9\"/></Team><Agent LoginName=\"agent1\" SkillLevel=\"7x\"/>"
                            u"<Agent LoginName=\"agent2\" SkillLevel=\"x\"/></SkillsConfiguration>",
                            table);
    // The last element of a name wins; children of other elements are not agents.
    EXPECT_EQ(table, (SkillTable{{u"agent1", -7.0}, {u"agent2", -0.0}}));
    // Reading replaces the table's contents instead of adding to them, so agents of an earlier
    // configuration do not survive.
    ReadSkillsConfiguration(u"<SkillsConfiguration Rule=\"x\"/>", table);
    EXPECT_TRUE(table.empty());
}

TEST(SkillBasedTest, AFailingTextLeavesTheTableEmpty)
{
    // The texts fail at different depths: at the root, at its rule, inside an agent, or after a
    // complete one. A null error marks the case whose message is not compared.
    const struct {
        const char16_t* text;
        const char* error;
    } cases[] = {
        {u"<Skills Rule=\"x\"/>", "XML: element expected: 'SkillsConfiguration'"},
        {u"<SkillsConfiguration/>", "XML: attribute not found: 'Rule'"},
        {u"<SkillsConfiguration Rule=\"x\"><Agent LoginName=\"A\"/></SkillsConfiguration>",
         "XML: attribute not found: 'SkillLevel'"},
        {u"<SkillsConfiguration Rule=\"x\"><Agent SkillLevel=\"1\"/></SkillsConfiguration>",
         "XML: attribute not found: 'LoginName'"},
        {u"<SkillsConfiguration Rule=\"x\"><Agent LoginName=\"A\" SkillLevel=\"1\"/></Skills>",
         "Non-matching ending tag: 'Skills'"},
        {u"<SkillsConfiguration Rule=\"x\"><Agent LoginName=\"A\" SkillLevel=\"1\"/>", nullptr},
    };
    for (const auto& c : cases) {
        auto algorithm = CSkillBased::Make();
        // Loads a valid table first, so that the empty one found below is the work of the failed
        // call and not the initial state.
        ASSERT_EQ(algorithm->Initialize(Bstr(WithRule(u"x"))), Platform::S_OK);
        ASSERT_FALSE(algorithm->Skills().empty());
        EXPECT_EQ(algorithm->Initialize(Bstr(c.text)), Platform::E_FAIL) << Platform::Utf16ToUtf8(c.text);
        if (c.error) EXPECT_EQ(Testing::ErrorDescription(), c.error);
        // Agents read before the error are dropped as well: in the text with the wrong end tag, A
        // was already complete.
        EXPECT_TRUE(algorithm->Skills().empty());
        // After a failed Initialize the algorithm still answers; A, which had a level before, is
        // now an unlisted agent with 0.
        EXPECT_EQ(Priority(*algorithm, u"A", 0), 0.0);
    }
    // No element at all is an empty table without failure.
    auto algorithm = CSkillBased::Make();
    EXPECT_EQ(algorithm->Initialize(Bstr()), Platform::S_OK);
    EXPECT_EQ(algorithm->Initialize(Bstr(u"<!-- none -->")), Platform::S_OK);
    // Level 0 plus (1 - 1 / 2) * kTie: without any skills the time in the state still orders the
    // sessions.
    EXPECT_EQ(Priority(*algorithm, u"A", 2), 0.5 * kTie);
}

TEST(SkillBasedTest, FailingGettersAndNullPointers)
{
    auto algorithm = CSkillBased::Make();
    auto session = CStandInAgentSession::Make();
    double priority = -1;
    // The session and the result pointer are required, while the second argument is null in all
    // the calls here and may be.
    EXPECT_EQ(algorithm->GetPriority(nullptr, nullptr, &priority), Platform::E_INVALIDARG);
    EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, nullptr), Platform::E_INVALIDARG);
    session->agent->loginResult = Platform::E_ACCESSDENIED;
    // The getter's own error code is passed on unchanged, and the priority is set to 0 and not
    // left at -1, so a caller that ignores the code reads a defined value.
    EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), Platform::E_ACCESSDENIED);
    EXPECT_EQ(priority, 0.0);
    session->agent->loginResult = Platform::S_OK;
    session->durationResult = Platform::E_UNEXPECTED;
    // Set again because the failure above left 0, which would hide whether this call writes the
    // result.
    priority = -1;
    EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), Platform::E_UNEXPECTED);
    EXPECT_EQ(priority, 0.0);

    Bstr id;
    ASSERT_EQ(algorithm->get_AlgorithmID(&id), Platform::S_OK);
    EXPECT_EQ(id.View(), u"{1CA02AFA-B34C-48FA-BBAB-47C1924DE39E}");
    EXPECT_EQ(algorithm->get_DisplayName(nullptr), Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::Acd
