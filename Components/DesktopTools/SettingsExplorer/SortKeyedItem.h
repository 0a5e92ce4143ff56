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

#include <optional>
#include <vector>

namespace KELvo::SettingsExplorer {

class CSortKeyedItem : public QTreeWidgetItem {
public:
    explicit CSortKeyedItem(const QStringList& texts) : QTreeWidgetItem(texts) {}

    bool operator<(const QTreeWidgetItem& other) const override;
    void setData(int column, int role, const QVariant& value) override;

    const QCollatorSortKey& Key(int column) const;

private:
    mutable std::vector<std::optional<QCollatorSortKey>> keys_;
};

// Whether a's text in the column sorts before b's; rows of other kinds are keyed on the way.
bool SortsBefore(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column);

// Adds the children to the parent in the order of their first column's texts, each new one
// after those already there with an equal text, as a stable sort of the whole would.
void InsertSorted(QTreeWidgetItem* parent, QList<QTreeWidgetItem*> children);

} // namespace KELvo::SettingsExplorer
