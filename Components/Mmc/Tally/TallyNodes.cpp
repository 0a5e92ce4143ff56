/*
 * Runs the console tree of the call log: a root that holds the connection, the item lists and the
 * filter set, and filter nodes that show one key query each. A KeySetReader collects a node's row
 * keys on a worker and posts each batch to the GUI thread, where the list grows; the console then
 * asks IndexInfo for cells, which are read in windows through the root's connection. A failed
 * query sets queryFailed_ and selects the node again, so that a message view replaces the list.
 * The filter set lives in templates_ until nodes are built from it, then in the nodes.
 */
#include "Components/Mmc/Tally/TallyNodes.h"

#include "Components/Common/Module/HelpTopics.h"
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/Mmc/Tally/ClearLogDialog.h"
#include "Components/Mmc/Tally/ClearLogRun.h"
#include "Components/Mmc/Tally/ConnectString.h"
#include "Components/Mmc/Tally/FilterNames.h"
#include "Components/Mmc/Tally/TallySnapin.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ServiceManager.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <ctime>

namespace KELvo::Tally {

using namespace Platform;
using namespace Platform::Ui;
namespace Reg = Platform::Registry;

namespace {

constexpr int kFilterImage = 3;

// Turns a failed HRESULT into an exception, so a row of calls as in SetVerbs stops at the first
// failure.
void Raise(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

QString Q(unsigned id) { return QString::fromStdU16String(TallyText(id)); }

// Gives an empty pointer both for a null object and for one without the interface, so callers test
// the pointer instead of an HRESULT.
template <class T>
ComPtr<T> Query(IUnknown* from)
{
    ComPtr<T> out;
    if (from) from->QueryInterface(T::iid, out.PutVoid());
    return out;
}

// The text is taken by value because the console's method wants a writable buffer, which data() of
// the copy provides.
void SetStatusText(IConsole2* console, std::u16string text)
{
    if (console) console->SetStatusText(text.data());
}

// Now as a local date, as the call log stores its times.
double SystemLocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is the zone's offset east of UTC, daylight saving included. At UTC+2 the sum lies
    // 7200 seconds ahead of Unix time, so a conversion that knows no zones yields the local clock.
    return DateFromUnixSeconds(static_cast<double>(now) + static_cast<double>(local.tm_gmtoff));
}

// The help topic of the nodes, after the trace box when TraceHelp is on.
HRESULT ShowNodeHelp(CSnapinCore* snapin)
{
    ConsoleUi::CHelpPrompter prompter(snapin ? snapin->MainWindow() : nullptr, Q(IDS_SNAPIN_TITLE));
    ShowHelpTopic(prompter, HelpFolder() + u"/" + kHelpTopic, kHelpTopic, 0, 0);
    return S_OK;
}

// The file types of the filter-file choices.
QString FilterFileTypes()
{
    return QtFileFilter(Q(IDS_FILTER_FILES) + "|" + Q(IDS_FILTER_FILES_PATTERN) + "|" + Q(IDS_ALL_FILES) + "|" +
                        Q(IDS_ALL_FILES_PATTERN) + "||");
}

std::u16string Text(const std::exception& e) { return Utf8ToUtf16(e.what()); }

} // namespace

// ---- Filter node -------------------------------------------------------------------------

CFilterNode::CFilterNode(CSnapinCore* snapin, CTallyRoot* root, std::u16string name)
    : CItemBase(snapin, kFilterNodeType, std::move(name)), root_(root), pump_(new QObject)
{
    // With no children announced, the console draws no expander beside the node.
    m_scopeDataItem.cChildren = 0;
    m_scopeDataItem.nImage = m_scopeDataItem.nOpenImage = kFilterImage;
    m_resultDataItem.nImage = kFilterImage;
    settings_.shared = root->Lists().Shared();
}

CFilterNode::~CFilterNode()
{
    // The worker goes before what its progress is queued to.
    reader_.reset();
    // Deleting the pump also discards the OnKeysArrived calls still queued to it, so none of them
    // reaches a destroyed node.
    delete pump_;
    // Qt stacks override cursors, so a node that goes before its query is complete has to take its
    // own one off.
    if (waitCursor_) QGuiApplication::restoreOverrideCursor();
}

std::size_t CFilterNode::KeysIn() const { return reader_ ? reader_->Available() : 0; }
// A node without a reader counts as complete, so one whose query could not start does not look as
// if it were still loading.
bool CFilterNode::KeysComplete() const { return !reader_ || reader_->Complete(); }

std::u16string CFilterNode::GetDisplayName() { return Name().empty() ? std::u16string(u"All Calls") : Name(); }

HRESULT CFilterNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_OWNERDATALIST | MMC_VIEW_OPTIONS_NOLISTVIEWS;
    // The null view type above stands for the standard list, here a virtual one that asks for its
    // cells by index. Only the failed state names a view class, in task memory because the console
    // frees the string.
    if (queryFailed_) {
        *viewType = CoTaskMemText(GuidToString16(CLSID_DesktopMessageView));
        *options = MMC_VIEW_OPTIONS_NONE;
    }
    return S_OK;
}

