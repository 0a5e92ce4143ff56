// Telephony calls and addresses of the handler's unit cases: a call whose identifier,
// state and address the case sets, and which records the Finish and Disconnect it is given.
#pragma once
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Telephony/Client.h"

#include <atomic>

namespace CallEventHubStubs {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::HRESULT;

class CStubAddress final : public Platform::ComObject<CStubAddress, Platform::DispatchImpl<T::ITAddress>,
                                                      Platform::Via<Platform::IDispatch, T::ITAddress>> {
public:
    CStubAddress(std::u16string name = u"A", std::u16string provider = u"LineBridge.tsp")
        : name_(std::move(name)), provider_(std::move(provider))
    {
    }
    HRESULT get_State(T::ADDRESS_STATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AddressName(Bstr* out) override
    {
        *out = Bstr(name_);
        return Platform::S_OK;
    }
    HRESULT get_ServiceProviderName(Bstr* out) override
    {
        *out = Bstr(provider_);
        return Platform::S_OK;
    }
    HRESULT get_TAPIObject(T::ITTAPI**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateCall(const Bstr&, std::int32_t, std::int32_t, Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialableAddress(Bstr*) override { return Platform::E_NOTIMPL; }

private:
    std::u16string name_, provider_;
};

class CStubCall final
    : public Platform::ComObject<CStubCall, Platform::DispatchImpl<T::ITCallInfo>, Platform::Via<Platform::IDispatch, T::ITCallInfo>,
                                 Platform::DispatchImpl<T::ITBasicCallControl>> {
public:
    explicit CStubCall(Platform::ComPtr<T::ITAddress> address, std::int32_t id = 0, T::CALL_STATE state = T::CS_CONNECTED)
        : address_(std::move(address)), id_(id), state_(state)
    {
    }
    void SetId(std::int32_t id) { id_ = id; }
    void SetState(T::CALL_STATE state) { state_ = state; }
    int finished() const { return finished_; }
    int disconnected() const { return disconnected_; }
    // The code of the last disconnect; -1 before any.
    int disconnectCode() const { return disconnectCode_; }

    HRESULT get_Address(T::ITAddress** out) override
    {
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
        if (which != T::CIL_CALLID)
            return Platform::E_NOTIMPL;
        *out = id_;
        return Platform::S_OK;
    }
    HRESULT put_CallInfoLong(T::CALLINFO_LONG, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoString(T::CALLINFO_STRING, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoBuffer(T::CALLINFO_BUFFER, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CallInfoBuffer(T::CALLINFO_BUFFER, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallHub(T::ITCallHub**) override { return Platform::E_NOTIMPL; }

    HRESULT Connect(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Answer() override { return Platform::E_NOTIMPL; }
    HRESULT Disconnect(T::DISCONNECT_CODE code) override
    {
        disconnectCode_ = static_cast<int>(code);
        ++disconnected_;
        return Platform::S_OK;
    }
    HRESULT Hold(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Conference(T::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Transfer(T::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT BlindTransfer(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SwapHold(T::ITBasicCallControl*) override { return Platform::E_NOTIMPL; }
    HRESULT ParkIndirect(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT Unpark() override { return Platform::E_NOTIMPL; }
    HRESULT Pickup(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Dial(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Finish(T::FINISH_MODE) override
    {
        ++finished_;
        return T::TAPI_E_INVALCALLSTATE; // a retired call refuses; nobody may mind
    }

    T::ITCallInfo* Info() { return static_cast<T::ITCallInfo*>(this); }

private:
    Platform::ComPtr<T::ITAddress> address_;
    std::atomic<std::int32_t> id_;
    std::atomic<T::CALL_STATE> state_;
    std::atomic<int> finished_{0}, disconnected_{0}, disconnectCode_{-1};
};

} // namespace CallEventHubStubs
