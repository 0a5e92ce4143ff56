// The contract between the console host (kelvo-console) and the snap-ins it loads: the
// interfaces each side implements, under their published names and in their published
// method order, the scope and result item records with their masks, the notification
// events, verbs, menu insertion points and toolbar buttons.
//
// Differences from the desktop console that every snap-in sees:
// - a data object is IDataObject below: it answers the item, the type, the node type, the
//   display name, the snap-in class and the maker's snap-in interface directly (no
//   clipboard formats);
// - windows are QWidget pointers, bitmaps and icons image handles (Platform/Ui/ImageHandles.h),
//   colours 0x00BBGGRR numbers;
// - texts are UTF-16; a text an out argument hands back is allocated with CoTaskMemAlloc
//   and freed by the caller with CoTaskMemFree;
// - everything runs on the GUI thread, property sheets included.
// In process only: nothing here has a marshalled form.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>
#include <vector>

class QWidget;

namespace Platform {
struct IDispatch;
}

namespace Platform::Ui {

struct IPropertySheetCallback;

using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;
using LONG_PTR = std::intptr_t;
using LPARAM = std::intptr_t;
using MMC_COOKIE = std::intptr_t;
using HSCOPEITEM = std::intptr_t;
using HRESULTITEM = std::intptr_t;
using COLORREF = std::uint32_t;
// An image handle (Platform/Ui/ImageHandles.h) where the desktop passes a bitmap or an icon.
using HBITMAP = std::uint32_t;
using HICON = std::uint32_t;

// A text a record asks the snap-in for through GetDisplayInfo.
inline LPOLESTR const MMC_CALLBACK = reinterpret_cast<LPOLESTR>(static_cast<std::intptr_t>(-1));
inline constexpr int MMC_IMAGECALLBACK = -1;

// What a data object stands for.
enum DATA_OBJECT_TYPES : std::uint32_t {
    CCT_SCOPE = 0x8000,
    CCT_RESULT = 0x8001,
    CCT_SNAPIN_MANAGER = 0x8002,
    CCT_UNINITIALIZED = 0xFFFF,
};

// The cookie of a multiple selection in QueryDataObject.
inline constexpr MMC_COOKIE MMC_MULTI_SELECT_COOKIE = -2;

// Notification events: the event numbers snap-ins switch on.
enum MMC_NOTIFY_TYPE : std::uint32_t {
    MMCN_ACTIVATE = 0x8001,
    MMCN_ADD_IMAGES = 0x8002,
    MMCN_BTN_CLICK = 0x8003,
    MMCN_CLICK = 0x8004,
    MMCN_COLUMN_CLICK = 0x8005,
    MMCN_CONTEXTMENU = 0x8006,
    MMCN_CUTORMOVE = 0x8007,
    MMCN_DBLCLICK = 0x8008,
    MMCN_DELETE = 0x8009,
    MMCN_DESELECT_ALL = 0x800A,
    MMCN_EXPAND = 0x800B,
    MMCN_HELP = 0x800C,
    MMCN_MENU_BTNCLICK = 0x800D,
    MMCN_MINIMIZED = 0x800E,
    MMCN_PASTE = 0x800F,
    MMCN_PROPERTY_CHANGE = 0x8010,
    MMCN_QUERY_PASTE = 0x8011,
    MMCN_REFRESH = 0x8012,
    MMCN_REMOVE_CHILDREN = 0x8013,
    MMCN_RENAME = 0x8014,
    MMCN_SELECT = 0x8015,
    MMCN_SHOW = 0x8016,
    MMCN_VIEW_CHANGE = 0x8017,
    MMCN_SNAPINHELP = 0x8018,
    MMCN_CONTEXTHELP = 0x8019,
    MMCN_INITOCX = 0x801A,
    MMCN_FILTER_CHANGE = 0x801B,
    MMCN_FILTERBTN_CLICK = 0x801C,
    MMCN_RESTORE_VIEW = 0x801D,
    MMCN_PRINT = 0x801E,
    MMCN_PRELOAD = 0x801F,
    MMCN_LISTPAD = 0x8020,
    MMCN_EXPANDSYNC = 0x8021,
    MMCN_COLUMNS_CHANGED = 0x8022,
};

// ---- Scope items -------------------------------------------------------------------------

enum : DWORD {
    SDI_STR = 0x2,
    SDI_IMAGE = 0x4,
    SDI_OPENIMAGE = 0x8,
    SDI_STATE = 0x10,
    SDI_PARAM = 0x20,
    SDI_CHILDREN = 0x40,
    // Where InsertItem puts the item among relativeID's children (relativeID is the parent
    // unless one of these says it is a sibling).
    SDI_PARENT = 0x0,
    SDI_FIRST = 0x8000000,
    SDI_PREVIOUS = 0x10000000,
    SDI_NEXT = 0x20000000,
};

struct SCOPEDATAITEM {
    DWORD mask = 0;
    LPOLESTR displayname = nullptr; // MMC_CALLBACK: asked through GetDisplayInfo
    int nImage = 0;
    int nOpenImage = 0;
    UINT nState = 0;
    int cChildren = 0; // children announced before the item is expanded
    LPARAM lParam = 0; // the snap-in's cookie
    HSCOPEITEM relativeID = 0;
    HSCOPEITEM ID = 0; // set by InsertItem
};
using LPSCOPEDATAITEM = SCOPEDATAITEM*;

// ---- Result items ------------------------------------------------------------------------

enum : DWORD {
    RDI_STR = 0x2,
    RDI_IMAGE = 0x4,
    RDI_STATE = 0x8,
    RDI_PARAM = 0x10,
    RDI_INDEX = 0x20,
    RDI_INDENT = 0x40,
};

// Result item states.
enum : UINT {
    LVIS_FOCUSED = 0x1,
    LVIS_SELECTED = 0x2,
    LVIS_CUT = 0x4,
    LVIS_DROPHILITED = 0x8,
};

struct RESULTDATAITEM {
    DWORD mask = 0;
    BOOL bScopeItem = 0;
    HRESULTITEM itemID = 0; // set by InsertItem
    int nIndex = 0;
    int nCol = 0;
    LPOLESTR str = nullptr; // MMC_CALLBACK: asked through GetDisplayInfo
    int nImage = 0;
    UINT nState = 0;
    LPARAM lParam = 0;
    int iIndent = 0;
};
using LPRESULTDATAITEM = RESULTDATAITEM*;

// How the result pane shows a scope item (GetResultViewType options).
enum : long {
    MMC_VIEW_OPTIONS_NONE = 0,
    MMC_VIEW_OPTIONS_NOLISTVIEWS = 0x1,
    MMC_VIEW_OPTIONS_MULTISELECT = 0x2,
    MMC_VIEW_OPTIONS_OWNERDATALIST = 0x4,
    MMC_VIEW_OPTIONS_LEXICAL_SORT = 0x80,
};

enum MMC_VIEW_TYPE : std::uint32_t { MMC_VIEW_TYPE_LIST = 0, MMC_VIEW_TYPE_HTML = 1, MMC_VIEW_TYPE_OCX = 2 };

struct RESULT_VIEW_TYPE_INFO {
    LPOLESTR pstrPersistableViewDescription = nullptr;
    MMC_VIEW_TYPE eViewType = MMC_VIEW_TYPE_LIST;
    DWORD dwMiscOptions = 0;
    DWORD dwListOptions = 0; // the GetResultViewType options for a list
    LPOLESTR pstrURL = nullptr;
    ComPtr<IUnknown> pUnkControl;
};
using PRESULT_VIEW_TYPE_INFO = RESULT_VIEW_TYPE_INFO*;

// Column formats of InsertColumn.
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
// Column widths that mean something else than pixels.
enum : int { MMCLV_AUTO = -1, HIDE_COLUMN = -4 };

// Result list view modes.
enum : long { MMCLV_VIEWSTYLE_ICON = 0, MMCLV_VIEWSTYLE_SMALLICON = 2, MMCLV_VIEWSTYLE_LIST = 3, MMCLV_VIEWSTYLE_REPORT = 1 };

// ---- Comparing result items ------------------------------------------------------------

enum : DWORD { RDCI_ScopeItem = 0x80000000 };

struct RDITEMHDR {
    DWORD dwFlags = 0; // RDCI_ScopeItem for a scope item in the result pane
    MMC_COOKIE cookie = 0;
    LPARAM lpReserved = 0;
};

struct RDCOMPARE {
    DWORD cbSize = sizeof(RDCOMPARE);
    DWORD dwFlags = 0;
    int nColumn = 0;
    LPARAM lUserParam = 0;
    RDITEMHDR* prdch1 = nullptr;
    RDITEMHDR* prdch2 = nullptr;
};

// ---- Verbs, menus and toolbars ---------------------------------------------------------

enum MMC_CONSOLE_VERB : std::uint32_t {
    MMC_VERB_NONE = 0,
    MMC_VERB_OPEN = 0x8000,
    MMC_VERB_COPY = 0x8001,
    MMC_VERB_PASTE = 0x8002,
    MMC_VERB_DELETE = 0x8003,
    MMC_VERB_PROPERTIES = 0x8004,
    MMC_VERB_RENAME = 0x8005,
    MMC_VERB_REFRESH = 0x8006,
    MMC_VERB_PRINT = 0x8007,
    MMC_VERB_CUT = 0x8008,
};

enum MMC_BUTTON_STATE : std::uint32_t {
    ENABLED = 0x1,
    CHECKED = 0x2,
    HIDDEN = 0x4,
    INDETERMINATE = 0x8,
    BUTTONPRESSED = 0x10,
};

// Where a context-menu item goes, and which of those places a call may fill.
enum : long {
    CCM_INSERTIONPOINTID_PRIMARY_TOP = static_cast<long>(0xA0000000),
    CCM_INSERTIONPOINTID_PRIMARY_NEW = static_cast<long>(0xA0000001),
    CCM_INSERTIONPOINTID_PRIMARY_TASK = static_cast<long>(0xA0000002),
    CCM_INSERTIONPOINTID_PRIMARY_VIEW = static_cast<long>(0xA0000003),
};
enum : long {
    CCM_INSERTIONALLOWED_TOP = 0x1,
    CCM_INSERTIONALLOWED_NEW = 0x2,
    CCM_INSERTIONALLOWED_TASK = 0x4,
    CCM_INSERTIONALLOWED_VIEW = 0x8,
};
// Menu item flags (fFlags).
enum : long { MF_ENABLED = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_CHECKED = 0x8, MF_SEPARATOR = 0x800 };
// fSpecialFlags.
enum : long { CCM_SPECIAL_SEPARATOR = 0x1, CCM_SPECIAL_DEFAULT_ITEM = 0x4 };

struct CONTEXTMENUITEM {
    LPOLESTR strName = nullptr;
    LPOLESTR strStatusBarText = nullptr;
    long lCommandID = 0;
    long lInsertionPointID = 0;
    long fFlags = 0;
    long fSpecialFlags = 0;
};

enum MMC_CONTROL_TYPE : std::uint32_t { TOOLBAR = 0, MENUBUTTON = 1, COMBOBOXBAR = 2 };

// Toolbar button style and state (fsType, fsState).
enum : int { TBSTYLE_BUTTON = 0x0, TBSTYLE_SEP = 0x1, TBSTYLE_CHECK = 0x2 };
enum : int { TBSTATE_CHECKED = 0x1, TBSTATE_ENABLED = 0x4, TBSTATE_HIDDEN = 0x8 };

struct MMCBUTTON {
    int nBitmap = 0; // index of the picture in the toolbar's strip
    int idCommand = 0;
    std::uint8_t fsState = 0;
    std::uint8_t fsType = 0;
    LPOLESTR lpButtonText = nullptr;
    LPOLESTR lpTooltipText = nullptr;
};

// Message view icons.
enum IconIdentifier : std::uint32_t { Icon_None = 0, Icon_Error = 32513, Icon_Question = 32514, Icon_Warning = 32515, Icon_Information = 32516 };

// ---- Interfaces --------------------------------------------------------------------------

struct IDataObject;
struct IConsole;
struct IComponent;
struct IHeaderCtrl;
struct IToolbar;
struct IImageList;
struct IConsoleVerb;
struct IExtendControlbar;

// What a data object carries. A snap-in makes the data objects of its own items (the host
// asks through QueryDataObject) and recognises them when the host hands them back.
struct IDataObject : IUnknown {
    static constexpr GUID iid = MakeGuid("{7AD0C968-291C-460F-9313-473201363C03}");
    // The item and what it stands for; E_UNEXPECTED for a data object that carries none.
    virtual HRESULT GetItem(MMC_COOKIE* cookie, DATA_OBJECT_TYPES* type) = 0;
    virtual HRESULT GetNodeType(GUID* nodeType) = 0;
    virtual HRESULT GetDisplayName(LPOLESTR* name) = 0;
    virtual HRESULT GetSnapinClassId(CLSID* clsid) = 0;
    // The node types of the items of a multiple selection, in list order; S_FALSE and
    // nothing for a data object of one item.
    virtual HRESULT GetObjectTypes(std::vector<GUID>* nodeTypes) = 0;
};
using LPDATAOBJECT = IDataObject*;

struct IComponentData : IUnknown {
    static constexpr GUID iid = MakeGuid("{806E69F1-1939-4672-8D19-C6284FD473D2}");
    virtual HRESULT Initialize(IUnknown* console) = 0;
    virtual HRESULT CreateComponent(IComponent** component) = 0;
    virtual HRESULT Notify(LPDATAOBJECT dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) = 0;
    virtual HRESULT Destroy() = 0;
    virtual HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, LPDATAOBJECT* dataObject) = 0;
    virtual HRESULT GetDisplayInfo(SCOPEDATAITEM* item) = 0;
    virtual HRESULT CompareObjects(LPDATAOBJECT a, LPDATAOBJECT b) = 0;
};

