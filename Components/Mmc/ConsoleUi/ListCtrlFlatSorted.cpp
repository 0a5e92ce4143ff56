#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"

#include "Components/Mmc/ConsoleUi/NaturalOrder.h"

#include <QHeaderView>

#include <algorithm>
#include <vector>

namespace KELvo::ConsoleUi {

namespace {

// Rows compare by at most this much of their texts.
constexpr int kCompareLength = 260;

} // namespace

CListCtrlFlatSorted::CListCtrlFlatSorted(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClicked(column); });
}

void CListCtrlFlatSorted::ColumnClicked(int column)
{
    ascending_ = !ascending_;
    column_ = column;
    Sort();
}

int CListCtrlFlatSorted::Compare(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const
{
    int result = 0;
    std::optional<int> own = comparer_ ? comparer_(column_, a, b) : std::nullopt;
    if (own) {
        result = *own;
    } else {
        const std::u16string x = a.text(column_).left(kCompareLength).toStdU16String();
        const std::u16string y = b.text(column_).left(kCompareLength).toStdU16String();
        result = NaturalCompare(x, y, true);
    }
    return ascending_ ? result : -result;
}

void CListCtrlFlatSorted::Sort()
{
    if (column_ < 0 || column_ >= columnCount()) return;
    QTreeWidgetItem* current = currentItem();
    std::vector<QTreeWidgetItem*> rows;
    while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return Compare(*a, *b) < 0; });
    for (QTreeWidgetItem* row : rows) addTopLevelItem(row);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (current) {
        setCurrentItem(current);
        scrollToItem(current);
    }
}

} // namespace KELvo::ConsoleUi
