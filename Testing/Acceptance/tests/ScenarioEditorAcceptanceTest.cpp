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
// The same routing built in the console through its driver and the state modules' pages, at
// 7300 with auto-answer, primary and saved: a router "By caller" whose rule (alice's number,
// in its Caller ID dialog) leads to a group hunter "Bob" and whose default rule to "Carol",
// each made by "&Change ..." and given its member in the hunter's selection dialog. Alice's
// call rings bob only, bob's carol only. While the server runs, a second session opens the
// kept document and leads the rule to the existing "Carol": alice's next call rings carol.
// After each save, the document reopened shows what the store holds, and saving it again
// leaves the store's texts as they were.
//
// The script and VoiceXML actions built in the console: a "Mass recording control" first,
// marking the caller for recording while she talks with an internal user (the users' phone
// sets are internal lines), then a "Script", its file chosen with Browse, its
// return values 1 and 2 added with "Add &Transition" and led to group hunters of bob and
// carol, its "On default" to a VoiceXML action whose "On error" leads to bob's hunter. The
// script answering 2 rings carol, and the server records that conversation into the
// recording store; 1 rings bob, 3 (no transition of its own) bob through the VoiceXML action. A second scenario of a record action and a PIN authentication keeps their
// Data byte for byte when a new console opens it and saves it again.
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
#include "Components/ClientServer/RemoteLink/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ChildProcess.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The caller dials the front desk at `number`; only `called` rings, answers, and the two talk.
// Each phone's earlier calls are counted out.
void CallReaches(Testing::SoftPhone& caller, Testing::SoftPhone& called, Testing::SoftPhone& other,
                 Testing::AcceptanceServer& server, const std::string& number = kFrontDeskNumber, int talkMs = kTalkMs)
{
    const int rung = called.Count("Incoming call"), otherRung = other.Count("Incoming call");
    const int callerUp = caller.Count("Call established"), calledUp = called.Count("Call established");
    const int callerEnded = caller.Count(" terminated (duration"), calledEnded = called.Count(" terminated (duration");
    caller.Dial(number);
    ASSERT_TRUE(called.Saw("Incoming call", rung + 1)) << called.Output() << caller.Output() << server.Diagnostics();
    called.Answer();
    ASSERT_TRUE(called.Saw("Call established", calledUp + 1)) << called.Output();
    ASSERT_TRUE(caller.Saw("Call established", callerUp + 1)) << caller.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return called.HeardMs() >= talkMs; }, std::chrono::seconds(30)))
        << called.HeardMs() << " ms recorded\n" << called.Output();
    caller.HangUp();
    EXPECT_TRUE(caller.Saw(" terminated (duration", callerEnded + 1)) << caller.Output();
    EXPECT_TRUE(called.Saw(" terminated (duration", calledEnded + 1)) << called.Output() << server.Diagnostics();
    EXPECT_EQ(other.Count("Incoming call"), otherRung) << other.Output();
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

// The same routing built in the console, through its driver and the pages of the state
// modules, as an administrator builds it: the first action a router "By caller" whose rule
// (alice's number) leads to a group hunter "Bob" of bob's phone set and whose default rule to
// one "Carol" of carol's, on a scenario at 7300 that answers by itself, made primary and
// saved. While the server runs, the kept document is opened again and the rule led to the
// existing "Carol" instead.
namespace console {

namespace Editor = KELvo::ScenarioEditor;
using Path = Testing::ConsoleDriver::Path;

const Path kScenario{kListName, u"Front desk"};
const Path kRouter{kListName, u"Front desk", u"By caller"};
const Path kDefault{kListName, u"Front desk", u"By caller", u"On default rule"};
const Path kRule{kListName, u"Front desk", u"By caller", u"On rule # 1"};

Path Below(Path path, const char16_t* name)
{
    path.emplace_back(name);
    return path;
}

// Fills the next dialog a page runs with exec() (not through the prompter) once it is the
// active modal window and holds the named child; a dialog still open after `fill` is
// cancelled, so that a refused entry fails the step instead of holding it up.
void WhenModal(const char* child, std::function<void(QDialog&)> fill)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, child, fill = std::move(fill)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->findChild<QWidget*>(QString::fromLatin1(child))) return;
        timer->stop();
        timer->deleteLater();
        fill(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    timer->start();
}

// The Next Action dialog's step: a new action of the type under the name.
std::function<void(QDialog&)> CreateAction(const char16_t* type, const char16_t* name)
{
    return [type, name](QDialog& dialog) {
        auto* types = dialog.findChild<QTreeWidget*>(QStringLiteral("207"));
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("206"));
        if (!types || !edit) return dialog.reject();
        const auto found = types->findItems(QString::fromStdU16String(type), Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty()) return dialog.reject();
        types->setCurrentItem(found.front());
        edit->setText(QString::fromStdU16String(name));
        dialog.accept();
    };
}

