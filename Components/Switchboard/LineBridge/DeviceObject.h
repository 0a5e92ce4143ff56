// The provider's device: it names itself after the engine, keeps the set of telephony
// lines equal to the engine's lines (made and removed as the engine reports them), and
// owns the pending-call manager and the line work pool.
#pragma once
#include "Components/Switchboard/LineBridge/LinePool.h"
#include "Components/Switchboard/LineBridge/PendingCalls.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Telephony/Device.h"

#include <memory>
#include <shared_mutex>

namespace KELvo {

class CKelvoTSPLine;
class CKelvoTSPServiceProvider;

class CKelvoTSPDevice final : public Platform::Telephony::CTSPIDevice, public ISwitchboardEventNotification2 {
public:
    using HRESULT = Platform::HRESULT;
    CKelvoTSPDevice();

    Platform::ULONG AddRef() override { return CTSPIBaseObject::AddRef(); }
    Platform::ULONG Release() override { return CTSPIBaseObject::Release(); }
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;

    bool InitDevice(Platform::Telephony::CServiceProvider* provider, Platform::DWORD providerId, Platform::DWORD lineBase,
                    Platform::DWORD phoneBase, Platform::DWORD numLines, Platform::DWORD numPhones) override;
    void ShutdownDevice() override;

    HRESULT OnShutdown2() override;
    HRESULT OnLinesCreated(std::uint32_t count, ISwitchboardLine** lines) override;
    HRESULT OnLinesDeleted(std::uint32_t count, ISwitchboardLine** lines) override;

    void AttachToSwitchboard();
    void DetachFromSwitchboard(bool notified);
    bool Subscribe();
    bool Unsubscribe();
    Platform::ComPtr<IVirtualPBX> Switchboard();
    CKelvoTSPServiceProvider* KelvoProvider() const;
    CPendingCallManager& PendingCalls() { return *pending_; }
    CCrewMgr& Pool() { return *pool_; }
    CKelvoTSPLine* GetLine(std::size_t index);
    // The first call bound to the engine call on a line other than excluded.
    Platform::Telephony::TspPtr<Platform::Telephony::CTSPICallAppearance> FindCallOnOtherLines(CKelvoTSPLine* excluded,
                                                                                           ISwitchboardCall* call);

private:
    ~CKelvoTSPDevice() override;
    void CreateLineFor(ISwitchboardLine* line);
    // Held shared while an engine event of the device runs; the device's shutdown takes it
    // alone, so that no event still makes or removes lines once the device's lines are shut
    // down, and none starts after. Not owned once the device is shut down.
    std::shared_lock<std::shared_mutex> EnterEvent();

    Platform::ComPtr<IVirtualPBX> switchboard_;
    Platform::Telephony::TspPtr<CPendingCallManager> pending_;
    std::unique_ptr<CCrewMgr> pool_;
    bool subscribed_ = false;
    bool shutDown_ = false; // events of a subscription the engine still holds are ignored
    std::shared_mutex eventsLock_;
    Platform::DWORD cookie_ = 0;
    // Where the device is advised, and the subscription left behind when the engine was lost
    // without a word, withdrawn once it answers again (see the line's).
    Platform::ComPtr<Platform::IConnectionPoint> point_;
    Platform::ComPtr<Platform::IConnectionPoint> stalePoint_;
    Platform::DWORD staleCookie_ = 0;
};

} // namespace KELvo
