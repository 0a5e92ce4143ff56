// A raw client of the media service's two pipes, for tests of the running service: it sends
// what a resource provider sends, and what one never would (short, long or mismatched
// messages), over plain sequenced-packet sockets with no runtime of its own. Requests wait
// for their reply by context; events that come meanwhile are kept in order for the test.
//
//   Testing::CtiPipeClient client;
//   ASSERT_TRUE(client.Connect());                 // the command pipe, then the media pipe
//   auto reply = client.Request(cmd_if::allocator_tag, cmd_if::op_allocate_player);
//   ASSERT_TRUE(reply && reply->header.Param == 0);
//   auto event = client.WaitEvent(cmd_if::evt_incoming);
//
// Media-pipe frames are read by their header's payload length, so a recorder frame of
// 12 + 2n bytes and one with further bytes after the samples read alike.
#pragma once
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/Voxcore/provider_connection.h"
#include "Components/MediaServer/utils/rp_stream.h"
#include "Platform/Fiber/Pipe.h"
#include "Testing/Wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

class CtiPipeClient {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Message {
        cmd_if::cti_msg header;
        Bytes body;
    };
    struct Frame {
        utils::rp_stream_header header;
        std::vector<std::int16_t> samples; // as many as the header's length names
    };

    CtiPipeClient() = default;
    ~CtiPipeClient() { Close(); }
    CtiPipeClient(const CtiPipeClient&) = delete;
    CtiPipeClient& operator=(const CtiPipeClient&) = delete;

