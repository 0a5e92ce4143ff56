// The company's auto attendant greets its callers with a prompt of the server's prompt store
// that the administrator made with the prompt editor, through the server the run command
// starts. The attendant is the acceptance fixture's (the installed scenario, the sales queue
// with carol as its agent), with one difference an administrator makes when the prompts are
// to come from the store: a script state after the answer gives the call's session the prompt
// store's context (a System connection, the attendant's service, English), and the menu
// names its first prompt by the store's address, "mr://<host>/<service>/<item>". Before the
// start, in the test's own process, the administrator opens that item in the item property
// sheet (offscreen), adds English, imports a 44.1 kHz stereo file that sox made from the
// greeting and presses OK. Alice calls the attendant and hears the greeting.
#include "Components/PromptVault/Browser/ItemPropertySheet.h"
#include "Components/PromptVault/Browser/SelectLocaleDialog.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/Wave.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// How long after the answer the greeting may start in alice's recording (as in the fixture's
// own attendant case): a second is far more than the answer and the menu's player take.
constexpr std::size_t kGreetingWithin = 8000;

std::string ItemAddress(std::u16string_view item)
{
    return "mr://localhost/" + Bstr(Testing::kAttendantService).Utf8() + "/" + Bstr(item).Utf8();
}

std::vector<std::int16_t> PromptSamples(const fs::path& file)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(file, audio, error)) << file << ": " << error;
    return audio.Linear();
}

// The installed scenario as the administrator changes it to take its prompts from the store:
// the menu block opens its prompts there (MediaSource), and a script state between the answer
// and the menu gives the session the store's context the menu opens them through. Written
// into `folder`; its path.
fs::path ScenarioWithPromptStore(const fs::path& folder)
{
    nlohmann::json layout = nlohmann::json::parse(std::ifstream(KELVO_ATTENDANT_SCENARIO));
    nlohmann::json& attendant = layout["root"]["properties"]["AutoAttendant"]["properties"];
    nlohmann::json& blocks = attendant["AttendantBlocks"]["properties"];
    nlohmann::json& states = attendant["AttendantStates"]["properties"];
    blocks["Menu"]["properties"]["MediaSource"] = 1;
    const std::string script = "(function () {\n"
                               "  var mr = CreateContext();\n"
                               "  mr.Connection = new ActiveXObject('KELvo.PromptVault').Connect('System');\n"
                               "  mr.ServiceName = '" + Bstr(Testing::kAttendantService).Utf8() + "';\n"
                               "  mr.LanguageID = " + std::to_string(kEnglish) + ";\n"
                               "  Session.MRContext = mr;\n"
                               "  Branch = 0;\n"
                               "})();\n";
    blocks["PromptStore"] = {{"class", ""},
                             {"properties",
                              {{"__ProgID", "KELvo.ServiceBlock.Scripting.1"},
                               {"DisplayName", "The prompt store's context"},
                               {"Language", "JScript"},
                               {"Branches", 1},
                               {"Script", script}}}};
    nlohmann::json state = states["Answer"];
    state["properties"]["ServiceBlock"]["ref"] = "/AutoAttendant/AttendantBlocks/PromptStore";
    nlohmann::json& transitions = state["properties"]["Transitions"]["properties"];
    transitions["0"]["properties"]["NextState"]["ref"] = "/AutoAttendant/AttendantStates/Menu";
    states["PromptStore"] = state;
    states["Answer"]["properties"]["Transitions"]["properties"]["0"]["properties"]["NextState"]["ref"] =
        "/AutoAttendant/AttendantStates/PromptStore";
    const fs::path file = folder / "attendant-prompt-store-scenario.json";
    std::ofstream(file) << layout.dump(2);
    return file;
}

// The attendant with the store's greeting as its menu's first prompt, the fixture's menu
// prompt after it, and the sales queue.
void SetUpTheAttendant(Testing::AcceptanceServer& server, const std::string& greeting, const fs::path& folder)
{
    const fs::path scenario = ScenarioWithPromptStore(folder);
    server.SetAttendant(Testing::kAttendantNumber);
    server.AddAdministration([scenario, greeting] {
        Testing::AttendantSetup setup{.scenario = scenario, .greeting = greeting, .menu = kData / "menu-8k.wav"};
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

class PromptBrowserAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(PromptBrowserAcceptanceTest, AliceHearsTheGreetingImportedThroughTheSheetOnSqlite)
{
    const std::vector<std::int16_t> greeting = PromptSamples(kData / "greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    // The greeting as a desktop tool saves it: 44.1 kHz, stereo.
    const fs::path stereo = Root() / "greeting-44k-stereo.wav";
    const Testing::ProgramRun sox =
        Testing::RunProgram("sox", {(kData / "greeting-8k.wav").string(), "-r", "44100", "-c", "2", stereo.string()});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;

    Testing::AcceptanceServer server(kBin);
    SetUpTheAttendant(server, ItemAddress(kGreetingItem), Root());
    server.AddInProcessAdministration([&] { ImportThroughTheSheet(stereo); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();

    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const double greetingMs = static_cast<double>(greeting.size()) / 8;
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= greetingMs + 1000 + kGreetingWithin / 8.0; },
                                    std::chrono::seconds(30)))
        << alice.HeardMs() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    const std::vector<std::int16_t> heard = alice.HeardSoFar();
    const Testing::PromptMatch match =
        Testing::FindPrompt(std::span(heard).first(std::min(heard.size(), greeting.size() + kGreetingWithin)), greeting);
    std::printf("alice heard the imported greeting: %s\n", match.Text().c_str());
    EXPECT_GE(match.correlation, Testing::kGreetingHeard) << match.Text() << "\n" << server.Diagnostics();

    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    server.ExpectOrderedStop();
}

} // namespace
