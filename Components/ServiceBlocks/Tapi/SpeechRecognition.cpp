/*
 * Runs a caller's choice by voice or keys as a series of attempts, each with a new engine. Execute
 * reads the parameters, hands the key patterns to the validator, then for each attempt delivers
 * Start and waits on done_. Callbacks from the playback and the engine feed events into the
 * collector, whose end arrives in SetDone and releases that wait. Decide then turns digits or the
 * engine's result into a branch, or asks for another attempt. The engine, its result and the
 * recording event are shared between the run's thread and the callbacks under machine_.
 */
#include "Components/ServiceBlocks/Tapi/SpeechRecognition.h"

#include "Components/Common/StateArchive/StateValues.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>

namespace KELvo::CallControl {

namespace {

// One entry of a string list in the archive: its length and its characters.
struct ArchivedString {
    std::u16string text;
    void Serialize(CTextArchive& archive) const { archive.WriteString(text); }
    void Deserialize(CTextArchive& archive) { text = archive.ReadString(); }
};

// The comparison is case-sensitive, and '*' and '#' are not digits, so 'D' refuses them while '?'
// and the characters themselves accept them. Since 'D' and '?' are wildcards, a pattern cannot ask
// for just those characters.
bool KeyMatches(char16_t pattern, char16_t key)
{
    if (pattern == u'?') return true;
    if (pattern == u'D') return key >= u'0' && key <= u'9';
    return pattern == key;
}

constexpr std::int32_t kRecordFormat = -1;

} // namespace

std::vector<std::u16string> ReadStringList(std::u16string_view text)
{
    CTextArchive archive(text, u'|');
    AA::SerializedVector<ArchivedString> list;
    list.Deserialize(archive);
    std::vector<std::u16string> out;
    for (const ArchivedString& entry : list) out.push_back(entry.text);
    return out;
}

// Pattern "12?" accepts "12" and "125", while "1D" refuses "1" because the missing second key is
// not covered by '?'. Pattern "1" accepts "123", and an empty pattern accepts anything, as the
// loop has nothing to refuse.
bool KeyPatternMatches(std::u16string_view pattern, std::u16string_view digits)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i >= digits.size()) {
            if (pattern[i] != u'?') return false;
        } else if (!KeyMatches(pattern[i], digits[i])) {
            return false;
        }
    }
    return true;
}

// Unlike KeyPatternMatches, a sequence longer than a pattern does not fit it. With keys "1" and
// "12", the sequence "1" begins both, so longest is 2 against n = 1 and the answer is incomplete;
// "12" is valid and "13" invalid.
_SV_RESULT JudgeKeySequence(const std::vector<std::u16string>& keys, std::u16string_view sequence)
{
    const std::size_t n = sequence.size();
    if (n == 0) return SVR_E_INVALID_SEQUENCE;
    std::size_t longest = 0;
    for (const std::u16string& key : keys) {
        // Skipping empty entries keeps longest at 0 as the sign that nothing matched.
        if (key.empty() || key.size() < n) continue;
        bool begins = true;
        for (std::size_t i = 0; i < n && begins; ++i) begins = KeyMatches(key[i], sequence[i]);
        if (begins) longest = std::max(longest, key.size());
    }
    if (longest == 0) return SVR_E_INVALID_SEQUENCE;
    return longest == n ? SVR_S_VALID_SEQUENCE : SVR_S_VALID_INCOMPLETE_SEQUENCE;
}

ComPtr<IASREngine> CreateSpeechEngine()
{
    Platform::CLSID clsid{};
    Check(Platform::CLSIDFromProgID(kSpeechEngineProgId, &clsid));
    ComPtr<IASREngine> engine;
    Check(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IASREngine::iid, engine.PutVoid()));
    return engine;
}

void CKeyPatternValidator::SetKeys(std::vector<std::u16string> keys)
{
    // The run replaces the patterns here while IsSequenceValid may be reading them for a dialled
    // key, so both hold the lock.
    std::lock_guard guard(lock_);
    keys_ = std::move(keys);
}

HRESULT CKeyPatternValidator::IsSequenceValid(const Bstr&, const Bstr& sequence, _SV_RESULT* out)
{
    if (!out) return Platform::E_POINTER;
    std::lock_guard guard(lock_);
    *out = JudgeKeySequence(keys_, sequence.View());
    return Platform::S_OK;
}

