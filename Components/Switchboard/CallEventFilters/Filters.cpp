// Every evaluation, timer callback and shutdown of a filter runs under the filter's lock.
// A timer carries the generation it was started with and acts only while that is still
// the filter's; cancelling a timer moves the generation on (and kills the timer).
#include "Components/Switchboard/CallEventFilters/Filters.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace T = Platform::Telephony;

namespace {

using CallRef = ComPtr<T::ITCallInfo>;

Platform::IUnknown* IdentityOf(Platform::IUnknown* object, ComPtr<Platform::IUnknown>& keep)
{
    keep = nullptr;
    if (object)
        object->QueryInterface(Platform::IID_IUnknown, keep.PutVoid());
    return keep.Get();
}

bool Same(Platform::IUnknown* a, Platform::IUnknown* b)
{
    ComPtr<Platform::IUnknown> ka, kb;
    return IdentityOf(a, ka) == IdentityOf(b, kb);
}

std::vector<CallRef> CallsWith(ITAPIEnumerator* context, T::ITCallInfo* call)
{
    ComPtr<T::IEnumCall> calls;
    CheckComResult(context->EnumerateCalls(call, calls.Put(), nullptr));
    std::vector<CallRef> out;
    for (;;) {
        CallRef next;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, next.Put(), &fetched) != Platform::S_OK || fetched != 1)
            break;
        if (next)
            out.push_back(std::move(next));
    }
    return out;
}

T::CALL_STATE StateOf(T::ITCallInfo* call)
{
    T::CALL_STATE state = T::CS_IDLE;
    CheckComResult(call->get_CallState(&state));
    return state;
}

// Whether the call's line is a virtual one; none when the call has no virtual PBX line.
std::optional<bool> IsVirtualLine(T::ITCallInfo* call)
{
    ComPtr<T::ITAddress> address;
    if (Platform::FAILED(call->get_Address(address.Put())) || !address)
        return std::nullopt;
    ComPtr<Msp::ISwitchboardLineAccess> access;
    if (Platform::FAILED(address->QueryInterface(Platform::IidOf<Msp::ISwitchboardLineAccess>(), access.PutVoid())) ||
        !access)
        return std::nullopt;
    ComPtr<ISwitchboardLine> line;
    if (Platform::FAILED(access->get_SwitchboardLine(line.Put())) || !line)
        return std::nullopt;
    SwitchboardLineKind kind = SwitchboardLineKind_Internal;
    CheckComResult(line->get_Kind(&kind));
    return kind == SwitchboardLineKind_Virtual;
}

ComPtr<ISwitchboardCall> SwitchboardCallOf(T::ITCallInfo* call)
{
    ComPtr<Msp::ISwitchboardCallAccess> access;
    if (Platform::FAILED(call->QueryInterface(Platform::IidOf<Msp::ISwitchboardCallAccess>(), access.PutVoid())) || !access)
        return nullptr;
    ComPtr<ISwitchboardCall> out;
    if (Platform::FAILED(access->get_SwitchboardCall(out.Put())))
        return nullptr;
    return out;
}

// What every filter keeps of its session, its lock and its one timer.
class CFilterCore {
public:
    std::recursive_mutex lock;
    CallRef call;
    ComPtr<ITAPIEnumerator> context;
    ComPtr<IEventObject> stop;
    std::uint32_t generation = 0;
    std::uint32_t timer = 0;

