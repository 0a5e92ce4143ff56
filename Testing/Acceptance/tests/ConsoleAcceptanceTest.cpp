// The console on the running server: the test snap-in's module registered under the server's
// state root beside the modules `kelvo-console --register` registers, as an administrator
// installs a console; a console driven offscreen opens a document with it whose root lists
// the server's start-up items as the starter reported them, read from the manager over the
// cross-process channel; a document naming another computer tells the administrator that it
// cannot be reached and reaches nothing; and the kelvo-console program opens both documents
// offscreen without a message, the first with its root listed. The program runs on a network
// of its own, each case in a process of its own, as root.
#include "Platform/Com/ClassRegistry.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/ConsoleSnapin/TestSnapin.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <QLineEdit>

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

} // namespace
