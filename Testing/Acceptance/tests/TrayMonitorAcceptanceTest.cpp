// The tray monitor on the running server: a monitor over the server's state root, driven
// offscreen in the test's process as the administrator uses it, shows the running server
// without a balloon; Terminate from its menu, answered Yes, leaves no process of the server,
// tells it in a balloon and shows the stopped icon; ORBStarter /Check then finds none. The
// program runs on a network of its own, as root.
#include "Components/Common/PropertyMap/ClientUtilities.h"
#include "Components/Orb/Starter/ClockSleep.h"
#include "Components/Orb/Starter/Monitor/MonitorText.h"
#include "Components/Orb/Starter/Monitor/TrayWindow.h"
#include "Components/Orb/Starter/TrayControl.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
namespace Monitor = KELvo::Starter::Monitor;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

bool Shows(Monitor::CTrayWindow& window, int icon)
{
    const auto image = [](const QIcon& i) { return i.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
    return image(window.TrayIcon().icon()) == image(QIcon(Monitor::MonitorPicture(icon)));
}

class TrayMonitorAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(TrayMonitorAcceptanceTest, TheAdministratorTerminatesTheRunningServerFromTheMonitor)
{
    Testing::AcceptanceServer server(kBin);
    // No phones and no lines: the monitor watches the server service only.
    server.SetUserSetUp([] {});
    ASSERT_NO_FATAL_FAILURE(server.Start());

    Testing::ScriptedPrompter prompter;
    Platform::Service::SystemServiceManager services;
    // Only the suite's programs are ended, as the monitor beside them ends them.
    const std::unique_ptr<KELvo::Starter::IProcessSet> processes = KELvo::Starter::SystemProcessSet(kBin.string());
    KELvo::Starter::CTrayControl control(*processes, services);
    Monitor::CTrayWindow window({services, control, [] { return KELvo::IsServerUp(); },
                                 [](std::uint32_t ms) { KELvo::Starter::SleepOn(Platform::Sync::SteadyClock::instance(), ms); },
                                 Monitor::kLanguageEnglish, [](const QStringList&) {}});
    window.Start();
    EXPECT_TRUE(Shows(window, Monitor::kIconRunning));
    EXPECT_EQ(window.TrayIcon().toolTip(), "Kelvo Call Center Server - Running");
    EXPECT_EQ(window.BalloonCount(), 0);

    prompter.menuChoices.push_back("&Terminate Kelvo Call Center Server");
    prompter.dialogs.push_back(
        [](QDialog& confirm) { QTest::mouseClick(confirm.findChild<QPushButton*>("yes"), Qt::LeftButton); });
    window.Activated(QSystemTrayIcon::Context);
    ASSERT_EQ(prompter.menus.size(), 1u);
    EXPECT_TRUE(prompter.menus[0].items[1].enabled) << "the server is up: Terminate is offered";
    EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"Kelvo Call Center Server Monitor"}));

    for (const char* program : {"ORBStarterService", "ORB", "ORBHost", "ORBps"})
        EXPECT_TRUE(Testing::ServerRun::ServerProcessesOf(program).empty())
            << program << "\n" << Testing::ServerRun::ServerProcessesText();
    EXPECT_EQ(window.BalloonCount(), 1);
    EXPECT_EQ(window.LastBalloon().text, "Kelvo Call Center Server has successfully terminated.");
    EXPECT_EQ(window.LastBalloon().kind, QSystemTrayIcon::Information);
    EXPECT_TRUE(Shows(window, Monitor::kIconStopped));
    EXPECT_EQ(window.TrayIcon().toolTip(), "Kelvo Call Center Server - Stopped");

    const Testing::ProgramRun check = Testing::RunProgram((kBin / "ORBStarter").string(), {"/Check"});
    EXPECT_EQ(check.exitCode, 0) << check.err << Testing::ServerRun::ServerProcessesText();
}

} // namespace
