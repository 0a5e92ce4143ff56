// What a line does with the events of its engine line. Every event answers S_OK: the
// engine is never failed; errors inside end that event's work.
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/PendingCalls.h"
#include "Components/Switchboard/LineBridge/Provider.h"

#include <optional>

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::S_OK;

namespace {

// The forward mode of an engine condition: the kind in the low four bits, the scope in
// the next four. Conditions beyond the table have no mode.
DWORD ForwardModeOf(std::int32_t condition)
{
    static const DWORD modes[4][4] = {
        // scope 0x00, 0x10 (specific), 0x20 (internal), 0x30 (external)
        {T::LINEFORWARDMODE_UNCOND, T::LINEFORWARDMODE_UNCONDSPECIFIC, T::LINEFORWARDMODE_UNCONDINTERNAL, T::LINEFORWARDMODE_UNCONDEXTERNAL},
        {T::LINEFORWARDMODE_BUSY, T::LINEFORWARDMODE_BUSYSPECIFIC, T::LINEFORWARDMODE_BUSYINTERNAL, T::LINEFORWARDMODE_BUSYEXTERNAL},
        {T::LINEFORWARDMODE_NOANSW, T::LINEFORWARDMODE_NOANSWSPECIFIC, T::LINEFORWARDMODE_NOANSWINTERNAL, T::LINEFORWARDMODE_NOANSWEXTERNAL},
        {T::LINEFORWARDMODE_BUSYNA, T::LINEFORWARDMODE_BUSYNASPECIFIC, T::LINEFORWARDMODE_BUSYNAINTERNAL, T::LINEFORWARDMODE_BUSYNAEXTERNAL},
    };
    std::int32_t kind = condition & 0xF, scope = (condition >> 4) & 0xF;
    if (condition < 0 || kind > 3 || scope > 3 || (condition & ~0xFF))
        return 0;
    return modes[kind][scope];
}

int CreatorClass(const Bstr& creator)
{
    auto text = creator.View();
    if (text.size() < 36)
        return 0;
    if (text.substr(0, 36) == kRequestCreatorPrefix)
        return 1;
    if (text.substr(0, 36) == kConferenceCreatorPrefix)
        return 2;
    return 0;
}

// The consultation leg bound to a call, read under the call's lock (null without one).
T::TspPtr<T::CTSPICallAppearance> ConsultationOf(T::CTSPICallAppearance* call)
{
    std::lock_guard g(call->Lock());
    if (auto* b = BindingOf(call))
        return b->consultation;
    return nullptr;
}

// The connected party, and the call's id when it changed with its hub, reach the call and
// its consultation leg alike.
void SetConnectedParty(T::CTSPICallAppearance* call, std::optional<DWORD> callId, const Bstr& id, const Bstr& name)
{
    const DWORD both = T::LINECALLPARTYID_ADDRESS | T::LINECALLPARTYID_NAME;
    const auto consultation = ConsultationOf(call);
    for (T::CTSPICallAppearance* leg : {call, consultation.Get()}) {
        if (!leg)
            continue;
        if (callId)
            leg->SetCallId(*callId);
        leg->SetConnectedId(both, std::u16string(id.View()), std::u16string(name.View()), kPartyAddressType);
    }
}

} // namespace

void CKelvoTSPLine::EndConsultationLeg(T::CTSPICallAppearance* call)
{
    if (call && !EndConsultationCall(call))
        call->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
}

void CKelvoTSPLine::WaitForPending(ISwitchboardCall* call)
{
    if (auto* device = KelvoDevice())
        device->PendingCalls().WaitForPending(call);
}

HRESULT CKelvoTSPLine::OnShutdown()
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    try {
        Unbind(true);
    } catch (...) {
    }
    return S_OK;
}

HRESULT CKelvoTSPLine::OnRingModeChanged(std::int32_t mode)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    SetRingMode(static_cast<DWORD>(mode));
    std::lock_guard g(Lock());
    ringCount_ = 0;
    return S_OK;
}

HRESULT CKelvoTSPLine::OnStateChanged(SwitchboardLineState state)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    if (state == SwitchboardLineState_InOrder)
        SetInService(true);
    else if (state == SwitchboardLineState_OutOfOrder)
        SetInService(false);
    return S_OK;
}

HRESULT CKelvoTSPLine::OnDoNotDisturbChanged(VARIANT_BOOL dnd)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    auto address = GetAddress(0);
    if (!address)
        return S_OK;
    address->ClearForwarding();
    if (dnd == Platform::VARIANT_TRUE)
        address->AddForwarding({T::LINEFORWARDMODE_UNCOND, u"", u"", 0});
    return S_OK;
}

HRESULT CKelvoTSPLine::OnConfigurationChanged(const Bstr& name, const Bstr& address)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    std::lock_guard g(Lock());
    SetName(std::u16string(name.View()));
    if (auto a = GetAddress(0))
        a->SetDialableAddress(Provider()->ConvertDialableNumber(std::u16string(address.View()).c_str()));
    return S_OK;
}

