// What the user cases share: the base configuration as it stands (its services include those
// its default profile names, so a normal user is imported with nothing added), the user
// directory, the user properties database and the user-management dispatcher as fakes, the
// suite's own accounts in the identities map, and a few accounts to import.
#pragma once
#include "Components/Configuration/SettingsKit/CtkUser.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"

#include <optional>

namespace KELvo::SettingsStore::Tests {

// The accounts of the directory: two people, the suite's two anonymous accounts (the
// internal one known by its SID, the external one by its name) and its administrators group.
inline constexpr const char16_t* kAliceId = u"a11ce-0001";
inline constexpr const char16_t* kBobId = u"b0b-0002";
inline constexpr const char16_t* kCarolId = u"ca01-0003";
inline constexpr const char16_t* kNoDomainId = u"nodomain-0004";
inline constexpr const char16_t* kInternalAnonymousId = u"S-1-5-21-7-7-7-1004";
inline constexpr const char16_t* kExternalAnonymousId = u"KelvoExternalAnonymous";
inline constexpr const char16_t* kAdminsId = u"KelvoAdmins";

inline void AddDirectoryAccounts(Testing::FakeAccountTable& table)
{
    table.Add({kAliceId, u"S-1-5-21-1-2-3-1101", u"Alice Archer", u"LAB\\alice"});
    table.Add({kBobId, u"S-1-5-21-1-2-3-1102", u"Bob Baker", u"LAB\\bob"});
    table.Add({kCarolId, u"S-1-5-21-1-2-3-1103", u"", u"LAB\\carol"});
    table.Add({kNoDomainId, u"S-1-5-21-1-2-3-1104", u"Nemo", u"nemo"});
    table.Add({kInternalAnonymousId, u"S-1-5-21-7-7-7-1004", u"Internal anonymous", u"LAB\\KelvoInternalAnonymous"});
    table.Add({kExternalAnonymousId, u"S-1-5-21-7-7-7-1005", u"External anonymous", u"LAB\\KelvoExternalAnonymous"});
    table.Add({kAdminsId, u"S-1-5-21-7-7-7-1002", u"Administrators", u"LAB\\KelvoAdmins"});
}

class ToolkitUsersTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitDialPlanTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(WriteSuiteIdentities());
        AddDirectoryAccounts(accounts_.Table());

        ASSERT_EQ(connection_->get_Users(users_.Put()), Platform::S_OK) << ErrorDescription().Utf8();
    }

    ComPtr<ICtkUser> Import(const char16_t* id, std::int32_t type = UT_NORMAL_USER)
    {
        ComPtr<ICtkUser> user;
        EXPECT_EQ(users_->AddNew(type, Bstr(id), user.Put()), Platform::S_OK)
            << Platform::Utf16ToUtf8(id) << ": " << ErrorDescription().Utf8();
        return user;
    }
    static std::string Text(const Bstr& text) { return text.IsNull() ? "<null>" : text.Utf8(); }
    template <class Obj>
    static std::string NameOf(Obj* object)
    {
        Bstr name;
        object->get_ObjectName(&name);
        return Text(name);
    }
    // The profile object of the base configuration, to change what a new user gets.
    ComPtr<IConfigObject> DefaultProfile()
    {
        ComPtr<IConfigObject> profiles, profile;
        EXPECT_EQ(GetConfigPropertyObject(ConfigOf(connection_.Get()).Get(), u"UserProfiles", profiles.Put()),
                  Platform::S_OK);
        EXPECT_EQ(GetConfigPropertyObject(profiles.Get(), u"Default", profile.Put()), Platform::S_OK);
        return profile;
    }
    ComPtr<IConfigObject> ProfileEntry(const char16_t* name)
    {
        ComPtr<IConfigObject> entries, entry;
        EXPECT_EQ(GetConfigPropertyObject(DefaultProfile().Get(), u"UserVirtualLines", entries.Put()), Platform::S_OK);
        EXPECT_EQ(GetConfigPropertyObject(entries.Get(), name, entry.Put()), Platform::S_OK);
        return entry;
    }

    Testing::ScopedFakeAccountBook accounts_;
    Testing::ScopedFakePropertyManager properties_;
    Testing::ScopedFakeUserManager userManager_;
    ComPtr<ICtkUsers> users_;
};

} // namespace KELvo::SettingsStore::Tests
