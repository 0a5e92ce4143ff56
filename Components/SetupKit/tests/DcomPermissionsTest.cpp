// The DCOM permission objects over a test application identifier: the lists as stored
// bytes, the edits and their edge cases, the machine defaults, and the RunAs record with its
// private password file.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/RegistryReading.h"

#include <sys/stat.h>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Registry::Key;
using Platform::Registry::RootKey;

constexpr const char16_t* kAppId = u"{5D0C7A13-44E2-4B4B-9E0F-2F1D7E3C9A61}";
constexpr const char* kAppKey = "APPID\\{5D0C7A13-44E2-4B4B-9E0F-2F1D7E3C9A61}";

class DcomPermissionsTest : public SetupKitTest {
protected:
    void SetUp() override
    {
        SetupKitTest::SetUp();
        Key key;
        ASSERT_EQ(Key::Root(RootKey::ClassesRoot).Create(kAppKey, key), Platform::ERROR_SUCCESS);
        ASSERT_EQ(Helper()->get_DcomPermissions(perms_.Put()), Platform::S_OK);
        ASSERT_EQ(perms_->GetAppPerms(Bstr(kAppId), app_.Put()), Platform::S_OK);
    }
    ComPtr<IDcomPermList> Launch()
    {
        ComPtr<IDcomPermList> list;
        EXPECT_EQ(app_->get_LaunchPermissions(list.Put()), Platform::S_OK);
        return list;
    }
    static std::vector<std::uint8_t> Stored(const char* value)
    {
        Key key;
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(Key::Root(RootKey::ClassesRoot).Open(kAppKey, key, Platform::Registry::KEY_READ),
                  Platform::ERROR_SUCCESS);
        EXPECT_EQ(key.QueryBinary(value, bytes), Platform::ERROR_SUCCESS);
        return bytes;
    }
    static _DCOM_PERM Found(IDcomPermList* list, const char16_t* account)
    {
        _DCOM_PERM found = DCOM_PERM_ALLOW;
        list->Find(Bstr(account), &found);
        return found;
    }

    ComPtr<IDcomPermissions> perms_;
    ComPtr<IDcomAppPerms> app_;
};

