#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Platform/Com/Bstr.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using KELvo::ConsoleUi::CListCtrlFlatSorted;
using KELvo::ConsoleUi::NaturalCompare;

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalOrder, NumbersAsNumbersAndTheRestCharacterByCharacter)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int order;
    };
    const Case cases[] = {
        {u"a2", u"a10", -1},     {u"item2", u"item10", -1}, {u"file9", u"file10", -1},
        {u"a", u"a1", -1},       {u"7", u"x", -1},          {u"x", u"7", 1},
        {u"007", u"7", 1},       {u"07", u"007", -1},       {u"a007b", u"a7b", 1},
        {u"a01", u"a1", 1},      {u"a1b2", u"a1b10", -1},   {u"10", u"9", 1},
        {u"", u"", 0},           {u"", u"a", -1},           {u"abc", u"abc", 0},
        {u"a0", u"a", 1},        {u"File", u"file", -1},    {u"12a", u"12b", -1},
        {u"99999999999999999999", u"100000000000000000000", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(NaturalCompare(c.a, c.b)), c.order) << Platform::Utf16ToUtf8(c.a) << " " << Platform::Utf16ToUtf8(c.b);
        EXPECT_EQ(Sign(NaturalCompare(c.b, c.a)), -c.order);
    }
    EXPECT_NE(NaturalCompare(u"File", u"file", true), 0);
    EXPECT_EQ(NaturalCompare(u"File", u"file", false), 0);
}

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
    EXPECT_EQ(Column(list, 0).front(), "line10");
}

} // namespace
