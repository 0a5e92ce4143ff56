// Placing calls from a line: the address is cleaned, the line's address translator picks the
// address to dial and the line that carries the call, the line creates its outgoing call in
// a new hub and offers the incoming side to the chosen line in the same hub.
#include "Components/Switchboard/Engine/LineBase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/PlaceCallParameters.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"

#include <string_view>

namespace KELvo {

namespace {

using Platform::Bstr;

constexpr std::uint16_t kCategoryGeneral = 1;
constexpr std::int32_t kOwnerFlags = LM_UI_SubstituteDefault | LM_UI_AdGuid;
constexpr std::u16string_view kPrefixes = u"pPtT";
constexpr std::u16string_view kSeparators = u"-. ";
constexpr std::u16string_view kDialable = u"0123456789ABCDabcd*#pPtT,!wW@$";

template <class F>
HRESULT Boundary(F&& body)
{
    try {
        return body();
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    return Platform::IsSameObject(a, b);
}

} // namespace

Bstr CleanAddress(const Bstr& address)
{
    const std::u16string_view text = address.View();
    std::u16string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (i == 0 && kPrefixes.find(c) != std::u16string_view::npos) continue;
        if (kSeparators.find(c) != std::u16string_view::npos) continue;
        if (kDialable.find(c) == std::u16string_view::npos)
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_ADDRESS, address);
        cleaned.push_back(c);
    }
    return Bstr(std::move(cleaned));
}

void SetCallerFields(SwitchboardCallInfo& info, const CallerIdentity& own, const Bstr& called,
                     const SwitchboardPlaceCallParams* params)
{
    if (!params) {
        info.strCallerID = own.number;
        info.strCallerIDName = own.name;
        info.strCalledID = called;
        return;
    }
    info.strCalledID = called;
    info.strCalledIDName = params->strCalledIDName;
    if (params->lFlags & SwitchboardPlaceCallFlag_BlockCallingID) return;
    // A null calling number keeps the own one; an empty one is a number all the same.
    if (!params->strCallingID.IsNull()) {
        info.strCallerID = params->strCallingID;
        info.lOrigin |= _SwitchboardCallOrigin_ExternalCallerID;
    } else {
        info.strCallerID = own.number;
    }
    info.strCallerIDName = params->strCallingIDName.IsNull() ? own.name : params->strCallingIDName;
}

Translation CLineBase::Translate(const Bstr& destination, std::int32_t flags)
{
    const Bstr cleaned = CleanAddress(destination);
    CVirtualPBX* engine = CheckAttached();
    ComPtr<ILocationManager> locator = engine->LocationManager();
    if (stopping_ || !locator) ThrowComError(Platform::E_UNEXPECTED);
    LmUserInfo owner;
    locator->_GetOwnerInfo(NameCopy(), kOwnerFlags, &owner);
    const Bstr trustee = owner.strAdGuid.IsNull() ? Bstr(u"") : owner.strAdGuid;
    ComPtr<IValue> translatorValue;
    {
        std::lock_guard lock(lock_);
        translatorValue = translator_;
    }
    if (!translatorValue) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardAddressTranslator2> translator;
    if (HRESULT hr = translatorValue->GetInterface(IID_ISwitchboardAddressTranslator2, translator.PutVoid());
        Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    Translation result;
    ComPtr<IWorkingObjectPool> pool;
    HRESULT hr = translator->TranslateAddress(trustee, cleaned, flags, &result.address, result.lock.Put(), pool.Put());
    if (Platform::FAILED(hr)) {
        switch (static_cast<std::uint32_t>(hr)) {
        case static_cast<std::uint32_t>(SWITCHBOARD_E_INVALID_ADDRESS):
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_ADDRESS, cleaned);
        case static_cast<std::uint32_t>(SWITCHBOARD_E_NO_FREE_LINES):
            if (ReadEngineSetting("ReportNoFreeLines", 1) != 0)
                WriteEngineEvent(kCategoryGeneral, MSG_SWITCHBOARD_NO_FREE_LINES_FOR_CALL,
                                 {NameCopy().Utf8(), destination.Utf8()});
            ThrowComErrorMessage(SWITCHBOARD_E_NO_FREE_LINES);
        case static_cast<std::uint32_t>(SWITCHBOARD_E_ADDRESS_BLOCKED):
            ThrowComErrorMessage(SWITCHBOARD_E_ADDRESS_BLOCKED);
        default:
            ThrowComErrorInfo(hr);
        }
    }
    if (!pool) ThrowComError(Platform::E_UNEXPECTED);
    if (HRESULT got = Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardLineInternal, result.line.PutVoid());
        Platform::FAILED(got))
        ThrowComErrorInfo(got);
    return result;
}

