#include "Components/Switchboard/CallEventHub/TapiLine.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/TapiContext.h"
#include "Platform/Com/EventObject.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace T = Platform::Telephony;

namespace {

constexpr std::uint32_t kEventLineInit = 0x80040403;
constexpr std::uint16_t kCategoryGeneral = 1;

std::uintptr_t Identity(Platform::IUnknown* object)
{
    ComPtr<Platform::IUnknown> identity;
    CheckComResult(object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
    return reinterpret_cast<std::uintptr_t>(identity.Get());
}

bool SameObject(Platform::IUnknown* a, Platform::IUnknown* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return Identity(a) == Identity(b);
}

// The virtual PBX line behind the address, or null.
ComPtr<ISwitchboardLine> SwitchboardLineOf(T::ITAddress* address)
{
    ComPtr<Msp::ISwitchboardLineAccess> access;
    if (Platform::FAILED(address->QueryInterface(Platform::IidOf<Msp::ISwitchboardLineAccess>(), access.PutVoid())) || !access)
        return nullptr;
    ComPtr<ISwitchboardLine> line;
    CheckComResult(access->get_SwitchboardLine(line.Put()));
    return line;
}

} // namespace

// One telephony event of the line, for the line's own call work.
class CTAPILine::CEventWork final : public CTask {
public:
    CEventWork(CTAPILine* line, T::TAPI_EVENT type, ComPtr<Platform::IDispatch> event)
        : line_(line), type_(type), event_(std::move(event))
    {
    }
    void Run() override { line_->DispatchLineEvent(type_, event_.Get()); }

private:
    ComPtr<CTAPILine> line_;
    T::TAPI_EVENT type_;
    ComPtr<Platform::IDispatch> event_;
};

class CTAPILine::CCloseWork final : public CTask {
public:
    explicit CCloseWork(CTAPILine* line) : line_(line) {}
    void Run() override { line_->Closing(); }

private:
    ComPtr<CTAPILine> line_;
};

class CTAPILine::CFinalCloseWork final : public CTask {
public:
    explicit CFinalCloseWork(CTAPILine* line) : line_(line) {}
    void Run() override { line_->FinalClosing(); }

private:
    ComPtr<CTAPILine> line_;
};

class CTAPILine::CSessionsEndedWork final : public CTask {
public:
    explicit CSessionsEndedWork(CTAPILine* line) : line_(line) {}
    void Run() override
    {
        if (line_->disabled_)
            line_->eventQueue_->Post(new CFinalCloseWork(line_.Get()));
    }

private:
    ComPtr<CTAPILine> line_;
};

class CTAPILine::CSessionRunWork final : public CTask {
public:
    CSessionRunWork(CTAPILine* line, SessionRunRecord run) : line_(line), run_(std::move(run)) {}
    void Run() override { line_->RunSessionServiceBlock(run_); }

private:
    ComPtr<CTAPILine> line_;
    SessionRunRecord run_;
};

// One event for the session of a call, on the line's session queue.
class CTAPILine::CDeliveryWork final : public CTask {
public:
    CDeliveryWork(CTAPILine* line, T::TAPI_EVENT type, ComPtr<Platform::IDispatch> event, std::uintptr_t call)
        : line_(line), type_(type), event_(std::move(event)), call_(call)
    {
    }
    void Run() override { line_->sessions_.DispatchEvent(call_, type_, event_.Get()); }

private:
    ComPtr<CTAPILine> line_;
    T::TAPI_EVENT type_;
    ComPtr<Platform::IDispatch> event_;
    std::uintptr_t call_;
};

class CTAPILine::CDisconnectedWork final : public CTask {
public:
    CDisconnectedWork(CTAPILine* line, ComPtr<T::ITCallInfo> call) : line_(line), call_(std::move(call)) {}
    void Run() override { line_->EndDisconnectedCall(call_.Get()); }

private:
    ComPtr<CTAPILine> line_;
    ComPtr<T::ITCallInfo> call_;
};

CTAPILine::CTAPILine(T::ITAddress* address, ComPtr<Platform::IUnknown> lineToken, ComPtr<ITAPILineOwner> handler)
    : lineToken_(std::move(lineToken)), handler_(std::move(handler)), address_(address),
      eventQueue_(CreateSerialQueue()), sessionQueue_(CreateSerialQueue())
{
    CheckComResult(cache_->Status());
    Bstr name;
    CheckComResult(address_->get_AddressName(&name));
    ComPtr<ISwitchboardLine> line = SwitchboardLineOf(address_.Get());
    if (line) {
        SwitchboardLineKind kind = SwitchboardLineKind_Internal;
        CheckComResult(line->get_Kind(&kind));
        specialKind_ = kind < 0 || kind > 1;
    } else {
        ReportHandlerEvent1(kEventLineInit, kCategoryGeneral, name.Utf8());
    }
}

CTAPILine::~CTAPILine()
{
    sessions_.StopAll(true);
    {
        std::lock_guard g(lock_);
        Unregister();
        lineToken_ = nullptr;
        handler_ = nullptr;
        tapiProxy_ = nullptr;
    }
    for (auto* queue : {&eventQueue_, &sessionQueue_}) {
        try {
            DestroySerialQueueLater(std::move(*queue));
        } catch (...) {
            // The pool refused: the queue is destroyed here, with nothing of ours running.
            queue->reset();
        }
    }
}

HRESULT CTAPILine::Event(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    return Platform::ComBoundary([&] {
        eventQueue_->Post(new CEventWork(this, type, ComPtr<Platform::IDispatch>(event)));
        return Platform::S_OK;
    });
}

HRESULT CTAPILine::PlaceCall(const Bstr& destination, IWorkingObjectPool* serviceBlock,
                             Platform::IDispatchEx* serviceContext, Platform::IDispatchEx* sessionContext,
                             Platform::IDispatchEx* params, IEventObject* stopEvent, T::ITBasicCallControl** ret)
{
    if (ret)
        *ret = nullptr;
    return Platform::ComBoundary([&] {
        if (disabled_)
            ThrowAssertionFailed(Platform::E_FAIL, "!m_bDisabled");
        ComPtr<Platform::IDispatch> created;
        CheckComResult(address_->CreateCall(destination, T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO,
                                            created.Put()));
        ComPtr<T::ITCallInfo> call;
        CheckComResult(created->QueryInterface(Platform::IidOf<T::ITCallInfo>(), call.PutVoid()));
        if (serviceBlock)
            sessions_.MarkPlaced(Identity(call.Get()));
        ComPtr<ICallTable> table = CallTable();
        CheckComResult(table->PutCallContext(call.Get(), sessionContext));
        TrackCall(call.Get());
        SessionRequest request;
        request.serviceBlock = ComPtr<IWorkingObjectPool>(serviceBlock);
        request.serviceContext = ComPtr<Platform::IDispatchEx>(serviceContext);
        request.stopEvent = ComPtr<IEventObject>(stopEvent);
        request.call = call;
        request.params = ComPtr<Platform::IDispatchEx>(params);
        StartSession(request);
        ComPtr<T::ITBasicCallControl> control;
        CheckComResult(call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid()));
        if (ret)
            *ret = control.Detach();
        return Platform::S_OK;
    });
}

