// The filter node's sheet in the console host offscreen: the General page's checks, ranges
// and new-filter completion, and the Parties and Numbers pages' lists and direction.
#include "Components/Mmc/Tally/SelectionDialog.h"
#include "Components/Mmc/Tally/tests/TallyConsoleFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>

namespace KELvo::Tally::ConsoleTests {
namespace {

// The pages read the same on both stores: they are driven on SQLite.
class TallyPages : public TallyConsole {
protected:
    // The base fixture must be set up first, because the import needs its console. The clock
    // lambda reads now_ when it is called, so a test can move the time by assigning now_ before it
    // opens a sheet.
    void SetUp() override
    {
        TallyConsole::SetUp();
        ImportSet({{u"Calls", AllCalls().ToXmlText()}, {u"Other", AllCalls().ToXmlText()}});
        RootNode()->SetLocalClock([this] { return now_; });
    }
    // The root is reached through the "Calls" node, so that filter must have been imported. If it
    // is missing, the failure is recorded and null is returned instead of dereferencing a null
    // node.
    CTallyRoot* RootNode()
    {
        CFilterNode* node = Node(u"Calls");
        EXPECT_NE(node, nullptr);
        return node ? node->Root() : nullptr;
    }
    // Selects the filter under the root and opens its property sheet. Failures are recorded with
    // EXPECT and the sheet may be null, so callers assert on the result before they use it. The
    // window is made active explicitly because hasFocus is true only inside the active window.
    CPropertySheet* Open(const std::u16string& name)
    {
        EXPECT_EQ(Console().Select({Root(), name}), S_OK);
        CPropertySheet* sheet = Console().OpenProperties();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            EXPECT_EQ(sheet->PageCount(), 3);
            sheet->show();
            sheet->activateWindow();
            QApplication::setActiveWindow(sheet);
        }
        return sheet;
    }
    // Controls are found by object name, which is the decimal control id. The search is limited to
    // one page because ids such as 248 and 254 occur on both the Parties and the Numbers page. A
    // wrong id or widget type records a failure and yields null.
    template <class W>
    static W* Control(CPropertySheet* sheet, int page, int id)
    {
        W* w = sheet->Page(page)->findChild<W*>(QString::number(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // Runs what the pages posted (the property change), then lets the list read its keys.
    void Settle()
    {
        Testing::ConsoleDriver::Settle();
        Testing::ConsoleDriver::Settle();
    }
    // Whole days make up the integer part of a DATE and the time of day is the fraction, so adding
    // 0.6 means 14:24.
    static Platform::DATE Day(int y, unsigned m, unsigned d) { return double(Platform::DayNumberFromCivil(y, m, d)); }

    Platform::DATE now_ = Day(2026, 12, 27) + 0.6; // a Sunday afternoon
};

TEST_P(TallyPages, APeriodThatEndsBeforeItStartsIsRefusedWith154)
{
    CPropertySheet* sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    Control<QRadioButton>(sheet, 0, 514)->click();
    const QDate day(2026, 12, 20);
    Control<QDateEdit>(sheet, 0, 202)->setDate(day);
    Control<QDateEdit>(sheet, 0, 203)->setDate(day);
    // One second too late is enough for a refusal: 10:00:01 to 10:00:00 on the same day. The sheet
    // stays open after the failed Apply, so the same controls can be corrected and applied again
    // below.
    Control<QTimeEdit>(sheet, 0, 204)->setTime(QTime(10, 0, 1));
    Control<QTimeEdit>(sheet, 0, 205)->setTime(QTime(10, 0, 0));
    EXPECT_FALSE(sheet->Apply());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Current interval settings result in no calls displayed.");
    EXPECT_EQ(prompter_.messages[0].caption, "Filter settings");
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Stop);
    EXPECT_EQ(Node(u"Calls")->Settings().Interval, 0) << "nothing written";
    Control<QTimeEdit>(sheet, 0, 204)->setTime(QTime(10, 0, 0));
    EXPECT_TRUE(sheet->Apply()) << "from equal to to passes";
    EXPECT_EQ(Node(u"Calls")->Settings().Interval, kPeriod);
    // Ten o'clock is 10/24 of a day. End equals Begin here, the shortest period that is accepted.
    EXPECT_DOUBLE_EQ(Node(u"Calls")->Settings().Begin, Day(2026, 12, 20) + 10.0 / 24);
    EXPECT_DOUBLE_EQ(Node(u"Calls")->Settings().End, Node(u"Calls")->Settings().Begin);
    sheet->Cancel();
    Settle();
}

TEST_P(TallyPages, DurationBoundsMustLeaveRoomAndAnEmptyBoxStoresZero)
{
    // ed and edMax are the states of the check boxes that switch the lower and the upper bound on;
    // lower and upper are the texts typed into the boxes.
    struct Case {
        bool ed, edMax;
        QString lower, upper;
        bool passes;
    };
    // With both bounds on, the upper must exceed the lower: 30/30 is refused and 30/31 passes.
    // With either bound off the two are not compared, so 30/1 passes.
    const Case cases[] = {
        {true, true, "30", "30", false}, {true, true, "30", "31", true}, {true, false, "30", "1", true},
        {false, true, "30", "1", true},  {true, true, "", "5", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE((k.lower + "/" + k.upper).toStdString());
        prompter_.messages.clear();
        CPropertySheet* sheet = Open(u"Calls");
        ASSERT_TRUE(sheet);
        // A case that passes leaves its settings in the node, so the next sheet opens with those
        // boxes checked. Clicking only on a difference reaches the wanted state from any start.
        if (Control<QCheckBox>(sheet, 0, 505)->isChecked() != k.ed) Control<QCheckBox>(sheet, 0, 505)->click();
        if (Control<QCheckBox>(sheet, 0, 506)->isChecked() != k.edMax) Control<QCheckBox>(sheet, 0, 506)->click();
        EXPECT_EQ(Control<QLineEdit>(sheet, 0, 503)->isEnabled(), k.ed);
        EXPECT_EQ(Control<QLineEdit>(sheet, 0, 507)->isEnabled(), k.edMax);
        // setText works on a disabled box too, so a bound that is switched off still has a text to
        // store.
        Control<QLineEdit>(sheet, 0, 503)->setText(k.lower);
        Control<QLineEdit>(sheet, 0, 507)->setText(k.upper);
        EXPECT_EQ(sheet->Apply(), k.passes);
        if (k.passes) {
            EXPECT_TRUE(prompter_.messages.empty());
            // Both numbers are stored even when their check box is off: the third case leaves
            // DurationMax at 1. An empty text converts to 0, which is the value expected in the
            // node.
            EXPECT_EQ(Node(u"Calls")->Settings().Duration, k.lower.toInt());
            EXPECT_EQ(Node(u"Calls")->Settings().DurationMax, k.upper.toInt());
        } else {
            ASSERT_EQ(prompter_.messages.size(), 1u);
            EXPECT_EQ(prompter_.messages[0].text, "Current duration settings result in no calls displayed.");
        }
        sheet->Cancel();
        Settle();
    }
}

TEST_P(TallyPages, TheIntervalsFillThePickersWhichOnlyPeriodEnables)
{
    struct Case {
        Platform::DATE now;
        int radio;
        QDate from;
        bool enabled;
    };
    // Radio 510 goes back to the Monday of the current week, 512 takes the current day and 513 the
    // first of the month. For Sunday the 27th these give the 21st, the 27th and the 1st.
    const Case cases[] = {
        {Day(2026, 12, 27) + 0.6, 510, QDate(2026, 12, 21), false}, // a Sunday: the Monday six days before
        {Day(2026, 12, 28) + 0.6, 510, QDate(2026, 12, 28), false}, // a Monday: today
        {Day(2026, 12, 27) + 0.6, 512, QDate(2026, 12, 27), false},
        {Day(2026, 12, 27) + 0.6, 513, QDate(2026, 12, 1), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.radio);
        // The clock is set before the sheet opens. Each round ends with Cancel and never applies,
        // so the next sheet starts at "All calls" again.
        now_ = k.now;
        CPropertySheet* sheet = Open(u"Calls");
        ASSERT_TRUE(sheet);
        EXPECT_FALSE(Control<QDateEdit>(sheet, 0, 202)->isEnabled()) << "All calls";
        Control<QRadioButton>(sheet, 0, k.radio)->click();
        EXPECT_EQ(Control<QDateEdit>(sheet, 0, 202)->date(), k.from);
        EXPECT_EQ(Control<QTimeEdit>(sheet, 0, 204)->time(), QTime(0, 0, 0));
        // Converting the DATE to calendar fields drops the 0.6, leaving the day alone: the upper
        // end is today at 23:59:59, not the current time.
        const std::optional<Platform::CalendarTime> today = Platform::CalendarFromDate(k.now);
        ASSERT_TRUE(today);
        EXPECT_EQ(Control<QDateEdit>(sheet, 0, 203)->date(), QDate(today->year, today->month, today->day));
        EXPECT_EQ(Control<QTimeEdit>(sheet, 0, 205)->time(), QTime(23, 59, 59));
        // The four ids mix date and time edits, so they are looked up through their common base
        // QWidget.
        for (int id : {202, 203, 204, 205}) EXPECT_EQ(sheet->Page(0)->findChild<QWidget*>(QString::number(id))->isEnabled(), k.enabled);
        // Switching to Period only enables the pickers; the dates filled in by the previous
        // interval remain as a starting point.
        Control<QRadioButton>(sheet, 0, 514)->click();
        for (int id : {202, 203, 204, 205}) EXPECT_TRUE(sheet->Page(0)->findChild<QWidget*>(QString::number(id))->isEnabled());
        EXPECT_EQ(Control<QDateEdit>(sheet, 0, 202)->date(), k.from) << "Period keeps what the pickers show";
        Control<QRadioButton>(sheet, 0, 509)->click();
        EXPECT_FALSE(Control<QDateEdit>(sheet, 0, 202)->isEnabled());
        sheet->Cancel();
    }
}

TEST_P(TallyPages, ThePageIsModifiedOnceOpenSoOkAppliesIt)
{
    CPropertySheet* sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->Page(0)->IsModified());
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
    EXPECT_FALSE(sheet->Page(1)->IsModified());
    // Begin is changed behind the open sheet, and no control is touched. Only an Apply run by OK
    // can replace the 1.0, so the later check shows that the page was written although the user
    // changed nothing.
    Node(u"Calls")->Settings().Begin = 1.0;
    const int before = Node(u"Calls")->QueriesRun();
    EXPECT_TRUE(sheet->Ok());
    // The property change is posted, not handled inside Ok, so the query counter can be compared
    // only after the queue has run.
    Settle();
    EXPECT_NE(Node(u"Calls")->Settings().Begin, 1.0) << "Begin holds what the pickers show";
    EXPECT_GT(Node(u"Calls")->QueriesRun(), before) << "the property change ran the list again";
}

TEST_P(TallyPages, ANewFiltersApplyInsertsItUnderAUniqueNameAndCancelLeavesNoTrace)
{
    // The handler is queued before the menu command because the command shows the dialog and the
    // handler acts on it while it is open. It captures by reference, which holds because it runs
    // within this test.
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CPropertySheet*>(&dialog);
        ASSERT_TRUE(sheet);
        ASSERT_EQ(sheet->PageCount(), 3);
        // "Calls" is already taken, so the new filter is inserted as "Calls*", after the existing
        // ones.
        sheet->Page(0)->findChild<QLineEdit*>("208")->setText("Calls");
        EXPECT_TRUE(sheet->Apply());
        EXPECT_EQ(Console().Children({Root()}), (QStringList{"Calls", "Other", "Calls*"})) << "inserted at Apply";
        sheet->Cancel();
    });
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_EQ(Console().RunMenu("New Filter..."), S_OK);
    EXPECT_EQ(Console().Children({Root()}), (QStringList{"Calls", "Other", "Calls*"})) << "a Cancel after Apply keeps it";
    // The second dialog is cancelled without an Apply, so the name "Gone" must not show up and the
    // three children stay as they were.
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CPropertySheet*>(&dialog);
        ASSERT_TRUE(sheet);
        sheet->Page(0)->findChild<QLineEdit*>("208")->setText("Gone");
        sheet->Cancel();
    });
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_EQ(Console().RunMenu("New Filter..."), S_OK);
    EXPECT_EQ(Console().Children({Root()}), (QStringList{"Calls", "Other", "Calls*"}));
    Settle();
}

