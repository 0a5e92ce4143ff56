#include "Components/MediaServer/Provider/MediaPipe.h"

#include "Platform/Fiber/IoErrors.h"
#include "Platform/Fiber/Pipe.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace VoxcoreBridge {

using namespace Platform;

namespace {

HRESULT LastError()
{
    return Fiber::HresultFromErrno(errno, Fiber::IoKind::File);
}

std::uint32_t Win32Code(HRESULT hr)
{
    return static_cast<std::uint32_t>(hr) & 0xFFFF;
}

} // namespace

MediaPipeClient& MediaPipeClient::Instance()
{
    static MediaPipeClient client;
    return client;
}

MediaPipeClient::MediaPipeClient() = default;

MediaPipeClient::~MediaPipeClient()
{
    Stop();
}

HRESULT MediaPipeClient::Connect()
{
    Stop();
    std::filesystem::path path;
    if (HRESULT hr = Fiber::PipePath(kMediaPipeName, path); FAILED(hr))
        return hr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return HRESULT_FROM_WIN32(206); // ERROR_FILENAME_EXCED_RANGE
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LastError();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const HRESULT hr = LastError();
        ::close(fd);
        return hr;
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        const HRESULT hr = LastError();
        ::close(fd);
        return hr;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        socket_ = fd;
        wake_ = wake;
        stopping_ = false;
    }
    try {
        reader_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> g(lock_);
        ::close(socket_);
        ::close(wake_);
        socket_ = wake_ = -1;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void MediaPipeClient::Stop()
{
    bool reading = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        reading = reader_.joinable();
        if (reading)
            stopping_ = true;
    }
    if (reading) {
        Wake();
        reader_.join();
        std::lock_guard<std::mutex> g(lock_);
        ::close(socket_);
        ::close(wake_);
        socket_ = wake_ = -1;
    }
    // No message comes any more for the streams still registered, their end included: a
    // player whose call ended before the service's last word would otherwise be held by the
    // table for ever, and through it its pool, its provider and the server process. Released
    // outside the lock: a sink's last release may unregister.
    std::unordered_map<std::uint32_t, MediaStreamSink*> left;
    {
        std::lock_guard<std::mutex> g(lock_);
        left.swap(streams_);
    }
    for (auto& [id, sink] : left)
        sink->Release();
}

void MediaPipeClient::RegisterStream(std::uint32_t id, MediaStreamSink* sink)
{
    sink->AddRef();
    MediaStreamSink* replaced = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        MediaStreamSink*& entry = streams_[id];
        replaced = entry;
        entry = sink;
    }
    if (replaced)
        replaced->Release();
}

void MediaPipeClient::UnregisterStream(std::uint32_t id)
{
    MediaStreamSink* removed = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = streams_.find(id);
        if (it == streams_.end())
            return;
        removed = it->second;
        streams_.erase(it);
    }
    removed->Release();
}

HRESULT MediaPipeClient::Write(const void* buffer, std::size_t length, CompletionOwner* owner)
{
    if (length > kMediaPipeMaxMessage)
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (socket_ < 0 || stopping_)
            return E_HANDLE;
        if (waiting_.empty()) {
            const ssize_t sent = ::send(socket_, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent >= 0) {
                completions_.push_back({owner, static_cast<std::uint32_t>(sent), 0});
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return LastError();
            }
            if (sent < 0) {
                const auto* bytes = static_cast<const std::uint8_t*>(buffer);
                waiting_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), owner});
            }
        } else {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            waiting_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), owner});
        }
    }
    Wake();
    return S_OK;
}

void MediaPipeClient::Wake()
{
    // Under the lock, so Stop cannot close the descriptor (and the number be reused) between
    // reading it and writing to it.
    const std::uint64_t one = 1;
    std::lock_guard<std::mutex> g(lock_);
    if (wake_ >= 0)
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void MediaPipeClient::SendWaiting()
{
    while (!waiting_.empty()) {
        Pending& next = waiting_.front();
        const ssize_t sent = ::send(socket_, next.bytes.data(), next.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (sent >= 0)
            completions_.push_back({next.owner, static_cast<std::uint32_t>(sent), 0});
        else
            completions_.push_back({next.owner, 0, Win32Code(LastError())});
        waiting_.pop_front();
    }
}

void MediaPipeClient::Receive(bool& receiving, std::vector<std::uint8_t>& buffer)
{
    // MSG_TRUNC tells the whole length of a message longer than the buffer, whose rest
    // the socket drops with it: such a message is dropped whole.
    const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        receiving = false; // the service went away: nothing more to receive
        return;
    }
    const auto length = static_cast<std::size_t>(got);
    if (length > buffer.size() || length < sizeof(std::uint32_t))
        return;
    std::uint32_t id;
    std::memcpy(&id, buffer.data(), sizeof id);
    MediaStreamSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (auto it = streams_.find(id); it != streams_.end()) {
            sink = it->second;
            sink->AddRef();
        }
    }
    if (!sink)
        return;
    sink->OnMediaMessage(buffer.data(), length);
    sink->Release();
}

void MediaPipeClient::Run()
{
    std::vector<std::uint8_t> buffer(kMediaPipeMaxMessage);
    bool receiving = true;
    for (;;) {
        std::vector<Completion> done;
        bool stop;
        bool wantOut;
        int fd;
        int wake;
        {
            std::lock_guard<std::mutex> g(lock_);
            SendWaiting();
            done.swap(completions_);
            stop = stopping_;
            if (stop) {
                for (Pending& p : waiting_)
                    done.push_back({p.owner, 0, Win32Code(Fiber::kOperationAborted)});
                waiting_.clear();
            }
            wantOut = !waiting_.empty();
            fd = socket_;
            wake = wake_;
        }
        for (const Completion& c : done)
            if (c.owner)
                c.owner->OnWriteComplete(c.bytes, c.error);
        if (stop)
            return;
        // A socket with nothing to wait for is left out: a hung-up one would report at once.
        const short events = static_cast<short>((receiving ? POLLIN : 0) | (wantOut ? POLLOUT : 0));
        pollfd fds[2] = {{wake, POLLIN, 0}, {events ? fd : -1, events, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
        }
        if (receiving && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            Receive(receiving, buffer);
    }
}

} // namespace VoxcoreBridge
