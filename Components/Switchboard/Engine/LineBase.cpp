#include "Components/Switchboard/Engine/LineBase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Engine/CallsCollection.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Variant.h"

#include <thread>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::int32_t kReadScalar = 1;
constexpr std::int32_t kReadObject = 0;
constexpr std::int32_t kMayBeMissing = 2;
constexpr std::uint16_t kCategoryConfiguration = 2;
constexpr std::uint32_t kDefaultLineIdleMs = 20000;
constexpr std::uint32_t kNoTimeout = 0xFFFFFFFF;
constexpr int kDisconnectPolls = 10;
constexpr auto kDisconnectPoll = std::chrono::milliseconds(50);

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

Variant ReadProperty(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type, std::int32_t flags)
{
    Variant value;
    Check(reader->GetPropertyValue(Bstr(name), type, flags, &value));
    return value;
}

Bstr ReadString(IConfigObjectReader* reader, const char16_t* name, bool optional)
{
    Variant v = ReadProperty(reader, name, Platform::VT_BSTR, kReadScalar | (optional ? kMayBeMissing : 0));
    return v.Type() == Platform::VT_BSTR ? v.Str() : Bstr();
}

void ReadBool(IConfigObjectReader* reader, const char16_t* name, bool& target)
{
    Variant v = ReadProperty(reader, name, Platform::VT_BOOL, kReadScalar | kMayBeMissing);
    if (v.Type() == Platform::VT_BOOL) target = v.Bool() != 0;
}

ComPtr<IValue> ReadObject(IConfigObjectReader* reader, const char16_t* name, bool optional)
{
    Variant v = ReadProperty(reader, name, Platform::VT_UNKNOWN, kReadObject | (optional ? kMayBeMissing : 0));
    ComPtr<IValue> value;
    Platform::IUnknown* object = v.Type() == Platform::VT_UNKNOWN    ? v.Unknown()
                                 : v.Type() == Platform::VT_DISPATCH ? v.Dispatch()
                                                                     : nullptr;
    if (object) Check(object->QueryInterface(IID_IValue, value.PutVoid()));
    return value;
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    return Platform::IsSameObject(a, b);
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    Check(call->get_State(&state));
    return state;
}

bool IsLive(CCR_STATE state)
{
    const std::int32_t group = state & CCR_STATE_STATE_GROUP_MASK;
    return group != CCR_STATE_DISCONNECTED_ && group != CCR_STATE_IDLE_;
}