// ---- Parties and Numbers

// Chooses the names in the selection dialog and presses OK.
auto Choose(std::vector<std::u16string> names)
{
    // The names are captured by value because the handler runs later, when the argument of Choose
    // is gone. They are appended directly, without going through the dialog's own list.
    return [names](QDialog& dialog) {
        auto* selection = qobject_cast<CSelectionDialog*>(&dialog);
        ASSERT_TRUE(selection);
        for (const auto& name : names) selection->AppendName(name);
        selection->accept();
    };
}

// Reads the first column from top to bottom, so the result reflects the order on screen and not
// the order in the settings.
QStringList Names(QTreeWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
    return names;
}

TEST_P(TallyPages, TheListCaptionsFollowDirectionAndInverse)
{
    CPropertySheet* sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    struct Case {
        int page;
        bool direction, inverse;
        QString one, two;
    };
    // Within a page the rows build on each other in one open sheet: direction off, then on, then
    // inverse on as well. Inverse swaps the words Caller and Callee while One and Two stay in
    // place.
    const Case cases[] = {
        {1, false, false, "Party &One:", "Party &Two:"},
        {1, true, false, "Party &One (Caller):", "Party &Two (Callee):"},
        {1, true, true, "Party &One (Callee):", "Party &Two (Caller):"},
        {2, false, false, "Number &One:", "Number &Two:"},
        {2, true, false, "Number &One (Caller):", "Number &Two (Callee):"},
        {2, true, true, "Number &One (Callee):", "Number &Two (Caller):"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.one.toStdString());
        QCheckBox* direction = Control<QCheckBox>(sheet, k.page, 248);
        QCheckBox* inverse = Control<QCheckBox>(sheet, k.page, 254);
        if (direction->isChecked() != k.direction) direction->click();
        // Inverse is enabled only while direction is checked, and a click on a disabled box does
        // nothing, hence the condition on the next click.
        EXPECT_EQ(inverse->isEnabled(), k.direction);
        if (k.direction && inverse->isChecked() != k.inverse) inverse->click();
        EXPECT_EQ(Control<QLabel>(sheet, k.page, 213)->text(), k.one);
        EXPECT_EQ(Control<QLabel>(sheet, k.page, 249)->text(), k.two);
    }
    sheet->Cancel();
}

