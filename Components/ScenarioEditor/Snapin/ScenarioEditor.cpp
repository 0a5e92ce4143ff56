/*
 * Receives the console's calls on the snap-in and passes each to a node of the scenario tree. A
 * cookie is either 0 for the root or a node that CEditorNode::Live must still recognise; a data
 * object is resolved by ForNode, which hands the node and its place in the console to a small
 * lambda. The component data owns the root and the saved scenario kind, while a component adds the
 * state of one view: its consoles, toolbars and last selected node. A component needs SetData
 * before it can reach the tree, and CreateComponent makes that call before handing the component
 * out. The about object stands apart and serves only texts and pictures.
 */
#include "Components/ScenarioEditor/Snapin/ScenarioEditor.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Snapin/ActionNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Console/DataObject.h"

#include <QFileInfo>

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::E_FAIL;
using Platform::E_NOTIMPL;
using Platform::E_POINTER;
using Platform::E_UNEXPECTED;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

namespace {

// Not owned. The module sets it at the end of its Init and clears it first in its Term, so it is
// null outside that span.
Platform::ComModule* g_module = nullptr;

// Null when no module is set; the object then simply lives without a lock.
std::unique_ptr<Platform::ServerLock> LockModule()
{
    return g_module ? std::make_unique<Platform::ServerLock>(*g_module) : nullptr;
}

// A COLORREF is laid out as 0x00BBGGRR, so this is pure green; pixels of that colour are drawn
// transparent.
constexpr COLORREF kMaskGreen = 0x0000FF00;
// The name under which Save writes the scenario kind and Load looks for it. Changing it would make
// existing console documents fall back to the system kind.
constexpr char16_t kTypeEntry[] = u"Type";

// A resource string for an out argument: at most 255 characters, as a 256-character
// buffer holds them.
HRESULT TaskText(unsigned id, LPOLESTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string text = UiText16(id);
    // An empty text counts as a missing resource and fails, so the caller gets no blank string for
    // a success.
    if (text.empty()) return E_FAIL;
    // Leaves room for the terminator: a text of 300 characters keeps its first 255.
    if (text.size() > 255) text.resize(255);
    *out = CoTaskMemText(text);
    // The string is task memory, which passes to the caller to free.
    return *out ? S_OK : Platform::E_OUTOFMEMORY;
}

// The node and type behind a data object, or the failure to give.
template <class F>
HRESULT ForNode(CScenariosRootNode* root, IDataObject* dataObject, F&& ask)
{
    CEditorNode* node = nullptr;
    DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
    // On failure the callback is not run, so it may use its node without testing it.
    if (const HRESULT hr = NodeOfDataObject(dataObject, root, &node, &type); FAILED(hr)) return hr;
    return ask(node, type);
}

// Both objects answer a query for IConsole2 with the console they hold, so that a node
// notified through either reaches the console of its view.
HRESULT HandOutConsole(IConsole2* console, Platform::REFIID riid, void** ppv)
{
    if (riid == IID_IConsole2 && console) {
        *ppv = console;
        // A pointer handed out through a COM query carries a reference of its own, which the
        // caller releases.
        console->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

} // namespace

void SetEditorModule(Platform::ComModule* module) { g_module = module; }

// ---- Component data ----------------------------------------------------------------------

CScenarioEditor::CScenarioEditor() : lock_(LockModule()), root_(std::make_unique<CScenariosRootNode>()) {}

// Defined here because unique_ptr must see the complete CScenariosRootNode to delete it; the
// header only declares that class.
CScenarioEditor::~CScenarioEditor() = default;

// The console pointer exists only between Initialize and Destroy; outside that span a query for
// IConsole2 ends in E_NOINTERFACE.
HRESULT CScenarioEditor::QueryMore(Platform::REFIID riid, void** ppv) { return HandOutConsole(console2_.Get(), riid, ppv); }

// IConsole and the scope image list are required and their absence fails the call. IConsole2 and
// the pictures are optional: without them the snap-in still loads.
HRESULT CScenarioEditor::Initialize(Platform::IUnknown* console)
{
    if (!console) return E_POINTER;
    if (const HRESULT hr = console->QueryInterface(IID_IConsole, console_.PutVoid()); FAILED(hr)) return hr;
    // The result is ignored on purpose: console2_ stays null on a console without this interface,
    // and its users test for that.
    console->QueryInterface(IID_IConsole2, console2_.PutVoid());
    root_->SetConsole(console2_.Get());
    ComPtr<IImageList> images;
    if (console_->QueryScopeImageList(images.Put()) != S_OK || !images) return E_UNEXPECTED;
    const QImage small = Picture(IDB_NODES_SMALL), large = Picture(IDB_NODES_LARGE);
    if (!small.isNull() && !large.isNull()) {
        // These objects own the bitmaps, so they have to live until ImageListSetStrip has
        // returned.
        COwnedImage smallHandle(small), largeHandle(large);
        LONG_PTR smallId = smallHandle.Handle(), largeId = largeHandle.Handle();
        // The strip starts at index 0, so an item with nImage 1, as CScenarioNode sets it, shows
        // the second picture of the strip.
        images->ImageListSetStrip(&smallId, &largeId, 0, kMaskGreen);
    }
    return S_OK;
}

HRESULT CScenarioEditor::CreateComponent(IComponent** component)
{
    if (!component) return E_POINTER;
    *component = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CScenarioEditorComponent> made = CScenarioEditorComponent::Make();
        // Must come before the component is handed out: without its data, the component answers
        // most calls with E_UNEXPECTED.
        made->SetData(this);
        *component = made.Detach();
        return S_OK;
    }, Platform::E_OUTOFMEMORY);
}

