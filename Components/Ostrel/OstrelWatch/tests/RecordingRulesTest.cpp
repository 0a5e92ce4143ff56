// The recording rules: the list text, keyed and general rules, every rule type on parties
// of a hub, and the agent class asked of a distributor on SQLite.
#include "Components/Ostrel/OstrelWatch/RecordingRules.h"

#include "Components/Ostrel/OstrelWatch/tests/RulesDistributor.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using namespace KELvo::Ostrel;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Acd = KELvo::Acd;

// Users: "S-1-22-1-501" agent "alice" (working), "S-1-22-1-502" knowledge worker "bob"
// (logged off), "S-1-22-1-503" "carol" without agent, "S-1-22-1-504" "dave" whose role
// cannot be read; "S-1-22-1-509" is unknown to the locator.
class RecordingRulesWithAgents : public ::testing::Test {
protected:
    // The ids are added in upper case while most cases ask with "s-1-22-1-...", so an agent is
    // found only if case is ignored somewhere on the way from the party to the user.
    void SetUp() override
    {
        locator_.AddUser(KELvo::LmUserInfo{.strUserId = Bstr(u"S-1-22-1-501"), .strLogonName = Bstr(u"alice")});
        locator_.AddUser(KELvo::LmUserInfo{.strUserId = Bstr(u"S-1-22-1-502"), .strLogonName = Bstr(u"bob")});
        locator_.AddUser(KELvo::LmUserInfo{.strUserId = Bstr(u"S-1-22-1-503"), .strLogonName = Bstr(u"carol")});
        locator_.AddUser(KELvo::LmUserInfo{.strUserId = Bstr(u"S-1-22-1-504"), .strLogonName = Bstr(u"dave")});
    }

    // Members are built before SetUp and destroyed after the test, the locator first and the
    // distributor last. No test names the distributor: AgentClassAndItsFailingLookups gets its
    // connection through CoCreateInstance.
    Testing::RulesDistributor distributor_;
    Testing::FakeLocator locator_;
};

// Unscoped, so that a value converts straight to the number held in lineKind. The numbers
// therefore matter and the order of the names does not.
enum Kind { In = 0, Ex = 1, Vi = 2 };

// The defaults give a party on the origin side, without user or number, on a line called "line".
// Party(Ex) is thus an external party that no user key can list, and a case spells out only what
// its rule looks at.
RuleParty Party(Kind kind, std::u16string user = {}, std::u16string line = u"line", std::u16string number = {},
                bool origin = true)
{
    RuleParty p;
    p.lineKind = kind;
    p.userId = std::move(user);
    p.lineName = std::move(line);
    p.ownNumber = std::move(number);
    p.origin = origin;
    // The same for every party, so no difference between two cases can come from the state class.
    p.stateClass = 1;
    return p;
}

struct RuleCase {
    const char* name;
    std::u16string text;
    std::vector<RuleParty> parties;
    // Counts after SplitRules, of top-level rules only: "any of its children" holds three rules
    // and still counts 0 and 1. Rules with an equal key count once, as in "later key replaces",
    // where two rules leave one.
    std::size_t keyed, general;
    // Must have one entry for each party, since the loop reads listed[i] up to the number of
    // parties.
    std::vector<bool> listed; // IsPartyListed for each party
    // Keyed rules have no part in this: in "user key ignores case" the first party is listed, yet
    // the call does not match because there are no general rules.
    bool call;                // CallMatches of the general rules
};