struct IComponentData2 : IComponentData {
    static constexpr GUID iid = MakeGuid("{620CA5AF-2551-4D0C-B81E-2E4D20C0A3BE}");
    virtual HRESULT QueryDispatch(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDispatch** dispatch) = 0;
};

struct IComponent : IUnknown {
    static constexpr GUID iid = MakeGuid("{2159FBF2-00D3-479A-AE9D-6E12476C5CFC}");
    virtual HRESULT Initialize(IConsole* console) = 0;
    virtual HRESULT Notify(LPDATAOBJECT dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) = 0;
    virtual HRESULT Destroy(MMC_COOKIE cookie) = 0;
    virtual HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, LPDATAOBJECT* dataObject) = 0;
    // viewType: null (or an empty text) for the default list; options MMC_VIEW_OPTIONS_*.
    virtual HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) = 0;
    virtual HRESULT GetDisplayInfo(RESULTDATAITEM* item) = 0;
    virtual HRESULT CompareObjects(LPDATAOBJECT a, LPDATAOBJECT b) = 0;
};

struct IComponent2 : IComponent {
    static constexpr GUID iid = MakeGuid("{4CC6EF3A-ABD6-4FE9-9BF9-10F2F88BDD8B}");
    virtual HRESULT QueryDispatch(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDispatch** dispatch) = 0;
    virtual HRESULT GetResultViewType2(MMC_COOKIE cookie, PRESULT_VIEW_TYPE_INFO info) = 0;
    virtual HRESULT RestoreResultView(MMC_COOKIE cookie, PRESULT_VIEW_TYPE_INFO info) = 0;
};

