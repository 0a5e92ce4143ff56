// The console on the running server: the test snap-in's module registered under the server's
// state root beside the modules `kelvo-console --register` registers, as an administrator
// installs a console; a console driven offscreen opens a document with it whose root lists
// the server's start-up items as the starter reported them, read from the manager over the
// cross-process channel; a document naming another computer tells the administrator that it
// cannot be reached and reaches nothing; and the kelvo-console program opens both documents
// offscreen without a message, the first with its root listed. And the call log viewer over
// the running server's store: the calls made through the server are its rows under "Today
// Calls", an imported filter lists one caller's calls, and a new call shows after Refresh; on
// SQLite and on a throw-away PostgreSQL cluster. The program runs on a network of its own,
// each case in a process of its own, as root.
#include "Components/Mmc/Tally/ClearLogDialog.h"
#include "Components/Mmc/Tally/FilterSet.h"
#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/SelectionDialog.h"
#include "Components/Mmc/Tally/TallySnapin.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/ConsoleSnapin/TestSnapin.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using Platform::S_OK;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
const std::u16string kRoot = u"Test Root";

std::string FileText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The start-up items the starter reported once the server ran, a row each: the path and
// "started", "value" or "not loaded", as the console's list shows them.
std::vector<QStringList> ReportedItems(const std::string& output)
{
    std::vector<QStringList> rows;
    std::istringstream lines(output);
    const std::string prefix = "ORBStarterService: ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        for (const char* state : {"started", "value", "not loaded"}) {
            const std::string word = std::string(state);
            if (rest.rfind(word + " ", 0) != 0) continue;
            std::string path = rest.substr(12);
            path = path.substr(0, path.find("  ("));
            rows.push_back({QString::fromStdString(path), QString::fromStdString(word)});
        }
    }
    return rows;
}

// A document holding the test snap-in whose "Computer" is `computer` (this machine: its root
// selected in the view, as a console opening it shows it).
void MakeDocument(const QString& path, const QString& computer)
{
    Testing::ScriptedPrompter prompter;
    prompter.dialogs.push_back([computer](QDialog& wizard) {
        if (auto* edit = wizard.findChild<QLineEdit*>("computer")) edit->setText(computer);
        wizard.accept();
    });
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console(host);
    ASSERT_EQ(console.AddSnapin(Testing::CLSID_TestSnapin), 0);
    if (computer.isEmpty()) { ASSERT_EQ(console.Select({kRoot}), S_OK); }
    ASSERT_EQ(console.Save(path), S_OK);
    host.Close();
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
}

class ConsoleAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(ConsoleAcceptanceTest, AConsoleListsTheRunningServersStartUpItemsAndReachesNoOtherComputer)
{
    Testing::AcceptanceServer server(kBin);
    // No phones and no lines: the console reads the server's start-up items only.
    server.SetUserSetUp([] {});
    ASSERT_NO_FATAL_FAILURE(server.Start());

    // Installed as an administrator installs the console, and the test snap-in beside it.
    const Testing::ProgramRun registration = Testing::RunProgram((kBin / "kelvo-console").string(), {"--register"});
    ASSERT_EQ(registration.exitCode, 0) << registration.err;
    ASSERT_EQ(Platform::RegisterModule(KELVO_TEST_SNAPIN_MODULE), S_OK);

    const std::vector<QStringList> reported = ReportedItems(server.Diagnostics());
    ASSERT_FALSE(reported.empty()) << server.Diagnostics();

    Testing::TempDirectory dir("console-documents");
    const fs::path log = dir.Path() / "snapin.log";
    ::setenv("KELVO_TEST_SNAPIN_LOG", log.c_str(), 1);
    const QString local = QString::fromStdString((dir.Path() / "local.kcd").string());
    const QString remote = QString::fromStdString((dir.Path() / "remote.kcd").string());
    ASSERT_NO_FATAL_FAILURE(MakeDocument(local, QString()));
    ASSERT_NO_FATAL_FAILURE(MakeDocument(remote, QStringLiteral("pbx2.example.com")));

