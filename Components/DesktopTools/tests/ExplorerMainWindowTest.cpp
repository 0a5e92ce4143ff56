// The explorer's main window: its layout from the settings and their defaults, the window's
// narrowest width and the splitter's clamps, what the exit stores and asks, the lazy tree
// with the expanded list, sorting with the header marks, the status text, Copy ID and Copy
// Path, and the context menus.
#include "Components/DesktopTools/SettingsExplorer/SortKeyedItem.h"
#include "Components/DesktopTools/SettingsExplorer/SplitterHandle.h"
#include "Components/DesktopTools/SettingsExplorer/ValueConversion.h"
#include "Components/DesktopTools/tests/ExplorerWindowFixture.h"
#include "Platform/Ui/ToolSettings.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <cmath>

namespace KELvo::SettingsExplorer::Tests {
namespace {

using Platform::Ui::CToolSettings;
using Platform::Ui::PixelsToTwips;
using Platform::Ui::TwipsToPixels;

// These are the settings the window itself uses, so a test saves values here before Open() and
// reads what the exit stored after Close().
const CToolSettings kSettings(QStringLiteral("SettingsExplorer"), QStringLiteral("Settings"));

// The default tells a setting that was never written from one stored as an empty string. The check
// for an empty "Expanded" after the exit depends on that difference.
QString Stored(const char* name) { return kSettings.Get(QString::fromLatin1(name), QStringLiteral("(missing)")); }

// Twips as the window's pixels give them back.
double Snap(double twips) { return PixelsToTwips(TwipsToPixels(twips)); }

TEST_F(ExplorerWindowTest, WithoutSettingsTheWindowTakesItsDefaultPlaceAndShowsTheRootOneLevelDeep)
{
    ASSERT_TRUE(Open());
    // A twip is 1/1440 inch, so one pixel at 96 dpi is 15 twips. The window can stand only on
    // whole pixels: 1000 twips are 66.7 pixels and come back as 990 or 1005, hence the tolerance
    // of one pixel.
    EXPECT_NEAR(PixelsToTwips(W().x()), 1000, 15);
    EXPECT_NEAR(PixelsToTwips(W().y()), 1000, 15);
    EXPECT_NEAR(PixelsToTwips(W().width()), 9500, 15);
    EXPECT_NEAR(PixelsToTwips(W().height()), 6500, 15);
    // The split is kept in twips and compared exactly. 3200 is no whole number of pixels at 96 dpi
    // (213.3), so a value read back from the tree's width would not match.
    EXPECT_EQ(W().SplitterLeft(), 3200);
    EXPECT_EQ(W().tvTreeView->width(), TwipsToPixels(3200));
    EXPECT_EQ(W().windowTitle(), QStringLiteral("SettingsExplorer"));

    ASSERT_EQ(W().tvTreeView->topLevelItemCount(), 1);
    EXPECT_EQ(Top()->text(0), QStringLiteral("Root Object()"));
    // A node's key is the object's identifier followed by a counter, which is 1 for the first node
    // made. The counter keeps keys apart when one object stands in several places.
    EXPECT_EQ(CMainWindow::NodeKeyOf(Top()), Q(root_) + u'1');
    EXPECT_TRUE(Top()->isExpanded());
    EXPECT_EQ(W().tvTreeView->currentItem(), Top());
    EXPECT_EQ(Children(Top()), QStringList{QStringLiteral("A(C)")});
    // The placeholder child is there so that the tree offers the expand button. The real children
    // are read when the node is expanded.
    EXPECT_EQ(Children(Child(Top(), QStringLiteral("A(C)"))), QStringList{QStringLiteral("__no__items__")})
        << "an expand button, nothing read";
    EXPECT_EQ(Rows(), QStringList{QStringLiteral("A|Reference|") + Q(a_)} << QStringLiteral("Text|String|x"));
    EXPECT_EQ(W().statusText->text(), Q(root_) + QStringLiteral(" - ")) << "the root's path is empty";
    EXPECT_FALSE(W().Modified());
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ExplorerWindowTest, StoredSettingsPlaceTheWindowAndABadOneFailsTheLoad)
{
    // The settings have to be in place before Open(), since the window reads them while it loads.
    kSettings.Save(QStringLiteral("MainLeft"), QStringLiteral("1500"));
    kSettings.Save(QStringLiteral("MainWidth"), QStringLiteral("8000"));
    kSettings.Save(QStringLiteral("Splitter"), QStringLiteral("2500"));
    kSettings.Save(QStringLiteral("SortKey"), QStringLiteral("1"));
    kSettings.Save(QStringLiteral("SortOrder"), QStringLiteral("1"));
    ASSERT_TRUE(Open());
    EXPECT_NEAR(PixelsToTwips(W().x()), 1500, 15);
    EXPECT_NEAR(PixelsToTwips(W().width()), 8000, 15);
    EXPECT_EQ(W().SplitterLeft(), 2500);
    EXPECT_EQ(W().SortKey(), 1);
    EXPECT_TRUE(W().SortDescending());
    EXPECT_EQ(W().lvListView->headerItem()->data(1, Qt::UserRole).toInt(), 3) << "the Down mark";
    // "String" sorts after "Reference", so in descending order by type the row of Text comes
    // first.
    EXPECT_EQ(Rows().front(), QStringLiteral("Text|String|x")) << "by type, descending";
    Close();

    // "high" cannot be read as a number. The load has to end with one Stop message and a failed
    // Open(), not with a default in its place.
    kSettings.Save(QStringLiteral("MainTop"), QStringLiteral("high"));
    EXPECT_FALSE(Open());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Stop);
    EXPECT_EQ(prompter_.messages[0].caption, QStringLiteral("SettingsExplorer"));
    window_.reset();
}

TEST_F(ExplorerWindowTest, TheWindowSpringsBackTo3000AndTheSplitterKeepsItsClamps)
{
    ASSERT_TRUE(Open());
    W().resize(TwipsToPixels(2000), W().height());
    EXPECT_NEAR(PixelsToTwips(W().width()), 3000, 15) << "narrowed below 3000";
    // The window is widened again before the drags, so that a split at 4000 lies well between the
    // two clamps and is not touched by either.
    W().resize(TwipsToPixels(9500), W().height());

    const double client = PixelsToTwips(W().centralWidget()->width());
    // Two clamps apply. While the mouse moves, the bar stays 500 from either edge; on release, the
    // split stays 1500 from either edge. A drag to 100 therefore shows the bar at 500 and leaves
    // the split at 1500, while one to 4000 passes through unchanged.
    const struct {
        double to; // where the mouse goes, as a position in the window
        double bar; // where the tracking bar stops
        double split; // the split after the release
    } drags[] = {
        {100, 500, 1500},
        {4000, 4000, 4000},
        {client - 100, client - 500, client - 1500},
    };
    for (const auto& d : drags) {
        W().imgSplitter->onDown();
        EXPECT_TRUE(W().picSplitter->isVisible());
        // The handle gets the mouse position relative to itself, so its own place is subtracted:
        // with the handle at 3200, going to 4000 means passing 800. The place is read anew for
        // each drag, because the release before it moved the handle.
        W().imgSplitter->onMove(d.to - PixelsToTwips(W().imgSplitter->x()));
        EXPECT_NEAR(PixelsToTwips(W().picSplitter->x()), d.bar, 15) << d.to;
        W().imgSplitter->onUp();
        EXPECT_FALSE(W().picSplitter->isVisible());
        EXPECT_NEAR(W().SplitterLeft(), d.split, 15) << d.to;
        EXPECT_GE(W().lvListView->x(), TwipsToPixels(1500));
        // The right side is worked out from whole pixels, so it may fall short of 1500 by one
        // pixel, which is 15 twips.
        EXPECT_GE(PixelsToTwips(W().centralWidget()->width() - W().tvTreeView->width()), 1500 - 15);
    }
    const int before = W().picSplitter->x();
    // The last release ended the drag, so this move has to be ignored until the button goes down
    // again.
    W().imgSplitter->onMove(100);
    EXPECT_EQ(W().picSplitter->x(), before) << "no move without the button down";
}

TEST_F(ExplorerWindowTest, TheExitStoresTheLayoutAndTheExpandedNodes)
{
    ASSERT_TRUE(Open());
    W().tvTreeView->expandItem(Child(Top(), QStringLiteral("A(C)")));
    W().move(TwipsToPixels(2000), TwipsToPixels(1800));
    Close();
    // The stored position is the pixel position turned back into twips and rounded to four
    // decimals. At 15 twips a pixel, 2000 becomes 133 pixels and is stored as 1995, so comparing
    // with 2000 itself would fail.
    EXPECT_EQ(Stored("MainLeft").toDouble(), std::round(Snap(2000) * 1e4) / 1e4);
    EXPECT_EQ(Stored("Splitter"), QStringLiteral("3200"));
    EXPECT_EQ(Stored("SortKey"), QStringLiteral("0"));
    EXPECT_EQ(Stored("SortOrder"), QStringLiteral("0"));
    // Only A's identifier is stored, without the counter of its key. The root is expanded too but
    // is not recorded.
    EXPECT_EQ(Stored("Expanded"), Q(a_));
    EXPECT_TRUE(prompter_.messages.empty()) << "no edits, no question";

    // The next start expands A again, and B below it shows its button.
    ASSERT_TRUE(Open());
    QTreeWidgetItem* a = Child(Top(), QStringLiteral("A(C)"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isExpanded());
    // B stands here in place of the placeholder, so the stored identifier made the window read A's
    // children and not just mark the node as expanded.
    EXPECT_EQ(Children(a), QStringList{QStringLiteral("B(D)")});

    // Minimised, the position stays as it was but sort and expanded nodes are stored.
    W().lvListView->header()->sectionClicked(2);
    W().tvTreeView->collapseItem(a);
    // The move comes before the window is minimised, so 5000 is a real position that the exit
    // could have stored. The check below shows that the earlier one is kept.
    W().move(TwipsToPixels(5000), TwipsToPixels(5000));
    W().showMinimized();
    Close();
    EXPECT_EQ(Stored("MainLeft").toDouble(), std::round(Snap(2000) * 1e4) / 1e4);
    EXPECT_EQ(Stored("SortKey"), QStringLiteral("2"));
    // The setting has to be written as empty when nothing is expanded. Left alone, it would still
    // hold A and expand it at the next start.
    EXPECT_EQ(Stored("Expanded"), QString());
}

TEST_F(ExplorerWindowTest, RefreshExpandsTheRecordedNodesOnceEach)
{
    {
        // B stands under A and under the root, and refers to itself.
        CExplorerSession setup(nullptr);
        // The setup session must commit, because the window reads through a session of its own,
        // and it ends with the block before the window opens.
        setup.Connect();
        setup.SetReference(root_, u"Again", b_);
        setup.SetReference(b_, u"Self", b_);
        setup.Commit();
    }
    ASSERT_TRUE(Open());
    QTreeWidgetItem* a = Child(Top(), QStringLiteral("A(C)"));
    W().tvTreeView->expandItem(a);
    W().tvTreeView->expandItem(Child(a, QStringLiteral("B(D)")));
    W().Refresh();

    // The nodes are looked up by their text after Refresh(), as pointers taken before it cannot be
    // relied on once the tree is filled again.
    a = Child(Top(), QStringLiteral("A(C)"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isExpanded());
    QTreeWidgetItem* b = Child(a, QStringLiteral("B(D)"));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isExpanded()) << "its first place in the walk";
    EXPECT_EQ(Children(b), QStringList{QStringLiteral("Self(D)")});
    EXPECT_EQ(Child(b, QStringLiteral("Self(D)"))->childCount(), 0) << "the cycle ends: no button";
    // The walk goes depth first, and A's branch comes before "Again(D)". B's record is used up
    // under A, so this second node for the same object is left without children.
    QTreeWidgetItem* again = Child(Top(), QStringLiteral("Again(D)"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->childCount(), 0) << "its second place: neither children nor button";

    // Collapsed branches are not recorded: only A comes back expanded.
    W().tvTreeView->collapseItem(b);
    // With B collapsed the record holds A alone. B is then no longer met as a recorded node, so
    // both of its places get the ordinary expand button back.
    W().Refresh();
    a = Child(Top(), QStringLiteral("A(C)"));
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(Children(Child(a, QStringLiteral("B(D)"))), QStringList{QStringLiteral("__no__items__")});
    EXPECT_EQ(Children(Child(Top(), QStringLiteral("Again(D)"))), QStringList{QStringLiteral("__no__items__")});
}

TEST_F(ExplorerWindowTest, AStoredExpandedListOfMoreThan21IdentifiersStillLoads)
{
    QString stored = Q(a_);
    // The list is a plain run of identifiers with no separator, so each must have the same 38
    // characters. Padding the number to two digits (00 to 20) keeps it so. With A in front there
    // are 22 identifiers, 836 characters in all.
    for (int i = 0; i < 21; ++i) stored += QStringLiteral("{6F1C2A00-0000-4000-8000-0000000000%1}").arg(i, 2, 10, QLatin1Char('0'));
    kSettings.Save(QStringLiteral("Expanded"), stored);
    ASSERT_TRUE(Open());
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_TRUE(Child(Top(), QStringLiteral("A(C)"))->isExpanded()) << "the first entry taken";
}

TEST_F(ExplorerWindowTest, TheExitAsksAboutEditsAndNoCommitsNothing)
{
    ASSERT_TRUE(Open());
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("New")}, {"txtValue", QStringLiteral("v")}}));
    W().AddProperty();
    // Without an edit the exit asks nothing, and the checks on the question would then fail for
    // the wrong reason.
    ASSERT_TRUE(W().Modified());
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::No);
    Close();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, QStringLiteral("Do you want to commit changes?"));
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Question);
    EXPECT_EQ(prompter_.messages[0].buttons, Platform::Ui::MessageButtons::YesNo);
    // A separate session sees only what was committed. It finds the root's two properties, A and
    // Text, so the one added in the window was dropped.
    CExplorerSession check(nullptr);
    check.Connect();
    EXPECT_EQ(check.Properties(root_).size(), 2u) << "nothing committed";

    ASSERT_TRUE(Open());
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("New")}, {"txtValue", QStringLiteral("v")}}));
    W().AddProperty();
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::Yes);
    Close();
    // This session was connected before the second commit. The rollback lets it take up the state
    // committed since, in which the root has three properties.
    check.Rollback();
    EXPECT_EQ(check.Properties(root_).size(), 3u) << "committed on Yes";
}