    // Keeps the session's call, its context and stop event; raises what Call fails with.
    void Keep(ITAPIContext* session, IEventObject* stopEvent)
    {
        if (!session)
            ThrowAssertionFailed(Platform::E_INVALIDARG, "_pContext");
        CallRef current;
        CheckComResult(session->get_Call(current.Put()));
        std::lock_guard g(lock);
        call = std::move(current);
        context = ComPtr<ITAPIEnumerator>(static_cast<ITAPIEnumerator*>(session));
        stop = ComPtr<IEventObject>(stopEvent);
    }
    // Under lock: the timer no longer acts.
    void CancelTimer()
    {
        ++generation;
        KillModuleTimer(timer);
        timer = 0;
    }
    // Under lock: a new timer (the previous one cancelled) that runs the action under the
    // lock if the generation is still its own. The keeper holds the filter meanwhile.
    void StartTimer(std::uint32_t ms, Platform::IUnknown* keeper, std::function<void()> action)
    {
        CancelTimer();
        struct CTimerWork final : CTask {
            CFilterCore* core;
            ComPtr<Platform::IUnknown> keeper;
            std::uint32_t generation;
            std::function<void()> action;
            void Run() override
            {
                std::lock_guard g(core->lock);
                if (core->generation != generation)
                    return;
                core->timer = 0;
                action();
            }
        };
        auto work = std::make_unique<CTimerWork>();
        work->core = this;
        work->keeper = ComPtr<Platform::IUnknown>(keeper);
        work->generation = generation;
        work->action = std::move(action);
        timer = SetModuleTimer(ms, std::move(work), false);
    }
    // Under lock: the stop event fired; its failure is nobody's business.
    void FireStop()
    {
        if (stop)
            stop->Fire();
    }
    void Drop()
    {
        std::lock_guard g(lock);
        CancelTimer();
        call = nullptr;
        context = nullptr;
        stop = nullptr;
    }
};

// The common frame of a filter: its command preset, a filter without a call answering
// S_FALSE, and its errors returned with error information.
template <class Self>
class CFilter : public Platform::ComObject<Self, ITAPIEventNotificationFilter> {
public:
    static constexpr bool aggregatable = false;

    HRESULT Initialize(ITAPIContext* context, IEventObject* stop) override
    {
        return Platform::ComBoundary([&] {
            core_.Keep(context, stop);
            std::lock_guard g(core_.lock);
            static_cast<Self*>(this)->Started();
            return Platform::S_OK;
        });
    }
    HRESULT OnTAPIEvent(T::TAPI_EVENT type, Platform::IDispatch*, TAPI_SESSION_COMMAND* command) override
    {
        if (!command)
            return Platform::E_POINTER;
        *command = TSC_IGNORE;
        return Platform::ComBoundary([&] {
            std::lock_guard g(core_.lock);
            if (!core_.call)
                return Platform::S_FALSE;
            return static_cast<Self*>(this)->Evaluate(type, *command);
        });
    }
    HRESULT Shutdown() override
    {
        static_cast<Self*>(this)->Stopping();
        core_.Drop();
        return Platform::S_OK;
    }

protected:
    void Started() {}
    void Stopping() {}
    Platform::IUnknown* Keeper() { return static_cast<ITAPIEventNotificationFilter*>(this); }

    CFilterCore core_;
    CModuleLock moduleLock_;
};

// ---- Held ----

class CHeldFilter final : public CFilter<CHeldFilter> {
public:
    explicit CHeldFilter(std::int32_t timeoutMs) : timeoutMs_(timeoutMs) {}

    void Started() { suspended_ = false; }
    HRESULT Evaluate(T::TAPI_EVENT, TAPI_SESSION_COMMAND& command)
    {
        bool othersHeld = true;
        for (const auto& other : CallsWith(core_.context.Get(), core_.call.Get())) {
            if (Same(other.Get(), core_.call.Get()))
                continue;
            const T::CALL_STATE state = StateOf(other.Get());
            if (state != T::CS_IDLE && state != T::CS_DISCONNECTED && state != T::CS_HOLD) {
                othersHeld = false;
                break;
            }
        }
        if (othersHeld && !suspended_) {
            command = TSC_SUSPEND;
            if (timeoutMs_ == 0) {
                command = TSC_STOP;
            } else if (timeoutMs_ > 0) {
                core_.StartTimer(static_cast<std::uint32_t>(timeoutMs_), Keeper(), [this] { core_.FireStop(); });
            }
        } else if (!othersHeld && suspended_) {
            command = TSC_RESUME;
            if (timeoutMs_ != -1)
                core_.CancelTimer();
        }
        suspended_ = othersHeld;
        return Platform::S_OK;
    }

private:
    std::int32_t timeoutMs_;
    bool suspended_ = false;
};

// ---- Dummy ----

class CDummyFilter final : public CFilter<CDummyFilter> {
public:
    HRESULT Evaluate(T::TAPI_EVENT, TAPI_SESSION_COMMAND&) { return Platform::S_OK; }
};

// ---- RAFilter ----

