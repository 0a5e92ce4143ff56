#include "Components/Mmc/ConsoleUi/SnapinItem.h"

#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/StatusText.h"

#include <algorithm>
#include <cstdio>

namespace KELvo {

using namespace Platform;

namespace {

// One show at a time: a show that a show's own console calls bring about is not handled.
bool g_inShow = false;

void Raise(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

template <class I>
ComPtr<I> Query(Platform::IUnknown* from)
{
    ComPtr<I> out;
    if (from) from->QueryInterface(IidOf<I>(), out.PutVoid());
    return out;
}

std::u16string Utf16(const char* text)
{
    std::u16string out;
    for (const char* c = text; *c; ++c) out.push_back(static_cast<unsigned char>(*c));
    return out;
}

void SetStatus(IConsole* console, const std::u16string& text)
{
    if (ComPtr<IConsole2> bar = Query<IConsole2>(console)) {
        std::u16string copy = text;
        bar->SetStatusText(copy.data());
    }
}

} // namespace

// ---- CItemBase -----------------------------------------------------------------------

CItemBase::CItemBase(CSnapinCore* snapin, const GUID& nodeType, std::u16string name)
    : snapin_(snapin), nodeType_(nodeType), name_(std::move(name))
{
    m_scopeDataItem.mask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;
    m_scopeDataItem.displayname = MMC_CALLBACK;
    m_scopeDataItem.cChildren = 1;
    m_scopeDataItem.lParam = reinterpret_cast<LPARAM>(this);
    m_resultDataItem.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
    m_resultDataItem.str = MMC_CALLBACK;
    m_resultDataItem.lParam = reinterpret_cast<LPARAM>(this);
    if (snapin_) snapin_->AddLiveItem(this);
}

CItemBase::~CItemBase()
{
    if (snapin_) snapin_->RemoveLiveItem(this);
}

std::u16string CItemBase::ShownName() const { return name_.empty() ? std::u16string(u"No Name") : name_; }

HRESULT CItemBase::Notify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console, DATA_OBJECT_TYPES type)
{
    try {
        switch (event) {
        case MMCN_EXPAND: m_scopeDataItem.ID = param; return OnExpand();
        case MMCN_SELECT: {
            const bool select = ((arg >> 16) & 0xFFFF) != 0;
            selected_ = select;
            return OnSelect(console, (arg & 0xFFFF) != 0, select);
        }
        case MMCN_SHOW:
            shown_ = arg != 0;
            if (shown_) shownOnce_ = true;
            return OnShow(console, arg != 0);
        case MMCN_DELETE: return OnDelete(console);
        case MMCN_REFRESH: return OnRefresh(arg, param);
        case MMCN_RENAME: return OnRename(console, param);
        case MMCN_PROPERTY_CHANGE: return OnPropertyChange(console, arg, param);
        case MMCN_VIEW_CHANGE: return OnViewChange(console, arg, param);
        case MMCN_ADD_IMAGES: return OnAddImages(arg);
        case MMCN_COLUMNS_CHANGED: return OnColumnsChanged(param);
        case MMCN_DBLCLICK: return OnDblClick();
        case MMCN_CONTEXTHELP: return OnContextHelp();
        case MMCN_INITOCX: return OnInitOCX(param);
        default: (void)type; return S_FALSE;
        }
    } catch (const ComError& e) {
        OnError(e);
        SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CItemBase::GetScopePaneInfo(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    return ComBoundary([&] {
        if (item->mask & SDI_STR) {
            shownText_ = GetDisplayName();
            item->displayname = shownText_.data();
        }
        if (item->mask & SDI_IMAGE) item->nImage = m_scopeDataItem.nImage;
        if (item->mask & SDI_OPENIMAGE) item->nOpenImage = m_scopeDataItem.nOpenImage;
        if (item->mask & SDI_PARAM) item->lParam = m_scopeDataItem.lParam;
        return S_OK;
    });
}

HRESULT CItemBase::GetResultPaneInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    return ComBoundary([&] {
        if (item->bScopeItem) {
            // A scope node shown as a row: its name in the first column, nothing in the others.
            if (item->mask & RDI_STR) {
                shownText_ = item->nCol == 0 ? GetDisplayName() : std::u16string();
                item->str = shownText_.data();
            }
            if (item->mask & RDI_IMAGE) item->nImage = m_scopeDataItem.nImage;
            if (item->mask & RDI_PARAM) item->lParam = m_scopeDataItem.lParam;
            return S_OK;
        }
        if (item->mask & RDI_STR) {
            shownText_ = GetResultPaneColInfo(item->nCol);
            item->str = shownText_.data();
        }
        if (item->mask & RDI_IMAGE) item->nImage = m_resultDataItem.nImage;
        if (item->mask & RDI_PARAM) item->lParam = m_resultDataItem.lParam;
        if (item->mask & RDI_INDEX) item->nIndex = m_resultDataItem.nIndex;
        return S_OK;
    });
}

HRESULT CItemBase::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = viewOptions_;
    return S_OK;
}

HRESULT CItemBase::GetDataObject(IDataObject** out, DATA_OBJECT_TYPES type)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!snapin_) return E_UNEXPECTED;
    return ComBoundary([&] {
        DataObjectContent content;
        content.cookie = reinterpret_cast<MMC_COOKIE>(this);
        content.type = type;
        content.nodeType = nodeType_;
        content.displayName = GetDisplayName();
        content.snapinClass = snapin_->SnapinClass();
        *out = CKelvoDataObjectImpl::Make(std::move(content), snapin_->SnapinInterface()).Detach();
        return S_OK;
    }, E_OUTOFMEMORY);
}

