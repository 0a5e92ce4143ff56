// The tray monitor's window offscreen: the icon, tooltip and balloons through a start, a stop
// and a failure; the menu as it is shown; the console's start; the options dialog's field
// and what it writes; the confirmations' check box; each dialog open once; the about box.
#include "Components/Orb/Starter/Autostart.h"
#include "Components/Orb/Starter/Monitor/AboutDialog.h"
#include "Components/Orb/Starter/Monitor/ConfirmDialog.h"
#include "Components/Orb/Starter/Monitor/OptionsDialog.h"
#include "Components/Orb/tests/TrayWindowFixture.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Base/Hresult.h"
#include "Testing/TempDirectory.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace KELvo::Starter::Monitor::Tests {
namespace {

// Sets up the offscreen application during static initialisation, before the fixture creates any
// widget.
static const bool g_app = Testing::UseOffscreenApplication();

namespace Svc = Platform::Service;

// Follows one window through four balloons: started, stopped, started again, failed. The timers
// are not waited for; Poll and Blink are called directly after the service's state is changed.
TEST_F(TrayWindowTest, TheIconFollowsAStartAStopAndAFailure)
{
    CTrayWindow& w = Window();
    w.Start();
    EXPECT_TRUE(Shows(202));
    EXPECT_EQ(w.TrayIcon().toolTip(), "Kelvo Call Center Server - Stopped");
    EXPECT_TRUE(w.TrayIcon().isVisible()) << "added without a notification area, and shown";
    EXPECT_EQ(w.BalloonCount(), 0) << "the first poll has no balloon";
    // The options were cleared by the fixture, so the interval is the default of 5 seconds, 5000
    // ms.
    EXPECT_TRUE(w.PollTimer().isActive());
    EXPECT_EQ(w.PollTimer().interval(), 5000);

    // A start from the menu: the starting display, blinking every 500 ms.
    prompter.menuChoices.push_back("&Start Kelvo Call Center Server");
    // The context activation builds the menu and shows it through the prompter, which picks the
    // item queued above by its text, so the start takes the same path as a user's click.
    w.Activated(QSystemTrayIcon::Context);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"start KelvoBrennet"}));
    EXPECT_TRUE(Shows(203));
    EXPECT_EQ(w.TrayIcon().toolTip(), "Kelvo Call Center Server - Starting");
    EXPECT_TRUE(w.BlinkTimer().isActive());
    EXPECT_EQ(w.BlinkTimer().interval(), 500);
    // The picture goes from 203 to 201, which is also the running picture; the tooltip is what
    // still tells that the service is starting.
    w.Blink();
    EXPECT_TRUE(Shows(201)) << "the blink's other picture";
    EXPECT_EQ(w.TrayIcon().toolTip(), "Kelvo Call Center Server - Starting");

    SetState(Svc::SERVICE_RUNNING);
    w.Poll();
    EXPECT_TRUE(Shows(201));
    EXPECT_EQ(w.TrayIcon().toolTip(), "Kelvo Call Center Server - Running");
    EXPECT_FALSE(w.BlinkTimer().isActive());
    ASSERT_EQ(w.BalloonCount(), 1);
    EXPECT_EQ(w.LastBalloon().title, "Kelvo Call Center Server Monitor");
    EXPECT_EQ(w.LastBalloon().text, "Kelvo Call Center Server has successfully started.");
    EXPECT_EQ(w.LastBalloon().kind, QSystemTrayIcon::Information);
    EXPECT_EQ(prompter.beeps, 1);

    // Stopped by another tool.
    SetState(Svc::SERVICE_STOPPED);
    w.Poll();
    EXPECT_TRUE(Shows(202));
    ASSERT_EQ(w.BalloonCount(), 2);
    EXPECT_EQ(w.LastBalloon().text, "Kelvo Call Center Server has successfully stopped.");
    EXPECT_EQ(w.LastBalloon().kind, QSystemTrayIcon::Information);

    // Running again, then the manager dies.
    SetState(Svc::SERVICE_RUNNING);
    // This poll raises the third balloon, for the restart, which is why the failure below is
    // number four.
    w.Poll();
    // The service goes from running to stopped within one poll and with the aborted code. The code
    // alone separates this failure from the stop above; picture and tooltip are the same for both.
    SetState(Svc::SERVICE_STOPPED, kExitProcessAborted);
    w.Poll();
    EXPECT_TRUE(Shows(202));
    EXPECT_EQ(w.TrayIcon().toolTip(), "Kelvo Call Center Server - Stopped");
    ASSERT_EQ(w.BalloonCount(), 4);
    EXPECT_EQ(w.LastBalloon().text, "Kelvo Call Center Server failure detected.\n\nNOTE: See the Event Log for details.");
    EXPECT_EQ(w.LastBalloon().kind, QSystemTrayIcon::Critical);
    // One beep for each balloon: 1 after the first, 4 after the fourth.
    EXPECT_EQ(prompter.beeps, 4);
}

