/*
 * Collects the digits a caller types, hashes them and returns the position of the matching entry
 * in a table of PIN hashes. Execute fills the table, starts the prompts and then blocks on done_,
 * while digits, timer ticks, prompt ends and the stop event all pass through Deliver. Deliver is a
 * state machine under the recursive lock machine_, and its actions may feed it further events from
 * inside a transition. Reaching Finished sets done_, after which Execute looks up whatever entry_
 * holds. Teardown runs on every way out of Execute once the session's context is being read.
 */
#include "Components/ServiceBlocks/Tapi/Pins.h"

#include "Components/Common/PinHash/PinHash.h"

#include <algorithm>

namespace KELvo::CallControl {

namespace {

constexpr char kEmptyTable[] = "Assertion failed - !m_Sequences.m_List.empty()";

} // namespace

// The callback holds life_ only weakly, so a prompt end that comes after the run is gone finds
// nothing to call. It copies life_, which therefore has to be declared before playback_.
CSelectPinRun::CSelectPinRun(CSelectPin* block)
    : CWorkingObject(block), life_(std::make_shared<LifeLine<CSelectPinRun>>(this)),
      playback_([life = std::weak_ptr<LifeLine<CSelectPinRun>>(life_)] {
          if (auto held = life.lock()) held->With([](CSelectPinRun& self) { self.PromptDone(); });
      })
{
}

void CSelectPinRun::PromptDone()
{
    std::lock_guard guard(machine_);
    if (!playback_.Idle()) return; // a newer prompt began since
    try {
        Deliver(PinEvent::PromptDone);
    } catch (...) {
    }
}

HRESULT CSelectPinRun::OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled)
{
    return Platform::ComBoundary([&] {
        std::lock_guard guard(machine_);
        // Digits are claimed until the run has finished, even one that merely cuts the error
        // prompt short. The answer is written before Deliver, so it stands even if handling the
        // digit fails.
        const bool claim = state_ != PinState::Finished;
        if (handled) *handled = claim ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        if (claim) Deliver(PinEvent::Digit, static_cast<char>(digit));
        return Platform::S_OK;
    });
}

HRESULT CSelectPinRun::OnEvent(Platform::VARIANT_BOOL)
{
    return Platform::ComBoundary([&] {
        Deliver(PinEvent::Finish);
        return Platform::S_OK;
    });
}

// The text is compared as it stands with the output of HashPin, so the table has to hold hashes
// and not the PINs themselves. The index is the number of entries added before, so it keeps the
// order of adding although the table is sorted by hash: after three entries the next gets 3.
void CSelectPinRun::AddPin(const Variant& value)
{
    Pin pin{TextOfValue(value).Utf8(), static_cast<std::int32_t>(pins_.size())};
    // Equal hashes are ordered by index, so Lookup's lower_bound lands on the one added first.
    auto at = std::upper_bound(pins_.begin(), pins_.end(), pin, [](const Pin& a, const Pin& b) {
        return a.digest != b.digest ? a.digest < b.digest : a.index < b.index;
    });
    pins_.insert(at, std::move(pin));
}

void CSelectPinRun::AddPins(IValue* list)
{
    for (const Variant& value : ListValues(list)) AddPin(value);
}

// Gives the index in the order of adding, or -1 without a match. It reads entry_ and pins_ without
// locking, so the caller must hold machine_.
std::int32_t CSelectPinRun::Lookup() const
{
    const std::string digest = Platform::Utf16ToUtf8(HashPin(Platform::Utf8ToUtf16(entry_)));
    auto at = std::lower_bound(pins_.begin(), pins_.end(), digest,
                               [](const Pin& p, const std::string& d) { return p.digest < d; });
    return at != pins_.end() && at->digest == digest ? at->index : -1;
}

