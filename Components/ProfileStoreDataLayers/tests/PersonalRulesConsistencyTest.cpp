// The consistency rules every editing operation of a rule set enforces: each breach gives
// its code and its exact description, and leaves the rule set as it was.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObj.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::PersonalRules {
namespace {

using Platform::Bstr;
using ProfileStore::Tests::LastErrorDescription;

// A rule set naming everything once: interval 1 with a time entry and the default interval
// 2; forward 1 and greeting 1 with entries in interval 1; policy 1 (regular, forward 1 for
// no answer, caller 1 with phone "100") and the default policy 2 (greeting 1).
ComPtr<CDataObj> FilledRules()
{
    ComPtr<CDataObj> rules = CDataObj::Make();
    EXPECT_EQ(rules->Init(RT_READ, Bstr()), Platform::S_OK);
    TimeInterval interval{0, IT_REGULAR, Bstr(u"Day")};
    TimeEntry entry{0, 540, 1080, 62};
    EXPECT_EQ(rules->AddTimeInterval(&interval, 1, &entry), Platform::S_OK);
    TimeInterval fallback{0, IT_DEFAULT, Bstr()};
    EXPECT_EQ(rules->AddTimeInterval(&fallback, 0, nullptr), Platform::S_OK);
    Forward forward{0, Bstr(u"Office")};
    ForwardEntry number{0, 1, 1, Bstr(u"200"), Bstr()};
    EXPECT_EQ(rules->AddForward(&forward, 1, &number), Platform::S_OK);
    Greeting greeting{0, Bstr(u"Hello")};
    GreetingEntry file{0, 1, Bstr(u"hello.wav"), Bstr()};
    EXPECT_EQ(rules->AddGreeting(&greeting, 1, &file), Platform::S_OK);
    CPolicy regular;
    regular.arrForward[FT_NOANSWER] = 1;
    EXPECT_EQ(rules->AddPolicy(&regular), Platform::S_OK);
    CPolicy fallbackPolicy;
    fallbackPolicy.eType = PT_DEFAULT;
    fallbackPolicy.arrGreeting[0] = 1;
    EXPECT_EQ(rules->AddPolicy(&fallbackPolicy), Platform::S_OK);
    Caller caller{0, 1, CAT_REGULAR, Bstr(u"Bob"), Bstr(u"100"), Bstr()};
    EXPECT_EQ(rules->AddCaller(&caller), Platform::S_OK);
    return rules;
}

Bstr Text(CDataObj* rules)
{
    Bstr text;
    EXPECT_EQ(rules->GetData(&text), Platform::S_OK);
    return text;
}

CPolicy StoredPolicy(CDataObj* rules, std::int32_t id)
{
    CPolicy policy;
    policy.pkID = id;
    EXPECT_EQ(rules->GetPolicy(&policy), Platform::S_OK);
    return policy;
}

TEST(PersonalRulesConsistency, EveryBreachGivesItsCodeAndDescriptionAndChangesNothing)
{
    using Op = std::function<HRESULT(CDataObj*)>;
    struct Case {
        const char* what;
        Op op;
        std::uint32_t code;
        const char* expression;
    };
    const auto policyWith = [](const std::function<void(CPolicy&)>& change) {
        return [change](CDataObj* r) {
            CPolicy p;
            change(p);
            return r->AddPolicy(&p);
        };
    };
    const auto editedPolicy = [](std::int32_t id, const std::function<void(CPolicy&)>& change) {
        return [id, change](CDataObj* r) {
            CPolicy p = StoredPolicy(r, id);
            change(p);
            return r->EditPolicy(&p);
        };
    };
    ForwardEntry badForwardEntry{0, 9, 1, Bstr(u"300"), Bstr()};
    ForwardEntry nullIntervalEntry{0, IDNull, 1, Bstr(u"300"), Bstr()};
    GreetingEntry badGreetingEntry{0, 9, Bstr(u"x.wav"), Bstr()};
    const Case cases[] = {
        {"a second default policy", policyWith([](CPolicy& p) { p.eType = PT_DEFAULT; p.arrGreeting[0] = 1; }),
         0x80040501, "_DefaultPolicyNotExist()"},
        {"a regular policy edited into a second default", editedPolicy(1, [](CPolicy& p) { p.eType = PT_DEFAULT; p.arrGreeting[0] = 1; }),
         0x80040501, "_DefaultPolicyNotExist()"},
        {"a second default interval",
         [](CDataObj* r) { TimeInterval t{0, IT_DEFAULT, Bstr()}; return r->AddTimeInterval(&t, 0, nullptr); },
         0x80040501, "_DefaultTimeIntervalNotExist()"},
        {"a policy naming a missing forward", policyWith([](CPolicy& p) { p.arrForward[FT_DND] = 9; }), 0x80040507,
         "_ExistedForward(pPolicy->arrForward[i])"},
        {"an edit naming a missing forward", editedPolicy(1, [](CPolicy& p) { p.arrForward[FT_UNCOND] = 9; }),
         0x80040507, "_ExistedForward(pPolicy->arrForward[i])"},
        {"the default policy without greeting", editedPolicy(2, [](CPolicy& p) { p.arrGreeting[0] = IDNull; }),
         0x80040507, "pPolicy->arrGreeting[i] != IDNull"},
        {"a policy naming a missing greeting", policyWith([](CPolicy& p) { p.arrGreeting[0] = 9; }), 0x80040507,
         "_ExistedGreeting(pPolicy->arrGreeting[i])"},
        {"a caller of a missing policy",
         [](CDataObj* r) { Caller c{0, 9, CAT_REGULAR, Bstr(), Bstr(u"1"), Bstr()}; return r->AddCaller(&c); },
         0x80040507, "_ExistedPolicy(pCaller->fkPolicyID)"},
        {"a caller edited onto a missing policy",
         [](CDataObj* r) { Caller c{1, 9, CAT_REGULAR, Bstr(), Bstr(u"1"), Bstr()}; return r->EditCaller(&c); },
         0x80040507, "_ExistedPolicy(pCaller->fkPolicyID)"},
        {"callers added to a missing policy",
         [](CDataObj* r) { Caller c{0, 0, CAT_REGULAR, Bstr(), Bstr(u"1"), Bstr()}; return r->AddCallerList(9, 1, &c); },
         0x80040507, "_ExistedPolicy(PolicyID)"},
        {"a forward entry in a missing interval",
         [&](CDataObj* r) { Forward f{0, Bstr(u"F")}; ForwardEntry e = badForwardEntry; return r->AddForward(&f, 1, &e); },
         0x80040507, "_ExistedTimeInterval(arrForward[j].fkTimeIntervalID)"},
        {"a forward entry without interval",
         [&](CDataObj* r) { Forward f{0, Bstr(u"F")}; ForwardEntry e = nullIntervalEntry; return r->AddForward(&f, 1, &e); },
         0x80040507, "_ExistedTimeInterval(arrForward[j].fkTimeIntervalID)"},
        {"forward entries replaced by one in a missing interval",
         [&](CDataObj* r) { ForwardEntry e = badForwardEntry; return r->EditForwardEntryList(1, 1, &e); }, 0x80040507,
         "_ExistedTimeInterval(arrForward[j].fkTimeIntervalID)"},
        {"a greeting entry in a missing interval",
         [&](CDataObj* r) { Greeting g{0, Bstr(u"G")}; GreetingEntry e = badGreetingEntry; return r->AddGreeting(&g, 1, &e); },
         0x80040507, "_ExistedTimeInterval(arrGreeting[j].fkTimeIntervalID)"},
        {"a greeting edited with an entry in a missing interval",
         [&](CDataObj* r) { Greeting g{1, Bstr(u"G2")}; GreetingEntry e = badGreetingEntry; return r->EditGreeting(&g, 1, &e); },
         0x80040507, "_ExistedTimeInterval(arrGreeting[j].fkTimeIntervalID)"},
        {"removing a policy with callers", [](CDataObj* r) { return r->RemovePolicy(1); }, 0x80040505,
         "!_UsedPolicy(CPolicy(PolicyID))"},
        {"removing an interval with entries naming it", [](CDataObj* r) { return r->RemoveTimeInterval(1); }, 0x80040505,
         "!_UsedTimeInterval(CTimeInterval2(TimeIntervalID))"},
        {"removing a forward a policy names", [](CDataObj* r) { return r->RemoveForward(1); }, 0x80040505,
         "!_UsedForward(CForward(ForwardID))"},
        {"removing a greeting a policy names", [](CDataObj* r) { return r->RemoveGreeting(1); }, 0x80040505,
         "!_UsedGreeting(CGreeting(GreetingID))"},
        {"editing a missing policy", [](CDataObj* r) { CPolicy p; p.pkID = 9; return r->EditPolicy(&p); }, 0x80040506,
         "it != Cont.end()"},
        {"reading a missing policy", [](CDataObj* r) { CPolicy p; p.pkID = 9; return r->GetPolicy(&p); }, 0x80040506,
         "it != Cont.end()"},
        {"editing a missing caller", [](CDataObj* r) { Caller c{9, 0, CAT_REGULAR, Bstr(), Bstr(), Bstr()}; return r->EditCaller(&c); },
         0x80040506, "it != Cont.end()"},
        {"editing a missing interval",
         [](CDataObj* r) { TimeInterval t{9, IT_REGULAR, Bstr()}; return r->EditTimeInterval(&t, 0, nullptr); },
         0x80040506, "it != Cont.end()"},
        {"editing a missing forward", [](CDataObj* r) { Forward f{9, Bstr(u"F")}; return r->EditForward(&f, 0, nullptr); },
         0x80040506, "it != Cont.end()"},
        {"editing the entries of a missing forward", [](CDataObj* r) { return r->EditForwardEntryList(9, 0, nullptr); },
         0x80040506, "it != Cont.end()"},
        {"editing a missing greeting", [](CDataObj* r) { Greeting g{9, Bstr()}; return r->EditGreeting(&g, 0, nullptr); },
         0x80040506, "it != Cont.end()"},
        {"removing a missing policy", [](CDataObj* r) { return r->RemovePolicy(9); }, 0x80040506, "it != m_Policy.end()"},
        {"removing a missing caller", [](CDataObj* r) { return r->RemoveCaller(9); }, 0x80040506, "it != m_Caller.end()"},
        {"removing a missing interval", [](CDataObj* r) { return r->RemoveTimeInterval(9); }, 0x80040506,
         "it != m_TimeInterval.end()"},
        {"removing a missing forward", [](CDataObj* r) { return r->RemoveForward(9); }, 0x80040506,
         "it != m_Forward.end()"},
        {"removing a missing greeting", [](CDataObj* r) { return r->RemoveGreeting(9); }, 0x80040506,
         "it != m_Greeting.end()"},
        {"a caller both policies without PIN would share",
         [](CDataObj* r) {
             CPolicy mine;
             mine.pkID = 7;
             Caller same{0, 7, CAT_REGULAR, Bstr(), Bstr(u"100"), Bstr()};
             Policy other{};
             return r->CheckCallerAmbiguity(&mine, &same, &other);
         },
         0x80040502, "_CallerNoAmbiguity(CCaller(pCaller), CPolicy(pPolicy), pPolicyAmb)"},
        {"no policy", [](CDataObj* r) { return r->AddPolicy(nullptr); }, 0x80004005, "pPolicy != NULL"},
        {"no policy to edit", [](CDataObj* r) { return r->EditPolicy(nullptr); }, 0x80004005, "pPolicy != NULL"},
        {"no default policy record", [](CDataObj* r) { return r->GetDefaultPolicy(nullptr); }, 0x80004005,
         "pPolicy != NULL"},
        {"no caller", [](CDataObj* r) { return r->AddCaller(nullptr); }, 0x80004005, "pCaller != NULL"},
        {"no interval", [](CDataObj* r) { return r->AddTimeInterval(nullptr, 0, nullptr); }, 0x80004005,
         "pTimeInterval != NULL"},
        {"no default interval record", [](CDataObj* r) { return r->GetDefaultTimeInterval(nullptr); }, 0x80004005,
         "pTimeInterval != NULL"},
        {"no forward", [](CDataObj* r) { return r->AddForward(nullptr, 0, nullptr); }, 0x80004005, "pForward != NULL"},
        {"no greeting", [](CDataObj* r) { return r->AddGreeting(nullptr, 0, nullptr); }, 0x80004005,
         "pGreeting != NULL"},
        {"no caller to check",
         [](CDataObj* r) { CPolicy p; Policy other{}; return r->CheckCallerAmbiguity(&p, nullptr, &other); }, 0x80004005,
         "pCaller != NULL"},
        {"no caller to ask about",
         [](CDataObj* r) { Platform::VARIANT_BOOL ask = 0; return r->NeedAskPIN(static_cast<const Caller*>(nullptr), &ask); },
         0x80004005, "pCaller != NULL"},
    };
    for (const Case& c : cases) {
        ComPtr<CDataObj> rules = FilledRules();
        const Bstr before = Text(rules.Get());
        EXPECT_EQ(static_cast<std::uint32_t>(c.op(rules.Get())), c.code) << c.what;
        EXPECT_EQ(LastErrorDescription(), std::string("Assertion failed - ") + c.expression) << c.what;
        EXPECT_EQ(Text(rules.Get()), before) << c.what;
    }
}

TEST(PersonalRulesConsistency, ACallerAmbiguityNamesTheOtherPolicy)
{
    ComPtr<CDataObj> rules = FilledRules();
    CPolicy mine;
    mine.pkID = 7;
    Caller same{0, 7, CAT_REGULAR, Bstr(), Bstr(u"100"), Bstr()};
    Policy other{};
    other.bstrName = Bstr(u"stale");
    ASSERT_EQ(static_cast<std::uint32_t>(rules->CheckCallerAmbiguity(&mine, &same, &other)), 0x80040502u);
    EXPECT_EQ(other.pkID, 1);
    EXPECT_TRUE(other.bstrName.IsNull());

    struct Case {
        const char* what;
        Bstr pin;
        CALLER_TYPE type;
        const char16_t* phone;
    } clear[] = {
        {"another PIN", Bstr(u"42"), CAT_REGULAR, u"100"},
        {"another phone", Bstr(), CAT_REGULAR, u"101"},
        {"another type", Bstr(), CAT_ANONYMOUS, u"100"},
    };
    for (const Case& c : clear) {
        mine.bstrPin = c.pin;
        Caller caller{0, 7, c.type, Bstr(), Bstr(c.phone), Bstr()};
        EXPECT_EQ(rules->CheckCallerAmbiguity(&mine, &caller, &other), Platform::S_OK) << c.what;
    }
    // The caller's own policy is no rival.
    CPolicy own = StoredPolicy(rules.Get(), 1);
    EXPECT_EQ(rules->CheckCallerAmbiguity(&own, &same, &other), Platform::S_OK);
}

TEST(PersonalRulesConsistency, ARejectedForwardEditKeepsItsNewNameAndTheOldEntries)
{
    ComPtr<CDataObj> rules = FilledRules();
    Forward renamed{1, Bstr(u"Renamed")};
    ForwardEntry bad{0, 9, 1, Bstr(u"300"), Bstr()};
    ASSERT_EQ(static_cast<std::uint32_t>(rules->EditForward(&renamed, 1, &bad)), 0x80040507u);
    Forward forwards[2];
    std::int32_t n = 0;
    ASSERT_EQ(rules->GetForwardListAll(2, &n, forwards), Platform::S_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(forwards[0].bstrName, Bstr(u"Renamed"));
    ForwardEntry entries[2];
    ASSERT_EQ(rules->GetForwardEntryList(1, 2, &n, entries), Platform::S_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(entries[0].bstrNumber, Bstr(u"200"));
}

TEST(PersonalRulesConsistency, ReferencesThatMayBeEmptyAreAccepted)
{
    ComPtr<CDataObj> rules = FilledRules();
    Caller unassigned{0, IDNull, CAT_REGULAR, Bstr(), Bstr(u"300"), Bstr()};
    EXPECT_EQ(rules->AddCaller(&unassigned), Platform::S_OK);
    CPolicy withoutGreeting;
    EXPECT_EQ(rules->AddPolicy(&withoutGreeting), Platform::S_OK);
    // A policy no caller names can go; its forward and greeting stay.
    EXPECT_EQ(rules->RemovePolicy(withoutGreeting.pkID), Platform::S_OK);
    // Once its callers are gone, a policy can be removed.
    EXPECT_EQ(rules->RemoveCallerByPolicy(1), Platform::S_OK);
    EXPECT_EQ(rules->RemovePolicy(1), Platform::S_OK);
}

} // namespace
} // namespace KELvo::PersonalRules