HRESULT CKelvoTSPLine::OnForwardInfoChanged(ISwitchboardForwardInfo* info)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    if (!info)
        return S_OK;
    try {
        std::lock_guard g(Lock());
        auto address = GetAddress(0);
        if (!address)
            return S_OK;
        address->ClearForwarding();
        std::int32_t count = 0;
        if (Platform::FAILED(info->get_Count(&count)) || count <= 0)
            return S_OK;
        std::vector<SwitchboardForwardEntry> entries(static_cast<std::size_t>(count));
        std::uint32_t fetched = 0;
        if (Platform::FAILED(info->Get(static_cast<std::uint32_t>(count), entries.data(), &fetched)))
            return S_OK;
        for (std::uint32_t i = 0; i < fetched && i < entries.size(); ++i) {
            DWORD mode = ForwardModeOf(entries[i].lCondition);
            if (!mode)
                continue;
            address->AddForwarding({mode, std::u16string(entries[i].strCallerAddress.View()),
                                    std::u16string(entries[i].strDestAddress.View()),
                                    static_cast<DWORD>(entries[i].lDestCountryCode)});
        }
    } catch (...) {
    }
    return S_OK;
}

HRESULT CKelvoTSPLine::OnMessageWaitingChanged(VARIANT_BOOL on)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    DWORD flags = DevStatusFlags();
    SetDevStatusFlags(on == Platform::VARIANT_TRUE ? flags | T::LINEDEVSTATUSFLAGS_MSGWAIT
                                                   : flags & ~T::LINEDEVSTATUSFLAGS_MSGWAIT);
    return S_OK;
}

HRESULT CKelvoTSPLine::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    if (!call || !info || !SwitchboardLine())
        return S_OK;
    try {
        auto address = GetAddress(0);
        if (!address)
            return S_OK; // the line was removed meanwhile
        ComPtr<ISwitchboardCallHub> hub = info->pCallHub;
        SwitchboardCallInfo copy = *info;
        copy.pCallHub = nullptr;
        T::TspPtr<T::CTSPICallAppearance> tapiCall;
        switch (CreatorClass(copy.strCreatorGuid)) {
        case 0: {
            BoundCallCreation creation{call, &copy};
            tapiCall = address->CreateCallAppearance(T::LINECALLORIGIN_UNKNOWN, T::LINECALLREASON_UNKNOWN, &creation);
            break;
        }
        case 1:
            WaitForPending(call);
            tapiCall = FindCall(call);
            break;
        case 2: {
            WaitForPending(call);
            auto other = KelvoDevice()->FindCallOnOtherLines(this, call);
            if (!other)
                break;
            if (auto* owner = dynamic_cast<CKelvoTSPLine*>(other->Line()))
                owner->UnbindCall(other.Get());
            tapiCall = address->CreateCallAppearance(T::LINECALLORIGIN_UNKNOWN, T::LINECALLREASON_UNKNOWN);
            BindSwitchboardCall(tapiCall.Get(), call, &copy);
            ApplyCallInfo(tapiCall.Get(), &copy);
            {
                std::lock_guard g(tapiCall->Lock());
                if (auto* b = BindingOf(tapiCall.Get()))
                    b->consultation = other;
            }
            {
                std::lock_guard g(other->Lock());
                if (auto* b = BindingOf(other.Get()))
                    b->mirror = tapiCall;
            }
            break;
        }
        }
        if (!tapiCall)
            return S_OK;
        {
            std::lock_guard g(tapiCall->Lock());
            if (auto* b = BindingOf(tapiCall.Get()))
                b->hub = hub;
        }
        auto mapped = MapCallState(copy.State);
        if (mapped.state != T::LINECALLSTATE_UNKNOWN)
            tapiCall->SetCallState(mapped.state, mapped.mode, 0);
    } catch (...) {
    }
    return S_OK;
}

HRESULT CKelvoTSPLine::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    auto mapped = MapCallState(state);
    if (mapped.state == T::LINECALLSTATE_UNKNOWN || !call || !SwitchboardLine())
        return S_OK;
    try {
        WaitForPending(call);
        auto tapiCall = FindCall(call);
        if (!tapiCall)
            return S_OK;
        const bool ending = mapped.state == T::LINECALLSTATE_DISCONNECTED || mapped.state == T::LINECALLSTATE_IDLE;
        if (ending)
            EndConferenceParties(tapiCall.Get());
        auto consultation = ConsultationOf(tapiCall.Get());
        if (consultation) {
            if (ending)
                EndConsultationLeg(consultation.Get());
            else if (mapped.state == T::LINECALLSTATE_OFFERING)
                consultation->SetCallState(T::LINECALLSTATE_PROCEEDING, 0, 0);
            else if (mapped.state == T::LINECALLSTATE_ACCEPTED)
                consultation->SetCallState(T::LINECALLSTATE_RINGBACK, 0, 0);
            else if (mapped.state == T::LINECALLSTATE_CONNECTED)
                consultation->SetCallState(T::LINECALLSTATE_CONFERENCED, 0, 0);
        }
        if (mapped.state == T::LINECALLSTATE_DISCONNECTED)
            tapiCall->SetCallId(0);
        tapiCall->SetCallState(mapped.state, mapped.mode, 0);
    } catch (...) {
    }
    return S_OK;
}

