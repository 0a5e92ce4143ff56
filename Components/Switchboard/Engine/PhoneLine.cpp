/*
 * Drives one telephone line as a state machine over its handset: on the hook, ringing or off the
 * hook. Hook events, flashes, ring timeouts and outgoing offers arrive as steps queued by
 * PostStep, while call objects report through the methods whose names begin with Call. They share
 * the hook state, the current call, the two assistant calls and the pending offer under the line
 * lock, which is released before a call is placed, held or disconnected. A call gets the handset
 * through MakeCurrent, which needs it off the hook, and loses it on hold, at its end or at
 * hang-up.
 */
#include "Components/Switchboard/Engine/PhoneLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Variant.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::uint16_t kCategoryGeneral = 1;
constexpr std::uint16_t kCategoryConfiguration = 2;
constexpr std::int32_t kReadScalar = 1;
// How long after an answer the line checks that the handset is not left with listeners only: five
// seconds.
constexpr std::uint32_t kSpyCheckMs = 5000;
// The caller name the handset shows while it rings for a call placed with the handset down.
constexpr const char16_t* kOutgoingName = u"Outgoing";

// Turns a closure into the task form that the timers and the call queue take. References the
// closure captured are released when the task is destroyed, whether or not it ran.
class CFunctionTask final : public CTask {
public:
    explicit CFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

CCR_STATE StateOf(ISwitchboardCall* call)
{
    // Stays unknown for a null call, and when get_State fails without writing a state.
    CCR_STATE state = CCR_STATE_UNKNOWN;
    if (call) call->get_State(&state);
    return state;
}

bool IsLive(ISwitchboardCall* call) { return !InStateGroup(StateOf(call), kGroupDisconnected | kGroupIdle); }

// The calls a line or a hub lists, in its order (none when it cannot list them).
template <class Owner>
std::vector<ComPtr<ISwitchboardCall>> CallsOf(Owner* owner)
{
    std::vector<ComPtr<ISwitchboardCall>> calls;
    ComPtr<IEnumSwitchboardCall> members;
    if (!owner || Platform::FAILED(owner->EnumerateCalls(members.Put())) || !members) return calls;
    for (;;) {
        ISwitchboardCall* next = nullptr;
        std::uint32_t fetched = 0;
        if (members->Next(1, &next, &fetched) != Platform::S_OK || !fetched) break;
        // The vector takes a reference of its own, and the one that came with Next is then
        // released. The result is a snapshot, so a caller may disconnect calls while walking it.
        calls.emplace_back(next);
        next->Release();
    }
    return calls;
}

// Gives null for a null call or one without the internal interface, so the result has to be tested
// wherever that can happen.
ComPtr<ISwitchboardCallInternal> Internal(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallInternal> internal;
    if (call) call->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid());
    return internal;
}

// Two interface pointers to one object can differ in value, so objects are compared by identity.
// Two nulls count as the same and a null never equals an object; callers that compare a cleared
// field with a real call rely on that.
bool Same(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    return Platform::IsSameObject(a, b);
}

std::string Hex(HRESULT hr)
{
    // Ten characters and the terminator fit: E_UNEXPECTED gives 0x8000ffff.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

Variant ReadProperty(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type)
{
    Variant value;
    CheckComResult(reader->GetPropertyValue(Bstr(name), type, kReadScalar, &value));
    return value;
}

Bstr ReadText(IConfigObjectReader* reader, const char16_t* name)
{
    Variant v = ReadProperty(reader, name, Platform::VT_BSTR);
    // A value of another type reads as a null string, which the caller then treats as an empty
    // setting.
    return v.Type() == Platform::VT_BSTR ? v.Str() : Bstr();
}

} // namespace

CPhoneLine::CPhoneLine(const Platform::CoClassInfo& classInfo) : CLineBase(kPhoneLineOperations, classInfo) {}

// ---- Configuration ----

void CPhoneLine::SettingError(const char16_t* property)
{
    // Reports the bad property in the event log and then throws, so control does not come back to
    // the code that was reading the settings.
    const Bstr name = NameCopy();
    WriteEngineEvent(kCategoryConfiguration, MSG_SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM,
                     {name.Utf8(), Bstr(property).Utf8()});
    ThrowComErrorMessage(SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM, name, property);
}

// Fills the caller's record and throws on the first bad value. The callers pass a local record and
// copy it to the line only when it is complete, so a failed read leaves the settings in force
// untouched. Only the dial assistant's address is refused when empty; the other two addresses may
// be.
void CPhoneLine::ReadPhoneSettings(IConfigObjectReader* reader, PhoneLineSettings& out)
{
    out.dialAssistant = ReadText(reader, u"DialAssistantAddress");
    if (out.dialAssistant.Empty()) SettingError(u"DialAssistantAddress");
    out.flashAssistant = ReadText(reader, u"FlashAssistantAddress");
    out.callWaitingAssistant = ReadText(reader, u"CallWaitingAssistantAddress");
    Variant timeout;
    CheckComResult(Platform::ChangeType(timeout, ReadProperty(reader, u"RingingTimeout", Platform::VT_I4),
                                        Platform::VT_I4));
    // Configured in seconds and kept in milliseconds: 30 becomes 30000.
    out.ringingTimeoutMs = timeout.I4() * 1000;
}

HRESULT CPhoneLine::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    // The common part is loaded first. If it fails, its error goes straight back; only a failure
    // after it needs the clean-up in FailedLoad.
    if (HRESULT hr = CLineBase::Load(pReader, plRegisterFlags); Platform::FAILED(hr)) return hr;
    return FailedLoad(Platform::ComBoundary([&] {
        PhoneLineSettings settings;
        ReadPhoneSettings(pReader, settings);
        std::lock_guard lock(LineLock());
        settings_ = std::move(settings);
    }));
}

HRESULT CPhoneLine::FailedLoad(HRESULT hr)
{
    if (Platform::SUCCEEDED(hr)) return hr;
    // The common load holds the line for its manager until it stops; a load that fails
    // after it gets no unload, so the line stops here, keeping the error for the caller.
    ComPtr<Platform::IErrorInfo> info;
    // GetErrorInfo takes the error object off the thread. It is kept across Stop, whose own calls
    // could replace it, and put back for the caller to read.
    Platform::GetErrorInfo(0, info.Put());
    AbandonStart();
    Stop();
    Platform::SetErrorInfo(0, info.Get());
    return hr;
}

