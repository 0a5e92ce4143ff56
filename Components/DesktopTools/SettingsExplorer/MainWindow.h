// frmMain: the settings explorer's main window. The tree of configuration objects on the
// left is loaded node by node as it is expanded; the list on the right holds the selected
// object's properties; the handle between them moves the split. The window owns the store
// session, the expanded list, the lists of the last commit notification and the program's
// other windows, and keeps its layout in the user's settings between runs.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/ExpandedList.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerNodes.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerSession.h"
#include "Platform/Ui/ToolSettings.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace KELvo::SettingsExplorer {

class CPropertyDialog;
class CSplitterHandle;

class CMainWindow : public QMainWindow {
public:
    CMainWindow();
    ~CMainWindow() override;

    // The load: layout and sort from the settings, the expanded list, the session and the
    // root view. A failure is shown with the critical icon and false returned; the caller
    // then closes the window and ends.
    bool Load();

    // For the other windows. ViewObjectTree throws the store's failure, leaving the tree.
    void ViewObjectTree(const std::u16string& id);
    void RefreshTree();
    void RefreshList();
    void UpdateChangedArrays();
    // ViewObjectTree, reporting a failure with its description.
    void ShowObject(const QString& id);
    // A commit notification, on this window's thread: the pending lists and a new prompt.
    void OnBeforeCommit(ChangeLists lists);
    // "&Yes" of a change notification.
    void AcceptNotification();
    CExplorerSession& Session() { return *session_; }

    // The layout (twips): the split position x is clamped and written back.
    void SizeControls(double& x);

    // The commands of the menus.
    void Commit();
    void Rollback();
    void Merge();
    void Extract();
    void CreateObject();
    void AddProperty();
    void Change();
    void Delete();
    void CopyId();
    void CopyPath();
    void FindById();
    void FindByPath();
    void ShowParents();
    void ShowLastChanged();
    void Refresh();
    void About();
    void AboutProvider();
    void HelpContents();

    // What tests look at.
    QTreeWidget* tvTreeView;
    QTreeWidget* lvListView;
    CSplitterHandle* imgSplitter;
    QWidget* picSplitter;
    QLabel* statusText;
    QMenu* mnuTree;
    QMenu* mnuList;
    bool Modified() const { return modified_; }
    double SplitterLeft() const { return splitterLeft_; }
    int SortKey() const { return sortKey_; }
    bool SortDescending() const { return sortDescending_; }
    const ChangeLists& Pending() const { return pending_; }
    const ChangeLists& Last() const { return last_; }
    // The program's other open windows, oldest first.
    std::vector<QWidget*> OpenWindows() const;
    // The key of a tree node; empty for the placeholder.
    static QString NodeKeyOf(const QTreeWidgetItem* node);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenus();
    void BuildControls();
    QAction* AddAction(QMenu* menu, const char* name, unsigned text, void (CMainWindow::*command)(),
                       const QKeySequence& shortcut = {});
    void Exit();
    // Add Property's and Change's last steps: the value stored by its kind, the child node
    // of a reference, the list refilled.
    void StoreProperty(QTreeWidgetItem* node, const CPropertyDialog& dialog);
    void ApplySettings();
    void SaveSettings();
    void SaveExpandedNodes();
    void CollectExpandedNodes(QTreeWidgetItem* node);

    // The tree.
    QTreeWidgetItem* AddTopNode(const QString& text, const std::u16string& id);
    void ExpandNode(QTreeWidgetItem* node);
    void OnExpanded(QTreeWidgetItem* node);
    void EnumSubObjects(const std::u16string& id, QTreeWidgetItem* node);
    // A reference's node, with its placeholder or, when the expanded list says so, its children.
    QTreeWidgetItem* MakeObjectNode(const std::u16string& name, const ObjectInfo& object);
    void AddSubNode(QTreeWidgetItem* parent, const QString& name, const QString& objectClass, const QString& id);
    static QTreeWidgetItem* ChildByName(QTreeWidgetItem* node, const QString& name);
    static void AddPlaceholder(QTreeWidgetItem* node);
    static QString NodePathOf(const QTreeWidgetItem* node);
    void SelectNode(QTreeWidgetItem* node);
    void OnNodeClicked();
    void UpdateStatus();
    void OnTreeMenu(const QPoint& at);
    void OnListMenu(const QPoint& at);
    void OnHeaderClicked(int column);
    void ShowSortMarks();

    // The splitter.
    void OnSplitterDown();
    void OnSplitterMove(double x);
    void OnSplitterUp();

    void Opened(QWidget* window);
    // A failing command's message: the description with the exclamation icon.
    void ReportFailure(const Platform::ComError& error);
    std::u16string SelectedId() const;

    Platform::Ui::CToolSettings settings_;
    std::unique_ptr<CExplorerSession> session_;
    bool modified_ = false;
    bool moving_ = false;
    bool selecting_ = false; // a selection made by the program, not the user's click
    CNodeCounter counter_;
    CExpandedList expanded_;
    ChangeLists pending_, last_;
    double splitterLeft_ = 3200;
    int sortKey_ = 0;
    bool sortDescending_ = false;
    std::vector<QPointer<QWidget>> windows_;
    int walkDepth_ = 0;
    std::vector<QTreeWidgetItem*> toExpand_; // made by the walk, expanded at its end
    QLabel* dateText_;
    QLabel* timeText_;
};

} // namespace KELvo::SettingsExplorer
