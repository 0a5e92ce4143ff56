/*
 * Drives an internal phone line whose handset is a call leg held by a paired CStubLine. Load keeps
 * a counted reference to the stub, AttachEngine resolves it to the object, and Unload drops both
 * and tells the stub. The stub's hook signals become posted steps, while ringing, its end and the
 * loss of the last live call go the other way and start or drop the leg. The pairing fields are
 * shared under the line lock, and calls into the stub are made after it is released.
 */
#include "Components/Switchboard/Engine/ProxyLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Platform/Com/Variant.h"

#include <functional>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::int32_t kReadRequiredObject = 0;
constexpr std::uint32_t kDefaultTakeDownMs = 3000;

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr Platform::CategoryInfo kLines{Platform::MakeGuid("{6AE25670-07CA-4f5c-8A2D-4772BD349548}"),
                                        u"KELvo Switchboard Lines"};
constexpr const Platform::CategoryInfo* kLineCategories[] = {&kActiveObjects, &kLines};

// Lets a module timer run a closure; what the closure captured by ComPtr stays referenced as long
// as the task exists.
class CFunctionTask final : public CTask {
public:
    explicit CFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    return state;
}

} // namespace

// The other line of a pair: the configured reference, read as a required object.
ComPtr<IUnknown> ReadPairReference(IConfigObjectReader* reader, const char16_t* property)
{
    Variant value;
    CheckComResult(reader->GetPropertyValue(Bstr(property), Platform::VT_UNKNOWN, kReadRequiredObject, &value));
    if (value.Type() == Platform::VT_UNKNOWN) return ComPtr<IUnknown>(value.Unknown());
    if (value.Type() == Platform::VT_DISPATCH) return ComPtr<IUnknown>(value.Dispatch());
    return nullptr;
}

// The line object behind the reference, as the manager hands out the working object.
CLineBase* PairedLine(IUnknown* reference)
{
    if (!reference) return nullptr;
    ComPtr<IWorkingObjectPool> pool;
    CheckComResult(reference->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()));
    ComPtr<ISwitchboardLineInternal> line;
    CheckComResult(Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardLineInternal, line.PutVoid()));
    // The pointer carries no reference, since line releases its own on return: the caller must
    // keep the object alive through the reference it passed in. A working object of another class
    // gives null.
    return dynamic_cast<CLineBase*>(line.Get());
}

const Platform::CoClassInfo ClassInfo_SwitchboardProxyLine{CLSID_SwitchboardProxyLine, u"KELvo.Switchboard.Line.Proxy.1",
                                                           u"KELvo.Switchboard.Line.Proxy", u"Proxy Line",
                                                           kLineCategories, 2};

CProxyLine::CProxyLine() : CPhoneLine(ClassInfo_SwitchboardProxyLine) {}

HRESULT CProxyLine::get_Kind(SwitchboardLineKind* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SwitchboardLineKind_Internal;
    return Platform::S_OK;
}

void CProxyLine::FillCapabilities(SwitchboardLineCapabilities& caps)
{
    caps.lMaxNumActiveCalls = 1;
    caps.lMaxNumOnHoldCalls = -1;
    caps.lMaxNumOnHoldPendingCalls = -1;
    caps.lMaxNumConference = 8;
    caps.AnswerMode = SwitchboardAnswerMode_Hold;
    caps.lRingPatterns = RingPatternCount();
    caps.bHasPhone = Platform::VARIANT_FALSE;
}

// ---- Configuration and pairing ----

HRESULT CProxyLine::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (HRESULT hr = CPhoneLine::Load(pReader, plRegisterFlags); Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] {
        ComPtr<IUnknown> stub = ReadPairReference(pReader, u"Stub");
        std::lock_guard lock(LineLock());
        stubRef_ = std::move(stub);
    });
}

HRESULT CProxyLine::Unload()
{
    HRESULT hr = CPhoneLine::Unload();
    // Declared outside the locked block so that the reference is not released under the lock, and
    // so that paired stays valid through Unpair.
    ComPtr<IUnknown> stub;
    CStubLine* paired;
    {
        std::lock_guard lock(LineLock());
        paired = std::exchange(stub_, nullptr);
        stub = std::move(stubRef_);
    }
    if (paired) paired->Unpair();
    return hr;
}

HRESULT CProxyLine::AttachEngine(CVirtualPBX* engine)
{
    HRESULT hr = CPhoneLine::AttachEngine(engine);
    if (Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] {
        ComPtr<IUnknown> reference;
        {
            std::lock_guard lock(LineLock());
            reference = stubRef_;
        }
        auto* stub = dynamic_cast<CStubLine*>(PairedLine(reference.Get()));
        // A null reference passes with stub null and leaves the line unpaired; a reference to some
        // other kind of line fails the attach.
        if (reference && !stub) ThrowComError(Platform::E_NOINTERFACE);
        std::lock_guard lock(LineLock());
        stub_ = stub;
    });
}

void CProxyLine::Unpair()
{
    std::lock_guard lock(LineLock());
    // stubRef_ stays, so a later AttachEngine can resolve the stub again.
    stub_ = nullptr;
}

