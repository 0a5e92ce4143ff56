// Two phones made in the console's "SIP phones" node call through users the console imported,
// on the server the run command starts, the console offscreen in the test's process. After the
// stand-alone directory mode is chosen and the accounts alice and bob are made, the console
// imports them and gives them 7201 and 7202 on their General pages; the administrator's own
// step gives what no node of the console edits (as in the users' case), and the media
// service's SIP trunk into the PBX is the administrator's. With the server running, "Create
// Phone Account..." makes one account of a one-line model of the provisioning library's test
// models for each phone (no user, extension 7101 or 7102, the extension as its authentication
// name, password "secret"; the test data's hidden password row shown), and each user's Roaming
// page puts roaming on, "User unavailable", and assigns the terminal of that phone's free
// line. The phones register with those accounts after the Digest challenge; alice dials bob's
// 7202, his phone rings, he answers, each hears the other; Current Calls shows the call and
// its Disconnect ends it on both phones. On SQLite and on PostgreSQL.
#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/Users/ChoosePhoneDialog.h"
#include "Components/Mmc/ServerConsole/Users/RoamingPage.h"
#include "Components/Mmc/ServerConsole/Users/UserPages.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/EventLoopUntil.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

Testing::TestNetwork network;

using namespace Platform;
using namespace Platform::Ui;
using namespace KELvo::ServerConsole;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

// The channels of the media service's trunk into the PBX: the call in from alice's phone and
// the PBX's call out to bob's.
constexpr int kTrunkChannels = 6;

// A phone of the case: its softphone's user (its number the phone's extension and
// authentication name), its MAC, and the console's user of its terminal.
struct CasePhone {
    const Testing::PhoneUser* user;
    const char* mac;
    const char16_t* fullName;
    const char* logonName;
    const char* extension; // the user's, on her General page
};
const CasePhone kPhones[] = {{&Testing::kAlice, "0004f2007101", u"Alice", "alice", "7201"},
                             {&Testing::kBob, "0004f2007102", u"Bob", "bob", "7202"}};

std::string AccountId(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string logonName, id;
    std::getline(in, logonName);
    std::getline(in, id);
    return id;
}

std::string LastMessage(const Testing::ScriptedPrompter& prompter)
{
    return prompter.messages.empty() ? std::string() : prompter.messages.back().text.toStdString();
}

// A value of the generated file: "key=value" on a line of its own.
std::string FileValue(const std::string& text, const std::string& key)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("(^|\n)" + key + "=([^\n]*)")) ? m[2].str() : std::string();
}

// The console in the test's process, as the administrator opens it.
struct Console {
    Console()
    {
        EXPECT_EQ(CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        EXPECT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        EXPECT_EQ(console.Expand({u"Resources"}), S_OK);
    }
    ~Console()
    {
        host.Close();
        CoRevokeClassObject(cookie);
    }
    int RowOf(const QString& name) { return static_cast<int>(console.RowNames().indexOf(name)); }
    // The user's property sheet, from her row of the Users node.
    CPropertySheet* UserSheet(const QString& name)
    {
        EXPECT_EQ(console.Select({u"Resources", u"Users"}), S_OK);
        const int row = RowOf(name);
        EXPECT_GE(row, 0) << console.RowNames().join('|').toStdString();
        if (row < 0 || console.SelectRows({row}) != S_OK) return nullptr;
        return console.OpenProperties(row);
    }

    DWORD cookie = 0;
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

GridEntry* Row(CEditValueDialog& dialog, const std::u16string& name)
{
    for (const GridEntry& entry : dialog.Grid()->Entries())
        if (entry.name == name) return const_cast<GridEntry*>(&entry);
    return nullptr;
}

// "Create Phone Account..." on the SIP phones node: the phone's MAC, one line, its extension
// and authentication name; no user.
void CreatePhoneAccount(Console& c, const CasePhone& phone)
{
    ASSERT_EQ(c.console.Select({u"Resources", u"SIP phones"}), S_OK);
    ASSERT_FALSE(c.console.ShowsMessageView()) << c.console.MessageTitle().toStdString();
    const int before = c.console.ItemCount();
    bool answered = false;
    const std::u16string number = QString::fromStdString(phone.user->number).toStdU16String(),
                        mac = QString::fromLatin1(phone.mac).toStdU16String(),
                        password = QString::fromStdString(phone.user->password).toStdU16String();
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CEditValueDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // One line of the model's two.
        if (GridEntry* lines = Row(*dialog, u"Lines")) lines->AsEnum()->Set(0);
        for (const auto& [name, value] :
             {std::pair{u"MAC", mac}, {u"Extension 1", number}, {u"Name 1", number}, {u"Password 1", password}}) {
            GridEntry* row = Row(*dialog, name);
            if (!row) {
                ADD_FAILURE() << "no row " << QString::fromStdU16String(name).toStdString();
                dialog->reject();
                return;
            }
            row->AsString()->Set(value);
        }
        answered = true;
        dialog->findChild<QPushButton*>("ok")->click();
        // An OK the editor refused leaves it open: the case fails rather than waits.
        if (dialog->isVisible()) dialog->reject();
    });
    ASSERT_EQ(c.console.RunMenu("Create Phone Account..."), S_OK);
    c.console.Settle();
    ASSERT_TRUE(answered);
    ASSERT_EQ(c.console.ItemCount(), before + 1) << LastMessage(c.prompter);
}

