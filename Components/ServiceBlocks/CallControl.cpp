#include "Components/ServiceBlocks/CallControl.h"

#include "Components/Common/Module/EnvironmentText.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Crew/Crew.h"

#include <cerrno>

#include <vector>

namespace KELvo::ServiceBlocks {

namespace {

constexpr Platform::LCID kUserDefaultLocale = 1024;

// A fetched value that is present: VT_EMPTY and failed fetches are missing.
bool Present(Platform::IDispatch* bag, const char16_t* name, bool required, Variant& value)
{
    if (Platform::FAILED(FetchParam(bag, name, value)) || value.IsEmpty()) {
        if (required) ThrowComError(Platform::E_INVALIDARG);
        return false;
    }
    return true;
}

Variant Converted(const Variant& value, Platform::VARTYPE type)
{
    Variant converted;
    Check(Platform::ChangeType(converted, value, type));
    return converted;
}

// An object taken as IUnknown is asked for IDispatch first, so that it converts through
// its default member.
Variant AsDispatchIfUnknown(const Variant& value)
{
    if (value.Type() != Platform::VT_UNKNOWN) return value;
    return Converted(value, Platform::VT_DISPATCH);
}

} // namespace

HRESULT FetchParam(Platform::IDispatch* bag, const char16_t* name, Variant& value)
{
    value.Clear();
    if (!bag) return Platform::E_POINTER;
    const char16_t* names[] = {name};
    Platform::DISPID id = 0;
    HRESULT hr = bag->GetIDsOfNames(Platform::GUID_NULL, names, 1, kUserDefaultLocale, &id);
    if (Platform::FAILED(hr)) return hr;
    Platform::DISPPARAMS none;
    return bag->Invoke(id, Platform::GUID_NULL, kUserDefaultLocale, Platform::DISPATCH_PROPERTYGET, &none, &value,
                       nullptr, nullptr);
}

void ReadLongParam(Platform::IDispatch* bag, const char16_t* name, std::int32_t& value, bool required)
{
    Variant fetched;
    if (!Present(bag, name, required, fetched)) return;
    value = fetched.Type() == Platform::VT_I4 ? fetched.I4() : Converted(fetched, Platform::VT_I4).I4();
}

void ReadStringParam(Platform::IDispatch* bag, const char16_t* name, std::string& value, bool required)
{
    Variant fetched;
    if (!Present(bag, name, required, fetched)) return;
    value = Converted(AsDispatchIfUnknown(fetched), Platform::VT_BSTR).Str().Utf8();
}

void ReadCharParam(Platform::IDispatch* bag, const char16_t* name, char& value, bool required)
{
    Variant fetched;
    if (!Present(bag, name, required, fetched)) return;
    if (fetched.Type() == Platform::VT_BSTR) {
        const std::u16string_view text = fetched.Str().View();
        value = text.empty() ? '\0' : static_cast<char>(text.front() & 0xFF);
        return;
    }
    value = static_cast<char>(Converted(fetched, Platform::VT_UI1).UI1());
}

HRESULT ReadWideParam(Platform::IDispatch* bag, const char16_t* name, Bstr& value)
{
    Variant fetched;
    HRESULT hr = FetchParam(bag, name, fetched);
    if (Platform::FAILED(hr)) return hr;
    if (fetched.Type() == Platform::VT_UNKNOWN) {
        Variant asDispatch;
        hr = Platform::ChangeType(asDispatch, fetched, Platform::VT_DISPATCH);
        if (Platform::FAILED(hr)) return hr;
        fetched = asDispatch;
    }
    if (fetched.IsEmpty()) {
        value = Bstr(u"");
        return Platform::S_OK;
    }
    Variant text;
    hr = Platform::ChangeType(text, fetched, Platform::VT_BSTR);
    if (Platform::FAILED(hr)) return hr;
    value = text.Str();
    return Platform::S_OK;
}

HRESULT ReadInt32Param(Platform::IDispatch* bag, const char16_t* name, std::int32_t& value)
{
    Variant fetched;
    HRESULT hr = FetchParam(bag, name, fetched);
    if (Platform::FAILED(hr)) return hr;
    if (fetched.IsEmpty()) {
        value = 0;
        return Platform::S_OK;
    }
    Variant number;
    hr = Platform::ChangeType(number, fetched, Platform::VT_I4);
    if (Platform::FAILED(hr)) return hr;
    value = number.I4();
    return Platform::S_OK;
}

ComPtr<ITAPIContext> GetTAPIContext(Platform::IDispatch* session)
{
    Variant value;
    Check(FetchParam(session, u"TAPIContext", value));
    const Variant object = Converted(value, Platform::VT_UNKNOWN);
    if (!object.Unknown()) ThrowComError(Platform::E_NOINTERFACE);
    ComPtr<ITAPIContext> context;
    Check(object.Unknown()->QueryInterface(ITAPIContext::iid, context.PutVoid()));
    return context;
}

ComPtr<Tel::ITCallInfo> CurrentCall(ITAPIContext* context)
{
    ComPtr<Tel::ITCallInfo> call;
    Check(context->get_Call(call.Put()));
    if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pCall");
    return call;
}

ComPtr<ISwitchboardCall> SwitchboardCallOf(Platform::IUnknown* call, std::string_view assertion)
{
    ComPtr<Msp::ISwitchboardCallAccess> access;
    Check(call->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid()));
    ComPtr<ISwitchboardCall> switchboard;
    Check(access->get_SwitchboardCall(switchboard.Put()));
    if (!switchboard) ThrowComErrorDescription(Platform::E_FAIL, std::string("Assertion failed - ") + std::string(assertion));
    return switchboard;
}

