// A tree or list row that sorts by collation keys made once per text, not by comparing the
// texts themselves: the locale's collation of two strings costs as much as making a key,
// and a sort of n rows compares about n log n pairs. The order is the same as the default
// row's (the locale-aware comparison of the column's display texts).
//
// InsertSorted adds children where a sorted view would put them. The tree keeps its order
// that way instead of through the view's sorting, which sorts every loaded node of the tree
// again after each insertion.
#pragma once
#include <QCollator>
#include <QTreeWidgetItem>

#include <array>
#include <initializer_list>
#include <optional>

namespace KELvo::SettingsExplorer {

class CSortKeyedItem : public QTreeWidgetItem {
public:
    // The row type these rows carry, so comparisons tell them from others without a cast.
    static constexpr int kType = QTreeWidgetItem::UserType + 1;

    // The columns whose texts and keys the row keeps itself; others are the base row's.
    static constexpr int kKeptColumns = 3;

    CSortKeyedItem(std::initializer_list<QString> texts);

    bool operator<(const QTreeWidgetItem& other) const override;
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;

    // Gives a row that is in no view a new text for a kept column, in the text's own
    // storage where it is large enough; nothing is told, as no view shows the row.
    void Retext(int column, QStringView text);
    void Retext(int column, const QString& text);

    // The column's key, made on first use; column is below kKeptColumns.
    const QCollatorSortKey& Key(int column) const;

private:
    // The texts and keys are kept here, in the row, rather than in lists of one value per
    // column and role: a list of a thousand rows is made and thrown away on every click.
    std::array<QString, kKeptColumns> texts_;
    mutable std::array<std::optional<QCollatorSortKey>, kKeptColumns> keys_;
};

// Whether a's text in the column sorts before b's; rows of other kinds are keyed on the way.
bool SortsBefore(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column);

// Puts rows in the order the view's sorting by the column would give them (a stable sort;
// descending keeps rows with equal texts in their first order too), for rows not yet in a
// view: sorting them there would announce and remap the whole list once more.
void SortRows(QList<QTreeWidgetItem*>& rows, int column, Qt::SortOrder order);

// Adds the children to the parent in the order of their first column's texts, each new one
// after those already there with an equal text, as a stable sort of the whole would.
void InsertSorted(QTreeWidgetItem* parent, QList<QTreeWidgetItem*> children);

} // namespace KELvo::SettingsExplorer