// The Next Action dialog's step: the scenario's existing action of that name.
std::function<void(QDialog&)> ExistingAction(const char16_t* name)
{
    return [name](QDialog& dialog) {
        auto* select = dialog.findChild<QRadioButton*>(QStringLiteral("215"));
        auto* actions = dialog.findChild<QTreeWidget*>(QStringLiteral("205"));
        if (!select || !actions) return dialog.reject();
        select->click();
        const auto found = actions->findItems(QString::fromStdU16String(name), Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty()) return dialog.reject();
        actions->setCurrentItem(found.front());
        dialog.accept();
    };
}

// The transition's "&Change ..." on its general page, answered by the Next Action step, and
// the sheet applied. 0 when so, else `step`.
int ChangeTarget(Testing::ConsoleDriver& console, Testing::ScriptedPrompter& prompter, const Path& transition,
                 std::function<void(QDialog&)> choice, int step)
{
    if (console.Select(transition) != S_OK) return step;
    Platform::Ui::CPropertySheet* sheet = console.OpenProperties();
    if (!sheet || !sheet->Page(0)) return step + 1;
    auto* change = sheet->Page(0)->findChild<QPushButton*>(QStringLiteral("209"));
    if (!change) return step + 2;
    prompter.dialogs.push_back(std::move(choice));
    change->click();
    if (!prompter.dialogs.empty() || !sheet->Apply()) return step + 3;
    sheet->close();
    Testing::ConsoleDriver::Settle();
    return 0;
}

// The group hunter's general page: its one member the user's phone set, chosen in the
// selection dialog by the user's number. 0 when applied, else `step`.
int GiveMember(Testing::ConsoleDriver& console, const Path& hunter, const Testing::PhoneUser& user, int step)
{
    if (console.Select(hunter) != S_OK) return step;
    Platform::Ui::CPropertySheet* sheet = console.OpenProperties();
    if (!sheet || !sheet->Page(0)) return step + 1;
    auto* add = sheet->Page(0)->findChild<QAction*>(QStringLiteral("32770"));
    auto* users = sheet->Page(0)->findChild<QTreeWidget*>(QStringLiteral("233"));
    if (!add || !users) return step + 2;
    const QString number = QString::fromStdString(user.number);
    WhenModal("287", [number](QDialog& dialog) {
        auto* lines = dialog.findChild<QTreeWidget*>(QStringLiteral("287"));
        for (int i = 0; i < lines->topLevelItemCount(); ++i)
            if (lines->topLevelItem(i)->text(1) == number) lines->topLevelItem(i)->setSelected(true);
        if (!lines->selectedItems().isEmpty()) dialog.accept();
    });
    add->trigger();
    if (users->topLevelItemCount() != 1 || users->topLevelItem(0)->text(1) != number) return step + 3;
    if (!sheet->Apply()) return step + 4;
    sheet->close();
    Testing::ConsoleDriver::Settle();
    return 0;
}

// The rule's condition: the caller's number is alice's, entered in the Caller ID dialog of
// its conditions page. 0 when configured, else `step`.
int CallerIsAlice(Testing::ConsoleDriver& console, int step)
{
    if (console.Select(kRule) != S_OK) return step;
    Platform::Ui::CPropertySheet* sheet = console.OpenProperties();
    if (!sheet || sheet->PageCount() < 2 || !sheet->SetActivePage(1)) return step + 1;
    auto* conditions = sheet->Page(1)->findChild<QTreeWidget*>(QStringLiteral("conditionList"));
    auto* configure = sheet->Page(1)->findChild<QPushButton*>(QStringLiteral("configure"));
    if (!conditions || !configure || conditions->topLevelItemCount() < 2) return step + 2;
    conditions->topLevelItem(1)->setCheckState(0, Qt::Checked); // Caller ID
    WhenModal("221", [](QDialog& dialog) {
        auto* add = dialog.findChild<QAction*>(QStringLiteral("32770"));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("221"));
        if (!add || !list) return;
        add->trigger(); // an empty entry, edited in place
        Testing::ConsoleDriver::Settle();
        auto* editor = list->findChild<QLineEdit*>();
        if (!editor) return;
        editor->setText(QString::fromStdString(Testing::kAlice.number));
        QTest::keyClick(editor, Qt::Key_Return);
        Testing::ConsoleDriver::Settle();
        if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"))) ok->click();
    });
    configure->click();
    const QString shown = conditions->topLevelItem(1)->text(1);
    if (!shown.contains(QString::fromStdString(Testing::kAlice.number))) {
        std::fprintf(stderr, "the Caller ID condition shows \"%s\"\n", shown.toUtf8().constData());
        return step + 3;
    }
    if (!sheet->Apply()) return step + 4;
    sheet->close();
    Testing::ConsoleDriver::Settle();
    return 0;
}