// Starts the key query anew and returns without waiting for the keys. The outcome is left in
// queryFailed_, keySetOpen_ and errorText_, which callers look at afterwards: each early return is
// a failure with its message, the normal end an open key set that is still filling. The old reader
// and the row window go first, so no row of the former query is served for the new one.
void CFilterNode::RunKeyQuery()
{
    ++queries_;
    reader_.reset();
    cache_.clear();
    cacheFirst_ = cacheEnd_ = 0;
    shownCount_ = 0;
    statusText_ = GetDisplayName();
    if (!root_->Connected() || !root_->Database()) {
        errorText_ = root_->LastError();
        queryFailed_ = true;
        keySetOpen_ = false;
        return;
    }
    const int column = settings_.SortColumn, direction = settings_.SortDirection;
    // Both settings have to be there: with -1 for the column or the direction, the query is built
    // with an empty order clause.
    const std::string order = column != -1 && direction != -1 ? OrderByClause(column, direction) : std::string();
    KeyQuery query = BuildKeyQuery(settings_, order, root_->Database()->GetBackend(), root_->LocalNow());
    // Copied out now because the query is moved into the reader further down.
    filtered_ = query.filtered;
    // The schema is probed once per key query; the windows of its list read what it found.
    try {
        currentFormat_ = CallLedger::HasCurrentFormat(*root_->Database());
    } catch (const Db::Error& e) {
        errorText_ = Text(e);
        queryFailed_ = true;
        keySetOpen_ = false;
        return;
    }
    keySetOpen_ = true;
    queryFailed_ = false;
    // The flag keeps it to one override cursor per node, even when a query is started again before
    // the last one was complete. OnKeysArrived takes it off.
    if (!waitCursor_) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor_ = true;
    }
    // The worker tells of each batch; the list grows on the GUI thread. The reader is
    // stopped and joined before the pump goes, so the pump outlives every call.
    QObject* pump = pump_;
    reader_ = std::make_unique<KeySetReader>(root_->ConnectString(), std::move(query), [this, pump] {
        QMetaObject::invokeMethod(pump, [this] { OnKeysArrived(); }, Qt::QueuedConnection);
    });
}

void CFilterNode::OnKeysArrived()
{
    // A notice queued by a former reader can still arrive after a new query has begun. It does no
    // harm, since only the present reader is asked what it holds; without a reader there is
    // nothing to count.
    if (!reader_) return;
    if (reader_->Complete()) {
        if (waitCursor_) {
            QGuiApplication::restoreOverrideCursor();
            waitCursor_ = false;
        }
        // A failure at the end replaces even a partly filled list by the message, since the keys
        // read so far are not the whole result.
        if (const auto failure = reader_->Failure()) {
            errorText_ = Utf8ToUtf16(*failure);
            queryFailed_ = true;
            keySetOpen_ = false;
            Reselect();
            return;
        }
        statusText_ = GetDisplayName();
        std::u16string count = TallyText(IDS_ITEM_COUNT);
        // The count text is a template: with 1250 keys, its "%d" becomes "1250". A text without
        // the mark is appended as it stands.
        const auto at = count.find(u"%d");
        if (at != std::u16string::npos) count.replace(at, 2, Utf8ToUtf16(std::to_string(reader_->Available())));
        statusText_ += count;
        if (filtered_) statusText_ += TallyText(IDS_FILTERED);
    }
    ShowCount();
}

// Brings the pane's item count up to the keys read so far. It has to check Shown() because
// viewConsole_ stays set after the node is hidden, and the pane may then belong to another node.
// shownCount_ spares the pane a call when no key was added.
void CFilterNode::ShowCount()
{
    if (!viewConsole_ || !Shown() || queryFailed_) return;
    const std::size_t available = KeysIn();
    if (available != shownCount_) {
        if (ComPtr<IResultData> pane = Query<IResultData>(viewConsole_.Get()))
            pane->SetItemCount(static_cast<int>(available), 0);
        shownCount_ = available;
    }
    // The status text gets its count only when the last key is in, so it is not written for every
    // batch.
    if (KeysComplete()) SetStatusText(viewConsole_.Get(), statusText_);
}

// A new selection makes the console ask GetResultViewType again, which is how the pane changes
// between list and message. A node without a scope id is not in the tree and cannot be selected.
void CFilterNode::Reselect()
{
    if (viewConsole_ && Shown() && ScopeId()) viewConsole_->SelectScopeItem(ScopeId());
}

