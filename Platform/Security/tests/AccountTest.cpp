/*
 * Checks account lookups in both directions, from name to SID and from SID to name. The Unix tests
 * rely on root being user 0 and group 0 in the machine's databases. Unknown accounts are tried
 * through the Try functions, which return nullopt, and through the ones that throw.
 */
#include "Platform/Security/Account.h"
#include "Platform/Security/Error.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

TEST(Account, WellKnownNames)
{
    // Input may differ in case or leave out the domain; the answer still has the canonical
    // spelling and the domain.
    struct {
        const char* name;
        const char* sid;
        const char* canonical;
        const char* domain;
    } cases[] = {
        {"Everyone", "S-1-1-0", "Everyone", ""},
        {"everyone", "S-1-1-0", "Everyone", ""},
        {"BUILTIN\\Administrators", "S-1-5-32-544", "Administrators", "BUILTIN"},
        {"administrators", "S-1-5-32-544", "Administrators", "BUILTIN"},
        {"NT AUTHORITY\\SYSTEM", "S-1-5-18", "SYSTEM", "NT AUTHORITY"},
        {"Authenticated Users", "S-1-5-11", "Authenticated Users", "NT AUTHORITY"},
        {"CREATOR OWNER", "S-1-3-0", "CREATOR OWNER", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account a = LookupAccountName(c.name);
        EXPECT_EQ(a.sid.ToString(), c.sid);
        EXPECT_EQ(a.name, c.canonical);
        EXPECT_EQ(a.domain, c.domain);
        Account back = LookupAccountSid(Sid::Parse(c.sid));
        EXPECT_EQ(back.name, c.canonical);
    }
}

TEST(Account, UnixUsersAndGroups)
{
    Account root = LookupAccountName("root");
    EXPECT_EQ(root.sid.ToString(), "S-1-22-1-0");
    EXPECT_EQ(root.type, SidType::User);
    EXPECT_EQ(root.domain, "Unix User");
    // A bare "root" is taken as the user, so the group of that name needs its domain.
    EXPECT_EQ(LookupAccountName("Unix Group\\root").sid.ToString(), "S-1-22-2-0");
    EXPECT_EQ(LookupAccountSid(Sid::UnixUser(0)).name, "root");
    Account group = LookupAccountSid(Sid::UnixGroup(0));
    EXPECT_EQ(group.name, "root");
    EXPECT_EQ(group.type, SidType::Group);

    // The process's own user, whoever runs the tests.
    if (passwd* pw = getpwuid(geteuid())) {
        EXPECT_EQ(LookupAccountName(pw->pw_name).sid, Sid::UnixUser(geteuid()));
    }
}

TEST(Account, UnknownAccountsAreNotMapped)
{
    // The length 6 keeps the NUL and the x after it; a lookup that stopped at the NUL would find
    // root.
    const std::string names[] = {
        "no-such-account-kelvo",
        "",
        std::string("root\0x", 6),
        "BUILTIN\\",
        "Elsewhere\\Administrators",
        "Unix User\\no-such-account-kelvo",
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TryLookupAccountName(n), std::nullopt);
    }
    try {
        LookupAccountName("no-such-account-kelvo");
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        // 1332 is the Win32 code for an account name that maps to no SID.
        EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(1332));
        EXPECT_STREQ(e.what(), "Unknown account \"no-such-account-kelvo\"");
    }
    EXPECT_EQ(TryLookupAccountSid(Sid::Parse("S-1-5-99")), std::nullopt);
    // This uid fits in 32 bits, so only its absence from the user database makes the lookup fail.
    EXPECT_EQ(TryLookupAccountSid(Sid::UnixUser(3999999999u)), std::nullopt);
    EXPECT_THROW(LookupAccountSid(Sid::Parse("S-1-5-21-1-2-3-500")), SecurityError);
}

} // namespace
