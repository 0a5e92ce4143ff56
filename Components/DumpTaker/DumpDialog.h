// The dump tool's dialog (template 129): the process list with the suite's processes marked
// and ticked, the dump folder, and the buttons that write a dump of every ticked process.
// Close (8, the default button, so Enter closes) ends it with 8; Esc and the close box
// with 2. Every failure is told in a message box captioned "Memory Dump" and ends nothing.
#pragma once
#include "Components/DumpTaker/DebugPrivilege.h"
#include "Components/DumpTaker/ProcessList.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace KELvo::DumpTaker {

inline constexpr int kCloseResult = 8;
inline constexpr int kCancelResult = 2;

class CDumpDialog : public QDialog {
public:
    // Whether Shift is held while the list is filled; the keyboard's state by default.
    using ShiftQuery = std::function<bool()>;

    CDumpDialog(IProcessSource& processes, IDebugPrivilege& privilege, ShiftQuery shiftHeld = {},
                QWidget* parent = nullptr);

    // Deletes every row and lists the processes again.
    void FillList();
    // Sorts by the column as a click on its header does.
    void SortBy(int column);
    // The context menu at a point of the list's viewport, as a right click opens it.
    void OpenContextMenu(const QPoint& at);
    void ChooseFolder();
    // Dumps every ticked process with the button's kind (1001, 1002, 1004).
    void DumpTicked(int kind);

    void reject() override;

private:
    void MarkProcess(const ProcessInfo& process, QTreeWidgetItem* row);
    void ShowError(const QString& text);
    static bool IsSuiteRow(const QTreeWidgetItem* row);

    IProcessSource& m_processes;
    IDebugPrivilege& m_privilege;
    ShiftQuery m_shiftHeld;
    QTreeWidget* m_list = nullptr;
    QLineEdit* m_folder = nullptr;
    int m_sortColumn = 0;
    bool m_ascending[3] = {false, false, false};
};

} // namespace KELvo::DumpTaker
