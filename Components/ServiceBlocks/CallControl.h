// What every block that acts on a session's call shares: the readers of the run's
// parameters (a name never set reads as empty and counts as missing), the session's
// telephony context and its current call, the switchboard call behind a telephony call,
// subscriptions to connection points that end with the run, the wait of the blocks that
// sleep until a call reaches a state, the branch numbering of the blocks that place or
// transfer calls, and the setting that says which call-information item identifies a call.
#pragma once
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Telephony/Client.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::ServiceBlocks {

namespace Tel = Platform::Telephony;

// The telephony code for a request the call's state does not allow.
constexpr HRESULT kInvalidCallState = static_cast<HRESULT>(0x80040010);
// What a wait that ran out answers.
constexpr HRESULT kWaitTimedOut = static_cast<HRESULT>(0x80010115);
constexpr HRESULT kWaitTimedOut2 = static_cast<HRESULT>(0x8001011F);
// The telephony event of a call's state change.
constexpr Tel::TAPI_EVENT kCallStateEvent = Tel::TE_CALLSTATE;

// A parameter fetched by name: the fetch's result; value is VT_EMPTY for a name never set.
HRESULT FetchParam(Platform::IDispatch* bag, const char16_t* name, Variant& value);

// The readers of the run's parameters. A missing parameter (a failed fetch or VT_EMPTY)
// leaves the destination alone, or fails with E_INVALIDARG when required; a present
// value that cannot be converted fails with the conversion's code.
void ReadLongParam(Platform::IDispatch* bag, const char16_t* name, std::int32_t& value, bool required = false);
// Kept as UTF-8, the system's narrow text; an object is read through its default member.
void ReadStringParam(Platform::IDispatch* bag, const char16_t* name, std::string& value, bool required = false);
// A string gives the low eight bits of its first character (0 for an empty one); anything
// else is converted to an unsigned byte.
void ReadCharParam(Platform::IDispatch* bag, const char16_t* name, char& value, bool required = false);
// The readers without a missing case: a failed fetch or conversion is returned, never
// raised; empty gives "" and 0.
HRESULT ReadWideParam(Platform::IDispatch* bag, const char16_t* name, Bstr& value);
HRESULT ReadInt32Param(Platform::IDispatch* bag, const char16_t* name, std::int32_t& value);

// The session's telephony context ("TAPIContext" of the session context); each step's
// failure raised.
ComPtr<ITAPIContext> GetTAPIContext(Platform::IDispatch* session);
// The context's current call; raised when the context has none.
ComPtr<Tel::ITCallInfo> CurrentCall(ITAPIContext* context);
// The switchboard call behind a telephony call; E_FAIL with description when it is null.
ComPtr<ISwitchboardCall> SwitchboardCallOf(Platform::IUnknown* call, std::string_view assertion);
// A call parameter: VT_EMPTY gives null, an object its ITCallInfo (E_INVALIDARG for a null
// object), anything else the conversion's failure.
ComPtr<Tel::ITCallInfo> CallFromValue(const Variant& value);
// The call parameter "Call", or the session's current call when it is empty.
ComPtr<Tel::ITCallInfo> CallParamOrCurrent(Platform::IDispatch* params, ITAPIContext* context);

// Whether the two are one object (their IUnknown compared).
bool SameObject(Platform::IUnknown* a, Platform::IUnknown* b);

// A sink advised on a source's connection point for one run; the subscription ends when
// it goes or on Unadvise, whose errors are ignored.
class Subscription {
public:
    Subscription() = default;
    ~Subscription() { Unadvise(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Ends the previous subscription first. A source without connection points or a
    // point that refuses the sink fails with E_INVALIDARG and the assertion's text.
    void Advise(Platform::IUnknown* source, REFIID iid, Platform::IUnknown* sink);
    void Unadvise() noexcept;
    bool Advised() const { return point_ != nullptr; }

private:
    ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

// The branch of a call-placing block for a request's result at a detail level: 0 for
// success, 1 for every failure at level 0, and at levels 1 and 2 the failure's branch
// held at the level's limit plus one.
std::int32_t CallResultBranch(std::int32_t level, HRESULT hr);

// The folder the blocks that write files put a file in when none is named: the expansion
// of "%KELvoTemp%/", with the separator at its end.
std::string TemporaryFolder();

// The call-information item that carries a call's identifier: 20 (the trunk) when the
// setting TSP\CallIDMode is a non-zero number, else 15 (the call id). Read at every use.
Tel::CALLINFO_LONG CallIdItem();

// The session's call as the players and collectors take it at the start of a run: the
// telephony context, its current call and the switchboard call behind it; the digit
// buffer cleared unless "ClearDigitsBuffer" is 0.
struct CallBase {
    std::int32_t clearDigitsBuffer = 1;
    ComPtr<ITAPIContext> context;
    ComPtr<Tel::ITCallInfo> call;
    ComPtr<ISwitchboardCall> switchboardCall;

    void InitCall(Platform::IDispatch* params, Platform::IDispatch* session);
    void Release() noexcept;
};

// The wait of the blocks that sleep until their call reaches a state or the session is
// stopped: the call-state sink stores the state and signals; the stop event signals
// through its notification. Time-outs run on the module's clock.
class CallStateWait {
public:
    enum class Woken { Call, Stop, TimedOut };

    CallStateWait();
    ~CallStateWait();
    CallStateWait(const CallStateWait&) = delete;
    CallStateWait& operator=(const CallStateWait&) = delete;

    void Reset();
    void SignalState(Tel::CALL_STATE state);
    void SignalWithoutState();
    void SignalStop();
    // Takes the call's signal back, as an auto-reset event after its wake-up; a stop stays.
    void ClearCallSignal();
    Tel::CALL_STATE LastState();
    // The call's signal wins over the stop's when both came; INFINITE waits without limit.
    Woken Wait(std::uint32_t milliseconds = 0xFFFFFFFFu);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool call_ = false, stop_ = false;
    Tel::CALL_STATE lastState_ = Tel::CS_IDLE;
};

// Signals a wait's stop when an event object it is advised on fires.
class CEventWaker final : public Platform::ComObject<CEventWaker, IEventObjectNotification> {
public:
    explicit CEventWaker(std::shared_ptr<CallStateWait> wait) : wait_(std::move(wait)) {}
    HRESULT OnEvent(Platform::VARIANT_BOOL) override
    {
        wait_->SignalStop();
        return Platform::S_OK;
    }

private:
    std::shared_ptr<CallStateWait> wait_;
};

// Sleeps until one of the event objects fires (true) or the time, on the module's clock,
// is out (false). An event that fired before counts at once.
bool WaitForAnyEvent(std::initializer_list<IEventObject*> events, std::uint32_t milliseconds = 0xFFFFFFFFu);

// Copies every member of the bag into a new context object except the names given
// (compared case-sensitively); a failed read or write is raised.
ComPtr<IDispatchEx> CopyParams(IDispatchEx* params, std::initializer_list<std::u16string_view> excluded);

// A playback through the telephony context: a new one starts only once the previous has
// ended, and the end of a playback comes back once, on a thread of the process's pool,
// only while no newer playback has started (a late completion after a cancel and a new
// start is dropped).
class Playback {
public:
    // onComplete runs on a pool thread for each playback that ended while it was the latest.
    explicit Playback(std::function<void()> onComplete);
    // Waits for the previous playback's end, then plays the list with a finish event of its
    // own; a failing Play is raised (a negative result) and leaves no playback running.
    void Start(ITAPIContext* context, const Variant& files);
    // Cancels the playback and waits for its end (a newer playback already started counts
    // as that end).
    void Cancel(ITAPIContext* context);
    std::uint32_t Sequence() const;
    // Whether no playback is under way: a completion told while a newer playback runs is
    // stale, even when it passed the sequence test before that playback started.
    bool Idle() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Subscription> current_; // the latest playback's finish subscription
};

// The state a call-state event reports, or nothing for another event; a failure to read it
// is raised.
bool StateOfEvent(Tel::TAPI_EVENT type, Platform::IDispatch* event, Tel::CALL_STATE& state);

} // namespace KELvo::ServiceBlocks
