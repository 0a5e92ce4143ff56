#include "Components/ServiceBlocks/Tapi/Menus.h"

#include "Platform/Com/Enum.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>

namespace KELvo::CallControl {

namespace {

constexpr std::uint32_t kEndGaveUp = 1, kEndTerminator = 3, kEndMatched = 5;
constexpr char kEmptyTable[] = "Assertion failed - !m_Sequences.m_List.empty()";
constexpr char kEmptyText[] = "Assertion failed - p.Length()";

// A prompt name resolved through the store; a name that does not resolve plays as given.
Bstr Resolved(Platform::IDispatch* params, Platform::IDispatch* session, const Bstr& name)
{
    Bstr out;
    if (name.View().empty()) return name;
    return Platform::SUCCEEDED(ResolveMediaAddress(params, session, name, out, kPromptOpenFlags)) ? out : name;
}

} // namespace

std::vector<Variant> ListValues(IValue* list)
{
    std::vector<Variant> values;
    if (!list) return values;
    ComPtr<IValueCollection> collection;
    Check(list->GetInterface(IValueCollection::iid, collection.PutVoid()));
    if (!collection) ThrowComError(Platform::E_POINTER);
    ComPtr<Platform::IEnumVARIANT> items;
    Check(collection->EnumerateValues(items.Put()));
    for (;;) {
        Variant item;
        Platform::ULONG fetched = 0;
        const HRESULT hr = items->Next(1, &item, &fetched);
        Check(hr);
        if (hr != Platform::S_OK || fetched == 0) break;
        values.push_back(std::move(item));
    }
    return values;
}

Bstr RequiredWideParam(Platform::IDispatch* params, const char16_t* name)
{
    Variant value;
    if (Platform::FAILED(FetchParam(params, name, value)) || value.IsEmpty()) ThrowComError(Platform::E_INVALIDARG);
    Bstr text;
    Check(ReadWideParam(params, name, text));
    return text;
}

CMenuCore::CMenuCore(bool extended)
    : extended_(extended), life_(std::make_shared<LifeLine<CMenuCore>>(this)),
      playback_([life = std::weak_ptr<LifeLine<CMenuCore>>(life_)] {
          if (auto held = life.lock()) held->With([](CMenuCore& self) { self.PromptDone(); });
      })
{
}

void CMenuCore::PromptDone()
{
    // Under the machine's lock, so a newer prompt that began meanwhile makes this end stale.
    std::lock_guard guard(machine_);
    if (playback_.Idle()) Safely(MenuEvent::PromptDone);
}

void CMenuCore::AddChoice(MenuChoice choice)
{
    auto at = std::upper_bound(choices_.begin(), choices_.end(), choice, [](const MenuChoice& a, const MenuChoice& b) {
        return a.key != b.key ? a.key < b.key : a.branch < b.branch;
    });
    choices_.insert(at, std::move(choice));
}

bool CMenuCore::AllHidden() const
{
    return std::all_of(choices_.begin(), choices_.end(), [](const MenuChoice& c) { return c.disabled; });
}

void CMenuCore::ReadParams(Platform::IDispatch* params, Platform::IDispatch* session, bool fromStore)
{
    {
        std::lock_guard guard(machine_);
        state_ = MenuState::Idle;
        endReason_ = 0;
        attempts_ = 0;
        entry_.clear();
    }
    maxAttempts_ = 3;
    terminators_ = "#";
    clearing_ = '*';
    if (extended_) Check(ReadWideParam(params, u"FirstPrompt", first_));
    else first_ = RequiredWideParam(params, u"FirstPrompt");
    if (!extended_) second_ = RequiredWideParam(params, u"SecondPrompt");
    error_ = RequiredWideParam(params, u"ErrorPrompt");
    if (fromStore) {
        first_ = Resolved(params, session, first_);
        if (!extended_) second_ = Resolved(params, session, second_);
        error_ = Resolved(params, session, error_);
    }
    std::int32_t first = 0, next = 0, clear = 0;
    ReadLongParam(params, u"FirstDigitTimeout", first, true);
    ReadLongParam(params, u"NextDigitTimeout", next, true);
    ReadLongParam(params, u"MaxAttempts", maxAttempts_);
    ReadStringParam(params, u"TerminatingDigits", terminators_);
    ReadCharParam(params, u"ClearingDigit", clearing_);
    ReadLongParam(params, u"ClearDigitsBuffer", clear);
    firstMs_ = static_cast<std::uint32_t>(first) * 1000u;
    nextMs_ = static_cast<std::uint32_t>(next) * 1000u;
    if (clear != 0) Check(call_.context->ClearDigitsBuffer());
}

std::int32_t CMenuCore::RunMenu(Platform::IDispatch* params, IEventObject* stop, Platform::IUnknown* stopSink,
                                Platform::IUnknown* stateSink)
{
    done_.Reset();
    Deliver(MenuEvent::Start);
    stop_.Advise(stop, IEventObjectNotification::iid, stopSink);
    sessionState_.Advise(call_.context.Get(), ITAPISessionStateNotification::iid, stateSink);
    {
        std::lock_guard guard(machine_);
        if (state_ != MenuState::Finished) digits_.Advise(call_.context.Get(), ITAPIDigitSink::iid, DigitSink());
    }
    done_.Wait();
    std::int32_t result = 0;
    {
        std::lock_guard guard(machine_);
        std::int32_t branch = 0;
        if (Matching(&branch) == Match::Exact) result = branch;
        else result = Choices() + (endReason_ == kEndGaveUp ? 1 : 0);
    }
    try {
        PutByName(params, Bstr(u"Choice"), Variant(result));
    } catch (const ComError&) {
        // The branch tells the choice as well.
    }
    return result;
}

void CMenuCore::Teardown() noexcept
{
    {
        std::lock_guard guard(machine_);
        digits_.Unadvise();
        timer_.Cancel();
        choices_.clear();
    }
    stop_.Unadvise();
    sessionState_.Unadvise();
    call_.Release();
}

HRESULT CMenuCore::Digit(std::uint8_t digit, Platform::VARIANT_BOOL* handled)
{
    std::lock_guard guard(machine_);
    const bool claim = state_ != MenuState::Finished;
    if (handled) *handled = claim ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    if (claim) {
        try {
            Deliver(MenuEvent::Digit, static_cast<char>(digit));
        } catch (...) {
        }
    }
    return Platform::S_OK;
}

HRESULT CMenuCore::Safely(MenuEvent event, std::uint32_t reason) noexcept
{
    try {
        Deliver(event, 0, reason);
    } catch (...) {
    }
    return Platform::S_OK;
}

CMenuCore::Match CMenuCore::Matching(std::int32_t* branch) const
{
    auto at = std::lower_bound(choices_.begin(), choices_.end(), entry_,
                               [](const MenuChoice& c, const std::string& e) { return c.key < e; });
    if (extended_)
        while (at != choices_.end() && at->disabled) ++at;
    if (at == choices_.end() || at->key.compare(0, entry_.size(), entry_) != 0) return Match::None;
    *branch = at->branch;
    return at->key.size() != entry_.size() || entry_.empty() ? Match::Partial : Match::Exact;
}

void CMenuCore::Deliver(MenuEvent event, char digit, std::uint32_t reason)
{
    std::lock_guard guard(machine_);
    auto go = [&](MenuState to) {
        state_ = to;
        return ++transitions_;
    };
    auto then = [&](std::uint32_t mark, auto&& action) {
        if (mark == transitions_) action();
    };
    auto handleDigit = [&] {
        attempts_ = 0;
        DigitHandling(digit);
    };
    switch (state_) {
    case MenuState::Idle:
        if (event == MenuEvent::Start) {
            go(MenuState::FirstPrompt);
            PlayFirstPrompt();
        } else if (event == MenuEvent::Digit) {
            go(MenuState::Collecting);
            handleDigit();
        } else if (event == MenuEvent::Finish) {
            go(MenuState::Finished);
            Finish(reason);
        } else if (event == MenuEvent::Suspend) {
            go(MenuState::SuspendedIdle);
            Detection(0);
        }
        break;
    case MenuState::FirstPrompt:
        if (event == MenuEvent::Digit) {
            const auto mark = go(MenuState::Collecting);
            StopPrompt(event);
            then(mark, handleDigit);
        } else if (event == MenuEvent::Finish) {
            const auto mark = go(MenuState::Finished);
            StopPrompt(event);
            then(mark, [&] { Finish(reason); });
        } else if (event == MenuEvent::PromptDone) {
            if (extended_) {
                go(MenuState::MenuPrompt);
                PlayMenuPrompt();
            } else {
                go(MenuState::WaitFirstDigit);
                ArmFirst();
            }
        } else if (event == MenuEvent::Suspend) {
            const auto mark = go(MenuState::Suspended);
            StopPrompt(event);
            then(mark, [&] { Detection(0); });
        }
        break;
    case MenuState::WaitFirstDigit:
        if (event == MenuEvent::Digit) {
            go(MenuState::Collecting);
            handleDigit();
        } else if (event == MenuEvent::Timer) {
            go(MenuState::MenuPrompt);
            PlayMenuPrompt();
        } else if (event == MenuEvent::Finish) {
            go(MenuState::Finished);
            Finish(reason);
        } else if (event == MenuEvent::Suspend) {
            go(MenuState::Suspended);
            Detection(0);
        }
        break;
    case MenuState::MenuPrompt:
        if (event == MenuEvent::Digit) {
            const auto mark = go(MenuState::Collecting);
            StopMenuPrompt(event, MenuState::Collecting);
            then(mark, handleDigit);
        } else if (event == MenuEvent::Finish || (event == MenuEvent::GiveUp && extended_)) {
            const auto mark = go(MenuState::Finished);
            StopMenuPrompt(event, MenuState::Finished);
            then(mark, [&] { Finish(reason); });
        } else if (event == MenuEvent::PromptDone) {
            const auto mark = go(MenuState::WaitFirstDigit);
            StopMenuPrompt(event, MenuState::WaitFirstDigit);
            then(mark, [&] { ArmFirst(); });
        } else if (event == MenuEvent::Suspend) {
            const auto mark = go(MenuState::Suspended);
            StopMenuPrompt(event, MenuState::Suspended);
            then(mark, [&] { Detection(0); });
        }
        break;
    case MenuState::Collecting:
        if (event == MenuEvent::Digit) {
            go(MenuState::Collecting);
            handleDigit();
        } else if (event == MenuEvent::Timer || event == MenuEvent::NoMatch) {
            go(MenuState::ErrorPrompt);
            PlayErrorPrompt();
        } else if (event == MenuEvent::Finish) {
            go(MenuState::Finished);
            Finish(reason);
        } else if (event == MenuEvent::Cleared) {
            go(MenuState::MenuPrompt);
            PlayMenuPrompt();
        } else if (event == MenuEvent::Suspend) {
            go(MenuState::Suspended);
            Detection(0);
        }
        break;
    case MenuState::ErrorPrompt:
        if (event == MenuEvent::Finish) {
            const auto mark = go(MenuState::Finished);
            StopPrompt(event);
            then(mark, [&] { Finish(reason); });
        } else if (event == MenuEvent::PromptDone) {
            go(MenuState::MenuPrompt);
            PlayMenuPrompt();
        } else if (event == MenuEvent::Suspend) {
            const auto mark = go(MenuState::Suspended);
            StopPrompt(event);
            then(mark, [&] { Detection(0); });
        }
        break;
    case MenuState::SuspendedIdle:
    case MenuState::Suspended:
        if (event == MenuEvent::Digit) {
            const auto mark = go(MenuState::Collecting);
            Detection(2);
            then(mark, handleDigit);
        } else if (event == MenuEvent::Finish) {
            const auto mark = go(MenuState::Finished);
            Detection(2);
            then(mark, [&] { Finish(reason); });
        } else if (event == MenuEvent::Resume) {
            const bool idle = state_ == MenuState::SuspendedIdle;
            const auto mark = go(idle ? MenuState::FirstPrompt : MenuState::MenuPrompt);
            Detection(2);
            then(mark, [&] {
                if (idle) PlayFirstPrompt();
                else PlayMenuPrompt();
            });
        }
        break;
    case MenuState::Finished: break;
    }
}

void CMenuCore::DigitHandling(char digit)
{
    timer_.Arm(nextMs_, ComPtr<Platform::IUnknown>(Self()), [this](std::uint32_t generation) {
        std::lock_guard guard(machine_);
        if (timer_.Current(generation)) Deliver(MenuEvent::Timer);
    });
    if (terminators_.find(digit) != std::string::npos) {
        Deliver(MenuEvent::Finish, 0, kEndTerminator);
        return;
    }
    entry_.push_back(digit);
    std::int32_t branch = 0;
    switch (Matching(&branch)) {
    case Match::Exact: Deliver(MenuEvent::Finish, 0, kEndMatched); break;
    case Match::Partial: break;
    case Match::None:
        if (digit == clearing_) {
            entry_.clear();
            Deliver(MenuEvent::Cleared);
        } else {
            Deliver(MenuEvent::NoMatch);
        }
        break;
    }
}

void CMenuCore::PlayList(const Variant& files)
{
    try {
        playback_.Start(call_.context.Get(), files);
    } catch (const ComError&) {
        // A prompt that does not play counts as played.
        Deliver(MenuEvent::PromptDone);
    }
}

void CMenuCore::PlayFirstPrompt()
{
    if (extended_ && first_.View().empty()) Deliver(MenuEvent::PromptDone);
    else PlayList(Variant(first_));
}

void CMenuCore::PlayMenuPrompt()
{
    ++attempts_;
    if (maxAttempts_ != 0 && attempts_ > maxAttempts_) {
        Deliver(extended_ ? MenuEvent::GiveUp : MenuEvent::Finish, 0, kEndGaveUp);
        return;
    }
    if (!extended_) {
        PlayList(Variant(second_));
        return;
    }
    std::vector<const MenuChoice*> offered;
    for (const MenuChoice& c : choices_)
        if (!c.disabled && !c.prompt.View().empty()) offered.push_back(&c);
    std::sort(offered.begin(), offered.end(), [](const MenuChoice* a, const MenuChoice* b) { return a->branch < b->branch; });
    if (offered.empty()) {
        Deliver(MenuEvent::PromptDone);
        return;
    }
    Platform::SafeArray list(Platform::VT_BSTR, static_cast<Platform::ULONG>(offered.size()));
    for (std::size_t i = 0; i < offered.size(); ++i) list.Put({static_cast<Platform::LONG>(i)}, Variant(offered[i]->prompt));
    PlayList(Variant::FromArray(std::move(list)));
}

void CMenuCore::PlayErrorPrompt()
{
    entry_.clear();
    PlayList(Variant(error_));
}

void CMenuCore::StopPrompt(MenuEvent event)
{
    if (event == MenuEvent::PromptDone) return;
    try {
        playback_.Cancel(call_.context.Get());
    } catch (...) {
    }
}

void CMenuCore::StopMenuPrompt(MenuEvent event, MenuState next)
{
    StopPrompt(event);
    if (next != MenuState::WaitFirstDigit) attempts_ = 0;
}

void CMenuCore::Finish(std::uint32_t reason)
{
    digits_.Unadvise();
    timer_.Cancel();
    endReason_ = reason;
    done_.Set();
}

void CMenuCore::ArmFirst()
{
    timer_.Arm(firstMs_, ComPtr<Platform::IUnknown>(Self()), [this](std::uint32_t generation) {
        std::lock_guard guard(machine_);
        if (timer_.Current(generation)) Deliver(MenuEvent::Timer);
    });
}

void CMenuCore::Detection(std::int32_t mode)
{
    try {
        SetDigitDetection(call_.context.Get(), mode);
    } catch (...) {
    }
}

namespace {

// The session's context and current call, which must be a call that can be controlled.
void TakeCall(CallBase& call, Platform::IDispatch* session)
{
    call.context = GetTAPIContext(session);
    call.call = CurrentCall(call.context.Get());
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call.call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
}

} // namespace

std::int32_t CMenuRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    struct End {
        CMenuRun& run;
        ~End() { run.Teardown(); }
    } end{*this};
    TakeCall(call_, session);
    DetectDigitsModeScope scope(call_.context.Get(), call_.call.Get(), 2);
    std::int32_t branch = 0;
    for (const Variant& value : ListValues(TheBlock().branches.Get())) {
        Variant text;
        Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
        AddChoice({text.Str().Utf8(), branch++, Bstr(), false});
    }
    if (Choices() == 0) ThrowComErrorDescription(Platform::E_FAIL, kEmptyTable);
    ReadParams(params, session, TheBlock().mediaSource);
    return RunOn(params, stop);
}

