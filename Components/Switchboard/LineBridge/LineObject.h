// A telephony line for one engine line: bound to the engine line, its capabilities
// filled from the line's, subscribed to the line's private events while a client has it
// open, and the index from engine calls to the calls that stand for them.
#pragma once
#include "Components/Switchboard/LineBridge/CallClasses.h"
#include "Components/Switchboard/LineBridge/EventAdapter.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Telephony/Connection.h"

#include <map>
#include <shared_mutex>

namespace KELvo {

class CKelvoTSPDevice;

class CKelvoTSPLine final : public Platform::Telephony::CTSPILineConnection, public CSwitchboardLineEventAdapter {
public:
    using LONG = Platform::LONG;
    using DWORD = Platform::DWORD;
    using HRESULT = Platform::HRESULT;

    CKelvoTSPLine() = default;

    // The count is the kit's: the engine's hold on the sink keeps the line alive.
    Platform::ULONG AddRef() override { return CTSPIBaseObject::AddRef(); }
    Platform::ULONG Release() override { return CTSPIBaseObject::Release(); }
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;

    // ---- the kit's operations ----
    void Init(Platform::Telephony::CTSPIDevice* device, DWORD deviceId, DWORD position, void* item) override;
    bool AddAsynchRequest(Platform::Telephony::CTSPIRequest* request) override;
    void ScheduleQueue() override;
    LONG Open(DWORD htLine, Platform::Telephony::LineEventProc events) override;
    LONG Close() override;
    void OnTimer() override;
    std::span<const Platform::Telephony::RequestMapEntry> GetRequestMap() const override;
    void OnRemove() override;
    LONG GetDevCaps(Platform::Telephony::LINEDEVCAPS* caps) override;
    LONG GetDevConfig(std::vector<std::uint8_t>& config) override;
    LONG SetDevConfig(const std::vector<std::uint8_t>& config) override;
    LONG ReceiveMSPData(Platform::Telephony::CTSPICallAppearance* call, const std::vector<std::uint8_t>& data) override;
    void OnCallRemoved(Platform::Telephony::CTSPICallAppearance* call) override;

    // ---- what the device, the calls and the handlers use ----
    CKelvoTSPDevice* KelvoDevice() const;
    Platform::ComPtr<ISwitchboardPrivateLine> SwitchboardLine();
    Platform::ComPtr<IVirtualPBX> Switchboard();
    std::u16string LineGuid();
    Platform::Telephony::TspPtr<Platform::Telephony::CTSPICallAppearance> FindCall(ISwitchboardCall* call);
    void BindSwitchboardCall(Platform::Telephony::CTSPICallAppearance* call, ISwitchboardCall* engineCall,
                             const SwitchboardCallInfo* info);
    void UnbindCall(Platform::Telephony::CTSPICallAppearance* call);
    void ClearCallIndex();
    void ApplyCallInfo(Platform::Telephony::CTSPICallAppearance* call, const SwitchboardCallInfo* info);
    void Unbind(bool notify);
    void Rebind();
    void SetInService(bool inService);
    bool Subscribe();
    bool Unsubscribe();
    // Completes the line's current request when it is still started 10000 ms after its start.
    void CheckTimeout();