// The administrator's console session before the server starts: 0 when the scenario is built,
// primary and saved and the document kept, else the step that failed.
int BuildTheRouterInTheConsole()
{
    OffscreenConsoleApplication application;
    if (!RegisterEditor()) return 50;
    Testing::ScriptedPrompter prompter;
    prompter.dialogs.push_back([](QDialog& wizard) {
        if (auto* system = wizard.findChild<QRadioButton*>(QStringLiteral("225"))) system->click();
        wizard.accept();
    });
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console(host);
    if (console.AddSnapin(Editor::CLSID_ScenarioEditor) != 0) return Failed(51, console, prompter);
    if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Select({kListName}) != S_OK)
        return Failed(52, console, prompter);
    const QStringList before = console.RowNames();
    if (console.RunMenu(QStringLiteral("New Auto-Attendant...")) != S_OK) return Failed(53, console, prompter);
    int row = -1;
    const QStringList after = console.RowNames();
    for (int i = 0; i < after.size(); ++i)
        if (!before.contains(after[i])) row = i;
    if (row < 0 || !console.Rows()[row].contains(QString::fromStdString(kFrontDeskNumber)))
        return Failed(54, console, prompter);
    // The General page: its name, and auto-answer.
    if (console.SelectRows({row}) != S_OK) return Failed(55, console, prompter);
    Platform::Ui::CPropertySheet* sheet = console.OpenProperties(row);
    if (!sheet || !sheet->Page(0)) return Failed(56, console, prompter);
    auto* name = sheet->Page(0)->findChild<QLineEdit*>(QStringLiteral("201"));
    auto* autoAnswer = sheet->Page(0)->findChild<QCheckBox*>(QStringLiteral("224"));
    if (!name || !autoAnswer) return Failed(57, console, prompter);
    name->setText(QStringLiteral("Front desk"));
    autoAnswer->setChecked(true);
    if (!sheet->Apply()) return Failed(58, console, prompter);
    sheet->close();
    Testing::ConsoleDriver::Settle();

    // The router, first; its rule, then the two hunters, each through a transition's page.
    prompter.dialogs.push_back(CreateAction(u"Call Router", u"By caller"));
    if (console.Select(kScenario) != S_OK || console.RunMenu(QStringLiteral("Change First Action...")) != S_OK ||
        console.Children(kScenario) != QStringList{"By caller"})
        return Failed(60, console, prompter);
    if (console.Expand(kRouter) != S_OK || console.Select(kRouter) != S_OK ||
        console.RunMenu(QStringLiteral("Add Transition")) != S_OK)
        return Failed(61, console, prompter);
    if (console.Children(kRouter) != QStringList({"On default rule", "On rule # 1"})) return Failed(62, console, prompter);
    if (const int failed = CallerIsAlice(console, 70)) return Failed(failed, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kRule, CreateAction(u"Group Hunter", u"Bob"), 80))
        return Failed(failed, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kDefault, CreateAction(u"Group Hunter", u"Carol"), 90))
        return Failed(failed, console, prompter);
    if (console.Expand(kRule) != S_OK || console.Expand(kDefault) != S_OK ||
        console.Children(kRule) != QStringList{"Bob"} || console.Children(kDefault) != QStringList{"Carol"})
        return Failed(100, console, prompter);
    if (const int failed = GiveMember(console, Below(kRule, u"Bob"), Testing::kBob, 110))
        return Failed(failed, console, prompter);
    if (const int failed = GiveMember(console, Below(kDefault, u"Carol"), Testing::kCarol, 120))
        return Failed(failed, console, prompter);

    // Primary, saved, and the document kept.
    if (console.Select({kListName}) != S_OK) return Failed(130, console, prompter);
    row = console.RowNames().indexOf(QStringLiteral("Front desk"));
    if (row < 0 || console.SelectRows({row}) != S_OK ||
        console.RunMenu(QStringLiteral("Primary Auto-Attendant"), row) != S_OK)
        return Failed(131, console, prompter);
    if (console.RunMenu(QStringLiteral("Save to Database")) != S_OK) return Failed(132, console, prompter);
    if (console.Save(QString::fromStdString(DocumentPath().string())) != S_OK) return Failed(133, console, prompter);
    host.Close();
    if (!prompter.messages.empty()) return Failed(134, console, prompter);
    return 0;
}

// The stored scenario of that name: its two texts. False when it cannot be read.
bool StoredTexts(std::u16string& engine, std::u16string& visual, std::u16string_view scenario = u"Front desk")
{
    Editor::ScenarioStorage storage;
    if (storage.Connect(u"SystemAttendant") != S_OK) return false;
    for (const std::u16string& id : storage.Ids()) {
        std::u16string name, description;
        if (storage.Load(id, &name, &description, &engine, &visual) != S_OK) return false;
        if (name == scenario) return true;
    }
    return false;
}

