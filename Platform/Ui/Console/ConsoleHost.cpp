/*
 * Hosts snap-ins behind COM interfaces: it keeps the scope tree, the views with their result rows,
 * and the toolbars, menus and property sheets that snap-ins add. CConsoleHost holds each snap-in's
 * component data and calls into it; snap-ins answer through CHostConsole, CHostControlbar and
 * CHostToolbar, which change the same nodes and views and emit the change signals. A snap-in is
 * added, loaded if it comes from a document, then started, which makes one component per view and,
 * for a stand-alone one, its static node. Indices stay stable because a removed snap-in keeps its
 * slot.
 */
#include "Platform/Ui/Console/ConsoleHost.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/Persist.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/Console/ConsoleTexts.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/WizardSheet.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QImage>

#include <algorithm>

namespace Platform::Ui {

namespace {

// MMC_CALLBACK is a marker value, not the address of a string, so building a string from it would
// read invalid memory. The marker and null both give empty text.
std::u16string TextOf(LPCOLESTR text)
{
    if (!text || text == MMC_CALLBACK) return {};
    return std::u16string(text);
}

// Prefers the description in the pending error object and otherwise prints the code as eight
// hexadecimal digits. The cast to unsigned keeps a failure code from printing as a negative
// number: E_FAIL becomes 80004005.
QString ErrorText(HRESULT hr)
{
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, info.Put()) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) &&
        !description.Empty())
        return QString::fromStdU16String(description.Str());
    return ConsoleText(IDS_ERROR_CODE).arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
}

} // namespace

// Shared between the CHostToolbar that the snap-in holds and the attached_ list of the view, so a
// button changed through the toolbar object is changed in the view as well.
struct CConsoleView::Toolbar {
    int snapin = -1;
    // Receives the clicks on this bar's buttons.
    ComPtr<IExtendControlbar> extension;
    std::vector<ToolbarButton> buttons;
    bool attached = false;
};

// One slot per snap-in ever added. Its position is the snap-in index that nodes, consoles and
// component vectors store, so a slot is never erased, only marked not live.
struct CConsoleHost::Snapin {
    CLSID clsid = GUID_NULL;
    // The node types this snap-in extends. An empty list means stand-alone, which decides whether
    // StartSnapin gives it a static node.
    std::vector<GUID> extends;
    ComPtr<IComponentData> data;
    ComPtr<IConsole2> console; // the component data's
    // Zero while there is no static node, as for an extension or after the node was deleted.
    HSCOPEITEM staticNode = 0;
    // Set once components have been asked for. NewView makes components only for started snap-ins.
    bool started = false;
    bool live = true;
    // Keyed by the image numbers the snap-in itself chose, which need not be contiguous.
    std::map<long, QImage> smallImages, largeImages;
};

