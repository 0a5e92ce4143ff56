// The desktop's view of one telephone session of an agent: it follows a distributor agent
// session of a phone kind, keeps the calls (requests) the distributor hands to it with each
// call's distribution object, and raises the call list's events to every subscribed
// desktop. Only the agent tracker makes one.
//
// Calls are named by call ids, given per session in the order the requests are first seen
// (1, 2, 3, ...) and never reused. A call is published (OnCallAdded) with the first call
// information one of its controls reports; a call that never gets one stays silent.
//
// Lock order: a distribution object's lock before the session's (the reports); the session
// calls its distribution objects and the distributor's request changes only after leaving
// its lock. Events are raised under the lock and delivered on pool threads.
#pragma once
#include "Components/Acd/AgentDesk/AgentDesk.h"
#include "Components/Acd/AgentDesk/CallDistribution.h"
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/AgentDesk/FacadeEvents.h"
#include "Components/Acd/AgentDesk/PhoneCallReport.h"
#include "Components/Acd/AgentDesk/PhoneLineRules.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace KELvo::Acd::Desk {

// How long a new outbound or prompt request is waited for, on the module clock.
inline constexpr std::uint32_t kNewRequestWaitMs = 10000;

// The agent-session kinds that have a phone session.
bool IsPhoneSessionType(std::u16string_view type);
// The phone state of a distributor agent-session state; -1 when it leaves the state as it is.
std::int32_t PhoneStateOf(std::int32_t agentSessionState);
// The close reason the desktop is told: 0 to 10 as they are, anything else Unknown.
std::int32_t CloseReasonOf(std::int32_t reason);

struct PhoneSessionContext {
    Platform::ComPtr<IACDAgentSession> session;
    Platform::ComPtr<IACDConnection> connection;
    SessionRecord record;
    std::u16string repositoryUser;
};

