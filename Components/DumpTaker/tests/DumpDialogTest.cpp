// The dump dialog: the list's marking, sorting and menu, the folder, the dumps of the
// ticked rows, its failures' message boxes, and how it ends.
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Components/DumpTaker/DumpWriting.h"
#include "Components/DumpTaker/tests/DumpDialogFixture.h"
#include "Testing/TempDirectory.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>

namespace KELvo::DumpTaker::Test {
namespace {

static const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using Platform::Ui::MessageIcon;

class DumpDialogTest : public DumpDialogFixture {};

TEST_F(DumpDialogTest, SuiteProgramsAndHostsOfSuiteModulesAreMarkedAndTicked)
{
    processes.processes = {{101, "ORB"}, {102, "kelvo-directory-mode"}, {103, "ORBStarterServiceHost"},
                           {104, "python3"}, {105, "bash"}, {106, "sshd"}};
    processes.modules = {{104, {"libc.so.6", "libLoom.so", "libpython3.11.so", "libJournal.so"}}, {105, {"libc.so.6"}}};
    auto dialog = Open();
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{
                                 "ORB|101|ORB|x",
                                 "kelvo-directory-mode|102|kelvo-directory-mode|x",
                                 "ORBStarterServiceHost|103|ORBStarterServiceHost|x",
                                 "python3|104|libLoom.so, libJournal.so|x",
                                 "bash|105|| ",
                                 "sshd|106|| ",
                             }));
    // The suite's programs are never asked for their modules; sshd's cannot be read.
    EXPECT_EQ(processes.moduleReads, 3);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text.toStdString(),
              "Can't enumerate modules, code 13. Process = sshd. SeDebugPrivilege is Off.");
    EXPECT_EQ(prompter.messages[0].caption, "Memory Dump");
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(prompter.messages[0].owned);
    EXPECT_EQ(privilege.changes, (std::vector<bool>{true, false})) << "raised while the list is read, then lowered";
    EXPECT_EQ(dialog->windowTitle(), "Memory Dump Utility");
    EXPECT_TRUE(List(*dialog).hasFocus() || dialog->focusWidget() == &List(*dialog));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("1002")->isVisible());
    EXPECT_EQ(Folder(*dialog).text(), QDir::homePath());
}

TEST_F(DumpDialogTest, WithShiftHeldNothingIsMarkedAndNoModulesAreRead)
{
    processes.processes = {{101, "ORB"}, {104, "python3"}, {106, "sshd"}};
    privilege.permitted = true;
    shift = true;
    auto dialog = Open();
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"ORB|101|| ", "python3|104|| ", "sshd|106|| "}));
    EXPECT_EQ(processes.moduleReads, 0);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(DumpDialogTest, PrivilegeAndListingFailuresAreToldAndTheListGoesOn)
{
    struct Case {
        int openError, raiseError, lowerError, listError;
        std::vector<std::string> texts;
        std::size_t rows;
    } cases[] = {
        {1, 0, 0, 0, {"Can't OpenProcessToken(), code 1."}, 1},
        {0, 1, 0, 0, {"Can't SetPrivilege(SE_DEBUG_NAME) to TRUE, code 1."}, 1},
        {0, 0, 22, 0, {"Can't SetPrivilege(SE_DEBUG_NAME) to false, code 22."}, 1},
        {0, 0, 0, 24, {"Can't enumerate processes, code 24."}, 0},
    };
    processes.processes = {{101, "ORB"}};
    for (const Case& c : cases) {
        prompter.messages.clear();
        privilege.openError = c.openError;
        privilege.raiseError = c.raiseError;
        privilege.lowerError = c.lowerError;
        processes.listError = c.listError;
        auto dialog = Open();
        std::vector<std::string> texts;
        for (const auto& m : prompter.messages) texts.push_back(m.text.toStdString());
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(static_cast<std::size_t>(List(*dialog).topLevelItemCount()), c.rows);
    }
}

TEST_F(DumpDialogTest, AModuleFailureTellsWhetherThePrivilegeIsHeld)
{
    processes.processes = {{106, "sshd"}};
    privilege.permitted = true;
    auto dialog = Open();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text.toStdString(),
              "Can't enumerate modules, code 13. Process = sshd. SeDebugPrivilege is on.");
}

