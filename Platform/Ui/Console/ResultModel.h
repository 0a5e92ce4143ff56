// The rows of a view's result list as an item model. A cell's text and picture are asked of
// the view when the list draws that cell: for an owner-data view of the snap-in's component
// by index, so a list of a million rows costs what its visible rows cost; for a list of
// inserted rows from the rows the host keeps, so drawing a sorted list of thousands again asks
// only the rows in sight. The model is reset when the view changes.
#pragma once
#include "Platform/Ui/Console/ConsoleHost.h"

#include <QAbstractTableModel>

namespace Platform::Ui {

class CResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CResultModel(CConsoleHost& host, int view, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Reads the view's rows, count and columns again.
    void Reload();

private:
    CConsoleHost& host_;
    int view_;
};

} // namespace Platform::Ui
