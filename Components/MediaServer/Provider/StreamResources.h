#pragma once
// The stream player, which answers the media service's requests for audio from the client's
// buffers, and the stream recorder, which fills the client's buffers with the audio the
// service sends. Both exchange rp-stream messages over the shared media pipe under the
// stream id of their media tag. The client's buffers are used in place until they are
// reported back through its sink, and every buffer the client gave is reported back once.
#include "Components/MediaServer/Provider/MediaPipe.h"
#include "Components/MediaServer/Provider/ResourceObject.h"
#include "Platform/Com/MediaFilter.h"

#include <deque>
#include <memory>

namespace VoxcoreBridge {

// How a buffer comes back: its bytes went (S_OK), a stop discarded or ended it
// (kBufferStopped), or it was refused (E_UNEXPECTED).
inline constexpr HRESULT kBufferStopped = Platform::HRESULT_FROM_WIN32(Platform::ERROR_OPERATION_ABORTED);

inline constexpr std::uint32_t kPlayerStop = 0xF0001;

struct StreamBuffer {
    std::uint32_t cookie = 0;
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t done = 0;
};

// The part of a player or recorder the media pipe delivers its stream's messages to.
template <class Owner>
class StreamPart final : public MediaStreamSink {
public:
    explicit StreamPart(Owner& owner) : owner_(owner) {}
    void AddRef() override { owner_.AddRef(); }
    void Release() override { owner_.Release(); }
    void OnMediaMessage(const std::uint8_t* message, std::size_t length) override { owner_.OnMediaMessage(message, length); }

private:
    Owner& owner_;
};

class PlayerResource final
    : public DynamicResource<PlayerResource, KELvo::IStreamPlayer, Platform::IStreamFilterInfo> {
public:
    enum State : std::uint32_t { kIdle = 0, kPlaying = 1, kStopping = 2, kEndSubmitted = 3 };

    PlayerResource() : DynamicResource(KELvo::CLSID_StreamPlayer) {}
    ~PlayerResource() override;

    HRESULT get_FilterCLSID(GUID* ret) override;
    HRESULT get_Volume(std::uint32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Volume(std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT StartPlayback() override;
    HRESULT StopPlayback() override;

    // The low-level player's side.
    void SetSink(Platform::IUnknown* sink);
    // A buffer of audio to play; cookie 0 marks the end of the audio.
    HRESULT Submit(std::uint32_t length, std::uint8_t* data, std::uint32_t cookie);

    void OnMediaMessage(const std::uint8_t* message, std::size_t length);
    State CurrentState() const { return static_cast<State>(state_.load()); }

private:
    // One answer to one request of the service: header and payload, written when full.
    struct Answer final : CompletionOwner {
        ComPtr<KELvo::IStreamPlayer> player;
        std::vector<std::uint8_t> bytes; // 12-byte header, then up to `capacity` bytes
        std::uint32_t id = 0;
        std::uint16_t seq = 0;
        std::uint16_t capacity = 0;
        std::uint16_t filled = 0;
        void OnWriteComplete(std::uint32_t, std::uint32_t) override;
    };

    void Start();
    void Finish();
    void Pump();
    // Sends the answer with what it holds; it is freed when its write completes.
    void Write(std::unique_ptr<Answer> answer);
    void Written(Answer* answer);

    StreamPart<PlayerResource> stream_{*this};
    std::atomic<std::uint32_t> state_{kIdle};
    std::mutex lock_; // buffers, answers, sink
    ComPtr<Platform::ILowLevelPlayerEventNotification> sink_;
    std::deque<StreamBuffer> buffers_;
    std::deque<std::unique_ptr<Answer>> pending_;
    std::vector<std::unique_ptr<Answer>> inFlight_;
    std::uint32_t streamId_ = 0; // on the queue's fiber
};

class RecorderResource final
    : public DynamicResource<RecorderResource, KELvo::IStreamRecorder, Platform::IStreamFilterInfo> {
public:
    enum State : std::uint32_t { kIdle = 0, kRecording = 1, kStopped = 2 };

    RecorderResource() : DynamicResource(KELvo::CLSID_StreamRecorder) {}

    HRESULT get_FilterCLSID(GUID* ret) override;
    HRESULT get_Gain(std::uint32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Gain(std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT StartRecording() override;
    HRESULT StopRecording() override;

    void SetSink(Platform::IUnknown* sink);
    // An empty buffer to fill.
    HRESULT Submit(std::uint32_t length, std::uint8_t* data, std::uint32_t cookie);

    void OnMediaMessage(const std::uint8_t* message, std::size_t length);
    State CurrentState() const { return static_cast<State>(state_.load()); }

private:
    void Start();
    void Stop();
    // Hands every queued buffer back with what it holds.
    void ReturnAll(HRESULT status);

    StreamPart<RecorderResource> stream_{*this};
    std::atomic<std::uint32_t> state_{kIdle};
    std::mutex lock_; // buffers, sink, state changes off the fiber
    ComPtr<Platform::ILowLevelRecorderEventNotification> sink_;
    std::deque<StreamBuffer> buffers_;
    std::uint32_t streamId_ = 0; // on the queue's fiber
};

// The classes of the low-level objects the resources name.
inline constexpr GUID CLSID_LowLevelPlayer = Platform::MakeGuid("{64BAF9B8-631A-47AF-AF67-64876AB35A83}");
inline constexpr GUID CLSID_LowLevelRecorder = Platform::MakeGuid("{64BAF9B8-631A-47AF-AF67-64876AB35A84}");

} // namespace VoxcoreBridge