template <class F>
HRESULT Boundary(F&& body)
{
    try {
        return body();
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace

CLineBase::CLineBase(std::int32_t operations, const Platform::CoClassInfo& classInfo)
    : serverLock_(SwitchboardModule()), classInfo_(classInfo), operations_(operations), workQueue_(std::make_unique<CSerialTaskQueue>())
{
    publicEvents_.SetAdviseHook([this](DWORD cookie) { InitialPublicEvents(cookie); });
    privateEvents_.SetAdviseHook([this](DWORD cookie) { InitialPrivateEvents(cookie); });
}

CLineBase::~CLineBase()
{
    // The watchdog watches this object: it stops with it.
    idleWatchdog_ = nullptr;
    // The last reference may go on the line's own queue (a call's step releasing the call
    // that held the line), where the queue cannot wait for itself: it goes on a pool thread.
    struct CDropQueue final : CTask {
        explicit CDropQueue(std::unique_ptr<CSerialTaskQueue> q) : queue(std::move(q)) {}
        void Run() override { queue.reset(); }
        std::unique_ptr<CSerialTaskQueue> queue;
    };
    try {
        QueueJob(new CDropQueue(std::move(workQueue_)));
    } catch (const ComError&) {
        // The pool refused the job and destroyed it, and the queue with it.
    }
}

// ---- Configuration ----

void CLineBase::ConfigurationError(const Bstr& name, const char16_t* property)
{
    WriteEngineEvent(kCategoryConfiguration, MSG_SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM,
                     {name.Utf8(), Bstr(property).Utf8()});
    ThrowComErrorMessage(SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM, name, property);
}

void CLineBase::ReadConfiguration(IConfigObjectReader* reader, LineConfiguration& out)
{
    out.name = ReadString(reader, u"Name", false);
    out.dialableAddress = ReadString(reader, u"DialableAddress", false);
    // A null object names the line: at load that is the name just read.
    const Bstr currentName = loaded_ ? NameCopy() : out.name;
    out.translator = ReadObject(reader, u"AddressTranslator", false);
    if (!out.translator) ConfigurationError(currentName, u"AddressTranslator");
    out.provider = ReadObject(reader, u"Provider", false);
    if (!out.provider) ConfigurationError(currentName, u"Provider");
    out.sd = ReadString(reader, u"SD", true);
    if (out.sd.IsNull()) out.sd = Bstr(u"");
    out.group = ReadObject(reader, u"Group", true);
    out.disabled = false;
    ReadBool(reader, u"Disabled", out.disabled);
}

HRESULT CLineBase::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    return Boundary([&] {
        externalLock_.Lock(static_cast<ISwitchboardPrivateLine*>(this));
        if (plRegisterFlags) *plRegisterFlags = kLineRegisterFlags;
        ComPtr<IConfigObject> object;
        Check(pReader->get_ConfigObject(object.Put()));
        Bstr guid;
        if (HRESULT hr = object->get_ID(&guid); Platform::FAILED(hr))
            ThrowComErrorFromObject(hr, object.Get(), IID_IConfigObject);
        LineConfiguration config;
        ReadConfiguration(pReader, config);
        {
            std::lock_guard lock(lock_);
            guid_ = guid;
            name_ = config.name;
            sd_ = config.sd;
            dialableAddress_ = config.dialableAddress;
            provider_ = config.provider;
            translator_ = config.translator;
            group_ = config.group;
            state_ = config.disabled ? SwitchboardLineState_OutOfOrder : SwitchboardLineState_InOrder;
            loaded_ = true;
        }
        IncrementCounter(EngineCounter::LoadedLines);
        SwitchboardLineKind kind{};
        get_Kind(&kind);
        counters_.WriteName(config.name.View());
        counters_.WriteValue(kLineKindOffset, kind);
        return Platform::S_OK;
    });
}

HRESULT CLineBase::BeforeReload(IConfigObjectReader* pReader)
{
    return Boundary([&] {
        if (stopping_) return Platform::S_OK;
        LineConfiguration config;
        ReadConfiguration(pReader, config);
        ComPtr<IValue> current;
        {
            std::lock_guard lock(lock_);
            current = provider_;
        }
        if (!SameObject(config.provider.Get(), current.Get())) ConfigurationError(NameCopy(), u"Provider");
        return Platform::S_OK;
    });
}

HRESULT CLineBase::Reload(IConfigObjectReader* pReader)
{
    return Boundary([&] {
        if (stopping_) return Platform::S_OK;
        LineConfiguration config;
        ReadConfiguration(pReader, config);
        ComPtr<IValue> oldTranslator, oldGroup; // released outside the lock
        {
            std::lock_guard lock(lock_);
            name_ = config.name;
            sd_ = config.sd;
            dialableAddress_ = config.dialableAddress;
            oldTranslator = std::exchange(translator_, config.translator);
            oldGroup = std::exchange(group_, config.group);
        }
        privateEvents_.Raise(&ISwitchboardLinePrivateEventNotification::OnConfigurationChanged, config.name,
                             config.dialableAddress);
        const SwitchboardLineState wanted = config.disabled ? SwitchboardLineState_OutOfOrder : SwitchboardLineState_InOrder;
        bool changed;
        {
            std::lock_guard lock(lock_);
            changed = state_ != wanted;
        }
        if (changed) {
            SetState(wanted);
            if (wanted == SwitchboardLineState_OutOfOrder) {
                DisconnectAll(CCR_DISCONNECT_NORMAL);
                WentOutOfOrder();
            } else {
                Check(Start());
            }
        }
        return Platform::S_OK;
    });
}

HRESULT CLineBase::Unload()
{
    Stop();
    return Platform::S_OK;
}

// ---- Life ----

HRESULT CLineBase::AttachEngine(CVirtualPBX* engine)
{
    {
        std::lock_guard lock(lock_);
        engine_ = engine;
        engineRef_ = ComPtr<IVirtualPBX>(static_cast<IVirtualPBX*>(engine));
    }
    // The owner's properties, asked with no line lock held.
    return Boundary([&] {
        BindUserProperties(Bstr());
        return Platform::S_OK;
    });
}

HRESULT CLineBase::AbandonStart()
{
    {
        std::lock_guard lock(readyLock_);
        ready_ = true;
    }
    readyChanged_.notify_all();
    return Platform::S_OK;
}

HRESULT CLineBase::Start()
{
    return Boundary([&] {
        AbandonStart();
        CVirtualPBX* engine = Engine();
        if (!engine) return Platform::S_OK;
        ComPtr<IWorkingObjectPool> park = engine->ParkLine();
        if (park) {
            ComPtr<IUnknown> parkLine;
            if (Platform::SUCCEEDED(park->Get(parkLine.Put())))
                parkLine_ = SameObject(parkLine.Get(), static_cast<ISwitchboardPrivateLine*>(this));
        }
        return Platform::S_OK;
    });
}

void CLineBase::WaitUntilStarted()
{
    std::unique_lock lock(readyLock_);
    readyChanged_.wait(lock, [&] { return ready_; });
}

HRESULT CLineBase::Stop()
{
    if (stopping_.exchange(true)) return Platform::S_OK;
    // A line stopped before the engine started it (the engine's load failed first) will
    // never start: nothing of its shutdown may wait for that.
    AbandonStart();
    return Boundary([&] {
        Shutdown();
        return Platform::S_OK;
    });
}

void CLineBase::Shutdown()
{
    if (loaded_) DecrementCounter(EngineCounter::LoadedLines);
    std::lock_guard creation(creationLock_);
    RaiseBoth(&ISwitchboardLineEventNotification::OnShutdown);
    DisconnectAll(CCR_DISCONNECT_NORMAL);
    ReleaseUserProperties();
    ComPtr<IValue> provider, translator, group;
    ComPtr<IVirtualPBX> engine;
    {
        std::lock_guard lock(lock_);
        provider = std::move(provider_);
        translator = std::move(translator_);
        group = std::move(group_);
        engine = std::move(engineRef_);
    }
    provider = nullptr;
    translator = nullptr;
    group = nullptr;
    engine = nullptr;
    queueStopped_ = true;
    workQueue_->DiscardPending();
    // Hold ourselves until the end of the shutdown: the lock may be the last reference.
    ComPtr<IUnknown> self(static_cast<ISwitchboardPrivateLine*>(this));
    externalLock_.Unlock();
    const std::uint32_t first = ReadEngineSetting("LineIdleTimeout", kDefaultLineIdleMs);
    if (first != kNoTimeout) {
        const std::uint32_t second = ReadEngineSetting("LineIdleTimeout2", kNoTimeout);
        idleWatchdog_ = StartIdleWatchdog(self.Get(), first, second);
    }
}

// ---- Attachment, state, busy ----

CVirtualPBX* CLineBase::CheckAttached()
{
    CVirtualPBX* engine = Engine();
    if (engine) return engine;
    const Bstr name = NameCopy();
    WriteEngineEvent(kCategoryConfiguration, MSG_SWITCHBOARD_E_CONFIGURATION_CORRUPTED, {name.Utf8()});
    ThrowComErrorMessage(SWITCHBOARD_E_CONFIGURATION_CORRUPTED, name);
}

Bstr CLineBase::NameCopy()
{
    std::lock_guard lock(lock_);
    return name_;
}

void CLineBase::SetState(SwitchboardLineState state)
{
    std::lock_guard lock(lock_);
    if (state_ == state) return;
    state_ = state;
    RaiseBoth(&ISwitchboardLineEventNotification::OnStateChanged, state);
}

void CLineBase::SetBusy(bool busy)
{
    std::lock_guard lock(busyLock_);
    if (busy_ == busy) return;
    busy_ = busy;
    counters_.WriteValue(kLineBusyOffset, busy ? 1 : 0);
    const Platform::VARIANT_BOOL value = busy ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    RaiseBoth(&ISwitchboardLineEventNotification::OnIsBusyChanged, value);
}

// ---- Calls ----

void CLineBase::SetRingMode(std::int32_t mode)
{
    std::lock_guard lock(lock_);
    if (ringMode_ == mode) return;
    ringMode_ = mode;
    RaiseBoth(&ISwitchboardLineEventNotification::OnRingModeChanged, mode);
}

HRESULT CLineBase::AcceptOffered(ISwitchboardCall* call)
{
    const HRESULT hr = call->Accept();
    if (Platform::SUCCEEDED(hr) || hr != static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE)) return hr;
    CCR_STATE state = CCR_STATE_UNKNOWN;
    if (Platform::FAILED(call->get_State(&state))) return hr;
    if (state != CCR_STATE_OFFERED) {
        // The refusal's error information is not the offer's.
        Platform::SetErrorInfo(0, nullptr);
        return Platform::S_OK;
    }
    return hr;
}