// What the store holds is the routing: the router first, its default rule to the hunter
// "Carol" of carol's set, its rule to the hunter `ruleTarget`, each hunter of its one set.
// 0 when so, else the step that failed.
int TheStoreRoutes(const char16_t* ruleTarget)
{
    std::u16string engine, visual;
    if (!StoredTexts(engine, visual)) return 140;
    Editor::ActionTable table;
    Editor::VisualCollections shown;
    Editor::LoadEngineText(table, engine);
    if (!Editor::ReadVisualData(visual, shown)) return 141;
    const Editor::ActionRecord* router = table.Lookup(table.FirstActionId());
    if (!router || router->classId != u"{6E987D9B-8313-419D-B3D0-82DFC31B46F5}" || router->transitions.size() != 2)
        return 142;
    Editor::ScenarioStorage storage;
    if (storage.Connect(u"SystemAttendant") != S_OK) return 145;
    Editor::ScenarioServiceStore& services = storage.Services();
    const auto hunterOf = [&](std::int32_t id, const char16_t* name, const Testing::PhoneUser& user) {
        const Editor::ActionRecord* hunter = table.Lookup(id);
        if (!hunter || hunter->classId != u"{3DA949BB-FDE8-4817-AF7E-55FC34997B0C}") return false;
        const auto text = shown.actionTexts.find({id, -1});
        if (text == shown.actionTexts.end() || text->second.first != name) return false;
        KELvo::CTextArchive data;
        hunter->data.Save(data);
        const std::u16string set = routing::PhoneSetOf(services.Toolkit(), user);
        return !set.empty() && data.Text().find(set) != std::u16string::npos;
    };
    if (!hunterOf(router->transitions[0], u"Carol", Testing::kCarol)) return 143;
    const bool toCarol = std::u16string_view(ruleTarget) == u"Carol";
    if (toCarol ? router->transitions[1] != router->transitions[0]
                : !hunterOf(router->transitions[1], ruleTarget, Testing::kBob))
        return 144;
    return 0;
}

// The kept document opened by a new console shows what the store holds: the router, its two
// rules and their hunters; saved again, the store's texts stay byte for byte. 0 when so, else
// the step that failed.
int TheReopenedEditorShowsTheStore(const char16_t* ruleTarget)
{
    std::u16string engine, visual;
    if (!StoredTexts(engine, visual)) return 149;
    {
        OffscreenConsoleApplication application;
        Testing::ScriptedPrompter prompter;
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        if (console.Open(QString::fromStdString(DocumentPath().string())) != S_OK) return Failed(150, console, prompter);
        // A hunter no rule leads to any more is in the detached folder.
        const bool bobDetached = std::u16string_view(ruleTarget) != u"Bob";
        const QStringList firstLevel =
            bobDetached ? QStringList({"By caller", "Detached Actions"}) : QStringList{"By caller"};
        if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Expand(kScenario) != S_OK)
            return Failed(151, console, prompter);
        if (console.Children(kScenario) != firstLevel) {
            std::fprintf(stderr, "the scenario shows: %s\n", console.Children(kScenario).join(u'|').toUtf8().constData());
            return Failed(152, console, prompter);
        }
        const Path detached = Below(kScenario, u"Detached Actions");
        if (bobDetached && (console.Expand(detached) != S_OK || console.Children(detached) != QStringList{"Bob"}))
            return Failed(158, console, prompter);
        if (console.Expand(kRouter) != S_OK || console.Expand(kRule) != S_OK || console.Expand(kDefault) != S_OK)
            return Failed(159, console, prompter);
        if (console.Children(kRouter) != QStringList({"On default rule", "On rule # 1"}) ||
            console.Children(kDefault) != QStringList{"Carol"} ||
            console.Children(kRule) != QStringList{QString::fromStdU16String(ruleTarget)})
            return Failed(153, console, prompter);
        if (console.Select({kListName}) != S_OK || console.RunMenu(QStringLiteral("Save to Database")) != S_OK)
            return Failed(154, console, prompter);
        host.Close();
        if (!prompter.messages.empty()) return Failed(155, console, prompter);
    }
    std::u16string engineAgain, visualAgain;
    if (!StoredTexts(engineAgain, visualAgain)) return 156;
    if (engineAgain != engine || visualAgain != visual) return 157;
    return TheStoreRoutes(ruleTarget);
}

// With the server running: the kept document opened again, the rule led to the existing
// "Carol" through its page, and saved. 0 when so, else the step that failed.
int LeadTheRuleToCarol()
{
    OffscreenConsoleApplication application;
    Testing::ScriptedPrompter prompter;
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console(host);
    if (console.Open(QString::fromStdString(DocumentPath().string())) != S_OK) return Failed(160, console, prompter);
    if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Expand(kScenario) != S_OK ||
        console.Expand(kRouter) != S_OK)
        return Failed(161, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kRule, ExistingAction(u"Carol"), 162))
        return Failed(failed, console, prompter);
    if (console.Select({kListName}) != S_OK || console.RunMenu(QStringLiteral("Save to Database")) != S_OK)
        return Failed(170, console, prompter);
    if (console.Save(QString::fromStdString(DocumentPath().string())) != S_OK) return Failed(171, console, prompter);
    host.Close();
    if (!prompter.messages.empty()) return Failed(172, console, prompter);
    return 0;
}