struct IConsole : IUnknown {
    static constexpr GUID iid = MakeGuid("{850F7DFB-87BA-4538-A5AC-F4F85966525D}");
    virtual HRESULT SetHeader(IHeaderCtrl* header) = 0;
    virtual HRESULT SetToolbar(IToolbar* toolbar) = 0;
    virtual HRESULT QueryResultView(IUnknown** view) = 0;
    virtual HRESULT QueryScopeImageList(IImageList** images) = 0;
    virtual HRESULT QueryResultImageList(IImageList** images) = 0;
    // Every view's component gets MMCN_VIEW_CHANGE with the data object, data and hint.
    virtual HRESULT UpdateAllViews(LPDATAOBJECT dataObject, LPARAM data, LONG_PTR hint) = 0;
    // style: the classic MB_* flags; the answer the classic dialog-result number.
    virtual HRESULT MessageBox(LPCOLESTR text, LPCOLESTR title, UINT style, int* answer) = 0;
    virtual HRESULT QueryConsoleVerb(IConsoleVerb** verbs) = 0;
    virtual HRESULT SelectScopeItem(HSCOPEITEM item) = 0;
    virtual HRESULT GetMainWindow(QWidget** window) = 0;
    virtual HRESULT NewWindow(HSCOPEITEM item, DWORD options) = 0;
};