ComPtr<Tel::ITCallInfo> CallFromValue(const Variant& value)
{
    if (value.IsEmpty()) return nullptr;
    const Variant object = Converted(value, Platform::VT_DISPATCH);
    // A null object cannot stand for a call: the blocks need one to ask.
    if (!object.Dispatch()) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<Tel::ITCallInfo> call;
    Check(object.Dispatch()->QueryInterface(Tel::ITCallInfo::iid, call.PutVoid()));
    return call;
}

ComPtr<Tel::ITCallInfo> CallParamOrCurrent(Platform::IDispatch* params, ITAPIContext* context)
{
    Variant value;
    Check(FetchParam(params, u"Call", value));
    ComPtr<Tel::ITCallInfo> call = CallFromValue(value);
    return call ? call : CurrentCall(context);
}

bool SameObject(Platform::IUnknown* a, Platform::IUnknown* b)
{
    if (!a || !b) return a == b;
    ComPtr<Platform::IUnknown> ia, ib;
    a->QueryInterface(Platform::IID_IUnknown, ia.PutVoid());
    b->QueryInterface(Platform::IID_IUnknown, ib.PutVoid());
    return ia && ia.Get() == ib.Get();
}

void Subscription::Advise(Platform::IUnknown* source, REFIID iid, Platform::IUnknown* sink)
{
    Unadvise();
    ComPtr<Platform::IConnectionPointContainer> container;
    if (source) source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
    if (!container) ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - _pCPC");
    ComPtr<Platform::IConnectionPoint> point;
    container->FindConnectionPoint(iid, point.Put());
    if (!point || !sink) ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - p && _pSink");
    Platform::DWORD cookie = 0;
    Check(point->Advise(sink, &cookie));
    point_ = std::move(point);
    cookie_ = cookie;
}

void Subscription::Unadvise() noexcept
{
    ComPtr<Platform::IConnectionPoint> point = std::move(point_);
    if (point) point->Unadvise(cookie_);
    cookie_ = 0;
}

std::int32_t CallResultBranch(std::int32_t level, HRESULT hr)
{
    if (Platform::SUCCEEDED(hr)) return 0;
    if (level <= 0) return 1; // a negative level is no detail either
    const std::int32_t limit = level == 1 ? 3 : 5;
    std::int32_t branch = limit + 1;
    switch (static_cast<std::uint32_t>(hr)) {
    case 0x8004000C: branch = 1; break;
    case 0x80040036:
    case 0x80040052:
    case 0x80040053: branch = 2; break;
    case 0x8004002A: branch = 3; break;
    case 0x80040034: branch = 4; break;
    case 0x80040035:
    case 0x80040044: branch = 5; break;
    default: break;
    }
    return branch > limit ? limit + 1 : branch;
}

std::string TemporaryFolder()
{
    return ExpandEnvironmentText("%KELvoTemp%/");
}

Tel::CALLINFO_LONG CallIdItem()
{
    Platform::Registry::Key key;
    std::uint32_t mode = 0;
    if (OpenSuiteKey("TSP", Platform::Registry::KEY_QUERY_VALUE, key) == 0 && key.QueryDword("CallIDMode", mode) == 0 &&
        mode != 0)
        return Tel::CIL_TRUNK;
    return Tel::CIL_CALLID;
}

