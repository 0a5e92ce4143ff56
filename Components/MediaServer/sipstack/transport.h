#pragma once
// The SIP transport: the process's bound UDP sockets, TCP listeners and TCP connections,
// and the senders through which every outgoing message leaves.
//
// Each socket, listener and connection has one fiber of its own that receives (or
// accepts); received bytes are framed by read_messages and every message, stamped with
// the transport and the address it came from, goes to the received-message sink. The
// registry's lists are touched only from fibers of the runtime (the service's clause
// queue, the receive fibers), which the one scheduler thread runs one at a time, so they
// need no lock; the only lock is each connection's pending-send list.
//
// IPv4 only.
#include <netinet/in.h>

#include <cstdint>
#include <set>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/text_ref.h"
#include "Components/MediaServer/utils/refcounted.h"
#include "Platform/Base/Hresult.h"

namespace sip {

// A transport kind (transport_udp or transport_tcp of the coded tokens) and an IPv4 socket address (port and address in network order, the
// eight trailing bytes zero). Ordered by kind, then by the 16 address bytes.
struct transport_address {
    std::uint32_t kind = 0;
    sockaddr_in address{};

    static transport_address make(std::uint32_t kind, std::uint32_t ip_network_order, std::uint16_t port_host_order) noexcept;
};
bool operator<(const transport_address& a, const transport_address& b) noexcept;
bool operator==(const transport_address& a, const transport_address& b) noexcept;

// What a message is sent through: a UDP socket towards one destination, or a TCP
// connection.
class sender : public abstract_refcounted {
public:
    // The start of the Via line for messages sent this way ("Via: SIP/2.0/UDP a.b.c.d:p");
    // valid until the listeners change.
    virtual text_ref via_prefix() const = 0;
    // False when the part cannot go out (a failed or closed connection, a send error).
    virtual bool send(part_ref part) = 0;
    virtual transport_address local_address() const = 0;
    virtual transport_address remote_address() const = 0;
};
using sender_ref = utils::ref<sender>;

// Where framed messages go. Called on the receive fiber that framed the message; the
// message carries its transport and source address.
class received_sink {
public:
    virtual void dispatch_received(message_ref m) = 0;

protected:
    ~received_sink() = default;
};

// Replaces the sink (null: received messages are dropped). The sink must outlive its use.
void set_received_sink(received_sink* sink) noexcept;

// Limits that keep a flood of connections from ending TCP service.
struct transport_limits {
    // Accepted connections open at once; more are closed as soon as they are accepted.
    std::uint32_t max_accepted_connections = 1000;
    // Ticks (500 ms) after which an accepted connection is closed when it has completed no
    // message since it was accepted or since its last message (received or sent): bytes that
    // never make a message do not keep it open.
    std::uint32_t idle_ticks = 60;
    // Accepted connections open at once from one address; more from it are closed as soon
    // as they are accepted, so one source cannot take every connection.
    std::uint32_t max_connections_per_source = 64;
    // How long a listener waits, on the runtime's clock, after running out of descriptors
    // or buffers before it accepts again.
    std::uint32_t accept_pause_ms = 1000;
    // The receive buffer each UDP socket asks for, in bytes: a burst waits in it while the
    // stack is busy, where the system's default would drop it. Capped at the system's
    // maximum (net.core.rmem_max); 0 keeps the system's default.
    std::uint32_t udp_receive_buffer = 4u << 20;
};

// Starts the sweep that removes closed connections about once a second (and closes idle
// accepted ones); again with new limits restarts it. UDP sockets opened from then on take
// the limits' receive buffer. On the main clause queue. 0.
Platform::HRESULT start_transport(const transport_limits& limits = {});
// Closes every socket, listener and connection and stops the sweep; their fibers end at
// their next completion. On the main clause queue.
void stop_transport();

// Opens a UDP socket (kind 1) or a TCP listener (kind 2) on the address; true also when
// one is open there already. A port of 0 takes the port the system gives.
bool add_listener(const transport_address& address);
// Closes the socket or listener bound to the address; nothing when there is none.
void remove_listener(const transport_address& address);
// The bound addresses of every UDP socket and TCP listener.
void listener_addresses(std::set<transport_address>& addresses);

// A sender towards the destination: over UDP the socket that suits the destination
// best; over TCP a connected connection to it, else a new one that connects in the
// background (parts sent meanwhile wait and leave in order). Null when none can be had.
sender_ref sender_for(const transport_address& destination);
// Over TCP, the connection to the remote address that is connected now (one the remote end
// opened included); null otherwise. Never opens one.
sender_ref connected_sender(const transport_address& remote);

// The local IPv4 address (network order) the system would use to reach the address; all
// ones when it cannot tell.
std::uint32_t local_address_for(const sockaddr_in& destination) noexcept;

// The Contact line for an answer to the message (null: the first UDP socket's), or for
// messages sent through the sender; null when there is no socket to name.
part_ref contact_for(const message* m);
part_ref contact_for_sender(const sender& s);

} // namespace sip