// The console one snap-in gets: the component data's (view -1) or one view's component's.
class CHostConsole final : public ComObject<CHostConsole, IConsole2, Via<IConsole, IConsole2>, IConsoleNameSpace2,
                                            Via<IConsoleNameSpace, IConsoleNameSpace2>, IResultData, IHeaderCtrl2,
                                            Via<IHeaderCtrl, IHeaderCtrl2>, IConsoleVerb, IImageList, IMessageView> {
public:
    static constexpr bool aggregatable = false;
    CHostConsole(CConsoleHost* host, int snapin, int view) : host_(host), snapin_(snapin), view_(view) {}

    // The component data's console has no view of its own and falls back on view 0. Null once
    // detached, or when the view index is beyond the present views.
    CConsoleView* View() const
    {
        if (!host_) return nullptr;
        const int v = view_ < 0 ? 0 : view_;
        return v < host_->ViewCount() ? &host_->View(v) : nullptr;
    }
    // A snap-in may hold its reference longer than the host keeps the snap-in. With host_ cleared,
    // later calls find no host instead of reaching into a destroyed one.
    void Detach() { host_ = nullptr; }

    // ---- IConsole
    HRESULT SetHeader(IHeaderCtrl*) override { return host_ ? S_OK : E_UNEXPECTED; }
    HRESULT SetToolbar(IToolbar*) override { return E_NOTIMPL; }
    // The message view is this same object under another interface. It is handed out only to a
    // component whose pane was chosen as a message view in SelectNode.
    HRESULT QueryResultView(IUnknown** view) override
    {
        if (!view) return E_POINTER;
        *view = nullptr;
        CConsoleView* v = View();
        if (!v || view_ < 0 || !v->messageView_) return E_UNEXPECTED;
        *view = static_cast<IMessageView*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT QueryScopeImageList(IImageList** images) override
    {
        if (!images) return E_POINTER;
        *images = static_cast<IImageList*>(this);
        // The caller receives a reference of its own to release.
        AddRef();
        return S_OK;
    }
    // Images are stored per snap-in, not per pane, so scope and result items draw on one list.
    HRESULT QueryResultImageList(IImageList** images) override { return QueryScopeImageList(images); }
    HRESULT UpdateAllViews(LPDATAOBJECT dataObject, LPARAM data, LONG_PTR hint) override
    {
        if (!host_) return E_UNEXPECTED;
        for (int v = 0; v < host_->ViewCount(); ++v) {
            CConsoleView& view = host_->View(v);
            // A view's vectors grow only when a component is made, so the index may lie past the
            // end, or its slot may be empty.
            if (snapin_ >= static_cast<int>(view.components_.size()) || !view.components_[snapin_]) continue;
            // The extra reference keeps the component alive during the call, even if its handler
            // leads to its removal.
            ComPtr<IComponent> component = view.components_[snapin_];
            component->Notify(dataObject, MMCN_VIEW_CHANGE, data, hint);
        }
        return S_OK;
    }
    HRESULT MessageBox(LPCOLESTR text, LPCOLESTR title, UINT style, int* answer) override
    {
        // The low four bits pick the buttons, the next four the icon, the next four the default
        // button. A style of 0x124 gives yes and no, the question icon and the second button as
        // default. A button value without a case here shows a plain OK.
        const UINT kind = style & 0xF;
        const MessageButtons buttons = kind == 1 ? MessageButtons::OkCancel : kind == 3 ? MessageButtons::YesNoCancel
                                     : kind == 4 ? MessageButtons::YesNo : kind == 5 ? MessageButtons::RetryCancel
                                                                                     : MessageButtons::Ok;
        const UINT iconBits = style & 0xF0;
        const MessageIcon icon = iconBits == 0x10 ? MessageIcon::Stop : iconBits == 0x20 ? MessageIcon::Question
                               : iconBits == 0x30 ? MessageIcon::Exclamation : iconBits == 0x40 ? MessageIcon::Information
                                                                                                : MessageIcon::None;
        // Counted from 0 and capped at 2 below, so a larger value selects the third button.
        const UINT def = (style & 0xF00) >> 8;
        const auto result = Prompter().ShowMessage(host_ ? host_->MainWindow() : nullptr,
                                                   QString::fromStdU16String(TextOf(text)),
                                                   QString::fromStdU16String(TextOf(title)), icon, buttons,
                                                   static_cast<DefaultButton>(std::min<UINT>(def, 2)));
        if (answer) *answer = static_cast<int>(result);
        return S_OK;
    }
    HRESULT QueryConsoleVerb(IConsoleVerb** verbs) override
    {
        if (!verbs) return E_POINTER;
        *verbs = static_cast<IConsoleVerb*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT SelectScopeItem(HSCOPEITEM item) override
    {
        // Called through the component data's console, this selects in view 0.
        return host_ ? host_->SelectNode(view_ < 0 ? 0 : view_, item) : E_UNEXPECTED;
    }
    HRESULT GetMainWindow(QWidget** window) override
    {
        if (!window) return E_POINTER;
        *window = host_ ? host_->MainWindow() : nullptr;
        return S_OK;
    }
    HRESULT NewWindow(HSCOPEITEM item, DWORD) override
    {
        if (!host_) return E_UNEXPECTED;
        const int v = host_->NewView();
        // Without an item the new view opens with nothing selected.
        return item ? host_->SelectNode(v, item) : S_OK;
    }
    // ---- IConsole2
    HRESULT Expand(HSCOPEITEM item, BOOL expand) override
    {
        if (!host_) return E_UNEXPECTED;
        // A collapse is accepted and changes nothing: the children stay, and the node still counts
        // as expanded.
        return expand ? host_->ExpandNode(item) : S_OK;
    }
    HRESULT IsTaskpadViewPreferred() override { return S_FALSE; }
    HRESULT SetStatusText(LPOLESTR text) override
    {
        CConsoleView* v = View();
        if (!v) return E_UNEXPECTED;
        v->status_ = TextOf(text);
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }

    // ---- IConsoleNameSpace
    HRESULT InsertItem(LPSCOPEDATAITEM item) override
    {
        // The node is stamped with this console's snap-in, not with the owner of its parent. That
        // is how RemoveSnapin later finds the nodes an extension put under foreign ones.
        return host_ ? host_->InsertNode(snapin_, item) : E_UNEXPECTED;
    }
    HRESULT DeleteItem(HSCOPEITEM item, long deleteThis) override
    {
        if (!host_) return E_UNEXPECTED;
        if (!host_->Node(item)) return E_INVALIDARG;
        // With deleteThis at 0 only the children go, and the node can be expanded afresh.
        // DeleteNode returns nothing, so an unknown item is refused beforehand.
        host_->DeleteNode(item, deleteThis != 0);
        return S_OK;
    }
    HRESULT SetItem(LPSCOPEDATAITEM item) override
    {
        if (!item) return E_POINTER;
        ScopeNode* node = host_ ? host_->MutableNode(item->ID) : nullptr;
        if (!node) return E_INVALIDARG;
        if (item->mask & SDI_STR) {
            // The raw pointer is kept to tell MMC_CALLBACK from a real string; the text is copied
            // at once into name, which NodeName returns for an ordinary string.
            node->data.displayname = item->displayname;
            node->name = TextOf(item->displayname);
        }
        if (item->mask & SDI_IMAGE) node->data.nImage = item->nImage;
        if (item->mask & SDI_OPENIMAGE) node->data.nOpenImage = item->nOpenImage;
        if (item->mask & SDI_STATE) node->data.nState = item->nState;
        if (item->mask & SDI_PARAM) node->data.lParam = item->lParam;
        if (item->mask & SDI_CHILDREN) node->data.cChildren = item->cChildren;
        emit host_->TreeChanged();
        return S_OK;
    }
    // The caller fills in ID and mask. Fields outside the mask are left as they were.
    HRESULT GetItem(LPSCOPEDATAITEM item) override
    {
        if (!item) return E_POINTER;
        const ScopeNode* node = host_ ? host_->Node(item->ID) : nullptr;
        if (!node) return E_INVALIDARG;
        if (item->mask & SDI_STR) item->displayname = node->data.displayname;
        if (item->mask & SDI_IMAGE) item->nImage = node->data.nImage;
        if (item->mask & SDI_OPENIMAGE) item->nOpenImage = node->data.nOpenImage;
        if (item->mask & SDI_STATE) item->nState = node->data.nState;
        if (item->mask & SDI_PARAM) item->lParam = node->data.lParam;
        if (item->mask & SDI_CHILDREN) item->cChildren = node->data.cChildren;
        return S_OK;
    }
    HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) override
    {
        return Relative(item, child, cookie, [](const ScopeNode& n) -> HSCOPEITEM {
            return n.children.empty() ? 0 : n.children.front();
        });
    }
    HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) override
    {
        return Relative(item, next, cookie, [this](const ScopeNode& n) -> HSCOPEITEM {
            // Top-level nodes have parent 0, and the root is kept apart in root_ rather than in
            // the node table.
            const ScopeNode* parent = n.parent ? host_->Node(n.parent) : &host_->root_;
            auto it = std::find(parent->children.begin(), parent->children.end(), n.id);
            // With siblings 3, 5 and 8, node 5 yields 8, and node 8 yields 0 for no further
            // sibling.
            return it == parent->children.end() || ++it == parent->children.end() ? 0 : *it;
        });
    }
    HRESULT GetParentItem(HSCOPEITEM item, HSCOPEITEM* parent, MMC_COOKIE* cookie) override
    {
        return Relative(item, parent, cookie, [](const ScopeNode& n) { return n.parent; });
    }
    // ---- IConsoleNameSpace2
    HRESULT Expand(HSCOPEITEM item) override { return host_ ? host_->ExpandNode(item) : E_UNEXPECTED; }
    HRESULT AddExtension(HSCOPEITEM, const CLSID*) override { return E_NOTIMPL; }

    // ---- IResultData
    HRESULT InsertItem(LPRESULTDATAITEM item) override
    {
        if (!item) return E_POINTER;
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        ResultRow row;
        // Identifiers are handed out in sequence and stay with the row, while its position changes
        // with sorting and insertion.
        row.id = v->nextRow_++;
        row.data = *item;
        row.text = TextOf(item->str);
        item->itemID = row.id;
        // The index counts only when the mask says so and it lies within 0 to the row count. With
        // three rows, index 3 appends, and index 4 also appends instead of failing.
        const int at = (item->mask & RDI_INDEX) && item->nIndex >= 0 &&
                               item->nIndex <= static_cast<int>(v->rows_.size())
                           ? item->nIndex
                           : static_cast<int>(v->rows_.size());
        v->rows_.insert(v->rows_.begin() + at, std::move(row));
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    HRESULT DeleteItem(HRESULTITEM item, int) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        // Found by identifier, since rows may have moved since the component inserted them.
        const auto it = std::find_if(v->rows_.begin(), v->rows_.end(), [&](const ResultRow& r) { return r.id == item; });
        if (it == v->rows_.end()) return E_INVALIDARG;
        v->rows_.erase(it);
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    // Rows are tried in their present order, so with duplicate values the topmost wins, and that
    // can change after a sort.
    HRESULT FindItemByLParam(LPARAM lParam, HRESULTITEM* item) override
    {
        if (!item) return E_POINTER;
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        for (const ResultRow& r : v->rows_)
            if (r.data.lParam == lParam) return *item = r.id, S_OK;
        return E_FAIL;
    }
    HRESULT DeleteAllRsltItems() override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        v->rows_.clear();
        // An owner-data list has no stored rows, only this count, so both are reset. The columns
        // stay.
        v->itemCount_ = 0;
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    HRESULT SetItem(LPRESULTDATAITEM item) override
    {
        if (!item) return E_POINTER;
        ResultRow* row = Row(item);
        if (!row) return E_INVALIDARG;
        if (item->mask & RDI_STR) {
            // Only column 0 has stored text. RowText asks the component for the other columns each
            // time, so there is nothing to update for them here.
            if (item->nCol == 0) row->data.str = item->str, row->text = TextOf(item->str);
        }
        if (item->mask & RDI_IMAGE) row->data.nImage = item->nImage;
        if (item->mask & RDI_STATE) row->data.nState = item->nState;
        if (item->mask & RDI_PARAM) row->data.lParam = item->lParam;
        emit host_->ViewChanged(ResultView()->index_);
        return S_OK;
    }
    HRESULT GetItem(LPRESULTDATAITEM item) override
    {
        if (!item) return E_POINTER;
        ResultRow* row = Row(item);
        if (!row) return E_INVALIDARG;
        CConsoleView* v = ResultView();
        // The row points into the vector, so the difference is its current position, also when it
        // was looked up by identifier.
        const int index = static_cast<int>(row - v->rows_.data());
        if (item->mask & RDI_STR) item->str = row->data.str;
        if (item->mask & RDI_IMAGE) item->nImage = row->data.nImage;
        if (item->mask & RDI_STATE) item->nState = row->data.nState;
        if (item->mask & RDI_PARAM) item->lParam = row->data.lParam;
        item->nIndex = index;
        item->itemID = row->id;
        item->bScopeItem = row->data.bScopeItem;
        return S_OK;
    }
    // Searches for the next row having the wanted state bits, starting after nIndex. The results
    // go back into the same structure, so calling again continues from there.
    HRESULT GetNextItem(LPRESULTDATAITEM item) override
    {
        if (!item) return E_POINTER;
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        // An nIndex of -1 starts at row 0, and 2 starts at row 3. The lower bound of 0 covers
        // values below -1.
        for (int i = std::max(item->nIndex + 1, 0); i < static_cast<int>(v->rows_.size()); ++i) {
            const ResultRow& r = v->rows_[static_cast<std::size_t>(i)];
            // Every requested bit must be set. A requested state of 0 matches each row and so
            // walks the whole list.
            if ((r.data.nState & item->nState) != item->nState) continue;
            item->nIndex = i;
            item->itemID = r.id;
            item->lParam = r.data.lParam;
            if (item->mask & RDI_STATE) item->nState = r.data.nState;
            item->bScopeItem = r.data.bScopeItem;
            return S_OK;
        }
        // Leaves the structure ready for a new search from the top.
        item->nIndex = -1;
        return S_FALSE;
    }
    HRESULT ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        ResultRow* row = nullptr;
        // A non-negative index decides alone, and the identifier is then ignored. The identifier
        // is looked at only for a negative index.
        if (index >= 0 && index < static_cast<int>(v->rows_.size())) row = &v->rows_[static_cast<std::size_t>(index)];
        if (index < 0)
            for (ResultRow& r : v->rows_)
                if (r.id == item) row = &r;
        if (!row) return E_INVALIDARG;
        // Bits are removed before others are added, so a bit named in both ends up set. State 3
        // with 4 added and 1 removed becomes 6.
        row->data.nState = (row->data.nState & ~remove) | add;
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    HRESULT ModifyViewStyle(long, long) override { return S_OK; }
    // Accepted without effect; GetViewMode keeps answering with the report style.
    HRESULT SetViewMode(long) override { return S_OK; }
    HRESULT GetViewMode(long* mode) override
    {
        if (!mode) return E_POINTER;
        *mode = MMCLV_VIEWSTYLE_REPORT;
        return S_OK;
    }
    // Ignores which item changed and has the whole view redrawn, which asks the component again
    // for whatever text it supplies on demand.
    HRESULT UpdateItem(HRESULTITEM) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    HRESULT Sort(int column, DWORD options, LPARAM) override
    {
        CConsoleView* v = ResultView();
        return v ? host_->SortColumn(v->index_, column, (options & RSI_DESCENDING) != 0) : E_UNEXPECTED;
    }
    HRESULT SetDescBarText(LPOLESTR text) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        v->description_ = TextOf(text);
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    // Applies to owner-data lists alone. The rows are then numbers from 0 to count - 1, and
    // IndexText and IndexImage ask for each one when needed.
    HRESULT SetItemCount(int count, DWORD) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        if (!v->ownerData_ || count < 0) return E_INVALIDARG;
        v->itemCount_ = count;
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }

    // ---- IHeaderCtrl
    HRESULT InsertColumn(int column, LPCOLESTR title, int format, int width) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        if (column < 0) return E_INVALIDARG;
        // A position past the end appends: with two columns, 5 becomes 2. Negative positions were
        // refused above.
        column = std::min(column, static_cast<int>(v->columns_.size()));
        v->columns_.insert(v->columns_.begin() + column, {TextOf(title), format, width});
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    HRESULT DeleteColumn(int column) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        if (column < 0 || column >= static_cast<int>(v->columns_.size())) return E_INVALIDARG;
        v->columns_.erase(v->columns_.begin() + column);
        return S_OK;
    }
    HRESULT SetColumnText(int column, LPCOLESTR title) override
    {
        ResultColumn* c = Column(column);
        if (!c) return E_INVALIDARG;
        c->title = TextOf(title);
        return S_OK;
    }
    // The title is copied into task memory, which the caller has to free.
    HRESULT GetColumnText(int column, LPOLESTR* title) override
    {
        if (!title) return E_POINTER;
        ResultColumn* c = Column(column);
        if (!c) return E_INVALIDARG;
        *title = CoTaskMemText(c->title);
        return *title ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetColumnWidth(int column, int width) override
    {
        ResultColumn* c = Column(column);
        if (!c) return E_INVALIDARG;
        c->width = width;
        return S_OK;
    }
    HRESULT GetColumnWidth(int column, int* width) override
    {
        if (!width) return E_POINTER;
        ResultColumn* c = Column(column);
        if (!c) return E_INVALIDARG;
        *width = c->width;
        return S_OK;
    }
    HRESULT SetChangeTimeOut(ULONG) override { return S_OK; }
    HRESULT SetColumnFilter(UINT, DWORD, MMC_FILTERDATA*) override { return E_NOTIMPL; }
    HRESULT GetColumnFilter(UINT, DWORD*, MMC_FILTERDATA*) override { return E_NOTIMPL; }

    // ---- IConsoleVerb
    HRESULT GetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL* on) override
    {
        if (!on) return E_POINTER;
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        *on = v->VerbState(verb, state) ? 1 : 0;
        return S_OK;
    }
    HRESULT SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        if (verb < MMC_VERB_OPEN || verb > MMC_VERB_CUT) return E_INVALIDARG;
        UINT& bits = v->verbs_[verb];
        // States are independent flags in one value per verb, so enabling a verb does not show a
        // hidden one. A verb not yet mentioned starts from 0 through operator[].
        bits = on ? (bits | state) : (bits & ~static_cast<UINT>(state));
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    HRESULT SetDefaultVerb(MMC_CONSOLE_VERB verb) override
    {
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        v->defaultVerb_ = verb;
        return S_OK;
    }
    HRESULT GetDefaultVerb(MMC_CONSOLE_VERB* verb) override
    {
        if (!verb) return E_POINTER;
        CConsoleView* v = ResultView();
        if (!v) return E_UNEXPECTED;
        *verb = v->defaultVerb_;
        return S_OK;
    }

    // ---- IImageList
    HRESULT ImageListSetIcon(LONG_PTR* icon, long index) override
    {
        if (!icon || !host_) return E_POINTER;
        const QImage image = ImageOf(static_cast<ImageHandle>(*icon));
        if (image.isNull()) return E_INVALIDARG;
        // Stored on the snap-in's slot, so one call serves all its views. This works during
        // Initialize as well, because AddSnapin fills the slot beforehand.
        auto& s = *host_->snapins_[static_cast<std::size_t>(snapin_)];
        s.smallImages[index] = image.scaled(16, 16);
        s.largeImages[index] = image.scaled(32, 32);
        return S_OK;
    }
    HRESULT ImageListSetStrip(LONG_PTR* small, LONG_PTR* large, long start, COLORREF mask) override
    {
        if (!small || !large || !host_) return E_POINTER;
        const QImage a = ImageOf(static_cast<ImageHandle>(*small));
        const QImage b = ImageOf(static_cast<ImageHandle>(*large));
        // Both strips are checked before either is cut, so a bad handle leaves the small and large
        // lists in step.
        if (a.isNull() || b.isNull()) return E_INVALIDARG;
        auto& s = *host_->snapins_[static_cast<std::size_t>(snapin_)];
        Tiles(a, 16, start, mask, s.smallImages);
        Tiles(b, 32, start, mask, s.largeImages);
        return S_OK;
    }

    // ---- IMessageView
    HRESULT SetTitleText(LPCOLESTR title) override { return Message([&](MessageViewState& m) { m.title = TextOf(title); }); }
    HRESULT SetBodyText(LPCOLESTR body) override { return Message([&](MessageViewState& m) { m.body = TextOf(body); }); }
    HRESULT SetIcon(IconIdentifier icon) override { return Message([&](MessageViewState& m) { m.icon = icon; }); }
    HRESULT Clear() override { return Message([](MessageViewState& m) { m = {}; }); }

