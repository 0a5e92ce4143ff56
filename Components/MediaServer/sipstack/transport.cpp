#include "Components/MediaServer/sipstack/transport.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Components/MediaServer/sipstack/tcp_connection.h"
#include "Components/MediaServer/sipstack/tcp_listener.h"
#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport_registry.h"
#include "Components/MediaServer/sipstack/udp_socket.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace sip {

namespace Fiber = Platform::Fiber;
using Platform::FAILED;
using Platform::HRESULT;
using Platform::SUCCEEDED;

transport_address transport_address::make(std::uint32_t kind, std::uint32_t ip_network_order,
    std::uint16_t port_host_order) noexcept
{
    transport_address a;
    a.kind = kind;
    a.address.sin_family = AF_INET;
    a.address.sin_port = htons(port_host_order);
    a.address.sin_addr.s_addr = ip_network_order;
    return a;
}

bool operator<(const transport_address& a, const transport_address& b) noexcept
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    return std::memcmp(&a.address, &b.address, sizeof a.address) < 0;
}

bool operator==(const transport_address& a, const transport_address& b) noexcept
{
    return a.kind == b.kind && std::memcmp(&a.address, &b.address, sizeof a.address) == 0;
}

namespace detail {

namespace {

// The one-second sweep of the connection list.
class sweep_timer final : public utils::timer {
protected:
    void expired() override;
};

constexpr std::uint32_t sweep_ticks = 2;

void sweep()
{
    transport_registry& r = registry();
    const std::uint32_t now = r.ticks.fetch_add(sweep_ticks, std::memory_order_relaxed) + sweep_ticks;
    for (const utils::ref<tcp_connection>& c : r.connections) {
        if (c->accepted() && c->state() == tcp_connection::connected && now - c->last_activity() >= r.limits.idle_ticks)
            c->close();
    }
    std::erase_if(r.connections, [](const utils::ref<tcp_connection>& c) {
        return c->state() == tcp_connection::closed || c->state() == tcp_connection::failed;
    });
}

void sweep_timer::expired()
{
    sweep();
    start(sweep_ticks);
}

} // namespace

transport_registry& registry() noexcept
{
    static transport_registry instance;
    return instance;
}

std::string format_via_prefix(const char* transport, const transport_address& address)
{
    const auto* ip = reinterpret_cast<const unsigned char*>(&address.address.sin_addr.s_addr);
    std::string text(std::strlen(transport) + 37, '\0');
    const int length = std::snprintf(text.data(), text.size(), "Via: SIP/2.0/%s %d.%d.%d.%d:%d", transport, ip[0],
        ip[1], ip[2], ip[3], ntohs(address.address.sin_port));
    text.resize(length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - 1) : 0);
    return text;
}

std::string format_contact_uri(const char* transport, const transport_address& address)
{
    const auto* ip = reinterpret_cast<const unsigned char*>(&address.address.sin_addr.s_addr);
    char text[64];
    std::snprintf(text, sizeof text, "sip:%d.%d.%d.%d:%d;transport=%s", ip[0], ip[1], ip[2], ip[3],
        ntohs(address.address.sin_port), transport);
    return text;
}

transport_address from_socket_address(std::uint32_t kind, const Fiber::SocketAddress& address) noexcept
{
    transport_address a;
    a.kind = kind;
    a.address.sin_family = AF_INET;
    if (address.Family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.Get());
        a.address.sin_port = in->sin_port;
        a.address.sin_addr = in->sin_addr;
    }
    return a;
}

Fiber::SocketAddress to_socket_address(const transport_address& address) noexcept
{
    Fiber::SocketAddress a;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = address.address.sin_port;
    in.sin_addr = address.address.sin_addr;
    std::memcpy(a.Fill(), &in, sizeof in);
    a.SetLength(sizeof in);
    return a;
}