class CRAFilter final : public CFilter<CRAFilter> {
public:
    void Started()
    {
        holding_ = false;
        FindOwner();
    }
    void Stopping()
    {
        std::lock_guard g(core_.lock);
        owner_ = nullptr;
    }
    HRESULT Evaluate(T::TAPI_EVENT type, TAPI_SESSION_COMMAND& command)
    {
        if (!owner_)
            FindOwner();
        if (!owner_ || (type != T::TE_CALLSTATE && type != T::TE_CALLHUB))
            return Platform::S_OK;
        bool thirdParty = false;
        int activeUsers = 0;
        for (const auto& other : CallsWith(core_.context.Get(), core_.call.Get())) {
            const T::CALL_STATE state = StateOf(other.Get());
            if (state == T::CS_DISCONNECTED)
                continue;
            if (!Same(other.Get(), core_.call.Get()) && !Same(other.Get(), owner_.Get()))
                thirdParty = true;
            if (state != T::CS_HOLD && IsVirtualLine(other.Get()) == false)
                ++activeUsers;
        }
        if (!thirdParty) {
            command = TSC_STOP;
            if (holding_)
                core_.CancelTimer();
        } else if (activeUsers <= 1) {
            if (!holding_) {
                core_.StartTimer(kHoldDelayMs, Keeper(), [this] { Hold(true); });
            }
            holding_ = true;
        } else {
            if (holding_) {
                core_.CancelTimer();
                Hold(false);
            }
            holding_ = false;
        }
        return Platform::S_OK;
    }

private:
    static constexpr std::uint32_t kHoldDelayMs = 2000;

    // Under the lock: the call that scheduled the session's call to go with it on idle
    // under the assistant's key.
    void FindOwner()
    {
        ComPtr<ISwitchboardCall> mine = SwitchboardCallOf(core_.call.Get());
        if (!mine)
            return;
        for (const auto& other : CallsWith(core_.context.Get(), core_.call.Get())) {
            ComPtr<ISwitchboardCall> theirs = SwitchboardCallOf(other.Get());
            if (!theirs)
                continue;
            ComPtr<ISwitchboardCall> scheduled;
            if (Platform::FAILED(theirs->_GetCallToDisconnectOnIdle(Bstr(kRecordingAssistantKey), scheduled.Put())))
                continue;
            if (scheduled && Same(scheduled.Get(), mine.Get())) {
                owner_ = other;
                return;
            }
        }
    }
    void Hold(bool on)
    {
        ComPtr<T::ITBasicCallControl> control;
        if (core_.call &&
            Platform::SUCCEEDED(core_.call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid())) &&
            control)
            (void)control->Hold(on ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
    }

    CallRef owner_;
    bool holding_ = false;
};

// ---- Disconnect ----

class CDisconnectFilter final : public CFilter<CDisconnectFilter> {
public:
    CDisconnectFilter(std::int32_t timeoutMs, bool reportHeld) : timeoutMs_(timeoutMs), reportHeld_(reportHeld) {}

    void Started() { lastNobodyConnected_ = false; }
    HRESULT Evaluate(T::TAPI_EVENT type, TAPI_SESSION_COMMAND& command)
    {
        if (type != T::TE_CALLSTATE && type != T::TE_CALLHUB)
            return Platform::S_FALSE;
        bool nobodyConnected = true;
        bool noUsers = true;
        for (const auto& other : CallsWith(core_.context.Get(), core_.call.Get())) {
            if (Same(other.Get(), core_.call.Get()))
                continue;
            const T::CALL_STATE state = StateOf(other.Get());
            if (state == T::CS_DISCONNECTED)
                continue;
            if (state == T::CS_CONNECTED)
                nobodyConnected = false;
            if (IsVirtualLine(other.Get()) == false) {
                noUsers = false;
                break;
            }
        }
        if (noUsers && !armed_) {
            if (timeoutMs_ == 0)
                command = TSC_STOP;
            else
                core_.StartTimer(static_cast<std::uint32_t>(timeoutMs_), Keeper(), [this] { core_.FireStop(); });
        } else if (!noUsers && armed_) {
            core_.CancelTimer();
        }
        armed_ = noUsers;
        if (reportHeld_ && command == TSC_IGNORE && nobodyConnected != lastNobodyConnected_) {
            command = nobodyConnected ? TSC_SUSPEND : TSC_RESUME;
            lastNobodyConnected_ = nobodyConnected;
        }
        return Platform::S_OK;
    }

private:
    std::int32_t timeoutMs_;
    bool reportHeld_;
    bool armed_ = false;
    bool lastNobodyConnected_ = false;
};

