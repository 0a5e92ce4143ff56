#include "Components/ServiceBlocks/Tapi/SpeechBlocks.h"

#include "Platform/Com/SafeArray.h"

namespace KELvo::CallControl {

Bstr SpeechAddress(const Bstr& voice, const Bstr& text)
{
    std::u16string address = u"tts://";
    address += voice.View();
    address += u'/';
    address += text.View();
    return Bstr(address);
}

std::int32_t CSpeakRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    // Only a failing fetch of "FileName" matters: the list is the spoken text.
    return PlayFiles(session, params, stop, [&] {
        Bstr text, voice;
        Check(ReadWideParam(params, u"Text", text));
        Check(ReadWideParam(params, u"VoiceName", voice));
        std::int32_t tagged = 1;
        ReadLongParam(params, u"TaggedText", tagged);
        files_ = Variant(SpeechAddress(voice, text));
        return true;
    });
}

HRESULT CDigitStringToSpeechRun::OnEvent(Platform::VARIANT_BOOL)
{
    ComPtr<ITAPIContext> context;
    {
        std::lock_guard guard(lock_);
        context = context_;
    }
    if (context) context->CancelPlaying(Platform::VARIANT_FALSE);
    return Platform::S_OK;
}

std::int32_t CDigitStringToSpeechRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params,
                                               IEventObject* stop)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    {
        std::lock_guard guard(lock_);
        context_ = context;
    }
    struct End {
        CDigitStringToSpeechRun& run;
        ~End()
        {
            std::lock_guard guard(run.lock_);
            run.context_ = nullptr;
        }
    } end{*this};
    Subscription stopped;
    stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    DetectDigitsModeScope scope(context.Get(), call.Get(), 2);
    std::vector<Bstr> table;
    for (const Variant& value : ListValues(TheBlock().digitFiles.Get())) {
        Variant name;
        Check(Platform::ChangeType(name, value, Platform::VT_BSTR));
        table.push_back(name.Str());
    }
    Bstr digits, prompt;
    Check(ReadWideParam(params, u"Digits", digits));
    Check(ReadWideParam(params, u"Prompt", prompt));
    if (digits.View().empty()) return 0;
    std::vector<Bstr> files{prompt};
    // A character without a file of its own ('*', '#', past the table's end) says nothing.
    for (char16_t c : digits.View())
        if (c >= u'0' && static_cast<std::size_t>(c - u'0') < table.size()) files.push_back(table[c - u'0']);
    Platform::SafeArray list(Platform::VT_BSTR, static_cast<Platform::ULONG>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) list.Put({static_cast<Platform::LONG>(i)}, Variant(files[i]));
    Variant played = Variant::FromArray(std::move(list));
    ComPtr<IEventObject> finish = CreateEventObject();
    Check(context->Play(&played, finish.Get()));
    // The run does not wait for the cancelled playback's end.
    if (!WaitForAnyEvent({finish.Get()}, kPlaybackLimitMs)) Check(context->CancelPlaying(Platform::VARIANT_FALSE));
    return 0;
}

} // namespace KELvo::CallControl
