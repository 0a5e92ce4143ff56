/*
 * Turns one placed call into one outcome and acts on it. Callbacks from telephony, the queue, the
 * distribution and the multidial session arrive while Execute waits; they only set events in the
 * shared signals, and the loop in Execute turns the event that woke it into an outcome name or a
 * cancellation. The outcome is then reported, counted for the queue and handed to the scenario
 * through the session context. Signals are reset before any sink is advised, and sinks are advised
 * before the call's state is read, so that nothing falls between the two.
 */
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"

#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/EventLog/EventLog.h"

#include <algorithm>

namespace KELvo::Outbound {

namespace {

namespace T = Platform::Telephony;
namespace Sync = Platform::Sync;

constexpr std::uint32_t kCampaignStoppedEvent = 0x80040308u;
// Serves both as the setting's default in the constructor and as the fallback when it is read, so
// the two cannot differ.
constexpr std::uint32_t kDefaultMaxErrors = 50;

// States are looked up by their text, so a name spelled differently from the table's is a
// different key.
std::int32_t State(std::u16string_view name) { return OutboundStates().Id(name); }

void CreateEvent(Sync::Event& event, bool manualReset)
{
    CheckComResult(Sync::Event::Create(manualReset, false, {}, event));
}

// Sets one of a run's events when the event object it is advised on fires.
class CEventSetter final : public Platform::ComObject<CEventSetter, IEventObjectNotification> {
public:
    // The pointer to member picks the event to set, so one class serves both the disconnection and
    // the stop.
    CEventSetter(std::shared_ptr<CConnectionWaitSignals> signals, Sync::Event CConnectionWaitSignals::*event)
        : signals_(std::move(signals)), event_(event)
    {
    }
    HRESULT OnEvent(Platform::VARIANT_BOOL) override
    {
        ((*signals_).*event_).Set();
        return Platform::S_OK;
    }

private:
    // Shared, not borrowed: a source may still hold the setter when the run is gone, and the event
    // must exist then.
    std::shared_ptr<CConnectionWaitSignals> signals_;
    Sync::Event CConnectionWaitSignals::*event_;
};

// Advises a setter on the event object; one that fired before counts at once.
void Follow(Subscription& subscription, IEventObject* source, const std::shared_ptr<CConnectionWaitSignals>& signals,
            Sync::Event CConnectionWaitSignals::*event)
{
    auto setter = CEventSetter::Make(signals, event);
    subscription.Advise(source, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(setter.Get()));
    // Asked after advising, not before: a firing between the question and the advice would be
    // missed. A firing seen both ways sets the same manual-reset event twice, which changes
    // nothing.
    Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
    if (Platform::SUCCEEDED(source->get_IsFired(&fired)) && fired) ((*signals).*event).Set();
}

// "Dialing" for the first number, "Dialing next 1" to "Dialing next 9" for the others. A
// property that is absent or no number counts as the first.
std::int32_t DialingState(Acd::IACDCustomerSession* customer)
{
    std::int32_t phone = 0;
    Variant value, converted;
    if (Platform::SUCCEEDED(customer->get_Property(Bstr(u"CurrentPhone"), &value)) && !value.IsEmpty() &&
        Platform::SUCCEEDED(Platform::ChangeType(converted, value, Platform::VT_I4)))
        phone = converted.I4();
    // The range keeps the suffix a single digit: 3 gives "Dialing next 3", while 0 and 12 both
    // give "Dialing".
    if (phone < 1 || phone > 9) return State(u"Dialing");
    return State(u"Dialing next " + std::u16string(1, static_cast<char16_t>(u'0' + phone)));
}

// The outcome of a disconnection by the session's "DisconnectionCause" (absent: 0).
std::u16string_view DisconnectionOutcome(IDispatchEx* session)
{
    Variant cause = GetByName(session, Bstr(u"DisconnectionCause"));
    std::int32_t code = 0;
    if (!cause.IsEmpty()) {
        Variant converted;
        // A cause that is present but no number raises here. Both callers are inside the try of
        // Execute, so it ends as "Unknown Outbound Module Error".
        Check(Platform::ChangeType(converted, cause, Platform::VT_I4));
        code = converted.I4();
    }
    switch (code) {
    case 3: return u"Address Error";
    case 7: return u"Outbound Dialing Failure";
    case 4: return u"No Answer";
    // Takes in the absent cause too, as its code stays 0.
    default: return u"Busy";
    }
}

Variant AsDispatch(Platform::IDispatch* object) { return Variant(object); }

// Takes the run's callback back from the multidial session when the run ends before the
// scenario does it.
struct CallbackHold {
    ComPtr<IMultidialSession> session;
    IMultidialSessionCallBack* callback = nullptr;
    void Remove() noexcept
    {
        // Clearing the session makes a second call do nothing: Execute removes the callback before
        // the scenario, and the destructor comes by again.
        if (session) session->RemoveSessionCallBack(callback);
        session = nullptr;
    }
    ~CallbackHold() { Remove(); }
};

} // namespace

CConnectionWaitSignals::CConnectionWaitSignals()
{
    CreateEvent(connected, true);
    CreateEvent(disconnected, true);
    CreateEvent(cancelled, true);
    // The one auto-reset event: each progress gives one more look for the parent call. Were it
    // manual-reset, the loop would spin from the first progress until a parent was found.
    CreateEvent(progress, false);
    CreateEvent(stopped, true);
}

void CConnectionWaitSignals::Reset()
{
    connected.Reset();
    disconnected.Reset();
    cancelled.Reset();
    progress.Reset();
    stopped.Reset();
}

bool LookForParentCall(T::ITCallInfo* call, IDispatchEx* session)
{
    // A call still being dialled may be in no hub yet: its parent is looked for again as the
    // call progresses.
    ComPtr<T::ITCallHub> hub;
    // Any failure in here reads as "not found yet", which leaves the caller free to try again at
    // the next progress.
    if (Platform::FAILED(call->get_CallHub(hub.Put())) || !hub) return false;
    ComPtr<T::IEnumCall> calls;
    if (Platform::FAILED(hub->EnumerateCalls(calls.Put())) || !calls) return false;
    for (;;) {
        T::ITCallInfo* raw = nullptr;
        if (calls->Next(1, &raw, nullptr) != Platform::S_OK || !raw) return false;
        // Next hands over a reference of its own; Attach takes it without adding another, so it is
        // released at the end of each pass.
        auto other = ComPtr<T::ITCallInfo>::Attach(raw);
        // The hub lists the call itself among its calls.
        if (SameObject(other.Get(), call)) continue;
        ComPtr<T::ITAddress> address;
        Bstr name, guid;
        if (Platform::FAILED(other->get_Address(address.Put())) || !address ||
            Platform::FAILED(address->get_AddressName(&name)))
            continue;
        ComPtr<Msp::ISwitchboardCallAccess> access;
        ComPtr<ISwitchboardCall> switchboard;
        if (Platform::FAILED(other->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid())) || !access ||
            Platform::FAILED(access->get_SwitchboardCall(switchboard.Put())) || !switchboard ||
            Platform::FAILED(switchboard->get_Guid(&guid)))
            continue;
        // Written only once both values have been read: a call passed over above leaves the
        // session untouched.
        PutByName(session, Bstr(u"CallParentLine"), Variant(name));
        PutByName(session, Bstr(u"CallGUID"), Variant(guid));
        return true;
    }
}

