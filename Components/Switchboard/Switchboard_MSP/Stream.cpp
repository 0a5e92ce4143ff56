/*
 * Runs one direction of a call's audio by bringing together the client's terminal, the resource
 * selected on the call and the filter made for it. Client requests and call notifications are
 * posted as clauses to control_, where the pool and the activity machine change state one step at
 * a time. The machine's enter and leave actions then start, pause or stop the sink and the
 * terminal. Filter replies take a second queue, completion_, because a stop blocks control_ while
 * it waits for them. Samples bypass both queues and go straight to the sink, which has its own
 * lock.
 */
#include "Components/Switchboard/Switchboard_MSP/Stream.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Collection.h"
#include "Platform/Com/SnapshotEnum.h"

#include <condition_variable>
#include <exception>
#include <utility>
#include <vector>

namespace KELvo::Msp {

using namespace Platform::Telephony;
using Platform::ComPtr;

namespace {

constexpr HRESULT kTerminalAlreadySelected = static_cast<HRESULT>(0x80040042);
constexpr HRESULT kStreamShutDown = static_cast<HRESULT>(0x80040010);
constexpr HRESULT kBadTerminal = static_cast<HRESULT>(0x8004003B);

// The resource classes of the two directions, as the call's SelectResource takes them.
const Platform::Bstr& ResourceClass(TERMINAL_DIRECTION direction)
{
    static const Platform::Bstr player(u"{1BB14332-E972-459C-8616-D1DD6A8BDE28}");
    static const Platform::Bstr recorder(u"{1BB14333-E972-459C-8616-D1DD6A8BDE28}");
    // A capture terminal needs the player class, since what it captures is played into the call.
    // BindResource keeps the same pairing when it drops the interface of the other direction.
    return direction == TD_CAPTURE ? player : recorder;
}

// One unit of work for a queue. The bodies capture a bare this, so the clause carries a counted
// reference that keeps the stream alive until it has run.
class CStreamClause final : public CTask {
public:
    CStreamClause(ComPtr<CSwitchboardStream> stream, std::function<void()> body)
        : stream_(std::move(stream)), body_(std::move(body))
    {
    }
    void Run() override { body_(); }

private:
    ComPtr<CSwitchboardStream> stream_;
    std::function<void()> body_;
};

template <class Itf>
ComPtr<Itf> Query(Platform::IUnknown* object)
{
    // Gives null both for a null object and for an interface the object does not offer, so callers
    // test the pointer and not a result.
    ComPtr<Itf> out;
    if (object) object->QueryInterface(Itf::iid, out.PutVoid());
    return out;
}

void HoldTerminal(ITTerminal* const& terminal)
{
    if (terminal) terminal->AddRef();
}

void DropTerminal(ITTerminal*& terminal)
{
    if (terminal) terminal->Release();
}

using TerminalEnum = Platform::Detail::SnapshotEnum<IEnumTerminal, ITTerminal*, HoldTerminal>;

// The terminals of a stream as the client's collection; its items count from 0.
class CTerminalCollectionImpl final
    : public Platform::ComObject<CTerminalCollectionImpl, Platform::DispatchImpl<ITCollection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITCollection>>> {
public:
    explicit CTerminalCollectionImpl(std::vector<Platform::Variant> items) : items_(std::move(items)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return Platform::E_INVALIDARG;
        *count = items_.Count();
        return Platform::S_OK;
    }
    HRESULT get_Item(std::int32_t index, Platform::Variant* item) override { return items_.Item(index, item); }
    HRESULT get__NewEnum(Platform::IUnknown** items) override { return items_.NewEnum(items); }

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    Platform::VariantCollection items_;
};

} // namespace

// What a selection or unselection waits for: the clause's result and the error it raised.
struct CSwitchboardStream::_TerminalData {
    ComPtr<_IStreamConnector> connector;
    // Stands until the clause succeeds. When the clause fails, error is set and Wait raises it
    // before this value is looked at.
    HRESULT result = Platform::E_UNEXPECTED;
    std::exception_ptr error;
    std::mutex lock;
    std::condition_variable signalled;
    bool done = false;

