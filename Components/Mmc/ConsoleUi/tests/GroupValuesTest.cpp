/*
 * Drives the parameter grid with real mouse, key and wheel events and checks which rows exist,
 * which editor opens and what reaches the record. Most tests take a new GridWindow, whose
 * constructor has already filled the grid; the others build a collection of their own and must
 * call Fill before they address a row. Rows are addressed by their present index, so collapsing a
 * group shifts the rows below it. Results are read from the row texts, from the call counters of
 * the accessors and from the reports collected in finished.
 */
#include "GridWindow.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QImage>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::ConsoleUi;
using GridTesting::GridWindow;

// Group rows and parameter rows are both top-level items, and a collapsed group's parameters are
// taken out of the tree, so this list shows the expansion state without asking for visibility.
std::vector<QString> Names(const CListCtrlGroupValues& grid)
{
    std::vector<QString> out;
    for (int i = 0; i < grid.topLevelItemCount(); ++i) out.push_back(grid.topLevelItem(i)->text(0));
    return out;
}

// With both groups expanded the position of a name here equals its GridWindow::Row value, for
// example Enabled at 5.
const std::vector<QString> kAllRows = {"SIP", "Port", "Pattern", "Server", "Authentication", "Enabled", "Account", "Routes"};

TEST(GroupValues, ACollectionAllInGroupsStartsWithExpandedGroupRowsOnly)
{
    GridWindow w;
    EXPECT_EQ(Names(*w.grid), kAllRows);
    for (int row : {0, 4}) {
        // A group row stands for no parameter and answers -1. Row 1 answers 0 below, because group
        // rows take up a row but no parameter index.
        EXPECT_EQ(w.grid->RowParam(row), -1);
        EXPECT_EQ(w.grid->RowImageIndex(row), CListCtrlGroupValues::kExpanded);
    }
    EXPECT_EQ(w.grid->RowParam(1), 0);
    EXPECT_EQ(w.grid->RowImageIndex(1), CListCtrlGroupValues::kParameter);
    EXPECT_EQ(w.grid->topLevelItem(1)->text(1), "5060");
    EXPECT_EQ(w.grid->topLevelItem(5)->text(1), "Yes");
    // The cell shows user and realm only; the password of the record does not appear.
    EXPECT_EQ(w.grid->topLevelItem(6)->text(1), "alice@example.org");
    EXPECT_EQ(w.grid->Description(1).size(), std::u16string(u"The port the phone listens on").size());
    EXPECT_EQ(w.grid->Description(0), u"");
    EXPECT_EQ(w.grid->visualItemRect(w.grid->topLevelItem(1)).height(), CListCtrlGroupValues::kRowHeight);
}

TEST(GroupValues, TopParametersFirstAndEachRunOfAGroupUnderItsOwnRow)
{
    Testing::TestRecord record;
    auto collection = std::make_unique<Testing::TestCollection>();
    // The groups are added as A, B, A with two ungrouped parameters in between. The ungrouped ones
    // move to rows 0 and 1 in the order they were added, and the second A is not merged with the
    // first.
    collection->AddGroup(u"A").AddInt(u"a1", u"", record.number);
    collection->AddInt(u"top", u"", record.number);
    collection->AddGroup(u"B").AddInt(u"b1", u"", record.number);
    collection->AddGroup(u"A").AddInt(u"a2", u"", record.number);
    // A password with an empty realm shows nothing.
    record.account = {"bob", "", "pw"};
    collection->AddPassword(u"account", u"", record.account);
    CListCtrlGroupValues grid(std::move(collection));
    grid.Fill();
    EXPECT_EQ(Names(grid), (std::vector<QString>{"top", "account", "A", "a1", "B", "b1", "A", "a2"}));
    EXPECT_EQ(grid.topLevelItem(1)->text(1), "");
    // Row 6 is the second A. Only a2 goes and a1 stays, so two groups of the same name keep
    // separate expansion states.
    grid.Toggle(6);
    EXPECT_EQ(Names(grid), (std::vector<QString>{"top", "account", "A", "a1", "B", "b1", "A"}));
    grid.Toggle(6);
    EXPECT_EQ(Names(grid), (std::vector<QString>{"top", "account", "A", "a1", "B", "b1", "A", "a2"}));

    // An enum whose options cannot be read shows nothing, as a value no option has.
    Testing::TestRecord other;
    other.choice = 1;
    auto options = std::make_unique<Testing::TestCollection>();
    options->AddEnum(u"choice", u"", other.choice, Testing::YesNo())->how.throwsOnOptions = true;
    CListCtrlGroupValues unreadable(std::move(options));
    unreadable.Fill();
    ASSERT_EQ(unreadable.topLevelItemCount(), 1);
    EXPECT_EQ(unreadable.topLevelItem(0)->text(1), "");
}