TEST_P(TallyPages, AddingANameAlreadyListedAddsNothing)
{
    // The settings are filled before the sheet opens, since the page takes its list from them at
    // that point.
    Node(u"Calls")->Settings().User = {{u"alice", u"100", 1}};
    CPropertySheet* sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    auto* list = Control<QTreeWidget>(sheet, 1, 209);
    EXPECT_EQ(Names(list), QStringList{"alice"});
    prompter_.dialogs.push_back(Choose({u"alice"}));
    Control<QPushButton>(sheet, 1, 211)->click();
    EXPECT_EQ(Names(list), QStringList{"alice"});
    EXPECT_FALSE(sheet->Page(1)->IsModified()) << "only a listed name was chosen";
    // One listed name among new ones is skipped while the others are added, so the list grows from
    // one row to three.
    prompter_.dialogs.push_back(Choose({u"carol", u"alice", u"bob"}));
    Control<QPushButton>(sheet, 1, 211)->click();
    EXPECT_EQ(Names(list), (QStringList{"alice", "bob", "carol"})) << "sorted by name";
    EXPECT_TRUE(sheet->Page(1)->IsModified());
    EXPECT_EQ(prompter_.dialogTitles.back(), "Select Parties");
    EXPECT_TRUE(sheet->Apply());
    // The list on screen is sorted but the settings are not: alice was there first, then carol and
    // bob follow as chosen, which puts carol at index 1.
    const ItemList& user = Node(u"Calls")->Settings().User;
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(user[1], (FilterItem{u"carol", u"300", 3})) << "in the order chosen, copied from the item list";
    sheet->Cancel();
    Settle();
}