HRESULT CTAPILine::RunSessionForCall(T::ITBasicCallControl* control, IWorkingObjectPool* serviceBlock,
                                     Platform::IDispatchEx* serviceContext, Platform::IDispatchEx* params,
                                     IEventObject* stopEvent)
{
    return Platform::ComBoundary([&] {
        if (disabled_)
            ThrowAssertionFailed(Platform::E_FAIL, "!m_bDisabled");
        if (!control)
            ThrowAssertionFailed(Platform::E_INVALIDARG, "pCall");
        ComPtr<T::ITCallInfo> call;
        CheckComResult(control->QueryInterface(Platform::IidOf<T::ITCallInfo>(), call.PutVoid()));
        ComPtr<T::ITAddress> address;
        CheckComResult(call->get_Address(address.Put()));
        if (!SameObject(address.Get(), address_.Get()))
            ThrowAssertionFailed(Platform::E_FAIL, "(pAddress == m_pAddress.p) || m_pAddress.IsEqualObject( pAddress )");
        if (!cache_->ManualResetEventClass())
            ThrowAssertionFailed(Platform::E_FAIL, "m_manualResetEventClass");
        ComPtr<Platform::ISynchronize> done;
        CheckComResult(cache_->ManualResetEventClass()->CreateInstance(nullptr, Platform::IID_ISynchronize, done.PutVoid()));
        CheckComResult(done->Reset());
        SessionRequest request;
        request.serviceBlock = ComPtr<IWorkingObjectPool>(serviceBlock);
        request.serviceContext = ComPtr<Platform::IDispatchEx>(serviceContext);
        request.stopEvent = ComPtr<IEventObject>(stopEvent);
        request.call = call;
        request.params = ComPtr<Platform::IDispatchEx>(params);
        request.completion = done;
        // Without a queued run nothing would ever signal the completion.
        if (!StartSession(request))
            return Platform::S_FALSE;
        CheckComResult(done->Wait(0, Platform::INFINITE));
        return Platform::S_OK;
    });
}

