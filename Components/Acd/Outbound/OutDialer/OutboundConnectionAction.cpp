/*
 * Carries an outbound call from the end of dialling to an agent. Execute reads the session
 * context, returns a branch number at once if nobody answered, and otherwise runs the detection,
 * reports what it found, claims the request for this attempt, starts a call monitor and connects
 * the customer. Stop, digit, media and multidial events reach the run through its sink methods,
 * which do no work of their own beyond setting signals_; the detection and the final wait look at
 * those signals. Branch 0 means the hand-over was passed, 1 to 3 a dialling failure, 4 to 6 an
 * outcome of the detection, and -1 a state without a branch.
 */
#include "Components/Acd/Outbound/OutDialer/OutboundConnectionAction.h"

#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PlacePersonalCall.h"
#include "Components/Acd/Outbound/OutDialer/StreamingTerminal.h"
#include "Components/Acd/QueueBlocks/QueueBlocks.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/Crew.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdio>

namespace KELvo::Outbound {

namespace {

namespace T = Platform::Telephony;
using Platform::Variant;

constexpr Platform::CLSID kLocationManagerClass = Platform::MakeGuid("{F7E4024B-7AF2-457B-9492-8FC9B3AE9395}");
constexpr Platform::CLSID kCallMonitorClass = Platform::MakeGuid("{2BAC029C-0B98-4BF4-A572-A19E77DBA4C4}");
// Upper limit of the wait after the connector's Connect2, measured on the module clock; a stop
// ends it sooner.
constexpr std::uint32_t kConnectorSettleMs = 1000;

// Looks the id up at each use instead of keeping it, so a state registered later is found too.
std::int32_t State(std::u16string_view name) { return OutboundStates().Id(name); }
// An id of 0 stands for a name without a state and matches nothing. Were "Busy" unregistered and
// the result 0, a bare comparison would give 0 == 0 and take the busy branch.
bool Is(std::int32_t state, std::u16string_view name)
{
    const std::int32_t id = State(name);
    return id != 0 && id == state;
}

// Throws for a null object as well as for a refused interface, so callers use the result without a
// test of their own.
template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    if (!object) ThrowComError(Platform::E_POINTER);
    ComPtr<I> out;
    Check(object->QueryInterface(I::iid, out.PutVoid()));
    return out;
}

// A required session-context member.
Variant Required(IDispatchEx* session, const char16_t* name)
{
    Variant value = GetByName(session, Bstr(name));
    // Only an empty value counts as missing; a null object inside a non-empty variant passes this
    // test.
    if (value.IsEmpty()) ThrowComError(Platform::E_INVALIDARG);
    return value;
}

// Goes through a conversion to VT_I4, so a member stored in another convertible type is accepted,
// and one that cannot be converted ends the run with an error.
std::int32_t RequiredLong(IDispatchEx* session, const char16_t* name)
{
    Variant converted;
    Check(Platform::ChangeType(converted, Required(session, name), Platform::VT_I4));
    return converted.I4();
}

// Compares the group and not the exact state, so every detailed state within groups 0x100 and
// 0x200 counts as gone.
bool Gone(CCR_STATE state)
{
    const std::int32_t group = static_cast<std::int32_t>(state) & CCR_STATE_STATE_GROUP_MASK;
    return group == 0x100 || group == 0x200;
}

// The detection's view of the placed call: the telephony context's digit mode, the call's
// media control, the sinks of the working object, and the far end's stream.
class CContextDetectionCall final : public IDetectionCall {
public:
    // Context, stop event and sink are kept as raw pointers without a reference, so this object
    // must not outlive them; Execute keeps it on its stack. The stop event may be null. The call
    // is fetched once and referenced here, and all later media work uses that same call.
    CContextDetectionCall(ITAPIContext* context, IEventObject* stop, Platform::IUnknown* sink)
        : context_(context), stop_(stop), sink_(sink)
    {
        Check(context_->get_Call(call_.Put()));
        if (!call_) ThrowComError(Platform::E_POINTER);
    }
    // Gives the terminal back even when the detection leaves by an exception; call_ is still alive
    // at this point because members are destroyed after this body.
    ~CContextDetectionCall() override { ReleaseTerminal(); }