TEST_P(TallyPages, RemovingSeveralRowsAndTheLastMovesTheFocusToAdd)
{
    Node(u"Calls")->Settings().Number2 = {{u"n1", u"", 1}, {u"n2", u"", 2}, {u"n3", u"", 3}};
    CPropertySheet* sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    // The Numbers page has to be the current tab, because a widget on a hidden page cannot hold
    // the focus that is checked below.
    sheet->Tabs()->setCurrentIndex(2);
    auto* list = Control<QTreeWidget>(sheet, 2, 252);
    auto* remove = Control<QPushButton>(sheet, 2, 215);
    EXPECT_FALSE(remove->isEnabled());
    // Rows 0 and 2 are removed in one click, which leaves n2. A removal that went by the old row
    // numbers without allowing for the shift would take the wrong rows.
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(Names(list), QStringList{"n2"});
    // While rows remain the focus goes to the list; after the last row it moves to Add, as Remove
    // has nothing left to act on.
    EXPECT_TRUE(list->hasFocus());
    list->topLevelItem(0)->setSelected(true);
    remove->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(Control<QPushButton>(sheet, 2, 214)->hasFocus()) << "the list is empty: Add has the focus";
    EXPECT_TRUE(sheet->Apply());
    EXPECT_TRUE(Node(u"Calls")->Settings().Number2.empty());
    sheet->Cancel();
    Settle();
}