void TheConsolesRouterRingsBobThenCarol(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.SetUserSetUp([] {
        for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob, &Testing::kCarol})
            Testing::AddMediaServicePhone(user->number, user->password);
    });
    for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob, &Testing::kCarol})
        server.AddAdministration([user] { return Testing::StoreSuiteUserOf(*user, user->number); });
    server.AddAdministration([] { return Testing::StoreSipTrunk(routing::kTrunkChannels); });
    server.AddAdministration(StoreAttendantRange);
    server.AddAdministration(BuildTheRouterInTheConsole);
    server.AddAdministration([] { return TheReopenedEditorShowsTheStore(u"Bob"); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered() && bob.Registered() && carol.Registered())
        << alice.Output() << bob.Output() << carol.Output() << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(routing::CallReaches(alice, bob, carol, server, kFrontDeskNumber));
    ASSERT_NO_FATAL_FAILURE(routing::CallReaches(bob, carol, alice, server, kFrontDeskNumber));

    // The second session, the server still running: a program of its own, as the console is.
    Testing::ChildProcess change("LeadTheRuleToCarol", {});
    ASSERT_EQ(change.Join(60000), 0) << "the console step failed at that step";
    Testing::ChildProcess check("TheReopenedEditorShowsCarol", {});
    ASSERT_EQ(check.Join(60000), 0) << "the check failed at that step";
    ASSERT_NO_FATAL_FAILURE(routing::CallReaches(alice, carol, bob, server, kFrontDeskNumber));
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
}

} // namespace console

// The script and VoiceXML actions in the console: the first action a "Mass recording control"
// marking the caller (her call comes in on the trunk, an external line) for recording while
// she talks with an internal user (a phone set), whose transition leads to a "Script"
// whose file is chosen with Browse and whose return values 1 and 2 are transitions added with "Add
// &Transition", leading to group hunters of bob and carol; its "On default" leads to a
// VoiceXML action whose "On error" leads back to bob's hunter. The script answers the value
// the test writes into it before each call (the script host has no file object, so the value
// cannot be read from a file beside it; the block loads the file anew for each call): 2 rings
// carol, 1 bob, and 3, a value without a transition, goes through the VoiceXML action (no
// interpreter: its block fails) to bob.
namespace actions {

namespace Editor = KELvo::ScenarioEditor;
using console::Below;
using console::ChangeTarget;
using console::CreateAction;
using console::ExistingAction;
using console::GiveMember;
using Path = Testing::ConsoleDriver::Path;

const Path kScenario{kListName, u"Front desk"};
const Path kMark = Below(kScenario, u"Record calls");
const Path kMarked = Below(kMark, u"Default");
const Path kScript = Below(kMarked, u"Pick");
const Path kOnDefault = Below(kScript, u"On default");
const Path kOnOne = Below(kScript, u"On return \"1\"");
const Path kOnTwo = Below(kScript, u"On return \"2\"");
const Path kVxml = Below(kOnDefault, u"No interpreter");
const Path kVxmlError = Below(kVxml, u"On error");

const Path kDesk{kListName, u"Desk login"};
const Path kRecord = Below(kDesk, u"Greeting");
const Path kCancelled = Below(kRecord, u"On cancelled");

// The record and PIN actions' Data as their states first write it.
constexpr char16_t kRecordData[] =
    u"7|7|Confirm|1|0|8|Greeting|0|0||6|Length|1|30|9|Recording|0|0||8|SaveDisc|1|0|8|StopKeys|0|1|#|10|UserPrompt|1|0|";
constexpr char16_t kPinData[] = u"2|8|Attempts|1|3|5|Users|0|0||";

std::filesystem::path ScriptPath() { return Platform::StateDir() / "pick.js"; }

// The script's answer for the next call.
void ScriptAnswers(int value) { std::ofstream(ScriptPath()) << "WScript.Quit(" << value << ");\n"; }

bool RegisterEditorAndExtraActions()
{
    if (!RegisterEditor()) return false;
    for (const char* module : {KELVO_FLOWSTEP2_MODULE, KELVO_FLOWSTEP_VXML_MODULE, KELVO_FLOWSTEP_SCRIPT_MODULE})
        if (Platform::RegisterModule(module) != S_OK) return false;
    return true;
}

int Shown(int step, Testing::ConsoleDriver& console, const Testing::ScriptedPrompter& prompter, const Path& path)
{
    std::fprintf(stderr, "below the node: %s\n", console.Children(path).join(u'|').toUtf8().constData());
    return Failed(step, console, prompter);
}

// The administrator's console session before the server starts: 0 when the scenario is built,
// primary and saved, else the step that failed.
int BuildTheExtraActionsInTheConsole()
{
    OffscreenConsoleApplication application;
    if (!RegisterEditorAndExtraActions()) return 50;
    ScriptAnswers(2);
    Testing::ScriptedPrompter prompter;
    prompter.dialogs.push_back([](QDialog& wizard) {
        if (auto* system = wizard.findChild<QRadioButton*>(QStringLiteral("225"))) system->click();
        wizard.accept();
    });
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console(host);
    if (console.AddSnapin(Editor::CLSID_ScenarioEditor) != 0) return Failed(51, console, prompter);
    if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Select({kListName}) != S_OK)
        return Failed(52, console, prompter);
    const QStringList before = console.RowNames();
    if (console.RunMenu(QStringLiteral("New Auto-Attendant...")) != S_OK) return Failed(53, console, prompter);
    int row = -1;
    const QStringList after = console.RowNames();
    for (int i = 0; i < after.size(); ++i)
        if (!before.contains(after[i])) row = i;
    if (row < 0 || console.SelectRows({row}) != S_OK) return Failed(54, console, prompter);
    Platform::Ui::CPropertySheet* sheet = console.OpenProperties(row);
    if (!sheet || !sheet->Page(0)) return Failed(55, console, prompter);
    auto* name = sheet->Page(0)->findChild<QLineEdit*>(QStringLiteral("201"));
    auto* autoAnswer = sheet->Page(0)->findChild<QCheckBox*>(QStringLiteral("224"));
    if (!name || !autoAnswer) return Failed(56, console, prompter);
    name->setText(QStringLiteral("Front desk"));
    autoAnswer->setChecked(true);
    if (!sheet->Apply()) return Failed(57, console, prompter);
    sheet->close();
    Testing::ConsoleDriver::Settle();

