#include "Components/MediaServer/sipstack/udp_socket.h"

#include <netinet/ip.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport_registry.h"
#include "Platform/Fiber/Runtime.h"

namespace sip::detail {

namespace Fiber = Platform::Fiber;
using Platform::FAILED;
using Platform::HRESULT;
using Platform::SUCCEEDED;
using Platform::HRESULT_FROM_WIN32;

namespace {

std::mutex fault_lock;
std::function<int()> receive_fault;

int injected_errno()
{
    std::lock_guard<std::mutex> g(fault_lock);
    return receive_fault ? receive_fault() : 0;
}

// Errors that cost only the datagram: what a returned ICMP message reports (as the
// general codes and as the socket codes), and a datagram longer than the buffer, which a
// peer could otherwise send to close the socket.
bool loses_only_the_datagram(HRESULT hr) noexcept
{
    constexpr Platform::LONG codes[] = {
        1231, 1232, 1233, 1234, // network, host, protocol, port unreachable
        Fiber::WSAENETDOWN, Fiber::WSAENETUNREACH, Fiber::WSAECONNRESET, Fiber::WSAECONNREFUSED,
        Fiber::WSAEHOSTDOWN, Fiber::WSAEHOSTUNREACH, Fiber::WSAEMSGSIZE,
    };
    for (Platform::LONG code : codes) {
        if (hr == HRESULT_FROM_WIN32(code))
            return true;
    }
    return false;
}

class datagram_send final : public gathered_send {
public:
    datagram_send(Fiber::Socket& socket, const Fiber::SocketAddress& to) noexcept : socket_(socket), to_(to) {}
    HRESULT send(std::span<const iovec> pieces) override { return socket_.SendTo(pieces, to_); }

private:
    Fiber::Socket& socket_;
    const Fiber::SocketAddress& to_;
};

// The system's ceiling on a receive buffer asked for; 0 when it cannot be read.
std::size_t system_receive_buffer_maximum() noexcept
{
    std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "re");
    if (f == nullptr)
        return 0;
    unsigned long value = 0;
    if (std::fscanf(f, "%lu", &value) != 1)
        value = 0;
    std::fclose(f);
    return value;
}

// Asks for the receive buffer (capped at the system's maximum) and traces what the system
// gave: the kernel counts its own bookkeeping in, so the effective size is about twice the
// one asked for.
void set_receive_buffer(int fd, std::size_t wanted, const transport_address& local) noexcept
{
    if (wanted == 0)
        return;
    std::size_t asked = wanted;
    if (const std::size_t most = system_receive_buffer_maximum(); most != 0 && asked > most)
        asked = most;
    const int value = static_cast<int>(asked > 0x3FFFFFFF ? 0x3FFFFFFF : asked);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    int effective = 0;
    socklen_t length = sizeof effective;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &length) != 0)
        effective = 0;
    trace_receive_buffer(local, static_cast<std::size_t>(value), static_cast<std::size_t>(effective));
}

} // namespace

void set_udp_receive_fault(std::function<int()> fault)
{
    std::lock_guard<std::mutex> g(fault_lock);
    receive_fault = std::move(fault);
}

udp_socket::~udp_socket()
{
    close();
}

HRESULT udp_socket::open(const transport_address& address)
{
    close();
    bound_ = address;
    bound_.kind = transport_udp;
    last_source_ = transport_address::make(transport_udp, INADDR_ANY, 0);
    Fiber::Socket socket;
    if (HRESULT hr = Fiber::Socket::Open(AF_INET, SOCK_DGRAM, socket); FAILED(hr))
        return hr;
    if (HRESULT hr = socket.Bind(to_socket_address(bound_)); FAILED(hr))
        return hr;
    // With port 0 the system chose one: the socket is known by it.
    Fiber::SocketAddress local;
    if (HRESULT hr = socket.LocalAddress(local); FAILED(hr))
        return hr;
    bound_ = from_socket_address(transport_udp, local);
    set_type_of_service(socket.NativeHandle());
    set_receive_buffer(socket.NativeHandle(), registry().limits.udp_receive_buffer, bound_);
    // Unreachable destinations are reported to an unconnected socket only when asked for;
    // they then fail the next receive, which goes on after them.
    const int on = 1;
    ::setsockopt(socket.NativeHandle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    socket_ = std::move(socket);
    open_ = true;
    contact_uri_ = format_contact_uri("udp", bound_);
    via_prefix_ = format_via_prefix("UDP", bound_);
    utils::ref<udp_socket> self(this);
    if (HRESULT hr = Fiber::CreateFiber([self] { read_messages(*self, *self); }); FAILED(hr)) {
        close();
        return hr;
    }
    return Platform::S_OK;
}

void udp_socket::close() noexcept
{
    if (socket_.NativeHandle() >= 0)
        ::shutdown(socket_.NativeHandle(), SHUT_RDWR);
    socket_.Close();
    open_ = false;
}

bool udp_socket::send_to(const outgoing_part& part, const transport_address& destination)
{
    const Fiber::SocketAddress to = to_socket_address(destination);
    datagram_send how(socket_, to);
    return SUCCEEDED(send_part(part, how, bound_, destination));
}

std::size_t udp_socket::receive(char* buffer, std::size_t room)
{
    for (;;) {
        if (room == 0 || !open_)
            return 0;
        std::size_t received = 0;
        Fiber::SocketAddress from;
        HRESULT hr = socket_.ReceiveFrom(buffer, room, received, from);
        if (const int error = injected_errno(); error != 0) {
            hr = Fiber::HresultFromErrno(error, Fiber::IoKind::Socket);
            received = 0;
        }
        if (SUCCEEDED(hr))
            last_source_ = from_socket_address(transport_udp, from);
        else
            received = 0;
        trace_received(buffer, received, bound_, last_source_, hr);
        if (received > 0)
            return received;
        if (FAILED(hr) && open_ && loses_only_the_datagram(hr)) {
            drain_error_queue();
            continue;
        }
        if (FAILED(hr))
            close();
        return 0;
    }
}

void udp_socket::drain_error_queue() noexcept
{
    const int fd = socket_.NativeHandle();
    if (fd < 0)
        return;
    // The kernel keeps a record of each error besides failing the receive; drop them so
    // they neither pile up nor fail the receives after the one that reported them.
    for (;;) {
        char data[64];
        char control[256];
        iovec piece{data, sizeof data};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
    }
}

void udp_socket::take(message_ref m)
{
    deliver(std::move(m), transport_udp, last_source_.address);
}

void udp_socket::refuse(const char* reason, const char* first, const char* last)
{
    if (part_ref answer = refusal_answer(reason, first, last))
        send_to(*answer, last_source_);
}

bool udp_sender::send(part_ref part)
{
    if (!part)
        return false;
    return socket_->send_to(*part, destination_);
}

} // namespace sip::detail