TEST_P(TallyPages, ConsiderDirectionIsWrittenAtOnceAndInverseSwapsTheListsAtApply)
{
    Node(u"Calls")->Settings().User = {{u"alice", u"100", 1}};
    Node(u"Calls")->Settings().User2 = {{u"bob", u"200", 2}};
    CPropertySheet* sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    // The direction flag bypasses Apply: the click alone changes the node's settings, and Cancel
    // does not take it back.
    Control<QCheckBox>(sheet, 1, 248)->click();
    EXPECT_TRUE(Node(u"Calls")->Settings().UDir) << "at once";
    sheet->Cancel();
    Settle();
    EXPECT_TRUE(Node(u"Calls")->Settings().UDir) << "kept after Cancel";

    sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(Control<QCheckBox>(sheet, 1, 248)->isChecked());
    // Inverse can be clicked without touching direction, because the flag written by the first
    // sheet is still set.
    Control<QCheckBox>(sheet, 1, 254)->click();
    EXPECT_TRUE(sheet->Ok());
    Settle();
    EXPECT_EQ(Node(u"Calls")->Settings().User, (ItemList{{u"bob", u"200", 2}}));
    EXPECT_EQ(Node(u"Calls")->Settings().User2, (ItemList{{u"alice", u"100", 1}}));

    // The inversion is stored as swapped lists and not as a flag. The reopened page therefore
    // shows bob first and alice second with Inverse unchecked; a box still checked would swap them
    // again at the next Apply.
    sheet = Open(u"Calls");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(Names(Control<QTreeWidget>(sheet, 1, 209)), QStringList{"bob"});
    EXPECT_EQ(Names(Control<QTreeWidget>(sheet, 1, 250)), QStringList{"alice"});
    EXPECT_FALSE(Control<QCheckBox>(sheet, 1, 254)->isChecked());
    sheet->Cancel();
    Settle();
}

INSTANTIATE_TEST_SUITE_P(Backends, TallyPages, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::Tally::ConsoleTests
