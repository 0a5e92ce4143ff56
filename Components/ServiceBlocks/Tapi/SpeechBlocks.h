// The blocks that speak to the caller without collecting anything: Speak plays a text as a
// text-to-speech address through the telephony context, like a file a digit may cut short;
// DigitStringToSpeech plays a prompt and one sound file per character of a digit string,
// for at most a minute, without listening to digits.
#pragma once
#include "Components/ServiceBlocks/Tapi/Players.h"

namespace KELvo::CallControl {

// The address the telephony context speaks: "tts://", the voice, "/", the text, as given.
Bstr SpeechAddress(const Bstr& voice, const Bstr& text);

// Speak's "MediaSource" is read and kept; a text is never a prompt store name.
class CSpeak;
class CSpeakRun final : public CFilePlayerWorking<CSpeakRun, CSpeak> {
public:
    using CFilePlayerWorking::CFilePlayerWorking;
    ~CSpeakRun() override { CutLifeLine(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CSpeak final : public CMediaSourceBlock<CSpeak, CSpeakRun> {};

class CDigitStringToSpeech;
class CDigitStringToSpeechRun final : public CWorkingObject<CDigitStringToSpeechRun, CDigitStringToSpeech> {
public:
    using CWorkingObject::CWorkingObject;
    static constexpr std::uint32_t kPlaybackLimitMs = 60000;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    // The stop only asks the context to cancel; the cancelled playback's end ends the wait.
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;

private:
    std::mutex lock_;
    ComPtr<ITAPIContext> context_;
};
class CDigitStringToSpeech final : public CBlock<CDigitStringToSpeech, CDigitStringToSpeechRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"DigitFiles", kRequired, digitFiles);
        return 1;
    }
    ComPtr<IValue> digitFiles;
};

} // namespace KELvo::CallControl
