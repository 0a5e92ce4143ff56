/*
 * Supplies the behaviour the console nodes share: host notifications become virtual handler calls,
 * and requests for scope, result, menu and toolbar data are answered from the node's stored items
 * and its class's resource ids. Every node is entered in a set of live nodes for its lifetime, and
 * cookies coming back from the host are checked against that set before they are used. The console
 * pointer is refreshed by notifications, and the namespace and result interfaces are queried from
 * it on demand. Open property pages are tracked per node, told of changes through the event loop
 * and told directly when the node is destroyed.
 */
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/PropertySheet.h"
#include "Components/Common/Module/HelpTopics.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"

#include <QMetaObject>

#include <set>

namespace KELvo::ScenarioEditor {

using Platform::E_FAIL;
using Platform::E_NOTIMPL;
using Platform::E_POINTER;
using Platform::E_UNEXPECTED;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// A function-local static is built on first use, so it exists before the first node's constructor
// needs it. It has no lock and relies on nodes being created, destroyed and looked up on one
// thread.
std::set<const CEditorNode*>& LiveNodes()
{
    static std::set<const CEditorNode*> nodes;
    return nodes;
}

constexpr unsigned kErrorLookupDialog = 239;

} // namespace

CEditorNode::CEditorNode(const NodeClass& nodeClass) : class_(nodeClass) { LiveNodes().insert(this); }

CEditorNode::~CEditorNode()
{
    // Leaving the set comes first, so a cookie for this node no longer resolves while the pages
    // are being told. Slots of closed pages are null and fail the cast, as do pages that do not
    // implement INodePage.
    LiveNodes().erase(this);
    // Open pages let go of the node at once: they must not reach it once it is gone; each
    // closes its sheet later, on its own turn of the event loop.
    for (const auto& page : pages_)
        if (auto* target = dynamic_cast<INodePage*>(page.data())) target->OnNodeGone();
}

// The cookie is only compared, never dereferenced, until it is known to be live. A stale cookie
// gives null, and so does 0, since no node has that address.
CEditorNode* CEditorNode::Live(MMC_COOKIE cookie)
{
    auto* node = reinterpret_cast<CEditorNode*>(cookie);
    return LiveNodes().count(node) ? node : nullptr;
}

HRESULT CEditorNode::Notify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IComponentData* data,
                            IComponent* component, DATA_OBJECT_TYPES)
{
    // The component data is preferred when both are given. With neither, or when the query fails,
    // the console from an earlier call stays. This runs before the dispatch so that handlers work
    // with the console the event came from.
    Platform::IUnknown* from = data ? static_cast<Platform::IUnknown*>(data) : component;
    if (from) {
        ComPtr<IConsole2> console;
        if (SUCCEEDED(from->QueryInterface(IID_IConsole2, console.PutVoid()))) console_ = console;
    }
    // The meaning of arg and param depends on the event: for expand and show, arg is a flag and
    // param the scope item. An event without a case gives E_NOTIMPL, so the host can apply its
    // default handling.
    switch (event) {
    case MMCN_ADD_IMAGES: return OnAddImages(reinterpret_cast<IImageList*>(arg), static_cast<HSCOPEITEM>(param));
    case MMCN_COLUMN_CLICK: return OnColumnClick(arg, param);
    case MMCN_DBLCLICK: return OnDblClick(arg, param);
    case MMCN_DELETE: return OnDelete(arg, param);
    case MMCN_EXPAND: return OnExpand(arg != 0, static_cast<HSCOPEITEM>(param));
    case MMCN_PROPERTY_CHANGE: return OnPropertyChange(arg != 0, param);
    case MMCN_REFRESH: return OnRefresh(arg, param);
    case MMCN_RENAME: return OnRename(arg, param);
    case MMCN_SELECT: return OnSelect(arg, param);
    case MMCN_SHOW: return OnShow(arg != 0, static_cast<HSCOPEITEM>(param));
    case MMCN_VIEW_CHANGE: return OnViewChange(arg, param);
    case MMCN_CONTEXTHELP: return OnContextHelp();
    case MMCN_INITOCX: return OnInitOCX(arg, param);
    case MMCN_PRELOAD: return OnPreload(arg, param);
    case MMCN_COLUMNS_CHANGED: return OnColumnsChanged(arg, param);
    default: return E_NOTIMPL;
    }
}