TEST_F(ExplorerWindowTest, HeaderClicksSortTheListWithTheirMarks)
{
    ASSERT_TRUE(Open());
    // One digit for each column, in the order Name, Type, Value: 1 for no mark, 2 for ascending, 3
    // for descending. "211" means sorted by name, ascending.
    const auto marks = [&] {
        QString m;
        for (int c = 0; c < 3; ++c) m += QString::number(W().lvListView->headerItem()->data(c, Qt::UserRole).toInt());
        return m;
    };
    EXPECT_EQ(marks(), QStringLiteral("211"));
    // The signal is raised directly, which runs the window's sorting without the mouse.
    W().lvListView->header()->sectionClicked(1);
    EXPECT_EQ(marks(), QStringLiteral("121"));
    EXPECT_EQ(Rows().front().section(u'|', 1, 1), QStringLiteral("Reference"));
    W().lvListView->header()->sectionClicked(1);
    EXPECT_EQ(marks(), QStringLiteral("131"));
    EXPECT_EQ(Rows().front().section(u'|', 1, 1), QStringLiteral("String"));
    // A click on another column starts ascending again, although the type column was descending.
    // Only a second click on the same column turns the order round.
    W().lvListView->header()->sectionClicked(0);
    EXPECT_EQ(marks(), QStringLiteral("211"));
    EXPECT_EQ(W().SortKey(), 0);
    EXPECT_FALSE(W().SortDescending());
}