void set_type_of_service(int fd) noexcept
{
    const int tos = 0xA0;
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

void deliver(message_ref m, std::uint32_t kind, const sockaddr_in& source)
{
    m->transport = kind;
    m->source = source;
    if (received_sink* sink = registry().sink.load(std::memory_order_acquire))
        sink->dispatch_received(std::move(m));
}

part_ref refusal_answer(const char* reason, const char* first, const char* last)
{
    if (registry().sink.load(std::memory_order_acquire) == nullptr)
        return nullptr;
    return write_refusal(reason, first, last);
}

HRESULT send_part(const outgoing_part& part, gathered_send& how, const transport_address& local,
    const transport_address& remote)
{
    // Most messages are a handful of pieces: their descriptors stay on the stack.
    constexpr std::uint32_t on_stack = 32;
    iovec stack_buffers[on_stack];
    const std::uint32_t count = part.gather(stack_buffers, on_stack);
    std::vector<iovec> heap_buffers;
    const iovec* buffers = stack_buffers;
    if (count > on_stack) {
        heap_buffers.resize(count);
        part.gather(heap_buffers.data(), count);
        buffers = heap_buffers.data();
    }
    const HRESULT result = how.send(std::span<const iovec>(buffers, count));
    trace_sent(buffers, count, local, remote, result);
    return result;
}

} // namespace detail

using detail::registry;
using detail::tcp_connection;
using detail::tcp_listener;
using detail::transport_registry;
using detail::udp_socket;

void set_received_sink(received_sink* sink) noexcept
{
    registry().sink.store(sink, std::memory_order_release);
}

HRESULT start_transport(const transport_limits& limits)
{
    transport_registry& r = registry();
    r.limits = limits;
    if (!r.sweep)
        r.sweep = utils::make_counted<detail::sweep_timer>();
    if (r.sweep)
        r.sweep->start(detail::sweep_ticks);
    return Platform::S_OK;
}

void stop_transport()
{
    transport_registry& r = registry();
    if (r.sweep) {
        r.sweep->stop();
        r.sweep.reset();
    }
    for (const utils::ref<udp_socket>& s : r.udp_sockets)
        s->close();
    for (const utils::ref<tcp_listener>& l : r.listeners)
        l->close();
    for (const utils::ref<tcp_connection>& c : r.connections)
        c->close();
    r.udp_sockets.clear();
    r.listeners.clear();
    r.connections.clear();
}

bool add_listener(const transport_address& address)
{
    transport_registry& r = registry();
    if (address.kind == transport_udp) {
        for (const utils::ref<udp_socket>& s : r.udp_sockets) {
            if (s->bound() == address)
                return true;
        }
        utils::ref<udp_socket> s = utils::make_counted<udp_socket>();
        if (!s || FAILED(s->open(address)))
            return false;
        r.udp_sockets.push_back(std::move(s));
        return true;
    }
    if (address.kind == transport_tcp) {
        for (const utils::ref<tcp_listener>& l : r.listeners) {
            if (l->bound() == address)
                return true;
        }
        utils::ref<tcp_listener> l = utils::make_counted<tcp_listener>();
        if (!l || FAILED(l->open(address)))
            return false;
        r.listeners.push_back(std::move(l));
        r.default_tcp_via_prefix = r.listeners.front()->via_prefix();
        return true;
    }
    return false;
}

void remove_listener(const transport_address& address)
{
    transport_registry& r = registry();
    if (address.kind == transport_udp) {
        std::erase_if(r.udp_sockets, [&](const utils::ref<udp_socket>& s) {
            if (!(s->bound() == address))
                return false;
            s->close();
            return true;
        });
    } else if (address.kind == transport_tcp) {
        std::erase_if(r.listeners, [&](const utils::ref<tcp_listener>& l) {
            if (!(l->bound() == address))
                return false;
            l->close();
            return true;
        });
        if (!r.listeners.empty())
            r.default_tcp_via_prefix = r.listeners.front()->via_prefix();
    }
}

