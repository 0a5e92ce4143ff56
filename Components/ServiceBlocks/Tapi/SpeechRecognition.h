// The speech recognition block: the caller chooses one of a list of alternatives by saying
// a phrase or by dialling keys. After a short tone it listens to both at once: the digits
// go through the collection engine, judged by the block's own key patterns, and the call's
// audio goes to a speech-recognition engine, created afresh for every attempt. Alternative
// i, by key pattern or by phrase, is branch 3 + i; what was recognised goes to "ASRResult".
#pragma once
#include "Components/ServiceBlocks/Tapi/Collectors.h"
#include "Components/ServiceBlocks/Tapi/KELvoCallControl.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::CallControl {

// The class of the engine the block creates.
constexpr char16_t kSpeechEngineProgId[] = u"KELvo.SpeechEngine";
// The input ended by the engine (a result or none).
constexpr std::uint32_t kEndByEngine = 8;

// A list written in the '|' archive: its count, then every entry's length and characters.
// Reading stops quietly at the end: missing entries are empty, a missing count is 0.
std::vector<std::u16string> ReadStringList(std::u16string_view text);
// A dialled string against a key pattern: '?' matches any key, 'D' a digit, anything else
// itself; keys past the pattern are not looked at, a position past the keys only by '?'.
bool KeyPatternMatches(std::u16string_view pattern, std::u16string_view digits);
// The validator's answer for a sequence over the key patterns: valid when it is a whole
// pattern (the longest it begins), incomplete when it begins a longer one, else invalid.
_SV_RESULT JudgeKeySequence(const std::vector<std::u16string>& keys, std::u16string_view sequence);
// A new engine by its class name; the failure raised.
ComPtr<IASREngine> CreateSpeechEngine();

// The block's judge of dialled keys, over the key patterns of the current run.
class CKeyPatternValidator final
    : public Platform::ComObject<CKeyPatternValidator, Platform::DispatchImpl<ISequenceValidator>,
                                 Platform::Via<Platform::IDispatch, ISequenceValidator>> {
public:
    void SetKeys(std::vector<std::u16string> keys);
    HRESULT IsSequenceValid(const Bstr& trustee, const Bstr& sequence, _SV_RESULT* out) override;

private:
    std::mutex lock_;
    std::vector<std::u16string> keys_;
};

class CASR;
class CASRRun final : public CCollectorWorking<CASRRun, CASR, IASREngineEvents> {
public:
    explicit CASRRun(CASR* block);
    ~CASRRun() override { life_->Cut(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    void PromptDone();

    HRESULT OnNotify() override { return Platform::S_OK; }
    HRESULT OnNoResult() override;
    HRESULT OnSpeechStart() override;
    HRESULT OnResult(const Variant* result) override;

protected:
    void BeginPrompt() override;
    void CancelPrompt() override { playback_.Cancel(call_.context.Get()); }
    void SetDone(std::uint32_t endReason) override;
    ComPtr<ISequenceValidator> OwnValidator() override { return ComPtr<ISequenceValidator>(validator_.Get()); }

private:
    // The branch of an attempt that ended, or -1 for none.
    std::int32_t Decide(Platform::IDispatch* params);
    // Ends the attempt's recording when the engine's end left it running.
    void EndRecording();
    void EndRun() noexcept;

    std::shared_ptr<LifeLine<CCollectorCore>> life_;
    Playback playback_;
    ComPtr<CKeyPatternValidator> validator_ = CKeyPatternValidator::Make();
    // Under the collector's lock: the engine's result, its recording and the engine.
    Variant engineResult_;
    ComPtr<IEventObject> recording_;
    ComPtr<IASREngine> engine_;
    Variant tone_, errorList_;
    Bstr grammar_;
    std::vector<std::u16string> phrases_, keys_;
    std::int32_t timeoutSeconds_ = 0;
    std::atomic<std::int32_t> attempt_{0};
};

class CASR final : public CBlock<CASR, CASRRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    // The engine's global configuration ends; an engine that cannot be made is passed over.
    HRESULT Unload() override;
    bool mediaSource = false;
    std::int32_t maxChannels = 0;
    Bstr cfgPath;
    // The block judges keys by its own patterns: no "Checker", no locator.
    ComPtr<IWorkingObjectPool> checker;
    ComPtr<ILocationManager> locator;
};

} // namespace KELvo::CallControl