    // ---- events of the engine line ----
    HRESULT OnShutdown() override;
    HRESULT OnRingModeChanged(std::int32_t mode) override;
    HRESULT OnStateChanged(SwitchboardLineState state) override;
    HRESULT OnIsBusyChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(VARIANT_BOOL dnd) override;
    HRESULT OnConfigurationChanged(const Bstr& name, const Bstr& address) override;
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo* info) override;
    HRESULT OnMessageWaitingChanged(VARIANT_BOOL on) override;
    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    HRESULT OnCallDeleted(ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnAppSpecificChanged(ISwitchboardCall* call, std::int32_t value) override;
    HRESULT OnConnectedIDChanged(ISwitchboardCall* call, const Bstr& id, const Bstr& name) override;
    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations) override;
    HRESULT OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t hubId, const Bstr& id,
                             const Bstr& name) override;
    HRESULT OnIsMuteChanged(ISwitchboardCall*, VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall* call, SwitchboardCallTreatment treatment) override;
    HRESULT OnMonitorDigit(ISwitchboardCall* call, std::uint8_t digit, SDT_MODE mode, std::int32_t tick) override;
    HRESULT OnMonitorCustomTone(ISwitchboardCall* call, std::int32_t cookie, std::int32_t tick) override;
    HRESULT OnGenerateComplete(ISwitchboardCall* call, CE_REASON reason, std::int32_t cookie, std::int32_t tick) override;
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

    // ---- request handlers ----
    bool OnAccept(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnAnswer(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnHold(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnUnhold(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetCallData(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnGenerateDigits(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnDropCall(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnForward(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnMakeCall(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnDial(Platform::Telephony::CTSPIRequest* request, const void*);
    // Places the engine call of a TAPI call that has none yet, to a dial string (a tone or
    // pulse mark first, '=' before the calling ID, calling name and called name), with the
    // call's place-call parameters and the creator text. On success (0) the call is bound
    // and the registration under the creator stays for the caller to end (EndPlacement).
    LONG PlaceSwitchboardCall(Platform::Telephony::CTSPICallAppearance* call, const std::u16string& creator,
                              const std::u16string& destination);
    // After a successful placement: the request's completion, the call's information from
    // the engine, then the end of the registration, in this order.
    // The consultation call of a conference without hold, placed from the engine call as
    // PlaceSwitchboardCall places an ordinary call: refused when the client has dropped the
    // consultation call, ended at once when it was dropped while the engine placed it
    // (SWITCHBOARD_E_INVALID_CALL_STATE either way), else bound before its lock goes. The
    // creator registration is the caller's.
    HRESULT PlaceNoHoldConsultation(Platform::Telephony::CTSPICallAppearance* consultation, ISwitchboardCall* engine,
                                    const std::u16string& target, const std::u16string& creator);
    void EndPlacement(Platform::Telephony::CTSPIRequest* request, Platform::Telephony::CTSPICallAppearance* call,
                      const std::u16string& creator);
    bool OnSetupTransfer(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnCompleteTransfer(Platform::Telephony::CTSPIRequest* request, const void*);
    // CompleteTransfer in conference mode: both calls become parties of the request's
    // conference call, which takes over the call's engine call.
    void CompleteIntoConference(Platform::Telephony::CTSPIRequest* request, ISwitchboardCall* engine,
                                ISwitchboardCall* consultEngine);
    bool OnUnpark(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnPickup(Platform::Telephony::CTSPIRequest* request, const void*);
    // Unpark and pickup: the engine line makes the call (take), which is bound to the
    // request's call.
    template <class Take>
    bool TakeCall(Platform::Telephony::CTSPIRequest* request, Take take);
    bool OnBlindTransfer(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnRedirect(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSwapHold(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnPark(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSecureCall(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnGenerateTone(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetCallTreatment(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetLineDevStatus(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnSetupConference(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnPrepareAddToConference(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnAddToConference(Platform::Telephony::CTSPIRequest* request, const void*);
    bool OnRemoveFromConference(Platform::Telephony::CTSPIRequest* request, const void*);

    // ---- consultation links: two calls of this line showing two ends of one conversation ----
    // The call of this line bound to the first other party of the call's engine call.
    Platform::Telephony::TspPtr<Platform::Telephony::CTSPICallAppearance>
    FindPartyCall(Platform::Telephony::CTSPICallAppearance* call);
    // The conferenced call gives up its engine call and follows the party call, which shows
    // its other end.
    void LinkConsultationCall(Platform::Telephony::CTSPICallAppearance* conferenced,
                              Platform::Telephony::CTSPICallAppearance* party);
    // Takes a conference party out of its conference: true when it was in one.
    bool EndConsultationCall(Platform::Telephony::CTSPICallAppearance* call);
    // What the drop of a call did to it as a party of a conference kept here.
    enum class PartyDrop { NotAParty, Ended, Refused };
    // Drops a call that may be a party of a conference kept here (its engine call is the
    // conference's): such a party is ended here, without asking the engine.
    PartyDrop DropConferencedParty(Platform::Telephony::CTSPICallAppearance* call);
    // Ends every party of a conference call, the first remaining one each time: false when
    // one could not be ended. Any other call has none (true).
    bool EndConferenceParties(Platform::Telephony::CTSPICallAppearance* call);
    // A consultation call dropped in dial tone gives back the call held for it (the engine's
    // refusal does not stop the drop).
    void ReleaseHeldForConsultation(Platform::Telephony::CTSPICallAppearance* call);

private:
    ~CKelvoTSPLine() override;
    void LoadCapabilities();
    bool FinishVisit(Platform::Telephony::CTSPIRequest* request);
    template <class Op>
    bool CallOperation(Platform::Telephony::CTSPIRequest* request, Op op);
    void WaitForPending(ISwitchboardCall* call);
    void WithdrawStaleSubscription();
    // Held shared while an engine event runs; the line's removal takes it alone, so that no
    // event is still running once the line is gone (its provider may go next) and none
    // starts after. Not owned when the line no longer takes events.
    std::shared_lock<std::shared_mutex> EnterEvent();
    // The linked call of an engine call that ended: out of its conference, or idle when it
    // is in none.
    void EndConsultationLeg(Platform::Telephony::CTSPICallAppearance* call);

    Platform::ComPtr<IVirtualPBX> switchboard_;
    Platform::ComPtr<ISwitchboardPrivateLine> line_;
    std::u16string lineGuid_;
    DWORD cookie_ = 0;
    DWORD ringCount_ = 0;
    bool subscribed_ = false;
    // Where the line is advised, and a subscription left behind when the engine was lost
    // without a word: an engine that only stopped answering still holds it, and would call
    // the line twice for every event once it is subscribed again.
    Platform::ComPtr<Platform::IConnectionPoint> point_;
    Platform::ComPtr<Platform::IConnectionPoint> stalePoint_;
    DWORD staleCookie_ = 0;
    std::shared_mutex eventsLock_;
    bool eventsClosed_ = false; // guarded by eventsLock_
    std::shared_mutex indexLock_;
    std::map<Platform::IUnknown*, Platform::Telephony::TspPtr<Platform::Telephony::CTSPICallAppearance>> index_;
};

} // namespace KELvo
