// The classes of the client object model (see Client.h), for its own sources.
#pragma once
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Telephony/Client.h"
#include "Platform/Telephony/DeliveryQueue.h"
#include "Platform/Telephony/ServiceProvider.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Telephony {

class CTapi;
class CTapiAddress;
class CTapiCall;
class CTapiCallHub;

// What the provider's threads and the calls reach of a telephony object: its delivery
// queue, while the object is initialised.
struct TapiShared {
    std::mutex lock;
    CTapi* tapi = nullptr; // null once shut down
    DeliveryQueue queue;
    // Runs work on the delivery thread while the object lives.
    void Post(std::function<void(CTapi&)> work);
};

// Waits for one request's completion; every request is completed (the host fails what
// its providers leave open when it stops), so the wait ends.
class CompletionWait {
public:
    std::function<void(LONG)> Callback();
    LONG Wait();

private:
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        LONG result = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CTapiAddress final
    : public ComObject<CTapiAddress, DispatchImpl<ITAddress>, Via<IDispatch, DispatchImpl<ITAddress>>,
                       DispatchImpl<ITAddressCapabilities>> {
public:
    CTapiAddress(std::shared_ptr<TapiShared> shared, ITTAPI* tapi, DWORD deviceId);

    HRESULT get_State(ADDRESS_STATE* state) override;
    HRESULT get_AddressName(Bstr* name) override;
    HRESULT get_ServiceProviderName(Bstr* name) override;
    HRESULT get_TAPIObject(ITTAPI** tapi) override;
    HRESULT CreateCall(const Bstr& destination, std::int32_t addressType, std::int32_t mediaTypes,
                       IDispatch** call) override;
    HRESULT get_DialableAddress(Bstr* address) override;
    // ITAddressCapabilities: the line's and the address's device-specific data as the
    // provider gives them, read as UTF-16 text (a provider that publishes an identity
    // there, as a line's media stream provider reads it back); other strings are not kept.
    HRESULT get_AddressCapabilityString(ADDRESS_CAPABILITY_STRING which, Bstr* text) override;

    DWORD DeviceId() const { return deviceId_; }
    // Registrations of the client (owner and monitor privileges with their callback word).
    struct Registration {
        bool owner;
        bool monitor;
        std::int32_t callbackInstance;
    };
    void AddRegistration(std::int32_t cookie, Registration r);
    bool RemoveRegistration(std::int32_t cookie);
    bool HasRegistrations();
    // The privilege a new call of the provider gets, with the callback word; false: none.
    bool OfferedPrivilege(CALL_PRIVILEGE& privilege, std::int32_t& callbackInstance);
    // Opens the line for this object's events once.
    HRESULT EnsureOpen();
    void Close();
    // The provider closed the line (LINE_CLOSE): false when it was not open here.
    bool ClosedByProvider();
    void SetInService(bool inService);
    void Detach(); // the line went away

    // The MSP of the line, when it names one: made aggregated into this address after it
    // is made, and shut down with it.
    void AttachMsp();
    void ShutdownMsp();
    // An MSP call aggregated into call (null without an MSP), and its end.
    ComPtr<IUnknown> CreateMspCall(DWORD hdCall, IUnknown* call);
    void ShutdownMspCall(IUnknown* mspCall);
    // Hands every waiting MSP event to the telephony object, in order (delivery thread).
    void DrainMspEvents(CTapi& tapi);

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override;

private:
    std::shared_ptr<TapiShared> shared_;
    ITTAPI* tapi_; // the telephony object owns its addresses
    DWORD deviceId_;
    std::mutex lock_;
    std::u16string name_;
    std::u16string dialable_;
    std::u16string providerName_;
    bool open_ = false;
    bool inService_ = true;
    bool gone_ = false;
    std::map<std::int32_t, Registration> registrations_;
    ComPtr<IUnknown> msp_; // the MSP address's inner unknown
};

class CTapiCall final
    : public ComObject<CTapiCall, DispatchImpl<ITCallInfo>, Via<IDispatch, DispatchImpl<ITCallInfo>>,
                       DispatchImpl<ITBasicCallControl>, DispatchImpl<ITLegacyCallMediaControl>> {
public:
    CTapiCall(std::shared_ptr<TapiShared> shared, CTapiAddress* address, DWORD hdCall, CALL_PRIVILEGE privilege,
              std::u16string destination);
    ~CTapiCall() override;

    // ITCallInfo
    HRESULT get_Address(ITAddress** address) override;
    HRESULT get_CallState(CALL_STATE* state) override;
    HRESULT get_Privilege(CALL_PRIVILEGE* privilege) override;
    HRESULT get_CallInfoLong(CALLINFO_LONG which, std::int32_t* value) override;
    HRESULT put_CallInfoLong(CALLINFO_LONG which, std::int32_t value) override;
    HRESULT get_CallInfoString(CALLINFO_STRING which, Bstr* value) override;
    HRESULT get_CallInfoBuffer(CALLINFO_BUFFER which, Variant* value) override;
    HRESULT put_CallInfoBuffer(CALLINFO_BUFFER which, const Variant& value) override;
    HRESULT get_CallHub(ITCallHub** hub) override;
    // ITBasicCallControl
    HRESULT Connect(VARIANT_BOOL sync) override;
    HRESULT Answer() override;
    HRESULT Disconnect(DISCONNECT_CODE code) override;
    HRESULT Hold(VARIANT_BOOL hold) override;
    HRESULT Conference(ITBasicCallControl* call, VARIANT_BOOL sync) override;
    HRESULT Transfer(ITBasicCallControl* call, VARIANT_BOOL sync) override;
    HRESULT BlindTransfer(const Bstr& destination) override;
    HRESULT SwapHold(ITBasicCallControl* call) override;
    HRESULT ParkIndirect(Bstr* address) override;
    HRESULT Unpark() override;
    HRESULT Pickup(const Bstr& group) override;
    HRESULT Dial(const Bstr& destination) override;
    HRESULT Finish(FINISH_MODE mode) override;
    // ITLegacyCallMediaControl
    HRESULT DetectDigits(std::int32_t digitMode) override;
    HRESULT GenerateDigits(const Bstr& digits, std::int32_t digitMode) override;

    DWORD Handle() const { return hdCall_; }
    CTapiAddress* AddressObject() const { return address_.Get(); }
    // A line call state on the delivery thread: the new client state when it changed.
    bool ApplyLineState(DWORD lineState, DWORD mode, CALL_STATE& state, CALL_STATE_EVENT_CAUSE& cause);
    // The call placed asynchronously could not be placed.
    bool FailPlacement(CALL_STATE& state, CALL_STATE_EVENT_CAUSE& cause);
    bool IsIdle();
    void AttachMspCall();
    // The call identifier the provider reports now; 0 when it has none or cannot say.
    DWORD ReadCallId();
    // The conference call this call is a party of, when this object made that conference;
    // 0 otherwise. Given once: the call's end hands it to the telephony object.
    DWORD LeaveConference();
    // The hub the call is in (set by the telephony object on its delivery thread).
    ComPtr<CTapiCallHub> Hub();
    void SetHub(ComPtr<CTapiCallHub> hub);

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override;

private:
    // The call information, read into a buffer that fits it.
    HRESULT ReadInfo(std::vector<std::uint8_t>& buffer, LINECALLINFO*& info);
    HRESULT RunRequest(DWORD type, RequestData data);
    // A request on this call's line for another call of it (data.call set by the caller).
    HRESULT RunLineRequest(DWORD type, RequestData data);
    // A call this object made that has not been placed: from now on it is (Unpark, Pickup,
    // the consultation call of a transfer); false when it was placed already.
    bool BeginPlacement();
    void EndPlacement(bool placed);
    CServiceProvider* Provider();
    // Transfer and Conference: this call is set up for it (held, or conferenced), then the
    // consultation call dials the destination it was made with.
    HRESULT Consult(ITBasicCallControl* call, VARIANT_BOOL sync, bool conference);
    // A conference call on this call's address for a conference request; null when the
    // call is gone.
    TspPtr<CTSPIConferenceCall> NewConferenceCall();

    std::shared_ptr<TapiShared> shared_;
    ComPtr<CTapiAddress> address_;
    DWORD deviceId_;
    DWORD hdCall_;
    CALL_PRIVILEGE privilege_;
    std::u16string destination_;
    std::mutex lock_;
    CALL_STATE state_ = CS_IDLE;
    bool reportedDisconnect_ = false;
    bool idle_ = false;
    bool connecting_ = false; // placing or placed: Connect is called once
    DWORD nextGeneration_ = 1;
    ComPtr<CTapiCall> transferred_; // a consultation call: the call its Finish hands over
    DWORD conference_ = 0; // a consultation call of Conference: the handle of the conference it joins
    // A party of a conference this object made: the conference call's handle. The client has
    // no handle of that call, so when its last party ends the telephony object drops it.
    DWORD partyOf_ = 0;
    ComPtr<IUnknown> mspCall_; // the MSP call's inner unknown
    // Held while the call is in the hub; the hub holds the call back until the call
    // leaves it (idle, line removed, shutdown), which ends the cycle.
    ComPtr<CTapiCallHub> hub_;
};

// The calls of one telephony object that share a call identifier, in joining order.
class CTapiCallHub final
    : public ComObject<CTapiCallHub, DispatchImpl<ITCallHub>, Via<IDispatch, DispatchImpl<ITCallHub>>> {
public:
    explicit CTapiCallHub(DWORD callId) : callId_(callId) {}

    HRESULT Clear() override;
    HRESULT EnumerateCalls(IEnumCall** calls) override;
    HRESULT get_Calls(Variant* calls) override;
    HRESULT get_NumCalls(std::int32_t* count) override;
    HRESULT get_State(CALLHUB_STATE* state) override;

    DWORD CallId() const { return callId_; }
    void Join(CTapiCall* call);
    // False when the call was not in the hub.
    bool Leave(CTapiCall* call);
    std::size_t Count();

private:
    std::vector<ComPtr<CTapiCall>> Snapshot();

    const DWORD callId_;
    std::mutex lock_;
    std::vector<ComPtr<CTapiCall>> calls_;
};

class CTapi final : public ComObject<CTapi, DispatchImpl<ITTAPI>, Via<IDispatch, DispatchImpl<ITTAPI>>,
                                     ConnectionPointContainerImpl> {
public:
    CTapi();
    ~CTapi() override;

    HRESULT Initialize() override;
    HRESULT Shutdown() override;
    HRESULT EnumerateAddresses(IEnumAddress** addresses) override;
    HRESULT RegisterCallNotifications(ITAddress* address, VARIANT_BOOL monitor, VARIANT_BOOL owner,
                                      std::int32_t mediaTypes, std::int32_t callbackInstance,
                                      std::int32_t* cookie) override;
    HRESULT UnregisterNotifications(std::int32_t cookie) override;
    HRESULT get_EventFilter(std::int32_t* mask) override;
    HRESULT put_EventFilter(std::int32_t mask) override;
    HRESULT SetCallHubTracking(const Variant& addresses, VARIANT_BOOL tracking) override;

    // On the delivery thread.
    void OnLineMessage(DWORD deviceId, DWORD hdCall, DWORD msg, std::uintptr_t p1, std::uintptr_t p2,
                       std::uintptr_t p3);
    void OnLineChange(DWORD msg, DWORD deviceId);
    void OnPlacementFailed(ComPtr<CTapiCall> call);
    // A call this object made: it hears of its states from now on.
    void AdoptCall(CTapiCall* call);
    // Moves the call to the hub of its call identifier (to none when leaving), with the
    // hub events that tells; on the delivery thread.
    void RefreshHub(CTapiCall* call, bool leaving);
    ComPtr<CTapiCall> FindCallOf(DWORD deviceId, DWORD hdCall) { return FindCall(deviceId, hdCall); }
    void OnMspSignal(DWORD deviceId);
    void Fire(TAPI_EVENT kind, IDispatch* event);

private:
    ComPtr<CTapiAddress> FindAddress(DWORD deviceId);
    ComPtr<CTapiCall> FindCall(DWORD deviceId, DWORD hdCall);
    void ReportCallState(CTapiCall* call, CALL_STATE state, CALL_STATE_EVENT_CAUSE cause);
    // An idle call, or one of a removed line: this object lets it go.
    void ForgetCall(CTapiCall* call);
    // A party of a conference this object made has ended: a conference with no party left
    // is dropped, which ends the call it holds on the line (a call held for a conference
    // that was never completed, or the conference itself).
    void DropEmptyConference(DWORD deviceId, DWORD conference);
    // A conference call of no client that ended with no party is deallocated.
    void CloseEndedConference(DWORD deviceId, DWORD hdCall);

    std::mutex lock_;
    std::shared_ptr<TapiShared> shared_;
    ConnectionPoint* events_;
    std::int32_t filter_ = 0;
    std::vector<ComPtr<CTapiAddress>> addresses_;
    // Calls not idle, by line and handle; an idle call lives only while a client holds it.
    std::map<std::pair<DWORD, DWORD>, ComPtr<CTapiCall>> calls_;
    // Hubs with at least one call, by call identifier.
    std::map<DWORD, ComPtr<CTapiCallHub>> hubs_;
    bool hubTracking_ = false;
    std::map<std::int32_t, ComPtr<CTapiAddress>> registrations_;
    std::int32_t nextRegistration_ = 1;
    int watcher_ = 0;
};

// The events' objects.
ComPtr<IDispatch> MakeCallStateEvent(ITCallInfo* call, CALL_STATE state, CALL_STATE_EVENT_CAUSE cause,
                                     std::int32_t callbackInstance);
ComPtr<IDispatch> MakeCallNotificationEvent(ITCallInfo* call, CALL_NOTIFICATION_EVENT kind,
                                            std::int32_t callbackInstance);
ComPtr<IDispatch> MakeCallInfoChangeEvent(ITCallInfo* call, CALLINFOCHANGE_CAUSE cause, std::int32_t callbackInstance);
ComPtr<IDispatch> MakeDigitEvent(ITCallInfo* call, std::uint8_t digit, std::int32_t mode, std::int32_t tick,
                                 std::int32_t callbackInstance);
ComPtr<IDispatch> MakeDigitGenerationEvent(ITCallInfo* call, std::int32_t termination, std::int32_t tick,
                                           std::int32_t callbackInstance);
ComPtr<IDispatch> MakeTapiObjectEvent(ITTAPI* tapi, TAPIOBJECT_EVENT kind, ITAddress* address);
ComPtr<IDispatch> MakeAddressEvent(ITAddress* address, ADDRESS_EVENT kind);
ComPtr<IDispatch> MakeCallHubEvent(CALLHUB_EVENT kind, ITCallHub* hub, ITCallInfo* call);
ComPtr<IDispatch> MakeCallMediaEvent(ITCallInfo* call, CALL_MEDIA_EVENT kind, HRESULT error, IUnknown* terminal,
                                     IUnknown* stream, CALL_MEDIA_EVENT_CAUSE cause);

} // namespace Platform::Telephony
