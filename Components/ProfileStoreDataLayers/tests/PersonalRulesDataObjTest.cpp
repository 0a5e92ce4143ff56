// The data object: what a new user's rules start with, snapshot transactions, identities
// after a reload, the compound removals, the default records it creates, the listing
// pattern, and the refusal to open for writing a stored text it cannot read.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObj.h"

#include <gtest/gtest.h>

namespace KELvo::PersonalRules {
namespace {

using Platform::Bstr;
using Platform::S_OK;
using ProfileStore::Tests::LastErrorDescription;

ComPtr<CDataObj> Opened(REQUEST_TYPE request, const Bstr& text)
{
    ComPtr<CDataObj> rules = CDataObj::Make();
    EXPECT_EQ(rules->Init(request, text), S_OK);
    return rules;
}

std::u16string Text(CDataObj* rules)
{
    Bstr text;
    EXPECT_EQ(rules->GetData(&text), S_OK);
    return std::u16string(text.View());
}

std::vector<std::int32_t> PolicyIds(CDataObj* rules)
{
    Policy policies[16];
    std::int32_t n = -1;
    EXPECT_EQ(rules->GetPolicyList(16, &n, policies), S_OK);
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < n; ++i) ids.push_back(policies[i].pkID);
    return ids;
}

std::int32_t AddRegularPolicy(CDataObj* rules, const char16_t* name)
{
    CPolicy policy;
    policy.bstrName = Bstr(name);
    EXPECT_EQ(rules->AddPolicy(&policy), S_OK);
    return policy.pkID;
}

constexpr std::u16string_view kInitialRules =
    u"<Version>10"
    u"<Policy>1#1#10#Black List#1#0#0#0#0#0#0#0##0#2#1#3#VIP#5#0#0#0#0#0#31#0##0#"
    u"<TimeEntry>1#540#1080#62#2#0#1439#127#3#1080#1439#32#3#0#1439#65#3#0#540#2#4#1080#1439#30#4#0#540#60#"
    u"<TimeInterval>1#1#14#Business Hours#2#1#6#Always#3#1#7#Weekend#4#1#5#After#"
    u"<ForwardEntry><Forward><GreetingEntry><Greeting><Caller>";

TEST(PersonalRulesDataObj, ANewUserOpenedForWritingStartsWithTheInitialRulesAndForReadingWithNone)
{
    for (const Bstr& empty : {Bstr(), Bstr(u"")}) {
        EXPECT_EQ(Text(Opened(RT_WRITE, empty).Get()), kInitialRules);
        EXPECT_EQ(Text(Opened(RT_READ, empty).Get()),
                  u"<Version>10<Policy><TimeEntry><TimeInterval><ForwardEntry><Forward><GreetingEntry><Greeting><Caller>");
    }
    // A stored text, even one holding nothing, is the user's: nothing is added to it.
    const std::u16string emptySet(Text(Opened(RT_READ, Bstr()).Get()));
    EXPECT_EQ(Text(Opened(RT_WRITE, Bstr(emptySet)).Get()), emptySet);
}

TEST(PersonalRulesDataObj, InitRunsOnce)
{
    ComPtr<CDataObj> rules = Opened(RT_READ, Bstr());
    EXPECT_EQ(rules->Init(RT_WRITE, Bstr()), Platform::S_FALSE);
    REQUEST_TYPE request = RT_WRITE;
    EXPECT_EQ(rules->GetRequestType(&request), S_OK);
    EXPECT_EQ(request, RT_READ);
    EXPECT_TRUE(PolicyIds(rules.Get()).empty());
}

TEST(PersonalRulesDataObj, TransactionsNestAsAStackOfSnapshots)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    const std::u16string initial = Text(rules.Get());

    ASSERT_EQ(rules->BeginTrans(), S_OK);
    AddRegularPolicy(rules.Get(), u"gone again");
    ASSERT_EQ(rules->RollbackTrans(), S_OK);
    EXPECT_EQ(Text(rules.Get()), initial);

