// The snap-in's parameter grid and its editors offscreen: the columns, the Default column
// and what switching it shows, read-only rows, Tab between rows, one end per editor, what
// the string, number and action editors store, the "..." button with Select User, and the
// commit's order.
#include "Components/Mmc/ServerConsole/Phones/ParamGrid.h"

#include "Components/Mmc/ServerConsole/Phones/ParamGridEditors.h"
#include "Components/Mmc/ServerConsole/Phones/SelectUserDialog.h"
#include "Components/Mmc/ServerConsole/tests/GridParamFakes.h"
#include "Components/Mmc/ServerConsole/tests/PhoneDialogsFixture.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace KELvo::ServerConsole {
namespace {

// The tests drive a real grid over a fake parameter source in an offscreen window, then compare
// three results: the text the grid shows, the values, marks and set counts left in the fakes, and
// the list of end values the grid emitted. GridWindow builds that setup, fills the grid and hands
// out pointers to the fakes, so a test can change a parameter behind the grid's back. An editor is
// opened by row and column and then fed key presses, mouse clicks or focus changes. Rows exist
// after Fill and the window must be active, since losing the focus is one of the ways an editor
// ends. The end values pile up in one list, so tests look at the last one or clear the list first.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using ConsoleUi::EditorFinishedValue;
using ConsoleUi::kEndChanged;
using ConsoleUi::kEndEnter;
using ConsoleUi::kEndEscape;
using ConsoleUi::kEndFocus;
using ConsoleUi::kEndShiftTab;
using ConsoleUi::kEndTab;
using namespace GridFakes;

// Built on the dialogs fixture because the Select User test needs its locator.
class ServerConsoleGridTest : public ServerConsoleDialogsTest {};

// Rows once filled:
//   0 Port (int, at its default)   1 Display (string)   2 Server (string, read-only)
//   3 Line 1 (group)   4 Codec (enum)   5 User (action, checked against known)   6 Workstations (action)
struct GridWindow {
    // The numbers follow the order of the Add and Group calls in the constructor, because the
    // source hands its rows over in that order. A group takes a row number too, so Codec is 4
    // although it is the fourth parameter. Moving an Add call means moving its name here.
    enum Row { kPort = 0, kDisplay, kServer, kLine, kCodec, kUser, kWorkstations };

    explicit GridWindow(bool showDefaults = true)
    {
        // The source keeps each kind of parameter in a deque, and adding to the end of a deque
        // leaves references to its elements valid. That is why these pointers survive the later
        // Add calls.
        port = &source.Add<FakeIntParam>(u"Port");
        // The fields are written directly, past Set, so the mark has to be put on by hand. Later a
        // Set(5060) would keep it and a Set(5070) would clear it.
        port->value = port->fallback = 5060, port->mark = true;
        display = &source.Add<FakeStringParam>(u"Display");
        // Value and default differ on purpose: switching to the default must visibly turn "Desk"
        // into "Phone".
        display->value = u"Desk", display->fallback = u"Phone";
        server = &source.Add<FakeStringParam>(u"Server");
        server->value = u"sip.example.org", server->readOnly = true;
        source.Group(u"Line 1");
        codec = &source.Add<FakeEnumParam>(u"Codec");
        codec->options = {{u"G.711", 0}, {u"G.729", 1}};
        codec->value = 1;
        user = &source.Add<FakeActionParam>(u"User");
        user->value = u"Carol";
        // The lambda reads known at each call through this, so a test can erase a name later and
        // the next check refuses it. It also ties the object to its address: a GridWindow must not
        // be copied or moved.
        user->check = [this](const std::u16string& name) { return known.count(name) > 0; };
        workstations = &source.Add<FakeActionParam>(u"Workstations");
        grid = new CListCtrlGroupValuesEx(&source, showDefaults, &window);
        other = new QLineEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(other);
        window.resize(500, 320);
        window.show();
        window.activateWindow();
        // EXPECT is used because the ASSERT macros contain a return with an expression, which a
        // constructor does not allow. A window that fails to become active is therefore reported,
        // but the setup goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid->Fill();
        grid->setFocus();
        // The connection has no context object, so it lasts as long as the grid. The lambda writes
        // to finished, which must outlive the grid.
        QObject::connect(grid, &CListCtrlGroupValuesEx::EditorFinished, [this](quint32 value) { finished.push_back(value); });
    }

