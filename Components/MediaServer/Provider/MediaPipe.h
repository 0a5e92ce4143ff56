#pragma once
// The client end of the media service's media pipe: one connection carries the audio
// messages of every player and recorder, each beginning with its 32-bit stream id.
//
// An ordinary reader thread (no fiber) receives every message and hands it, from its one
// buffer, to the sink registered for its id; it also reports every write's completion to
// the write's owner. Write never blocks: a message the socket cannot take at once waits, in
// order, until the thread can send it. Messages longer than 65,536 bytes are dropped whole.
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace VoxcoreBridge {

using Platform::HRESULT;

inline constexpr std::string_view kMediaPipeName = "\\\\.\\pipe\\com_vorquen_MediaServer_MediaPipe";
inline constexpr std::size_t kMediaPipeMaxMessage = 65536;

class MediaStreamSink {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // One message of the sink's stream, valid for the call only; `length` bytes.
    virtual void OnMediaMessage(const std::uint8_t* message, std::size_t length) = 0;

protected:
    ~MediaStreamSink() = default;
};

// Owns one write; told its outcome on the reader thread: the bytes sent and 0, or the
// Win32 error of the failed write.
class CompletionOwner {
public:
    virtual void OnWriteComplete(std::uint32_t bytes, std::uint32_t error) = 0;

protected:
    ~CompletionOwner() = default;
};

class MediaPipeClient {
public:
    static MediaPipeClient& Instance();

    MediaPipeClient();
    ~MediaPipeClient();
    MediaPipeClient(const MediaPipeClient&) = delete;
    MediaPipeClient& operator=(const MediaPipeClient&) = delete;

    // Opens the pipe (a connection left from before is stopped first) and starts the reader.
    HRESULT Connect();
    // Ends the reader thread, returning only once it has ended, and closes the pipe. Writes
    // still waiting are reported to their owners as aborted first. The stream table lets go
    // of the sinks still registered: nothing reaches them any more.
    void Stop();

    // The table holds a reference to the sink; a sink it replaces is released.
    void RegisterStream(std::uint32_t id, MediaStreamSink* sink);
    void UnregisterStream(std::uint32_t id);

    // Sends `length` bytes as one message (copied when it must wait). S_OK when sent or
    // waiting; the failure otherwise (E_HANDLE when not connected, E_INVALIDARG for a
    // message over 65,536 bytes). The owner hears the outcome on the reader thread.
    HRESULT Write(const void* buffer, std::size_t length, CompletionOwner* owner);

private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        CompletionOwner* owner;
    };
    struct Completion {
        CompletionOwner* owner;
        std::uint32_t bytes;
        std::uint32_t error;
    };

    void Run();
    void Receive(bool& receiving, std::vector<std::uint8_t>& buffer);
    void SendWaiting();
    void Wake();

    std::mutex lock_; // the stream table, the write queue, the completions
    std::unordered_map<std::uint32_t, MediaStreamSink*> streams_;
    std::deque<Pending> waiting_;
    std::vector<Completion> completions_;
    int socket_ = -1;
    int wake_ = -1;
    bool stopping_ = false;
    std::thread reader_;
};

} // namespace VoxcoreBridge