HRESULT CPhoneLine::BeforeReload(IConfigObjectReader* pReader)
{
    // A trial run: the settings are read and thrown away, so a bad value refuses the reload before
    // anything on the line has changed.
    HRESULT hr = Platform::ComBoundary([&] {
        PhoneLineSettings settings;
        ReadPhoneSettings(pReader, settings);
    });
    if (Platform::FAILED(hr)) return hr;
    return CLineBase::BeforeReload(pReader);
}

// The phone settings are read again and swapped in before the common part reloads. A value that
// cannot be read returns here with the old settings still in force and the common part untouched.
HRESULT CPhoneLine::Reload(IConfigObjectReader* pReader)
{
    HRESULT hr = Platform::ComBoundary([&] {
        PhoneLineSettings settings;
        ReadPhoneSettings(pReader, settings);
        std::lock_guard lock(LineLock());
        settings_ = std::move(settings);
    });
    if (Platform::FAILED(hr)) return hr;
    return CLineBase::Reload(pReader);
}

// Returns a copy, so a caller works on one consistent set even if a reload swaps the settings
// meanwhile.
PhoneLineSettings CPhoneLine::Settings()
{
    std::lock_guard lock(LineLock());
    return settings_;
}

void CPhoneLine::SetRingingPattern(std::int32_t pattern)
{
    std::lock_guard lock(LineLock());
    ringingPattern_ = pattern;
}

std::int32_t CPhoneLine::RingingPattern()
{
    std::lock_guard lock(LineLock());
    return ringingPattern_;
}

HRESULT CPhoneLine::AttachEngine(CVirtualPBX* engine)
{
    HRESULT hr = CLineBase::AttachEngine(engine);
    std::lock_guard lock(LineLock());
    // The timer is bound at the first real engine and stays bound: attaching null or attaching
    // again does not touch it. It has to be bound before StartRinging, as arming an unbound timer
    // raises an error.
    if (engine && !timerBound_) {
        noAnswer_.Bind(&engine->TimerQueue());
        timerBound_ = true;
    }
    return hr;
}

// ---- Owner ----

PhoneLineOwner CPhoneLine::Owner(std::int32_t flags)
{
    // Asks the locator for just the parts of the owner that the flags name. With no engine, no
    // locator, or any answer but S_OK, the record comes back with present false, and callers fall
    // back to the line's own settings.
    PhoneLineOwner owner;
    CVirtualPBX* engine = Engine();
    if (!engine) return owner;
    ComPtr<ILocationManager> locator = engine->LocationManager();
    if (!locator) return owner;
    LmUserInfo info;
    if (locator->_GetOwnerInfo(NameCopy(), flags, &info) != Platform::S_OK) return owner;
    owner.present = true;
    owner.userId = info.strUserId;
    owner.dialableAddress = info.strDialableAddress;
    owner.displayName = info.strDisplayName;
    owner.dialAssistant = info.strDialAssistant;
    owner.flashAssistant = info.strFlashAssistant;
    owner.callWaitingAssistant = info.strCallWaitingAssistant;
    return owner;
}

namespace {

// Reads one property of the user and converts it to the wanted type. A missing property manager or
// a failed read throws, so unlike Owner it does not treat trouble as a missing value.
Variant OwnerProperty(CVirtualPBX* engine, const Bstr& userId, const char16_t* name, Platform::VARTYPE type)
{
    ComPtr<IPropertyManager> properties = engine ? engine->PropertyManager() : nullptr;
    if (!properties) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IPropertyGroup> group;
    CheckComResult(properties->GetPropertyGroup(userId, group.Put()));
    Variant value;
    CheckComResult(group->GetPropertyValue(RM_READ, Bstr(u""), Bstr(name), &value));
    // A property never written reads as empty, which converts to 0 / false.
    Variant converted;
    CheckComResult(Platform::ChangeType(converted, value, type));
    return converted;
}

} // namespace

std::int32_t CPhoneLine::OwnerLongProperty(const Bstr& userId, const char16_t* name)
{
    return OwnerProperty(Engine(), userId, name, Platform::VT_I4).I4();
}

bool CPhoneLine::OwnerBoolProperty(const Bstr& userId, const char16_t* name)
{
    return OwnerProperty(Engine(), userId, name, Platform::VT_BOOL).Bool() != Platform::VARIANT_FALSE;
}

// The identity shown to other parties: the owner's address and name if the line has an owner,
// otherwise the line's own dialable address with its description as the name. Whatever cannot be
// read stays empty.
CallerIdentity CPhoneLine::CallerId()
{
    const PhoneLineOwner owner = Owner(LM_UI_DialableAddress | LM_UI_DisplayName);
    CallerIdentity id;
    if (owner.present) {
        id.number = owner.dialableAddress;
        id.name = owner.displayName;
        return id;
    }
    get_DialableAddress(&id.number);
    if (CVirtualPBX* engine = Engine())
        if (ComPtr<ILocationManager> locator = engine->LocationManager()) {
            LmLineInfo info;
            if (locator->_GetLineInfo(NameCopy(), LM_LI_Description, &info) == Platform::S_OK)
                id.name = info.strDescription;
        }
    return id;
}

// The owner's own assistant comes before the configured one. As loading refuses an empty
// configured address, there is normally something to dial.
Bstr CPhoneLine::DialAssistantAddress()
{
    const PhoneLineOwner owner = Owner(LM_UI_DialAssistant);
    if (owner.present && !owner.dialAssistant.Empty()) return owner.dialAssistant;
    return Settings().dialAssistant;
}

// The owner's value is in seconds and wins unless it is 0, which is also what a property never
// written gives. An owner's 20 yields 20000 ms; with 0 or no owner, the configured ringing timeout
// applies.
std::uint32_t CPhoneLine::NoAnswerTimeoutMs()
{
    const PhoneLineOwner owner = Owner(LM_UI_UserId);
    if (owner.present) {
        const std::int32_t seconds = OwnerLongProperty(owner.userId, u"NoAnswerTimeout");
        if (seconds != 0) return static_cast<std::uint32_t>(seconds) * 1000u;
    }
    return static_cast<std::uint32_t>(Settings().ringingTimeoutMs);
}

