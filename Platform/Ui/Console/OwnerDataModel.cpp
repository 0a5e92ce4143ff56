/*
 * Presents a host view's owner-data items to Qt as a flat table. It stores no rows: counts, texts,
 * images and titles are read from the host's view on each request. Qt therefore learns of a change
 * only through Reload, which must be called after the item count or the columns change.
 */
#include "Platform/Ui/Console/OwnerDataModel.h"

#include <QPixmap>

namespace Platform::Ui {

COwnerDataModel::COwnerDataModel(CConsoleHost& host, int view, QObject* parent)
    : QAbstractTableModel(parent), host_(host), view_(view)
{
}

// A valid parent is a cell, and cells have no children, so it gets 0 rows.
int COwnerDataModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : host_.View(view_).ItemCount();
}

int COwnerDataModel::columnCount(const QModelIndex& parent) const
{
    // At least one column is reported even before any is inserted: 0 gives 1, 3 gives 3.
    return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(host_.View(view_).Columns().size()));
}

QVariant COwnerDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const CConsoleView& view = host_.View(view_);
    // Only the first column carries the item's picture; a null image becomes an empty value, so
    // nothing is drawn.
    if (role == Qt::DecorationRole && index.column() == 0) {
        const QImage image = host_.SmallImage(view.ShownSnapin(), view.IndexImage(index.row()));
        return image.isNull() ? QVariant() : QVariant(QPixmap::fromImage(image));
    }
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdU16String(view.IndexText(index.row(), index.column()));
}

QVariant COwnerDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const auto& columns = host_.View(view_).Columns();
    // The placeholder column reported for an empty column list has no title here, so section 0
    // then falls back to Qt's default header.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdU16String(columns[static_cast<std::size_t>(section)].title);
}

void COwnerDataModel::Reload()
{
    // The reset makes attached views drop what they know and ask for counts and cells again; they
    // also lose their selection.
    beginResetModel();
    endResetModel();
}

} // namespace Platform::Ui
