// The provider's calls and addresses. Every call carries its engine binding: the engine
// it was bound through, the engine call, its Guid text and hub, the parameters of a call
// the provider places, its consultation links, and what it monitors.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Telephony/Call.h"

#include <vector>

namespace KELvo {

class CKelvoTSPLine;

struct SwitchboardBinding {
    Platform::ComPtr<IVirtualPBX> switchboard;
    Platform::ComPtr<ISwitchboardCall> call;
    Platform::Bstr callGuid;
    Platform::ComPtr<ISwitchboardCallHub> hub;
    SwitchboardPlaceCallParams placeParams;
    Platform::Telephony::TspPtr<Platform::Telephony::CTSPICallAppearance> consultation, mirror;
    Platform::DWORD monitoredDigits = 0, gatheredDigits = 0;
    std::vector<Platform::Telephony::ToneEntry> tones;
    // Dropped by the client before an engine call was bound: it is never placed after.
    bool dropped = false;

    SwitchboardBinding();
    // Drops the links and the engine references; the Guid, parameters, masks and tones stay.
    void Detach();
};

// What a line hands a call's initialisation when the call stands for an engine call.
struct BoundCallCreation {
    ISwitchboardCall* call;
    const SwitchboardCallInfo* info;
};

// The binding of a call of either class (null for a call of another class).
SwitchboardBinding* BindingOf(Platform::Telephony::CTSPICallAppearance* call);
// A counted reference to the engine call of a bound call, taken under the call's lock.
Platform::ComPtr<ISwitchboardCall> EngineCallOf(Platform::Telephony::CTSPICallAppearance* call);
// The same for a call the client drops: a call with no engine call yet is marked dropped.
Platform::ComPtr<ISwitchboardCall> EngineCallOfDropped(Platform::Telephony::CTSPICallAppearance* call);

// The conference call the call is a party of, or null.
Platform::Telephony::TspPtr<Platform::Telephony::CTSPIConferenceCall>
ConferenceOf(Platform::Telephony::CTSPICallAppearance* call);
// Clears both links of the call and those of its linked mirror call.
void UnlinkConsultationCall(Platform::Telephony::CTSPICallAppearance* call);

// The behaviour both call classes share, over the kit's call of each.
template <class Base>
class CKelvoCallT : public Base {
public:
    ~CKelvoCallT() override;
    Platform::LONG DropCall(Platform::DWORD requestId) override;
    Platform::LONG GatherDigits(Platform::DWORD modes) override;
    Platform::LONG MonitorDigits(Platform::DWORD modes) override;
    Platform::LONG MonitorTones(const std::vector<Platform::Telephony::ToneEntry>& tones) override;
    Platform::LONG GetCallInfo(Platform::Telephony::LINECALLINFO* info) override;
    Platform::LONG SetAppSpecific(Platform::DWORD value) override;
    void SetCallState(Platform::DWORD state, Platform::DWORD mode, Platform::DWORD mediaMode) override;

    SwitchboardBinding binding;

protected:
    Platform::LONG AskSwitchboardDigits();
};

class CKelvoTSPCall final : public CKelvoCallT<Platform::Telephony::CTSPICallAppearance> {
public:
    void InitCall(Platform::Telephony::CTSPIAddressInfo* address, Platform::DWORD origin, Platform::DWORD reason,
                  void* context) override;
};

class CKelvoTSPConferenceCall final : public CKelvoCallT<Platform::Telephony::CTSPIConferenceCall> {};

class CKelvoTSPAddress final : public Platform::Telephony::CTSPIAddressInfo {
public:
    Platform::LONG GetAddressCaps(Platform::Telephony::LINEADDRESSCAPS* caps) override;
};

} // namespace KELvo