HRESULT CFilterNode::OnShow(IConsole* console, bool shown)
{
    viewConsole_ = Query<IConsole2>(console);
    if (!shown) {
        if (ComPtr<IResultData> pane = Query<IResultData>(console)) return pane->DeleteAllRsltItems();
        return S_OK;
    }
    // After a failure GetResultViewType has put the message view into the pane, so there are no
    // columns to insert, only a title, a text and an icon to set.
    if (queryFailed_) {
        ComPtr<IUnknown> view;
        ComPtr<IMessageView> message;
        if (SUCCEEDED(console->QueryResultView(view.Put())) && (message = Query<IMessageView>(view.Get()))) {
            const std::u16string title = TallyText(IDS_SNAPIN_TITLE);
            message->SetTitleText(title.c_str());
            message->SetBodyText(errorText_.c_str());
            message->SetIcon(Icon_Error);
        }
        return S_OK;
    }
    // The query waits for the first show, and later shows reuse the open key set. When it fails
    // here, the console has already set up a list; selecting the node again brings the message
    // view and a second OnShow, which ends in the branch above.
    if (!keySetOpen_) {
        RunKeyQuery();
        if (queryFailed_) {
            Reselect();
            return S_OK;
        }
    }
    ComPtr<IHeaderCtrl> header = Query<IHeaderCtrl>(console);
    if (!header) return E_NOINTERFACE;
    static constexpr unsigned kHeaders[kColumnCount] = {
        IDS_COL_START_DATE,    IDS_COL_START_TIME,   IDS_COL_CONNECTED,     IDS_COL_DURATION,
        IDS_COL_FINISH_TIME,   IDS_COL_FINISH_DATE,  IDS_COL_CALLER_NAME,   IDS_COL_CALLER_NUMBER,
        IDS_COL_CALLED_NUMBER1, IDS_COL_CALLER_LINE, IDS_COL_CALLEE_NAME,   IDS_COL_CALLEE_NUMBER,
        IDS_COL_CALLED_NUMBER2, IDS_COL_CALLEE_LINE, IDS_COL_TYPE,          IDS_COL_CALL_HUB};
    HRESULT hr = S_OK;
    for (int c = 0; c < kColumnCount; ++c) hr = header->InsertColumn(c, TallyText(kHeaders[c]).c_str(), LVCFMT_LEFT, MMCLV_AUTO);
    // No real count equals the largest size_t, so ShowCount is sure to set the pane's count, even
    // to 0.
    shownCount_ = static_cast<std::size_t>(-1);
    ShowCount();
    // ShowCount leaves the status text alone while keys are still coming, so the name is shown
    // here until the count is known.
    if (!KeysComplete()) SetStatusText(viewConsole_.Get(), statusText_);
    return hr;
}

// Gives the row at a list index, or null when the index lies past the keys read so far, there is
// no connection, or the window holds no record for the key. The pointer leads into cache_ and is
// good only until the next call, which may load another window.
const CallRow* CFilterNode::FindRow(std::size_t row)
{
    if (!reader_ || row >= reader_->Available() || !root_->Database()) return nullptr;
    if (row < cacheFirst_ || row >= cacheEnd_) {
        // Compared before subtracting because the unsigned row would wrap below 0. If
        // kWindowBefore were 10, row 25 would start the window at 15 and row 4 at 0.
        const std::size_t first = row > kWindowBefore ? row - kWindowBefore : 0;
        const std::vector<std::int32_t> keys = reader_->Keys(first, kWindowSize);
        cache_.clear();
        // The bounds are emptied before the read: if it throws, they must not claim rows that the
        // cleared cache no longer has.
        cacheFirst_ = cacheEnd_ = 0;
        cache_ = ReadRowWindow(*root_->Database(), keys, row - first, currentFormat_,
                               {TallyText(IDS_UNKNOWN), TallyText(IDS_NOT_AVAILABLE)});
        // The window reaches kWindowAfter rows past the wanted one, as far as there are keys.
        cacheFirst_ = first;
        cacheEnd_ = std::min(first + keys.size(), row + kWindowAfter + 1);
    }
    // The cache is keyed by record key, not by list index, so the key is looked up even when the
    // row lies inside the window.
    const std::vector<std::int32_t> key = reader_->Keys(row, 1);
    if (key.empty()) return nullptr;
    const auto it = cache_.find(key.front());
    return it == cache_.end() ? nullptr : &it->second;
}

