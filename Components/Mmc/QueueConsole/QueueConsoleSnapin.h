// The call-center console's objects in the host: the component data (the root, the computer
// and account it is connected as, its entries in the console document) and the component of
// each view. Everything shown is an item of the console UI framework; these objects route the
// console's calls to the items. GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinBase.h"

#include <QString>

#include <string>

namespace KELvo::QueueConsole {

// {0CF2BF2F-01CB-4128-B717-CB331F9A571A}: the root's node type, the only one registered.
inline constexpr Platform::GUID kRootNodeType = Platform::MakeGuid("{0CF2BF2F-01CB-4128-B717-CB331F9A571A}");

class CQueueConsoleComponent;

class CQueueConsoleSnapin final : public CSnapinBase<CQueueConsoleSnapin, CQueueConsoleComponent> {
public:
    Platform::CLSID SnapinClass() const override;
    // The computer the root names (empty: this machine).
    const std::u16string& Computer() const { return computer_; }

protected:
    CItemBase* CreateRootItem() override;

private:
    std::u16string computer_;
};

class CQueueConsoleComponent final : public CSnapinComponentBase<CQueueConsoleSnapin, CQueueConsoleComponent>,
                                     public CResultDataCompareExImpl {};

// The caption of every message box of the snap-in (string 100).
QString SnapinCaption();

Platform::HRESULT CreateQueueConsoleSnapin(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateQueueConsoleSnapinAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::QueueConsole
