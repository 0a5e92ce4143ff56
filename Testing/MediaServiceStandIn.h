// The media service at the level of its pipes, for the resource provider's tests: it serves
// the command pipe and the media pipe under the test's state root, answers each request from
// the table the test gives (a reply code and body, or held until the test replies itself),
// sends events, raw messages and media-pipe messages on cue, and records every message it
// received on either pipe, in order. It knows nothing of what the requests mean.
//
// The command pipe is served on threads of its own, as the service is a process of its own:
// the client's fibers then share the runtime's thread with nothing of the service, and a
// request is read and answered while the client goes on. The media pipe is served on fibers
// of the running runtime. Messages sent on cue keep their order on each pipe.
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
#include "Platform/Base/StateFolder.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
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
        if (!Listen())
            return;
        try {
            serveThread_ = std::thread([this] { Serve(); });
            writeThread_ = std::thread([this] { WriteQueued(); });
        } catch (const std::system_error&) {
            return;
        }
        if (!withMediaPipe) {
            ready_ = true;
            return;
        }
        if (Platform::FAILED(Platform::Fiber::PipeServer::Create(VoxcoreBridge::kMediaPipeName, mediaServer_)))
            return;
        fibers_ += Platform::SUCCEEDED(Platform::Fiber::CreateFiber([this] { ServeMedia(); }));
        fibers_ += Platform::SUCCEEDED(Platform::Fiber::CreateFiber([this] { WriteMediaQueued(); }));
        ready_ = fibers_ == 2;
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
        // A shut-down listener ends the pending accept.
        if (listenFd_ >= 0)
            ::shutdown(listenFd_, SHUT_RDWR);
        mediaServer_.Close();
        DropClient();
        {
            std::lock_guard<std::mutex> g(lock_);
            if (mediaClient_)
                mediaClient_->Close();
        }
        {
            std::lock_guard<std::mutex> g(writeLock_);
            writerQuit_ = true;
        }
        writeCv_.notify_all();
        if (writeThread_.joinable())
            writeThread_.join();
        if (serveThread_.joinable())
            serveThread_.join();
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            ::unlink(path_.c_str());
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
    // Any bytes as one message, behind everything sent before on the command pipe; dropped
    // when no client is connected by the time it is written.
    void Send(Bytes message)
    {
        std::unique_lock<std::mutex> w(writeLock_);
        if (queued_.empty()) {
            // Nothing waits before it: written at once unless the client's queue is full.
            const std::shared_ptr<Connection> client = Client();
            if (!client)
                return;
            if (::send(client->fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 ||
                (errno != EAGAIN && errno != EWOULDBLOCK))
                return;
        }
        queued_.push_back(std::move(message));
        w.unlock();
        writeCv_.notify_one();
    }

    // Media pipe: a message to the client, behind everything sent before on that pipe.
    void SendMedia(Bytes message) { outgoing_.Post(std::make_unique<Outgoing>(std::move(message))); }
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
        std::shared_ptr<Connection> client;
        {
            std::lock_guard<std::mutex> g(lock_);
            client = std::move(client_);
        }
        // The client sees the end at once; the descriptor is closed when its last user lets go.
        if (client)
            ::shutdown(client->fd, SHUT_RDWR);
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
        explicit Outgoing(Bytes b) : bytes(std::move(b)) {}
        Bytes bytes;
    };
    // A connection of the command pipe; shared by the threads that use it, closed by the last.
    struct Connection {
        explicit Connection(int f) : fd(f) {}
        ~Connection() { ::close(fd); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        const int fd;
    };

    std::shared_ptr<Connection> Client()
    {
        std::lock_guard<std::mutex> g(lock_);
        return client_;
    }

    // The command pipe's socket, where the client looks for it, open to the test's user.
    bool Listen()
    {
        if (Platform::FAILED(Platform::Fiber::PipePath(VoxcoreBridge::kCommandPipeName, path_)))
            return false;
        if (Platform::MakeStateFolder(path_.parent_path()) != 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.native().copy(address.sun_path, sizeof address.sun_path - 1);
        ::unlink(path_.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        if (::chmod(path_.c_str(), 0660) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            ::unlink(path_.c_str());
            return false;
        }
        listenFd_ = fd;
        return true;
    }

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
        Bytes buffer(VoxcoreBridge::kCommandPipeMaxMessage);
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            auto client = std::make_shared<Connection>(fd);
            {
                std::lock_guard<std::mutex> g(lock_);
                if (closing_)
                    break;
                client_ = client;
            }
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    break;
                if (n == 0) {
                    // An empty message, or the end of the connection: only a hang-up tells.
                    pollfd state{fd, POLLRDHUP, 0};
                    if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP)))
                        break;
                }
                const auto length = static_cast<std::size_t>(n);
                Message m;
                m.length = length;
                std::memcpy(&m.header, buffer.data(), std::min(length, sizeof m.header));
                if (length > sizeof m.header)
                    m.body.assign(buffer.begin() + sizeof m.header, buffer.begin() + static_cast<long>(length));
                Bytes reply;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    const Header request = m.header;
                    received_.push_back(std::move(m));
                    if (request.context == 0)
                        continue;
                    const auto it = table_.find(request.opcode);
                    static const Rule kNoRule;
                    const Rule& rule = it != table_.end() ? it->second : kNoRule;
                    if (rule.hold)
                        continue;
                    Header header = request;
                    header.param = rule.param;
                    header.size = static_cast<std::uint32_t>(rule.body.size());
                    reply = Compose(header, rule.body);
                }
                Send(std::move(reply));
            }
            std::lock_guard<std::mutex> g(lock_);
            if (client_ == client)
                client_.reset();
        }
    }

    // Writes what could not be written at once, in order, waiting for room as long as needed.
    void WriteQueued()
    {
        std::unique_lock<std::mutex> w(writeLock_);
        for (;;) {
            writeCv_.wait(w, [&] { return writerQuit_ || !queued_.empty(); });
            if (writerQuit_)
                break;
            // Stays queued while it is written, so a later message cannot overtake it.
            const Bytes& bytes = queued_.front();
            w.unlock();
            if (const std::shared_ptr<Connection> client = Client()) {
                // A dropped client's shut-down socket fails the write at once.
                while (::send(client->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
                }
            }
            w.lock();
            queued_.pop_front();
        }
    }

    void WriteMediaQueued()
    {
        for (;;) {
            Platform::Fiber::MessagePtr message;
            if (Platform::FAILED(outgoing_.Get(message)))
                break;
            const auto& outgoing = static_cast<Outgoing&>(*message);
            std::shared_ptr<Platform::Fiber::PipeEnd> client;
            {
                std::lock_guard<std::mutex> g(lock_);
                client = mediaClient_;
            }
            if (client)
                client->Write(outgoing.bytes.data(), outgoing.bytes.size());
        }
        fibersEnded_.Add();
    }

    std::filesystem::path path_;
    int listenFd_ = -1;
    std::thread serveThread_;
    std::mutex writeLock_; // the queue below; taken before lock_
    std::condition_variable writeCv_;
    std::deque<Bytes> queued_;
    bool writerQuit_ = false;
    std::thread writeThread_;
    Platform::Fiber::MessageQueue outgoing_; // to the media pipe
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
    std::shared_ptr<Connection> client_;
    bool closing_ = false;
    bool ready_ = false;
    int fibers_ = 0;
    std::map<std::uint32_t, Rule> table_;
    std::vector<Message> received_;
    Counter fibersEnded_;
};

} // namespace Testing