// The service is stopped before the start and still stopped at the blink, so no poll would see a
// change. The blink compares with the start that was asked for and reports the error.
TEST_F(TrayWindowTest, AStartThatEndsStoppedIsAnErrorBalloonInRussian)
{
    CTrayWindow& w = Window(kLanguageRussian);
    w.Start();
    EXPECT_EQ(w.TrayIcon().toolTip(), "Kelvo Call Center Server - остановлен");
    w.Command(kCmdStart);
    // Set again after the command, so the blink finds the service stopped whatever the start did
    // to the fake.
    SetState(Svc::SERVICE_STOPPED);
    w.Blink();
    ASSERT_EQ(w.BalloonCount(), 1);
    EXPECT_EQ(w.LastBalloon().title, "Монитор Kelvo Call Center Server");
    EXPECT_EQ(w.LastBalloon().text.toStdString(), MonitorString(124, kLanguageRussian));
    EXPECT_EQ(w.LastBalloon().kind, QSystemTrayIcon::Critical);
}

TEST_F(TrayWindowTest, TheMenuAsShown)
{
    SetState(Svc::SERVICE_RUNNING);
    serverUp = true;
    CTrayWindow& w = Window();
    w.Start();
    std::vector<std::pair<QString, bool>> startTypes; // text, checked
    std::vector<QString> withPictures;
    // Runs while the QMenu exists and gathers what the checks on prompter.menus below do not
    // cover: the separators, the pictures and the marks in the submenu.
    prompter.onMenu = [&](QMenu& menu, const QPoint&) {
        int separators = 0;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) ++separators;
            if (!action->icon().isNull()) withPictures.push_back(action->text());
            if (QMenu* sub = action->menu())
                for (QAction* choice : sub->actions()) startTypes.push_back({choice->text(), choice->isChecked()});
        }
        EXPECT_EQ(separators, 3);
    };
    w.Activated(QSystemTrayIcon::Context);
    ASSERT_EQ(prompter.menus.size(), 1u);
    const std::vector<QString> texts{"&Start Kelvo Call Center Server",      "&Terminate Kelvo Call Center Server",
                                     "Kelvo Call Center Server start t&ype", "&Manage Kelvo Call Center Server...",
                                     "&Options...",                          "&Remove this icon from taskbar",
                                     "&About..."};
    const auto& items = prompter.menus[0].items;
    // The recorded items leave out the three separators, so the indexes here differ from those of
    // BuildMenu: Manage is 3 here and 4 there.
    ASSERT_EQ(items.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(items[i].text, texts[i]);
        EXPECT_EQ(items[i].enabled, i != 0) << "only Start is greyed while the service runs: " << i;
        EXPECT_EQ(items[i].isDefault, i == 3) << i;
    }
    // The four items with a picture are those whose bitmap id is not zero in the model's menu:
    // 205, 207, 209 and 212.
    EXPECT_EQ(withPictures, (std::vector<QString>{texts[0], texts[1], texts[3], texts[6]}));
    EXPECT_EQ(startTypes, (std::vector<std::pair<QString, bool>>{{"&Automatic", false}, {"&Manual", true}}))
        << "the service starts on demand";

    // Without the server-up event and without server processes there is nothing to terminate.
    serverUp = false;
    SetState(Svc::SERVICE_STOPPED);
    // The handler would add the second menu's pictures and start types to the lists already
    // compared, so it is taken out before the menu is opened again.
    prompter.onMenu = nullptr;
    w.Activated(QSystemTrayIcon::Context);
    ASSERT_EQ(prompter.menus.size(), 2u);
    EXPECT_TRUE(prompter.menus[1].items[0].enabled);
    EXPECT_FALSE(prompter.menus[1].items[1].enabled);
}

