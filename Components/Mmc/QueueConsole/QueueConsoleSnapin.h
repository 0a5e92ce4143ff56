// The call-center console's objects in the host: the component data (the root, the computer
// and account it is connected as, its entries in the console document) and the component of
// each view. Everything shown is an item of the console UI framework; these objects route the
// console's calls to the items. GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/QueueConsole/Configuration.h"

#include <QString>

#include <string>

namespace KELvo::QueueConsole {

// Named properties the items read: the bound facade and the text of the last connection
// failure ("CCComputer" and "CCUser" are in ConnectionNames.h).
inline constexpr char16_t kConnectionProperty[] = u"CCConnectionPtr";
inline constexpr char16_t kErrorProperty[] = u"CCError";

// The root's "&Connect to another computer..." command.
inline constexpr long kCommandConnectToAnotherComputer = 32768;
// The Queues folder's "&Create Queue" command.
inline constexpr long kCommandCreateQueue = 32770;
inline constexpr long kCommandImportAgents = 32772;

// {0CF2BF2F-01CB-4128-B717-CB331F9A571A}: the root's node type, the only one registered.
inline constexpr Platform::GUID kRootNodeType = Platform::MakeGuid("{0CF2BF2F-01CB-4128-B717-CB331F9A571A}");

class CQueueConsoleComponent;

class CQueueConsoleSnapin final : public CSnapinBase<CQueueConsoleSnapin, CQueueConsoleComponent> {
public:
    Platform::CLSID SnapinClass() const override;
    CObjConfiguration& Model() { return model_; }

    // Binds the facade unless it is bound: the one a parent published, else one through the
    // connection manager (whose names are taken, and the facade published, when it is
    // configured). False with "CCError" set when that fails, or without trying when a
    // parent reported a failure.
    bool Connect();
    // The manager's own server choice; Cancel changes nothing. A confirmed choice drops the
    // binding, binds again and refreshes the root, whose view then shows the failure if any.
    bool ConnectToAnotherComputer();
    // Drops the facade and what was read, and the last failure.
    void DisconnectServer();
    // "CCComputer" and "CCUser" from the manager's settings of connection 0, into the
    // property store and the console document.
    void UpdateConnectionNames();
    // The root, once it is in the console's tree, builds its children again.
    void RefreshRootItem() { RefreshRoot(); }

    // The computer the root names (empty: this machine) and the last failure's text.
    std::u16string Computer() const;
    std::u16string ErrorText() const;

    HRESULT Destroy() override;
    HRESULT Load(Platform::IStream* stream) override;
    HRESULT Save(Platform::IStream* stream, BOOL clearDirty) override;

protected:
    CItemBase* CreateRootItem() override;
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override;

private:
    void SetErrorText(const std::u16string& text);
    void PublishConnection(ZEZPortal* facade);
    std::u16string TextProperty(const char16_t* name) const;

    CObjConfiguration model_;
};

class CQueueConsoleComponent final : public CSnapinComponentBase<CQueueConsoleSnapin, CQueueConsoleComponent>,
                                     public CResultDataCompareExImpl {
public:
    // The root is the static node (cookie 0), and its pane is its own to choose: the message
    // view while the server cannot be reached.
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override;
};

// The caption of every message box of the snap-in (string 100).
QString SnapinCaption();

Platform::HRESULT CreateQueueConsoleSnapin(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateQueueConsoleSnapinAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::QueueConsole