// The node gets this object as the component data and null for the component; the component's own
// Notify passes them the other way round, which tells the node where the event came from.
HRESULT CScenarioEditor::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    if (!dataObject) {
        // A property change arrives without a data object and carries the node in param. The sheet
        // may outlast its node, so Live checks it first. E_NOTIMPL is returned even when the node
        // was notified.
        if (event == MMCN_PROPERTY_CHANGE)
            if (CEditorNode* node = CEditorNode::Live(param))
                node->Notify(event, arg, param, this, nullptr, CCT_SCOPE);
        return E_NOTIMPL;
    }
    return ForNode(root_.get(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) {
        return node->Notify(event, arg, param, this, nullptr, type);
    });
}

HRESULT CScenarioEditor::Destroy()
{
    return Platform::ComBoundary([&] {
        // Every scenario is saved as the console closes, without asking: the console shows
        // a failure.
        ReleaseSheetHandles(root_.get());
        // Saves only when the root has reached kReady and holds at least one scenario; otherwise
        // there is nothing loaded to write back.
        if (root_->GetState() == CScenariosRootNode::kReady && !root_->Scenarios().empty()) CheckComResult(root_->SaveAll(false));
        // The console holds the snap-in and the snap-in holds the console; dropping both pointers
        // here breaks that cycle.
        console2_ = nullptr;
        console_ = nullptr;
        return S_OK;
    });
}

HRESULT CScenarioEditor::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Cookie 0 is the static root, which the console knows without a cookie of ours. Any other
    // value has to be a live node, and a stale one gives E_UNEXPECTED instead of being
    // dereferenced.
    CEditorNode* node = cookie == 0 ? root_.get() : CEditorNode::Live(cookie);
    return node ? node->GetDataObject(out, type) : E_UNEXPECTED;
}

// Called for items whose text was set to MMC_CALLBACK, as CScenarioNode does, so names are fetched
// from the node when drawn and not stored in the console.
HRESULT CScenarioEditor::GetDisplayInfo(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    CEditorNode* node = item->lParam == 0 ? root_.get() : CEditorNode::Live(item->lParam);
    return node ? node->GetScopePaneInfo(item) : E_UNEXPECTED;
}

HRESULT CScenarioEditor::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject)
{
    return ForNode(root_.get(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) {
        return node->CreatePropertyPages(provider, handle, type);
    });
}

HRESULT CScenarioEditor::QueryPagesFor(IDataObject* dataObject)
{
    return ForNode(root_.get(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) { return node->QueryPagesFor(type); });
}

HRESULT CScenarioEditor::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed)
{
    return ForNode(root_.get(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) {
        return node->AddMenuItems(callback, allowed, type);
    });
}

