// frmList: the lines of the virtual PBX with a check box each. Checking a line shows its
// windows, unchecking hides them; every refresh makes a new window and logger per line.
// The user cannot close it: the frame stores its place and checks when the program ends.
#pragma once
#include <QWidget>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace KELvo::SwitchboardViewer {

class CMainFrame;

class CLinesList : public QWidget {
public:
    explicit CLinesList(CMainFrame& frame);

    // Rebuilds the list from the engine's lines, with a new line window for each. An
    // engine failure is shown with its description and leaves the lines read so far.
    void RefreshList();
    // The list's place (unless minimised) and every line's check under its name.
    void SaveState();

    QTreeWidget* lvLines;
    QPushButton* cmdRefresh;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);

    CMainFrame& frame_;
    bool filling_ = false;
};

} // namespace KELvo::SwitchboardViewer
