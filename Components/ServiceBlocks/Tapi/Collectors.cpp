#include "Components/ServiceBlocks/Tapi/Collectors.h"

#include "Platform/Com/ClassRegistry.h"


namespace KELvo::CallControl {

void CDigitSequence::Setup(ComPtr<ISequenceValidator> validator, Bstr trustee, std::int32_t maxLength)
{
    validator_ = std::move(validator);
    trustee_ = std::move(trustee);
    maxLength_ = maxLength;
}

void CDigitSequence::Clear()
{
    digits_.clear();
    flags_ = NoInput | (validator_ ? 0u : static_cast<std::uint32_t>(Valid));
    evaluated_ = true;
}

void CDigitSequence::Append(char16_t digit)
{
    if (digits_.size() >= kMaxDigits) return;
    digits_.push_back(digit);
    evaluated_ = false;
}

void CDigitSequence::RemoveLast()
{
    if (digits_.empty()) return;
    digits_.pop_back();
    evaluated_ = false;
}

bool CDigitSequence::Has(Flags flag)
{
    if (!evaluated_) Evaluate();
    return (flags_ & flag) != 0;
}

void CDigitSequence::Evaluate()
{
    flags_ = 0;
    evaluated_ = true;
    if (!validator_) {
        flags_ = Valid;
        if (maxLength_ >= 1 && digits_.size() >= static_cast<std::size_t>(maxLength_)) flags_ |= Complete;
        if (digits_.empty()) flags_ |= NoInput;
        return;
    }
    _SV_RESULT r = static_cast<_SV_RESULT>(0);
    // A validator that fails leaves the input neither valid nor complete: the caller goes on.
    if (Platform::FAILED(validator_->IsSequenceValid(trustee_, Bstr(digits_), &r))) return;
    const std::uint32_t v = static_cast<std::uint32_t>(r);
    if (v & SVR_S_DIALTONE_NEEDED) flags_ |= NoInput;
    if (v & SVR_S_LINES_ARE_BUSY) flags_ |= LinesBusy;
    if (v & SVR_S_VALID_SEQUENCE) {
        flags_ |= Valid;
        if (!(v & SVR_E_INCOMPLETE_SEQUENCE)) flags_ |= Complete;
    } else if ((v & SVR_E_INVALID_SEQUENCE) || ((v & SVR_E_FORBIDDEN_SEQUENCE) && !(v & SVR_E_INCOMPLETE_SEQUENCE))) {
        flags_ |= Complete;
    }
}

namespace {

bool Contains(const std::string& set, char16_t digit)
{
    return digit < 0x100 && set.find(static_cast<char>(digit)) != std::string::npos;
}

} // namespace

ComPtr<ILocationManager> CreateLocator()
{
    ComPtr<ILocationManager> locator;
    Check(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, IID_ILocationManager,
                                     locator.PutVoid()));
    return locator;
}

Bstr CCollectorCore::LineOwner(ILocationManager* locator)
{
    if (!locator) ThrowComError(Platform::E_POINTER);
    ComPtr<Tel::ITCallInfo> call;
    Check(call_.context->get_Call(call.Put()));
    if (!call) ThrowComError(Platform::E_POINTER);
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    if (!address) ThrowComError(Platform::E_POINTER);
    Bstr line;
    Check(address->get_AddressName(&line));
    LmLineInfo info;
    Check(locator->_GetLineInfo(line, LM_LI_CurrentOwner, &info));
    return info.strCurrentOwner.IsNull() ? Bstr(u"") : info.strCurrentOwner;
}

