// The snap-in's component data (the root with the filter set as its stream), the component
// of each view (the owner-data list of the filter node it shows and the root's toolbar) and
// the about object.
#include "Components/Mmc/Tally/TallySnapin.h"

#include "Components/Mmc/ConsoleUi/SnapinAbout.h"
#include "Components/Mmc/Tally/TallyNodes.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/ImageHandles.h"

#include <QImage>

// Q_INIT_RESOURCE declares an outside function, so it has to expand at global scope; inside
// KELvo::Tally the name would belong to that namespace and not link.
static void InitTallyImages() { Q_INIT_RESOURCE(TallyImages); }
#include "Platform/Ui/Console/DataObject.h"

namespace KELvo::Tally {

using namespace Platform;
using namespace Platform::Ui;

namespace {

class CTallyComponent;

// Keeps no state of its own: the persistence calls go to the CTallyRoot that CreateRootItem made,
// and fail with E_FAIL while there is no such root.
class CTallySnapIn final : public CSnapinBase<CTallySnapIn, CTallyComponent> {
public:
    CLSID SnapinClass() const override { return CLSID_TallySnapIn; }
    CTallyRoot* Root() { return dynamic_cast<CTallyRoot*>(RootItem()); }

    // The stream is the filter set, not the framework's property bag.
    HRESULT IsDirty() override
    {
        CTallyRoot* root = Root();
        if (!root) return E_FAIL;
        // S_FALSE is a success code that means unchanged, so callers have to compare with S_OK and
        // not test with SUCCEEDED.
        return root->IsDirty() ? S_OK : S_FALSE;
    }
    HRESULT Load(IStream* stream) override
    {
        CTallyRoot* root = Root();
        return root ? ComBoundary([&] { return root->Load(stream); }) : E_FAIL;
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        CTallyRoot* root = Root();
        return root ? ComBoundary([&] { return root->Save(stream, clearDirty != 0); }) : E_FAIL;
    }

protected:
    CItemBase* CreateRootItem() override { return new CTallyRoot(this); }
    // Four images at 16 and 32 pixels: a conversation, a conference, a system call and a
    // filter; the mask colour green. The handles live as long as the process, as the strips do.
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override
    {
        // Runs once, on the first call, and has to stay above the two strips: a ":/Tally/" path
        // looked up before registration gives a null image.
        static const bool registered = (InitTallyImages(), true);
        (void)registered;
        static const COwnedImage smallStrip(QImage(QStringLiteral(":/Tally/Tally16.png")));
        static const COwnedImage largeStrip(QImage(QStringLiteral(":/Tally/Tally32.png")));
        *small = smallStrip.Handle();
        *large = largeStrip.Handle();
        *mask = 0x00FF00;
    }
};

// One view's side of the snap-in. Notify records which filter node is shown, and the row, sort and
// data object calls are answered from that node through ShownList(). The toolbar part is separate:
// it is built when the root is first selected and taken off again when another item is.
class CTallyComponent final : public CSnapinComponentBase<CTallySnapIn, CTallyComponent>,
                              public IExtendControlbar,
                              public IResultOwnerData {
    using Base = CSnapinComponentBase<CTallySnapIn, CTallyComponent>;

public:
    // The two added interfaces bring their own IUnknown, so these three overrides send every path
    // to the base's single reference count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override
    {
        // shown_ is set before the base handles the event, so whatever the console asks for during
        // that handling already finds the new node. Hiding (arg 0), an unknown object or an item
        // that is no filter node leaves it null.
        if (event == MMCN_SHOW && SnapinData()) {
            CItemBase* item = nullptr;
            shown_ = nullptr;
            if (arg && SUCCEEDED(SnapinData()->GetDataClass(dataObject, &item, nullptr)))
                shown_ = dynamic_cast<CFilterNode*>(item);
        }
        return Base::Notify(dataObject, event, arg, param);
    }
    HRESULT Destroy(MMC_COOKIE cookie) override
    {
        // The console's interfaces are released here and not left to the destructor, which runs
        // only after the last reference to this view is gone.
        toolbar_ = nullptr;
        controlbar_ = nullptr;
        shown_ = nullptr;
        return Base::Destroy(cookie);
    }
    // The root's static node has cookie 0, and its view depends on the connection.
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override
    {
        if (cookie == 0 && SnapinData())
            if (CItemBase* root = SnapinData()->RootItem()) return root->GetResultViewType(viewType, options);
        return Base::GetResultViewType(cookie, viewType, options);
    }
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override
    {
        if (!item) return E_POINTER;
        // A virtual row has no item behind it, so its lParam is 0 and the node finds it by index.
        // Scope items and rows with an lParam take the base's path.
        if (CFilterNode* node = ShownList(); node && !item->bScopeItem && item->lParam == 0) return node->IndexInfo(item);
        return Base::GetDisplayInfo(item);
    }
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override
    {
        // A virtual row is an index of the shown list, with no menu, pages or toolbar.
        if (type == CCT_RESULT && ShownList() && cookie != MMC_MULTI_SELECT_COOKIE) {
            if (!out) return E_POINTER;
            *out = nullptr;
            return S_OK;
        }
        return Base::QueryDataObject(cookie, type, out);
    }

    // ---- IResultOwnerData
    HRESULT CacheHint(int, int) override { return E_NOTIMPL; }
    // The view holds only row indexes, so the node has to reorder its keys. Without a live list
    // there is nothing to sort and the call fails.
    HRESULT SortItems(int column, DWORD options, LPARAM) override
    {
        CFilterNode* node = ShownList();
        return node ? ComBoundary([&] { return node->SortCalls(column, options); }) : E_POINTER;
    }

    // ---- IExtendControlbar: the root's toolbar 201
    HRESULT SetControlbar(IControlbar* bar) override
    {
        // The toolbar belongs to the old bar, so it is detached through that bar before the
        // pointer is replaced. Clearing toolbar_ makes EnsureToolbar build a new one on the next
        // bar; a null bar just ends the use of the old one.
        if (controlbar_ && toolbar_) controlbar_->Detach(toolbar_.Get());
        toolbar_ = nullptr;
        controlbar_ = bar;
        return S_OK;
    }
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override
    {
        if (!SnapinData()) return E_UNEXPECTED;
        CItemBase* item = nullptr;
        // The two events pass their arguments the other way round: a click has the data object in
        // arg and the button's command in param, a selection has the object in param and its flags
        // in arg.
        if (event == MMCN_BTN_CLICK) {
            if (FAILED(SnapinData()->GetDataClass(reinterpret_cast<IDataObject*>(arg), &item, nullptr))) return S_OK;
            auto* root = dynamic_cast<CTallyRoot*>(item);
            return root ? ComBoundary([&] { return root->Command(static_cast<long>(param), CCT_SCOPE); }) : S_OK;
        }
        if (event != MMCN_SELECT) return E_UNEXPECTED;
        // The high word tells selected from deselected, the low word scope from result: 0x00010001
        // is a scope item being selected, 0x00000001 the same item losing the selection.
        const bool selected = ((arg >> 16) & 0xFFFF) != 0;
        if (FAILED(SnapinData()->GetDataClass(reinterpret_cast<IDataObject*>(param), &item, nullptr))) return S_OK;
        // Detached before the item's kind is looked at, so selecting a filter node takes the
        // root's toolbar away, and the root never attaches it twice.
        if (controlbar_ && toolbar_) controlbar_->Detach(toolbar_.Get());
        if (!dynamic_cast<CTallyRoot*>(item) || !EnsureToolbar()) return S_OK;
        controlbar_->Attach(TOOLBAR, toolbar_.Get());
        // When the root loses the selection its toolbar is attached all the same, with the buttons
        // greyed.
        for (const CTallyRoot::Button& b : CTallyRoot::ToolbarButtons()) {
            toolbar_->SetButtonState(b.command, ENABLED, selected ? 1 : 0);
            for (MMC_BUTTON_STATE state : {CHECKED, HIDDEN, INDETERMINATE, BUTTONPRESSED})
                toolbar_->SetButtonState(b.command, state, 0);
        }
        return S_OK;
    }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        if (riid == IID_IResultOwnerData) {
            *ppv = static_cast<IResultOwnerData*>(this);
            // The caller owns the returned pointer and will release it, so it is counted here.
            AddRef();
            return S_OK;
        }
        return Base::QueryMore(riid, ppv);
    }

private:
    // The filter node whose list this view shows, while it lives.
    CFilterNode* ShownList() const
    {
        // The node can be deleted while the view still points to it, so the pointer is not used
        // before IsLiveItem has confirmed it.
        return shown_ && SnapinData() && SnapinData()->IsLiveItem(static_cast<CItemBase*>(shown_)) ? shown_ : nullptr;
    }
    // Needs a control bar. toolbar_ is assigned only after the buttons went in, so a failed
    // attempt leaves it null and the next selection of the root tries again.
    bool EnsureToolbar()
    {
        if (toolbar_) return true;
        if (!controlbar_) return false;
        ComPtr<IUnknown> control;
        if (FAILED(controlbar_->Create(TOOLBAR, this, control.Put()))) return false;
        ComPtr<IToolbar> toolbar;
        if (FAILED(control->QueryInterface(IID_IToolbar, toolbar.PutVoid()))) return false;
        std::vector<std::u16string> tips;
        std::vector<MMCBUTTON> buttons;
        // The tips are all collected before a pointer to one is taken: a later push_back could
        // move the strings and leave lpTooltipText dangling.
        for (const CTallyRoot::Button& b : CTallyRoot::ToolbarButtons()) tips.push_back(TallyText(b.tooltip));
        // Serves as image index and tip index at once, and steps on only where the tip is taken:
        // the second button gets image 1 and tips[1].
        int picture = 0;
        for (const CTallyRoot::Button& b : CTallyRoot::ToolbarButtons()) {
            MMCBUTTON button;
            button.nBitmap = picture;
            button.idCommand = b.command;
            button.fsState = TBSTATE_ENABLED;
            button.fsType = TBSTYLE_BUTTON;
            button.lpButtonText = const_cast<LPOLESTR>(u"");
            button.lpTooltipText = tips[static_cast<std::size_t>(picture++)].data();
            buttons.push_back(button);
        }
        if (FAILED(toolbar->AddButtons(static_cast<int>(buttons.size()), buttons.data()))) return false;
        toolbar_ = toolbar;
        return true;
    }

    // Not owned; read it through ShownList(), as the node may be gone.
    CFilterNode* shown_ = nullptr;
    ComPtr<IControlbar> controlbar_;
    ComPtr<IToolbar> toolbar_;
};

class CTallySnapInAbout final : public CSnapinAbout<CTallySnapInAbout> {
public:
    static constexpr unsigned kDescription = IDS_SNAPIN_DESCRIPTION, kProvider = IDS_SNAPIN_PROVIDER,
                              kVersion = IDS_SNAPIN_VERSION;
    static std::u16string Text(unsigned id) { return TallyText(id); }
};

} // namespace

// Clears *ppv before anything can fail, so the caller never sees a stale pointer. Aggregation is
// refused, and an interface the object lacks comes back as QueryInterface's own failure.
HRESULT CreateTallySnapIn(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return CTallySnapIn::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

HRESULT CreateTallySnapInAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return CTallySnapInAbout::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

} // namespace KELvo::Tally