// Only the fields named in the mask are written. The name is not copied: the pointer leads into
// displayName_ and is good only until the name changes or the node goes.
HRESULT CEditorNode::GetScopePaneInfo(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (item->mask & SDI_STR) item->displayname = const_cast<LPOLESTR>(displayName_.c_str());
    if (item->mask & SDI_IMAGE) item->nImage = scope_.nImage;
    if (item->mask & SDI_OPENIMAGE) item->nOpenImage = scope_.nOpenImage;
    if (item->mask & SDI_STATE) item->nState = scope_.nState;
    if (item->mask & SDI_PARAM) item->lParam = scope_.lParam;
    if (item->mask & SDI_CHILDREN) item->cChildren = GetChildCount();
    return S_OK;
}

// A null view type with S_FALSE asks the console for its standard list view.
HRESULT CEditorNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (viewType) *viewType = nullptr;
    if (options) *options = MMC_VIEW_OPTIONS_NONE;
    return S_FALSE;
}

HRESULT CEditorNode::GetResultPaneInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (item->mask & RDI_STR) {
        // The text stays valid until the next request: the host copies it at once.
        columnText_ = GetColumnText(item->nCol);
        item->str = const_cast<LPOLESTR>(columnText_.c_str());
    }
    // The host also lists scope items in the result pane; for those bScopeItem is set and the
    // image and parameter come from the scope item. The index exists only for true result items.
    if (item->mask & RDI_IMAGE) item->nImage = item->bScopeItem ? scope_.nImage : result_.nImage;
    if (item->mask & RDI_PARAM) item->lParam = item->bScopeItem ? scope_.lParam : result_.lParam;
    if ((item->mask & RDI_INDEX) && !item->bScopeItem) item->nIndex = result_.nIndex;
    return S_OK;
}