void CCollectorCore::InitCollector(Platform::IDispatch* params, Platform::IDispatch* session,
                                   IWorkingObjectPool* checker, ILocationManager* locator,
                                   Platform::IUnknown* digitSink, Platform::IUnknown* stateSink)
{
    call_.InitCall(params, session);
    {
        std::lock_guard guard(machine_);
        state_ = CollectState::Idle;
    }
    terminators_ = "#";
    clearing_ = '*';
    mask_ = "0123456789";
    backspace_ = 0;
    std::int32_t first = 10, next = 10, extended = 0, maxDigits = -1;
    ReadStringParam(params, u"TerminatingDigits", terminators_);
    ReadCharParam(params, u"ClearingDigit", clearing_);
    ReadStringParam(params, u"Mask", mask_);
    ReadCharParam(params, u"Backspace", backspace_);
    ReadLongParam(params, u"FirstDigitTimeout", first);
    ReadLongParam(params, u"NextDigitTimeout", next);
    ReadLongParam(params, u"ExtendedError", extended);
    Bstr trustee;
    ComPtr<ISequenceValidator> validator = OwnValidator();
    if (validator) {
        trustee = Bstr(u"");
    } else if (checker) {
        Variant user;
        if (params && Platform::SUCCEEDED(FetchParam(params, u"User", user)) && !user.IsEmpty())
            Check(ReadWideParam(params, u"User", trustee));
        else
            trustee = LineOwner(locator);
        Check(checker->Get2(ISequenceValidator::iid, validator.PutVoid()));
    } else {
        ReadLongParam(params, u"MaxDigits", maxDigits);
    }
    sequence_.Setup(std::move(validator), std::move(trustee), maxDigits);
    std::int32_t clearAgain = 0;
    ReadLongParam(params, u"ClearDigitsBuffer", clearAgain);
    if (clearAgain != 0) Check(call_.context->ClearDigitsBuffer());
    firstMs_ = static_cast<std::uint32_t>(first) * 1000u;
    nextMs_ = static_cast<std::uint32_t>(next) * 1000u;
    extendedError_ = static_cast<std::uint32_t>(extended);
    {
        std::lock_guard guard(machine_);
        endReason_ = 0;
        sequence_.Clear();
    }
    sessionState_.Advise(call_.context.Get(), ITAPISessionStateNotification::iid, stateSink);
    digits_.Advise(call_.context.Get(), ITAPIDigitSink::iid, digitSink);
}

void CCollectorCore::AdviseStop(IEventObject* stop, Platform::IUnknown* sink)
{
    stop_.Advise(stop, IEventObjectNotification::iid, sink);
}

std::int32_t CCollectorCore::Result()
{
    std::lock_guard guard(machine_);
    switch (endReason_) {
    case kEndTimeout: return 1;
    case kEndClearedEmpty: return 3;
    case kEndLinesBusy: return 4;
    default: return sequence_.Has(CDigitSequence::Valid) ? 0 : 2;
    }
}

std::u16string CCollectorCore::Collected()
{
    std::lock_guard guard(machine_);
    return sequence_.Digits();
}

std::uint32_t CCollectorCore::EndReason()
{
    std::lock_guard guard(machine_);
    return endReason_;
}

CollectState CCollectorCore::CurrentState()
{
    std::lock_guard guard(machine_);
    return state_;
}

bool CCollectorCore::DigitsValid()
{
    std::lock_guard guard(machine_);
    return sequence_.Has(CDigitSequence::Valid);
}

void CCollectorCore::OverrideRules(std::string terminators, char clearing, std::string mask, std::uint32_t firstMs,
                                   std::uint32_t nextMs)
{
    std::lock_guard guard(machine_);
    terminators_ = std::move(terminators);
    clearing_ = clearing;
    mask_ = std::move(mask);
    firstMs_ = firstMs;
    nextMs_ = nextMs;
}

void CCollectorCore::RestartCollection()
{
    std::lock_guard guard(machine_);
    CancelTimer();
    state_ = CollectState::Idle;
    endReason_ = 0;
    sequence_.Clear();
    done_.Reset();
}

void CCollectorCore::Teardown() noexcept
{
    {
        std::lock_guard guard(machine_);
        CancelTimer();
        sequence_.ReleaseValidator();
    }
    digits_.Unadvise();
    stop_.Unadvise();
    sessionState_.Unadvise();
    call_.Release();
}

HRESULT CCollectorCore::Digit(std::uint8_t digit, Platform::VARIANT_BOOL* handled)
{
    std::lock_guard guard(machine_);
    const bool claim = state_ != CollectState::Finished;
    if (handled) *handled = claim ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    if (claim) {
        try {
            Deliver(CollectEvent::Digit, static_cast<char16_t>(digit));
        } catch (...) {
        }
    }
    return Platform::S_OK;
}