HRESULT CKelvoTSPLine::OnCallDeleted(ISwitchboardCall* call, CCR_STATE)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    if (!call)
        return S_OK;
    try {
        WaitForPending(call);
        auto tapiCall = FindCall(call);
        if (!tapiCall)
            return S_OK;
        EndConferenceParties(tapiCall.Get());
        T::TspPtr<T::CTSPICallAppearance> consultation;
        {
            std::lock_guard g(tapiCall->Lock());
            if (auto* b = BindingOf(tapiCall.Get())) {
                b->hub = nullptr;
                consultation = std::exchange(b->consultation, nullptr);
            }
        }
        EndConsultationLeg(consultation.Get());
        tapiCall->SetCallId(0);
        tapiCall->SetConnectedId(T::LINECALLPARTYID_NAME | T::LINECALLPARTYID_ADDRESS, u"", u"", kPartyAddressType);
        tapiCall->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
    } catch (...) {
    }
    return S_OK;
}

HRESULT CKelvoTSPLine::OnAppSpecificChanged(ISwitchboardCall* call, std::int32_t value)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    if (auto tapiCall = FindCall(call))
        tapiCall->StoreAppSpecific(static_cast<DWORD>(value));
    return S_OK;
}

HRESULT CKelvoTSPLine::OnConnectedIDChanged(ISwitchboardCall* call, const Bstr& id, const Bstr& name)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    WaitForPending(call);
    auto tapiCall = FindCall(call);
    if (!tapiCall)
        return S_OK;
    SetConnectedParty(tapiCall.Get(), std::nullopt, id, name);
    return S_OK;
}

HRESULT CKelvoTSPLine::OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub*, std::int32_t hubId, const Bstr& id,
                                        const Bstr& name)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    WaitForPending(call);
    auto tapiCall = FindCall(call);
    if (!tapiCall)
        return S_OK;
    SetConnectedParty(tapiCall.Get(), static_cast<DWORD>(hubId), id, name);
    return S_OK;
}

HRESULT CKelvoTSPLine::OnTreatmentChanged(ISwitchboardCall* call, SwitchboardCallTreatment treatment)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    auto tapiCall = FindCall(call);
    if (!tapiCall)
        return S_OK;
    if (treatment == SwitchboardCallTreatment_Music)
        tapiCall->SetCallTreatment(T::LINECALLTREATMENT_MUSIC);
    else if (treatment == SwitchboardCallTreatment_Ringback)
        tapiCall->SetCallTreatment(T::LINECALLTREATMENT_RINGBACK);
    return S_OK;
}

HRESULT CKelvoTSPLine::OnMonitorDigit(ISwitchboardCall* call, std::uint8_t digit, SDT_MODE mode, std::int32_t)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    auto tapiCall = FindCall(call);
    if (!tapiCall)
        return S_OK;
    tapiCall->OnDigit(static_cast<char16_t>(digit), static_cast<DWORD>(mode));
    auto consultation = ConsultationOf(tapiCall.Get());
    if (consultation)
        consultation->OnDigit(static_cast<char16_t>(digit), static_cast<DWORD>(mode));
    return S_OK;
}

HRESULT CKelvoTSPLine::OnMonitorCustomTone(ISwitchboardCall* call, std::int32_t cookie, std::int32_t)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    auto tapiCall = FindCall(call);
    if (!tapiCall)
        return S_OK;
    for (auto* target : {tapiCall.Get()}) {
        T::ToneEntry tone;
        T::TspPtr<T::CTSPICallAppearance> consultation;
        bool valid = false;
        {
            std::lock_guard g(target->Lock());
            if (auto* b = BindingOf(target)) {
                if (cookie >= 0 && static_cast<std::size_t>(cookie) < b->tones.size()) {
                    tone = b->tones[static_cast<std::size_t>(cookie)];
                    valid = true;
                }
                consultation = b->consultation;
            }
        }
        if (!valid)
            return S_OK;
        target->OnTone(tone.appSpecific);
        if (consultation)
            consultation->OnTone(tone.appSpecific);
    }
    return S_OK;
}

HRESULT CKelvoTSPLine::OnGenerateComplete(ISwitchboardCall* call, CE_REASON, std::int32_t cookie, std::int32_t)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return S_OK;
    auto tapiCall = FindCall(call);
    if (!tapiCall)
        return S_OK;
    auto request = FindRequest(T::REQUEST_GENERATEDIGITS, tapiCall.Get());
    if (request && request->Data().endToEndId == static_cast<DWORD>(cookie))
        CompleteRequest(request.Get(), 0);
    return S_OK;
}

} // namespace KELvo