// ---- State ----

HookState CPhoneLine::Hook()
{
    std::lock_guard lock(LineLock());
    return hook_;
}

bool CPhoneLine::IsBusyNow()
{
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    get_IsBusy(&busy);
    return busy != Platform::VARIANT_FALSE;
}

ComPtr<ISwitchboardCallInternal> CPhoneLine::CurrentCall()
{
    std::lock_guard lock(LineLock());
    return current_;
}

void CPhoneLine::SetStationIdentity(ComPtr<IUnknown> identity)
{
    // Declared before the lock, so the old identity is released after the lock has gone; its
    // release may run foreign code.
    ComPtr<IUnknown> old;
    std::lock_guard lock(LineLock());
    old = std::exchange(stationIdentity_, std::move(identity));
}

// The one place that changes hook_, because two counters show how many lines are ringing and how
// many are off the hook. Leaving a state takes the line out of its counter and entering one adds
// it, so a direct write would leave them wrong. Setting the same state again changes nothing. The
// caller holds the line lock.
void CPhoneLine::SetHookLocked(HookState state)
{
    if (hook_ == state) return;
    if (hook_ == HookState::Ringing) DecrementCounter(EngineCounter::RingingPhoneLines);
    if (hook_ == HookState::OffHook) DecrementCounter(EngineCounter::OffHookPhoneLines);
    hook_ = state;
    if (state == HookState::Ringing) IncrementCounter(EngineCounter::RingingPhoneLines);
    if (state == HookState::OffHook) IncrementCounter(EngineCounter::OffHookPhoneLines);
}

void CPhoneLine::PostStep(std::function<void()> step)
{
    // The steps capture a bare this. The reference held here travels with the task and keeps the
    // line alive until the step has run or been dropped.
    ComPtr<IUnknown> self(static_cast<ISwitchboardPrivateLine*>(this));
    PostCallStep(std::make_unique<CFunctionTask>([self, step = std::move(step)] {
        (void)self;
        // An error inside a work item ends that work item; the line keeps what it reached.
        try {
            step();
        } catch (const ComError&) {
        }
    }));
}

// The time is taken by the caller and passed along, so the wait in the queue counts in the dial
// tone delay that DialToneStarted publishes.
void CPhoneLine::PostOffHook(std::int64_t offHookTime)
{
    PostStep([this, offHookTime] { OffHook(offHookTime); });
}

void CPhoneLine::PostOnHook()
{
    PostStep([this] { OnHook(); });
}

void CPhoneLine::PostFlash()
{
    PostStep([this] { Flash(); });
}

// ---- Ringing ----

void CPhoneLine::StartRinging(std::int32_t pattern, const Bstr& id, const Bstr& name, ISwitchboardCallInternal*)
{
    // Callers set the hook state to ringing before they come here; this part only rings the
    // handset and starts the no-answer time.
    WaitUntilStarted();
    RingHandset(pattern, id, name);
    SetRingMode(pattern);
    const std::uint32_t timeout = NoAnswerTimeoutMs();
    // The armed work holds the line and the line holds the timer, a cycle that ends when the timer
    // is cancelled or has expired. This is one more reason why whatever ends the ringing must go
    // through StopRinging.
    ComPtr<IUnknown> self(static_cast<ISwitchboardPrivateLine*>(this));
    noAnswer_.Arm(timeout, std::make_unique<CFunctionTask>([this, self] {
                      (void)self;
                      // The expiry comes from the timer queue, so it only posts. The real work
                      // runs as a step in order with the hook events, and NoAnswerExpired checks
                      // again whether the phone is still ringing.
                      PostStep([this] { NoAnswerExpired(); });
                  }));
}

// Silences the phone and cancels the no-answer timer, but leaves hook_ alone: the callers set the
// new state themselves, before or after. Stopping a phone that does not ring is allowed, as
// DetachHandset does.
void CPhoneLine::StopRinging(bool)
{
    WaitUntilStarted();
    SilenceHandset();
    SetRingMode(0);
    noAnswer_.Cancel();
}

void CPhoneLine::NoAnswerExpired()
{
    {
        std::lock_guard lock(LineLock());
        // The handset may have been lifted, or the ringing ended, after the expiry was posted;
        // cancelling the timer does not take back a posted step.
        if (hook_ != HookState::Ringing) return;
        SetHookLocked(HookState::OnHook);
        // An outgoing call that was waiting for the handset to be lifted is given up here, and the
        // loop below disconnects it with the rest.
        pending_ = nullptr;
    }
    StopRinging(false);
    // Every call the line lists is ended, also one that was put on hold while the phone rang for
    // another.
    for (auto& call : CallsOf(this)) call->Disconnect(CCR_DISCONNECT_NOANSWER);
}

// ---- Special calls ----

ComPtr<ISwitchboardCallInternal> CPhoneLine::PlaceSpecialCall(SpecialCall kind, ISwitchboardCall* related)
{
    // Picks the assistant's address and the event to report if the call fails, then places an
    // ordinary call. A failure other than overload is written to the event log with line, address,
    // code and text, and is then thrown. The result may be null if the call has no internal
    // interface.
    Bstr address;
    std::uint32_t report = MSG_SWITCHBOARD_SPECIAL_CALL_ON_OFFHOOK_FAILED;
    switch (kind) {
    case SpecialCall::DialAssistant: address = DialAssistantAddress(); break;
    case SpecialCall::FlashAssistant: {
        report = MSG_SWITCHBOARD_SPECIAL_CALL_ON_FLASH_FAILED;
        const PhoneLineOwner owner = Owner(LM_UI_FlashAssistant);
        address = owner.present && !owner.flashAssistant.Empty() ? owner.flashAssistant : Settings().flashAssistant;
        break;
    }
    case SpecialCall::CallWaitingAssistant: {
        report = MSG_SWITCHBOARD_SPECIAL_CALL_ON_WAITING_FAILED;
        address = Owner(LM_UI_UserId | LM_UI_CallWaitingAssistant).callWaitingAssistant;
        break;
    }
    }
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    params.pRelatedCall = related;
    ComPtr<ISwitchboardCall> call;
    // An empty address must not reach PlaceCall, which answers one by coming back here for the
    // dial assistant: the two would call each other without end. The dial assistant is called
    // without parameters, so its related call is not passed on.
    HRESULT hr = address.Empty() ? static_cast<HRESULT>(SWITCHBOARD_E_INVALID_ADDRESS)
                                 : PlaceCall(address, kind == SpecialCall::DialAssistant ? nullptr : &params, call.Put());
    // Overload is passed on without an event; otherwise each handset lifted while calls are
    // refused would add one to the log.
    if (hr == static_cast<HRESULT>(SWITCHBOARD_E_OVERLOADING_DETECTED)) ThrowComErrorInfo(hr);
    if (Platform::FAILED(hr)) {
        Bstr description;
        ComPtr<Platform::IErrorInfo> info;
        // Reading the error object removes it from the thread, so the description is kept for both
        // the event and the error thrown below.
        if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) info->GetDescription(&description);
        WriteEngineEvent(kCategoryGeneral, report,
                         {NameCopy().Utf8(), address.Utf8(), Hex(hr), description.IsNull() ? "" : description.Utf8()});
        ThrowComErrorDescription(hr, description);
    }
    return Internal(call.Get());
}