std::int32_t CASR::LoadConfig(IConfigObjectReader* reader)
{
    std::int32_t source = 0;
    ReadLong(reader, u"MediaSource", kOptional, source);
    // Just the low 16 bits decide: 1 gives true, but 0x10000 gives false.
    mediaSource = static_cast<std::uint16_t>(source) != 0;
    ReadLong(reader, u"MaxChannels", kRequired, maxChannels);
    ReadString(reader, u"CfgPath", kRequired, cfgPath);
    // This engine serves only to pass on the configuration and is released on return; the attempts
    // create engines of their own.
    ComPtr<IASREngine> engine = CreateSpeechEngine();
    engine->ConfigureEngine(maxChannels, cfgPath);
    return 1;
}

HRESULT CASR::Unload()
{
    try {
        // Shutdown is asked of a newly created engine, since the block keeps none. A failure to
        // create it or to shut it down does not fail the unload.
        CreateSpeechEngine()->ShutdownEngine();
    } catch (const ComError&) {
    }
    return Platform::S_OK;
}

// The playback's callback holds only a weak reference to life_, and the destructor cuts that line,
// so a prompt ending late does not reach a destroyed run. life_ is declared before playback_
// because the lambda copies from it during construction.
CASRRun::CASRRun(CASR* block)
    : CCollectorWorking(block), life_(std::make_shared<LifeLine<CCollectorCore>>(this)),
      playback_([life = std::weak_ptr<LifeLine<CCollectorCore>>(life_)] {
          if (auto held = life.lock())
              held->With([](CCollectorCore& self) { static_cast<CASRRun&>(self).PromptDone(); });
      })
{
}

void CASRRun::BeginPrompt()
{
    engineResult_.Clear();
    // The first attempt plays the tone alone; later ones play the two-entry list, the error prompt
    // followed by the tone.
    playback_.Start(call_.context.Get(), attempt_ == 0 ? tone_ : errorList_);
}

// The end of a prompt, played through or cut short (by a key, or as the caller began to
// speak): the keys are listened to and the call's audio is recorded into the engine. Only
// for a collection under way: one that has ended, or whose next attempt has not begun its
// prompt, would leave a recording nobody stops.
void CASRRun::PromptDone()
{
    std::lock_guard guard(machine_);
    const CollectState state = CurrentState();
    if (!playback_.Idle() || !call_.context || (state != CollectState::Prompting && state != CollectState::Collecting))
        return;
    Safely(CollectEvent::PromptDone);
    try {
        SetDigitDetection(call_.context.Get(), 2);
        // The event is stored before recording starts, so that SetDone and EndRecording can wait
        // on it for the recording's end.
        recording_ = CreateEventObject();
        call_.context->Record(grammar_, timeoutSeconds_, kRecordFormat, recording_.Get());
    } catch (const ComError&) {
    }
}

// Cancels the recording and waits for it here unless the engine ended the input. In that case the
// caller may be one of the engine's own threads, and the work is left to EndRecording.
void CASRRun::SetDone(std::uint32_t endReason)
{
    try {
        SetDigitDetection(call_.context.Get(), 0);
        if (endReason != kEndByEngine && recording_ && call_.context) {
            call_.context->CancelRecording();
            recording_->Wait(-1);
        }
    } catch (const ComError&) {
    }
    // Set outside the try block, so a telephony failure above cannot leave Execute waiting for
    // ever.
    done_.Set();
}

void CASRRun::EndRecording()
{
    // Copies are taken under the lock and the wait is made without it, leaving the callbacks free
    // to take machine_ in the meantime.
    ComPtr<IEventObject> recording;
    ComPtr<ITAPIContext> context;
    {
        std::lock_guard guard(machine_);
        recording = recording_;
        context = call_.context;
    }
    if (!recording || !context) return;
    Platform::VARIANT_BOOL finished = Platform::VARIANT_FALSE;
    // A fired event means the recording has already ended, for instance because SetDone cancelled
    // it.
    if (Platform::SUCCEEDED(recording->get_IsFired(&finished)) && finished == Platform::VARIANT_TRUE) return;
    // The engine stopped listening, not the context recording into it: a recording left
    // running would refuse the next attempt's. Cancelled here on the run's own thread, as the
    // engine's threads that ended the attempt are not to wait for it.
    try {
        context->CancelRecording();
        recording->Wait(-1);
    } catch (const ComError&) {
    }
}

