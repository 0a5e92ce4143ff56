/*
 * Carries one offered call from the ringing at the agent's line to its end, driven by events from
 * two call hubs and the distribution and by a no-answer timer. Start stores the calls, sets the
 * timer and subscribes; the hub events then lead to Answered, Ended or the rule for held calls.
 * For a phone agent the answer leads to a transfer of the customer, while for a headset the
 * connector is told when the offer ends. The paths that close the watch meet in Finish, which lets
 * the closing work run once. Events may arrive on several threads, so one-time steps use atomic
 * flags and the cookies, timer and pending flags are handled under lock_.
 */
#include "Components/Acd/AgentWatch/OfferWatcher.h"

#include "Components/Acd/AgentWatch/CallConnector.h"
#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdio>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr std::int32_t kEndedGroups = CCR_STATE_DISCONNECTED_ | 0x200;

// Any shared bit is enough, so this tests for a group of states and not for one value.
bool HasEnded(CCR_STATE state) { return (state & kEndedGroups) != 0; }

class CNoAnswerTask final : public CTask {
public:
    explicit CNoAnswerTask(ComPtr<COfferWatcher> watcher) : watcher_(std::move(watcher)) {}
    void Run() override { watcher_->NoAnswer(); }

private:
    ComPtr<COfferWatcher> watcher_;
};

class CFinishJob final : public CTask {
public:
    explicit CFinishJob(ComPtr<COfferWatcher> watcher) : watcher_(std::move(watcher)) {}
    void Run() override { watcher_->FinishWork(); }

private:
    ComPtr<COfferWatcher> watcher_;
};

// An empty value is turned away before the conversion, so a property that was never set is not
// mistaken for the number 0.
std::optional<std::int32_t> AsInt(const Variant& value)
{
    Variant out;
    if (value.Type() == Platform::VT_EMPTY || Platform::FAILED(Platform::ChangeType(out, value, Platform::VT_I4)))
        return std::nullopt;
    return out.I4();
}

} // namespace

// The timeout is the larger of the agent's and the queue's, and the connection's value counts only
// when that gives 0. With agent 20 and queue 30 the result is 30; with agent 20 and queue 10 it
// stays 20; with neither set and connection 15 it is 15.
CNoAnswerSettings NoAnswerRules(IACDDistribution* distribution, const CHandlerSettings& settings)
{
    CNoAnswerSettings rules;
    rules.timeout = settings.agentNoAnswerTimeout.value_or(0);
    ComPtr<IACDCustomerSession> customer;
    ComPtr<IACDQueue> queue;
    // This return also skips the connection's fallback: an agent without a timeout of her own then
    // gets 0, which means no timer.
    if (Platform::FAILED(distribution->get_CustomerSession(customer.Put())) || !customer ||
        Platform::FAILED(customer->get_Queue(queue.Put())) || !queue)
        return rules;

    Variant name;
    if (Platform::SUCCEEDED(customer->get_Property(Bstr(u"DisplayName"), &name)) &&
        name.Type() != Platform::VT_EMPTY && name.Type() != Platform::VT_NULL) {
        Variant text;
        if (Platform::SUCCEEDED(Platform::ChangeType(text, name, Platform::VT_BSTR)))
            rules.displayName = text.Str();
    }

    Variant queueTimeout;
    // Unlike the other reads here, a failure of this one is raised to the caller.
    CheckComResult(queue->get_Property(Bstr(u"AgentNoAnswerTimeout"), &queueTimeout));
    if (auto seconds = AsInt(queueTimeout); seconds && *seconds > rules.timeout)
        rules.timeout = *seconds;
    if (rules.timeout == 0)
        rules.timeout = settings.connectionNoAnswerTimeout.value_or(0);

    Variant change;
    if (Platform::SUCCEEDED(queue->get_Property(Bstr(u"ChangeNoAnswerStatus"), &change)) &&
        change.Type() != Platform::VT_EMPTY) {
        Variant flag;
        if (Platform::SUCCEEDED(Platform::ChangeType(flag, change, Platform::VT_BOOL)))
            rules.changeStatus = flag.Bool() != Platform::VARIANT_FALSE;
    }
    return rules;
}

COfferWatcher::COfferWatcher(bool headset) : headset_(headset) {}

COfferWatcher::~COfferWatcher() = default;