    // The recording mark first, for the caller's talk with an internal user (whoever answers
    // is reached through a phone set); then the script, its file chosen with Browse, and its
    // two return values.
    prompter.dialogs.push_back(CreateAction(u"Mass recording control", u"Record calls"));
    if (console.Select(kScenario) != S_OK || console.RunMenu(QStringLiteral("Change First Action...")) != S_OK ||
        console.Children(kScenario) != QStringList{"Record calls"})
        return Shown(58, console, prompter, kScenario);
    if (console.Expand(kMark) != S_OK || console.Select(kMark) != S_OK) return Failed(59, console, prompter);
    sheet = console.OpenProperties();
    auto* internal = sheet && sheet->Page(0) ? sheet->Page(0)->findChild<QCheckBox*>(QStringLiteral("208")) : nullptr;
    if (!internal) return Failed(61, console, prompter);
    internal->click();
    if (!internal->isChecked() || !sheet->Apply()) return Failed(62, console, prompter);
    sheet->close();
    Testing::ConsoleDriver::Settle();
    if (console.Children(kMark) != QStringList{"Default"}) return Shown(63, console, prompter, kMark);
    if (const int failed = ChangeTarget(console, prompter, kMarked, CreateAction(u"Script", u"Pick"), 64))
        return Failed(failed, console, prompter);
    if (console.Expand(kMarked) != S_OK || console.Children(kMarked) != QStringList{"Pick"})
        return Shown(60, console, prompter, kMarked);
    if (console.Expand(kScript) != S_OK) return Failed(77, console, prompter);
    if (console.Select(kScript) != S_OK) return Failed(74, console, prompter);
    sheet = console.OpenProperties();
    auto* browse = sheet && sheet->Page(0) ? sheet->Page(0)->findChild<QPushButton*>(QStringLiteral("209")) : nullptr;
    auto* path = sheet && sheet->Page(0) ? sheet->Page(0)->findChild<QLineEdit*>(QStringLiteral("249")) : nullptr;
    if (!browse || !path) return Failed(75, console, prompter);
    prompter.files.push_back(QString::fromStdString(ScriptPath().string()));
    browse->click();
    if (path->text() != QString::fromStdString(ScriptPath().string()) || !sheet->Apply())
        return Failed(76, console, prompter);
    sheet->close();
    Testing::ConsoleDriver::Settle();
    for (int added = 0; added < 2; ++added) {
        if (console.Select(kScript) != S_OK) return Failed(77, console, prompter);
        if (console.RunMenu(QStringLiteral("Add Transition")) != S_OK) return Failed(77, console, prompter);
        // A node that held a sheet hears of the new transition through the console's queue.
        Testing::ConsoleDriver::Settle();
    }
    const QStringList transitions = console.Children(kScript);
    for (const char* expected : {"On default", "On error", "On return \"1\"", "On return \"2\""})
        if (!transitions.contains(QString::fromLatin1(expected)) || transitions.size() != 4)
            return Shown(78, console, prompter, kScript);

