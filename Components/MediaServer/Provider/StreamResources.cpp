#include "Components/MediaServer/Provider/StreamResources.h"

#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/utils/rp_stream.h"

#include <algorithm>
#include <cstring>

namespace VoxcoreBridge {

namespace {

template <class Sink>
ComPtr<Sink> SinkOf(Platform::IUnknown* sink)
{
    ComPtr<Sink> kept;
    if (sink) sink->QueryInterface(Sink::iid, reinterpret_cast<void**>(kept.Put()));
    return kept;
}

} // namespace

// ---- player -------------------------------------------------------------------------------

PlayerResource::~PlayerResource() = default;

HRESULT PlayerResource::get_FilterCLSID(GUID* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = CLSID_LowLevelPlayer;
    return Platform::S_OK;
}

void PlayerResource::SetSink(Platform::IUnknown* sink)
{
    ComPtr<Platform::ILowLevelPlayerEventNotification> kept = SinkOf<Platform::ILowLevelPlayerEventNotification>(sink);
    std::lock_guard<std::mutex> g(lock_);
    sink_.Swap(kept);
}

HRESULT PlayerResource::StartPlayback()
{
    std::uint32_t idle = kIdle;
    if (!state_.compare_exchange_strong(idle, kPlaying)) return Platform::S_FALSE;
    ComPtr<PlayerResource> self(this);
    if (HRESULT hr = Post([self] { self->Start(); }); Platform::FAILED(hr)) {
        state_ = kIdle;
        return hr;
    }
    return Platform::S_OK;
}

void PlayerResource::Start()
{
    GUID resourceClass;
    GetResourceClass(&resourceClass);
    Tag tag;
    if (Platform::FAILED(AllocateMediaResource(resourceClass, tag))) {
        // Nothing will ever play: the client gets what it queued back, and may start again.
        std::deque<StreamBuffer> refused;
        ComPtr<Platform::ILowLevelPlayerEventNotification> sink;
        {
            std::lock_guard<std::mutex> g(lock_);
            refused.swap(buffers_);
            sink = sink_;
            state_ = kIdle;
        }
        if (sink)
            for (const StreamBuffer& b : refused) sink->OnBufferComplete(b.cookie, Platform::E_UNEXPECTED);
        return;
    }
    streamId_ = tag.resource;
    MediaPipeClient::Instance().RegisterStream(streamId_, &stream_);
    SetMediaTag(tag);
}

HRESULT PlayerResource::StopPlayback()
{
    ComPtr<PlayerResource> self(this);
    return Post([self] {
        std::uint32_t playing = kPlaying;
        if (self->state_.compare_exchange_strong(playing, kStopping))
            SendRequest(self->MediaTag(), kPlayerStop, 0, 0, nullptr); // the service then ends the stream
    });
}

HRESULT PlayerResource::Submit(std::uint32_t length, std::uint8_t* data, std::uint32_t cookie)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (state_.load() != kPlaying) {
            if (sink_) sink_->OnBufferComplete(cookie, Platform::E_UNEXPECTED);
            return Platform::E_UNEXPECTED;
        }
        buffers_.push_back(StreamBuffer{cookie, data, length, 0});
        if (cookie == 0) state_ = kEndSubmitted;
    }
    Pump();
    return Platform::S_OK;
}

void PlayerResource::OnMediaMessage(const std::uint8_t* message, std::size_t length)
{
    utils::rp_stream_header request;
    if (!utils::read_rp_stream_header(message, length, request)) return;
    if (request.length == 0) {
        ComPtr<PlayerResource> self(this);
        Post([self] { self->Finish(); });
        return;
    }
    auto answer = std::make_unique<Answer>();
    answer->player = ComPtr<KELvo::IStreamPlayer>(this);
    answer->id = request.id;
    answer->seq = request.seq;
    answer->capacity = request.length;
    answer->bytes.resize(utils::rp_stream_header::size + request.length);
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_.push_back(std::move(answer));
    }
    Pump();
}

