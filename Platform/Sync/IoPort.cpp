#include "Platform/Sync/IoPort.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <system_error>

namespace Platform::Sync {

namespace {

// Operations one recvmmsg or sendmmsg takes at most.
constexpr std::size_t kBatch = 32;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// What an associated descriptor is watched for, when it is added and when it is re-armed.
constexpr std::uint32_t kWatched = EPOLLIN | EPOLLOUT | EPOLLET;

// Sends one submission of the ring takes at most.
constexpr unsigned kRingEntries = 256;

} // namespace

struct IoPort::Ring {
    io_uring ring{};
    // One submission's messages, kept until every one of them completed.
    msghdr headers[kRingEntries];
    iovec vectors[kRingEntries];
    IoOperation* ops[kRingEntries];
    int results[kRingEntries];
};

IoPort::IoPort(Sends sends, Path path) : sends_(sends)
{
    if (sends_ == Sends::OnOwnThread && path == Path::Uring) {
        auto* ring = new Ring;
        const int result = ::io_uring_queue_init(kRingEntries, &ring->ring, 0);
        if (result < 0) {
            ringRefusal_ = -result;
            delete ring;
        } else {
            ring_ = ring;
        }
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    if (sends_ == Sends::OnOwnThread) {
        try {
            sender_ = std::thread([this] { SendLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had: the port sends on post, as it would have been made.
            sends_ = Sends::OnPost;
            if (ring_ != nullptr) {
                ::io_uring_queue_exit(&ring_->ring);
                delete ring_;
                ring_ = nullptr;
            }
            return;
        }
        std::unique_lock<std::mutex> g(lock_);
        while (senderTid_ == 0)
            sendIdle_.wait(g);
    }
}

IoPort::~IoPort()
{
    if (sender_.joinable()) {
        {
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        sendWork_.notify_one();
        sender_.join();
    }
    if (ring_ != nullptr) {
        ::io_uring_queue_exit(&ring_->ring);
        delete ring_;
    }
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
    ev.events = kWatched;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return errno;
    fds_.emplace(fd, Pending{});
    return 0;
}

int IoPort::Close(int fd)
{
    {
        std::unique_lock<std::mutex> g(lock_);
        auto it = fds_.find(fd);
        if (it == fds_.end())
            return EBADF;
        // The sending thread may be sending on it: what it sends finishes first, and the
        // descriptor is not closed (and its number not reused) under it.
        while (it->second.sending) {
            sendIdle_.wait(g);
            it = fds_.find(fd);
            if (it == fds_.end())
                return EBADF;
        }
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
    Pending& p = it->second;
    if (op->kind == IoOperation::Kind::ReceiveFrom || op->kind == IoOperation::Kind::Read) {
        p.receives.push_back(op);
        // Behind other receives it cannot run yet; on a descriptor that would block it waits
        // for the poller to see it readable.
        if (p.receives.size() == 1 && p.readable)
            AdvanceReceives(p);
    } else {
        p.sends.push_back(op);
        // The sending thread takes datagrams; a write (a message on a pipe of the process)
        // goes at once when nothing is ahead of it.
        if (sends_ == Sends::OnOwnThread && (op->kind == IoOperation::Kind::SendTo || p.sends.size() > 1 || p.sending))
            QueueToSend(fd, p);
        else if (p.sends.size() == 1 && p.writable)
            AdvanceSends(p);
    }
    return 0;
}

bool IoPort::Attempt(IoOperation* op, IoCompletion& done)
{
    ssize_t n = -1;
    int flags = 0;
again:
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
        if (errno == EINTR)
            goto again;
        if (WouldBlock(errno))
            return false;
        done = {op, 0, errno};
        return true;
    }
    done = {op, static_cast<std::uint32_t>(n), (flags & MSG_TRUNC) != 0 ? EMSGSIZE : 0};
    return true;
}

void IoPort::Advance(Pending& p)
{
    if (p.readable)
        AdvanceReceives(p);
    if (sends_ == Sends::OnOwnThread) {
        if (!p.sends.empty() && p.writable)
            QueueToSend(p.sends.front()->fd, p);
    } else if (p.writable) {
        AdvanceSends(p);
    }
}

void IoPort::AdvanceReceives(Pending& p)
{
    while (!p.receives.empty()) {
        // A run of datagram receives at the front is taken with one call.
        std::size_t run = 0;
        while (run < p.receives.size() && run < kBatch && p.receives[run]->kind == IoOperation::Kind::ReceiveFrom)
            ++run;
        if (run < 2) {
            IoCompletion done;
            if (!Attempt(p.receives.front(), done)) {
                p.readable = false;
                return;
            }
            p.receives.pop_front();
            Finish(done);
            continue;
        }
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        for (std::size_t i = 0; i < run; ++i) {
            IoOperation* op = p.receives[i];
            vectors[i] = {op->buffer, op->length};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &op->peer;
            messages[i].msg_hdr.msg_namelen = sizeof op->peer;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int fd = p.receives.front()->fd;
        const int n = ::recvmmsg(fd, messages, static_cast<unsigned>(run), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (WouldBlock(errno)) {
                p.readable = false;
                return;
            }
            IoOperation* op = p.receives.front();
            p.receives.pop_front();
            Finish({op, 0, errno});
            continue;
        }
        for (int i = 0; i < n; ++i) {
            IoOperation* op = p.receives.front();
            p.receives.pop_front();
            op->peerLength = messages[i].msg_hdr.msg_namelen;
            Finish({op, messages[i].msg_len, 0});
        }
        // Fewer than asked: the datagram socket ran dry (a datagram arriving from now on
        // is reported by epoll). An error the kernel keeps for the next call is returned
        // with the next readiness, in place of a receive.
        if (static_cast<std::size_t>(n) < run) {
            p.readable = false;
            return;
        }
    }
}

void IoPort::WaitForRoom(int fd, Pending& p)
{
    p.writable = false;
    // The room may have come between the failed send and now, its edge already taken by a
    // poller that found the descriptor still writable (the sending thread sends outside the
    // lock): re-arming looks at the descriptor as it is now and reports room that is there.
    epoll_event ev{};
    ev.events = kWatched;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void IoPort::AdvanceSends(Pending& p)
{
    while (!p.sends.empty()) {
        IoCompletion done;
        if (!Attempt(p.sends.front(), done)) {
            WaitForRoom(p.sends.front()->fd, p);
            return;
        }
        p.sends.pop_front();
        Finish(done);
    }
}

void IoPort::QueueToSend(int fd, Pending& p)
{
    if (p.queuedToSend || p.sending)
        return; // the sending thread looks at the descriptor again when it is done with it
    p.queuedToSend = true;
    sendReady_.push_back(fd);
    if (senderAsleep_) {
        senderAsleep_ = false;
        sendWork_.notify_one();
    }
}

void IoPort::SendLoop()
{
    std::vector<int> turn;
    std::unique_lock<std::mutex> held(lock_);
    senderTid_ = static_cast<int>(::syscall(SYS_gettid));
    sendIdle_.notify_all();
    for (;;) {
        while (sendReady_.empty() && !stopping_) {
            senderAsleep_ = true;
            sendWork_.wait(held);
        }
        senderAsleep_ = false;
        if (stopping_)
            return;
        senderBusy_ = true;
        while (!sendReady_.empty()) {
            turn.swap(sendReady_);
            if (ring_ != nullptr)
                SendOnRing(turn, held);
            else
                for (int fd : turn)
                    SendSome(fd, held);
            turn.clear();
        }
        senderBusy_ = false;
        if (sendWaiters_ > 0)
            sendIdle_.notify_all();
    }
}

int IoPort::SetSendingThreadNice(int nice)
{
    if (sends_ != Sends::OnOwnThread)
        return 0;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(senderTid_), nice) == 0 ? 0 : errno;
}

void IoPort::WaitForSends()
{
    if (sends_ != Sends::OnOwnThread)
        return;
    std::unique_lock<std::mutex> g(lock_);
    ++sendWaiters_;
    while (senderBusy_ || !sendReady_.empty())
        sendIdle_.wait(g);
    --sendWaiters_;
}

void IoPort::SendSome(int fd, std::unique_lock<std::mutex>& held)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return; // closed since
    Pending& p = it->second;
    p.queuedToSend = false;
    while (!p.sends.empty() && p.writable) {
        // The operations stay at the front of the queue, where nothing but this thread takes
        // them, while the lock is let go: posts only add behind them, and Close waits.
        IoOperation* ops[kBatch];
        std::size_t run = 0;
        if (p.sends.front()->kind == IoOperation::Kind::SendTo)
            while (run < p.sends.size() && run < kBatch && p.sends[run]->kind == IoOperation::Kind::SendTo) {
                ops[run] = p.sends[run];
                ++run;
            }
        else
            ops[run++] = p.sends.front();
        p.sending = true;
        held.unlock();
        IoCompletion results[kBatch];
        std::size_t finished = 0;
        bool blocked = false;
        if (run == 1) {
            if (Attempt(ops[0], results[0]))
                finished = 1;
            else
                blocked = true;
        } else {
            mmsghdr messages[kBatch];
            iovec vectors[kBatch];
            for (std::size_t i = 0; i < run; ++i) {
                vectors[i] = {ops[i]->buffer, ops[i]->length};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &ops[i]->peer;
                messages[i].msg_hdr.msg_namelen = ops[i]->peerLength;
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int n;
            do
                n = ::sendmmsg(fd, messages, static_cast<unsigned>(run), MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
            if (n >= 0) {
                for (int i = 0; i < n; ++i)
                    results[i] = {ops[i], messages[i].msg_len, 0};
                finished = static_cast<std::size_t>(n);
            } else if (WouldBlock(errno)) {
                blocked = true;
            } else {
                results[0] = {ops[0], 0, errno};
                finished = 1;
            }
        }
        held.lock();
        p.sending = false;
        for (std::size_t i = 0; i < finished; ++i) {
            p.sends.pop_front();
            Finish(results[i]);
        }
        sendIdle_.notify_all();
        if (blocked)
            WaitForRoom(fd, p); // the poller queues it again when it is writable
    }
}

void IoPort::SendOnRing(std::vector<int>& turn, std::unique_lock<std::mutex>& held)
{
    struct Run {
        int fd;
        Pending* pending; // stays put: Close waits while `sending` is set
        std::size_t first;
        std::size_t count;
    };
    std::vector<Run> runs;
    std::vector<int> again;
    Ring& r = *ring_;
    while (!turn.empty()) {
        runs.clear();
        std::size_t total = 0;
        for (int fd : turn) {
            auto it = fds_.find(fd);
            if (it == fds_.end())
                continue; // closed since
            Pending& p = it->second;
            if (p.sending || total == kRingEntries) {
                again.push_back(fd);
                continue;
            }
            p.queuedToSend = false;
            if (p.sends.empty() || !p.writable)
                continue;
            // The operations stay at the front of the queue while the lock is let go, as in
            // SendSome; a write goes alone.
            std::size_t count = 0;
            if (p.sends.front()->kind == IoOperation::Kind::SendTo)
                while (count < p.sends.size() && total + count < kRingEntries &&
                       p.sends[count]->kind == IoOperation::Kind::SendTo) {
                    r.ops[total + count] = p.sends[count];
                    ++count;
                }
            else
                r.ops[total + count++] = p.sends.front();
            p.sending = true;
            runs.push_back({fd, &p, total, count});
            total += count;
        }
        turn.clear();
        turn.swap(again);
        if (runs.empty())
            break;
        held.unlock();
        for (const Run& run : runs)
            for (std::size_t i = run.first; i < run.first + run.count; ++i) {
                IoOperation* op = r.ops[i];
                io_uring_sqe* sqe = ::io_uring_get_sqe(&r.ring); // never null: at most kRingEntries
                r.vectors[i] = {op->buffer, op->length};
                r.headers[i] = {};
                r.headers[i].msg_iov = &r.vectors[i];
                r.headers[i].msg_iovlen = 1;
                if (op->kind == IoOperation::Kind::SendTo) {
                    r.headers[i].msg_name = &op->peer;
                    r.headers[i].msg_namelen = op->peerLength;
                }
                // MSG_DONTWAIT: a full descriptor reports EAGAIN rather than being waited
                // for inside the ring, so the port's own wait for room keeps the order.
                ::io_uring_prep_sendmsg(sqe, run.fd, &r.headers[i], MSG_NOSIGNAL | MSG_DONTWAIT);
                // Linked, the descriptor's sends go in order, and those behind one that
                // failed are cancelled to be tried again.
                if (i + 1 < run.first + run.count)
                    sqe->flags |= IOSQE_IO_LINK;
                ::io_uring_sqe_set_data64(sqe, i);
            }
        int submitted;
        do
            submitted = ::io_uring_submit(&r.ring);
        while (submitted == -EINTR);
        // Submissions are taken in order: those the kernel did not take finish with its
        // refusal rather than being tried again for ever.
        const std::size_t taken = submitted > 0 ? static_cast<std::size_t>(submitted) : 0;
        for (std::size_t i = taken; i < total; ++i)
            r.results[i] = submitted < 0 ? submitted : -EIO;
        std::size_t reaped = 0;
        while (reaped < taken) {
            io_uring_cqe* cqe = nullptr;
            const int w = ::io_uring_wait_cqe(&r.ring, &cqe);
            if (w == -EINTR)
                continue;
            if (w < 0)
                break;
            r.results[::io_uring_cqe_get_data64(cqe)] = cqe->res;
            ::io_uring_cqe_seen(&r.ring, cqe);
            ++reaped;
        }
        held.lock();
        for (const Run& run : runs) {
            Pending& p = *run.pending;
            p.sending = false;
            bool blocked = false;
            bool retry = false;
            for (std::size_t i = run.first; i < run.first + run.count && !blocked && !retry; ++i) {
                const int res = r.results[i];
                if (res >= 0) {
                    p.sends.pop_front();
                    Finish({r.ops[i], static_cast<std::uint32_t>(res), 0});
                } else if (WouldBlock(-res)) {
                    blocked = true;
                } else if ((res == -ECANCELED && i < taken) || res == -EINTR) {
                    retry = true; // behind a failed send: tried again
                } else {
                    p.sends.pop_front();
                    Finish({r.ops[i], 0, -res});
                    retry = true;
                }
            }
            if (blocked)
                WaitForRoom(run.fd, p); // the poller queues it again when it is writable
            else if (!p.sends.empty() && p.writable && !p.queuedToSend)
                turn.push_back(run.fd);
        }
        sendIdle_.notify_all();
    }
    // Descriptors another turn works on (none: this thread is the only sender) or that did
    // not fit are left to the next turn.
    for (int fd : turn) {
        auto it = fds_.find(fd);
        if (it != fds_.end())
            QueueToSend(fd, it->second);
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
                if (it == fds_.end())
                    continue;
                const std::uint32_t ready = events[i].events;
                if (ready & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    it->second.readable = true;
                if (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                    it->second.writable = true;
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
