#pragma once
// The provider connection: serves one resource provider at a time over the command pipe and
// the media pipe. A serving fiber makes both pipes, waits for the provider, attaches the CTI
// objects with itself as the event sink, hands the media pipe to the media processor, and
// reads requests, which run on the main clause queue; when the provider goes, it detaches and
// starts over with fresh pipes. While a provider is attached the command pipe is not
// listening, so a second provider is refused at once.
#include "Components/MediaServer/Voxcore/cti_attach.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Fiber {
class PipeEnd;
class PipeServer;
} // namespace Platform::Fiber

namespace cmd_if {

inline constexpr const char* command_pipe_name = "\\\\.\\pipe\\com_vorquen_MediaServer_CmdPipe";
inline constexpr const char* media_pipe_name = "\\\\.\\pipe\\com_vorquen_MediaServer_MediaPipe";

class CResourceProviderConnection final : public cti_sink {
public:
    explicit CResourceProviderConnection(telephony& with);
    ~CResourceProviderConnection();
    CResourceProviderConnection(const CResourceProviderConnection&) = delete;
    CResourceProviderConnection& operator=(const CResourceProviderConnection&) = delete;

    // Starts the serving fiber and returns; the pipes are made on it. From a thread that is
    // no fiber, with the runtime and the main clause queue running.
    Platform::HRESULT start();
    // Ends the connection and waits until the serving fiber has ended. Nothing when not started.
    void stop();

    void deliver(const cti_msg& header, const std::uint8_t* body) override;

private:
    void serve();
    bool serve_one();
    void publish(Platform::Fiber::PipeServer* command, Platform::Fiber::PipeServer* media,
                 std::shared_ptr<Platform::Fiber::PipeEnd> client);
    void read_requests(Platform::Fiber::PipeEnd& pipe);
    void pause_after_failure();

    telephony& with_;
    std::atomic<bool> stop_{true};
    Platform::Sync::Event done_;
    Platform::Sync::Event wake_; // ends the pause after a failure at once on stop
    std::mutex lock_;            // the published servers and client, as stop closes them
    Platform::Fiber::PipeServer* command_server_ = nullptr;
    Platform::Fiber::PipeServer* media_server_ = nullptr;
    std::shared_ptr<Platform::Fiber::PipeEnd> client_;
    std::shared_ptr<Platform::Fiber::PipeEnd> media_client_;
    std::vector<std::uint8_t> read_buffer_;
};

} // namespace cmd_if