HRESULT CFilterNode::IndexInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (item->bScopeItem) return E_INVALIDARG;
    try {
        const CallRow* row = FindRow(static_cast<std::size_t>(std::max(item->nIndex, 0)));
        if (item->mask & RDI_STR) {
            // The console receives a bare pointer, so the text has to outlive this call: it stays
            // in the member until the next cell is asked for. Without a row the cell is empty.
            cellText_.clear();
            if (row) {
                // The leading columns come from the row as finished text. 14 and 15 are the type
                // and call hub columns, by their places in the header table of OnShow, and their
                // text is made here.
                if (item->nCol >= 0 && item->nCol < CallRow::TextCount) cellText_ = row->texts[static_cast<std::size_t>(item->nCol)];
                else if (item->nCol == 14)
                    cellText_ = row->convType == 1   ? TallyText(IDS_CONV_SYSTEM)
                                : row->convType == 2 ? TallyText(IDS_CONV_CONVERSATION)
                                : row->convType == 3 ? TallyText(IDS_CONV_CONFERENCE)
                                                     : std::u16string();
                else if (item->nCol == 15) cellText_ = Utf8ToUtf16(std::to_string(row->callHubId));
            }
            item->str = cellText_.data();
        }
        // Type 1 gets image 2 and type 3 gets image 1; other types, and an index without a row,
        // get image 0.
        if (item->mask & RDI_IMAGE) item->nImage = row ? (row->convType == 1 ? 2 : row->convType == 3 ? 1 : 0) : 0;
        if (item->mask & RDI_STATE) item->nState = 0;
    } catch (const Db::Error& e) {
        // A failure while scrolling turns the list into the message.
        errorText_ = Text(e);
        // The state is set before Reselect, since selecting may lead straight back to
        // GetResultViewType and OnShow, which read it.
        queryFailed_ = true;
        keySetOpen_ = false;
        cache_.clear();
        cacheFirst_ = cacheEnd_ = 0;
        Reselect();
    }
    return S_OK;
}

// Sorting is left to the database: the list holds only keys, so a new order means a new key query.
// Direction is 1 for descending and 0 for ascending, and asking for the order already in use
// returns without a query.
HRESULT CFilterNode::SortCalls(int column, DWORD options)
{
    const int direction = (options & RSI_DESCENDING) ? 1 : 0;
    if (column == settings_.SortColumn && direction == settings_.SortDirection) return S_OK;
    settings_.SortColumn = column;
    settings_.SortDirection = direction;
    RunKeyQuery();
    if (queryFailed_) Reselect();
    else ShowCount();
    SetStatusText(viewConsole_.Get(), statusText_);
    return S_OK;
}

void CFilterNode::RefreshCallList()
{
    // The earlier state counts too: a node that was showing the message needs a new selection to
    // get its list back, even if this query succeeds.
    const bool failedBefore = queryFailed_;
    RunKeyQuery();
    if (failedBefore || queryFailed_) {
        Reselect();
        return;
    }
    if (viewConsole_ && Shown()) {
        // The pane is emptied and the count forced, so the list is drawn anew even when the new
        // result has as many rows as the old one.
        if (ComPtr<IResultData> pane = Query<IResultData>(viewConsole_.Get())) pane->DeleteAllRsltItems();
        shownCount_ = static_cast<std::size_t>(-1);
        ShowCount();
        SetStatusText(viewConsole_.Get(), statusText_);
    }
}

// Starts the query on the new connection without selecting the node again: CTallyRoot::Reconnect
// selects the root afterwards, and the next show of this node picks up either the keys or the
// error.
void CFilterNode::Reconnected()
{
    keySetOpen_ = false;
    RunKeyQuery();
}

HRESULT CFilterNode::OnSelect(IConsole* console, bool scope, bool select)
{
    viewConsole_ = Query<IConsole2>(console);
    if (statusText_.empty()) statusText_ = GetDisplayName();
    // The framework's select shows GetStatusText.
    return CItemBase::OnSelect(console, scope, select);
}

HRESULT CFilterNode::OnRefresh(LPARAM, LPARAM)
{
    RefreshCallList();
    return S_OK;
}

HRESULT CFilterNode::OnRename(IConsole* console, LPARAM newName)
{
    const auto* text = reinterpret_cast<const char16_t*>(newName);
    if (!text) return E_INVALIDARG;
    // The node passes itself as the one to ignore, so its own present name does not count as
    // taken.
    SetName(root_->MakeUniqueFilterName(text, this));
    root_->SetDirty();
    // What follows the first bar is kept and only the name before it replaced: "Today|12 calls"
    // renamed to "Old" becomes "Old|12 calls". Without a bar the new name stands alone.
    const auto bar = statusText_.find(u'|');
    statusText_ = GetDisplayName() + (bar == std::u16string::npos ? std::u16string() : statusText_.substr(bar));
    if (ComPtr<IConsole2> view = Query<IConsole2>(console)) SetStatusText(view.Get(), statusText_);
    return S_OK;
}

HRESULT CFilterNode::OnDelete(IConsole*)
{
    if (defaultNode_) return S_FALSE;
    // The root may destroy this node in the call, so no member is touched after it.
    root_->RemoveFilterNode(this);
    return S_OK;
}

HRESULT CFilterNode::OnContextHelp() { return ShowNodeHelp(Snapin()); }

// Only the node in the tree has property pages; the calls in its list have none.
HRESULT CFilterNode::QueryPagesFor(DATA_OBJECT_TYPES type) { return type == CCT_SCOPE ? S_OK : S_FALSE; }

HRESULT CFilterNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    return AddFilterPages(provider, this, handle, false, [root = root_] { return root->LocalNow(); });
}