// ---- Making a call current ----

void CPhoneLine::MakeCurrent(ISwitchboardCallInternal* call)
{
    ComPtr<ISwitchboardCallInternal> other, waiting;
    {
        std::lock_guard lock(LineLock());
        if (hook_ != HookState::OffHook) ThrowComError(Platform::E_UNEXPECTED);
        other = current_;
        waiting = waitingAssistantCall_;
    }
    // The waiting assistant has done its duty once another call takes the handset, so it is
    // disconnected. An established call is held instead, to be taken back later, and one in
    // progress cannot be held, so the newcomer is refused.
    if (other && !Same(other.Get(), call)) {
        if (Same(other.Get(), waiting.Get()))
            other->Disconnect(CCR_DISCONNECT_NORMAL);
        else if (InStateGroup(StateOf(other.Get()), kGroupInProgress))
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_LINE_STATE);
        else
            other->Hold(CCR_ONHOLD_NORMAL);
    }
    WaitUntilStarted();
    ComPtr<IUnknown> identity;
    {
        std::lock_guard lock(LineLock());
        // Copied under the lock and used outside it, since selecting the station calls into the
        // resource group and is slow enough to be measured.
        identity = stationIdentity_;
    }
    if (identity)
        if (ComPtr<IResourceGroup> group = call->GetResourceGroup()) {
            const std::int64_t before = ModulePerformanceCounter();
            group->SelectSResource(identity.Get());
            // Without an engine there is no tick rate: the zero skips the counter and avoids a
            // division by zero.
            const std::int64_t ticks = Engine() ? Engine()->TicksPerMillisecond() : 0;
            if (ticks > 0)
                StoreCounter(EngineCounter::PhoneStationSelectionTime,
                             static_cast<std::int32_t>((ModulePerformanceCounter() - before) / ticks));
        }
    // Set last: a failure that threw above does not leave a call marked current that never got the
    // handset.
    std::lock_guard lock(LineLock());
    current_ = ComPtr<ISwitchboardCallInternal>(call);
}

void CPhoneLine::AnswerOrUnhold(ISwitchboardCall* call)
{
    // Does nothing for a null call or one neither offered nor on hold, so callers can pass
    // FirstLiveCall directly.
    if (!call) return;
    const CCR_STATE state = StateOf(call);
    if (InStateGroup(state, kGroupOffered))
        call->Answer();
    else if (InStateGroup(state, kGroupOnHold))
        call->Unhold();
}

// ---- The hook machine ----

void CPhoneLine::OffHook(std::int64_t offHookTime)
{
    // What lifting the handset does depends on the state it leaves: from the hook it calls the
    // dial assistant, from ringing it takes the call that rang, and if already lifted it does
    // nothing more. The state is switched under the lock first, since MakeCurrent refuses a call
    // until the handset is off the hook.
    SetBusy(true);
    HookState was;
    std::function<void()> pending;
    {
        std::lock_guard lock(LineLock());
        was = hook_;
        // Only a lift from rest waits for a dial tone, so only then is a delay measured. A lift
        // that answers a ringing phone leaves the measurement alone.
        if (was == HookState::OnHook) {
            offHookTime_ = offHookTime;
            latencyPending_ = true;
        }
        if (was != HookState::OffHook) {
            SetHookLocked(HookState::OffHook);
            IncrementCounter(EngineCounter::OffHookEvents);
        }
        // Moved out to run without the lock. The field is then cleared explicitly, since a
        // moved-from function object has no defined content, and the same offer must not run
        // twice.
        if (was == HookState::Ringing) pending = std::move(pending_);
        pending_ = nullptr;
    }
    switch (was) {
    case HookState::OnHook: PlaceSpecialCall(SpecialCall::DialAssistant, nullptr); break;
    case HookState::Ringing:
        StopRinging(true);
        // A pending offer means the phone rang for its own outgoing call, which now goes out.
        // Otherwise the phone rang for an incoming or held call, and the first live one is
        // answered or taken off hold.
        if (pending)
            pending();
        else
            AnswerOrUnhold(FirstLiveCall().Get());
        break;
    case HookState::OffHook: break;
    }
}

bool CPhoneLine::IsDialAssistantCall(ISwitchboardCallInternal* call)
{
    Bstr connected;
    call->get_PartyID(SwitchboardPartyType_Connected, &connected);
    // The address alone is not enough, because a real party could have been reached under it; the
    // peer must also be virtual.
    return connected == DialAssistantAddress() && call->PeerIsVirtual();
}

