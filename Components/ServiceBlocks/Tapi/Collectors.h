// The blocks that prompt the caller and collect a digit string (PlayAndCollect,
// PlayToneAndCollect) on the collection engine they share: the collection parameters, the
// state machine (prompt, collect, finish, suspend), the per-digit rules (terminating,
// clearing and backspace digits, the mask), the digit timer on the module's timers, the
// judgement of the string by a sequence validator or a maximum length, and the branch.
#pragma once
#include "Components/DigitJudges/KELvoDigitJudges.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/Tapi/Players.h"

#include <atomic>
#include <string>

namespace KELvo::CallControl {

// The digits entered so far and what they amount to, judged on demand.
class CDigitSequence {
public:
    static constexpr std::size_t kMaxDigits = 255;
    enum Flags : std::uint32_t { Valid = 1, Complete = 2, NoInput = 4, LinesBusy = 8 };

    void Setup(ComPtr<ISequenceValidator> validator, Bstr trustee, std::int32_t maxLength);
    void Clear();
    void Append(char16_t digit); // dropped when full
    void RemoveLast();
    std::size_t Count() const { return digits_.size(); }
    const std::u16string& Digits() const { return digits_; }
    bool Has(Flags flag);
    void ReleaseValidator() { validator_ = nullptr; }

private:
    void Evaluate();

    std::u16string digits_;
    std::uint32_t flags_ = 0;
    bool evaluated_ = false;
    ComPtr<ISequenceValidator> validator_;
    Bstr trustee_;
    std::int32_t maxLength_ = -1;
};

enum class CollectState { Idle, Prompting, Collecting, Finished, Suspended, SuspendedCollecting };
enum class CollectEvent { Digit, Timeout, Stop, Start, Restart, PromptDone, Suspend, Resume };

// End reasons of a collection.
constexpr std::uint32_t kEndTimeout = 2, kEndTerminator = 3, kEndComplete = 5, kEndClearedEmpty = 6,
                        kEndLinesBusy = 7;

// The user locator; a failure to create it is raised.
ComPtr<ILocationManager> CreateLocator();

// A block that hands out sequence validators through its "Checker" reference.
template <class Impl, class Working>
class CCollectBlock : public CBlock<Impl, Working> {
public:
    // With a "Checker", the user locator too: it names the owner of the call's line, whose
    // rights the validator judges by when the run names no "User".
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"Checker", kOptional, checker);
        locator = nullptr;
        if (checker) locator = CreateLocator();
        static_cast<Impl*>(this)->LoadMore(reader);
        return 1;
    }
    void LoadMore(IConfigObjectReader*) {}
    ComPtr<IWorkingObjectPool> checker;
    ComPtr<ILocationManager> locator;
};

// The working object of a collector. Impl gives BeginPrompt(), CancelPrompt() (returns once
// the prompt has stopped) and DialToneHint(bool).
class CCollectorCore {
public:
    virtual ~CCollectorCore() = default;
    void Deliver(CollectEvent event, char16_t digit = 0, std::uint32_t reason = 0);

protected:
    virtual void BeginPrompt() = 0;
    virtual void CancelPrompt() = 0;
    virtual void DialToneHint(bool) {}
    virtual Platform::IUnknown* Self() = 0;
    // The input has ended (the end reason known): the run may go on.
    virtual void SetDone(std::uint32_t /*endReason*/) { done_.Set(); }
    // A validator of the block's own, in place of a "Checker"; the trustee is then empty.
    virtual ComPtr<ISequenceValidator> OwnValidator() { return nullptr; }

    // The run's start: the call, the parameters, the validator, the subscriptions.
    void InitCollector(Platform::IDispatch* params, Platform::IDispatch* session, IWorkingObjectPool* checker,
                       ILocationManager* locator, Platform::IUnknown* digitSink, Platform::IUnknown* stateSink);
    void AdviseStop(IEventObject* stop, Platform::IUnknown* sink);
    std::int32_t Result();
    std::u16string Collected();
    std::uint32_t EndReason();
    bool DigitsValid();
    CollectState CurrentState();
    // Rules a block sets in place of those its parameters gave (after InitCollector).
    void OverrideRules(std::string terminators, char clearing, std::string mask, std::uint32_t firstMs,
                       std::uint32_t nextMs);
    // A finished collection made ready to start again: no digits, no end reason, Idle, not
    // done.
    void RestartCollection();
    void Teardown() noexcept;
    // The owner of the line of the context's current call (empty for a line without one).
    Bstr LineOwner(ILocationManager* locator);
    HRESULT Digit(std::uint8_t digit, Platform::VARIANT_BOOL* handled);
    HRESULT Safely(CollectEvent event) noexcept;