    QString Shown(int row, int column) const { return grid->topLevelItem(row)->text(column); }
    // Returns null when the grid opened no editor for the cell, which is how the tests for
    // read-only and group rows see the refusal.
    QWidget* Open(int row, int column)
    {
        grid->Edit(row, column);
        return grid->OpenEditor();
    }

    FakeGridSource source;
    FakeIntParam* port;
    FakeStringParam* display;
    FakeStringParam* server;
    FakeEnumParam* codec;
    FakeActionParam* user;
    FakeActionParam* workstations;
    // The comparison is exact, so "Dave" passes and "dave" does not. The empty string is listed
    // too, so an emptied name passes the check.
    std::set<std::u16string> known{u"Carol", u"Dave", u"Eve Ёлкина", u""};
    std::vector<quint32> finished;
    // Declared after source, known and finished, so it is destroyed before them. It takes the
    // grid, its child, along while the things the grid and its lambdas use still exist.
    QWidget window;
    CListCtrlGroupValuesEx* grid;
    QLineEdit* other;
};

// Answers the next modal dialog once it is open.
void OnNextModal(std::function<void(QDialog*)> answer)
{
    // The timer must be started before the dialog opens, because a modal dialog blocks its caller.
    // With a delay of 0 it fires in the dialog's own event loop, once that loop handles events.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A failed assertion leaves just this lambda, not the test. The answer in turn has to
        // close the dialog, or the call that opened it does not return.
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}

TEST_F(ServerConsoleGridTest, TwoColumnsOrThreeWithTheDefaultMarks)
{
    for (const bool showDefaults : {false, true}) {
        SCOPED_TRACE(showDefaults);
        GridWindow w(showDefaults);
        const int width = w.grid->viewport()->width();
        ASSERT_EQ(w.grid->columnCount(), showDefaults ? 3 : 2);
        EXPECT_EQ(w.grid->headerItem()->text(0), "Name");
        EXPECT_EQ(w.grid->headerItem()->text(1), "Value");
        // The product is taken before the division and the rest is cut off, so the expected widths
        // have to be computed in the same order. A viewport of 498 gives 249, 124 and 99.
        EXPECT_EQ(w.grid->columnWidth(0), width * 50 / 100);
        EXPECT_EQ(w.grid->columnWidth(1), width * 25 / 100);
        if (showDefaults) {
            EXPECT_EQ(w.grid->headerItem()->text(2), "Default");
            EXPECT_EQ(w.grid->columnWidth(2), width * 20 / 100);
            EXPECT_EQ(w.Shown(GridWindow::kPort, 2), "<default>");
            EXPECT_EQ(w.Shown(GridWindow::kDisplay, 2), "");
        }
        // One text per row in the order of the Row enum. The group row has no value, Workstations
        // holds an empty one, and Codec shows the option text "G.729" for its stored 1.
        const QStringList values{"5060", "Desk", "sip.example.org", "", "G.729", "Carol", ""};
        for (int row = 0; row < values.size(); ++row) EXPECT_EQ(w.Shown(row, 1), values[row]) << row;
        EXPECT_EQ(w.Shown(GridWindow::kLine, 0), "Line 1");
        // A group row has no parameter behind it, which -1 tells the caller.
        EXPECT_EQ(w.grid->RowParam(GridWindow::kLine), -1);
        EXPECT_EQ(w.grid->Description(GridWindow::kDisplay), u"Display described");
    }
}

TEST_F(ServerConsoleGridTest, SwitchingToTheDefaultShowsItAndATypedValueClearsTheMark)
{
    GridWindow w;
    auto* list = qobject_cast<CGridEditDefault*>(w.Open(GridWindow::kDisplay, 2));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(1), "<default>");
    // Entry 0 stands for a value of its own and entry 1 for the default, so a row without the mark
    // opens on 0.
    EXPECT_EQ(list->currentIndex(), 0);
    list->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // signal is sent by hand.
    emit list->activated(1); // chosen with the mouse: applied at once, the list stays open
    EXPECT_EQ(w.Shown(GridWindow::kDisplay, 1), "Phone");
    EXPECT_EQ(w.Shown(GridWindow::kDisplay, 2), "<default>");
    EXPECT_TRUE(w.display->mark);
    EXPECT_EQ(w.grid->OpenEditor(), list);
    EXPECT_TRUE(w.finished.empty()); // the holder hears of it when the list ends
    QTest::keyClick(list, Qt::Key_Return);
    // There is no kEndChanged here: the choice was applied when it was activated, so Enter finds
    // nothing left to store.
    EXPECT_EQ(w.finished, (std::vector<quint32>{EditorFinishedValue(kEndEnter, GridWindow::kDisplay, 2)}));

