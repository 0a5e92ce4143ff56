#include "Platform/Sync/IoPort.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

namespace Platform::Sync {

IoPort::IoPort()
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

IoPort::~IoPort()
{
    ::close(wake_);
    ::close(epoll_);
}

int IoPort::Associate(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    std::lock_guard<std::mutex> g(lock_);
    if (fds_.count(fd) != 0)
        return EEXIST;
    // Edge-triggered: every post tries its operation at once, and every operation is tried
    // until it would block, so an edge is never needed twice; a descriptor with nothing
    // pending does not keep reporting an error or a hang-up.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return errno;
    fds_.emplace(fd, Pending{});
    return 0;
}

int IoPort::Close(int fd)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = fds_.find(fd);
        if (it == fds_.end())
            return EBADF;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        for (IoOperation* op : it->second.receives)
            Finish({op, 0, ECANCELED});
        for (IoOperation* op : it->second.sends)
            Finish({op, 0, ECANCELED});
        fds_.erase(it);
    }
    return ::close(fd) == 0 ? 0 : errno;
}

int IoPort::PostReceiveFrom(int fd, IoOperation* op, void* buffer, std::size_t length)
{
    op->kind = IoOperation::Kind::ReceiveFrom;
    op->buffer = buffer;
    op->length = length;
    op->peerLength = sizeof op->peer;
    return Post(fd, op);
}

int IoPort::PostSendTo(int fd, IoOperation* op, const void* data, std::size_t length, const sockaddr* to,
                       socklen_t toLength)
{
    if (toLength > sizeof op->peer)
        return EINVAL;
    op->kind = IoOperation::Kind::SendTo;
    op->buffer = const_cast<void*>(data);
    op->length = length;
    std::memcpy(&op->peer, to, toLength);
    op->peerLength = toLength;
    return Post(fd, op);
}

int IoPort::PostRead(int fd, IoOperation* op, void* buffer, std::size_t length)
{
    op->kind = IoOperation::Kind::Read;
    op->buffer = buffer;
    op->length = length;
    return Post(fd, op);
}

int IoPort::PostWrite(int fd, IoOperation* op, const void* data, std::size_t length)
{
    op->kind = IoOperation::Kind::Write;
    op->buffer = const_cast<void*>(data);
    op->length = length;
    return Post(fd, op);
}

void IoPort::PostUser(IoOperation* op, std::uint32_t bytes)
{
    if (op != nullptr)
        op->kind = IoOperation::Kind::User;
    std::lock_guard<std::mutex> g(lock_);
    Finish({op, bytes, 0});
}

int IoPort::Post(int fd, IoOperation* op)
{
    op->fd = fd;
    std::lock_guard<std::mutex> g(lock_);
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return EBADF;
    const bool receive = op->kind == IoOperation::Kind::ReceiveFrom || op->kind == IoOperation::Kind::Read;
    (receive ? it->second.receives : it->second.sends).push_back(op);
    Advance(it->second);
    return 0;
}

bool IoPort::Attempt(IoOperation* op, IoCompletion& done)
{
    ssize_t n = -1;
    int flags = 0;
    switch (op->kind) {
    case IoOperation::Kind::ReceiveFrom:
        op->peerLength = sizeof op->peer;
        n = ::recvfrom(op->fd, op->buffer, op->length, 0, reinterpret_cast<sockaddr*>(&op->peer), &op->peerLength);
        break;
    case IoOperation::Kind::SendTo:
        n = ::sendto(op->fd, op->buffer, op->length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&op->peer),
                     op->peerLength);
        break;
    case IoOperation::Kind::Read: {
        iovec iov{op->buffer, op->length};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        n = ::recvmsg(op->fd, &msg, 0);
        flags = msg.msg_flags;
        break;
    }
    case IoOperation::Kind::Write:
        n = ::send(op->fd, op->buffer, op->length, MSG_NOSIGNAL);
        break;
    default:
        errno = EINVAL;
        break;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return false;
        done = {op, 0, errno};
        return true;
    }
    done = {op, static_cast<std::uint32_t>(n), (flags & MSG_TRUNC) != 0 ? EMSGSIZE : 0};
    return true;
}

void IoPort::Advance(Pending& p)
{
    for (auto* queue : {&p.receives, &p.sends}) {
        while (!queue->empty()) {
            IoCompletion done;
            if (!Attempt(queue->front(), done))
                break;
            queue->pop_front();
            Finish(done);
        }
    }
}

void IoPort::Finish(const IoCompletion& done)
{
    const bool wasEmpty = finished_.empty();
    finished_.push_back(done);
    // Only a poller asleep in epoll_wait needs the eventfd; one that polls without waiting
    // (the media worker, every slice) finds the completion on its own, and a write and a read
    // per operation would cost it more than the operation.
    if (wasEmpty && sleepers_ > 0)
        Wake();
}

void IoPort::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

bool IoPort::Poll(IoCompletion& out, int timeoutMs)
{
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!finished_.empty()) {
                out = finished_.front();
                finished_.pop_front();
                return true;
            }
            if (wait != 0)
                ++sleepers_;
        }
        epoll_event events[64];
        const int n = ::epoll_wait(epoll_, events, 64, wait);
        {
            std::lock_guard<std::mutex> g(lock_);
            if (wait != 0)
                --sleepers_;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) {
                    std::uint64_t count;
                    [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
                    continue;
                }
                auto it = fds_.find(fd);
                if (it != fds_.end())
                    Advance(it->second);
            }
            if (!finished_.empty()) {
                out = finished_.front();
                finished_.pop_front();
                return true;
            }
        }
        if (wait == 0)
            return false;
    }
}

} // namespace Platform::Sync