void CallBase::InitCall(Platform::IDispatch* params, Platform::IDispatch* session)
{
    clearDigitsBuffer = 1;
    ReadLongParam(params, u"ClearDigitsBuffer", clearDigitsBuffer);
    context = nullptr;
    context = GetTAPIContext(session);
    call = nullptr;
    Check(context->get_Call(call.Put()));
    if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_spSwitchboardCall");
    switchboardCall = nullptr;
    switchboardCall = SwitchboardCallOf(call.Get(), "m_spSwitchboardCall");
    if (clearDigitsBuffer != 0) Check(context->ClearDigitsBuffer());
}

void CallBase::Release() noexcept
{
    context = nullptr;
    switchboardCall = nullptr;
    call = nullptr;
}

CallStateWait::CallStateWait() = default;

CallStateWait::~CallStateWait() = default;

void CallStateWait::Reset()
{
    std::lock_guard guard(lock_);
    call_ = stop_ = false;
}

void CallStateWait::SignalState(Tel::CALL_STATE state)
{
    {
        std::lock_guard guard(lock_);
        lastState_ = state;
        call_ = true;
    }
    changed_.notify_all();
}

void CallStateWait::SignalWithoutState()
{
    {
        std::lock_guard guard(lock_);
        call_ = true;
    }
    changed_.notify_all();
}

void CallStateWait::SignalStop()
{
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
}

void CallStateWait::ClearCallSignal()
{
    std::lock_guard guard(lock_);
    call_ = false;
}

Tel::CALL_STATE CallStateWait::LastState()
{
    std::lock_guard guard(lock_);
    return lastState_;
}

CallStateWait::Woken CallStateWait::Wait(std::uint32_t milliseconds)
{
    // Attached for this wait only, to the clock it measures on: a clock that jumps wakes it.
    Platform::Sync::Clock& clock = ModuleClock();
    clock.attach(lock_, changed_);
    const auto deadline = clock.deadlineAfter(milliseconds);
    Woken woken = Woken::TimedOut;
    {
        std::unique_lock guard(lock_);
        for (;;) {
            if (call_) { woken = Woken::Call; break; }
            if (stop_) { woken = Woken::Stop; break; }
            if (clock.now() >= deadline) break;
            clock.waitUntil(guard, changed_, deadline);
        }
    }
    clock.detach(lock_, changed_);
    return woken;
}

bool WaitForAnyEvent(std::initializer_list<IEventObject*> events, std::uint32_t milliseconds)
{
    auto wait = std::make_shared<CallStateWait>();
    auto waker = CEventWaker::Make(wait);
    std::vector<std::unique_ptr<Subscription>> subscriptions;
    for (IEventObject* event : events) {
        subscriptions.push_back(std::make_unique<Subscription>());
        subscriptions.back()->Advise(event, IEventObjectNotification::iid, waker.Get());
    }
    return wait->Wait(milliseconds) != CallStateWait::Woken::TimedOut;
}

ComPtr<IDispatchEx> CopyParams(IDispatchEx* params, std::initializer_list<std::u16string_view> excluded)
{
    ComPtr<IDispatchEx> copy = CreateContextObject();
    if (!params) return copy;
    Platform::DISPID id = Platform::DISPID_STARTENUM;
    while (params->GetNextDispID(Platform::fdexEnumAll, id, &id) == Platform::S_OK) {
        Bstr name;
        Check(params->GetMemberName(id, &name));
        bool skip = false;
        for (std::u16string_view no : excluded) skip = skip || name.View() == no;
        if (skip) continue;
        PutByName(copy.Get(), name, GetByName(params, name));
    }
    return copy;
}

struct Playback::Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = true;
    std::uint32_t sequence = 0;
    std::function<void()> onComplete;
};

namespace {

// A job of the pool: the shared state and the sequence number it carries.
struct PlaybackJob {
    std::shared_ptr<Playback::Shared> shared;
    std::uint32_t sequence = 0;
};

void Queue(LPTHREAD_START_ROUTINE job, PlaybackJob* context)
{
    if (Kelvo_QueueWorkItem(job, context)) return;
    const int error = errno;
    delete context;
    ThrowComError(error != 0 ? Platform::HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error)) : Platform::E_UNEXPECTED);
}