ComPtr<ISwitchboardCall> CLineBase::CreateCall(ISwitchboardCallHub* hub, const SwitchboardCallInfo& info)
{
    std::lock_guard creation(creationLock_);
    bool hasProvider;
    {
        std::lock_guard lock(lock_);
        hasProvider = provider_ != nullptr;
    }
    if (!hasProvider) {
        if (hub) {
            ComPtr<ISwitchboardCallHubInternal> internal;
            if (Platform::SUCCEEDED(hub->QueryInterface(IID_ISwitchboardCallHubInternal, internal.PutVoid())))
                if (ComPtr<ISwitchboardCallInternal> single = internal->GetSingleCall()) single->Disconnect(CCR_DISCONNECT_FAILED);
        }
        ThrowComError(Platform::E_UNEXPECTED);
    }
    std::int32_t hubId = 0;
    Check(hub->get_ID(&hubId));
    ComPtr<IUnknown> hubGuard;
    hub->get_IdleGuard(hubGuard.Put());
    Platform::GUID id{};
    Check(Platform::CoCreateGuid(&id));
    const Bstr guid(Platform::GuidToString16(id));
    CheckAttached();

    CallCreation record;
    record.engine = Engine();
    record.line = this;
    record.guid = guid;
    record.hub = hub;
    record.hubId = hubId;
    record.info = &info;
    ComPtr<ISwitchboardCallInternal> call = CreateSwitchboardCall(record);
    ComPtr<ISwitchboardCall> publicCall(static_cast<ISwitchboardCall*>(call.Get()));
    ComPtr<IUnknown> callGuard;
    {
        std::lock_guard lock(lock_);
        calls_->push_back(publicCall);
        callsMap_.emplace(std::u16string(guid.View()), publicCall);
        if (parkLine_) IncrementCounter(EngineCounter::ParkedCalls);
        auto snapshot = std::make_shared<SwitchboardCallInfo>();
        Check(publicCall->get_Info(snapshot.get()));
        publicCall->get_IdleGuard(callGuard.Put());
        ComPtr<IUnknown> relatedGuard;
        if (snapshot->pRelatedCall) snapshot->pRelatedCall->get_IdleGuard(relatedGuard.Put());
        // The guards ride with the event so that nothing becomes idle while it waits.
        privateEvents_.Raise([publicCall, snapshot, callGuard, relatedGuard, hubGuard](IUnknown* sink) {
            return static_cast<ISwitchboardLinePrivateEventNotification*>(sink)->OnCallCreated(publicCall.Get(),
                                                                                                snapshot.get());
        });
    }
    try {
        call->JoinHub(hub, hubId, hubGuard.Get());
    } catch (const ComError&) {
        // A call that cannot join its hub (a full conference) never started: it ends here,
        // or it would keep its media resources and its idle guard on a line nobody asks.
        try {
            call->Terminate(CCR_DISCONNECT_FAILED, false, CCR_STATE_IDLE);
        } catch (const ComError&) {
        }
        throw;
    }
    return publicCall;
}

