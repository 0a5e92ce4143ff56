// A user removed through the configuration toolkit: once the commit succeeded the
// user-management dispatcher tells the store, which removes the user's items and folder.
// The store runs as a server has it: its settings written by its registration, its
// database the configuration store's (the Configuration key's ConnectString).
#ifdef KELVO_SETTINGS_STORE_MODULE
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/PromptVault/VaultManager.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"

#include <gtest/gtest.h>

#include <fstream>

namespace KELvo::PromptVault::Tests {
namespace {

using namespace Platform;
using Platform::Db::Backend;

// One id serves as the account's id, the toolkit user's id and the owner name given to the store,
// which is what ties the removal to the recordings.
constexpr const char16_t* kAliceId = u"a11ce-0001";

class VaultToolkitUserTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // Made here and not as a plain member because it needs the test parameter, and made first
        // because the registrations and the seed below write to it.
        store_ = std::make_unique<Testing::ConfigStoreFixture>(GetParam());
        // Set before the modules register, so that their event registration goes to the fake.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        for (const char* module : {KELVO_SETTINGS_STORE_MODULE, KELVO_LOCUS_MODULE, KELVO_PROMPT_VAULT_MODULE})
            ASSERT_EQ(RegisterModule(module), S_OK) << module;
        ComPtr<IConfiguration> provider;
        ASSERT_EQ(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration, provider.PutVoid()),
                  S_OK);
        ComPtr<IConfigConnection> seeding;
        // The base configuration is written and committed on a connection of its own before the
        // toolkit opens connection_, so the toolkit starts from the seeded data.
        ASSERT_EQ(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Seed"), seeding.Put()), S_OK);
        ASSERT_NO_THROW(ConfigLayout::LoadSeedFile(seeding.Get(), KELVO_BASE_CONFIGURATION));
        ASSERT_EQ(seeding->CommitTransaction(), S_OK);
        ASSERT_NO_FATAL_FAILURE(SettingsStore::Tests::WriteSuiteIdentities());
        accounts_.Table().Add({kAliceId, u"S-1-5-21-1-2-3-1101", u"Alice Archer", u"LAB\\alice"});
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
    }

    // Members are destroyed in reverse order: connection_ goes first, then the fakes, and the
    // store last, so the toolkit connection is released while what it was opened on still exists.
    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Testing::ScopedFakeAccountBook accounts_;
    Testing::ScopedFakePropertyManager properties_;
    ComPtr<ICtkConnection> connection_;
};

// Adds a user, records a greeting as that user, removes the user, then looks for the folder on
// disk and the items in the store.
TEST_P(VaultToolkitUserTest, ARemovedUserLosesItsRecordings)
{
    ComPtr<ICtkUsers> users;
    ASSERT_EQ(connection_->get_Users(users.Put()), S_OK) << Testing::ErrorDescription();
    ComPtr<ICtkUser> user;
    ASSERT_EQ(users->AddNew(UT_NORMAL_USER, Bstr(kAliceId), user.Put()), S_OK) << Testing::ErrorDescription();
    // The user is committed before the store is asked for a connection in that user's name.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();

    ComPtr<IPromptVault> vault;
    // Created by class id through the registered module, not through the class's own factory, so
    // the registration done in SetUp is exercised too.
    ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()), S_OK);
    ComPtr<IMRConnection> c;
    ASSERT_EQ(vault->Connect(Bstr(kAliceId), c.Put()), S_OK) << Testing::ErrorDescription();
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(25, Bstr(u"VoiceMail"), Bstr(u"Greeting"), 1033, Bstr(), item.Put()), S_OK)
        << Testing::ErrorDescription();
    Bstr file;
    ASSERT_EQ(item->get_FileName(&file), S_OK);
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before Commit runs.
    std::ofstream(file.Utf8()) << "hello";
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    // The item and the connection are let go before the user is removed, so the case covers a user
    // with nothing open. The path in file is a separate string and stays usable.
    item = nullptr;
    c = nullptr;
    const std::filesystem::path folder = std::filesystem::path(file.Utf8()).parent_path();
    // Without this check the later test for a missing folder would also pass if the folder had not
    // been there at all.
    ASSERT_TRUE(std::filesystem::exists(folder));

    ASSERT_EQ(users->Remove(Variant(Bstr(kAliceId))), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    // Checked straight after the commit with no wait, so the store's removal has to be finished
    // when CommitTransaction returns.
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Connecting under the removed id still succeeds; the list it gives is simply empty.
    ASSERT_EQ(vault->Connect(Bstr(kAliceId), c.Put()), S_OK);
    ComPtr<IMRItems> items;
    ASSERT_EQ(c->get_Items(Bstr(u"VoiceMail"), Bstr(), -1, items.Put()), S_OK);
    // Starts at -1 so that a count left unwritten cannot pass for the expected 0.
    std::int32_t count = -1;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, VaultToolkitUserTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
                         });

} // namespace
} // namespace KELvo::PromptVault::Tests
#endif
