/*
 * Clicks with the mouse on the header of a sorted list and checks the row order, the direction and
 * the sort indicator after each click. The direction is one state shared by the whole list, so the
 * expected order of each step depends on the clicks before it.
 */
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using KELvo::ConsoleUi::CListCtrlFlatSorted;

std::vector<QString> Column(const CListCtrlFlatSorted& list, int column)
{
    std::vector<QString> out;
    for (int i = 0; i < list.topLevelItemCount(); ++i) out.push_back(list.topLevelItem(i)->text(column));
    return out;
}

TEST(ListCtrlFlatSorted, HeaderClicksSortAndTurnTheDirectionOver)
{
    CListCtrlFlatSorted list;
    list.setHeaderLabels({"Name", "Number"});
    for (auto [name, number] : {std::pair{"line10", "3"}, {"line2", "20"}, {"line1", "100"}})
        new QTreeWidgetItem(&list, {name, number});
    list.show();
    // Nothing is sorted before the first click.
    list.Sort();
    EXPECT_EQ(Column(list, 0), (std::vector<QString>{"line10", "line2", "line1"}));

    auto click = [&list](int column) {
        const QRect section(list.header()->sectionViewportPosition(column), 0, list.header()->sectionSize(column),
                            list.header()->height());
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, section.center());
    };
    // The direction starts as ascending and a click turns it over before sorting, so the first
    // click sorts downwards. That order equals the insertion order, which is why the direction is
    // checked too.
    click(0);
    EXPECT_FALSE(list.Ascending());
    EXPECT_EQ(Column(list, 0), (std::vector<QString>{"line10", "line2", "line1"}));
    click(0);
    EXPECT_EQ(Column(list, 0), (std::vector<QString>{"line1", "line2", "line10"}));
    EXPECT_EQ(list.header()->sortIndicatorSection(), 0);
    EXPECT_EQ(list.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // The next column starts the other way round from the last one.
    click(1);
    EXPECT_EQ(Column(list, 1), (std::vector<QString>{"100", "20", "3"}));
    click(1);
    EXPECT_EQ(Column(list, 1), (std::vector<QString>{"3", "20", "100"}));

    // A page's own comparer takes its columns.
    list.SetComparer([](int column, const QTreeWidgetItem& a, const QTreeWidgetItem& b) -> std::optional<int> {
        if (column != 0) return std::nullopt;
        return a.text(0).size() - b.text(0).size();
    });
    click(0);
    // The last click left the list ascending, so this one sorts downwards and the longest text
    // comes first. The other two have equal lengths, so their order is left open.
    EXPECT_EQ(Column(list, 0).front(), "line10");
}

} // namespace
