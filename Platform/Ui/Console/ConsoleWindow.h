// The console window: one view of a CConsoleHost. The scope tree on the left, the result
// pane on the right (a report list with the columns the snap-in inserted, or the message
// view), the description bar above it, the toolbars the snap-ins attached, and the status
// bar ("text|%N|right": text, progress bar, right-hand text). It draws the host's model
// and tells the host what the administrator does; it holds no console state of its own.
#pragma once
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/StatusText.h"

#include <QMainWindow>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace Platform::Ui {

class CResultModel;

class CConsoleWindow : public QMainWindow {
    Q_OBJECT
public:
    CConsoleWindow(CConsoleHost& host, int view, QWidget* parent = nullptr);

    int ViewIndex() const { return view_; }
    QTreeWidget* ScopeTree() const { return tree_; }
    // The result pane of a list of inserted rows; its cells are asked as they are drawn.
    QTreeView* ResultList() const { return list_; }
    // The result pane of an owner-data view: the rows come from the snap-in as they are drawn.
    QTreeView* OwnerDataList() const { return virtualList_; }
    QLabel* DescriptionBar() const { return description_; }
    QLabel* StatusLabel() const { return status_; }
    QProgressBar* StatusProgress() const { return progress_; }
    QLabel* StatusRight() const { return right_; }
    QWidget* MessageView() const { return message_; }
    QToolBar* Toolbar() const { return toolbar_; }
    // The document the window's File menu saves to (empty: Save asks for one).
    void SetDocumentPath(const QString& path) { documentPath_ = path; }

    // Draws the host's tree and this view again; the window does so by itself on the turn of
    // the event loop after the host changed.
    void RefreshTree();
    void RefreshView();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Schedule(bool& pending);
    void Redraw();
    void AddChildren(QTreeWidgetItem* parent, const std::vector<HSCOPEITEM>& children);
    void OnScopeSelected();
    void OnRowsSelected();
    void OnContextMenu(const QPoint& at, bool result);
    // The window menus: File (Open, Save, Save As, Add Snap-in), Window (New Window) and
    // Help (the selected snap-in's help topics).
    void AddMenus();
    void OpenDocument();
    void SaveDocument(bool choose);
    void ShowHelp();

    CConsoleHost& host_;
    int view_;
    QTreeWidget* tree_;
    QStackedWidget* pane_;
    QTreeView* list_;
    CResultModel* listModel_;
    QTreeView* virtualList_;
    CResultModel* virtualModel_;
    QWidget* message_;
    QLabel* messageIcon_;
    QLabel* messageTitle_;
    QLabel* messageBody_;
    QLabel* description_;
    QLabel* status_;
    QProgressBar* progress_;
    QLabel* right_;
    QToolBar* toolbar_;
    QString documentPath_;
    bool drawing_ = false;
    bool treePending_ = false;
    bool viewPending_ = false;
};

} // namespace Platform::Ui