private:
    // Common to the three tree lookups. The outputs are cleared first, so a failure leaves zeros
    // behind. A pick of 0 means no such relative, which is a success with a zero item, and the
    // cookie is filled only for a node that was found.
    template <class F>
    HRESULT Relative(HSCOPEITEM item, HSCOPEITEM* out, MMC_COOKIE* cookie, F pick)
    {
        if (!out) return E_POINTER;
        *out = 0;
        if (cookie) *cookie = 0;
        if (!host_) return E_UNEXPECTED;
        const ScopeNode* node = host_->Node(item);
        if (!node) return E_INVALIDARG;
        *out = pick(*node);
        if (const ScopeNode* found = *out ? host_->Node(*out) : nullptr; found && cookie) *cookie = found->data.lParam;
        return S_OK;
    }
    // The result pane a component fills; the component data has none.
    CConsoleView* ResultView() const { return view_ < 0 ? nullptr : View(); }
    // A non-zero itemID is looked up by identifier; an itemID of 0 means that nIndex gives the
    // position. The pointer leads into the vector and is invalid after the next insertion, removal
    // or sort.
    ResultRow* Row(const RESULTDATAITEM* item)
    {
        CConsoleView* v = ResultView();
        if (!v) return nullptr;
        if (item->itemID == 0) {
            if (item->nIndex >= 0 && item->nIndex < static_cast<int>(v->rows_.size()))
                return &v->rows_[static_cast<std::size_t>(item->nIndex)];
            return nullptr;
        }
        for (ResultRow& r : v->rows_)
            if (r.id == item->itemID) return &r;
        return nullptr;
    }
    ResultColumn* Column(int column)
    {
        CConsoleView* v = ResultView();
        if (!v || column < 0 || column >= static_cast<int>(v->columns_.size())) return nullptr;
        return &v->columns_[static_cast<std::size_t>(column)];
    }
    // Changes the message and announces it, but only while the pane shows a message view.
    // Otherwise the change would be applied to a pane that has none.
    template <class F>
    HRESULT Message(F change)
    {
        CConsoleView* v = ResultView();
        if (!v || !v->messageView_) return E_UNEXPECTED;
        change(v->message_);
        emit host_->ViewChanged(v->index_);
        return S_OK;
    }
    static void Tiles(const QImage& strip, int size, long start, COLORREF mask, std::map<long, QImage>& into)
    {
        // A format with an alpha channel is needed here, since masked pixels are made transparent
        // below by writing 0.
        QImage image = strip.convertToFormat(QImage::Format_ARGB32);
        // The mask holds red in its lowest byte, unlike QRgb, so the bytes are taken apart and put
        // together again: mask 0x0000FF is pure red. Alpha is left out of the comparison that
        // follows.
        const QRgb masked = qRgb(static_cast<int>(mask & 0xFF), static_cast<int>((mask >> 8) & 0xFF),
                                 static_cast<int>((mask >> 16) & 0xFF));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (masked & 0xFFFFFF)) image.setPixel(x, y, 0);
        // Only whole tiles are cut. A strip 40 pixels wide with size 16 yields two, and with start
        // 5 they become images 5 and 6; the remaining 8 pixels are dropped.
        for (int i = 0; (i + 1) * size <= image.width(); ++i) into[start + i] = image.copy(i * size, 0, size, size);
    }

    // Not owned. Null after Detach, so it is tested before use.
    CConsoleHost* host_;
    int snapin_;
    // -1 for the component data's console, otherwise the index of the view whose component owns
    // this one.
    int view_;
};

// A view's control bar for one snap-in's component, and the toolbars it makes.
class CHostToolbar final : public ComObject<CHostToolbar, IToolbar> {
public:
    static constexpr bool aggregatable = false;
    CHostToolbar(CConsoleHost* host, int view, std::shared_ptr<CConsoleView::Toolbar> bar)
        : host_(host), view_(view), bar_(std::move(bar))
    {
    }
    const std::shared_ptr<CConsoleView::Toolbar>& Bar() const { return bar_; }

    HRESULT AddBitmap(int count, HBITMAP bitmap, int, int, COLORREF) override
    {
        return count >= 0 && !ImageOf(bitmap).isNull() ? S_OK : E_INVALIDARG;
    }
    HRESULT AddButtons(int count, MMCBUTTON* buttons) override
    {
        // A null array is accepted together with a count of 0.
        if (count < 0 || (count && !buttons)) return E_INVALIDARG;
        for (int i = 0; i < count; ++i) InsertButton(static_cast<int>(bar_->buttons.size()), &buttons[i]);
        return S_OK;
    }
    HRESULT InsertButton(int index, MMCBUTTON* b) override
    {
        // An index equal to the number of buttons is allowed and appends, which is what AddButtons
        // relies on.
        if (!b || index < 0 || index > static_cast<int>(bar_->buttons.size())) return E_INVALIDARG;
        bar_->buttons.insert(bar_->buttons.begin() + index,
                             {b->nBitmap, b->idCommand, b->fsState, b->fsType, TextOf(b->lpButtonText),
                              TextOf(b->lpTooltipText)});
        Changed();
        return S_OK;
    }
    HRESULT DeleteButton(int index) override
    {
        if (index < 0 || index >= static_cast<int>(bar_->buttons.size())) return E_INVALIDARG;
        bar_->buttons.erase(bar_->buttons.begin() + index);
        Changed();
        return S_OK;
    }
    HRESULT GetButtonState(int command, MMC_BUTTON_STATE state, BOOL* on) override
    {
        if (!on) return E_POINTER;
        for (const ToolbarButton& b : bar_->buttons)
            if (b.command == command) return *on = (StateBits(b.state) & state) ? 1 : 0, S_OK;
        return E_INVALIDARG;
    }
    HRESULT SetButtonState(int command, MMC_BUTTON_STATE state, BOOL on) override
    {
        for (ToolbarButton& b : bar_->buttons) {
            if (b.command != command) continue;
            // The stored toolbar flags and the caller's enumeration use different bit values, so
            // the state is translated, changed, and translated back.
            int bits = StateBits(b.state);
            bits = on ? (bits | static_cast<int>(state)) : (bits & ~static_cast<int>(state));
            b.state = (bits & ENABLED ? TBSTATE_ENABLED : 0) | (bits & CHECKED ? TBSTATE_CHECKED : 0) |
                      (bits & HIDDEN ? TBSTATE_HIDDEN : 0);
            Changed();
            return S_OK;
        }
        return E_INVALIDARG;
    }

private:
    // Button states as the button-state enumeration counts them.
    static int StateBits(int tbState)
    {
        return (tbState & TBSTATE_ENABLED ? ENABLED : 0) | (tbState & TBSTATE_CHECKED ? CHECKED : 0) |
               (tbState & TBSTATE_HIDDEN ? HIDDEN : 0);
    }
    void Changed()
    {
        if (host_ && view_ < host_->ViewCount()) emit host_->ViewChanged(view_);
    }
    CConsoleHost* host_;
    int view_;
    std::shared_ptr<CConsoleView::Toolbar> bar_;
};

class CHostControlbar final : public ComObject<CHostControlbar, IControlbar> {
public:
    static constexpr bool aggregatable = false;
    CHostControlbar(CConsoleHost* host, int view, int snapin) : host_(host), view_(view), snapin_(snapin) {}

    HRESULT Create(MMC_CONTROL_TYPE type, IExtendControlbar* extension, IUnknown** control) override
    {
        if (!control) return E_POINTER;
        *control = nullptr;
        if (type != TOOLBAR) return E_NOTIMPL;
        // The new bar belongs to no view yet. Its buttons can be filled in first, and it shows
        // only after Attach.
        auto bar = std::make_shared<CConsoleView::Toolbar>();
        bar->snapin = snapin_;
        bar->extension = extension;
        // Detach below gives the reference to the caller, so the toolbar lives as long as the
        // snap-in holds it.
        auto toolbar = CHostToolbar::Make(host_, view_, bar);
        *control = static_cast<IToolbar*>(toolbar.Detach());
        return S_OK;
    }
    HRESULT Attach(MMC_CONTROL_TYPE type, IUnknown* control) override
    {
        auto* toolbar = Own(type, control);
        if (!toolbar) return E_INVALIDARG;
        auto& attached = host_->View(view_).attached_;
        // Attaching the same bar again must not add it twice, or ToolbarButtons would list its
        // buttons twice.
        if (std::find(attached.begin(), attached.end(), toolbar->Bar()) == attached.end())
            attached.push_back(toolbar->Bar());
        emit host_->ViewChanged(view_);
        return S_OK;
    }
    HRESULT Detach(IUnknown* control) override
    {
        auto* toolbar = Own(TOOLBAR, control);
        if (!toolbar || view_ >= host_->ViewCount()) return E_INVALIDARG;
        auto& attached = host_->View(view_).attached_;
        // Only the view's share of the bar is dropped. The toolbar object keeps its buttons and
        // can be attached again.
        attached.erase(std::remove(attached.begin(), attached.end(), toolbar->Bar()), attached.end());
        emit host_->ViewChanged(view_);
        return S_OK;
    }

private:
    // The returned pointer is borrowed: the local reference ends with this function, so the object
    // survives through the caller's control.
    CHostToolbar* Own(MMC_CONTROL_TYPE type, IUnknown* control)
    {
        if (type != TOOLBAR || !control) return nullptr;
        ComPtr<IToolbar> toolbar;
        if (FAILED(control->QueryInterface(IID_IToolbar, toolbar.PutVoid()))) return nullptr;
        // Only toolbars of this host are attached; they are all CHostToolbar.
        return static_cast<CHostToolbar*>(toolbar.Get());
    }
    CConsoleHost* host_;
    int view_;
    int snapin_;
};

