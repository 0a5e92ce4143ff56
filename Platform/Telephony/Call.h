// Calls on an address: the state and call information a provider sets (each change
// reported to the client with LINE_CALLSTATE or LINE_CALLINFO), digits and tones, and
// conference calls with their parties.
#pragma once
#include "Platform/Telephony/Address.h"

#include <string>
#include <vector>

namespace Platform::Telephony {

struct PartyId {
    DWORD flags = LINECALLPARTYID_UNKNOWN;
    std::u16string number;
    std::u16string name;
    // LINEADDRESSTYPE_* of the number; 0: not known.
    DWORD addressType = 0;
};

class CTSPICallAppearance : public CTSPIBaseObject {
public:
    CTSPICallAppearance() = default;

    // The call's initialisation: context is the provider's word given to
    // CreateCallAppearance (null: none).
    virtual void InitCall(CTSPIAddressInfo* address, DWORD origin, DWORD reason, void* context);
    // The synchronous drop: the base sets the call idle and completes the request with 0.
    virtual LONG DropCall(DWORD requestId);
    virtual LONG GatherDigits(DWORD digitModes);
    virtual LONG MonitorDigits(DWORD digitModes);
    virtual LONG MonitorTones(const std::vector<ToneEntry>& tones);
    virtual LONG GetCallInfo(LINECALLINFO* info);
    virtual LONG SetAppSpecific(DWORD value);
    // Sends LINE_CALLSTATE when state or mode changed.
    virtual void SetCallState(DWORD state, DWORD mode = 0, DWORD mediaMode = 0);

    CTSPIAddressInfo* Address() const noexcept { return address_.Get(); }
    CTSPILineConnection* Line() const noexcept;
    DWORD Handle() const noexcept { return handle_; }
    virtual bool IsConferenceCall() const { return false; }

    DWORD CallState();
    DWORD CallStateMode();
    DWORD Origin();
    DWORD Reason();
    DWORD CallId();
    DWORD MonitoredDigitModes();
    DWORD GatheredDigitModes();
    std::vector<ToneEntry> MonitoredTones();
    PartyId ConnectedId();
    PartyId CallerId();
    std::vector<std::uint8_t> CallData();

    void SetCallId(DWORD id);
    void SetRelatedCallId(DWORD id);
    void SetCallOrigin(DWORD origin);
    void SetCallReason(DWORD reason);
    void SetCallerId(DWORD flags, std::u16string number, std::u16string name, DWORD addressType = 0);
    void SetCalledId(DWORD flags, std::u16string number, std::u16string name, DWORD addressType = 0);
    void SetConnectedId(DWORD flags, std::u16string number, std::u16string name, DWORD addressType = 0);
    void SetRedirectionId(DWORD flags, std::u16string number, std::u16string name, DWORD addressType = 0);
    void SetRedirectingId(DWORD flags, std::u16string number, std::u16string name, DWORD addressType = 0);
    void SetTrunk(DWORD trunk);
    void SetCallTreatment(DWORD treatment);
    void SetCallData(std::vector<std::uint8_t> data);
    // The base's part of SetAppSpecific: stores it and reports LINECALLINFOSTATE_APPSPECIFIC.
    void StoreAppSpecific(DWORD value);

    // A digit detected on the call: LINE_MONITORDIGITS when its mode is monitored.
    void OnDigit(char16_t digit, DWORD mode);
    // A monitored tone heard: LINE_MONITORTONE with the tone's value.
    void OnTone(DWORD appSpecific);
    // The call this one consults for (transfer or conference set-up), or null.
    TspPtr<CTSPICallAppearance> AttachedCall();
    void SetAttachedCall(CTSPICallAppearance* call);

protected:
    ~CTSPICallAppearance() override;
    void JoinAs(CTSPIAddressInfo* address, DWORD origin, DWORD reason);
    void ReportInfo(DWORD changed);

private:
    friend class CTSPIAddressInfo;
    friend class CServiceProvider;
    // Counted: a call an event thread still holds after its address went reaches it. The
    // address lets go of its calls when they are removed, which ends the cycle.
    TspPtr<CTSPIAddressInfo> address_;
    DWORD handle_ = 0;
    DWORD state_ = LINECALLSTATE_IDLE;
    DWORD stateMode_ = 0;
    DWORD mediaMode_ = LINEMEDIAMODE_INTERACTIVEVOICE;
    DWORD origin_ = 0, reason_ = 0;
    DWORD callId_ = 0, relatedCallId_ = 0;
    DWORD appSpecific_ = 0;
    DWORD trunk_ = 0xFFFFFFFF;
    DWORD treatment_ = 0;
    DWORD monitoredDigits_ = 0, gatheredDigits_ = 0;
    std::vector<ToneEntry> tones_;
    PartyId caller_, called_, connected_, redirection_, redirecting_;
    std::vector<std::uint8_t> callData_;
    TspPtr<CTSPICallAppearance> attached_;
};

class CTSPIConferenceCall : public CTSPICallAppearance {
public:
    CTSPIConferenceCall() = default;
    bool IsConferenceCall() const override { return true; }

    std::size_t PartyCount();
    TspPtr<CTSPICallAppearance> GetParty(std::size_t index);
    void AddParty(CTSPICallAppearance* call);
    void RemoveParty(CTSPICallAppearance* call);

protected:
    ~CTSPIConferenceCall() override = default;

private:
    std::vector<TspPtr<CTSPICallAppearance>> parties_;
};

} // namespace Platform::Telephony
