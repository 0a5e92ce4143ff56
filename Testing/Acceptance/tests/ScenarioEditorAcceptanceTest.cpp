// The scenario editor on the server the run command starts, as an administrator uses it: the
// numbering scheme is given a system attendant range from 7300 through the configuration
// toolkit; the console, offscreen, adds the editor's snap-in (the kind wizard's system kind),
// creates a scenario (its line takes 7300), names it "Front desk" on its General page with
// auto-answer on, makes it the primary auto-attendant, saves and keeps the console document.
// Alice's call comes in on the media service's SIP trunk, whose lines now hand their calls to
// the scenario's line: the scenario answers it and ends it with its first action, a
// disconnect, and the call log names the scenario's line. The document reopens with the same
// kind and scenario.
//
// A scenario built in the editor's model and saved through its storage: a router whose rule
// takes alice's number to a group hunter of bob's phone set and whose default goes to a group
// hunter of carol's, at the first address of the base configuration's system attendant range.
// Alice, bob and carol are suite users at their extensions with SIP phones, whose calls come
// in on the media service's trunk. Alice's call to the scenario rings bob only, bob's rings
// carol only, each pair talks, and the caller's hang-up ends the answered leg too.
//
// On SQLite and on a throw-away PostgreSQL cluster. The program runs on a network of its own,
// each case in a process of its own, as root.
#include "Components/Common/StateArchive/RoutingRules.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Common/StateArchive/TextArchive.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/ScenarioEditor/Model/VisualData.h"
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