    {
        Testing::ScriptedPrompter prompter;
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        ASSERT_EQ(console.Open(local), S_OK);
        ASSERT_EQ(console.Select({kRoot}), S_OK);
        EXPECT_EQ(console.Rows(), reported) << server.Diagnostics();
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        host.Close();
    }
    {
        Testing::ScriptedPrompter prompter;
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        ASSERT_EQ(console.Open(remote), S_OK);
        const std::string before = FileText(log);
        ASSERT_EQ(console.Select({kRoot}), S_OK);
        EXPECT_TRUE(console.Rows().empty());
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text,
                  "The server on pbx2.example.com cannot be administered from this console: a console reaches only "
                  "the server of the machine it runs on.");
        // Nothing of the server was asked for.
        const std::string asked = FileText(log).substr(before.size());
        EXPECT_NE(asked.find("reach refused pbx2.example.com"), std::string::npos) << asked;
        EXPECT_EQ(asked.find("server rows"), std::string::npos) << asked;
        host.Close();
    }

    // The program itself, offscreen, on each document: it runs until the snap-in's log shows
    // what it got to; a message box would have stopped it before. The first document's view
    // selects the root, which lists the server's items; the other's selects nothing, so
    // opening it asks the other computer for nothing and tells nothing.
    const std::string program = (kBin / "kelvo-console").string();
    const auto runProgram = [&](const QString& document, const std::string& until) {
        const fs::path programLog = dir.Path() / "program.log";
        fs::remove(programLog);
        const std::string path = document.toStdString();
        Testing::ChildProcess console([&](int) {
            ::setenv("KELVO_TEST_SNAPIN_LOG", programLog.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
            return 97;
        });
        EXPECT_TRUE(Testing::Eventually([&] { return FileText(programLog).find(until) != std::string::npos; }))
            << document.toStdString() << ":\n" << FileText(programLog);
        EXPECT_EQ(FileText(programLog).find("reach refused"), std::string::npos) << FileText(programLog);
        console.Kill();
    };
    runProgram(local, "server rows " + std::to_string(reported.size()));
    runProgram(remote, "component 1 made");

    server.ExpectOrderedStop();
}

// How long both talk in a call: baresip reports a call's end (its " terminated (duration"
// line) only for a call that lasted a whole second or more from the answer, so a hang-up at
// once is never reported. Each phone's recording begins a moment before its call is
// established and holds this much audio once both are well past that second.
constexpr double kTalkMs = 2000;

// One call through the server: the caller dials, the callee answers, both talk a moment and
// the caller hangs up; both phones end the call. Every external line hands the calls that
// come in on it to bob's number (the fixture's attendant), so the callee is bob.
void Call(Testing::SoftPhone& caller, Testing::SoftPhone& callee)
{
    const auto next = [](const Testing::SoftPhone& phone, const char* text) { return phone.Count(text) + 1; };
    const int rung = next(callee, "Incoming call");
    const int calleeUp = next(callee, "Call established"), callerUp = next(caller, "Call established");
    const int calleeEnded = next(callee, " terminated (duration"), callerEnded = next(caller, " terminated (duration");
    caller.Dial(callee.User().number);
    ASSERT_TRUE(callee.Saw("Incoming call", rung)) << callee.Output() << caller.Output();
    callee.Answer();
    ASSERT_TRUE(callee.Saw("Call established", calleeUp)) << callee.Output();
    ASSERT_TRUE(caller.Saw("Call established", callerUp)) << caller.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return caller.HeardMs() >= kTalkMs && callee.HeardMs() >= kTalkMs; },
                                    std::chrono::seconds(60)))
        << caller.HeardMs() << " and " << callee.HeardMs() << " ms recorded";
    caller.HangUp();
    ASSERT_TRUE(caller.Saw(" terminated (duration", callerEnded)) << caller.Output();
    ASSERT_TRUE(callee.Saw(" terminated (duration", calleeEnded)) << callee.Output();
}

// What the viewer's row must show of a logged conversation: start date and time, the
// parties' numbers and the lines.
QStringList Expected(const Testing::LoggedConversation& c)
{
    const auto number = [](const std::string& party) {
        const auto at = party.find(" <");
        return QString::fromStdString(party.substr(at + 2, party.size() - at - 3));
    };
    return {QString::fromStdU16String(KELvo::Tally::DateText(c.start)), number(c.party1),
            QString::fromStdString(c.line1), number(c.party2), QString::fromStdString(c.line2)};
}

QStringList Shown(const QStringList& row) { return {row[0] + " " + row[1], row[7], row[9], row[11], row[13]}; }

