// The scenario editor on the server the run command starts, as an administrator uses it: the
// numbering scheme is given a system attendant range from 7300 through the configuration
// toolkit; the console, offscreen, adds the editor's snap-in (the kind wizard's system kind),
// creates a scenario (its line takes 7300), names it "Front desk" on its General page with
// auto-answer on, makes it the primary auto-attendant, saves and keeps the console document.
// Alice's call comes in on the media service's SIP trunk, whose lines now hand their calls to
// the scenario's line: the scenario answers it and ends it with its first action, a
// disconnect, and the call log names the scenario's line. The document reopens with the same
// kind and scenario. On SQLite and on a throw-away PostgreSQL cluster. The program runs on a
// network of its own, each case in a process of its own, as root.
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

Testing::TestNetwork network;

using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

constexpr char16_t kRangeBegin[] = u"7300";
constexpr char16_t kRangeEnd[] = u"7399";
const std::string kFrontDeskNumber = "7300";

// The media service's trunk into the PBX: alice's call takes one channel.
constexpr int kTrunkChannels = 2;

std::filesystem::path DocumentPath() { return Platform::StateDir() / "front-desk.kcd"; }
std::filesystem::path ScenarioLinePath() { return Platform::StateDir() / "front-desk-line"; }

// The numbering scheme's system attendant addresses, through the toolkit: 7300-7399 in place
// of the base configuration's range. 0 when committed, else the step that failed.
int StoreAttendantRange()
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    ComPtr<KELvo::ICtkNumberingScheme> scheme;
    ComPtr<KELvo::ICtkLineAddressRanges> ranges;
    if (toolkit.connection->get_NumberingScheme(scheme.Put()) != S_OK ||
        scheme->get_LineAddressRanges(Bstr(u"SystemAttendant"), ranges.Put()) != S_OK || !ranges)
        return 10;
    std::int32_t count = 0;
    if (ranges->get_Count(&count) != S_OK) return 11;
    while (count-- > 0)
        if (ranges->Remove(Platform::Variant(std::int32_t{0})) != S_OK) return 12;
    ComPtr<KELvo::ICtkLineAddressRange> range;
    if (const Platform::HRESULT hr = ranges->AddNew(Bstr(kRangeBegin), Bstr(kRangeEnd), Bstr(u"Front desk"), 0, range.Put());
        hr != S_OK) {
        std::fprintf(stderr, "AddNew: 0x%08X\n", static_cast<unsigned>(hr));
        return 13;
    }
    return toolkit.connection->CommitTransaction() == S_OK ? 0 : 14;
}