CallerIdentity CLineBase::LocatorOrConfiguredCallerId()
{
    const Bstr name = NameCopy();
    CallerIdentity id;
    if (CVirtualPBX* engine = Engine())
        if (ComPtr<ILocationManager> locator = engine->LocationManager()) {
            LmLineInfo info;
            if (locator->_GetLineInfo(name, LM_LI_DialableNumber | LM_LI_Description, &info) == Platform::S_OK) {
                id.number = info.strDialableNumber;
                id.name = info.strDescription.IsNull() ? name : info.strDescription;
                return id;
            }
        }
    get_DialableAddress(&id.number);
    id.name = name;
    return id;
}

SwitchboardLineKind CLineBase::CallLineKind()
{
    SwitchboardLineKind kind{};
    get_Kind(&kind);
    return kind;
}

void CLineBase::PostCallStep(std::unique_ptr<CTask> step)
{
    // Steps of calls still run while the shutdown disconnects them; only a stopped queue
    // drops them.
    if (queueStopped_) return;
    workQueue_->Post(step.release());
}

void CLineBase::RemoveCall(ISwitchboardCallInternal* call, IUnknown* idleGuard, CCR_STATE finalState)
{
    Bstr guid;
    Check(call->get_Guid(&guid));
    {
        std::lock_guard lock(lock_);
        auto it = std::find_if(calls_->begin(), calls_->end(),
                               [&](const ComPtr<ISwitchboardCall>& c) { return SameObject(c.Get(), static_cast<ISwitchboardCall*>(call)); });
        if (it == calls_->end()) return;
        ComPtr<ISwitchboardCall> held(static_cast<ISwitchboardCall*>(call));
        ComPtr<IUnknown> guard(idleGuard);
        // The count goes down before anyone hears of the deletion, so a subscriber reads it
        // as it is after the call left.
        if (parkLine_) DecrementCounter(EngineCounter::ParkedCalls);
        privateEvents_.Raise([held, guard, finalState](IUnknown* sink) {
            return static_cast<ISwitchboardLinePrivateEventNotification*>(sink)->OnCallDeleted(held.Get(), finalState);
        });
        calls_->erase(it);
        callsMap_.erase(std::u16string(guid.View()));
        UpdateLineState();
    }
    // Through the waiter's mutex: a shutdown that has just seen the call listed and is about
    // to sleep would otherwise miss this wake-up and sleep until its deadline, which on a
    // clock that stands still never comes.
    { std::lock_guard gone(callsGoneLock_); }
    callsGoneCv_.notify_all();
}