HRESULT CFilterNode::OnPropertyChange(IConsole*, LPARAM, LPARAM)
{
    PropertiesApplied();
    return S_OK;
}

void CFilterNode::PropertiesApplied()
{
    // A node of a sheet still open for New Filter joins the tree at its first Apply.
    if (IsNewFilter()) return;
    SetName(root_->MakeUniqueFilterName(GetDisplayName(), this));
    // Setting MMC_CALLBACK once more makes the console ask for the display name again, which is
    // how a changed name reaches the tree.
    if (IConsoleNameSpace2* space = Snapin() ? Snapin()->NameSpace() : nullptr; space && ScopeId()) {
        SCOPEDATAITEM item{};
        item.mask = SDI_STR;
        item.ID = ScopeId();
        item.displayname = MMC_CALLBACK;
        space->SetItem(&item);
    }
    root_->SetDirty();
    RefreshCallList();
}

// Runs the New Filter callback once at most; later calls find it empty and return. It is moved
// into a local first because the root's callback may release this node, which would destroy the
// function while it runs. For the same reason nothing follows the call.
void CFilterNode::CompleteNewFilter(bool applied)
{
    if (!newFilter_) return;
    auto complete = std::move(newFilter_);
    newFilter_ = nullptr;
    complete(this, applied);
}

void CFilterNode::SetVerbs(IConsoleVerb* verbs)
{
    Raise(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
    Raise(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
    Raise(verbs->SetVerbState(MMC_VERB_RENAME, ENABLED, 1));
    if (!defaultNode_) Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    Raise(verbs->SetDefaultVerb(MMC_VERB_OPEN));
}

std::vector<ItemMenuEntry> CFilterNode::MenuEntries()
{
    return {{CCM_INSERTIONPOINTID_PRIMARY_TOP, kCommandHideSystemCalls, TallyText(IDS_MENU_HIDE_SYSTEM),
             TallyText(IDS_STATUS_HIDE_SYSTEM)}};
}

bool CFilterNode::AdjustMenuItem(CONTEXTMENUITEM& item)
{
    if (ScopeId() == 0) item.fFlags |= MF_GRAYED;
    if (item.lCommandID == kCommandHideSystemCalls) item.fFlags = settings_.Hide ? MF_CHECKED : MF_ENABLED;
    return true;
}

HRESULT CFilterNode::Command(long command, DATA_OBJECT_TYPES)
{
    if (command != kCommandHideSystemCalls) return S_OK;
    // The setting is part of what the key query is built from, so the list has to be queried
    // again, not just redrawn.
    settings_.Hide = !settings_.Hide;
    root_->SetDirty();
    RefreshCallList();
    return S_OK;
}

// ---- Root --------------------------------------------------------------------------------

CTallyRoot::CTallyRoot(CSnapinCore* snapin) : CItemBase(snapin, kRootNodeType, TallyText(IDS_SNAPIN_NAME))
{
    m_scopeDataItem.mask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM;
    Reg::Key key;
    // A key that cannot be opened or a value that is not there leaves showNotice_ at its initial
    // value. The destructor writes it back under the same name.
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kTallyUserKeyPath, key) == 0) {
        std::uint32_t value = 0;
        if (key.QueryDword("ShowTooManyRecordsDlg", value) == 0) showNotice_ = value;
    }
}

CTallyRoot::~CTallyRoot()
{
    // The filter nodes keep a plain pointer to this root and their readers may still be running,
    // so they go while the root's members are intact.
    ReleaseScopeChildren(0);
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kTallyUserKeyPath, key) == 0)
        key.SetDword("ShowTooManyRecordsDlg", showNotice_);
}

std::u16string CTallyRoot::GetDisplayName()
{
    if (!Name().empty()) return Name();
    const std::u16string text = TallyText(IDS_SNAPIN_NAME);
    return text.empty() ? std::u16string(u"No Name") : text;
}

// Reads the tree each time instead of keeping a second list that would have to follow every
// insertion and removal. Children of another type are passed over.
std::vector<CFilterNode*> CTallyRoot::FilterNodes() const
{
    std::vector<CFilterNode*> nodes;
    for (CScopeItem* child : ScopeChildren())
        if (auto* node = dynamic_cast<CFilterNode*>(child)) nodes.push_back(node);
    return nodes;
}

std::u16string CTallyRoot::MakeUniqueFilterName(std::u16string_view name, const CFilterNode* ignore) const
{
    std::vector<std::u16string> names;
    std::optional<std::size_t> skip;
    for (CFilterNode* node : FilterNodes()) {
        // The size before the push is the index the node's name is about to get: for the third
        // node, skip is 2. With a null or unlisted node skip stays empty, and every name counts as
        // taken.
        if (node == ignore) skip = names.size();
        names.push_back(node->GetDisplayName());
    }
    return Tally::MakeUniqueFilterName(name, names, skip);
}