    // A row at its default takes a typed value: the accessor clears the mark.
    QWidget* edit = w.Open(GridWindow::kPort, 1);
    ASSERT_NE(qobject_cast<CGridEditNumber*>(edit), nullptr);
    // The typed digits replace the old number instead of being added to it: 5060 becomes 5070, not
    // 50605070.
    QTest::keyClicks(edit, "5070");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(w.port->value, 5070);
    EXPECT_FALSE(w.port->mark);
    EXPECT_EQ(w.Shown(GridWindow::kPort, 1), "5070");
    EXPECT_EQ(w.Shown(GridWindow::kPort, 2), "");
    // And back to the default through the list's keys.
    list = qobject_cast<CGridEditDefault*>(w.Open(GridWindow::kPort, 2));
    ASSERT_NE(list, nullptr);
    // This time activated is not emitted, so the choice is still pending when Tab ends the list.
    // Tab applies it, and the end value carries kEndChanged, unlike the one after Enter above.
    list->setCurrentIndex(1);
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndTab | kEndChanged, GridWindow::kPort, 2));
    EXPECT_EQ(w.Shown(GridWindow::kPort, 1), "5060");
}

TEST_F(ServerConsoleGridTest, AReadOnlyRowGetsNoEditorInEitherColumnAndIsGrey)
{
    GridWindow w;
    for (const int column : {1, 2}) {
        EXPECT_EQ(w.Open(GridWindow::kServer, column), nullptr) << column;
        // An item view gets its mouse events through the viewport, and visualRect is in viewport
        // coordinates, so the click goes there. It covers the second way to open an editor besides
        // Edit.
        QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {},
                          w.grid->visualRect(w.grid->model()->index(GridWindow::kServer, column)).center());
        EXPECT_EQ(w.grid->OpenEditor(), nullptr) << column;
    }
    EXPECT_EQ(w.grid->topLevelItem(GridWindow::kServer)->foreground(1).color(),
              w.grid->palette().color(QPalette::Disabled, QPalette::Text));
    // The ordinary row is compared as well, since a grid painting every row grey would pass the
    // check above.
    EXPECT_NE(w.grid->topLevelItem(GridWindow::kDisplay)->foreground(1).color(),
              w.grid->palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_EQ(w.Open(GridWindow::kLine, 1), nullptr);
}