void ViewerListsTheServersCalls(const std::optional<std::string>& connectString)
{
    using namespace KELvo::Tally;
    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered() && bob.Registered() && carol.Registered()) << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Call(alice, bob));
    ASSERT_NO_FATAL_FAILURE(Call(carol, bob));
    ASSERT_TRUE(Testing::Eventually([&] { return server.Conversations().size() == 2; }, std::chrono::seconds(20)))
        << server.Diagnostics();

    // The viewer in this process, over the store the server writes its log into.
    Platform::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_TallySnapIn,
                                              Platform::MakeClassFactory(CreateTallySnapIn, Platform::FactoryKind::Normal).Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    Testing::ScriptedPrompter prompter;
    Platform::Ui::CConsoleHost host;
    host.NewView();
    Testing::ConsoleDriver console(host);
    ASSERT_GE(console.AddSnapin(CLSID_TallySnapIn), 0);
    const std::u16string root = TallyText(IDS_SNAPIN_NAME);
    const auto list = [&](const std::u16string& node) {
        EXPECT_EQ(console.Select({root, node}), S_OK);
        EXPECT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return console.ShowsMessageView() || console.Status().contains('|');
        })) << console.Status().toStdString();
        EXPECT_FALSE(console.ShowsMessageView()) << console.MessageBody().toStdString();
        std::vector<QStringList> rows;
        for (const QStringList& row : console.IndexRows(0, console.ItemCount())) rows.push_back(Shown(row));
        return rows;
    };
    std::vector<Testing::LoggedConversation> logged = server.Conversations();
    EXPECT_EQ(console.Children({root}), QStringList{"Today Calls"});
    EXPECT_EQ(list(u"Today Calls"), (std::vector<QStringList>{Expected(logged[0]), Expected(logged[1])}));

    // Alice's calls: her number in the first list, the direction on (she called).
    FilterSettings hers;
    hers.Number = {{Platform::Utf8ToUtf16(Testing::kAlice.number), u"", -1}};
    hers.NDir = true;
    Testing::TempDirectory dir("viewer-filters");
    const QString file = QString::fromStdString((dir.Path() / "alice.tally").string());
    {
        const std::vector<std::uint8_t> bytes = WriteFilterSet({{u"Alice", hers.ToXmlText()}});
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    prompter.files.push_back(file);
    ASSERT_EQ(console.Select({root}), S_OK);
    ASSERT_EQ(console.RunMenu("Import filter settings..."), S_OK);
    EXPECT_EQ(list(u"Alice"), std::vector<QStringList>{Expected(logged[0])});

    // A third call, seen after Refresh.
    ASSERT_NO_FATAL_FAILURE(Call(alice, bob));
    ASSERT_TRUE(Testing::Eventually([&] { return server.Conversations().size() == 3; }, std::chrono::seconds(20)))
        << server.Diagnostics();
    logged = server.Conversations();
    ASSERT_EQ(console.Verb(Platform::Ui::MMC_VERB_REFRESH), S_OK);
    EXPECT_EQ(list(u"Alice"), (std::vector<QStringList>{Expected(logged[0]), Expected(logged[2])}));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
    host.Close();
    Platform::CoRevokeClassObject(cookie);

    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
}

TEST_F(ConsoleAcceptanceTest, TheCallLogViewerListsTheServersCallsOnSqlite) { ViewerListsTheServersCalls(std::nullopt); }

TEST_F(ConsoleAcceptanceTest, TheCallLogViewerListsTheServersCallsOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    ViewerListsTheServersCalls(database.ConnectionString());
}

