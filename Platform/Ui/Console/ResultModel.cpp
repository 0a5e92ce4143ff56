/*
 * Feeds a Qt list straight from one console view and keeps no rows of its own. Calls look the view
 * up again by number, so answers follow the view's present state, while Reload merely announces a
 * reset that makes attached lists ask anew. Cells come by row index in an owner-data view and
 * through the kept row otherwise.
 */
#include "Platform/Ui/Console/ResultModel.h"

#include "Platform/Ui/Console/ConsoleTexts.h"

#include <QPixmap>

namespace Platform::Ui {

CResultModel::CResultModel(CConsoleHost& host, int view, QObject* parent)
    : QAbstractTableModel(parent), host_(host), view_(view)
{
}

int CResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : host_.View(view_).ItemCount();
}

int CResultModel::columnCount(const QModelIndex& parent) const
{
    // At least one column, since a list with rows but no columns still has its names to show in
    // column 0.
    return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(host_.View(view_).Columns().size()));
}

QVariant CResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const CConsoleView& view = host_.View(view_);
    const int row = index.row();
    // An index made before rows went away can lie past the end; this keeps the use of Rows() below
    // in range.
    if (row >= view.ItemCount()) return {};
    const bool owner = view.OwnerData();
    if (role == Qt::DecorationRole && index.column() == 0) {
        const int image = owner ? view.IndexImage(row) : view.RowImage(view.Rows()[static_cast<std::size_t>(row)]);
        const QImage picture = host_.SmallImage(view.ShownSnapin(), image);
        return picture.isNull() ? QVariant() : QVariant(QPixmap::fromImage(picture));
    }
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdU16String(owner ? view.IndexText(row, index.column())
                                           : view.RowText(view.Rows()[static_cast<std::size_t>(row)], index.column()));
}

QVariant CResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const auto& columns = host_.View(view_).Columns();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return QAbstractTableModel::headerData(section, orientation, role);
    // A list without columns of its own shows its names under "Name".
    if (columns.empty()) return section == 0 ? ConsoleText(IDS_NAME) : QVariant();
    if (section >= static_cast<int>(columns.size())) return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdU16String(columns[static_cast<std::size_t>(section)].title);
}

void CResultModel::Reload()
{
    beginResetModel();
    endResetModel();
}

} // namespace Platform::Ui
