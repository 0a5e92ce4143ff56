// The Workstations dialog: the rows a list gives, Remove of the selected rows, Add through
// New Alias, what OK and Cancel leave, and its pictures in English and Russian.
#include "Components/Mmc/ServerConsole/Phones/WorkstationsDialog.h"

#include "Components/Mmc/ServerConsole/Phones/WorkstationList.h"
#include "Components/Mmc/ServerConsole/tests/GridParamFakes.h"
#include "Components/Mmc/ServerConsole/tests/PhoneDialogsFixture.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::ServerConsole {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

QStringList RowTexts(const CWorkstationsDialog& dialog)
{
    QStringList rows;
    for (int i = 0; i < dialog.Rows()->topLevelItemCount(); ++i) rows << dialog.Rows()->topLevelItem(i)->text(0);
    return rows;
}

QPushButton* Button(const QDialog& dialog, int id)
{
    return dialog.findChild<QPushButton*>(QString::number(id));
}

// Answers the next modal dialog with answer once it is open.
void OnNextModal(std::function<void(QDialog*)> answer)
{
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}

TEST_F(ServerConsoleDialogsTest, AListGivesItsRowsAndOkJoinsThemAgain)
{
    const struct {
        std::u16string list;
        QStringList rows;
        std::u16string joined;
    } cases[] = {
        {u";;a", {"", "a"}, u"a"}, // the empty row at the start leaves nothing
        {u"a;", {"a"}, u"a"},
        {u";a;", {"a"}, u"a"},
        {u";;", {""}, u""},
        {u"a;;b", {"a", "", "b"}, u"a;;b"},
        {u"desk-1;Рабочая 2", {"desk-1", "Рабочая 2"}, u"desk-1;Рабочая 2"},
        {u"", {}, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.list).toStdString());
        CWorkstationsDialog dialog(c.list);
        EXPECT_EQ(RowTexts(dialog), c.rows);
        EXPECT_EQ(dialog.List(), c.joined);
        EXPECT_EQ(Button(dialog, CWorkstationsDialog::kRemoveId)->isEnabled(), !c.rows.isEmpty());
        if (!c.rows.isEmpty()) {
            const QList<QTreeWidgetItem*> selected = dialog.Rows()->selectedItems();
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(dialog.Rows()->indexOfTopLevelItem(selected.front()), c.rows.size() - 1); // the last row
        }
    }
}

TEST_F(ServerConsoleDialogsTest, RemoveTakesEverySelectedRowAndAddAppendsTheNewAlias)
{
    CWorkstationsDialog dialog(u"a;b;c");
    dialog.Rows()->clearSelection();
    dialog.Rows()->topLevelItem(0)->setSelected(true);
    dialog.Rows()->topLevelItem(1)->setSelected(true);
    Button(dialog, CWorkstationsDialog::kRemoveId)->click();
    EXPECT_EQ(RowTexts(dialog), QStringList{"c"});
    ASSERT_EQ(dialog.Rows()->selectedItems().size(), 1);
    EXPECT_EQ(dialog.Rows()->selectedItems().front()->text(0), "c"); // the first row

    OnNextModal([](QDialog* alias) {
        alias->findChild<QLineEdit*>()->setText("  desk-9 ");
        alias->accept();
    });
    Button(dialog, CWorkstationsDialog::kAddId)->click();
    OnNextModal([](QDialog* alias) { alias->reject(); });
    Button(dialog, CWorkstationsDialog::kAddId)->click(); // cancelled: no row
    EXPECT_EQ(RowTexts(dialog), (QStringList{"c", "desk-9"}));
    EXPECT_EQ(dialog.Rows()->selectedItems().front()->text(0), "desk-9");

    dialog.Rows()->topLevelItem(0)->setSelected(true);
    Button(dialog, CWorkstationsDialog::kRemoveId)->click();
    EXPECT_EQ(RowTexts(dialog), QStringList{});
    EXPECT_FALSE(Button(dialog, CWorkstationsDialog::kRemoveId)->isEnabled());
}

TEST_F(ServerConsoleDialogsTest, OkSetsTheListEvenWhenEmptyAndCancelLeavesIt)
{
    GridFakes::FakeActionParam list;
    list.value = u"a;b";
    OnNextModal([](QDialog* dialog) {
        auto* rows = dialog->findChild<QTreeWidget*>();
        for (int i = 0; i < rows->topLevelItemCount(); ++i) rows->topLevelItem(i)->setSelected(true);
        dialog->findChild<QPushButton*>(QString::number(CWorkstationsDialog::kRemoveId))->click();
        dialog->findChild<QPushButton*>("cancel")->click();
    });
    EXPECT_FALSE(WorkstationsDialog(list));
    EXPECT_EQ(list.value, u"a;b");
    EXPECT_EQ(list.sets, 0);
    OnNextModal([](QDialog* dialog) {
        auto* rows = dialog->findChild<QTreeWidget*>();
        for (int i = 0; i < rows->topLevelItemCount(); ++i) rows->topLevelItem(i)->setSelected(true);
        dialog->findChild<QPushButton*>(QString::number(CWorkstationsDialog::kRemoveId))->click();
        dialog->findChild<QPushButton*>("ok")->click();
    });
    EXPECT_TRUE(WorkstationsDialog(list));
    EXPECT_EQ(list.value, u"");
    EXPECT_EQ(list.sets, 1);
}

TEST_F(ServerConsoleDialogsTest, PicturesOfWorkstations)
{
    const QString folder = Testing::ScreenshotFolder("ServerConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CWorkstationsDialog dialog(u"desk-1;desk-2;reception");
        dialog.resize(360, 240);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QString(suffix) == "en" ? "Workstations" : "Рабочие станции");
        const QString file = QString("%1/workstations-%2.png").arg(folder, suffix);
        EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
    });
}

} // namespace
} // namespace KELvo::ServerConsole
