// The items of a snap-in's console tree: every scope node and every result row is one item
// object. The generic part (CItemBase) speaks the console's item protocol (pane
// information, data objects, menus, pages) and dispatches notifications to the behaviour
// (CItemBehaviour), whose defaults (CDefaultItem) show columns and status text, set verbs
// and fill, refresh and re-insert the child lists of the children classes below. An item
// class combines the classes it needs; they share one CItemBase through virtual bases, so
// it has one behaviour:
//
//     class CFolder : public CRefreshScopeChildrenItem, public CRefreshResultChildrenItem { ... };
//
// The most derived class constructs the one CItemBase (virtual bases are built by it):
//
//     CFolder(CSnapinCore* snapin) : CItemBase(snapin, kFolderType, u"Folder") {}
//
// The cookie (lParam) the console keeps for an item is the item's address; the snap-in
// checks it against its live items before using it. GUI thread only.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace KELvo {

using Platform::BOOL;
using Platform::DWORD;
using Platform::HRESULT;
using namespace Platform::Ui;

class CSnapinCore;
class CScopeChildrenItem;
class CResultChildrenItem;

// The record a property page hands to MMCPropertyChangeNotify: the item that owns the page,
// and what tells the page that the item has taken the change (instead of an event a page
// thread would wait on: pages run on the GUI thread and never block).
struct CPropertyChangeRecord {
    class CItemBase* item = nullptr;
    std::function<void()> completed;
};

// What an item does with each console notification and request.
class CItemBehaviour {
public:
    virtual ~CItemBehaviour() = default;

    virtual HRESULT OnExpand() = 0;
    virtual HRESULT OnSelect(IConsole* console, bool scope, bool select) = 0;
    virtual HRESULT OnShow(IConsole* console, bool shown) = 0;
    virtual HRESULT OnDelete(IConsole* console) = 0;
    virtual HRESULT OnRefresh(LPARAM arg, LPARAM param) = 0;
    virtual HRESULT OnRename(IConsole* console, LPARAM newName) = 0;
    virtual HRESULT OnPropertyChange(IConsole* console, LPARAM arg, LPARAM param) = 0;
    virtual HRESULT OnViewChange(IConsole* console, LPARAM arg, LPARAM hint) = 0;
    virtual HRESULT OnAddImages(LPARAM imageList) = 0;
    virtual HRESULT OnColumnsChanged(LPARAM param) = 0;
    virtual HRESULT OnDblClick() = 0;
    virtual HRESULT OnContextHelp() = 0;
    virtual HRESULT OnInitOCX(LPARAM param) = 0;
    virtual void OnError(const Platform::ComError& error) = 0;
    // A notification on a multiple selection owned by this scope item (or a delete with no
    // data object while it is shown): S_OK when handled, else the owner's own Notify answers.
    virtual HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) = 0;

    virtual void SetVerbs(IConsoleVerb* verbs) = 0;
    virtual void InsertColumns(IHeaderCtrl2* header) = 0;
    virtual std::u16string GetStatusText() = 0;
    virtual std::u16string GetDisplayName() = 0;
    virtual std::u16string GetResultPaneColInfo(int column) = 0;
    // Called for every context-menu entry before it is added; false leaves the entry out.
    virtual bool AdjustMenuItem(CONTEXTMENUITEM& item) = 0;
    virtual HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) = 0;
    virtual HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) = 0;
    virtual HRESULT Command(long commandId, DATA_OBJECT_TYPES type) = 0;
    // The item goes; bit 2 of flags says its pages are told so with 2, else 1.
    virtual void Release(DWORD flags) = 0;
};

// One entry of an item's context menu: where it goes (an insertion point), its text and the
// status text shown while it is highlighted.
struct ItemMenuEntry {
    long insertionPoint = CCM_INSERTIONPOINTID_PRIMARY_TOP;
    long command = 0;
    std::u16string text;
    std::u16string statusText;
    long flags = 0;
};

// The generic part of an item, with the default behaviour.
class CItemBase : public CItemBehaviour {
public:
    CItemBase(CSnapinCore* snapin, const Platform::GUID& nodeType, std::u16string name);
    ~CItemBase() override;
    // For the intermediate classes only; an item built with it belongs to no snap-in.
    CItemBase() = default;
    CItemBase(const CItemBase&) = delete;
    CItemBase& operator=(const CItemBase&) = delete;

