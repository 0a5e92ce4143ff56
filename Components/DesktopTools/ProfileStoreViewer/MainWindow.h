// frmMain: the user properties database as a tree of groups, their folders and the
// properties in each. A double-click reads a level (or opens a property in the editor);
// the context menu deletes a group, a folder or a property after a warning. The window
// holds one properties manager, made on first use, in process over the database its
// settings name.
#pragma once
#include "Components/DesktopTools/ProfileStoreViewer/ProfileValues.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ComPtr.h"

#include <QMainWindow>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace KELvo::ProfileStoreViewer {

class CMainWindow : public QMainWindow {
public:
    CMainWindow();
    ~CMainWindow() override;

    // The two fixed nodes, the root expanded; nothing is read yet.
    void FillTree();
    // The double-click on the selected node.
    void NodeDoubleClicked();
    // The context menu's Delete on the selected node.
    void DeleteNode();
    // The right mouse button on the tree: the menu for a group, a folder or a property.
    void ShowNodeMenu(const QPoint& at);

    static NodeKind KindOf(const QTreeWidgetItem* node);
    static QString KeyOf(const QTreeWidgetItem* node);

    QTreeWidget* ProfileStoreTree;
    QMenu* NodeMenu;
    QAction* nmNew;
    QAction* nmDelete;
    QAction* nmProps;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, NodeKind kind, const QString& key, const QString& text);
    IPropertyManager& Manager();
    Platform::ComPtr<IPropertyGroup> Group(const QString& name);
    void Expand(QTreeWidgetItem* node);
    void OpenProperty(QTreeWidgetItem* node);

    Platform::ComPtr<IPropertyManager> manager_;
};

} // namespace KELvo::ProfileStoreViewer