// The administrator's filter of the calls alice made to bob, made with New Filter and its
// Numbers page (the server logs its parties by number, without display names), and Clear
// Log refused while the server runs.
TEST_F(ConsoleAcceptanceTest, TheCallLogViewersFilterPagesAndClearLogOnTheServersLog)
{
    using namespace KELvo::Tally;
    Testing::AcceptanceServer server(kBin);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered() && bob.Registered() && carol.Registered()) << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Call(alice, bob));
    ASSERT_NO_FATAL_FAILURE(Call(carol, bob));
    ASSERT_TRUE(Testing::Eventually([&] { return server.Conversations().size() == 2; }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();

    Platform::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_TallySnapIn,
                                              Platform::MakeClassFactory(CreateTallySnapIn, Platform::FactoryKind::Normal).Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    Testing::ScriptedPrompter prompter;
    Platform::Ui::CConsoleHost host;
    host.NewView();
    Testing::ConsoleDriver console(host);
    ASSERT_GE(console.AddSnapin(CLSID_TallySnapIn), 0);
    const std::u16string root = TallyText(IDS_SNAPIN_NAME);
    const auto list = [&](const std::u16string& node) {
        EXPECT_EQ(console.Select({root, node}), S_OK);
        EXPECT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return console.ShowsMessageView() || console.Status().contains('|');
        })) << console.Status().toStdString();
        std::vector<QStringList> rows;
        for (const QStringList& row : console.IndexRows(0, console.ItemCount())) rows.push_back(Shown(row));
        return rows;
    };
    EXPECT_EQ(list(u"Today Calls").size(), 2u);

    // New Filter: alice's number as the caller's and bob's as the callee's.
    const auto choose = [](const std::string& name) {
        return [name](QDialog& d) {
            auto* selection = qobject_cast<CSelectionDialog*>(&d);
            ASSERT_NE(selection, nullptr);
            selection->AppendName(Platform::Utf8ToUtf16(name));
            EXPECT_EQ(selection->Chosen().size(), 1u) << name;
            selection->accept();
        };
    };
    prompter.dialogs.push_back([&](QDialog& d) {
        auto* sheet = qobject_cast<Platform::Ui::CPropertySheet*>(&d);
        ASSERT_NE(sheet, nullptr);
        sheet->Page(0)->findChild<QLineEdit*>("208")->setText("Alice to Bob");
        sheet->Tabs()->setCurrentIndex(2);
        sheet->Page(2)->findChild<QPushButton*>("211")->click();
        sheet->Page(2)->findChild<QPushButton*>("214")->click();
        EXPECT_EQ(sheet->Page(2)->findChild<QTreeWidget*>("251")->topLevelItemCount(), 1);
        EXPECT_EQ(sheet->Page(2)->findChild<QTreeWidget*>("252")->topLevelItemCount(), 1);
        sheet->Page(2)->findChild<QCheckBox*>("248")->click();
        EXPECT_TRUE(sheet->Ok());
    });
    prompter.dialogs.push_back(choose(Testing::kAlice.number));
    prompter.dialogs.push_back(choose(Testing::kBob.number));
    ASSERT_EQ(console.Select({root}), S_OK);
    ASSERT_EQ(console.RunMenu("New Filter..."), S_OK);
    EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"New Filter", "Select Numbers", "Select Numbers"}));
    EXPECT_EQ(list(u"Alice to Bob"), std::vector<QStringList>{Expected(logged[0])});

    // Clear Log while the server runs: refused, only Close.
    const auto clearLog = [&](std::function<void(CClearLogDlg&)> step) {
        prompter.dialogs.push_back([step](QDialog& d) {
            auto* clear = qobject_cast<CClearLogDlg*>(&d);
            ASSERT_NE(clear, nullptr);
            step(*clear);
        });
        ASSERT_EQ(console.Select({root}), S_OK);
        ASSERT_EQ(console.RunMenu("Clear Log..."), S_OK);
    };
    clearLog([](CClearLogDlg& clear) {
        EXPECT_EQ(clear.LogText(), "You should stop Kelvo Call Center Server before clearing");
        EXPECT_FALSE(clear.findChild<QPushButton*>("237")->isEnabled());
        EXPECT_TRUE(clear.findChild<QPushButton*>("1")->isEnabled());
    });
    EXPECT_EQ(server.Conversations().size(), 2u);

    // After the ordered stop, Run clears everything up to today; every filter node reads
    // its list again, so the viewer shows no calls.
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
    clearLog([](CClearLogDlg& clear) {
        EXPECT_EQ(clear.LogText(), "Ready");
        clear.findChild<QDateEdit*>("229")->setDate(QDate::currentDate());
        clear.Run();
        ASSERT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            if (!clear.Executing() && clear.Timer().isActive()) clear.Tick();
            return !clear.Executing() && !clear.Timer().isActive();
        })) << clear.LogText().toStdString();
        EXPECT_TRUE(clear.LogText().endsWith("Operation completed")) << clear.LogText().toStdString();
        clear.findChild<QPushButton*>("1")->click();
    });
    EXPECT_TRUE(server.Conversations().empty());
    EXPECT_TRUE(list(u"Today Calls").empty());

    // The server started again logs a new call, and the viewer's Refresh shows it.
    ASSERT_NO_FATAL_FAILURE(server.StartAgain());
    Testing::SoftPhone alice2(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob2(Testing::kBob, server.SipAddress());
    ASSERT_TRUE(alice2.Ready() && bob2.Ready());
    ASSERT_TRUE(alice2.Registered() && bob2.Registered()) << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Call(alice2, bob2));
    ASSERT_TRUE(Testing::Eventually([&] { return server.Conversations().size() == 1; }, std::chrono::seconds(20)))
        << server.Diagnostics();
    // The viewer's Refresh (the verb on the selected node) reads the list again.
    EXPECT_EQ(console.Select({root, u"Today Calls"}), S_OK);
    EXPECT_EQ(console.Verb(Platform::Ui::MMC_VERB_REFRESH), S_OK);
    std::vector<QStringList> today;
    EXPECT_TRUE(Testing::Eventually([&] { return (today = list(u"Today Calls")).size() == 1; }));
    EXPECT_EQ(today, std::vector<QStringList>{Expected(server.Conversations()[0])});

    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
    host.Close();
    Platform::CoRevokeClassObject(cookie);
    EXPECT_EQ(alice2.Stop(), 0) << alice2.Output();
    EXPECT_EQ(bob2.Stop(), 0) << bob2.Output();
    server.ExpectOrderedStop();
}

} // namespace