TEST_F(ExplorerWindowTest, TheMouseSortsByAHeaderOnceTheListHasBeenFilledAgain)
{
    ASSERT_TRUE(Open());
    // Going to A and back fills the list twice, so the click below meets a header that has been
    // through a refill.
    Select(Child(Top(), QStringLiteral("A(C)")));
    Select(Top());
    QHeaderView* header = W().lvListView->header();
    // The middle of the Type header, in the coordinates of the header's viewport, which is where
    // the click is sent.
    const QPoint type(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    // A real click is needed here: the header turns it into a sort only while its sections are
    // clickable, whereas raising sectionClicked() in code works in either state.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, type);
    EXPECT_EQ(W().SortKey(), 1);
    EXPECT_FALSE(W().SortDescending());
}

// The object's rows as the view's own sorting orders them when they are added in the
// store's order: what the list showed before it was filled sorted.
QStringList ViewSorted(const std::u16string& id, int column, Qt::SortOrder order)
{
    CExplorerSession check(nullptr);
    check.Connect();
    QTreeWidget view;
    view.setColumnCount(3);
    for (const PropertyRow& row : check.Properties(id))
        view.addTopLevelItem(new CSortKeyedItem({Q(row.name), Q(std::u16string(KindText(row.kind))), Q(row.value)}));
    // The rows are sorted once, after all of them are in, so that rows equal in the sorted column
    // start from the store's order.
    view.sortItems(column, order);
    QStringList rows;
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = view.topLevelItem(i);
        rows << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2);
    }
    return rows;
}