TEST_F(DcomPermissionsTest, AnAbsentListIsTheDefaultAndAnAddedOneIsStoredSystemOwned)
{
    auto list = Launch();
    Platform::VARIANT_BOOL isDefault = Platform::VARIANT_FALSE;
    std::int32_t count = -1;
    Bstr name(u"left over");
    EXPECT_EQ(list->get_IsDefault(&isDefault), Platform::S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_TRUE);
    EXPECT_EQ(list->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list->Get(0, &name), Platform::S_FALSE);
    EXPECT_TRUE(name.IsNull());
    _DCOM_PERM found = DCOM_PERM_ALLOW;
    EXPECT_EQ(list->Find(Bstr(u"daemon"), &found), Platform::S_FALSE);
    EXPECT_EQ(found, DCOM_PERM_INVALID);

    // The list holds the new entry only: the default is not copied into it.
    ASSERT_EQ(list->Add(Bstr(u"daemon"), DCOM_PERM_ALLOW), Platform::S_OK);
    const std::vector<std::uint8_t> golden = {
        // revision, 0, control (self-relative, DACL present), owner, group, SACL, DACL offsets
        0x01, 0x00, 0x04, 0x80, 0x14, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x2C, 0x00, 0x00, 0x00,
        // owner and group S-1-5-18
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00,
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00,
        // DACL: revision 2, size 32, one entry
        0x02, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00,
        // allow, no flags, size 24, right 1, S-1-22-1-1 (daemon)
        0x00, 0x00, 0x18, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(Stored("LaunchPermission"), golden);
    EXPECT_EQ(list->get_IsDefault(&isDefault), Platform::S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_FALSE);

    // A mapped SID reads as its account, an unmapped one as its text.
    ASSERT_EQ(list->Add(Bstr(u"S-1-5-21-1-2-3-4000"), DCOM_PERM_ALLOW), Platform::S_OK);
    EXPECT_EQ(list->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list->Get(0, &name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "Unix User\\daemon");
    EXPECT_EQ(list->Get(1, &name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "S-1-5-21-1-2-3-4000");
    EXPECT_EQ(list->Get(2, &name), Platform::DISP_E_BADINDEX);
    EXPECT_EQ(list->Get(-1, &name), Platform::DISP_E_BADINDEX);
    // Find takes a string SID as well as a name.
    EXPECT_EQ(Found(list.Get(), u"S-1-22-1-1"), DCOM_PERM_ALLOW);
    EXPECT_EQ(Found(list.Get(), u"Unix User\\daemon"), DCOM_PERM_ALLOW);
    EXPECT_EQ(Found(list.Get(), u"bin"), DCOM_PERM_INVALID);
    EXPECT_EQ(Found(list.Get(), u"no such account here"), DCOM_PERM_INVALID);
}

TEST_F(DcomPermissionsTest, EditsOfAList)
{
    auto list = Launch();
    // A deny stays ahead of a later allow of the same account.
    ASSERT_EQ(list->Add(Bstr(u"daemon"), DCOM_PERM_DENY), Platform::S_OK);
    EXPECT_EQ(Found(list.Get(), u"daemon"), DCOM_PERM_DENY);
    ASSERT_EQ(list->Add(Bstr(u"daemon"), DCOM_PERM_ALLOW), Platform::S_OK);
    EXPECT_EQ(Found(list.Get(), u"daemon"), DCOM_PERM_DENY);
    std::int32_t count = 0;
    EXPECT_EQ(list->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    // Remove takes every entry of the account.
    ASSERT_EQ(list->Remove(Bstr(u"daemon")), Platform::S_OK);
    EXPECT_EQ(list->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Found(list.Get(), u"daemon"), DCOM_PERM_INVALID);

    struct {
        const char* what;
        const char16_t* account;
        _DCOM_PERM perm;
    } refused[] = {
        {"no permission", u"daemon", DCOM_PERM_INVALID},
        {"an unknown permission", u"daemon", static_cast<_DCOM_PERM>(3)},
        {"an unknown account", u"no such account here", DCOM_PERM_ALLOW},
        {"an empty account", u"", DCOM_PERM_ALLOW},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list->Add(Bstr(c.account), c.perm), Platform::E_INVALIDARG);
    }
    EXPECT_EQ(list->Remove(Bstr(u"no such account here")), Platform::E_INVALIDARG);

    // Clear stores an empty list (nobody); SetDefault drops the value, once.
    ASSERT_EQ(list->Clear(), Platform::S_OK);
    Platform::VARIANT_BOOL isDefault = Platform::VARIANT_TRUE;
    EXPECT_EQ(list->get_IsDefault(&isDefault), Platform::S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_FALSE);
    EXPECT_EQ(Stored("LaunchPermission").size(), 20u + 12 + 12 + 8);
    EXPECT_EQ(list->SetDefault(), Platform::S_OK);
    EXPECT_EQ(list->get_IsDefault(&isDefault), Platform::S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_TRUE);
    EXPECT_EQ(list->SetDefault(), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));

    // Remove on an absent list stores an empty one, which lets nobody in.
    ASSERT_EQ(list->Remove(Bstr(u"daemon")), Platform::S_OK);
    EXPECT_EQ(Stored("LaunchPermission").size(), 20u + 12 + 12 + 8);

    // A value of another type is no list.
    Key key;
    ASSERT_EQ(Key::Root(RootKey::ClassesRoot).Open(kAppKey, key), Platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("LaunchPermission", "O:SYG:SYD:"), Platform::ERROR_SUCCESS);
    EXPECT_EQ(list->get_IsDefault(&isDefault), Platform::S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_TRUE);
    // Bytes that are no descriptor fail the reading.
    const std::uint8_t junk[] = {1, 2, 3};
    ASSERT_EQ(key.SetBinary("LaunchPermission", junk), Platform::ERROR_SUCCESS);
    EXPECT_EQ(list->get_Count(&count), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - GetSecurityDescriptorDacl (sd, &bDaclPresent, &pDacl, &bDaclDefaulted)");
    EXPECT_EQ(list->Add(Bstr(u"daemon"), DCOM_PERM_ALLOW), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - GetSecurityDescriptorDacl (oldSD, &bDaclPresent, &pOldDacl, &bDaclDefaulted)");
}

TEST_F(DcomPermissionsTest, ApplicationsAndTheMachineDefaults)
{
    ComPtr<IDcomAppPerms> other;
    for (const char16_t* bad : {u"", u"not a guid", u"5D0C7A13-44E2-4B4B-9E0F-2F1D7E3C9A61",
                                u"{00000000-0000-0000-0000-00000000000A}"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(bad));
        EXPECT_EQ(perms_->GetAppPerms(Bstr(bad), other.Put()), Platform::E_INVALIDARG);
    }
    EXPECT_FALSE(Testing::RegistryReading::Opens("APPID\\{00000000-0000-0000-0000-00000000000A}"));
    EXPECT_EQ(perms_->GetAppPerms(Bstr(kAppId), nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(perms_->get_DefaultLaunchPermissions(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(app_->get_AccessPermissions(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(Helper()->get_DcomPermissions(nullptr), Platform::E_INVALIDARG);

    // The machine's access default, kept apart from the launch default and the lists of
    // applications.
    ComPtr<IDcomPermList> access, launch, appAccess;
    ASSERT_EQ(perms_->get_DefaultAccessPermissions(access.Put()), Platform::S_OK);
    ASSERT_EQ(perms_->get_DefaultLaunchPermissions(launch.Put()), Platform::S_OK);
    ASSERT_EQ(app_->get_AccessPermissions(appAccess.Put()), Platform::S_OK);
    Platform::VARIANT_BOOL isDefault = Platform::VARIANT_FALSE;
    EXPECT_EQ(access->get_IsDefault(&isDefault), Platform::S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_TRUE);
    ASSERT_EQ(access->Add(Bstr(u"adm"), DCOM_PERM_DENY), Platform::S_OK);
    EXPECT_EQ(Found(access.Get(), u"S-1-22-2-4"), DCOM_PERM_DENY);
    EXPECT_EQ(Found(launch.Get(), u"adm"), DCOM_PERM_INVALID);
    EXPECT_EQ(Found(appAccess.Get(), u"adm"), DCOM_PERM_INVALID);
    Key ole;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Open("Software\\Microsoft\\Ole", ole, Platform::Registry::KEY_READ),
              Platform::ERROR_SUCCESS);
    EXPECT_EQ(ole.QueryBinary("DefaultAccessPermission", bytes), Platform::ERROR_SUCCESS);
    EXPECT_EQ(access->SetDefault(), Platform::S_OK);
}

TEST_F(DcomPermissionsTest, RunAsAccountAndItsPrivatePassword)
{
    Bstr text;
    EXPECT_EQ(app_->get_RunAsAccount(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "");
    EXPECT_EQ(app_->get_RunAsPassword(&text), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));

    // "Interactive User" in any letter case is written as given, without a look-up.
    ASSERT_EQ(app_->SetRunAsAccount(Bstr(u"interactive USER"), Bstr(u"pw")), Platform::S_OK);
    EXPECT_EQ(app_->get_RunAsAccount(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "interactive USER");
    // A user is taken, a group or an unknown name is not.
    ASSERT_EQ(app_->SetRunAsAccount(Bstr(u"daemon"), Bstr(u"s3cret")), Platform::S_OK);
    EXPECT_EQ(app_->get_RunAsAccount(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "daemon");
    for (const char16_t* bad : {u"adm", u"no such account here", u"Everyone"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(bad));
        EXPECT_EQ(app_->SetRunAsAccount(Bstr(bad), Bstr(u"x")), Platform::E_FAIL);
        EXPECT_EQ(Testing::ErrorDescription(), "Invalid account name: " + Platform::Utf16ToUtf8(bad));
    }
    EXPECT_EQ(app_->get_RunAsAccount(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "daemon");
    // The password reads back with the null stored after it.
    EXPECT_EQ(app_->get_RunAsPassword(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"s3cret\0", 7));
    const auto file = AccountBook::PrivateDataFolder() / ("SCM:" + Platform::Utf16ToUtf8(kAppId));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An empty account removes the value and still stores the password; a null one is empty.
    ASSERT_EQ(app_->SetRunAsAccount(Bstr(u""), Bstr()), Platform::S_OK);
    Key key;
    std::string runAs;
    ASSERT_EQ(Key::Root(RootKey::ClassesRoot).Open(kAppKey, key, Platform::Registry::KEY_READ), Platform::ERROR_SUCCESS);
    EXPECT_EQ(key.QueryString("RunAs", runAs), Platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(app_->get_RunAsPassword(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"\0", 1));
    EXPECT_EQ(app_->SetRunAsAccount(Bstr(u""), Bstr(u"again")), Platform::S_OK);

    // A value too long or of another type reads as none.
    ASSERT_EQ(Key::Root(RootKey::ClassesRoot).Open(kAppKey, key), Platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("RunAs", std::string(600, 'a')), Platform::ERROR_SUCCESS);
    EXPECT_EQ(app_->get_RunAsAccount(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "");
    ASSERT_EQ(key.SetDword("RunAs", 1), Platform::ERROR_SUCCESS);
    EXPECT_EQ(app_->get_RunAsAccount(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "");
}

} // namespace
} // namespace KELvo::SetupKit::Tests
