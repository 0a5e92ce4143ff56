// The company's auto attendant greets its callers with a prompt of the server's prompt store
// that the administrator made with the prompt editor or the prompt browser, through the
// server the run command starts. The attendant is the acceptance fixture's (the installed
// scenario, the sales queue with carol as its agent), with one difference an administrator
// makes when the prompts are to come from the store: a script state after the answer gives
// the call's session the prompt store's context (a System connection, the attendant's
// service, English), and the menu names its first prompt by the store's address,
// "mr://<host>/<service>/<item>". Before the start, in the test's own process and offscreen,
// the administrator makes the greeting: in the item property sheet, by importing a 44.1 kHz
// stereo file that sox made from the greeting; or in the prompt browser run on the
// attendant's service, as a new item recorded from ALSA's capture (the file plugin reading
// the greeting) and selected. Alice calls the attendant and hears it; the browser's Delete
// then takes the recorded item out of the store.
#include "Components/PromptVault/Browser/BrowserDialog.h"
#include "Components/PromptVault/Browser/BrowserObject.h"
#include "Components/PromptVault/Browser/ItemListView.h"
#include "Components/PromptVault/Browser/ItemPropertySheet.h"
#include "Components/PromptVault/Browser/SelectLocaleDialog.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/Wave.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

Testing::TestNetwork network;

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
const fs::path kData = KELVO_ACCEPTANCE_DATA;

// The item the attendant greets with, in the attendant's own service.
constexpr char16_t kGreetingItem[] = u"Greeting";
constexpr std::uint16_t kEnglish = 1033;

std::vector<std::int16_t> PromptSamples(const fs::path& file)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(file, audio, error)) << file << ": " << error;
    return audio.Linear();
}

// The attendant with the store's item as its menu's first prompt, the fixture's menu prompt
// after it, and the sales queue. The item is named by the time the further steps run (the
// administrator's in-process steps may name it).
void SetUpTheAttendant(Testing::AcceptanceServer& server, const std::u16string* item, const fs::path& folder)
{
    const fs::path scenario = Testing::ScenarioWithPromptStore(KELVO_ATTENDANT_SCENARIO, folder, kEnglish);
    server.UseSuiteUsers();
    server.AddAdministration([scenario, item] {
        Testing::AttendantSetup setup{.scenario = scenario, .greeting = Testing::PromptStoreAddress(*item), .menu = kData / "menu-8k.wav"};
        if (const int failed = Testing::StoreSalesQueue({Testing::kCarol.name}, setup.queueId)) return failed;
        return Testing::StoreAutoAttendant(setup);
    });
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

// The administrator's prompt editing: the item opened in the sheet, English added, the file
// imported, OK.
void ImportThroughTheSheet(const fs::path& source)
{
    using namespace KELvo::PromptEditing;
    const ComPtr<KELvo::IPromptVault> vault = ServersPromptStore();
    ASSERT_TRUE(vault);
    Testing::ScriptedPrompter prompter;
    prompter.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<SelectLocaleDialog&>(d);
        for (int i = 0; i < dialog.List()->count(); ++i)
            if (dialog.List()->item(i)->data(Qt::UserRole).toInt() == kEnglish) dialog.List()->item(i)->setSelected(true);
        dialog.accept();
    });
    prompter.files = {QString::fromStdString(source.string())};
    CItemPropertySheet sheet(u"System", Testing::kAttendantService, kGreetingItem, vault, 0);
    sheet.show();
    QApplication::processEvents();
    CItemGeneralPage& page = *sheet.GeneralPage();
    page.AddLocale();
    ASSERT_EQ(page.Locales()->topLevelItemCount(), 1);
    page.NameBox()->setText(QStringLiteral("Welcome"));
    page.RunCommand(kOpen);
    for (const Testing::ShownMessage& m : prompter.messages) ADD_FAILURE() << m.text.toStdString();
    ASSERT_TRUE(sheet.Ok());
    ASSERT_TRUE(prompter.messages.empty());
}

// Alice calls the attendant, which greets her with the store's item: she hears the greeting
// in it.
void AliceHearsTheGreeting(Testing::AcceptanceServer& server)
{
    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const std::optional<Testing::PromptMatch> heard = Testing::HeardGreeting(alice, greeting);
    ASSERT_TRUE(heard) << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const Testing::PromptMatch& match = *heard;
    std::printf("alice heard the greeting of the store: %s\n", match.Text().c_str());
    EXPECT_GE(match.correlation, Testing::kGreetingHeard) << match.Text() << "\n" << server.Diagnostics();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
}

// The capture ALSA's default device records from: the greeting as the page records it (8 kHz,
// 8 bits, unsigned), then silence, so that the capture outlasts the recording; the
// configuration's path.
fs::path CaptureTheGreeting(const fs::path& folder)
{
    const fs::path capture = folder / "capture.raw";
    const Testing::ProgramRun sox = Testing::RunProgram(
        "sox", {(kData / "greeting-8k.wav").string(), "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-r", "8000",
                "-c", "1", capture.string(), "pad", "0", "3"});
    EXPECT_EQ(sox.exitCode, 0) << sox.err;
    const fs::path conf = folder / "asound.conf";
    std::ofstream(conf) << "pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \""
                        << (folder / "played.raw").string() << "\" infile \"" << capture.string()
                        << "\" format \"raw\" }\n";
    return conf;
}

