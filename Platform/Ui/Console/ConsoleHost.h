// The console host's model: the snap-ins of one console document, the scope tree they
// fill, and the views (one result pane each) their components fill. It speaks the contract
// of ConsoleInterfaces.h with the snap-ins and knows nothing of widgets: the console
// window draws it and tells it what the administrator does, and tests drive it directly.
//
// Order of calls to a snap-in: created by class, Initialize; then Load from a document, or
// (when added) its snap-in manager pages; one CreateComponent per view; on close Destroy
// of every component, then of the component data. GUI thread only.
#pragma once
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include "Platform/Ui/Console/ConsoleDocument.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Ui {

class CConsoleHost;

// One node of the scope tree.
struct ScopeNode {
    HSCOPEITEM id = 0;
    HSCOPEITEM parent = 0; // 0 for the console root
    std::vector<HSCOPEITEM> children;
    int snapin = -1;       // the snap-in that inserted it (-1: the console root)
    SCOPEDATAITEM data;    // as the snap-in gave it (the text copied when not a callback)
    std::u16string name;   // the text when not a callback
    bool expanded = false; // MMCN_EXPAND was sent
};

// One row of a result pane.
struct ResultRow {
    HRESULTITEM id = 0;
    RESULTDATAITEM data;
    std::u16string text; // column 0's text when not a callback
};

struct ResultColumn {
    std::u16string title;
    int format = LVCFMT_LEFT;
    int width = 0;
};

struct MenuEntry {
    std::u16string name;
    std::u16string statusText;
    long command = 0;
    long insertionPoint = 0;
    long flags = 0;
    long specialFlags = 0;
    bool fromComponent = false; // a result item's menu (the component's), else the component data's
};

struct ToolbarButton {
    int bitmap = 0;
    int command = 0;
    int state = 0;
    int type = 0;
    std::u16string text;
    std::u16string tooltip;
};

struct MessageViewState {
    std::u16string title;
    std::u16string body;
    IconIdentifier icon = Icon_None;
};

// What one view shows.
class CConsoleView {
public:
    HSCOPEITEM Selected() const { return selected_; }
    const std::vector<ResultRow>& Rows() const { return rows_; }
    const std::vector<ResultColumn>& Columns() const { return columns_; }
    // The text of a row's column, asking the component when the row's text is a callback.
    std::u16string RowText(const ResultRow& row, int column) const;
    // An owner-data view (the component named MMC_VIEW_OPTIONS_OWNERDATALIST): no rows, a
    // count, and the texts and images of a row asked by index when drawn.
    bool OwnerData() const { return ownerData_; }
    int ItemCount() const { return ownerData_ ? itemCount_ : static_cast<int>(rows_.size()); }
    std::u16string IndexText(int index, int column) const;
    int IndexImage(int index) const;
    // The image index of a row, asking the component when it is a callback.
    int RowImage(const ResultRow& row) const;
    // The snap-in that owns what this view shows (-1: none).
    int ShownSnapin() const;
    int SortedColumn() const { return sortColumn_; }
    const std::u16string& StatusText() const { return status_; }
    const std::u16string& DescriptionText() const { return description_; }
    bool ShowsMessageView() const { return messageView_; }
    const MessageViewState& MessageView() const { return message_; }
    bool VerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state) const;
    MMC_CONSOLE_VERB DefaultVerb() const { return defaultVerb_; }
    // The buttons of the toolbars attached to this view, in attach order.
    std::vector<ToolbarButton> ToolbarButtons() const;
    int Index() const { return index_; }
    // The window's geometry, kept in documents.
    QRect Geometry() const { return geometry_; }
    void SetGeometry(const QRect& geometry) { geometry_ = geometry; }

