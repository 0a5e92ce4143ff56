// The company's auto attendant greets its callers with a prompt the administrator made in
// the prompt store console: offscreen in the test's process, before the server starts, he
// makes a New prompt under "System Prompts" of the attendant's service, opens on its General
// page a 44.1 kHz stereo wave file that sox made from the greeting, names it, and chooses
// Apply and OK. The attendant's menu names the new prompt by the store's address, as the
// prompt editing case does; Alice calls the attendant and hears the greeting.
//
// A second case brings the greeting back from a backup: the console's export wrote it from
// the store, the store lost it, and the administrator imports it again through the import
// wizard, offscreen, before Alice calls.
//
// A third deletes a prompt while the server runs: a prompt player on a line of its own plays
// every prompt of System in the service "AcceptancePrompts", A and B; Alice calls it and hears
// both; the administrator deletes B under "System Prompts" in the console; Alice calls again
// and hears A only.
#include "Components/Mmc/PromptVaultConsole/BackupWizards.h"
#include "Components/Mmc/PromptVaultConsole/GeneralPage.h"
#include "Components/Mmc/PromptVaultConsole/WaveConversion.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/Wave.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/WizardSheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

Testing::TestNetwork network;

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;
using namespace KELvo::PromptVaultConsole;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
const fs::path kData = KELVO_ACCEPTANCE_DATA;
constexpr std::int32_t kEnglish = 1033;

std::vector<std::int16_t> PromptSamples(const fs::path& file)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(file, audio, error)) << file << ": " << error;
    return audio.Linear();
}

ComPtr<KELvo::IPromptVault> ServersPromptStore()
{
    ComPtr<KELvo::IPromptVault> vault;
    EXPECT_EQ(Platform::CoCreateInstance(KELvo::CLSID_PromptVault, nullptr, Platform::CLSCTX_ALL, KELvo::IID_IPromptVault,
                                         vault.PutVoid()),
              Platform::S_OK)
        << Testing::ErrorDescription();
    return vault;
}

// The item name of System's prompt of the attendant's service shown as `shown`; empty when none.
std::u16string ItemShownAs(std::u16string_view shown)
{
    const ComPtr<KELvo::IPromptVault> vault = ServersPromptStore();
    ComPtr<KELvo::IMRConnection> connection;
    ComPtr<KELvo::IEnumMRItem> versions;
    if (!vault || vault->Connect(Bstr(u"System"), connection.Put()) != Platform::S_OK ||
        Platform::FAILED(connection->EnumerateItems(Bstr(Testing::kAttendantService), Bstr(u"%"), -1, versions.Put())))
        return {};
    for (;;) {
        ComPtr<KELvo::IMRItem> version;
        std::uint32_t fetched = 0;
        if (versions->Next(1, version.Put(), &fetched) != Platform::S_OK || fetched == 0) return {};
        Bstr name, display;
        version->get_Name(&name);
        version->get_DisplayName(&display);
        if (display.View() == shown) return std::u16string(name.View());
    }
}