void CSelectPinRun::ReadParams(Platform::IDispatch* params, Platform::IDispatch* session)
{
    done_.Reset();
    {
        std::lock_guard guard(machine_);
        state_ = PinState::Idle;
        silence_ = wrong_ = 0;
        entry_.clear();
    }
    maxAttempts_ = 3;
    terminators_ = "#";
    clearing_ = '*';
    first_ = RequiredWideParam(params, u"FirstPrompt");
    second_ = RequiredWideParam(params, u"SecondPrompt");
    error_ = RequiredWideParam(params, u"ErrorPrompt");
    if (TheBlock().mediaSource) {
        CPromptSource source(params, session);
        // A prompt that the source cannot open keeps its parameter value.
        for (Bstr* prompt : {&first_, &second_, &error_}) {
            Bstr file;
            if (Platform::SUCCEEDED(source.Open(*prompt, file))) *prompt = file;
        }
    }
    std::int32_t first = 10, next = 10, clear = 0;
    ReadLongParam(params, u"MaxAttempts", maxAttempts_);
    ReadLongParam(params, u"FirstDigitTimeout", first, true);
    ReadLongParam(params, u"NextDigitTimeout", next, true);
    ReadStringParam(params, u"TerminatingDigits", terminators_);
    ReadCharParam(params, u"ClearingDigit", clearing_);
    ReadLongParam(params, u"ClearDigitsBuffer", clear);
    if (clear != 0) Check(call_.context->ClearDigitsBuffer());

    Variant more;
    if (Platform::SUCCEEDED(FetchParam(params, u"AdditionalPINs", more)) && !more.IsEmpty()) {
        // Brought to VT_DISPATCH first, so both kinds of object take the same path below.
        if (more.Type() == Platform::VT_UNKNOWN) {
            Variant dispatch;
            Check(Platform::ChangeType(dispatch, more, Platform::VT_DISPATCH));
            more = dispatch;
        }
        if (more.Type() == Platform::VT_DISPATCH) {
            ComPtr<IValue> value;
            if (!more.Dispatch()) ThrowComError(Platform::E_POINTER);
            Check(more.Dispatch()->QueryInterface(IValue::iid, value.PutVoid()));
            ComPtr<IValueCollection> collection;
            // A collection adds each of its values, any other object counts as one PIN. They
            // follow the block's own PINs, so their indexes continue from those.
            if (Platform::SUCCEEDED(value->GetInterface(IValueCollection::iid, collection.PutVoid())) && collection)
                AddPins(value.Get());
            else AddPin(more);
        } else if (more.Type() == Platform::VT_BSTR) {
            AddPin(more);
        } else {
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - var.vt == VT_DISPATCH || var.vt == VT_BSTR");
        }
    }
    firstMs_ = static_cast<std::uint32_t>(first) * 1000u;
    nextMs_ = static_cast<std::uint32_t>(next) * 1000u;
}

// Each transition sets the new state before its action runs, because the action can call Deliver
// again on the same thread: a prompt that fails to start reports PromptDone at once. Events that a
// state does not name are ignored.
void CSelectPinRun::Deliver(PinEvent event, char digit)
{
    std::lock_guard guard(machine_);
    const PinState left = state_;
    auto go = [&](PinState to) {
        state_ = to;
        return ++transitions_;
    };
    // Runs the action only if no transition came after the mark. StopPrompt may bring in another
    // event, and the older action must not then run in a state it was not meant for.
    auto then = [&](std::uint32_t mark, auto&& action) {
        if (mark == transitions_) action();
    };
    switch (left) {
    case PinState::Idle:
        if (event == PinEvent::Start) {
            go(PinState::FirstPrompt);
            Play(first_);
        } else if (event == PinEvent::Digit) {
            go(PinState::Collecting);
            DigitHandling(digit);
        } else if (event == PinEvent::Finish) {
            go(PinState::Finished);
            Finish();
        }
        break;
    // Timer has no case here: the digit timer may still be running from the last entry, and its
    // tick must not cut into the prompt.
    case PinState::FirstPrompt:
    case PinState::SecondPrompt:
        if (event == PinEvent::Digit) {
            const auto mark = go(PinState::Collecting);
            StopPrompt(event);
            then(mark, [&] { DigitHandling(digit); });
        } else if (event == PinEvent::Finish) {
            const auto mark = go(PinState::Finished);
            StopPrompt(event);
            then(mark, [&] { Finish(); });
        } else if (event == PinEvent::PromptDone) {
            go(PinState::WaitFirstDigit);
            ArmFirst(left);
        } else if (event == PinEvent::GiveUp && left == PinState::SecondPrompt) {
            // PlaySecond gives up after it has started the second prompt, so that prompt is
            // cancelled before the error prompt begins.
            const auto mark = go(PinState::ErrorPrompt);
            StopPrompt(event);
            then(mark, [&] {
                entry_.clear();
                Play(error_);
            });
        }
        break;
    case PinState::WaitFirstDigit:
        if (event == PinEvent::Digit) {
            go(PinState::Collecting);
            DigitHandling(digit);
        } else if (event == PinEvent::Timer) {
            go(PinState::SecondPrompt);
            PlaySecond(left);
        } else if (event == PinEvent::Finish) {
            go(PinState::Finished);
            Finish();
        }
        break;
    case PinState::Collecting:
        if (event == PinEvent::Digit) {
            go(PinState::Collecting);
            DigitHandling(digit);
        } else if (event == PinEvent::Timer || event == PinEvent::WrongPin) {
            // A pause between digits drops the entry like a wrong PIN, but does not add to wrong_.
            go(PinState::SecondPrompt);
            PlaySecond(left);
        } else if (event == PinEvent::Finish) {
            go(PinState::Finished);
            Finish();
        } else if (event == PinEvent::GiveUp) {
            go(PinState::ErrorPrompt);
            entry_.clear();
            Play(error_);
        }
        break;
    case PinState::ErrorPrompt:
        // The digit timer may still run here too. A digit ends the error prompt early and is not
        // added to the entry.
        if (event != PinEvent::Timer) {
            const auto mark = go(PinState::Finished);
            StopPrompt(event);
            then(mark, [&] { Finish(); });
        }
        break;
    // Later events change nothing, so the entry stays as it was for Execute to look up.
    case PinState::Finished: break;
    }
}