private:
    friend class CConsoleHost;
    friend class CHostConsole;
    friend class CHostToolbar;
    friend class CHostControlbar;
    struct Toolbar;

    CConsoleHost* host_ = nullptr;
    int index_ = 0;
    HSCOPEITEM selected_ = 0;
    std::vector<ResultRow> rows_;
    std::vector<ResultColumn> columns_;
    std::u16string status_;
    std::u16string description_;
    bool messageView_ = false;
    MessageViewState message_;
    std::map<MMC_CONSOLE_VERB, UINT> verbs_;
    MMC_CONSOLE_VERB defaultVerb_ = MMC_VERB_NONE;
    HRESULTITEM nextRow_ = 1;
    // Per snap-in: its component in this view and the console it was given.
    std::vector<ComPtr<IComponent>> components_;
    std::vector<ComPtr<IConsole2>> consoles_;
    std::vector<ComPtr<IUnknown>> controlbars_;
    std::vector<std::shared_ptr<Toolbar>> attached_;
    int sortColumn_ = -1;
    bool ownerData_ = false;
    int itemCount_ = 0;
    QRect geometry_;
};

class CConsoleHost : public QObject {
    Q_OBJECT
public:
    explicit CConsoleHost(QObject* parent = nullptr);
    ~CConsoleHost() override;

    // ---- Snap-ins ------------------------------------------------------------------------
    // Creates a snap-in by class and initialises it; a stand-alone one gets its static node
    // under the console root (at the end), an extension (extends not empty) is asked to
    // insert its root under every node of those node types as they expand. The snap-in's
    // index, or the failure (shown through the prompter with its error information).
    HRESULT AddSnapin(REFCLSID clsid, const std::vector<GUID>& extends, int* index, bool reportFailure = true);
    // Makes a component per view for snap-in index (after Load or the wizard), and for a
    // stand-alone one inserts its static node.
    HRESULT StartSnapin(int index);
    // What the administrator's Add does: AddSnapin, then the snap-in manager pages (type
    // CCT_SNAPIN_MANAGER) as a wizard through the prompter, whose Cancel removes the
    // snap-in again (S_FALSE); then StartSnapin. A snap-in without such pages starts at once.
    HRESULT AddSnapinInteractively(REFCLSID clsid, const std::vector<GUID>& extends, int* index);
    // Destroys a snap-in's components and component data and takes its nodes away.
    void RemoveSnapin(int index);
    int SnapinCount() const { return static_cast<int>(snapins_.size()); }
    bool SnapinLive(int index) const;
    CLSID SnapinClass(int index) const;
    const std::vector<GUID>& SnapinExtends(int index) const;
    ComPtr<IComponentData> ComponentData(int index) const;
    // Destroy of every component, then of every component data, in snap-in order.
    void Close();

    // ---- Documents ----------------------------------------------------------------------
    // Opens a document into a host without snap-ins. A document of another version or
    // malformed XML opens nothing; a class that is not registered is named and kept to be
    // saved back unchanged while the rest opens; a snap-in whose Load fails is named with
    // its error and left out. Every message goes through the prompter.
    HRESULT OpenDocument(const QString& path);
    // Writes a temporary file beside path and renames it over path: a failing Save of a
    // snap-in or a failing write leaves the old file as it was.
    HRESULT SaveDocument(const QString& path);
    // Snap-ins of the document whose class is not registered, kept as they were read.
    const std::vector<DocumentSnapin>& KeptSnapins() const { return kept_; }

    // ---- Views --------------------------------------------------------------------------
    int NewView(); // a component of every live snap-in for it
    int ViewCount() const { return static_cast<int>(views_.size()); }
    CConsoleView& View(int index) { return *views_.at(static_cast<std::size_t>(index)); }

