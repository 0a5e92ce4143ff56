// The stored text of a user's rules: what an empty and a filled rule set pack to, how the
// length of a string alone delimits it, which versions are read, and where reading of a
// malformed text stops. The expected texts are written out by hand from the format.
#include "Components/ProfileStoreDataLayers/PersonalRulesData/Packer.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleSet.h"

#include <gtest/gtest.h>

namespace KELvo::PersonalRules {
namespace {

using Platform::Bstr;

constexpr std::u16string_view kEmptyText =
    u"<Version>10<Policy><TimeEntry><TimeInterval><ForwardEntry><Forward><GreetingEntry><Greeting><Caller>";

std::u16string Pack(const CRuleSet& rules)
{
    CProfileStorePacker packer;
    packer.Pack(rules);
    return std::u16string(packer.GetText().View());
}

UnpackOutcome Unpack(std::u16string_view text, CRuleSet& rules)
{
    return CProfileStorePacker(text).Unpack(rules);
}

CPolicy VipPolicy()
{
    CPolicy vip;
    vip.pkID = 2;
    vip.bstrName = Bstr(u"VIP");
    vip.nFlags = 31;
    return vip;
}

TEST(PersonalRulesPacker, AnEmptyRuleSetPacksToTheHeaderAndTheEightSectionNames)
{
    EXPECT_EQ(Pack(CRuleSet{}), kEmptyText);
}

TEST(PersonalRulesPacker, EveryRecordKindPacksItsFieldsInOrderAndReadsBackUnchanged)
{
    CRuleSet rules;
    rules.m_Policy.push_back(VipPolicy());
    CPolicy pinned;
    pinned.pkID = 7;
    pinned.eType = PT_DEFAULT;
    pinned.eConnect = CT_UNAVAILABLE;
    pinned.arrForward[1] = 3;
    pinned.arrGreeting[0] = 4;
    pinned.bstrPin = Bstr(u"1234");
    pinned.nRingPattern = 2;
    rules.m_Policy.push_back(pinned);
    rules.m_TimeEntry.emplace_back(TimeEntry{1, -5, 1080, 62});
    rules.m_TimeInterval.emplace_back(TimeInterval{-3, IT_DEFAULT, Bstr(u"a#b")});
    rules.m_ForwardEntry.emplace_back(ForwardEntry{3, 1, 2, Bstr(u"<101>"), Bstr(u"ab#")});
    rules.m_Forward.emplace_back(Forward{3, Bstr()});
    rules.m_GreetingEntry.emplace_back(GreetingEntry{4, 1, Bstr(u"hi.wav"), Bstr(u"")});
    rules.m_Greeting.emplace_back(Greeting{4, Bstr(u"G")});
    rules.m_Caller.emplace_back(Caller{5, 2, CAT_ANONYMOUS, Bstr(u"Ann"), Bstr(), Bstr(u"{G}")});

    const std::u16string expected = u"<Version>10"
                                    u"<Policy>2#1#3#VIP#5#0#0#0#0#0#31#0##0#"
                                    u"7#0#0##6#0#3#0#0#4#0#4#1234#2#"
                                    u"<TimeEntry>1#-5#1080#62#"
                                    u"<TimeInterval>-3#0#3#a#b#"
                                    u"<ForwardEntry>3#1#2#5#<101>#3#ab##"
                                    u"<Forward>3#0##"
                                    u"<GreetingEntry>4#1#6#hi.wav#0##"
                                    u"<Greeting>4#1#G#"
                                    u"<Caller>5#2#2#3#Ann#0##3#{G}#";
    ASSERT_EQ(Pack(rules), expected);

    CRuleSet back;
    EXPECT_TRUE(Unpack(expected, back).Complete());
    // The empty display name of the greeting entry comes back as null: both are stored alike.
    EXPECT_TRUE(back.m_GreetingEntry.at(0).bstrDispName.IsNull());
    EXPECT_EQ(Pack(back), expected);
    EXPECT_EQ(back.m_TimeInterval.at(0).bstrName, Bstr(u"a#b"));
    EXPECT_EQ(back.m_ForwardEntry.at(0).bstrNumber, Bstr(u"<101>"));
    EXPECT_EQ(back.m_TimeEntry.at(0).tmFrom, -5);
}

TEST(PersonalRulesPacker, VersionsDecideWhatIsRead)
{
    const std::u16string vip = u"<Policy>2#1#3#VIP#5#0#0#0#0#0#31#0##0#";
    const std::u16string rest = u"<TimeEntry><TimeInterval><ForwardEntry><Forward><GreetingEntry><Greeting><Caller>";
    struct Case {
        const char* what;
        std::u16string text;
        bool accepted;
        std::size_t policies;
    } cases[] = {
        {"version 10", u"<Version>10" + vip + rest, true, 1},
        {"no header: read as version 10", vip + rest, true, 1},
        {"version 4", u"<Version>4" + vip + rest, true, 1},
        {"version 3", u"<Version>3" + vip + rest, false, 0},
        {"version 11", u"<Version>11" + vip + rest, false, 0},
        {"the empty text", u"", true, 0},
    };
    for (const Case& c : cases) {
        CRuleSet rules;
        const UnpackOutcome outcome = Unpack(c.text, rules);
        EXPECT_EQ(outcome.versionAccepted, c.accepted) << c.what;
        EXPECT_FALSE(outcome.faultAt) << c.what;
        EXPECT_EQ(rules.m_Policy.size(), c.policies) << c.what;
    }
}

TEST(PersonalRulesPacker, AVersion4TextLoadsCompletelyAndIsWrittenBackAsVersion10)
{
    const std::u16string v4 = u"<Version>4<Policy><TimeEntry>1#0#1439#127#<TimeInterval>1#1#6#Always#"
                              u"<ForwardEntry>1#1#1#4#2001#6#8-2001#<Forward>1#4#Home#<GreetingEntry><Greeting><Caller>";
    CRuleSet rules;
    const UnpackOutcome outcome = Unpack(v4, rules);
    EXPECT_TRUE(outcome.Complete());
    EXPECT_EQ(outcome.version, 4u);
    ASSERT_EQ(rules.m_ForwardEntry.size(), 1u);
    EXPECT_EQ(rules.m_ForwardEntry[0].bstrRawNumber, Bstr(u"8-2001"));
    EXPECT_EQ(Pack(rules), u"<Version>10<Policy><TimeEntry>1#0#1439#127#<TimeInterval>1#1#6#Always#"
                           u"<ForwardEntry>1#1#1#4#2001#6#8-2001#<Forward>1#4#Home#<GreetingEntry><Greeting><Caller>");
}

TEST(PersonalRulesPacker, AHeaderlessTextWithAnEmptyFirstSectionKeepsEverySectionInItsPlace)
{
    // The first name stands in for the header; it must not also be taken for the second
    // section's name, or the time entries would be read as policies.
    CRuleSet rules;
    const UnpackOutcome outcome =
        Unpack(u"<Policy><TimeEntry>1#540#1080#62#<TimeInterval>1#1#0##<ForwardEntry><Forward><GreetingEntry>"
               u"<Greeting><Caller>",
               rules);
    EXPECT_TRUE(outcome.Complete());
    EXPECT_TRUE(rules.m_Policy.empty());
    ASSERT_EQ(rules.m_TimeEntry.size(), 1u);
    EXPECT_EQ(rules.m_TimeEntry[0].tmTo, 1080);
    EXPECT_EQ(rules.m_TimeInterval.size(), 1u);
}

TEST(PersonalRulesPacker, ReadingStopsAtTheFirstFieldItCannotReadKeepingCompleteRecords)
{
    const std::u16string head = u"<Version>10<Policy>2#1#3#VIP#5#0#0#0#0#0#31#0##0#";
    struct Case {
        const char* what;
        std::u16string text;
        std::u16string_view faultBefore; // the fault is where this text starts
        std::size_t policies;
    } cases[] = {
        {"a string shorter than its length", head + u"3#1#9#VIP#5#", u"9#VIP", 1},
        {"a number that is no number", head + u"x#", u"x#", 1},
        {"a missing separator", head + u"3;1#", u"3;1#", 1},
        {"a number beyond 32 bits", head + u"4294967296#", u"4294967296#", 1},
        {"a record cut short", head + u"3#1#", u"", 1},
        {"a section name without its end", u"<Version>10<Policy", u"<Policy", 0},
        {"a version without digits", u"<Version>x<Policy>", u"x<Policy>", 0},
        {"text after the last section",
         u"<Version>10<Policy><TimeEntry><TimeInterval><ForwardEntry><Forward><GreetingEntry><Greeting><Caller>>",
         u">", 0},
    };
    for (const Case& c : cases) {
        CRuleSet rules;
        const UnpackOutcome outcome = Unpack(c.text, rules);
        ASSERT_TRUE(outcome.faultAt) << c.what;
        const std::size_t expected = c.faultBefore.empty() ? c.text.size() : c.text.rfind(c.faultBefore);
        EXPECT_EQ(*outcome.faultAt, expected) << c.what;
        EXPECT_EQ(rules.m_Policy.size(), c.policies) << c.what;
    }
}

TEST(PersonalRulesPacker, IdentityCountersFollowTheLoadedRecords)
{
    CRuleSet rules;
    ASSERT_TRUE(Unpack(u"<Version>10<Policy>4#1#0##5#0#0#0#0#0#0#0##0#2#1#0##5#0#0#0#0#0#0#0##0#", rules).Complete());
    Policy added{};
    added.eType = PT_REGULAR;
    added.eConnect = CT_OK;
    rules.AddPolicy(&added);
    EXPECT_EQ(added.pkID, 5);
}

} // namespace
} // namespace KELvo::PersonalRules
