// A call for the engine's tests that only has an identity: the park line of a test holds
// such calls so that the virtual PBX's park numbers can be followed. Everything else of a
// call is not implemented.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace Testing {

using KELvo::CCR_DISCONNECT;
using KELvo::CCR_ONHOLD;
using KELvo::CCR_STATE;
using KELvo::ISwitchboardCall;
using KELvo::ISwitchboardCallHub;
using KELvo::ISwitchboardLine;
using KELvo::ISwitchboardPlaceCallParameters;
using KELvo::SDT_TONE;
using KELvo::SGN_MODE;
using KELvo::SGN_STDTONE;
using KELvo::SGN_TONE;
using KELvo::SwitchboardCallInfo;
using KELvo::SwitchboardCallTreatment;
using KELvo::SwitchboardMediaType;
using KELvo::SwitchboardPartyType;
using KELvo::SwitchboardPlaceCallParams;

class CTestCall final : public Platform::ComObject<CTestCall, Platform::DispatchImpl<ISwitchboardCall>> {
public:
    explicit CTestCall(std::u16string guid) : guid_(std::move(guid)) {}

    Platform::HRESULT get_Guid(Platform::Bstr* pVal) override
    {
        *pVal = Platform::Bstr(guid_);
        return Platform::S_OK;
    }
    Platform::HRESULT get_CreatorGuid(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Comment(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Parent(ISwitchboardLine**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_RelatedCall(ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CountryCode(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_PartyID(SwitchboardPartyType, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_PartyIDName(SwitchboardPartyType, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Origin(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_State(::KELvo::CCR_STATE*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CallHub(ISwitchboardCallHub**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_IsMute(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Mute(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Treatment(SwitchboardCallTreatment*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_Treatment(SwitchboardCallTreatment) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_AppSpecific(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_AppSpecific(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Data(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_Data(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Parties(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Operations(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Disconnect(::KELvo::CCR_DISCONNECT) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Accept() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Answer() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Hold(CCR_ONHOLD) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Unhold() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT BlindTransfer(const Platform::Bstr&, std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT NoHoldConference2(const Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CompleteTransfer(ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CompleteConference(ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Park(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Secure() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT MonitorMedia(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_MediaType(SwitchboardMediaType*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_MediaType(SwitchboardMediaType) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT MonitorDigits(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GenerateDigits(std::int32_t, const Platform::Bstr&, std::int32_t, std::int32_t, ::KELvo::SGN_MODE) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GenerateStandardTone(std::int32_t, ::KELvo::SGN_STDTONE, std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT EnumerateDResourceClasses(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SelectResource(const Platform::Bstr&, std::int32_t, std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT UnselectResource(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_IsMediaEnabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT _ScheduleCallToDisconnectOnIdle(const Platform::Bstr&, ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT _GetCallToDisconnectOnIdle(const Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CreatePlaceCallParams(ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CallHubID(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SetupTransfer2(const Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SetupConference2(const Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CampOn(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Intrude(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Callback(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_IdleGuard(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    std::u16string guid_;
};

} // namespace Testing