std::int32_t CMenuExRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    struct End {
        CMenuExRun& run;
        ~End() { run.Teardown(); }
    } end{*this};
    TakeCall(call_, session);
    const bool fromStore = TheBlock().mediaSource;
    std::int32_t branch = 0;
    for (const Variant& value : ListValues(TheBlock().branches.Get())) {
        Variant object;
        Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
        if (!object.Unknown()) ThrowComError(Platform::E_POINTER);
        ComPtr<IWorkingObjectPool> pool;
        Check(object.Unknown()->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid()));
        ComPtr<IMenuItem> item;
        Check(pool->Get2(IMenuItem::iid, item.PutVoid()));
        MenuChoice choice;
        Bstr sequence;
        Check(item->get_InputSequence(&sequence));
        if (sequence.View().empty()) ThrowComErrorDescription(Platform::E_FAIL, kEmptyText);
        choice.key = sequence.Utf8();
        choice.branch = branch++;
        Check(item->get_PromptFile(&choice.prompt));
        if (fromStore) choice.prompt = Resolved(params, session, choice.prompt);
        std::int32_t kind = 0;
        Check(item->get_Kind(&kind));
        if (kind == 1 || kind == 2) {
            Bstr name;
            Check(item->get_VarName(&name));
            if (name.View().empty()) ThrowComErrorDescription(Platform::E_FAIL, kEmptyText);
            Variant value;
            Check(FetchParam(params, std::u16string(name.View()).c_str(), value));
            Variant flag;
            Check(Platform::ChangeType(flag, value, Platform::VT_BOOL));
            const bool set = flag.Bool() == Platform::VARIANT_TRUE;
            choice.disabled = kind == 1 ? !set : set;
        }
        AddChoice(std::move(choice));
    }
    if (Choices() == 0) ThrowComErrorDescription(Platform::E_FAIL, kEmptyTable);
    ReadParams(params, session, fromStore);
    if (AllHidden()) {
        const std::int32_t n = Choices();
        try {
            PutByName(params, Bstr(u"Choice"), Variant(n));
        } catch (const ComError&) {
        }
        return n;
    }
    DetectDigitsModeScope scope(call_.context.Get(), call_.call.Get(), 2);
    return RunOn(params, stop);
}

} // namespace KELvo::CallControl