    ASSERT_EQ(rules->BeginTrans(), S_OK);
    AddRegularPolicy(rules.Get(), u"outer");
    ASSERT_EQ(rules->BeginTrans(), S_OK);
    AddRegularPolicy(rules.Get(), u"inner");
    ASSERT_EQ(rules->CommitTrans(), S_OK);
    // The rollback recounted the identities from what it restored.
    EXPECT_EQ(PolicyIds(rules.Get()), (std::vector<std::int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(rules->RollbackTrans(), S_OK);
    EXPECT_EQ(Text(rules.Get()), initial) << "everything since the first BeginTrans is undone";

    EXPECT_EQ(static_cast<std::uint32_t>(rules->CommitTrans()), 0x80040510u);
    EXPECT_EQ(LastErrorDescription(), "Assertion failed - !!m_pPrevDataObjHandle");
    EXPECT_EQ(static_cast<std::uint32_t>(rules->RollbackTrans()), 0x80040510u);
}

TEST(PersonalRulesDataObj, ARollbackKeepsUserLineAndRequestType)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    rules->PutUser(Bstr(u"{user}"));
    rules->PutLine(Bstr(u"line"));
    ASSERT_EQ(rules->BeginTrans(), S_OK);
    ASSERT_EQ(rules->RollbackTrans(), S_OK);
    Bstr user, line;
    REQUEST_TYPE request = RT_READ;
    rules->GetUser(&user);
    rules->GetLine(&line);
    rules->GetRequestType(&request);
    EXPECT_EQ(user, Bstr(u"{user}"));
    EXPECT_EQ(line, Bstr(u"line"));
    EXPECT_EQ(request, RT_WRITE);
}

TEST(PersonalRulesDataObj, IdentitiesAreNeverReusedInOneObjectButMayBeAfterAReload)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    const std::int32_t top = AddRegularPolicy(rules.Get(), u"top");
    ASSERT_EQ(top, 3);
    ASSERT_EQ(rules->RemovePolicy(top), S_OK);
    EXPECT_EQ(AddRegularPolicy(rules.Get(), u"next"), 4);
    ASSERT_EQ(rules->RemovePolicy(4), S_OK);

    ComPtr<CDataObj> reloaded = Opened(RT_WRITE, Bstr(Text(rules.Get())));
    EXPECT_EQ(AddRegularPolicy(reloaded.Get(), u"again"), 3);
}

TEST(PersonalRulesDataObj, AddedRecordsAndTheirEntriesReceiveTheirIdentities)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    Caller callers[2] = {{0, 0, CAT_REGULAR, Bstr(u"Ann"), Bstr(u"1"), Bstr(u"{A}")},
                         {0, 0, CAT_ANONYMOUS, Bstr(u"Nobody"), Bstr(), Bstr()}};
    ASSERT_EQ(rules->AddCallerList(2, 2, callers), S_OK);
    EXPECT_EQ(callers[0].pkID, 1);
    EXPECT_EQ(callers[1].pkID, 2);
    EXPECT_EQ(callers[1].fkPolicyID, 2);
    Caller listed[4];
    std::int32_t n = 0;
    ASSERT_EQ(rules->GetCallerList(2, 4, &n, listed), S_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(listed[0].bstrGUID, Bstr(u"{A}"));

    Forward forward{0, Bstr(u"F")};
    ForwardEntry entries[2] = {{0, 1, 2, Bstr(u"200"), Bstr()}, {0, 2, 1, Bstr(u"100"), Bstr()}};
    ASSERT_EQ(rules->AddForward(&forward, 2, entries), S_OK);
    EXPECT_EQ(forward.pkID, 1);
    EXPECT_EQ(entries[1].fkForwardID, 1);
    ForwardEntry replacement{0, 3, 5, Bstr(u"500"), Bstr()};
    ASSERT_EQ(rules->EditForwardEntryList(1, 1, &replacement), S_OK);
    ASSERT_EQ(rules->GetForwardEntryList(1, 2, &n, entries), S_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(entries[0].bstrNumber, Bstr(u"500"));
}

TEST(PersonalRulesDataObj, RemovingTheForwardsOfAPolicyRemovesASharedForwardOnce)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    Forward forward{0, Bstr(u"Mobile")};
    ForwardEntry entry{0, 2, 1, Bstr(u"900"), Bstr()};
    ASSERT_EQ(rules->AddForward(&forward, 1, &entry), S_OK);
    CPolicy policy;
    policy.pkID = 2;
    ASSERT_EQ(rules->GetPolicy(&policy), S_OK);
    policy.arrForward[FT_BUSY] = forward.pkID;
    policy.arrForward[FT_NOANSWER] = forward.pkID;
    ASSERT_EQ(rules->EditPolicy(&policy), S_OK);

    EXPECT_EQ(rules->RemoveForwardByPolicy(2), S_OK);
    std::int32_t n = -1;
    Forward left[2];
    ASSERT_EQ(rules->GetForwardListAll(2, &n, left), S_OK);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(rules->GetForwardEntryListAll(2, &n, &entry), S_OK);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(rules->GetPolicy(&policy), S_OK);
    EXPECT_EQ(policy.arrForward[FT_BUSY], IDNull);
}