HRESULT CScenarioEditor::Command(long command, IDataObject* dataObject)
{
    return ForNode(root_.get(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) {
        // A node that has no console yet borrows this one before its command runs; a node that
        // already has one keeps it.
        if (console2_ && !node->Console()) node->SetConsole(console2_.Get());
        return node->Command(command, type);
    });
}

HRESULT CScenarioEditor::GetHelpTopic(LPOLESTR* topic)
{
    if (!topic) return E_POINTER;
    namespace Log = Platform::EventLog;
    // Built from the module's own folder, not the working directory: a module at
    // /opt/app/editor.so gives /opt/app/KelvoCallCenterServer.
    const QString folder = QFileInfo(QString::fromStdString(Log::ModulePath(Log::ThisModule()))).absolutePath();
    *topic = CoTaskMemText((folder + QStringLiteral("/KelvoCallCenterServer")).toStdU16String());
    return *topic ? S_OK : Platform::E_OUTOFMEMORY;
}

HRESULT CScenarioEditor::GetLinkedTopics(LPOLESTR* topics)
{
    if (topics) *topics = nullptr;
    // Success with nothing to give: there are no linked topics, and the out pointer is null.
    return S_FALSE;
}

HRESULT CScenarioEditor::GetClassID(Platform::CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ScenarioEditor;
    return S_OK;
}

// The base reads the stored entries first, since GetValue looks the kind up among them. The root
// gets a kind even when reading failed, and the reading result is what the caller sees.
HRESULT CScenarioEditor::Load(Platform::IStream* stream)
{
    const HRESULT hr = CPersistStreamImpl::Load(stream);
    Variant type;
    std::u16string kind;
    if (GetValue(Bstr(kTypeEntry), &type)) {
        Variant text;
        // The entry is converted to a string whatever type it was stored as; a value that can't be
        // converted leaves kind empty.
        if (SUCCEEDED(Platform::ChangeType(text, type, Platform::VT_BSTR))) kind = std::u16string(text.Str().View());
    }
    // A missing, unconvertible or empty entry means the system kind.
    root_->SetKind(kind.empty() ? std::u16string(kSystemKind) : kind);
    return hr;
}

HRESULT CScenarioEditor::Save(Platform::IStream* stream, Platform::BOOL clearDirty)
{
    // Set before the base call, which writes the entries to the stream; set afterwards, the kind
    // would miss this save.
    SetValue(Bstr(kTypeEntry), Variant(Bstr(root_->Kind())));
    return CPersistStreamImpl::Save(stream, clearDirty);
}

// A fixed upper bound of 0x100000, or 1,048,576 bytes, not computed from the entries.
HRESULT CScenarioEditor::GetSizeMax(std::uint64_t* size)
{
    if (!size) return E_POINTER;
    *size = 0x100000;
    return S_OK;
}

// ---- Component ---------------------------------------------------------------------------

CScenarioEditorComponent::CScenarioEditorComponent() : lock_(LockModule()) {}

CScenarioEditorComponent::~CScenarioEditorComponent() = default;

HRESULT CScenarioEditorComponent::QueryMore(Platform::REFIID riid, void** ppv)
{
    return HandOutConsole(console2_.Get(), riid, ppv);
}

// Null until SetData has been called.
CEditorNode* CScenarioEditorComponent::RootNode() const { return data_ ? data_->Root() : nullptr; }

CEditorNode* CScenarioEditorComponent::NodeOfCookie(MMC_COOKIE cookie) const
{
    return cookie == 0 ? RootNode() : CEditorNode::Live(cookie);
}

// Here the header control is required, unlike IConsole2: a view without it fails to initialise.
HRESULT CScenarioEditorComponent::Initialize(IConsole* console)
{
    if (!console) return E_POINTER;
    console_ = ComPtr<IConsole>(console);
    console->QueryInterface(IID_IConsole2, console2_.PutVoid());
    ComPtr<IHeaderCtrl> header;
    if (const HRESULT hr = console->QueryInterface(IID_IHeaderCtrl, header.PutVoid()); FAILED(hr)) return hr;
    if (const HRESULT hr = console->SetHeader(header.Get()); FAILED(hr)) return hr;
    // Replaces the console the root got from the component data, so with several views the root
    // uses that of the view initialised last.
    if (data_ && console2_) data_->Root()->SetConsole(console2_.Get());
    return S_OK;
}