HRESULT CItemBase::AddMenuItems(IContextMenuCallback* callback, long* allowed, DATA_OBJECT_TYPES)
{
    if (!callback || !allowed) return E_POINTER;
    return ComBoundary([&] {
        for (ItemMenuEntry& entry : MenuEntries()) {
            const long point = entry.insertionPoint - CCM_INSERTIONPOINTID_PRIMARY_TOP;
            if (point < 0 || point > 3 || !(*allowed & (1L << point))) continue;
            CONTEXTMENUITEM item;
            item.strName = entry.text.data();
            item.strStatusBarText = entry.statusText.data();
            item.lCommandID = entry.command;
            item.lInsertionPointID = entry.insertionPoint;
            item.fFlags = entry.flags;
            if (!AdjustMenuItem(item)) continue;
            Raise(callback->AddItem(&item));
        }
        return S_OK;
    });
}

HRESULT CItemBase::OnExpand()
{
    if (auto* children = dynamic_cast<CScopeChildrenItem*>(this); children && !children->Expanded())
        children->ExpandScopeChildren();
    return S_OK;
}

HRESULT CItemBase::OnSelect(IConsole* console, bool, bool select)
{
    SetStatus(console, GetStatusText());
    ComPtr<IConsoleVerb> verbs;
    if (!console) return S_OK;
    Raise(console->QueryConsoleVerb(verbs.Put()));
    if (select) SetVerbs(verbs.Get());
    else Raise(verbs->SetDefaultVerb(MMC_VERB_OPEN));
    return S_OK;
}

void CItemBase::SetVerbs(IConsoleVerb* verbs) { Raise(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1)); }

HRESULT CItemBase::OnShow(IConsole* console, bool shown)
{
    if (g_inShow) return S_OK;
    g_inShow = true;
    struct Guard {
        ~Guard() { g_inShow = false; }
    } guard;
    if (shown) {
        ComPtr<IHeaderCtrl2> header = Query<IHeaderCtrl2>(console);
        if (!header) throw ComError(E_NOINTERFACE);
        InsertColumns(header.Get());
    }
    if (statusTextOption_) SetStatus(console, GetStatusText());
    if (shown)
        if (auto* children = dynamic_cast<CResultChildrenItem*>(this)) children->ShowResultChildren(console);
    return S_OK;
}

