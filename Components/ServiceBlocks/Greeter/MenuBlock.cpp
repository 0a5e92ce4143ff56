// The menu block: it plays the greeting, collects the caller's keys through the telephony
// context's digit point and gives the branch of the key sequence entered, of the overall
// time-out or of too many invalid entries.
#include "Components/PromptVault/PromptVault.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/ServiceBlocks/Greeter/ClockEvent.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Components/ServiceBlocks/Greeter/MenuData.h"
#include "Components/ServiceBlocks/Greeter/MenuKeys.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Greeter {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;
using ServiceBlocks::Check;
using ServiceBlocks::Subscription;
namespace Tel = Platform::Telephony;

std::int32_t CAAMenuBlock::LoadConfig(IConfigObjectReader* reader)
{
    std::int32_t source = 0;
    ServiceBlocks::ReadLong(reader, u"MediaSource", ServiceBlocks::kOptional, source);
    // Only the low 16 bits are kept, so a configured 65537 is stored as 1.
    mediaSource_ = static_cast<std::uint16_t>(source & 0xFFFF);
    return 1;
}

namespace {

// Lies below kMenuInvalid (-2) and kMenuPartial (-1), which leaves the states from 0 up for the
// stored index of an entered sequence; the run's loop ends on any of those.
constexpr std::int32_t kWaitingAfterPrompt = -3;
constexpr std::int32_t kDtmf = 2;                   // LINEDIGITMODE_DTMF
constexpr std::int32_t kOpenExistingAnyLanguage = 0x60; // check that it exists, any suitable language

// What the run and its two sinks share: the keys typed, the menu's state and its wake-up.
struct MenuShared {
    // Guards state, typed and digits, which the sinks change as well as the run. The keys, the
    // context and the sink pointer are set before the first sink is advised and only read
    // afterwards.
    std::mutex lock;
    std::int32_t state = kWaitingAfterPrompt;
    std::u16string typed;
    CMenuKeys keys;
    ComPtr<ITAPIContext> context;
    Subscription digits;
    Platform::IUnknown* digitSink = nullptr; // kept by the run
    ClockEvent wake;

    // Called with the lock held, since the stop sink may end the same subscription.
    void SubscribeDigits() { digits.Advise(context.Get(), ITAPIDigitSink::iid, digitSink); }
    // Takes the lock itself, so a caller must not hold it: the mutex is not recursive. The value
    // may be out of date once returned.
    std::int32_t State()
    {
        std::lock_guard g(lock);
        return state;
    }
    void SetState(std::int32_t s)
    {
        std::lock_guard g(lock);
        state = s;
    }
};

class CMenuDigitSink final : public Platform::ComObject<CMenuDigitSink, ITAPIDigitSink> {
public:
    explicit CMenuDigitSink(std::shared_ptr<MenuShared> shared) : shared_(std::move(shared)) {}
    HRESULT OnDigit(unsigned char digit, Platform::VARIANT_BOOL* more) override
    {
        return Platform::ComBoundary([&] {
            if (more) *more = Platform::VARIANT_TRUE;
            std::lock_guard g(shared_->lock);
            shared_->typed.push_back(static_cast<char16_t>(digit));
            // Matched as not final, so a complete entry that may still grow gives kMenuPartial and
            // the run waits for another key.
            shared_->state = shared_->keys.Match(shared_->typed, false);
            // A key cuts the prompt short.
            Check(shared_->context->CancelPlaying(Platform::VARIANT_FALSE));
            // Comes after the state is written, so the run, once awake, finds the result of this
            // key.
            shared_->wake.Set();
            return Platform::S_OK;
        });
    }

private:
    std::shared_ptr<MenuShared> shared_;
};

// A stop ends the menu as if key sequence 0 had been entered.
class CMenuStopSink final : public Platform::ComObject<CMenuStopSink, IEventObjectNotification> {
public:
    explicit CMenuStopSink(std::shared_ptr<MenuShared> shared) : shared_(std::move(shared)) {}
    HRESULT OnEvent(Platform::VARIANT_BOOL) override
    {
        // State 0 takes the loop's way out for an entered sequence, so the text stored for
        // sequence 0 is pushed too. The digit subscription ends under the same lock, to keep later
        // keys from replacing the 0.
        std::lock_guard g(shared_->lock);
        shared_->state = 0;
        shared_->digits.Unadvise();
        shared_->wake.Set();
        return Platform::S_OK;
    }

private:
    std::shared_ptr<MenuShared> shared_;
};

// A value of another type, or a null unknown, gives null, which the caller tests; an object that
// refuses IDispatch is raised as an error.
ComPtr<Platform::IDispatch> ObjectOf(const Variant& value)
{
    ComPtr<Platform::IDispatch> object;
    if (value.Type() == Platform::VT_DISPATCH) object = ComPtr<Platform::IDispatch>(value.Dispatch());
    else if (value.Type() == Platform::VT_UNKNOWN && value.Unknown())
        Check(value.Unknown()->QueryInterface(Platform::IID_IDispatch, object.PutVoid()));
    return object;
}

// Where the menu's prompts come from: the prompt store's connection, the service and the
// language the items are opened in.
struct PromptSource {
    ComPtr<IMRConnection> connection;
    Bstr service;
    std::int32_t language = 0;

