/*
 * Opens the editors in the value cells, changes their content and ends the edit by key, focus loss
 * or button. An edit that commits goes through the row's accessor into the record, and the grid
 * then emits a report that GridWindow collects in finished. The report packs the row above bit 16,
 * the column in the eight bits below it and the way the edit ended in the lowest eight. Tests that
 * open a dialog must queue its script in the prompter before the click, because the dialog runs
 * and ends inside that click.
 */
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "GridWindow.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QPlainTextEdit>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::ConsoleUi;
using GridTesting::GridWindow;

// Returns null when no editor is open or when it is not a line edit, as with the combo. The
// password and multistring editors are line edits too, so they can be opened this way.
QLineEdit* OpenLine(GridWindow& w, int row)
{
    w.grid->Edit(row, 1);
    return qobject_cast<QLineEdit*>(w.grid->OpenEditor());
}

TEST(InPlaceEditors, NumbersAreReadWithoutTheirSeparatorsAndAnEmptyOneStoresNothing)
{
    struct Case {
        const char* text;
        int stored;
        bool changed;
    };
    const Case cases[] = {{"9,999", 9999, true}, {"", 5060, false}, {"5060", 5060, false}, {"12", 12, true}};
    for (const Case& c : cases) {
        // A new window for each case, so the record starts at 5060 again with all counters at
        // zero.
        GridWindow w;
        QLineEdit* edit = OpenLine(w, GridWindow::kPort);
        ASSERT_NE(qobject_cast<CWndInPlaceEditNumber*>(edit), nullptr);
        EXPECT_EQ(edit->text(), "5060");
        // The whole text is selected on opening, so the first key typed replaces the old number.
        EXPECT_EQ(edit->selectedText(), "5060");
        edit->setText(c.text);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(w.record.number, c.stored) << c.text;
        EXPECT_EQ(w.port->calls.set, c.changed ? 1 : 0) << c.text;
        ASSERT_EQ(w.finished.size(), 1u);
        // The Enter bit is there in all cases, the changed bit only when a value was stored: "12"
        // reports both, while "" and an unchanged "5060" report Enter alone.
        EXPECT_EQ(w.finished[0], EditorFinishedValue(kEndEnter | (c.changed ? kEndChanged : 0), GridWindow::kPort, 1));
        EXPECT_EQ(w.grid->topLevelItem(GridWindow::kPort)->text(1), QString::number(c.stored));
    }
}

TEST(InPlaceEditors, TheArrowsStepTheNumberWithThousandsSeparators)
{
    GridWindow w;
    QLineEdit* edit = OpenLine(w, GridWindow::kPort);
    edit->setText("9998");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "9,999");
    // The step stops at 9999, so a second Up leaves the text as it is. Tab then stores 9999, with
    // the separator removed again.
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "9,999");
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(w.record.number, 9999);
}

TEST(InPlaceEditors, EscapeReportsBitTwoAndChangesNothingInEveryEditor)
{
    for (int row : {GridWindow::kPort, GridWindow::kPattern, GridWindow::kEnabled, GridWindow::kAccount,
                    GridWindow::kRoutes}) {
        GridWindow w;
        w.grid->Edit(row, 1);
        QWidget* editor = w.grid->OpenEditor();
        ASSERT_NE(editor, nullptr) << row;
        // As a string, an account or a list of routes this text would be a new value, and the
        // combo moves from Yes to No, so zero set calls below mean that Escape really dropped a
        // change.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText("42:x@y");
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            EXPECT_EQ(combo->currentText(), "Yes");
            combo->setCurrentIndex(0);
        }
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_EQ(w.finished.size(), 1u) << row;
        EXPECT_EQ(w.finished[0], EditorFinishedValue(kEndEscape, row, 1)) << row;
        EXPECT_EQ(w.port->calls.set + w.pattern->calls.set + w.enabled->calls.set + w.account->calls.set +
                      w.routes->calls.set,
                  0);
        EXPECT_EQ(w.grid->OpenEditor(), nullptr);
    }
}

TEST(InPlaceEditors, APasswordTextIsUserColonPasswordAtRealm)
{
    struct Case {
        const char* text;
        KELvo::ConsoleUi::account stored;
        bool changed;
    };
    // The fields are in the order user, realm, password, while the typed text has the password
    // before the realm.
    const KELvo::ConsoleUi::account before{"alice", "example.org", "secret"};
    const Case cases[] = {
        {"bob@example.org", before, false}, // no colon: not an account
        {"bob:n3w@office", {"bob", "office", "n3w"}, true},
        {"вася:пароль@пример", {"вася", "пример", "пароль"}, true},
        {"carol:pw", {"carol", "carol:pw", "pw"}, true}, // no at sign: the realm is the whole text
    };
    for (const Case& c : cases) {
        GridWindow w;
        QLineEdit* edit = OpenLine(w, GridWindow::kAccount);
        ASSERT_NE(qobject_cast<CWndInPlaceEditPassword*>(edit), nullptr);
        // The edit opens on the text of the cell, without the password. Like the first case, that
        // text has no colon.
        EXPECT_EQ(edit->text(), "alice@example.org");
        // The literals are UTF-8, and so are the strings in the record. The Cyrillic case would
        // fail if either direction went through a narrower encoding.
        edit->setText(QString::fromUtf8(c.text));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(w.record.account, c.stored) << c.text;
        ASSERT_EQ(w.finished.size(), 1u);
        EXPECT_EQ(w.finished[0] & kEndChanged, c.changed ? 1u : 0u) << c.text;
    }
}