// The administrator's steps in the console, on a store whose attendant service has one
// prompt of System already, so that "System Prompts" is listed under it.
void MakeTheGreetingInTheConsole(const fs::path& source, std::u16string& item)
{
    const ComPtr<KELvo::IPromptVault> vault = ServersPromptStore();
    ASSERT_TRUE(vault);
    ASSERT_EQ(vault->put_DefaultLanguage(Bstr(u"System"), kEnglish), Platform::S_OK);
    // The service as the store lists it, shown by its own name.
    ASSERT_EQ(vault->SetServiceProperties(Bstr(Testing::kAttendantService), -1, Bstr(Testing::kAttendantService), Bstr(u"")),
              Platform::S_OK)
        << Testing::ErrorDescription();
    {
        ComPtr<KELvo::IMRConnection> c;
        ASSERT_EQ(vault->Connect(Bstr(u"System"), c.Put()), Platform::S_OK);
        ComPtr<KELvo::IMRItem> shipped;
        ASSERT_EQ(c->OpenItem(KELvo::MROpenFlag_CanCreate | KELvo::MROpenFlag_CanModifyAll, Bstr(Testing::kAttendantService),
                              Bstr(u"Shipped"), kEnglish, Bstr(u"wav"), shipped.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(shipped->put_DisplayName(Bstr(u"Shipped")), Platform::S_OK);
        shipped = nullptr;
        ASSERT_EQ(c->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    }
    KELvo::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_KELvoPromptVaultConsole,
                                              Platform::MakeClassFactory(CreatePromptVaultConsole,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);
    Testing::ScriptedPrompter prompter;
    prompter.files = {QString::fromStdString(source.string())};
    {
        Platform::Ui::CConsoleHost host;
        host.NewView();
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(CLSID_KELvoPromptVaultConsole), 0);
        const QStringList services = console.Children({u"Zuvud Uzodaruzev", u"Services"});
        QString service;
        for (const QString& s : services)
            if (console.Children({u"Zuvud Uzodaruzev", u"Services", s.toStdU16String()}).contains("System Prompts") &&
                (s == QString::fromStdU16String(Testing::kAttendantService) || service.isEmpty()))
                service = s;
        ASSERT_FALSE(service.isEmpty()) << services.join(", ").toStdString();
        ASSERT_EQ(console.Select({u"Zuvud Uzodaruzev", u"Services", service.toStdU16String(), u"System Prompts"}),
                  Platform::S_OK);
        ASSERT_EQ(console.RunMenu("New prompt..."), Platform::S_OK);
        Testing::ConsoleDriver::Settle();
        Platform::Ui::CPropertySheet* sheet = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<Platform::Ui::CPropertySheet*>(w); s && s->isVisible()) sheet = s;
        ASSERT_NE(sheet, nullptr);
        auto* page = dynamic_cast<CPageGeneral*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->IsValid());
        page->NameEdit()->setText(QStringLiteral("Welcome"));
        page->NameEdit()->textEdited(QStringLiteral("Welcome"));
        page->RunCommand(kCmdOpen);
        ASSERT_TRUE(sheet->Apply());
        ASSERT_TRUE(sheet->Ok());
        Testing::ConsoleDriver::Settle();
        EXPECT_TRUE(console.RowNames().contains("Welcome"));
        host.Close();
    }
    Platform::CoRevokeClassObject(cookie);
    for (const Testing::ShownMessage& m : prompter.messages) ADD_FAILURE() << m.text.toStdString();
    item = ItemShownAs(u"Welcome");
    ASSERT_FALSE(item.empty());
}

