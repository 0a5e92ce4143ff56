// The account operations over the real user directory of a stand-alone server (the client and
// the provider registered as installed, the local account store in the configuration store's
// database): the account made and found by name, and the role groups set, the users group
// being the server's Unix group as on a new root.
#include "Components/Configurator/FirstRunConsole/ServerAccountServices.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Sid.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace KELvo::FirstRun;
namespace Reg = Platform::Registry;

class RecordedMessages : public IMessageSink {
public:
    void Show(const std::u16string& text, MessageIcon, const std::u16string&) override
    {
        shown.push_back(Platform::Utf16ToUtf8(text));
    }
    std::vector<std::string> shown;
};

void WriteSuiteValues(const std::string& subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), Reg::ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        ASSERT_EQ(key.SetString(name, value), Reg::ERROR_SUCCESS);
}

class DirectoryAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string server = Platform::Security::Sid::UnixGroup(::getgid()).ToString();
        WriteSuiteValues("Identities", {{"KelvoUsers", server}, {"KelvoAdmins", server}});
        WriteSuiteValues("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}});
        WriteSuiteValues("AccountBook", {{"DirectoryMode", "Standalone"}});
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_ACCOUNT_BOOK_PROVIDER_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_ACCOUNT_BOOK_CLIENT_MODULE), Platform::S_OK);
    }

    Testing::ConfigStoreFixture store_;
    RecordedMessages messages_;
};

TEST_F(DirectoryAccountsTest, MakesTheAccountAndSetsTheServerGroupsOfANewRoot)
{
    CServerAccountServices services;
    CAccountOperations operations(services, messages_);
    WindowsAccountParams account{u"dave", u"Dave Example", u"Sales", u"pw-7104", u"pw-7104"};
    EXPECT_EQ(operations.QueryDirectoryMode(), 1);
    EXPECT_FALSE(operations.ShowsDirectoryModePage());
    EXPECT_TRUE(operations.ValidateWindowsAccountParams(account));

    std::u16string sid;
    ASSERT_TRUE(operations.CreateWindowsAccount(account, sid)) << (messages_.shown.empty() ? "" : messages_.shown[0]);
    EXPECT_EQ(sid.rfind(u"S-1-5-21-", 0), 0u);
    EXPECT_FALSE(operations.ValidateWindowsAccountParams(account));
    EXPECT_EQ(messages_.shown, (std::vector<std::string>{"User with that name already exist."}));
    messages_.shown.clear();

    // The users group is the server's Unix group, which keeps the store's account added.
    ASSERT_TRUE(operations.SetGroupMembership(u"KelvoUsers", true, sid)) << messages_.shown.at(0);
    auto members = services.GroupUserMembers(u"KelvoUsers");
    EXPECT_NE(std::find(members.begin(), members.end(), sid), members.end());
    ASSERT_TRUE(operations.SetGroupMembership(u"KelvoUsers", false, sid));
    members = services.GroupUserMembers(u"KelvoUsers");
    EXPECT_EQ(std::find(members.begin(), members.end(), sid), members.end());

    // A role group no identity names is the directory's error, shown.
    EXPECT_FALSE(operations.SetGroupMembership(u"KelvoSupervisors", true, sid));
    EXPECT_EQ(messages_.shown.size(), 1u);
}

} // namespace