bool CTAPILine::StartSession(const SessionRequest& request)
{
    ComPtr<ICallTable> table = CallTable();
    ComPtr<Platform::IDispatchEx> sessionContext;
    CheckComResult(table->GetCallContext(request.call.Get(), sessionContext.Put()));
    ComPtr<Platform::IUnknown> added;
    CheckComResult(table->AddCallUse(request.call.Get(), added.Put()));
    ComPtr<ICallUse> use;
    CheckComResult(added->QueryInterface(Platform::IidOf<ICallUse>(), use.PutVoid()));
    TapiContextCreation creation;
    CheckComResult(use->get_Reserved(creation.reserved.Put()));
    creation.activityToken = sessionGate_.AcquireTokenWithPending([this] { return new CSessionsEndedWork(this); });
    creation.callUse = use;
    creation.lineAccess = ComPtr<ITAPILineAccess>(static_cast<ITAPILineAccess*>(this));
    creation.earlyDigitDetection = request.earlyDigitDetection;
    ComPtr<ITAPIContext> context;
    CreateTAPIContext(creation, Platform::IidOf<ITAPIContext>(), context.PutVoid());
    creation = TapiContextCreation{};
    ComPtr<T::ITTAPIEventNotification> sink;
    CheckComResult(context->QueryInterface(Platform::IidOf<T::ITTAPIEventNotification>(), sink.PutVoid()));
    ComPtr<ITAPIEventNotificationFilter> filter;
    if (ComPtr<IWorkingObjectPool> filters = GetEventFilter())
        CheckComResult(filters->Get2(Platform::IidOf<ITAPIEventNotificationFilter>(), filter.PutVoid()));
    const auto key = Identity(request.call.Get());
    // Asked before the new context is published: a refused start leaves the running
    // session's context where it is.
    if (!sessions_.Add(key, sink.Get(), context.Get(), request.stopEvent.Get(), use.Get(), filter.Get()))
        return false;
    try {
        PutContextMember(sessionContext.Get(), c_strTAPIContextKey,
                         Variant(static_cast<Platform::IDispatch*>(context.Get())));
    } catch (...) {
        sessions_.Remove(key);
        throw;
    }
    if (!request.serviceBlock) {
        // No session will use the context: it leaves as a run's end would take it.
        sessionContext->DeleteMemberByName(Bstr(c_strTAPIContextKey), Platform::fdexNameCaseSensitive);
        EndSession(request.call.Get(), request.fireOnEnd);
        return false;
    }
    SessionRunRecord run;
    run.call = request.call;
    run.serviceContext = request.serviceContext;
    run.sessionContext = sessionContext;
    run.params = request.params;
    run.stopEvent = request.stopEvent;
    run.serviceBlock = request.serviceBlock;
    run.completion = request.completion;
    run.fireOnEnd = request.fireOnEnd;
    try {
        QueueSessionRun(std::move(run));
    } catch (...) {
        sessions_.Remove(key);
        throw;
    }
    return true;
}