TEST_F(ServerConsoleGridTest, TabAndShiftTabGoToTheNextEditableRowWrappingAtTheEnds)
{
    GridWindow w;
    const struct {
        int from;
        Qt::KeyboardModifiers modifiers;
        int to;
    } cases[] = {
        {GridWindow::kDisplay, Qt::NoModifier, GridWindow::kCodec}, // past the read-only and the group row
        {GridWindow::kWorkstations, Qt::NoModifier, GridWindow::kPort},
        {GridWindow::kPort, Qt::ShiftModifier, GridWindow::kWorkstations},
        {GridWindow::kCodec, Qt::ShiftModifier, GridWindow::kDisplay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        QWidget* editor = w.Open(c.from, 1);
        ASSERT_NE(editor, nullptr);
        // Tab both ends the open editor and opens the next one. The old pointer is afterwards
        // compared but not used, as its editor may be gone.
        QTest::keyClick(editor, Qt::Key_Tab, c.modifiers);
        ASSERT_NE(w.grid->OpenEditor(), nullptr);
        EXPECT_NE(w.grid->OpenEditor(), editor);
        EXPECT_EQ(w.grid->currentIndex().row(), c.to);
        // The mask cuts out the two Tab bits, so row, column and kEndChanged do not matter here.
        // Comparing both bits at once also shows that the other direction was not reported.
        EXPECT_EQ(w.finished.back() & (kEndTab | kEndShiftTab), c.modifiers ? kEndShiftTab : kEndTab);
    }
}

TEST_F(ServerConsoleGridTest, TabWithNoOtherEditableRowOpensNothing)
{
    FakeGridSource source;
    source.Add<FakeStringParam>(u"Only");
    // With row 1 read-only, the search from row 0 wraps round to row 0 itself. It must end there
    // with the editor closed, neither reopening the same row nor looping on.
    source.Add<FakeStringParam>(u"Fixed").readOnly = true;
    QWidget window;
    auto* grid = new CListCtrlGroupValuesEx(&source, false, &window);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The window has no layout in this test, so the grid is given its size by hand.
    grid->resize(300, 200);
    grid->Fill();
    grid->Edit(0, 1);
    QTest::keyClick(grid->OpenEditor(), Qt::Key_Tab);
    EXPECT_EQ(grid->OpenEditor(), nullptr);
}

TEST_F(ServerConsoleGridTest, EnterThenAClickElsewhereReportsOneEnd)
{
    GridWindow w;
    // One row for each kind of editor: string, number, value list and action.
    for (const int row : {GridWindow::kDisplay, GridWindow::kPort, GridWindow::kCodec, GridWindow::kUser}) {
        SCOPED_TRACE(row);
        w.finished.clear();
        QWidget* editor = w.Open(row, 1);
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Return);
        // The click, the explicit focus change and the event pass each give the editor a chance to
        // end a second time through focus loss. After Enter none of them may add another value.
        QTest::mouseClick(w.other, Qt::LeftButton);
        w.other->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(w.finished.size(), 1u);
        // The mask keeps bits 1 to 7, in which the same kEndEnter is expected for each of the four
        // rows.
        EXPECT_EQ(w.finished[0] & 0xFE, kEndEnter);
        w.grid->setFocus();
    }
    // Focus loss alone commits once, with reason 32.
    w.finished.clear();
    QWidget* editor = w.Open(GridWindow::kDisplay, 1);
    QTest::keyClicks(editor, "Hall");
    w.other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(w.finished, (std::vector<quint32>{EditorFinishedValue(kEndFocus | kEndChanged, GridWindow::kDisplay, 1)}));
    EXPECT_EQ(w.display->value, u"Hall");
}

TEST_F(ServerConsoleGridTest, AStringIsStoredWholeUpTo256Characters)
{
    GridWindow w;
    const struct {
        int typed;
        int stored;
    } cases[] = {{60, 60}, {256, 256}, {300, 256}};
    // The cases run on one window, and each typed text replaces the one before. The last starts
    // from 256 stored characters, and of the 300 typed the first 256 remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QWidget* editor = w.Open(GridWindow::kDisplay, 1);
        QTest::keyClicks(editor, QString(c.typed, QLatin1Char('x')));
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(w.display->value, std::u16string(c.stored, u'x'));
    }
    // The same text again, or one the check refuses, changes nothing.
    w.display->check = [](const std::u16string& v) { return v != u"bad"; };
    // The empty entry is a switch, not a typed text: it selects the branch that types the stored
    // 256 characters again.
    for (const char* typed : {"bad", ""}) {
        w.finished.clear();
        QWidget* editor = w.Open(GridWindow::kDisplay, 1);
        if (*typed) QTest::keyClicks(editor, typed);
        else QTest::keyClicks(editor, QString(256, QLatin1Char('x')));
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(w.display->value, std::u16string(256, u'x'));
        // In both cases the end is reported as plain Enter without kEndChanged, so the holder can
        // tell that nothing was stored.
        EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndEnter, GridWindow::kDisplay, 1));
    }
}