    std::int32_t DigitMode() override
    {
        std::int32_t mode = 0;
        Check(context_->get_DetectDigitsMode(&mode));
        return mode;
    }
    // The call's media control is asked first. If it refuses the mode, the context keeps its old
    // value, and DigitMode goes on reporting the mode that was last accepted.
    void SetDigitMode(std::int32_t mode) override
    {
        ComPtr<T::ITLegacyCallMediaControl> media;
        if (Platform::FAILED(call_->QueryInterface(T::ITLegacyCallMediaControl::iid, media.PutVoid())) || !media)
            ThrowAssertionFailed(Platform::E_NOINTERFACE, "m_pMedia");
        Check(media->DetectDigits(mode));
        Check(context_->put_DetectDigitsMode(mode));
    }
    void Connect(Sink sink) override
    {
        switch (sink) {
        case kStopSink:
            // Without a stop event there is nothing to subscribe to, and the detection runs
            // without this sink.
            if (stop_) stop_sink_.Advise(stop_, IEventObjectNotification::iid, sink_);
            break;
        case kDigitSink: digits_.Advise(context_, ITAPIDigitSink::iid, sink_); break;
        case kMediaSink: media_.Advise(context_, T::ITTAPIEventNotification::iid, sink_); break;
        }
    }
    void Disconnect(Sink sink) noexcept override
    {
        switch (sink) {
        case kStopSink: stop_sink_.Unadvise(); break;
        case kDigitSink: digits_.Unadvise(); break;
        case kMediaSink: media_.Unadvise(); break;
        }
    }
    // A selection that returns false, one that throws and a terminal without a media stream all
    // end in the same assertion failure, so the detection has a single error to expect.
    ComPtr<Platform::IMediaStream> SelectRenderTerminal(std::uint32_t bytes, std::uint32_t count) override
    {
        try {
            ComPtr<T::ITTerminal> terminal;
            ComPtr<T::ITStream> stream;
            if (SelectStreamingTerminal(call_.Get(), T::TD_RENDER, terminal, stream, bytes, count)) {
                // Stored before the stream is queried: if that query throws, ReleaseTerminal still
                // knows the terminal and can unselect it.
                terminal_ = terminal;
                return Query<Platform::IMediaStream>(terminal.Get());
            }
        } catch (const ComError&) {
        }
        ThrowAssertionFailed(Platform::E_FAIL,
                             "SelectTerminal( callInfo, TD_RENDER, &terminal, &stream, DETECTOR_RECORDING_BUFFER_SIZE, "
                             "DETECTOR_RECORDING_BUFFER_COUNT )");
    }
    // May be called repeatedly, by the detection and again by the destructor; once terminal_ is
    // null it does nothing. Failures are dropped because nothing may leave a noexcept method.
    void ReleaseTerminal() noexcept override
    {
        if (terminal_) {
            try {
                UnselectStreamingTerminal(call_.Get(), T::TD_RENDER, terminal_.Get());
            } catch (const ComError&) {
            }
        }
        terminal_ = nullptr;
    }

private:
    ITAPIContext* context_;
    IEventObject* stop_;
    Platform::IUnknown* sink_;
    ComPtr<T::ITCallInfo> call_;
    Subscription stop_sink_, digits_, media_;
    ComPtr<T::ITTerminal> terminal_;
};

// Queues a before-connection block's run on the process pool; the work item owns the four.
struct CQueuedRun {
    // Counted references, because Execute can return and drop its own bag and event before the
    // pool gets to this item.
    ComPtr<IServiceBlock> block;
    ComPtr<IDispatchEx> service, session, params;
    ComPtr<IEventObject> event;
};
std::uint32_t RunQueued(void* context)
{
    // Takes ownership back before anything else, so the item is freed on every way out. The
    // block's result is dropped, as nobody waits for it.
    std::unique_ptr<CQueuedRun> run(static_cast<CQueuedRun*>(context));
    run->block->Run(run->service.Get(), run->session.Get(), run->params.Get(), run->event.Get());
    return 0;
}

// Disconnects the agent's calls to his own dial assistant. Every failure is swallowed.
void ClearAssistantCall(ILocationManager* locator, Acd::IACDAgentSession* agentSession, IVirtualPBX* pbx) noexcept
{
    try {
        // Two line ids are needed. The assistant's comes from the agent's login name, the user's
        // dial assistant number and the line with that number; the agent's comes from the dialable
        // address of his session. The agent's line is then found in the PBX by its id, and its
        // calls are searched for one whose other party sits on the assistant's line.
        if (!locator || !agentSession || !pbx) return;
        ComPtr<Acd::IACDAgent> agent;
        Check(agentSession->get_AgentInfo(agent.Put()));
        Bstr login;
        Check(agent->get_LoginName(&login));
        ComPtr<ILmUserInfo> user;
        Check(locator->get_UserInfoByLogonName(login, user.Put()));
        Bstr assistant;
        Check(user->get_DialAssistant(&assistant));
        ComPtr<ILmLineInfo> assistantLine;
        Check(locator->get_LineInfoByNumber(assistant, assistantLine.Put()));
        Bstr assistantId;
        Check(assistantLine->get_LineId(&assistantId));
        Variant address;
        Check(agentSession->get_Property(Bstr(u"AgentLineDialableAddress"), &address));
        Variant text;
        Check(Platform::ChangeType(text, address, Platform::VT_BSTR));
        // An agent session without a line address has no calls to search.
        if (text.Str().View().empty()) return;
        ComPtr<ILmLineInfo> agentLine;
        Check(locator->get_LineInfoByNumber(text.Str(), agentLine.Put()));
        Bstr agentLineId;
        Check(agentLine->get_LineId(&agentLineId));
        ComPtr<ISwitchboardLine> found;
        Check(pbx->FindLineByName(agentLineId, found.Put()));
        auto line = Query<ISwitchboardPrivateLine>(found.Get());
        ComPtr<ISwitchboardCalls> calls;
        Check(line->get_Calls(calls.Put()));
        std::int32_t count = 0;
        Check(calls->get_Count(&count));
        // A call that cannot be read is skipped rather than ending the loop, so the remaining
        // calls are still examined.
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ISwitchboardCall> call;
            if (Platform::FAILED(calls->get_Item(i, call.Put())) || !call) continue;
            ComPtr<ISwitchboardCall> party = PartyCall(call.Get());
            if (!party) continue;
            ComPtr<ISwitchboardLine> partyLine;
            Bstr name;
            // The PBX names its lines by line id, as the FindLineByName call above relies on, so
            // the party's line name is compared with the assistant's id and not with the dialled
            // number.
            if (Platform::SUCCEEDED(party->get_Parent(partyLine.Put())) && partyLine &&
                Platform::SUCCEEDED(partyLine->get_Name(&name)) && name.View() == assistantId.View())
                call->Disconnect(CCR_DISCONNECT_NORMAL);
        }
    } catch (const ComError&) {
    }
}

} // namespace

