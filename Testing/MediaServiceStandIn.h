// The media service at the level of its pipes, for the resource provider's tests: it serves
// the command pipe and the media pipe under the test's state root (on the running fiber
// runtime), answers each request from the table the test gives (a reply code and body, or
// held until the test replies itself), sends events, raw messages and media-pipe messages on
// cue, and records every message it received on either pipe, in order. It knows nothing of
// what the requests mean.
//
// For audio through real stream nodes, the media pipe can be relayed to the service's end of
// a media pipe the test made (RelayMedia: message for message, both ways, still recorded),
// and an allocation answered with the tag of a stream node the test made (StreamTag).
//
//   Testing::MediaServiceStandIn service;           // the runtime runs already
//   service.Answer(0x30002, 0, TagBytes(player));   // "Allocate Player"
//   ...the provider connects and sends...
//   ASSERT_TRUE(service.WaitReceived(1));
//   EXPECT_EQ(service.Received()[0].header.opcode, 0x30002u);
#pragma once
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Components/MediaServer/Provider/MediaPipe.h"
#include "Platform/Fiber/MessageQueue.h"
#include "Platform/Fiber/Pipe.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/Wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Testing {

class MediaServiceStandIn {
public:
    using Header = VoxcoreBridge::CommandPipeHeader;
    using Bytes = std::vector<std::uint8_t>;

    struct Message {
        Header header; // zero-filled past what was received
        Bytes body;    // what followed the header
        std::size_t length = 0;
    };

    // Without the media pipe, a client's connection to it fails as with no service.
    explicit MediaServiceStandIn(bool withMediaPipe = true)
    {
        if (Platform::FAILED(Platform::Fiber::PipeServer::Create(VoxcoreBridge::kCommandPipeName, server_)))
            return;
        fibers_ += Platform::SUCCEEDED(Platform::Fiber::CreateFiber([this] { Serve(); }));
        fibers_ += Platform::SUCCEEDED(Platform::Fiber::CreateFiber([this] { WriteQueued(); }));
        if (!withMediaPipe) {
            ready_ = fibers_ == 2;
            return;
        }
        if (Platform::FAILED(Platform::Fiber::PipeServer::Create(VoxcoreBridge::kMediaPipeName, mediaServer_)))
            return;
        fibers_ += Platform::SUCCEEDED(Platform::Fiber::CreateFiber([this] { ServeMedia(); }));
        ready_ = fibers_ == 3;
    }

    ~MediaServiceStandIn()
    {
        relayStop_ = true;
        if (relay_.joinable())
            relay_.join();
        {
            std::lock_guard<std::mutex> g(lock_);
            closing_ = true;
        }
        server_.Close();
        mediaServer_.Close();
        DropClient();
        {
            std::lock_guard<std::mutex> g(lock_);
            if (mediaClient_)
                mediaClient_->Close();
        }
        outgoing_.Delete();
        mediaResume_.Delete();
        fibersEnded_.WaitFor(fibers_);
    }

    // True when the pipe is served: a test asserts it before it goes on.
    bool Ready() const { return ready_; }

    // Requests with this opcode are answered with `param` and `body` (echoing their context).
    // Without an entry a request is answered with 0 and no body.
    void Answer(std::uint32_t opcode, std::uint32_t param, Bytes body = {})
    {
        std::lock_guard<std::mutex> g(lock_);
        table_[opcode] = Rule{param, std::move(body), false};
    }
    // Requests with this opcode get no answer; the test replies with Reply or Send.
    void Hold(std::uint32_t opcode)
    {
        std::lock_guard<std::mutex> g(lock_);
        table_[opcode] = Rule{0, {}, true};
    }

    // Every message received, in order.
    std::vector<Message> Received()
    {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }
    bool WaitReceived(std::size_t n)
    {
        return Eventually([&] {
            std::lock_guard<std::mutex> g(lock_);
            return received_.size() >= n;
        });
    }
    bool WaitClient()
    {
        return Eventually([&] {
            std::lock_guard<std::mutex> g(lock_);
            return client_ != nullptr;
        });
    }