HRESULT CEditorNode::AddMenuItems(IContextMenuCallback* callback, long* allowed, DATA_OBJECT_TYPES)
{
    if (!callback || !allowed) return E_POINTER;
    static constexpr long kAllowed[] = {CCM_INSERTIONALLOWED_TOP, CCM_INSERTIONALLOWED_NEW, CCM_INSERTIONALLOWED_TASK,
                                        CCM_INSERTIONALLOWED_VIEW};
    static constexpr long kPoints[] = {CCM_INSERTIONPOINTID_PRIMARY_TOP, CCM_INSERTIONPOINTID_PRIMARY_NEW,
                                       CCM_INSERTIONPOINTID_PRIMARY_TASK, CCM_INSERTIONPOINTID_PRIMARY_VIEW};
    const MenuResource menu = LoadMenuResource(class_.menu);
    // A popup's position in the menu resource decides where its entries go: 0 is top, 1 new, 2
    // task and 3 view. Further popups are ignored, and a popup whose bit the host left out of
    // allowed is skipped whole.
    for (std::size_t popup = 0; popup < menu.size() && popup < 4; ++popup) {
        if (!(*allowed & kAllowed[popup])) continue;
        for (const MenuItem& entry : menu[popup]) {
            if (entry.command == 0) continue;
            std::u16string text = UiText16(entry.text).substr(0, 128);
            long state = entry.state;
            // A derived node may change the text or state here; emptying the text leaves the entry
            // out of the menu.
            UpdateMenuState(entry.command, text, state);
            if (text.empty()) continue;
            // The status bar text is the string resource whose id equals the command id. Both
            // strings are locals that must outlive the AddItem call, because the item holds only
            // pointers to them.
            std::u16string status = UiText16(static_cast<unsigned>(entry.command)).substr(0, 256);
            CONTEXTMENUITEM item;
            item.strName = text.data();
            item.strStatusBarText = status.data();
            item.lCommandID = entry.command;
            item.lInsertionPointID = kPoints[popup];
            item.fFlags = state;
            if (const HRESULT hr = callback->AddItem(&item); FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CEditorNode::Command(long, DATA_OBJECT_TYPES) { return S_OK; }

HRESULT CEditorNode::CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, DATA_OBJECT_TYPES) { return E_NOTIMPL; }

HRESULT CEditorNode::QueryPagesFor(DATA_OBJECT_TYPES) { return E_NOTIMPL; }

HRESULT CEditorNode::SetControlbar(IExtendControlbar* extension, ComponentToolbars& toolbars)
{
    if (!class_.toolbar || !toolbars.controlbar) return S_OK;
    // Toolbars are cached by resource id, so nodes with the same toolbar id share one and a
    // repeated call ends here.
    if (toolbars.toolbars.count(class_.toolbar)) return S_OK;
    const ToolbarResource resource = LoadToolbarResource(class_.toolbar);
    const QImage strip = Picture(class_.toolbar);
    if (resource.buttons.empty() || strip.isNull()) return E_FAIL;
    std::vector<std::u16string> tooltips;
    // The reserve is required, not just faster: each button keeps a pointer into its tooltip
    // string, and short strings are stored inside the string object, so a reallocation would leave
    // those pointers dangling. The button count is an upper bound, as separators add no tooltip.
    tooltips.reserve(resource.buttons.size());
    std::vector<MMCBUTTON> buttons;
    std::u16string empty;
    // Counts pictures rather than buttons, since separators have none in the strip. Commands {a,
    // 0, b} give a picture 0 and b picture 1, and the final 2 is the number of pictures passed to
    // AddBitmap.
    int picture = 0;
    for (const int command : resource.buttons) {
        MMCBUTTON button;
        if (command == 0) {
            button.fsType = TBSTYLE_SEP;
        } else {
            tooltips.push_back(UiText16(static_cast<unsigned>(command)).substr(0, 512));
            button.nBitmap = picture++;
            button.idCommand = command;
            button.fsState = TBSTATE_ENABLED;
            button.fsType = TBSTYLE_BUTTON;
            button.lpButtonText = empty.data();
            button.lpTooltipText = tooltips.back().data();
        }
        buttons.push_back(button);
    }
    ComPtr<Platform::IUnknown> control;
    if (const HRESULT hr = toolbars.controlbar->Create(TOOLBAR, extension, control.Put()); FAILED(hr)) return hr;
    ComPtr<IToolbar> toolbar;
    if (const HRESULT hr = control->QueryInterface(IID_IToolbar, toolbar.PutVoid()); FAILED(hr)) return hr;
    // Owns the image handle until the function returns, so it stays valid throughout AddBitmap.
    COwnedImage bitmap(strip);
    if (const HRESULT hr = toolbar->AddBitmap(picture, bitmap.Handle(), resource.width, resource.height, 0x00C0C0C0);
        FAILED(hr))
        return hr;
    if (const HRESULT hr = toolbar->AddButtons(static_cast<int>(buttons.size()), buttons.data()); FAILED(hr)) return hr;
    // Stored only after every step succeeded; after a failure nothing is cached and the next
    // notification tries again.
    toolbars.toolbars[class_.toolbar] = toolbar;
    return S_OK;
}

HRESULT CEditorNode::ControlbarNotify(IExtendControlbar* extension, ComponentToolbars& toolbars,
                                      MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    // The result is not needed here: if no toolbar could be made, the lookup below finds none and
    // the selection ends with S_OK.
    SetControlbar(extension, toolbars);
    if (event == MMCN_SELECT) {
        // The high word tells selection from deselection and the low word is not used: 0x00010001
        // gives 1, selecting, while 0x00000001 gives 0, deselecting.
        const bool selecting = ((arg >> 16) & 0xFFFF) != 0;
        const auto found = toolbars.toolbars.find(class_.toolbar);
        if (!class_.toolbar || found == toolbars.toolbars.end()) return S_OK;
        if (selecting && toolbars.controlbar) toolbars.controlbar->Attach(TOOLBAR, found->second.Get());
        // Resets the buttons on every selection change: enabled exactly while the node is
        // selected, with the other states cleared. Deselecting disables the buttons but leaves the
        // toolbar attached.
        for (const int command : LoadToolbarResource(class_.toolbar).buttons) {
            if (!command) continue;
            IToolbar* toolbar = found->second.Get();
            toolbar->SetButtonState(command, ENABLED, selecting);
            for (MMC_BUTTON_STATE state : {CHECKED, HIDDEN, INDETERMINATE, BUTTONPRESSED})
                toolbar->SetButtonState(command, state, 0);
        }
        return S_OK;
    }
    // A click carries the command id in param and runs through the same Command method as the
    // menu, as a scope item command.
    if (event == MMCN_BTN_CLICK) return Command(static_cast<long>(param), CCT_SCOPE);
    return E_UNEXPECTED;
}

// Gives out the node's own structure, not a copy: what the caller writes changes the node, and the
// pointer ends with it.
HRESULT CEditorNode::GetScopeData(SCOPEDATAITEM** item)
{
    if (!item) return E_FAIL;
    *item = &scope_;
    return S_OK;
}

HRESULT CEditorNode::GetResultData(RESULTDATAITEM** item)
{
    if (!item) return E_FAIL;
    *item = &result_;
    return S_OK;
}

HRESULT CEditorNode::GetDataObject(IDataObject** out, DATA_OBJECT_TYPES type)
{
    if (!out) return E_POINTER;
    DataObjectContent content;
    // The node's address is the cookie that NodeOfDataObject later resolves through Live. Detach
    // passes the new object's reference to the caller, who must release it.
    content.cookie = reinterpret_cast<MMC_COOKIE>(this);
    content.type = type;
    content.nodeType = class_.nodeType;
    content.displayName = displayName_;
    content.snapinClass = CLSID_ScenarioEditor;
    *out = MakeDataObject(std::move(content)).Detach();
    return S_OK;
}

std::u16string CEditorNode::GetColumnText(int column) { return column == 0 ? displayName_ : std::u16string(); }

void CEditorNode::UpdateMenuState(long, std::u16string&, long&) {}

HRESULT CEditorNode::OnContextHelp()
{
    const std::u16string path = HelpPath(GetHelpTopic(), 0);
    ComPtr<IDisplayHelp> help;
    if (console_ && SUCCEEDED(console_->QueryInterface(IID_IDisplayHelp, help.PutVoid())) && help)
        help->ShowTopic(const_cast<LPOLESTR>(path.c_str()));
    return S_OK;
}

// Bit 1 of flags_ means shown, and bit 2, kept by OnSelect, means selected. Each handler touches
// only its own bit, so flags 3 becomes 2 when a selected node is hidden.
HRESULT CEditorNode::OnShow(bool show, HSCOPEITEM)
{
    if (show) {
        flags_ |= 1;
        if (console_) console_->SetStatusText(displayName_.data());
    } else {
        flags_ &= ~DWORD{1};
    }
    return S_OK;
}

HRESULT CEditorNode::OnSelect(LPARAM arg, LPARAM)
{
    if ((arg >> 16) & 0xFFFF)
        flags_ |= 2;
    else
        flags_ &= ~DWORD{2};
    return S_OK;
}

HRESULT CEditorNode::InsertScopeChild(CEditorNode* child, HSCOPEITEM parent, DWORD mask)
{
    if (!child) return Platform::E_INVALIDARG;
    SCOPEDATAITEM item;
    item.mask = mask;
    child->GetScopePaneInfo(&item);
    // Replaces the pointer GetScopePaneInfo may have set, so the console asks for the name
    // whenever it draws the item and keeps no pointer into the child's string.
    item.displayname = MMC_CALLBACK;
    item.relativeID = parent ? parent : scope_.ID;
    const ComPtr<IConsoleNameSpace2> nameSpace = NameSpace();
    if (!nameSpace) return E_UNEXPECTED;
    // Lets the parent put in its existing children first, so the new item is added to an already
    // filled level.
    nameSpace->Expand(item.relativeID);
    const HRESULT hr = nameSpace->InsertItem(&item);
    // Other code takes a nonzero handle as the sign that a node is in the console, so it is set
    // only after a successful insertion.
    if (SUCCEEDED(hr)) child->scope_.ID = item.ID;
    return hr;
}

HRESULT CEditorNode::SelectSelf()
{
    if (console_) console_->SelectScopeItem(scope_.ID);
    return S_OK;
}

// Gives null when there is no console or it lacks the interface; callers must test the result.
ComPtr<IConsoleNameSpace2> CEditorNode::NameSpace() const
{
    ComPtr<IConsoleNameSpace2> nameSpace;
    if (console_) console_->QueryInterface(IID_IConsoleNameSpace2, nameSpace.PutVoid());
    return nameSpace;
}

ComPtr<IResultData> CEditorNode::ResultData() const
{
    ComPtr<IResultData> result;
    if (console_) console_->QueryInterface(IID_IResultData, result.PutVoid());
    return result;
}

void CEditorNode::RegisterPage(CPropertyPage* page)
{
    // A slot empties itself when its page is destroyed and is reused here, so the list does not
    // grow with every sheet opened. With pages A and B, closing A and opening C puts C in slot 0.
    for (auto& slot : pages_)
        if (!slot) {
            slot = page;
            return;
        }
    pages_.emplace_back(page);
}

// The slot is cleared rather than erased, so a loop over pages_ that is running when a page
// unregisters stays valid.
void CEditorNode::UnregisterPage(CPropertyPage* page)
{
    for (auto& slot : pages_)
        if (slot == page) slot = nullptr;
}

void CEditorNode::BroadcastToPages(LPARAM first, LPARAM second)
{
    for (const auto& page : pages_) {
        if (!page) continue;
        QPointer<CPropertyPage> guarded = page;
        // Queued, so pages react on a later turn of the event loop and not inside the caller. Qt
        // drops the call if the page is destroyed first. The two arguments travel as plain values,
        // so anything they refer to must still exist by then.
        QMetaObject::invokeMethod(
            page.data(),
            [guarded, first, second] {
                if (auto* target = dynamic_cast<INodePage*>(guarded.data())) target->OnNodeChanged(first, second);
            },
            Qt::QueuedConnection);
    }
}

HRESULT CEditorNode::AddNodeStrips(IImageList* images)
{
    if (!images) return E_POINTER;
    const QImage small = Picture(IDB_NODES_SMALL);
    if (small.isNull()) return E_FAIL;
    const QImage large = Picture(IDB_NODES_LARGE);
    if (large.isNull()) return E_FAIL;
    COwnedImage smallHandle(small), largeHandle(large);
    // The strip call takes the addresses of the handles, hence the local variables; the owners
    // above keep the images until it returns. The strip starts at index 0, so an nImage of 6 is
    // its seventh picture.
    LONG_PTR smallId = smallHandle.Handle(), largeId = largeHandle.Handle();
    return images->ImageListSetStrip(&smallId, &largeId, 0, 0x0000FF00);
}

HRESULT NodeOfDataObject(IDataObject* dataObject, CEditorNode* root, CEditorNode** node, DATA_OBJECT_TYPES* type)
{
    if (!dataObject || !node) return E_POINTER;
    const auto special = reinterpret_cast<std::intptr_t>(dataObject);
    // The console passes small negative numbers in place of a data object for some special views.
    // They are not pointers, so they must be sorted out before the first call through dataObject;
    // -1, for example, ends here with E_NOTIMPL.
    if (special >= -10 && special <= 0) return E_NOTIMPL;
    Platform::CLSID snapin{};
    // Objects of other snap-ins are turned away before their cookie is read, as it would mean
    // nothing here.
    if (FAILED(dataObject->GetSnapinClassId(&snapin)) || snapin != CLSID_ScenarioEditor) return E_UNEXPECTED;
    MMC_COOKIE cookie = 0;
    DATA_OBJECT_TYPES kind = CCT_UNINITIALIZED;
    if (!ItemOf(dataObject, &cookie, &kind)) return E_UNEXPECTED;
    // Cookie 0 stands for the static root, which the caller supplies; any other cookie must belong
    // to a live node. The outputs are written only on success.
    CEditorNode* found = cookie == 0 ? root : CEditorNode::Live(cookie);
    if (!found) return E_UNEXPECTED;
    *node = found;
    if (type) *type = kind;
    return S_OK;
}

// The id picks between two topics, while control goes only into the trace. The help prompter is
// made just for that trace; showing the topic is left to the caller.
std::u16string HelpPath(unsigned id, unsigned control)
{
    const char16_t* topic = id == kErrorLookupDialog ? u"Standard_system_auto_attendants.htm"
                                                     : u"Call_processing_scenarios_structure.htm";
    const std::u16string path = HelpFolder() + u"/" + topic;
    ConsoleUi::CHelpPrompter help(nullptr, QString());
    TraceHelpRequest(help, path, u".\\..\\..\\Help\\Reference\\ScenarioEditorHelp", static_cast<int>(id),
                     static_cast<int>(control));
    return path;
}

} // namespace KELvo::ScenarioEditor