    // ---- The console's item protocol
    // Dispatches event to the behaviour: S_FALSE for an event it has no operation for; a
    // ComError thrown goes to OnError and its HRESULT is returned with the thread's error
    // information set.
    HRESULT Notify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console, DATA_OBJECT_TYPES type);
    HRESULT GetScopePaneInfo(SCOPEDATAITEM* item);
    HRESULT GetResultPaneInfo(RESULTDATAITEM* item);
    virtual HRESULT GetResultViewType(LPOLESTR* viewType, long* options);
    HRESULT GetDataObject(IDataObject** out, DATA_OBJECT_TYPES type);
    // The menu entries at the insertion points *allowed lets through.
    HRESULT AddMenuItems(IContextMenuCallback* callback, long* allowed, DATA_OBJECT_TYPES type);

    // ---- What it is
    CSnapinCore* Snapin() const { return snapin_; }
    const Platform::GUID& NodeType() const { return nodeType_; }
    const std::u16string& Name() const { return name_; }
    void SetName(std::u16string name) { name_ = std::move(name); }
    // The name, or "No Name" for an item without one.
    std::u16string ShownName() const;
    SCOPEDATAITEM& ScopeData() { return m_scopeDataItem; }
    RESULTDATAITEM& ResultData() { return m_resultDataItem; }
    // The scope handle the console gave the node (0 before it is inserted).
    HSCOPEITEM ScopeId() const { return m_scopeDataItem.ID; }
    bool Shown() const { return shown_; }
    bool ShownOnce() const { return shownOnce_; }
    bool Selected() const { return selected_; }

    // ---- Default behaviour
    HRESULT OnExpand() override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnDelete(IConsole*) override { return Platform::S_OK; }
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnRename(IConsole*, LPARAM) override { return Platform::S_OK; }
    HRESULT OnPropertyChange(IConsole*, LPARAM, LPARAM) override { return Platform::S_OK; }
    HRESULT OnViewChange(IConsole* console, LPARAM arg, LPARAM hint) override;
    HRESULT OnAddImages(LPARAM) override { return Platform::S_OK; }
    HRESULT OnColumnsChanged(LPARAM) override { return Platform::S_OK; }
    // S_FALSE: the console runs its default verb.
    HRESULT OnDblClick() override { return Platform::S_FALSE; }
    HRESULT OnContextHelp() override { return Platform::S_OK; }
    HRESULT OnInitOCX(LPARAM) override { return Platform::S_OK; }
    void OnError(const Platform::ComError&) override {}
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    // Enables refresh.
    void SetVerbs(IConsoleVerb* verbs) override;
    void InsertColumns(IHeaderCtrl2*) override {}
    std::u16string GetStatusText() override { return {}; }
    std::u16string GetDisplayName() override { return ShownName(); }
    std::u16string GetResultPaneColInfo(int column) override { return column == 0 ? ShownName() : std::u16string(); }
    bool AdjustMenuItem(CONTEXTMENUITEM&) override { return true; }
    HRESULT CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, DATA_OBJECT_TYPES) override { return Platform::S_OK; }
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES) override { return Platform::S_FALSE; }
    HRESULT Command(long, DATA_OBJECT_TYPES) override { return Platform::S_OK; }
    void Release(DWORD flags) override;

protected:
    // The menu entries of the item (none by default).
    virtual std::vector<ItemMenuEntry> MenuEntries() { return {}; }
    // Whether a show sets the status text of GetStatusText.
    bool statusTextOption_ = false;
    // The view options of the item's result pane.
    long viewOptions_ = MMC_VIEW_OPTIONS_NOLISTVIEWS | MMC_VIEW_OPTIONS_MULTISELECT | MMC_VIEW_OPTIONS_LEXICAL_SORT;

    SCOPEDATAITEM m_scopeDataItem;
    RESULTDATAITEM m_resultDataItem;

private:
    CSnapinCore* snapin_ = nullptr;
    Platform::GUID nodeType_ = Platform::GUID_NULL;
    std::u16string name_;
    std::u16string shownText_; // the text last handed out through a pane request
    bool shown_ = false;
    bool shownOnce_ = false;
    bool selected_ = false;
};

// The behaviour of a scope node: it registers itself with its snap-in while it lives.
// m_pParent is the children item whose list holds it (null for the root).
class CScopeItem : public virtual CItemBase {
public:
    CScopeItem();
    ~CScopeItem() override;
    // Takes the item out of its parent's list and the console's tree; E_FAIL with
    // "Assertion failed - m_pParent != NULL" for an item without a parent.
    void RemoveFromParent();