    // Connects a pipe, retrying while the service is still making it.
    static int Open(const char* name, std::chrono::milliseconds patience = kPatience)
    {
        std::filesystem::path path;
        if (Platform::FAILED(Platform::Fiber::PipePath(name, path)))
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return fd;
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the service makes its pipes
        } while (std::chrono::steady_clock::now() < until);
        return -1;
    }

    // Both pipes; `withMedia` false leaves the media pipe unconnected.
    bool Connect(bool withMedia = true)
    {
        Close();
        command_ = Open(cmd_if::command_pipe_name);
        if (command_ < 0)
            return false;
        if (withMedia) {
            media_ = Open(cmd_if::media_pipe_name);
            if (media_ < 0)
                return false;
        }
        return true;
    }
    void Close()
    {
        if (command_ >= 0)
            ::close(command_);
        if (media_ >= 0)
            ::close(media_);
        command_ = media_ = -1;
        events_.clear();
    }
    int CommandFd() const { return command_; }

    // Any bytes as one message.
    bool SendRaw(const void* data, std::size_t length)
    {
        return ::send(command_, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    bool Send(const cmd_if::cti_msg& header, const Bytes& body)
    {
        Bytes message(sizeof header + body.size());
        std::memcpy(message.data(), &header, sizeof header);
        if (!body.empty())
            std::memcpy(message.data() + sizeof header, body.data(), body.size());
        return SendRaw(message.data(), message.size());
    }

    // The reply to a new request; none when the pipe broke or no reply came in time.
    std::optional<Message> Request(const CTI_TAG& tag, std::uint32_t opcode, const Bytes& body = {},
                                   std::uint32_t param = 0, std::chrono::milliseconds patience = kPatience)
    {
        cmd_if::cti_msg header;
        header.tag = tag;
        header.Opcode = opcode;
        header.Context = ++context_;
        header.Param = param;
        header.Size = static_cast<std::uint32_t>(body.size());
        if (!Send(header, body))
            return std::nullopt;
        return WaitReply(context_, patience);
    }
    std::uint32_t LastContext() const { return context_; }
    std::uint32_t NextContext() { return ++context_; }

    std::optional<Message> WaitReply(std::uint32_t context, std::chrono::milliseconds patience = kPatience)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            std::optional<Message> m = ReadMessage(until);
            if (!m)
                return std::nullopt;
            if (m->header.Context == context)
                return m;
            if (m->header.Context == 0)
                events_.push_back(std::move(*m));
        }
    }
    // The first event (kept or still to come) that the predicate takes; it leaves the queue.
    std::optional<Message> WaitEvent(const std::function<bool(const Message&)>& take,
                                     std::chrono::milliseconds patience = kPatience)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            for (auto it = events_.begin(); it != events_.end(); ++it)
                if (take(*it)) {
                    Message m = std::move(*it);
                    events_.erase(it);
                    return m;
                }
            std::optional<Message> m = ReadMessage(until);
            if (!m)
                return std::nullopt;
            if (m->header.Context == 0)
                events_.push_back(std::move(*m));
        }
    }
    std::optional<Message> WaitEvent(std::uint32_t opcode, std::chrono::milliseconds patience = kPatience)
    {
        return WaitEvent([opcode](const Message& m) { return m.header.Opcode == opcode; }, patience);
    }
    // Whatever is kept, and nothing more comes within `quiet`.
    bool NothingWithin(std::chrono::milliseconds quiet)
    {
        return events_.empty() && !ReadMessage(std::chrono::steady_clock::now() + quiet);
    }
    // True once the service closed the command pipe (or it was never open).
    bool WaitClosed(std::chrono::milliseconds patience = kPatience)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (command_ < 0)
                return true;
            const int left = Remaining(until);
            pollfd p{command_, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, left) <= 0)
                return false;
            std::uint8_t buffer[cmd_if::max_message];
            const ssize_t n = ::recv(command_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 && (p.revents & (POLLHUP | POLLRDHUP)))
                return true;
            if (n < 0 && errno != EAGAIN)
                return true;
        }
    }

    // The media pipe.
    bool SendMedia(const Bytes& message)
    {
        return ::send(media_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }
    // The next media message as it came.
    std::optional<Bytes> ReceiveMedia(std::chrono::milliseconds patience = kPatience)
    {
        pollfd p{media_, POLLIN, 0};
        if (media_ < 0 || ::poll(&p, 1, static_cast<int>(patience.count())) <= 0)
            return std::nullopt;
        Bytes message(65536 + 64);
        const ssize_t n = ::recv(media_, message.data(), message.size(), 0);
        if (n <= 0)
            return std::nullopt;
        message.resize(static_cast<std::size_t>(n));
        return message;
    }
    // A media message read as a frame: the samples its header counts, however many bytes follow.
    static std::optional<Frame> ReadFrame(const Bytes& message)
    {
        Frame frame;
        if (!utils::read_rp_stream_header(message.data(), message.size(), frame.header))
            return std::nullopt;
        const std::size_t count = frame.header.length / 2;
        if (utils::rp_stream_header::size + 2 * count > message.size())
            return std::nullopt;
        frame.samples.resize(count);
        std::memcpy(frame.samples.data(), message.data() + utils::rp_stream_header::size, 2 * count);
        return frame;
    }
    static Bytes MakeFrame(std::uint32_t id, std::uint16_t seq, const std::vector<std::int16_t>& samples,
                           std::uint16_t declared = 0xFFFF)
    {
        Bytes message(utils::rp_stream_header::size + 2 * samples.size());
        utils::rp_stream_header header;
        header.id = id;
        header.seq = seq;
        header.length = declared == 0xFFFF ? static_cast<std::uint16_t>(2 * samples.size()) : declared;
        utils::write_rp_stream_header(header, message.data());
        if (!samples.empty())
            std::memcpy(message.data() + utils::rp_stream_header::size, samples.data(), 2 * samples.size());
        return message;
    }

    static Bytes TagBody(std::initializer_list<CTI_TAG> tags)
    {
        Bytes body;
        for (const CTI_TAG& t : tags) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
            body.insert(body.end(), p, p + sizeof t);
        }
        return body;
    }
    static CTI_TAG TagOf(const Message& m)
    {
        CTI_TAG tag = cmd_if::invalid_tag;
        if (m.body.size() >= sizeof tag)
            std::memcpy(&tag, m.body.data(), sizeof tag);
        return tag;
    }

private:
    static int Remaining(std::chrono::steady_clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    std::optional<Message> ReadMessage(std::chrono::steady_clock::time_point until)
    {
        if (command_ < 0)
            return std::nullopt;
        pollfd p{command_, POLLIN, 0};
        if (::poll(&p, 1, Remaining(until)) <= 0)
            return std::nullopt;
        std::vector<std::uint8_t> buffer(cmd_if::max_message + 64);
        const ssize_t n = ::recv(command_, buffer.data(), buffer.size(), 0);
        if (n < static_cast<ssize_t>(sizeof(cmd_if::cti_msg)))
            return std::nullopt;
        Message m;
        std::memcpy(&m.header, buffer.data(), sizeof m.header);
        m.body.assign(buffer.begin() + sizeof m.header, buffer.begin() + n);
        return m;
    }

    int command_ = -1;
    int media_ = -1;
    std::uint32_t context_ = 0;
    std::deque<Message> events_;
};

} // namespace Testing
