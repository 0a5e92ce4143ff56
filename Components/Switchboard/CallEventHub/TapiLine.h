// The line object of one opened telephony address: it registers the address for call
// notifications (ending the calls its virtual PBX line had before), receives the events of
// its calls on a queue of its own, tracks the address's calls in the handler's call table,
// takes care of calls that end, and winds down when the handler closes it: once its last
// session has ended it forgets its calls and tells the handler to forget its address.
// Its sessions, at most one per call, are kept in its session table; each runs its service
// block on a pool thread and ends there.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Components/Switchboard/CallEventHub/SessionTable.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace KELvo {

class CTAPILine final
    : public Platform::ComObject<CTAPILine, Platform::Telephony::ITTAPIEventNotification,
                                 Platform::DispatchImpl<ITAPILineAccess>, Platform::Via<Platform::IDispatch, ITAPILineAccess>,
                                 ITAPILineControl> {
public:
    static constexpr bool aggregatable = false;

    // The address, the handler's line-gate token and its back reference. Raises what the
    // class-object cache failed with; a line whose address has no virtual PBX line is made
    // all the same (and its ended calls are handed off).
    CTAPILine(Platform::Telephony::ITAddress* address, Platform::ComPtr<Platform::IUnknown> lineToken,
              Platform::ComPtr<ITAPILineOwner> handler);
    ~CTAPILine() override;

    // ITTAPIEventNotification: the event is queued for the line's own work.
    Platform::HRESULT Event(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event) override;

    // ITAPILineAccess: a block places a call from the line and runs a session for it, or runs
    // a session for a call of the line and waits until it has ended.
    Platform::HRESULT PlaceCall(const Platform::Bstr&, IWorkingObjectPool*, Platform::IDispatchEx*, Platform::IDispatchEx*,
                                Platform::IDispatchEx*, IEventObject*, Platform::Telephony::ITBasicCallControl**) override;
    Platform::HRESULT RunSessionForCall(Platform::Telephony::ITBasicCallControl*, IWorkingObjectPool*,
                                        Platform::IDispatchEx*, Platform::IDispatchEx*, IEventObject*) override;

    // ITAPILineControl; every operation but GetAddress raises its failures to the caller.
    Platform::HRESULT GetAddress(Platform::Telephony::ITAddress** address) override;
    Platform::HRESULT Configure(ITAPIProxy* proxy, std::int32_t cookie, Platform::IDispatchEx* serviceContext,
                                IWorkingObjectPool* serviceBlock, IWorkingObjectPool* eventFilter) override;
    Platform::HRESULT Open(ITAPIProxy* proxy, std::int32_t cookie, ICallTable* callTable) override;
    Platform::HRESULT FindSession(Platform::Telephony::ITCallInfo* call, Platform::IUnknown** context) override;
    Platform::HRESULT UpdateConfiguration(Platform::IDispatchEx* serviceContext, IWorkingObjectPool* serviceBlock,
                                          IWorkingObjectPool* eventFilter) override;
    Platform::HRESULT Close() override;
    Platform::HRESULT DeliverToSession(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event,
                                       Platform::Telephony::ITCallInfo* call) override;

    // For the line's call work and its sessions: counted copies of the configuration.
    Platform::ComPtr<Platform::IDispatchEx> GetServiceContext();
    Platform::ComPtr<IWorkingObjectPool> GetServiceBlock();
    Platform::ComPtr<IWorkingObjectPool> GetEventFilter();
    bool HasService();
    bool IsSpecialKind() const { return specialKind_; }
    bool IsDisabled() const { return disabled_; }
    bool IsRegistered();
    // The calls of the address the line holds a use of in the call table.
    bool IsCallTracked(Platform::Telephony::ITCallInfo* call);
    void TrackCall(Platform::Telephony::ITCallInfo* call);
    void ForgetCall(Platform::Telephony::ITCallInfo* call);
    // A call state event: a call that reached CS_DISCONNECTED is ended on the pool (a
    // virtual PBX line of a special kind with a service disconnects it, any other line lets
    // it go) and forgotten.
    void CheckDisconnected(Platform::Telephony::ITCallStateEvent* event, Platform::Telephony::ITCallInfo* call);

    // What starts a session: the block's pool (none: the session ends at once), the service
    // context, the stop event, the call, the parameters (none: an empty bag), the completion
    // signalled at its end (none: the stop event is fired instead), and early digit detection.
    struct SessionRequest {
        Platform::ComPtr<IWorkingObjectPool> serviceBlock;
        Platform::ComPtr<Platform::IDispatchEx> serviceContext;
        Platform::ComPtr<IEventObject> stopEvent;
        Platform::ComPtr<Platform::Telephony::ITCallInfo> call;
        Platform::ComPtr<Platform::IDispatchEx> params;
        Platform::ComPtr<Platform::ISynchronize> completion;
        bool fireOnEnd = true;
        bool earlyDigitDetection = false;
    };
    // Makes the session's telephony context, enters the session and queues its run; true when
    // a run was queued. A call whose session still runs starts nothing (and keeps its
    // context). Raises its failures.
    bool StartSession(const SessionRequest& request);

    // The run of a session, on the thread pool (raises when it cannot be queued).
    void QueueSessionRun(SessionRunRecord run);
    // Takes the call's session out of the table (its filter is shut down there) and, with
    // fireOnEnd, fires its stop event.
    void EndSession(Platform::Telephony::ITCallInfo* call, bool fireOnEnd);
    CSessionTable& Sessions() { return sessions_; }

private:
    class CDisconnectedWork;
    class CEventWork;
    class CCloseWork;
    class CFinalCloseWork;
    class CSessionsEndedWork;
    class CSessionRunWork;
    class CDeliveryWork;

    // Under lock_.
    // Serves: the line is opened with a service; only then are the calls it already had ended.
    void Register(std::int32_t cookie, ITAPIProxy* proxy, bool serves);
    void Unregister() noexcept;
    void SetServiceConfiguration(Platform::IDispatchEx* serviceContext, IWorkingObjectPool* serviceBlock,
                                 IWorkingObjectPool* eventFilter);
    void Closing();
    void FinalClosing();
    void EndDisconnectedCall(Platform::Telephony::ITCallInfo* call);
    void RunSessionServiceBlock(const SessionRunRecord& run) noexcept;
    // The line's own work on its events: sessions start for calls it owns and end for calls
    // that are gone.
    void DispatchLineEvent(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event) noexcept;
    void OnCallStateEvent(Platform::Telephony::ITCallStateEvent* event, Platform::Telephony::ITCallInfo* call);
    // Once per call until the line forgets it.
    void StartSessionForOfferedCall(IWorkingObjectPool* serviceBlock, Platform::Telephony::ITCallInfo* call,
                                    bool earlyDigits);
    void StartOwnSession(IWorkingObjectPool* serviceBlock, Platform::Telephony::ITCallInfo* call, bool earlyDigits);
    void PickUpOfferedCalls();
    // The setting "EarlyDTMFDetection" (1 when it is missing or not a number, and then written).
    bool EarlyDigitDetection();
    // A call placed from the line in the name of one of its running sessions: its related call
    // is that session's call.
    bool PlacedForOwnSession(Platform::Telephony::ITCallInfo* call);
    // A call the line hears of for the first time: one placed for a running session is kept
    // apart from then on, as a call the line placed itself.
    void KeepApartIfPlacedForOwnSession(Platform::Telephony::ITCallInfo* call);
    Platform::ComPtr<ICallTable> CallTable();

    std::atomic<bool> disabled_{false};
    Platform::ComPtr<Platform::IUnknown> lineToken_;
    Platform::ComPtr<ITAPILineOwner> handler_;
    Platform::ComPtr<Platform::Telephony::ITAddress> address_;
    Platform::ComPtr<Platform::IDispatchEx> serviceContext_;
    Platform::ComPtr<IWorkingObjectPool> serviceBlock_, eventFilter_;
    Platform::ComPtr<ITAPIProxy> tapiProxy_;
    Platform::ComPtr<ICallTable> callTable_;
    std::recursive_mutex lock_; // configuration, registration, call table pointer, tokens
    CActivityGate sessionGate_;
    bool hasService_ = false;
    bool registered_ = false;
    std::int32_t registerCookie_ = 0;
    bool specialKind_ = false;
    std::unique_ptr<CSerialTaskQueue> eventQueue_;
    std::unique_ptr<CSerialTaskQueue> sessionQueue_;
    std::map<std::uintptr_t, Platform::ComPtr<Platform::IUnknown>> callUses_;
    // Calls the line started its own session for, until it forgets them: a state event that
    // comes after that session ended (a protected call connecting late) starts no other.
    std::set<std::uintptr_t> served_;
    CSessionTable sessions_;
    std::mutex callLock_;
    CCallRegistryUse registry_;
    CCacheUse<CHandlerCache> cache_;
    CModuleLock moduleLock_;
};

} // namespace KELvo