HRESULT CItemBase::OnRefresh(LPARAM, LPARAM)
{
    HRESULT hr = S_OK;
    if (auto* results = dynamic_cast<CRefreshResultChildrenItem*>(this)) hr = results->RefreshResultChildren();
    if (auto* scopes = dynamic_cast<CRefreshScopeChildrenItem*>(this)) hr = scopes->RefreshScopeChildren();
    return hr;
}

HRESULT CItemBase::OnViewChange(IConsole* console, LPARAM arg, LPARAM hint)
{
    ComPtr<IResultData> pane = Query<IResultData>(console);
    if (!pane) return S_OK;
    switch (hint) {
    case -2:
        // A row that left its parent's list leaves every result pane that shows it.
        if (dynamic_cast<CResultItem*>(this)) {
            HRESULTITEM row = 0;
            if (SUCCEEDED(pane->FindItemByLParam(m_resultDataItem.lParam, &row))) Raise(pane->DeleteItem(row, 0));
        }
        break;
    case -3: Raise(pane->DeleteAllRsltItems()); break;
    case -4:
        if (auto* children = dynamic_cast<CResultChildrenItem*>(this)) children->InsertResultChildren(console);
        break;
    case -5:
        if (arg && snapin_ && snapin_->IsLiveItem(reinterpret_cast<void*>(arg))) {
            auto* child = reinterpret_cast<CItemBase*>(arg);
            Raise(pane->InsertItem(&child->ResultData()));
        }
        break;
    default: break;
    }
    return S_OK;
}

HRESULT CItemBase::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM, LPARAM, IConsole* console)
{
    if (event != MMCN_DELETE) return S_FALSE;
    auto* children = dynamic_cast<CResultChildrenItem*>(this);
    if (!children) return S_FALSE;
    children->DeleteSelectedResultChildren(console);
    return S_OK;
}

void CItemBase::Release(DWORD flags)
{
    if (auto* scopes = dynamic_cast<CScopeChildrenItem*>(this)) scopes->ReleaseScopeChildren(flags);
    if (auto* results = dynamic_cast<CResultChildrenItem*>(this)) results->ReleaseResultChildren(flags);
    delete this;
}

// ---- Scope and result items ------------------------------------------------------------

CScopeItem::CScopeItem()
{
    if (Snapin()) Snapin()->RegisterScopeItem(this);
}

CScopeItem::~CScopeItem()
{
    if (Snapin()) Snapin()->UnregisterScopeItem(this);
}

void CScopeItem::RemoveFromParent()
{
    if (!m_pParent) throw ComError(E_FAIL, u"Assertion failed - m_pParent != NULL");
    m_pParent->RemoveScopeChild(this);
}

void CResultItem::RemoveFromParent(IConsole* console, bool fromResultPane)
{
    if (!m_pParent) throw ComError(E_FAIL, u"Assertion failed - m_pParent != NULL");
    m_pParent->RemoveResultChild(this, console, fromResultPane);
}

// ---- Scope children ----------------------------------------------------------------------

CScopeChildrenItem::~CScopeChildrenItem() { ReleaseScopeChildren(0); }

void CScopeChildrenItem::ExpandScopeChildren()
{
    CScopeCallback callback([this](CScopeItem* child) {
        child->m_pParent = this;
        scopeChildren_.push_back(child);
    });
    MakeScopeChildren(callback);
    InsertScopeChildren();
    expanded_ = true;
}

void CScopeChildrenItem::InsertScopeChildren()
{
    IConsoleNameSpace2* space = Snapin() ? Snapin()->NameSpace() : nullptr;
    if (!space) throw ComError(E_UNEXPECTED);
    for (CScopeItem* child : scopeChildren_) {
        child->ScopeData().relativeID = ScopeId();
        Raise(space->InsertItem(&child->ScopeData()));
    }
}