// Leaves engineResult_ as it is. When that is empty and no valid digits were dialled, Decide
// returns -1 and the next attempt follows.
HRESULT CASRRun::OnNoResult()
{
    try {
        Deliver(CollectEvent::Stop, 0, kEndByEngine);
    } catch (const ComError&) {
    }
    return Platform::S_OK;
}

HRESULT CASRRun::OnSpeechStart()
{
    try {
        ComPtr<ITAPIContext> context;
        {
            std::lock_guard guard(machine_);
            context = call_.context;
        }
        // The prompt is cancelled with machine_ released, because its end leads to PromptDone,
        // which takes the same lock.
        if (context) playback_.Cancel(context.Get());
    } catch (const ComError&) {
    }
    return Platform::S_OK;
}

// Stores the result before delivering Stop, since that event ends the attempt and Execute goes on
// to read it. A null result is stored as an E_POINTER error, which Decide turns into branch 0.
HRESULT CASRRun::OnResult(const Variant* result)
{
    std::lock_guard guard(machine_);
    if (engine_) engine_->StopRecognition();
    try {
        if (!result) ThrowComError(Platform::E_POINTER);
        engineResult_ = *result;
    } catch (const ComError& e) {
        engineResult_ = Variant::Error(e.Error());
    }
    try {
        Deliver(CollectEvent::Stop, 0, kEndByEngine);
    } catch (const ComError&) {
    }
    return Platform::S_OK;
}

// Digits come first, then the time-out, then speech. With keys "1" and "2", dialling "2" gives 3 +
// 1 = branch 4; the first fitting pattern wins. An engine error or a phrase not in the list gives
// 0, and no result at all gives -1.
std::int32_t CASRRun::Decide(Platform::IDispatch* params)
{
    if (DigitsValid()) {
        const std::u16string digits = Collected();
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!KeyPatternMatches(keys_[i], digits)) continue;
            PutByName(params, Bstr(u"ASRResult"), Variant(Bstr(digits)));
            return 3 + static_cast<std::int32_t>(i);
        }
    }
    if (EndReason() == kEndTimeout) return 2;
    Variant result;
    {
        std::lock_guard guard(machine_);
        result = engineResult_;
    }
    if (result.IsEmpty()) return -1;
    // Written before the phrases are compared, so "ASRResult" holds the engine's answer even when
    // branch 0 follows.
    PutByName(params, Bstr(u"ASRResult"), result);
    if (result.Type() == Platform::VT_ERROR) return 0;
    Variant text;
    if (Platform::FAILED(Platform::ChangeType(text, result, Platform::VT_BSTR))) return 0;
    // Phrases must be equal character for character; no case folding or trimming is done.
    for (std::size_t i = 0; i < phrases_.size(); ++i)
        if (text.Str().View() == phrases_[i]) return 3 + static_cast<std::int32_t>(i);
    return 0;
}

void CASRRun::EndRun() noexcept
{
    {
        // Once engine_ is cleared, a late OnResult finds nothing to stop.
        std::lock_guard guard(machine_);
        engine_ = nullptr;
    }
    Teardown();
}

