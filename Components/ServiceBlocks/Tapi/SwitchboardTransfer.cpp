// SwitchboardTransfer: the transfer made on the virtual PBX's own objects. The watcher on
// the consultation call's hub completes the transfer when that call connects and tells
// when it went; the run waits for that, the stop, or the time-out (on the module's clock).
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

namespace KELvo::CallControl {

namespace {

// Tested as a bit, so each state that contains it counts as connected.
constexpr std::int32_t kConnectedGroup = 0x40;

// Listens on the hub's side and reports to the run through the shared wait. It shares ownership of
// that wait and holds both calls, so a notification does not depend on the run's local variables.
class CTransferWatcher final : public Platform::ComObject<CTransferWatcher, ISwitchboardCallHubEventNotification> {
public:
    CTransferWatcher(ComPtr<ISwitchboardCall> consult, ComPtr<ISwitchboardCall> original,
                     std::shared_ptr<CallStateWait> wait)
        : consult_(std::move(consult)), original_(std::move(original)), wait_(std::move(wait))
    {
    }
    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall*, const SwitchboardCallInfo*) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state) override
    {
        // The transfer is completed here, inside the notification, and success is signalled only
        // if CompleteTransfer succeeds. After a failure nothing is signalled, and the run goes on
        // waiting for the call to go, the stop or the time-out.
        if ((static_cast<std::int32_t>(state) & kConnectedGroup) && SameObject(call, consult_.Get()) &&
            Platform::SUCCEEDED(consult_->CompleteTransfer(original_.Get())))
            wait_->SignalState(Tel::CS_CONNECTED); // completed
        return Platform::S_OK;
    }
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call) override
    {
        // The hub may report other calls as well; only the consultation call's removal ends the
        // wait.
        if (SameObject(call, consult_.Get())) wait_->SignalState(Tel::CS_DISCONNECTED); // gone
        return Platform::S_OK;
    }
    HRESULT OnIdle(ISwitchboardCallHub*) override
    {
        // An idle hub has no consultation call left to wait for, so this counts as the call having
        // gone.
        wait_->SignalState(Tel::CS_DISCONNECTED);
        return Platform::S_OK;
    }
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Bstr&) override { return Platform::S_OK; }

private:
    ComPtr<ISwitchboardCall> consult_, original_;
    std::shared_ptr<CallStateWait> wait_;
};

} // namespace

// Holds the caller, places a consultation call linked to the held one, and waits for the watcher's
// verdict. Returns 0 when transferred and 1 when the call went, the time ran out or the session
// was stopped; failures are raised.
std::int32_t CSwitchboardTransferRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params,
                                              IEventObject* stop)
{
    // Clears a signal left by an earlier run before this run's stop is subscribed; otherwise the
    // wait after a transfer could end at once.
    stopSignal_->Reset();
    Bstr destination, callerId, callerName;
    std::int32_t treatment = 0, timeout = 0;
    Check(ReadWideParam(params, u"DestinationAddress", destination));
    Check(ReadWideParam(params, u"CallerID", callerId));
    Check(ReadWideParam(params, u"CallerIDName", callerName));
    Check(ReadInt32Param(params, u"CallTreatment", treatment));
    Check(ReadInt32Param(params, u"TransferTimeout", timeout));
    // Both 0 and -1 mean no limit; otherwise seconds become milliseconds, so 30 gives 30000.
    const std::uint32_t milliseconds =
        timeout == 0 || timeout == -1 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(timeout) * 1000u;
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<ISwitchboardCall> call = SwitchboardCallOf(CurrentCall(context.Get()).Get(), "m_spSwitchboardCall");
    ComPtr<ISwitchboardLine> line;
    Check(call->get_Parent(line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardPrivateLine> privateLine;
    Check(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));

    // Only 2 selects ringback; any other value, including the default 0, plays music. It is set
    // before Hold so that the caller hears it from the start of the hold.
    call->put_Treatment(treatment == 2 ? SwitchboardCallTreatment_Ringback : SwitchboardCallTreatment_Music);
    call->Hold(CCR_ONHOLD_NORMAL);
    SwitchboardPlaceCallParams record{};
    record.MediaType = SwitchboardMediaType_Audio;
    record.strCallingID = callerId;
    record.strCallingIDName = callerName;
    // Ties the new call to the held one; get_RelatedCall below reads this link back to find the
    // call to be transferred.
    record.pRelatedCall = call;
    ComPtr<ISwitchboardCall> consult;
    Check(privateLine->PlaceCall(destination, &record, consult.Put()));
    if (!consult) ThrowComError(Platform::E_UNEXPECTED);
    Subscription stopped;
    stopped.Advise(stop, IEventObjectNotification::iid, waker_.Get());
    ComPtr<ISwitchboardCall> original;
    Check(consult->get_RelatedCall(original.Put()));

    // The watcher signals the call's side of a wait of its own; the stop signals its stop.
    auto outcome = std::make_shared<CallStateWait>();
    auto watcher = CTransferWatcher::Make(consult, original, outcome);
    ComPtr<ISwitchboardCallHub> hub;
    Check(consult->get_CallHub(hub.Put()));
    Subscription watching;
    watching.Advise(hub.Get(), ISwitchboardCallHubEventNotification::iid,
                    static_cast<ISwitchboardCallHubEventNotification*>(watcher.Get()));
    // One stop event feeds two waiters: waker_ is subscribed for the run and this one for outcome.
    // Without it, a stop would not interrupt the wait for the consultation call.
    auto forwardStop = CEventWaker::Make(outcome);
    Subscription stopToOutcome;
    stopToOutcome.Advise(stop, IEventObjectNotification::iid, forwardStop.Get());

    std::int32_t result = 1;
    switch (outcome->Wait(milliseconds)) {
    case CallStateWait::Woken::Call:
        // A wake by the call can also mean that it disconnected; result then stays 1 and the
        // caller is taken off hold below.
        if (outcome->LastState() == Tel::CS_CONNECTED) {
            // Transferred: the scenario stays here until the session is stopped.
            stopSignal_->Wait();
            result = 0;
        }
        break;
    case CallStateWait::Woken::Stop:
    case CallStateWait::Woken::TimedOut:
        // Nobody is to answer this call any more, so it is dropped before the caller is taken
        // back.
        consult->Disconnect(CCR_DISCONNECT_NORMAL);
        break;
    }
    // Ends the hub's notifications before the caller is touched again.
    watching.Unadvise();
    // After a transfer the call is no longer this run's to take off hold.
    if (result != 0) call->Unhold();
    return result;
}

} // namespace KELvo::CallControl
