// The users as the toolkit leaves them in the configuration, on both backends, against
// golden files of data/ written by hand: the two anonymous users imported into a
// configuration whose virtual PBX runs none of their assistants, so each user shows the
// whole of its own layout and nothing else; and a normal user imported into a configuration
// whose default profile gives one attendant line, then removed again, so the removal's
// traces show: the user, its lines and its proxy and stub entries marked deleted, the
// lines' translators and the attendant's binding gone from the configuration.
#include "Components/Configuration/tests/ToolkitUsersTest.h"
#include "Testing/ConfigLayout/CommitWatch.h"
#include "Testing/ConfigLayout/LayoutWriter.h"

#include <filesystem>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace Layout = Testing::ConfigLayout;
using Platform::S_OK;

class ToolkitUsersLayoutTest : public SettingsStoreTest {
protected:
    void SetUp() override { SetUpFrom("ToolkitUsersSeed.json"); }
    void SetUpFrom(const char* seed)
    {
        SettingsStoreTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(WriteSuiteIdentities());
        AddDirectoryAccounts(accounts_.Table());
        ComPtr<IConfigConnection> c = Connect();
        ASSERT_NO_THROW(KELvo::ConfigLayout::LoadSeedFile(
            c.Get(), (std::filesystem::path(KELVO_CONFIG_LAYOUT_DATA) / seed).string()));
        ASSERT_EQ(c->CommitTransaction(), S_OK);
        ASSERT_NO_THROW(watch_.emplace(provider_.Get()));
        kit_ = CSettingsKit::Make();
        ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        ASSERT_EQ(connection_->get_Users(users_.Put()), S_OK) << ErrorDescription().Utf8();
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

    Testing::ScopedFakeAccountBook accounts_;
    Testing::ScopedFakePropertyManager properties_;
    Testing::ScopedFakeUserManager userManager_;
    std::optional<Layout::CommitWatch> watch_;
    ComPtr<CSettingsKit> kit_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkUsers> users_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitUsersLayoutTest);

// A configuration with a default profile: one attendant line per user and a few user
// properties, one of them a flag and one in a folder of its own.
class ToolkitUsersNormalLayoutTest : public ToolkitUsersLayoutTest {
protected:
    void SetUp() override { SetUpFrom("ToolkitUsersNormalSeed.json"); }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitUsersNormalLayoutTest);

TEST_P(ToolkitUsersLayoutTest, BothAnonymousUsersImported)
{
    for (const auto& [id, type] : {std::pair{kInternalAnonymousId, UT_ANONYMOUS_INTERNAL},
                                   {kExternalAnonymousId, UT_ANONYMOUS_EXTERNAL}}) {
        ComPtr<ICtkUser> user;
        ASSERT_EQ(users_->AddNew(type, Bstr(id), user.Put()), S_OK) << ErrorDescription().Utf8();
    }
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Written(), Golden("ToolkitUsersAnonymousLayout.json"));
    EXPECT_EQ(userManager_.Log().Calls(),
              (std::vector<std::string>{"create S-1-5-21-7-7-7-1004", "create KelvoExternalAnonymous"}));
    // Anonymous users start with no user properties.
    for (const char16_t* id : {kInternalAnonymousId, kExternalAnonymousId})
        EXPECT_EQ(properties_.Store().GroupOpenings(id), 0) << Platform::Utf16ToUtf8(id);
}

TEST_P(ToolkitUsersNormalLayoutTest, ImportedAndRemovedAgain)
{
    ComPtr<ICtkUser> user;
    ASSERT_EQ(users_->AddNew(UT_NORMAL_USER, Bstr(kAliceId), user.Put()), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Written(), Golden("ToolkitUsersNormalImportedLayout.json"));
    // The profile's user properties arrive at once; the flag loses its prefix and becomes a boolean.
    const struct {
        const char16_t* folder;
        const char16_t* name;
        Platform::Variant value;
    } expected[] = {
        {u"", u"Greeting", Platform::Variant(Bstr(u"Hello"))},
        {u"", u"Forwarding", Platform::Variant(true)},
        {u"Limits", u"MaxMessages", Platform::Variant(std::int32_t{20})},
        {u"", u"_bool_Forwarding", Platform::Variant()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(e.name));
        const Platform::Variant value = properties_.Store().Value(kAliceId, e.folder, e.name);
        EXPECT_EQ(value.Type(), e.value.Type());
        EXPECT_TRUE(value == e.value);
    }

    ASSERT_EQ(users_->Remove(Platform::Variant(Bstr(u"User0"))), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Written(), Golden("ToolkitUsersNormalRemovedLayout.json"));
    EXPECT_EQ(userManager_.Log().Calls(), (std::vector<std::string>{"create a11ce-0001", "delete a11ce-0001"}));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