struct IConsole2 : IConsole {
    static constexpr GUID iid = MakeGuid("{104DAC6D-0770-432F-9EA1-A3F85E4FC22B}");
    virtual HRESULT Expand(HSCOPEITEM item, BOOL expand) = 0;
    virtual HRESULT IsTaskpadViewPreferred() = 0;
    // "text", or "text|%N|right": the text, a progress bar at N percent and the text at
    // the right-hand end. A null text clears the bar.
    virtual HRESULT SetStatusText(LPOLESTR text) = 0;
};

struct IConsoleNameSpace : IUnknown {
    static constexpr GUID iid = MakeGuid("{55B2B13C-D24E-4E50-91CB-B10C470BDCD2}");
    // Sets item->ID.
    virtual HRESULT InsertItem(LPSCOPEDATAITEM item) = 0;
    // deleteThis: the item with its children, else only its children.
    virtual HRESULT DeleteItem(HSCOPEITEM item, long deleteThis) = 0;
    virtual HRESULT SetItem(LPSCOPEDATAITEM item) = 0;
    // Fills what item->mask asks for of the item item->ID.
    virtual HRESULT GetItem(LPSCOPEDATAITEM item) = 0;
    // The first child, the next sibling and the parent, with their cookies; a null handle
    // (S_OK) when there is none.
    virtual HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) = 0;
    virtual HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) = 0;
    virtual HRESULT GetParentItem(HSCOPEITEM item, HSCOPEITEM* parent, MMC_COOKIE* cookie) = 0;
};

