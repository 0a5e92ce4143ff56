// The module as clients load it: registration and its settings, the one manager a process
// shares, and user deletion reaching the store through the user-management dispatcher.
#include "Components/PromptVault/tests/VaultFixture.h"

#ifdef KELVO_PROMPT_VAULT_MODULE
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/FakeEventRegistrar.h"

namespace KELvo::PromptVault::Tests {
namespace {

namespace Reg = Platform::Registry;

// Works on the registered module: SetUp puts the fake event registrar in place, Register writes
// the module's keys and points them back at this test's database and root, and Create asks COM for
// the manager as a client would.
class VaultModuleTest : public VaultTest {
protected:
    void SetUp() override
    {
        VaultTest::SetUp();
        // Has to come before the first RegisterModule call, since registering writes an event
        // source that the tests read back.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    }
    // Registration remade the settings key (a key without ShareName is written anew): the
    // test's database is named again.
    void Register()
    {
        // A failed ASSERT leaves Register only; the calling test goes on with the failure
        // recorded.
        ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", connectString_), 0);
        ASSERT_EQ(key.SetString("Path", root_.string()), 0);
    }
    static ComPtr<IPromptVault> Create()
    {
        ComPtr<IPromptVault> manager;
        // EXPECT, because an ASSERT cannot stand in a function that returns a value; after a
        // failure the caller goes on with whatever the pointer then holds.
        EXPECT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, manager.PutVoid()), S_OK);
        return manager;
    }
};

TEST_P(VaultModuleTest, RegistrationWritesTheSettingsOnceAndMakesNoShare)
{
    // The fixture has already made this key; it has to go so that registration writes its
    // defaults.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kSettingsKeyPath);
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKeyPath, key), 0);
    std::string path, share;
    ASSERT_EQ(key.QueryString("Path", path), 0);
    ASSERT_EQ(key.QueryString("ShareName", share), 0);
    EXPECT_EQ(path, (Platform::StateDir() / "KelvoPromptVault").string()) << "under the state root, not beside the module";
    EXPECT_EQ(share, "KelvoPromptVault$");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    Reg::Key source = Testing::RegisteredEventSource(kEventSourceName);
    ASSERT_TRUE(source.IsOpen());
    std::uint32_t value = 0;
    ASSERT_EQ(source.QueryDword("DisplayNameID", value), 0);
    EXPECT_EQ(value, 256u);
    ASSERT_EQ(source.QueryDword("CategoryCount", value), 0);
    EXPECT_EQ(value, 7u);
    Bstr progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_PromptVault, &progId), S_OK);
    EXPECT_EQ(progId.Utf8(), "KELvo.PromptVault.1");
    std::vector<CLSID> members;
    ASSERT_EQ(EnumClassesOfCategory(CATID_KelvoUserManagement, &members), S_OK);
    EXPECT_NE(std::find(members.begin(), members.end(), CLSID_PromptVault), members.end());

    // What an administrator set stays; unregistering removes the key, not the folder.
    const std::string mine = (Platform::StateDir() / "elsewhere").string();
    ASSERT_EQ(key.SetString("Path", mine), 0);
    // The key has its ShareName by now, so registering again leaves Path alone. It does make the
    // folder that Path names: nothing else in the test creates it.
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
    ASSERT_EQ(key.QueryString("Path", path), 0);
    EXPECT_EQ(path, mine);
    EXPECT_TRUE(std::filesystem::is_directory(mine));
    ASSERT_EQ(UnregisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
    Reg::Key gone;
    EXPECT_NE(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKeyPath, gone), 0);
    EXPECT_TRUE(std::filesystem::is_directory(mine));
    EXPECT_FALSE(Testing::RegisteredEventSource(kEventSourceName).IsOpen());
}

TEST_P(VaultModuleTest, OneManagerIsSharedWhileHeldAndANewOneFollows)
{
    Register();
    ComPtr<IPromptVault> first = Create(), second = Create();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.Get(), second.Get());
    // The shared manager caches System's language; the database is changed behind it.
    std::int32_t language = 0;
    ASSERT_EQ(first->put_DefaultLanguage(Bstr(u"System"), 1049), S_OK);
    Platform::Db::Connection db(connectString_);
    // Written past the manager, on a connection of its own. While the shared manager lives it
    // answers 1049 from its cache, so the two values tell the old manager from a new one.
    // Comparing pointers could not, since a new object may get the old address.
    CVaultProcedures(db).SetDefaultLanguage("System", 1042);
    ASSERT_EQ(second->get_DefaultLanguage(Bstr(u"System"), &language), S_OK);
    EXPECT_EQ(language, 1049);
    // Both references have to go, since the manager stays shared while either is held.
    first = nullptr;
    second = nullptr;
    ComPtr<IPromptVault> third = Create();
    ASSERT_EQ(third->get_DefaultLanguage(Bstr(u"System"), &language), S_OK);
    EXPECT_EQ(language, 1042) << "a new manager after all let go";
}

TEST_P(VaultModuleTest, UserManagementDeletesTheOwnersFolderAndRows)
{
    Register();
    ASSERT_EQ(RegisterModule(KELVO_LOCUS_MODULE), S_OK);
    ComPtr<IPromptVault> manager = Create();
    ComPtr<IMRConnection> c;
    ASSERT_EQ(manager->Connect(Bstr(u"alice"), c.Put()), S_OK) << Testing::ErrorDescription();
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(25, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    WriteText(FileOf(item.Get()), "mine");
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    item = nullptr;
    c = nullptr;
    // Makes sure the folder is there first, so that its absence later is the work of DeleteUser.
    ASSERT_TRUE(std::filesystem::exists(root_ / "alice"));

    ComPtr<IUserManagement> users;
    ASSERT_EQ(CoCreateInstance(CLSID_UserManager, nullptr, CLSCTX_ALL, IID_IUserManagement, users.PutVoid()), S_OK);
    // The call goes to the dispatcher and does not name the vault; the dispatcher has to pass it
    // on for the folder and the rows to go.
    ASSERT_EQ(users->DeleteUser(Bstr(u"alice")), S_OK);
    EXPECT_FALSE(std::filesystem::exists(root_ / "alice"));
    ASSERT_EQ(manager->Connect(Bstr(u"alice"), c.Put()), S_OK);
    ComPtr<IMRItems> items;
    ASSERT_EQ(c->get_Items(Bstr(u"Voice"), Bstr(), -1, items.Put()), S_OK);
    // Starts at -1, so a 0 must have been written by get_Count.
    std::int32_t count = -1;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

KELVO_VAULT_ON_BOTH_BACKENDS(VaultModuleTest);

} // namespace
} // namespace KELvo::PromptVault::Tests
#endif