ComPtr<CStubLine> CProxyLine::Stub()
{
    std::lock_guard lock(LineLock());
    // Counted while the lock is held, so the caller can go on using the stub after Unpair or
    // Unload has cleared stub_.
    return ComPtr<CStubLine>(stub_);
}

// ---- The stub line's signals ----

void CProxyLine::SignalOffHook()
{
    PostStep([this] {
        // Tested when the step runs, not when the signal came, so steps run before it count; a
        // second off-hook finds the line busy and does nothing.
        if (!IsBusyNow()) OffHook(ModulePerformanceCounter());
    });
}

void CProxyLine::SignalOnHook()
{
    PostStep([this] {
        if (IsBusyNow()) {
            OnHook();
            return;
        }
        // A call placed from the terminal that never got further.
        if (ComPtr<ISwitchboardCallInternal> current = CurrentCall())
            if (StateOf(current.Get()) == CCR_STATE_UNKNOWN) current->Disconnect(CCR_DISCONNECT_NORMAL);
    });
}

// ---- Ringing ----

void CProxyLine::DisconnectEveryCall(CCR_DISCONNECT reason)
{
    ComPtr<IEnumSwitchboardCall> calls;
    if (Platform::FAILED(EnumerateCalls(calls.Put())) || !calls) return;
    for (;;) {
        ISwitchboardCall* call = nullptr;
        std::uint32_t fetched = 0;
        if (calls->Next(1, &call, &fetched) != Platform::S_OK || fetched == 0) break;
        // Attach takes over the reference Next handed out, and the temporary releases it after
        // Disconnect.
        ComPtr<ISwitchboardCall>::Attach(call)->Disconnect(reason);
    }
}

void CProxyLine::StartRinging(std::int32_t pattern, const Bstr& id, const Bstr& name, ISwitchboardCallInternal* call)
{
    try {
        // The terminal is called first: if that throws a ComError, the base class does not start
        // ringing and the catch ends the calls. Without a stub only the base class rings.
        if (ComPtr<CStubLine> stub = Stub()) stub->CallTerminal(id, name, call);
        CPhoneLine::StartRinging(pattern, id, name, call);
    } catch (const ComError&) {
        // Nobody can answer: the callers hear busy.
        DisconnectEveryCall(CCR_DISCONNECT_BUSY);
    }
}

void CProxyLine::StopRinging(bool answered)
{
    // An answered leg is kept, as it is now the handset that carries the conversation.
    if (!answered)
        if (ComPtr<CStubLine> stub = Stub()) stub->DisconnectLeg(CCR_DISCONNECT_CANCELLED);
    CPhoneLine::StopRinging(answered);
}

void CProxyLine::NoLiveCallLeft()
{
    CPhoneLine::NoLiveCallLeft();
    if (Hook() != HookState::OffHook) return;
    if (ComPtr<CStubLine> stub = Stub()) stub->DisconnectLeg(CCR_DISCONNECT_NORMAL);
}

// The far end hung up: after a while the pair is taken down, unless the user has gone on
// with another call meanwhile.
void CProxyLine::CurrentCallEndedByPeer(ISwitchboardCallInternal* call)
{
    const std::uint32_t delay = ReadEngineSetting("DisconnectProxyStubTimeout", kDefaultTakeDownMs);
    // Zero switches the delayed take-down off; the default gives 3000 ms.
    if (delay == 0) return;
    ComPtr<CStubLine> stub = Stub();
    // The leg is fixed now, so a leg set up during the delay is not the one TakeDown drops.
    ComPtr<ISwitchboardCallInternal> stubCall = stub ? stub->StubCall() : nullptr;
    ComPtr<ISwitchboardCallInternal> ended(call);
    // Keeps the line alive until the timer task has run.
    ComPtr<IUnknown> self(static_cast<ISwitchboardPrivateLine*>(this));
    SetModuleTimer(delay, std::make_unique<CFunctionTask>([this, self, ended, stubCall] {
                       PostStep([this, ended, stubCall] { TakeDown(ended, stubCall); });
                   }),
                   true);
}

void CProxyLine::TakeDown(ComPtr<ISwitchboardCallInternal> call, ComPtr<ISwitchboardCallInternal> stubCall)
{
    bool dropLeg;
    {
        std::lock_guard lock(LineLock());
        // Example: with a 3000 ms delay, a second call taken after 1000 ms is still live when this
        // runs, so the count is 1, the leg stays and just the ended call is disconnected.
        dropLeg = stubCall && CountLiveCalls(call.Get()) == 0 && StateOf(stubCall.Get()) == CCR_STATE_CONNECTED;
    }
    // The calls are told outside the line lock: they come back to their lines.
    if (dropLeg) stubCall->Disconnect(CCR_DISCONNECT_NORMAL);
    call->Disconnect(CCR_DISCONNECT_NORMAL);
}

HRESULT CreateProxyLine(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreateLineObject<CProxyLine>(outer, riid, ppv);
}

} // namespace KELvo