void CScopeChildrenItem::AppendScopeChild(CScopeItem* child)
{
    child->m_pParent = this;
    scopeChildren_.push_back(child);
    if (!expanded_) return;
    IConsoleNameSpace2* space = Snapin() ? Snapin()->NameSpace() : nullptr;
    if (!space) throw ComError(E_UNEXPECTED);
    child->ScopeData().relativeID = ScopeId();
    Raise(space->InsertItem(&child->ScopeData()));
}

void CScopeChildrenItem::RemoveScopeChild(CScopeItem* child)
{
    IConsoleNameSpace2* space = Snapin() ? Snapin()->NameSpace() : nullptr;
    if (!space) throw ComError(E_UNEXPECTED);
    const HSCOPEITEM id = child->ScopeId();
    Raise(space->DeleteItem(id, 1));
    const auto it = std::find_if(scopeChildren_.begin(), scopeChildren_.end(),
                                 [&](CScopeItem* c) { return c->ScopeId() == id; });
    if (it == scopeChildren_.end()) return;
    CScopeItem* gone = *it;
    scopeChildren_.erase(it);
    gone->Release(0);
}

HRESULT CScopeChildrenItem::RefreshScopeChildren()
{
    if (!expanded_) return S_FALSE;
    IConsoleNameSpace2* space = Snapin() ? Snapin()->NameSpace() : nullptr;
    if (!space) throw ComError(E_UNEXPECTED);
    Raise(space->DeleteItem(ScopeId(), 0));
    ReleaseScopeChildren(0);
    CScopeCallback callback([this](CScopeItem* child) {
        child->m_pParent = this;
        scopeChildren_.push_back(child);
    });
    MakeScopeChildren(callback);
    InsertScopeChildren();
    return S_OK;
}

void CScopeChildrenItem::ReleaseScopeChildren(DWORD flags)
{
    auto children = std::move(scopeChildren_);
    scopeChildren_.clear();
    for (CScopeItem* child : children) child->Release(flags);
}

// ---- Result children ---------------------------------------------------------------------

CResultChildrenItem::~CResultChildrenItem() { ReleaseResultChildren(0); }

void CResultChildrenItem::ShowResultChildren(IConsole* console)
{
    if (!made_) {
        CResultCallback callback([this](CResultItem* child) {
            child->m_pParent = this;
            resultChildren_.push_back(child);
        });
        MakeResultChildren(callback);
        made_ = true;
    }
    InsertResultChildren(console);
}

void CResultChildrenItem::InsertResultChildren(IConsole* console)
{
    ComPtr<IResultData> pane = Query<IResultData>(console);
    if (!pane) throw ComError(E_NOINTERFACE);
    for (CResultItem* child : resultChildren_) Raise(pane->InsertItem(&child->ResultData()));
}

void CResultChildrenItem::InsertResultChild(CResultItem* child, LPARAM hint)
{
    if (!made_) {
        // The list is made with the child in it at the next show.
        child->Release(0);
        return;
    }
    child->m_pParent = this;
    resultChildren_.push_back(child);
    IConsole2* console = Snapin() ? Snapin()->Console() : nullptr;
    if (!console) throw ComError(E_UNEXPECTED);
    ComPtr<IDataObject> dataObject;
    Raise(GetDataObject(dataObject.Put(), CCT_SCOPE));
    Raise(console->UpdateAllViews(dataObject.Get(), reinterpret_cast<LPARAM>(static_cast<CItemBase*>(child)), hint));
}