std::size_t CLineBase::CountLiveCalls(ISwitchboardCall* except)
{
    std::lock_guard lock(lock_);
    std::size_t n = 0;
    for (const auto& call : *calls_)
        if (call.Get() != except && IsLive(StateOf(call.Get()))) ++n;
    return n;
}

ComPtr<ISwitchboardCall> CLineBase::FirstLiveCall(ISwitchboardCall* except)
{
    std::lock_guard lock(lock_);
    for (const auto& call : *calls_)
        if (call.Get() != except && IsLive(StateOf(call.Get()))) return call;
    return nullptr;
}

namespace {

// Ends a wait on a clock other than the machine's once that clock has stood still for as
// long as the whole wait may last in real time: a test's virtual clock that nobody moves
// would otherwise hold a shutdown for good. A clock that moves keeps its own deadlines.
class CStandStillBound {
public:
    CStandStillBound(Platform::Sync::Clock& clock, std::mutex& waitLock, std::condition_variable& waitCv,
                     bool& expired, std::chrono::milliseconds bound)
    {
        if (&clock == &Platform::Sync::SteadyClock::instance()) return;
        watcher_ = std::thread([this, &clock, &waitLock, &waitCv, &expired, bound] {
            auto seen = clock.now();
            auto until = std::chrono::steady_clock::now() + bound;
            std::unique_lock g(lock_);
            while (!done_) {
                if (changed_.wait_until(g, until, [&] { return done_; })) return;
                if (const auto now = clock.now(); now != seen) {
                    seen = now;
                    until = std::chrono::steady_clock::now() + bound;
                    continue;
                }
                break;
            }
            g.unlock();
            {
                std::lock_guard w(waitLock);
                expired = true;
            }
            waitCv.notify_all();
        });
    }
    ~CStandStillBound()
    {
        if (!watcher_.joinable()) return;
        {
            std::lock_guard g(lock_);
            done_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }
    CStandStillBound(const CStandStillBound&) = delete;
    CStandStillBound& operator=(const CStandStillBound&) = delete;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread watcher_;
};

} // namespace

void CLineBase::DisconnectAll(CCR_DISCONNECT reason)
{
    std::vector<ComPtr<ISwitchboardCall>> copy;
    {
        std::lock_guard lock(lock_);
        copy.assign(calls_->begin(), calls_->end());
    }
    for (const auto& call : copy) call->Disconnect(reason);
    copy.clear();
    const auto empty = [&] {
        std::lock_guard lock(lock_);
        return calls_->empty();
    };
    if (empty()) return;
    Platform::Sync::Clock& clock = ModuleClock();
    // Attached before the mutex is taken: a clock that jumps takes its waiters' mutexes
    // inside its own lock.
    clock.attach(callsGoneLock_, callsGoneCv_);
    {
        bool stoodStill = false; // under callsGoneLock_
        CStandStillBound bound(clock, callsGoneLock_, callsGoneCv_, stoodStill, kDisconnectPolls * kDisconnectPoll);
        std::unique_lock wait(callsGoneLock_);
        for (int poll = 0; poll < kDisconnectPolls && !stoodStill && !empty(); ++poll) {
            const auto deadline = clock.now() + kDisconnectPoll;
            while (!stoodStill && clock.now() < deadline && !empty()) clock.waitUntil(wait, callsGoneCv_, deadline);
        }
    }
    clock.detach(callsGoneLock_, callsGoneCv_);
}

// ---- ISwitchboardLine ----

HRESULT CLineBase::get_Name(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = NameCopy();
    return Platform::S_OK;
}

HRESULT CLineBase::get_Guid(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = guid_;
    return Platform::S_OK;
}

HRESULT CLineBase::get_Parent(IVirtualPBX** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Boundary([&] {
        CheckAttached();
        std::lock_guard lock(lock_);
        *pVal = ComPtr<IVirtualPBX>(engineRef_).Detach();
        return Platform::S_OK;
    });
}

HRESULT CLineBase::get_DialableAddress(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = dialableAddress_;
    return Platform::S_OK;
}

HRESULT CLineBase::get_Capabilities(SwitchboardLineCapabilities* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    return Boundary([&] {
        SwitchboardLineCapabilities caps = CommonCapabilities();
        FillCapabilities(caps);
        *pVal = caps;
        return Platform::S_OK;
    });
}

ComPtr<IResourceProvider> CLineBase::CallResourceProvider()
{
    ComPtr<IValue> provider;
    {
        std::lock_guard lock(lock_);
        provider = provider_;
    }
    if (!provider) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IResourceProvider> resources;
    if (HRESULT hr = provider->GetInterface(IID_IResourceProvider, resources.PutVoid()); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return resources;
}

SwitchboardLineCapabilities CLineBase::CommonCapabilities()
{
    SwitchboardLineCapabilities caps{};
    ComPtr<IValue> provider, group;
    {
        std::lock_guard lock(lock_);
        provider = provider_;
        group = group_;
    }
    if (!provider) ThrowComError(Platform::E_FAIL);
    ComPtr<IResourceProvider> resources;
    Check(provider->GetInterface(IID_IResourceProvider, resources.PutVoid()));
    Platform::GUID resourceClass = CLSID_SignalGenerator;
    ComPtr<IResourcePool> pool;
    Check(resources->FindResourcePool(Bstr(), &resourceClass, pool.Put()));
    ComPtr<ISignalGeneratorPoolCapabilities> generator;
    Check(pool.As(&generator));
    Check(generator->get_Capabilities(&caps.GenerateTonesCapabilities));
    resourceClass = CLSID_SignalDetector;
    Check(resources->FindResourcePool(Bstr(), &resourceClass, pool.Put()));
    ComPtr<ISignalDetectorPoolCapabilities> detector;
    Check(pool.As(&detector));
    Check(detector->get_Capabilities(&caps.MonitorTonesCapabilities));
    caps.lMediaTypes = SwitchboardMediaType_Audio;
    caps.lOperations = operations_;
    if (group && (operations_ & SwitchboardLineOperation_PickupCallFromGroup))
        caps.lOperations |= SwitchboardLineOperation_PickupCallFromGroup_Local;
    caps.bHasPhone = Platform::VARIANT_FALSE;
    return caps;
}

HRESULT CLineBase::get_State(SwitchboardLineState* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = state_;
    return Platform::S_OK;
}

HRESULT CLineBase::get_RingMode(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = ringMode_;
    return Platform::S_OK;
}

HRESULT CLineBase::get_IsBusy(Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(busyLock_);
    *pVal = busy_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CLineBase::get_DoNotDisturb(Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = doNotDisturb_;
    return Platform::S_OK;
}

// ---- ISwitchboardPrivateLine ----

// The setters of do-not-disturb and message waiting are in LineUserState.cpp.

HRESULT CLineBase::get_MessageWaiting(Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = messageWaiting_;
    return Platform::S_OK;
}

HRESULT CLineBase::get_Calls(ISwitchboardCalls** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Boundary([&] {
        std::lock_guard lock(lock_);
        *pVal = MakeCallsCollection(static_cast<ISwitchboardPrivateLine*>(this), lock_, calls_).Detach();
        return Platform::S_OK;
    });
}

HRESULT CLineBase::EnumerateCalls(IEnumSwitchboardCall** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Boundary([&] {
        std::lock_guard lock(lock_);
        *pVal = MakeCallsEnum({calls_->begin(), calls_->end()}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CLineBase::FindCallByGuid(const Bstr& strGuid, ISwitchboardCall** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    std::lock_guard lock(lock_);
    auto it = callsMap_.find(std::u16string(strGuid.View()));
    if (it == callsMap_.end()) return Platform::E_INVALIDARG;
    *pVal = ComPtr<ISwitchboardCall>(it->second).Detach();
    return Platform::S_OK;
}

// The pickups, TakeCall and UnparkCall are in LinePickup.cpp.

HRESULT CLineBase::CreateForwardInfo(ISwitchboardForwardInfo** pVal)
{
    if (pVal) *pVal = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CLineBase::get_ForwardInfo(ISwitchboardForwardInfo** pVal)
{
    if (pVal) *pVal = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CLineBase::put_ForwardInfo(ISwitchboardForwardInfo*) { return Platform::E_NOTIMPL; }
HRESULT CLineBase::SetDefaultMediaDetection(std::int32_t) { return Platform::E_NOTIMPL; }

HRESULT CLineBase::get_Phone(ISwitchboardPhone** pVal)
{
    if (pVal) *pVal = nullptr;
    return Platform::E_FAIL;
}

HRESULT CLineBase::get_SD(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = sd_;
    return Platform::S_OK;
}

// ---- Lock, pool, events, class information ----

HRESULT CLineBase::GetLock(IUnknown** ppLock)
{
    if (!ppLock) return Platform::E_POINTER;
    *ppLock = ComPtr<IUnknown>(static_cast<ISwitchboardPrivateLine*>(this)).Detach();
    return Platform::S_OK;
}

HRESULT CLineBase::Get(IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<IUnknown>(static_cast<ISwitchboardPrivateLine*>(this)).Detach();
    return Platform::S_OK;
}

HRESULT CLineBase::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    if (ppEnum) *ppEnum = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CLineBase::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    if (!ppCP) return Platform::E_POINTER;
    *ppCP = nullptr;
    CLineConnectionPoint* point = riid == IID_ISwitchboardLineEventNotification          ? &publicPoint_
                                  : riid == IID_ISwitchboardLinePrivateEventNotification ? &privatePoint_
                                                                                         : nullptr;
    if (!point) return Platform::CONNECT_E_NOCONNECTION;
    point->AddRef();
    *ppCP = point;
    return Platform::S_OK;
}

HRESULT CLineBase::GetClassInfo(Platform::ITypeInfo** ppTI)
{
    return Platform::MakeTypeInfo(Platform::TKIND_COCLASS, classInfo_.clsid, u"SwitchboardPrivateLine", 0, {}, ppTI);
}

HRESULT CLineBase::GetGUID(DWORD dwGuidKind, Platform::GUID* pGUID)
{
    if (!pGUID) return Platform::E_POINTER;
    if (dwGuidKind != Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = Platform::GUID_NULL;
        return Platform::E_INVALIDARG;
    }
    *pGUID = IID_ISwitchboardLinePrivateEventNotification;
    return Platform::S_OK;
}

HRESULT CLineBase::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IActiveObject || riid == IID_ISwitchboardLine || riid == Platform::IID_IDispatch
               ? Platform::S_OK
               : Platform::S_FALSE;
}

// OnLmEvent, which rebinds the user properties, is in LineUserState.cpp.

// A subscriber is added under the line lock and then the busy lock, so that its initial
// events come before any later change; the hooks below run inside that Advise.
HRESULT CLineBase::CLineConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    std::lock_guard lock(line_.lock_);
    std::lock_guard busy(line_.busyLock_);
    return point_.Advise(pUnkSink, pdwCookie);
}

void CLineBase::InitialPublicEvents(DWORD cookie)
{
    if (stopping_) {
        publicEvents_.RaiseTo(cookie, &ISwitchboardLineEventNotification::OnShutdown);
        return;
    }
    publicEvents_.RaiseTo(cookie, &ISwitchboardLineEventNotification::OnInitSwitchboardLine, ringMode_, state_,
                          busy_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE, doNotDisturb_);
}

void CLineBase::InitialPrivateEvents(DWORD cookie)
{
    if (stopping_) {
        privateEvents_.RaiseTo(cookie, PrivateCall(&ISwitchboardLineEventNotification::OnShutdown));
        return;
    }
    privateEvents_.RaiseTo(cookie, &ISwitchboardLinePrivateEventNotification::OnInitSwitchboardLinePrivate, ringMode_,
                           state_, busy_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE, doNotDisturb_,
                           messageWaiting_);
    // A call's record is read when its event is delivered, not here: this runs under the
    // subscriber-list lock, and the calls raise their line events under their own locks, so
    // reading a call here would wait for a call that waits for this lock. Being first on the
    // subscriber's queue, the event still comes before every later event of the call, and it
    // carries the state the call had now (read without a lock), from which those later events
    // move on.
    for (const auto& call : *calls_) {
        ComPtr<ISwitchboardCall> held(call);
        CCR_STATE state{};
        const bool stateRead = Platform::SUCCEEDED(held->get_State(&state));
        privateEvents_.RaiseTo(cookie, [held, state, stateRead](IUnknown* sink) {
            SwitchboardCallInfo info;
            if (HRESULT hr = held->get_Info(&info); Platform::FAILED(hr)) return hr;
            if (stateRead) info.State = state;
            return static_cast<ISwitchboardLinePrivateEventNotification*>(sink)->OnCallCreated(held.Get(), &info);
        });
    }
}

// The call holds its line through these hooks: the line itself, counted.
std::unique_ptr<ICallParentLine> MakeCallParentLine(CLineBase* line)
{
    class CParent final : public ICallParentLine {
    public:
        explicit CParent(CLineBase* line) : line_(line), held_(static_cast<ISwitchboardPrivateLine*>(line)) {}
        ISwitchboardLineInternal* LineObject() override { return line_; }
        SwitchboardLineKind CallLineKind() override { return line_->CallLineKind(); }
        void PostCallStep(std::unique_ptr<CTask> step) override { line_->PostCallStep(std::move(step)); }
        CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>& PrivateEventSource() override
        {
            return line_->PrivateEventSource();
        }
        CLineCounterSlot& CounterSlot() override { return line_->CounterSlot(); }
        void RemoveCall(ISwitchboardCallInternal* call, IUnknown* guard, CCR_STATE state) override
        {
            line_->RemoveCall(call, guard, state);
        }
        void UpdateLineState() override { line_->UpdateLineState(); }
        void CallEnding(ISwitchboardCallInternal* c) override { line_->CallEnding(c); }
        void CallRinging(ISwitchboardCallInternal* c) override { line_->CallRinging(c); }
        void CallAccepted(ISwitchboardCallInternal* c) override { line_->CallAccepted(c); }
        void CallAnswer(ISwitchboardCallInternal* c) override { line_->CallAnswer(c); }
        void CallHold(ISwitchboardCallInternal* c) override { line_->CallHold(c); }
        void CallUnhold(ISwitchboardCallInternal* c) override { line_->CallUnhold(c); }
        void CallRingback(ISwitchboardCallInternal* c) override { line_->CallRingback(c); }
        void CallConnected(ISwitchboardCallInternal* c) override { line_->CallConnected(c); }
        void CallRemoteHold(ISwitchboardCallInternal* c) override { line_->CallRemoteHold(c); }
        void CallRemoteUnhold(ISwitchboardCallInternal* c) override { line_->CallRemoteUnhold(c); }
        void CallPeerDisconnected(ISwitchboardCallInternal* c, std::int32_t r) override
        {
            line_->CallPeerDisconnected(c, r);
        }
        void ConnectedIdChanging(ISwitchboardCallInternal* c) override { line_->ConnectedIdChanging(c); }
        bool CanAnswer(ISwitchboardCallInternal* c) override { return line_->CanAnswer(c); }
        bool CanHold(ISwitchboardCallInternal* c) override { return line_->CanHold(c); }
        bool CanUnhold(ISwitchboardCallInternal* c) override { return line_->CanUnhold(c); }
        ComPtr<IResourceProvider> CallResourceProvider() override { return line_->CallResourceProvider(); }
        HRESULT TranslateForCall(const Bstr& destination, std::int32_t flags, Bstr* address, ComPtr<IUnknown>* lock,
                                 ComPtr<ISwitchboardLineInternal>* line) override
        {
            return line_->TranslateForCall(destination, flags, address, lock, line);
        }

    private:
        CLineBase* line_;
        ComPtr<ISwitchboardPrivateLine> held_;
    };
    return std::make_unique<CParent>(line);
}

} // namespace KELvo