// BuildMenu throws on an unreadable status. The window turns that into the end of the monitor: no
// menu, the error as exit code, Finished sent once, the icon hidden and the polling stopped.
TEST_F(TrayWindowTest, AStatusUnreadableForTheMenuEndsTheMonitorWithItsError)
{
    CTrayWindow& w = Window();
    w.Start();
    QSignalSpy finished(&w, &CTrayWindow::Finished);
    services.At(kServerServiceName).queryError = Svc::ERROR_SERVICE_REQUEST_TIMEOUT;
    w.Activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(prompter.menus.empty());
    // The HRESULT form of a Win32 error has its top bit set, so as an int the code is negative.
    // ExitCode and the signal's argument must both carry this converted value, not the plain
    // error.
    const int code = static_cast<int>(Platform::HRESULT_FROM_WIN32(Svc::ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_EQ(w.ExitCode(), code);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), code);
    EXPECT_FALSE(w.TrayIcon().isVisible());
    EXPECT_FALSE(w.PollTimer().isActive());
}

// The document is looked for in the current directory and in the stored ServerPath. With none the
// console is not started, with one in ServerPath it gets the full path, and with both the current
// directory wins and the bare name is passed.
TEST_F(TrayWindowTest, ADoubleClickStartsTheConsoleWithItsDocument)
{
    Testing::TempDirectory server{"tray-console"};
    const std::filesystem::path cwd = std::filesystem::current_path();
    Testing::TempDirectory here{"tray-cwd"};
    // An empty directory of its own, so a document lying where the tests happen to be started
    // cannot change the result.
    std::filesystem::current_path(here.Path());
    Platform::Registry::Key suite;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kSuiteKeyPath, suite), 0);
    ASSERT_EQ(suite.SetString("ServerPath", server.Path().string() + "/"), 0);
    CTrayWindow& w = Window();
    w.Start();

    w.Activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(consoles.empty()) << "no document anywhere: nothing is started, nothing told";
    std::ofstream(server.Path() / kConsoleDocument) << "<kelvo-console-document/>";
    // Here the document exists in ServerPath alone, so the first recorded start has the full path.
    w.Activated(QSystemTrayIcon::DoubleClick);
    const QString inServerPath = QString::fromStdString((server.Path() / kConsoleDocument).string());
    std::ofstream(here.Path() / kConsoleDocument) << "<kelvo-console-document/>";
    prompter.menuChoices.push_back("&Manage Kelvo Call Center Server...");
    w.Activated(QSystemTrayIcon::Context);
    EXPECT_EQ(consoles, (std::vector<QStringList>{{inServerPath}, {QString::fromUtf8(kConsoleDocument)}}));
    EXPECT_TRUE(prompter.messages.empty());
    // The current directory belongs to the whole process. It is put back before the temporary one
    // goes out of scope, so later tests do not run in a directory that is gone.
    std::filesystem::current_path(cwd);
}

