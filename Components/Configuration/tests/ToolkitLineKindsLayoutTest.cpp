// The line kinds as the toolkit leaves them in the configuration, on both backends, against
// golden files of data/ written by hand: one line of each kind created and committed, then
// removed again, so the removal's traces show: pools gone from their provider, child
// translators and the lines' places in translators gone, the service's binding element gone,
// and the removed lines marked deleted.
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Testing/ConfigLayout/CommitWatch.h"
#include "Testing/ConfigLayout/LayoutWriter.h"

#include <filesystem>
#include <optional>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace Layout = Testing::ConfigLayout;
using Platform::S_OK;
using Platform::Variant;

class ToolkitLineKindsLayoutTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        ComPtr<IConfigConnection> c = Connect();
        ASSERT_NO_THROW(KELvo::ConfigLayout::LoadSeedFile(
            c.Get(), (std::filesystem::path(KELVO_CONFIG_LAYOUT_DATA) / "ToolkitLineKindsSeed.json").string()));
        ASSERT_EQ(c->CommitTransaction(), S_OK);
        ASSERT_NO_THROW(watch_.emplace(provider_.Get()));
        kit_ = CSettingsKit::Make();
        ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        ComPtr<ICtkSwitchboard> switchboard;
        ASSERT_EQ(connection_->get_Switchboard(switchboard.Put()), S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(switchboard->get_Lines(lines_.Put()), S_OK);
    }
    std::string Written()
    {
        std::string layout;
        EXPECT_NO_THROW(layout = Layout::WriteLayout(Connect(CFG_MODE_READONLY).Get(), watch_->History()));
        return layout;
    }
    static std::string Golden(const char* name)
    {
        return Layout::CanonicalText(Layout::ReadLayoutFile(std::filesystem::path(KELVO_CONFIG_LAYOUT_DATA) / name));
    }

    std::optional<Layout::CommitWatch> watch_;
    ComPtr<CSettingsKit> kit_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkSwitchboardLines> lines_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitLineKindsLayoutTest);

TEST_P(ToolkitLineKindsLayoutTest, EveryKindCreatedAndRemovedAgain)
{
    ComPtr<ICtkSwitchboardInternalLine> internal;
    ASSERT_EQ(lines_->CreateInternalLine(1, Bstr(u"Desks"), Bstr(u"Desk 1"), internal.Put()), S_OK)
        << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardExternalLine> external;
    ASSERT_EQ(lines_->CreateExternalLine(2, Bstr(u"Trunks"), Bstr(u"Trunk 1"), external.Put()), S_OK)
        << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardVirtualLine> service;
    ASSERT_EQ(lines_->CreateVirtualLine(Bstr(u"IVR0"), service.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkProxyStubLines> pair;
    ASSERT_EQ(lines_->CreateProxyStubLines(pair.Put()), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(Written(), Golden("ToolkitLineKindsCreatedLayout.json"));

    for (const char16_t* key : {u"INT0", u"EXT0", u"IVR0", u"PRX0", u"STB0"})
        ASSERT_EQ(lines_->Remove(Variant(Bstr(key))), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(Written(), Golden("ToolkitLineKindsRemovedLayout.json"));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
