// The snap-in's console objects: the component data (ServerConsole: the root, the server
// connection, the console document's computer name and property map, the shared timer) and
// the component of each view. Everything shown is an item of the console UI framework; these
// objects route the console's calls to the items. GUI thread only.
#pragma once
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/ServerConsole/ServerConnection.h"
#include "Components/Mmc/ServerConsole/ServerConsoleDocument.h"
#include "Components/Mmc/ServerConsole/TickTimer.h"

#include <QString>

namespace KELvo::ServerConsole {

// {097A03CC-0ED1-11D3-900A-00000100F162}
inline constexpr Platform::GUID kRootNodeType = Platform::MakeGuid("{097A03CC-0ED1-11D3-900A-00000100F162}");
// The error that is never shown: the console was busy with another call.
inline constexpr Platform::HRESULT kCallRejected = static_cast<Platform::HRESULT>(0x80010004);

class CServerConsoleView;

class CServerConsole final : public CSnapinBase<CServerConsole, CServerConsoleView> {
public:
    CServerConsole();
    ~CServerConsole() override;

    Platform::CLSID SnapinClass() const override;

    CServerConnection& Server() { return server_; }
    // The connection of the items, made first when there is none.
    Platform::ComPtr<ICtkConnection> GetToolkitConnection() { return server_.GetToolkitConnection(); }
    // Items' view settings kept in the console document.
    void SetDocumentProperty(const std::u16string& name, const Platform::Variant& value);
    // A copy of the value; an empty one for a new name (the lookup keeps the name).
    Platform::Variant GetDocumentProperty(const std::u16string& name);
    CTickTimer& Timer();
    // Marks that ask an item to read its list again on the next tick (0x100: the SIP
    // phones, after a user's page saved).
    void MarkDeferredRefresh(std::uint32_t mark) { deferred_ |= mark; }
    // Whether the mark was set; it is cleared.
    bool TakeDeferredRefresh(std::uint32_t mark)
    {
        const bool set = (deferred_ & mark) != 0;
        deferred_ &= ~mark;
        return set;
    }

    // IPersistStream: the snap-in's own document.
    HRESULT IsDirty() override { return dirty_ ? Platform::S_OK : Platform::S_FALSE; }
    HRESULT Load(Platform::IStream* stream) override;
    HRESULT Save(Platform::IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(std::uint64_t* size) override;
    HRESULT Destroy() override;

protected:
    CItemBase* CreateRootItem() override;
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override;

private:
    CServerConnection server_;
    // The account window as the process's chooser: the import asks the directory's picker,
    // which is made inside the directory's own module and cannot be given one directly.
    AccountBookClient::CProcessUserChooserRegistration chooserRegistration_;
    std::map<std::u16string, Platform::Variant> properties_;
    bool dirty_ = false;
    bool timerHeld_ = false;
    std::uint32_t deferred_ = 0;
};

inline constexpr std::uint32_t kDeferredPhonesRefresh = 0x100;

class CServerConsoleView final : public CSnapinComponentBase<CServerConsole, CServerConsoleView>,
                                 public CResultDataCompareExImpl {
public:
    CServerConsoleView() { AcceptViewHintsFrom(-6); }
};

// The snap-in's title: the caption of every message box it shows.
QString SnapinTitle();
// Shows an item's error unless it is the console's busy answer.
void ReportError(QWidget* owner, const Platform::ComError& error);

Platform::HRESULT CreateServerConsole(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateServerConsoleAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::ServerConsole