HRESULT CCollectorCore::Safely(CollectEvent event) noexcept
{
    try {
        Deliver(event);
    } catch (...) {
    }
    return Platform::S_OK;
}

void CCollectorCore::Deliver(CollectEvent event, char16_t digit, std::uint32_t reason)
{
    std::lock_guard guard(machine_);
    auto go = [&](CollectState to) {
        state_ = to;
        ++transitions_;
        return transitions_;
    };
    // The second action of a transition runs only when the first made none of its own.
    auto then = [&](std::uint32_t mark, auto&& action) {
        if (mark == transitions_) action();
    };
    auto cancelPrompt = [&] {
        try {
            CancelPrompt();
        } catch (...) {
        }
    };
    switch (state_) {
    case CollectState::Idle:
        if (event == CollectEvent::Digit) {
            go(CollectState::Collecting);
            EnterCollecting(event, digit);
        } else if (event == CollectEvent::Stop) {
            go(CollectState::Finished);
            EnterFinished(reason);
        } else if (event == CollectEvent::Start) {
            go(CollectState::Prompting);
            Begin();
        } else if (event == CollectEvent::Suspend) {
            go(CollectState::Suspended);
            Suspend();
        }
        break;
    case CollectState::Prompting:
        if (event == CollectEvent::Digit) {
            const auto mark = go(CollectState::Collecting);
            cancelPrompt();
            then(mark, [&] { EnterCollecting(event, digit); });
        } else if (event == CollectEvent::Stop) {
            const auto mark = go(CollectState::Finished);
            cancelPrompt();
            then(mark, [&] { EnterFinished(reason); });
        } else if (event == CollectEvent::PromptDone) {
            go(CollectState::Collecting);
            EnterCollecting(event, digit);
        } else if (event == CollectEvent::Suspend) {
            const auto mark = go(CollectState::Suspended);
            cancelPrompt();
            then(mark, [&] { Suspend(); });
        }
        break;
    case CollectState::Collecting:
        if (event == CollectEvent::Digit) {
            go(CollectState::Collecting);
            EnterCollecting(event, digit);
        } else if (event == CollectEvent::Timeout || event == CollectEvent::Stop) {
            go(CollectState::Finished);
            EnterFinished(reason);
        } else if (event == CollectEvent::Restart) {
            go(CollectState::Prompting);
            Begin();
        } else if (event == CollectEvent::Suspend) {
            go(CollectState::SuspendedCollecting);
            Suspend();
        }
        break;
    case CollectState::Suspended:
    case CollectState::SuspendedCollecting:
        if (event == CollectEvent::Digit) {
            const auto mark = go(CollectState::Collecting);
            Unsuspend();
            then(mark, [&] { EnterCollecting(event, digit); });
        } else if (event == CollectEvent::Stop) {
            const auto mark = go(CollectState::Finished);
            Unsuspend();
            then(mark, [&] { EnterFinished(reason); });
        } else if (event == CollectEvent::Resume) {
            const bool prompting = state_ == CollectState::Suspended;
            const auto mark = go(prompting ? CollectState::Prompting : CollectState::Collecting);
            Unsuspend();
            then(mark, [&] {
                if (prompting) Begin();
                else EnterCollecting(event, digit);
            });
        }
        break;
    case CollectState::Finished: break;
    }
}

void CCollectorCore::Begin()
{
    try {
        BeginPrompt();
    } catch (const ComError&) {
        Deliver(CollectEvent::Stop);
    }
}

void CCollectorCore::Suspend()
{
    try {
        SetDigitDetection(call_.context.Get(), 0);
    } catch (...) {
    }
    CancelTimer();
}

void CCollectorCore::Unsuspend()
{
    try {
        SetDigitDetection(call_.context.Get(), 2);
    } catch (...) {
    }
}

void CCollectorCore::EnterFinished(std::uint32_t reason)
{
    if (reason != 0) endReason_ = reason;
    CancelTimer();
    SetDone(endReason_);
}