TEST(GroupValues, GroupsCollapseAndExpandByClickKeysAndDoubleClick)
{
    GridWindow w;
    const std::vector<QString> sipCollapsed = {"SIP", "Authentication", "Enabled", "Account", "Routes"};
    // A click within 20 pixels of the left edge of a group row toggles it.
    const QPoint sipLeft(5, w.Cell(0, 0).y());
    // Row 0 stays in place when its own group collapses, so the same point serves for the second
    // click.
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, sipLeft);
    EXPECT_EQ(Names(*w.grid), sipCollapsed);
    EXPECT_EQ(w.grid->RowImageIndex(0), CListCtrlGroupValues::kCollapsed);
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, sipLeft);
    EXPECT_EQ(Names(*w.grid), kAllRows);
    // Further right it only selects.
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, QPoint(60, sipLeft.y()));
    EXPECT_EQ(Names(*w.grid), kAllRows);
    EXPECT_EQ(w.grid->currentIndex().row(), 0);

    // The keys act on the current row, which the click at x = 60 has just made row 0. Each key
    // starts from the state the one before it left, so the order of these steps matters.
    QTest::keyClick(w.grid, Qt::Key_Left);
    EXPECT_EQ(Names(*w.grid), sipCollapsed);
    QTest::keyClick(w.grid, Qt::Key_Left); // already collapsed: nothing
    EXPECT_EQ(Names(*w.grid), sipCollapsed);
    QTest::keyClick(w.grid, Qt::Key_Right);
    EXPECT_EQ(Names(*w.grid), kAllRows);
    QTest::keyClick(w.grid, Qt::Key_Space);
    EXPECT_EQ(Names(*w.grid), sipCollapsed);
    QTest::keyClick(w.grid, Qt::Key_Q);
    EXPECT_EQ(Names(*w.grid), kAllRows);

    // A double click works on either column of a group row. Collapsing Authentication removes rows
    // 5 to 7 only, so index 4 still names it for the second double click.
    QTest::mouseDClick(w.grid->viewport(), Qt::LeftButton, {}, w.Cell(4, 1));
    EXPECT_EQ(Names(*w.grid), (std::vector<QString>{"SIP", "Port", "Pattern", "Server", "Authentication"}));
    QTest::mouseDClick(w.grid->viewport(), Qt::LeftButton, {}, w.Cell(4, 0));
    EXPECT_EQ(Names(*w.grid), kAllRows);
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
}

TEST(GroupValues, AClickOpensTheValueEditorButNeverOnTheNameOrAReadOnlyRow)
{
    GridWindow w;
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, w.Cell(GridWindow::kPattern, 0));
    EXPECT_EQ(w.grid->currentIndex().row(), GridWindow::kPattern);
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, w.Cell(GridWindow::kServer, 1));
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
    // Edit called directly refuses the read-only row as well, so the rule does not depend on how
    // the mouse is handled.
    w.grid->Edit(GridWindow::kServer, 1);
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, w.Cell(GridWindow::kPattern, 1));
    ASSERT_NE(qobject_cast<CWndInPlaceEditString*>(w.grid->OpenEditor()), nullptr);
    EXPECT_TRUE(w.grid->OpenEditor()->hasFocus());
    // Keys open the selected row's editor too.
    QTest::keyClick(w.grid->OpenEditor(), Qt::Key_Escape);
    // Up moves from Pattern to Port, and the type of the editor that F2 opens proves it: a number
    // edit instead of a string edit.
    QTest::keyClick(w.grid, Qt::Key_Up);
    QTest::keyClick(w.grid, Qt::Key_F2);
    ASSERT_NE(qobject_cast<CWndInPlaceEditNumber*>(w.grid->OpenEditor()), nullptr);
    // The wheel closes it without storing what it holds.
    qobject_cast<QLineEdit*>(w.grid->OpenEditor())->setText("typed");
    // An angle delta of -120 is one wheel notch downwards. The event goes straight to the
    // viewport, and the set counter shows that the typed text was dropped.
    QWheelEvent wheel(QPointF(10, 10), w.grid->viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.grid->viewport(), &wheel);
    EXPECT_EQ(w.grid->OpenEditor(), nullptr);
    EXPECT_EQ(w.port->calls.set, 0);
}