// Returns 3 + i for a chosen alternative, 2 for a time-out, 0 for an engine error or unknown
// phrase, and 1 when the attempts run out or the stop is seen between them. A parameter that
// cannot be read is returned as its failed HRESULT.
std::int32_t CASRRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    done_.Reset();
    attempt_ = 0;
    // Its destructor runs EndRun on every way out from here: the early returns, a raised error and
    // the normal end.
    struct End {
        CASRRun& run;
        ~End() { run.EndRun(); }
    } end{*this};
    InitCollector(params, session);
    {
        std::lock_guard guard(machine_);
        engineResult_.Clear();
        recording_ = nullptr;
    }
    errorList_.Clear();
    Bstr errorPrompt, patterns, keys;
    if (const HRESULT hr = ReadWideParam(params, u"Grammar", grammar_); Platform::FAILED(hr)) return hr;
    if (const HRESULT hr = ReadWideParam(params, u"ErrorPrompt", errorPrompt); Platform::FAILED(hr)) return hr;
    Bstr errorFile;
    if (const HRESULT hr = OpenPromptFileOnce(params, session, errorPrompt, errorFile, kPromptOpenFlags,
                                              kPromptEventSource);
        Platform::FAILED(hr))
        return hr;
    // The tone is the store's own, in the language of the session's store.
    ComPtr<Platform::IDispatch> mr = GetMRContext(session);
    ComPtr<IMRConnection> connection = GetMRConnection(mr.Get());
    Variant language;
    Check(Platform::ChangeType(language, GetByName(mr.Get(), Bstr(u"LanguageID")), Platform::VT_I4));
    ComPtr<IMRItem> toneItem;
    Check(connection->OpenItem(kPromptOpenFlags, Bstr(u"LeaveVoiceMail"), Bstr(u"Tone"), language.I4(), Bstr(u"wav"),
                               toneItem.Put()));
    Bstr toneFile;
    Check(toneItem->get_FileName(&toneFile));
    Platform::SafeArray list(Platform::VT_BSTR, 2);
    list.Put({0}, Variant(errorFile));
    list.Put({1}, Variant(toneFile));
    errorList_ = Variant::FromArray(std::move(list));
    tone_ = Variant(toneFile);
    if (const HRESULT hr = ReadWideParam(params, u"Patterns", patterns); Platform::FAILED(hr)) return hr;
    if (const HRESULT hr = ReadWideParam(params, u"Keys", keys); Platform::FAILED(hr)) return hr;
    phrases_ = ReadStringList(patterns.View());
    keys_ = ReadStringList(keys.View());
    // The validator needs this run's patterns before the first Start, as it judges the digits
    // while they arrive.
    validator_->SetKeys(keys_);

    // "Timeout" is in milliseconds: its default is five seconds, not five milliseconds (which
    // would leave the recording and the first digit without any limit).
    std::int32_t timeout = 5000, delay = 5, attempts = 3, confidence = 900;
    ReadLongParam(params, u"DigitDelay", delay);
    ReadLongParam(params, u"Timeout", timeout);
    ReadLongParam(params, u"Attempts", attempts);
    ReadLongParam(params, u"Confidence", confidence);
    // Whole seconds only: 5500 becomes 5, and anything from 0 to 999 becomes 0.
    timeoutSeconds_ = timeout / 1000;
    // The default time-out of 5000 gives 5 seconds and so 10000 here, twice the recording's limit;
    // the default delay of 5 becomes 5000.
    OverrideRules("", 0, "0123456789*#", static_cast<std::uint32_t>(timeoutSeconds_) * 2000u,
                  static_cast<std::uint32_t>(delay) * 1000u);
    AdviseStop(stop);

    for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
        // A later attempt collects afresh, but never once the session is being stopped.
        if (attempt > 0) {
            Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
            if (stop && Platform::SUCCEEDED(stop->get_IsFired(&fired)) && fired == Platform::VARIANT_TRUE) break;
            RestartCollection();
        }
        // BeginPrompt chooses between tone and error list by this number, so it is set before
        // Start is delivered.
        attempt_ = attempt;
        ComPtr<IASREngine> engine = CreateSpeechEngine();
        {
            std::lock_guard guard(machine_);
            engine_ = engine;
        }
        ComPtr<_IMmOutputFile> audio;
        // The engine is itself the audio destination: what the context records goes straight into
        // it.
        Check(engine->QueryInterface(_IMmOutputFile::iid, audio.PutVoid()));
        call_.context->SetAudioDestination(audio.Get());
        engine->SetConfidence(confidence);
        Subscription events;
        // Advised before Start, so that no event of the engine is missed; the subscription lasts
        // for this one attempt.
        events.Advise(engine.Get(), IASREngineEvents::iid, static_cast<IASREngineEvents*>(this));
        Deliver(CollectEvent::Start);
        done_.Wait();
        EndRecording();
        // Every value from 0 up ends the run; only -1 goes on to another attempt.
        if (const std::int32_t branch = Decide(params); branch >= 0) return branch;
        Deliver(CollectEvent::Stop);
    }
    return 1;
}

} // namespace KELvo::CallControl
