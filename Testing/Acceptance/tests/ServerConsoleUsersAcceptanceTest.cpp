// The console's Users node on the server the run command starts, offscreen in the test's own
// process: after the stand-alone directory mode is chosen and two accounts of the computer
// are made, the console imports them before the server starts and gives them 7201 and 7202
// on their General pages; the administrator's own step gives what no node of the console
// edits (the attendant, the blocks of the services every new user's lines run and each
// new phone set's dial assistant). Once the server runs, its locator, from the test's
// process across to the server's, finds both users by number and by logon name; a number
// changed on General and a user deleted reach it, and the deleted user's account stays in
// the directory, out of the users group. On SQLite and on PostgreSQL.
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/Users/UserPages.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ChildProcess.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

Testing::TestNetwork network;

using namespace Platform;
using namespace Platform::Ui;
using namespace KELvo::ServerConsole;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;
const std::filesystem::path kData = KELVO_ACCEPTANCE_DATA;

// An account as StoreAccount wrote it: the locator's logon name, then the account's id.
struct MadeAccount {
    std::string logonName, id;
};
MadeAccount ReadAccount(const std::filesystem::path& file)
{
    std::ifstream in(file);
    MadeAccount made;
    std::getline(in, made.logonName);
    std::getline(in, made.id);
    return made;
}

// The console's Users node in the test's process, as the administrator opens it.
struct UsersConsole {
    UsersConsole()
    {
        EXPECT_EQ(CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
    }
    ~UsersConsole()
    {
        host.Close();
        CoRevokeClassObject(cookie);
    }
    void Open()
    {
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        ASSERT_EQ(console.Select({u"Resources", u"Users"}), S_OK);
    }
    int RowOf(const QString& name) { return static_cast<int>(console.RowNames().indexOf(name)); }
    // The accounts of these names chosen in the console's account chooser when it opens next;
    // the names it offered are kept.
    void ChooseAccounts(QStringList names)
    {
        prompter.dialogs.push_back([this, names](QDialog& dialog) {
            auto* list = dialog.findChild<QTreeWidget*>();
            ASSERT_TRUE(list);
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                offered << list->topLevelItem(i)->text(0);
                if (names.contains(list->topLevelItem(i)->text(0))) list->topLevelItem(i)->setSelected(true);
            }
            dialog.accept();
        });
    }
    QStringList offered;
    // The General page of the user's row, its extension set and the sheet closed with OK.
    void SetExtension(const QString& name, const QString& extension)
    {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << console.RowNames().join('|').toStdString();
        ASSERT_EQ(console.SelectRows({row}), S_OK);
        CPropertySheet* sheet = console.OpenProperties(row);
        ASSERT_NE(sheet, nullptr);
        auto* edit = sheet->findChild<QLineEdit*>(QString::number(CUserGeneralPage::kExtensionId));
        ASSERT_NE(edit, nullptr);
        edit->setText(extension);
        ASSERT_TRUE(sheet->Ok()) << (prompter.messages.empty() ? "" : prompter.messages.back().text.toStdString());
    }

    DWORD cookie = 0;
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

// What the administrator gives the new users beside the console: the company's attendant at
// its number, its block for the services every new user's personal attendant and settings
// line run (the "Default" profile's), and each new user's phone set dialling out through it.
// Run as a part of its own (the program started anew): the console's window has started
// threads of the test's process, so a forked copy of it could hang in the allocator.
KELVO_CHILD_PART(StoreWhatTheConsoleLeaves)
{
    const std::vector<std::string>& accountIds = args;
    Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                  .greeting = kData / "greeting-8k.wav",
                                  .menu = kData / "menu-8k.wav"};
    if (const int failed = Testing::StoreAutoAttendant(setup)) return failed;
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
    if (!store) return 110;
    ComPtr<KELvo::IConfigObject> block = Testing::StoreObjectAt(store.Get(), {u"AutoAttendant", u"AttendantScenario"});
    ComPtr<KELvo::ICtkServices> services;
    if (!block || toolkit.connection->get_Services(services.Put()) != S_OK) return 111;
    for (const char16_t* service : {u"PersonalAttendant0", u"PersonalAttendantAdmin0"}) {
        ComPtr<KELvo::ICtkService> made;
        if (services->get_Item(Variant(Bstr(service)), made.Put()) != S_OK || !made ||
            made->put__ServiceBlock(block.Get()) != S_OK)
            return 112;
    }
    ComPtr<KELvo::ICtkUsers> users;
    if (toolkit.connection->get_Users(users.Put()) != S_OK) return 113;
    for (const std::string& id : accountIds) {
        ComPtr<KELvo::ICtkUser> user;
        if (users->get_Item(Variant(Bstr::FromUtf8(id)), user.Put()) != S_OK || !user) return 114;
        ComPtr<KELvo::ICtkUserProxyLine> proxy;
        ComPtr<KELvo::ICtkSwitchboardProxyLine> set;
        if (user->get_ProxyLine(proxy.Put()) == S_OK && proxy &&
            (proxy->get_SwitchboardLine(set.Put()) != S_OK || !set ||
             set->put_DialAssistant(Bstr::FromUtf8(Testing::kAttendantNumber)) != S_OK))
            return 115;
    }
    if (const HRESULT hr = toolkit.connection->CommitTransaction(); hr != S_OK) {
        std::fprintf(stderr, "Commit %08x: %s\n", static_cast<unsigned>(hr), Testing::ErrorDescription().c_str());
        return 116;
    }
    return 0;
}

