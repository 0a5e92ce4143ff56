// The selection dialog and its two small dialogs offscreen, answered by the scripted
// prompter: the name check, the filter, the sort arrows, and names kept whole in the box.
// The names are in one case: the rows sort as the locale compares, which a C locale does
// by code.
#include "Components/Mmc/Tally/NameDialogs.h"
#include "Components/Mmc/Tally/SelectionDialog.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace KELvo::Tally {
namespace {

// Initialised before any test runs, because the fixture builds widgets and Qt requires the
// application object to exist first.
static const bool g_app = Testing::UseOffscreenApplication();

// Gives each test a freshly shown dialog over three items and drives it through its child widgets.
// A modal dialog opened on the way is answered by prompter_ from its queue, so the answers must be
// pushed before the action that opens it.
class SelectionDialogTest : public ::testing::Test {
protected:
    SelectionDialogTest() : dialog_(items_, QIcon(), nullptr)
    {
        // The last argument allows patterns such as 10*. The dialog is then shown, since the tests
        // check its visibility and send mouse events to positions that come from the laid-out
        // text.
        dialog_.SetCaptions("Select Parties", "Party Name", "Party Number", 0.6, true);
        dialog_.show();
    }
    // The child widgets are found by object name, which is a number in text form. An unknown name
    // gives null, which the callers dereference without a check.
    QTextEdit* Box() { return dialog_.findChild<QTextEdit*>("219"); }
    QTreeWidget* List() { return dialog_.findChild<QTreeWidget*>("214"); }
    // Reads the first column from top to bottom, so the result reflects the filter and the sort
    // order together.
    QStringList Rows()
    {
        QStringList rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) rows << List()->topLevelItem(i)->text(0);
        return rows;
    }
    // Sends the events straight to the box, whichever widget has the focus. sendEvent delivers
    // before it returns, so the events can live on the stack.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(Box(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(Box(), &release);
    }
    // Types text at the end of the box as the user would (plain, never joining a name).
    void Type(const QString& text)
    {
        // textCursor returns a copy, so moving it has no effect on the box until it is set back.
        QTextCursor c = Box()->textCursor();
        c.movePosition(QTextCursor::End);
        Box()->setTextCursor(c);
        for (QChar ch : text) {
            // The key code is 0 and the character travels as the event's text, one event per
            // character, so the box handles it as typed input and not as a pasted block.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(Box(), &press);
        }
    }
    // Builds an answer for the invalid-name dialog. A null name leaves the box as the dialog
    // filled it, whereas an empty but non-null one would clear it. The captures are copies,
    // because the answer runs long after this function has returned.
    static std::function<void(QDialog&)> Answer(bool remove, QString name = {}, bool ok = true)
    {
        return [=](QDialog& d) {
            auto* invalid = qobject_cast<CInvalidNameDlg*>(&d);
            ASSERT_NE(invalid, nullptr);
            // Remove is chosen before the text is set. That order works although Remove disables
            // the box, since a disabled line edit still takes text from code.
            if (remove) invalid->RemoveOption()->click();
            if (!name.isNull()) invalid->Box()->setText(name);
            ok ? invalid->accept() : invalid->reject();
        };
    }

    // Members are built in this order and destroyed in reverse, so items_ exists when dialog_ is
    // constructed from it, and the dialog goes away before the prompter and the items do.
    const ItemList items_{{u"alice", u"100", 1}, {u"bob lee", u"200", 2}, {u"carol", u"room 7", 3}};
    Testing::ScriptedPrompter prompter_;
    CSelectionDialog dialog_;
};

TEST_F(SelectionDialogTest, OkChecksEveryTypedNameAndAsksAboutTheOnesNotFound)
{
    // Splits into alice, bbo lee, alice and 10*. The first alice is found and 10* is taken as a
    // pattern, so two questions remain: the misspelled name and the repeated one.
    Type("alice; bbo lee ;alice; 10*");
    prompter_.dialogs.push_back(Answer(false, "bob lee"));           // corrected
    prompter_.dialogs.push_back(Answer(true));                       // the second alice: removed
    dialog_.accept();
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    // Must be an ASSERT, because the next line indexes the list.
    ASSERT_EQ(prompter_.dialogTitles.size(), 2u);
    EXPECT_EQ(prompter_.dialogTitles[0], "Invalid Name");
    EXPECT_EQ(dialog_.Chosen(), (ItemList{{u"alice", u"100", 1}, {u"bob lee", u"200", 2}, {u"10*", u"", -1}}));
    EXPECT_EQ(Box()->toPlainText(), "alice; bob lee; 10*") << "rebuilt from the chosen names";
}

TEST_F(SelectionDialogTest, CancelInTheNameCheckKeepsTheDialogAndTheTextAsTyped)
{
    Type("alice;  dave ");
    prompter_.dialogs.push_back(Answer(false, {}, false));
    dialog_.accept();
    EXPECT_TRUE(dialog_.isVisible()) << "a name that resolves to nothing never leaves the dialog";
    EXPECT_NE(dialog_.result(), QDialog::Accepted);
    // The double space and the trailing one survive, which shows that the box was not rewritten
    // from the names that did resolve.
    EXPECT_EQ(Box()->toPlainText(), "alice;  dave ");
}

