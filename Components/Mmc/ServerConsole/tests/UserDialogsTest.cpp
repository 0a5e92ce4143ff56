// The users' dialogs offscreen: Set PIN's answers to its boxes, Delete User's question, and
// their pictures in English and Russian; the phone chooser's list, layout and placement.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/ChoosePhoneDialog.h"
#include "Components/Mmc/ServerConsole/Users/Roaming.h"
#include "Platform/Registry/Key.h"
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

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

// <build>/screenshots/ServerConsole/SetPin-<language>.png, DeleteUser-<language>.png and
// SelectPhone-<language>.png.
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
        CChoosePhoneDialog chooser({{u"7201", u"Ann;Bob", u"WS1"}, {u"7202", u"Bob", u"WS2"}});
        chooser.show();
        const QString phones = dir + QString("/SelectPhone-%1.png").arg(suffix);
        EXPECT_TRUE(chooser.grab().save(phones)) << phones.toStdString();
    }
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_EQ(Text(IDS_SET_PIN_TITLE), u"Set PIN");
}

TEST(ServerConsolePagesTest, TheChooserListsSortsStretchesAndKeepsItsPlacement)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(SuiteKeyPath("MainSnapIn"), key), Reg::ERROR_SUCCESS);
    key.DeleteValue(CChoosePhoneDialog::kPlacementValue);
    const std::vector<PhoneRow> rows{{u"7202", u"Bob", u"WS2"}, {u"7201", u"Ann;Bob", u"WS1"}};
    const auto stored = [&] {
        std::vector<std::uint8_t> bytes;
        return key.QueryBinary(CChoosePhoneDialog::kPlacementValue, bytes) == Reg::ERROR_SUCCESS ? DecodePlacement(bytes)
                                                                                               : std::nullopt;
    };
    QRect chosenAt;
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        auto* list = dialog.findChild<QTreeWidget*>("287");
        auto* ok = dialog.findChild<QPushButton*>("1");
        ASSERT_TRUE(list && ok);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "7201");
        EXPECT_EQ(list->topLevelItem(0)->text(1), "Ann;Bob");
        EXPECT_EQ(list->topLevelItem(0)->text(2), "WS1");
        EXPECT_EQ(list->headerItem()->text(1), "Registered userd");
        EXPECT_FALSE(ok->isEnabled());
        // Grown: the list stretches, OK and Cancel keep their size in the corner.
        dialog.setGeometry(100, 50, 600, 400);
        EXPECT_EQ(list->geometry(), QRect(8, 8, 584, 352));
        EXPECT_EQ(ok->geometry(), QRect(432, 368, 75, 24));
        EXPECT_EQ(dialog.findChild<QPushButton*>("2")->geometry(), QRect(517, 368, 75, 24));
        EXPECT_EQ(dialog.findChild<QWidget*>("2328")->geometry(), QRect(584, 392, 16, 8));
        // Nothing selected: nothing chosen, the placement not kept.
        dialog.accept();
        EXPECT_TRUE(dialog.Chosen().empty());
        EXPECT_FALSE(stored());
        list->setCurrentItem(list->topLevelItem(0));
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Chosen(), u"7201");
        chosenAt = dialog.geometry();
        ASSERT_TRUE(stored());
        EXPECT_EQ(QRect(QPoint(stored()->left, stored()->top), QPoint(stored()->right - 1, stored()->bottom - 1)), chosenAt);
    }
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        EXPECT_EQ(dialog.geometry(), chosenAt) << "opened where it was left";
        dialog.reject();
    }
    // A placement the window cannot take is ignored.
    WindowPlacement bad;
    bad.left = 0;
    bad.top = 10;
    bad.right = 300;
    bad.bottom = 200;
    const auto badBytes = EncodePlacement(bad);
    key.SetBinary(CChoosePhoneDialog::kPlacementValue, badBytes);
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        EXPECT_EQ(dialog.size(), QSize(400, 240));
    }
    key.SetString(CChoosePhoneDialog::kPlacementValue, "100 50 600 400");
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        EXPECT_EQ(dialog.size(), QSize(400, 240)) << "not a binary value";
    }
    key.DeleteValue(CChoosePhoneDialog::kPlacementValue);
}

} // namespace
} // namespace KELvo::ServerConsole