// Puts the handset down: the current call is transferred or ended, and a check for calls still
// waiting is queued. The busy mark is cleared even if the handset was not up, but nothing else
// happens then, so a repeated or late event does not end a ringing call.
void CPhoneLine::OnHook()
{
    SetBusy(false);
    ComPtr<ISwitchboardCallInternal> current, flash, waiting;
    std::vector<ComPtr<ISwitchboardCall>> left;
    {
        std::lock_guard lock(LineLock());
        if (hook_ != HookState::OffHook) return;
        SetHookLocked(HookState::OnHook);
        // Taken from the field first, so the calls that follow find no current call. The assistant
        // calls are only copied; CallEnding clears their fields when they end.
        current = std::move(current_);
        flash = flashAssistantCall_;
        waiting = waitingAssistantCall_;
        // The calls the handset leaves: a call that comes after this finds the handset down
        // and rings the phone itself.
        left = CallsOf(this);
    }
    if (current) {
        bool transferred = false;
        // A call to an assistant is not a consultation, so hanging up on one must not connect a
        // held party to it.
        if (!Same(current.Get(), flash.Get()) && !Same(current.Get(), waiting.Get()) &&
            !IsDialAssistantCall(current.Get())) {
            // Hanging up during a consultation joins the two other parties.
            ComPtr<ISwitchboardCall> related;
            ComPtr<IUnknown> guard;
            current->GetRelatedCall(&related, &guard);
            if (related) transferred = Platform::SUCCEEDED(related->CompleteTransfer(current.Get()));
        }
        // Also reached when the transfer was tried and failed, so the handset's call does not stay
        // up after the hang-up.
        if (!transferred) current->Disconnect(CCR_DISCONNECT_NORMAL);
    }
    // Counts checks still in the queue. After two quick hang-ups the first check lowers the count
    // from 2 to 1 and returns, and the second reaches 0 and does the work.
    ++reRingChecks_;
    PostStep([this, left = std::move(left)] { ReRingCheck(left); });
}

void CPhoneLine::ReRingCheck(const std::vector<ComPtr<ISwitchboardCall>>& left)
{
    // Only the last queued check rings: the ones before it find the work still coming.
    if (--reRingChecks_ > 0) return;
    // The phone rings again for a call the hang-up left live, never for one placed or offered
    // since: the check runs behind the work queued before it, and taking such a call for a
    // waiting one would drop the placed call or hold the offered one.
    ComPtr<ISwitchboardCall> live;
    // Judged now, not at the hang-up: a listed call may have ended or been transferred since, and
    // the first one still live wins.
    for (const auto& call : left)
        if (IsLive(call.Get())) {
            live = call;
            break;
        }
    {
        std::lock_guard lock(LineLock());
        if (hook_ != HookState::OnHook || !live) return;
        SetHookLocked(HookState::Ringing);
        // Lifting the handset must now answer the waiting call, so no earlier outgoing offer may
        // be left to run in its place.
        pending_ = nullptr;
    }
    CallerIdentity peerId;
    if (ComPtr<ISwitchboardCallInternal> internal = Internal(live.Get())) {
        ComPtr<ISwitchboardCallInternal> peer;
        ComPtr<IUnknown> guard;
        internal->GetPeer(&peer, &guard);
        // Without a peer the number and the name stay empty and the phone still rings.
        if (peer) peer->GetThisID(&peerId.number, &peerId.name);
    }
    StartRinging(RingingPattern(), peerId.number, peerId.name, Internal(live.Get()).Get());
}

// Handles a short press of the hook. It opens the flash assistant over an established call, closes
// it again on a second flash, and otherwise drops a useless current call and goes to the next one.
// Which of these happens depends on the current call, its state and how many other calls are live.
// Nothing is done while the handset is down.
void CPhoneLine::Flash()
{
    ComPtr<ISwitchboardCallInternal> current, flash;
    {
        std::lock_guard lock(LineLock());
        if (hook_ != HookState::OffHook) return;
        IncrementCounter(EngineCounter::HookFlashes);
        // The flash is counted but has no further effect while the call waiting assistant is on
        // the line.
        if (waitingAssistantCall_) return;
        current = current_;
        flash = flashAssistantCall_;
    }
    if (flash) {
        // A second flash drops the assistant's side and leaves the handset where it was.
        ComPtr<ISwitchboardCallInternal> peer;
        ComPtr<IUnknown> guard;
        flash->GetPeer(&peer, &guard);
        // Only the assistant's side is ended here. The field is cleared afterwards, so the next
        // flash opens the assistant anew.
        if (peer) peer->Disconnect(CCR_DISCONNECT_NORMAL);
        std::lock_guard lock(LineLock());
        flashAssistantCall_ = nullptr;
        return;
    }
    // Kept in the field so that the next flash finds the assistant and OnHook does not take it for
    // a consultation. The related call tells the assistant which conversation it was opened from;
    // null means none.
    auto placeFlash = [&](ISwitchboardCall* related) {
        ComPtr<ISwitchboardCallInternal> made = PlaceSpecialCall(SpecialCall::FlashAssistant, related);
        std::lock_guard lock(LineLock());
        flashAssistantCall_ = made;
    };
    if (!current) {
        // No call has the handset. With none live the dial assistant is called, with one that call
        // is answered or resumed, and with two or more the flash assistant is placed, as the line
        // cannot choose.
        const std::size_t live = CountLiveCalls();
        if (live == 0)
            PlaceSpecialCall(SpecialCall::DialAssistant, nullptr);
        else if (live == 1)
            AnswerOrUnhold(FirstLiveCall().Get());
        else
            placeFlash(nullptr);
        return;
    }
    // A real conversation: it is not dropped but becomes the related call of the assistant. A call
    // still in progress, already over or with a virtual peer has nothing to keep and falls through
    // to be ended.
    if (!InStateGroup(StateOf(current.Get()), kGroupInProgress | kGroupDisconnected | kGroupIdle) &&
        !current->PeerIsVirtual()) {
        placeFlash(current.Get());
        return;
    }
    {
        std::lock_guard lock(LineLock());
        // Cleared before the disconnect, so that a call placed or resumed below is not refused or
        // delayed by the one being dropped. The comparison leaves alone a call that became current
        // in the meantime.
        if (Same(current_.Get(), current.Get())) current_ = nullptr;
    }
    current->Disconnect(CCR_DISCONNECT_NORMAL);
    std::vector<ComPtr<ISwitchboardCall>> others;
    for (auto& call : CallsOf(this))
        if (!Same(call.Get(), current.Get()) && IsLive(call.Get())) others.push_back(call);
    if (others.empty()) {
        PlaceSpecialCall(SpecialCall::DialAssistant, nullptr);
    } else if (others.size() == 1) {
        // The only other call gets the handset back without a question. With several, the one the
        // dropped call was related to is preferred, and the assistant is asked if there is none or
        // it is idle.
        others[0]->Unhold();
    } else {
        ComPtr<ISwitchboardCall> related;
        ComPtr<IUnknown> guard;
        current->GetRelatedCall(&related, &guard);
        if (related && !InStateGroup(StateOf(related.Get()), kGroupIdle))
            related->Unhold();
        else
            placeFlash(nullptr);
    }
}