// The console's application, offscreen, made only in the administration step's own process.
struct OffscreenConsoleApplication {
    // Drawn offscreen: set before the application is made, which the members' order keeps.
    int argc = (::setenv("QT_QPA_PLATFORM", "offscreen", 1), 1);
    char name[16] = "kelvo-console";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// The editor installed as an administrator installs it: its module and the state modules its
// scenarios' actions are made of.
bool RegisterEditor()
{
    for (const char* module : {KELVO_SCENARIO_EDITOR_MODULE, KELVO_FLOWSTEP_MODULE, KELVO_FLOWSTEP_UNKNOWN_MODULE})
        if (Platform::RegisterModule(module) != S_OK) return false;
    return true;
}

// Reports a failed check of the console step with what the console shows.
int Failed(int step, Testing::ConsoleDriver& console, const Testing::ScriptedPrompter& prompter)
{
    std::fprintf(stderr, "console step %d failed; status \"%s\"; rows:", step, console.Status().toUtf8().constData());
    for (const QStringList& row : console.Rows()) std::fprintf(stderr, " [%s]", row.join(u'|').toUtf8().constData());
    for (const auto& message : prompter.messages) std::fprintf(stderr, "\nmessage: %s", message.text.toUtf8().constData());
    std::fprintf(stderr, "\n");
    return step;
}

const char16_t kListName[] = u"System Auto-Attendants";

// The administrator's console session: 0 when the scenario is made, named, primary and saved
// and the document kept, else the step that failed.
int BuildTheFrontDesk()
{
    OffscreenConsoleApplication application;
    if (!RegisterEditor()) return 20;
    Testing::ScriptedPrompter prompter;
    bool kindChosen = false;
    prompter.dialogs.push_back([&kindChosen](QDialog& wizard) {
        if (auto* system = wizard.findChild<QRadioButton*>(QStringLiteral("225"))) {
            system->click();
            kindChosen = true;
        }
        wizard.accept();
    });
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console(host);
    if (console.AddSnapin(KELvo::ScenarioEditor::CLSID_ScenarioEditor) != 0 || !kindChosen)
        return Failed(21, console, prompter);
    if (console.Children({}) != QStringList{"System Auto-Attendant Scenarios"}) return Failed(22, console, prompter);
    if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Select({kListName}) != S_OK)
        return Failed(23, console, prompter);
    const QStringList before = console.RowNames();
    if (console.RunMenu(QStringLiteral("New Auto-Attendant...")) != S_OK) return Failed(24, console, prompter);
    const QStringList after = console.RowNames();
    int row = -1;
    for (int i = 0; i < after.size(); ++i)
        if (!before.contains(after[i])) row = i;
    if (after.size() != before.size() + 1 || row < 0) return Failed(25, console, prompter);
    if (!console.Rows()[row].contains(QString::fromStdString(kFrontDeskNumber))) return Failed(26, console, prompter);

    if (console.SelectRows({row}) != S_OK) return Failed(27, console, prompter);
    Platform::Ui::CPropertySheet* sheet = console.OpenProperties(row);
    if (!sheet || !sheet->Page(0)) return Failed(28, console, prompter);
    auto* name = sheet->Page(0)->findChild<QLineEdit*>(QStringLiteral("201"));
    auto* autoAnswer = sheet->Page(0)->findChild<QCheckBox*>(QStringLiteral("224"));
    if (!name || !autoAnswer || !autoAnswer->isEnabled()) return Failed(29, console, prompter);
    name->setText(QStringLiteral("Front desk"));
    autoAnswer->setChecked(true);
    if (!sheet->Apply()) return Failed(30, console, prompter);
    sheet->close();
    Testing::ConsoleDriver::Settle();

    row = console.RowNames().indexOf(QStringLiteral("Front desk"));
    if (row < 0) return Failed(31, console, prompter);
    if (console.SelectRows({row}) != S_OK || console.RunMenu(QStringLiteral("Primary Auto-Attendant"), row) != S_OK)
        return Failed(32, console, prompter);
    if (console.Rows()[row].value(3) != QStringLiteral("Yes")) return Failed(33, console, prompter);
    if (console.Select({kListName}) != S_OK || console.RunMenu(QStringLiteral("Save to Database")) != S_OK)
        return Failed(34, console, prompter);
    if (console.Save(QString::fromStdString(DocumentPath().string())) != S_OK) return Failed(35, console, prompter);
    host.Close();
    if (!prompter.messages.empty()) return Failed(36, console, prompter);
    return 0;
}