// Compared by object identity, because the pointer an event delivers need not be the one stored
// here.
bool COfferWatcher::IsOffer(ISwitchboardCall* call) const { return Platform::IsSameObject(call, offerCall_.Get()); }
bool COfferWatcher::IsCustomer(ISwitchboardCall* call) const
{
    return Platform::IsSameObject(call, customerCall_.Get());
}

// All members the event handlers use are filled in before the first subscription, since an event
// can arrive as soon as one exists.
void COfferWatcher::Start(COfferRecord record)
{
    connector_ = std::move(record.connector);
    offerCall_ = std::move(record.offerCall);
    customerCall_ = std::move(record.customerCall);
    changeStatus_ = record.changeStatus;
    distribution_ = std::move(record.distribution);
    distributionSink_ = {ComPtr<Platform::IUnknown>(distribution_.Get()), Platform::IidOf<IACDDistributionNotification>()};

    ComPtr<IACDCustomerSession> customer;
    CheckComResult(distribution_->get_CustomerSession(customer.Put()));
    customerManager_ = Query<IACDSessionManager>(customer.Get());
    CheckComResult(customer->get_SessionID(&customerSessionId_));

    ComPtr<ISwitchboardCallHub> offerHub, customerHub;
    CheckComResult(offerCall_->get_CallHub(offerHub.Put()));
    CheckComResult(customerCall_->get_CallHub(customerHub.Put()));
    if (!offerHub || !customerHub)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - callHub");
    offerHub_ = {ComPtr<Platform::IUnknown>(offerHub.Get()), Platform::IidOf<ISwitchboardCallHubEventNotification>()};
    customerHub_ = {ComPtr<Platform::IUnknown>(customerHub.Get()),
                    Platform::IidOf<ISwitchboardCallHubEventNotification>()};

    // Seconds become milliseconds: a timeout of 20 sets a timer of 20000. The task holds a
    // reference, so the watcher lives at least as long as the pending timer.
    if (record.timeout != 0)
        timer_ = SetModuleTimer(static_cast<std::uint32_t>(record.timeout) * 1000,
                                std::make_unique<CNoAnswerTask>(ComPtr<COfferWatcher>(this)), true);

    // The lock is held until the cookies are stored and started_ is set. If the offer ends
    // meanwhile, Finish sees started_ still false and queues its work, and FinishWork then waits
    // here, so it finds every cookie it has to give back.
    std::lock_guard g(lock_);
    try {
        Advise(offerHub_, static_cast<ISwitchboardCallHubEventNotification*>(this));
        Advise(customerHub_, static_cast<ISwitchboardCallHubEventNotification*>(this));
        Advise(distributionSink_, static_cast<IACDDistributionNotification*>(this));
    } catch (const ComError&) {
        // Deaf to this offer: nothing of it happens from here.
        Clear(offerHub_);
        Clear(customerHub_);
        Clear(distributionSink_);
        // Without the events an answer would go unnoticed, and a timer left running would hang up
        // on an agent who is already talking.
        KillModuleTimer(std::exchange(timer_, 0));
    }
    started_ = true;
}

void COfferWatcher::Advise(Sink& sink, Platform::IUnknown* self)
{
    sink.cookie = AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(sink.source.Get()).Get(), sink.iid, self);
}

void COfferWatcher::Clear(Sink& sink) noexcept
{
    // Cookie 0 means not subscribed, so a sink whose subscription failed, or one already cleared,
    // is passed over.
    if (!sink.cookie)
        return;
    try {
        UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(sink.source.Get()).Get(), sink.iid,
                                std::exchange(sink.cookie, 0));
    } catch (...) {
    }
}

HRESULT COfferWatcher::OnBreakConnection() { return offerCall_->Disconnect(CCR_DISCONNECT_NORMAL); }

// The customer's end only hangs up the offer; the watch goes on until the offer's own end is
// reported, and that leads to Finish. Calls that are neither of the two are ignored.
void COfferWatcher::Ended(ISwitchboardCall* call)
{
    if (IsCustomer(call)) {
        CheckComResult(offerCall_->Disconnect(CCR_DISCONNECT_NORMAL));
    } else if (IsOffer(call)) {
        if (headset_) {
            // The agent's side of the offer is dropped whether the connector's handling succeeds
            // or raises.
            try {
                connector_->HeadsetOfferEnded(offerCall_.Get(), customerCall_.Get(), distribution_.Get(),
                                              customerTaken_);
            } catch (...) {
                DropEndedOffer();
                throw;
            }
            DropEndedOffer();
        }
        Finish();
    }
}