// A context menu being filled: it takes items only at the insertion points allowed.
class CMenuCallback final : public ComObject<CMenuCallback, IContextMenuCallback> {
public:
    static constexpr bool aggregatable = false;
    CMenuCallback(long allowed, bool fromComponent) : allowed_(allowed), fromComponent_(fromComponent) {}
    HRESULT AddItem(CONTEXTMENUITEM* item) override
    {
        if (!item) return E_POINTER;
        // Each insertion point needs its own permission bit. An item for the New menu passes only
        // if allowed_ contains CCM_INSERTIONALLOWED_NEW, and an insertion point without a case is
        // refused.
        long bit = 0;
        switch (item->lInsertionPointID) {
        case CCM_INSERTIONPOINTID_PRIMARY_TOP: bit = CCM_INSERTIONALLOWED_TOP; break;
        case CCM_INSERTIONPOINTID_PRIMARY_NEW: bit = CCM_INSERTIONALLOWED_NEW; break;
        case CCM_INSERTIONPOINTID_PRIMARY_TASK: bit = CCM_INSERTIONALLOWED_TASK; break;
        case CCM_INSERTIONPOINTID_PRIMARY_VIEW: bit = CCM_INSERTIONALLOWED_VIEW; break;
        default: return E_INVALIDARG;
        }
        if (!(allowed_ & bit)) return E_INVALIDARG;
        // Each entry remembers whether a component or the component data supplied it, as
        // RunMenuCommand must send the command back to the same kind of object.
        entries.push_back({TextOf(item->strName), TextOf(item->strStatusBarText), item->lCommandID,
                           item->lInsertionPointID, item->fFlags, item->fSpecialFlags, fromComponent_});
        return S_OK;
    }
    std::vector<MenuEntry> entries;

private:
    long allowed_;
    bool fromComponent_;
};

// ---- CConsoleView -------------------------------------------------------------------------

std::u16string CConsoleView::RowText(const ResultRow& row, int column) const
{
    // Only a real string in column 0 was stored. Other columns and MMC_CALLBACK texts are fetched
    // from the component on each call, so they follow its current data.
    if (column == 0 && row.data.str != MMC_CALLBACK) return row.text;
    const int snapin = ShownSnapin();
    if (snapin < 0) return {};
    RESULTDATAITEM item = row.data;
    item.mask = RDI_STR;
    item.nCol = column;
    // Cleared first, so a component that succeeds without supplying a text is recognised and gives
    // an empty one.
    item.str = nullptr;
    item.itemID = row.id;
    if (FAILED(components_[snapin]->GetDisplayInfo(&item)) || !item.str) return {};
    return std::u16string(item.str);
}

// The counterpart of RowText for an owner-data list: there is no row to copy, so the component
// gets just the index and the column.
std::u16string CConsoleView::IndexText(int index, int column) const
{
    if (!ownerData_ || index < 0 || index >= itemCount_) return {};
    const int snapin = ShownSnapin();
    if (snapin < 0) return {};
    RESULTDATAITEM item;
    item.mask = RDI_STR;
    item.nIndex = index;
    item.nCol = column;
    if (FAILED(components_[snapin]->GetDisplayInfo(&item)) || !item.str) return {};
    return std::u16string(item.str);
}

int CConsoleView::IndexImage(int index) const
{
    if (!ownerData_ || index < 0 || index >= itemCount_) return 0;
    const int snapin = ShownSnapin();
    if (snapin < 0) return 0;
    RESULTDATAITEM item;
    item.mask = RDI_IMAGE;
    item.nIndex = index;
    return SUCCEEDED(components_[snapin]->GetDisplayInfo(&item)) ? item.nImage : 0;
}

// Gives -1 for no picture, whereas IndexImage falls back on 0. The stored number is used as it is
// unless it asks for a callback.
int CConsoleView::RowImage(const ResultRow& row) const
{
    if (!(row.data.mask & RDI_IMAGE)) return -1;
    if (row.data.nImage != MMC_IMAGECALLBACK) return row.data.nImage;
    const int snapin = ShownSnapin();
    if (snapin < 0) return -1;
    RESULTDATAITEM item = row.data;
    item.mask = RDI_IMAGE;
    item.itemID = row.id;
    return SUCCEEDED(components_[snapin]->GetDisplayInfo(&item)) ? item.nImage : -1;
}

// Names the snap-in owning the selected node, whose component fills the pane. -1 covers no
// selection, a deleted node and a missing component, so callers may index components_ with any
// other result unchecked.
int CConsoleView::ShownSnapin() const
{
    if (!host_ || !host_->Node(selected_)) return -1;
    const int snapin = host_->Node(selected_)->snapin;
    if (snapin < 0 || snapin >= static_cast<int>(components_.size()) || !components_[snapin]) return -1;
    return snapin;
}

bool CConsoleView::VerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state) const
{
    // Looked up with find, as operator[] would add an entry. A verb never set counts as off in
    // each state.
    const auto it = verbs_.find(verb);
    return it != verbs_.end() && (it->second & state);
}

// Bars follow one another in the order they were attached. The buttons are copies, so they do not
// follow later changes.
std::vector<ToolbarButton> CConsoleView::ToolbarButtons() const
{
    std::vector<ToolbarButton> out;
    for (const auto& bar : attached_) out.insert(out.end(), bar->buttons.begin(), bar->buttons.end());
    return out;
}

// ---- CConsoleHost -------------------------------------------------------------------------

CConsoleHost::CConsoleHost(QObject* parent) : QObject(parent)
{
    // View 0 exists from the start, because the component data's consoles and OpenDocument both
    // use it without creating it.
    auto view = std::make_unique<CConsoleView>();
    view->host_ = this;
    views_.push_back(std::move(view));
}

CConsoleHost::~CConsoleHost() { Close(); }

// Hands the result back unchanged, so a call can be wrapped in it, and a success shows nothing. It
// should run straight after the failing call, as ErrorText reads the pending error object, which
// another call could replace.
HRESULT CConsoleHost::Report(HRESULT hr, const QString& what) const
{
    if (FAILED(hr))
        Prompter().ShowMessage(mainWindow_, what + QStringLiteral("\n") + ErrorText(hr), ConsoleText(IDS_CONSOLE),
                               MessageIcon::Stop);
    return hr;
}

HRESULT CConsoleHost::AddSnapin(REFCLSID clsid, const std::vector<GUID>& extends, int* index, bool reportFailure)
{
    auto snapin = std::make_unique<Snapin>();
    snapin->clsid = clsid;
    snapin->extends = extends;
    const QString name = QString::fromStdString(GuidToString(clsid));
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, IID_IComponentData, snapin->data.PutVoid());
    // A snap-in that cannot be created leaves no slot behind, unlike one that fails to initialise.
    if (FAILED(hr)) return reportFailure ? Report(hr, ConsoleText(IDS_SNAPIN_CANNOT_BE_CREATED).arg(name)) : hr;
    const int at = static_cast<int>(snapins_.size());
    auto console = CHostConsole::Make(this, at, -1);
    snapin->console = console.Get();
    // The slot must exist before Initialize: the snap-in may set its images through the console
    // during that call, and they are stored by this index.
    snapins_.push_back(std::move(snapin));
    hr = snapins_.back()->data->Initialize(static_cast<IConsole2*>(console.Get()));
    if (FAILED(hr)) {
        Report(hr, ConsoleText(IDS_SNAPIN_COULD_NOT_START).arg(name));
        // The slot stays, marked dead, so the numbering holds. Detaching the console cuts off a
        // snap-in that kept its pointer to it.
        snapins_.back()->live = false;
        console->Detach();
        snapins_.back()->data = nullptr;
        return hr;
    }
    if (index) *index = at;
    return S_OK;
}

// Adds the snap-in and lets it show its set-up pages as a wizard before it starts, so a cancelled
// wizard leaves no node in the tree. A snap-in that offers no such pages is started straight away.
HRESULT CConsoleHost::AddSnapinInteractively(REFCLSID clsid, const std::vector<GUID>& extends, int* index)
{
    int at = -1;
    HRESULT hr = AddSnapin(clsid, extends, &at);
    if (FAILED(hr)) return hr;
    ComPtr<IComponentData> data = snapins_[static_cast<std::size_t>(at)]->data;
    ComPtr<IExtendPropertySheet> pages;
    ComPtr<IDataObject> dataObject;
    if (SUCCEEDED(data->QueryInterface(IID_IExtendPropertySheet, pages.PutVoid())) &&
        SUCCEEDED(data->QueryDataObject(0, CCT_SNAPIN_MANAGER, dataObject.Put())) && dataObject &&
        pages->QueryPagesFor(dataObject.Get()) == S_OK) {
        CWizardSheet wizard(ConsoleText(IDS_ADD_SNAPIN), mainWindow_);
        hr = pages->CreatePropertyPages(MakeWizardCallback(&wizard).Get(), 0, dataObject.Get());
        if (FAILED(hr)) {
            Report(hr, ConsoleText(IDS_PAGES_CANNOT_BE_SHOWN));
            RemoveSnapin(at);
            return hr;
        }
        // No dialog is run when the snap-in added no page. Cancel takes the snap-in out again and
        // gives S_FALSE, which is not an error.
        if (wizard.PageCount() > 0 && Prompter().RunDialog(wizard) != QDialog::Accepted) {
            RemoveSnapin(at);
            return S_FALSE;
        }
    }
    if (index) *index = at;
    return StartSnapin(at);
}

// Accepts any number, also a negative one or one past the end, so other methods use it as their
// range check before indexing.
bool CConsoleHost::SnapinLive(int index) const
{
    return index >= 0 && index < SnapinCount() && snapins_[static_cast<std::size_t>(index)]->live;
}

// Works for a removed snap-in as well, because its slot remains. An index out of range throws.
CLSID CConsoleHost::SnapinClass(int index) const { return snapins_.at(static_cast<std::size_t>(index))->clsid; }