HRESULT CTAPILine::GetAddress(T::ITAddress** address)
{
    if (!address)
        return Platform::E_POINTER;
    *address = nullptr;
    return Platform::ComBoundary([&] {
        if (!address_)
            ThrowAssertionFailed(Platform::E_FAIL, "m_pAddress");
        *address = ComPtr<T::ITAddress>(address_).Detach();
        return Platform::S_OK;
    });
}

HRESULT CTAPILine::Configure(ITAPIProxy* proxy, std::int32_t cookie, Platform::IDispatchEx* serviceContext,
                             IWorkingObjectPool* serviceBlock, IWorkingObjectPool* eventFilter)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(lock_);
        Register(cookie, proxy, serviceBlock != nullptr);
        SetServiceConfiguration(serviceContext, serviceBlock, eventFilter);
        return Platform::S_OK;
    });
}

HRESULT CTAPILine::UpdateConfiguration(Platform::IDispatchEx* serviceContext, IWorkingObjectPool* serviceBlock,
                                       IWorkingObjectPool* eventFilter)
{
    return Platform::ComBoundary([&] {
        if (serviceBlock && !serviceContext)
            ThrowAssertionFailed(Platform::E_FAIL, "!pServiceBlock || pServiceCtx");
        std::lock_guard g(lock_);
        SetServiceConfiguration(serviceContext, serviceBlock, eventFilter);
        return Platform::S_OK;
    });
}

void CTAPILine::SetServiceConfiguration(Platform::IDispatchEx* serviceContext, IWorkingObjectPool* serviceBlock,
                                        IWorkingObjectPool* eventFilter)
{
    hasService_ = serviceBlock != nullptr;
    serviceBlock_ = ComPtr<IWorkingObjectPool>(serviceBlock);
    eventFilter_ = ComPtr<IWorkingObjectPool>(eventFilter);
    serviceContext_ = ComPtr<Platform::IDispatchEx>(serviceContext);
}

void CTAPILine::Register(std::int32_t cookie, ITAPIProxy* proxy, bool serves)
{
    if (registered_) {
        if (SameObject(proxy, tapiProxy_.Get()))
            return;
        Unregister();
    }
    tapiProxy_ = ComPtr<ITAPIProxy>(proxy);
    ComPtr<T::ITTAPI> tapi;
    CheckComResult(tapiProxy_->get_TAPI(tapi.Put()));
    if (!tapi)
        ThrowAssertionFailed(Platform::E_FAIL, "pTapi");
    CheckComResult(tapi->RegisterCallNotifications(address_.Get(), Platform::VARIANT_TRUE, Platform::VARIANT_TRUE,
                                                   T::TAPIMEDIATYPE_AUDIO, cookie, &registerCookie_));
    // A handler that opens a line to serve it owns it: calls it had before would never meet
    // the service, and are ended. A line opened without a service only watches: its calls are
    // the engine's own (phones the PBX joined while the server was still starting, before its
    // handler came up), and they go on.
    if (ComPtr<ISwitchboardLine> line = serves ? SwitchboardLineOf(address_.Get()) : nullptr) {
        ComPtr<ISwitchboardPrivateLine> privateLine;
        if (Platform::SUCCEEDED(line->QueryInterface(Platform::IidOf<ISwitchboardPrivateLine>(), privateLine.PutVoid())) &&
            privateLine) {
            ComPtr<IEnumSwitchboardCall> calls;
            CheckComResult(privateLine->EnumerateCalls(calls.Put()));
            for (;;) {
                ComPtr<ISwitchboardCall> call;
                std::uint32_t fetched = 0;
                if (!calls || calls->Next(1, call.Put(), &fetched) != Platform::S_OK || fetched != 1)
                    break;
                if (call)
                    call->Disconnect(CCR_DISCONNECT_NORMAL);
            }
        }
    }
    registered_ = true;
}

