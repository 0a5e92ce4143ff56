// The template every node of the editor is made of: the host's scope and result records of
// the node, one handler per notification (a node overrides the ones it cares about), the
// context-menu loader with its per-item hook, the node's data object, its toolbars, the
// insertion of child scope items and the calls to the property pages open for the node.
//
//     struct CMyNode : CEditorNodeImpl<CMyNode> {
//         static constexpr NodeClass kClass{kMyNodeType, u"…", 234, 0};
//         HRESULT OnExpand(bool expanding, HSCOPEITEM item) override;
//     };
//
// GUI thread only. Pages never hold their node: they register in its page list and are
// told of its changes and of its end by calls queued on their own guarded pointers.
#pragma once
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Ui {
class CPropertyPage;
struct IPropertySheetCallback;
}

namespace KELvo::ScenarioEditor {

using namespace Platform::Ui;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::FAILED;
using Platform::SUCCEEDED;
using Platform::GUID;
using Platform::HRESULT;

inline constexpr Platform::CLSID CLSID_ScenarioEditor = Platform::MakeGuid("{33449695-1470-4AEB-BDE6-322FA7D2A86A}");
inline constexpr Platform::CLSID CLSID_ScenarioEditorAbout = Platform::MakeGuid("{354FC0DF-8757-4F29-AB65-8820D0AA7404}");
inline constexpr GUID kRootNodeType = Platform::MakeGuid("{09FF76A5-78D0-457D-87F5-30A175ABA083}");
inline constexpr GUID kScenarioNodeType = Platform::MakeGuid("{06146302-25D8-4EBF-B5C9-CB001DED3F95}");
inline constexpr GUID kDetachedNodeType = Platform::MakeGuid("{ECD28DFF-88AD-498F-832B-5D823037AFAF}");
inline constexpr GUID kActionNodeType = Platform::MakeGuid("{1182F243-988F-4223-AA68-5F76C496E56B}");
inline constexpr GUID kTransitionNodeType = Platform::MakeGuid("{1182F244-988F-4223-AA68-5F76C496E56C}");

// What a class of nodes shows the console: its node type (and the text form the node
// hands out, spelt as the console has always seen it), its menu and its toolbar (0: none).
struct NodeClass {
    GUID nodeType;
    const char16_t* nodeTypeText;
    unsigned menu;
    unsigned toolbar;
};

// A page open for a node: told of the node's changes (the two values the node passed) and
// of its end. Both arrive queued, on the page's own thread, while the page lives.
class INodePage {
public:
    virtual void OnNodeChanged(LPARAM first, LPARAM second) = 0;
    virtual void OnNodeGone() = 0;

protected:
    ~INodePage() = default;
};

// The toolbars a component made on its control bar, by resource id.
struct ComponentToolbars {
    ComPtr<IControlbar> controlbar;
    std::map<unsigned, ComPtr<IToolbar>> toolbars;
};

class CEditorNode {
public:
    explicit CEditorNode(const NodeClass& nodeClass);
    virtual ~CEditorNode();
    CEditorNode(const CEditorNode&) = delete;
    CEditorNode& operator=(const CEditorNode&) = delete;

    // The live node of that address, or null: cookies and data objects name nodes by
    // address, and one that went is not followed.
    static CEditorNode* Live(MMC_COOKIE cookie);

    const NodeClass& Class() const { return class_; }

    // The notification dispatch: the console of the object given (component data first)
    // becomes the node's, then the event's handler runs; E_NOTIMPL for any other event.
    HRESULT Notify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IComponentData* data, IComponent* component,
                   DATA_OBJECT_TYPES type);

