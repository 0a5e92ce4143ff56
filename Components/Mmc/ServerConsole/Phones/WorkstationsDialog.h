// The Workstations dialog: the names of a list separated by ";", one row each, with Add
// (through New Alias) and Remove of the selected rows.
#pragma once
#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"

#include <QDialog>

#include <string>

class QPushButton;
class QTreeWidget;

namespace KELvo::ServerConsole {

class CWorkstationsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 253;
    static constexpr int kListId = 229;
    static constexpr int kAddId = 310;
    static constexpr int kRemoveId = 311;

    explicit CWorkstationsDialog(const std::u16string& list, QWidget* parent = nullptr);
    // The rows' names joined again.
    std::u16string List() const;
    QTreeWidget* Rows() const { return list_; }

protected:
    // F1: the dialog's help topic.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddRow(const QString& name);
    void Add();
    void Remove();
    void SelectRow(int row);

    QTreeWidget* list_;
    QPushButton* remove_;
};

// Runs the dialog over the active window on the value of a grid row. On OK the row is set
// to the new list and true is answered; Cancel leaves it as it was.
bool WorkstationsDialog(IGridActionParam& list);

} // namespace KELvo::ServerConsole