TEST(InPlaceEditors, ARefusedValueIsNotStoredAndTheEditorClosesAllTheSame)
{
    GridWindow w;
    w.pattern->how.refuse = true;
    QLineEdit* edit = OpenLine(w, GridWindow::kPattern);
    edit->setText("^2\\d{3}$");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(w.record.text, u"^1\\d{3}$");
    // The text is offered for validation once. After the refusal the record is untouched, and the
    // report says Enter without the changed bit.
    EXPECT_EQ(w.pattern->calls.validate, 1);
    ASSERT_EQ(w.finished.size(), 1u);
    EXPECT_EQ(w.finished[0], EditorFinishedValue(kEndEnter, GridWindow::kPattern, 1));
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
}

TEST(InPlaceEditors, AnAccessorThatThrowsEndsTheEditWithNoChangeInEveryEditor)
{
    struct Case {
        int row;
        bool throwsOnGet; // as well as from set
    };
    const Case cases[] = {{GridWindow::kPort, false},    {GridWindow::kPattern, false}, {GridWindow::kEnabled, false},
                          {GridWindow::kAccount, false}, {GridWindow::kRoutes, false},  {GridWindow::kPort, true},
                          {GridWindow::kPattern, true},  {GridWindow::kEnabled, true},  {GridWindow::kAccount, true},
                          {GridWindow::kRoutes, true}};
    for (const Case& c : cases) {
        GridWindow w;
        // A copy of the whole record, since each field is compared at the end and not only the one
        // edited.
        const Testing::TestRecord before = w.record;
        const QString shown = w.grid->topLevelItem(c.row)->text(1);
        // Switched on only after the window is built, because Fill has to read the values once for
        // the cells to have a text to keep.
        for (Testing::AccessorBehaviour* how :
             {&w.port->how, &w.pattern->how, &w.enabled->how, &w.account->how, &w.routes->how})
            how->throws = true, how->throwsOnGet = c.throwsOnGet;
        w.grid->Edit(c.row, 1);
        QWidget* editor = w.grid->OpenEditor();
        ASSERT_NE(editor, nullptr) << c.row;
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // The editor opens on the last value read, whether or not the record reads now.
            EXPECT_EQ(line->text(), shown) << c.row;
            // The text must be acceptable to the editor of its row, or set would not be reached.
            // Port needs a plain number; the other text works as a string, an account and a route.
            line->setText(c.row == GridWindow::kPort ? "42" : "42:x@y");
        }
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            EXPECT_EQ(combo->currentText(), shown);
            combo->setCurrentIndex(0);
        }
        QTest::keyClick(editor, Qt::Key_Return);
        // The accessor counts the call that throws, so a sum of 1 proves that set was reached once
        // and not tried again.
        EXPECT_EQ(w.port->calls.set + w.pattern->calls.set + w.enabled->calls.set + w.account->calls.set +
                      w.routes->calls.set,
                  1)
            << c.row;
        ASSERT_EQ(w.finished.size(), 1u) << c.row;
        EXPECT_EQ(w.finished[0], EditorFinishedValue(kEndEnter, c.row, 1)) << c.row;
        EXPECT_EQ(w.grid->OpenEditor(), nullptr) << c.row;
        EXPECT_EQ(w.grid->topLevelItem(c.row)->text(1), shown) << c.row;
        // The cell must keep its text through a refresh as well, both when get throws and when it
        // reads the unchanged record.
        w.grid->RefreshValues();
        EXPECT_EQ(w.grid->topLevelItem(c.row)->text(1), shown) << c.row;
        EXPECT_EQ(w.record.number, before.number);
        EXPECT_EQ(w.record.text, before.text);
        EXPECT_EQ(w.record.choice, before.choice);
        EXPECT_EQ(w.record.account, before.account);
        EXPECT_EQ(w.record.lines, before.lines);
    }
}