    CScopeChildrenItem* m_pParent = nullptr;
};

// The behaviour of a result row. m_pParent is the children item whose list holds it.
class CResultItem : public virtual CItemBase {
public:
    CResultItem() = default;
    // Takes the row out of its parent's list and every view (fromResultPane: the removal
    // started in a result pane, whose focused row is then selected).
    void RemoveFromParent(IConsole* console, bool fromResultPane = true);

    CResultChildrenItem* m_pParent = nullptr;
};

// How a children item asks the concrete class for its children: each call of Add takes one
// new child (the list owns it).
template <class TChild>
class CChildCallback {
public:
    explicit CChildCallback(std::function<void(TChild*)> add) : add_(std::move(add)) {}
    void Add(TChild* child) { add_(child); }

private:
    std::function<void(TChild*)> add_;
};
using CScopeCallback = CChildCallback<CScopeItem>;
using CResultCallback = CChildCallback<CResultItem>;

// A scope node whose children are scope nodes, made when it is first expanded.
class CScopeChildrenItem : public virtual CScopeItem {
public:
    CScopeChildrenItem() = default;
    ~CScopeChildrenItem() override;
    const std::vector<CScopeItem*>& ScopeChildren() const { return scopeChildren_; }
    bool Expanded() const { return expanded_; }

    // Fills the list (through the concrete class) and inserts every child under this node.
    void ExpandScopeChildren();
    // A child made after the list: it joins the list and, once the node is expanded, the
    // console's tree under it.
    void AppendScopeChild(CScopeItem* child);
    // The child leaves the console's tree and the list, and is released.
    void RemoveScopeChild(CScopeItem* child);
    // Not expanded: S_FALSE, nothing touched. Else the nodes go, and the list is made and
    // inserted again.
    HRESULT RefreshScopeChildren();
    void ReleaseScopeChildren(DWORD flags);

protected:
    virtual void MakeScopeChildren(CScopeCallback& callback) = 0;

private:
    void InsertScopeChildren();
    std::vector<CScopeItem*> scopeChildren_;
    bool expanded_ = false;
};

// A scope node whose result pane lists result items, made when it is first shown.
class CResultChildrenItem : public virtual CScopeItem {
public:
    CResultChildrenItem() = default;
    ~CResultChildrenItem() override;
    const std::vector<CResultItem*>& ResultChildren() const { return resultChildren_; }
    bool ResultChildrenMade() const { return made_; }

    // On a show: the list is made the first time, and its rows inserted in console's pane.
    void ShowResultChildren(IConsole* console);
    void InsertResultChildren(IConsole* console);
    // A new child joins the list (once it is made) and every view showing the item (hint -5;
    // a snap-in whose views sort an inserted row by its stored sort sends its own hint).
    void InsertResultChild(CResultItem* child, LPARAM hint = -5);
    void RemoveResultChild(CResultItem* child, IConsole* console, bool fromResultPane);
    // Never made: S_OK, nothing done. Else every view showing the item is emptied (hint
    // -3), the list emptied, and, when the item is shown, made again and inserted (-4).
    HRESULT RefreshResultChildren();
    // Deletes the rows selected in console's result pane in list order, each through its own
    // OnDelete, with the progress in the status bar and Esc asking whether to stop. True
    // when the administrator stopped it. A snap-in with its own texts and questions for a
    // multiple delete puts its loop here.
    virtual bool DeleteSelectedResultChildren(IConsole* console);
    void ReleaseResultChildren(DWORD flags);

protected:
    virtual void MakeResultChildren(CResultCallback& callback) = 0;

private:
    std::vector<CResultItem*> resultChildren_;
    bool made_ = false;
};

// The children items that rebuild their lists on a refresh.
class CRefreshScopeChildrenItem : public CScopeChildrenItem {
public:
};
class CRefreshResultChildrenItem : public CResultChildrenItem {
public:
};

// An item that knows its open property pages, so that they close when the item goes: each
// registered page still there gets close (2 when the release flags have bit 2, else 1).
class CDeletableItemWithPropPages : public virtual CItemBase {
public:
    void RegisterPage(QObject* page, std::function<void(int how, CItemBase* item)> close);
    void Release(DWORD flags) override;

private:
    struct Page {
        QPointer<QObject> page;
        std::function<void(int, CItemBase*)> close;
    };
    std::vector<Page> pages_;
};

} // namespace KELvo
