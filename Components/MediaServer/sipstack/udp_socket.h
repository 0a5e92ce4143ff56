#pragma once
// A bound UDP socket of the transport and the senders over it. Inside the transport.
//
// The socket's receive fiber frames each datagram into a message. Errors that a returned
// ICMP message causes (an unreachable network, host or port, a reset) and a datagram too
// long for the buffer cost only the datagram; any other receive error closes the socket,
// which the endpoint opens again by adding the listener again.
#include <functional>
#include <string>

#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Fiber/Socket.h"

namespace sip::detail {

class udp_socket final : public refcounted_t, public byte_source, public message_sink {
public:
    udp_socket() noexcept = default;
    ~udp_socket() override;

    // Binds to the address and starts the receive fiber; 0 or the failure.
    Platform::HRESULT open(const transport_address& address);
    // Shuts the socket down; its fiber ends at its next completion.
    void close() noexcept;

    const transport_address& bound() const noexcept { return bound_; }
    const std::string& contact_uri() const noexcept { return contact_uri_; }
    const std::string& via_prefix() const noexcept { return via_prefix_; }

    // One datagram to the destination, traced.
    bool send_to(const outgoing_part& part, const transport_address& destination);

    // byte_source
    std::size_t receive(char* buffer, std::size_t room) override;
    bool is_datagram() const override { return true; }
    std::size_t buffer_size() const override { return udp_buffer_size; }
    bool is_open() const override { return open_; }
    // message_sink
    void take(message_ref m) override;
    void refuse(const char* reason, const char* first, const char* last) override;

private:
    void receive_loop();
    void drain_error_queue() noexcept;

    Platform::Fiber::Socket socket_;
    bool open_ = false;
    transport_address bound_;
    transport_address last_source_;
    std::string contact_uri_;
    std::string via_prefix_;
};

// A sender over one UDP socket towards one destination.
class udp_sender final : public utils::refcounted_impl<sender> {
public:
    udp_sender(utils::ref<udp_socket> socket, const transport_address& destination) noexcept
        : socket_(std::move(socket)), destination_(destination)
    {
    }

    text_ref via_prefix() const override { return text_ref::of(socket_->via_prefix()); }
    bool send(part_ref part) override;
    transport_address local_address() const override { return socket_->bound(); }
    transport_address remote_address() const override { return destination_; }

private:
    utils::ref<udp_socket> socket_;
    transport_address destination_;
};

// For tests: called when a UDP receive completes; an errno it returns (0 for none) takes
// the place of the receive's own result, and the datagram is lost.
void set_udp_receive_fault(std::function<int()> fault);

} // namespace sip::detail
