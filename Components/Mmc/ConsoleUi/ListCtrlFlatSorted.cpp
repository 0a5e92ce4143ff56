#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"

#include "Components/Mmc/ConsoleUi/ConsoleUiImages.h"
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"

#include <QHeaderView>

#include <algorithm>
#include <vector>

namespace KELvo::ConsoleUi {

namespace {

// Rows compare by at most this much of their texts.
constexpr qsizetype kCompareLength = 260;

std::u16string_view Prefix(const QString& text)
{
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::min(text.size(), kCompareLength));
}

} // namespace

CListCtrlFlatSorted::CListCtrlFlatSorted(QWidget* parent) : CListCtrlFlat(parent)
{
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // Images 0 (descending) and 1 (ascending) of the strip.
    const std::vector<QPixmap> arrows = ImageStrip(QStringLiteral(":/ConsoleUi/SortArrows.png"), 10);
    if (arrows.size() >= 2) down_ = QIcon(arrows[0]), up_ = QIcon(arrows[1]);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClicked(column); });
}

void CListCtrlFlatSorted::ColumnClicked(int column)
{
    ascending_ = !ascending_;
    if (column != column_ && column_ >= 0 && column_ < columnCount()) headerItem()->setIcon(column_, QIcon());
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
        // Views on the rows' own (shared) texts: a sort compares often, so nothing is copied.
        const QString x = a.text(column_), y = b.text(column_);
        result = NaturalCompare(Prefix(x), Prefix(y), true);
    }
    return ascending_ ? result : -result;
}

void CListCtrlFlatSorted::Sort()
{
    if (column_ < 0 || column_ >= columnCount()) return;
    QTreeWidgetItem* current = currentItem();
    // Taken out and put back whole: one change of the model rather than one per row.
    QList<QTreeWidgetItem*> rows = invisibleRootItem()->takeChildren();
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return Compare(*a, *b) < 0; });
    addTopLevelItems(rows);
    header()->setSortIndicator(column_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    headerItem()->setIcon(column_, SortArrow(ascending_));
    if (current) {
        setCurrentItem(current);
        scrollToItem(current);
    }
}

} // namespace KELvo::ConsoleUi