// The second job: the end told only if no newer playback started since.
std::uint32_t DeliverCompletion(void* context)
{
    std::unique_ptr<PlaybackJob> job(static_cast<PlaybackJob*>(context));
    std::function<void()> deliver;
    {
        std::lock_guard guard(job->shared->lock);
        if (job->sequence == job->shared->sequence) deliver = job->shared->onComplete;
    }
    try {
        if (deliver) deliver();
    } catch (...) {
        // A work item drops its errors: nobody waits for its result.
    }
    return 0;
}

// The first job: the playback has finished; its completion is queued with the number as
// it stands now.
std::uint32_t PlaybackFinished(void* context)
{
    std::unique_ptr<PlaybackJob> job(static_cast<PlaybackJob*>(context));
    std::uint32_t sequence = 0;
    {
        std::lock_guard guard(job->shared->lock);
        job->shared->finished = true;
        sequence = job->shared->sequence;
    }
    job->shared->changed.notify_all();
    try {
        Queue(&DeliverCompletion, new PlaybackJob{job->shared, sequence});
    } catch (...) {
        // Dropped as above.
    }
    return 0;
}

// Advised on a playback's finish event: hands the end over to the pool once.
class CFinishEventRelay final : public Platform::ComObject<CFinishEventRelay, IEventObjectNotification> {
public:
    explicit CFinishEventRelay(std::shared_ptr<Playback::Shared> shared) : shared_(std::move(shared)) {}
    HRESULT OnEvent(Platform::VARIANT_BOOL) override
    {
        std::shared_ptr<Playback::Shared> shared;
        {
            std::lock_guard guard(lock_);
            shared = std::move(shared_);
        }
        if (shared) {
            try {
                Queue(&PlaybackFinished, new PlaybackJob{shared, 0});
            } catch (...) {
                // Notifications never fail back into their sender.
            }
        }
        return Platform::S_OK;
    }

private:
    std::mutex lock_;
    std::shared_ptr<Playback::Shared> shared_;
};

} // namespace

Playback::Playback(std::function<void()> onComplete) : shared_(std::make_shared<Shared>())
{
    shared_->onComplete = std::move(onComplete);
}

void Playback::Start(ITAPIContext* context, const Variant& files)
{
    ComPtr<IEventObject> finish = CreateEventObject();
    auto relay = CFinishEventRelay::Make(shared_);
    auto subscription = std::make_shared<Subscription>();
    subscription->Advise(finish.Get(), IEventObjectNotification::iid, relay.Get());
    {
        std::unique_lock guard(shared_->lock);
        shared_->changed.wait(guard, [&] { return shared_->finished; });
        ++shared_->sequence;
        shared_->finished = false;
    }
    Variant list = files;
    const HRESULT hr = context->Play(&list, finish.Get());
    if (hr != Platform::S_OK) {
        subscription->Unadvise();
        {
            std::lock_guard guard(shared_->lock);
            shared_->finished = true;
        }
        shared_->changed.notify_all();
        if (Platform::FAILED(hr)) Check(hr);
        return;
    }
    // Advised until the next playback (or this object) replaces it: the relay must hear the end.
    std::lock_guard guard(shared_->lock);
    current_ = std::move(subscription);
}

void Playback::Cancel(ITAPIContext* context)
{
    // Waits for the end of the playback being cancelled, not for the flag alone: a Start
    // waiting behind it may take the flag again before this thread wakes, and its playback
    // would then never end.
    std::uint32_t cancelled = 0;
    {
        std::lock_guard guard(shared_->lock);
        cancelled = shared_->sequence;
    }
    Check(context->CancelPlaying(Platform::VARIANT_TRUE));
    std::unique_lock guard(shared_->lock);
    shared_->changed.wait(guard, [&] { return shared_->finished || shared_->sequence != cancelled; });
}

std::uint32_t Playback::Sequence() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->sequence;
}

bool Playback::Idle() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->finished;
}

bool StateOfEvent(Tel::TAPI_EVENT type, Platform::IDispatch* event, Tel::CALL_STATE& state)
{
    if (type != kCallStateEvent) return false;
    if (!event) ThrowComError(Platform::E_POINTER);
    ComPtr<Tel::ITCallStateEvent> stateEvent;
    Check(event->QueryInterface(Tel::ITCallStateEvent::iid, stateEvent.PutVoid()));
    Check(stateEvent->get_State(&state));
    return true;
}

} // namespace KELvo::ServiceBlocks