TEST(InPlaceEditors, FocusLossCommitsAndReportsBitFiveExceptForThePassword)
{
    GridWindow w;
    QLineEdit* edit = OpenLine(w, GridWindow::kPattern);
    edit->setText("^3\\d{3}$");
    w.other->setFocus();
    EXPECT_EQ(w.record.text, u"^3\\d{3}$");
    ASSERT_EQ(w.finished.size(), 1u);
    EXPECT_EQ(w.finished[0], EditorFinishedValue(kEndFocus | kEndChanged, GridWindow::kPattern, 1));
    // Pattern is row 2 and the value column is 1, so without its low flag bits the report is
    // 0x20100.
    EXPECT_EQ(w.finished[0] >> 16, static_cast<quint32>(GridWindow::kPattern));
    EXPECT_EQ((w.finished[0] >> 8) & 0xFF, 1u);

    // The password edit only closes.
    edit = OpenLine(w, GridWindow::kAccount);
    edit->setText("bob:x@y");
    w.other->setFocus();
    // Still the one report from Pattern: the password edit loses the focus without storing bob's
    // account and without a report.
    EXPECT_EQ(w.finished.size(), 1u);
    EXPECT_EQ(w.record.account.user, "alice");
    // An edit that closes on focus loss is removed by a deferred delete. No event loop runs here,
    // so the delete is carried out by hand before the grid is asked for its editor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
}

TEST(InPlaceEditors, TheDotsButtonClosesTheEditUncommittedAndOpensTheMultistringDialog)
{
    Testing::ScriptedPrompter prompter;
    // Runs on the open dialog and finds the controls by object name, which is the control number
    // as text. A failed ASSERT leaves only this lambda, not the test.
    prompter.dialogs.push_back([](QDialog& dialog) {
        auto* lines = dialog.findChild<QPlainTextEdit*>("220");
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines->toPlainText(), "a\nb");
        // The line break at the end makes no empty third entry: the record receives "one|two".
        lines->setPlainText("one\ntwo\n");
        QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    GridWindow w;
    auto* edit = qobject_cast<CWndInPlaceEditMultistring*>(OpenLine(w, GridWindow::kRoutes));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "a|b");
    edit->setText("typed in the cell");
    ASSERT_NE(edit->Button(), nullptr);
    QTest::mouseClick(edit->Button(), Qt::LeftButton);
    EXPECT_EQ(prompter.dialogTitles, std::vector<QString>{"Edit Value"});
    EXPECT_EQ(w.record.lines, u"one|two");
    // The text left in the cell must not even be offered for validation, so the list of validated
    // values is searched and not just the record.
    for (const std::u16string& value : w.routes->validated) EXPECT_NE(value, u"typed in the cell");
    ASSERT_EQ(w.finished.size(), 1u);
    // The value comes from the dialog, yet the edit ends with a single report that carries the
    // focus bit and the changed bit.
    EXPECT_EQ(w.finished[0], EditorFinishedValue(kEndFocus | kEndChanged, GridWindow::kRoutes, 1));
    EXPECT_EQ(w.grid->topLevelItem(GridWindow::kRoutes)->text(1), "one|two");
}

TEST(InPlaceEditors, ThePasswordButtonStoresTheAccountOnlyWhenTheDialogEndsWithOk)
{
    struct Case {
        bool ok;
        bool throws; // the accessor's set
    };
    // Cancel leaves the record alone and sends no report. OK stores and reports a change. OK with
    // a set that throws still reports, but without the changed bit and with the old password kept.
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        const bool ok = c.ok, throws = c.throws;
        Testing::ScriptedPrompter prompter;
        prompter.dialogs.push_back([ok](QDialog& dialog) {
            auto* password = dialog.findChild<QLineEdit*>("223");
            ASSERT_NE(password, nullptr);
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            EXPECT_EQ(password->text(), "secret");
            password->setText("пароль2");
            QTest::mouseClick(dialog.findChild<QPushButton*>(ok ? "1" : "2"), Qt::LeftButton);
        });
        GridWindow w;
        auto* edit = qobject_cast<CWndInPlaceEditPassword*>(OpenLine(w, GridWindow::kAccount));
        ASSERT_NE(edit, nullptr);
        w.account->how.throws = throws;
        QTest::mouseClick(edit->Button(), Qt::LeftButton);
        EXPECT_EQ(prompter.dialogTitles, std::vector<QString>{"Authentication Parameters"});
        const bool stored = ok && !throws;
        EXPECT_EQ(w.record.account.password, stored ? "пароль2" : "secret");
        ASSERT_EQ(w.finished.size(), ok ? 1u : 0u);
        if (ok)
            EXPECT_EQ(w.finished[0],
                      EditorFinishedValue(kEndFocus | (stored ? kEndChanged : 0), GridWindow::kAccount, 1));
        // The cell looks the same in all three cases, because a new password changes neither the
        // user nor the realm shown.
        EXPECT_EQ(w.grid->topLevelItem(GridWindow::kAccount)->text(1), "alice@example.org");
    }
}

TEST(InPlaceEditors, TheComboStoresTheChosenOption)
{
    GridWindow w;
    w.grid->Edit(GridWindow::kEnabled, 1);
    auto* combo = qobject_cast<CWndInPlaceEditCombo*>(w.grid->OpenEditor());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    // Choosing an option only moves the combo from Yes to No; the record gets 0 when Enter ends
    // the edit.
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(w.record.choice, 0);
    EXPECT_EQ(w.grid->topLevelItem(GridWindow::kEnabled)->text(1), "No");
}

} // namespace