TEST_F(SelectionDialogTest, CorrectWithTheNameUnchangedAsksAgain)
{
    Type("dave");
    // Two answers accept with the box still holding dave, which resolves no better than before, so
    // each leads to another question until the third one removes the entry.
    prompter_.dialogs.push_back(Answer(false));
    prompter_.dialogs.push_back(Answer(false));
    prompter_.dialogs.push_back(Answer(true, "still here"));
    EXPECT_TRUE(dialog_.CheckNames(false));
    EXPECT_EQ(prompter_.dialogTitles.size(), 3u);
    EXPECT_TRUE(dialog_.Chosen().empty()) << "removed although the box held a name";
    EXPECT_TRUE(Box()->toPlainText().isEmpty());
}

TEST_F(SelectionDialogTest, TheFilterMatchesNamesAndDescriptionsAfterItsTimer)
{
    EXPECT_EQ(Rows(), (QStringList{"alice", "bob lee", "carol"}));
    dialog_.findChild<QLineEdit*>("502")->setText("ROOM");
    EXPECT_TRUE(dialog_.FilterTimer().isActive());
    EXPECT_EQ(Rows().size(), 3) << "nothing before the timer fires";
    // Called directly in place of waiting for the timer. No event loop has run since the text was
    // set, so the rows were still the old ones.
    dialog_.ApplyFilter();
    // carol is found through the description "room 7".
    EXPECT_EQ(Rows(), QStringList{"carol"}) << "a description matches, without regard to case";
    dialog_.findChild<QLineEdit*>("502")->setText("");
    dialog_.ApplyFilter();
    EXPECT_EQ(Rows().size(), 3);
}

TEST_F(SelectionDialogTest, HeaderClicksToggleTheSortAndShowTheArrowOnItsColumn)
{
    // QIcon has no equality operator, so the arrows are compared as images rendered at one size.
    const QImage up = QIcon(":/Tally/images/SortAscending.png").pixmap(10, 10).toImage();
    const QImage down = QIcon(":/Tally/images/SortDescending.png").pixmap(10, 10).toImage();
    // A missing resource would give null images, and two of those compare equal, so the arrow
    // checks would prove nothing.
    ASSERT_FALSE(up.isNull());
    auto arrow = [&](int column) { return List()->headerItem()->icon(column).pixmap(10, 10).toImage(); };
    // The list starts in ascending order on column 0, so the first click on that column turns it
    // to descending.
    emit List()->header()->sectionClicked(0);
    EXPECT_FALSE(dialog_.SortAscending());
    EXPECT_EQ(Rows(), (QStringList{"carol", "bob lee", "alice"}));
    EXPECT_EQ(arrow(0), down);
    EXPECT_TRUE(List()->headerItem()->icon(1).isNull());
    emit List()->header()->sectionClicked(0);
    EXPECT_EQ(Rows(), (QStringList{"alice", "bob lee", "carol"}));
    EXPECT_EQ(arrow(0), up);
    // A click on another column starts ascending there and takes the arrow away from column 0.
    emit List()->header()->sectionClicked(1);
    EXPECT_EQ(dialog_.SortColumn(), 1);
    EXPECT_EQ(arrow(1), up);
    EXPECT_TRUE(List()->headerItem()->icon(0).isNull());
}

TEST_F(SelectionDialogTest, KeysMoveOverAndDeleteAResolvedNameAsAWhole)
{
    // The box ends up with bob lee at 0 to 7, the separator at 7 to 9 and alice at 9 to 14; the
    // positions below rely on this.
    dialog_.AppendName(u"bob lee");
    dialog_.AppendName(u"alice");
    dialog_.AppendName(u"alice");
    EXPECT_EQ(Box()->toPlainText(), "bob lee; alice") << "a name already chosen is not inserted again";
    Box()->setFocus();
    QTextCursor c = Box()->textCursor();
    c.setPosition(0);
    Box()->setTextCursor(c);
    Key(Qt::Key_Right);
    EXPECT_EQ(Box()->textCursor().position(), 7) << "over the whole name";
    Key(Qt::Key_Right);
    EXPECT_EQ(Box()->textCursor().position(), 8) << "typed text moves one character";
    // The first step goes from 8 to 7 through the separator, the second from 7 to 0 over the whole
    // name.
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    EXPECT_EQ(Box()->textCursor().position(), 0);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Box()->textCursor().selectedText(), "bob lee") << "Shift extends by whole names";
    // Position 9 is the start of alice, so a single Delete takes all five characters and leaves
    // the separator behind.
    c.setPosition(9);
    Box()->setTextCursor(c);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Box()->toPlainText(), "bob lee; ");
    c = Box()->textCursor();
    // Position 7 is the end of bob lee, so a single Backspace takes the whole name in front of it.
    c.setPosition(7);
    Box()->setTextCursor(c);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Box()->toPlainText(), "; ");
    Type("x");
    EXPECT_TRUE(dialog_.findChild<QPushButton*>("1")->isEnabled());
    const std::vector<NameRun> runs = dialog_.Runs();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(runs.empty());
    for (const NameRun& run : runs) EXPECT_FALSE(run.resolved) << "typed text never joins a name";
}

