// The user wizard's number check over the real configuration toolkit and store (the store's
// and the toolkit's modules registered as installed, the store seeded with the base
// configuration): a number that is one of the PBX's prefix groups is taken, as setting it as
// an extension would find.
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/Configurator/FirstRunConsole/ServerAccountServices.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace Platform;

// Every test gets the store member first, then SetUp registers the modules and commits the seed. A
// failed ASSERT in SetUp keeps the test body from running.
class ToolkitChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        // CoCreateInstance finds a class by its CLSID only once its module is registered, so this
        // precedes the first creation below.
        for (const char* module : {KELVO_SETTINGS_STORE_MODULE, KELVO_SETTINGS_KIT_MODULE})
            ASSERT_EQ(RegisterModule(module), S_OK) << module;
        ComPtr<IConfiguration> provider;
        ASSERT_EQ(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration, provider.PutVoid()),
                  S_OK);
        ComPtr<IConfigConnection> seeding;
        ASSERT_EQ(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Seed"), seeding.Put()), S_OK);
        // The loader reports failure by throwing, unlike the HRESULT calls around it. What it
        // writes goes through this connection and is committed next.
        ASSERT_NO_THROW(ConfigLayout::LoadSeedFile(seeding.Get(), KELVO_BASE_CONFIGURATION));
        ASSERT_EQ(seeding->CommitTransaction(), S_OK);
        // A fatal failure inside a helper only returns from that helper; this wrapper makes it end
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(SettingsStore::Tests::WriteSuiteIdentities());
    }

    Testing::ConfigStoreFixture store_;
};

TEST_F(ToolkitChecksTest, APrefixGroupOfTheNumberHoldsIt)
{
    {
        // The block releases the toolkit's interfaces before the services are created. They are
        // handed no connection, so they depend on what was committed here.
        ComPtr<ISettingsKit> kit;
        ComPtr<ICtkConnection> connection;
        ComPtr<ICtkSwitchboard> switchboard;
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        ASSERT_EQ(CoCreateInstance(CLSID_SettingsKit, nullptr, CLSCTX_INPROC_SERVER, IID_ISettingsKit, kit.PutVoid()),
                  S_OK);
        ASSERT_EQ(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()), S_OK);
        ASSERT_EQ(connection->get_Switchboard(switchboard.Put()), S_OK) << Testing::ErrorDescription();
        ASSERT_EQ(switchboard->CreateChildAddressTranslator(Bstr(u"88"), Bstr(), child.Put()), S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(connection->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    }
    FirstRun::CServerAccountServices services;
    // Only the exact prefix counts as held: 88 is, while the longer 881, the shorter 8 and the
    // unrelated 7104 stay free.
    const std::pair<const char16_t*, bool> cases[] = {{u"88", true}, {u"881", false}, {u"8", false}, {u"7104", false}};
    for (const auto& [number, held] : cases) {
        // Names the number in a failure message, as all cases share one EXPECT line.
        SCOPED_TRACE(Utf16ToUtf8(number));
        EXPECT_EQ(services.PrefixGroupHolds(number), held);
    }
}

} // namespace