struct IConsoleNameSpace2 : IConsoleNameSpace {
    static constexpr GUID iid = MakeGuid("{F0815457-33C6-41AD-BAA0-66276DA1771B}");
    // Expands the item in the tree's model without showing it (the snap-in gets MMCN_EXPAND).
    virtual HRESULT Expand(HSCOPEITEM item) = 0;
    virtual HRESULT AddExtension(HSCOPEITEM item, const CLSID* extension) = 0;
};

struct IResultData : IUnknown {
    static constexpr GUID iid = MakeGuid("{6E668AFE-0E1E-49DD-A924-504217288B72}");
    // Sets item->itemID.
    virtual HRESULT InsertItem(LPRESULTDATAITEM item) = 0;
    virtual HRESULT DeleteItem(HRESULTITEM item, int column) = 0;
    // E_FAIL when no row of the pane has that lParam.
    virtual HRESULT FindItemByLParam(LPARAM lParam, HRESULTITEM* item) = 0;
    virtual HRESULT DeleteAllRsltItems() = 0;
    virtual HRESULT SetItem(LPRESULTDATAITEM item) = 0;
    virtual HRESULT GetItem(LPRESULTDATAITEM item) = 0;
    // The next row after item->nIndex (-1: from the start) whose state has all the bits of
    // item->nState (0: any row); item->nIndex becomes -1 (S_FALSE) when there is none.
    virtual HRESULT GetNextItem(LPRESULTDATAITEM item) = 0;
    // The row by index, or by handle when index is -1.
    virtual HRESULT ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) = 0;
    virtual HRESULT ModifyViewStyle(long add, long remove) = 0;
    virtual HRESULT SetViewMode(long mode) = 0;
    virtual HRESULT GetViewMode(long* mode) = 0;
    virtual HRESULT UpdateItem(HRESULTITEM item) = 0;
    // options: RSI_DESCENDING for the reverse order.
    virtual HRESULT Sort(int column, DWORD options, LPARAM userParam) = 0;
    virtual HRESULT SetDescBarText(LPOLESTR text) = 0;
    virtual HRESULT SetItemCount(int count, DWORD options) = 0;
};
inline constexpr DWORD RSI_DESCENDING = 0x1;