void PlayerResource::Pump()
{
    std::vector<StreamBuffer> done;
    std::vector<std::unique_ptr<Answer>> ready;
    bool starved;
    ComPtr<Platform::ILowLevelPlayerEventNotification> sink;
    {
        std::lock_guard<std::mutex> g(lock_);
        while (!pending_.empty()) {
            Answer& a = *pending_.front();
            bool mark = false;
            while (a.filled < a.capacity && !buffers_.empty()) {
                StreamBuffer& b = buffers_.front();
                if (b.cookie == 0) { // the end of the audio stays queued
                    mark = true;
                    break;
                }
                const std::uint32_t n = std::min<std::uint32_t>(a.capacity - a.filled, b.length - b.done);
                std::memcpy(a.bytes.data() + utils::rp_stream_header::size + a.filled, b.data + b.done, n);
                a.filled = static_cast<std::uint16_t>(a.filled + n);
                b.done += n;
                if (b.done == b.length) {
                    done.push_back(b);
                    buffers_.pop_front();
                }
            }
            if (!mark && !buffers_.empty() && buffers_.front().cookie == 0 && a.filled < a.capacity) mark = true;
            if (a.filled == a.capacity || mark) {
                ready.push_back(std::move(pending_.front()));
                pending_.pop_front();
                continue;
            }
            break; // the answer waits for more audio
        }
        starved = buffers_.empty() && state_.load() == kPlaying;
        sink = sink_;
    }
    if (sink) {
        if (starved) sink->OnQueueEmpty();
        for (const StreamBuffer& b : done) sink->OnBufferComplete(b.cookie, Platform::S_OK);
    }
    for (std::unique_ptr<Answer>& a : ready) Write(std::move(a));
}

void PlayerResource::Write(std::unique_ptr<Answer> answer)
{
    utils::rp_stream_header header;
    header.id = answer->id;
    header.length = answer->filled;
    header.seq = answer->seq;
    utils::write_rp_stream_header(header, answer->bytes.data());
    Answer* raw = answer.get();
    {
        std::lock_guard<std::mutex> g(lock_);
        inFlight_.push_back(std::move(answer));
    }
    MediaPipeClient::Instance().Write(raw->bytes.data(), utils::rp_stream_header::size + raw->filled, raw);
}

void PlayerResource::Answer::OnWriteComplete(std::uint32_t, std::uint32_t)
{
    static_cast<PlayerResource*>(player.Get())->Written(this);
}

void PlayerResource::Written(Answer* answer)
{
    std::unique_ptr<Answer> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                               [answer](const std::unique_ptr<Answer>& a) { return a.get() == answer; });
        if (it == inFlight_.end()) return;
        gone = std::move(*it);
        inFlight_.erase(it);
    }
    // Dropping the answer drops its reference to the player, possibly the last: outside the lock.
}

void PlayerResource::Finish()
{
    const std::uint32_t state = state_.load();
    if (state == kIdle) return;
    std::deque<StreamBuffer> returned;
    std::deque<std::unique_ptr<Answer>> unanswered;
    ComPtr<Platform::ILowLevelPlayerEventNotification> sink;
    {
        std::lock_guard<std::mutex> g(lock_);
        returned.swap(buffers_);
        unanswered.swap(pending_);
        sink = sink_;
    }
    // Stopped: what was queued is discarded and the service gets what its requests hold.
    // Ended with the audio: everything was played, the mark included. Ended by the service
    // itself: the client still gets its buffers back.
    const HRESULT status = state == kEndSubmitted ? Platform::S_OK : kBufferStopped;
    if (sink)
        for (const StreamBuffer& b : returned) sink->OnBufferComplete(b.cookie, status);
    if (state == kStopping)
        for (std::unique_ptr<Answer>& a : unanswered) Write(std::move(a));
    unanswered.clear();
    MediaPipeClient::Instance().UnregisterStream(streamId_);
    ReleaseMedia();
    state_ = kIdle;
}

