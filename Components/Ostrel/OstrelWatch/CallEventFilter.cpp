#include "Components/Ostrel/OstrelWatch/CallEventFilter.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace KELvo::Ostrel {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace T = Platform::Telephony;

namespace {

using CallRef = ComPtr<T::ITCallInfo>;

bool SameObject(Platform::IUnknown* a, Platform::IUnknown* b)
{
    ComPtr<Platform::IUnknown> ka, kb;
    if (a) a->QueryInterface(Platform::IID_IUnknown, ka.PutVoid());
    if (b) b->QueryInterface(Platform::IID_IUnknown, kb.PutVoid());
    return ka.Get() == kb.Get();
}

ComPtr<ISwitchboardCall> SwitchboardCallOf(T::ITCallInfo* call)
{
    ComPtr<Msp::ISwitchboardCallAccess> access;
    if (!call || call->QueryInterface(Platform::IidOf<Msp::ISwitchboardCallAccess>(), access.PutVoid()) < 0 || !access)
        return nullptr;
    ComPtr<ISwitchboardCall> out;
    if (access->get_SwitchboardCall(out.Put()) < 0) return nullptr;
    return out;
}

class CRecorderFilter final : public Platform::ComObject<CRecorderFilter, ITAPIEventNotificationFilter> {
public:
    static constexpr bool aggregatable = false;

    HRESULT Initialize(ITAPIContext* context, IEventObject* stop) override
    {
        return Platform::ComBoundary([&] {
            if (!context) ThrowComError(Platform::E_INVALIDARG);
            CallRef call;
            CheckComResult(context->get_Call(call.Put()));
            std::lock_guard guard(lock_);
            call_ = std::move(call);
            context_ = ComPtr<ITAPIContext>(context);
            FindOwner();
            stop_ = ComPtr<IEventObject>(stop);
            return Platform::S_OK;
        });
    }
    HRESULT OnTAPIEvent(T::TAPI_EVENT type, Platform::IDispatch*, TAPI_SESSION_COMMAND* command) override
    {
        if (command) *command = TSC_IGNORE;
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            if (!call_) return Platform::S_FALSE;
            if (!owner_) FindOwner();
            if (!owner_) return Platform::S_OK;
            if (type != T::TE_CALLSTATE && type != T::TE_CALLHUB) return Platform::S_OK;
            Examine();
            return Platform::S_OK;
        });
    }
    HRESULT Shutdown() override
    {
        std::lock_guard guard(lock_);
        ++generation_;
        call_ = nullptr;
        owner_ = nullptr;
        stop_ = nullptr;
        KillModuleTimer(timer_);
        timer_ = 0;
        return Platform::S_OK;
    }

    void Deferred(std::uint32_t generation)
    {
        std::lock_guard guard(lock_);
        if (generation != generation_) return;
        timer_ = 0;
        if (stop_) stop_->Fire();
    }

private:
    std::vector<CallRef> Related()
    {
        ComPtr<T::IEnumCall> calls;
        CheckComResult(context_->EnumerateCalls(call_.Get(), calls.Put(), nullptr));
        std::vector<CallRef> out;
        if (!calls) return out;
        calls->Reset();
        for (;;) {
            CallRef next;
            Platform::ULONG fetched = 0;
            if (calls->Next(1, next.Put(), &fetched) != Platform::S_OK || fetched != 1) break;
            if (next) out.push_back(std::move(next));
        }
        return out;
    }
    // The related call that keeps the session's call to end it on idle.
    void FindOwner()
    {
        ComPtr<ISwitchboardCall> mine = SwitchboardCallOf(call_.Get());
        if (!mine) return;
        for (const CallRef& other : Related()) {
            ComPtr<ISwitchboardCall> theirs = SwitchboardCallOf(other.Get());
            ComPtr<ISwitchboardCall> kept;
            if (!theirs || theirs->_GetCallToDisconnectOnIdle(Bstr(kRecorderOwnerKey), kept.Put()) < 0 || !kept)
                continue;
            if (SameObject(kept.Get(), mine.Get())) {
                owner_ = other;
                return;
            }
        }
    }
    void Examine()
    {
        bool others = false;
        for (const CallRef& other : Related()) {
            T::CALL_STATE state = T::CS_IDLE;
            CheckComResult(other->get_CallState(&state));
            if (state != T::CS_DISCONNECTED && !SameObject(other.Get(), call_.Get()) &&
                !SameObject(other.Get(), owner_.Get())) {
                others = true;
                break;
            }
        }
        if (!others && othersPresent_) {
            Schedule(++generation_);
        } else if (others && !othersPresent_) {
            ++generation_;
        }
        othersPresent_ = others;
    }
    void Schedule(std::uint32_t generation)
    {
        KillModuleTimer(timer_);
        timer_ = 0;
        struct CDeferred final : CTask {
            ComPtr<CRecorderFilter> filter;
            std::uint32_t generation = 0;
            void Run() override { filter->Deferred(generation); }
        };
        auto work = std::make_unique<CDeferred>();
        work->filter = ComPtr<CRecorderFilter>(this);
        work->generation = generation;
        timer_ = SetModuleTimer(kRecorderAloneDelayMs, std::move(work), true);
    }

    std::recursive_mutex lock_;
    bool othersPresent_ = true;
    ComPtr<ITAPIContext> context_;
    CallRef call_, owner_;
    ComPtr<IEventObject> stop_;
    std::uint32_t generation_ = 0;
    std::uint32_t timer_ = 0;
    CModuleLock moduleLock_;
};

class CRecorderFilterPool final
    : public Platform::ComObject<CRecorderFilterPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, IActiveObject,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT Load(IConfigObjectReader*, std::int32_t* flags) override
    {
        if (flags) *flags = 1;
        return Platform::S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }
    HRESULT Get(Platform::IUnknown** out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = nullptr;
        try {
            *out = static_cast<ITAPIEventNotificationFilter*>(CRecorderFilter::Make().Detach());
            return Platform::S_OK;
        } catch (const std::bad_alloc&) {
            return Platform::E_OUTOFMEMORY;
        }
    }
    HRESULT Get2(Platform::REFIID iid, void** out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = nullptr;
        ComPtr<Platform::IUnknown> filter;
        if (const HRESULT hr = Get(filter.Put()); hr < 0) return hr;
        return filter->QueryInterface(iid, out);
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IWorkingObjectPool::iid || riid == IActiveObject::iid || riid == Platform::IID_IDispatch
                   ? Platform::S_OK
                   : Platform::S_FALSE;
    }

private:
    CModuleLock moduleLock_;
};

} // namespace

HRESULT CreateCallEventFilter(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    try {
        return CRecorderFilterPool::Make()->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo::Ostrel