    // The hunters, and the VoiceXML action whose failure leads back to bob's.
    if (const int failed = ChangeTarget(console, prompter, kOnOne, CreateAction(u"Group Hunter", u"Bob"), 80))
        return Failed(failed, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kOnTwo, CreateAction(u"Group Hunter", u"Carol"), 90))
        return Failed(failed, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kOnDefault, CreateAction(u"VoiceXML", u"No interpreter"), 100))
        return Failed(failed, console, prompter);
    if (console.Expand(kOnOne) != S_OK || console.Expand(kOnTwo) != S_OK || console.Expand(kOnDefault) != S_OK ||
        console.Expand(kVxml) != S_OK)
        return Failed(105, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kVxmlError, ExistingAction(u"Bob"), 110))
        return Failed(failed, console, prompter);
    if (const int failed = GiveMember(console, Below(kOnOne, u"Bob"), Testing::kBob, 120))
        return Failed(failed, console, prompter);
    if (const int failed = GiveMember(console, Below(kOnTwo, u"Carol"), Testing::kCarol, 130))
        return Failed(failed, console, prompter);

    // A second scenario, "Desk login": a record action whose "On cancelled" leads to a PIN
    // authentication.
    if (console.Select({kListName}) != S_OK) return Failed(135, console, prompter);
    const QStringList listed = console.RowNames();
    if (console.RunMenu(QStringLiteral("New Auto-Attendant...")) != S_OK) return Failed(136, console, prompter);
    row = -1;
    for (int i = 0; i < console.RowNames().size(); ++i)
        if (!listed.contains(console.RowNames()[i])) row = i;
    if (row < 0 || console.SelectRows({row}) != S_OK) return Failed(137, console, prompter);
    sheet = console.OpenProperties(row);
    name = sheet && sheet->Page(0) ? sheet->Page(0)->findChild<QLineEdit*>(QStringLiteral("201")) : nullptr;
    if (!name) return Failed(138, console, prompter);
    name->setText(QStringLiteral("Desk login"));
    if (!sheet->Apply()) return Failed(139, console, prompter);
    sheet->close();
    Testing::ConsoleDriver::Settle();
    prompter.dialogs.push_back(CreateAction(u"Record", u"Greeting"));
    if (console.Select(kDesk) != S_OK || console.RunMenu(QStringLiteral("Change First Action...")) != S_OK ||
        console.Children(kDesk) != QStringList{"Greeting"})
        return Shown(145, console, prompter, kDesk);
    if (console.Expand(kRecord) != S_OK) return Failed(146, console, prompter);
    if (const int failed = ChangeTarget(console, prompter, kCancelled, CreateAction(u"Authentification", u"Login"), 150))
        return Failed(failed, console, prompter);

    // Primary and saved.
    if (console.Select({kListName}) != S_OK) return Failed(140, console, prompter);
    row = console.RowNames().indexOf(QStringLiteral("Front desk"));
    if (row < 0 || console.SelectRows({row}) != S_OK ||
        console.RunMenu(QStringLiteral("Primary Auto-Attendant"), row) != S_OK)
        return Failed(141, console, prompter);
    if (console.RunMenu(QStringLiteral("Save to Database")) != S_OK) return Failed(142, console, prompter);
    host.Close();
    if (!prompter.messages.empty()) return Failed(143, console, prompter);
    return 0;
}

// "Desk login" as the store holds it: the record action first, its "On cancelled" to the PIN
// action, each with its Data as written. 0 when so, else `step` and on.
int TheDeskLoginHoldsItsData(int step)
{
    std::u16string engine, visual;
    if (!console::StoredTexts(engine, visual, u"Desk login")) return step;
    Editor::ActionTable table;
    Editor::LoadEngineText(table, engine);
    const auto dataOf = [&](std::int32_t id, const char16_t* classId) {
        const Editor::ActionRecord* action = table.Lookup(id);
        if (!action || action->classId != classId) {
            std::fprintf(stderr, "action %d is of %s\n", id, action ? Platform::Utf16ToUtf8(action->classId).c_str() : "none");
            return std::u16string();
        }
        KELvo::CTextArchive data;
        action->data.Save(data);
        return std::u16string(data.Text());
    };
    const Editor::ActionRecord* record = table.Lookup(table.FirstActionId());
    if (!record || record->transitions.empty()) return step + 1;
    const std::int32_t pin = record->transitions[0];
    const std::u16string recordData = dataOf(table.FirstActionId(), u"{F84D1BCA-8D71-4918-839F-50329236112E}");
    if (recordData.find(kRecordData) == std::u16string::npos) {
        std::fprintf(stderr, "the record action holds %s\n", Platform::Utf16ToUtf8(recordData).c_str());
        return step + 2;
    }
    const std::u16string pinData = dataOf(pin, u"{0AC8FC34-3469-40E3-9976-C8B4224A49ED}");
    if (pinData.find(kPinData) == std::u16string::npos) {
        std::fprintf(stderr, "the PIN action holds %s\n", Platform::Utf16ToUtf8(pinData).c_str());
        return step + 3;
    }
    return 0;
}

// A new console opens the editor on the store, shows "Desk login" with its two actions and
// saves again: the store's texts stay byte for byte. 0 when so, else the step that failed.
int TheReopenedDeskLoginKeepsItsData()
{
    if (const int failed = TheDeskLoginHoldsItsData(200)) return failed;
    std::u16string engine, visual;
    if (!console::StoredTexts(engine, visual, u"Desk login")) return 210;
    {
        OffscreenConsoleApplication application;
        if (!RegisterEditorAndExtraActions()) return 211;
        Testing::ScriptedPrompter prompter;
        prompter.dialogs.push_back([](QDialog& wizard) {
            if (auto* system = wizard.findChild<QRadioButton*>(QStringLiteral("225"))) system->click();
            wizard.accept();
        });
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        if (console.AddSnapin(Editor::CLSID_ScenarioEditor) != 0) return Failed(212, console, prompter);
        if (console.Expand({u"System Auto-Attendant Scenarios"}) != S_OK || console.Expand(kDesk) != S_OK ||
            console.Expand(kRecord) != S_OK || console.Expand(kCancelled) != S_OK)
            return Failed(213, console, prompter);
        if (console.Children(kDesk) != QStringList{"Greeting"} || console.Children(kCancelled) != QStringList{"Login"})
            return Shown(214, console, prompter, kCancelled);
        if (console.Select({kListName}) != S_OK || console.RunMenu(QStringLiteral("Save to Database")) != S_OK)
            return Failed(215, console, prompter);
        host.Close();
        if (!prompter.messages.empty()) return Failed(216, console, prompter);
    }
    std::u16string engineAgain, visualAgain;
    if (!console::StoredTexts(engineAgain, visualAgain, u"Desk login")) return 217;
    if (engineAgain != engine || visualAgain != visual) return 218;
    return TheDeskLoginHoldsItsData(220);
}