void listener_addresses(std::set<transport_address>& addresses)
{
    for (const utils::ref<udp_socket>& s : registry().udp_sockets)
        addresses.insert(s->bound());
    for (const utils::ref<tcp_listener>& l : registry().listeners)
        addresses.insert(l->bound());
}

sender_ref sender_for(const transport_address& destination)
{
    transport_registry& r = registry();
    if (destination.kind == transport_udp) {
        if (r.udp_sockets.empty())
            return nullptr;
        utils::ref<udp_socket> chosen = r.udp_sockets.front();
        if (!detail::serves_every_address(r.udp_sockets)) {
            const std::uint32_t local = local_address_for(destination.address);
            for (const utils::ref<udp_socket>& s : r.udp_sockets) {
                if (detail::serves(s->bound(), local)) {
                    chosen = s;
                    break;
                }
            }
        }
        return sender_ref(new (std::nothrow) detail::udp_sender(chosen, destination));
    }
    if (destination.kind == transport_tcp) {
        if (sender_ref open = connected_sender(destination))
            return open;
        utils::ref<tcp_connection> c = utils::make_counted<tcp_connection>(destination);
        if (!c)
            return nullptr;
        r.connections.push_back(c);
        c->connect();
        return c;
    }
    return nullptr;
}

sender_ref connected_sender(const transport_address& remote)
{
    if (remote.kind != transport_tcp)
        return nullptr;
    for (const utils::ref<tcp_connection>& c : registry().connections) {
        if (c->remote_address() == remote && c->state() == tcp_connection::connected)
            return c;
    }
    return nullptr;
}

std::uint32_t local_address_for(const sockaddr_in& destination) noexcept
{
    const std::uint32_t unknown = 0xFFFFFFFFu;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return unknown;
    sockaddr_in to = destination;
    to.sin_family = AF_INET;
    sockaddr_in name{};
    socklen_t length = sizeof name;
    std::uint32_t local = unknown;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) == 0)
        local = name.sin_addr.s_addr;
    ::close(fd);
    return local;
}

namespace {

// The contact of the first socket or listener serving the local address, else of the
// first; else the first UDP socket's. The local address is asked for (`local_of`, a
// system call or more) only when the choice depends on it.
template <typename LocalOf>
part_ref contact_by_kind(std::uint32_t kind, LocalOf local_of)
{
    transport_registry& r = registry();
    const std::string* uri = nullptr;
    if (kind == transport_udp) {
        if (!r.udp_sockets.empty() && detail::serves_every_address(r.udp_sockets))
            return contact_line(r.udp_sockets.front()->contact_uri());
        const std::uint32_t local = local_of();
        for (const utils::ref<udp_socket>& s : r.udp_sockets) {
            if (detail::serves(s->bound(), local)) {
                uri = &s->contact_uri();
                break;
            }
        }
    } else if (kind == transport_tcp) {
        if (!r.listeners.empty() && detail::serves_every_address(r.listeners))
            return contact_line(r.listeners.front()->contact_uri());
        const std::uint32_t local = local_of();
        for (const utils::ref<tcp_listener>& l : r.listeners) {
            if (detail::serves(l->bound(), local)) {
                uri = &l->contact_uri();
                break;
            }
        }
        if (uri == nullptr && !r.listeners.empty())
            uri = &r.listeners.front()->contact_uri();
    }
    if (uri == nullptr && !r.udp_sockets.empty())
        uri = &r.udp_sockets.front()->contact_uri();
    return uri == nullptr ? nullptr : contact_line(*uri);
}

} // namespace

part_ref contact_for(const message* m)
{
    if (m == nullptr)
        return contact_by_kind(0, [] { return 0u; });
    return contact_by_kind(m->transport, [m] { return local_address_for(m->source); });
}

part_ref contact_for_sender(const sender& s)
{
    const transport_address local = s.local_address();
    return contact_by_kind(local.kind, [&local] { return local.address.sin_addr.s_addr; });
}

} // namespace sip
