#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"

#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/ItemTexts.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Platform/Ui/Console/DataObject.h"

namespace KELvo::QueueConsole {

using namespace Platform;

namespace {

// The about object the host asks while it lists the snap-ins it can add. It holds nothing;
// its texts are the snap-in's strings in the console's language, its version the build's.
class CQueueConsoleSnapinAbout final : public ComObject<CQueueConsoleSnapinAbout, ISnapinAbout> {
public:
    HRESULT GetSnapinDescription(LPOLESTR* text) override { return Give(ConsoleText(IDS_SNAPIN_DESCRIPTION), text); }
    HRESULT GetProvider(LPOLESTR* text) override { return Give(ConsoleText(IDS_SNAPIN_PROVIDER), text); }
    HRESULT GetSnapinVersion(LPOLESTR* text) override
    {
#ifdef NDEBUG
        constexpr bool debug = false;
#else
        constexpr bool debug = true;
#endif
        return Give(SnapinVersionText(KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_BUILD,
                                      KELVO_VERSION_REVISION, debug),
                    text);
    }
    // The host draws its own icon and folder images for a snap-in that gives none.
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
    static HRESULT Give(const std::u16string& value, LPOLESTR* out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (value.empty()) return E_FAIL;
        *out = CoTaskMemText(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

// The root: the call center of the computer the snap-in is connected to.
class CRootItem final : public CScopeItem {
public:
    explicit CRootItem(CQueueConsoleSnapin* owner)
        : CItemBase(owner, kRootNodeType, ConsoleText(IDS_SNAPIN_CAPTION)), owner_(owner)
    {
    }
    std::u16string GetDisplayName() override { return RootDisplayName(owner_->Computer(), ConsoleLanguage()); }

private:
    CQueueConsoleSnapin* owner_;
};

} // namespace

QString SnapinCaption() { return QString::fromStdU16String(ConsoleText(IDS_SNAPIN_CAPTION)); }

CLSID CQueueConsoleSnapin::SnapinClass() const { return CLSID_QueueConsoleSnapin; }

CItemBase* CQueueConsoleSnapin::CreateRootItem() { return new CRootItem(this); }

HRESULT CreateQueueConsoleSnapin(IUnknown* outer, REFIID riid, void** ppv)
{
    return CQueueConsoleSnapin::CreateInstance(outer, riid, ppv);
}

HRESULT CreateQueueConsoleSnapinAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    return CQueueConsoleSnapinAbout::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::QueueConsole