void CTallyRoot::RemoveFilterNode(CFilterNode* node)
{
    RemoveScopeChild(node);
    dirty_ = true;
}

HRESULT CTallyRoot::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (!viewType || !options) return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_LEXICAL_SORT;
    if (!connected_) {
        *viewType = CoTaskMemText(GuidToString16(CLSID_DesktopMessageView));
        *options = MMC_VIEW_OPTIONS_NONE;
    }
    return S_OK;
}

HRESULT CTallyRoot::OnShow(IConsole* console, bool shown)
{
    // A connected root needs nothing here, as the console itself lists the child nodes in the
    // standard view. Only the message view of a lost connection has to be filled.
    if (!shown || connected_) return S_OK;
    ComPtr<IUnknown> view;
    ComPtr<IMessageView> message;
    if (SUCCEEDED(console->QueryResultView(view.Put())) && (message = Query<IMessageView>(view.Get()))) {
        const std::u16string title = TallyText(IDS_CONNECTION_LOST);
        message->SetTitleText(title.c_str());
        message->SetBodyText(lastError_.c_str());
        message->SetIcon(Icon_Error);
    }
    return S_OK;
}

HRESULT CTallyRoot::OnContextHelp() { return ShowNodeHelp(Snapin()); }

// The log is opened at the first expansion, not when the root is made. A failed connection is
// still S_OK here, since Initialize selects the root to show the error.
HRESULT CTallyRoot::OnExpand()
{
    if (Expanded()) return S_OK;
    Initialize();
    return S_OK;
}

// Opens the log and loads what the nodes need from it. connected_ is cleared first and set again
// only at the end, so every early return leaves the root disconnected, with lastError_ holding the
// text for its message view.
HRESULT CTallyRoot::Connect()
{
    connected_ = false;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor puts the cursor back on every way out, the failure returns included.
    struct Restore {
        ~Restore() { QGuiApplication::restoreOverrideCursor(); }
    } restore;
    std::string text;
    if (const HRESULT hr = ReadCallLogConnectString(text); FAILED(hr)) {
        // An HRESULT made from a Win32 error keeps that code in its low 16 bits: 0x80070002
        // becomes 2.
        lastError_ = Utf8ToUtf16(Reg::ErrorText(static_cast<LONG>(hr & 0xFFFF)));
        return hr;
    }
    try {
        db_.reset();
        // The connection stays in a local until the lists and the count are loaded. If one of
        // these steps throws, it closes again and db_ stays null instead of holding a half
        // prepared connection.
        auto db = std::make_unique<Db::Connection>(text);
        PrepareCallLogConnection(*db);
        CallLedger::CLedgerProcedures procedures(*db);
        LoadItemLists(procedures, lists_);
        recordCount_ = procedures.Count();
        db_ = std::move(db);
        connectString_ = text;
    } catch (const std::exception& e) {
        lastError_ = Text(e);
        return E_FAIL;
    }
    connected_ = true;
    lastError_.clear();
    return S_OK;
}

CFilterNode* CTallyRoot::MakeNode(const FilterTemplate& filter)
{
    auto* node = new CFilterNode(Snapin(), this, filter.name);
    node->Settings().FromXmlText(filter.settings);
    return node;
}

// Builds the filter nodes from templates_ when the framework asks for the root's children. Without
// a connection it adds none and leaves built_ as it was, so the templates go on standing for the
// set and Reconnect can still build from them.
void CTallyRoot::MakeScopeChildren(CScopeCallback& callback)
{
    if (!connected_) return;
    if (templates_.empty()) templates_.push_back({TallyText(IDS_TODAY_CALLS), {}});
    bool first = true;
    for (const FilterTemplate& filter : templates_) {
        CFilterNode* node = MakeNode(filter);
        // exchange yields true in the first round only, so the first filter becomes the default
        // node, the one OnDelete refuses to remove.
        if (std::exchange(first, false)) node->MarkDefaultNode();
        callback.Add(node);
    }
    built_ = true;
}

HRESULT CTallyRoot::Initialize()
{
    const HRESULT hr = Connect();
    if (FAILED(hr)) {
        // The root stays alone in the tree: no filter node is made without the log.
        if (!Expanded()) ExpandScopeChildren();
        else RefreshScopeChildren();
        SelectRoot();
        return hr;
    }
    // The first call expands the root; a later one, as after an import, replaces the children that
    // are already there.
    if (!Expanded()) ExpandScopeChildren();
    else RefreshScopeChildren();
    return hr;
}

// Unlike Initialize, this keeps the nodes that exist, with their names and settings, and only runs
// their queries again on the new connection.
HRESULT CTallyRoot::Reconnect()
{
    db_.reset();
    const HRESULT hr = Connect();
    if (SUCCEEDED(hr)) {
        // A start-up that could not connect made no filter node: they are made now.
        if (!built_) RefreshScopeChildren();
        else
            for (CFilterNode* node : FilterNodes()) node->Reconnected();
    }
    SelectRoot();
    return hr;
}