// The logon name of the locator's owner of a number, and the number of a logon name, from
// the test's process.
ComPtr<KELvo::ILocationManager> Locator()
{
    ComPtr<KELvo::ILocationManager> locator;
    EXPECT_EQ(CoCreateInstance(KELvo::CLSID_LocationManager, nullptr, CLSCTX_ALL, KELvo::IID_ILocationManager,
                               locator.PutVoid()),
              S_OK);
    return locator;
}
std::string OwnerOf(KELvo::ILocationManager* locator, const std::string& number)
{
    ComPtr<KELvo::ILmUserInfo> owner;
    Bstr name;
    if (FAILED(locator->get_OwnerInfoByNumber(Bstr::FromUtf8(number), owner.Put())) || !owner ||
        owner->get_LogonName(&name) != S_OK)
        return {};
    return name.Utf8();
}
std::string NumberOfLogon(KELvo::ILocationManager* locator, const std::string& logonName)
{
    ComPtr<KELvo::ILmUserInfo> user;
    Bstr number;
    if (FAILED(locator->get_UserInfoByLogonName(Bstr::FromUtf8(logonName), user.Put())) || !user ||
        user->get_DialableAddress(&number) != S_OK)
        return {};
    return number.Utf8();
}

bool InUsersGroup(const std::string& accountId)
{
    ComPtr<KELvo::IAccountBook> book;
    ComPtr<KELvo::IUdObject> object;
    ComPtr<KELvo::IUdGroup> group;
    VARIANT_BOOL member = VARIANT_FALSE;
    EXPECT_EQ(CoCreateInstance(KELvo::CLSID_AccountBook, nullptr, CLSCTX_ALL, KELvo::IID_IAccountBook, book.PutVoid()),
              S_OK);
    if (!book || book->OpenLocal() != S_OK ||
        book->GetObject(KELvo::UD_OBJECT_TYPE_GROUP, KELvo::UD_ID_TYPE_WKNAME, Bstr(u"KelvoUsers"), object.Put()) != S_OK ||
        !object || object->QueryInterface(KELvo::IID_IUdGroup, group.PutVoid()) != S_OK ||
        group->IsMember(Bstr::FromUtf8(accountId), &member) != S_OK)
        ADD_FAILURE() << "the users group cannot be read: " << Testing::ErrorDescription();
    return member != VARIANT_FALSE;
}

bool AccountExists(const std::string& accountId)
{
    ComPtr<KELvo::IAccountBook> book;
    ComPtr<KELvo::IUdObject> account;
    return CoCreateInstance(KELvo::CLSID_AccountBook, nullptr, CLSCTX_ALL, KELvo::IID_IAccountBook, book.PutVoid()) == S_OK &&
           book->OpenLocal() == S_OK &&
           book->GetObject(KELvo::UD_OBJECT_TYPE_USER, KELvo::UD_ID_TYPE_ID, Bstr::FromUtf8(accountId), account.Put()) == S_OK &&
           account;
}

class ServerConsoleUsersAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void ServerConsoleUsersAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    server.SetAttendant(Testing::kAttendantNumber);
    const std::filesystem::path doraFile = Platform::StateDir() / "dora-account";
    const std::filesystem::path evanFile = Platform::StateDir() / "evan-account";
    server.AddInProcessAdministration([&] {
        // The user directory works on this computer's own accounts, where two are made.
        const Testing::ProgramRun mode = Testing::RunProgram((kBin / "kelvo-directory-mode").string(), {"standalone"});
        ASSERT_EQ(mode.exitCode, 0) << mode.out << mode.err;
        Testing::ChildProcess dora([&](int) { return Testing::StoreAccount(u"Dora Desk", "dora", doraFile); });
        ASSERT_EQ(dora.Join(), 0);
        Testing::ChildProcess evan([&](int) { return Testing::StoreAccount(u"Evan Desk", "evan", evanFile); });
        ASSERT_EQ(evan.Join(), 0);

        UsersConsole users;
        ASSERT_NO_FATAL_FAILURE(users.Open());
        users.ChooseAccounts({"Dora Desk", "Evan Desk"});
        ASSERT_EQ(users.console.RunMenu("Import Users..."), S_OK);
        ASSERT_TRUE(users.prompter.messages.empty()) << users.prompter.messages[0].text.toStdString();
        ASSERT_EQ(users.console.Status(), "Done||2 imported") << users.offered.join('|').toStdString();
        ASSERT_NO_FATAL_FAILURE(users.SetExtension("Dora Desk", "7201"));
        ASSERT_NO_FATAL_FAILURE(users.SetExtension("Evan Desk", "7202"));
        EXPECT_TRUE(users.prompter.messages.empty()) << users.prompter.messages[0].text.toStdString();
    });
    server.AddInProcessAdministration([&] {
        Testing::ChildProcess step("StoreWhatTheConsoleLeaves", {ReadAccount(doraFile).id, ReadAccount(evanFile).id});
        ASSERT_EQ(step.Join(), 0) << "the administrator's own step failed at that step";
    });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const MadeAccount dora = ReadAccount(doraFile), evan = ReadAccount(evanFile);
    ASSERT_FALSE(dora.id.empty() || evan.id.empty());

    // The running server's locator knows both, by number and by logon name.
    ComPtr<KELvo::ILocationManager> locator = Locator();
    ASSERT_TRUE(locator);
    EXPECT_EQ(OwnerOf(locator.Get(), "7201"), dora.logonName) << server.Diagnostics();
    EXPECT_EQ(OwnerOf(locator.Get(), "7202"), evan.logonName);
    EXPECT_EQ(NumberOfLogon(locator.Get(), dora.logonName), "7201") << dora.logonName;
    EXPECT_EQ(NumberOfLogon(locator.Get(), evan.logonName), "7202") << evan.logonName;
    EXPECT_TRUE(InUsersGroup(evan.id));

    {
        UsersConsole users;
        ASSERT_NO_FATAL_FAILURE(users.Open());
        ASSERT_FALSE(users.console.ShowsMessageView()) << users.console.MessageTitle().toStdString() << server.Diagnostics();
        // Dora's number changed on General reaches the running locator.
        ASSERT_NO_FATAL_FAILURE(users.SetExtension("Dora Desk", "7203"));
        EXPECT_TRUE(Testing::Eventually([&] { return OwnerOf(locator.Get(), "7203") == dora.logonName; }))
            << OwnerOf(locator.Get(), "7203") << server.Diagnostics();
        EXPECT_TRUE(Testing::Eventually([&] { return OwnerOf(locator.Get(), "7201").empty(); }));
        EXPECT_EQ(NumberOfLogon(locator.Get(), dora.logonName), "7203");

        // Evan deleted: the locator loses him; his account stays, out of the users group.
        const int row = users.RowOf("Evan Desk");
        ASSERT_GE(row, 0);
        ASSERT_EQ(users.console.SelectRows({row}), S_OK);
        users.prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
        EXPECT_EQ(users.console.Verb(MMC_VERB_DELETE, row), S_OK);
        EXPECT_TRUE(users.prompter.messages.empty()) << users.prompter.messages[0].text.toStdString();
        EXPECT_FALSE(users.console.RowNames().contains("Evan Desk"));
        EXPECT_TRUE(users.console.RowNames().contains("Dora Desk"));
        EXPECT_TRUE(Testing::Eventually([&] { return OwnerOf(locator.Get(), "7202").empty(); })) << server.Diagnostics();
        EXPECT_TRUE(Testing::Eventually([&] { return NumberOfLogon(locator.Get(), evan.logonName).empty(); }));
        EXPECT_EQ(OwnerOf(locator.Get(), "7203"), dora.logonName);
    }
    EXPECT_TRUE(AccountExists(evan.id)) << "the account stays in the directory";
    EXPECT_FALSE(InUsersGroup(evan.id));
    EXPECT_TRUE(InUsersGroup(dora.id));
    locator = nullptr;
    Testing::CloseServerChannels();
    server.ExpectOrderedStop();
}

TEST_F(ServerConsoleUsersAcceptanceTest, ImportedUsersReachTheRunningLocatorWithTheirNumbersOnSqlite) { Run(false); }

TEST_F(ServerConsoleUsersAcceptanceTest, ImportedUsersReachTheRunningLocatorWithTheirNumbersOnPostgresql) { Run(true); }

} // namespace