TEST_F(DumpDialogTest, EachColumnSortsAscendingThenDescending)
{
    // The user's locale orders the texts.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    processes.processes = {{9, "beta"}, {100, "Alpha"}, {10, "alpha"}, {55, "ORB"}};
    processes.modules = {{9, {}}, {100, {}}, {10, {}}};
    auto dialog = Open();
    auto column = [&](int c) {
        std::vector<std::string> texts;
        for (int i = 0; i < List(*dialog).topLevelItemCount(); ++i)
            texts.push_back(List(*dialog).topLevelItem(i)->text(c).toStdString());
        return texts;
    };
    struct Step {
        int column;
        std::vector<std::string> expected;
    } steps[] = {
        {1, {"9", "10", "55", "100"}}, // as numbers
        {1, {"100", "55", "10", "9"}},
        {0, {"alpha", "Alpha", "beta", "ORB"}}, // the locale's order, lower case first
        {0, {"ORB", "beta", "Alpha", "alpha"}},
        {2, {"", "", "", "ORB"}},
        {2, {"ORB", "", "", ""}},
    };
    for (const Step& s : steps) {
        QTest::mouseClick(List(*dialog).header()->viewport(), Qt::LeftButton, {},
                          QPoint(List(*dialog).header()->sectionViewportPosition(s.column) + 5, 5));
        EXPECT_EQ(column(s.column), s.expected) << "column " << s.column;
    }
    QLocale::setDefault(before);
}

TEST_F(DumpDialogTest, TheMenuGreysWhatThereIsNothingToDoFor)
{
    struct Case {
        std::vector<ProcessInfo> list;
        std::vector<bool> untick; // rows to untick first
        bool selectEnabled, unselectEnabled;
    } cases[] = {
        {{}, {}, false, false},
        {{{101, "ORB"}, {102, "Voxcore"}}, {false, false}, false, true},
        {{{101, "ORB"}, {102, "Voxcore"}}, {true, false}, true, true},
        {{{101, "ORB"}, {102, "Voxcore"}}, {true, true}, true, false},
        {{{105, "bash"}}, {false}, false, false},
    };
    processes.modules = {{105, {}}};
    for (const Case& c : cases) {
        processes.processes = c.list;
        auto dialog = Open();
        for (std::size_t i = 0; i < c.untick.size(); ++i)
            if (c.untick[i]) List(*dialog).topLevelItem(static_cast<int>(i))->setCheckState(0, Qt::Unchecked);
        prompter.menus.clear();
        dialog->OpenContextMenu(QPoint(10, 10));
        ASSERT_EQ(prompter.menus.size(), 1u);
        ASSERT_EQ(prompter.menus[0].items.size(), 2u);
        EXPECT_EQ(prompter.menus[0].items[0].text, "Select All Kelvo modules");
        EXPECT_EQ(prompter.menus[0].items[0].enabled, c.selectEnabled) << c.list.size();
        EXPECT_EQ(prompter.menus[0].items[1].text, "Unselect all Kelvo modules");
        EXPECT_EQ(prompter.menus[0].items[1].enabled, c.unselectEnabled) << c.list.size();
        EXPECT_EQ(prompter.menus[0].at, List(*dialog).viewport()->mapToGlobal(QPoint(10, 10)));
    }
}

TEST_F(DumpDialogTest, TheMenuTicksAndUnticksTheSuiteRowsOnly)
{
    processes.processes = {{101, "ORB"}, {102, "Voxcore"}, {105, "bash"}};
    processes.modules = {{105, {}}};
    auto dialog = Open();
    List(*dialog).topLevelItem(2)->setCheckState(0, Qt::Checked);
    prompter.menuChoices = {"Unselect all Kelvo modules"};
    dialog->OpenContextMenu(QPoint(5, 5));
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"ORB|101|ORB| ", "Voxcore|102|Voxcore| ", "bash|105||x"}));
    prompter.menuChoices = {"Select All Kelvo modules"};
    dialog->OpenContextMenu(QPoint(5, 5));
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"ORB|101|ORB|x", "Voxcore|102|Voxcore|x", "bash|105||x"}));
}

TEST_F(DumpDialogTest, BrowsePutsTheChosenFolderInTheEdit)
{
    auto dialog = Open();
    prompter.folder = "/srv/dumps";
    QTest::mouseClick(dialog->findChild<QPushButton*>("9"), Qt::LeftButton);
    EXPECT_EQ(Folder(*dialog).text(), "/srv/dumps");
    prompter.folder.clear(); // nothing chosen: the edit keeps its text
    QTest::mouseClick(dialog->findChild<QPushButton*>("9"), Qt::LeftButton);
    EXPECT_EQ(Folder(*dialog).text(), "/srv/dumps");
}