TEST_F(ExplorerWindowTest, EachObjectsListHoldsItsOwnRowsInTheOrderTheViewsSortingGives)
{
    {
        // More rows than the root, with equal types and names differing in case.
        CExplorerSession setup(nullptr);
        setup.Connect();
        // Together with the reference B these make six rows. Three strings and two integers tie by
        // type, the value 7 appears twice, one value is empty, and b and B as well as c and C
        // differ only in case.
        setup.SetString(a_, u"b", u"second");
        setup.SetInteger(a_, u"a2", 7);
        setup.SetString(a_, u"C", u"");
        setup.SetInteger(a_, u"A1", 7);
        setup.SetString(a_, u"c", u"third");
        setup.Commit();
    }
    ASSERT_TRUE(Open());
    QTreeWidgetItem* a = Child(Top(), QStringLiteral("A(C)"));
    ASSERT_NE(a, nullptr);
    W().tvTreeView->expandItem(a);
    QTreeWidgetItem* b = Child(a, QStringLiteral("B(D)"));
    ASSERT_NE(b, nullptr);
    // The clicks build on one another, since the window keeps its sort between passes: the second
    // click on column 1 turns it to descending, and a click on a new column begins ascending.
    const struct {
        int clicked; // the header clicked before the walk, -1 none
        int column;
        Qt::SortOrder order;
    } sorts[] = {{-1, 0, Qt::AscendingOrder}, {1, 1, Qt::AscendingOrder}, {1, 1, Qt::DescendingOrder},
                 {2, 2, Qt::AscendingOrder}, {0, 0, Qt::AscendingOrder}, {0, 0, Qt::DescendingOrder}};
    for (const auto& sort : sorts) {
        // The click comes first, while the list still shows the rows of the previous pass. The
        // walk ended on A, so going to the root next is a change of node and fills the list again.
        if (sort.clicked >= 0) W().lvListView->header()->sectionClicked(sort.clicked);
        // Each step shows a list filled for its node (a header click sorts the rows shown
        // from their order, not the store's): from A's six rows to the root's two, to B's
        // none and back.
        for (const auto& [node, id] : {std::pair{Top(), root_}, {a, a_}, {b, b_}, {a, a_}}) {
            Select(node);
            EXPECT_EQ(Rows(), ViewSorted(id, sort.column, sort.order))
                << "column " << sort.column << (sort.order == Qt::AscendingOrder ? " up" : " down");
        }
    }
    // The walk ends on A. The fixed count makes sure that the comparisons above were not made
    // between two empty lists.
    EXPECT_EQ(Rows().size(), 6);
}

