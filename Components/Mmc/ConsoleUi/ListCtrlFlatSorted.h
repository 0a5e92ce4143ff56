// The consoles' flat list that sorts its rows: a click on a column header sorts by that
// column and a click turns the direction over (every click, so the next column starts the
// other way round); rows compare by their texts in the column in natural order, unless a
// comparer of the page's own takes the column. The sort column's header shows the arrow.
#pragma once
#include "Components/Mmc/ConsoleUi/ListCtrlFlat.h"

#include <QIcon>

#include <functional>
#include <optional>

namespace KELvo::ConsoleUi {

class CListCtrlFlatSorted : public CListCtrlFlat {
    Q_OBJECT
public:
    // For a column it takes, how two rows compare (negative, zero, positive); nullopt leaves
    // the column to the natural order of its texts.
    using Comparer = std::function<std::optional<int>(int column, const QTreeWidgetItem& a, const QTreeWidgetItem& b)>;

    explicit CListCtrlFlatSorted(QWidget* parent = nullptr);

    void SetComparer(Comparer comparer) { comparer_ = std::move(comparer); }
    void SetSortColumn(int column) { column_ = column; }
    int SortColumn() const { return column_; }
    bool Ascending() const { return ascending_; }

    // What a header click does.
    void ColumnClicked(int column);
    // Sorts by the sort column in the current direction; nothing without a sort column.
    virtual void Sort();
    // How two rows compare in the current direction.
    virtual int Compare(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const;

    // The arrow a sorted column shows: up ascending, down descending (null when the strip
    // of arrows is missing).
    QIcon SortArrow(bool ascending) const { return ascending ? up_ : down_; }

private:
    Comparer comparer_;
    int column_ = -1;
    bool ascending_ = true;
    QIcon down_, up_;
};

} // namespace KELvo::ConsoleUi
