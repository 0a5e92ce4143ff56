/*
 * Runs recordings through a decoder on one worker thread, while the callers' side numbers
 * recordings, keeps counters under lock_ and posts tasks. Initialize posts Begin, WriteSample
 * posts Decode, Close posts End and StopRecognition posts Stop; the tasks run in posting order and
 * do the work on active_. They carry their recording's id, so work left over from another
 * recording is recognised and skipped. Outcomes go through Decide, which frees the channel and
 * fires the event. lock_ is not recursive, so it must be released before calling Post or Heard.
 */
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngineMessages.h"
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngineModule.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Media/Resampler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace KELvo::SpeechEngine {

namespace Log = Platform::EventLog;

namespace {

std::atomic<std::size_t> g_engines{0};

constexpr std::uint16_t kFormatPcm = 1;
// The audio that may wait to be decoded, in seconds.
constexpr std::size_t kPendingSeconds = 60;

// The fields of a WAVEFORMATEX the engine reads: format tag, channels, rate and bits.
struct PcmFormat {
    unsigned channels = 0;
    unsigned rate = 0;
};

// Reads little-endian fields at their WAVEFORMATEX offsets; the bit depth fills bytes 14 and 15,
// hence the least length of 16. A rate of 96000 arrives as the halves 30464 and 1, and 30464 +
// 65536 gives it back.
std::optional<PcmFormat> ReadPcmFormat(const std::uint8_t* format, std::uint32_t length)
{
    if (!format || length < 16) return std::nullopt;
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(format[at] | (format[at + 1] << 8)); };
    const unsigned rate = u16(4) | (u16(6) << 16);
    PcmFormat pcm{u16(2), rate};
    if (u16(0) != kFormatPcm || u16(14) != 16 || pcm.channels == 0 || pcm.rate == 0) return std::nullopt;
    return pcm;
}

} // namespace

CEngineQueue::CEngineQueue() : state_(std::make_shared<State>()), thread_(&CEngineQueue::Drain, state_) {}

CEngineQueue::~CEngineQueue()
{
    {
        std::lock_guard guard(state_->lock);
        // Set under the lock, so that the worker cannot check its condition, miss the change and
        // then sleep through the notification.
        state_->stopping = true;
        state_->tasks.clear();
    }
    state_->changed.notify_all();
    // A thread cannot join itself, so it is detached when the last reference was dropped inside a
    // task.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void CEngineQueue::Post(std::function<void()> task)
{
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(task));
    }
    state_->changed.notify_one();
}

// Static and given the state by value, because the loop may outlive the queue object that started
// it.
void CEngineQueue::Drain(std::shared_ptr<State> state)
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(state->lock);
            state->changed.wait(guard, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->stopping) return;
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
        // The task's hold on the engine goes here; when it was the last, the engine and
        // this queue are destroyed on this thread and the loop ends at its next look.
        task = nullptr;
    }
}

// Defined here, where Resampler is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ActiveRecording::~ActiveRecording() = default;

CSpeechEngine::CSpeechEngine() : serverLock_(Module())
{
    events_ = &AddConnectionPoint(IASREngineEvents::iid);
    ++g_engines;
}

CSpeechEngine::~CSpeechEngine()
{
    // The queue goes first: its destructor joins the worker, unless this is the worker, so no task
    // can be using active_ when it is reset.
    queue_.reset();
    active_.reset();
    --g_engines;
}

std::size_t CSpeechEngine::Live()
{
    return g_engines;
}

HRESULT CSpeechEngine::ConfigureEngine(std::int32_t maxChannels, const Platform::Bstr& cfgPath)
{
    return Platform::ComBoundary([&] {
        try {
            Configure(maxChannels, cfgPath.Utf8());
        } catch (const std::runtime_error& e) {
            Warn(MSG_SPEECH_ENGINE_SETTINGS_UNREADABLE, e.what());
            ThrowComErrorDescription(Platform::E_FAIL, std::string("The speech engine settings ") + e.what());
        }
    });
}

HRESULT CSpeechEngine::ShutdownEngine()
{
    return Platform::ComBoundary([&] { Shutdown(); });
}

HRESULT CSpeechEngine::SetConfidence(std::int32_t confidence)
{
    confidence_ = confidence;
    return Platform::S_OK;
}

HRESULT CSpeechEngine::StopRecognition()
{
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        // Raising stoppedThrough_ here makes Heard refuse the recording's later events, even from
        // tasks already queued; the posted Stop then gives back the decoder.
        id = stoppedThrough_ = recording_;
    }
    if (id) Post([id](CSpeechEngine& self) { self.Stop(id); });
    return Platform::S_OK;
}