// What the component of an owner-data view (MMC_VIEW_OPTIONS_OWNERDATALIST) answers besides
// IComponent: its rows are indexes 0 .. count - 1 (IResultData::SetItemCount) that it names
// through GetDisplayInfo (nIndex), so the host never holds them.
struct IResultOwnerData : IUnknown {
    static constexpr GUID iid = MakeGuid("{9C2A6E51-3F7B-4D08-A1E4-6B58C0D2F937}");
    // The rows first .. last are about to be drawn.
    virtual HRESULT CacheHint(int first, int last) = 0;
    // The administrator asks for the order of column (options RSI_DESCENDING for the reverse
    // order); S_OK when the rows are now in that order.
    virtual HRESULT SortItems(int column, DWORD options, LPARAM userParam) = 0;
};

struct IHeaderCtrl : IUnknown {
    static constexpr GUID iid = MakeGuid("{C3C65830-2D23-495B-8258-262BCAC40F57}");
    virtual HRESULT InsertColumn(int column, LPCOLESTR title, int format, int width) = 0;
    virtual HRESULT DeleteColumn(int column) = 0;
    virtual HRESULT SetColumnText(int column, LPCOLESTR title) = 0;
    virtual HRESULT GetColumnText(int column, LPOLESTR* title) = 0;
    virtual HRESULT SetColumnWidth(int column, int width) = 0;
    virtual HRESULT GetColumnWidth(int column, int* width) = 0;
};

struct MMC_FILTERDATA {
    LPOLESTR pszText = nullptr;
    int cchTextMax = 0;
    long lValue = 0;
};

struct IHeaderCtrl2 : IHeaderCtrl {
    static constexpr GUID iid = MakeGuid("{C795C14E-7F95-43FD-A68C-A939684D1762}");
    virtual HRESULT SetChangeTimeOut(ULONG timeout) = 0;
    virtual HRESULT SetColumnFilter(UINT column, DWORD type, MMC_FILTERDATA* data) = 0;
    virtual HRESULT GetColumnFilter(UINT column, DWORD* type, MMC_FILTERDATA* data) = 0;
};

struct IConsoleVerb : IUnknown {
    static constexpr GUID iid = MakeGuid("{22F9E68E-97AD-4C22-A25A-632202669925}");
    virtual HRESULT GetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL* on) = 0;
    virtual HRESULT SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) = 0;
    virtual HRESULT SetDefaultVerb(MMC_CONSOLE_VERB verb) = 0;
    virtual HRESULT GetDefaultVerb(MMC_CONSOLE_VERB* verb) = 0;
};

struct IContextMenuCallback : IUnknown {
    static constexpr GUID iid = MakeGuid("{84C01D85-8EEA-413C-9F00-C628A2927894}");
    // E_INVALIDARG for an item at an insertion point the call does not allow.
    virtual HRESULT AddItem(CONTEXTMENUITEM* item) = 0;
};

struct IControlbar : IUnknown {
    static constexpr GUID iid = MakeGuid("{76D1C546-B9AA-460A-8ACE-34E615593FD0}");
    // A new control (an IToolbar for TOOLBAR) whose clicks go to extension's ControlbarNotify.
    virtual HRESULT Create(MMC_CONTROL_TYPE type, IExtendControlbar* extension, IUnknown** control) = 0;
    virtual HRESULT Attach(MMC_CONTROL_TYPE type, IUnknown* control) = 0;
    virtual HRESULT Detach(IUnknown* control) = 0;
};

