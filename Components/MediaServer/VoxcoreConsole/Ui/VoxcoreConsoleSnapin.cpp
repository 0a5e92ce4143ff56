#include "Components/MediaServer/VoxcoreConsole/Ui/VoxcoreConsoleSnapin.h"

#include "Components/MediaServer/VoxcoreConsole/Core/FieldTexts.h"
#include "Components/MediaServer/VoxcoreConsole/Core/StartUp.h"
#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Components/MediaServer/VoxcoreConsole/Ui/Visualizers.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/ImageHandles.h"

#include <QImage>

// The resources of a static library are registered by hand, once, outside any namespace.
static void InitVoxcoreConsoleImages() { Q_INIT_RESOURCE(VoxcoreConsoleImages); }

namespace msc::console_ui {

using namespace Platform;

namespace {

void RegisterImages()
{
    static const bool registered = (InitVoxcoreConsoleImages(), true);
    (void)registered;
}

class CVoxcoreConsoleAbout final : public ComObject<CVoxcoreConsoleAbout, ISnapinAbout> {
public:
    static constexpr bool aggregatable = false;
    HRESULT GetSnapinDescription(LPOLESTR* text) override { return Give(load_text(IDS_SNAPIN_DESCRIPTION), text); }
    HRESULT GetProvider(LPOLESTR* text) override { return Give(u"VORQUEN", text); }
    HRESULT GetSnapinVersion(LPOLESTR* text) override { return Give(u"1.0", text); }
    HRESULT GetSnapinImage(HICON* icon) override
    {
        if (!icon) return E_POINTER;
        *icon = 0;
        return S_OK;
    }
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) override
    {
        if (!small || !smallOpen || !large || !mask) return E_POINTER;
        *small = *smallOpen = *large = 0;
        *mask = 0x00FF00;
        return S_OK;
    }

private:
    static HRESULT Give(const std::u16string& text, LPOLESTR* out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (text.empty()) return E_FAIL;
        *out = CoTaskMemText(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

template <class T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return T::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

// The item a data object carries, for a view's toolbar.
CVisualizer* ItemOf(CSnapinCore* snapin, LPARAM dataObject)
{
    if (!snapin || !dataObject) return nullptr;
    CItemBase* item = nullptr;
    DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
    if (FAILED(snapin->GetDataClass(reinterpret_cast<IDataObject*>(dataObject), &item, &type)) || !item) return nullptr;
    return dynamic_cast<CVisualizer*>(item);
}

} // namespace

CVoxcoreConsole::CVoxcoreConsole() : dialogs_(std::make_shared<CSnapinDialogs>(nullptr)) {}

CLSID CVoxcoreConsole::SnapinClass() const { return console_module::CLSID_VoxcoreConsole; }

CItemBase* CVoxcoreConsole::CreateRootItem()
{
    dialogs_->SetOwner(MainWindow());
    const console_context context{SnapinEditorServices(), dialogs_};
    std::unique_ptr<msc::CScopeHandler> handler;
    try {
        handler = open_media_server_configuration(context);
    } catch (const ComError&) {
        throw;
    } catch (const std::exception& e) {
        throw ComError(E_FAIL, std::string_view(e.what()));
    }
    return new CProviderVisualizer(this, load_text(IDS_PROVIDER), std::move(handler));
}

// The sixteen images of the items at 16 and 32 pixels, the mask colour green; the handles
// live as long as the process, as the strips do.
void CVoxcoreConsole::GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask)
{
    RegisterImages();
    static const Ui::COwnedImage smallStrip(QImage(QStringLiteral(":/VoxcoreConsole/VoxcoreConsole16.png")));
    static const Ui::COwnedImage largeStrip(QImage(QStringLiteral(":/VoxcoreConsole/VoxcoreConsole32.png")));
    *small = smallStrip.Handle();
    *large = largeStrip.Handle();
    *mask = 0x00FF00;
}

HRESULT CVoxcoreConsoleView::Destroy(MMC_COOKIE cookie)
{
    toolbars_.clear();
    controlbar_ = nullptr;
    return Base::Destroy(cookie);
}

HRESULT CVoxcoreConsoleView::SetControlbar(IControlbar* controlbar)
{
    toolbars_.clear();
    controlbar_ = controlbar;
    return S_OK;
}

// One button, "Apply configuration"; the three kinds' toolbars show the same picture.
IToolbar* CVoxcoreConsoleView::ToolbarOf(int id)
{
    if (const auto found = toolbars_.find(id); found != toolbars_.end()) return found->second.Get();
    if (!controlbar_) return nullptr;
    ComPtr<IUnknown> control;
    Raise(controlbar_->Create(TOOLBAR, this, control.Put()));
    ComPtr<IToolbar> toolbar;
    Raise(control->QueryInterface(IID_IToolbar, toolbar.PutVoid()));
    RegisterImages();
    const Ui::COwnedImage picture(QImage(QStringLiteral(":/VoxcoreConsole/Apply.png")));
    Raise(toolbar->AddBitmap(1, picture.Handle(), 16, 16, 0x00C0C0C0));
    std::u16string tooltip = load_text(IDS_APPLY_TOOLTIP);
    std::u16string empty;
    MMCBUTTON button;
    button.nBitmap = 0;
    button.idCommand = kCommandApplyButton;
    button.fsState = TBSTATE_ENABLED;
    button.fsType = TBSTYLE_BUTTON;
    button.lpButtonText = empty.data();
    button.lpTooltipText = tooltip.data();
    Raise(toolbar->AddButtons(1, &button));
    return (toolbars_[id] = toolbar).Get();
}

HRESULT CVoxcoreConsoleView::ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    return ComBoundary([&] {
        if (event == MMCN_SELECT) {
            CVisualizer* item = ItemOf(SnapinData(), param);
            if (!item) return S_OK;
            const bool selecting = ((arg >> 16) & 0xFFFF) != 0;
            IToolbar* toolbar = ToolbarOf(item->Toolbar());
            if (!toolbar) return S_OK;
            if (selecting) {
                // One kind's toolbar at a time: the others leave the bar.
                for (const auto& [id, other] : toolbars_)
                    if (other.Get() != toolbar) controlbar_->Detach(other.Get());
                Raise(controlbar_->Attach(TOOLBAR, toolbar));
                Raise(toolbar->SetButtonState(kCommandApplyButton, HIDDEN, 0));
            }
            return toolbar->SetButtonState(kCommandApplyButton, ENABLED, selecting);
        }
        if (event == MMCN_BTN_CLICK) {
            if (param != kCommandApplyButton && param != kCommandApply) return S_OK;
            ApplyConfiguration(SnapinData() ? SnapinData()->MainWindow() : nullptr);
            return S_OK;
        }
        return S_OK;
    });
}

HRESULT CreateVoxcoreConsole(IUnknown* outer, REFIID riid, void** ppv) { return Create<CVoxcoreConsole>(outer, riid, ppv); }
HRESULT CreateVoxcoreConsoleAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    return Create<CVoxcoreConsoleAbout>(outer, riid, ppv);
}

} // namespace msc::console_ui
