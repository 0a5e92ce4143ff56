// The rows of an owner-data view as an item model: the count is the view's, and a cell's
// text is asked of the snap-in's component when the list draws that cell, so a list of a
// million rows costs what its visible rows cost. The model is reset when the view changes.
#pragma once
#include "Platform/Ui/Console/ConsoleHost.h"

#include <QAbstractTableModel>

namespace Platform::Ui {

class COwnerDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    COwnerDataModel(CConsoleHost& host, int view, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Reads the view's count and columns again.
    void Reload();

private:
    CConsoleHost& host_;
    int view_;
};

} // namespace Platform::Ui