// A refused format still gets an id and a Begin task with rate 0, which leads to OnNoResult; the
// error is thrown only after that task is posted.
HRESULT CSpeechEngine::Initialize(const std::uint8_t* srcFormat, std::uint32_t srcFormatLength, std::uint32_t,
                                  const Platform::Bstr& fileName, const std::uint8_t*, std::uint32_t)
{
    return Platform::ComBoundary([&] {
        const std::optional<PcmFormat> format = ReadPcmFormat(srcFormat, srcFormatLength);
        // A recording beyond the channels is refused here, so its OnNoResult comes at once.
        std::unique_ptr<CChannel> channel = format ? ReserveChannel() : nullptr;
        std::uint64_t id = 0;
        {
            std::lock_guard guard(lock_);
            if (!queue_) queue_ = std::make_unique<CEngineQueue>();
            id = ++recording_;
            closed_ = false;
            // With two bytes a sample, mono at 8000 Hz may queue 8000 * 1 * 2 * 60 = 960000 bytes.
            // A refused format gets 0, so WriteSample drops its audio.
            pendingLimit_ = format ? std::size_t(format->rate) * format->channels * 2 * kPendingSeconds : 0;
        }
        // std::function needs a copyable callable, so the move-only channel travels inside a
        // shared_ptr.
        auto held = std::make_shared<std::unique_ptr<CChannel>>(std::move(channel));
        Post([id, held, grammar = fileName.Utf8(), rate = format ? format->rate : 0u,
              channels = format ? format->channels : 1u](CSpeechEngine& self) {
            self.Begin(id, std::move(*held), grammar, rate, channels);
        });
        if (!format)
            ThrowComErrorDescription(Platform::E_INVALIDARG, "The speech engine takes 16-bit PCM audio only");
    });
}

HRESULT CSpeechEngine::WriteSample(const std::uint8_t* sample, std::uint32_t length)
{
    if (!sample && length) return Platform::E_POINTER;
    if (!length) return Platform::S_OK;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        // A piece that does not fit is dropped whole: with a limit of 960000 and 959800 waiting,
        // 320 more bytes are too many. Initialize does not reset pendingBytes_, so pieces still
        // queued from an earlier recording count too.
        if (closed_ || recording_ <= stoppedThrough_ || recording_ <= decidedThrough_ ||
            pendingBytes_ + length > pendingLimit_)
            return Platform::S_OK;
        id = recording_;
        pendingBytes_ += length;
    }
    Post([id, bytes = std::vector<std::uint8_t>(sample, sample + length)](CSpeechEngine& self) {
        {
            // Subtracted before decoding, so the limit covers the waiting pieces and not the one
            // in work.
            std::lock_guard guard(self.lock_);
            self.pendingBytes_ -= bytes.size();
        }
        self.Decode(id, bytes);
    });
    return Platform::S_OK;
}

HRESULT CSpeechEngine::Close()
{
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        // closed_ starts true, so Close before the first recording, or a second time, posts
        // nothing.
        if (closed_) return Platform::S_OK;
        closed_ = true;
        id = recording_;
    }
    Post([id](CSpeechEngine& self) { self.End(id); });
    return Platform::S_OK;
}

HRESULT CSpeechEngine::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IASREngine::iid || riid == _IMmOutputFile::iid ? Platform::S_OK : Platform::S_FALSE;
}

// The queued task holds a reference to the engine, which keeps it and its queue alive until the
// task has run. Before the first Initialize there is no queue and the task is dropped.
void CSpeechEngine::Post(std::function<void(CSpeechEngine&)> task)
{
    Platform::ComPtr<CSpeechEngine> self(this);
    CEngineQueue* queue = nullptr;
    {
        std::lock_guard guard(lock_);
        queue = queue_.get();
    }
    // The queue is made by the first recording and lives as long as the engine.
    if (queue) queue->Post([self, task = std::move(task)] { task(*self); });
}

bool CSpeechEngine::Heard(std::uint64_t id)
{
    std::lock_guard guard(lock_);
    // Ids only grow, so one mark is enough: with stoppedThrough_ at 3, recordings 1 to 3 are
    // silent and 4 is heard.
    return id > stoppedThrough_;
}

void CSpeechEngine::Warn(std::uint32_t id, const std::string& file)
{
    Log::ReportEvent(kEventSource, 0, id, {file});
}