// How many conversations the recording store lists to this process's account (an
// administrator's); -1 when it cannot be asked.
int RecordedConversations()
{
    ComPtr<KELvo::ICAFacadeFactory> factory;
    ComPtr<Platform::IDispatch> facade;
    ComPtr<KELvo::Ostrel::IOstrelDBConnection> connection;
    if (Platform::CoCreateInstance(KELvo::Ostrel::CLSID_OstrelDBFacadeFactory, nullptr, Platform::CLSCTX_ALL,
                                   KELvo::ICAFacadeFactory::iid, factory.PutVoid()) != S_OK ||
        factory->CreateFacade(Platform::Bstr(u"admin"), facade.Put()) != S_OK ||
        facade->QueryInterface(KELvo::Ostrel::IOstrelDBConnection::iid, connection.PutVoid()) != S_OK)
        return -1;
    Platform::SafeArray keys(Platform::VT_I4, 2);
    keys.Put({0}, Platform::Variant(static_cast<std::int32_t>(KELvo::Ostrel::RecordingField_RecordID)));
    keys.Put({1}, Platform::Variant(std::int32_t{0}));
    Platform::Variant order = Platform::Variant::FromArray(std::move(keys));
    ComPtr<KELvo::Ostrel::IOstrelDBRecords> records;
    std::int32_t count = -1;
    if (connection->SelectOstrelRecordsEx(0, 0, 0, 0, Platform::Bstr(), &order, Platform::Bstr(), 0, Platform::Bstr(),
                                          records.Put()) != S_OK ||
        !records || records->get_Count(&count) != S_OK)
        return -1;
    return count;
}

// Longer than the shortest recording the supervision's writer keeps (three seconds).
constexpr int kRecordedTalkMs = 5000;

void TheScriptsAnswerChoosesTheHunter(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.SetUserSetUp([] {
        for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob, &Testing::kCarol})
            Testing::AddMediaServicePhone(user->number, user->password);
    });
    for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob, &Testing::kCarol})
        server.AddAdministration([user] { return Testing::StoreSuiteUserOf(*user, user->number); });
    server.AddAdministration([] { return Testing::StoreSipTrunk(routing::kTrunkChannels); });
    server.AddAdministration(StoreAttendantRange);
    server.AddAdministration(BuildTheExtraActionsInTheConsole);
    server.AddAdministration(TheReopenedDeskLoginKeepsItsData);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered() && bob.Registered() && carol.Registered())
        << alice.Output() << bob.Output() << carol.Output() << server.Diagnostics();
    ScriptAnswers(2);
    ASSERT_NO_FATAL_FAILURE(routing::CallReaches(alice, carol, bob, server, kFrontDeskNumber, kRecordedTalkMs));
    // The caller marked by the first action: the server recorded her conversation with carol.
    EXPECT_TRUE(Testing::Eventually([] { return RecordedConversations() == 1; }, std::chrono::seconds(20)))
        << RecordedConversations() << server.Diagnostics();
    ScriptAnswers(1);
    ASSERT_NO_FATAL_FAILURE(routing::CallReaches(alice, bob, carol, server, kFrontDeskNumber));
    ScriptAnswers(3);
    ASSERT_NO_FATAL_FAILURE(routing::CallReaches(alice, bob, carol, server, kFrontDeskNumber));
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
}

} // namespace actions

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

TEST_F(ScenarioEditorAcceptanceTest, ARouterBuiltInTheConsoleRingsBobThenCarolOnSqlite)
{
    console::TheConsolesRouterRingsBobThenCarol(std::nullopt);
}

TEST_F(ScenarioEditorAcceptanceTest, ARouterBuiltInTheConsoleRingsBobThenCarolOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    console::TheConsolesRouterRingsBobThenCarol(database.ConnectionString());
}

TEST_F(ScenarioEditorAcceptanceTest, TheScriptsAnswerChoosesTheHunterOnSqlite)
{
    actions::TheScriptsAnswerChoosesTheHunter(std::nullopt);
}

TEST_F(ScenarioEditorAcceptanceTest, TheScriptsAnswerChoosesTheHunterOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    actions::TheScriptsAnswerChoosesTheHunter(database.ConnectionString());
}

} // namespace

// The console's parts while the server runs, each the test program run anew.
KELVO_CHILD_PART(LeadTheRuleToCarol) { return console::LeadTheRuleToCarol(); }
KELVO_CHILD_PART(TheReopenedEditorShowsCarol) { return console::TheReopenedEditorShowsTheStore(u"Carol"); }