void CResultChildrenItem::RemoveResultChild(CResultItem* child, IConsole* console, bool fromResultPane)
{
    ComPtr<IDataObject> dataObject;
    Raise(child->GetDataObject(dataObject.Put(), CCT_RESULT));
    if (!console) throw ComError(E_UNEXPECTED);
    Raise(console->UpdateAllViews(dataObject.Get(), 0, -2));
    const auto it = std::find(resultChildren_.begin(), resultChildren_.end(), child);
    if (it != resultChildren_.end()) {
        resultChildren_.erase(it);
        child->Release(0);
    }
    if (!fromResultPane) return;
    // The row that had the focus carries the selection on.
    if (ComPtr<IResultData> pane = Query<IResultData>(console)) {
        RESULTDATAITEM row;
        row.mask = RDI_STATE;
        row.nState = LVIS_FOCUSED;
        row.nIndex = -1;
        if (pane->GetNextItem(&row) == S_OK && row.nIndex >= 0)
            Raise(pane->ModifyItemState(row.nIndex, 0, LVIS_SELECTED, 0));
    }
}

HRESULT CResultChildrenItem::RefreshResultChildren()
{
    if (!made_) return S_OK;
    IConsole2* console = Snapin() ? Snapin()->Console() : nullptr;
    if (!console) throw ComError(E_UNEXPECTED);
    ComPtr<IDataObject> dataObject;
    Raise(GetDataObject(dataObject.Put(), CCT_SCOPE));
    Raise(console->UpdateAllViews(dataObject.Get(), 0, -3));
    ReleaseResultChildren(0);
    if (!Shown()) {
        // The next show makes the list.
        made_ = false;
        return S_OK;
    }
    CResultCallback callback([this](CResultItem* child) {
        child->m_pParent = this;
        resultChildren_.push_back(child);
    });
    MakeResultChildren(callback);
    Raise(console->UpdateAllViews(dataObject.Get(), 0, -4));
    return S_OK;
}

bool CResultChildrenItem::DeleteSelectedResultChildren(IConsole* console)
{
    const std::vector<LPARAM> selected = SelectedResultItems(console);
    ComPtr<IConsole2> bar = Query<IConsole2>(console);
    const int n = static_cast<int>(selected.size());
    bool stopped = false;
    for (int i = 1; i <= n; ++i) {
        if (bar) {
            char text[160];
            std::snprintf(text, sizeof text, "Deleting items (hold down ESC for several seconds to break)|%%%d|%d/%d done",
                          100 * i / n, i, n);
            SetStatus(bar.Get(), Utf16(text));
        }
        if (TakeEscapePressed()) {
            int answer = 0;
            const std::u16string question =
                u"You are about to break items deletion...\nDo you want to cancel operation?";
            // MB_YESNO | MB_ICONWARNING; IDYES stops before this item.
            Raise(console->MessageBox(question.c_str(), nullptr, 0x4 | 0x30, &answer));
            if (answer == 6) {
                stopped = true;
                break;
            }
        }
        void* item = reinterpret_cast<void*>(selected[static_cast<std::size_t>(i - 1)]);
        if (Snapin() && Snapin()->IsLiveItem(item)) Raise(static_cast<CItemBase*>(item)->OnDelete(console));
    }
    if (bar) {
        if (stopped) {
            char text[64];
            std::snprintf(text, sizeof text, "Operation cancelled||%d selected",
                          static_cast<int>(SelectedResultItems(console).size()));
            SetStatus(bar.Get(), Utf16(text));
        } else {
            SetStatus(bar.Get(), u"Done");
        }
    }
    return stopped;
}

void CResultChildrenItem::ReleaseResultChildren(DWORD flags)
{
    auto children = std::move(resultChildren_);
    resultChildren_.clear();
    for (CResultItem* child : children) child->Release(flags);
}

// ---- Items with pages --------------------------------------------------------------------

void CDeletableItemWithPropPages::RegisterPage(QObject* page, std::function<void(int, CItemBase*)> close)
{
    pages_.push_back({QPointer<QObject>(page), std::move(close)});
}

void CDeletableItemWithPropPages::Release(DWORD flags)
{
    const auto pages = std::move(pages_);
    pages_.clear();
    for (const Page& p : pages)
        if (p.page && p.close) p.close(flags & 2 ? 2 : 1, this);
    CItemBase::Release(flags);
}

} // namespace KELvo
