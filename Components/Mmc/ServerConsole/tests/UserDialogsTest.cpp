// The users' dialogs offscreen: Set PIN's answers to its boxes, Delete User's question, and
// their pictures in English and Russian.
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace KELvo::ServerConsole {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using Platform::Ui::MessageIcon;

TEST(ServerConsoleUsersTest, SetPinKeepsOnlyAConfirmedPinOfDigits)
{
    struct Case {
        QString pin, confirmation;
        const char* warning; // null: accepted
        int focus;           // the box that gets the focus after a warning
    };
    const Case cases[] = {
        {"", "", nullptr, 0},
        {"0123456789", "0123456789", nullptr, 0},
        {"1234", "1235", "PIN was not confirmed successfully", CSetPinDialog::kConfirmPinId},
        {"12a4", "12a4", "PIN must contain only digits", CSetPinDialog::kNewPinId},
    };
    for (const Case& c : cases) {
        Testing::ScriptedPrompter prompter;
        CSetPinDialog dialog;
        auto* pin = dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kNewPinId));
        auto* confirmation = dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kConfirmPinId));
        ASSERT_TRUE(pin && confirmation);
        EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
        EXPECT_EQ(pin->maxLength(), 10);
        dialog.show();
        pin->setText(c.pin);
        confirmation->setText(c.confirmation);
        dialog.accept();
        if (!c.warning) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.pin.toStdString();
            EXPECT_EQ(dialog.Pin(), c.pin.toStdU16String());
            EXPECT_TRUE(prompter.messages.empty());
            continue;
        }
        EXPECT_TRUE(dialog.isVisible()) << c.pin.toStdString();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, c.warning);
        EXPECT_EQ(prompter.messages[0].caption, "Kelvo Call Center Server Management");
        EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Exclamation);
        ASSERT_NE(dialog.focusWidget(), nullptr);
        EXPECT_EQ(dialog.focusWidget()->objectName(), QString::number(c.focus));
    }
}

TEST(ServerConsoleUsersTest, DeleteUserAsksWithOkAndCancel)
{
    CDeleteUserDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Delete User");
    auto* question = dialog.findChild<QLabel*>("question");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Do you really want to delete selected user(s) from Kelvo Call Center Server?");
    auto* ok = dialog.findChild<QPushButton*>("ok");
    auto* cancel = dialog.findChild<QPushButton*>("cancel");
    ASSERT_TRUE(ok && cancel);
    EXPECT_TRUE(ok->isDefault());
    cancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// <build>/screenshots/ServerConsole/SetPin-<language>.png and DeleteUser-<language>.png.
TEST(ServerConsoleUsersTest, UserDialogsArePhotographedInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/ServerConsole";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        Log::SetModuleLanguage(Log::ThisModule(), language);
        CSetPinDialog dialog;
        dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kNewPinId))->setText("1234");
        dialog.show();
        const QString file = dir + QString("/SetPin-%1.png").arg(suffix);
        EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
        CDeleteUserDialog question;
        question.show();
        const QString other = dir + QString("/DeleteUser-%1.png").arg(suffix);
        EXPECT_TRUE(question.grab().save(other)) << other.toStdString();
    }
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_EQ(Text(IDS_SET_PIN_TITLE), u"Set PIN");
}

} // namespace
} // namespace KELvo::ServerConsole