CWaitForOutboundConnection::CWaitForOutboundConnection()
    : settings({{"RecallMinimalDelayTime", 0}, {"MaxErrorsCount", kDefaultMaxErrors}})
{
}

std::int32_t CWaitForOutboundConnection::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"ScenarioServiceBlock", kRequired, scenarioServiceBlock);
    // Opened once at load and shared by the block's runs, each of which passes it to its scenario
    // as "ACDConnection".
    connection = OpenConnection();
    return 1;
}

bool CWaitForOutboundConnection::CountOutcome(const std::u16string& queueId, bool error)
{
    const std::uint32_t limit = settings.Read("MaxErrorsCount", kDefaultMaxErrors);
    std::lock_guard guard(lock_);
    // A queue not seen before starts at 0 here.
    std::uint32_t& count = errors_[queueId];
    if (!error) {
        count = 0;
        return false;
    }
    ++count;
    // Equality, not "at least", so a series of errors reports the limit once. With a limit of 50
    // the 50th error in a row gives true and the 51st false, until another outcome sets the count
    // back to 0.
    return count == limit;
}

CWaitForOutboundConnectionRun::CWaitForOutboundConnectionRun(CWaitForOutboundConnection* block)
    : CWorkingObject(block), signals_(std::make_shared<CConnectionWaitSignals>())
{
}

