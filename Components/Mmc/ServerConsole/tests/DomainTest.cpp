// The Users node in the directory mode, against the test run's directory domain: the user
// directory's client and provider are the real ones (the provider in the test's process), the
// computer a member of the domain. A domain account chosen in the console's account chooser is
// imported, becomes a user of the toolkit and a member of the server's users group (a group
// of the domain, which the suite's identity names), and is deleted again: the user goes, the
// account stays in the domain, out of the group.
#if defined(KELVO_SETTINGS_STORE_MODULE) && defined(KELVO_SERVER_CONSOLE_DOMAIN_CASES)
#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/Provider/AccountBookProvider.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Security/Token.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/BaseConfiguration.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/SambaDomain/DomainMember.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <random>

namespace KELvo::ServerConsole {
namespace {

// Set during static initialization, so the offscreen application exists before any test of the
// file creates a widget. The value itself is not used.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

// Makes the settings toolkit for the class factory. The temporary reference from Make ends with
// the statement; the one added by QueryInterface is what the caller receives and must release.
HRESULT CreateKit(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return CSettingsKit::Make()->QueryInterface(riid, ppv);
}

// The same pattern for the client of the user directory, so that code asking for the class by its
// id gets the real client inside this process.
HRESULT CreateBook(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return AccountBookClient::CAccountBook::Make()->QueryInterface(riid, ppv);
}

// A name the run's domain has not seen: one domain serves every case of a run.
std::string FreshName(const char* prefix)
{
    // The process number separates runs at the same time and the random part separates names
    // within a run. The "x" keeps the two apart: without it 12 with 345 and 123 with 45 would give
    // the same name.
    std::random_device random;
    return std::string(prefix) + std::to_string(::getpid()) + "x" + std::to_string(random() % 100000);
}

// Holds what a case needs around the real directory client and provider: a settings store, an
// administrator as caller, fakes for properties and user management, and a console driven by a
// script. Classes are registered by the test itself, once its settings are written.
class ServerConsoleDomainTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The order matters: the console closes first, then the test's own toolkit references go,
        // and only then are the classes revoked that these objects came from.
        host.Close();
        users_ = nullptr;
        connection_ = nullptr;
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
        AccountBook::UseDirectoryEnvironment(nullptr);
    }
    // A failed assertion here leaves only this method, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The cookie is kept for TearDown.
    void Register(const CLSID& clsid, HRESULT (*make)(Platform::IUnknown*, REFIID, void**))
    {
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, MakeClassFactory(make, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        cookies_.push_back(cookie);
    }
    ComPtr<ICtkUser> StoredUser(const std::u16string& id)
    {
        // The change under test is made by the console and not through this connection, so the
        // connection has to be refreshed before it can be expected to show it.
        EXPECT_EQ(connection_->Refresh(), S_OK);
        ComPtr<ICtkUser> user;
        // The result is not checked on purpose of the return value: a user that is not there
        // leaves the pointer null, and that is the answer callers test.
        users_->get_Item(Variant(Bstr(id)), user.Put());
        return user;
    }
    bool IsMemberOfUsersGroup(IAccountBook* book, const std::u16string& accountId)
    {
        ComPtr<IUdObject> object;
        // The group is asked for by the suite's own name, KelvoUsers. The Identities key written
        // in the test ties that name to the SID of the group freshly made in the domain.
        EXPECT_EQ(book->GetObject(UD_OBJECT_TYPE_GROUP, UD_ID_TYPE_WKNAME, Bstr(u"KelvoUsers"), object.Put()), S_OK)
            << Testing::ErrorDescription();
        ComPtr<IUdGroup> group;
        if (!object || object->QueryInterface(IID_IUdGroup, group.PutVoid()) != S_OK) return false;
        VARIANT_BOOL member = VARIANT_FALSE;
        // A failed query is reported as a test failure, so it is not silently mistaken for "not a
        // member".
        EXPECT_EQ(group->IsMember(Bstr(accountId), &member), S_OK) << Testing::ErrorDescription();
        return member != VARIANT_FALSE;
    }

    Testing::ConfigStoreFixture store_;
    // The administrator: the caller of the directory's changes and the toolkit's.
    Platform::Security::Token admin_ = Platform::Security::Token::ForIds(7001, 4242001, {});
    // Makes the administrator the caller for as long as the fixture lives. It refers to the token
    // above, which must therefore be declared first.
    Security::CPeerTokenScope caller_{admin_};
    Testing::ScopedFakePropertyManager properties_;
    Testing::ScopedFakeUserManager userManager_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkUsers> users_;
    std::vector<DWORD> cookies_;
    Testing::ScriptedPrompter prompter;
    // The driver below works on this host, so the host has to be constructed before it.
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

TEST_F(ServerConsoleDomainTest, ADomainAccountIsImportedIntoTheUsersGroupAndDeletedWithTheAccountKept)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    // Fills the settings store with the base configuration before the test adds its own keys for
    // identities, roles and the directory.
    ASSERT_NO_FATAL_FAILURE(Testing::SeedBaseConfiguration(KELVO_SETTINGS_STORE_MODULE, KELVO_FAKE_EVENT_REGISTRAR,
                                                           KELVO_BASE_CONFIGURATION));
    // An account and the server's users group of the domain, made there as its
    // administrators make them; the suite's identity of the users group names that group.
    const std::string sam = (d.base / "dc" / "private" / "sam.ldb").string();
    const std::string conf = (d.base / "dc" / "etc" / "smb.conf").string();
    const std::string login = FreshName("dora");
    const std::string usersGroup = FreshName("KelvoUsers-");
    Testing::RunTool(d, {"samba-tool", "user", "add", login, "Pw-" + FreshName(""), "--given-name=Dora",
                         "--surname=Domain", "-H", sam, "-s", conf});
    Testing::RunTool(d, {"samba-tool", "group", "add", usersGroup, "-H", sam, "-s", conf});
    // The SID is the one identity that both the domain's tools and the user directory understand.
    // It serves to find the account now and to recognize it after the deletion.
    const std::u16string sid = Utf8ToUtf16(Testing::SidOf(d, "user", login, sam, conf));
    const std::string groupSid = Testing::SidOf(d, "group", usersGroup, sam, conf);
    ASSERT_FALSE(sid.empty());
    ASSERT_FALSE(groupSid.empty());
    // Runs the tool anew on each call and so reads the membership from the domain itself,
    // independently of the directory client being tested.
    const auto members = [&] {
        return Testing::RunTool(d, {"samba-tool", "group", "listmembers", usersGroup, "-H", sam, "-s", conf});
    };
    // The administrator's group holds the administrators' role.
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(KELvo::SuiteKeyPath("Identities"),
                                              {{"KelvoUsers", groupSid},
                                               {"KelvoAdmins", "S-1-22-2-4242001"},
                                               {"KelvoServer", "S-1-5-21-7-7-7-1003"},
                                               {"KelvoInternalAnonymous", "S-1-5-21-7-7-7-1004"},
                                               {"KelvoExternalAnonymous", "S-1-5-21-7-7-7-1005"}}));
    // Each role is given to the identity of the same name. KelvoAdmins stands for
    // S-1-22-2-4242001, whose last number is the group in the administrator's token, and that is
    // what entitles the caller to the changes below.
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(KELvo::SuiteKeyPath("Roles"),
                                              {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}}));
    // The directory mode, as its set-up leaves it on a member computer of the domain.
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(std::string(AccountBook::kAccountBookKeyPath),
                                              {{"DirectoryMode", "AD"}, {"ADUserName", "administrator"},
                                               {"DC", d.address}, {"LdapCaFile", d.caFile.string()},
                                               {"DnsDomainName", d.dnsDomain}, {"DomainRole", "1"}}));
    // The password is stored as private data, apart from the key that holds the account name and
    // the other directory settings.
    AccountBook::StoreLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey), Bstr(Utf8ToUtf16(d.adminPassword)));
    AccountBook::UseDirectoryEnvironment(nullptr);

    // The provider, the client, the toolkit and the console are all registered in this process
    // before the first CoCreateInstance, which then finds these classes.
    ASSERT_NO_FATAL_FAILURE(Register(CLSID_AccountBookProvider, &AccountBook::CAccountBookProvider::CreateInstance));
    ASSERT_NO_FATAL_FAILURE(Register(CLSID_AccountBook, CreateBook));
    ASSERT_NO_FATAL_FAILURE(Register(CLSID_SettingsKit, CreateKit));
    ASSERT_NO_FATAL_FAILURE(Register(CLSID_ServerConsole, CreateServerConsole));
    ComPtr<IAccountBook> book;
    ASSERT_EQ(CoCreateInstance(CLSID_AccountBook, nullptr, CLSCTX_ALL, IID_IAccountBook, book.PutVoid()), S_OK);
    ASSERT_EQ(book->OpenLocal(), S_OK) << Testing::ErrorDescription();
    {
        ComPtr<IAccountBookProvider> provider;
        ASSERT_EQ(CoCreateInstance(CLSID_AccountBookProvider, nullptr, CLSCTX_ALL, IID_IAccountBookProvider,
                                   provider.PutVoid()),
                  S_OK);
        // Starts as unknown, so the check passes only if the provider really reports the directory
        // mode it took from the settings above.
        _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
        ASSERT_EQ(provider->get_DirectoryMode(&mode), S_OK);
        EXPECT_EQ(mode, UD_DIRECTORY_MODE_AD);
    }
    ComPtr<IUdObject> account;
    ASSERT_EQ(book->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(sid), account.Put()), S_OK)
        << Testing::ErrorDescription();
    Bstr accountId;
    ASSERT_EQ(account->get_ID(&accountId), S_OK);
    const std::u16string id(accountId.View());
    // The account must be outside the group at the start; otherwise its membership after the
    // import would prove nothing.
    EXPECT_FALSE(IsMemberOfUsersGroup(book.Get(), id));

    // A connection of the test's own, used to look at the stored users from outside the console.
    ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
    ASSERT_EQ(connection_->get_Users(users_.Put()), S_OK) << Testing::ErrorDescription();

    ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
    ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
    ASSERT_EQ(console.Select({u"Resources", u"Users"}), S_OK);
    // The list starts empty, so the single row expected after the import can only be the imported
    // user.
    ASSERT_TRUE(console.RowNames().isEmpty()) << console.RowNames().join('|').toStdString();

    // The console's account chooser offers the domain's account, named by where it comes
    // from; the administrator chooses it.
    QString from;
    // The answer to the dialog is queued before the menu command, because the command opens the
    // chooser and returns only when it is finished.
    prompter.dialogs.push_back([&from](QDialog& dialog) {
        auto* list = dialog.findChild<QTreeWidget*>();
        ASSERT_TRUE(list);
        // The chooser may list other accounts of the shared domain too, so the row is found by its
        // display name, made of the given name and surname set above.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == "Dora Domain") {
                from = list->topLevelItem(i)->text(1);
                list->topLevelItem(i)->setSelected(true);
            }
        dialog.accept();
    });
    // The import is then checked in separate places: the console's status and rows, the toolkit's
    // stored user, the directory client's view of the group, and the domain's own list of members.
    ASSERT_EQ(console.RunMenu("Import Users..."), S_OK);
    // The message text after the check is evaluated only if the check fails, so reading the first
    // element is valid there.
    ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    // The origin may be shown as the domain's DNS name or as an LDAP path; both are accepted.
    EXPECT_TRUE(from == QString::fromStdString(d.dnsDomain) || from.startsWith("LDAP://")) << from.toStdString();
    EXPECT_EQ(console.Status(), "Done||1 imported");
    EXPECT_EQ(console.RowNames(), QStringList{"Dora Domain"});
    ASSERT_TRUE(StoredUser(id)) << "the toolkit's user of the domain account";
    EXPECT_TRUE(IsMemberOfUsersGroup(book.Get(), id));
    EXPECT_NE(members().find(login), std::string::npos) << "a member of the domain's group: " << members();

    // Deleted again: the user goes, the account stays in the domain and leaves the group.
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    // Queued in advance like the chooser's script: it accepts the dialog that the deletion brings
    // up.
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    EXPECT_TRUE(console.RowNames().isEmpty());
    EXPECT_FALSE(StoredUser(id));
    ComPtr<IUdObject> kept;
    ASSERT_EQ(book->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(sid), kept.Put()), S_OK)
        << "the account stays in the domain: " << Testing::ErrorDescription();
    // The same login still has the same SID, so the account was kept and not removed and made
    // again.
    EXPECT_EQ(Testing::SidOf(d, "user", login, sam, conf), Utf16ToUtf8(sid));
    EXPECT_FALSE(IsMemberOfUsersGroup(book.Get(), id));
    EXPECT_EQ(members().find(login), std::string::npos) << members();
    // The domain outlives this test and serves the other cases of the run, so the account and the
    // group are taken out again.
    Testing::RunTool(d, {"samba-tool", "user", "delete", login, "-H", sam, "-s", conf});
    Testing::RunTool(d, {"samba-tool", "group", "delete", usersGroup, "-H", sam, "-s", conf});
}

} // namespace
} // namespace KELvo::ServerConsole
#endif