TEST_F(ExplorerWindowTest, StatusCopyIdCopyPathAndTheContextMenus)
{
    ASSERT_TRUE(Open());
    QClipboard* clipboard = QApplication::clipboard();
    W().CopyPath();
    EXPECT_EQ(clipboard->text(), QString()) << "the root's path is empty";
    W().CopyId();
    EXPECT_EQ(clipboard->text(), Q(root_));

    QTreeWidgetItem* a = Child(Top(), QStringLiteral("A(C)"));
    // B's node does not exist until A is expanded, as only then are A's children read.
    W().tvTreeView->expandItem(a);
    QTreeWidgetItem* b = Child(a, QStringLiteral("B(D)"));
    ASSERT_TRUE(b);
    Select(b);
    // The path is made of the property names that lead from the root to the node, each after a
    // backslash. The root adds nothing and the classes are left out.
    EXPECT_EQ(W().statusText->text(), Q(b_) + QStringLiteral(" - \\A\\B"));
    W().CopyPath();
    EXPECT_EQ(clipboard->text(), QStringLiteral("\\A\\B"));
    W().CopyId();
    EXPECT_EQ(clipboard->text(), Q(b_));

    // A right click on another node selects it first; the menu shows either way.
    const QRect place = W().tvTreeView->visualItemRect(a);
    // The signal carries a position in the viewport, the same coordinates visualItemRect() gives,
    // so the centre of A's row hits A while B is still the current node.
    W().tvTreeView->customContextMenuRequested(place.center());
    EXPECT_EQ(W().tvTreeView->currentItem(), a);
    EXPECT_EQ(W().statusText->text(), Q(a_) + QStringLiteral(" - \\A"));
    EXPECT_TRUE(W().mnuTree->isVisible());
    // Separators carry no text and are skipped, so the list holds just the commands in the order
    // they are shown.
    QStringList items;
    for (QAction* action : W().mnuTree->actions())
        if (!action->isSeparator()) items << action->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("&Create Object"), QStringLiteral("&Add Property"),
                                  QStringLiteral("Copy &Path"), QStringLiteral("Copy &ID"),
                                  QStringLiteral("&Show Parents")}));
    W().mnuTree->hide();
    // The point is near the lower edge of the viewport, below the few rows of the tree. The menu
    // was hidden just before, so seeing it again means that this click opened it.
    W().tvTreeView->customContextMenuRequested(QPoint(1, W().tvTreeView->viewport()->height() - 2));
    EXPECT_EQ(W().tvTreeView->currentItem(), a) << "nothing hit, the selection stays";
    EXPECT_TRUE(W().mnuTree->isVisible());
    W().mnuTree->hide();

    // The list must show the root again, because the row at index 1 is used next: the root has two
    // rows, while A has only its reference to B.
    Select(Top());
    const QRect row = W().lvListView->visualItemRect(W().lvListView->topLevelItem(1));
    W().lvListView->customContextMenuRequested(row.center());
    EXPECT_EQ(W().lvListView->currentItem(), W().lvListView->topLevelItem(1));
    EXPECT_TRUE(W().mnuList->isVisible());
    EXPECT_EQ(W().mnuList->actions().size(), 2);
    W().mnuList->hide();
}

} // namespace
} // namespace KELvo::SettingsExplorer::Tests