HRESULT CScenarioEditorComponent::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    if (!dataObject) {
        if (event == MMCN_PROPERTY_CHANGE)
            if (CEditorNode* node = CEditorNode::Live(param)) node->Notify(event, arg, param, nullptr, this, CCT_RESULT);
        return E_NOTIMPL;
    }
    // Tested only now because the branch above finds its node through Live and needs no data.
    if (!data_) return E_UNEXPECTED;
    return ForNode(data_->Root(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) {
        return node->Notify(event, arg, param, nullptr, this, type);
    });
}

// Works from the outside in: toolbars are detached while the control bar is still held, and the
// header is cleared while the console is still held. Releasing either pointer earlier would leave
// nothing to make those calls on.
HRESULT CScenarioEditorComponent::Destroy(MMC_COOKIE)
{
    if (toolbars_.controlbar)
        for (auto& [id, toolbar] : toolbars_.toolbars) toolbars_.controlbar->Detach(toolbar.Get());
    toolbars_.toolbars.clear();
    toolbars_.controlbar = nullptr;
    if (console_) console_->SetHeader(nullptr);
    console2_ = nullptr;
    console_ = nullptr;
    lastSelected_ = nullptr;
    return S_OK;
}

HRESULT CScenarioEditorComponent::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // The root has no row in a result pane, and a multiple selection has no single node to answer
    // for it.
    if (cookie == 0 || cookie == MMC_MULTI_SELECT_COOKIE) return E_UNEXPECTED;
    CEditorNode* node = CEditorNode::Live(cookie);
    return node ? node->GetDataObject(out, type) : E_UNEXPECTED;
}

HRESULT CScenarioEditorComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options)
{
    CEditorNode* node = NodeOfCookie(cookie);
    return node ? node->GetResultViewType(viewType, options) : E_UNEXPECTED;
}

HRESULT CScenarioEditorComponent::GetDisplayInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    CEditorNode* node = CEditorNode::Live(item->lParam);
    return node ? node->GetResultPaneInfo(item) : E_UNEXPECTED;
}

HRESULT CScenarioEditorComponent::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle,
                                                      IDataObject* dataObject)
{
    // Forwarded whole, since pages don't depend on the view. Command below does its own routing
    // because it may give the node this view's console.
    return data_ ? data_->CreatePropertyPages(provider, handle, dataObject) : E_UNEXPECTED;
}

HRESULT CScenarioEditorComponent::QueryPagesFor(IDataObject* dataObject)
{
    return data_ ? data_->QueryPagesFor(dataObject) : E_UNEXPECTED;
}

HRESULT CScenarioEditorComponent::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed)
{
    return data_ ? data_->AddMenuItems(dataObject, callback, allowed) : E_UNEXPECTED;
}

HRESULT CScenarioEditorComponent::Command(long command, IDataObject* dataObject)
{
    if (!data_) return E_UNEXPECTED;
    return ForNode(data_->Root(), dataObject, [&](CEditorNode* node, DATA_OBJECT_TYPES type) {
        if (console2_ && !node->Console()) node->SetConsole(console2_.Get());
        return node->Command(command, type);
    });
}

// Toolbars are tied to the control bar they were made for, so a different bar, or null, detaches
// and drops them all. The same bar again leaves them as they are.
HRESULT CScenarioEditorComponent::SetControlbar(IControlbar* controlbar)
{
    if (toolbars_.controlbar && toolbars_.controlbar.Get() != controlbar) {
        for (auto& [id, toolbar] : toolbars_.toolbars) toolbars_.controlbar->Detach(toolbar.Get());
        toolbars_.toolbars.clear();
    }
    toolbars_.controlbar = ComPtr<IControlbar>(controlbar);
    return S_OK;
}