// The greeting in the store as System's "Welcome" of the attendant's service, exported by
// the console into a backup and then deleted from the store; the backup's folder.
fs::path ExportAndForgetTheGreeting(const fs::path& greeting, const fs::path& backup)
{
    const ComPtr<KELvo::IPromptVault> vault = ServersPromptStore();
    EXPECT_TRUE(vault);
    if (!vault) return {};
    EXPECT_EQ(vault->put_DefaultLanguage(Bstr(u"System"), kEnglish), Platform::S_OK);
    EXPECT_EQ(vault->SetServiceProperties(Bstr(Testing::kAttendantService), -1, Bstr(Testing::kAttendantService), Bstr(u"")),
              Platform::S_OK);
    {
        ComPtr<KELvo::IMRConnection> c;
        EXPECT_EQ(vault->Connect(Bstr(u"System"), c.Put()), Platform::S_OK);
        ComPtr<KELvo::IMRItem> item;
        EXPECT_EQ(c->OpenItem(KELvo::MROpenFlag_CanCreate | KELvo::MROpenFlag_CanModifyAll, Bstr(Testing::kAttendantService),
                              Bstr(u"Welcome"), kEnglish, Bstr(u"wav"), item.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        if (!item) return {};
        EXPECT_EQ(item->put_DisplayName(Bstr(u"Welcome")), Platform::S_OK);
        Bstr file;
        EXPECT_EQ(item->get_FileName(&file), Platform::S_OK);
        EXPECT_EQ(ConvertToPromptFormat(greeting, file.Utf8()), 0);
        item = nullptr;
        EXPECT_EQ(c->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    }
    fs::create_directories(backup);
    CPagePrompter prompter(nullptr);
    EXPECT_TRUE(ExportRun(prompter).Run(backup.string(), {{"System", "System Prompts", "SystemAttendant0",
                                                           "SystemAttendant0", "Welcome", kEnglish}}));
    ComPtr<KELvo::IMRConnection> c;
    EXPECT_EQ(vault->Connect(Bstr(u"System"), c.Put()), Platform::S_OK);
    EXPECT_EQ(c->DeleteItem(Bstr(Testing::kAttendantService), Bstr(u"Welcome"), kEnglish, Platform::VARIANT_TRUE),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(c->Commit(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_TRUE(ItemShownAs(u"Welcome").empty()) << "the store has lost the greeting";
    return backup;
}

// The administrator's steps in the import wizard, from the root of the console.
void ImportTheGreetingInTheConsole(const fs::path& greeting, const fs::path& backup, std::u16string& item)
{
    Testing::ScriptedPrompter prompter;
    // The substitution page asks the locator for the users; the greeting is System's, which
    // needs none, and an in-memory locator keeps the test's process from starting the
    // server's object broker before the server does.
    Testing::FakeLocator locator;
    ASSERT_FALSE(ExportAndForgetTheGreeting(greeting, backup).empty());
    ASSERT_TRUE(WriteConsoleSetting("LastExportFolder", backup.string()));
    KELvo::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_KELvoPromptVaultConsole,
                                              Platform::MakeClassFactory(CreatePromptVaultConsole,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);
    bool imported = false;
    prompter.dialogs.push_back([&](QDialog& dialog) {
        auto& wizard = static_cast<Platform::Ui::CWizardSheet&>(dialog);
        wizard.next(); // the source: the last export's folder
        wizard.next();
        auto* items = dynamic_cast<CPageImportChooseItems*>(wizard.ActivePage());
        ASSERT_NE(items, nullptr);
        items->Tree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        wizard.next();
        auto* languages = dynamic_cast<CPageLanguages*>(wizard.ActivePage());
        ASSERT_NE(languages, nullptr);
        ASSERT_EQ(languages->List()->topLevelItemCount(), 1);
        languages->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        wizard.next();
        wizard.next(); // System needs no substitute
        auto* finish = dynamic_cast<CPageImportFinish*>(wizard.ActivePage());
        ASSERT_NE(finish, nullptr);
        wizard.next();
        imported = finish->Done();
        wizard.accept();
    });
    {
        Platform::Ui::CConsoleHost host;
        host.NewView();
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(CLSID_KELvoPromptVaultConsole), 0);
        ASSERT_EQ(console.Select({u"Zuvud Uzodaruzev"}), Platform::S_OK);
        ASSERT_EQ(console.RunMenu("Import prompts..."), Platform::S_OK);
        host.Close();
    }
    Platform::CoRevokeClassObject(cookie);
    EXPECT_TRUE(imported);
    for (const Testing::ShownMessage& m : prompter.messages) ADD_FAILURE() << m.text.toStdString();
    item = ItemShownAs(u"Welcome");
    ASSERT_FALSE(item.empty());
}

// The prompt player's service in the store, its line's number (clear of the users', the
// attendant's and the connector's), and its two prompts of System: A the greeting, B the menu
// prompt, which stays far under kGreetingHeard against A.
constexpr char16_t kPlayerService[] = u"AcceptancePrompts";
const std::string kPlayerNumber = "7110";
struct PlayedPrompt {
    const char16_t* name;
    const char* file;
};
const PlayedPrompt kPromptA{u"Prompt A", "greeting-8k.wav"};
const PlayedPrompt kPromptB{u"Prompt B", "menu-8k.wav"};

// System's prompts A and B in the player's service, written through the store as the
// prompts the service was installed with.
void StoreThePlayersPrompts()
{
    // Should the store ask who a user is, an in-memory locator answers, so that the test's
    // process starts no object broker of its own.
    Testing::FakeLocator locator;
    const ComPtr<KELvo::IPromptVault> vault = ServersPromptStore();
    ASSERT_TRUE(vault);
    ASSERT_EQ(vault->put_DefaultLanguage(Bstr(u"System"), kEnglish), Platform::S_OK);
    ComPtr<KELvo::IMRConnection> c;
    ASSERT_EQ(vault->Connect(Bstr(u"System"), c.Put()), Platform::S_OK);
    for (const PlayedPrompt& prompt : {kPromptA, kPromptB}) {
        ComPtr<KELvo::IMRItem> item;
        ASSERT_EQ(c->OpenItem(KELvo::MROpenFlag_CanCreate | KELvo::MROpenFlag_CanModifyAll, Bstr(kPlayerService),
                              Bstr(prompt.name), kEnglish, Bstr(u"wav"), item.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(item->put_DisplayName(Bstr(prompt.name)), Platform::S_OK);
        Bstr file;
        ASSERT_EQ(item->get_FileName(&file), Platform::S_OK);
        ASSERT_EQ(ConvertToPromptFormat(kData / prompt.file, file.Utf8()), 0);
    }
    ASSERT_EQ(c->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    c = nullptr;
    // The service as the store lists it, shown by its own name.
    ASSERT_EQ(vault->SetServiceProperties(Bstr(kPlayerService), -1, Bstr(kPlayerService), Bstr(u"")), Platform::S_OK)
        << Testing::ErrorDescription();
}

// The administrator deletes B in the console: the service's "System Prompts", B's row, Delete,
// Yes.
void DeletePromptBInTheConsole()
{
    // The console's user nodes ask the locator who users are: an in-memory one, so that the
    // test's process starts no object broker of its own while the server runs.
    Testing::FakeLocator locator;
    Testing::ScriptedPrompter prompter;
    prompter.answers = {Platform::Ui::MessageAnswer::Yes};
    KELvo::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_KELvoPromptVaultConsole,
                                              Platform::MakeClassFactory(CreatePromptVaultConsole,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);
    {
        Platform::Ui::CConsoleHost host;
        host.NewView();
        Testing::ConsoleDriver console(host);
        EXPECT_GE(console.AddSnapin(CLSID_KELvoPromptVaultConsole), 0);
        const Testing::ConsoleDriver::Path prompts{u"Zuvud Uzodaruzev", u"Services", kPlayerService, u"System Prompts"};
        EXPECT_EQ(console.Select(prompts), Platform::S_OK)
            << console.Children({u"Zuvud Uzodaruzev", u"Services"}).join(", ").toStdString();
        const QStringList rows = console.RowNames();
        const int row = static_cast<int>(rows.indexOf(QString::fromStdU16String(kPromptB.name)));
        EXPECT_GE(row, 0) << rows.join(", ").toStdString();
        if (row >= 0) {
            EXPECT_EQ(console.SelectRows({row}), Platform::S_OK);
            EXPECT_EQ(console.Verb(Platform::Ui::MMC_VERB_DELETE, row), Platform::S_OK);
            Testing::ConsoleDriver::Settle();
            EXPECT_EQ(console.RowNames(), QStringList{QString::fromStdU16String(kPromptA.name)});
        }
        host.Close();
    }
    Platform::CoRevokeClassObject(cookie);
    EXPECT_EQ(prompter.messages.size(), 1u) << "the question before the deletion";
    for (std::size_t i = 1; i < prompter.messages.size(); ++i) ADD_FAILURE() << prompter.messages[i].text.toStdString();
}

// Alice calls the prompt player and listens to A, B and A again (the player goes round the
// service's prompts from the first, or on from the last call's); how well what she heard
// holds each prompt.
void AliceCallsThePlayer(Testing::AcceptanceServer& server, Testing::PromptMatch& a, Testing::PromptMatch& b)
{
    const std::vector<std::int16_t> promptA = PromptSamples(kData / kPromptA.file);
    const std::vector<std::int16_t> promptB = PromptSamples(kData / kPromptB.file);
    ASSERT_FALSE(promptA.empty());
    ASSERT_FALSE(promptB.empty());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    alice.Dial(kPlayerNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const double roundMs = static_cast<double>(2 * promptA.size() + promptB.size()) / 8 + 1000;
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= roundMs; }, std::chrono::seconds(40)))
        << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const std::vector<std::int16_t> heard = alice.HeardSoFar();
    a = Testing::FindPrompt(heard, promptA);
    b = Testing::FindPrompt(heard, promptB);
    std::printf("alice heard A: %s; B: %s\n", a.Text().c_str(), b.Text().c_str());
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
}

class PromptConsoleAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(PromptConsoleAcceptanceTest, AliceHearsTheGreetingImportedFromABackupThroughTheImportWizardOnSqlite)
{
    std::u16string item;
    Testing::AcceptanceServer server(kBin);
    const fs::path scenario = Testing::ScenarioWithPromptStore(KELVO_ATTENDANT_SCENARIO, Root(), kEnglish);
    server.UseSuiteUsers();
    server.AddAdministration([scenario, &item] {
        Testing::AttendantSetup setup{
            .scenario = scenario, .greeting = Testing::PromptStoreAddress(item), .menu = kData / "menu-8k.wav"};
        if (const int failed = Testing::StoreSalesQueue({Testing::kCarol.name}, setup.queueId)) return failed;
        return Testing::StoreAutoAttendant(setup);
    });
    const fs::path backup = Root() / "backup";
    server.AddInProcessAdministration([&] { ImportTheGreetingInTheConsole(kData / "greeting-8k.wav", backup, item); });
    ASSERT_NO_FATAL_FAILURE(server.Start());

    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const std::optional<Testing::PromptMatch> heard = Testing::HeardGreeting(alice, greeting);
    ASSERT_TRUE(heard) << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    std::printf("alice heard the imported prompt: %s\n", heard->Text().c_str());
    EXPECT_GE(heard->correlation, Testing::kGreetingHeard) << heard->Text() << "\n" << server.Diagnostics();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    server.ExpectOrderedStop();
}

TEST_F(PromptConsoleAcceptanceTest, AliceHearsTheGreetingMadeAsANewPromptInTheConsoleOnSqlite)
{
    const fs::path stereo = Root() / "greeting-44k-stereo.wav";
    const Testing::ProgramRun sox =
        Testing::RunProgram("sox", {(kData / "greeting-8k.wav").string(), "-r", "44100", "-c", "2", stereo.string()});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;

    std::u16string item;
    Testing::AcceptanceServer server(kBin);
    const fs::path scenario = Testing::ScenarioWithPromptStore(KELVO_ATTENDANT_SCENARIO, Root(), kEnglish);
    server.UseSuiteUsers();
    server.AddAdministration([scenario, &item] {
        Testing::AttendantSetup setup{
            .scenario = scenario, .greeting = Testing::PromptStoreAddress(item), .menu = kData / "menu-8k.wav"};
        if (const int failed = Testing::StoreSalesQueue({Testing::kCarol.name}, setup.queueId)) return failed;
        return Testing::StoreAutoAttendant(setup);
    });
    server.AddInProcessAdministration([&] { MakeTheGreetingInTheConsole(stereo, item); });
    ASSERT_NO_FATAL_FAILURE(server.Start());

    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const std::optional<Testing::PromptMatch> heard = Testing::HeardGreeting(alice, greeting);
    ASSERT_TRUE(heard) << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    std::printf("alice heard the console's new prompt: %s\n", heard->Text().c_str());
    EXPECT_GE(heard->correlation, Testing::kGreetingHeard) << heard->Text() << "\n" << server.Diagnostics();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    server.ExpectOrderedStop();
}

TEST_F(PromptConsoleAcceptanceTest, APromptDeletedInTheConsoleIsNoLongerPlayedToAliceOnSqlite)
{
    Testing::AcceptanceServer server(kBin);
    server.UseSuiteUsers();
    server.AddInProcessAdministration([] { StoreThePlayersPrompts(); });
    server.AddAdministration([] { return Testing::StorePromptPlayer(kPlayerService, kPlayerNumber); });
    ASSERT_NO_FATAL_FAILURE(server.Start());

    Testing::PromptMatch a, b;
    ASSERT_NO_FATAL_FAILURE(AliceCallsThePlayer(server, a, b));
    EXPECT_GE(a.correlation, Testing::kGreetingHeard) << a.Text() << "\n" << server.Diagnostics();
    EXPECT_GE(b.correlation, Testing::kGreetingHeard) << b.Text() << "\n" << server.Diagnostics();

    ASSERT_NO_FATAL_FAILURE(DeletePromptBInTheConsole());

    ASSERT_NO_FATAL_FAILURE(AliceCallsThePlayer(server, a, b));
    EXPECT_GE(a.correlation, Testing::kGreetingHeard) << a.Text() << "\n" << server.Diagnostics();
    EXPECT_LT(b.correlation, Testing::kGreetingHeard) << "B is still played: " << b.Text();
    server.ExpectOrderedStop();
}

} // namespace