// ---- The pools ----

// What a pool read at Load.
struct FilterSettings {
    std::int32_t heldTimeoutMs = -1;
    std::int32_t disconnectTimeoutMs = 10000;
    bool reportHeld = true;
};

enum class FilterKind { Held, Dummy, RAFilter, Disconnect };

// A value the reader answered, or none when it is absent or empty.
std::optional<Variant> ReadOptional(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type)
{
    Variant value;
    CheckComResult(reader->GetPropertyValue(Bstr(name), type, 3, &value));
    if (value.IsEmpty())
        return std::nullopt;
    return value;
}

class CFilterPool final
    : public Platform::ComObject<CFilterPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, IActiveObject,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CFilterPool(FilterKind kind) : kind_(kind) {}

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        return Platform::ComBoundary([&] {
            if (!reader)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pReader");
            FilterSettings read;
            if (kind_ == FilterKind::Held) {
                if (auto timeout = ReadOptional(reader, u"Timeout", Platform::VT_I4)) {
                    const std::int32_t seconds = timeout->I4();
                    read.heldTimeoutMs = seconds == -1 ? -1 : seconds * 1000;
                }
            } else if (kind_ == FilterKind::Disconnect) {
                if (auto timeout = ReadOptional(reader, u"Timeout", Platform::VT_I4))
                    read.disconnectTimeoutMs = timeout->I4() * 1000;
                if (auto ignore = ReadOptional(reader, u"IgnoreHeld", Platform::VT_BOOL))
                    read.reportHeld = ignore->Bool() == Platform::VARIANT_FALSE;
            }
            {
                std::lock_guard g(lock_);
                settings_ = read;
            }
            if (flags)
                *flags = 1;
            return Platform::S_OK;
        });
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT Get(Platform::IUnknown** out) override
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = nullptr;
        try {
            FilterSettings s;
            {
                std::lock_guard g(lock_);
                s = settings_;
            }
            ComPtr<ITAPIEventNotificationFilter> filter;
            switch (kind_) {
            case FilterKind::Held: filter = CHeldFilter::Make(s.heldTimeoutMs); break;
            case FilterKind::Dummy: filter = CDummyFilter::Make(); break;
            case FilterKind::RAFilter: filter = CRAFilter::Make(); break;
            case FilterKind::Disconnect: filter = CDisconnectFilter::Make(s.disconnectTimeoutMs, s.reportHeld); break;
            }
            *out = filter.Detach();
            return Platform::S_OK;
        } catch (const std::bad_alloc&) {
            return Platform::E_OUTOFMEMORY;
        }
    }
    HRESULT Get2(Platform::REFIID iid, void** out) override
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = nullptr;
        ComPtr<Platform::IUnknown> filter;
        if (HRESULT hr = Get(filter.Put()); Platform::FAILED(hr))
            return hr;
        return filter->QueryInterface(iid, out);
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<IWorkingObjectPool>() || riid == Platform::IidOf<IActiveObject>() ||
                       riid == Platform::IID_IDispatch
                   ? Platform::S_OK
                   : Platform::S_FALSE;
    }

private:
    FilterKind kind_;
    std::mutex lock_;
    FilterSettings settings_;
    CModuleLock moduleLock_;
};

HRESULT CreatePool(FilterKind kind, Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer)
        return Platform::CLASS_E_NOAGGREGATION;
    try {
        return CFilterPool::Make(kind)->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace

HRESULT CreateHeldFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreatePool(FilterKind::Held, outer, riid, ppv);
}
HRESULT CreateDummyFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreatePool(FilterKind::Dummy, outer, riid, ppv);
}
HRESULT CreateRAFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreatePool(FilterKind::RAFilter, outer, riid, ppv);
}
HRESULT CreateDisconnectFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreatePool(FilterKind::Disconnect, outer, riid, ppv);
}

} // namespace KELvo
