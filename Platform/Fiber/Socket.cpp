/*
 * Gives fibers sockets whose calls read like blocking ones while the descriptors themselves never
 * block. Accept and the transfers pass their system call as a lambda to the handle's retry,
 * together with the direction they depend on, and Connect runs a wait loop of its own. These calls
 * go through CheckFiberCall first, whereas Bind, Listen and LocalAddress only need a handle that
 * is not closed. Failures come back as HRESULTs made from errno.
 */
#include "Platform/Fiber/Socket.h"

#include "Platform/Fiber/IoHandle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Platform::Fiber {

using detail::IoHandle;

namespace {

// Reads errno, so call it straight after the failed system call, before anything that may
// overwrite it.
HRESULT LastError()
{
    return HresultFromErrno(errno, IoKind::Socket);
}

} // namespace

Socket::Socket() = default;

Socket::Socket(std::shared_ptr<IoHandle> handle) : handle_(std::move(handle)) {}

Socket::~Socket()
{
    Close();
}

Socket::Socket(Socket&& other) noexcept = default;

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-move would close the socket's own connection.
    if (this != &other) {
        Close();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

HRESULT Socket::Open(int family, int type, Socket& socket)
{
    // All fibers share one scheduler thread, so a descriptor in blocking mode would hold up every
    // one of them.
    const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LastError();
    std::shared_ptr<IoHandle> handle;
    if (HRESULT hr = IoHandle::Adopt(fd, IoKind::Socket, handle); FAILED(hr))
        return hr;
    // Assigned only on success: a failed Open leaves the caller's socket as it was, a successful
    // one closes what it held before.
    socket = Socket(std::move(handle));
    return S_OK;
}

HRESULT Socket::Bind(const SocketAddress& address)
{
    if (!handle_ || handle_->closed())
        return E_HANDLE;
    return ::bind(handle_->fd(), address.Get(), address.Length()) == 0 ? S_OK : LastError();
}

HRESULT Socket::Listen(int backlog)
{
    if (!handle_ || handle_->closed())
        return E_HANDLE;
    return ::listen(handle_->fd(), backlog) == 0 ? S_OK : LastError();
}

HRESULT Socket::LocalAddress(SocketAddress& address) const
{
    if (!handle_ || handle_->closed())
        return E_HANDLE;
    socklen_t length = sizeof(sockaddr_storage);
    if (::getsockname(handle_->fd(), address.Fill(), &length) != 0)
        return LastError();
    address.SetLength(length);
    return S_OK;
}

int Socket::NativeHandle() const
{
    return handle_ && !handle_->closed() ? handle_->fd() : -1;
}

HRESULT Socket::ReceiveFrom(void* buffer, std::size_t size, std::size_t& received, SocketAddress& from)
{
    received = 0;
    // The call keeps its own reference: while this fiber is suspended, another may assign to this
    // Socket and drop handle_.
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    iovec piece{buffer, size};
    msghdr message{};
    ssize_t n = 0;
    HRESULT hr = handle->retry(
        IoHandle::In,
        [&] {
            // Rebuilt for each attempt, because recvmsg writes the address length and the flags
            // back into the structure.
            message = msghdr{};
            message.msg_name = from.Fill();
            message.msg_namelen = sizeof(sockaddr_storage);
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            return ::recvmsg(handle->fd(), &message, 0);
        },
        n);
    if (FAILED(hr))
        return hr;
    from.SetLength(message.msg_namelen);
    received = static_cast<std::size_t>(n);
    // A datagram larger than the buffer is cut: 1500 bytes into a buffer of 1000 give received =
    // 1000 with WSAEMSGSIZE, and the other 500 are lost.
    return (message.msg_flags & MSG_TRUNC) ? HRESULT_FROM_WIN32(WSAEMSGSIZE) : S_OK;
}

HRESULT Socket::SendTo(std::span<const iovec> pieces, const SocketAddress& to)
{
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    // The casts are needed because msghdr has no const members; sendmsg only reads through them.
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to.Get());
    message.msg_namelen = to.Length();
    message.msg_iov = const_cast<iovec*>(pieces.data());
    message.msg_iovlen = pieces.size();
    ssize_t n = 0;
    return handle->retry(IoHandle::Out, [&] { return ::sendmsg(handle->fd(), &message, MSG_NOSIGNAL); }, n);
}