void CTAPILine::Unregister() noexcept
{
    if (!registered_)
        return;
    if (tapiProxy_) {
        ComPtr<T::ITTAPI> tapi;
        if (Platform::SUCCEEDED(tapiProxy_->get_TAPI(tapi.Put())) && tapi)
            tapi->UnregisterNotifications(registerCookie_);
    }
    registered_ = false;
}

bool CTAPILine::IsRegistered()
{
    std::lock_guard g(lock_);
    return registered_;
}

HRESULT CTAPILine::Open(ITAPIProxy* proxy, std::int32_t cookie, ICallTable* callTable)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(lock_);
        callTable_ = ComPtr<ICallTable>(callTable);
        // A line with a service that its configuration registered needs nothing more.
        if (hasService_) {
            PickUpOfferedCalls();
            if (registered_)
                return Platform::S_OK;
        }
        Register(cookie, proxy, hasService_);
        return Platform::S_OK;
    });
}

HRESULT CTAPILine::FindSession(T::ITCallInfo* call, Platform::IUnknown** context)
{
    if (!context)
        return Platform::E_POINTER;
    *context = nullptr;
    return Platform::ComBoundary([&] {
        *context = sessions_.FindSession(Identity(call)).Detach();
        return Platform::S_OK;
    });
}

HRESULT CTAPILine::Close()
{
    return Platform::ComBoundary([&] {
        eventQueue_->Post(new CCloseWork(this));
        return Platform::S_OK;
    });
}

void CTAPILine::Closing()
{
    disabled_ = true;
    // The sessions end as their blocks return; the last one's end (at once when none runs)
    // posts the final step.
    sessions_.StopAll(false);
    auto token = sessionGate_.AcquireTokenWithPending([this] { return new CSessionsEndedWork(this); });
    token = nullptr;
}

void CTAPILine::FinalClosing()
{
    ComPtr<Platform::IUnknown> token;
    ComPtr<ITAPILineOwner> handler;
    {
        std::lock_guard g(lock_);
        if (!lineToken_)
            return;
        token = std::move(lineToken_);
        handler = std::move(handler_);
    }
    std::vector<ComPtr<T::ITCallInfo>> calls;
    {
        std::lock_guard g(callLock_);
        for (auto& [key, use] : callUses_) {
            ComPtr<ICallUse> callUse;
            CheckComResult(use->QueryInterface(Platform::IidOf<ICallUse>(), callUse.PutVoid()));
            ComPtr<T::ITCallInfo> call;
            CheckComResult(callUse->get_Call(call.Put()));
            calls.push_back(std::move(call));
        }
    }
    for (auto& call : calls)
        ForgetCall(call.Get());
    if (handler)
        handler->ForgetAddress(address_.Get());
}

HRESULT CTAPILine::DeliverToSession(T::TAPI_EVENT type, Platform::IDispatch* event, T::ITCallInfo* call)
{
    try {
        if (!GetServiceBlock())
            return Platform::S_OK;
        sessionQueue_->Post(new CDeliveryWork(this, type, ComPtr<Platform::IDispatch>(event), Identity(call)));
    } catch (...) {
        // The event is lost for the session; its call's own events still reach the context.
    }
    return Platform::S_OK;
}

ComPtr<ICallTable> CTAPILine::CallTable()
{
    std::lock_guard g(lock_);
    if (!callTable_)
        ThrowAssertionFailed(Platform::E_FAIL, "m_callTable");
    return callTable_;
}

