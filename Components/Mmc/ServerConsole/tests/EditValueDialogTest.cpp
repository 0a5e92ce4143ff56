// The Edit Value dialog over stand-in parameters: what it shows on opening, what the selector
// does, OK with a refused value and with good ones, the kept window rectangle, and F1 in the
// phone dialogs.
#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/Phones/SelectUserDialog.h"
#include "Components/Mmc/ServerConsole/Phones/WorkstationsDialog.h"
#include "Components/Mmc/ServerConsole/tests/GridParamFakes.h"
#include "Components/Mmc/ServerConsole/tests/PhoneDialogsFixture.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

// Runs CEditValueDialog against fake parameters and reads the outcome from their counters and from
// the placement values in the registry. Each test builds its own EditValueCase, whose constructor
// first clears the stored placement, then passes the same source and selector to one or more
// dialogs. Those objects keep their state between dialogs, so expected fills, changes and sets are
// running totals. The last test also opens two other phone dialogs, with help tracing switched on
// in the machine's registry.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

namespace Reg = Platform::Registry;
using namespace GridFakes;

// Two models to choose; the grid shows a group and two parameters, one of them refused
// while it holds "bad".
struct EditValueCase {
    // Deletes the placement key first, because the dialogs write to the real current-user hive and
    // a rectangle left by an earlier test would stop a dialog from being centred. The grid rows
    // then follow the order of the calls: Network is row 0, Host row 1, Port row 2.
    EditValueCase()
    {
        Reg::Key::Root(Reg::RootKey::CurrentUser).DeleteTree(SuiteKeyPath(CEditValueDialog::kPlacementKey));
        selector.options = {{u"Desk 2-line", 0}, {u"Wall 1-line", 1}, {u"Conference", 2}};
        selector.value = 1;
        // Refuses the third option, Conference, whose value is 2.
        selector.check = [](int v) { return v != 2; };
        source.Group(u"Network");
        host = &source.Add<FakeStringParam>(u"Host");
        host->value = u"pbx.example.org";
        host->check = [](const std::u16string& v) { return v != u"bad"; };
        port = &source.Add<FakeIntParam>(u"Port");
        port->value = 5060;
    }

    // Reads back the four placement values and returns false if the key or one value is absent,
    // leaving the argument untouched. QueryDword gives zero on success, so the chain of || stops
    // at the first failure.
    bool StoredRect(QRect& at) const
    {
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(SuiteKeyPath(CEditValueDialog::kPlacementKey), key) !=
            Reg::ERROR_SUCCESS)
            return false;
        std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
        if (key.QueryDword("CollectionValueTop", top) || key.QueryDword("CollectionValueBottom", bottom) ||
            key.QueryDword("CollectionValueLeft", left) || key.QueryDword("CollectionValueRight", right))
            return false;
        // The stored right and bottom lie one past the window, while this QRect constructor takes
        // the last pixel inside, hence the -1. A window at 40,50 sized 500 by 380 is stored as
        // right 540 and bottom 430, and comes back with its corner at 539,429.
        at = QRect(QPoint(int(left), int(top)), QPoint(int(right) - 1, int(bottom) - 1));
        return true;
    }

    FakeGridSource source;
    FakeEnumParam selector;
    // Borrowed from source, which made the parameters; the tests use these to change values and
    // read counters.
    FakeStringParam* host;
    FakeIntParam* port;
};

// The selector value 1 belongs to the option at index 1, so that entry is current. The grid's
// column count follows the last constructor argument: 3 with true, 2 with false.
TEST_F(ServerConsoleDialogsTest, EditValueOpensWithTheCurrentEntryTheFirstRowAndItsDescription)
{
    EditValueCase c;
    CEditValueDialog dialog(u"Modify params of phone account", u"kept", &c.source, &c.selector, true);
    EXPECT_EQ(dialog.windowTitle(), "Modify params of phone account");
    EXPECT_EQ(dialog.SecondText(), u"kept");
    ASSERT_EQ(dialog.Selector()->count(), 3);
    EXPECT_EQ(dialog.Selector()->itemText(0), "Desk 2-line");
    EXPECT_EQ(dialog.Selector()->currentIndex(), 1);
    EXPECT_EQ(dialog.Grid()->objectName(), "5002");
    EXPECT_EQ(dialog.Grid()->columnCount(), 3);
    EXPECT_EQ(dialog.Grid()->currentIndex().row(), 0); // the group row
    EXPECT_EQ(dialog.DescriptionBox()->toPlainText(), "");
    EXPECT_EQ(c.source.fills, 1);
    EXPECT_EQ(c.source.changes, 1);
    // Row 2 is Port, after the group and Host; moving to it must replace the group's empty
    // description.
    dialog.Grid()->setCurrentItem(dialog.Grid()->topLevelItem(2));
    EXPECT_EQ(dialog.DescriptionBox()->toPlainText(), "Port described");
    EXPECT_TRUE(dialog.DescriptionBox()->isReadOnly());

    // With no entry matching, the first is selected.
    c.selector.value = 7;
    CEditValueDialog other(u"x", u"", &c.source, &c.selector, false);
    EXPECT_EQ(other.Selector()->currentIndex(), 0);
    EXPECT_EQ(other.Grid()->columnCount(), 2);
}