// The headset connector line leaves its side of an offer whose far end went as it is, until
// its user ends it, and this watcher placed it. Ended here, not when the customer's hub
// reports the customer taken into the headset: the watcher lets go of that hub as soon as the
// offer is over, and the hub's report may come only after that.
void COfferWatcher::DropEndedOffer() noexcept
{
    // A narrower test than HasEnded: only the disconnected bits count, and a call whose state
    // cannot be read is left alone.
    CCR_STATE state{};
    if (Platform::SUCCEEDED(offerCall_->get_State(&state)) && (state & CCR_STATE_DISCONNECTED_) != 0)
        offerCall_->Disconnect(CCR_DISCONNECT_NORMAL);
}

HRESULT COfferWatcher::OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state)
{
    // Finishing gives back the subscriptions, and with them possibly the last outside reference;
    // this one keeps the watcher alive until the handler returns.
    ComPtr<COfferWatcher> self(this);
    return Guarded([&] {
        // The end is tested first, for either call. TakeOverDue stands last in its condition
        // because it uses up the pending flag, which must not happen for another call or another
        // state.
        if (HasEnded(state))
            Ended(call);
        else if (IsCustomer(call) && state == CCR_STATE_CONNECTED && TakeOverDue())
            TakeOver();
        else if (IsOffer(call) && state == CCR_STATE_CONNECTED)
            Answered(call);
        else if (IsOffer(call) && state == CCR_STATE_CONNECTED_HELD)
            HeldCallRule(call);
    });
}

HRESULT COfferWatcher::OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    if (!info)
        return Platform::S_OK;
    ComPtr<COfferWatcher> self(this);
    // Covers calls that are already in a state when the hub announces them, for which no state
    // change may follow. The rule for held calls is tried for any call here, as it checks the line
    // itself.
    return Guarded([&] {
        if (info->State == CCR_STATE_CONNECTED && IsOffer(call))
            Answered(call);
        else if (info->State == CCR_STATE_CONNECTED_HELD)
            HeldCallRule(call);
        else if (HasEnded(info->State))
            Ended(call);
    });
}

HRESULT COfferWatcher::OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call)
{
    ComPtr<COfferWatcher> self(this);
    // Removal from the hub is treated as an end even when no ended state was reported before it.
    return Guarded([&] { Ended(call); });
}

HRESULT COfferWatcher::OnIdle(ISwitchboardCallHub*)
{
    ComPtr<COfferWatcher> self(this);
    // Either hub going idle closes the watch, whichever call it belonged to.
    Finish();
    return Platform::S_OK;
}

void COfferWatcher::Answered(ISwitchboardCall*)
{
    // Heard once: an offer answered while the watch subscribed may come both in the hub's
    // list of its calls and in the state change that follows it, on another thread; a second
    // take-over would run beside the first.
    if (answered_.exchange(true))
        return;
    if (headset_) {
        // The offer sounds in her headset; the customer is joined when she takes it. The
        // handler's party reports drop offers in headset sessions: this one goes directly.
        if (const ComPtr<CAgentSessionHandler> owner = connector_->LiveOwner())
            owner->Reports().PartyOfferedDirectly(customerSessionId_);
        return;
    }
    AnsweredByPhone();
}

// Chooses by the customer's state: already ended finishes the watch, connected is taken over at
// once, and anything else is answered first and taken over when the connected report arrives.
// TakeOver runs outside the try block, as it handles its own failures.
void COfferWatcher::AnsweredByPhone()
{
    bool takeOver = false;
    try {
        CCR_STATE state{};
        CheckComResult(customerCall_->get_State(&state));
        if (!HasEnded(state)) {
            if (state == CCR_STATE_CONNECTED) {
                takeOver = true;
            } else {
                // The virtual PBX answers on its own thread: the customer is taken over
                // once the customer's call is connected.
                {
                    // Set before Answer is called, because the connected report may arrive on
                    // another thread before Answer returns and would otherwise find nothing
                    // pending.
                    std::lock_guard g(lock_);
                    takeOverPending_ = true;
                }
                CheckComResult(customerCall_->Answer());
                return;
            }
        }
    } catch (const ComError& e) {
        TakeOverFailed(e);
        return;
    }
    if (takeOver)
        TakeOver();
    else
        Finish();
}