namespace routing {

namespace AA = KELvo::AA;
namespace Editor = KELvo::ScenarioEditor;

// The first address of the base configuration's system attendant range.
const std::string kFrontDeskNumber = "7400";

// The channels of the media service's trunk into the PBX: a call through the scenario takes
// two (the caller's call in, the hunter's call out to the member's phone).
constexpr int kTrunkChannels = 6;

// How long each pair talks.
constexpr int kTalkMs = 2000;

// An action of the type's class and block whose Data is the archive's text.
Editor::ActionRecord ActionOf(const char16_t* classId, const char16_t* url, const KELvo::CTextArchive& data)
{
    Editor::ActionRecord action;
    action.classId = classId;
    action.serviceBlockUrl = url;
    action.data.emplace_back(u"Data", std::u16string_view(data.Text()));
    return action;
}

// A group hunter of the one member line, ringing it with no time limit.
Editor::ActionRecord HunterOf(const std::u16string& line)
{
    AA::SerializedVector<AA::CSerializedString> names;
    names.emplace_back(line);
    KELvo::CTextArchive members;
    names.Serialize(members);
    Editor::ActionRecord hunter = ActionOf(u"{3DA949BB-FDE8-4817-AF7E-55FC34997B0C}",
                                           u"KELvo.ORB:!{74D393CD-769D-418e-A7FE-BE78EAABCA9E}", members);
    hunter.data.emplace_back(u"Timeout", std::int32_t{0});
    hunter.data.emplace_back(u"Mode", std::int32_t{0});
    hunter.transitions = {-1, -1}; // on busy, on time-out: the scenario ends
    return hunter;
}

// The name of the user's phone set (the proxy line the toolkit made for her), found by her
// account; empty when it cannot be read.
std::u16string PhoneSetOf(KELvo::ICtkConnection* toolkit, const Testing::PhoneUser& user)
{
    std::ifstream in(Testing::AccountFileOf(user));
    std::string name, id;
    std::getline(in, name);
    std::getline(in, id);
    Platform::ComPtr<KELvo::ICtkUsers> users;
    Platform::ComPtr<KELvo::ICtkUser> found;
    Platform::ComPtr<KELvo::ICtkUserProxyLine> proxy;
    Platform::ComPtr<KELvo::ICtkSwitchboardProxyLine> set;
    Platform::Bstr line;
    if (toolkit->get_Users(users.Put()) != Platform::S_OK ||
        users->get_Item(Platform::Variant(Platform::Bstr::FromUtf8(id)), found.Put()) != Platform::S_OK || !found ||
        found->get_ProxyLine(proxy.Put()) != Platform::S_OK || !proxy ||
        proxy->get_SwitchboardLine(set.Put()) != Platform::S_OK || !set || set->get_Name(&line) != Platform::S_OK)
        return {};
    return std::u16string(line.View());
}

// The administration step, in a process of its own before the server starts: the scenario
// built in the model and saved through the editor's storage; 0 when it is saved with its line
// at kFrontDeskNumber, else the step that failed.
int StoreFrontDeskScenario()
{
    AA::CRoutingRule fromAlice;
    auto caller = std::make_unique<AA::CCallerIDCondition>();
    caller->Data().push_back(AA::CCallerID{Platform::Utf8ToUtf16(Testing::kAlice.number)});
    fromAlice.AddCondition(std::move(caller));
    AA::CRouterData rules;
    rules.AddRule(fromAlice);
    KELvo::CTextArchive routerData;
    rules.Serialize(routerData);
    const Editor::ActionRecord router = ActionOf(u"{6E987D9B-8313-419D-B3D0-82DFC31B46F5}",
                                                 u"KELvo.ORB:!{CBAC26A2-CE0A-4e3d-AB9A-EE7684EAB8C2}", routerData);

    Editor::ScenarioStorage storage;
    std::u16string id;
    if (storage.Connect(u"SystemAttendant") != Platform::S_OK) return 30;
    const std::u16string bobsSet = PhoneSetOf(storage.Services().Toolkit(), Testing::kBob);
    const std::u16string carolsSet = PhoneSetOf(storage.Services().Toolkit(), Testing::kCarol);
    if (bobsSet.empty() || carolsSet.empty()) return 40;

    Editor::ActionTable table;
    table.SetScenarioName(u"Front desk");
    const std::int32_t first = table.Add(router);
    const std::int32_t toBob = table.Add(HunterOf(bobsSet));
    const std::int32_t toCarol = table.Add(HunterOf(carolsSet));
    table.Lookup(first)->transitions = {toCarol, toBob}; // the default, then the rule's
    table.SetFirstActionId(first);
    if (const Platform::HRESULT hr = storage.Create(&id, u"Front desk", u"SystemAttendant"); hr != Platform::S_OK) {
        std::fprintf(stderr, "creating the scenario failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 31;
    }
    if (storage.Save(id, u"Front desk", u"", Editor::EngineTextOf(table), Editor::BuildVisualData({})) !=
        Platform::S_OK)
        return 32;
    std::u16string address;
    try {
        storage.Services().GetScenarioAddress(id, &address);
    } catch (const Platform::ComError&) {
        return 33;
    }
    if (address != Platform::Utf8ToUtf16(kFrontDeskNumber)) {
        std::fprintf(stderr, "the scenario's line is at %s\n", Platform::Utf16ToUtf8(address).c_str());
        return 34;
    }
    return 0;
}

// The caller dials the front desk; only `called` rings, answers, and the two talk.
void CallReaches(Testing::SoftPhone& caller, Testing::SoftPhone& called, Testing::SoftPhone& other,
                 Testing::AcceptanceServer& server)
{
    caller.Dial(kFrontDeskNumber);
    ASSERT_TRUE(called.Saw("Incoming call")) << called.Output() << caller.Output() << server.Diagnostics();
    called.Answer();
    ASSERT_TRUE(called.Saw("Call established")) << called.Output();
    ASSERT_TRUE(caller.Saw("Call established")) << caller.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return called.HeardMs() >= kTalkMs; }, std::chrono::seconds(30)))
        << called.HeardMs() << " ms recorded\n" << called.Output();
    caller.HangUp();
    EXPECT_TRUE(caller.Saw(" terminated (duration")) << caller.Output();
    EXPECT_TRUE(called.Saw(" terminated (duration")) << called.Output() << server.Diagnostics();
    EXPECT_EQ(other.Count("Incoming call"), 0) << other.Output();
    ASSERT_NO_FATAL_FAILURE(Testing::ExpectHeardEachOther(caller, called));
}

void TheFrontDeskRoutesAliceToBobAndBobToCarol(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    // The users' phones in the media service's dial plan, as its console adds them; the
    // users are the suite's own, at their extensions.
    server.SetUserSetUp([] {
        for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob, &Testing::kCarol})
            Testing::AddMediaServicePhone(user->number, user->password);
    });
    for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob, &Testing::kCarol})
        server.AddAdministration([user] { return Testing::StoreSuiteUserOf(*user, user->number); });
    server.AddAdministration([] { return Testing::StoreSipTrunk(kTrunkChannels); });
    server.AddAdministration(StoreFrontDeskScenario);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered() && bob.Registered() && carol.Registered())
        << alice.Output() << bob.Output() << carol.Output() << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(CallReaches(alice, bob, carol, server));
    ASSERT_NO_FATAL_FAILURE(CallReaches(bob, carol, alice, server));
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
}

} // namespace routing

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

TEST_F(ScenarioEditorAcceptanceTest, TheFrontDeskRoutesAliceToBobAndBobToCarolOnSqlite)
{
    routing::TheFrontDeskRoutesAliceToBobAndBobToCarol(std::nullopt);
}

TEST_F(ScenarioEditorAcceptanceTest, TheFrontDeskRoutesAliceToBobAndBobToCarolOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    routing::TheFrontDeskRoutesAliceToBobAndBobToCarol(database.ConnectionString());
}

} // namespace