    virtual HRESULT GetScopePaneInfo(SCOPEDATAITEM* item);
    virtual HRESULT GetResultViewType(LPOLESTR* viewType, long* options);
    virtual HRESULT GetResultPaneInfo(RESULTDATAITEM* item);
    virtual HRESULT AddMenuItems(IContextMenuCallback* callback, long* allowed, DATA_OBJECT_TYPES type);
    virtual HRESULT Command(long command, DATA_OBJECT_TYPES type);
    virtual HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type);
    virtual HRESULT QueryPagesFor(DATA_OBJECT_TYPES type);
    // Creates, once per control bar, each toolbar of the class the component lacks.
    virtual HRESULT SetControlbar(IExtendControlbar* extension, ComponentToolbars& toolbars);
    virtual HRESULT ControlbarNotify(IExtendControlbar* extension, ComponentToolbars& toolbars,
                                     MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);
    HRESULT GetScopeData(SCOPEDATAITEM** item);
    HRESULT GetResultData(RESULTDATAITEM** item);
    virtual HRESULT GetDataObject(IDataObject** out, DATA_OBJECT_TYPES type);
    virtual int GetChildCount() { return 1; }
    virtual std::u16string GetColumnText(int column);
    // The menu loader's hook: a node may change an item's text or state, or clear the
    // text to leave the item out.
    virtual void UpdateMenuState(long command, std::u16string& text, long& state);
    virtual HRESULT OnViewChange(LPARAM, LPARAM) { return Platform::S_FALSE; }
    virtual HRESULT OnPropertyChange(bool, LPARAM) { return Platform::S_FALSE; }
    virtual HRESULT OnColumnsChanged(LPARAM, LPARAM) { return Platform::S_OK; }
    virtual HRESULT OnColumnClick(LPARAM, LPARAM) { return Platform::S_FALSE; }
    virtual unsigned GetHelpTopic() { return 0; }
    virtual HRESULT OnContextHelp();
    virtual HRESULT OnShow(bool show, HSCOPEITEM item);
    virtual HRESULT OnExpand(bool, HSCOPEITEM) { return Platform::S_OK; }
    virtual HRESULT OnAddImages(IImageList*, HSCOPEITEM) { return Platform::S_OK; }
    virtual HRESULT OnDblClick(LPARAM, LPARAM) { return Platform::S_OK; }
    virtual HRESULT OnInitOCX(LPARAM, LPARAM) { return Platform::S_OK; }
    virtual HRESULT OnSelect(LPARAM arg, LPARAM param);
    virtual HRESULT OnRename(LPARAM, LPARAM) { return Platform::S_OK; }
    virtual HRESULT OnRefresh(LPARAM, LPARAM) { return Platform::S_FALSE; }
    virtual HRESULT OnDelete(LPARAM, LPARAM) { return Platform::S_FALSE; }
    virtual HRESULT OnPreload(LPARAM, LPARAM) { return Platform::S_OK; }

    // Inserts child as a scope item under parent (0: under this node) and keeps its handle.
    HRESULT InsertScopeChild(CEditorNode* child, HSCOPEITEM parent, DWORD mask);
    HRESULT SelectSelf();
    ComPtr<IConsoleNameSpace2> NameSpace() const;
    ComPtr<IResultData> ResultData() const;
    IConsole2* Console() const { return console_.Get(); }
    void SetConsole(IConsole2* console) { console_ = ComPtr<IConsole2>(console); }
    HSCOPEITEM ScopeHandle() const { return scope_.ID; }

    // The pages open for the node: a page takes a cleared entry or a new one, and clears
    // it as it closes.
    void RegisterPage(Platform::Ui::CPropertyPage* page);
    void UnregisterPage(Platform::Ui::CPropertyPage* page);
    // Queues OnNodeChanged(first, second) on every page still open.
    void BroadcastToPages(LPARAM first, LPARAM second);
    std::size_t PageSlots() const { return pages_.size(); }

    const std::u16string& DisplayName() const { return displayName_; }
    void SetDisplayName(std::u16string name) { displayName_ = std::move(name); }
    bool Shown() const { return (flags_ & 1) != 0; }
    bool Selected() const { return (flags_ & 2) != 0; }

    SCOPEDATAITEM& ScopeItem() { return scope_; }
    RESULTDATAITEM& ResultItem() { return result_; }

protected:
    // Loads strips 216 and 217 into the console's list from index 0.
    HRESULT AddNodeStrips(IImageList* images);

private:
    const NodeClass& class_;
    SCOPEDATAITEM scope_;
    RESULTDATAITEM result_;
    ComPtr<IConsole2> console_;
    DWORD flags_ = 0;
    std::u16string displayName_;
    std::u16string columnText_;
    std::vector<QPointer<Platform::Ui::CPropertyPage>> pages_;
};

template <class T>
class CEditorNodeImpl : public CEditorNode {
public:
    CEditorNodeImpl() : CEditorNode(T::kClass) {}
};

// The node and type behind a data object of this snap-in: E_POINTER for null, E_NOTIMPL
// for the console's special values, E_UNEXPECTED for one that is not ours or whose node
// went. Cookie 0 stands for root.
HRESULT NodeOfDataObject(IDataObject* dataObject, CEditorNode* root, CEditorNode** node, DATA_OBJECT_TYPES* type);

// The help path of a dialog or topic id: the help folder's topic for it ("…/topic.htm"),
// after the TraceHelp box when that setting is on.
std::u16string HelpPath(unsigned id, unsigned control);

} // namespace KELvo::ScenarioEditor