// ---- recorder -----------------------------------------------------------------------------

HRESULT RecorderResource::get_FilterCLSID(GUID* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = CLSID_LowLevelRecorder;
    return Platform::S_OK;
}

void RecorderResource::SetSink(Platform::IUnknown* sink)
{
    ComPtr<Platform::ILowLevelRecorderEventNotification> kept =
        SinkOf<Platform::ILowLevelRecorderEventNotification>(sink);
    std::lock_guard<std::mutex> g(lock_);
    sink_.Swap(kept);
}

HRESULT RecorderResource::StartRecording()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::uint32_t state = state_.load();
        if (state != kIdle && state != kStopped) return Platform::E_UNEXPECTED;
        state_ = kRecording;
    }
    ComPtr<RecorderResource> self(this);
    if (HRESULT hr = Post([self] { self->Start(); }); Platform::FAILED(hr)) {
        state_ = kStopped;
        return hr;
    }
    return Platform::S_OK;
}

void RecorderResource::Start()
{
    if (Platform::FAILED(AcquireMedia())) {
        state_ = kStopped;
        ReturnAll(Platform::E_UNEXPECTED); // nothing will fill them
        return;
    }
    streamId_ = MediaTag().resource;
    MediaPipeClient::Instance().RegisterStream(streamId_, &stream_);
}

HRESULT RecorderResource::StopRecording()
{
    if (state_.load() == kStopped) return Platform::S_FALSE;
    ComPtr<RecorderResource> self(this);
    return Post([self] { self->Stop(); });
}

void RecorderResource::Stop()
{
    const std::uint32_t was = state_.exchange(kStopped);
    if (was == kStopped) return;
    if (was == kRecording) {
        MediaPipeClient::Instance().UnregisterStream(streamId_);
        ReleaseMedia();
    }
    ReturnAll(kBufferStopped);
}

void RecorderResource::ReturnAll(HRESULT status)
{
    std::deque<StreamBuffer> returned;
    ComPtr<Platform::ILowLevelRecorderEventNotification> sink;
    {
        std::lock_guard<std::mutex> g(lock_);
        returned.swap(buffers_);
        sink = sink_;
    }
    if (sink)
        for (const StreamBuffer& b : returned) sink->OnBufferComplete(b.cookie, b.done, status);
}

HRESULT RecorderResource::Submit(std::uint32_t length, std::uint8_t* data, std::uint32_t cookie)
{
    std::lock_guard<std::mutex> g(lock_);
    if (state_.load() == kStopped) return Platform::E_UNEXPECTED;
    buffers_.push_back(StreamBuffer{cookie, data, length, 0});
    return Platform::S_OK;
}

void RecorderResource::OnMediaMessage(const std::uint8_t* message, std::size_t length)
{
    utils::rp_stream_header header;
    if (!utils::read_rp_stream_header(message, length, header)) return;
    // The header's length says where the samples end; trailing bytes are not audio.
    const std::size_t payload = std::min<std::size_t>(header.length, length - utils::rp_stream_header::size);
    const std::uint8_t* from = message + utils::rp_stream_header::size;
    std::vector<StreamBuffer> filled;
    ComPtr<Platform::ILowLevelRecorderEventNotification> sink;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (state_.load() != kRecording) return;
        std::size_t used = 0;
        while (used < payload && !buffers_.empty() && buffers_.front().cookie != 0) {
            StreamBuffer& b = buffers_.front();
            const std::size_t n = std::min<std::size_t>(payload - used, b.length - b.done);
            std::memcpy(b.data + b.done, from + used, n);
            b.done += static_cast<std::uint32_t>(n);
            used += n;
            if (b.done == b.length) {
                filled.push_back(b);
                buffers_.pop_front();
            }
        }
        sink = sink_;
    }
    if (sink)
        for (const StreamBuffer& b : filled) sink->OnBufferComplete(b.cookie, b.length, Platform::S_OK);
}

} // namespace VoxcoreBridge
