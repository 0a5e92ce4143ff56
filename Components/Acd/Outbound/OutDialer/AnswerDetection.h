// What answered an outbound call: the fax tone (reported by the telephony context as the
// digits 'X' and 'S'), a person or an answering machine (the speech analysis over the far
// end's audio), with the analysed audio kept as a WAVE file in a folder per verdict when a
// records folder is configured.
//
// The signals are the working object's: its sinks set them from other threads; the
// detection waits on them and on the audio on the clock it is given, so every wait also
// ends on stop, fax tone and cancellation.
#pragma once
#include "Components/Acd/Outbound/OutDialer/SpeechAnalysis.h"
#include "Components/Acd/Outbound/OutDialer/WaveFileWriter.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace Platform {
struct IDispatchEx;
}

namespace KELvo::Outbound {

enum DetectionOutcome : int {
    kOutcomeNothing = 0,
    kOutcomeHuman = 1,
    kOutcomeFax = 2,
    kOutcomeAnsweringMachine = 3,
    kOutcomeStopped = 4,
    kOutcomeCancelled = 5,
};

struct DetectionSettings {
    bool detectFax = false;
    bool detectAnsweringMachine = false;
    std::int32_t faxTimeout = 0;              // ms
    std::int32_t answeringMachineTimeout = 0; // ms
    SpeechThresholds thresholds;
};

// The seven parameters of the block's bag; a missing or unconvertible one raises.
DetectionSettings ReadDetectionSettings(Platform::IDispatchEx* params);

// AnsweringMachineDetectionRecordsPath of the outbound key: a string of 1 to 1023
// characters, else none (recording off).
std::optional<std::filesystem::path> AnsweringMachineRecordsPath(const Platform::Registry::Key& outbound);

// The four events of a working object and its detection-running flag.
class CDetectionSignals {
public:
    CDetectionSignals();
    // Clears the events and sets the running flag: a detection begins.
    void Begin();

    // The sinks' effects.
    void OnStop();
    // True when the character is a fax tone.
    bool OnDigit(char digit);
    void OnMediaActive();
    void OnMultidialCancelled();

    bool Running() const { return running_.load(); }
    void EndRunning() { running_.store(false); }
    static bool IsSet(const Platform::Sync::Event& event);

    Platform::Sync::Event stop, faxTone, cancelled, mediaActive;

private:
    std::atomic<bool> running_{false};
};

// The outcome once the detection's waits are over, overridden by the signals: stop first,
// then (when fax is looked for) the fax tone, then the cancellation.
int FoldOutcome(int outcome, bool detectFax, bool stopped, bool faxTone, bool cancelled);

// What the detection asks of the call and its telephony context; each operation raises on
// failure. The adapter on the telephony context connects the sinks to the signals.
class IDetectionCall {
public:
    virtual ~IDetectionCall() = default;
    virtual std::int32_t DigitMode() = 0;
    // On the call's media control and on the context.
    virtual void SetDigitMode(std::int32_t mode) = 0;
    enum Sink { kStopSink, kDigitSink, kMediaSink };
    virtual void Connect(Sink sink) = 0;
    virtual void Disconnect(Sink sink) noexcept = 0;
    // A media-streaming terminal on the render direction with the buffers given; its stream.
    virtual Platform::ComPtr<Platform::IMediaStream> SelectRenderTerminal(std::uint32_t bufferBytes,
                                                                          std::uint32_t buffers) = 0;
    virtual void ReleaseTerminal() noexcept = 0;
};

inline constexpr std::uint32_t kDetectorBufferBytes = 1600; // 100 ms of 8 kHz 16-bit audio
inline constexpr std::uint32_t kDetectorBufferCount = 5;

// The analysed audio of one detection: written under a temporary name in the records folder,
// then moved into the folder of its verdict.
class CDetectionRecording {
public:
    // Creates the folder and the file "<identifier>.wav" in it; raises on failure.
    CDetectionRecording(const std::filesystem::path& folder, const std::string& identifier);
    ~CDetectionRecording();
    void Append(const std::uint8_t* data, std::size_t size);
    // Closes the file and moves it to "<verdict name>/<pattern>_<identifier>.wav"; a file
    // that cannot be moved stays where it is. The path it ended at.
    std::filesystem::path Finish(int verdict, const std::string& pattern);

private:
    std::filesystem::path folder_, file_;
    std::string identifier_;
    CWaveFileWriter wave_;
};

// The speech analysis on the stream's samples, until a verdict, the time limit on the clock,
// or a signal; the verdict (0 when none). The recording, when given, receives every sample.
int AnalyseSpeech(Platform::IMediaStream* stream, CDetectionSignals& signals, std::int32_t limitMs,
                  SpeechThresholds thresholds, CDetectionRecording* recording, Platform::Sync::Clock& clock);

// One detection; raises on failure (the caller takes that as nothing detected). Sinks are
// disconnected, the digit mode restored, the terminal released and the recording closed on
// every path.
int Detect(IDetectionCall& call, CDetectionSignals& signals, const DetectionSettings& settings,
           const std::string& identifier, const std::optional<std::filesystem::path>& recordsPath,
           Platform::Sync::Clock& clock);

} // namespace KELvo::Outbound