void CTallyRoot::SelectRoot()
{
    if (Snapin() && Snapin()->Console() && ScopeId()) Snapin()->Console()->SelectScopeItem(ScopeId());
}

std::vector<ItemMenuEntry> CTallyRoot::MenuEntries()
{
    return {{CCM_INSERTIONPOINTID_PRIMARY_TOP, kCommandNewFilter, TallyText(IDS_MENU_NEW_FILTER), TallyText(IDS_STATUS_NEW_FILTER)},
            {CCM_INSERTIONPOINTID_PRIMARY_TOP, kCommandReconnect, TallyText(IDS_MENU_RECONNECT), TallyText(IDS_STATUS_RECONNECT)},
            {CCM_INSERTIONPOINTID_PRIMARY_TOP, kCommandClearLog, TallyText(IDS_MENU_CLEAR_LOG), TallyText(IDS_STATUS_CLEAR_LOG)},
            {CCM_INSERTIONPOINTID_PRIMARY_TASK, kCommandExport, TallyText(IDS_MENU_EXPORT), TallyText(IDS_STATUS_EXPORT)},
            {CCM_INSERTIONPOINTID_PRIMARY_TASK, kCommandImport, TallyText(IDS_MENU_IMPORT), TallyText(IDS_STATUS_IMPORT)}};
}

bool CTallyRoot::AdjustMenuItem(CONTEXTMENUITEM& item)
{
    // A show gives the root its scope item too; the commands wait for the first expansion.
    if (!Expanded()) item.fFlags |= MF_GRAYED;
    return true;
}

std::vector<CTallyRoot::Button> CTallyRoot::ToolbarButtons()
{
    return {{kButtonNewFilter, IDS_TIP_NEW_FILTER}, {kButtonReconnect, IDS_TIP_RECONNECT}, {kButtonClearLog, IDS_TIP_CLEAR_LOG}};
}

HRESULT CTallyRoot::Command(long command, DATA_OBJECT_TYPES)
{
    switch (command) {
    case kButtonNewFilter:
    case kCommandNewFilter: NewFilter(); return S_OK;
    case kButtonReconnect:
    case kCommandReconnect: Reconnect(); return S_OK;
    case kCommandExport: Export(); return S_OK;
    case kCommandImport: Import(); return S_OK;
    case kButtonClearLog:
    case kCommandClearLog: ClearLog(); return S_OK;
    default: return S_OK;
    }
}

void CTallyRoot::NewFilter()
{
    if (!connected_) return;
    std::vector<std::u16string> names;
    for (CFilterNode* node : FilterNodes()) names.push_back(node->GetDisplayName());
    std::u16string prefix = TallyText(IDS_NEW_FILTER_PREFIX);
    if (!prefix.empty() && prefix.back() != u' ') prefix += u' ';
    const std::u16string name = NewFilterName(names, TallyText(IDS_NEW_FILTER_1), prefix);
    // The node joins the tree at the first Apply of its sheet (OK applies too); a sheet
    // cancelled before that leaves no trace of it.
    auto* node = new CFilterNode(Snapin(), this, name);
    // Shared with the callback, which is stored in the node and may run while the sheet is open.
    // Once it has run, the node may be gone, so the code after the dialog asks this flag and not
    // the node.
    auto decided = std::make_shared<bool>(false);
    node->BeginNewFilter([this, decided](CFilterNode* n, bool applied) {
        *decided = true;
        CompleteNewFilter(n, applied);
    });
    CPropertySheet sheet(Q(IDS_NEW_FILTER_TITLE), Snapin()->MainWindow());
    const HRESULT added = AddFilterPages(MakeSheetCallback(&sheet).Get(), node, 0, true, [this] { return LocalNow(); });
    if (FAILED(added)) {
        // The callback is taken away before the release, so dropping the node cannot call back
        // into the root.
        node->BeginNewFilter(nullptr);
        node->Release(0);
        return;
    }
    Prompter().RunDialog(sheet);
    // A sheet that ended without Apply or Cancel (closed by its owner) drops the node too.
    if (!*decided) node->CompleteNewFilter(false);
}

void CTallyRoot::CompleteNewFilter(CFilterNode* node, bool applied)
{
    if (!applied) {
        node->Release(0);
        return;
    }
    // The node is not in the tree yet, so there is none to ignore. It is named before it is
    // appended, which lets the console insert it under its final name.
    node->SetName(MakeUniqueFilterName(node->GetDisplayName(), nullptr));
    AppendScopeChild(node);
    dirty_ = true;
    if (Snapin()->Console() && node->ScopeId()) Snapin()->Console()->SelectScopeItem(node->ScopeId());
}

