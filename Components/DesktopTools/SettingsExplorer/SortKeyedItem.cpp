#include "Components/DesktopTools/SettingsExplorer/SortKeyedItem.h"

#include <QTreeWidget>

#include <algorithm>

namespace KELvo::SettingsExplorer {

namespace {

// The collator the default row's comparison uses: the default locale's, made once per thread.
const QCollator& Collator()
{
    thread_local const QCollator collator;
    return collator;
}

} // namespace

bool CSortKeyedItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    return tree ? SortsBefore(*this, other, tree->sortColumn()) : QTreeWidgetItem::operator<(other);
}

QVariant CSortKeyedItem::data(int column, int role) const
{
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < texts_.size())
        return texts_.at(column);
    return QTreeWidgetItem::data(column, role);
}

void CSortKeyedItem::setData(int column, int role, const QVariant& value)
{
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || column < 0) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    QString text = value.toString();
    if (column < texts_.size() && texts_.at(column) == text) return;
    while (texts_.size() <= column) texts_.append(QString());
    texts_[column] = std::move(text);
    if (static_cast<std::size_t>(column) < keys_.size()) keys_[static_cast<std::size_t>(column)].reset();
    emitDataChanged();
}

const QCollatorSortKey& CSortKeyedItem::Key(int column) const
{
    const auto index = static_cast<std::size_t>(column < 0 ? 0 : column);
    if (keys_.size() <= index) keys_.resize(index + 1);
    std::optional<QCollatorSortKey>& key = keys_[index];
    if (!key) key.emplace(Collator().sortKey(text(column)));
    return *key;
}

bool SortsBefore(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column)
{
    if (a.type() == CSortKeyedItem::kType && b.type() == CSortKeyedItem::kType)
        return static_cast<const CSortKeyedItem&>(a).Key(column).compare(
                   static_cast<const CSortKeyedItem&>(b).Key(column)) < 0;
    return Collator().compare(a.text(column), b.text(column)) < 0;
}

void SortRows(QList<QTreeWidgetItem*>& rows, int column, Qt::SortOrder order)
{
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), [column](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            return SortsBefore(*a, *b, column);
        });
    else
        std::stable_sort(rows.begin(), rows.end(), [column](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            return SortsBefore(*b, *a, column);
        });
}

void InsertSorted(QTreeWidgetItem* parent, QList<QTreeWidgetItem*> children)
{
    const auto before = [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return SortsBefore(*a, *b, 0); };
    std::stable_sort(children.begin(), children.end(), before);
    if (parent->childCount() == 0) {
        parent->addChildren(children);
        return;
    }
    for (QTreeWidgetItem* child : children) {
        int low = 0, high = parent->childCount();
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (SortsBefore(*child, *parent->child(middle), 0)) high = middle;
            else low = middle + 1;
        }
        parent->insertChild(low, child);
    }
}

} // namespace KELvo::SettingsExplorer