class CCallCenterPhoneSessionCS final
    : public Platform::ComObject<CCallCenterPhoneSessionCS, Platform::DispatchImpl<ICallCenterPhoneSessionCS>,
                                 Platform::Via<Platform::IDispatch, ICallCenterPhoneSessionCS>,
                                 Platform::Via<ICallCenterBaseCS, ICallCenterPhoneSessionCS>,
                                 Platform::IConnectionPointContainer, IACDAgentSessionNotification2,
                                 Platform::ISupportErrorInfo>,
      public IPhoneCallReport {
public:
    CCallCenterPhoneSessionCS();
    ~CCallCenterPhoneSessionCS() override;

    // The personal queue, the user binding, the subscription on the agent session; the
    // failing step raises.
    void Init(PhoneSessionContext context);
    // The agent session still runs.
    bool IsOpen();
    // The distributor closed the agent session (or the tracker ends): the subscription ends
    // and the desktops hear OnSessionClosed; the calls are let go.
    void SessionClosed();
    IACDAgentSession* AgentSession() const { return session_.Get(); }
    // The call's request or distribution object; false for an unknown call.
    bool GetRequestByCallID(std::int32_t callId, Platform::ComPtr<IACDCustomerSession>& request);
    bool GetDistribution(std::int32_t callId, Platform::ComPtr<CCallDistribution>& distribution);
    // The trustee numbers are checked with (for tests).
    Platform::Bstr Trustee();

    // ICallCenterBaseCS / ICallCenterPhoneSessionCS
    Platform::HRESULT get_Property(const Platform::Bstr& Name, Platform::Variant* pValue) override;
    Platform::HRESULT put_Property(const Platform::Bstr& Name, const Platform::Variant* pValue) override;
    Platform::HRESULT Close() override;
    Platform::HRESULT TakeCall(const Platform::Bstr& request_id) override;
    Platform::HRESULT PlaceCall(const Platform::Bstr& phone_number, const Platform::Bstr& new_request_properties_xml,
                                Platform::VARIANT_BOOL playProgressTones) override;
    Platform::HRESULT PlayPrompt(const Platform::Bstr& file_or_mr_item_url, const Platform::Bstr& queue,
                                 const Platform::Bstr& new_request_properties_xml) override;
    Platform::HRESULT EditPrompt(const Platform::Bstr& file_or_mr_item_url, const Platform::Bstr& queue,
                                 const Platform::Bstr& new_request_properties_xml) override;
    Platform::HRESULT DeletePrompt(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT ListPrompts(const Platform::Bstr&, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SetOnAnswerGreeting(const Platform::Bstr& file_or_mr_item_url, const Platform::Bstr& queue_id) override;
    Platform::HRESULT RemoveOnAnswerGreeting(const Platform::Bstr& queue_id) override;
    Platform::HRESULT LockCall(std::int32_t call_id) override;
    Platform::HRESULT UnlockCall(std::int32_t call_id) override;
    Platform::HRESULT SetCallProperty(std::int32_t call_id, const Platform::Bstr& name, const Platform::Variant& value) override;
    Platform::HRESULT GetCallProperty(std::int32_t call_id, const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT SetDisplayName(std::int32_t call_id, const Platform::Bstr& display_name) override;
    Platform::HRESULT SetPriority(std::int32_t call_id, std::int32_t priority) override;
    Platform::HRESULT SetCustomerID(std::int32_t call_id, const Platform::Bstr& customer_id) override;
    Platform::HRESULT SetActivityCode(std::int32_t call_id, const Platform::Bstr& activity_code) override;
    Platform::HRESULT Answer(std::int32_t call_id) override;
    Platform::HRESULT BlindTransfer(std::int32_t call_id, const Platform::Bstr& number) override;
    Platform::HRESULT ConsultativeCall(std::int32_t call_id, const Platform::Bstr& number) override;
    Platform::HRESULT CompleteTransfer(std::int32_t call_id) override;
    Platform::HRESULT CompleteConference(std::int32_t call_id) override;
    Platform::HRESULT Disconnect(std::int32_t call_id) override;
    Platform::HRESULT StartRecord(std::int32_t call_id) override;
    Platform::HRESULT StopRecord(std::int32_t call_id) override;
    Platform::HRESULT StartPlay(std::int32_t call_id) override;
    Platform::HRESULT StopPlay(std::int32_t call_id) override;
    Platform::HRESULT PausePlay(std::int32_t call_id) override;
    Platform::HRESULT RewindPlay(std::int32_t call_id, std::int32_t seconds) override;
    Platform::HRESULT PlayInConference(std::int32_t call_id, const Platform::Bstr& name) override;
    Platform::HRESULT StartDial(std::int32_t call_id) override;
    Platform::HRESULT CancelDial(std::int32_t call_id) override;
    Platform::HRESULT PostponeDial(std::int32_t call_id, std::int32_t timeout) override;
    Platform::HRESULT Hold(std::int32_t call_id) override;
    Platform::HRESULT Unhold(std::int32_t call_id) override;
    Platform::HRESULT SetMute(std::int32_t call_id) override;
    Platform::HRESULT SetLoud(std::int32_t call_id) override;
    Platform::HRESULT MergeInConference(std::int32_t, std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT MergeInTransfer(std::int32_t, std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_URL(std::int32_t call_id, Platform::Bstr* url) override;
    Platform::HRESULT put_URL(std::int32_t call_id, const Platform::Bstr& url) override;
    Platform::HRESULT ConsultativePlay(std::int32_t call_id, const Platform::Bstr& prompt) override;
    Platform::HRESULT CreateCallBack(const Platform::Bstr& phone_number, const Platform::Bstr& queue,
                                     const Platform::Bstr& new_request_properties_xml,
                                     const Platform::Bstr& call_back_properties) override;
    Platform::HRESULT MultiDial(const Platform::Bstr& phone_number, const Platform::Bstr& new_request_properties_xml,
                                Platform::VARIANT_BOOL playProgressTones) override;
    Platform::HRESULT RecordOnAnswerGreeting(const Platform::Bstr& queue_id) override;
    Platform::HRESULT GetOnAnswerGreeting(const Platform::Bstr& queue_id, Platform::Bstr* greeting) override;
    Platform::HRESULT GenerateDigits(std::int32_t call_id, const Platform::Bstr& digits) override;

    // IConnectionPointContainer
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // IACDAgentSessionNotification2
    Platform::HRESULT OnRequestAdded(IACDCustomerSession* pRequest) override;
    Platform::HRESULT OnRequestRemoved(IACDCustomerSession* pRequest) override;
    Platform::HRESULT OnDistributionControlAdded(IACDCustomerSession* pRequest, Platform::IUnknown* pControl) override;
    Platform::HRESULT OnDistributionControlRemoved(IACDCustomerSession* pRequest, Platform::IUnknown* pControl) override;
    Platform::HRESULT OnStateChanged(std::int32_t State, Platform::VARIANT_BOOL Available) override;
    Platform::HRESULT OnSessionEnded(std::int32_t lReason, const Platform::Bstr& bstrReason) override;
    Platform::HRESULT OnAgentSessionAddressChanged(const Platform::Bstr&) override { return Platform::S_OK; }

    // IPhoneCallReport
    void ReportCallInfo(std::int32_t callId, std::int32_t state, const Platform::Bstr& partyNumbers,
                        const Platform::Bstr& partyNames, std::int32_t partiesCount, std::int32_t operations) override;
    void ReportCallState(std::int32_t callId, std::int32_t state, std::int32_t duration, std::int32_t operations) override;
    void ReportCallParties(std::int32_t callId, std::int32_t partiesCount, const Platform::Bstr& partyNames,
                           const Platform::Bstr& partyNumbers, std::int32_t callType, std::int32_t operations) override;
    void ReportCallOperations(std::int32_t callId, std::int32_t operations) override;

    CDeliveryConnectionPoint& Events() { return events_; }

private:
    struct RequestInfo {
        std::u16string address;
        std::u16string type;
        bool incoming = true;
        double startTime = 0;
        std::u16string customerId;
        std::int32_t priority = 0;
        std::u16string queueId;
        std::u16string popupUrl;
        std::u16string requestId;
        std::u16string displayName;
    };
    struct CallEntry {
        RequestInfo info;
        Platform::ComPtr<IACDCustomerSession> request;
        Platform::ComPtr<CCallDistribution> distribution;
        std::int32_t state = 0;
        std::int32_t operations = 0;
        std::int32_t parties = 0;
        std::u16string partyNames;
        std::u16string partyNumbers;
        std::int32_t callType = 0;
        bool locked = false;
        bool removalPending = false;
        bool published = false;
        double callTime = 0;
        double csTime = 0;
    };
    struct CallKey {
        Platform::ComPtr<Platform::IUnknown> identity; // held while it names a call
        std::int32_t callId = 0;
    };

    static RequestInfo ReadRequestInfo(IACDCustomerSession* request);
    // The call id of this COM identity, a new one for an identity not seen; the lock held.
    std::int32_t CallIdOf(Platform::IUnknown* identity);
    // The call id known for the identity, or 0.
    std::int32_t KnownCallIdOf(Platform::IUnknown* identity);
    void AddCallLocked(std::int32_t callId, RequestInfo info, IACDCustomerSession* request);
    // Marks the call removal pending and erases it unless it is locked; the entry's
    // distribution object is handed back (null when nothing was there). The lock held.
    Platform::ComPtr<CCallDistribution> RemoveCallLocked(std::int32_t callId, bool& stays,
                                                         Platform::ComPtr<IACDCustomerSession>& request);
    void EraseCallLocked(std::map<std::int32_t, CallEntry>::iterator it);
    std::int32_t ReportedOperations(const CallEntry& entry) const;
    PublishedCallRecord RecordOf(std::int32_t callId, const CallEntry& entry) const;
    std::int32_t PhoneType() const;
    // The initial snapshot to every subscription.
    void RaiseInit();
    // The call's request; raises kErrUnknownCall with the text given.
    Platform::ComPtr<IACDCustomerSession> RequestOrThrow(std::int32_t callId);
    template <class F>
    Platform::HRESULT CallOperation(std::int32_t callId, F&& operation);

    // Operations (PhoneSessionOperations.cpp).
    Platform::ComPtr<IACDQueue> ResolveQueue(const Platform::Bstr& queue);
    Platform::ComPtr<IACDSessionCreationParameters> NewRequestParameters(const Platform::Bstr& xml, const char16_t* kind,
                                                                         const Platform::Bstr& address, bool restorable);
    // Opens the request in the queue and waits for the customer-session state of that
    // name; false when the wait ended first. The request id is handed back.
    bool OpenAndWait(IACDQueue* queue, IACDSessionCreationParameters* parameters, std::u16string_view state,
                     Platform::Bstr& requestId);
    Platform::HRESULT PlaceCallWith(const Platform::Bstr& numbers, const Platform::Bstr& xml, Platform::VARIANT_BOOL tones,
                                    bool multiDial);
    Platform::HRESULT PromptRequest(const Platform::Bstr& file, const Platform::Bstr& queue, const Platform::Bstr& xml,
                                    const char16_t* kind);

    std::recursive_mutex lock_;
    CDeliveryConnectionPoint events_{this, DIID_DCallCenterPhoneSessionCSEvents, kFacadeEvents, &lock_};
    Platform::ComPtr<IACDAgentSession> session_;
    Platform::ComPtr<Platform::IConnectionPoint> sessionPoint_;
    Platform::DWORD sessionCookie_ = 0;
    SessionRecord record_;
    Platform::ComPtr<IACDConnection> connection_;
    Platform::ComPtr<IACDQueue> personalQueue_;
    std::int32_t phoneState_ = PhoneState_OutOfOrder;
    CPhoneLineRules lineRules_;
    std::u16string repositoryUser_;
    std::map<Platform::IUnknown*, CallKey> callIds_;
    std::int32_t lastCallId_ = 0;
    std::map<std::int32_t, CallEntry> calls_;
    bool closed_ = false; // SessionClosed ran: a late notification adds no call
};

} // namespace KELvo::Acd::Desk