    // The reply to a received request: its tag, context and opcode (unless given another).
    void Reply(const Header& request, std::uint32_t param, const Bytes& body = {}, std::uint32_t opcode = 0)
    {
        Header reply = request;
        reply.opcode = opcode ? opcode : request.opcode;
        reply.param = param;
        reply.size = static_cast<std::uint32_t>(body.size());
        Send(Compose(reply, body));
    }
    // An event: context 0.
    void Event(const VoxcoreBridge::Tag& tag, std::uint32_t opcode, std::uint32_t param, const Bytes& body = {})
    {
        Header event;
        event.tag = tag;
        event.opcode = opcode;
        event.param = param;
        event.size = static_cast<std::uint32_t>(body.size());
        Send(Compose(event, body));
    }
    // Any bytes as one message, behind everything sent before.
    void Send(Bytes message) { outgoing_.Post(std::make_unique<Outgoing>(std::move(message))); }

    // Media pipe: a message to the client, behind everything sent before on either pipe.
    void SendMedia(Bytes message) { outgoing_.Post(std::make_unique<Outgoing>(std::move(message), true)); }
    // Every media-pipe message received, in order.
    std::vector<Bytes> MediaReceived()
    {
        std::lock_guard<std::mutex> g(lock_);
        return mediaReceived_;
    }
    bool WaitMedia(std::size_t n)
    {
        return Eventually([&] {
            std::lock_guard<std::mutex> g(lock_);
            return mediaReceived_.size() >= n;
        });
    }
    bool WaitMediaClient()
    {
        return Eventually([&] {
            std::lock_guard<std::mutex> g(lock_);
            return mediaClient_ != nullptr;
        });
    }
    // Stops reading the media pipe (the client's writes then fill the socket) until resumed.
    void HoldMedia()
    {
        std::lock_guard<std::mutex> g(lock_);
        mediaHeld_ = true;
    }
    void ResumeMedia()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            mediaHeld_ = false;
        }
        mediaResume_.Post(std::make_unique<Platform::Fiber::Message>());
    }

    // From now on every media-pipe message of the client is also sent on `fd` (the service's
    // end of a SOCK_SEQPACKET media pipe, not closed here), and every message read from it
    // goes to the client; MediaSent() keeps those. Once per stand-in.
    void RelayMedia(int fd)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            relayFd_ = fd;
        }
        relay_ = std::thread([this, fd] {
            std::vector<std::uint8_t> buffer(VoxcoreBridge::kMediaPipeMaxMessage);
            while (!relayStop_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1)
                    continue;
                Bytes message;
                {
                    // Read and kept in one step: once the test finds nothing left to read,
                    // MediaSent() holds every message the nodes wrote.
                    std::lock_guard<std::mutex> g(lock_);
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n < 0 && errno == EAGAIN)
                        continue;
                    if (n <= 0)
                        break;
                    message.assign(buffer.begin(), buffer.begin() + n);
                    mediaSent_.push_back(message);
                }
                SendMedia(std::move(message));
            }
        });
    }
    // Whether a message of the nodes waits on the relayed descriptor, not yet read.
    bool MediaPending() const
    {
        pollfd p{relayFd_, POLLIN, 0};
        return relayFd_ >= 0 && ::poll(&p, 1, 0) == 1;
    }
    // Every message relayed to the client, in order.
    std::vector<Bytes> MediaSent()
    {
        std::lock_guard<std::mutex> g(lock_);
        return mediaSent_;
    }
    // The bytes of the tag an allocation of a stream node is answered with: the stream id is
    // the tag's resource.
    static Bytes StreamTag(std::uint32_t type, std::uint32_t streamId)
    {
        const VoxcoreBridge::Tag tag{0xFFFFFFFFu, 0xFFFFFFFFu, type, streamId};
        Bytes bytes(sizeof tag);
        std::memcpy(bytes.data(), &tag, sizeof tag);
        return bytes;
    }

    // Closes the client's connection, as a service that went away.
    void DropClient()
    {
        std::shared_ptr<Platform::Fiber::PipeEnd> client;
        {
            std::lock_guard<std::mutex> g(lock_);
            client = std::move(client_);
        }
        if (client)
            client->Close();
    }

    static Bytes Compose(const Header& header, const Bytes& body)
    {
        Bytes message(sizeof header + body.size());
        std::memcpy(message.data(), &header, sizeof header);
        if (!body.empty())
            std::memcpy(message.data() + sizeof header, body.data(), body.size());
        return message;
    }