// The administrator's prompt browser on the attendant's service: New, in the new item's sheet
// Record until the greeting has been captured, Stop, OK; then Select. The item's name, as
// the browser gives it.
void RecordThroughTheBrowser(KELvo::PromptBrowser::CPromptVaultBrowser& browser, std::u16string& item)
{
    using namespace KELvo::PromptBrowser;
    using namespace KELvo::PromptEditing;
    const std::uint32_t greetingMs = static_cast<std::uint32_t>(PromptSamples(kData / "greeting-8k.wav").size() / 8);
    Testing::ScriptedPrompter prompter;
    prompter.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<BrowserDialog&>(d);
        dialog.List()->NewItem();
        ASSERT_TRUE(dialog.SelectButton()->isEnabled());
        dialog.SelectButton()->click();
    });
    prompter.dialogs.push_back([greetingMs](QDialog& d) {
        auto& sheet = static_cast<CItemPropertySheet&>(d);
        CItemGeneralPage& page = *sheet.GeneralPage();
        page.RunCommand(kRecord);
        ASSERT_TRUE(page.IsRecording());
        ASSERT_TRUE(Testing::Eventually([&] {
            QApplication::processEvents();
            return page.Device().PositionMs() >= greetingMs;
        }, std::chrono::seconds(30))) << page.Device().PositionMs() << " ms recorded";
        page.RunCommand(kStop);
        ASSERT_FALSE(page.IsRecording());
        ASSERT_TRUE(sheet.Ok());
    });
    ASSERT_EQ(browser.put_User(Bstr(u"System")), Platform::S_OK);
    ASSERT_EQ(browser.put_Service(Bstr(Testing::kAttendantService)), Platform::S_OK);
    ASSERT_EQ(browser.put_AllowServiceSelection(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_EQ(browser.put_DefaultLanguage(kEnglish), Platform::S_OK);
    ASSERT_EQ(browser.Invoke(0), Platform::S_OK);
    for (const Testing::ShownMessage& m : prompter.messages) ADD_FAILURE() << m.text.toStdString();
    EXPECT_TRUE(prompter.dialogs.empty()) << "the sheet did not run";
    Bstr name;
    ASSERT_EQ(browser.get_ItemName(&name), Platform::S_OK);
    ASSERT_FALSE(name.View().empty());
    item = name.View();
}

// Whether the store has a version of the item in the attendant's service.
bool Stored(std::u16string_view item)
{
    const ComPtr<KELvo::IPromptVault> vault = ServersPromptStore();
    ComPtr<KELvo::IMRConnection> connection;
    ComPtr<KELvo::IEnumMRItem> versions;
    if (!vault || vault->Connect(Bstr(u"System"), connection.Put()) != Platform::S_OK ||
        Platform::FAILED(connection->EnumerateItems(Bstr(Testing::kAttendantService), Bstr(item), -1, versions.Put())) ||
        !versions)
        return false;
    ComPtr<KELvo::IMRItem> version;
    std::uint32_t fetched = 0;
    return versions->Next(1, version.Put(), &fetched) == Platform::S_OK && fetched == 1;
}

class PromptBrowserAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(PromptBrowserAcceptanceTest, AliceHearsTheGreetingImportedThroughTheSheetOnSqlite)
{
    // The greeting as a desktop tool saves it: 44.1 kHz, stereo.
    const fs::path stereo = Root() / "greeting-44k-stereo.wav";
    const Testing::ProgramRun sox =
        Testing::RunProgram("sox", {(kData / "greeting-8k.wav").string(), "-r", "44100", "-c", "2", stereo.string()});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;

    const std::u16string item = kGreetingItem;
    Testing::AcceptanceServer server(kBin);
    SetUpTheAttendant(server, &item, Root());
    server.AddInProcessAdministration([&] { ImportThroughTheSheet(stereo); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    ASSERT_NO_FATAL_FAILURE(AliceHearsTheGreeting(server));
    server.ExpectOrderedStop();
}

TEST_F(PromptBrowserAcceptanceTest, AliceHearsTheGreetingRecordedThroughTheBrowserOnSqlite)
{
    const Testing::ScopedEnv alsa("ALSA_CONFIG_PATH", CaptureTheGreeting(Root()).string());
    KELvo::PromptBrowser::SetDialogRunner(KELvo::PromptBrowser::RunBrowserDialog);
    const ComPtr<KELvo::PromptBrowser::CPromptVaultBrowser> browser = KELvo::PromptBrowser::CPromptVaultBrowser::Make();
    std::u16string item;
    Testing::AcceptanceServer server(kBin);
    SetUpTheAttendant(server, &item, Root());
    server.AddInProcessAdministration([&] { RecordThroughTheBrowser(*browser, item); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    ASSERT_TRUE(Stored(item));
    ASSERT_NO_FATAL_FAILURE(AliceHearsTheGreeting(server));

    EXPECT_EQ(browser->Delete(), Platform::S_OK);
    EXPECT_FALSE(Stored(item)) << "the deleted item is still in the store";
    KELvo::PromptBrowser::SetDialogRunner(nullptr);
    server.ExpectOrderedStop();
}

} // namespace