void CTAPILine::DispatchLineEvent(T::TAPI_EVENT type, Platform::IDispatch* event) noexcept
{
    try {
        EventParts parts = PartsOf(type, event);
        if (!parts.call)
            return;
        ComPtr<T::ITCallStateEvent> state;
        if (type == T::TE_CALLSTATE) {
            CheckComResult(event->QueryInterface(Platform::IidOf<T::ITCallStateEvent>(), state.PutVoid()));
            OnCallStateEvent(state.Get(), parts.call.Get());
        } else if (type == T::TE_CALLINFOCHANGE && IsCallTracked(parts.call.Get())) {
            // Only a call the logger has heard of: one the line holds a use of.
            (void)CallTable()->CallInfoChanged(parts.call.Get());
        }
        if (auto sink = sessions_.FindContextSink(Identity(parts.call.Get())))
            CheckComResult(sink->Event(type, event));
        if (state)
            CheckDisconnected(state.Get(), parts.call.Get());
    } catch (...) {
        // The rest of this event is lost; the next one is handled as usual.
    }
}

void CTAPILine::OnCallStateEvent(T::ITCallStateEvent* event, T::ITCallInfo* call)
{
    T::CALL_STATE state = T::CS_IDLE;
    CheckComResult(event->get_State(&state));
    if (state == T::CS_DISCONNECTED) {
        if (IsCallTracked(call)) {
            // What a running block may want to know of the end; every step only skips what
            // depends on it.
            try {
                ComPtr<Platform::IDispatchEx> context;
                T::CALL_STATE_EVENT_CAUSE cause{};
                if (Platform::SUCCEEDED(CallTable()->GetCallContext(call, context.Put())) && context &&
                    event->get_Cause(&cause) == Platform::S_OK) {
                    PutContextMember(context.Get(), c_strDisconnectionCause, Variant(static_cast<std::int32_t>(cause)));
                    Variant held = GetContextMember(context.Get(), c_strDisconnectionCauseEvent);
                    Variant dispatch;
                    if (!held.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(dispatch, held, Platform::VT_DISPATCH)) &&
                        dispatch.Dispatch()) {
                        ComPtr<IEventObject> fired;
                        if (Platform::SUCCEEDED(dispatch.Dispatch()->QueryInterface(Platform::IidOf<IEventObject>(),
                                                                                     fired.PutVoid())) &&
                            fired)
                            fired->Fire();
                    }
                }
            } catch (...) {
            }
        }
    } else {
        if (!IsCallTracked(call))
            KeepApartIfPlacedForOwnSession(call);
        TrackCall(call);
    }
    CheckComResult(CallTable()->CallStateChanged(call, state));
    if (state != T::CS_CONNECTED && state != T::CS_OFFERING)
        return;
    T::CALL_PRIVILEGE privilege = T::CP_MONITOR;
    CheckComResult(call->get_Privilege(&privilege));
    const auto key = Identity(call);
    if (privilege != T::CP_OWNER || PlacedForOwnSession(call) || !HasService() || disabled_ ||
        !sessions_.CanStartSession(key))
        return;
    const bool early = EarlyDigitDetection();
    StartSessionForOfferedCall(GetServiceBlock().Get(), call, early);
    sessions_.MarkStarted(key);
}

// A call the line placed on the exchange for one of its own sessions (a block's consultation
// call to a member it hunts, made with the session's call as its related call) belongs to the
// block that placed it. Served when it connects, the line's service would run on it and hang it
// up at its end, perhaps before the block has transferred its caller there. A call that another
// component placed from the line (a message it has the line's service play, say) is served as
// any other, and so is a call whose origin or related call cannot be read. The line hears of a
// call late when it is busy: a call placed from it that has ended meanwhile is not served
// either, since its related call may read 0 by then and there is nothing left to serve.
bool CTAPILine::PlacedForOwnSession(T::ITCallInfo* call)
{
    std::int32_t origin = 0, related = 0;
    if (call->get_CallInfoLong(T::CIL_ORIGIN, &origin) != Platform::S_OK ||
        (static_cast<std::uint32_t>(origin) & T::LINECALLORIGIN_OUTBOUND) == 0)
        return false;
    T::CALL_STATE now = T::CS_IDLE;
    if (call->get_CallState(&now) == Platform::S_OK && (now == T::CS_DISCONNECTED || now == T::CS_IDLE))
        return true;
    if (call->get_CallInfoLong(T::CIL_RELATEDCALLID, &related) != Platform::S_OK || related == 0)
        return false;
    return sessions_.RunsOrRanOnCallId(related);
}