HRESULT CScenarioEditorComponent::ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    CEditorNode* root = RootNode();
    if (!root) return E_UNEXPECTED;
    if (event == MMCN_BTN_CLICK) {
        // The selected node may have been deleted since the selection was noted; Live decides, and
        // the root takes the click otherwise.
        CEditorNode* node = lastSelected_ && CEditorNode::Live(reinterpret_cast<MMC_COOKIE>(lastSelected_)) ? lastSelected_ : root;
        // An arg of -1 is no pointer and must not be read as a data object. If the lookup fails,
        // the node chosen above stays.
        if (arg != -1) {
            CEditorNode* found = nullptr;
            if (SUCCEEDED(NodeOfDataObject(reinterpret_cast<IDataObject*>(arg), data_->Root(), &found, nullptr))) node = found;
        }
        return node->ControlbarNotify(this, toolbars_, event, arg, param);
    }
    // The low word of arg says whether a scope item is meant, the high word whether it is being
    // selected. For 0x00010001 the node is remembered and the toolbars come off; for 0x00000001, a
    // deselection, the toolbars stay.
    if (event == MMCN_SELECT) {
        CEditorNode* found = nullptr;
        if ((arg & 0xFFFF) == 1 &&
            SUCCEEDED(NodeOfDataObject(reinterpret_cast<IDataObject*>(param), data_->Root(), &found, nullptr)))
            lastSelected_ = found;
        // Toolbars are only detached, not dropped from the map, and this happens before the root
        // is told, so it starts from an empty bar for the new selection.
        if ((arg >> 16) & 0xFFFF)
            for (auto& [id, toolbar] : toolbars_.toolbars)
                if (toolbars_.controlbar) toolbars_.controlbar->Detach(toolbar.Get());
    }
    return root->ControlbarNotify(this, toolbars_, event, arg, param);
}

// Compares UTF-16 code units, not by language: "Zoo" comes before "apple" because Z is 0x5A and a
// is 0x61. A row whose node is gone counts as empty text and sorts ahead of rows with text.
HRESULT CScenarioEditorComponent::Compare(RDCOMPARE* compare, int* result)
{
    if (!compare || !result || !compare->prdch1 || !compare->prdch2) return E_POINTER;
    CEditorNode* a = CEditorNode::Live(compare->prdch1->cookie);
    CEditorNode* b = CEditorNode::Live(compare->prdch2->cookie);
    const std::u16string ta = a ? a->GetColumnText(compare->nColumn) : std::u16string();
    const std::u16string tb = b ? b->GetColumnText(compare->nColumn) : std::u16string();
    *result = ta.compare(tb) < 0 ? -1 : ta == tb ? 0 : 1;
    return S_OK;
}

// ---- About -------------------------------------------------------------------------------

CScenarioEditorAbout::CScenarioEditorAbout() : lock_(LockModule()) {}

CScenarioEditorAbout::~CScenarioEditorAbout() = default;

HRESULT CScenarioEditorAbout::GetSnapinDescription(LPOLESTR* description) { return TaskText(IDS_SNAPIN_DESCRIPTION, description); }

HRESULT CScenarioEditorAbout::GetProvider(LPOLESTR* name) { return TaskText(IDS_SNAPIN_PROVIDER, name); }

HRESULT CScenarioEditorAbout::GetSnapinVersion(LPOLESTR* version) { return TaskText(IDS_SNAPIN_VERSION, version); }

// Each call adds a picture to images_, which keeps the returned handle's image alive until the
// object goes.
HRESULT CScenarioEditorAbout::GetSnapinImage(HICON* icon)
{
    if (!icon) return E_POINTER;
    images_.emplace_back(Picture(IDI_SNAPIN));
    *icon = images_.back().Handle();
    return *icon ? S_OK : E_FAIL;
}

// The open and the closed folder share one small bitmap. All four pointers are required, and the
// mask is the same green as in the scope tree's strip.
HRESULT CScenarioEditorAbout::GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask)
{
    if (!small || !smallOpen || !large || !mask) return E_POINTER;
    images_.emplace_back(Picture(IDB_FOLDER_SMALL));
    *small = *smallOpen = images_.back().Handle();
    images_.emplace_back(Picture(IDB_FOLDER_LARGE));
    *large = images_.back().Handle();
    *mask = kMaskGreen;
    return *small && *large ? S_OK : E_FAIL;
}

} // namespace KELvo::ScenarioEditor