// ---- Placing calls ----

HRESULT CPhoneLine::PlaceCall(const Bstr& strDestAddress, const SwitchboardPlaceCallParams* pParams,
                              ISwitchboardCall** pVal)
{
    // Checks what the handset allows before the common placing: no overload, no ringing and no
    // current call in progress. An empty address means the dial assistant. The refusals come
    // before a call is created, so there is nothing to undo.
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        CVirtualPBX* engine = CheckAttached();
        if (engine->IsOverloaded()) ThrowComErrorMessage(SWITCHBOARD_E_OVERLOADING_DETECTED);
        ComPtr<ISwitchboardCallInternal> current;
        {
            std::lock_guard lock(LineLock());
            if (hook_ == HookState::Ringing) ThrowComErrorMessage(SWITCHBOARD_E_INVALID_LINE_STATE);
            current = current_;
        }
        if (current && InStateGroup(StateOf(current.Get()), kGroupInProgress))
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_LINE_STATE);
        if (strDestAddress.Empty()) {
            ComPtr<ISwitchboardCallInternal> call = PlaceSpecialCall(SpecialCall::DialAssistant, nullptr);
            // The extra pointer takes a reference and hands it to the caller, while the local one
            // goes at the end of the block.
            if (call) *pVal = ComPtr<ISwitchboardCall>(call.Get()).Detach();
            return Platform::S_OK;
        }
        HRESULT hr = CLineBase::PlaceCall(strDestAddress, pParams, pVal);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        return hr;
    });
}

// Delays the offer of an outgoing call until the handset is up. With the handset lifted it is made
// at once; with the handset down the phone rings first, and the offer waits in pending_ for
// OffHook; a phone that rings for something else loses the new call.
void CPhoneLine::OfferToDestination(IUnknown* lock, ISwitchboardCall* call, ISwitchboardLineInternal* line,
                                    ISwitchboardCallHub* hub, const Bstr& address, const Bstr& dialled,
                                    const SwitchboardPlaceCallParams* params)
{
    // What the offer needs outlives the placing: the parameters are copied, the objects held.
    struct Offer {
        ComPtr<IUnknown> lock;
        ComPtr<ISwitchboardCallInternal> call;
        ComPtr<ISwitchboardLineInternal> line;
        ComPtr<ISwitchboardCallHub> hub;
        Bstr address, dialled;
        bool hasParams = false;
        SwitchboardPlaceCallParams params{};
    };
    // Shared because the closure is copied, once into the step and perhaps again into pending_;
    // the copies all refer to one record.
    auto offer = std::make_shared<Offer>();
    offer->lock = ComPtr<IUnknown>(lock);
    offer->call = Internal(call);
    offer->line = ComPtr<ISwitchboardLineInternal>(line);
    offer->hub = ComPtr<ISwitchboardCallHub>(hub);
    offer->address = address;
    offer->dialled = dialled;
    if (params) {
        offer->hasParams = true;
        offer->params = *params; // the record holds its related call
    }
    auto runOffer = [this, offer] {
        try {
            // The handset is given to the call before the destination is offered it, so an answer
            // finds the handset ready. Either failure ends the call here, since the caller of
            // PlaceCall has long returned and no one is left to receive the error.
            MakeCurrent(offer->call.Get());
        } catch (const ComError&) {
            offer->call->Disconnect(CCR_DISCONNECT_FAILED);
            return;
        }
        try {
            CLineBase::OfferToDestination(offer->lock.Get(), offer->call.Get(), offer->line.Get(), offer->hub.Get(),
                                          offer->address, offer->dialled, offer->hasParams ? &offer->params : nullptr);
        } catch (const ComError&) {
            offer->call->Disconnect(CCR_DISCONNECT_FAILED);
        }
    };
    PostStep([this, offer, runOffer] {
        HookState hook;
        {
            std::lock_guard guard(LineLock());
            // The state and the pending offer are set under one lock, so a handset lifted right
            // afterwards finds the phone ringing with its offer in place.
            hook = hook_;
            if (hook == HookState::OnHook) {
                SetHookLocked(HookState::Ringing);
                pending_ = runOffer;
            }
        }
        switch (hook) {
        case HookState::OffHook: runOffer(); break;
        case HookState::OnHook: StartRinging(RingingPattern(), offer->dialled, Bstr(kOutgoingName), offer->call.Get()); break;
        case HookState::Ringing: offer->call->Disconnect(CCR_DISCONNECT_NORMAL); break;
        }
    });
}

// ---- Offered calls ----

HRESULT CPhoneLine::OfferCall(IUnknown*, IUnknown* callHub, const SwitchboardCallInfo* info, const Bstr& address,
                              ISwitchboardCall** call)
{
    // Creates this line's side of an incoming call and accepts it, after which CallAccepted
    // decides whether to ring, hold or answer. An out-of-order line gives S_FALSE and no call; a
    // loop gives S_OK with a call already rejected, so callers must not read success as ringing.
    if (!call || !info) return Platform::E_POINTER;
    *call = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        WaitUntilStarted();
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCallHubInternal> internalHub;
        if (callHub) {
            callHub->QueryInterface(IID_ISwitchboardCallHub, hub.PutVoid());
            callHub->QueryInterface(IID_ISwitchboardCallHubInternal, internalHub.PutVoid());
        }
        if (internalHub)
            if (ComPtr<ISwitchboardCallInternal> single = internalHub->GetSingleCall()) single->PostProceeding();
        // A hub that already holds a call of this line is a loop.
        bool loop = false;
        // Scanned before CreateCall, which is given the hub: afterwards the new call could itself
        // be found and taken for a loop.
        for (auto& member : CallsOf(hub.Get())) {
            ComPtr<ISwitchboardLine> parent;
            member->get_Parent(parent.Put());
            if (Same(parent.Get(), static_cast<ISwitchboardLine*>(static_cast<ISwitchboardLineInternal*>(this))))
                loop = true;
        }
        // The caller's record is copied and only this line's own identity and the state are
        // replaced; the other party's data passes through.
        SwitchboardCallInfo offered = *info;
        const CallerIdentity own = CallerId();
        offered.strThisID = own.number;
        offered.strThisIDName = own.name;
        offered.State = CCR_STATE_OFFERED;
        ComPtr<ISwitchboardCall> created = CreateCall(hub.Get(), offered);
        SwitchboardLineState state{};
        get_State(&state);
        if (state == SwitchboardLineState_OutOfOrder) {
            created->Disconnect(CCR_DISCONNECT_FAILED);
            return Platform::S_FALSE;
        }
        if (loop) {
            created->Disconnect(CCR_DISCONNECT_REJECTED);
            *call = created.Detach();
            return Platform::S_OK;
        }
        std::int32_t pattern = RingingPattern();
        if (!address.Empty()) {
            // The first character of the address may choose the ring. "3" gives 3 and is used if
            // at least three patterns exist; "0" gives 0 and keeps the line's own pattern.
            const std::int32_t wanted = static_cast<std::int32_t>(address.View()[0]) - u'0';
            if (wanted >= 1 && wanted <= RingPatternCount()) pattern = wanted;
        }
        {
            std::lock_guard lock(LineLock());
            // Stored before the call is accepted, because CallAccepted reads it to ring the phone.
            offerRingPattern_ = pattern;
        }
        CheckComResult(AcceptOffered(created.Get()));
        *call = created.Detach();
        return Platform::S_OK;
    });
}

