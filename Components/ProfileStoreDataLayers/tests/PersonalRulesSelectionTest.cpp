// Which rules apply to a call: the time filter over weekly time entries, the order of
// forward numbers, who is asked for a PIN, and the policy a calling party is identified
// under, with the local time the policy view captures.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObj.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/LocalTime.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

namespace KELvo::PersonalRules {
namespace {

using Platform::Bstr;
using Platform::S_OK;
using Platform::Variant;
using ProfileStore::Tests::LastErrorDescription;

// Days are bits of a mask, not indexes. With Sunday as 1 and Monday as 2, Monday to Friday is
// 2+4+8+16+32 = 62 and the weekend is 1+64 = 65, the two masks used below.
constexpr std::int32_t kSunday = 1;
constexpr std::int32_t kMonday = 2;

// Starts without stored rules, so a test sees just what it adds and what the object supplies
// itself, such as the default interval. That is why fixed policy ids like 1 and 4 can be expected
// further down.
ComPtr<CDataObj> EmptyRules()
{
    ComPtr<CDataObj> rules = CDataObj::Make();
    EXPECT_EQ(rules->Init(RT_READ, Bstr()), S_OK);
    return rules;
}

// The key goes in as 0 and is read back after the call; forwards and greetings are tied to the
// interval through it. An empty entry list is accepted too and gives an interval that is never
// valid.
std::int32_t AddInterval(CDataObj* rules, std::vector<TimeEntry> entries)
{
    TimeInterval interval{0, IT_REGULAR, Bstr()};
    EXPECT_EQ(rules->AddTimeInterval(&interval, static_cast<std::int32_t>(entries.size()), entries.data()), S_OK);
    return interval.pkID;
}

// A forward whose entries give (interval, nNumber, number).
std::int32_t AddForward(CDataObj* rules, const std::vector<std::tuple<std::int32_t, std::int32_t, const char16_t*>>& numbers)
{
    // Entries are handed over in the order given, whatever their nNumber, so a test can make list
    // order and number order disagree.
    std::vector<ForwardEntry> entries;
    for (const auto& [interval, order, number] : numbers)
        entries.push_back(ForwardEntry{0, interval, order, Bstr(number), Bstr()});
    Forward forward{0, Bstr()};
    EXPECT_EQ(rules->AddForward(&forward, static_cast<std::int32_t>(entries.size()), entries.data()), S_OK);
    return forward.pkID;
}

// Serves arrays of BSTR and arrays of VARIANT alike, because the elements are read as Variants
// either way. Anything but an array is recorded as a failure and returned as an empty list, so the
// array is not read when there is none.
std::vector<std::u16string> Strings(const Variant& list)
{
    std::vector<std::u16string> out;
    EXPECT_TRUE(list.IsArray());
    if (!list.IsArray()) return out;
    for (const Variant& item : list.Array()->Elements()) {
        const Variant* value = &item;
        EXPECT_EQ(value->Type(), Platform::VT_BSTR);
        out.emplace_back(value->Str().View());
    }
    return out;
}

// Asks with an explicit minute and day mask, so the result does not depend on Identify or on the
// clock. The array type checked here is BSTR, unlike the VARIANT array that ForwardPhoneList
// returns in the policy view tests.
std::vector<std::u16string> PhoneList(CDataObj* rules, std::int32_t forward, std::int32_t minute, std::int32_t days)
{
    Variant list;
    EXPECT_EQ(rules->GetForwardPhoneList(forward, minute, days, &list), S_OK);
    EXPECT_EQ(list.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    return Strings(list);
}

// The window 540 to 1080 is 9:00 to 18:00, and both ends belong to it: 1080 is valid, 1081 is not.
// One shared day is enough: Sunday and Monday together are 3, and 3 & 62 leaves 2. With mask 0 no
// day is shared, so nothing is valid.
TEST(PersonalRulesSelection, AWindowIsValidFromItsFirstToItsLastMinuteOnItsDays)
{
    ComPtr<CDataObj> rules = EmptyRules();
    const std::int32_t business = AddInterval(rules.Get(), {{0, 540, 1080, 62}});
    const std::int32_t forward = AddForward(rules.Get(), {{business, 1, u"office"}});
    Greeting greeting{0, Bstr()};
    GreetingEntry file{0, business, Bstr(u"open.wav"), Bstr()};
    ASSERT_EQ(rules->AddGreeting(&greeting, 1, &file), S_OK);
    struct Case {
        std::int32_t minute, days;
        bool valid;
    } cases[] = {
        {540, kMonday, true},  {1080, kMonday, true}, {1081, kMonday, false}, {539, kMonday, false},
        {540, kSunday, false}, {600, kSunday | kMonday, true}, {600, 0, false},
    };
    for (const Case& c : cases) {
        const auto expected = c.valid ? std::vector<std::u16string>{u"office"} : std::vector<std::u16string>{};
        EXPECT_EQ(PhoneList(rules.Get(), forward, c.minute, c.days), expected) << c.minute << " on " << c.days;
        // Greetings go through the same cases as forwards, so the two lists cannot drift apart in
        // how they filter by time.
        Variant files;
        ASSERT_EQ(rules->GetGreetingFileList(greeting.pkID, c.minute, c.days, &files), S_OK);
        EXPECT_EQ(Strings(files).size(), c.valid ? 1u : 0u) << c.minute << " on " << c.days;
    }
}

// An interval without entries is valid at no time, while the default interval is valid even for
// day mask 0, which no weekly window can match. The first and the last minute of a day, 0 and
// 1439, are both tried.
TEST(PersonalRulesSelection, EntriesOfTheDefaultIntervalAreValidAtEveryTime)
{
    ComPtr<CDataObj> rules = EmptyRules();
    TimeInterval fallback{};
    ASSERT_EQ(rules->GetDefaultTimeInterval(&fallback), S_OK);
    const std::int32_t never = AddInterval(rules.Get(), {});
    const std::int32_t forward = AddForward(rules.Get(), {{never, 1, u"never"}, {fallback.pkID, 2, u"always"}});
    EXPECT_EQ(PhoneList(rules.Get(), forward, 0, 0), std::vector<std::u16string>{u"always"});
    EXPECT_EQ(PhoneList(rules.Get(), forward, 1439, kSunday), std::vector<std::u16string>{u"always"});
}

TEST(PersonalRulesSelection, ForwardNumbersComeInAscendingOrderKeepingTheListOrderOfEqualOnes)
{
    ComPtr<CDataObj> rules = EmptyRules();
    TimeInterval fallback{};
    ASSERT_EQ(rules->GetDefaultTimeInterval(&fallback), S_OK);
    const std::int32_t i = fallback.pkID;
    // The two entries numbered 2 show that the ordering is stable: 2a was added before 2b and has
    // to stay before it.
    const std::int32_t forward = AddForward(rules.Get(), {{i, 3, u"3"}, {i, 1, u"1"}, {i, 2, u"2a"}, {i, 2, u"2b"}});
    EXPECT_EQ(PhoneList(rules.Get(), forward, 0, 0), (std::vector<std::u16string>{u"1", u"2a", u"2b", u"3"}));
    ForwardEntry entries[4];
    std::int32_t n = 0;
    ASSERT_EQ(rules->GetForwardEntryList(forward, 4, &n, entries), S_OK);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(entries[0].bstrNumber, Bstr(u"1"));
    EXPECT_EQ(entries[3].bstrNumber, Bstr(u"3"));
    // The limit takes the first entries in list order before they are ordered.
    ASSERT_EQ(rules->GetForwardEntryListAllowTime(forward, 0, 0, 2, &n, entries), S_OK);
    // The list starts with 3 and 1, so a limit of 2 keeps those and ordering them gives 1, 3.
    // Ordering before cutting would have given 1 and 2a.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(entries[0].bstrNumber, Bstr(u"1"));
    EXPECT_EQ(entries[1].bstrNumber, Bstr(u"3"));
}

// Policies for identification: 1 asks phone 555 for PIN 1234, 2 takes 555 without PIN,
// 3 asks phone 777 for PIN 9; the default policy is created when first needed.
class Identification : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order of the three calls matters: it fixes the ids 1, 2 and 3, and it puts the
        // caller with a PIN for 555 ahead of the one without.
        rules_ = EmptyRules();
        pinned_ = AddPolicy(Bstr(u"1234"), u"555");
        open_ = AddPolicy(Bstr(), u"555");
        onlyPinned_ = AddPolicy(Bstr(u"9"), u"777");
    }