    // The file of the item in the service; a failure also writes the missing-item event.
    Bstr Open(const Bstr& inService, const std::u16string& item) const
    {
        ComPtr<IMRItem> opened;
        HRESULT hr = connection->OpenItem(kOpenExistingAnyLanguage, inService, Bstr(item), language, Bstr(u"wav"),
                                          opened.Put());
        Bstr file;
        if (Platform::SUCCEEDED(hr)) hr = opened ? opened->get_FileName(&file) : Platform::E_POINTER;
        if (Platform::FAILED(hr)) {
            ReportGreeterEvent(kMediaItemMissingEvent, {Platform::Utf16ToUtf8(item), inService.Utf8()});
            ThrowComError(hr);
        }
        return file;
    }

    static PromptSource Of(Platform::IDispatch* session, Platform::IDispatch* params)
    {
        ComPtr<Platform::IDispatch> mr = ObjectOf(ServiceBlocks::GetByName(session, Bstr(u"MRContext")));
        if (!mr)
            ThrowComErrorDescription(Platform::E_FAIL,
                                     "Assertion failed - vMrObject.vt == VT_UNKNOWN || vMrObject.vt ==VT_DISPATCH");
        const Variant held = ServiceBlocks::GetByName(mr.Get(), Bstr(u"Connection"));
        if (held.Type() != Platform::VT_UNKNOWN && held.Type() != Platform::VT_DISPATCH)
            ThrowComErrorDescription(Platform::E_FAIL,
                                     "Assertion failed - vMrConnection.vt == VT_UNKNOWN || vMrConnection.vt ==VT_DISPATCH");
        Platform::IUnknown* object =
            held.Type() == Platform::VT_DISPATCH ? static_cast<Platform::IUnknown*>(held.Dispatch()) : held.Unknown();
        if (!object) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vMrConnection.punkVal");
        PromptSource source;
        Check(object->QueryInterface(IID_IMRConnection, source.connection.PutVoid()));

        Variant value;
        // The block's own parameter goes first; only when it is empty does the prompt context's
        // property of the same name count. The language below is found in the same way.
        Check(ServiceBlocks::FetchParam(params, u"ServiceName", value));
        if (value.IsEmpty()) value = ServiceBlocks::GetByName(mr.Get(), Bstr(u"ServiceName"));
        Variant text;
        Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
        source.service = text.Str();
        Check(ServiceBlocks::FetchParam(params, u"LanguageID", value));
        if (value.IsEmpty()) value = ServiceBlocks::GetByName(mr.Get(), Bstr(u"LanguageID"));
        Variant number;
        Check(Platform::ChangeType(number, value, Platform::VT_I4));
        source.language = number.I4();
        return source;
    }
};

// The files of a '|'-separated list of "service\item" paths, from the first element on; a
// path without its backslash is passed over and leaves its element empty at the end.
Variant OpenPaths(const PromptSource& source, std::u16string_view list)
{
    CTextArchive archive(list);
    AA::SerializedVector<AA::CSerializedString> paths;
    paths.Deserialize(archive);
    if (paths.empty()) return {};
    Platform::SafeArray files(Platform::VT_BSTR, static_cast<Platform::ULONG>(paths.size()));
    // Counts only the paths opened, so the files stay together: of a\x, b and c\y the first and
    // third land in elements 0 and 1, and element 2 stays empty.
    Platform::LONG next = 0;
    for (const std::u16string& path : paths) {
        const std::size_t slash = path.find(u'\\');
        if (slash == std::u16string::npos) continue;
        Check(files.Put({next++}, Variant(source.Open(Bstr(path.substr(0, slash)), path.substr(slash + 1)))));
    }
    return Variant::FromArray(std::move(files));
}

std::u16string TextParam(Platform::IDispatch* params, const char16_t* name)
{
    Bstr text;
    return Platform::SUCCEEDED(ServiceBlocks::ReadWideParam(params, name, text)) ? std::u16string(text.View())
                                                                                 : std::u16string();
}

struct Prompts {
    Variant greeting, reminder, invalid;
};

Prompts SetUpPrompts(const PromptSource& source, const MenuData& data, Platform::IDispatch* params)
{
    Prompts prompts;
    Variant service;
    Check(ServiceBlocks::FetchParam(params, u"ServiceName", service));
    // With a service name given, the prompts in the data are bare item names, all opened in that
    // service. Without one, greeting and reminder come from the parameters as service\item paths,
    // and the invalid prompt is opened only if it holds such a path.
    if (service.Type() == Platform::VT_BSTR && !service.Str().View().empty()) {
        prompts.greeting = Variant(source.Open(source.service, data.prompts.empty() ? u"" : data.prompts[0]));
        if (data.prompts.size() >= 2) prompts.reminder = Variant(source.Open(source.service, data.prompts[1]));
        if (!data.invalidPrompt.empty()) prompts.invalid = Variant(source.Open(source.service, data.invalidPrompt));
        return prompts;
    }
    prompts.greeting = OpenPaths(source, TextParam(params, u"Greeting"));
    prompts.reminder = OpenPaths(source, TextParam(params, u"Reminder"));
    if (const std::size_t slash = data.invalidPrompt.find(u'\\'); slash != std::u16string::npos)
        prompts.invalid = Variant(source.Open(Bstr(data.invalidPrompt.substr(0, slash)), data.invalidPrompt.substr(slash + 1)));
    return prompts;
}

// DTMF detection for the time of the run; a mode other than none or DTMF is put back.
class DetectionGuard {
public:
    // The context is held by plain pointer and has to outlive the guard; in Execute the shared
    // state holds it. The media control and the context each have a mode, so both are switched.
    DetectionGuard(ITAPIContext* context, Tel::ITCallInfo* call) : context_(context)
    {
        if (!call || Platform::FAILED(call->QueryInterface(Tel::ITLegacyCallMediaControl::iid, media_.PutVoid())) || !media_)
            ThrowComErrorDescription(Platform::E_NOINTERFACE, "Assertion failed - m_pMedia");
        Check(context->get_DetectDigitsMode(&previous_));
        if (previous_ != kDtmf) {
            Check(media_->DetectDigits(kDtmf));
            Check(context->put_DetectDigitsMode(kDtmf));
        }
    }
    ~DetectionGuard()
    {
        if (previous_ == 0 || previous_ == kDtmf) return;
        // Results are not checked here, because a destructor may run while an error is being
        // raised, where a second exception would end the process.
        context_->put_DetectDigitsMode(previous_);
        media_->DetectDigits(previous_);
    }
    DetectionGuard(const DetectionGuard&) = delete;
    DetectionGuard& operator=(const DetectionGuard&) = delete;

private:
    ITAPIContext* context_;
    ComPtr<Tel::ITLegacyCallMediaControl> media_;
    std::int32_t previous_ = kDtmf;
};

void PlayToEnd(ITAPIContext* context, const Variant& prompt)
{
    if (!prompt.IsEmpty()) Check(context->Play(&prompt, nullptr));
}

// With zeroIsNoLimit a wait of 0 becomes kNoLimit, otherwise it stays 0 and adds no waiting time.
// Other negative waits become 0 too, since -1 cast to unsigned would be 4294967295 milliseconds.
std::uint32_t Milliseconds(std::int32_t wait, bool zeroIsNoLimit)
{
    if (wait == 0 && zeroIsNoLimit) return kNoLimit;
    return static_cast<std::uint32_t>(std::max(wait, 0));
}

} // namespace

