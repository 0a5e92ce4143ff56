/*
 * Keeps a row's first three texts with a lazily made collation key for each, and orders rows by
 * those keys. SortsBefore is the one comparison behind operator<, SortRows and InsertSorted, so a
 * view's own sorting and rows placed by hand agree. Code that changes a kept text must also reset
 * its key, as setData and both Retext overloads do, or the row would sort by its old text.
 */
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

CSortKeyedItem::CSortKeyedItem(std::initializer_list<QString> texts) : QTreeWidgetItem(kType)
{
    int column = 0;
    for (const QString& text : texts) {
        // A fourth text has index 3 and goes to the base row's storage.
        if (column < kKeptColumns) texts_[static_cast<std::size_t>(column)] = text;
        else QTreeWidgetItem::setData(column, Qt::DisplayRole, text);
        ++column;
    }
}

bool CSortKeyedItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    // The sort column belongs to the tree, so a row outside one falls back to the base comparison.
    return tree ? SortsBefore(*this, other, tree->sortColumn()) : QTreeWidgetItem::operator<(other);
}

QVariant CSortKeyedItem::data(int column, int role) const
{
    // The range is checked before the cast, since -1 would become a huge index.
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < kKeptColumns)
        return texts_[static_cast<std::size_t>(column)];
    return QTreeWidgetItem::data(column, role);
}

void CSortKeyedItem::setData(int column, int role, const QVariant& value)
{
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || column < 0 || column >= kKeptColumns) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    const auto index = static_cast<std::size_t>(column);
    QString text = value.toString();
    // An unchanged text keeps its key and notifies no view.
    if (texts_[index] == text) return;
    texts_[index] = std::move(text);
    // The key is dropped before the change is announced, because a view may sort again in
    // response.
    keys_[index].reset();
    emitDataChanged();
}

void CSortKeyedItem::Retext(int column, QStringView text)
{
    const auto index = static_cast<std::size_t>(column);
    texts_[index].setUnicode(text.data(), text.size());
    keys_[index].reset();
}

void CSortKeyedItem::Retext(int column, const QString& text)
{
    const auto index = static_cast<std::size_t>(column);
    // This shares the caller's buffer; a later Retext detaches from it, so the caller's string is
    // not overwritten.
    texts_[index] = text;
    keys_[index].reset();
}

const QCollatorSortKey& CSortKeyedItem::Key(int column) const
{
    // The returned reference is good until the column's text changes, which destroys the key.
    std::optional<QCollatorSortKey>& key = keys_[static_cast<std::size_t>(column)];
    if (!key) key.emplace(Collator().sortKey(texts_[static_cast<std::size_t>(column)]));
    return *key;
}

bool SortsBefore(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column)
{
    // The type check is what makes the casts below valid; a mixed pair is compared by its texts.
    if (a.type() == CSortKeyedItem::kType && b.type() == CSortKeyedItem::kType && column >= 0 &&
        column < CSortKeyedItem::kKeptColumns)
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
            // Swapping the arguments keeps equal rows equal, where negating the result would break
            // the strict order stable_sort needs. Rows b1, a, b2 with equal b texts become b1, b2,
            // a.
            return SortsBefore(*b, *a, column);
        });
}

// The children already present must be in ascending order of column 0, because the search below
// halves that range. The parent takes ownership of the new ones.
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
            // An equal text moves low up, so the search ends after the last equal child: inserting
            // b into a, b, b, c tests index 2, then 3, and inserts at 3.
            if (SortsBefore(*child, *parent->child(middle), 0)) high = middle;
            else low = middle + 1;
        }
        parent->insertChild(low, child);
    }
}

} // namespace KELvo::SettingsExplorer