// Each keystroke is corrected at once into 1 to 99, and a corrected value is left selected so that
// the next key replaces it. Nothing is written until the dialog is closed, so Cancel leaves every
// value absent, even those that were edited.
TEST_F(TrayWindowTest, TheOptionsFieldIsCorrectedWhileTypedAndOkWritesEverything)
{
    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"OK", true}, Case{"Cancel", false}}) {
        SCOPED_TRACE(c.name);
        ClearOptions();
        CTrayWindow& w = Window();
        w.Start();
        std::vector<std::pair<QString, QString>> typed; // text, selection
        // Queued before the command because Command opens the dialog and returns after it has
        // closed; the script must therefore press a button at its end.
        prompter.dialogs.push_back([&](QDialog& dialog) {
            auto* field = dialog.findChild<QLineEdit*>("207");
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), "5");
            field->setFocus();
            field->selectAll();
            // The 0 replaces the selected 5 and is corrected to a selected 1. Typing 120 replaces
            // that 1 and passes through 1 and 12 before 120 becomes a selected 99.
            QTest::keyClicks(field, "0");
            typed.push_back({field->text(), field->selectedText()});
            QTest::keyClicks(field, "120");
            typed.push_back({field->text(), field->selectedText()});
            // Deleting the selected 99 empties the field, which is corrected to a selected 1. The
            // 4 of 42 then replaces that 1, and as 42 is in range it stays unselected.
            QTest::keyClick(field, Qt::Key_Backspace);
            typed.push_back({field->text(), field->selectedText()});
            QTest::keyClicks(field, "42");
            typed.push_back({field->text(), field->selectedText()});
            dialog.findChild<QCheckBox*>("204")->setChecked(false);
            EXPECT_TRUE(dialog.findChild<QCheckBox*>("205")->isChecked());
            EXPECT_TRUE(dialog.findChild<QCheckBox*>("210")->isHidden()) << "the stop confirmation is kept, not shown";
            // The dialog opened by kCmdOptions is a COptionsDialog, so the cast gives access to
            // its two buttons.
            auto* options = static_cast<COptionsDialog*>(&dialog);
            QTest::mouseClick(c.ok ? options->ok : options->cancel, Qt::LeftButton);
        });
        w.Command(kCmdOptions);
        EXPECT_EQ(typed, (std::vector<std::pair<QString, QString>>{{"1", "1"}, {"99", "99"}, {"1", "1"}, {"42", ""}}));
        ASSERT_EQ(prompter.dialogTitles.size(), 1u);
        EXPECT_EQ(prompter.dialogTitles[0], "Kelvo Call Center Server Monitor Options");
        if (c.ok) {
            EXPECT_EQ(Option("PollingInterval"), 42u);
            EXPECT_EQ(Option("AskTerminate"), 0u);
            EXPECT_EQ(Option("AskExit"), 1u);
            // Written as 1 although its check box is hidden: OK stores all four values, not just
            // those the user can change.
            EXPECT_EQ(Option("AskStop"), 1u);
            EXPECT_EQ(w.PollTimer().interval(), 42000) << "the poll timer restarts with the new interval";
        } else {
            for (const char* value : {"PollingInterval", "AskTerminate", "AskExit", "AskStop"})
                EXPECT_EQ(Option(value), std::nullopt) << value;
            EXPECT_EQ(w.PollTimer().interval(), 5000);
        }
        prompter.dialogTitles.clear();
    }
}

