// The blocks that play something to the caller and may be cut short by a digit (Play,
// PlayTone), and what they share with the collecting blocks: the run's done signal, the
// guard that switches the call's digit detection for a run and puts it back, the state
// machine lock whose transitions count, and the tone names.
#pragma once
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Components/ServiceBlocks/Tapi/PromptAccess.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::CallControl {

// Standard tones by name, in any letter case; E_UNEXPECTED for a name not listed.
SGN_STDTONE ToneByName(const Bstr& name);
// The tone of a block's "Tone" setting (required).
SGN_STDTONE ReadTone(IConfigObjectReader* reader);
// Starts the tone until it is stopped; StopTone stops the call's tone generator.
void StartTone(ISwitchboardCall* call, SGN_STDTONE tone);
void StopTone(ISwitchboardCall* call);

// The values of a configured list (a value whose collection holds them), in order; no
// value at all counts as an empty list.
std::vector<Variant> ListValues(IValue* list);
// A wide string parameter that must be there (E_INVALIDARG when it is missing).
Bstr RequiredWideParam(Platform::IDispatch* params, const char16_t* name);

// Digit detection on the context's current call: 0 off, 2 DTMF; nothing without a call or
// its media control.
void SetDigitDetection(ITAPIContext* context, std::int32_t mode);

// The call's digit detection switched to the wanted mode for a run and the earlier mode put
// back when it ends; an earlier mode of 0, or one already equal to the wanted, is left.
class DetectDigitsModeScope {
public:
    DetectDigitsModeScope(ITAPIContext* context, Tel::ITCallInfo* call, std::int32_t mode);
    ~DetectDigitsModeScope();
    DetectDigitsModeScope(const DetectDigitsModeScope&) = delete;
    DetectDigitsModeScope& operator=(const DetectDigitsModeScope&) = delete;

private:
    ComPtr<Tel::ITLegacyCallMediaControl> media_;
    ComPtr<ITAPIContext> context_;
    std::int32_t earlier_ = 0;
};

// The manual-reset signal the run thread waits on until the state machine is final.
class DoneSignal {
public:
    void Reset();
    void Set() noexcept;
    void Wait();
    // False when the time (milliseconds, on the module clock) ran out first.
    bool WaitFor(std::uint32_t milliseconds);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// One more source of work items for the process's pool while it lives: the pool keeps
// threads in reserve for it, so the ends of playbacks and timers that wait for an object's
// lock never starve the one that would let it go.
class WorkItemSource {
public:
    WorkItemSource();
    ~WorkItemSource();
    WorkItemSource(const WorkItemSource&) = delete;
    WorkItemSource& operator=(const WorkItemSource&) = delete;

private:
    bool registered_;
};

// A one-shot timer on the module's timers that counts only while it is the latest: arming
// or cancelling makes every earlier expiry stale. The expiry runs on a pool thread with the
// generation it was armed with, which the owner checks under its own lock (Current); keep
// holds the owner until the expiry has run or the timer is gone.
class DigitTimer {
public:
    DigitTimer() = default;
    ~DigitTimer() { Cancel(); }
    DigitTimer(const DigitTimer&) = delete;
    DigitTimer& operator=(const DigitTimer&) = delete;

    // 0 arms nothing (an earlier timer is cancelled all the same).
    void Arm(std::uint32_t milliseconds, ComPtr<Platform::IUnknown> keep, std::function<void(std::uint32_t)> expired);
    void Cancel() noexcept;
    bool Current(std::uint32_t generation) const { return *generation_ == generation; }

private:
    std::shared_ptr<std::atomic<std::uint32_t>> generation_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::uint32_t timer_ = 0;
    WorkItemSource source_;
};

// Kept by the callbacks that may outlive a run (a playback's late end on the pool): the
// owner is told only while it lives; its destructor waits for a delivery under way.
template <class Owner>
class LifeLine {
public:
    explicit LifeLine(Owner* owner) : owner_(owner) {}
    void Cut()
    {
        std::lock_guard guard(lock_);
        owner_ = nullptr;
    }
    template <class F>
    void With(F&& f)
    {
        std::lock_guard guard(lock_);
        if (owner_) f(*owner_);
    }

private:
    std::mutex lock_;
    Owner* owner_;
};

// What a player does with one event of its state machine.
enum class PlayerState { Idle, Playing, Suspended, Interrupted, Stopped };
enum class PlayerEvent { Start, Digit, Stop, Suspend, Resume, Complete };

// The working object of an interruptible player. Impl gives BeginPlayback() and
// CancelPlayback() (which returns once the playback has stopped).
template <class Impl, class Block>
class CPlayerWorking
    : public CWorkingObject<Impl, Block, ITAPIDigitSink, ITAPISessionStateNotification> {
public:
    using Base = CWorkingObject<Impl, Block, ITAPIDigitSink, ITAPISessionStateNotification>;
    explicit CPlayerWorking(Block* block) : Base(block), life_(std::make_shared<LifeLine<CPlayerWorking>>(this)) {}
    ~CPlayerWorking() override { CutLifeLine(); }

    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override
    {
        std::lock_guard guard(machine_);
        const bool claim = state_ != PlayerState::Interrupted && state_ != PlayerState::Stopped && call_.context;
        if (handled) *handled = claim ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        if (!claim) return Platform::S_OK;
        try {
            if (saveDigits_.find(static_cast<char>(digit)) != std::string::npos)
                call_.context->PushDigitIntoBuffer(digit);
            Deliver(PlayerEvent::Digit);
        } catch (...) {
        }
        return Platform::S_OK;
    }
    HRESULT OnSuspend(Platform::VARIANT_BOOL) override { return Safely(PlayerEvent::Suspend); }
    HRESULT OnResume() override { return Safely(PlayerEvent::Resume); }
    HRESULT OnEvent(Platform::VARIANT_BOOL) override { return Safely(PlayerEvent::Stop); }

protected:
    // The run's start: the call taken, the interruption parameters read, the subscriptions
    // to session state and (when a digit may stop the playback) digits made; typed-ahead
    // digits arrive here already.
    void InitPlayer(Platform::IDispatch* params, Platform::IDispatch* session)
    {
        call_.InitCall(params, session);
        stoppable_ = 1;
        ReadLongParam(params, u"IsStoppable", stoppable_);
        saveDigits_.clear();
        ReadStringParam(params, u"SaveDigits", saveDigits_);
        {
            std::lock_guard guard(machine_);
            state_ = PlayerState::Idle;
        }
        sessionState_.Advise(call_.context.Get(), ITAPISessionStateNotification::iid,
                             static_cast<ITAPISessionStateNotification*>(this));
        if (stoppable_ != 0)
            digits_.Advise(call_.context.Get(), ITAPIDigitSink::iid, static_cast<ITAPIDigitSink*>(this));
    }
    void AdviseStop(IEventObject* stop)
    {
        stop_.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    }
    void Start() { Deliver(PlayerEvent::Start); }
    // No completion is told once the most derived object begins to go: its destructor cuts
    // the line first, since a completion reaches the object as that class.
    void CutLifeLine() { life_->Cut(); }
    std::int32_t Result()
    {
        std::lock_guard guard(machine_);
        return state_ == PlayerState::Interrupted ? 1 : 0;
    }
    // The end of every run: the subscriptions dropped (digits, stop, session state), the
    // call released.
    void Teardown() noexcept
    {
        digits_.Unadvise();
        stop_.Unadvise();
        sessionState_.Unadvise();
        call_.Release();
    }

    // The playback's end, for the pool thread that reports it; told only while no newer
    // playback runs (the test and the delivery under the machine's lock).
    std::function<void()> CompletionCallback()
    {
        std::weak_ptr<LifeLine<CPlayerWorking>> life = life_;
        return [life] {
            if (auto held = life.lock())
                held->With([](CPlayerWorking& self) {
                    std::lock_guard guard(self.machine_);
                    if (static_cast<Impl&>(self).PlaybackIdle()) self.Safely(PlayerEvent::Complete);
                });
        };
    }

    void Deliver(PlayerEvent event)
    {
        std::lock_guard guard(machine_);
        const PlayerState from = state_;
        auto go = [&](PlayerState to) {
            state_ = to;
            ++transitions_;
        };
        Impl& self = *static_cast<Impl*>(this);
        switch (from) {
        case PlayerState::Idle:
            if (event == PlayerEvent::Start) {
                go(PlayerState::Playing);
                Begin(self);
            } else if (event == PlayerEvent::Digit) {
                go(PlayerState::Interrupted);
                done_.Set();
            } else if (event == PlayerEvent::Stop) {
                go(PlayerState::Stopped);
                done_.Set();
            } else if (event == PlayerEvent::Suspend) {
                go(PlayerState::Suspended);
                SetDigitDetection(call_.context.Get(), 0);
            }
            break;
        case PlayerState::Playing:
            if (event == PlayerEvent::Digit || event == PlayerEvent::Stop) {
                go(event == PlayerEvent::Digit ? PlayerState::Interrupted : PlayerState::Stopped);
                const std::uint32_t mark = transitions_;
                Guarded([&] { self.CancelPlayback(); });
                if (mark == transitions_) done_.Set();
            } else if (event == PlayerEvent::Complete) {
                go(PlayerState::Stopped);
                done_.Set();
            } else if (event == PlayerEvent::Suspend) {
                go(PlayerState::Suspended);
                const std::uint32_t mark = transitions_;
                Guarded([&] { self.CancelPlayback(); });
                if (mark == transitions_) Guarded([&] { SetDigitDetection(call_.context.Get(), 0); });
            }
            break;
        case PlayerState::Suspended:
            if (event == PlayerEvent::Digit || event == PlayerEvent::Stop) {
                go(event == PlayerEvent::Digit ? PlayerState::Interrupted : PlayerState::Stopped);
                const std::uint32_t mark = transitions_;
                Guarded([&] { SetDigitDetection(call_.context.Get(), 2); });
                if (mark == transitions_) done_.Set();
            } else if (event == PlayerEvent::Resume) {
                go(PlayerState::Playing);
                const std::uint32_t mark = transitions_;
                Guarded([&] { SetDigitDetection(call_.context.Get(), 2); });
                if (mark == transitions_) Begin(self);
            }
            break;
        case PlayerState::Interrupted:
        case PlayerState::Stopped: break;
        }
    }

    CallBase call_;
    std::int32_t stoppable_ = 1;
    std::string saveDigits_;
    DoneSignal done_;

private:
    // Beginning never fails back: a failure to start becomes the stop.
    void Begin(Impl& self)
    {
        if (state_ == PlayerState::Interrupted || state_ == PlayerState::Stopped) return;
        try {
            self.BeginPlayback();
        } catch (const ComError&) {
            Deliver(PlayerEvent::Stop);
        }
    }
    template <class F>
    static void Guarded(F&& f) noexcept
    {
        try {
            f();
        } catch (...) {
        }
    }
    HRESULT Safely(PlayerEvent event) noexcept
    {
        try {
            Deliver(event);
        } catch (...) {
        }
        return Platform::S_OK;
    }

    WorkItemSource source_;
    std::recursive_mutex machine_;
    PlayerState state_ = PlayerState::Idle;
    std::uint32_t transitions_ = 0;
    Subscription sessionState_, digits_, stop_;
    std::shared_ptr<LifeLine<CPlayerWorking>> life_;
};

// A player of a list of files (or addresses) through the telephony context: the run's frame
// fetches "FileName" into the list, which the block's prepare step then fills or checks.
template <class Impl, class Block>
class CFilePlayerWorking : public CPlayerWorking<Impl, Block> {
public:
    explicit CFilePlayerWorking(Block* block) : CPlayerWorking<Impl, Block>(block), playback_(this->CompletionCallback())
    {
    }
    ~CFilePlayerWorking() override { this->CutLifeLine(); }
    void BeginPlayback() { playback_.Start(this->call_.context.Get(), files_); }
    void CancelPlayback() { playback_.Cancel(this->call_.context.Get()); }
    bool PlaybackIdle() const { return playback_.Idle(); }

protected:
    // A failing fetch of "FileName" is the result; prepare's false ends the run with 0,
    // nothing played.
    template <class Prepare>
    std::int32_t PlayFiles(IDispatchEx* session, IDispatchEx* params, IEventObject* stop, Prepare&& prepare)
    {
        this->done_.Reset();
        struct End {
            CFilePlayerWorking& run;
            ~End() { run.Teardown(); }
        } end{*this};
        this->InitPlayer(params, session);
        DetectDigitsModeScope scope(this->call_.context.Get(), this->call_.call.Get(), this->stoppable_ != 0 ? 2 : 0);
        files_.Clear();
        if (const HRESULT fetched = FetchParam(params, u"FileName", files_); Platform::FAILED(fetched)) return fetched;
        if (!prepare()) return 0;
        this->AdviseStop(stop);
        this->Start();
        this->done_.Wait();
        return this->Result();
    }

    Variant files_;

private:
    Playback playback_;
};

// A block whose only setting is the optional "MediaSource" flag.
template <class Impl, class Working>
class CMediaSourceBlock : public CBlock<Impl, Working> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        std::int32_t source = 0;
        ReadLong(reader, u"MediaSource", kOptional, source);
        mediaSource = static_cast<std::uint16_t>(source) != 0;
        return 1;
    }
    bool mediaSource = false;
};

// Play: one prompt or a list, names resolved through the prompt store when "MediaSource" is
// set.
class CPlay;
class CPlayRun final : public CFilePlayerWorking<CPlayRun, CPlay> {
public:
    using CFilePlayerWorking::CFilePlayerWorking;
    ~CPlayRun() override { CutLifeLine(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CPlay final : public CMediaSourceBlock<CPlay, CPlayRun> {};

// PlayTone: a standard tone until a digit, the stop or the time limit.
class CPlayTone;
class CPlayToneRun final : public CPlayerWorking<CPlayToneRun, CPlayTone> {
public:
    using CPlayerWorking::CPlayerWorking;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    void BeginPlayback();
    void CancelPlayback() { StopTone(call_.switchboardCall.Get()); }
};
class CPlayTone final : public CBlock<CPlayTone, CPlayToneRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        tone = ReadTone(reader);
        return 1;
    }
    SGN_STDTONE tone = SGN_STDTONE_DIAL;
};

} // namespace KELvo::CallControl