std::int32_t CAAMenuWorker::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    Bstr text;
    if (const HRESULT read = ServiceBlocks::ReadWideParam(params, u"Data", text); Platform::FAILED(read)) return read;
    const MenuData data = MenuData::Read(text.View());
    auto shared = std::make_shared<MenuShared>();
    shared->keys = CMenuKeys(data.sequences);

    AA::SerializedVector<AA::CSerializedString> texts;
    Variant stored;
    Check(ServiceBlocks::FetchParam(params, u"SequencesToStore", stored));
    // The texts may come as a string or as a reference to one; with any other type the list stays
    // empty and no digits are pushed at the end.
    if (stored.Type() == Platform::VT_BSTR) texts = ReadTextsToStore(stored.Str().View());
    else if (stored.Type() == (Platform::VT_BYREF | Platform::VT_BSTR)) {
        Variant value;
        Check(stored.Dereference(&value));
        texts = ReadTextsToStore(value.Str().View());
    }

    const PromptSource source = PromptSource::Of(session, params);
    const Prompts prompts = SetUpPrompts(source, data, params);
    shared->context = ServiceBlocks::GetTAPIContext(session);
    ITAPIContext* context = shared->context.Get();
    ComPtr<Tel::ITCallInfo> call = ServiceBlocks::CurrentCall(context);
    auto digitSink = CMenuDigitSink::Make(shared);
    auto stopSink = CMenuStopSink::Make(shared);
    shared->digitSink = static_cast<ITAPIDigitSink*>(digitSink.Get());

    // Everything the run set up ends with it, on errors too; the subscriptions first, so
    // that no sink runs on what goes.
    Subscription stopped;
    struct Ending {
        MenuShared& shared;
        Subscription& stopped;
        // Takes the lock itself, so every lock the run takes sits in a scope that closes before
        // this runs.
        ~Ending()
        {
            stopped.Unadvise();
            std::lock_guard g(shared.lock);
            shared.digits.Unadvise();
        }
    };
    // Declared before ending and so destroyed after it: the subscriptions are gone before the
    // digit mode is put back.
    DetectionGuard detection(context, call.Get());
    Ending ending{*shared, stopped};
    if (stop) stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(stopSink.Get()));
    {
        std::lock_guard g(shared->lock);
        shared->SubscribeDigits();
    }

    // The state starts as waiting: a key the context hands over as the sink is advised (one
    // pressed before the menu began) already answers the greeting.
    const std::uint32_t start = ModuleTickCount();
    bool played = false;
    std::int32_t attempts = 0;
    // A round plays a prompt if one is due, waits for keys and then looks at the overall limit, so
    // the limit does not cut a wait short: with a limit of 10000, waits of 7000 and no time spent
    // in prompts, silence ends in branch 1 after 14000 milliseconds.
    for (;;) {
        std::int32_t state = shared->State();
        if (state >= 0) break;
        if (state == kMenuInvalid || state == kWaitingAfterPrompt) {
            std::unique_lock g(shared->lock);
            // A key that came since the state was read is the answer to the last prompt.
            if (shared->state != state) continue;
            shared->typed.clear();
            // Reset before the prompt is played, so a key pressed during the prompt leaves the
            // event set and the wait below returns at once.
            shared->wake.Reset();
            shared->state = kWaitingAfterPrompt;
            if (state == kMenuInvalid && !prompts.invalid.IsEmpty()) {
                // Keys typed while the caller is told of the wrong entry are dropped.
                ++attempts;
                // The subscription is off while the prompt plays, and the buffer is cleared before
                // it comes back; the other way round, the sink could be handed the stale keys as
                // it is advised.
                shared->digits.Unadvise();
                PlayToEnd(context, prompts.invalid);
                Check(context->ClearDigitsBuffer());
                shared->SubscribeDigits();
            }
            // The digit sink needs the lock to cut the prompt short, so it is released before
            // playing.
            g.unlock();
            // With a limit of 3 the third counted entry ends in branch 0, after its invalid prompt
            // and with no further greeting.
            if (attempts >= data.attemptsLimit) return 0;
            PlayToEnd(context, !played || prompts.reminder.IsEmpty() ? prompts.greeting : prompts.reminder);
            played = true;
            // The state tells how the wait ended: if no key came it is still waiting, and the next
            // round repeats a prompt without counting an attempt.
            shared->wake.Wait(Milliseconds(data.keyWait, true));
            state = shared->State();
        }
        if (state == kMenuPartial) {
            do {
                shared->wake.Reset();
                // Set to invalid before the wait so that a key has to write a new state:
                // kMenuPartial afterwards means that a further key came and the entry is still
                // open, while silence for betweenKeys ends the loop.
                shared->SetState(kMenuInvalid);
                shared->wake.Wait(Milliseconds(data.betweenKeys, false));
                state = shared->State();
            } while (state == kMenuPartial);
            std::lock_guard g(shared->lock);
            // Final now: with the sequences 1 and 12, a lone 1 followed by silence gives the index
            // of 1.
            state = shared->keys.Match(shared->typed, true);
            // Match can still give kMenuPartial here, as for a lone 1 when only 12 exists. After
            // the silence that is an invalid entry; left partial, it would be waited on for more
            // keys.
            shared->state = state == kMenuPartial ? kMenuInvalid : state;
        }
        // A time-out wins over a sequence completed at the same moment.
        if (data.overallLimit != 0 && ModuleTickCount() - start >= static_cast<std::uint32_t>(data.overallLimit))
            return 1;
    }

    std::lock_guard g(shared->lock);
    // Off before the pushes, so that none of the pushed keys reach this menu's own matcher.
    shared->digits.Unadvise();
    const std::int32_t chosen = shared->state;
    for (char16_t key : shared->keys.DigitsToPush(chosen, shared->typed, texts))
        Check(context->PushDigitIntoBuffer(static_cast<unsigned char>(key & 0xFF)));
    // Branch 0 stands for too many invalid entries and, with an overall limit, branch 1 for the
    // time-out; sequence 0 is therefore branch 2 with a limit and branch 1 without one.
    return data.overallLimit != 0 ? chosen + 2 : chosen + 1;
}

} // namespace KELvo::Greeter