void CTallyRoot::ClearLog()
{
    if (!connected_) return;
    static Platform::Service::SystemServiceManager system;
    ClearLogSetup setup;
    setup.connectString = connectString_;
    // The dialog calls this later, on the root's own connection. Capturing the root is sound
    // because the dialog is a local of this method and ends before it returns.
    setup.firstDate = [this] { return CallLedger::CLedgerProcedures(*db_).GetFirstDate(); };
    setup.serverStopped = ServerAllowsClearing(services_ ? *services_ : system);
    setup.fastBatch = ReadFastBatch() != 0;
    setup.utcNow = utcClock_ ? utcClock_ : [] { return Platform::DateFromUnixSeconds(static_cast<double>(std::time(nullptr))); };
    CClearLogDlg dialog(std::move(setup), Snapin()->MainWindow());
    Prompter().RunDialog(dialog);
    // What counts is that a run began, not how it ended: a run that stopped halfway may have
    // removed calls too.
    if (!dialog.RunStarted()) return;
    for (CFilterNode* node : FilterNodes()) node->RefreshCallList();
}

Platform::DATE CTallyRoot::LocalNow() const { return clock_ ? clock_() : SystemLocalNow(); }

std::vector<std::uint8_t> CTallyRoot::FilterSetBytes() const
{
    // Before the first expansion the templates read at Load are still what the set is.
    if (!built_) return WriteFilterSet(templates_);
    // Once built, the nodes are the set: renames, changed settings, additions and removals happen
    // in them and do not reach templates_.
    std::vector<FilterTemplate> filters;
    for (CFilterNode* node : FilterNodes()) filters.push_back({node->GetDisplayName(), node->Settings().ToXmlText()});
    return WriteFilterSet(filters);
}

HRESULT CTallyRoot::Save(IStream* stream, bool clearDirty)
{
    if (!stream) return E_POINTER;
    const std::vector<std::uint8_t> bytes = FilterSetBytes();
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    // A stream may accept fewer bytes without reporting a failure. The short write returns before
    // dirty_ is touched, so the set still counts as unsaved if it did before.
    if (written != bytes.size()) return STG_E_MEDIUMFULL;
    dirty_ = !clearDirty;
    return S_OK;
}

HRESULT CTallyRoot::Load(IStream* stream)
{
    if (!stream) return E_POINTER;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(hr)) return hr;
        bytes.insert(bytes.end(), chunk, chunk + read);
        // A short read marks the end. 5000 bytes arrive as 4096 and 904; a set of exactly 4096
        // bytes takes a second read that returns 0.
        if (read < sizeof chunk) break;
    }
    // Only the templates are filled here; the nodes follow when the root is expanded and the log
    // is connected.
    return ReadFilterSet(bytes, templates_);
}

void CTallyRoot::Export()
{
    QWidget* owner = Snapin()->MainWindow();
    const std::vector<std::uint8_t> bytes = FilterSetBytes();
    // A file that cannot be opened leads back to the file dialog, so only a written file or an
    // empty path, meaning the choice was cancelled, ends the loop.
    for (;;) {
        QString path = Prompter().ChooseSaveFile(owner, QString(), FilterFileTypes(), QString());
        if (path.isEmpty()) return;
        // A bare "today" becomes "today.tally", while "today.txt" keeps the ending the user gave
        // it.
        if (QFileInfo(path).suffix().isEmpty()) path += ".tally";
        QFile file(path);
        bool open = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // A missing folder is made, one level only.
        if (!open && !QFileInfo(path).absoluteDir().exists() && QDir().mkdir(QFileInfo(path).absolutePath()))
            open = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!open) {
            Prompter().ShowMessage(owner, file.errorString(), Q(IDS_ERROR), MessageIcon::Stop);
            continue;
        }
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        file.close();
        dirty_ = true;
        return;
    }
}

void CTallyRoot::Import()
{
    QWidget* owner = Snapin()->MainWindow();
    for (;;) {
        const QString path = Prompter().ChooseOpenFile(owner, QString(), FilterFileTypes(), QString());
        if (path.isEmpty()) return;
        QFile file(path);
        QByteArray data;
        // A file that cannot be opened leaves the data empty and is then judged by IsFilterSet
        // like any other content.
        if (file.open(QIODevice::ReadOnly)) data = file.readAll();
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                  static_cast<std::size_t>(data.size()));
        if (!IsFilterSet(bytes)) {
            Prompter().ShowMessage(owner, Q(IDS_NOT_A_FILTER_FILE), Q(IDS_SNAPIN_NAME), MessageIcon::Stop);
            continue;
        }
        // The present templates are dropped only after the check, so a cancelled choice or a wrong
        // file leaves the set as it was.
        templates_.clear();
        ReadFilterSet(bytes, templates_);
        // Cleared before Initialize so that a failed connection loses nothing: no nodes are made
        // then, FilterSetBytes goes on writing the imported templates, and a later Reconnect
        // builds the nodes from them.
        built_ = false;
        Initialize();
        return;
    }
}

} // namespace KELvo::Tally
