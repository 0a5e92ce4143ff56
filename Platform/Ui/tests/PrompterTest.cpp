#include "Platform/Ui/Prompter.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform::Ui;

TEST(PrompterTest, ConsoleFileFiltersBecomeQtFilters)
{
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
    Testing::ScriptedPrompter prompter;
    for (const auto& c : cases) {
        EXPECT_EQ(ButtonAt(c.buttons, c.position), c.answer);
        EXPECT_EQ(Prompter().ShowMessage(nullptr, "t", "c", MessageIcon::Question, c.buttons, c.position), c.answer)
            << "an unscripted box answers its default button";
    }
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
    EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"Name", "Name", "Name"}));
}

} // namespace