// Decides what an accepted incoming call does to the handset. At rest the phone rings; a phone
// already ringing holds the newcomer; with the handset up the call is held and the call waiting
// assistant may announce it.
void CPhoneLine::CallAccepted(ISwitchboardCallInternal* call)
{
    CLineBase::CallAccepted(call);
    HookState hook;
    std::int32_t pattern;
    ComPtr<ISwitchboardCallInternal> current;
    {
        std::lock_guard lock(LineLock());
        hook = hook_;
        pattern = offerRingPattern_;
        current = current_;
        // Changed under the same lock as it is read, so of two calls arriving together one rings
        // and the other finds the phone ringing and is held.
        if (hook == HookState::OnHook) SetHookLocked(HookState::Ringing);
    }
    switch (hook) {
    case HookState::OnHook: {
        Bstr id, name;
        call->get_PartyID(SwitchboardPartyType_Caller, &id);
        call->get_PartyIDName(SwitchboardPartyType_Caller, &name);
        StartRinging(pattern, id, name, call);
        break;
    }
    case HookState::Ringing: call->Hold(CCR_ONHOLD_NORMAL); break;
    case HookState::OffHook: {
        std::int32_t origin = 0;
        call->get_Origin(&origin);
        const std::int32_t reason = origin & SwitchboardCallOrigin_ReasonMask;
        // The user asked for this call by unparking it or picking it up, so it gets the handset at
        // once instead of being announced.
        if (reason == SwitchboardCallOrigin_Unpark || reason == SwitchboardCallOrigin_Pickup) {
            AnswerOrUnhold(call);
            break;
        }
        call->Hold(CCR_ONHOLD_NORMAL);
        ComPtr<ISwitchboardCallInternal> flash, waiting;
        {
            std::lock_guard lock(LineLock());
            // Both fields are emptied before the disconnects, so that an assistant opened for an
            // earlier event is gone before a new one is placed and recorded.
            flash = std::move(flashAssistantCall_);
            waiting = std::move(waitingAssistantCall_);
        }
        if (flash) flash->Disconnect(CCR_DISCONNECT_NORMAL);
        if (waiting) waiting->Disconnect(CCR_DISCONNECT_NORMAL);
        const PhoneLineOwner owner = Owner(LM_UI_UserId | LM_UI_CallWaitingAssistant);
        // Only an owner can have call waiting switched on. Without one, or with it off, the new
        // call just stays on hold.
        if (owner.present && OwnerBoolProperty(owner.userId, u"CallWaitingEnabled")) {
            ComPtr<ISwitchboardCallInternal> made = PlaceSpecialCall(SpecialCall::CallWaitingAssistant, current.Get());
            std::lock_guard lock(LineLock());
            waitingAssistantCall_ = made;
        }
        break;
    }
    }
}

void CPhoneLine::CallAnswer(ISwitchboardCallInternal* call)
{
    // Throws before the timer is set if the handset cannot take the call, so a refused answer
    // leaves no check behind.
    MakeCurrent(call);
    // The timer keeps the call alive, not the line. The line is looked up through the call when
    // the timer fires, and the cast passes over a parent that is not a phone line.
    ComPtr<ISwitchboardCall> held(call);
    SetModuleTimer(kSpyCheckMs, std::make_unique<CFunctionTask>([held] {
                       if (ComPtr<ISwitchboardCallInternal> internal = Internal(held.Get())) {
                           // Run on the timer thread: the hub's event lock orders it with
                           // the steps that move parties (CheckAlone).
                           ComPtr<ISwitchboardLine> parent;
                           held->get_Parent(parent.Put());
                           ComPtr<ISwitchboardLineInternal> line;
                           if (parent) parent->QueryInterface(IID_ISwitchboardLineInternal, line.PutVoid());
                           if (auto* phone = dynamic_cast<CPhoneLine*>(line.Get())) phone->CheckAlone(held);
                       }
                   }),
                   true);
}

// Ends an answered call when only listeners share its hub. One member other than this call that is
// no spy is enough to leave it alone.
void CPhoneLine::CheckAlone(ComPtr<ISwitchboardCall> call)
{
    // A first look without the hub's lock, which spares the work for a call that has ended or is
    // on hold by now.
    if (!InStateGroup(StateOf(call.Get()), kGroupConnected)) return;
    ComPtr<ISwitchboardCallInternal> internal = Internal(call.Get());
    if (!internal) return;
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> guard;
    internal->GetCallHub(&hub, &guard);
    {
        // A transfer or conference step moves parties between hubs under the hub's event
        // lock: one that completes a transfer to this call ends the leg that brought the
        // party and only then moves the party in. Read between the two, the hub would seem
        // to hold nobody else, and the handset that just took the party would be cut.
        struct Events {
            ISwitchboardCallHubInternal* hub;
            explicit Events(ISwitchboardCallHubInternal* h) : hub(h)
            {
                if (hub) hub->LockEvents();
            }
            ~Events()
            {
                if (hub) hub->UnlockEvents();
            }
        } events(hub.Get());
        // Looked at again because the call may have changed while this thread waited for the event
        // lock.
        if (!InStateGroup(StateOf(call.Get()), kGroupConnected)) return;
        for (auto& member : CallsOf(hub.Get())) {
            if (Same(member.Get(), call.Get())) continue;
            ComPtr<ISwitchboardCallInternal> other = Internal(member.Get());
            if (other && !other->IsSpy()) return;
        }
    }
    // Nobody but listeners: the handset would talk to no one.
    call->Disconnect(CCR_DISCONNECT_FAILED);
}

