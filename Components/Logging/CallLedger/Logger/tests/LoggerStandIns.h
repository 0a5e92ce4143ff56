// Telephony calls as the logger's cases drive them: an address with its name and dialable
// address, and a call whose identifier, origin, state, strings and switchboard end state the
// case sets; a failure can be chosen for the address query. A reader answering LoggingOn
// as the active object manager's reader does (an absent value reads as empty).
#pragma once
#include "Components/Logging/CallLedger/Logger/CallLedger.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Telephony/Client.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace KELvo::CallLedger::Tests {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::HRESULT;

class CStandInAddress final : public Platform::ComObject<CStandInAddress, Platform::DispatchImpl<T::ITAddress>,
                                                         Platform::Via<Platform::IDispatch, T::ITAddress>> {
public:
    // The two strings are independent and are not checked against each other. The fixture's Call
    // passes the line name and the digits found in it: "SIP/101" gives the name "SIP/101" and the
    // dialable address "101".
    CStandInAddress(std::u16string name, std::u16string dialable) : name_(std::move(name)), dialable_(std::move(dialable)) {}
    HRESULT get_State(T::ADDRESS_STATE*) override { return Platform::E_NOTIMPL; }
    // Each query builds a new string from the stored one, so what a caller does with its copy does
    // not reach the address.
    HRESULT get_AddressName(Bstr* out) override
    {
        *out = Bstr(name_);
        return Platform::S_OK;
    }
    HRESULT get_ServiceProviderName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TAPIObject(T::ITTAPI**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateCall(const Bstr&, std::int32_t, std::int32_t, Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialableAddress(Bstr* out) override
    {
        *out = Bstr(dialable_);
        return Platform::S_OK;
    }

private:
    std::u16string name_, dialable_;
};

// The switchboard call behind a telephony call: its state and its hub are asked, which the
// case sets (a hub not set is not answered).
class CStandInEngineCall final
    : public Platform::ComObject<CStandInEngineCall, Platform::DispatchImpl<KELvo::ISwitchboardCall>> {
public:
    // Takes effect at the next get_State and notifies nobody. The fixture's EndState installs a
    // new object instead of calling this on the old one, so a holder of the earlier switchboard
    // call goes on reading the earlier state.
    void SetState(KELvo::CCR_STATE state) { state_ = state; }
    // Zero counts as a set hub and is answered; a negative value puts the call back to having
    // none.
    void SetHub(std::int32_t hub) { hub_ = hub; }
    Platform::HRESULT get_State(KELvo::CCR_STATE* pVal) override
    {
        *pVal = state_;
        return Platform::S_OK;
    }
    // From here on the methods exist to complete the interface, as the class could not be
    // instantiated otherwise. They fail without touching their out parameters, so code under test
    // that comes to need one of them gets an error here, not an invented value.
    Platform::HRESULT get_Guid(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CreatorGuid(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Comment(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Parent(KELvo::ISwitchboardLine**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_RelatedCall(KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CountryCode(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_PartyID(KELvo::SwitchboardPartyType, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_PartyIDName(KELvo::SwitchboardPartyType, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Origin(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CallHub(KELvo::ISwitchboardCallHub**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_IsMute(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Mute(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Treatment(KELvo::SwitchboardCallTreatment*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_Treatment(KELvo::SwitchboardCallTreatment) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_AppSpecific(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_AppSpecific(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Data(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_Data(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Parties(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Operations(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Disconnect(KELvo::CCR_DISCONNECT) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Accept() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Answer() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Hold(KELvo::CCR_ONHOLD) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Unhold() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT BlindTransfer(const Platform::Bstr&, std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT NoHoldConference2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CompleteTransfer(KELvo::ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CompleteConference(KELvo::ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Park(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Secure() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT MonitorMedia(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_MediaType(KELvo::SwitchboardMediaType*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_MediaType(KELvo::SwitchboardMediaType) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT MonitorDigits(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GenerateDigits(std::int32_t, const Platform::Bstr&, std::int32_t, std::int32_t, KELvo::SGN_MODE) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GenerateStandardTone(std::int32_t, KELvo::SGN_STDTONE, std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT EnumerateDResourceClasses(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SelectResource(const Platform::Bstr&, std::int32_t, std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT UnselectResource(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_IsMediaEnabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT _ScheduleCallToDisconnectOnIdle(const Platform::Bstr&, KELvo::ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT _GetCallToDisconnectOnIdle(const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CreatePlaceCallParams(KELvo::ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CallHubID(std::int32_t* pVal) override
    {
        // The hub is read once into a local, so the value checked is the value returned even if a
        // case calls SetHub in between.
        const std::int32_t hub = hub_;
        // With the initial -1 the query fails and *pVal keeps what the caller had in it; after
        // SetHub(7) it yields 7 with S_OK.
        if (hub < 0) return Platform::E_NOTIMPL;
        *pVal = hub;
        return Platform::S_OK;
    }
    Platform::HRESULT SetupTransfer2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SetupConference2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CampOn(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Intrude(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Callback(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_IdleGuard(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }


private:
    // The state answered until SetState is called. Calls made by the fixture's Call do not show
    // it, as that helper sets 256 before it attaches the object.
    std::atomic<KELvo::CCR_STATE> state_{KELvo::CCR_STATE(0x40)};
    std::atomic<std::int32_t> hub_{-1};
};

// One object with two faces: the telephony call information handed to the logger, and the access
// interface that leads from it to the switchboard call. The setters only store values; the logger
// learns of a change when the case calls its event methods, so a value has to be set before the
// event that should see it.
class CStandInCall final
    : public Platform::ComObject<CStandInCall, Platform::DispatchImpl<T::ITCallInfo>,
                                 Platform::Via<Platform::IDispatch, T::ITCallInfo>,
                                 Platform::DispatchImpl<Msp::ISwitchboardCallAccess>> {
public:
    CStandInCall(Platform::ComPtr<T::ITAddress> address, std::int32_t id, bool outbound)
        : address_(std::move(address)), id_(id), outbound_(outbound)
    {
    }
    // Changes the identifier of a living call: the object, and with it the pointer from Info,
    // stays the same while CIL_CALLID answers the new number.
    void SetId(std::int32_t id) { id_ = id; }
    void SetState(T::CALL_STATE state) { state_ = state; }
    // Setting the same string again replaces it, and there is no way to take one away. An empty
    // text still counts as present and is answered with S_OK, unlike a string never set.
    void SetString(T::CALLINFO_STRING which, std::u16string text)
    {
        std::lock_guard g(lock_);
        strings_[which] = std::move(text);
    }
    // Only a failing code has an effect; passing S_OK makes the address available again.
    void FailAddress(HRESULT hr) { addressFailure_ = hr; }
    // The switchboard call behind it; none: the engine's call is gone.
    void SetEngineCall(Platform::ComPtr<CStandInEngineCall> call)
    {
        // A smart pointer is not atomic: without the lock, get_SwitchboardCall on another thread
        // could copy the pointer while this assignment releases the old object.
        std::lock_guard g(lock_);
        engine_ = std::move(call);
    }

    // A missing switchboard call is reported as S_OK with a null pointer, so callers have to test
    // the pointer as well as the result.
    HRESULT get_SwitchboardCall(ISwitchboardCall** out) override
    {
        // Held until the new reference is taken. The temporary pointer adds one reference and
        // Detach hands it to the caller, who must release it.
        std::lock_guard g(lock_);
        *out = engine_ ? Platform::ComPtr<ISwitchboardCall>(engine_.Get()).Detach() : nullptr;
        return Platform::S_OK;
    }

    HRESULT get_Address(T::ITAddress** out) override
    {
        // The chosen failure returns before *out is written, so the caller's pointer keeps its
        // earlier value.
        if (Platform::FAILED(addressFailure_)) return addressFailure_;
        *out = Platform::ComPtr<T::ITAddress>(address_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_CallState(T::CALL_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Privilege(T::CALL_PRIVILEGE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoLong(T::CALLINFO_LONG which, std::int32_t* out) override
    {
        switch (which) {
        case T::CIL_CALLID: *out = id_; return Platform::S_OK;
        // Origin follows the constructor's flag: 1 for an outbound call, 4 for any other. The
        // logger can thus tell the calling leg from the called one when both carry the same
        // identifier.
        case T::CIL_ORIGIN: *out = outbound_ ? 1 : 4; return Platform::S_OK;
        case T::CIL_RELATEDCALLID: *out = 0; return Platform::S_OK;
        // Any other number asked for is refused, leaving *out as it was.
        default: return Platform::E_NOTIMPL;
        }
    }
    HRESULT put_CallInfoLong(T::CALLINFO_LONG, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoString(T::CALLINFO_STRING which, Bstr* out) override
    {
        std::lock_guard g(lock_);
        auto it = strings_.find(which);
        // A string the case did not set is an error, not an empty text. The lookup uses find, so
        // asking does not create an entry.
        if (it == strings_.end()) return Platform::E_FAIL;
        *out = Bstr(it->second);
        return Platform::S_OK;
    }
    HRESULT get_CallInfoBuffer(T::CALLINFO_BUFFER, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CallInfoBuffer(T::CALLINFO_BUFFER, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallHub(T::ITCallHub**) override { return Platform::E_NOTIMPL; }

    // A borrowed pointer with no reference added: it is valid as long as the case holds the call.
    T::ITCallInfo* Info() { return static_cast<T::ITCallInfo*>(this); }

private:
    // Set once in the constructor, as is outbound_, so both are read without the lock.
    Platform::ComPtr<T::ITAddress> address_;
    std::atomic<std::int32_t> id_;
    bool outbound_;
    // A new call is offering, whichever direction it has, until the case moves it on.
    std::atomic<T::CALL_STATE> state_{T::CS_OFFERING};
    std::atomic<HRESULT> addressFailure_{Platform::S_OK};
    // Guards strings_ and engine_, which cannot be read while being changed; the single values
    // that change are atomics instead.
    std::mutex lock_;
    std::map<T::CALLINFO_STRING, std::u16string> strings_;
    Platform::ComPtr<CStandInEngineCall> engine_;
};

// Configuration source for the logger's Load, answering from a map fixed at construction.
class CStandInReader final
    : public Platform::ComObject<CStandInReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    // A failing code makes every property read fail, whatever the map holds; with the default the
    // map decides.
    explicit CStandInReader(std::map<std::u16string, Platform::Variant> values, HRESULT failure = Platform::S_OK)
        : values_(std::move(values)), failure_(failure)
    {
    }
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    // The two integers are ignored; the key alone selects the value and must match exactly,
    // including case.
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Platform::Variant* ret) override
    {
        if (Platform::FAILED(failure_)) return failure_;
        // An absent key gives S_OK with an empty Variant, so the fixture's Load(std::nullopt)
        // tests a missing LoggingOn, not a failed read.
        auto it = values_.find(std::u16string(key.View()));
        *ret = it == values_.end() ? Platform::Variant() : it->second;
        return Platform::S_OK;
    }

private:
    std::map<std::u16string, Platform::Variant> values_;
    HRESULT failure_;
};

} // namespace KELvo::CallLedger::Tests