TEST_F(DumpDialogTest, AFolderThatCannotBeMadeIsNotValid)
{
    Testing::TempDirectory root{"kelvo-dumptaker"};
    processes.processes = {{101, "ORB"}};
    auto dialog = Open();
    dialog->activateWindow();
    Folder(*dialog).setText(QString::fromStdString((root.Path() / "missing" / "dumps").string()));
    List(*dialog).setFocus();
    QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Path is not valid");
    EXPECT_EQ(prompter.messages[0].caption, "Memory Dump");
    EXPECT_EQ(Folder(*dialog).selectedText(), Folder(*dialog).text());
    EXPECT_EQ(dialog->focusWidget(), &Folder(*dialog));

    // One level is made, owner only.
    prompter.messages.clear();
    const fs::path made = root.Path() / "dumps";
    Folder(*dialog).setText(QString::fromStdString(made.string()));
    List(*dialog).topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DumpDialogTest, TickedRowsAreDumpedUnderTheirNamesAndAGoneProcessIsTold)
{
    CrashReport::Test::DumpTargetProcess first, second;
    ASSERT_TRUE(first.WaitReady());
    ASSERT_TRUE(second.WaitReady());
    const pid_t gone = CrashReport::Test::GoneProcessId();
    processes.processes = {{first.Pid(), "ORB"}, {second.Pid(), "python3"}, {gone, "Voxcore"}, {1, "bash"}};
    processes.modules = {{second.Pid(), {"libLoom.so", "libJournal.so"}}, {1, {}}};
    Testing::TempDirectory folder{"kelvo-dumptaker"};
    auto dialog = Open();
    Folder(*dialog).setText(QString::fromStdString(folder.Path().string()));
    QTest::mouseClick(dialog->findChild<QPushButton*>("1004"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
    dialog->DumpTicked(kFullDumpCommand); // the hidden button's command

    const std::string a = "ORB (" + std::to_string(first.Pid()) + ")";
    const std::string b = "libLoom.so, libJournal.so (" + std::to_string(second.Pid()) + ")";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        files.push_back(entry.path().filename().string());
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{a + ".dmp", a + ".full.dmp", a + ".txt", b + ".dmp", b + ".full.dmp",
                                                b + ".txt"}));
    // The gone process, once per button, and the dialog goes on.
    ASSERT_EQ(prompter.messages.size(), 3u);
    for (const auto& m : prompter.messages) {
        EXPECT_EQ(m.text.toStdString(), "Error dumping process: Voxcore\nError: 0x80070003");
        EXPECT_EQ(m.caption, "Memory Dump");
        EXPECT_EQ(m.icon, MessageIcon::Stop);
    }
    EXPECT_TRUE(first.CounterMoves());
    EXPECT_TRUE(second.CounterMoves());
}

TEST_F(DumpDialogTest, EnterClosesWithEightAndEscapeWithTwo)
{
    struct Case {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, kCloseResult}, {Qt::Key_Enter, kCloseResult}, {Qt::Key_Escape, kCancelResult}};
    processes.processes = {{101, "ORB"}};
    for (const Case& c : cases) {
        auto dialog = Open();
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        QTest::keyClick(&List(*dialog), c.key);
        ASSERT_EQ(finished.count(), 1) << c.key;
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
    }
    auto dialog = Open();
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->close(); // the window's close box
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), kCancelResult);
}

TEST(DumpWritingTest, FileNamesByKind)
{
    EXPECT_EQ(DumpFileName("/srv/dumps", "ORB", 1234, kDumpCommand), "/srv/dumps/ORB (1234).dmp");
    EXPECT_EQ(DumpFileName("/srv/dumps/", "ORB", 1234, kFullDumpCommand), "/srv/dumps/ORB (1234).full.dmp");
    EXPECT_EQ(DumpFileName("/", "ORB", 1234, kTextDumpCommand), "/ORB (1234).txt");
    EXPECT_EQ(DumpFileName("/srv", "ORB", 1234, 7), "/srv/ORB (1234).dmp");
    EXPECT_EQ(DumpFileName("/srv", "../../etc/cron.d/x", 1234, kDumpCommand), "/srv/.._.._etc_cron.d_x (1234).dmp");
    EXPECT_EQ(DumpErrorText(std::string(2000, 'x'), Platform::E_FAIL).size(), 1023u);
}

} // namespace
} // namespace KELvo::DumpTaker::Test
