/*
 * Looks accounts up by SID and by name, impersonates the process's own user for a block, and reads
 * host names from the machine's registry key. The account tests run against the accounts of the
 * machine itself, so they use well-known SIDs and root. The registry test goes through the states
 * in order: no key, a key without the value, then a string and a DWORD under it.
 */
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace KELvo;
using Platform::Bstr;
using namespace Platform::Registry;

namespace {

TEST(AccountHelpersTest, LookupsBySidAndByName)
{
    Bstr name, domain;
    SidType type{};
    ASSERT_TRUE(LookupAccountBySid(Sid::Parse("S-1-5-32-544"), &name, &domain, &type));
    EXPECT_EQ(name.Utf8(), "Administrators");
    EXPECT_EQ(domain.Utf8(), "BUILTIN");
    EXPECT_EQ(type, SidType::Alias);
    Bstr full;
    ASSERT_TRUE(AccountNameFromSid(Sid::Parse("S-1-1-0"), &full));
    EXPECT_EQ(full.Utf8(), "Everyone");  // no domain, no backslash
    ASSERT_TRUE(AccountNameFromSid(Sid::Parse("S-1-5-18"), &full));
    EXPECT_EQ(full.Utf8(), "NT AUTHORITY\\SYSTEM");

    Sid sid;
    ASSERT_TRUE(LookupAccountByName(u"BUILTIN\\Administrators", &sid, &domain, &type));
    EXPECT_EQ(sid.ToString(), "S-1-5-32-544");
    // A name without a domain resolves as well: root has uid 0, and a Unix user's SID is S-1-22-1
    // followed by the uid. The domain and type outputs may be null.
    ASSERT_TRUE(LookupAccountByName(u"root", &sid, nullptr, nullptr));
    EXPECT_EQ(sid.ToString(), "S-1-22-1-0");
}

TEST(AccountHelpersTest, UnknownAccountsAreFalseNotErrors)
{
    // A uid no account has, as a deleted account leaves behind.
    Bstr name(u"stale");
    EXPECT_FALSE(LookupAccountBySid(Sid::Parse("S-1-22-1-3999999"), &name, nullptr, nullptr));
    EXPECT_FALSE(AccountNameFromSid(Sid::Parse("S-1-5-21-1-2-3-500"), &name));
    Sid sid;
    EXPECT_FALSE(LookupAccountByName(u"no-such-account-kelvo", &sid, nullptr, nullptr));
    EXPECT_FALSE(LookupAccountByName(u"Unix User\\no-such-account-kelvo", &sid, nullptr, nullptr));
    // 0xDC00 is a low surrogate with no high one before it, so this text is not valid UTF-16. The
    // lookup has to answer false for it.
    const char16_t lone[] = {u'a', 0xDC00, 0};
    EXPECT_FALSE(LookupAccountByName(lone, &sid, nullptr, nullptr));
}

TEST(AccountHelpersTest, JoinDomainAndName)
{
    EXPECT_EQ(JoinDomainAndName(u"", u"alice").View(), u"alice");
    EXPECT_EQ(JoinDomainAndName(u"Unix User", u"alice").View(), u"Unix User\\alice");
}

TEST(AccountHelpersTest, ImpersonateSelfLastsForTheScope)
{
    // Without this the null check after the block would not show that the scope took its own token
    // away.
    ASSERT_EQ(Security::ThreadImpersonationToken(), nullptr);
    {
        CImpersonateSelf self;
        ASSERT_TRUE(self.Succeeded());
        ASSERT_NE(Security::ThreadImpersonationToken(), nullptr);
        EXPECT_EQ(Security::ThreadImpersonationToken()->Uid(), ::geteuid());
    }
    EXPECT_EQ(Security::ThreadImpersonationToken(), nullptr);
}

TEST(RegistryHelpersTest, MachineHostNames)
{
    Testing::TempStateRoot root;
    EXPECT_EQ(ReadMachineHostName(u"ORB").View(), u"");  // no key
    Key hosts;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create(SuiteKeyPath("Hosts"), hosts), ERROR_SUCCESS);
    // A key without the value gives an empty string that is not null.
    EXPECT_FALSE(ReadMachineHostName(u"ORB").IsNull());
    EXPECT_EQ(ReadMachineHostName(u"ORB").View(), u"");  // no value
    ASSERT_EQ(hosts.SetString("ORB", "callcenter-1"), ERROR_SUCCESS);
    ASSERT_EQ(hosts.SetDword("Media", 7), ERROR_SUCCESS);
    EXPECT_EQ(ReadMachineHostName(u"ORB").View(), u"callcenter-1");
    EXPECT_EQ(ReadMachineHostName(u"orb").View(), u"callcenter-1");  // names ignore case
    EXPECT_EQ(ReadMachineHostName(u"Media").View(), u"");            // not a string
    EXPECT_EQ(SuiteKeyPath("Hosts"), "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Hosts");
}

} // namespace