void CSpeechEngine::Begin(std::uint64_t id, std::unique_ptr<CChannel> channel, std::string grammar, double rate,
                          unsigned channels)
{
    // A recording begun before the previous one closed ends that one first.
    if (active_) End(active_->id);
    // The id is set before the early exits below, since they go through Decide, which reads it.
    active_.emplace();
    active_->id = id;
    active_->channels = channels;
    if (!channel || rate <= 0) return Decide(std::nullopt);
    active_->channel = std::move(channel);
    const EngineSettings& settings = active_->channel->Settings();
    const std::optional<std::string> file = ResolveGrammar(settings, grammar);
    if (!file) {
        Warn(MSG_SPEECH_ENGINE_GRAMMAR_UNLOADABLE, grammar);
        return Decide(std::nullopt);
    }
    try {
        active_->decoder = &active_->channel->Decoder();
    } catch (const std::runtime_error&) {
        Log::ReportEvent(kEventSource, 0, MSG_SPEECH_ENGINE_MODEL_UNLOADABLE, {settings.hmm, settings.dict});
        return Decide(std::nullopt);
    }
    if (!active_->decoder->UseGrammar(*file)) {
        Warn(MSG_SPEECH_ENGINE_GRAMMAR_UNLOADABLE, *file);
        return Decide(std::nullopt);
    }
    try {
        active_->resampler = std::make_unique<Platform::Media::Resampler>(rate, kDecoderRate);
        active_->decoder->StartUtterance();
    } catch (const std::runtime_error&) {
        return Decide(std::nullopt);
    }
}

void CSpeechEngine::Decode(std::uint64_t id, const std::vector<std::uint8_t>& bytes)
{
    if (!active_ || active_->id != id || !active_->decoder) return;
    Active& active = *active_;
    // The samples of this piece, with a byte the last piece left over in front.
    std::vector<std::uint8_t> joined;
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    if (active.oddByte) {
        joined.reserve(size + 1);
        joined.push_back(*active.oddByte);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
        active.oddByte.reset();
        data = joined.data();
        size = joined.size();
    }
    // Of 321 mono bytes the last is kept back and 160 samples are decoded; the kept byte then
    // leads the next piece.
    if (size % 2) active.oddByte = data[--size];
    const std::size_t frames = size / 2 / active.channels;
    std::vector<std::int16_t> samples(frames * active.channels);
    std::memcpy(samples.data(), data, samples.size() * 2);
    active.resampled.clear();
    if (active.channels == 1) {
        active.resampler->Process(samples, active.resampled);
    } else {
        std::vector<float> mono(frames);
        Platform::Media::MixToMono(samples.data(), frames, active.channels, mono.data());
        active.resampler->Process(mono, active.resampled);
    }
    const bool inSpeech = active.decoder->Process(active.resampled);
    // Only a change of inSpeech matters: false to true is reported, true to false ends the
    // utterance. StopRecognition called from within the event just posts a task, so active stays
    // valid here.
    if (inSpeech && !active.speech) {
        active.speech = true;
        if (Heard(id))
            events_->Fire<IASREngineEvents>([](IASREngineEvents* sink) { return sink->OnSpeechStart(); });
    } else if (!inSpeech && active.speech) {
        Decide(active.decoder->EndUtterance());
    }
}

void CSpeechEngine::End(std::uint64_t id)
{
    if (!active_ || active_->id != id || !active_->decoder) return;
    // The resampler's tail is decoded before the utterance ends. The speech flag from Process is
    // ignored, as the recording is decided either way.
    active_->resampled.clear();
    active_->resampler->Flush(active_->resampled);
    active_->decoder->Process(active_->resampled);
    Decide(active_->decoder->EndUtterance());
}

void CSpeechEngine::Stop(std::uint64_t id)
{
    // The comparison protects a newer recording: Stop(3) leaves an active 4 alone.
    if (active_ && active_->id <= id) active_.reset();
}

// The channel is let go and decidedThrough_ raised before the event, so by the time a subscriber
// reacts, WriteSample already turns further audio away. active_ stays, with a null decoder that
// makes later Decode and End calls return early, until a Begin replaces it or a Stop clears it.
void CSpeechEngine::Decide(std::optional<std::string> hypothesis)
{
    const std::uint64_t id = active_->id;
    active_->decoder = nullptr;
    active_->channel.reset();
    {
        std::lock_guard guard(lock_);
        decidedThrough_ = std::max(decidedThrough_, id);
    }
    if (!Heard(id)) return;
    if (hypothesis) {
        const Platform::Variant result(Platform::Bstr::FromUtf8(*hypothesis));
        events_->Fire<IASREngineEvents>([&](IASREngineEvents* sink) { return sink->OnResult(&result); });
    } else {
        events_->Fire<IASREngineEvents>([](IASREngineEvents* sink) { return sink->OnNoResult(); });
    }
}

} // namespace KELvo::SpeechEngine