TEST_F(RecordingRulesWithAgents, EveryTypeOnTheParties)
{
    // User and line keys share one key space that ignores case. In "later key replaces" the line
    // rule of type 2 takes the place of the user rule for the same text, and as line keys apply
    // only to virtual lines, the internal party is no longer listed. Without children, "any" is
    // false while "all" and "not" are true; this is also why the keyed rule with an empty "not"
    // inside still lists its party. One fitting party is enough for an agent class: the knowledge
    // worker has class 4, but the second party has 17.
    const RuleCase cases[] = {
        {"user key ignores case", uR"(<list><rule __type="0" pattern="s-1-22-1-501"/></list>)",
         {Party(In, u"S-1-22-1-501"), Party(Ex), Party(In, u"s-1-22-1-502")}, 1, 0, {true, false, false}, false},
        {"working agent key", uR"(<r><rule __type="1" pattern="S-1-22-1-501"/><rule __type="1" pattern="S-1-22-1-502"/></r>)",
         {Party(In, u"s-1-22-1-501"), Party(In, u"s-1-22-1-502"), Party(In, u"s-1-22-1-503")}, 2, 0,
         {true, false, false}, false},
        {"line key only on virtual lines",
         uR"(<list><rule __type="2" pattern="DialAssistant7"/></list>)",
         {Party(Vi, {}, u"dialassistant7"), Party(In, u"s-1-22-1-501", u"DialAssistant7"), Party(Vi, {}, u"Other")},
         1, 0, {true, false, false}, false},
        {"later key replaces", uR"(<list><rule __type="0" pattern="S-1-22-1-501"/><rule __type="2" pattern="s-1-22-1-501"/></list>)",
         {Party(In, u"s-1-22-1-501", u"x")}, 1, 0, {false}, false},
        {"own number exactly", uR"(<list><rule __type="3" pattern="201"/></list>)",
         {Party(In, {}, u"a", u"2010"), Party(In, {}, u"b", u"201")}, 0, 1, {false, false}, true},
        {"own number longer", uR"(<list><rule __type="3" pattern="201"/></list>)",
         {Party(In, {}, u"a", u"2010"), Party(Ex, {}, u"b", u" 201")}, 0, 1, {false, false}, false},
        {"internal then external", uR"(<list><rule __type="4" parameter="1"/></list>)", {Party(In), Party(Ex)}, 0, 1,
         {false, false}, true},
        {"relation of one party", uR"(<list><rule __type="4" parameter="1"/></list>)", {Party(In)}, 0, 1, {false}, false},
        {"external then internal, both origin", uR"(<list><rule __type="4" parameter="1"/></list>)",
         {Party(Ex), Party(In)}, 0, 1, {false, false}, true},
        {"external then internal, answered", uR"(<list><rule __type="4" parameter="0"/></list>)",
         {Party(Ex), Party(In, {}, u"l", {}, false)}, 0, 1, {false, false}, true},
        {"relation with a virtual party", uR"(<list><rule __type="4" parameter="4"/></list>)",
         {Party(In), Party(Vi), Party(Ex)}, 0, 1, {false, false, false}, true},
        {"two internal", uR"(<list><rule __type="4" parameter="2"/></list>)", {Party(In), Party(In), Party(Ex)}, 0, 1,
         {false, false, false}, true},
        {"any without children", uR"(<list><rule __type="5"/></list>)", {Party(In), Party(Ex)}, 0, 1, {false, false},
         false},
        {"all without children", uR"(<list><rule __type="6"></rule></list>)", {Party(In)}, 0, 1, {false}, true},
        {"not without children", uR"(<list><rule __type="7"/></list>)", {Party(In)}, 0, 1, {false}, true},
        {"any of its children", uR"(<list><rule __type="5"><l><rule __type="3" pattern="9"/><rule __type="10"/></l></rule></list>)",
         {Party(In), Party(Ex)}, 0, 1, {false, false}, true},
        {"all of its children", uR"(<list><rule __type="6"><l><rule __type="3" pattern="9"/><rule __type="10"/></l></rule></list>)",
         {Party(In), Party(Ex)}, 0, 1, {false, false}, false},
        {"not its first child", uR"(<list><rule __type="7"><l><rule __type="3" pattern="9"/><rule __type="10"/></l></rule></list>)",
         {Party(In, {}, u"l", u"9"), Party(Ex)}, 0, 1, {false, false}, false},
        {"keyed rule with a not inside", uR"(<list><rule __type="0" pattern="S-1-22-1-501"><l><rule __type="7"/></l></rule></list>)",
         {Party(In, u"s-1-22-1-501")}, 1, 0, {true}, false},
        {"agent class of a working agent", uR"(<list><rule __type="8" parameter="17"/></list>)",
         {Party(In, u"s-1-22-1-502"), Party(In, u"s-1-22-1-501")}, 0, 1, {false, false}, true},
        {"agent class of a knowledge worker", uR"(<list><rule __type="8" parameter="4"/></list>)",
         {Party(In, u"s-1-22-1-502")}, 0, 1, {false}, true},
        {"agent class needs a user", uR"(<list><rule __type="8" parameter="0"/></list>)", {Party(Ex)}, 0, 1, {false},
         false},
        {"no share", uR"(<list><rule __type="9" parameter="0"/></list>)", {Party(In), Party(In)}, 0, 1, {false, false},
         false},
        {"whole share", uR"(<list><rule __type="9" parameter="101"/></list>)", {Party(In)}, 0, 1, {false}, true},
        {"one external party alone", uR"(<list><rule __type="10"/></list>)", {Party(Ex)}, 0, 1, {false}, false},
        {"internal and external", uR"(<list><rule __type="10"/></list>)", {Party(In), Party(Ex)}, 0, 1, {false, false},
         true},
        {"external and virtual", uR"(<list><rule __type="10"/></list>)", {Party(Vi), Party(Ex)}, 0, 1, {false, false},
         false},
        {"no element", u"  just text ", {Party(In)}, 0, 0, {false}, false},
        {"empty list", u"<list/>", {Party(In)}, 0, 0, {false}, false},
    };
    // One engine serves all cases, so its state depends on the cases before. The share cases do
    // not mind: draws lie between 0 and 100, so a share of 0 is never met and 101 is above every
    // draw.
    auto random = std::make_shared<CRuleRandom>(7);
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        RuleSet set;
        // A text that does not parse is reported under the name of its case and the remaining
        // cases still run. Going on with the empty set would only add failures that hide the first
        // one.
        try {
            set = SplitRules(ParseRules(c.text, random));
        } catch (const Platform::ComError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(set.keyed.size(), c.keyed);
        EXPECT_EQ(set.general.size(), c.general);
        // Holds pointers into c.parties, which outlives it. The order of the case is kept, because
        // relation rules are tried with the external party both first and second.
        RuleParties parties;
        for (std::size_t i = 0; i < c.parties.size(); ++i) {
            // Asked for one party at a time, whereas CallMatches below needs all parties of the
            // hub together.
            EXPECT_EQ(IsPartyListed(set, c.parties[i]), c.listed[i]) << "party " << i;
            parties.push_back(&c.parties[i]);
        }
        EXPECT_EQ(CallMatches(set.general, parties), c.call);
    }
}