    void Signal()
    {
        std::lock_guard g(lock);
        done = true;
        signalled.notify_all();
    }
    // The clause's result, its error raised again on the waiting thread.
    HRESULT Wait()
    {
        std::unique_lock g(lock);
        // The predicate makes the order harmless: if the clause signals before the client gets
        // here, done is already true and the wait ends at once.
        signalled.wait(g, [this] { return done; });
        if (error) std::rethrow_exception(error);
        return result;
    }
};

CSwitchboardStream::CSwitchboardStream()
    : control_(std::make_unique<CSerialTaskQueue>()), completion_(std::make_unique<CSerialTaskQueue>())
{
}

CSwitchboardStream::~CSwitchboardStream()
{
    terminal_ = nullptr;
    // The last reference may go with a clause, on one of the queues' own drains.
    try {
        // A queue cannot be torn down from its own drain, which would still be running inside it.
        // An error here is swallowed, since a destructor must not raise.
        DestroySerialQueueLater(std::move(control_));
        DestroySerialQueueLater(std::move(completion_));
    } catch (const Platform::ComError&) {
    }
}

// ---- posting

void CSwitchboardStream::PostControl(std::function<void()> body)
{
    control_->Post(new CStreamClause(ComPtr<CSwitchboardStream>(this), std::move(body)));
}

void CSwitchboardStream::PostEvent(ActEventT event)
{
    // The event is fired on the control queue, not on the caller's thread, so it takes its turn
    // behind the clauses posted earlier.
    PostControl([this, event] { activity_.Fire(event); });
}

HRESULT CSwitchboardStream::PostEventBoundary(ActEventT event)
{
    return Platform::ComBoundary([&] {
        PostEvent(event);
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardStream::PostControlBoundary(std::function<void()> body)
{
    return Platform::ComBoundary([&] {
        PostControl(std::move(body));
        return Platform::S_OK;
    });
}

// S_OK from these three says that the event was queued, not that the stream has changed state; the
// outcome reaches the client through Report.
HRESULT CSwitchboardStream::StartStream() { return PostEventBoundary(ActEventStart); }
HRESULT CSwitchboardStream::PauseStream() { return PostEventBoundary(ActEventPause); }
HRESULT CSwitchboardStream::StopStream() { return PostEventBoundary(ActEventStop); }

// ---- IMSPStreamInit

HRESULT CSwitchboardStream::Initialize(ISwitchboardCall* call, const Platform::Bstr& name, IMSPEventSink* sink,
                                       TERMINAL_DIRECTION direction)
{
    if (!call || name.IsNull() || !sink) return Platform::E_INVALIDARG;
    name_ = name;
    direction_ = direction;
    events_ = sink;
    sink_.SetCall(call);
    sink_.SetSinkName(name.Utf8());
    // Posted last, so the clause finds the call, the name and the event sink already set. Its
    // failure cannot be returned from here and shuts the stream down instead.
    return PostControlBoundary([this] { Connection(); });
}

HRESULT CSwitchboardStream::Shutdown() { return PostEventBoundary(ActEventShutdown); }

void CSwitchboardStream::Connection()
{
    try {
        auto* call = sink_.Call();
        if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pSwitchboardCall");
        auto container = Query<Platform::IConnectionPointContainer>(call);
        // The subscription comes before the question whether media is enabled. Asked the other way
        // round, a change between the two steps would go unnoticed and the media slot would stay
        // wrong.
        adviseCookie_ = AdviseConnectionPoint(container.Get(), ISwitchboardCallResourceEventNotification::iid,
                                              static_cast<ISwitchboardCallResourceEventNotification*>(this));
        // Set only once the subscription stands, so CloseCall does not try to end one that was
        // never made.
        advised_ = container;
        Platform::VARIANT_BOOL enabled = 0;
        const HRESULT hr = call->get_IsMediaEnabled(&enabled);
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, call, ISwitchboardCall::iid);
        if (enabled) pool_.OnSlotAvailable(ResourceMedia);
    } catch (const Platform::ComError&) {
        activity_.Fire(ActEventShutdown);
    }
}

void CSwitchboardStream::CloseCall()
{
    try {
        // The pool goes first, while the sink still knows the call: giving back the resource ends
        // in UnselectResource on it. Each step swallows its own errors so that the later ones
        // still run.
        pool_.Release();
    } catch (const Platform::ComError&) {
    }
    if (advised_) {
        try {
            UnadviseConnectionPoint(advised_.Get(), ISwitchboardCallResourceEventNotification::iid, adviseCookie_);
        } catch (const Platform::ComError&) {
        }
        advised_ = nullptr;
        adviseCookie_ = 0;
    }
    sink_.SetCall(nullptr);
}

// ---- the call's notifications

HRESULT CSwitchboardStream::OnResourceSelected(ISwitchboardCall*, std::int32_t cookie, Platform::IUnknown* resource)
{
    // The clause runs after this method has returned, so it holds the resource by a reference of
    // its own.
    ComPtr<Platform::IUnknown> held(resource);
    return PostControlBoundary([this, held, cookie] { BindResource(held, cookie); });
}

HRESULT CSwitchboardStream::OnResourceSelectionFailed(ISwitchboardCall*, std::int32_t cookie)
{
    return PostControlBoundary([this, cookie] { SelectionFailed(cookie); });
}

HRESULT CSwitchboardStream::OnResourceEvent(ISwitchboardCall*, Platform::IUnknown*, std::int32_t, const Platform::Variant*)
{
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardStream::BeforeMediaDisabled(ISwitchboardCall*)
{
    return PostControlBoundary([this] { pool_.OnSlotUnavailable(ResourceMedia); });
}

HRESULT CSwitchboardStream::AfterMediaEnabled(ISwitchboardCall*)
{
    return PostControlBoundary([this] { pool_.OnSlotAvailable(ResourceMedia); });
}

HRESULT CSwitchboardStream::OnIdle(ISwitchboardCall*) { return PostEventBoundary(ActEventShutdown); }

// ---- the resource

bool CSwitchboardStream::RequestResource()
{
    auto* call = sink_.Call();
    if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pSwitchboardCall");
    std::int32_t cookie = 0;
    const HRESULT hr = call->SelectResource(ResourceClass(direction_), kSelectTimeoutMs, &cookie);
    if (Platform::FAILED(hr)) {
        selectionCookie_ = 0;
        // Posted and not called directly, because the pool is in the middle of asking for the
        // resource and must first get its false back.
        PostControl([this] { ResourceFailure(); });
        return false;
    }
    // The call's answer also arrives as a control clause, so it cannot be handled before the
    // cookie is stored, even if the call answers from inside SelectResource.
    selectionCookie_ = cookie;
    return true;
}

void CSwitchboardStream::ResourceFailure()
{
    // The slot is marked before the machine hears of the loss, so the pool no longer counts on a
    // filter when the machine reacts.
    pool_.SetSlot(ResourceFilter, SlotUnavailable);
    activity_.Fire(ActEventResourcesLost);
    Report(CALL_STREAM_FAIL, CALL_CAUSE_CONNECT_FAIL, Platform::E_FAIL);
}

void CSwitchboardStream::SelectionFailed(std::int32_t cookie)
{
    // With 7 outstanding and the slot pending, a failure for 7 ends the selection, while one for 5
    // belongs to an older request and is dropped below. With no selection outstanding the failure
    // is taken as it comes, which covers BindResource failing after it has cleared the cookie.
    if (cookie == selectionCookie_ && pool_.Slot(ResourceFilter) == SlotPending) {
        selectionCookie_ = 0;
        return ResourceFailure();
    }
    if (selectionCookie_ != 0) return;
    ResourceFailure();
}

void CSwitchboardStream::BindResource(const ComPtr<Platform::IUnknown>& resource, std::int32_t cookie)
{
    // Answers to a selection that is no longer awaited are ignored, and the resource is let go
    // with the clause.
    if (cookie != selectionCookie_ || pool_.Slot(ResourceFilter) != SlotPending) return;
    try {
        auto player = Query<IStreamPlayer>(resource.Get());
        auto recorder = Query<IStreamRecorder>(resource.Get());
        // A resource may offer both interfaces; just the one that fits the stream's direction is
        // kept, and a resource without it counts as a failed selection.
        if (direction_ == TD_CAPTURE) recorder = nullptr;
        else player = nullptr;
        if (!player && !recorder) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pPlayer || pRecorder");

        auto info = Query<Platform::IStreamFilterInfo>(resource.Get());
        if (!info) ThrowComError(Platform::E_NOINTERFACE);
        Platform::GUID clsid{};
        // The resource itself names the class of filter that serves it, and the filter is created
        // inside this process.
        CheckComResult(info->get_FilterCLSID(&clsid));
        constexpr Platform::DWORD context = Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_INPROC_HANDLER;
        if (player) {
            ComPtr<Platform::ILowLevelPlayer> filter;
            CheckComResult(Platform::CoCreateInstance(clsid, nullptr, context, Platform::ILowLevelPlayer::iid, filter.PutVoid()));
            CheckComResult(filter->Init(player.Get()));
            // The filter learns where to report before the sink can push a buffer to it, so no
            // completion is lost. From Bind on, the sink's ReleaseAll takes this link away again.
            CheckComResult(filter->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(this)));
            sink_.Bind(filter.Get(), resource.Get());
        } else {
            ComPtr<Platform::ILowLevelRecorder> filter;
            CheckComResult(Platform::CoCreateInstance(clsid, nullptr, context, Platform::ILowLevelRecorder::iid, filter.PutVoid()));
            CheckComResult(filter->Init(recorder.Get()));
            CheckComResult(filter->SetSink(static_cast<Platform::ILowLevelRecorderEventNotification*>(this)));
            sink_.Bind(filter.Get(), resource.Get());
        }
        // Cleared before the pool is told, so a repeated answer with the same cookie no longer
        // matches and cannot bind a second filter.
        selectionCookie_ = 0;
        pool_.OnSlotAvailable(ResourceFilter);
    } catch (const Platform::ComError&) {
        SelectionFailed(cookie);
    }
}

// ---- terminals

ComPtr<_IStreamConnector> CSwitchboardStream::Terminal()
{
    // Client threads read the terminal while the control queue changes it. The caller gets a
    // counted copy and can use it after the lock is gone.
    std::lock_guard g(terminalLock_);
    return terminal_;
}

HRESULT CSwitchboardStream::get_MediaType(std::int32_t* type)
{
    if (!type) return Platform::E_INVALIDARG;
    *type = TAPIMEDIATYPE_AUDIO;
    return Platform::S_OK;
}

HRESULT CSwitchboardStream::get_Direction(TERMINAL_DIRECTION* direction)
{
    if (!direction) return Platform::E_INVALIDARG;
    *direction = direction_;
    return Platform::S_OK;
}

HRESULT CSwitchboardStream::get_Name(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = name_;
    return Platform::S_OK;
}

ComPtr<ITTerminal> CSwitchboardStream::SelectedTerminal()
{
    return Query<ITTerminal>(Terminal().Get());
}

HRESULT CSwitchboardStream::EnumerateTerminals(IEnumTerminal** terminals)
{
    if (!terminals) return Platform::E_INVALIDARG;
    std::vector<ITTerminal*> items;
    // Keeps the terminal alive while the snapshot is built from the bare pointer in items. The
    // list has one entry, or none when no terminal is selected.
    auto selected = SelectedTerminal();
    if (selected) items.push_back(selected.Get());
    *terminals = TerminalEnum::Make(Platform::Detail::HeldSnapshot<ITTerminal*, HoldTerminal, DropTerminal>(items), 0)
                     .Detach();
    return Platform::S_OK;
}

HRESULT CSwitchboardStream::get_Terminals(Platform::Variant* terminals)
{
    if (!terminals) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::vector<Platform::Variant> items;
        // Without a selected terminal the client still gets a collection, with a count of 0.
        if (auto selected = SelectedTerminal()) {
            ComPtr<Platform::IDispatch> item;
            selected->QueryInterface(Platform::IID_IDispatch, item.PutVoid());
            items.emplace_back(item.Get());
        }
        auto collection = CTerminalCollectionImpl::Make(std::move(items));
        ComPtr<Platform::IDispatch> dispatch;
        collection->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        *terminals = Platform::Variant(dispatch.Get());
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardStream::SelectTerminal(ITTerminal* terminal) { return SelectConnector(terminal); }
HRESULT CSwitchboardStream::UnselectTerminal(ITTerminal* terminal) { return UnselectConnector(terminal); }

HRESULT CSwitchboardStream::SelectConnector(Platform::IUnknown* terminal)
{
    // Held until the clause has answered, so two clients cannot both find the stream free and
    // selections do not mix with unselections. It must not be called from the control queue, which
    // would wait here for a clause queued behind itself.
    std::lock_guard selection(selectionLock_);
    if (Terminal()) return kTerminalAlreadySelected;
    return Platform::ComBoundary([&] {
        if (activity_.State() == ActShutDown) ThrowComErrorDescription(kStreamShutDown, "Assertion failed - !__is_idle()");
        // Shared by this thread and the clause, so it lasts until both are done with it.
        auto data = std::make_shared<_TerminalData>();
        data->connector = Query<_IStreamConnector>(terminal);
        if (!data->connector) ThrowComErrorDescription(kBadTerminal, "Assertion failed - pT");
        PostControl([this, data] { ConnectTerminal(*data); });
        // The wait below ends with ConnectTerminal's signal, so this event may still be queued
        // when the client gets its answer.
        PostEvent(ActEventStart);
        return data->Wait();
    });
}

void CSwitchboardStream::ConnectTerminal(_TerminalData& data)
{
    try {
        // Checked again on the control queue, because a shutdown posted earlier may have run since
        // SelectConnector looked.
        if (activity_.State() == ActShutDown)
            ThrowComErrorDescription(kStreamShutDown, "Assertion failed - !__is_idle()");
        if (Terminal()) ThrowComErrorDescription(kTerminalAlreadySelected, "Assertion failed - !m_pTerminal");
        // The terminal is handed the stream's _IStreamConnectionInit, through which it can set the
        // format on the filter.
        const HRESULT hr = data.connector->Connect(static_cast<_IStreamConnectionInit*>(this));
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, data.connector.Get(), _IStreamConnector::iid);
        {
            // The terminal is stored before its slot is filled and the start fired, since
            // StartActivity fails without one. The lock is not held during Connect, which runs the
            // terminal's code.
            std::lock_guard g(terminalLock_);
            terminal_ = data.connector;
        }
        pool_.OnSlotAvailable(ResourceTerminal);
        activity_.Fire(ActEventStart);
        data.result = Platform::S_OK;
    } catch (...) {
        // The error is carried to the waiting client. Whatever was raised must be caught here, or
        // Signal would be skipped and the client would wait for ever.
        data.error = std::current_exception();
    }
    data.Signal();
}

HRESULT CSwitchboardStream::UnselectConnector(Platform::IUnknown* terminal)
{
    return Platform::ComBoundary([&] {
        {
            std::lock_guard g(terminalLock_);
            // With nothing selected there is nothing to undo, so the call succeeds whatever
            // terminal was given.
            if (!terminal_) return Platform::S_OK;
            // Two interface pointers of one object can differ, but COM promises the same IUnknown
            // for each query, so identity is compared on that.
            auto selected = Query<Platform::IUnknown>(terminal_.Get());
            auto given = Query<Platform::IUnknown>(terminal);
            if (selected.Get() != given.Get())
                ThrowComErrorDescription(kBadTerminal, "Assertion failed - m_pTerminal.IsEqualObject( pTerminal )");
        }
        // terminalLock_ has been left by now. DisconnectTerminal takes it on the control queue,
        // and holding it through the wait would block both threads.
        std::lock_guard selection(selectionLock_);
        auto data = std::make_shared<_TerminalData>();
        PostEvent(ActEventStop);
        PostControl([this, data] { DisconnectTerminal(*data); });
        return data->Wait();
    });
}

void CSwitchboardStream::DisconnectTerminal(_TerminalData& data)
{
    try {
        // The stop runs while terminal_ is still set, because StopActivity uses it to stop the
        // terminal. Then the slot is emptied, the terminal disconnected and the pointer dropped
        // last.
        activity_.Fire(ActEventStop);
        pool_.OnSlotUnavailable(ResourceTerminal);
        if (auto connector = Terminal()) connector->Disconnect();
        {
            std::lock_guard g(terminalLock_);
            terminal_ = nullptr;
        }
        data.result = Platform::S_OK;
    } catch (...) {
        data.error = std::current_exception();
    }
    data.Signal();
}

// ---- _IStreamControl

HRESULT CSwitchboardStream::Stop() { return PostEventBoundary(ActEventStop); }
HRESULT CSwitchboardStream::Start() { return PostEventBoundary(ActEventStart); }

HRESULT CSwitchboardStream::EndOfStream()
{
    return PostControlBoundary([this] {
        const ActState state = activity_.State();
        if (state != ActRunning && state != ActPaused) return;
        // Stops at once when the filter holds nothing. A player has just been given the end mark,
        // so its stop comes later, through DrainEnded, when the mark's reply is in.
        if (sink_.Drain()) activity_.Fire(ActEventStop);
    });
}

HRESULT CSwitchboardStream::IsActive(Platform::VARIANT_BOOL* active)
{
    if (!active) return Platform::E_INVALIDARG;
    *active = activity_.State() != ActStopped ? 1 : 0;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardStream::GetSamplesSink(_ISamplesSink** sink)
{
    if (!sink) return Platform::E_INVALIDARG;
    *sink = static_cast<_ISamplesSink*>(this);
    (*sink)->AddRef();
    return Platform::S_OK;
}

// Runs on the caller's thread, which holds the sample's lock, so the result goes straight back to
// the sample's Update.
HRESULT CSwitchboardStream::Submit(_ISample* sample) { return sink_.Submit(sample); }
HRESULT CSwitchboardStream::Remove(_ISample* sample) { return sink_.Remove(sample); }
HRESULT CSwitchboardStream::SetFormat(const Platform::WAVEFORMATEX* format) { return sink_.SetFormat(format); }

// ---- buffer completions

HRESULT CSwitchboardStream::OnBufferComplete(std::uint32_t cookie, HRESULT)
{
    // This form brings no byte count, so the sample is confirmed with 0 valid bytes.
    return OnBufferComplete(cookie, 0, Platform::S_OK);
}

HRESULT CSwitchboardStream::OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT)
{
    return Platform::ComBoundary([&] {
        // On the control queue this reply would wait behind the very stop that is waiting for it,
        // until the sink gave up after its 10 seconds.
        completion_->Post(new CStreamClause(ComPtr<CSwitchboardStream>(this), [this, cookie, bytes] {
            // The reply is handled on the completion queue, but the activity machine belongs to
            // the control queue, so the end of the drain is posted there.
            if (sink_.OnSampleReply(cookie, bytes)) PostControl([this] { DrainEnded(); });
        }));
        return Platform::S_OK;
    });
}

// A completion that ends a drain reaches the control queue behind whatever was posted
// there meanwhile. The stop it asks for is for the data path that drained: a stop's own
// completions and the late reports of a filter already let go say "drained" too, and by
// the time they arrive the stream may have been stopped and started again - stopping
// that start would leave the new terminal waiting for a stream that never becomes active.
void CSwitchboardStream::DrainEnded()
{
    const ActState state = activity_.State();
    if ((state == ActRunning || state == ActPaused) && sink_.Drained()) activity_.Fire(ActEventStop);
}

HRESULT CSwitchboardStream::OnQueueEmpty() { return Platform::S_OK; }

HRESULT CSwitchboardStream::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == _ISamplesSink::iid || riid == _IStreamControl::iid || riid == _IStreamConnectionInit::iid ||
                   riid == IMSPStreamInit::iid
               ? Platform::S_OK
               : Platform::S_FALSE;
}

// ---- the data path

void CSwitchboardStream::Report(MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, HRESULT error, bool withTerminal)
{
    // Before Initialize has set the event sink there is nobody to report to.
    if (!events_) return;
    ComPtr<ITTerminal> terminal;
    if (withTerminal) terminal = SelectedTerminal();
    events_->PostEvent(type, cause, static_cast<ITStream*>(this), terminal.Get(), error);
}

void CSwitchboardStream::Count(bool running, bool up)
{
    // Direction and state pick the counter: a capture stream entering the paused state adds one to
    // CapturePaused, and leaving it takes one off. Each enter action needs its matching leave
    // action, or the shared block keeps counting a stream that has gone.
    const MspCounter counter =
        direction_ == TD_CAPTURE ? (running ? MspCounter::CaptureRunning : MspCounter::CapturePaused)
                                 : (running ? MspCounter::RenderRunning : MspCounter::RenderPaused);
    up ? IncrementMspCounter(counter) : DecrementMspCounter(counter);
}

void CSwitchboardStream::StartActivity()
{
    try {
        auto terminal = Terminal();
        if (!terminal) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pTerminal");
        // The terminal is started first. If it refuses, the sink is not started, and a later Stop
        // then just releases the filter without waiting for buffers.
        const HRESULT hr = terminal->Start(static_cast<_IStreamControl*>(this));
        if (Platform::FAILED(hr)) ThrowComError(hr);
        sink_.Start();
        Report(CALL_STREAM_ACTIVE, CALL_CAUSE_LOCAL_REQUEST, Platform::S_OK);
    } catch (const Platform::ComError& e) {
        // The machine is told before the client, so the reports come after it has reacted. The
        // first report names the terminal, the second speaks for the stream alone.
        activity_.Fire(ActEventResourcesLost);
        Report(CALL_TERMINAL_FAIL, CALL_CAUSE_CONNECT_FAIL, e.Error(), true);
        Report(CALL_STREAM_FAIL, CALL_CAUSE_CONNECT_FAIL, e.Error());
    }
}

void CSwitchboardStream::StopActivity()
{
    // A filter that fails to stop has been let go by the sink all the same: the terminal
    // still stops, and the report carries the filter's error.
    HRESULT error = Platform::S_OK;
    try {
        // The sink stops before the terminal, so queued samples and those the filter held are
        // confirmed by the time the terminal's Stop is called.
        sink_.Stop();
    } catch (const Platform::ComError& e) {
        error = e.Error();
    }
    if (auto terminal = Terminal()) terminal->Stop();
    Report(CALL_STREAM_INACTIVE, CALL_CAUSE_LOCAL_REQUEST, error);
}

// ---- the activity machine's and the pool's actions

void CSwitchboardStream::CActivity::Acquire() { stream_.pool_.Acquire(); }
void CSwitchboardStream::CActivity::Release() { stream_.pool_.Release(); }
void CSwitchboardStream::CActivity::Close() { stream_.CloseCall(); }

void CSwitchboardStream::CActivity::EnterRunning(ActState from)
{
    stream_.Count(true, true);
    // Coming from a pause, this hands the queued samples to the filter. The data path is still
    // open then, so StartActivity is skipped.
    stream_.sink_.SetPaused(false);
    if (from != ActPaused) stream_.StartActivity();
}

void CSwitchboardStream::CActivity::LeaveRunning(ActState to)
{
    stream_.Count(true, false);
    // A pause keeps the filter and the terminal going. Any other exit stops both and releases the
    // filter, so running again takes a new resource.
    if (to != ActPaused) stream_.StopActivity();
}

void CSwitchboardStream::CActivity::EnterPaused(ActState from)
{
    stream_.Count(false, true);
    // Set before the activity starts, so a stream that goes straight to paused queues its first
    // samples instead of pushing them.
    stream_.sink_.SetPaused(true);
    if (from != ActRunning) stream_.StartActivity();
}

void CSwitchboardStream::CActivity::LeavePaused(ActState to)
{
    stream_.Count(false, false);
    // Going on to running keeps the data path; ending from a pause closes it just as ending from
    // running does.
    if (to != ActRunning) stream_.StopActivity();
}

bool CSwitchboardStream::CPool::RequestResource() { return stream_.RequestResource(); }

bool CSwitchboardStream::CPool::GiveBackResource()
{
    try {
        // After a leave action has stopped the sink, this finds it not started and has nothing
        // more to release. A filter bound but never started is let go here.
        stream_.sink_.Stop();
    } catch (const Platform::ComError&) {
    }
    // A failed stop has released the filter and its resource too.
    return !stream_.sink_.IsInitialized();
}

// Fired at once and not queued, as the pool is already working on the control queue.
void CSwitchboardStream::CPool::PostActivity(ActEventT event) { stream_.activity_.Fire(event); }

} // namespace KELvo::Msp