// Maps a dialling result other than "Online" to a branch: "Busy" gives 2, and both "Address Error"
// and "Outbound Dialing Failure" give 3. Execute tests "Online" before calling this; here it would
// give -1 like any unlisted state.
std::int32_t DiallingResultBranch(std::int32_t state)
{
    if (Is(state, u"No Answer")) return 1;
    if (Is(state, u"Busy")) return 2;
    if (Is(state, u"Address Error") || Is(state, u"Outbound Dialing Failure")) return 3;
    return -1;
}

// Opens the outbound key for reading once per block; each run passes it on to find the path of the
// answering machine records.
COutboundConnectionAction::COutboundConnectionAction()
{
    Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
        .Open(kOutboundKeyPath, outbound, Platform::Registry::KEY_READ);
}

// The location manager comes first: if it cannot be created, the load fails before either block is
// read. Execute tests both blocks for null, so a configuration may leave them out.
HRESULT COutboundConnectionAction::Load(IConfigObjectReader* reader, std::int32_t*)
{
    return Platform::ComBoundary([&] {
        Check(Platform::CoCreateInstance(kLocationManagerClass, nullptr, Platform::CLSCTX_ALL, ILocationManager::iid,
                                         locator.PutVoid()));
        ReadObject(reader, u"BeforeConnectionServiceBlock", 1, beforeConnection);
        ReadObject(reader, u"InitVoxcoreBlock", 1, initVoxcore);
    });
}