struct IToolbar : IUnknown {
    static constexpr GUID iid = MakeGuid("{19E50553-F450-47D8-919E-9F7DB78ECC01}");
    // A strip of count pictures of width by height pixels; mask is the transparent colour.
    virtual HRESULT AddBitmap(int count, HBITMAP bitmap, int width, int height, COLORREF mask) = 0;
    virtual HRESULT AddButtons(int count, MMCBUTTON* buttons) = 0;
    virtual HRESULT InsertButton(int index, MMCBUTTON* button) = 0;
    virtual HRESULT DeleteButton(int index) = 0;
    virtual HRESULT GetButtonState(int command, MMC_BUTTON_STATE state, BOOL* on) = 0;
    virtual HRESULT SetButtonState(int command, MMC_BUTTON_STATE state, BOOL on) = 0;
};

struct IImageList : IUnknown {
    static constexpr GUID iid = MakeGuid("{40321162-E405-42DE-8B03-C327A437ED70}");
    // *icon is an image handle (32-pixel) placed at index.
    virtual HRESULT ImageListSetIcon(LONG_PTR* icon, long index) = 0;
    // *small and *large are image handles of PNG strips of 16- and 32-pixel tiles; the
    // tiles go to start, start + 1, …; mask becomes transparency.
    virtual HRESULT ImageListSetStrip(LONG_PTR* small, LONG_PTR* large, long start, COLORREF mask) = 0;
};

struct IMessageView : IUnknown {
    static constexpr GUID iid = MakeGuid("{D1A7B962-F848-4701-93FB-77F061E61BB8}");
    virtual HRESULT SetTitleText(LPCOLESTR title) = 0;
    virtual HRESULT SetBodyText(LPCOLESTR body) = 0;
    virtual HRESULT SetIcon(IconIdentifier icon) = 0;
    virtual HRESULT Clear() = 0;
};
// The view a component names in GetResultViewType (or GetResultViewType2, as an OCX) to get
// the message view; it finds the view with IConsole::QueryResultView.
inline constexpr GUID CLSID_MessageView = MakeGuid("{C7D4A1E2-5B36-4F0A-9E18-2D6C8B3F7A54}");
// The class text of the desktop console's message view, which snap-ins written for it name;
// it selects the same view.
inline constexpr GUID CLSID_DesktopMessageView = MakeGuid("{80F94176-FCCC-11D2-B991-00C04F8ECD78}");

struct IExtendPropertySheet : IUnknown {
    static constexpr GUID iid = MakeGuid("{7CDE0AF3-3A01-4F63-AE58-B00A13F01989}");
    // handle: for MMCPropertyChangeNotify, freed with MMCFreeNotifyHandle.
    virtual HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, LPDATAOBJECT dataObject) = 0;
    // S_OK when the item has pages.
    virtual HRESULT QueryPagesFor(LPDATAOBJECT dataObject) = 0;
};

struct IExtendContextMenu : IUnknown {
    static constexpr GUID iid = MakeGuid("{A0283C6B-0EAE-44E0-9DD6-511B2C2BB496}");
    // *insertionAllowed: CCM_INSERTIONALLOWED_* bits; the snap-in may clear some for the
    // extensions that follow.
    virtual HRESULT AddMenuItems(LPDATAOBJECT dataObject, IContextMenuCallback* callback, long* insertionAllowed) = 0;
    virtual HRESULT Command(long commandId, LPDATAOBJECT dataObject) = 0;
};

struct IExtendControlbar : IUnknown {
    static constexpr GUID iid = MakeGuid("{EB33AA27-7A02-4B33-B44C-25B1BF0A7B1F}");
    // The view's control bar (null when it goes).
    virtual HRESULT SetControlbar(IControlbar* controlbar) = 0;
    // MMCN_SELECT (arg: low word scope flag, high word select flag; param the data object)
    // and MMCN_BTN_CLICK (arg the data object, param the command).
    virtual HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) = 0;
};