// Judged when the line first hears of the call, while it rings: by the time its connection is
// handled, the session it was placed for may have ended with it (a hunt that handed its
// caller over to the member who answered), and the call is still not the line's to serve.
void CTAPILine::KeepApartIfPlacedForOwnSession(T::ITCallInfo* call)
{
    // A line without a service starts no session on any call.
    if (!HasService())
        return;
    T::CALL_PRIVILEGE privilege = T::CP_MONITOR;
    if (call->get_Privilege(&privilege) == Platform::S_OK && privilege == T::CP_OWNER && PlacedForOwnSession(call))
        sessions_.MarkPlaced(Identity(call));
}

void CTAPILine::StartSessionForOfferedCall(IWorkingObjectPool* serviceBlock, T::ITCallInfo* call, bool earlyDigits)
{
    const auto key = Identity(call);
    {
        std::lock_guard g(callLock_);
        if (!served_.insert(key).second)
            return;
    }
    try {
        StartOwnSession(serviceBlock, call, earlyDigits);
    } catch (...) {
        std::lock_guard g(callLock_);
        served_.erase(key);
        throw;
    }
}

void CTAPILine::StartOwnSession(IWorkingObjectPool* serviceBlock, T::ITCallInfo* call, bool earlyDigits)
{
    if (!cache_->EventObjectClass())
        ThrowAssertionFailed(Platform::E_FAIL, "m_eventObjectClass");
    SessionRequest request;
    CheckComResult(cache_->EventObjectClass()->CreateInstance(nullptr, Platform::IidOf<IEventObject>(),
                                                             request.stopEvent.PutVoid()));
    request.serviceBlock = ComPtr<IWorkingObjectPool>(serviceBlock);
    request.serviceContext = GetServiceContext();
    request.call = ComPtr<T::ITCallInfo>(call);
    request.earlyDigitDetection = earlyDigits;
    StartSession(request);
}

void CTAPILine::PickUpOfferedCalls()
{
    ComPtr<T::IEnumCall> calls;
    CheckComResult(registry_->EnumerateCallsOnAddress(address_.Get(), calls.Put()));
    for (;;) {
        ComPtr<T::ITCallInfo> call;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, call.Put(), &fetched) != Platform::S_OK || fetched != 1)
            break;
        if (!call || IsCallTracked(call.Get()))
            continue;
        T::CALL_STATE state = T::CS_IDLE;
        CheckComResult(call->get_CallState(&state));
        if (state != T::CS_OFFERING)
            continue;
        T::CALL_PRIVILEGE privilege = T::CP_MONITOR;
        CheckComResult(call->get_Privilege(&privilege));
        if (privilege != T::CP_OWNER || !hasService_)
            continue;
        try {
            StartSessionForOfferedCall(serviceBlock_.Get(), call.Get(), EarlyDigitDetection());
        } catch (...) {
            // The next call is picked up all the same.
        }
    }
}

bool CTAPILine::EarlyDigitDetection()
{
    constexpr const char16_t* kValue = u"EarlyDTMFDetection";
    Platform::Registry::HKEY key = cache_->SettingsKey();
    if (!key)
        return true;
    Platform::DWORD type = 0, value = 0, size = sizeof value;
    const auto read = Platform::Registry::RegQueryValueExW(key, kValue, nullptr, &type,
                                                           reinterpret_cast<Platform::Registry::BYTE*>(&value), &size);
    if (read == 0 && type == Platform::Registry::REG_DWORD && size == sizeof value)
        return value != 0;
    // A key opened for querying only refuses the write; the default holds all the same.
    const Platform::DWORD on = 1;
    (void)Platform::Registry::RegSetValueExW(key, kValue, 0, Platform::Registry::REG_DWORD,
                                             reinterpret_cast<const Platform::Registry::BYTE*>(&on), sizeof on);
    return true;
}