const std::vector<GUID>& CConsoleHost::SnapinExtends(int index) const
{
    return snapins_.at(static_cast<std::size_t>(index))->extends;
}

ComPtr<IComponentData> CConsoleHost::ComponentData(int index) const
{
    return SnapinLive(index) ? snapins_[static_cast<std::size_t>(index)]->data : nullptr;
}

void CConsoleHost::MakeComponent(int snapin, CConsoleView& view)
{
    auto& s = *snapins_[static_cast<std::size_t>(snapin)];
    // The three vectors are indexed by snap-in and must grow together. With no component yet,
    // snap-in 2 makes them three long and leaves slots 0 and 1 empty.
    if (view.components_.size() <= static_cast<std::size_t>(snapin)) {
        view.components_.resize(static_cast<std::size_t>(snapin) + 1);
        view.consoles_.resize(static_cast<std::size_t>(snapin) + 1);
        view.controlbars_.resize(static_cast<std::size_t>(snapin) + 1);
    }
    ComPtr<IComponent> component;
    if (FAILED(Report(s.data->CreateComponent(component.Put()), ConsoleText(IDS_VIEW_CANNOT_BE_MADE))) ||
        !component)
        return;
    auto console = CHostConsole::Make(this, snapin, view.index_);
    // The console and the component are stored before Initialize, so calls the component makes
    // during it already find their place in the view.
    view.consoles_[static_cast<std::size_t>(snapin)] = console.Get();
    view.components_[static_cast<std::size_t>(snapin)] = component;
    Report(component->Initialize(static_cast<IConsole2*>(console.Get())), ConsoleText(IDS_VIEW_CANNOT_START));
    ComPtr<IExtendControlbar> extension;
    if (SUCCEEDED(component->QueryInterface(IID_IExtendControlbar, extension.PutVoid()))) {
        auto bar = CHostControlbar::Make(this, view.index_, snapin);
        // The view keeps the control bar until DestroyComponents drops it, after the component was
        // told to let go.
        view.controlbars_[static_cast<std::size_t>(snapin)] = static_cast<IControlbar*>(bar.Get());
        extension->SetControlbar(bar.Get());
    }
}

HRESULT CConsoleHost::StartSnapin(int index)
{
    if (!SnapinLive(index)) return E_INVALIDARG;
    auto& s = *snapins_[static_cast<std::size_t>(index)];
    // A second start changes nothing and says so with S_FALSE; otherwise each view would get a
    // second component.
    if (s.started) return S_FALSE;
    s.started = true;
    // Components come before the static node, so that whoever reacts to the new node and selects
    // it finds a component to fill the pane.
    for (auto& view : views_) MakeComponent(index, *view);
    // An extension has no node of its own. It adds nodes when ExpandNode tells it that a node of a
    // type it extends is being opened.
    if (!s.extends.empty()) return S_OK;
    // The static node: the snap-in names it through GetDisplayInfo with cookie 0.
    SCOPEDATAITEM item;
    // The static node's name and pictures are the component data's, asked when drawn.
    item.mask = SDI_STR | SDI_PARAM | SDI_CHILDREN | SDI_IMAGE | SDI_OPENIMAGE;
    item.displayname = MMC_CALLBACK;
    item.nImage = item.nOpenImage = MMC_IMAGECALLBACK;
    item.lParam = 0;
    // Announces children before any exist, so the node can be shown as one that opens. The snap-in
    // supplies them at the first expand.
    item.cChildren = 1;
    // Zero places the node directly under the console root, and as the mask names no position, it
    // goes behind the existing ones.
    item.relativeID = 0;
    const HRESULT hr = InsertNode(index, &item);
    if (SUCCEEDED(hr)) s.staticNode = item.ID;
    return hr;
}

void CConsoleHost::DestroyComponents(int snapin)
{
    for (auto& view : views_) {
        if (static_cast<std::size_t>(snapin) >= view->components_.size()) continue;
        // Moved out of the slot first, so a call coming back while the component shuts down finds
        // no component instead of one half destroyed.
        ComPtr<IComponent> component = std::move(view->components_[static_cast<std::size_t>(snapin)]);
        if (component) {
            // The component gives up its control bar while it is still working; after Destroy it
            // could no longer be asked to.
            ComPtr<IExtendControlbar> extension;
            if (SUCCEEDED(component->QueryInterface(IID_IExtendControlbar, extension.PutVoid())))
                extension->SetControlbar(nullptr);
            component->Destroy(0);
        }
        auto& attached = view->attached_;
        // Toolbars still attached are taken off, as a click on one would reach an extension that
        // has been shut down.
        attached.erase(std::remove_if(attached.begin(), attached.end(),
                                      [&](const auto& bar) { return bar->snapin == snapin; }),
                       attached.end());
        if (auto& c = view->consoles_[static_cast<std::size_t>(snapin)])
            static_cast<CHostConsole*>(c.Get())->Detach();
        view->consoles_[static_cast<std::size_t>(snapin)] = nullptr;
        view->controlbars_[static_cast<std::size_t>(snapin)] = nullptr;
    }
}

// Takes the snap-in apart in the reverse of its start: selection, components, nodes, then the
// component data. The slot itself remains, so the indices of the other snap-ins do not shift.
void CConsoleHost::RemoveSnapin(int index)
{
    if (!SnapinLive(index)) return;
    auto& s = *snapins_[static_cast<std::size_t>(index)];
    // Views showing one of its nodes are cleared first, while the component can still be told that
    // its pane is going away.
    for (auto& view : views_)
        if (view->selected_ && Node(view->selected_) && Node(view->selected_)->snapin == index) SelectNode(view->index_, 0);
    DestroyComponents(index);
    // Identifiers are gathered before anything is deleted, since DeleteNode erases from the table
    // being walked. Only the top node of each owned branch is listed, as deleting it takes the
    // rest along.
    std::vector<HSCOPEITEM> owned;
    for (const auto& [id, node] : nodes_)
        if (node.snapin == index && (!node.parent || Node(node.parent)->snapin != index)) owned.push_back(id);
    // A listed node may be gone by now: if this snap-in's node A holds another's B, and B holds
    // this one's C, both A and C are listed, but deleting A already removed C.
    for (HSCOPEITEM id : owned)
        if (Node(id)) DeleteNode(id, true);
    Report(s.data->Destroy(), ConsoleText(IDS_SNAPIN_NOT_CLOSED_CLEANLY));
    static_cast<CHostConsole*>(s.console.Get())->Detach();
    s.console = nullptr;
    s.data = nullptr;
    s.live = false;
    emit TreeChanged();
}

void CConsoleHost::Close()
{
    // Components of all snap-ins go before any component data does, so no component outlives the
    // data object it was made by.
    for (int i = 0; i < SnapinCount(); ++i)
        if (SnapinLive(i)) DestroyComponents(i);
    for (int i = 0; i < SnapinCount(); ++i) {
        if (!SnapinLive(i)) continue;
        auto& s = *snapins_[static_cast<std::size_t>(i)];
        Report(s.data->Destroy(), ConsoleText(IDS_SNAPIN_NOT_CLOSED_CLEANLY));
        static_cast<CHostConsole*>(s.console.Get())->Detach();
        s.console = nullptr;
        s.data = nullptr;
        s.live = false;
    }
    // The tree is dropped in one go, without a DeleteNode or a change signal per node.
    nodes_.clear();
    root_.children.clear();
    for (auto& view : views_) {
        view->selected_ = 0;
        view->rows_.clear();
        view->columns_.clear();
    }
}

int CConsoleHost::NewView()
{
    auto view = std::make_unique<CConsoleView>();
    view->host_ = this;
    // Set before components are made, because each console and control bar takes over the view's
    // index.
    view->index_ = static_cast<int>(views_.size());
    views_.push_back(std::move(view));
    // Snap-ins added but not started yet are passed over; StartSnapin gives them a component in
    // every view, this one included.
    for (int i = 0; i < SnapinCount(); ++i)
        if (SnapinLive(i) && snapins_[static_cast<std::size_t>(i)]->started) MakeComponent(i, *views_.back());
    return views_.back()->index_;
}

const ScopeNode* CConsoleHost::Node(HSCOPEITEM id) const
{
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

ScopeNode* CConsoleHost::MutableNode(HSCOPEITEM id)
{
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Puts a node into the tree and writes its identifier back to the caller. By default relativeID is
// the parent and the node goes last; with SDI_PREVIOUS or SDI_NEXT it is a sibling, and SDI_FIRST
// puts the node at the front of its parent.
HRESULT CConsoleHost::InsertNode(int snapin, SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    HSCOPEITEM parentId = item->relativeID;
    // Means at the end, and is cut down to the number of children before the insertion.
    std::size_t at = SIZE_MAX;
    const bool sibling = item->mask & (SDI_PREVIOUS | SDI_NEXT);
    if (sibling || (item->mask & SDI_FIRST)) {
        const ScopeNode* relative = Node(item->relativeID);
        if (!relative) return E_INVALIDARG;
        // The sibling decides the parent, so the new node lands beside it on the same level.
        if (sibling) parentId = relative->parent;
    }
    ScopeNode* parent = parentId ? MutableNode(parentId) : &root_;
    if (!parent) return E_INVALIDARG;
    if (item->mask & SDI_FIRST) at = 0;
    if (sibling) {
        const auto it = std::find(parent->children.begin(), parent->children.end(), item->relativeID);
        // With children 4 and 7 and relativeID 7, SDI_PREVIOUS gives position 1 and SDI_NEXT gives
        // position 2.
        at = static_cast<std::size_t>(it - parent->children.begin()) + ((item->mask & SDI_NEXT) ? 1 : 0);
    }
    ScopeNode node;
    node.id = nextNode_++;
    node.parent = parentId;
    node.snapin = snapin;
    node.data = *item;
    node.name = TextOf(item->displayname);
    // The caller needs the identifier for later calls, and StartSnapin reads the static node from
    // here. The stored copy was taken before it was known and is set separately.
    item->ID = node.id;
    node.data.ID = node.id;
    if (at > parent->children.size()) at = parent->children.size();
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(at), node.id);
    nodes_.emplace(node.id, std::move(node));
    emit TreeChanged();
    return S_OK;
}

// Removes the whole subtree, deepest nodes first. With self false the node stays, without
// children.
void CConsoleHost::DeleteNode(HSCOPEITEM id, bool self)
{
    ScopeNode* node = MutableNode(id);
    if (!node) return;
    // A copy, because each recursive call erases its own identifier from the original list.
    const std::vector<HSCOPEITEM> children = node->children;
    for (HSCOPEITEM child : children) DeleteNode(child, true);
    node = MutableNode(id);
    node->children.clear();
    if (!self) {
        // Its children are gone; the next expand asks for them again.
        node->expanded = false;
        emit TreeChanged();
        return;
    }
    // Views that showed the node fall back to no selection. They are only emptied: the component
    // gets no notification that its pane was hidden.
    for (auto& view : views_)
        if (view->selected_ == id) {
            view->selected_ = 0;
            view->rows_.clear();
            view->columns_.clear();
            emit ViewChanged(view->index_);
        }
    ScopeNode* parent = node->parent ? MutableNode(node->parent) : &root_;
    if (parent) parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), id), parent->children.end());
    // Otherwise the slot would go on naming a node that no longer exists.
    for (auto& s : snapins_)
        if (s->staticNode == id) s->staticNode = 0;
    // Comes last, as node points into this table and its parent was still needed above.
    nodes_.erase(id);
    emit TreeChanged();
}