// A rule of type 2 is keyed at the top level, but as a child it stays with its parent, so the
// keyed part must be empty here. The element around the children is called "inner" here and "l"
// elsewhere: its name does not matter.
TEST(RecordingRules, AnyRuleKeepsItsChildrenInOrder)
{
    const auto set = SplitRules(ParseRules(
        uR"(<list><rule __type="5"><inner><rule __type="2" pattern="x"/><rule __type="9" parameter="5"/></inner></rule></list>)",
        std::make_shared<CRuleRandom>(1)));
    ASSERT_EQ(set.keyed.size(), 0u);
    // Asserted rather than expected, since front() on an empty container is undefined; the same
    // holds for the children indexed below.
    ASSERT_EQ(set.general.size(), 1u);
    const CRule& any = *set.general.front();
    EXPECT_EQ(any.Type(), 5);
    ASSERT_EQ(any.children.size(), 2u);
    EXPECT_EQ(any.children[0]->Type(), 2);
    EXPECT_EQ(any.children[1]->Type(), 9);
}

TEST(RecordingRules, ShareDrawsFollowOneSeed)
{
    // Two engines seeded alike draw alike; draws go on rather than repeat within one engine.
    auto a = std::make_shared<CRuleRandom>(42), b = std::make_shared<CRuleRandom>(42);
    std::vector<std::int32_t> drawsA, drawsB;
    // Both engines advance in step, one draw each per round, so the two lists can be compared
    // position by position.
    for (int i = 0; i < 20; ++i) {
        drawsA.push_back(a->Percentage());
        drawsB.push_back(b->Percentage());
        EXPECT_GE(drawsA.back(), 0);
        // Both ends are allowed, which makes 101 possible values and explains why the whole share
        // above is written as 101 and not 100.
        EXPECT_LE(drawsA.back(), 100);
    }
    EXPECT_EQ(drawsA, drawsB);
    // An engine that started again from its seed at each draw would still pass the comparison
    // above, but would leave a single distinct value here.
    EXPECT_GT(std::set<std::int32_t>(drawsA.begin(), drawsA.end()).size(), 5u);
}