struct IResultDataCompareEx : IUnknown {
    static constexpr GUID iid = MakeGuid("{F4DABA38-5CF0-4A48-981C-922DC1561737}");
    // *result < 0, 0 or > 0 as the first item sorts before, with or after the second.
    virtual HRESULT Compare(RDCOMPARE* compare, int* result) = 0;
};

struct ISnapinAbout : IUnknown {
    static constexpr GUID iid = MakeGuid("{BEADCF8A-3F3B-4995-9811-39EDDEE92FAC}");
    virtual HRESULT GetSnapinDescription(LPOLESTR* description) = 0;
    virtual HRESULT GetProvider(LPOLESTR* name) = 0;
    virtual HRESULT GetSnapinVersion(LPOLESTR* version) = 0;
    virtual HRESULT GetSnapinImage(HICON* icon) = 0;
    virtual HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) = 0;
};

struct ISnapinHelp : IUnknown {
    static constexpr GUID iid = MakeGuid("{48B3A6F2-7D83-4B86-97F2-8533E006B723}");
    // The snap-in's help: its folder of HTML topics.
    virtual HRESULT GetHelpTopic(LPOLESTR* topic) = 0;
};

struct ISnapinHelp2 : ISnapinHelp {
    static constexpr GUID iid = MakeGuid("{124270E1-2F3A-462C-89E6-1A21A9AAA324}");
    virtual HRESULT GetLinkedTopics(LPOLESTR* topics) = 0;
};

struct IDisplayHelp : IUnknown {
    static constexpr GUID iid = MakeGuid("{0B15A65B-B136-4192-AFCA-B8F0D2A6F6FD}");
    virtual HRESULT ShowTopic(LPOLESTR topic) = 0;
};

inline constexpr GUID IID_IDataObject = IDataObject::iid;
inline constexpr GUID IID_IComponentData = IComponentData::iid;
inline constexpr GUID IID_IComponentData2 = IComponentData2::iid;
inline constexpr GUID IID_IComponent = IComponent::iid;
inline constexpr GUID IID_IComponent2 = IComponent2::iid;
inline constexpr GUID IID_IConsole = IConsole::iid;
inline constexpr GUID IID_IConsole2 = IConsole2::iid;
inline constexpr GUID IID_IConsoleNameSpace = IConsoleNameSpace::iid;
inline constexpr GUID IID_IConsoleNameSpace2 = IConsoleNameSpace2::iid;
inline constexpr GUID IID_IResultData = IResultData::iid;
inline constexpr GUID IID_IResultOwnerData = IResultOwnerData::iid;
inline constexpr GUID IID_IHeaderCtrl = IHeaderCtrl::iid;
inline constexpr GUID IID_IHeaderCtrl2 = IHeaderCtrl2::iid;
inline constexpr GUID IID_IConsoleVerb = IConsoleVerb::iid;
inline constexpr GUID IID_IContextMenuCallback = IContextMenuCallback::iid;
inline constexpr GUID IID_IControlbar = IControlbar::iid;
inline constexpr GUID IID_IToolbar = IToolbar::iid;
inline constexpr GUID IID_IImageList = IImageList::iid;
inline constexpr GUID IID_IMessageView = IMessageView::iid;
inline constexpr GUID IID_IExtendPropertySheet = IExtendPropertySheet::iid;
inline constexpr GUID IID_IExtendContextMenu = IExtendContextMenu::iid;
inline constexpr GUID IID_IExtendControlbar = IExtendControlbar::iid;
inline constexpr GUID IID_IResultDataCompareEx = IResultDataCompareEx::iid;
inline constexpr GUID IID_ISnapinAbout = ISnapinAbout::iid;
inline constexpr GUID IID_ISnapinHelp = ISnapinHelp::iid;
inline constexpr GUID IID_ISnapinHelp2 = ISnapinHelp2::iid;
inline constexpr GUID IID_IDisplayHelp = IDisplayHelp::iid;

// The category every snap-in class belongs to.
inline constexpr GUID CATID_KelvoConsoleSnapins = MakeGuid("{481900BB-3087-41CF-8D8F-0DAAB7CEA906}");

} // namespace Platform::Ui
