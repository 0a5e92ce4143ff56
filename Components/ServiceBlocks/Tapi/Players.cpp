#include "Components/ServiceBlocks/Tapi/Players.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Crew/Crew.h"

#include <chrono>
#include <cwctype>

namespace KELvo::CallControl {

SGN_STDTONE ToneByName(const Bstr& name)
{
    std::u16string lowered(name.View());
    for (char16_t& c : lowered) c = static_cast<char16_t>(std::towlower(c));
    static const struct {
        std::u16string_view name;
        SGN_STDTONE tone;
    } kTones[] = {{u"dial", SGN_STDTONE_DIAL},
                  {u"stutterdial", SGN_STDTONE_STUTTERDIAL},
                  {u"ringback", SGN_STDTONE_RINGBACK},
                  {u"busy", SGN_STDTONE_BUSY},
                  {u"fastbusy", SGN_STDTONE_FASTBUSY}};
    for (const auto& t : kTones)
        if (lowered == t.name) return t.tone;
    ThrowComError(Platform::E_UNEXPECTED);
}

SGN_STDTONE ReadTone(IConfigObjectReader* reader)
{
    Bstr name;
    ReadString(reader, u"Tone", kRequired, name);
    return ToneByName(name);
}

void StartTone(ISwitchboardCall* call, SGN_STDTONE tone) { Check(call->GenerateStandardTone(1, tone, 0)); }

void StopTone(ISwitchboardCall* call) { Check(call->GenerateCustomTones(0, 0, nullptr, 0)); }

void SetDigitDetection(ITAPIContext* context, std::int32_t mode)
{
    if (!context) return;
    ComPtr<Tel::ITCallInfo> call;
    if (Platform::FAILED(context->get_Call(call.Put())) || !call) return;
    ComPtr<Tel::ITLegacyCallMediaControl> media;
    if (Platform::FAILED(call->QueryInterface(Tel::ITLegacyCallMediaControl::iid, media.PutVoid())) || !media) return;
    Check(media->DetectDigits(mode));
}

DetectDigitsModeScope::DetectDigitsModeScope(ITAPIContext* context, Tel::ITCallInfo* call, std::int32_t mode)
    : context_(context)
{
    if (call) call->QueryInterface(Tel::ITLegacyCallMediaControl::iid, media_.PutVoid());
    if (!media_) ThrowComErrorDescription(Platform::E_NOINTERFACE, "Assertion failed - m_pMedia");
    Check(context->get_DetectDigitsMode(&earlier_));
    if (earlier_ != mode) {
        Check(media_->DetectDigits(mode));
        Check(context->put_DetectDigitsMode(mode));
    } else {
        earlier_ = 0;
    }
}

DetectDigitsModeScope::~DetectDigitsModeScope()
{
    if (earlier_ == 0) return;
    context_->put_DetectDigitsMode(earlier_);
    media_->DetectDigits(earlier_);
}

namespace {

class CTimerExpiry final : public CTask {
public:
    CTimerExpiry(ComPtr<Platform::IUnknown> keep, std::function<void(std::uint32_t)> expired, std::uint32_t generation)
        : keep_(std::move(keep)), expired_(std::move(expired)), generation_(generation)
    {
    }
    void Run() override
    {
        try {
            expired_(generation_);
        } catch (...) {
            // A timer's errors go nowhere: nobody waits for them.
        }
    }

private:
    ComPtr<Platform::IUnknown> keep_;
    std::function<void(std::uint32_t)> expired_;
    std::uint32_t generation_;
};

} // namespace

WorkItemSource::WorkItemSource() : registered_(Kelvo_RegisterWorkItemSource() == 0) {}

WorkItemSource::~WorkItemSource()
{
    if (registered_) Kelvo_UnregisterWorkItemSource();
}

void DigitTimer::Arm(std::uint32_t milliseconds, ComPtr<Platform::IUnknown> keep,
                     std::function<void(std::uint32_t)> expired)
{
    Cancel();
    if (milliseconds == 0) return;
    const std::uint32_t generation = ++*generation_;
    try {
        timer_ = SetModuleTimer(milliseconds,
                                std::make_unique<CTimerExpiry>(std::move(keep), std::move(expired), generation), false);
    } catch (...) {
        // Without its timer the owner waits for a digit or the stop.
    }
}

void DigitTimer::Cancel() noexcept
{
    ++*generation_;
    const std::uint32_t timer = std::exchange(timer_, 0);
    try {
        KillModuleTimer(timer);
    } catch (...) {
    }
}

void DoneSignal::Reset()
{
    std::lock_guard guard(lock_);
    set_ = false;
}

void DoneSignal::Set() noexcept
{
    {
        std::lock_guard guard(lock_);
        set_ = true;
    }
    changed_.notify_all();
}

void DoneSignal::Wait()
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return set_; });
}

bool DoneSignal::WaitFor(std::uint32_t milliseconds)
{
    // Attached for this wait only, to the clock it measures on: a clock that jumps wakes it.
    Platform::Sync::Clock& clock = ModuleClock();
    clock.attach(lock_, changed_);
    const auto deadline = clock.deadlineAfter(milliseconds);
    bool set = false;
    {
        std::unique_lock guard(lock_);
        while (!(set = set_) && clock.now() < deadline) clock.waitUntil(guard, changed_, deadline);
    }
    clock.detach(lock_, changed_);
    return set;
}

std::int32_t CPlayRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    return PlayFiles(session, params, stop, [&] {
        return PreparePlayList(files_, ReadOpenFlags(params), TheBlock().mediaSource, params, session);
    });
}

void CPlayToneRun::BeginPlayback() { StartTone(call_.switchboardCall.Get(), TheBlock().tone); }

std::int32_t CPlayToneRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    done_.Reset();
    struct End {
        CPlayToneRun& run;
        ~End() { run.Teardown(); }
    } end{*this};
    InitPlayer(params, session);
    DetectDigitsModeScope scope(call_.context.Get(), call_.call.Get(), stoppable_ != 0 ? 2 : 0);
    std::int32_t timeout = 0;
    ReadLongParam(params, u"Timeout", timeout);
    AdviseStop(stop);
    Start();
    if (timeout > 0) {
        if (!done_.WaitFor(static_cast<std::uint32_t>(timeout) * 1000u)) Deliver(PlayerEvent::Stop);
    } else {
        done_.Wait();
    }
    return Result();
}

} // namespace KELvo::CallControl