HRESULT CWaitForOutboundConnectionRun::InitOnAdvise(Platform::VARIANT_BOOL enabled, std::int32_t, std::int32_t,
                                                    std::int32_t, Acd::IACDAgentCollection*)
{
    // Covers a queue that is already disabled when the run advises on it, for which no change
    // would follow.
    if (!enabled) signals_->cancelled.Set();
    return Platform::S_OK;
}

HRESULT CWaitForOutboundConnectionRun::OnEnabledChanged(Platform::VARIANT_BOOL enabled)
{
    // Enabling the queue again does not take the cancellation back, as the event stays set.
    if (!enabled) signals_->cancelled.Set();
    return Platform::S_OK;
}

HRESULT CWaitForOutboundConnectionRun::OnBreakConnection()
{
    signals_->cancelled.Set();
    return Platform::S_OK;
}

HRESULT CWaitForOutboundConnectionRun::Event(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    return Platform::ComBoundary([&] {
        T::CALL_STATE state = T::CS_IDLE;
        if (!StateOfEvent(type, event, state)) return;
        // Other states are passed over. A disconnection reaches the run through the session's
        // "DisconnectionCauseEvent" instead, and its cause is read from the session.
        if (state == T::CS_CONNECTED) signals_->connected.Set();
        else if (state == T::CS_INPROGRESS) signals_->progress.Set();
    });
}

HRESULT CWaitForOutboundConnectionRun::OnSessionCancelled()
{
    signals_->cancelled.Set();
    return Platform::S_OK;
}