// The value is not looked at: any notification from the event counts as a stop. Both the detection
// and the wait after the connector listen for it.
HRESULT COutboundConnectionActionRun::OnEvent(Platform::VARIANT_BOOL)
{
    signals_.OnStop();
    return Platform::S_OK;
}

HRESULT COutboundConnectionActionRun::OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* more)
{
    signals_.OnDigit(static_cast<char>(digit));
    // Answers TRUE for every digit, so the source is never told to end the delivery; the caller
    // may pass null.
    if (more) *more = Platform::VARIANT_TRUE;
    return Platform::S_OK;
}

// Picks the stream changes of the far end out of all telephony events. Whatever cannot be read or
// does not concern them is passed over with S_OK, so the event source never sees an error from
// here.
HRESULT COutboundConnectionActionRun::Event(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    if (type != T::TE_CALLMEDIA || !event) return Platform::S_OK;
    ComPtr<T::ITCallMediaEvent> media;
    if (Platform::FAILED(event->QueryInterface(T::ITCallMediaEvent::iid, media.PutVoid())) || !media)
        return Platform::S_OK;
    T::CALL_MEDIA_EVENT what{};
    // A stream becoming active and one becoming inactive are both let through and raise the same
    // signal.
    if (Platform::FAILED(media->get_Event(&what)) ||
        (what != T::CME_STREAM_ACTIVE && what != T::CME_STREAM_INACTIVE))
        return Platform::S_OK;
    ComPtr<Platform::IUnknown> object;
    ComPtr<T::ITStream> stream;
    T::TERMINAL_DIRECTION direction{};
    // Only the render direction carries the far end's sound; a change of the capture stream says
    // nothing about who answered.
    if (Platform::SUCCEEDED(media->get_Stream(object.Put())) && object &&
        Platform::SUCCEEDED(object->QueryInterface(T::ITStream::iid, stream.PutVoid())) && stream &&
        Platform::SUCCEEDED(stream->get_Direction(&direction)) && direction == T::TD_RENDER)
        signals_.OnMediaActive();
    return Platform::S_OK;
}

// Leaves the call alone and sets the signal only; disconnecting is left to Execute, which does it
// for the outcome kOutcomeCancelled.
HRESULT COutboundConnectionActionRun::OnSessionCancelled()
{
    signals_.OnMultidialCancelled();
    return Platform::S_OK;
}

