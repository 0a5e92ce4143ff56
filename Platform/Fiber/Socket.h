// Sockets whose waits suspend only the calling fiber. A socket is registered with the
// runtime when it is made; a call that would block parks its fiber until the socket is
// ready, and the scheduler runs the other fibers meanwhile.
//
// What callers rely on:
// - Calls that transfer data, accept or connect are made on fibers (E_UNEXPECTED
//   elsewhere); Open, Bind, Listen, LocalAddress and Close from any thread.
// - Failures are 0x8007xxxx with the socket codes of IoErrors.h: a refused connect is
//   HRESULT_FROM_WIN32(WSAECONNREFUSED) (0x8007274D), a reset connection WSAECONNRESET.
// - Close, from any fiber or thread, fails the call pending on the socket at once with
//   kOperationAborted (0x800703E3); later calls fail with E_HANDLE. The destructor closes.
#pragma once
#include "Platform/Fiber/IoErrors.h"
#include "Platform/Fiber/SocketAddress.h"

#include <cstddef>
#include <memory>
#include <span>
#include <sys/uio.h>

namespace Platform::Fiber {

namespace detail {
class IoHandle;
}

class Socket {
public:
    Socket();
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    // A socket of `family` (AF_INET, AF_INET6) and `type` (SOCK_DGRAM, SOCK_STREAM) under
    // the running runtime (E_UNEXPECTED when none runs).
    static HRESULT Open(int family, int type, Socket& socket);

    HRESULT Bind(const SocketAddress& address);
    HRESULT Listen(int backlog = 128);
    HRESULT LocalAddress(SocketAddress& address) const;
    // The descriptor, for socket options; -1 when there is none. Not to be closed.
    int NativeHandle() const;

    // One datagram and the address it came from. A datagram longer than the buffer gives
    // HRESULT_FROM_WIN32(WSAEMSGSIZE) with its first `size` bytes; the rest is lost.
    HRESULT ReceiveFrom(void* buffer, std::size_t size, std::size_t& received, SocketAddress& from);
    // The pieces, in order, as one datagram.
    HRESULT SendTo(std::span<const iovec> pieces, const SocketAddress& to);

    // The next connection of a listening socket, with the addresses of its two ends.
    HRESULT Accept(Socket& accepted, SocketAddress& local, SocketAddress& peer);
    HRESULT Connect(const SocketAddress& address);
    // What the stream has, at most `size` bytes; 0 bytes when the peer closed its side.
    HRESULT Receive(void* buffer, std::size_t size, std::size_t& received);
    // Every byte of the pieces, in order, suspending as often as the stream needs. On a
    // failure `sent`, when given, tells how many went out before it.
    HRESULT Send(std::span<const iovec> pieces, std::size_t* sent = nullptr);

    void Close();

private:
    explicit Socket(std::shared_ptr<detail::IoHandle> handle);

    std::shared_ptr<detail::IoHandle> handle_;
};

} // namespace Platform::Fiber