    CallBase call_;
    DoneSignal done_;
    std::recursive_mutex machine_;

private:
    void EnterCollecting(CollectEvent event, char16_t digit);
    void EnterFinished(std::uint32_t reason);
    void EndInput(std::uint32_t reason) { Deliver(CollectEvent::Stop, 0, reason); }
    void Arm(std::uint32_t milliseconds);
    void CancelTimer() noexcept;
    void Begin();
    void Suspend();
    void Unsuspend();

    CollectState state_ = CollectState::Idle;
    std::uint32_t transitions_ = 0;
    std::uint32_t endReason_ = 0;
    CDigitSequence sequence_;
    std::string terminators_, mask_;
    char clearing_ = '*', backspace_ = 0;
    std::uint32_t firstMs_ = 10000, nextMs_ = 10000, extendedError_ = 0;
    DigitTimer timer_;
    Subscription sessionState_, digits_, stop_;
};

template <class Impl, class Block, class... More>
class CCollectorWorking : public CWorkingObject<Impl, Block, ITAPIDigitSink, ITAPISessionStateNotification, More...>,
                          public CCollectorCore {
public:
    using Base = CWorkingObject<Impl, Block, ITAPIDigitSink, ITAPISessionStateNotification, More...>;
    explicit CCollectorWorking(Block* block) : Base(block) {}

    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override { return Digit(digit, handled); }
    HRESULT OnSuspend(Platform::VARIANT_BOOL) override { return Safely(CollectEvent::Suspend); }
    HRESULT OnResume() override { return Safely(CollectEvent::Resume); }
    HRESULT OnEvent(Platform::VARIANT_BOOL) override { return Safely(CollectEvent::Stop); }

protected:
    Platform::IUnknown* Self() override { return static_cast<IServiceBlock*>(this); }
    void InitCollector(Platform::IDispatch* params, Platform::IDispatch* session)
    {
        CCollectorCore::InitCollector(params, session, this->TheBlock().checker.Get(), this->TheBlock().locator.Get(),
                                      static_cast<ITAPIDigitSink*>(this),
                                      static_cast<ITAPISessionStateNotification*>(this));
    }
    void AdviseStop(IEventObject* stop) { CCollectorCore::AdviseStop(stop, static_cast<IEventObjectNotification*>(this)); }
    // "ReturnValue": the digits as entered when the input ended.
    void WriteResult(Platform::IDispatch* params) { PutByName(params, Bstr(u"ReturnValue"), Variant(Bstr(Collected()))); }
};

// PlayAndCollect: recorded prompts.
class CPlayAndCollect;
class CPlayAndCollectRun final : public CCollectorWorking<CPlayAndCollectRun, CPlayAndCollect> {
public:
    explicit CPlayAndCollectRun(CPlayAndCollect* block);
    ~CPlayAndCollectRun() override { life_->Cut(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    void PromptDone();

protected:
    void BeginPrompt() override { playback_.Start(call_.context.Get(), files_); }
    void CancelPrompt() override { playback_.Cancel(call_.context.Get()); }

private:
    std::shared_ptr<LifeLine<CCollectorCore>> life_;
    Playback playback_;
    Variant files_;
};
class CPlayAndCollect final : public CCollectBlock<CPlayAndCollect, CPlayAndCollectRun> {
public:
    void LoadMore(IConfigObjectReader* reader)
    {
        std::int32_t source = 0;
        ReadLong(reader, u"MediaSource", kOptional, source);
        mediaSource = static_cast<std::uint16_t>(source) != 0;
    }
    bool mediaSource = false;
};

// PlayToneAndCollect: a standard tone, started again while the dial plan asks for it.
class CPlayToneAndCollect;
class CPlayToneAndCollectRun final : public CCollectorWorking<CPlayToneAndCollectRun, CPlayToneAndCollect> {
public:
    using CCollectorWorking::CCollectorWorking;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

protected:
    void BeginPrompt() override;
    void CancelPrompt() override { StopTone(call_.switchboardCall.Get()); }
    void DialToneHint(bool needed) override;
};
class CPlayToneAndCollect final : public CCollectBlock<CPlayToneAndCollect, CPlayToneAndCollectRun> {
public:
    void LoadMore(IConfigObjectReader* reader) { tone = ReadTone(reader); }
    SGN_STDTONE tone = SGN_STDTONE_DIAL;
};

} // namespace KELvo::CallControl