// Crosses both questions with Yes, No and Esc. The box is set every time and 0 must be stored
// every time, while the command itself goes on after Yes alone.
TEST_F(TrayWindowTest, TheConfirmationsCheckBoxTurnsTheQuestionOffWhateverTheAnswer)
{
    struct Case {
        int command;
        const char* value;
        const char* button; // "yes", "no", or null for Esc
        bool goesOn;
    };
    const Case cases[] = {
        {kCmdTerminate, "AskTerminate", "yes", true}, {kCmdTerminate, "AskTerminate", "no", false},
        {kCmdTerminate, "AskTerminate", nullptr, false}, {kCmdRemoveIcon, "AskExit", "yes", true},
        {kCmdRemoveIcon, "AskExit", "no", false},        {kCmdRemoveIcon, "AskExit", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + (c.button ? c.button : "Esc"));
        ClearOptions();
        // Gives the remove rows something to delete; the entry is written anew because a Yes takes
        // it away.
        WriteAutostartEntry("/opt/kelvo/bin/ORBStarter");
        services.calls.clear();
        SetState(Svc::SERVICE_RUNNING);
        CTrayWindow& w = Window();
        w.Start();
        QString caption;
        prompter.dialogs.push_back([&](QDialog& dialog) {
            auto* box = dialog.findChild<QCheckBox*>("202");
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Don't &ask me next time");
            caption = dialog.windowTitle();
            // Set before the dialog is closed by any of the three ways, so Esc too is checked for
            // keeping the choice.
            box->setChecked(true);
            if (c.button)
                QTest::mouseClick(dialog.findChild<QPushButton*>(c.button), Qt::LeftButton);
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        w.Command(c.command);
        EXPECT_EQ(caption, "Kelvo Call Center Server Monitor");
        EXPECT_EQ(Option(c.value), 0u);
        if (c.command == kCmdTerminate) {
            EXPECT_EQ(!services.calls.empty(), c.goesOn) << "the terminate control";
        } else {
            EXPECT_EQ(w.ExitCode().has_value(), c.goesOn);
            EXPECT_EQ(std::filesystem::exists(AutostartEntryPath()), !c.goesOn);
        }
        // Asked no more.
        if (!c.goesOn) {
            // The same command now meets a stored 0. The one title left from the first time shows
            // that no second dialog came up.
            w.Command(c.command);
            EXPECT_TRUE(prompter.dialogs.empty());
            EXPECT_EQ(prompter.dialogTitles.size(), 1u);
        }
        prompter.dialogTitles.clear();
    }
}

// Gives the command a second time from inside the open dialog. The window keeps track of open
// dialogs by id, so the second ask finds the first dialog instead of making another.
TEST_F(TrayWindowTest, EachDialogIsOpenOnceWhileItIsOpen)
{
    struct Case {
        int command;
        int dialog;
    };
    for (const Case& c : {Case{kCmdAbout, kDialogAbout}, Case{kCmdOptions, kDialogOptions},
                          Case{kCmdTerminate, kDialogConfirmTerminate}, Case{kCmdRemoveIcon, kDialogConfirmExit}}) {
        SCOPED_TRACE(c.dialog);
        services.calls.clear();
        SetState(Svc::SERVICE_RUNNING);
        CTrayWindow& w = Window();
        w.Start();
        prompter.dialogs.push_back([&](QDialog& dialog) {
            EXPECT_EQ(w.OpenDialog(c.dialog), &dialog);
            EXPECT_EQ(dialog.objectName(), QString::number(c.dialog));
            // This call is nested in the outer Command, which is still waiting for the dialog to
            // close.
            w.Command(c.command);
            EXPECT_EQ(prompter.dialogTitles.size(), 1u) << "asked again while open: brought to the front";
            EXPECT_TRUE(dialog.isVisible());
            // Lets the outer Command return. As a rejection is not a Yes, neither the terminate
            // control nor the exit may follow, which the checks after it confirm.
            dialog.reject();
        });
        w.Command(c.command);
        // Closing must clear the window's record of the dialog, or the next ask would look for one
        // that is no longer open.
        EXPECT_EQ(w.OpenDialog(c.dialog), nullptr);
        EXPECT_TRUE(services.calls.empty()) << "neither the first nor the second ask terminated";
        EXPECT_FALSE(w.ExitCode());
        prompter.dialogTitles.clear();
    }
}

TEST_F(TrayWindowTest, TheAboutBoxShowsThisBuildsVersionAndOpensItsLinks)
{
#ifdef NDEBUG
    // The expected line follows the build type of the test itself: with NDEBUG defined nothing is
    // added, otherwise DEBUG stands behind the build number.
    const std::string debug;
#else
    const std::string debug = " DEBUG";
#endif
    // The build's version, as the build gives it to the programs: major.minor.build.
    const QStringList parts = QString::fromLatin1(KELVO_VERSION_TEXT).split('.');
    // The three parts read below must exist; any further ones are ignored.
    ASSERT_GE(parts.size(), 3);
    const std::string line = "Version " + parts[0].toStdString() + "." + parts[1].toStdString() + " (Build " +
                             parts[2].toStdString() + debug + ")";
    struct Case {
        const char* servicePack; // null: none stored
        std::string line;
    };
    Platform::Registry::Key suite;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kSuiteKeyPath, suite), 0);
    for (const Case& c : {Case{nullptr, line}, Case{"0", line}, Case{"2", line + " SP2"}}) {
        SCOPED_TRACE(c.servicePack ? c.servicePack : "none");
        // The value is kept in the registry and outlasts a window, so the row without a service
        // pack deletes it instead of trusting that none is stored.
        if (c.servicePack)
            ASSERT_EQ(suite.SetString("SP_KELVO", c.servicePack), 0);
        else
            suite.DeleteValue("SP_KELVO");
        prompter.urls.clear();
        // The window is not started here: the about box needs neither a poll nor the icon.
        CTrayWindow& w = Window();
        prompter.dialogs.push_back([&](QDialog& dialog) {
            auto* about = static_cast<CAboutDialog*>(&dialog);
            EXPECT_EQ(about->version->text().toStdString(), c.line);
            EXPECT_EQ(about->legal->text(), "Copyright (C) VORQUEN");
            EXPECT_EQ(about->web->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_TRUE(about->mail->font().underline());
            // The links go to the prompter, which records the addresses, so no browser or mail
            // program is opened. The order of the two clicks is the order expected in
            // prompter.urls.
            QTest::mouseClick(about->web, Qt::LeftButton);
            QTest::mouseClick(about->mail, Qt::LeftButton);
            QTest::mouseClick(about->ok, Qt::LeftButton);
        });
        w.Command(kCmdAbout);
        EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"About"}));
        EXPECT_EQ(prompter.urls, (std::vector<QUrl>{QUrl("https://www.vorquen.example/"),
                                                    QUrl("mailto:support@vorquen.example")}));
        prompter.dialogTitles.clear();
    }
}

} // namespace
} // namespace KELvo::Starter::Monitor::Tests
