#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Device.h"

#include <algorithm>

namespace Platform::Telephony {

CTSPICallAppearance::~CTSPICallAppearance() = default;

CTSPILineConnection* CTSPICallAppearance::Line() const noexcept
{
    return address_ ? address_.Get()->Line() : nullptr;
}

void CTSPICallAppearance::JoinAs(CTSPIAddressInfo* address, DWORD origin, DWORD reason)
{
    Join(address->Provider(), ObjectKind::Call);
    std::lock_guard g(Lock());
    origin_ = origin;
    reason_ = reason;
}

void CTSPICallAppearance::InitCall(CTSPIAddressInfo* address, DWORD origin, DWORD reason, void*)
{
    JoinAs(address, origin, reason);
}

LONG CTSPICallAppearance::DropCall(DWORD requestId)
{
    SetCallState(LINECALLSTATE_IDLE, 0);
    Provider()->CompleteRequestId(requestId, 0);
    return static_cast<LONG>(requestId);
}

LONG CTSPICallAppearance::GatherDigits(DWORD digitModes)
{
    std::lock_guard g(Lock());
    gatheredDigits_ = digitModes;
    return 0;
}

LONG CTSPICallAppearance::MonitorDigits(DWORD digitModes)
{
    std::lock_guard g(Lock());
    monitoredDigits_ = digitModes;
    return 0;
}

LONG CTSPICallAppearance::MonitorTones(const std::vector<ToneEntry>& tones)
{
    std::lock_guard g(Lock());
    tones_ = tones;
    return 0;
}

LONG CTSPICallAppearance::GetCallInfo(LINECALLINFO* info)
{
    if (LONG r = static_cast<LONG>(BeginVarStruct(info)))
        return r;
    PartyId ids[5];
    std::vector<std::uint8_t> data;
    {
        std::lock_guard g(Lock());
        info->dwLineDeviceID = Line() ? Line()->DeviceId() : 0;
        info->dwAddressID = address_ ? address_->AddressId() : 0;
        info->dwBearerMode = LINEBEARERMODE_VOICE;
        info->dwMediaMode = mediaMode_;
        info->dwAppSpecific = appSpecific_;
        info->dwCallID = callId_;
        info->dwRelatedCallID = relatedCallId_;
        info->dwCallStates = 0x0000FFFF;
        info->dwMonitorDigitModes = monitoredDigits_;
        info->dwOrigin = origin_;
        info->dwReason = reason_;
        info->dwTrunk = trunk_;
        info->dwCallTreatment = treatment_;
        ids[0] = caller_;
        ids[1] = called_;
        ids[2] = connected_;
        ids[3] = redirection_;
        ids[4] = redirecting_;
        data = callData_;
    }
    DWORD* types[5] = {&info->dwCallerIDAddressType, &info->dwCalledIDAddressType, &info->dwConnectedIDAddressType,
                       &info->dwRedirectionIDAddressType, &info->dwRedirectingIDAddressType};
    DWORD* fields[5][5] = {
        {&info->dwCallerIDFlags, &info->dwCallerIDSize, &info->dwCallerIDOffset, &info->dwCallerIDNameSize, &info->dwCallerIDNameOffset},
        {&info->dwCalledIDFlags, &info->dwCalledIDSize, &info->dwCalledIDOffset, &info->dwCalledIDNameSize, &info->dwCalledIDNameOffset},
        {&info->dwConnectedIDFlags, &info->dwConnectedIDSize, &info->dwConnectedIDOffset, &info->dwConnectedIDNameSize, &info->dwConnectedIDNameOffset},
        {&info->dwRedirectionIDFlags, &info->dwRedirectionIDSize, &info->dwRedirectionIDOffset, &info->dwRedirectionIDNameSize, &info->dwRedirectionIDNameOffset},
        {&info->dwRedirectingIDFlags, &info->dwRedirectingIDSize, &info->dwRedirectingIDOffset, &info->dwRedirectingIDNameSize, &info->dwRedirectingIDNameOffset},
    };
    for (int i = 0; i < 5; ++i) {
        *fields[i][0] = ids[i].flags;
        *types[i] = ids[i].addressType;
        if (!ids[i].number.empty())
            AppendVarData(info, *fields[i][1], *fields[i][2], ids[i].number.c_str(),
                          static_cast<DWORD>((ids[i].number.size() + 1) * sizeof(char16_t)));
        if (!ids[i].name.empty())
            AppendVarData(info, *fields[i][3], *fields[i][4], ids[i].name.c_str(),
                          static_cast<DWORD>((ids[i].name.size() + 1) * sizeof(char16_t)));
    }
    if (!data.empty())
        AppendVarData(info, info->dwCallDataSize, info->dwCallDataOffset, data.data(), static_cast<DWORD>(data.size()));
    return 0;
}

LONG CTSPICallAppearance::SetAppSpecific(DWORD value)
{
    StoreAppSpecific(value);
    return 0;
}

void CTSPICallAppearance::StoreAppSpecific(DWORD value)
{
    {
        std::lock_guard g(Lock());
        appSpecific_ = value;
    }
    ReportInfo(LINECALLINFOSTATE_APPSPECIFIC);
}

void CTSPICallAppearance::SetCallState(DWORD state, DWORD mode, DWORD mediaMode)
{
    TspPtr<CTSPICallAppearance> released; // let go after the lock
    DWORD media;
    {
        std::lock_guard g(Lock());
        if (mediaMode)
            mediaMode_ = mediaMode;
        if (state_ == state && stateMode_ == mode)
            return;
        state_ = state;
        stateMode_ = mode;
        media = mediaMode_;
        // An idle call consults for nothing any more.
        if (state == LINECALLSTATE_IDLE)
            released = std::move(attached_);
    }
    if (auto* line = Line())
        line->Send(handle_, LINE_CALLSTATE, state, mode, media);
}

void CTSPICallAppearance::ReportInfo(DWORD changed)
{
    if (auto* line = Line())
        line->Send(handle_, LINE_CALLINFO, changed, 0, 0);
}

#define KIT_GETTER(Type, Name, member) \
    Type CTSPICallAppearance::Name() \
    { \
        std::lock_guard g(Lock()); \
        return member; \
    }
KIT_GETTER(DWORD, CallState, state_)
KIT_GETTER(DWORD, CallStateMode, stateMode_)
KIT_GETTER(DWORD, Origin, origin_)
KIT_GETTER(DWORD, Reason, reason_)
KIT_GETTER(DWORD, CallId, callId_)
KIT_GETTER(DWORD, MonitoredDigitModes, monitoredDigits_)
KIT_GETTER(DWORD, GatheredDigitModes, gatheredDigits_)
KIT_GETTER(std::vector<ToneEntry>, MonitoredTones, tones_)
KIT_GETTER(PartyId, ConnectedId, connected_)
KIT_GETTER(PartyId, CallerId, caller_)
KIT_GETTER(std::vector<std::uint8_t>, CallData, callData_)
#undef KIT_GETTER

namespace {
template <class T>
bool Assign(T& member, T value)
{
    if (member == value)
        return false;
    member = std::move(value);
    return true;
}
} // namespace

#define KIT_SETTER(Name, Type, member, bit) \
    void CTSPICallAppearance::Name(Type value) \
    { \
        bool changed; \
        { \
            std::lock_guard g(Lock()); \
            changed = Assign(member, std::move(value)); \
        } \
        if (changed) \
            ReportInfo(bit); \
    }
KIT_SETTER(SetCallId, DWORD, callId_, LINECALLINFOSTATE_CALLID)
KIT_SETTER(SetRelatedCallId, DWORD, relatedCallId_, LINECALLINFOSTATE_RELATEDCALLID)
KIT_SETTER(SetCallOrigin, DWORD, origin_, LINECALLINFOSTATE_ORIGIN)
KIT_SETTER(SetCallReason, DWORD, reason_, LINECALLINFOSTATE_REASON)
KIT_SETTER(SetTrunk, DWORD, trunk_, LINECALLINFOSTATE_TRUNK)
KIT_SETTER(SetCallTreatment, DWORD, treatment_, LINECALLINFOSTATE_TREATMENT)
KIT_SETTER(SetCallData, std::vector<std::uint8_t>, callData_, LINECALLINFOSTATE_CALLDATA)
#undef KIT_SETTER

#define KIT_PARTY(Name, member, bit) \
    void CTSPICallAppearance::Name(DWORD flags, std::u16string number, std::u16string name, DWORD addressType) \
    { \
        bool changed; \
        { \
            std::lock_guard g(Lock()); \
            changed = member.flags != flags || member.number != number || member.name != name || \
                      member.addressType != addressType; \
            member = PartyId{flags, std::move(number), std::move(name), addressType}; \
        } \
        if (changed) \
            ReportInfo(bit); \
    }
KIT_PARTY(SetCallerId, caller_, LINECALLINFOSTATE_CALLERID)
KIT_PARTY(SetCalledId, called_, LINECALLINFOSTATE_CALLEDID)
KIT_PARTY(SetConnectedId, connected_, LINECALLINFOSTATE_CONNECTEDID)
KIT_PARTY(SetRedirectionId, redirection_, LINECALLINFOSTATE_REDIRECTIONID)
KIT_PARTY(SetRedirectingId, redirecting_, LINECALLINFOSTATE_REDIRECTINGID)
#undef KIT_PARTY

void CTSPICallAppearance::OnDigit(char16_t digit, DWORD mode)
{
    {
        std::lock_guard g(Lock());
        if (!(monitoredDigits_ & mode))
            return;
    }
    if (auto* line = Line())
        line->Send(handle_, LINE_MONITORDIGITS, digit, mode, 0);
}

void CTSPICallAppearance::OnTone(DWORD appSpecific)
{
    if (auto* line = Line())
        line->Send(handle_, LINE_MONITORTONE, appSpecific, 0, 0);
}

TspPtr<CTSPICallAppearance> CTSPICallAppearance::AttachedCall()
{
    std::lock_guard g(Lock());
    return attached_;
}

void CTSPICallAppearance::SetAttachedCall(CTSPICallAppearance* call)
{
    TspPtr<CTSPICallAppearance> old;
    std::lock_guard g(Lock());
    old = std::exchange(attached_, TspPtr<CTSPICallAppearance>(call));
}

std::size_t CTSPIConferenceCall::PartyCount()
{
    std::lock_guard g(Lock());
    return parties_.size();
}

TspPtr<CTSPICallAppearance> CTSPIConferenceCall::GetParty(std::size_t index)
{
    std::lock_guard g(Lock());
    return index < parties_.size() ? parties_[index] : nullptr;
}

void CTSPIConferenceCall::AddParty(CTSPICallAppearance* call)
{
    // A consultation call that joins no longer waits for this conference; its attachment
    // would also keep the conference and its party alive through each other.
    if (call && call->AttachedCall().Get() == this)
        call->SetAttachedCall(nullptr);
    std::lock_guard g(Lock());
    parties_.push_back(TspPtr<CTSPICallAppearance>(call));
}

void CTSPIConferenceCall::RemoveParty(CTSPICallAppearance* call)
{
    std::lock_guard g(Lock());
    std::erase_if(parties_, [&](auto& c) { return c.Get() == call; });
}

} // namespace Platform::Telephony