ComPtr<Platform::IDispatchEx> CTAPILine::GetServiceContext()
{
    std::lock_guard g(lock_);
    return serviceContext_;
}

ComPtr<IWorkingObjectPool> CTAPILine::GetServiceBlock()
{
    std::lock_guard g(lock_);
    return serviceBlock_;
}

ComPtr<IWorkingObjectPool> CTAPILine::GetEventFilter()
{
    std::lock_guard g(lock_);
    return eventFilter_;
}

bool CTAPILine::HasService()
{
    std::lock_guard g(lock_);
    return hasService_;
}

bool CTAPILine::IsCallTracked(T::ITCallInfo* call)
{
    const auto key = Identity(call);
    std::lock_guard g(callLock_);
    return callUses_.count(key) != 0;
}

void CTAPILine::TrackCall(T::ITCallInfo* call)
{
    const auto key = Identity(call);
    ComPtr<ICallTable> table;
    {
        std::lock_guard g(lock_);
        table = callTable_;
    }
    if (!table)
        ThrowAssertionFailed(Platform::E_FAIL, "m_callTable");
    std::lock_guard g(callLock_);
    if (callUses_.count(key))
        return;
    ComPtr<Platform::IUnknown> use;
    CheckComResult(table->AddCallUse(call, use.Put()));
    callUses_[key] = std::move(use);
}

void CTAPILine::ForgetCall(T::ITCallInfo* call)
{
    ComPtr<ICallTable> table;
    {
        std::lock_guard g(lock_);
        table = callTable_;
    }
    if (table)
        CheckComResult(table->PutCallContext(call, nullptr));
    ComPtr<Platform::IUnknown> gone;
    const auto key = Identity(call);
    std::lock_guard g(callLock_);
    served_.erase(key);
    auto found = callUses_.find(key);
    if (found != callUses_.end()) {
        gone = std::move(found->second);
        callUses_.erase(found);
    }
}

void CTAPILine::CheckDisconnected(T::ITCallStateEvent* event, T::ITCallInfo* call)
{
    T::CALL_STATE state = T::CS_IDLE;
    CheckComResult(event->get_State(&state));
    if (state == T::CS_DISCONNECTED)
        QueueClause(new CDisconnectedWork(this, ComPtr<T::ITCallInfo>(call)));
}

void CTAPILine::EndDisconnectedCall(T::ITCallInfo* call)
{
    sessions_.OnCallGone(Identity(call));
    ComPtr<T::ITBasicCallControl> control;
    if (Platform::SUCCEEDED(call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid())) &&
        control) {
        // A service's call on a virtual line has no one else to end it. Any other call is
        // let go for the other telephony applications of the address: this system has no
        // application that takes calls handed on by media type, so nothing more is done.
        if (specialKind_ && HasService())
            control->Disconnect(T::DC_NORMAL);
    }
    ForgetCall(call);
}

void CTAPILine::QueueSessionRun(SessionRunRecord run)
{
    QueueClause(new CSessionRunWork(this, std::move(run)));
}

void CTAPILine::EndSession(T::ITCallInfo* call, bool fireOnEnd)
{
    ComPtr<IEventObject> stop = sessions_.Remove(Identity(call));
    if (fireOnEnd && stop)
        stop->Fire();
}

void CTAPILine::RunSessionServiceBlock(const SessionRunRecord& run) noexcept
{
    RunServiceBlock(run, disabled_, cache_->ContextObjectClass().Get());
    try {
        EndSession(run.call.Get(), run.fireOnEnd);
    } catch (...) {
        // A call that no longer answers its identity has no entry left to end.
    }
    if (run.completion)
        run.completion->Signal();
    else if (run.stopEvent)
        run.stopEvent->Fire();
}

} // namespace KELvo