// The kept document opened by a new console: the same kind's list with the scenario in it,
// at its line and primary. The name of the scenario's line is written for the call
// log's check. 0 when all of it is so, else the step that failed.
int ReopenTheDocument()
{
    OffscreenConsoleApplication application;
    Testing::ScriptedPrompter prompter;
    {
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        if (console.Open(QString::fromStdString(DocumentPath().string())) != S_OK) return Failed(40, console, prompter);
        if (console.Children({}) != QStringList{"System Auto-Attendant Scenarios"}) return Failed(41, console, prompter);
        if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Select({kListName}) != S_OK)
            return Failed(42, console, prompter);
        const int row = console.RowNames().indexOf(QStringLiteral("Front desk"));
        if (row < 0 || !console.Rows()[row].contains(QString::fromStdString(kFrontDeskNumber)) ||
            console.Rows()[row].value(3) != QStringLiteral("Yes"))
            return Failed(43, console, prompter);
        host.Close();
        if (!prompter.messages.empty()) return Failed(44, console, prompter);
    }
    KELvo::ScenarioEditor::ScenarioStorage storage;
    if (storage.Connect(u"SystemAttendant") != S_OK) return 45;
    for (const std::u16string& id : storage.Ids()) {
        std::u16string name, description, engine, visual;
        if (storage.Load(id, &name, &description, &engine, &visual) != S_OK) return 46;
        if (name != u"Front desk") continue;
        // Auto-answer is the service's input 2.
        std::u16string answer;
        storage.Services().ReadScenarioInputs(id, nullptr, nullptr, &answer, nullptr);
        if (answer != u"1") return 49;
        ComPtr<KELvo::ICtkSwitchboard> switchboard;
        ComPtr<KELvo::ICtkSwitchboardLines> lines;
        ComPtr<KELvo::ICtkSwitchboardGenericLines> served;
        ComPtr<KELvo::ICtkSwitchboardGenericLine> line;
        Bstr lineName;
        if (storage.Services().Toolkit()->get_Switchboard(switchboard.Put()) != S_OK ||
            switchboard->get_Lines(lines.Put()) != S_OK || lines->GetServiceLines(Bstr(id), served.Put()) != S_OK ||
            served->get_Item(Platform::Variant(std::int32_t{0}), line.Put()) != S_OK || !line ||
            line->get_Name(&lineName) != S_OK)
            return 48;
        std::ofstream(ScenarioLinePath()) << lineName.Utf8();
        return 0;
    }
    return 47;
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

void TheFrontDeskAnswersAndDisconnects(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    // Alice's phone in the media service's dial plan; her calls reach the PBX over the trunk.
    server.SetUserSetUp([] { Testing::AddMediaServicePhone(Testing::kAlice.number, Testing::kAlice.password); });
    server.AddAdministration([] { return Testing::StoreSipTrunk(kTrunkChannels); });
    server.AddAdministration(StoreAttendantRange);
    server.AddAdministration(BuildTheFrontDesk);
    server.AddAdministration(ReopenTheDocument);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const std::string scenarioLine = FileText(ScenarioLinePath());
    ASSERT_FALSE(scenarioLine.empty());

    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    alice.Dial(kFrontDeskNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    // The scenario's first action ends the call: alice does not hang up, the server's BYE
    // closes her session.
    ASSERT_TRUE(alice.Saw("session closed: Connection reset by peer")) << alice.Output() << server.Diagnostics();
    EXPECT_EQ(alice.Count(" terminated (duration"), 0) << alice.Output();

    std::vector<Testing::LoggedServiceConversation> logged;
    ASSERT_TRUE(Testing::Eventually(
        [&] {
            logged = Testing::ServiceConversations(server.Store());
            return !logged.empty();
        },
        std::chrono::seconds(20)))
        << server.Diagnostics();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].address1, Testing::kAlice.number);
    EXPECT_EQ(logged[0].line2, scenarioLine) << "the scenario's line took the call";
    EXPECT_EQ(logged[0].address2, kFrontDeskNumber);
    EXPECT_TRUE(logged[0].connected);
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    server.ExpectOrderedStop();
}

class ScenarioEditorAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(ScenarioEditorAcceptanceTest, AScenarioMadeInTheConsoleAnswersAliceAndDisconnectsOnSqlite)
{
    TheFrontDeskAnswersAndDisconnects(std::nullopt);
}

TEST_F(ScenarioEditorAcceptanceTest, AScenarioMadeInTheConsoleAnswersAliceAndDisconnectsOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    TheFrontDeskAnswersAndDisconnects(database.ConnectionString());
}

} // namespace