TEST(RecordingRules, MalformedTextsFailNamingTheFault)
{
    // Types 11 and -1 lie just outside the range 0 to 10 used in the table above. In the last text
    // the rule of type 3 has no pattern, yet the fault named is the element after it. A wrong end
    // tag fails the whole text even though the rules before it are well formed.
    const struct {
        std::u16string text;
        const char* description;
    } cases[] = {
        {uR"(<list><item __type="0"/></list>)", "XML: element expected: 'rule'"},
        {uR"(<list><rule pattern="x"/></list>)", "XML: attribute not found: '__type'"},
        {uR"(<list><rule __type="11"/></list>)", "XML: unknown rule type: '11'"},
        {uR"(<list><rule __type="-1"/></list>)", "XML: unknown rule type: '-1'"},
        {uR"(<list><rule __type="5"><l><rule __type="0" pattern="a"/></l></rulx></list>)", "Non-matching ending tag: 'rulx'"},
        {uR"(<list><rule __type="5"><l><rule __type="3"/><other/></l></rule></list>)", "XML: element expected: 'rule'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        try {
            ParseRules(c.text, std::make_shared<CRuleRandom>(1));
            // Reached only when ParseRules returns; without it, a malformed text that is accepted
            // would pass unnoticed.
            ADD_FAILURE() << "parsed";
        } catch (const Platform::ComError& e) {
            // The code is the same for every fault, so only the description tells them apart, and
            // it is compared in full.
            EXPECT_EQ(e.Error(), Platform::E_FAIL);
            EXPECT_EQ(e.Description().Utf8(), c.description);
        }
    }
}

TEST_F(RecordingRulesWithAgents, AgentClassAndItsFailingLookups)
{
    ComPtr<Acd::IACDConnection> connection;
    ASSERT_EQ(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL, Acd::IID_IACDConnection,
                                         connection.PutVoid()),
              Platform::S_OK);
    // The distributor hands out the number of the "Logoff" state, so the test passes on what it
    // received instead of a constant.
    std::int32_t logoff = 0;
    ASSERT_EQ(connection->RegisterCustomState(Bstr(u"Logoff"), Acd::ACDObjectsType_Agent, Bstr(), &logoff),
              Platform::S_OK);
    // A missing user and an unreadable role both give 0, while a known user without an agent gives
    // 32. The classes 17 and 4 are the parameters that the type 8 rules above match for the same
    // two users.
    const struct {
        const char16_t* user;
        std::int32_t agentClass;
    } cases[] = {
        {u"s-1-22-1-501", 17}, // agent, working
        {u"s-1-22-1-502", 4},  // knowledge worker, logged off
        {u"s-1-22-1-509", 0},  // the user cannot be found
        {u"s-1-22-1-503", 32}, // no such agent
        {u"s-1-22-1-504", 0},  // the role cannot be read
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentClass(locator_.Locator().Get(), connection.Get(), logoff, c.user), c.agentClass)
            << Bstr(c.user).Utf8();
}

} // namespace