void CPhoneLine::CallHold(ISwitchboardCallInternal* call)
{
    // The station is taken off the call's resource group, and the call stops being current only if
    // it was; holding a background call must not take the handset from another.
    if (ComPtr<IResourceGroup> group = call->GetResourceGroup()) group->SelectSResource(nullptr);
    std::lock_guard lock(LineLock());
    if (Same(current_.Get(), call)) current_ = nullptr;
}

// Resuming is the same as taking the handset, so another established call that has it is put on
// hold first.
void CPhoneLine::CallUnhold(ISwitchboardCallInternal* call) { MakeCurrent(call); }

// The far side has gone. A call in the background or the waiting assistant is simply ended, but
// the current call stays up so that the handset can hear a tone until it is put down.
void CPhoneLine::CallPeerDisconnected(ISwitchboardCallInternal* call, std::int32_t reason)
{
    bool isCurrent, isWaiting;
    {
        std::lock_guard lock(LineLock());
        isCurrent = Same(current_.Get(), call);
        isWaiting = Same(waitingAssistantCall_.Get(), call);
    }
    if (!isCurrent) {
        call->Disconnect(CCR_DISCONNECT_NORMAL);
        return;
    }
    if (isWaiting) {
        call->Disconnect(CCR_DISCONNECT_NORMAL);
        std::lock_guard lock(LineLock());
        waitingAssistantCall_ = nullptr;
        return;
    }
    {
        std::lock_guard lock(LineLock());
        // The assistant has hung up, so the next flash must open a new one and not try to close
        // this one.
        if (Same(flashAssistantCall_.Get(), call)) flashAssistantCall_ = nullptr;
    }
    // These endings are part of normal calling; any other reason passes true to StartTone below.
    const bool ordinary = reason == CCR_DISCONNECT_NORMAL || reason == CCR_DISCONNECT_BUSY ||
                          reason == CCR_DISCONNECT_NOANSWER || reason == CCR_DISCONNECT_DONOTDISTURB ||
                          reason == CCR_DISCONNECT_FORWARDED;
    // The hub's tone step takes the hub lock and then its members' locks: it runs as a step
    // of its own, not under this call's lock.
    ComPtr<ISwitchboardCallInternal> held(call);
    PostStep([held, ordinary] {
        ComPtr<ISwitchboardCallHubInternal> hub;
        ComPtr<IUnknown> guard;
        held->GetCallHub(&hub, &guard);
        // Without a tone service the handset hears silence until it hangs up.
        if (hub) hub->StartTone(held.Get(), !ordinary);
    });
    CurrentCallEndedByPeer(call);
}

void CPhoneLine::CallEnding(ISwitchboardCallInternal* call)
{
    // Removes each trace of the call from the handset: station, current call and both assistant
    // fields. The common part comes last, after the line has stopped pointing to the call.
    if (ComPtr<IResourceGroup> group = call->GetResourceGroup()) group->SelectSResource(nullptr);
    {
        std::lock_guard lock(LineLock());
        if (Same(current_.Get(), call)) current_ = nullptr;
        if (Same(flashAssistantCall_.Get(), call)) flashAssistantCall_ = nullptr;
        if (Same(waitingAssistantCall_.Get(), call)) waitingAssistantCall_ = nullptr;
    }
    CLineBase::CallEnding(call);
}

void CPhoneLine::UpdateLineState()
{
    // The ringing is not stopped here but in a step, in order with hook events already queued.
    if (!HasNoLiveCall()) return;
    PostStep([this] { NoLiveCallLeft(); });
}

void CPhoneLine::NoLiveCallLeft()
{
    {
        std::lock_guard lock(LineLock());
        // Both conditions are tested again, since a new call may have arrived or the handset may
        // have been lifted while the step waited. When a caller gives up, this is what silences
        // the phone.
        if (hook_ != HookState::Ringing || !HasNoLiveCall()) return;
        SetHookLocked(HookState::OnHook);
        pending_ = nullptr;
    }
    StopRinging(false);
}

void CPhoneLine::DialToneStarted()
{
    std::int64_t since;
    {
        std::lock_guard lock(LineLock());
        // The flag lets one tone through for each lift of the handset from rest; later tones, such
        // as after a call, are not measured.
        if (!latencyPending_) return;
        latencyPending_ = false;
        since = offHookTime_;
    }
    const std::int64_t ticks = Engine() ? Engine()->TicksPerMillisecond() : 0;
    // The ticks since the lift are divided by ticks per millisecond: 2,500,000 ticks at 10,000
    // each give 250 ms.
    if (ticks > 0)
        StoreCounter(EngineCounter::DialToneDelay, static_cast<std::int32_t>((ModulePerformanceCounter() - since) / ticks));
}

// ---- Detach and shutdown ----

void CPhoneLine::DetachHandset()
{
    StopRinging(false);
    // Declared before the lock, so the references moved into them are released after it is let go.
    // The calls are only forgotten here, not disconnected, and the hook state is left to the
    // caller.
    ComPtr<ISwitchboardCallInternal> current, flash, waiting;
    ComPtr<IUnknown> identity;
    std::lock_guard lock(LineLock());
    current = std::move(current_);
    flash = std::move(flashAssistantCall_);
    waiting = std::move(waitingAssistantCall_);
    identity = std::move(stationIdentity_);
}

void CPhoneLine::Shutdown()
{
    DetachHandset();
    {
        std::lock_guard lock(LineLock());
        // Set through the helper, so a line that goes while ringing or lifted is taken out of the
        // counters.
        SetHookLocked(HookState::OnHook);
        // Drops the objects that an unsent offer still holds, its call and its hub among them.
        pending_ = nullptr;
    }
    CLineBase::Shutdown();
}

} // namespace KELvo
