#pragma once
// A TCP connection of the transport, accepted by a listener or opened by the stack to
// send. Inside the transport.
//
// States: 0 created, 1 connecting, 2 connected, 4 closed (the peer closed, or the fiber
// ended), 5 failed (a socket, connect, send or receive error). Parts sent while connecting
// wait in the pending list and leave in order once connected; a send on a closed
// connection connects it again, one on a failed connection fails. Sends never interleave:
// while one is going out, later parts join the pending list behind it.
//
// Lock: the pending-list lock is a leaf, never held across a suspension.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Fiber/Socket.h"

namespace sip::detail {

class tcp_connection final : public utils::refcounted_impl<sender>, public byte_source, public message_sink {
public:
    enum state_code : int { created = 0, connecting = 1, connected = 2, closed = 4, failed = 5 };

    explicit tcp_connection(const transport_address& remote) noexcept;
    ~tcp_connection() override;

    // An accepted socket: the connection is connected at once and starts receiving. False
    // when its fiber cannot start (the connection has then failed).
    bool adopt(Platform::Fiber::Socket socket, const transport_address& local);
    // Connects in the background (from state 0 or 4).
    void connect();
    // Closes the socket on purpose (idle, shutdown): the fiber ends and the state becomes 4.
    void close() noexcept;

    int state() const noexcept { return state_.load(std::memory_order_acquire); }
    bool accepted() const noexcept { return accepted_; }
    // The sweep tick of the adoption or the last message received, refused or sent.
    std::uint32_t last_activity() const noexcept { return last_activity_.load(std::memory_order_relaxed); }

    // sender
    text_ref via_prefix() const override;
    bool send(part_ref part) override;
    transport_address local_address() const override { return local_; }
    transport_address remote_address() const override { return remote_; }

    // byte_source
    std::size_t receive(char* buffer, std::size_t room) override;
    bool is_datagram() const override { return false; }
    std::size_t buffer_size() const override { return tcp_buffer_size; }
    bool is_open() const override { return state() == connected; }
    // message_sink
    void take(message_ref m) override;
    void refuse(const char* reason, const char* first, const char* last) override;

private:
    // The connection's fiber: connect when asked to, then receive until the end.
    void run();
    bool start_fiber();
    // Moves to `to` and traces the change, unless the state is one of `unless`.
    void change_state(int to, std::initializer_list<int> unless);
    // Sends the parts, then whatever joined the pending list meanwhile; the caller holds
    // the sending turn, which this gives back.
    bool send_in_turn(std::deque<part_ref> parts);
    bool write(const outgoing_part& part);
    void touch() noexcept;
    // The end of a stream that framing gave up on: the answers sent stay readable.
    void close_after_refusal();

    std::atomic<int> state_{created};
    transport_address local_;
    transport_address remote_;
    Platform::Fiber::Socket socket_;
    bool accepted_ = false;
    // Set when the stack closes the socket itself: the end is then a close, not a failure.
    std::atomic<bool> closing_{false};
    std::atomic<std::uint32_t> last_activity_{0};

    std::mutex lock_;
    std::deque<part_ref> pending_;
    // True while a fiber is sending on the connection.
    bool sending_ = false;
};

} // namespace sip::detail