// Returns the branch to follow, while errors leave as exceptions. The order is binding: a state is
// reported before the attempt is accepted, the attempt is accepted before the monitor starts, and
// the monitor runs before an agent is connected.
std::int32_t COutboundConnectionActionRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                                   IEventObject* stop)
{
    if (!session) ThrowComError(Platform::E_POINTER);
    COutboundConnectionAction& block = TheBlock();

    // 1. The dialling side's members.
    auto distribution = AsObject<Acd::IACDDistribution>(Required(session, u"Distribution"));
    // The required members are all read before anything is changed, so a missing one ends the run
    // with nothing cleared, registered or reported.
    auto outboundMonitor = AsObject<Acd::IACDSessionHandlerNotification>(Required(session, u"OutboundCallMonitor"));
    const std::int32_t result = RequiredLong(session, u"OutboundCallResultState");
    auto request = AsObject<ZEZOutboundCampaignRequest>(Required(session, u"OutboundRequest"));
    auto context = AsObject<ITAPIContext>(Required(session, u"TAPIContext"));
    const std::int32_t connectionType = RequiredLong(session, u"AgentConnectionType");
    ComPtr<IMultidialSession> multidial;
    if (Variant value = GetByName(session, Bstr(u"MultidialSession")); !value.IsEmpty())
        multidial = AsObject<IMultidialSession>(value);
    ComPtr<ISwitchboardCall> monitoringCall;
    // Optional: if the member is absent or is no switchboard call, the pointer stays null and step
    // 10 turns to the connector instead of a transfer.
    if (Variant value = GetByName(session, Bstr(u"MonitoringCall")); !value.IsEmpty()) {
        Variant object;
        if (Platform::SUCCEEDED(Platform::ChangeType(object, value, Platform::VT_UNKNOWN)) && object.Unknown())
            object.Unknown()->QueryInterface(ISwitchboardCall::iid, monitoringCall.PutVoid());
    }
    ComPtr<Acd::IACDCustomerSession> customer;
    Check(distribution->get_CustomerSession(customer.Put()));
    if (!customer) ThrowComError(Platform::E_POINTER);
    // The context gives up both objects here and the local pointers keep them for the run. A
    // second run on the same context would find no Distribution and fail with E_INVALIDARG.
    PutByName(session, Bstr(u"Distribution"), Variant());
    PutByName(session, Bstr(u"MultidialSession"), Variant());
    // The session whose multidial reports this run makes; every report needs one.
    if (!multidial) ThrowComError(Platform::E_POINTER);

    // 2. Told when another attempt of the request wins, for as long as the run lasts.
    auto* callback = static_cast<IMultidialSessionCallBack*>(this);
    Check(multidial->SetSessionCallBack(callback));
    // Removes the callback on every return and exception below, so the session keeps no pointer to
    // a finished run. It is built after the registration succeeded, and multidial, declared
    // earlier, outlives it.
    struct Unregister {
        IMultidialSession* session;
        IMultidialSessionCallBack* callback;
        ~Unregister() { session->RemoveSessionCallBack(callback); }
    } unregister{multidial.Get(), callback};

    // 3. Not answered.
    if (!Is(result, u"Online")) return DiallingResultBranch(result);

    // 4. What answered; a detection that fails found nothing.
    int outcome = kOutcomeNothing;
    try {
        Bstr id;
        Check(customer->get_SessionID(&id));
        const DetectionSettings settings = ReadDetectionSettings(params);
        // The run implements several sink interfaces, so the cast picks one base as its IUnknown;
        // each subscription names the interface it needs. The object ends with this try block,
        // which gives the terminal back before the call is reported or handed over.
        CContextDetectionCall call(context.Get(), stop, static_cast<IEventObjectNotification*>(this));
        outcome = Detect(call, signals_, settings, id.Utf8(), AnsweringMachineRecordsPath(block.outbound),
                         KELvo::ModuleClock());
    } catch (const ComError&) {
        // This outcome takes the default case below: the call is reported as "Online" and goes on
        // to an agent, just without "Human Detected".
        outcome = kOutcomeNothing;
    }

    // 5. A call that is gone by now.
    ComPtr<T::ITCallInfo> placed = CurrentCall(context.Get());
    {
        CCR_STATE state{};
        ComPtr<ISwitchboardCall> call;
        try {
            call = SwitchboardCallOf(placed.Get(), "*call");
        } catch (const ComError&) {
        }
        // Overrides whatever was detected. If a person answered but hung up meanwhile,
        // kOutcomeHuman becomes kOutcomeStopped and the run returns 4. A call whose state cannot
        // be read is treated the same way.
        if (!call || Platform::FAILED(call->get_State(&state)) || Gone(state)) outcome = kOutcomeStopped;
    }

    // 6. The reports.
    auto disconnect = [&] {
        ComPtr<T::ITBasicCallControl> control;
        if (Platform::SUCCEEDED(placed->QueryInterface(T::ITBasicCallControl::iid, control.PutVoid())) && control)
            control->Disconnect(T::DC_NORMAL);
    };
    switch (outcome) {
    // Fax and answering machine return with the call still up, so the branch that follows can
    // still use it.
    case kOutcomeFax: Check(multidial->ChangeRequestState(State(u"Fax Tone Detected"))); return 5;
    case kOutcomeAnsweringMachine: Check(multidial->ChangeRequestState(State(u"Answering Machine Detected"))); return 6;
    case kOutcomeStopped: Check(multidial->ChangeRequestState(State(u"Detection Abandoned"))); return 4;
    case kOutcomeCancelled: disconnect(); return 4;
    // A person is reported twice, first as "Human Detected" and then, by falling through, as
    // "Online".
    case kOutcomeHuman: Check(multidial->ChangeRequestState(State(u"Human Detected"))); [[fallthrough]];
    default: break;
    }
    Check(multidial->ChangeRequestState(State(u"Online")));
    // Starts as FALSE, so the attempt counts as won only when the multidial session says so.
    // Otherwise the customer is being served by another attempt, and this call is put down.
    Platform::VARIANT_BOOL accepted = Platform::VARIANT_FALSE;
    Check(multidial->AcceptSuccessfullAttempt(&accepted));
    if (!accepted) {
        disconnect();
        return 4;
    }

    // 7. The before-connection blocks: one in step, one beside the connection.
    try {
        // Both blocks get this new event and not the run's stop, so stopping the run does not
        // reach them through it. They share one bag, in which the second finds what the first
        // left. A failure in here does not keep the customer from being connected.
        ComPtr<IEventObject> event = CreateEventObject();
        ComPtr<IDispatchEx> bag = CreateContextObject();
        // Runs to its end before the next block is queued.
        if (block.initVoxcore) TakeServiceBlock(block.initVoxcore.Get())->Run(service, session, bag.Get(), event.Get());
        if (block.beforeConnection) {
            auto run = std::make_unique<CQueuedRun>();
            run->block = TakeServiceBlock(block.beforeConnection.Get());
            run->service = ComPtr<IDispatchEx>(service);
            run->session = ComPtr<IDispatchEx>(session);
            run->params = bag;
            run->event = event;
            // Ownership passes to the pool only when the item was queued; otherwise the unique_ptr
            // still frees it. The release merely forgets the pointer, so it does no harm if the
            // item has already run and been deleted.
            if (Kelvo_QueueWorkItem(&RunQueued, run.get())) static_cast<void>(run.release());
        }
    } catch (const ComError&) {
    }

    // 8. The hand-over to a call monitor of the customer's call.
    ComPtr<Acd::IACDCallMonitor> monitor;
    // Declared outside the try because the handler checks its state and the agent step goes on
    // using it.
    ComPtr<ISwitchboardCall> thisCall;
    try {
        Check(Platform::CoCreateInstance(kCallMonitorClass, nullptr, Platform::CLSCTX_ALL, Acd::IACDCallMonitor::iid,
                                         monitor.PutVoid()));
        thisCall = SwitchboardCallOf(placed.Get(), "*call");
        ComPtr<ISwitchboardCall> party = PartyCall(thisCall.Get());
        if (!party) ThrowAssertionFailed(Platform::E_FAIL, "GetPartyCall( thisCall, &partyCall)");
        Check(monitor->Start(party.Get(), State(u"Disconnected"), customer.Get()));
        // Told only once the monitor has started, so a failed start never reports the outbound
        // part as finished.
        Check(outboundMonitor->OnAction(0, Bstr(u"FinishOutbound"), Variant()));
    } catch (const ComError& failure) {
        // Without a monitor the customer is not passed on, so the session is closed and the error
        // rethrown: the run then ends with an exception and not with a branch.
        customer->Close();
        // Told only while the call is still up: a call already gone explains itself.
        CCR_STATE state{};
        if (thisCall && Platform::SUCCEEDED(thisCall->get_State(&state)) && !Gone(state)) {
            char code[16];
            // Eight hex digits and the terminator take 9 of the 16 bytes; E_FAIL, for example,
            // gives 80004005.
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(failure.Error()));
            Bstr id;
            // Left unchecked on purpose of the rethrow below: an exception here would replace the
            // failure being reported. Without an id the insert stays empty.
            customer->get_SessionID(&id);
            // The order is fixed by the message text, which refers to its inserts by position.
            const std::string inserts[] = {code, failure.Description().Utf8(), id.Utf8()};
            Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0, 0x80040307u, inserts);
        }
        throw;
    }

    // 9, 10. The agent.
    Platform::VARIANT_BOOL progressTone = Platform::VARIANT_FALSE;
    {
        ComPtr<ZEZOutboundCampaignProperties> properties;
        if (Platform::SUCCEEDED(request->get_Properties(properties.Put())) && properties)
            properties->get_PlayCallProgressTone(&progressTone);
    }
    ComPtr<Acd::IACDQueue> queue;
    Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
    // A customer without a queue counts as not personal.
    if (Platform::SUCCEEDED(customer->get_Queue(queue.Put())) && queue) queue->get_Personal(&personal);
    // Type 1 offers the customer to the distributor, type 0 connects him to the agent of this
    // distribution. Any other value connects nobody here and still returns 0.
    if (connectionType == 1) {
        Check(Query<Acd::IACDSessionManager>(customer.Get())->SetAvailableForDistribution(Platform::VARIANT_TRUE));
    } else if (connectionType == 0) {
        ComPtr<Acd::IACDAgentSession> agentSession;
        if (Platform::FAILED(distribution->get_AgentSession(agentSession.Put())) || !agentSession) return 0;
        ComPtr<ISwitchboardLine> line;
        ComPtr<IVirtualPBX> pbx;
        // If the PBX cannot be reached, the pointer stays null and ClearAssistantCall returns
        // without doing anything.
        if (Platform::SUCCEEDED(thisCall->get_Parent(line.Put())) && line) line->get_Parent(pbx.Put());
        // Without tone and personal queue the monitor makes the connection. With either of them,
        // the call is first transferred to the monitoring call; if that succeeds, nothing more is
        // done. If there is no monitoring call or the transfer fails, the agent session's
        // connector takes over.
        if (!progressTone && !personal) {
            Check(monitor->Connect(distribution.Get()));
            ClearAssistantCall(block.locator.Get(), agentSession.Get(), pbx.Get());
        } else if (!(monitoringCall && Platform::SUCCEEDED(thisCall->CompleteTransfer(monitoringCall.Get())))) {
            Variant connectorValue;
            ComPtr<Acd::IACDCallConnector> connector;
            if (Platform::SUCCEEDED(agentSession->get_Property(Bstr(u"CallConnector"), &connectorValue))) {
                Variant object;
                if (Platform::SUCCEEDED(Platform::ChangeType(object, connectorValue, Platform::VT_UNKNOWN)) && object.Unknown())
                    object.Unknown()->QueryInterface(Acd::IACDCallConnector::iid, connector.PutVoid());
            }
            if (connector) {
                // Withdrawn from distribution before connecting, so that the distributor does not
                // give the customer to someone else while the connector brings in this agent.
                Check(Query<Acd::IACDSessionManager>(customer.Get())->SetAvailableForDistribution(Platform::VARIANT_FALSE));
                Acd::ConnectionResult connected{};
                // The connector takes the PBX's call, not its telephony view.
                auto call = Query<Platform::IDispatch>(thisCall.Get());
                Check(connector->Connect2(call.Get(), Acd::BusyProcessingScenario(1), &connected));
                // The connector's hand-over settles; a stop ends the wait.
                Subscription stopSink;
                // The detection used the same signal, and one left set would end the wait at once.
                // The reset comes before the subscription, so a stop arriving from then on is not
                // lost.
                signals_.stop.Reset();
                if (stop) stopSink.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
                // Blocks this run for at most 1000 ms; without a stop event it lasts the full
                // time. The assistant's call is cleared only afterwards.
                Platform::Sync::Wait(signals_.stop, kConnectorSettleMs, KELvo::ModuleClock());
            }
            ClearAssistantCall(block.locator.Get(), agentSession.Get(), pbx.Get());
        }
    }
    return 0;
}

} // namespace KELvo::Outbound
