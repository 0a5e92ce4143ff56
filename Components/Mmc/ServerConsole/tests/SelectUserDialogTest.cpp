// The Select User dialog: which located users get a row, the user a row stands for when
// others were left out before it, and what OK, a double click and Cancel answer.
#include "Components/Mmc/ServerConsole/Phones/SelectUserDialog.h"
#include "Components/Mmc/ServerConsole/tests/GridParamFakes.h"
#include "Components/Mmc/ServerConsole/tests/PhoneDialogsFixture.h"

#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::ServerConsole {
namespace {

// The initialiser runs during static initialisation, before any test body, so the application is
// set up before the first widget is built. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

// Joins the first two columns with a space in the order the rows stand on screen, so comparing the
// result checks the order as well as the content.
QStringList RowTexts(const CSelectUserDialog& dialog)
{
    QStringList rows;
    for (int i = 0; i < dialog.Rows()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = dialog.Rows()->topLevelItem(i);
        rows << row->text(0) + " " + row->text(1);
    }
    return rows;
}

TEST_F(ServerConsoleDialogsTest, SelectUserLeavesOutUsedNumbersAndUsersWithoutOne)
{
    // Only 7204 is passed in; 7201 is added by the helper, so both Alice and Dave lose their rows
    // in the first dialog.
    const std::vector<std::u16string> leaveOut = UsedPhoneAddresses({u"7204"});
    EXPECT_EQ(leaveOut, (std::vector<std::u16string>{u"7201", u"7204"}));
    CSelectUserDialog dialog(locator.Locator().Get(), leaveOut);
    EXPECT_EQ(RowTexts(dialog), (QStringList{"Carol 7203", "Eve Ёлкина 7205"}));
    // An empty list filters nothing by number, which shows that the user without a number is
    // dropped by the dialog itself and not by the list.
    CSelectUserDialog all(locator.Locator().Get(), {});
    EXPECT_EQ(RowTexts(all), (QStringList{"Alice 7201", "Carol 7203", "Dave 7204", "Eve Ёлкина 7205"}));
}

TEST_F(ServerConsoleDialogsTest, ARowStandsForItsUserWhenOthersBeforeItWereLeftOut)
{
    // Rows sorted either way stand for the same users: Carol is the third enumerated user,
    // Eve the fifth.
    for (const char* name : {"Carol", "Eve Ёлкина"}) {
        // One click and two clicks on the header leave the rows in opposite orders. With two rows
        // listed, Carol is at index 0 or 1 although she is enumerated third, so an answer taken
        // from the row index would name the wrong user.
        for (int clicks : {1, 2}) {
            CSelectUserDialog dialog(locator.Locator().Get(), UsedPhoneAddresses({u"7204"}));
            for (int i = 0; i < clicks; ++i) dialog.Rows()->ColumnClicked(0);
            // The row is looked up by its text, since its index depends on the sort. The size
            // check must stop the test before front() is used on an empty list.
            const QList<QTreeWidgetItem*> found = dialog.Rows()->findItems(QString::fromUtf8(name), Qt::MatchExactly, 0);
            ASSERT_EQ(found.size(), 1);
            found.front()->setSelected(true);
            // The dialog is not shown here; the click still reaches its handler, and result()
            // keeps the answer.
            dialog.findChild<QPushButton*>("ok")->click();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.Chosen(), QString::fromUtf8(name).toStdU16String());
        }
    }
}

TEST_F(ServerConsoleDialogsTest, SelectUserAnswersOnlyForAChosenRow)
{
    GridFakes::FakeActionParam chosen;
    // A marker value: if a refused dialog wrote to the parameter, the comparison after the call
    // would show it.
    chosen.value = u"before";
    // OK without a selected row: nothing chosen.
    QTimer::singleShot(0, [] {
        // SelectUserDialog blocks in its own event loop, so the timer is queued before the call
        // and fires inside that loop, where the dialog is the active modal widget.
        auto* dialog = qobject_cast<CSelectUserDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Makes the case independent of whether a row is selected when the dialog opens.
        dialog->Rows()->clearSelection();
        dialog->findChild<QPushButton*>("ok")->click();
    });
    EXPECT_FALSE(SelectUserDialog(locator.Locator().Get(), chosen));
    EXPECT_EQ(chosen.value, u"before");
    // A double click on a row chooses it (Carol, Dave, Eve: 7201 is a stored phone's).
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CSelectUserDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The signal is emitted directly, so no mouse position has to be worked out for the row.
        emit dialog->Rows()->itemDoubleClicked(dialog->Rows()->topLevelItem(1), 0);
    });
    EXPECT_TRUE(SelectUserDialog(locator.Locator().Get(), chosen));
    EXPECT_EQ(chosen.value, u"Dave");
    // Cancel.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CSelectUserDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPushButton*>("cancel")->click();
    });
    EXPECT_FALSE(SelectUserDialog(locator.Locator().Get(), chosen));
    // The value is still the one from the double click: Cancel neither clears it nor restores
    // "before".
    EXPECT_EQ(chosen.value, u"Dave");
}

TEST_F(ServerConsoleDialogsTest, PicturesOfSelectUser)
{
    const QString folder = Testing::ScreenshotFolder("ServerConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // Built inside the callback, once for each language, so that its texts are read after the
        // language is switched. The title check then proves the switch reached the dialog before
        // the picture is taken.
        CSelectUserDialog dialog(locator.Locator().Get(), UsedPhoneAddresses({}));
        dialog.resize(420, 260);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QString(suffix) == "en" ? "Select User" : "Выбор пользователя");
        const QString file = QString("%1/select-user-%2.png").arg(folder, suffix);
        EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
    });
}

} // namespace
} // namespace KELvo::ServerConsole