    // ---- Scope tree ---------------------------------------------------------------------
    const ScopeNode* Node(HSCOPEITEM id) const;
    const std::vector<HSCOPEITEM>& RootNodes() const { return root_.children; }
    std::u16string NodeName(HSCOPEITEM id) const;
    // The node's picture: its open image while expanded, asking the snap-in when the image
    // is a callback; null when the snap-in set no such image.
    QImage NodeImage(HSCOPEITEM id) const;
    // The 16 x 16 picture a snap-in set at index in its image list; null when none.
    QImage SmallImage(int snapin, int index) const;
    // The node reached from the console root by display names; 0 when none.
    HSCOPEITEM FindNode(const std::vector<std::u16string>& path);
    // Sends MMCN_EXPAND once (and to the extensions of the node's type).
    HRESULT ExpandNode(HSCOPEITEM id);
    // Shows the node in view's result pane (MMCN_SHOW to the old and the new owner, then
    // MMCN_SELECT and the toolbars' select).
    HRESULT SelectNode(int view, HSCOPEITEM id);
    // The node's children are removed (MMCN_REMOVE_CHILDREN to the snap-ins concerned)
    // and the node is expanded again.
    HRESULT RefreshNode(HSCOPEITEM id);

    // ---- Result pane --------------------------------------------------------------------
    // Selects the rows (by index) of view's result pane; a single row gets MMCN_SELECT.
    HRESULT SelectRows(int view, const std::vector<int>& rows);
    // Sorts by column (IResultDataCompareEx when the component has it, else by text); an
    // owner-data view asks its component's IResultOwnerData, which sorts its own rows.
    HRESULT SortColumn(int view, int column, bool descending);

    // ---- Commands -----------------------------------------------------------------------
    // The context menu of the selected scope node (row < 0) or of a result row.
    std::vector<MenuEntry> ContextMenu(int view, int row, long allowed = CCM_INSERTIONALLOWED_TOP |
                                                                          CCM_INSERTIONALLOWED_NEW |
                                                                          CCM_INSERTIONALLOWED_TASK |
                                                                          CCM_INSERTIONALLOWED_VIEW);
    HRESULT RunMenuCommand(int view, int row, const MenuEntry& entry);
    HRESULT ClickToolbarButton(int view, int command);
    // A verb on the selected scope node (row < 0) or on a row; MMC_VERB_PROPERTIES opens
    // the property sheet (PropertiesOpened tells of it).
    HRESULT RunVerb(int view, int row, MMC_CONSOLE_VERB verb);
    HRESULT Rename(int view, int row, const std::u16string& name);

    // The data object of a scope node or a result row, as its snap-in makes it.
    ComPtr<IDataObject> ScopeDataObject(HSCOPEITEM id);
    ComPtr<IDataObject> RowDataObject(int view, int row);

    // Shows a help topic (ISnapinHelp2 folder and topic) through the prompter.
    HRESULT ShowHelpTopic(const std::u16string& topic);
    QWidget* MainWindow() const { return mainWindow_; }
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }

signals:
    // Something the window shows changed: the tree, a view's result pane or its bars.
    void TreeChanged();
    void ViewChanged(int view);
    // A property sheet was made (the sheet is a Platform::Ui::CPropertySheet).
    void PropertiesOpened(QWidget* sheet);

private:
    friend class CHostConsole;
    friend class CHostNameSpace;
    friend class CConsoleView;
    friend class CHostControlbar;
    struct Snapin;

    HRESULT InsertNode(int snapin, SCOPEDATAITEM* item);
    void DeleteNode(HSCOPEITEM id, bool self);
    ScopeNode* MutableNode(HSCOPEITEM id);
    IComponent* OwnerComponent(int view, HSCOPEITEM id);
    void ShowNode(int view, HSCOPEITEM id, bool show);
    HRESULT Report(HRESULT hr, const QString& what) const;
    void MakeComponent(int snapin, CConsoleView& view);
    void DestroyComponents(int snapin);

    std::vector<std::unique_ptr<Snapin>> snapins_;
    std::vector<std::unique_ptr<CConsoleView>> views_;
    std::map<HSCOPEITEM, ScopeNode> nodes_;
    ScopeNode root_;
    HSCOPEITEM nextNode_ = 1;
    QWidget* mainWindow_ = nullptr;
    std::vector<DocumentSnapin> kept_;
};

} // namespace Platform::Ui