    std::int32_t AddPolicy(const Bstr& pin, const char16_t* phone)
    {
        CPolicy policy;
        policy.bstrPin = pin;
        EXPECT_EQ(rules_->AddPolicy(&policy), S_OK);
        // The policy has to be added first, because the caller refers to it by the key that
        // AddPolicy fills in.
        Caller caller{0, policy.pkID, phone ? CAT_REGULAR : CAT_ANONYMOUS, Bstr(), Bstr(phone), Bstr()};
        EXPECT_EQ(rules_->AddCaller(&caller), S_OK);
        return policy.pkID;
    }

    // Identify only reports success; the policy it chose is kept in the rules object and read back
    // through get_PolicyID. Each call replaces the previous choice, so later getters speak of the
    // latest party. The id starts at -1, so an answer that was never written shows.
    std::int32_t Identified(const Bstr& pin, const Bstr& phone)
    {
        Platform::VARIANT_BOOL identified = Platform::VARIANT_FALSE;
        EXPECT_EQ(rules_->Identify(pin, phone, &identified), S_OK);
        EXPECT_EQ(identified, Platform::VARIANT_TRUE);
        std::int32_t id = -1;
        EXPECT_EQ(rules_->get_PolicyID(&id), S_OK);
        return id;
    }

    ComPtr<CDataObj> rules_;
    std::int32_t pinned_ = 0, open_ = 0, onlyPinned_ = 0;
};

TEST_F(Identification, TheRightPinSelectsItsPolicyAndAnyOtherFallsBackToOneWithoutPin)
{
    // Phone 555 is listed under two policies. PIN 1234 picks policy 1, while a wrong or empty PIN
    // passes it over and lands on policy 2, which asks for none. Phone 777 has only a policy with
    // a PIN, so PIN 9 is its one way in.
    EXPECT_EQ(Identified(Bstr(u"1234"), Bstr(u"555")), pinned_);
    EXPECT_EQ(Identified(Bstr(u"0000"), Bstr(u"555")), open_);
    EXPECT_EQ(Identified(Bstr(u""), Bstr(u"555")), open_);
    EXPECT_EQ(Identified(Bstr(u"9"), Bstr(u"777")), onlyPinned_);

    // Without a policy that asks no PIN, and for unknown parties, the default policy stands in.
    const std::int32_t fallback = Identified(Bstr(u"0"), Bstr(u"777"));
    EXPECT_EQ(fallback, 4) << "created on first need";
    // Starts as PT_REGULAR, so PT_DEFAULT can only have come from the call. The getters here
    // describe the party identified just before.
    POLICY_TYPE type = PT_REGULAR;
    ASSERT_EQ(rules_->get_PolicyType(&type), S_OK);
    EXPECT_EQ(type, PT_DEFAULT);
    Platform::VARIANT_BOOL flag = 0;
    // The argument is a bit mask: 5 is 4+1, so bit 4 is set and bit 2 is not.
    ASSERT_EQ(rules_->get_Flag(4, &flag), S_OK);
    EXPECT_EQ(flag, Platform::VARIANT_TRUE) << "the default policy's flags are 5";
    ASSERT_EQ(rules_->get_Flag(2, &flag), S_OK);
    EXPECT_EQ(flag, Platform::VARIANT_FALSE);
    // The default policy is created once and then reused: both calls return id 4 again, not 5 and
    // 6.
    EXPECT_EQ(Identified(Bstr(), Bstr(u"888")), fallback);
    EXPECT_EQ(Identified(Bstr(), Bstr()), fallback) << "no anonymous caller is listed";
}

// A PIN is asked for as soon as one policy of the party has one, so 555 is asked although its
// second policy takes callers without. Unknown and anonymous parties have no policy with a PIN
// here and are not asked.
TEST_F(Identification, OnlyPartiesWhosePolicyHasAPinAreAskedForOne)
{
    const auto ask = [&](const Bstr& phone) {
        Platform::VARIANT_BOOL answer = Platform::VARIANT_FALSE;
        EXPECT_EQ(rules_->NeedAskPIN(phone, &answer), S_OK);
        return answer == Platform::VARIANT_TRUE;
    };
    EXPECT_TRUE(ask(Bstr(u"555")));
    EXPECT_TRUE(ask(Bstr(u"777")));
    EXPECT_FALSE(ask(Bstr(u"888")));
    EXPECT_FALSE(ask(Bstr()));
}

TEST_F(Identification, ACallerOfAnotherPartyWhosePolicyIsGoneDoesNotStopTheSearch)
{
    Caller stray{0, 42, CAT_REGULAR, Bstr(), Bstr(u"111"), Bstr()};
    // A caller can only be left naming a missing policy by a stored text; so it is loaded.
    Bstr text;
    ASSERT_EQ(rules_->GetData(&text), S_OK);
    std::u16string withStray(text.View());
    // Put first in the caller list, so it is met first.
    withStray.insert(withStray.find(u"<Caller>") + 8, u"9#42#1#0##3#111#0##");
    // A new object loads the changed text. The ids remembered from SetUp still hold, because the
    // policies keep their keys in the text.
    rules_ = CDataObj::Make();
    ASSERT_EQ(rules_->Init(RT_READ, Bstr(withStray)), S_OK);
    Caller all[8];
    std::int32_t n = 0;
    ASSERT_EQ(rules_->GetCallerListAll(8, &n, all), S_OK);
    // Three callers from SetUp and the stray one. The next check makes sure the stray really
    // stands first; further back, the search could end before meeting it and the test would prove
    // nothing.
    ASSERT_EQ(n, 4);
    ASSERT_EQ(all[0].fkPolicyID, 42);
    EXPECT_EQ(Identified(Bstr(u"1234"), Bstr(u"555")), pinned_);
    std::int32_t id = -1;
    // Asking for the stray party itself does fail, with an error description. The cast to unsigned
    // is needed because the code has its top bit set and would compare as a negative number.
    EXPECT_EQ(static_cast<std::uint32_t>(rules_->GetPolicyID(&stray, Bstr(), &id)), 0x80040506u)
        << "the party's own policy is missing";
    EXPECT_EQ(LastErrorDescription(), "Assertion failed - it != Cont.end()");
}

// Callers are added in the reverse order of their policies, so the expected policies[1] shows that
// list position decides, not the lower policy id. The phones x, y and z differ on purpose: between
// anonymous callers the phone is not compared.
TEST(PersonalRulesSelection, TheEarlierOfTwoAnonymousCallersWins)
{
    ComPtr<CDataObj> rules = EmptyRules();
    std::int32_t policies[2];
    for (std::int32_t& id : policies) {
        CPolicy policy;
        ASSERT_EQ(rules->AddPolicy(&policy), S_OK);
        id = policy.pkID;
    }
    Caller second{0, policies[1], CAT_ANONYMOUS, Bstr(), Bstr(u"x"), Bstr()};
    Caller first{0, policies[0], CAT_ANONYMOUS, Bstr(), Bstr(u"y"), Bstr()};
    ASSERT_EQ(rules->AddCaller(&second), S_OK);
    ASSERT_EQ(rules->AddCaller(&first), S_OK);
    std::int32_t id = 0;
    Caller anonymous{0, 0, CAT_ANONYMOUS, Bstr(), Bstr(u"z"), Bstr()};
    ASSERT_EQ(rules->GetPolicyID(&anonymous, Bstr(), &id), S_OK);
    EXPECT_EQ(id, policies[1]);
    // A regular caller with the same phone as an anonymous one is another party.
    Caller regular{0, 0, CAT_REGULAR, Bstr(), Bstr(u"x"), Bstr()};
    EXPECT_EQ(static_cast<std::uint32_t>(rules->GetPolicyID(&regular, Bstr(), &id)), 0x80040506u);
    // The id still held policies[1] from the call before, so 0 shows that the output is reset even
    // when no policy is found.
    EXPECT_EQ(id, 0);
    ComPtr<Platform::IErrorInfo> info;
    // The result code is the same as for a missing policy record, so only the error object tells
    // the two apart: there it carries a description, here there is none.
    Platform::GetErrorInfo(0, info.Put());
    EXPECT_FALSE(info) << "no policy is an answer, not a failure";
}

// Minute 600 is 10:00. The 1 is a weekday index, not a mask bit: read as a mask it would mean
// Sunday, and the weekend entries would be chosen below.
LocalMinute MondayAtTen()
{
    return {600, 1};
}

// Fixes the clock for each test and clears the source afterwards, so the fixed time does not reach
// tests outside this fixture.
class PolicyView : public ::testing::Test {
protected:
    void SetUp() override { SetLocalTimeSource(&MondayAtTen); }
    void TearDown() override { SetLocalTimeSource(nullptr); }
};

TEST_F(PolicyView, TheCallIsServedAtTheMinuteAndWeekdayCapturedByIdentify)
{
    ComPtr<CDataObj> rules = EmptyRules();
    const std::int32_t business = AddInterval(rules.Get(), {{0, 540, 1080, 62}});
    const std::int32_t weekend = AddInterval(rules.Get(), {{0, 0, 1439, 65}});
    // The weekend entry has the lower number and its window covers the whole day, so only the day
    // test keeps it out on a Monday. If that filter failed, home would come before desk.
    const std::int32_t forward = AddForward(rules.Get(), {{weekend, 1, u"home"}, {business, 2, u"desk"}});
    Greeting greeting{0, Bstr()};
    GreetingEntry files[] = {{0, weekend, Bstr(u"weekend.wav"), Bstr()}, {0, business, Bstr(u"office.wav"), Bstr()}};
    ASSERT_EQ(rules->AddGreeting(&greeting, 2, files), S_OK);
    CPolicy policy;
    policy.bstrName = Bstr(u"Everyone");
    policy.arrForward[FT_BUSY] = forward;
    policy.arrGreeting[0] = greeting.pkID;
    policy.nRingPattern = 3;
    ASSERT_EQ(rules->AddPolicy(&policy), S_OK);
    Caller caller{0, policy.pkID, CAT_REGULAR, Bstr(), Bstr(u"555"), Bstr()};
    ASSERT_EQ(rules->AddCaller(&caller), S_OK);

    // Before Identify only the default interval counts: nothing here is valid.
    Bstr file(u"stale");
    // The variable starts as stale, so a null result proves that the getter overwrites it when no
    // greeting is valid.
    ASSERT_EQ(rules->get_GreetingFile(&file), S_OK);
    EXPECT_TRUE(file.IsNull());

    Platform::VARIANT_BOOL identified = 0;
    // From here on the captured minute 600 and Monday apply. Bit 2 is in 62 but not in 65, and 600
    // lies between 540 and 1080, so only the business entries remain.
    ASSERT_EQ(rules->Identify(Bstr(), Bstr(u"555"), &identified), S_OK);
    Variant list;
    ASSERT_EQ(rules->ForwardPhoneList(FT_BUSY, &list), S_OK);
    EXPECT_EQ(list.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    EXPECT_EQ(Strings(list), std::vector<std::u16string>{u"desk"});
    ASSERT_EQ(rules->ForwardPhoneList2(FT_BUSY, &list), S_OK);
    EXPECT_EQ(Strings(list), std::vector<std::u16string>{u"desk"});
    ASSERT_EQ(rules->get_GreetingFile(&file), S_OK);
    EXPECT_EQ(file, Bstr(u"office.wav"));
    Bstr name;
    std::int32_t ring = 0;
    ASSERT_EQ(rules->get_PolicyName(&name), S_OK);
    ASSERT_EQ(rules->get_RingPattern(&ring), S_OK);
    EXPECT_EQ(name, Bstr(u"Everyone"));
    EXPECT_EQ(ring, 3);

    // A case without forward: an empty array from the one, nothing from the other.
    ASSERT_EQ(rules->ForwardPhoneList(FT_DND, &list), S_OK);
    EXPECT_EQ(list.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    EXPECT_TRUE(Strings(list).empty());
    // The same Variant still holds an array from the call above, so VT_EMPTY also shows that the
    // old value is cleared.
    ASSERT_EQ(rules->ForwardPhoneList2(FT_DND, &list), S_OK);
    EXPECT_EQ(list.Type(), Platform::VT_EMPTY);

    // The values just outside the range on either side: FT_TOTAL is the first invalid type above,
    // -1 the first below.
    for (FORWARD_TYPE bad : {FT_TOTAL, static_cast<FORWARD_TYPE>(-1)}) {
        EXPECT_EQ(rules->ForwardPhoneList(bad, &list), Platform::E_FAIL);
        EXPECT_EQ(LastErrorDescription(), "Assertion failed - eType >= FT_UNCOND && eType < FT_TOTAL");
        EXPECT_EQ(rules->ForwardPhoneList2(bad, &list), Platform::E_FAIL);
    }
}

TEST_F(PolicyView, AnEmptyRuleSetIdentifiesEveryoneUnderANewDefaultPolicy)
{
    ComPtr<CDataObj> rules = EmptyRules();
    Platform::VARIANT_BOOL identified = Platform::VARIANT_FALSE;
    ASSERT_EQ(rules->Identify(Bstr(u"1"), Bstr(u"555"), &identified), S_OK);
    EXPECT_EQ(identified, Platform::VARIANT_TRUE);
    std::int32_t id = 0;
    // Starts as CT_REJECT so that CT_OK must come from the new policy. With no policies present
    // that policy gets id 1, where the Identification tests, with three, see 4.
    CONNECT_TYPE connect = CT_REJECT;
    ASSERT_EQ(rules->get_PolicyID(&id), S_OK);
    ASSERT_EQ(rules->get_ConnectType(&connect), S_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(connect, CT_OK);
    Variant list;
    ASSERT_EQ(rules->ForwardPhoneList2(FT_UNCOND, &list), S_OK);
    EXPECT_EQ(list.Type(), Platform::VT_EMPTY);
}

} // namespace
} // namespace KELvo::PersonalRules
