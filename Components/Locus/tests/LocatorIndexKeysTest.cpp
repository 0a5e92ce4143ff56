// The locator's key rules and line kinds, held to what lookups must match.
#include "Components/Locus/LocatorIndexKeys.h"
#include "Components/Locus/LocatorIndexLineKinds.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELvo::Locus {
namespace {

using Platform::Bstr;

// The maps in these tests hold plain pointers, so a lookup is checked by address. The name is read
// only for the failure message of the removal test.
struct TestRecord {
    const char* name;
};

// One key is stored and every row probes it with a small change. Only letter case is folded, so
// 1234-AB finds 1234-Ab, while a trailing space or missing parentheses miss.
TEST(LocatorIndexKeysTest, KeysMatchWithoutCaseButOtherwiseExactly)
{
    TestRecord terminal{"terminal"};
    LocatorKeyMap<TestRecord> map;
    map.Store(Bstr(u"+49 (89) 1234-Ab"), &terminal);
    struct Case {
        const char16_t* key;
        bool found;
    };
    for (const Case& c : std::vector<Case>{{u"+49 (89) 1234-Ab", true},
                                            {u"+49 (89) 1234-AB", true},
                                            {u"+49 (89) 1234-ab", true},
                                            {u"+49 (89) 1234-Ab ", false}, // no trimming
                                            {u"+49 89 1234-Ab", false},    // no removal of separators
                                            {u"0049 (89) 1234-Ab", false}, // no number rewriting
                                            {u"+49 (89) 1234-Ac", false}})
        EXPECT_EQ(map.Find(Bstr(c.key)) != nullptr, c.found) << Bstr(c.key).Utf8();
}

// Bstr() is the null string and Bstr(u"") the empty one, and the map must keep them apart.
TEST(LocatorIndexKeysTest, EmptyKeyIsStoredNullKeyMatchesNothing)
{
    TestRecord empty{"empty"};
    LocatorKeyMap<TestRecord> map;
    map.Store(Bstr(u""), &empty);
    map.Store(Bstr(), &empty);
    // One entry after two stores shows that the null key added none. The size alone would not
    // reveal a null key folded into the empty one, so the null lookup below is needed too.
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(map.Find(Bstr(u"")), &empty);
    EXPECT_EQ(map.Find(Bstr()), nullptr);
}

TEST(LocatorIndexKeysTest, LaterRecordTakesKeyAndRemovalDropsItForBoth)
{
    // Two users of one logon name: the later one is found; removing either drops the name.
    TestRecord first{"first"}, second{"second"};
    // Remove takes a key and no record, so both rounds make the same call and differ in which
    // record is stored again. Each round needs its own map because the removal changes it.
    for (TestRecord* removed : {&first, &second}) {
        LocatorKeyMap<TestRecord> map;
        map.Store(Bstr(u"LAB\\Alice"), &first);
        // Both spellings fold to the same key, so this store replaces the pointer to the first
        // record instead of adding an entry.
        map.Store(Bstr(u"lab\\alice"), &second);
        EXPECT_EQ(map.Find(Bstr(u"Lab\\Alice")), &second);
        // The replaced record does not come back when the key goes: the map keeps one pointer per
        // key and no list of earlier holders.
        map.Remove(Bstr(u"LAB\\ALICE"));
        EXPECT_EQ(map.Find(Bstr(u"lab\\alice")), nullptr) << removed->name;
        // Until the remaining one is stored again.
        TestRecord* remaining = removed == &first ? &second : &first;
        map.Store(Bstr(u"LAB\\alice"), remaining);
        EXPECT_EQ(map.Find(Bstr(u"lab\\ALICE")), remaining);
    }
}

TEST(LocatorIndexKeysTest, WorkstationAliasesSplitAtSemicolons)
{
    struct Case {
        const char16_t* aliases;
        // The expected keys are in lower case and in the order of the text. Empty pieces give no
        // key, but spaces within a piece are kept, so " a ;B" yields " a " and "b".
        std::vector<std::u16string> keys;
    };
    for (const Case& c : std::vector<Case>{{u"WS1;ws2;;Ws3", {u"ws1", u"ws2", u"ws3"}},
                                            {u"", {}},
                                            {u";;", {}},
                                            {u";Pc-7;", {u"pc-7"}},
                                            {u" a ;B", {u" a ", u"b"}}})
        EXPECT_EQ(WorkstationAliasKeys(c.aliases), c.keys) << Bstr(c.aliases).Utf8();

    TestRecord terminal{"terminal"};
    LocatorKeyMap<TestRecord> map;
    // The split keys arrive already folded, so they go in through StoreFolded. Find folds its
    // argument, which is why WS2 still matches below. Three keys share one record here.
    for (auto& key : WorkstationAliasKeys(u"WS1;ws2;;Ws3")) map.StoreFolded(key, &terminal);
    EXPECT_EQ(map.Size(), 3u);
    EXPECT_EQ(map.Find(Bstr(u"WS2")), &terminal);
    // Find does not split its argument, so a whole alias list is just one unknown key.
    EXPECT_EQ(map.Find(Bstr(u"ws1;ws2")), nullptr);
}

TEST(LocatorIndexKeysTest, IdentitiesParseOrFailTheLoad)
{
    Platform::GUID id{};
    EXPECT_EQ(ParseLocatorIdentity(Bstr(u"{95C0B5B9-3B52-4320-909A-90081D092023}"), &id), Platform::S_OK);
    EXPECT_EQ(id, Platform::MakeGuid("{95C0B5B9-3B52-4320-909A-90081D092023}"));
    // Null, empty, unrelated and cut-short text, the last one lacking its final group, give the
    // same error. A caller therefore cannot tell a missing identity from a malformed one by the
    // result.
    for (const Bstr& bad : {Bstr(), Bstr(u""), Bstr(u"not an identity"), Bstr(u"{95C0B5B9-3B52-4320-909A}")})
        EXPECT_EQ(ParseLocatorIdentity(bad, &id), Platform::E_INVALIDARG) << bad.Utf8();
}

TEST(LocatorIndexKeysTest, IdentitiesOrderByTheirBytes)
{
    // The first byte in memory is the low byte of the first field, so byte order differs from
    // the order of the registry text.
    const auto a = Platform::MakeGuid("{00000002-0000-0000-0000-000000000000}");
    // The first field of a is 2, in memory 02 00 00 00, and that of b is 0x100, in memory 00 01 00
    // 00. The first bytes decide, 00 before 02, so b sorts first although its number is larger.
    const auto b = Platform::MakeGuid("{00000100-0000-0000-0000-000000000000}");
    IdentityLess less;
    EXPECT_TRUE(less(b, a));
    EXPECT_FALSE(less(a, b));
    // An identity must not sort before itself, since ordered containers need a strict ordering.
    EXPECT_FALSE(less(a, a));
}

TEST(LocatorIndexKeysTest, LineKindsByTypeAndService)
{
    struct TypeCase {
        std::int32_t type;
        LM_LINEKIND kind;
    };
    // Type 2 lies between known types yet has no kind, so a range check could not replace the
    // mapping. Values outside the known ones, negative included, give the unknown kind and not an
    // error.
    for (const TypeCase& c : std::vector<TypeCase>{{0, LMLK_INTERNAL_LINE}, {1, LMLK_EXTERNAL_LINE},
                                                    {2, LMLK_UNKNOWN},       {3, LMLK_PROXY_LINE},
                                                    {4, LMLK_STUB_LINE},     {5, LMLK_UNKNOWN},
                                                    {-1, LMLK_UNKNOWN}})
        EXPECT_EQ(LineKindOfType(c.type), c.kind) << c.type;

    struct ServiceCase {
        const char16_t* service;
        LM_LINEKIND kind;
    };
    // The service is matched as text without regard to case, as the first two rows show. A change
    // in the last digit, missing braces or an empty string gives the unknown kind.
    for (const ServiceCase& c : std::vector<ServiceCase>{
             {u"{35A790E0-AE31-4549-A470-DF7CFD94DFEF}", LMLK_LEAVE_VOICE_MAIL_LINE},
             {u"{35a790e0-ae31-4549-a470-df7cfd94dfef}", LMLK_LEAVE_VOICE_MAIL_LINE},
             {u"{29D7CC3E-9D61-4C5C-9E3E-6BC7F73914A7}", LMLK_PERSONAL_ATTENDANT_LINE},
             {u"{38E4C405-D028-4ABE-ACB7-B3B06CC8006E}", LMLK_PARK_LINE},
             {u"{8CA9E377-518E-4A79-A133-F935B0DB5B7A}", LMLK_PERSONAL_ATTENDANT_ADMIN_LINE},
             {u"{534DB6B4-9DA7-468E-A255-86FC77433BB5}", LMLK_FLASH_ASSISTANT_LINE},
             {u"{BFCE9A94-85BA-4A1A-836F-0D867A382711}", LMLK_CALL_WAITING_ASSISTANT_LINE},
             {u"{C7D58B95-770B-4A84-A7A7-D416C2207916}", LMLK_DIAL_ASSISTANT_LINE},
             {u"{DB6B36FA-2C6B-44CA-A4F4-3F0CEDF7142F}", LMLK_IVR_LINE},
             {u"{60C928FB-D5B3-4ED2-BCA8-C221AE573BC4}", LMLK_MUSIC_LINE},
             {u"{76E0CDE5-D296-4F1B-A7A2-0C6BA8418C91}", LMLK_SYSTEM_ATTENDANT_LINE},
             {u"{BDB70179-DC83-4A1B-B47F-E65FD3951FB8}", LMLK_CONFERENCE_ASSISTANT_IN_LINE},
             {u"{71F82C53-27C1-473D-A3EA-7D155BA741A4}", LMLK_CONFERENCE_ASSISTANT_OUT_LINE},
             {u"{E457FC75-6829-4AAD-B0B7-CECABE4B3D47}", LMLK_DISCONNECTION_LINE},
             {u"{F5A7DE03-9476-477D-B8E2-0955B2EC2D8D}", LMLK_RINGBACK_LINE},
             {u"{AA34D9C9-1AD6-4759-8158-CD255FC3E66A}", LMLK_ROUTE_POINT_LINE},
             {u"{32D5F4F0-4A77-476C-980F-4CD88CD18385}", LMLK_RECORD_ASSISTANT_LINE},
             {u"{5C062B7C-5012-43BA-8409-0FA4830C6FDA}", LMLK_CONFERENCE_LINE}, // stored in mixed case
             {u"{1bc7b9ed-fe94-40c8-936c-04c4780a419a}", LMLK_CONFERENCE_ADMIN_LINE},
             {u"{22C42564-2A9F-4EE9-B4FA-E0FB09FAFCA9}", LMLK_ACD_QUEUE_LINE},
             {u"", LMLK_UNKNOWN},
             {u"{35A790E0-AE31-4549-A470-DF7CFD94DFE0}", LMLK_UNKNOWN},
             {u"35A790E0-AE31-4549-A470-DF7CFD94DFEF", LMLK_UNKNOWN}, // no braces: not the same text
             {u"VoiceMail", LMLK_UNKNOWN}})
        EXPECT_EQ(LineKindOfService(c.service), c.kind) << Bstr(c.service).Utf8();
}

} // namespace
} // namespace KELvo::Locus