// Every digit restarts the next-digit time-out, terminating and clearing digits included.
// Terminators are tested first, so a digit that is both ends the entry instead of clearing it.
void CSelectPinRun::DigitHandling(char digit)
{
    timer_.Arm(nextMs_, ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(this)), [this](std::uint32_t generation) {
        std::lock_guard guard(machine_);
        if (timer_.Current(generation)) Deliver(PinEvent::Timer);
    });
    if (terminators_.find(digit) != std::string::npos) {
        // Counted over the whole run and before the lookup. With MaxAttempts 3, the first three
        // wrong entries lead to the second prompt and the fourth, 4 > 3, gives up; 0 sets no
        // limit.
        ++wrong_;
        if (Lookup() >= 0) Deliver(PinEvent::Finish);
        else if (maxAttempts_ != 0 && wrong_ > maxAttempts_) Deliver(PinEvent::GiveUp);
        else Deliver(PinEvent::WrongPin);
    } else if (digit == clearing_) {
        entry_.clear();
        // Collecting has no case for this event, so the run stays there with an empty entry and
        // the timer just armed.
        Deliver(PinEvent::Cleared);
    } else {
        entry_.push_back(digit);
    }
}

void CSelectPinRun::Play(const Bstr& prompt)
{
    try {
        playback_.Start(call_.context.Get(), Variant(prompt));
    } catch (const ComError&) {
        // A prompt that does not play counts as played.
        Deliver(PinEvent::PromptDone);
    }
}

void CSelectPinRun::PlaySecond(PinState left)
{
    // silence_ counts second prompts in a row without a digit, so coming from Collecting starts it
    // again.
    if (left != PinState::WaitFirstDigit) silence_ = 0;
    entry_.clear();
    const auto mark = transitions_;
    Play(second_);
    // If the prompt failed to start, PromptDone has already moved the run on and this call has
    // nothing left to do.
    if (mark != transitions_ || maxAttempts_ == 0) return;
    // With MaxAttempts 3 and no digit at all, three time-outs repeat the second prompt and the
    // fourth gives up.
    if (++silence_ > maxAttempts_) Deliver(PinEvent::GiveUp);
}

// After PromptDone there is nothing left to cancel. A failed cancel is swallowed so that the
// transition still completes.
void CSelectPinRun::StopPrompt(PinEvent event)
{
    if (event == PinEvent::PromptDone) return;
    try {
        playback_.Cancel(call_.context.Get());
    } catch (...) {
    }
}

void CSelectPinRun::ArmFirst(PinState left)
{
    if (left != PinState::SecondPrompt) silence_ = 0;
    timer_.Arm(firstMs_, ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(this)), [this](std::uint32_t generation) {
        std::lock_guard guard(machine_);
        // A tick may have waited for the lock while the timer was armed again; the generation test
        // drops it.
        if (timer_.Current(generation)) Deliver(PinEvent::Timer);
    });
}

void CSelectPinRun::Finish() { done_.Set(); }

// Called from a destructor, also while an exception unwinds, hence noexcept. The stop event is
// disconnected without machine_, which a stop notification under way needs in Deliver.
void CSelectPinRun::Teardown() noexcept
{
    {
        std::lock_guard guard(machine_);
        digits_.Unadvise();
        timer_.Cancel();
        pins_.clear();
    }
    stop_.Unadvise();
    call_.Release();
}

std::int32_t CSelectPinRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    // Declared first and so destroyed last: the lock at the end and the digit mode scope are gone
    // before Teardown releases the call.
    struct End {
        CSelectPinRun& run;
        ~End() { run.Teardown(); }
    } end{*this};
    call_.context = GetTAPIContext(session);
    call_.call = CurrentCall(call_.context.Get());
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call_.call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    DetectDigitsModeScope scope(call_.context.Get(), call_.call.Get(), 2);
    pins_.clear();
    AddPins(TheBlock().pins.Get());
    ReadParams(params, session);
    // Tested only after ReadParams, since AdditionalPINs alone may fill the table.
    if (pins_.empty()) ThrowComErrorDescription(Platform::E_FAIL, kEmptyTable);
    // Start comes before either sink is connected, so no digit or stop event meets the machine in
    // Idle.
    Deliver(PinEvent::Start);
    stop_.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    {
        // A digit arriving on another thread waits until the subscription is stored.
        std::lock_guard guard(machine_);
        digits_.Advise(call_.context.Get(), ITAPIDigitSink::iid, static_cast<ITAPIDigitSink*>(this));
    }
    // Waits without machine_, which Deliver needs in order to reach Finished.
    done_.Wait();
    std::lock_guard guard(machine_);
    const std::int32_t found = Lookup();
    // No match gives the number of PINs, one past the last index: with five PINs, 0 to 4 are
    // matches and 5 is none. The value is fixed before Teardown empties the table. After a stop
    // event, digits typed without a terminator are looked up as well.
    return found >= 0 ? found : static_cast<std::int32_t>(pins_.size());
}

} // namespace KELvo::CallControl
