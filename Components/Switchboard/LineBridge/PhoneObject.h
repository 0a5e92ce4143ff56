// A telephony phone for one engine phone: its capabilities and buttons read from the
// engine phone, subscribed to the phone's events while a client has it open, and the
// phone requests written through to the engine phone. The provider reports no phones;
// one is made only for a creation item that is an engine phone, which it presents.
#pragma once
#include "Components/Switchboard/LineBridge/EventAdapter.h"
#include "Platform/Telephony/Connection.h"

namespace KELvo {

class CKelvoTSPPhone final : public Platform::Telephony::CTSPIPhoneConnection, public CSwitchboardPhoneEventAdapter {
public:
    using LONG = Platform::LONG;
    using DWORD = Platform::DWORD;
    using HRESULT = Platform::HRESULT;

    CKelvoTSPPhone() = default;

    // The count is the kit's: the engine's hold on the sink keeps the phone alive.
    Platform::ULONG AddRef() override { return CTSPIBaseObject::AddRef(); }
    Platform::ULONG Release() override { return CTSPIBaseObject::Release(); }
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;

    // ---- the kit's operations ----
    // The item, when given, is the ISwitchboardPhone the phone presents.
    void Init(Platform::Telephony::CTSPIDevice* device, DWORD deviceId, DWORD position, void* item) override;
    LONG Open() override;
    LONG Close() override;
    void OnTimer() override;
    std::span<const Platform::Telephony::RequestMapEntry> GetRequestMap() const override;

    Platform::ComPtr<ISwitchboardPhone> SwitchboardPhone();
    bool Subscribe();
    bool Unsubscribe();

    // ---- request handlers ----
    bool OnSetDisplay(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetGain(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetHookSwitch(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetLamp(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetRing(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetVolume(Platform::Telephony::CTSPIRequest* request, const void*);

private:
    ~CKelvoTSPPhone() override;
    void LoadCapabilities();
    // A request's one write to the engine phone on its first visit, then the time-out check.
    template <class Write>
    bool WritePhone(Platform::Telephony::CTSPIRequest* request, Write write);

    Platform::ComPtr<IVirtualPBX> switchboard_;
    Platform::ComPtr<ISwitchboardPhone> phone_;
    bool subscribed_ = false;
    DWORD cookie_ = 0;
};

} // namespace KELvo
