// The switchboard viewer attached to the running server, as a tester uses it: with the server
// that the run command starts running, the README's users alice and bob and their phones
// registered, "Place Call" in the window of alice's phone set to bob's number rings her phone,
// and once she takes it, bob's; once bob answers, the call's window shows the call connected,
// its "Disconnect" ends the call, and the call log holds it. The
// viewer's own windows are driven offscreen with a scripted prompter, over the manager's
// process through the proxies of the engine's interfaces.
#include "Components/DesktopTools/SwitchboardViewer/CallWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/LinesList.h"
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerProgram.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

using namespace KELvo::SwitchboardViewer;

// The value of a row of the call window's record.
QString Row(const CCallWindow& window, const QString& key)
{
    for (int i = 0; i < window.lvProperties->topLevelItemCount(); ++i)
        if (window.lvProperties->topLevelItem(i)->text(0) == key) return window.lvProperties->topLevelItem(i)->text(1);
    return {};
}

// Waits for what the engine's events bring to the viewer's windows.
template <class Done>
bool WaitInWindows(Done done, std::chrono::seconds patience = std::chrono::seconds(30))
{
    return Testing::Eventually(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        patience);
}

// The README's users, made as its "Try a call" makes them: alice at 7101 and bob at 7102,
// each with her SIP phone, and the media service's trunk into the PBX.
const Testing::PhoneUser kAliceUser{.name = "alice", .number = "7101", .password = "secret", .toneHz = 697};
const Testing::PhoneUser kBobUser{.name = "bob", .number = "7102", .password = "secret", .toneHz = 1209};

void AddUsers()
{
    const Testing::ProgramRun trunk = Testing::RunProgram((kBin / "kelvo-user").string(), {"trunk", "6"});
    ASSERT_EQ(trunk.exitCode, 0) << trunk.out << trunk.err;
    for (const Testing::PhoneUser* user : {&kAliceUser, &kBobUser}) {
        Testing::ProgramOptions options;
        options.input = user->password + "\n";
        const Testing::ProgramRun add = Testing::RunProgram(
            (kBin / "kelvo-user").string(), {"add", user->name, "--extension", user->number, "--secret-stdin"}, options);
        ASSERT_EQ(add.exitCode, 0) << add.out << add.err;
    }
}

class SwitchboardViewerAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(SwitchboardViewerAcceptanceTest, APlacedCallRingsBobConnectsAndEndsInTheCallLog)
{
    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp(AddUsers);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(kAliceUser, server.SipAddress());
    Testing::SoftPhone bob(kBobUser, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();

    {
        // The viewer's application, offscreen, made only after the server's and the phones'
        // processes are started, so that none of them carries one.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "SwitchboardViewer";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        Testing::ScriptedPrompter prompter;
        ViewerConnection connection = ConnectToSwitchboard();
        ASSERT_TRUE(connection.pbx);
        CMainFrame frame(connection.pbx);
        frame.Load();
        frame.show();
        // Alice's line: the line of hers at her extension (her personal attendant's).
        CLineWindow* window = nullptr;
        QString line;
        for (int i = 0; i < frame.List()->lvLines->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = frame.List()->lvLines->topLevelItem(i);
            if (item->text(0) == QString::fromStdString(kAliceUser.number) && item->text(2) == "virtual") line = item->text(1);
        }
        // Her phone set: the proxy line the toolkit made with her personal attendant.
        line.replace(QStringLiteral("PersonalAttendant"), QStringLiteral("Proxy"));
        for (QWidget* form : frame.FormsCaptioned(line))
            if (auto* found = dynamic_cast<CLineWindow*>(form)) window = found;
        ASSERT_NE(window, nullptr) << "no line of alice's at " << kAliceUser.number;
        window->parentWidget()->show();

        window->tbxDestAddress->setText(QString::fromStdString(kBobUser.number));
        window->cmdPlaceCall->click();
        ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        // The phone set's call rings her own phone first; once she takes it, bob's rings.
        ASSERT_TRUE(alice.Saw("Incoming call")) << alice.Output() << server.Diagnostics();
        alice.Answer();
        ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << server.Diagnostics();
        // The line's call shows in its window: opened as the tester does, by a double-click.
        ASSERT_TRUE(WaitInWindows([&] { return window->lvCalls->topLevelItemCount() > 0; }))
            << window->tbxLog->toPlainText().toStdString();
        QTreeWidgetItem* item = window->lvCalls->topLevelItem(0);
        window->lvCalls->setCurrentItem(item);
        emit window->lvCalls->itemDoubleClicked(item, 0);
        CCallWindow* call = nullptr;
        for (QWidget* form : frame.FormsCaptioned(item->text(0)))
            if (auto* found = dynamic_cast<CCallWindow*>(form)) call = found;
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(Row(*call, "Line"), line);
        EXPECT_EQ(Row(*call, "Origin"), "Outgoing");

        bob.Answer();
        ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
        ASSERT_TRUE(WaitInWindows([&] {
            call->RefreshData();
            return Row(*call, "State") == "Connected";
        })) << Row(*call, "State").toStdString() << "\n" << window->tbxLog->toPlainText().toStdString();

        // They talk a moment before the tester ends the call.
        ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= 1000; }, std::chrono::seconds(60)))
            << bob.HeardMs() << " ms recorded\n" << bob.Output();
        call->cmdDisconnect->click();
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
        frame.close();
    }
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].connected);
    EXPECT_NE(logged[0].party2.find(kBobUser.number), std::string::npos) << logged[0].party2;

    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

} // namespace