HRESULT Socket::Accept(Socket& accepted, SocketAddress& local, SocketAddress& peer)
{
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    for (;;) {
        ssize_t fd = -1;
        socklen_t peerLength = sizeof(sockaddr_storage);
        HRESULT hr = handle->retry(
            IoHandle::In,
            [&] {
                // accept4 overwrites the length with the peer's real one, so each attempt must
                // offer the full capacity again.
                peerLength = sizeof(sockaddr_storage);
                return static_cast<ssize_t>(
                    ::accept4(handle->fd(), peer.Fill(), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC));
            },
            fd);
        // A connection its client gave up before it was taken is skipped.
        if (hr == HRESULT_FROM_WIN32(WSAECONNABORTED))
            continue;
        if (FAILED(hr))
            return hr;
        peer.SetLength(peerLength);
        std::shared_ptr<IoHandle> taken;
        if (hr = IoHandle::Adopt(static_cast<int>(fd), IoKind::Socket, taken); FAILED(hr))
            return hr;
        // From here the local Socket owns the connection, so a failing LocalAddress closes it on
        // return and `accepted` stays untouched.
        Socket result(std::move(taken));
        if (hr = result.LocalAddress(local); FAILED(hr))
            return hr;
        accepted = std::move(result);
        return S_OK;
    }
}

HRESULT Socket::Connect(const SocketAddress& address)
{
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    // Taken before the connect, so that readiness arriving between the connect and the wait is not
    // missed.
    std::uint64_t before = handle->seen(IoHandle::Out);
    if (::connect(handle->fd(), address.Get(), address.Length()) == 0)
        return S_OK;
    // An interrupted connect carries on in the kernel, so EINTR is waited out just like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR)
        return LastError();
    for (;;) {
        if (HRESULT hr = handle->waitReady(IoHandle::Out, before); FAILED(hr))
            return hr;
        // Read again before the checks below, so that an event arriving during them counts for the
        // next wait.
        before = handle->seen(IoHandle::Out);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(handle->fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return LastError();
        if (error != 0)
            return HresultFromErrno(error, IoKind::Socket);
        // Readiness from before the connect began says nothing: only a peer tells.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(handle->fd(), reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
            return S_OK;
        if (errno != ENOTCONN)
            return LastError();
    }
}

HRESULT Socket::Receive(void* buffer, std::size_t size, std::size_t& received)
{
    received = 0;
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    // On a stream, S_OK with received = 0 means that the peer has ended its sending side, unless
    // size was 0.
    ssize_t n = 0;
    HRESULT hr = handle->retry(IoHandle::In, [&] { return ::recv(handle->fd(), buffer, size, 0); }, n);
    if (SUCCEEDED(hr))
        received = static_cast<std::size_t>(n);
    return hr;
}

// Returns S_OK only once everything is sent; after a failure `sent` holds the bytes that went out
// before it.
HRESULT Socket::Send(std::span<const iovec> pieces, std::size_t* sent)
{
    if (sent)
        *sent = 0;
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    // A copy of the descriptions, since they are advanced below; the bytes stay in the caller's
    // buffers. Empty pieces are dropped because a sendmsg of nothing else returns 0, and the loop
    // would never advance.
    std::vector<iovec> left;
    for (const iovec& piece : pieces) {
        if (piece.iov_len != 0)
            left.push_back(piece);
    }
    std::size_t first = 0;
    while (first < left.size()) {
        msghdr message{};
        message.msg_iov = left.data() + first;
        // sendmsg refuses more than IOV_MAX pieces at once; the rest go in later rounds.
        message.msg_iovlen = std::min<std::size_t>(left.size() - first, IOV_MAX);
        ssize_t n = 0;
        if (HRESULT hr = handle->retry(
                IoHandle::Out, [&] { return ::sendmsg(handle->fd(), &message, MSG_NOSIGNAL); }, n);
            FAILED(hr))
            return hr;
        if (sent)
            *sent += static_cast<std::size_t>(n);
        // Step past what went out; a piece sent in part keeps its rest.
        auto done = static_cast<std::size_t>(n);
        // With pieces of 100 and 50 bytes and n = 120, the first is used up and the second moves
        // on by 20, leaving 30 for the next sendmsg.
        while (done > 0 && first < left.size()) {
            iovec& piece = left[first];
            const std::size_t step = std::min(done, piece.iov_len);
            piece.iov_base = static_cast<char*>(piece.iov_base) + step;
            piece.iov_len -= step;
            done -= step;
            if (piece.iov_len == 0)
                ++first;
        }
    }
    return S_OK;
}

// handle_ is kept, so later calls see a closed handle, not a null one, and the destructor calls
// close on it again.
void Socket::Close()
{
    if (handle_)
        handle_->close();
}

} // namespace Platform::Fiber