void CCollectorCore::EnterCollecting(CollectEvent event, char16_t d)
{
    if (event != CollectEvent::Digit) {
        Arm(firstMs_);
        return;
    }
    if (Contains(terminators_, d)) {
        if (Contains(mask_, d)) sequence_.Append(d);
        EndInput(kEndTerminator);
    } else if (d == static_cast<unsigned char>(clearing_) && clearing_ != 0) {
        if (sequence_.Count() == 0 && extendedError_ >= 1) {
            EndInput(kEndClearedEmpty);
        } else {
            sequence_.Clear();
            Deliver(CollectEvent::Restart);
        }
    } else if (d == static_cast<unsigned char>(backspace_) && backspace_ != 0) {
        sequence_.RemoveLast();
        Arm(nextMs_);
    } else if (Contains(mask_, d)) {
        sequence_.Append(d);
        if (sequence_.Has(CDigitSequence::LinesBusy) && extendedError_ >= 2) {
            EndInput(kEndLinesBusy);
        } else if (sequence_.Has(CDigitSequence::Complete)) {
            EndInput(kEndComplete);
        } else {
            try {
                DialToneHint(sequence_.Has(CDigitSequence::NoInput));
            } catch (...) {
            }
            Arm(nextMs_);
        }
    } else {
        Arm(nextMs_);
    }
}

void CCollectorCore::Arm(std::uint32_t milliseconds)
{
    timer_.Arm(milliseconds, ComPtr<Platform::IUnknown>(Self()), [this](std::uint32_t generation) {
        std::lock_guard guard(machine_);
        if (timer_.Current(generation)) Deliver(CollectEvent::Timeout, 0, kEndTimeout);
    });
}

void CCollectorCore::CancelTimer() noexcept { timer_.Cancel(); }

CPlayAndCollectRun::CPlayAndCollectRun(CPlayAndCollect* block)
    : CCollectorWorking(block), life_(std::make_shared<LifeLine<CCollectorCore>>(this)),
      playback_([life = std::weak_ptr<LifeLine<CCollectorCore>>(life_)] {
          if (auto held = life.lock())
              held->With([](CCollectorCore& self) { static_cast<CPlayAndCollectRun&>(self).PromptDone(); });
      })
{
}

void CPlayAndCollectRun::PromptDone()
{
    // Under the machine's lock, so a newer prompt that began meanwhile makes this end stale.
    std::lock_guard guard(machine_);
    if (playback_.Idle()) Safely(CollectEvent::PromptDone);
}

std::int32_t CPlayAndCollectRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    done_.Reset();
    struct End {
        CPlayAndCollectRun& run;
        ~End() { run.Teardown(); }
    } end{*this};
    InitCollector(params, session);
    DetectDigitsModeScope scope(call_.context.Get(), call_.call.Get(), 2);
    files_.Clear();
    if (const HRESULT fetched = FetchParam(params, u"FileName", files_); Platform::FAILED(fetched)) return fetched;
    const std::int32_t flags = ReadOpenFlags(params);
    if (!PreparePlayList(files_, flags, TheBlock().mediaSource, params, session)) return 0;
    AdviseStop(stop);
    Deliver(CollectEvent::Start);
    done_.Wait();
    WriteResult(params);
    return Result();
}

void CPlayToneAndCollectRun::BeginPrompt() { StartTone(call_.switchboardCall.Get(), TheBlock().tone); }

void CPlayToneAndCollectRun::DialToneHint(bool needed)
{
    if (needed) StartTone(call_.switchboardCall.Get(), TheBlock().tone);
    else StopTone(call_.switchboardCall.Get());
}

std::int32_t CPlayToneAndCollectRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params,
                                             IEventObject* stop)
{
    done_.Reset();
    struct End {
        CPlayToneAndCollectRun& run;
        ~End() { run.Teardown(); }
    } end{*this};
    InitCollector(params, session);
    DetectDigitsModeScope scope(call_.context.Get(), call_.call.Get(), 2);
    AdviseStop(stop);
    Deliver(CollectEvent::Start);
    done_.Wait();
    WriteResult(params);
    return Result();
}

} // namespace KELvo::CallControl