// The steps build on each other: opening has already filled the grid once, so only the last step
// brings the count to 2. Reordering them changes the expected numbers.
TEST_F(ServerConsoleDialogsTest, TheSelectorRebuildsTheGridOnlyForAnotherAcceptedEntry)
{
    EditValueCase c;
    CEditValueDialog dialog(u"x", u"", &c.source, &c.selector, true);
    const struct {
        int index;
        int value;
        int fills;
    } cases[] = {
        {1, 1, 1}, // the current entry: not rebuilt
        {2, 1, 1}, // refused
        {0, 0, 2}, // set by its position
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.index);
        dialog.Selector()->setCurrentIndex(step.index);
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test
        // sends the signal itself.
        emit dialog.Selector()->activated(step.index);
        EXPECT_EQ(c.selector.value, step.value);
        EXPECT_EQ(c.source.fills, step.fills);
        EXPECT_EQ(c.source.changes, step.fills);
    }
}

// Three dialogs share one case: a refused OK followed by Cancel, an accepted OK, then one that
// reads what was stored.
TEST_F(ServerConsoleDialogsTest, OkKeepsTheDialogOpenOnARefusedValueAndSavesThePlacementOnlyWhenItEnds)
{
    EditValueCase c;
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    {
        c.host->value = u"bad";
        CEditValueDialog dialog(u"x", u"", &c.source, &c.selector, true, &parent);
        EXPECT_EQ(dialog.geometry().center(), parent.geometry().center()); // never written: centred
        dialog.show();
        dialog.findChild<QPushButton*>("ok")->click();
        // result() is 0 before the dialog ends, and Rejected is 0 as well, so visibility is what
        // shows that OK left it open.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), 0);
        QRect stored;
        EXPECT_FALSE(c.StoredRect(stored));
        dialog.findChild<QPushButton*>("cancel")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(c.StoredRect(stored));
    }
    c.host->value = u"pbx.example.org";
    QRect moved;
    {
        CEditValueDialog dialog(u"x", u"", &c.source, &c.selector, true, &parent);
        dialog.show();
        dialog.setGeometry(40, 50, 500, 380);
        // Read back from the dialog rather than repeated as numbers, so the comparison uses the
        // geometry the window really has.
        moved = dialog.geometry();
        dialog.findChild<QPushButton*>("ok")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        QRect stored;
        ASSERT_TRUE(c.StoredRect(stored));
        EXPECT_EQ(stored, moved);
        // The counter covers both dialogs, so 1 also shows that the refused OK set nothing.
        EXPECT_EQ(c.host->sets, 1); // committed
    }
    CEditValueDialog again(u"x", u"", &c.source, &c.selector, true, &parent);
    // The stored rectangle wins over centring: its centre is 289,239, the parent's 499,399.
    EXPECT_EQ(again.geometry(), moved);
    // One value missing: centred again.
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Open(SuiteKeyPath(CEditValueDialog::kPlacementKey), key),
              Reg::ERROR_SUCCESS);
    // The other three values stay in place; a partial rectangle counts as none.
    key.DeleteValue("CollectionValueLeft");
    CEditValueDialog centred(u"x", u"", &c.source, &c.selector, true, &parent);
    EXPECT_EQ(centred.geometry().center(), parent.geometry().center());
}

TEST_F(ServerConsoleDialogsTest, F1OpensTheTopicOfEachPhoneDialogWithItsControl)
{
    Reg::Key suite;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(""), suite), Reg::ERROR_SUCCESS);
    // Makes each help request also show a message with the dialog and control ids, which the loop
    // compares.
    suite.SetDword("TraceHelp", 1);
    EditValueCase c;
    CEditValueDialog edit(u"x", u"", &c.source, &c.selector, true);
    CWorkstationsDialog workstations(u"desk-1");
    CSelectUserDialog select(locator.Locator().Get(), {});
    // The control ids double as Qt object names, which is how findChild reaches them. Both
    // controls of the edit dialog lead to one topic; for the other two dialogs just the file
    // ending is checked.
    const struct {
        QDialog* dialog;
        const char* control;
        const char* trace;
        const char* topic;
    } cases[] = {
        {&edit, "220", "dialog id:463\ncontrol id:220", "/SIP_phones_snap_in.htm"},
        {&edit, "5002", "dialog id:463\ncontrol id:5002", "/SIP_phones_snap_in.htm"},
        {&workstations, "229", "dialog id:253\ncontrol id:229", ".htm"},
        {&select, "223", "dialog id:252\ncontrol id:223", ".htm"},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.trace);
        // A new prompter for each step, so the counts of topics and messages start from zero.
        Testing::ScriptedPrompter prompter;
        step.dialog->show();
        step.dialog->activateWindow();
        // The focus set next decides which control id is reported, and it needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(step.dialog));
        step.dialog->findChild<QWidget*>(step.control)->setFocus();
        QTest::keyClick(step.dialog, Qt::Key_F1);
        ASSERT_EQ(prompter.helpTopics.size(), 1u);
        EXPECT_TRUE(prompter.helpTopics[0].contains("/KelvoCallCenterServer/")) << prompter.helpTopics[0].toStdString();
        EXPECT_TRUE(prompter.helpTopics[0].endsWith(step.topic)) << prompter.helpTopics[0].toStdString();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_TRUE(prompter.messages[0].text.endsWith(step.trace)) << prompter.messages[0].text.toStdString();
        step.dialog->hide();
    }
    // The value sits in the shared machine key and would add trace messages to later tests.
    suite.DeleteValue("TraceHelp");
}

} // namespace
} // namespace KELvo::ServerConsole