TEST_F(ServerConsoleGridTest, NumbersDropTheirSeparatorsAndAnEmptyOneChangesNothing)
{
    GridWindow w;
    const struct {
        const char* typed;
        int stored;
        bool changed;
    } cases[] = {
        {"1,500", 1500, true},
        {"2'00", 200, true},
        {"200", 200, false}, // as it is
        {"", 200, false},    // emptied
        {"123456", 12345, true}, // five digits at most
    };
    // The order of the cases matters, because each starts from the number the one before stored.
    // "2'00" leaves 200, which is what makes the next "200" and the empty text count as unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QWidget* editor = w.Open(GridWindow::kPort, 1);
        // Backspace removes the old number before anything is typed. Without it the empty case
        // would press Enter on an untouched editor instead of an emptied one.
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(w.port->value, c.stored);
        EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndEnter | (c.changed ? kEndChanged : 0), GridWindow::kPort, 1));
    }
    // Letters are not taken; the arrows step within 0 to 9999; Escape puts the value back.
    auto* editor = qobject_cast<QLineEdit*>(w.Open(GridWindow::kPort, 1));
    QTest::keyClicks(editor, "9a9");
    EXPECT_EQ(editor->text(), "99");
    QTest::keyClicks(editor, "99");
    // The text is 9999, the top of the arrows' range, so Up must leave it alone. Typing is not
    // held to that range, as the 12345 stored above shows.
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(editor->text(), "9999");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(w.port->value, 12345);
    EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndEscape, GridWindow::kPort, 1));
}

TEST_F(ServerConsoleGridTest, AnUnknownUserNameIsEmptiedAndAKnownOneStored)
{
    GridWindow w;
    const struct {
        const char* typed;
        std::u16string stored;
    } cases[] = {{"Mallory", u""}, {"Dave", u"Dave"}, {"dave", u""}};
    // Each case changes what is stored: Carol to empty, empty to Dave, Dave to empty. The last
    // shows that case counts in the lookup.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QWidget* editor = w.Open(GridWindow::kUser, 1);
        ASSERT_NE(qobject_cast<CGridEditAction*>(editor), nullptr);
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(w.user->value, c.stored);
        EXPECT_EQ(w.Shown(GridWindow::kUser, 1), QString::fromStdU16String(c.stored));
        // The change is reported whether or not the check passed.
        EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndEnter | kEndChanged, GridWindow::kUser, 1));
    }
}