TEST(PersonalRulesDataObj, TheDefaultPolicyIsCreatedWithItsGreetingAndTheDefaultInterval)
{
    ComPtr<CDataObj> rules = Opened(RT_READ, Bstr());
    Policy fallback{};
    fallback.bstrName = Bstr(u"overwritten");
    ASSERT_EQ(rules->GetDefaultPolicy(&fallback), S_OK);
    EXPECT_EQ(fallback.pkID, 1);
    EXPECT_EQ(fallback.eType, PT_DEFAULT);
    EXPECT_EQ(fallback.eConnect, CT_OK);
    EXPECT_EQ(fallback.nFlags, 5);
    EXPECT_EQ(fallback.arrGreeting[0], 1);
    EXPECT_TRUE(fallback.bstrName.IsNull());
    EXPECT_EQ(Text(rules.Get()), u"<Version>10<Policy>1#0#0##5#0#0#0#0#1#5#0##0#<TimeEntry><TimeInterval>1#0#0##"
                                 u"<ForwardEntry><Forward><GreetingEntry><Greeting>1#0##<Caller>");
    // Asked again, the same records answer.
    ASSERT_EQ(rules->GetDefaultPolicy(&fallback), S_OK);
    TimeInterval interval{};
    ASSERT_EQ(rules->GetDefaultTimeInterval(&interval), S_OK);
    EXPECT_EQ(interval.pkID, 1);
    EXPECT_EQ(PolicyIds(rules.Get()), std::vector<std::int32_t>{1});

    // The default policy keeps its greeting: removing it by policy changes nothing.
    const std::u16string before = Text(rules.Get());
    EXPECT_EQ(rules->RemoveGreetingByPolicy(1), S_OK);
    EXPECT_EQ(Text(rules.Get()), before);
}

TEST(PersonalRulesDataObj, ListingCopiesAtMostNMaxRecordsInListOrder)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    Policy policies[3];
    policies[0].bstrName = Bstr(u"untouched");
    std::int32_t n = 42;
    ASSERT_EQ(rules->GetPolicyList(0, &n, policies), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(policies[0].bstrName, Bstr(u"untouched"));
    ASSERT_EQ(rules->GetPolicyList(1, &n, policies), S_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(policies[0].bstrName, Bstr(u"Black List"));
    TimeEntry entries[8];
    ASSERT_EQ(rules->GetTimeEntryList(3, 2, &n, entries), S_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(entries[1].nDays, 65);
    std::int32_t ids[8];
    Greeting greeting{0, Bstr(u"G")};
    ASSERT_EQ(rules->AddGreeting(&greeting, 0, nullptr), S_OK);
    ASSERT_EQ(rules->GetGreetingIDList(8, &n, ids), S_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ids[0], greeting.pkID);
    EXPECT_EQ(rules->GetPolicyList(1, nullptr, policies), Platform::E_POINTER);
}

TEST(PersonalRulesDataObj, EditedEntriesMoveBehindTheOthers)
{
    ComPtr<CDataObj> rules = Opened(RT_WRITE, Bstr());
    TimeInterval business{1, IT_REGULAR, Bstr(u"Business Hours")};
    TimeEntry longer{0, 480, 1140, 62};
    ASSERT_EQ(rules->EditTimeInterval(&business, 1, &longer), S_OK);
    EXPECT_EQ(longer.fkTimeIntervalID, 1);
    TimeEntry all[16];
    std::int32_t n = 0;
    ASSERT_EQ(rules->GetTimeEntryListAll(16, &n, all), S_OK);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(all[0].fkTimeIntervalID, 2);
    EXPECT_EQ(all[6].tmFrom, 480);
}

TEST(PersonalRulesDataObj, AStoredTextThatCannotBeReadIsOpenedForReadingOnly)
{
    const std::u16string vip = u"<Policy>2#1#3#VIP#5#0#0#0#0#0#31#0##0#";
    struct Case {
        const char* what;
        std::u16string text;
        std::size_t readable;
        std::string description;
    } cases[] = {
        {"an unknown version", u"<Version>11" + vip, 0,
         "The stored personal rules are of version 11, which cannot be read; they are not opened for writing"},
        {"a malformed field", u"<Version>10" + vip + u"3#1#x", 1,
         "The stored personal rules cannot be read from character 53 on; they are not opened for writing"},
    };
    for (const Case& c : cases) {
        ComPtr<CDataObj> reader = Opened(RT_READ, Bstr(c.text));
        EXPECT_EQ(PolicyIds(reader.Get()).size(), c.readable) << c.what;
        ComPtr<CDataObj> writer = CDataObj::Make();
        EXPECT_EQ(writer->Init(RT_WRITE, Bstr(c.text)), Platform::E_FAIL) << c.what;
        EXPECT_EQ(LastErrorDescription(), c.description) << c.what;
    }
}

} // namespace
} // namespace KELvo::PersonalRules
