/*
 * Checks the prompter from both sides: the pure helpers that turn console filters, long folder
 * paths and button positions into what is shown, and the two prompters behind the common
 * interface. Helper tests walk tables of input and expected output. The folder test drives a real
 * dialog from a timer, because the call under test blocks until that dialog closes. The scripted
 * tests put answers into a local ScriptedPrompter, call through Prompter() as a program would,
 * then read back what was recorded.
 */
#include "Platform/Ui/Prompter.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Initialised during static initialisation, ahead of the tests below, since Qt needs an
// application object before a widget is built. Nothing reads the value; the call is what counts.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform::Ui;

TEST(PrompterTest, ConsoleFileFiltersBecomeQtFilters)
{
    // A pattern's semicolons become spaces, as Qt separates globs. The pattern is added even when
    // the description already names it, hence the doubled "(*.txt)". The closing bars may be
    // missing, and a description without a pattern ("Half") is dropped.
    const struct {
        const char* console;
        const char* qt;
    } cases[] = {
        {"Text files (*.txt)|*.txt||", "Text files (*.txt) (*.txt)"},
        {"Sounds|*.wav;*.au|All files|*.*||", "Sounds (*.wav *.au);;All files (*.*)"},
        {"Sounds|*.wav|All files|*.*", "Sounds (*.wav);;All files (*.*)"},
        {"Sounds|*.wav|Half||", "Sounds (*.wav)"},
        {"", ""},
        {"||", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QtFileFilter(QString::fromUtf8(c.console)), QString::fromUtf8(c.qt)) << c.console;
}

TEST(PrompterTest, TheFolderStatusLineKeepsTheTailOfALongPath)
{
    // Fifty characters, so the cases below can be counted: "/" + 50 + "bcd" makes 54 and fits. One
    // more makes 55, which is cut to "/..." and the last 50 characters, again 54.
    const QString fifty = QString(49, 'a') + '/';
    const struct {
        QString path, shown;
    } cases[] = {
        {"/tmp/backup", "/tmp/backup"},
        {"/" + fifty + "bcd", "/" + fifty + "bcd"}, // 54: as it stands
        {"/" + fifty + "bcde", "/..." + QString(45, 'a') + "/bcde"},
        {"/x/" + fifty + "0123456789", "/..." + QString(39, 'a') + "/0123456789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderStatusText(c.path), c.shown) << c.path.toStdString();
        EXPECT_LE(FolderStatusText(c.path).size(), 54);
    }
}

TEST(PrompterTest, TheDesktopFolderChooserShowsTheFolderAtHandOnItsStatusLine)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString start = root.path() + "/start";
    const QString deep = root.path() + "/" + QString(60, 'd');
    ASSERT_TRUE(QDir().mkpath(start) && QDir().mkpath(deep));
    QString atStart, atDeep;
    QTimer poll;
    // ChooseFolder runs its own event loop until the dialog closes, so the dialog can only be
    // examined from a timer firing inside that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(top);
            // Not up yet: the timer goes on and looks again at the next tick.
            if (!dialog || !dialog->isVisible()) continue;
            poll.stop();
            auto* status = dialog->findChild<QLabel*>("folderStatus");
            if (status) {
                atStart = status->text();
                // The label is read again straight after this call, so the status line has to
                // follow the directory change without another turn of the event loop.
                dialog->setDirectory(deep);
                atDeep = status->text();
            }
            // Rejecting ends the nested loop and lets ChooseFolder return, with an empty string
            // for a cancelled choice. This happens even if the label was not found; the empty
            // texts then fail the checks below.
            dialog->reject();
        }
    });
    poll.start(10);
    CDesktopPrompter prompter;
    EXPECT_EQ(prompter.ChooseFolder(nullptr, "Browse For Folder", start), QString());
    EXPECT_EQ(atStart, start);
    EXPECT_EQ(atDeep, FolderStatusText(deep));
    // Checks the shape without relying on FolderStatusText, which also produced the expected value
    // above.
    EXPECT_TRUE(atDeep.startsWith("/...") && atDeep.endsWith(QString(20, 'd'))) << atDeep.toStdString();
}

TEST(PrompterTest, DefaultButtonCountsFromTheLeftAndFallsBackToTheFirst)
{
    const struct {
        MessageButtons buttons;
        DefaultButton position;
        MessageAnswer answer;
    } cases[] = {
        {MessageButtons::Ok, DefaultButton::Second, MessageAnswer::Ok},
        {MessageButtons::OkCancel, DefaultButton::Second, MessageAnswer::Cancel},
        {MessageButtons::YesNo, DefaultButton::First, MessageAnswer::Yes},
        {MessageButtons::YesNo, DefaultButton::Second, MessageAnswer::No},
        {MessageButtons::YesNo, DefaultButton::Third, MessageAnswer::Yes},
        {MessageButtons::YesNoCancel, DefaultButton::Third, MessageAnswer::Cancel},
        {MessageButtons::RetryCancel, DefaultButton::Second, MessageAnswer::Cancel},
    };
    // While this object lives, Prompter() returns it, so the calls in the loop open no box.
    Testing::ScriptedPrompter prompter;
    for (const auto& c : cases) {
        EXPECT_EQ(ButtonAt(c.buttons, c.position), c.answer);
        EXPECT_EQ(Prompter().ShowMessage(nullptr, "t", "c", MessageIcon::Question, c.buttons, c.position), c.answer)
            << "an unscripted box answers its default button";
    }
    // The last case asked for the second button: the record keeps the position asked for, not the
    // answer it led to.
    EXPECT_EQ(prompter.messages.back().defaultButton, DefaultButton::Second);
}

TEST(PrompterTest, ScriptedFileChoicesAndDialogsAnswerInTurn)
{
    Testing::ScriptedPrompter prompter;
    prompter.files = {"/tmp/a.kconsole"};
    EXPECT_EQ(Prompter().ChooseOpenFile(nullptr, "Open", "Console files|*.kconsole||", "/tmp"), "/tmp/a.kconsole");
    EXPECT_EQ(Prompter().ChooseSaveFile(nullptr, "Save As", "Console files|*.kconsole||", "x.kconsole"), QString())
        << "no answer left: nothing chosen";
    ASSERT_EQ(prompter.fileChoices.size(), 2u);
    EXPECT_FALSE(prompter.fileChoices[0].save);
    EXPECT_TRUE(prompter.fileChoices[1].save);
    EXPECT_EQ(prompter.fileChoices[1].start, "x.kconsole");

    QDialog dialog;
    dialog.setWindowTitle("Name");
    auto* edit = new QLineEdit(&dialog);
    // The step runs while RunDialog has the dialog on screen, and has to close it itself. Each run
    // uses up one step: the first accepts, the second cancels, and the third finds none left.
    prompter.dialogs.push_back([&](QDialog& d) {
        EXPECT_TRUE(d.isVisible());
        edit->setText("filled");
        d.accept();
    });
    prompter.dialogs.push_back(&Testing::ScriptedPrompter::Cancel);
    EXPECT_EQ(Prompter().RunDialog(dialog), QDialog::Accepted);
    EXPECT_EQ(edit->text(), "filled");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Prompter().RunDialog(dialog), QDialog::Rejected);
    EXPECT_EQ(Prompter().RunDialog(dialog), QDialog::Rejected) << "a dialog with no step left is cancelled";
    // The run without a step is recorded too, so three titles are expected for two steps.
    EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"Name", "Name", "Name"}));
}

} // namespace
