#pragma once
// The transport's process-wide state and the helpers its sockets, listeners and
// connections share. Inside the transport only.
//
// The lists are touched only from fibers of the runtime, which one scheduler thread runs
// one at a time: a walk over a list that does not suspend needs no lock.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/timer.h"
#include "Platform/Fiber/SocketAddress.h"

namespace sip::detail {

class udp_socket;
class tcp_listener;
class tcp_connection;

struct transport_registry {
    std::vector<utils::ref<udp_socket>> udp_sockets;
    std::vector<utils::ref<tcp_connection>> connections;
    std::vector<utils::ref<tcp_listener>> listeners;
    // Describes the first listener; keeps its last text when no listener is left.
    std::string default_tcp_via_prefix;
    utils::ref<utils::timer> sweep;
    transport_limits limits;
    // Ticks counted by the sweep, the clock of idle connections.
    std::atomic<std::uint32_t> ticks{0};
    std::atomic<received_sink*> sink{nullptr};
};

transport_registry& registry() noexcept;

// "Via: SIP/2.0/<transport> a.b.c.d:port" and "sip:a.b.c.d:port;transport=<name>".
std::string format_via_prefix(const char* transport, const transport_address& address);
std::string format_contact_uri(const char* transport, const transport_address& address);

transport_address from_socket_address(std::uint32_t kind, const Platform::Fiber::SocketAddress& address) noexcept;
Platform::Fiber::SocketAddress to_socket_address(const transport_address& address) noexcept;

// Marks the socket's packets as signalling (IP type of service 0xA0).
void set_type_of_service(int fd) noexcept;

// Stamps the message with where it came from and hands it to the sink.
void deliver(message_ref m, std::uint32_t kind, const sockaddr_in& source);

// The answer to bytes that framing refused as a message (write_refusal), sent back the way
// they came by the socket or connection itself - a stream that cannot be followed is closed
// right after. Null when there is none, or while no sink takes received messages (the
// stack is not serving).
part_ref refusal_answer(const char* reason, const char* first, const char* last);

// A send of gathered buffers: the pieces in order, as one datagram or onto a stream.
class gathered_send {
public:
    virtual Platform::HRESULT send(std::span<const iovec> pieces) = 0;

protected:
    ~gathered_send() = default;
};

// Gathers the part's buffers (counted first, then filled into descriptors on the stack
// when they are few), sends them, and traces the send towards `remote`. Null parts send
// nothing. The send's result.
Platform::HRESULT send_part(const outgoing_part& part, gathered_send& how, const transport_address& local,
    const transport_address& remote);

// Whether a listener or socket bound to `bound` suits the local IPv4 address (network
// order): the same address, or the any-address.
inline bool serves(const transport_address& bound, std::uint32_t local) noexcept
{
    return bound.address.sin_addr.s_addr == local || bound.address.sin_addr.s_addr == INADDR_ANY;
}

// True when the first of the sockets or listeners is the first to serve whatever local
// address (one alone, or the first bound to every address): a choice among them by local
// address needs no look-up then.
template <typename Bound>
bool serves_every_address(const std::vector<Bound>& bound) noexcept
{
    return bound.size() == 1 || (!bound.empty() && bound.front()->bound().address.sin_addr.s_addr == INADDR_ANY);
}

} // namespace sip::detail
