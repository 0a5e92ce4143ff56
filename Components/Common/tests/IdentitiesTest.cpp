/*
 * Turns account IDs into string SIDs and back through the Identities settings key, builds security
 * descriptors from access list texts, and looks names up in the fixed tables. The fixture tests
 * change the key first and then ask, so what they see is how the lookups follow the store. A plain
 * miss comes back as false with a null string, while a missing key or a bad entry is raised as an
 * error, which Raised catches for comparison. The table test at the end needs no settings and runs
 * without the fixture.
 */
#include "SecurityFixture.h"

#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/NameTables.h"
#include "Components/Common/Security/SecurityDescriptor.h"
#include "Components/Common/Security/SystemHelpers.h"

using namespace KELvo::Security;
using namespace SecurityTests;
using KELvo::RCPtr::Ptr;
using Platform::Bstr;

namespace {

class IdentitiesTest : public SecurityTest {};

std::u16string Sid16(const std::string& s) { return Platform::Utf8ToUtf16(s); }

TEST_F(IdentitiesTest, AccountIDsResolveThroughTheKeyOrAsStringSids)
{
    // KelvoAdmins below resolves without being set here, so it comes from the fixture; Operators
    // is added to show that a new value is found beside it.
    SetValue("Identities", "Operators", GroupSid(kOtherGid));
    struct Case {
        std::u16string id;
        bool found;
        std::string sid;
    } cases[] = {
        {u"KelvoAdmins", true, GroupSid(kAdminsGid)},
        {u"Operators", true, GroupSid(kOtherGid)},
        {u"kelvoadmins", false, ""},        // exact, case-sensitive
        {u"Ghost", false, ""},
        {u"", false, ""},
        {u"S-1-5-32-544", true, "S-1-5-32-544"},  // a string SID stands for itself
    };
    for (const auto& c : cases) {
        // The string starts out filled so that a miss has to clear it: for "Ghost" the result must
        // be null, not "stale".
        Bstr sid(u"stale");
        EXPECT_EQ(AccountIDToStringSid(c.id, &sid), c.found) << Platform::Utf16ToUtf8(c.id);
        if (c.found)
            EXPECT_EQ(sid.Utf8(), c.sid);
        else
            EXPECT_TRUE(sid.IsNull());
    }
}

TEST_F(IdentitiesTest, StringSidsNeedNoSettingsButLowercaseOnesAreLookedUp)
{
    // With the whole key gone, the first lookup can succeed only if a string SID is answered
    // without the store.
    DeleteKey("Identities");
    Bstr sid;
    EXPECT_TRUE(AccountIDToStringSid(u"S-1-5-32-544", &sid));
    EXPECT_EQ(sid.Utf8(), "S-1-5-32-544");
    // "s-..." is no string SID here, so it is an account ID, and the key is missing.
    RaisedError e = Raised([&] { AccountIDToStringSid(u"s-1-5-32-544", &sid); });
    EXPECT_EQ(e.hr, Platform::HRESULT_FROM_WIN32(2));
    EXPECT_FALSE(IsStringSid(u"s-1-5-32-544"));
    // WD is the SDDL alias for Everyone. IsStringSid wants the written-out S- form, while
    // IsValidStringSid takes the alias too.
    EXPECT_FALSE(IsStringSid(u"WD"));
    EXPECT_TRUE(IsValidStringSid(u"WD"));
}

TEST_F(IdentitiesTest, StringSidToAccountIDFallsBackToTheSidText)
{
    Bstr id;
    EXPECT_TRUE(StringSidToAccountID(Sid16(GroupSid(kServerGid)), &id));
    EXPECT_EQ(id.Utf8(), "LineBridge");
    // No identity has this SID, so its own text is the answer and the call still returns true.
    EXPECT_TRUE(StringSidToAccountID(u"S-1-22-1-4242", &id));
    EXPECT_EQ(id.Utf8(), "S-1-22-1-4242");
    // The ID still holds the SID text from the call before, so the null check shows that a failure
    // clears it.
    EXPECT_FALSE(StringSidToAccountID(u"LineBridge", &id));
    EXPECT_TRUE(id.IsNull());
}

TEST_F(IdentitiesTest, LastOfTwoIDsWithOneSidAnswersForIt)
{
    WriteKey("Identities", {{"First", "S-1-22-2-7"}, {"Second", "S-1-22-2-7"}});
    Bstr id;
    EXPECT_TRUE(StringSidToAccountID(u"S-1-22-2-7", &id));
    EXPECT_EQ(id.Utf8(), "Second");
    EXPECT_TRUE(AccountIDToStringSid(u"First", &id));
}

TEST_F(IdentitiesTest, OversizedValueEndsTheMapAndEmptyOnesAreSkipped)
{
    // The order of the values matters. 200 characters and a terminator make 201 UTF-16 units, or
    // 402 bytes; reading stops there, so A before it is known and B after it is not. The empty
    // value is passed over without ending the map.
    WriteKey("Identities", {{"Empty", ""}, {"A", "S-1-22-2-1"}, {"Long", std::string(200, 'x')}, {"B", "S-1-22-2-2"}});
    Bstr sid;
    EXPECT_FALSE(AccountIDToStringSid(u"Empty", &sid));
    EXPECT_TRUE(AccountIDToStringSid(u"A", &sid));
    EXPECT_FALSE(AccountIDToStringSid(u"B", &sid));  // after the value of 402 bytes
}

TEST_F(IdentitiesTest, ChangesAreSeenAtTheNextLookup)
{
    Bstr sid;
    // A miss comes first so that an answer kept from this lookup would show up as a failure after
    // the write.
    EXPECT_FALSE(AccountIDToStringSid(u"Auditors", &sid));
    SetValue("Identities", "Auditors", "S-1-22-2-77");
    EXPECT_TRUE(AccountIDToStringSid(u"Auditors", &sid));
    EXPECT_EQ(sid.Utf8(), "S-1-22-2-77");
}

TEST_F(IdentitiesTest, MissingKeyIsTheStoresError)
{
    DeleteKey("Identities");
    Bstr sid;
    RaisedError e = Raised([&] { AccountIDToStringSid(u"KelvoAdmins", &sid); });
    EXPECT_EQ(e.hr, Platform::HRESULT_FROM_WIN32(2));
    // Once the key is back the same lookup works, so the earlier error is not remembered.
    WriteStandardIdentities();
    EXPECT_TRUE(AccountIDToStringSid(u"KelvoAdmins", &sid));
}

// Parses and converts in one call, so an error from either step reaches a Raised around it.
Ptr<CSecurityDescriptorPtr> Descriptor(std::u16string_view text)
{
    Ptr<CStringACL> acl(new CStringACL);
    acl->Parse(text);
    return ToSecurityDescriptor(*acl);
}

TEST_F(IdentitiesTest, DescriptorPutsDenyEntriesFirst)
{
    // Allow and deny entries alternate here. The two denials must move to the front, and within
    // each kind the order of the text is kept. An entry with no rights group gets all five rights,
    // 0x1F; (RW) gives 0x01 | 0x02 = 0x03.
    auto sd = Descriptor(u"KelvoUsers(R), !KelvoAdmins(W), S-1-22-1-9(RW), !LineBridge");
    const auto& d = sd->Get();
    ASSERT_TRUE(d.owner && d.group);
    EXPECT_EQ(d.owner->ToString(), "S-1-0-0");
    EXPECT_EQ(d.group->ToString(), "S-1-0-0");
    ASSERT_TRUE(d.dacl.has_value());
    using Platform::Security::AceType;
    std::vector<std::tuple<AceType, std::string, std::uint32_t>> got;
    for (const auto& ace : *d.dacl)
        got.emplace_back(ace.type, ace.sid.ToString(), ace.mask);
    decltype(got) want = {
        {AceType::Deny, GroupSid(kAdminsGid), 0x02},
        {AceType::Deny, GroupSid(kServerGid), 0x1F},
        {AceType::Allow, GroupSid(kUsersGid), 0x01},
        {AceType::Allow, "S-1-22-1-9", 0x03},
    };
    EXPECT_EQ(got, want);
    EXPECT_FALSE(Descriptor(u" , ")->Get().dacl.has_value());  // no entries: no list
}

TEST_F(IdentitiesTest, UnknownAccountsAndBadSidsGetTheirErrors)
{
    // The ID is found but its value is no SID, so this fails later than an unknown ID does, in the
    // conversion, and with another description.
    SetValue("Identities", "Broken", "S-1-banana");
    struct Case {
        std::u16string acl;
        std::string description;
    } cases[] = {
        {u"KelvoUsers, Ghost(R)", "Invalid object ID: Ghost"},
        {u"!nobody\\here", "Invalid object ID: nobody\\here"},
        {u"Broken", "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)"},
    };
    for (const auto& c : cases) {
        RaisedError e = Raised([&] { Descriptor(c.acl); });
        EXPECT_EQ(e.hr, Platform::E_FAIL);
        EXPECT_EQ(e.description, c.description);
    }
}

TEST(NameTablesTest, LookupsAndTheirMisses)
{
    EXPECT_EQ(std::u16string(IdentityName(2)), u"KelvoAdmins");
    EXPECT_EQ(std::u16string(IdentityName(5)), u"KelvoExternalAnonymous");
    EXPECT_EQ(std::u16string(IdentityName(0)), u"");
    EXPECT_EQ(std::u16string(IdentityName(6)), u"");
    // Indexes start at 1 because 0 is the answer for a miss or a null name. Identity names match
    // by exact case, so "linebridge" misses; role names do not, so "KELVOUSERS" is found.
    struct Case {
        int (*lookup)(const char16_t*);
        const char16_t* name;
        int index;
    } cases[] = {
        {IdentityIndex, u"LineBridge", 3},    {IdentityIndex, u"linebridge", 0}, {IdentityIndex, nullptr, 0},
        {RoleNameIndex, u"owner", 4},         {RoleNameIndex, u"KELVOUSERS", 1}, {RoleNameIndex, u"Admins", 0},
        {RoleNameIndex, nullptr, 0},          {RightNameIndex, u"read", 1},      {RightNameIndex, u"Delete", 5},
        {RightNameIndex, u"R", 0},            {RightNameIndex, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lookup(c.name), c.index) << (c.name ? Platform::Utf16ToUtf8(c.name) : "(null)");

    EXPECT_EQ(AuthorityIndex({0, 0, 0, 0, 0, 5}), 1);
    EXPECT_EQ(AuthorityIndex({0, 0, 0, 0, 0, 1}), 2);
    EXPECT_EQ(AuthorityIndex({0, 0, 0, 0, 0, 0}), 6);
    EXPECT_EQ(AuthorityIndex({0, 0, 0, 0, 0, 22}), 0);
    // All six bytes count: the last byte alone would match index 1, but the leading 1 makes it a
    // miss.
    EXPECT_EQ(AuthorityIndex({1, 0, 0, 0, 0, 5}), 0);

    std::u16string out;
    // All rights add nothing, as an entry without a group already means all of them. No rights
    // must be written as "()", or the entry would read back as 0x1F.
    AppendRightsLetters(out, 0x1F);
    EXPECT_EQ(out, u"");
    AppendRightsLetters(out, 0x12);
    EXPECT_EQ(out, u"(WD)");
    // The function appends, so without this the next result would be "(WD)()".
    out.clear();
    AppendRightsLetters(out, 0);
    EXPECT_EQ(out, u"()");
    EXPECT_TRUE(IsAclNameChar(u'\\'));
    EXPECT_FALSE(IsAclNameChar(u';'));
}

} // namespace