// A name given as MMC_CALLBACK is asked for on each call and not cached, so a snap-in can change
// it without telling the host. An empty text means an unknown node, a removed snap-in or a failed
// request.
std::u16string CConsoleHost::NodeName(HSCOPEITEM id) const
{
    const ScopeNode* node = Node(id);
    if (!node) return {};
    if (node->data.displayname != MMC_CALLBACK) return node->name;
    if (!SnapinLive(node->snapin)) return {};
    // Works on a copy, so the answer does not overwrite the stored marker, and the next call asks
    // again.
    SCOPEDATAITEM item = node->data;
    item.mask = SDI_STR;
    item.displayname = nullptr;
    if (FAILED(snapins_[static_cast<std::size_t>(node->snapin)]->data->GetDisplayInfo(&item)) || !item.displayname)
        return {};
    return std::u16string(item.displayname);
}

QImage CConsoleHost::NodeImage(HSCOPEITEM id) const
{
    const ScopeNode* node = Node(id);
    if (!node || !SnapinLive(node->snapin)) return {};
    // The open picture needs both an expanded node and a node that supplied one; otherwise the
    // closed picture serves for both states.
    const bool open = node->expanded && (node->data.mask & SDI_OPENIMAGE);
    if (!open && !(node->data.mask & SDI_IMAGE)) return {};
    int index = open ? node->data.nOpenImage : node->data.nImage;
    // The number can be left to the snap-in, like the name. The mask asks for just the picture
    // needed, and the answer is read from the matching field.
    if (index == MMC_IMAGECALLBACK) {
        SCOPEDATAITEM item = node->data;
        item.mask = open ? SDI_OPENIMAGE : SDI_IMAGE;
        if (FAILED(snapins_[static_cast<std::size_t>(node->snapin)]->data->GetDisplayInfo(&item))) return {};
        index = open ? item.nOpenImage : item.nImage;
    }
    return SmallImage(node->snapin, index);
}

QImage CConsoleHost::SmallImage(int snapin, int index) const
{
    if (snapin < 0 || snapin >= SnapinCount()) return {};
    const auto& images = snapins_[static_cast<std::size_t>(snapin)]->smallImages;
    // A number the snap-in never set gives a null image, not an error.
    const auto it = images.find(index);
    return it == images.end() ? QImage() : it->second;
}

// Follows display names from the root downwards, as SaveDocument wrote them. An empty path or a
// name not found gives 0, and of several siblings with one name the first is taken.
HSCOPEITEM CConsoleHost::FindNode(const std::vector<std::u16string>& path)
{
    HSCOPEITEM at = 0;
    for (const std::u16string& name : path) {
        // Children exist only after a node was expanded, so each step opens the node it has
        // reached before searching below it.
        if (at) ExpandNode(at);
        const ScopeNode* parent = at ? Node(at) : &root_;
        HSCOPEITEM found = 0;
        for (HSCOPEITEM child : parent->children)
            if (NodeName(child) == name) {
                found = child;
                break;
            }
        if (!found) return 0;
        at = found;
    }
    return at;
}

ComPtr<IDataObject> CConsoleHost::ScopeDataObject(HSCOPEITEM id)
{
    const ScopeNode* node = Node(id);
    if (!node || !SnapinLive(node->snapin)) return nullptr;
    ComPtr<IDataObject> dataObject;
    // The node's lParam is the cookie by which the snap-in knows its own item. The static node was
    // inserted with 0.
    snapins_[static_cast<std::size_t>(node->snapin)]->data->QueryDataObject(node->data.lParam, CCT_SCOPE,
                                                                            dataObject.Put());
    return dataObject;
}

HRESULT CConsoleHost::ExpandNode(HSCOPEITEM id)
{
    ScopeNode* node = MutableNode(id);
    if (!node) return E_INVALIDARG;
    if (node->expanded) return S_OK;
    // Set before any snap-in is called, so a handler that expands the same node again returns at
    // once instead of recursing.
    node->expanded = true;
    // Copied because the handlers may change the tree, and node might then no longer be valid.
    const int owner = node->snapin;
    ComPtr<IDataObject> dataObject = ScopeDataObject(id);
    if (!dataObject) return E_UNEXPECTED;
    HRESULT hr = snapins_[static_cast<std::size_t>(owner)]->data->Notify(dataObject.Get(), MMCN_EXPAND, 1, id);
    GUID nodeType = GUID_NULL;
    // After the owner, each live snap-in that lists this node type is told too and may add its own
    // nodes beside the owner's.
    if (SUCCEEDED(dataObject->GetNodeType(&nodeType)))
        for (int i = 0; i < SnapinCount(); ++i) {
            if (!SnapinLive(i) || i == owner) continue;
            const auto& extends = snapins_[static_cast<std::size_t>(i)]->extends;
            if (std::find(extends.begin(), extends.end(), nodeType) == extends.end()) continue;
            ComPtr<IComponentData> data = snapins_[static_cast<std::size_t>(i)]->data;
            data->Notify(dataObject.Get(), MMCN_EXPAND, 1, id);
        }
    emit TreeChanged();
    // The owner's result alone counts; what the extensions return is not looked at.
    return hr;
}

// Drops the children and asks for them afresh. A node never expanded has nothing to drop and is
// simply expanded.
HRESULT CConsoleHost::RefreshNode(HSCOPEITEM id)
{
    ScopeNode* node = MutableNode(id);
    if (!node) return E_INVALIDARG;
    if (node->expanded) {
        // Every snap-in with nodes under it hears that they go, the owner and extensions alike.
        for (int i = 0; i < SnapinCount(); ++i)
            if (SnapinLive(i)) snapins_[static_cast<std::size_t>(i)]->data->Notify(nullptr, MMCN_REMOVE_CHILDREN, id, 0);
        // Also resets the expanded flag, without which the ExpandNode below would return without
        // asking anyone.
        DeleteNode(id, false);
    }
    return ExpandNode(id);
}

// The pointer is borrowed from the view and may be null, so callers test it. It belongs to the
// snap-in that owns the node, which can differ from the owner of the node's parent.
IComponent* CConsoleHost::OwnerComponent(int view, HSCOPEITEM id)
{
    const ScopeNode* node = Node(id);
    if (!node || !SnapinLive(node->snapin)) return nullptr;
    auto& components = View(view).components_;
    return static_cast<std::size_t>(node->snapin) < components.size() ? components[static_cast<std::size_t>(node->snapin)].Get()
                                                                        : nullptr;
}

void CConsoleHost::ShowNode(int view, HSCOPEITEM id, bool show)
{
    IComponent* component = OwnerComponent(view, id);
    if (!component) return;
    ComPtr<IDataObject> dataObject = ScopeDataObject(id);
    if (!dataObject) return;
    component->Notify(dataObject.Get(), MMCN_SHOW, show ? 1 : 0, id);
}

// Switches a view to another node: the old pane is hidden, the view's state is reset, the new
// component chooses the pane type and then fills it. An id of 0 just empties the view.
HRESULT CConsoleHost::SelectNode(int viewIndex, HSCOPEITEM id)
{
    if (viewIndex < 0 || viewIndex >= ViewCount()) return E_INVALIDARG;
    if (id && !Node(id)) return E_INVALIDARG;
    CConsoleView& view = View(viewIndex);
    // The old component hears this before the rows are cleared, so it can still read its pane.
    // Selecting the same node again skips this step but refills the pane.
    if (view.selected_ && view.selected_ != id) ShowNode(viewIndex, view.selected_, false);
    view.rows_.clear();
    view.columns_.clear();
    view.verbs_.clear();
    view.defaultVerb_ = MMC_VERB_NONE;
    view.messageView_ = false;
    view.message_ = {};
    view.description_.clear();
    view.sortColumn_ = -1;
    view.ownerData_ = false;
    view.itemCount_ = 0;
    // Set before the new component is called, since ShownSnapin and RowText work from the selected
    // node.
    view.selected_ = id;
    if (!id) {
        emit ViewChanged(viewIndex);
        return S_OK;
    }
    IComponent* component = OwnerComponent(viewIndex, id);
    if (!component) return E_UNEXPECTED;
    const MMC_COOKIE cookie = Node(id)->data.lParam;
    LPOLESTR viewType = nullptr;
    long options = 0;
    if (SUCCEEDED(component->GetResultViewType(cookie, &viewType, &options)) && viewType) {
        // The snap-in allocated this string and the host frees it below, so the text is copied
        // first.
        const std::u16string type(viewType);
        view.messageView_ = type == GuidToString16(CLSID_MessageView) || type == GuidToString16(CLSID_DesktopMessageView);
        CoTaskMemFree(viewType);
    }
    // Must be settled before the component is shown: SetItemCount refuses a list that is not
    // owner-data, and QueryResultView refuses a pane that is not a message view.
    view.ownerData_ = !view.messageView_ && (options & MMC_VIEW_OPTIONS_OWNERDATALIST);
    ShowNode(viewIndex, id, true);
    ComPtr<IDataObject> dataObject = ScopeDataObject(id);
    if (dataObject) {
        // The low word marks a scope node and the high word says selected, giving 0x10001.
        // SelectRows sends 0x10000 for rows.
        component->Notify(dataObject.Get(), MMCN_SELECT, 1 | (1 << 16), 0);
        ComPtr<IExtendControlbar> extension;
        // The control bar extension hears of the selection separately, so that it can attach or
        // change its toolbars for it.
        if (SUCCEEDED(component->QueryInterface(IID_IExtendControlbar, extension.PutVoid())))
            extension->ControlbarNotify(MMCN_SELECT, 1 | (1 << 16), reinterpret_cast<LPARAM>(dataObject.Get()));
    }
    emit ViewChanged(viewIndex);
    return S_OK;
}