HRESULT CLineBase::PlaceCall(const Bstr& strDestAddress, const SwitchboardPlaceCallParams* pParams,
                             ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::PlaceCallRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Boundary([&]() -> HRESULT {
        if (!(operations_ & SwitchboardLineOperation_PlaceCall))
            ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
        Translation translation = Translate(strDestAddress, ATF_Lock);
        if (SameObject(translation.line.Get(), static_cast<ISwitchboardLineInternal*>(this)))
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_ADDRESS, strDestAddress);
        CallerIdentity own = CallerId();
        if (pParams) {
            if (!pParams->strCallingID.Empty()) own.number = pParams->strCallingID;
            if (!pParams->strCallingIDName.Empty()) own.name = pParams->strCallingIDName;
        }
        CVirtualPBX* engine = CheckAttached();
        ComPtr<ISwitchboardCallHub> hub = CreateSwitchboardCallHub(engine);

        SwitchboardCallInfo info{};
        info.State = CCR_STATE_UNKNOWN;
        info.MediaType = SwitchboardMediaType_Audio;
        info.lOrigin = SwitchboardCallOrigin_Outgoing;
        if (pParams) {
            if (pParams->lFlags & SwitchboardPlaceCallFlag_Spy) info.lOrigin |= SwitchboardCallOrigin_Spy;
            info.strCreatorGuid = pParams->strCreatorGuid;
            info.strComment = pParams->strComment;
            info.strData = pParams->strData;
            info.lCountryCode = pParams->lCountryCode;
            info.MediaType = pParams->MediaType;
            info.pRelatedCall = pParams->pRelatedCall;
            info.bMute = (pParams->lFlags & SwitchboardPlaceCallFlag_Mute) ? Platform::VARIANT_TRUE
                                                                          : Platform::VARIANT_FALSE;
        }
        info.strThisID = own.number;
        info.strThisIDName = own.name;
        SetCallerFields(info, own, strDestAddress, pParams);
        ComPtr<ISwitchboardCall> call = CreateCall(hub.Get(), info);
        if (!call) return Platform::S_FALSE;
        try {
            OfferToDestination(translation.lock.Get(), call.Get(), translation.line.Get(), hub.Get(),
                               translation.address, strDestAddress, pParams);
        } catch (const ComError&) {
            // A call without a peer would only linger until something ends it: it ends now.
            call->Disconnect(CCR_DISCONNECT_FAILED);
            throw;
        }
        *pVal = call.Detach();
        return Platform::S_OK;
    });
}

void CLineBase::OfferToDestination(IUnknown* lock, ISwitchboardCall* call, ISwitchboardLineInternal* line,
                                   ISwitchboardCallHub* hub, const Bstr& address, const Bstr& dialled,
                                   const SwitchboardPlaceCallParams* params)
{
    ComPtr<ISwitchboardCallInternal> internal;
    if (HRESULT hr = call->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid()); Platform::FAILED(hr))
        ThrowComError(hr);
    CallerIdentity identity;
    internal->GetThisID(&identity.number, &identity.name);
    SwitchboardCallInfo info{};
    info.MediaType = SwitchboardMediaType_Audio;
    info.lOrigin = SwitchboardCallOrigin_Incoming;
    if (params) {
        info.lCountryCode = params->lCountryCode;
        info.MediaType = params->MediaType;
    }
    SetCallerFields(info, identity, dialled, params);
    info.strConnectedID = identity.number;
    info.strConnectedIDName = identity.name;
    // A trunk would show the connected identity as the calling number: it is told to withhold it.
    if (params && (params->lFlags & SwitchboardPlaceCallFlag_BlockCallingID)) {
        SwitchboardLineKind kind{};
        if (Platform::SUCCEEDED(line->get_Kind(&kind)) && kind == SwitchboardLineKind_External)
            info.lOrigin |= kOriginBlockCallingID;
    }
    ComPtr<ISwitchboardCall> offered;
    if (HRESULT hr = line->OfferCall(lock, hub, &info, address, offered.Put()); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
}

HRESULT CLineBase::PlaceCall2(const Bstr& strDestAddress, ISwitchboardPlaceCallParameters* pParams,
                              ISwitchboardCall** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    if (!pParams) return PlaceCall(strDestAddress, nullptr, pVal);
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    if (HRESULT hr = pParams->GetParams(&params); Platform::FAILED(hr)) return hr;
    return PlaceCall(strDestAddress, &params, pVal);
}

HRESULT CLineBase::CreatePlaceCallParams(ISwitchboardPlaceCallParameters** pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = nullptr;
    return Boundary([&] {
        *pVal = MakePlaceCallParameters().Detach();
        return Platform::S_OK;
    });
}

HRESULT CLineBase::PlaceSpyCall(ISwitchboardCallHub*, ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::PlaceSpyCallRequests);
    if (pVal) *pVal = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CLineBase::CheckAddress(const Bstr& strAddress, Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = Platform::VARIANT_FALSE;
    return Boundary([&] {
        Translation translation = Translate(strAddress, ATF_DontLock);
        if (SameObject(translation.line.Get(), static_cast<ISwitchboardLineInternal*>(this))) return Platform::S_FALSE;
        *pVal = Platform::VARIANT_TRUE;
        return Platform::S_OK;
    });
}

} // namespace KELvo
