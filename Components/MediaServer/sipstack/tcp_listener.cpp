#include "Components/MediaServer/sipstack/tcp_listener.h"

#include <sys/socket.h>

#include "Components/MediaServer/sipstack/tcp_connection.h"
#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport_registry.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Fiber/Runtime.h"

namespace sip::detail {

namespace Fiber = Platform::Fiber;
using Platform::FAILED;
using Platform::HRESULT;
using Platform::SUCCEEDED;
using Platform::HRESULT_FROM_WIN32;

namespace {

// Failures after which accepting goes on after a pause: no descriptor or buffer to be had
// (EMFILE, ENFILE, ENOBUFS, ENOMEM), or a network error of a connection that failed
// before it was taken, which the system reports through the accept.
bool accept_goes_on_after(HRESULT hr) noexcept
{
    constexpr Platform::LONG codes[] = {
        Fiber::WSAEMFILE, Fiber::WSAENOBUFS, Fiber::WSAENETDOWN, Fiber::WSAENETUNREACH,
        Fiber::WSAEHOSTDOWN, Fiber::WSAEHOSTUNREACH, Fiber::WSAENOPROTOOPT, Fiber::WSAEOPNOTSUPP,
    };
    for (Platform::LONG code : codes) {
        if (hr == HRESULT_FROM_WIN32(code))
            return true;
    }
    return false;
}

} // namespace

tcp_listener::tcp_listener() : wake_(std::make_unique<Fiber::MessageQueue>()) {}

tcp_listener::~tcp_listener()
{
    close();
}

HRESULT tcp_listener::open(const transport_address& address)
{
    bound_ = address;
    bound_.kind = transport_tcp;
    Fiber::Socket socket;
    if (HRESULT hr = Fiber::Socket::Open(AF_INET, SOCK_STREAM, socket); FAILED(hr))
        return hr;
    // A listener removed and added again by a reload binds again at once, whatever
    // connections of the old one are still winding down.
    const int on = 1;
    ::setsockopt(socket.NativeHandle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (HRESULT hr = socket.Bind(to_socket_address(bound_)); FAILED(hr))
        return hr;
    Fiber::SocketAddress local;
    if (HRESULT hr = socket.LocalAddress(local); FAILED(hr))
        return hr;
    bound_ = from_socket_address(transport_tcp, local);
    if (HRESULT hr = socket.Listen(SOMAXCONN); FAILED(hr))
        return hr;
    socket_ = std::move(socket);
    open_ = true;
    contact_uri_ = format_contact_uri("tcp", bound_);
    via_prefix_ = format_via_prefix("TCP", bound_);
    utils::ref<tcp_listener> self(this);
    if (HRESULT hr = Fiber::CreateFiber([self] { self->accept_loop(); }); FAILED(hr)) {
        close();
        return hr;
    }
    return Platform::S_OK;
}

void tcp_listener::close() noexcept
{
    open_ = false;
    socket_.Close();
    wake_->Delete();
}

void tcp_listener::accept_loop()
{
    while (open_) {
        Fiber::Socket accepted;
        Fiber::SocketAddress local;
        Fiber::SocketAddress peer;
        const HRESULT hr = socket_.Accept(accepted, local, peer);
        if (SUCCEEDED(hr)) {
            utils::post_call([socket = std::move(accepted), l = from_socket_address(transport_tcp, local),
                                 r = from_socket_address(transport_tcp, peer)]() mutable {
                take_accepted(std::move(socket), l, r);
            });
            continue;
        }
        if (!open_ || !accept_goes_on_after(hr))
            return; // the listener accepts no more until it is opened again
        Fiber::MessagePtr nothing;
        wake_->GetEx({}, registry().limits.accept_pause_ms, nothing);
    }
}

void take_accepted(Fiber::Socket socket, const transport_address& local, const transport_address& remote)
{
    transport_registry& r = registry();
    std::uint32_t open = 0;
    std::uint32_t from_source = 0;
    for (const utils::ref<tcp_connection>& c : r.connections) {
        if (c->accepted() && c->state() == tcp_connection::connected) {
            ++open;
            if (c->remote_address().address.sin_addr.s_addr == remote.address.sin_addr.s_addr)
                ++from_source;
        }
    }
    if (open >= r.limits.max_accepted_connections || from_source >= r.limits.max_connections_per_source) {
        socket.Close();
        trace_connection(local, remote, tcp_connection::created, tcp_connection::closed);
        return;
    }
    utils::ref<tcp_connection> connection = utils::make_counted<tcp_connection>(remote);
    if (!connection)
        return;
    r.connections.push_back(connection);
    if (!connection->adopt(std::move(socket), local))
        std::erase(r.connections, connection);
}

} // namespace sip::detail