ComPtr<IDataObject> CConsoleHost::RowDataObject(int viewIndex, int row)
{
    CConsoleView& view = View(viewIndex);
    IComponent* component = OwnerComponent(viewIndex, view.selected_);
    if (!component || row < 0 || row >= static_cast<int>(view.rows_.size())) return nullptr;
    const ResultRow& r = view.rows_[static_cast<std::size_t>(row)];
    ComPtr<IDataObject> dataObject;
    // A row can stand for a scope node; its lParam is then the node's identifier, and the data
    // object comes from the scope side.
    if (r.data.bScopeItem) return ScopeDataObject(static_cast<HSCOPEITEM>(r.data.lParam));
    component->QueryDataObject(r.data.lParam, CCT_RESULT, dataObject.Put());
    return dataObject;
}

// Sets the selected state on the rows and tells the component. An empty list clears the selection,
// sends no notification and still succeeds.
HRESULT CConsoleHost::SelectRows(int viewIndex, const std::vector<int>& rows)
{
    if (viewIndex < 0 || viewIndex >= ViewCount()) return E_INVALIDARG;
    CConsoleView& view = View(viewIndex);
    // The whole list is checked before any row changes, so a bad index leaves the selection as it
    // was.
    for (int i : rows)
        if (i < 0 || i >= static_cast<int>(view.rows_.size())) return E_INVALIDARG;
    for (std::size_t i = 0; i < view.rows_.size(); ++i) {
        const bool selected = std::find(rows.begin(), rows.end(), static_cast<int>(i)) != rows.end();
        UINT& state = view.rows_[i].data.nState;
        state = selected ? (state | LVIS_SELECTED) : (state & ~static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
        // The last index given takes the focus: for rows 4 and 2 that is row 2.
        if (selected && static_cast<int>(i) == rows.back()) state |= LVIS_FOCUSED;
    }
    IComponent* component = OwnerComponent(viewIndex, view.selected_);
    if (!component) return E_UNEXPECTED;
    // The verbs belong to the selection, so the component has to set them again while it handles
    // the notification below.
    view.verbs_.clear();
    view.defaultVerb_ = MMC_VERB_NONE;
    ComPtr<IDataObject> dataObject;
    // One row is described by its own data object. For several, the component is asked for one
    // object that covers them all, by way of a special cookie.
    if (rows.size() == 1) dataObject = RowDataObject(viewIndex, rows.front());
    else if (rows.size() > 1) component->QueryDataObject(MMC_MULTI_SELECT_COOKIE, CCT_RESULT, dataObject.Put());
    HRESULT hr = S_OK;
    if (dataObject) {
        hr = component->Notify(dataObject.Get(), MMCN_SELECT, 0 | (1 << 16), 0);
        ComPtr<IExtendControlbar> extension;
        if (SUCCEEDED(component->QueryInterface(IID_IExtendControlbar, extension.PutVoid())))
            extension->ControlbarNotify(MMCN_SELECT, 0 | (1 << 16), reinterpret_cast<LPARAM>(dataObject.Get()));
    }
    emit ViewChanged(viewIndex);
    return hr;
}

HRESULT CConsoleHost::SortColumn(int viewIndex, int column, bool descending)
{
    CConsoleView& view = View(viewIndex);
    IComponent* component = OwnerComponent(viewIndex, view.selected_);
    if (!component) return E_UNEXPECTED;
    // The host holds no rows of such a list, so the component has to sort its own data. The column
    // is noted only if it reports that it did.
    if (view.ownerData_) {
        ComPtr<IResultOwnerData> owner;
        if (FAILED(component->QueryInterface(IID_IResultOwnerData, owner.PutVoid()))) return E_NOTIMPL;
        const HRESULT hr = owner->SortItems(column, descending ? RSI_DESCENDING : 0, 0);
        if (hr == S_OK) view.sortColumn_ = column;
        emit ViewChanged(viewIndex);
        return hr;
    }
    ComPtr<IResultDataCompareEx> compare;
    component->QueryInterface(IID_IResultDataCompareEx, compare.PutVoid());
    // Without a comparer from the snap-in the texts are fetched once per row up front, as fetching
    // them inside the comparison would call the component again and again.
    std::vector<std::u16string> texts;
    if (!compare) {
        texts.reserve(view.rows_.size());
        for (const ResultRow& r : view.rows_) texts.push_back(view.RowText(r, column));
    }
    // Row numbers are sorted instead of the rows, so texts[a] keeps matching rows_[a] throughout
    // the sort. An order of 2, 0, 1 afterwards puts the third row first.
    std::vector<std::size_t> order(view.rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](std::size_t a, std::size_t b) {
        int result = 0;
        if (compare) {
            RDITEMHDR ha, hb;
            ha.cookie = view.rows_[a].data.lParam;
            hb.cookie = view.rows_[b].data.lParam;
            if (view.rows_[a].data.bScopeItem) ha.dwFlags = RDCI_ScopeItem;
            if (view.rows_[b].data.bScopeItem) hb.dwFlags = RDCI_ScopeItem;
            RDCOMPARE rd;
            rd.nColumn = column;
            rd.prdch1 = &ha;
            rd.prdch2 = &hb;
            compare->Compare(&rd, &result);
        } else {
            result = QString::fromStdU16String(texts[a]).compare(QString::fromStdU16String(texts[b]), Qt::CaseInsensitive);
        }
        // Descending turns the comparison round rather than negating it. Equal rows are less in
        // neither direction, which the sort requires and which keeps their previous order.
        return descending ? result > 0 : result < 0;
    };
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<ResultRow> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(view.rows_[i]));
    view.rows_ = std::move(sorted);
    view.sortColumn_ = column;
    emit ViewChanged(viewIndex);
    return S_OK;
}

// Collects entries from one source: the component for a row, the component data for the selected
// node when row is negative. The menu is empty if that object adds no items.
std::vector<MenuEntry> CConsoleHost::ContextMenu(int viewIndex, int row, long allowed)
{
    CConsoleView& view = View(viewIndex);
    const bool result = row >= 0;
    ComPtr<IDataObject> dataObject = result ? RowDataObject(viewIndex, row) : ScopeDataObject(view.selected_);
    if (!dataObject || !Node(view.selected_)) return {};
    const int snapin = Node(view.selected_)->snapin;
    ComPtr<IUnknown> target = result ? ComPtr<IUnknown>(OwnerComponent(viewIndex, view.selected_))
                                     : ComPtr<IUnknown>(snapins_[static_cast<std::size_t>(snapin)]->data.Get());
    ComPtr<IExtendContextMenu> menu;
    if (!target || FAILED(target->QueryInterface(IID_IExtendContextMenu, menu.PutVoid()))) return {};
    auto callback = CMenuCallback::Make(allowed, result);
    // The snap-in gets a copy of the permissions to change as it likes; the callback judges by the
    // value it was built with.
    long mask = allowed;
    menu->AddMenuItems(dataObject.Get(), callback.Get(), &mask);
    return callback->entries;
}

HRESULT CConsoleHost::RunMenuCommand(int viewIndex, int row, const MenuEntry& entry)
{
    CConsoleView& view = View(viewIndex);
    ComPtr<IDataObject> dataObject = row >= 0 ? RowDataObject(viewIndex, row) : ScopeDataObject(view.selected_);
    if (!dataObject || !Node(view.selected_)) return E_UNEXPECTED;
    const int snapin = Node(view.selected_)->snapin;
    // The sender is picked by the entry, not by the row, so the command reaches the object that
    // added the item.
    ComPtr<IUnknown> target = entry.fromComponent ? ComPtr<IUnknown>(OwnerComponent(viewIndex, view.selected_))
                                                  : ComPtr<IUnknown>(snapins_[static_cast<std::size_t>(snapin)]->data.Get());
    ComPtr<IExtendContextMenu> menu;
    if (!target || FAILED(target->QueryInterface(IID_IExtendContextMenu, menu.PutVoid()))) return E_NOINTERFACE;
    return Report(menu->Command(entry.command, dataObject.Get()), ConsoleText(IDS_COMMAND_FAILED));
}

HRESULT CConsoleHost::ClickToolbarButton(int viewIndex, int command)
{
    CConsoleView& view = View(viewIndex);
    for (const auto& bar : view.attached_)
        for (const ToolbarButton& b : bar->buttons) {
            if (b.command != command) continue;
            // A disabled or hidden button swallows the command without telling the snap-in.
            if (!(b.state & TBSTATE_ENABLED) || (b.state & TBSTATE_HIDDEN)) return S_FALSE;
            ComPtr<IDataObject> dataObject = ScopeDataObject(view.selected_);
            // The click concerns the first selected row. With no row selected it concerns the
            // scope node fetched above.
            for (std::size_t i = 0; i < view.rows_.size(); ++i)
                if (view.rows_[i].data.nState & LVIS_SELECTED) {
                    dataObject = RowDataObject(viewIndex, static_cast<int>(i));
                    break;
                }
            // Held in a local reference, since the handler may detach the toolbar and so drop the
            // bar it came from.
            ComPtr<IExtendControlbar> extension = bar->extension;
            return extension ? extension->ControlbarNotify(MMCN_BTN_CLICK, reinterpret_cast<LPARAM>(dataObject.Get()), command)
                             : E_UNEXPECTED;
        }
    return E_INVALIDARG;
}