TEST_F(ServerConsoleGridTest, TheDotsButtonRunsSelectUserAndChecksWhatItLeft)
{
    GridWindow w;
    // The answer is given once the action's dialog is open.
    const auto press = [&](std::function<void(QDialog*)> answer) {
        // answer is captured by copy because the action stays in the parameter after press has
        // returned, when the argument no longer exists.
        w.user->action = [&, answer](FakeActionParam& param) {
            // Has to come before SelectUserDialog, which does not return until its dialog is
            // closed.
            OnNextModal(answer);
            return SelectUserDialog(locator.Locator().Get(), param);
        };
        auto* edit = qobject_cast<CGridEditAction*>(w.Open(GridWindow::kUser, 1));
        EXPECT_NE(edit, nullptr);
        auto* button = qobject_cast<QPushButton*>(edit ? edit->Button() : nullptr);
        EXPECT_NE(button, nullptr);
        if (!button) return;
        EXPECT_EQ(button->width(), CListCtrlGroupValuesEx::kButtonWidth);
        // The button must end flush with the right edge of the value cell.
        EXPECT_EQ(button->geometry().right(), w.grid->visualRect(w.grid->model()->index(GridWindow::kUser, 1)).right());
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    };
    // A user chosen: Carol, Dave, Eve are offered (7201 is a stored phone's).
    press([](QDialog* dialog) {
        auto* select = qobject_cast<CSelectUserDialog*>(dialog);
        ASSERT_NE(select, nullptr);
        ASSERT_EQ(select->Rows()->topLevelItemCount(), 3);
        select->Rows()->topLevelItem(2)->setSelected(true);
        select->findChild<QPushButton*>("ok")->click();
    });
    EXPECT_EQ(w.user->value, u"Eve Ёлкина");
    EXPECT_EQ(w.Shown(GridWindow::kUser, 1), "Eve Ёлкина");
    // A run of the button ends the editor with kEndFocus, the same reason as a real loss of focus.
    EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndFocus | kEndChanged, GridWindow::kUser, 1));
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
    // Cancelled: the old name passes again and is set again.
    const int sets = w.user->sets;
    press([](QDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(w.user->value, u"Eve Ёлкина");
    // The name is the same before and after, so the count of Set calls is what shows that it was
    // stored again.
    EXPECT_EQ(w.user->sets, sets + 1);
    EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndFocus | kEndChanged, GridWindow::kUser, 1));
    // Cancelled with a name that no longer passes: ended as Escape.
    w.known.erase(u"Eve Ёлкина");
    press([](QDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(w.user->sets, sets + 1);
    EXPECT_EQ(w.finished.back(), EditorFinishedValue(kEndEscape, GridWindow::kUser, 1));
    // One end for each of the three presses, so neither the dialog taking the focus nor its
    // closing added another.
    EXPECT_EQ(w.finished.size(), 3u);
}

TEST_F(ServerConsoleGridTest, CommitPassesEachMarkThenStopsAtTheFirstRefusedValue)
{
    GridWindow w;
    w.display->value = u"refused";
    w.display->check = [](const std::u16string& v) { return v != u"refused"; };
    // The value was changed behind the grid's back, so without a new Fill the commit would still
    // work with "Desk", which passes the check.
    w.grid->Fill(); // the proxies keep what the record holds now
    // The rows are taken in order: Port is set, Display is refused, and Codec after it is not
    // reached. What was set before the refusal stays set.
    EXPECT_FALSE(w.grid->Commit());
    EXPECT_EQ(w.port->sets, 1);
    EXPECT_TRUE(w.port->mark); // 5060 is its default
    EXPECT_EQ(w.display->sets, 0);
    EXPECT_EQ(w.codec->sets, 0);
    // An empty check accepts everything, so the second commit gets past Display and reaches the
    // rows below.
    w.display->check = nullptr;
    EXPECT_TRUE(w.grid->Commit());
    EXPECT_EQ(w.codec->sets, 1);
    EXPECT_EQ(w.workstations->sets, 1);
    // One fill from the constructor and one from this test, so Commit itself does not read the
    // source again.
    EXPECT_EQ(w.source.fills, 2);
}

TEST_F(ServerConsoleGridTest, AChoiceInTheValueListIsAppliedAtOnce)
{
    GridWindow w;
    auto* list = qobject_cast<CGridEditEnum*>(w.Open(GridWindow::kCodec, 1));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentText(), "G.729");
    list->setCurrentIndex(0);
    emit list->activated(0);
    EXPECT_EQ(w.codec->value, 0);
    EXPECT_EQ(w.Shown(GridWindow::kCodec, 1), "G.711");
    EXPECT_EQ(w.grid->OpenEditor(), list);
    QTest::keyClick(list, Qt::Key_Escape);
    // The single entry shows that the choice reported nothing by itself, and Escape after it
    // reports no change.
    EXPECT_EQ(w.finished, (std::vector<quint32>{EditorFinishedValue(kEndEscape, GridWindow::kCodec, 1)}));
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
}

} // namespace
} // namespace KELvo::ServerConsole