// Errors in the context, before the wait, leave as exceptions; a ComError during the wait becomes
// an outcome, and the run goes on to report it. The result is 0 for a cancelled run as well as for
// a finished one.
std::int32_t CWaitForOutboundConnectionRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                                    IEventObject* stop)
{
    if (!session || !params) ThrowComError(Platform::E_POINTER);
    CWaitForOutboundConnection& block = TheBlock();
    CConnectionWaitSignals& signals = *signals_;

    // 1. The run's context.
    auto distribution = AsObject<Acd::IACDDistribution>(GetByName(params, Bstr(u"Distribution")));
    // Leaves the run's own reference, which is dropped in turn before the scenario starts.
    PutByName(params, Bstr(u"Distribution"), Variant());
    auto disconnection = AsObject<IEventObject>(GetByName(session, Bstr(u"DisconnectionCauseEvent")));
    AsObject<Acd::IACDSessionHandlerNotification>(GetByName(session, Bstr(u"OutboundCallMonitor")));
    ComPtr<Acd::IACDCustomerSession> customer;
    Check(distribution->get_CustomerSession(customer.Put()));
    if (!customer) ThrowComError(Platform::E_POINTER);
    ComPtr<Acd::IACDQueue> queue;
    Check(customer->get_Queue(queue.Put()));
    if (!queue) ThrowComError(Platform::E_POINTER);
    auto request = AsObject<ZEZOutboundCampaignRequest>(GetByName(session, Bstr(u"OutboundRequest")));
    ComPtr<ZEZOutboundCampaignProperties> properties;
    Check(request->get_Properties(properties.Put()));
    if (!properties) ThrowComError(Platform::E_POINTER);
    std::int32_t timeout = 0;
    Check(properties->get_NoAnswerTimeout(&timeout));
    const std::int32_t dialing = DialingState(customer.Get());
    // The session every report of the run goes to: without one the run cannot say anything.
    ComPtr<IMultidialSession> multidial;
    {
        const Variant value = GetByName(session, Bstr(u"MultidialSession"));
        // A missing session and a value of another type are reported alike.
        if (value.IsEmpty()) ThrowComError(Platform::E_INVALIDARG);
        try {
            multidial = AsObject<IMultidialSession>(value);
        } catch (const ComError&) {
            ThrowComError(Platform::E_INVALIDARG);
        }
    }
    // Must come before the callback and the sinks are registered: a cancellation can arrive as
    // soon as they are, and a later reset would wipe it out.
    signals.Reset();
    auto* callback = static_cast<IMultidialSessionCallBack*>(this);
    Check(multidial->SetSessionCallBack(callback));
    // From here each way out, exceptions included, takes the callback back.
    CallbackHold hold{multidial, callback};

    // 2 to 4. The wait for the outcome; the subscriptions end with the run.
    std::u16string_view outcome;
    {
        Subscription tapiSink, disconnectionSink, queueSink, distributionSink, stopSink;
        try {
            ComPtr<ITAPIContext> context = GetTAPIContext(session);
            ComPtr<T::ITCallInfo> call;
            Check(context->get_Call(call.Put()));
            if (!call) ThrowComError(Platform::E_POINTER);
            tapiSink.Advise(context.Get(), T::ITTAPIEventNotification::iid, static_cast<T::ITTAPIEventNotification*>(this));
            Follow(disconnectionSink, disconnection.Get(), signals_, &CConnectionWaitSignals::disconnected);
            // Without a stop object the stopped event is never set, and the wait ends by one of
            // the others.
            if (stop) Follow(stopSink, stop, signals_, &CConnectionWaitSignals::stopped);

            bool found = LookForParentCall(call.Get(), session);
            queueSink.Advise(queue.Get(), Acd::IACDQueueConfigurationNotification::iid,
                             static_cast<Acd::IACDQueueConfigurationNotification*>(this));
            Check(multidial->ChangeRequestState(dialing));
            distributionSink.Advise(distribution.Get(), Acd::IACDDistributionNotification::iid,
                                    static_cast<Acd::IACDDistributionNotification*>(this));

            T::CALL_STATE state = T::CS_IDLE;
            // Read after the telephony sink is advised: a call that connected before that is
            // caught here, a later one by the event.
            Check(call->get_CallState(&state));
            if (state == T::CS_CONNECTED) outcome = u"Online";
            // Seconds to milliseconds, computed in 64 bits because large values would overflow 32:
            // 30 gives 30000, 3000000 would give 3000000000 and is held at 0x7FFFFFFF, a negative
            // value becomes 0. The upper bound also keeps the limit clear of the Win32 INFINITE
            // value.
            const auto limit = static_cast<Platform::DWORD>(
                std::clamp<std::int64_t>(static_cast<std::int64_t>(timeout) * 1000, 0, 0x7FFFFFFF));
            bool cancelled = false;
            while (outcome.empty() && !cancelled) {
                // The positions are the case numbers of the switch below, so the order of both
                // must change together.
                std::vector<const Sync::Waitable*> events{&signals.connected, &signals.disconnected, &signals.cancelled,
                                                          &signals.stopped};
                // Last in the list, so that leaving it out once the parent is known does not shift
                // the others.
                if (!found) events.push_back(&signals.progress);
                // The limit applies to each wait, so a wake by progress starts it anew.
                const Platform::DWORD woken = Sync::WaitForMultiple(events, false, limit, KELvo::ModuleClock());
                switch (woken) {
                case Sync::WAIT_OBJECT_0: outcome = u"Online"; break;
                case Sync::WAIT_OBJECT_0 + 1: outcome = DisconnectionOutcome(session); break;
                case Sync::WAIT_OBJECT_0 + 2: cancelled = true; break;
                case Sync::WAIT_OBJECT_0 + 3:
                    // The session ends: a call that is down by now ended as a disconnection does.
                    Check(call->get_CallState(&state));
                    if (state == T::CS_DISCONNECTED) outcome = DisconnectionOutcome(session);
                    else cancelled = true;
                    break;
                case Sync::WAIT_OBJECT_0 + 4: found = LookForParentCall(call.Get(), session); break;
                case Sync::WAIT_TIMEOUT: outcome = u"No Answer"; break;
                // A failed wait lands here and is turned into an outcome by the catch below.
                default: ThrowComError(Platform::E_FAIL);
                }
            }
            if (cancelled) {
                Check(multidial->ChangeRequestState(State(u"Cancelled")));
                // Nobody takes a cancelled attempt's call: it goes down here, as the session's
                // end would leave a call that the telephony side still reads as idle (one
                // answered just now, say) up.
                ComPtr<T::ITBasicCallControl> control;
                if (Platform::SUCCEEDED(call->QueryInterface(T::ITBasicCallControl::iid, control.PutVoid())) && control)
                    control->Disconnect(T::DC_NORMAL);
                // Skips the steps below: a cancelled attempt neither touches the queue's error
                // count nor starts the scenario.
                return 0;
            }
        } catch (const ComError&) {
            outcome = u"Unknown Outbound Module Error";
        }
    }

    // 5. The outcome to the attempt history; an error of the module's own counts as a
    // dialling failure from here on.
    if (outcome != u"Online") {
        // Reported before the renaming below, so the request shows the module's own error while
        // the count and the scenario see a dialling failure. "Online" is not reported here; it
        // goes to the scenario only.
        Check(multidial->ChangeRequestState(State(outcome)));
        if (outcome == u"Unknown Outbound Module Error") outcome = u"Outbound Dialing Failure";
    }

    // 6. Dialling errors of a campaign's queue.
    Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
    Check(queue->get_Personal(&personal));
    // Personal queues are neither counted nor disabled.
    if (!personal) {
        Bstr queueId;
        Check(queue->get_QueueID(&queueId));
        const bool error = outcome == u"Outbound Dialing Failure" || outcome == u"Address Error";
        // Called for good outcomes too, since those reset the count: after 49 errors one "Busy"
        // means that a limit of 50 needs 50 more.
        if (block.CountOutcome(std::u16string(queueId.View()), error)) {
            Check(queue->put_Enabled(Platform::VARIANT_FALSE));
            Bstr name;
            Check(queue->get_DisplayName(&name));
            const std::string inserts[] = {name.Utf8()};
            Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0,
                                            kCampaignStoppedEvent, inserts);
        }
    }

    // 7. The scenario, with the outcome in the session.
    ComPtr<IEventObject> scenarioStop = CreateEventObject();
    ComPtr<IDispatchEx> scenarioParams = CreateContextObject();
    PutByName(scenarioParams.Get(), Bstr(u"CustomerSession"), AsDispatch(customer.Get()));
    PutByName(scenarioParams.Get(), Bstr(u"Data"), GetByName(session, Bstr(u"ApplicationData")));
    ComPtr<IServiceBlock> scenario;
    // When no scenario block can be had, the run ends normally and the session gets no result
    // state.
    if (block.scenarioServiceBlock &&
        Platform::SUCCEEDED(block.scenarioServiceBlock->Get2(IServiceBlock::iid, scenario.PutVoid())) && scenario) {
        PutByName(session, Bstr(u"OutboundCallResultState"), Variant(State(outcome)));
        PutByName(session, Bstr(u"Distribution"), AsDispatch(distribution.Get()));
        PutByName(session, Bstr(u"ACDQueueItem"), AsDispatch(customer.Get()));
        PutByName(session, Bstr(u"ACDConnection"), AsDispatch(block.connection.Get()));
        // The session holds the distribution by now, so the run can let go of its reference.
        distribution = nullptr;
        hold.Remove();
        multidial = nullptr;
        // A call that did not connect gets an event object that nothing here fires: the session's
        // own stop may have fired already, as when the wait ended by it with the call down.
        const HRESULT hr = scenario->Run(service, session, scenarioParams.Get(),
                                         outcome == u"Online" ? stop : scenarioStop.Get());
        if (Platform::FAILED(hr)) Check(hr);
    }
    return 0;
}

} // namespace KELvo::Outbound