TEST(GroupValues, TabWalksTheEditableRowsAndWrapsAround)
{
    GridWindow w;
    struct Case {
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int to;
    };
    const Case cases[] = {
        {GridWindow::kRoutes, Qt::Key_Tab, {}, GridWindow::kPort},              // last to first
        {GridWindow::kPattern, Qt::Key_Tab, {}, GridWindow::kEnabled},          // past read-only and group
        {GridWindow::kPort, Qt::Key_Backtab, Qt::ShiftModifier, GridWindow::kRoutes}, // first to last
        {GridWindow::kEnabled, Qt::Key_Backtab, Qt::ShiftModifier, GridWindow::kPattern},
    };
    for (const Case& c : cases) {
        w.grid->Edit(c.from, 1);
        ASSERT_NE(w.grid->OpenEditor(), nullptr);
        // The Escape that ended the case before has left a report of its own, which must not be
        // counted here.
        w.finished.clear();
        QTest::keyClick(w.grid->OpenEditor(), c.key, c.modifiers);
        // One report only: moving the focus from the old editor to the next one adds no second
        // report for the row just left.
        ASSERT_EQ(w.finished.size(), 1u) << c.from;
        // The upper 16 bits name the row that was left, not the one entered. Tab from Pattern
        // reports 2 while the current row becomes 5.
        EXPECT_EQ(w.finished[0] >> 16, static_cast<quint32>(c.from));
        // The mask 0x18 covers the two direction bits, so this also proves that the opposite one
        // is not set.
        EXPECT_EQ(w.finished[0] & 0x18, c.key == Qt::Key_Tab ? 0x08u : 0x10u);
        ASSERT_NE(w.grid->OpenEditor(), nullptr) << c.from;
        EXPECT_EQ(w.grid->currentIndex().row(), c.to) << c.from;
        EXPECT_TRUE(w.grid->OpenEditor()->hasFocus());
        QTest::keyClick(w.grid->OpenEditor(), Qt::Key_Escape);
    }
}

TEST(GroupValues, WithASingleEditableRowTabClosesTheEditorAndOpensNothing)
{
    Testing::TestRecord record;
    std::u16string fixed = u"fixed";
    auto collection = std::make_unique<Testing::TestCollection>();
    collection->AddInt(u"Only", u"", record.number);
    collection->AddString(u"Fixed", u"", fixed)->how.readOnly = true;
    // The window owns the grid and is declared after the record and the string, so the grid is
    // destroyed before the values its accessors refer to.
    QWidget window;
    auto* grid = new CListCtrlGroupValues(std::move(collection), &window);
    window.resize(300, 200);
    grid->resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    grid->Fill();
    grid->Edit(0, 1);
    ASSERT_NE(grid->OpenEditor(), nullptr);
    // The search for the next editable row passes the read-only row and comes back to where it
    // began; it must end there and not open the same editor again.
    QTest::keyClick(grid->OpenEditor(), Qt::Key_Tab);
    EXPECT_EQ(grid->OpenEditor(), nullptr);
}

TEST(GroupValues, ReadOnlyRowsAreDrawnGray)
{
    GridWindow w;
    // Moves the current row to Port so that neither of the two rows compared below is painted in
    // selection colours.
    w.grid->setCurrentItem(w.grid->topLevelItem(GridWindow::kPort));
    const QImage image = w.grid->viewport()->grab().toImage();
    const QColor gray = w.grid->palette().color(QPalette::Disabled, QPalette::Text);
    const QColor text = w.grid->palette().color(QPalette::Text);
    // If the style used one colour for both, the counts below would prove nothing.
    ASSERT_NE(gray.rgb(), text.rgb());
    // Counts exact matches only. The blended edge pixels of smoothed text match neither colour, so
    // the results are compared with zero and not with a fixed number.
    auto count = [&image](const QRect& rect, const QColor& colour) {
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
        return n;
    };
    const QRect readOnly = w.grid->visualItemRect(w.grid->topLevelItem(GridWindow::kServer));
    const QRect editable = w.grid->visualItemRect(w.grid->topLevelItem(GridWindow::kPattern));
    EXPECT_GT(count(readOnly, gray), 0);
    EXPECT_EQ(count(readOnly, text), 0);
    EXPECT_GT(count(editable, text), 0);
}

TEST(GroupValues, CommitSetsOnlyChangedValuesAndAnswersFalseAfterARefusal)
{
    GridWindow w;
    EXPECT_TRUE(w.grid->Commit());
    EXPECT_EQ(w.port->calls.set + w.pattern->calls.set + w.enabled->calls.set + w.account->calls.set, 0);
    // The record changes behind the grid, which still holds the 5060 and 1 it read in Fill. Commit
    // sees two differences, is refused for Port, which stays 1, and still puts Enabled back to 1.
    // A refusal makes the answer false but does not stop the other rows.
    w.record.number = 1, w.record.choice = 0;
    w.port->how.refuse = true;
    EXPECT_FALSE(w.grid->Commit());
    EXPECT_EQ(w.record.number, 1);
    EXPECT_EQ(w.record.choice, 1);
    EXPECT_EQ(w.enabled->calls.set, 1);
    EXPECT_EQ(w.pattern->calls.set, 0);
}

} // namespace