// The user's Roaming page: roaming on, "User unavailable", the phone's terminal assigned in
// "Select phone", OK.
void AssignTerminal(Console& c, const CasePhone& phone)
{
    CPropertySheet* sheet = c.UserSheet(QString::fromStdU16String(phone.fullName));
    ASSERT_NE(sheet, nullptr);
    auto* page = sheet->findChild<CUserRoamingPage*>();
    ASSERT_NE(page, nullptr);
    for (int i = 0; i < sheet->PageCount(); ++i)
        if (sheet->Page(i) == page) sheet->SetActivePage(i);
    auto* enable = page->findChild<QCheckBox*>(QString::number(CUserRoamingPage::kEnableId));
    auto* unavailable = page->findChild<QRadioButton*>(QString::number(CUserRoamingPage::kUnavailableId));
    auto* assign = page->findChild<QPushButton*>(QString::number(CUserRoamingPage::kAssignId));
    ASSERT_TRUE(enable && unavailable && assign);
    if (!enable->isChecked()) enable->click();
    ASSERT_TRUE(unavailable->isEnabled());
    if (!unavailable->isChecked()) unavailable->click();
    ASSERT_TRUE(assign->isEnabled());
    QStringList offered;
    bool chosen = false;
    c.prompter.dialogs.push_back([&](QDialog& dialog) {
        auto* list = dialog.findChild<QTreeWidget*>();
        ASSERT_TRUE(list);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            offered << list->topLevelItem(i)->text(0);
            if (list->topLevelItem(i)->text(0) == QString::fromStdString(phone.user->number)) {
                list->setCurrentItem(list->topLevelItem(i));
                list->topLevelItem(i)->setSelected(true);
                chosen = true;
            }
        }
        if (chosen) dialog.accept();
        else dialog.reject();
    });
    assign->click();
    ASSERT_TRUE(chosen) << "the phone's terminal is not offered: " << offered.join('|').toStdString();
    ASSERT_TRUE(sheet->Ok()) << LastMessage(c.prompter);
}

// The media service's SIP trunk into the PBX, as the administrator makes it. A part of its
// own (the program started anew): the console's window has started threads of the test's
// process, so a forked copy of it could hang in the allocator.
KELVO_CHILD_PART(StoreConsolePhonesTrunk) { return Testing::StoreSipTrunk(kTrunkChannels); }

class ServerConsolePhoneCallAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void ServerConsolePhoneCallAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    // No phones and no lines of the fixture's: the console makes the phones, the toolkit the
    // users' lines, the trunk is the administrator's.
    server.SetUserSetUp([] {});
    // The phone models of the installation (KELVODIR, for the console and the server alike).
    KELvo::Tests::ProvisioningInstallation installation;
    std::vector<std::filesystem::path> accountFiles;
    for (const CasePhone& phone : kPhones)
        accountFiles.push_back(Platform::StateDir() / (std::string(phone.logonName) + "-account"));
    server.AddInProcessAdministration([&] {
        ASSERT_NO_FATAL_FAILURE(installation.Install(Root()));
        // The models as the library's tests have them, the line's password shown in the grid
        // (the test data hides it) so that the administrator types it.
        std::string models = KELvo::Tests::ReadFile(KELvo::Tests::DataDir() / "provisioning.xml");
        const std::string hidden = R"(description="Password of line $" visible="false")";
        const std::size_t at = models.find(hidden);
        ASSERT_NE(at, std::string::npos);
        models.replace(at, hidden.size(), R"(description="Password of line $")");
        KELvo::Tests::WriteFile(installation.XmlPath(), models);
        // The user directory works on this computer's own accounts, where two are made.
        const Testing::ProgramRun mode = Testing::RunProgram((kBin / "kelvo-directory-mode").string(), {"standalone"});
        ASSERT_EQ(mode.exitCode, 0) << mode.out << mode.err;
        for (std::size_t i = 0; i < std::size(kPhones); ++i) {
            Testing::ChildProcess made(
                [&](int) { return Testing::StoreAccount(kPhones[i].fullName, kPhones[i].logonName, accountFiles[i]); });
            ASSERT_EQ(made.Join(), 0);
        }
        Console c;
        ASSERT_EQ(c.console.Select({u"Resources", u"Users"}), S_OK);
        c.prompter.dialogs.push_back([](QDialog& dialog) {
            auto* list = dialog.findChild<QTreeWidget*>();
            ASSERT_TRUE(list);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                for (const CasePhone& phone : kPhones)
                    if (list->topLevelItem(i)->text(0) == QString::fromStdU16String(phone.fullName))
                        list->topLevelItem(i)->setSelected(true);
            dialog.accept();
        });
        ASSERT_EQ(c.console.RunMenu("Import Users..."), S_OK);
        ASSERT_TRUE(c.prompter.messages.empty()) << LastMessage(c.prompter);
        ASSERT_EQ(c.console.Status(), "Done||2 imported");
        for (const CasePhone& phone : kPhones) {
            CPropertySheet* sheet = c.UserSheet(QString::fromStdU16String(phone.fullName));
            ASSERT_NE(sheet, nullptr);
            auto* edit = sheet->findChild<QLineEdit*>(QString::number(CUserGeneralPage::kExtensionId));
            ASSERT_NE(edit, nullptr);
            edit->setText(phone.extension);
            ASSERT_TRUE(sheet->Ok()) << LastMessage(c.prompter);
        }
    });
    // What no node of the console edits, as the users' case gives it (its part, in this
    // program).
    server.AddInProcessAdministration([&] {
        Testing::ChildProcess step("StoreWhatTheConsoleLeaves", {AccountId(accountFiles[0]), AccountId(accountFiles[1])});
        ASSERT_EQ(step.Join(), 0) << "the administrator's own step failed at that step";
    });
    server.AddInProcessAdministration([] {
        Testing::ChildProcess trunk("StoreConsolePhonesTrunk", {});
        ASSERT_EQ(trunk.Join(), 0) << "the media service's SIP trunk";
    });
    ASSERT_NO_FATAL_FAILURE(server.Start());

    {
        Console c;
        for (const CasePhone& phone : kPhones) {
            SCOPED_TRACE(phone.user->name);
            ASSERT_NO_FATAL_FAILURE(CreatePhoneAccount(c, phone));
            const std::string file = KELvo::Tests::ReadFile(installation.Devices() / (std::string(phone.mac) + ".cfg"));
            EXPECT_EQ(FileValue(file, "ext1"), phone.user->number) << file;
            EXPECT_EQ(FileValue(file, "auth1"), phone.user->number) << file;
            EXPECT_EQ(FileValue(file, "pass1"), phone.user->password) << file;
        }
        for (const CasePhone& phone : kPhones) {
            SCOPED_TRACE(phone.user->name);
            ASSERT_NO_FATAL_FAILURE(AssignTerminal(c, phone));
        }
        EXPECT_TRUE(c.prompter.messages.empty()) << LastMessage(c.prompter);
    }

    // The phones with their accounts: the extension and "secret".
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();
    // Each registered after the Digest challenge.
    EXPECT_GT(alice.Count("SIP/2.0 401") + alice.Count("SIP/2.0 407"), 0) << alice.Output();
    EXPECT_GT(bob.Count("SIP/2.0 401") + bob.Count("SIP/2.0 407"), 0) << bob.Output();
    {
        Console c;
        ASSERT_EQ(c.console.Select({u"Resources", u"Current Calls"}), S_OK);
        ASSERT_FALSE(c.console.ShowsMessageView()) << c.console.MessageTitle().toStdString() << server.Diagnostics();

        alice.Dial(kPhones[1].extension);
        ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << alice.Output() << server.Diagnostics();
        bob.Answer();
        ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
        ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();
        ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= 2000 && bob.HeardMs() >= 2000; },
                                        std::chrono::seconds(30)))
            << alice.Output() << bob.Output();

        // The call's rows in Current Calls; Disconnect on its connected row ends it.
        int connected = -1;
        ASSERT_TRUE(Testing::EventLoopUntil([&] {
            const auto rows = c.console.Rows();
            for (int i = 0; i < static_cast<int>(rows.size()); ++i)
                if (rows[static_cast<std::size_t>(i)].value(11) == "Connected") connected = i;
            return connected >= 0;
        })) << server.Diagnostics();
        ASSERT_EQ(c.console.SelectRows({connected}), S_OK);
        ASSERT_EQ(c.console.RunMenu("Disconnect", connected), S_OK);
        EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
        EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
        // No row stays connected. (The personal attendant's leg, which answered alice's call
        // before it rang bob's phone, may stay listed as "Disconnected" a while.)
        EXPECT_TRUE(Testing::EventLoopUntil([&] {
            for (const QStringList& row : c.console.Rows())
                if (row.value(11) == "Connected") return false;
            return true;
        })) << [&] {
            std::string left;
            for (const QStringList& row : c.console.Rows()) left += row.join('|').toStdString() + "\n";
            return left;
        }();
        EXPECT_TRUE(c.prompter.messages.empty()) << LastMessage(c.prompter);
    }
    ASSERT_NO_FATAL_FAILURE(Testing::ExpectHeardEachOther(alice, bob));
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    Testing::CloseServerChannels();
    server.ExpectOrderedStop();
}

TEST_F(ServerConsolePhoneCallAcceptanceTest, ConsoleMadePhonesOfImportedUsersCallAndAreDisconnectedOnSqlite) { Run(false); }

TEST_F(ServerConsolePhoneCallAcceptanceTest, ConsoleMadePhonesOfImportedUsersCallAndAreDisconnectedOnPostgresql)
{
    Run(true);
}

} // namespace