TEST_F(SelectionDialogTest, AClickADragAndUpOrDownNeverStopInsideAName)
{
    dialog_.AppendName(u"bob lee");
    dialog_.AppendName(u"alice");
    ASSERT_EQ(Box()->toPlainText(), "bob lee; alice");
    // Turns a text position into a point in the viewport. It depends on the current layout, so it
    // has to be called again after the wrapping changes.
    const auto at = [&](int position) {
        QTextCursor c(Box()->document());
        c.setPosition(position);
        return Box()->cursorRect(c).center();
    };

    // A click inside a name takes the whole name.
    QTest::mouseClick(Box()->viewport(), Qt::LeftButton, Qt::NoModifier, at(3));
    EXPECT_EQ(Box()->textCursor().selectedText(), "bob lee");

    // A drag from the separator into a name ends at the name's end.
    QTest::mousePress(Box()->viewport(), Qt::LeftButton, Qt::NoModifier, at(8));
    // The held left button is passed in the buttons argument, which is what makes this move a
    // drag; the button argument is NoButton, as a move is caused by no button.
    QMouseEvent move(QEvent::MouseMove, QPointF(at(11)), QPointF(Box()->viewport()->mapToGlobal(at(11))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Box()->viewport(), &move);
    QTest::mouseRelease(Box()->viewport(), Qt::LeftButton, Qt::NoModifier, at(11));
    QCoreApplication::processEvents();
    // The drag starts at 8, between the semicolon and the space, and stops at 11 inside alice. The
    // selection is carried on to 14, the end of the name.
    EXPECT_EQ(Box()->textCursor().selectedText(), " alice");

    // Up and Down that land inside a name go to its start; in typed text they stay.
    Box()->setLineWrapMode(QTextEdit::FixedColumnWidth);
    Box()->setLineWrapColumnOrWidth(9); // "bob lee; " over "alice"
    QCoreApplication::processEvents();
    QTextCursor c = Box()->textCursor();
    // Position 14 is five characters into the second line. The spot above it lies within bob lee,
    // so the cursor is taken to that name's start at 0.
    c.setPosition(14);
    Box()->setTextCursor(c);
    Key(Qt::Key_Up);
    EXPECT_EQ(Box()->textCursor().position(), 0) << "up from alice's end lands in bob lee";
    c.setPosition(2);
    Box()->setTextCursor(c);
    Key(Qt::Key_Down);
    EXPECT_EQ(Box()->textCursor().position(), 9) << "down from bob lee lands in alice";
}

TEST_F(SelectionDialogTest, AddPatternAppendsWhatThePatternDialogReturns)
{
    // The click below opens the pattern dialog and returns after this answer has closed it, so the
    // result can be checked at once.
    prompter_.dialogs.push_back([](QDialog& d) {
        auto* pattern = qobject_cast<CTemplateNameDlg*>(&d);
        ASSERT_NE(pattern, nullptr);
        pattern->Box()->setText("1*");
        pattern->accept();
    });
    dialog_.findChild<QPushButton*>("500")->click();
    EXPECT_EQ(dialog_.Chosen(), (ItemList{{u"1*", u"", -1}}));
    EXPECT_EQ(prompter_.dialogTitles.back(), "Pattern");
    // With the last argument false the pattern button is disabled, even on a dialog that allowed
    // patterns before.
    dialog_.SetCaptions("Select", "A", "B", 0.6, false);
    EXPECT_FALSE(dialog_.findChild<QPushButton*>("500")->isEnabled());
}

TEST(TallyNameDialogs, PatternKeepsTheFirst254CharactersAndInvalidNameTheBox)
{
    static const bool app = Testing::UseOffscreenApplication();
    (void)app;
    // The dialog writes its result into this variable, which therefore has to outlive it.
    QString text;
    CTemplateNameDlg pattern(text, nullptr);
    // 300 characters go in and 254 come out: a pattern that is too long is shortened, not refused.
    pattern.Box()->setText(QString(300, 'x'));
    pattern.accept();
    EXPECT_EQ(text, QString(254, 'x'));

    QString name = "dave";
    CInvalidNameDlg invalid(name, nullptr);
    EXPECT_TRUE(invalid.findChild<QLabel*>("226")->text() ==
                "Cannot find dave. Correct the spelling or click Remove to delete the item.");
    EXPECT_TRUE(invalid.CorrectOption()->isChecked());
    invalid.RemoveOption()->click();
    EXPECT_FALSE(invalid.Box()->isEnabled());
    EXPECT_TRUE(invalid.Remove());
    // Remove stays chosen and the box disabled, but the text set here is still the one copied
    // back.
    invalid.Box()->setText("david");
    invalid.reject();
    EXPECT_EQ(name, "david") << "the box is copied back on Cancel too";
}

} // namespace
} // namespace KELvo::Tally
