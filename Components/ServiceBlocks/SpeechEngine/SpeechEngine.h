// The speech-recognition engine the speech block creates, over pocketsphinx. ConfigureEngine
// and ShutdownEngine count the uses of the engine in the process (Decoders.h); an instance
// takes one recording after another through _IMmOutputFile and tells its subscribers what
// it heard. The audio (16-bit PCM at any rate, mixed to one channel) is converted to the
// decoder's 16 kHz and decoded on the instance's own thread: the recorder's capture only
// hands the bytes over. Events go out from that thread, with no lock of the engine held
// (the block stops recognition from inside OnResult):
//   OnSpeechStart once, when the decoder first hears speech;
//   OnResult (the hypothesis, VT_BSTR) or OnNoResult once the speech ends, or at Close
//   before that; a recording that cannot be decoded (no configuration, every channel
//   busy, a model or grammar that cannot be loaded) ends with OnNoResult at once.
// One outcome per recording and nothing after it; StopRecognition ends the current
// recording with no further event. OnNotify is never raised. Audio that arrives faster
// than it is decoded waits on the queue up to a minute of it; what comes beyond that is
// dropped rather than held.
#pragma once
#include "Components/ServiceBlocks/SpeechEngine/Decoders.h"
#include "Components/ServiceBlocks/Tapi/KELvoCallControl.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Media {
class Resampler;
}

namespace KELvo::SpeechEngine {

using Platform::HRESULT;

constexpr Platform::GUID kSpeechEngineClsid = Platform::MakeGuid("{54E57A92-6EB4-4983-938C-7641C0D45B20}");
// The event source the engine writes its warnings under.
inline constexpr char kEventSource[] = "Kelvo Speech Engine";
inline constexpr char16_t kEventSource16[] = u"Kelvo Speech Engine";

// Tasks run one after another, in order, on a thread of the queue's own: decoding is long
// work that would hold up a pool thread. Destroyed on its own thread (the last reference to
// the engine went in a task), it lets the thread finish the task and end by itself.
class CEngineQueue {
public:
    CEngineQueue();
    ~CEngineQueue();
    CEngineQueue(const CEngineQueue&) = delete;
    CEngineQueue& operator=(const CEngineQueue&) = delete;
    void Post(std::function<void()> task);

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void Drain(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A recording being decoded; only the engine's queue touches it.
struct ActiveRecording {
    std::uint64_t id = 0;
    std::unique_ptr<CChannel> channel;
    CDecoder* decoder = nullptr;
    std::unique_ptr<Platform::Media::Resampler> resampler;
    unsigned channels = 1;
    bool speech = false;
    std::optional<std::uint8_t> oddByte;
    std::vector<std::int16_t> resampled;
    ~ActiveRecording();
};

class CSpeechEngine final
    : public Platform::ComObject<CSpeechEngine, IASREngine, _IMmOutputFile, Platform::ConnectionPointContainerImpl,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CSpeechEngine();
    ~CSpeechEngine() override;

    // IASREngine
    HRESULT ConfigureEngine(std::int32_t maxChannels, const Platform::Bstr& cfgPath) override;
    HRESULT ShutdownEngine() override;
    HRESULT SetConfidence(std::int32_t confidence) override;
    HRESULT StopRecognition() override;

    // _IMmOutputFile: the file name is the grammar's.
    HRESULT Initialize(const std::uint8_t* srcFormat, std::uint32_t srcFormatLength, std::uint32_t bufferSize,
                       const Platform::Bstr& fileName, const std::uint8_t* dstFormat,
                       std::uint32_t dstFormatLength) override;
    HRESULT WriteSample(const std::uint8_t* sample, std::uint32_t length) override;
    HRESULT Close() override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The confidence last set; the grammar search has no score to hold it against.
    std::int32_t Confidence() const { return confidence_; }
    // For the tests: engines alive in the process.
    static std::size_t Live();

private:
    using Active = ActiveRecording;

    void Post(std::function<void(CSpeechEngine&)> task);
    // The queue's side of a recording.
    void Begin(std::uint64_t id, std::unique_ptr<CChannel> channel, std::string grammar, double rate,
               unsigned channels);
    void Decode(std::uint64_t id, const std::vector<std::uint8_t>& bytes);
    void End(std::uint64_t id);
    void Stop(std::uint64_t id);
    // The outcome of the active recording: its decoder goes back, then the event.
    void Decide(std::optional<std::string> hypothesis);
    // Whether the recording may still tell its subscribers something.
    bool Heard(std::uint64_t id);
    void Warn(std::uint32_t id, const std::string& file);

    Platform::ServerLock serverLock_;
    Platform::ConnectionPoint* events_;
    std::atomic<std::int32_t> confidence_{0};
    // Under lock_: the current recording (0 before the first), the last recording stopped,
    // the last whose outcome is known, whether the current one is closed, the bytes of audio
    // waiting on the queue and how many may wait, and the queue (made by the first recording).
    std::mutex lock_;
    std::uint64_t recording_ = 0, stoppedThrough_ = 0, decidedThrough_ = 0;
    bool closed_ = true;
    std::size_t pendingBytes_ = 0, pendingLimit_ = 0;
    std::unique_ptr<CEngineQueue> queue_;
    std::optional<Active> active_;
};

} // namespace KELvo::SpeechEngine