// Runs a verb on a row, or on the selected node when row is negative. A verb the component has not
// enabled for the present selection gives S_FALSE and nothing is called.
HRESULT CConsoleHost::RunVerb(int viewIndex, int row, MMC_CONSOLE_VERB verb)
{
    CConsoleView& view = View(viewIndex);
    if (!view.VerbState(verb, ENABLED)) return S_FALSE;
    IComponent* component = OwnerComponent(viewIndex, view.selected_);
    if (!component) return E_UNEXPECTED;
    ComPtr<IDataObject> dataObject = row >= 0 ? RowDataObject(viewIndex, row) : ScopeDataObject(view.selected_);
    // A verb on one of several selected rows is a verb on the selection.
    if (row >= 0 && row < static_cast<int>(view.rows_.size()) &&
        (view.rows_[static_cast<std::size_t>(row)].data.nState & LVIS_SELECTED) &&
        std::count_if(view.rows_.begin(), view.rows_.end(),
                      [](const ResultRow& r) { return (r.data.nState & LVIS_SELECTED) != 0; }) > 1) {
        dataObject = nullptr;
        component->QueryDataObject(MMC_MULTI_SELECT_COOKIE, CCT_RESULT, dataObject.Put());
    }
    if (!dataObject) return E_UNEXPECTED;
    switch (verb) {
    case MMC_VERB_REFRESH:
        if (row < 0) {
            const HRESULT hr = component->Notify(dataObject.Get(), MMCN_REFRESH, 0, 0);
            return hr;
        }
        return component->Notify(dataObject.Get(), MMCN_REFRESH, 0, 0);
    case MMC_VERB_DELETE: return component->Notify(dataObject.Get(), MMCN_DELETE, 0, 0);
    case MMC_VERB_PROPERTIES: {
        const int snapin = Node(view.selected_)->snapin;
        // The pages come from the component for a row and from the component data for a node, the
        // same split as for menus.
        ComPtr<IUnknown> owner = row >= 0 ? ComPtr<IUnknown>(component)
                                          : ComPtr<IUnknown>(snapins_[static_cast<std::size_t>(snapin)]->data.Get());
        ComPtr<IExtendPropertySheet> pages;
        if (FAILED(owner->QueryInterface(IID_IExtendPropertySheet, pages.PutVoid())) ||
            pages->QueryPagesFor(dataObject.Get()) != S_OK)
            return S_FALSE;
        LPOLESTR name = nullptr;
        std::u16string title;
        // The name is allocated by the data object and freed here once copied. Without one the
        // title has an empty name in it.
        if (SUCCEEDED(dataObject->GetDisplayName(&name)) && name) title = name, CoTaskMemFree(name);
        auto* sheet = new CPropertySheet(QStringLiteral("%1 Properties").arg(QString::fromStdU16String(title)),
                                         mainWindow_);
        // The sheet is shown without blocking and outlives this call, so it deletes itself when
        // closed.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The change notification goes to the object that made the pages.
        ComPtr<IComponent> toComponent = row >= 0 ? ComPtr<IComponent>(component) : nullptr;
        ComPtr<IComponentData> toData = row >= 0 ? nullptr : snapins_[static_cast<std::size_t>(snapin)]->data;
        // The handler holds a reference to the one object that is set, so that object stays alive
        // while a page may still announce a change through the handle.
        const LONG_PTR handle = CreatePropertyNotifyHandle([toComponent, toData](LPARAM param) {
            if (toComponent) toComponent->Notify(nullptr, MMCN_PROPERTY_CHANGE, 0, param);
            else toData->Notify(nullptr, MMCN_PROPERTY_CHANGE, 0, param);
        });
        ComPtr<IPropertySheetCallback> callback = MakeSheetCallback(sheet);
        const HRESULT hr = pages->CreatePropertyPages(callback.Get(), handle, dataObject.Get());
        // A sheet that was never shown would not delete itself, so the sheet and the handle are
        // released here. Having no pages is reported as S_FALSE, for which Report shows no
        // message.
        if (FAILED(hr) || sheet->PageCount() == 0) {
            MMCFreeNotifyHandle(handle);
            delete sheet;
            return Report(FAILED(hr) ? hr : S_FALSE, ConsoleText(IDS_PROPERTIES_CANNOT_BE_SHOWN));
        }
        sheet->show();
        emit PropertiesOpened(sheet);
        return S_OK;
    }
    default: return component->Notify(dataObject.Get(), MMCN_DBLCLICK, 0, 0);
    }
}

HRESULT CConsoleHost::Rename(int viewIndex, int row, const std::u16string& name)
{
    CConsoleView& view = View(viewIndex);
    if (!view.VerbState(MMC_VERB_RENAME, ENABLED)) return S_FALSE;
    IComponent* component = OwnerComponent(viewIndex, view.selected_);
    ComPtr<IDataObject> dataObject = row >= 0 ? RowDataObject(viewIndex, row) : ScopeDataObject(view.selected_);
    if (!component || !dataObject) return E_UNEXPECTED;
    // The component receives a pointer into this copy, which is gone once the call returns, so it
    // must copy the name if it keeps it.
    std::u16string copy = name;
    return component->Notify(dataObject.Get(), MMCN_RENAME, 1, reinterpret_cast<LPARAM>(copy.c_str()));
}

HRESULT CConsoleHost::OpenDocument(const QString& path)
{
    // Loading works only into a host without snap-ins, as the document describes a whole console
    // and is not merged into another.
    if (SnapinCount() != 0) return E_UNEXPECTED;
    const auto refuse = [&](const QString& why) {
        Prompter().ShowMessage(mainWindow_, ConsoleText(IDS_DOCUMENT_CANNOT_BE_OPENED).arg(path, why),
                               ConsoleText(IDS_CONSOLE), MessageIcon::Stop);
        return E_FAIL;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString());
    ConsoleDocument document;
    QString error;
    if (!ReadConsoleDocument(file.readAll(), &document, &error)) return refuse(error);

    // Stand-alone snap-ins in their order, then the extensions.
    std::vector<const DocumentSnapin*> load;
    for (const DocumentSnapin& s : document.snapins) load.push_back(&s);
    // Two extensions compare as equal, so the stable sort leaves them as the document has them. An
    // extension, then stand-alone orders 1 and 0, are loaded as 0, 1, extension.
    std::stable_sort(load.begin(), load.end(), [](const DocumentSnapin* a, const DocumentSnapin* b) {
        if (a->extension != b->extension) return !a->extension;
        return !a->extension && a->order < b->order;
    });
    for (const DocumentSnapin* s : load) {
        const QString name = QString::fromStdString(GuidToString(s->clsid));
        int index = -1;
        // Failures are not reported inside, because a class that is not registered gets its own
        // message below.
        const HRESULT created = AddSnapin(s->clsid, s->extension ? s->extends : std::vector<GUID>{}, &index, false);
        if (created == REGDB_E_CLASSNOTREG) {
            // The entry is kept with its stream unread, and SaveDocument writes it back, so saving
            // here does not lose a snap-in that this machine lacks.
            kept_.push_back(*s);
            Prompter().ShowMessage(mainWindow_,
                                   ConsoleText(IDS_SNAPIN_NOT_REGISTERED)
                                       .arg(name),
                                   ConsoleText(IDS_CONSOLE), MessageIcon::Exclamation);
            continue;
        }
        if (FAILED(created)) {
            Report(created, ConsoleText(IDS_SNAPIN_CANNOT_BE_CREATED).arg(name));
            continue;
        }
        if (!SnapinLive(index)) continue;
        ComPtr<IPersistStream> persist;
        HRESULT hr = snapins_[static_cast<std::size_t>(index)]->data->QueryInterface(IID_IPersistStream, persist.PutVoid());
        if (SUCCEEDED(hr)) {
            // The stream is wrapped byte for byte; its content is the snap-in's own matter.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(s->stream.constData());
            hr = persist->Load(MakeMemoryStream({bytes, static_cast<std::size_t>(s->stream.size())}).Get());
        }
        if (FAILED(hr)) {
            Report(hr, ConsoleText(IDS_SNAPIN_LOAD_FAILED)
                           .arg(name));
            RemoveSnapin(index);
            continue;
        }
        // Starting comes after loading, so that components and the static node's name already
        // reflect the restored state.
        StartSnapin(index);
    }
    for (std::size_t v = 0; v < document.views.size(); ++v) {
        // The first view of the document reuses view 0, and further ones are created. This waits
        // until all snap-ins are started, as finding the selected node expands the tree.
        const int view = v == 0 ? 0 : NewView();
        View(view).SetGeometry(document.views[v].geometry);
        std::vector<std::u16string> names;
        for (const QString& n : document.views[v].selected) names.push_back(n.toStdU16String());
        // If the path no longer leads anywhere, the view simply opens without a selection.
        if (const HSCOPEITEM node = names.empty() ? 0 : FindNode(names)) SelectNode(view, node);
    }
    emit TreeChanged();
    return S_OK;
}

// Gathers the state of all snap-ins and views in memory first and touches the file last, so a
// snap-in that fails to save leaves the existing document as it was.
HRESULT CConsoleHost::SaveDocument(const QString& path)
{
    const auto refuse = [&](const QString& why) {
        Prompter().ShowMessage(mainWindow_, ConsoleText(IDS_DOCUMENT_CANNOT_BE_SAVED).arg(path, why),
                               ConsoleText(IDS_CONSOLE), MessageIcon::Stop);
        return E_FAIL;
    };
    ConsoleDocument document;
    int order = 0;
    // Stand-alone snap-ins in the order of their static nodes under the console root.
    std::vector<int> standalone;
    // The order in the tree decides, not the order in which snap-ins were added. Extensions have
    // no node under the root and join the list below.
    for (HSCOPEITEM id : root_.children)
        if (const ScopeNode* n = Node(id); n && SnapinLive(n->snapin)) standalone.push_back(n->snapin);
    std::vector<int> all = standalone;
    for (int i = 0; i < SnapinCount(); ++i)
        if (SnapinLive(i) && std::find(all.begin(), all.end(), i) == all.end()) all.push_back(i);
    for (int i : all) {
        auto& s = *snapins_[static_cast<std::size_t>(i)];
        DocumentSnapin out;
        out.clsid = s.clsid;
        out.extension = !s.extends.empty();
        out.extends = s.extends;
        // Numbered from 0 without gaps, skipping extensions. Two live stand-alone snap-ins get 0
        // and 1, and a kept one follows with 2.
        if (!out.extension) out.order = order++;
        ComPtr<IPersistStream> persist;
        HRESULT hr = s.data->QueryInterface(IID_IPersistStream, persist.PutVoid());
        if (SUCCEEDED(hr)) {
            ComPtr<IStream> stream = MakeMemoryStream();
            hr = persist->Save(stream.Get(), 1);
            std::vector<std::uint8_t> bytes;
            if (SUCCEEDED(hr)) hr = ReadStreamBytes(stream.Get(), &bytes);
            out.stream = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        } else if (hr == E_NOINTERFACE) {
            hr = S_OK; // a snap-in without state
        }
        if (FAILED(hr))
            return refuse(ConsoleText(IDS_SNAPIN_COULD_NOT_SAVE)
                              .arg(QString::fromStdString(GuidToString(s.clsid)), ErrorText(hr)));
        document.snapins.push_back(std::move(out));
    }
    for (DocumentSnapin kept : kept_) {
        // Kept entries are renumbered behind the live ones, as their old order could clash with a
        // number just given out.
        if (!kept.extension) kept.order = order++;
        document.snapins.push_back(std::move(kept));
    }
    for (const auto& view : views_) {
        DocumentView out;
        out.geometry = view->geometry_;
        QStringList path;
        // Climbs from the selected node to the root and adds each name in front, so the path reads
        // from the top down, as FindNode expects it. Without a selection it is empty.
        for (HSCOPEITEM at = view->selected_; at; at = Node(at) ? Node(at)->parent : 0)
            path.push_front(QString::fromStdU16String(NodeName(at)));
        out.selected = path;
        document.views.push_back(std::move(out));
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so an error while
    // writing keeps the previous document.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return refuse(file.errorString());
    const QByteArray bytes = WriteConsoleDocument(document);
    // A short write counts as a failure too, and then commit is not even tried.
    if (file.write(bytes) != bytes.size() || !file.commit()) return refuse(file.errorString());
    return S_OK;
}

// S_FALSE says that the topic was not opened; no message is shown from here.
HRESULT CConsoleHost::ShowHelpTopic(const std::u16string& topic)
{
    return Prompter().OpenHelpTopic(mainWindow_, QString::fromStdU16String(topic)) ? S_OK : S_FALSE;
}

} // namespace Platform::Ui
