// The tree's and list's cells drawn with their text laid out once look as the style draws
// them: the same pixels for plain, selected, current, elided, aligned and disabled cells.
#include "Components/DesktopTools/SettingsExplorer/PlainTextDelegate.h"

#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using KELvo::SettingsExplorer::CPlainTextDelegate;

// The arrangement runs on two separate lists, one for each delegate, so it may touch only the list
// passed to it and must have the same effect both times.
struct CellCase {
    const char* name;
    std::function<void(QTreeWidget&)> arrange;
};

std::unique_ptr<QTreeWidget> MakeList(bool plainText, const CellCase& cell)
{
    auto list = std::make_unique<QTreeWidget>();
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value")});
    // setItemDelegate() takes no ownership, so the list is made the delegate's parent and deletes
    // it along with itself.
    if (plainText) list->setItemDelegate(new CPlainTextDelegate(list.get()));
    list->resize(320, 160);
    for (int i = 0; i < 4; ++i)
        list->addTopLevelItem(new QTreeWidgetItem(
            {QStringLiteral("Text%1").arg(i), QStringLiteral("String"), QStringLiteral("value %1").arg(i * 37)}));
    // The case runs once the four rows exist and before the list is shown, so it can address rows
    // 0 to 3 by index and its changes are part of the first painting.
    cell.arrange(*list);
    list->show();
    return list;
}

TEST(ExplorerCellDrawingTest, CellsOfOneLineLookAsTheStyleDrawsThem)
{
    const CellCase cases[] = {
        {"plain rows", [](QTreeWidget&) {}},
        {"the current row selected", [](QTreeWidget& list) { list.setCurrentItem(list.topLevelItem(2)); }},
        {"the focused current row",
         [](QTreeWidget& list) {
             list.setCurrentItem(list.topLevelItem(1));
             list.setFocus();
         }},
        {"a value longer than its column, elided",
         [](QTreeWidget& list) {
             list.topLevelItem(0)->setText(0, QStringLiteral("{00000001-0000-4000-8000-000000000064}"));
             list.topLevelItem(3)->setText(2, QString(200, QLatin1Char('w')));
         }},
        {"an empty cell and a right-aligned one",
         [](QTreeWidget& list) {
             list.topLevelItem(1)->setText(1, QString());
             list.topLevelItem(2)->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
         }},
        {"a disabled list", [](QTreeWidget& list) { list.setEnabled(false); }},
        {"a right-to-left list",
         [](QTreeWidget& list) {
             list.setLayoutDirection(Qt::RightToLeft);
             list.setCurrentItem(list.topLevelItem(0));
         }},
        {"a cell with an icon, left to the style",
         [](QTreeWidget& list) {
             QPixmap mark(8, 8);
             mark.fill(Qt::red);
             list.topLevelItem(1)->setIcon(0, QIcon(mark));
         }},
    };
    for (const CellCase& cell : cases) {
        SCOPED_TRACE(cell.name);
        const auto styled = MakeList(false, cell);
        const auto plain = MakeList(true, cell);
        // Grabbing the viewport leaves out the header and the frame, so only what is painted in
        // the cell area is compared.
        const QImage expected = styled->viewport()->grab().toImage();
        const QImage drawn = plain->viewport()->grab().toImage();
        // The loop below reads both images at coordinates taken from one of them, so a difference
        // in size has to end the test first.
        ASSERT_EQ(drawn.size(), expected.size());
        // Differing pixels are counted instead of checked one by one, so a case that looks wrong
        // gives a single failure with the extent of the difference, under the case's name from the
        // trace.
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) differing += drawn.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