private:
    struct Rule {
        std::uint32_t param = 0;
        Bytes body;
        bool hold = false;
    };
    struct Outgoing final : Platform::Fiber::Message {
        explicit Outgoing(Bytes b, bool m = false) : bytes(std::move(b)), media(m) {}
        Bytes bytes;
        bool media;
    };

    void ServeMedia()
    {
        for (;;) {
            auto client = std::make_shared<Platform::Fiber::PipeEnd>();
            if (Platform::FAILED(mediaServer_.WaitForClient(*client)))
                break;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (closing_) {
                    client->Close();
                    break;
                }
                mediaClient_ = client;
            }
            Bytes buffer(VoxcoreBridge::kMediaPipeMaxMessage);
            for (;;) {
                bool held;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    held = mediaHeld_;
                }
                if (held) {
                    Platform::Fiber::MessagePtr resume;
                    if (Platform::FAILED(mediaResume_.Get(resume)))
                        break;
                    continue;
                }
                std::size_t length = 0;
                if (Platform::FAILED(client->Read(buffer.data(), buffer.size(), length)))
                    break;
                std::lock_guard<std::mutex> g(lock_);
                mediaReceived_.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(length));
                if (relayFd_ >= 0)
                    ::send(relayFd_, buffer.data(), length, 0);
            }
            std::lock_guard<std::mutex> g(lock_);
            if (mediaClient_ == client)
                mediaClient_.reset();
        }
        fibersEnded_.Add();
    }

    void Serve()
    {
        for (;;) {
            auto client = std::make_shared<Platform::Fiber::PipeEnd>();
            if (Platform::FAILED(server_.WaitForClient(*client)))
                break;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (closing_) {
                    client->Close();
                    break;
                }
                client_ = client;
            }
            Bytes buffer(VoxcoreBridge::kCommandPipeMaxMessage);
            for (;;) {
                std::size_t length = 0;
                if (Platform::FAILED(client->Read(buffer.data(), buffer.size(), length)))
                    break;
                Message m;
                m.length = length;
                std::memcpy(&m.header, buffer.data(), std::min(length, sizeof m.header));
                if (length > sizeof m.header)
                    m.body.assign(buffer.begin() + sizeof m.header, buffer.begin() + static_cast<long>(length));
                std::lock_guard<std::mutex> g(lock_);
                received_.push_back(m);
                if (m.header.context == 0)
                    continue;
                Rule rule;
                if (auto it = table_.find(m.header.opcode); it != table_.end())
                    rule = it->second;
                if (rule.hold)
                    continue;
                Header reply = m.header;
                reply.param = rule.param;
                reply.size = static_cast<std::uint32_t>(rule.body.size());
                outgoing_.Post(std::make_unique<Outgoing>(Compose(reply, rule.body)));
            }
            std::lock_guard<std::mutex> g(lock_);
            if (client_ == client)
                client_.reset();
        }
        fibersEnded_.Add();
    }

    void WriteQueued()
    {
        for (;;) {
            Platform::Fiber::MessagePtr message;
            if (Platform::FAILED(outgoing_.Get(message)))
                break;
            const auto& outgoing = static_cast<Outgoing&>(*message);
            std::shared_ptr<Platform::Fiber::PipeEnd> client;
            {
                std::lock_guard<std::mutex> g(lock_);
                client = outgoing.media ? mediaClient_ : client_;
            }
            if (client) {
                const Bytes& bytes = outgoing.bytes;
                client->Write(bytes.data(), bytes.size());
            }
        }
        fibersEnded_.Add();
    }

    Platform::Fiber::PipeServer server_;
    Platform::Fiber::MessageQueue outgoing_;
    Platform::Fiber::PipeServer mediaServer_;
    Platform::Fiber::MessageQueue mediaResume_;
    std::shared_ptr<Platform::Fiber::PipeEnd> mediaClient_;
    std::vector<Bytes> mediaReceived_;
    std::vector<Bytes> mediaSent_;
    int relayFd_ = -1;
    std::atomic<bool> relayStop_{false};
    std::thread relay_;
    bool mediaHeld_ = false;
    std::mutex lock_;
    std::shared_ptr<Platform::Fiber::PipeEnd> client_;
    bool closing_ = false;
    bool ready_ = false;
    int fibers_ = 0;
    std::map<std::uint32_t, Rule> table_;
    std::vector<Message> received_;
    Counter fibersEnded_;
};

} // namespace Testing