void COfferWatcher::TakeOver()
{
    // The transfer comes first: if it fails, the customer remains available for distribution and
    // the line handler is not told of a connection.
    try {
        // The agent's leg takes the customer over.
        CheckComResult(offerCall_->CompleteTransfer(customerCall_.Get()));
        CheckComResult(customerManager_->SetAvailableForDistribution(Platform::VARIANT_FALSE));
        if (CAgentLineHandler* line = connector_->LineHandler())
            line->ConnectedDistribution(distribution_.Get());
    } catch (const ComError& e) {
        TakeOverFailed(e);
        return;
    }
    Finish();
}

void COfferWatcher::TakeOverFailed(const ComError& e)
{
    char code[16];
    // Hexadecimal without a prefix: E_FAIL is written as 80004005. Eight digits and the terminator
    // fit the buffer.
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(e.Error()));
    const std::string inserts[] = {code};
    Platform::EventLog::ReportEvent(kAgentHandlerEventSource, Platform::EventLog::EventType::Warning, 0,
                                    static_cast<std::uint32_t>(kCannotCompleteTransferWarning), inserts);
    OnBreakConnection();
    Finish();
}

bool COfferWatcher::TakeOverDue()
{
    std::lock_guard g(lock_);
    // Read and cleared in one locked step, so two connected reports start one take-over.
    return std::exchange(takeOverPending_, false);
}

// Takes a call on the agent's own line off hold, through its connector peer, when nothing else
// occupies that line. Without a live owner, or for a call on another line, it does nothing.
void COfferWatcher::HeldCallRule(ISwitchboardCall* call)
{
    const ComPtr<CAgentSessionHandler> owner = connector_->LiveOwner();
    ISwitchboardPrivateLine* agentLine = owner ? owner->Line() : nullptr;
    if (!agentLine)
        return;
    ComPtr<ISwitchboardLine> parent = ParentOf(call);
    if (!Platform::IsSameObject(parent.Get(), static_cast<ISwitchboardLine*>(agentLine)))
        return;
    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(agentLine->get_Calls(calls.Put()));
    bool others = false;
    for (auto& other : CallsOf(calls.Get()))
        others = others || !Platform::IsSameObject(other.Get(), call);
    CCR_STATE state{};
    CheckComResult(call->get_State(&state));
    // With a second call on the line the hold is presumably in use and stays; a held call that is
    // alone on the line goes on to the unhold.
    if (others && !HasEnded(state))
        return;
    if (ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(call))
        CheckComResult(peer->Unhold());
}

void COfferWatcher::NoAnswer() noexcept
{
    CCR_STATE state{};
    if (Platform::FAILED(offerCall_->get_State(&state)) || HasEnded(state))
        return;
    {
        // Recorded before the hang-up, because the end it causes may run FinishWork on another
        // thread at once. timedOut_ takes over the queue's flag and is not simply true: where the
        // queue does not ask for it, the offer is dropped without a status change.
        std::lock_guard g(lock_);
        timer_ = 0;
        timedOut_ = changeStatus_;
    }
    offerCall_->Disconnect(CCR_DISCONNECT_NORMAL);
}

void COfferWatcher::Finish()
{
    // Several events can report the same end, for example a state change, the removal and the idle
    // hub; only the first gets past this line.
    if (finished_.exchange(true))
        return;
    if (started_) {
        FinishWork();
        return;
    }
    {
        // The timer is stopped right away and not left to the job, so it cannot fire while the job
        // is waiting.
        std::lock_guard g(lock_);
        KillModuleTimer(std::exchange(timer_, 0));
    }
    QueueJob(new CFinishJob(ComPtr<COfferWatcher>(this)));
}

void COfferWatcher::FinishWork() noexcept
{
    ComPtr<COfferWatcher> self(this);
    std::lock_guard g(lock_);
    // After a timeout NoAnswer has already cleared timer_, so only the other branch has a timer to
    // stop.
    if (timedOut_ && distribution_) {
        distribution_->ChangeState(ModuleStates().AgentSession(u"No Answer"));
        distribution_->ChangeState(ModuleStates().Agent(u"No Answer"));
    } else {
        KillModuleTimer(std::exchange(timer_, 0));
    }
    Clear(offerHub_);
    Clear(distributionSink_);
    Clear(customerHub_);
}

} // namespace KELvo::Acd
