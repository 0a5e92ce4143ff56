#pragma once
// The signal detector, which reports the DTMF digits reaching its group, and the signal
// generator, which plays digits and standard tones into it. Both hold a media-service object
// only while they work: the detector while it monitors (and a reference to itself then, so it
// is not unselected meanwhile), the generator while requests are queued (each holding it).
#include "Components/MediaServer/Provider/ResourceObject.h"

#include <deque>
#include <string>

namespace VoxcoreBridge {

enum SignalOpcode : std::uint32_t {
    kDetectorDigit = 0xF0001,
    kGeneratorPlayDigits = 0xF0001,
    kGeneratorPlayTone = 0xF0002,
    kGeneratorStop = 0xF0003,
    kGeneratorFinished = 0xF0001,
    kGeneratorCutShort = 0xF0002,
};

class DetectorResource final : public DynamicResource<DetectorResource, KELvo::ISignalDetector> {
public:
    DetectorResource() : DynamicResource(KELvo::CLSID_SignalDetector) {}

    HRESULT MonitorDigits(ULONG ulModes) override;
    HRESULT MonitorCustomTones(ULONG, const KELvo::SDT_TONE*) override { return Platform::E_NOTIMPL; }

    // On the queue's fiber.
    void ChangeMode(ULONG modes);
    void OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body) override;
    void LetGoOfItself() override;
    ULONG Mode() const { return mode_; }

private:
    ULONG mode_ = 0;
    ComPtr<KELvo::IResourceInfo> selfHold_;
};

class GeneratorResource final : public DynamicResource<GeneratorResource, KELvo::ISignalGenerator> {
public:
    GeneratorResource() : DynamicResource(KELvo::CLSID_SignalGenerator) {}

    HRESULT Stop(KELvo::CE_REASON Reason) override;
    HRESULT GenerateDigits(const Platform::Bstr& bstrDigits, ULONG ulToneDuration, ULONG ulSpaceDuration,
                           KELvo::SGN_MODE Mode, ULONG ulCookie) override;
    HRESULT GenerateStandardTone(KELvo::SGN_STDTONE Tone, ULONG ulCookie) override;
    HRESULT GenerateCustomTones(ULONG, const KELvo::SGN_TONE*, ULONG) override { return Platform::E_NOTIMPL; }

    void OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body) override;
    // Drops the queued requests without a word.
    void LetGoOfItself() override;

private:
    struct Request {
        bool tone = false;
        std::string digits;
        ULONG toneValue = 0;
        ULONG cookie = 0;
        ComPtr<KELvo::IResourceInfo> hold; // the generator lives while the request is queued
    };

    // On the queue's fiber.
    void Enqueue(Request request);
    // Plays the front request; a refused one is reported failed and removed (false).
    bool PlayFront();
    // Plays requests from the front until one is accepted; releases the media when none is left.
    void PlayOn();
    void Done(KELvo::CE_REASON reason);
    void Complete(KELvo::CE_REASON reason, ULONG cookie);

    std::deque<Request> queue_;
};

} // namespace VoxcoreBridge
