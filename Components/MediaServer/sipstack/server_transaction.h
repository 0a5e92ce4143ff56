#pragma once
// Server transactions: one received request, the last response sent for it, the resends
// of that response when the request comes again, and the timers that end it.
//
// The endpoint and the dialog layer never see the transactions themselves: they answer
// through a server_transaction_handle, which implements the same abstract interface, so
// other layers (authentication, dialogs) can wrap a handle in one of their own.
//
// Everything here runs on the main clause queue; nothing is locked.
#include <cstdint>
#include <string>

#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/refcounted.h"
#include "Components/MediaServer/utils/timer.h"

namespace sip {

namespace detail {
template <class Owner>
class transaction_timer;
}

// Who answers a request: told when a CANCEL for it was received and answered 200.
class server_transaction_user : public abstract_refcounted {
public:
    virtual void on_cancel(message_ref cancel_request) = 0;
};
using server_transaction_user_ref = utils::ref<server_transaction_user>;

// The interface through which every user of the stack answers a received request.
class abstract_server_transaction : public abstract_refcounted {
public:
    // Exchanges the user (null detaches) and returns the one it had.
    virtual server_transaction_user_ref set_user(server_transaction_user_ref user) = 0;
    // Answers the request. An empty reason takes the standard phrase; a null header block
    // takes the headers copied from the request, a null body "Content-Length: 0".
    virtual void send_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
        part_ref body_part) = 0;
    // The received request.
    virtual message_ref request() const = 0;
};
using abstract_server_transaction_ref = utils::ref<abstract_server_transaction>;

// Where responses go: the transport, or in tests a recorder. Set once at start.
class response_route {
public:
    // The open connection a request over TCP came on (source is its remote address); null
    // when that connection has closed, and for UDP.
    virtual sender_ref arrival_connection(const transport_address& source) = 0;
    // As sip::sender_for.
    virtual sender_ref sender_for(const transport_address& destination) = 0;

protected:
    ~response_route() = default;
};
// Null goes back to the transport's own route.
void set_response_route(response_route* route) noexcept;
response_route& current_response_route() noexcept;

// The address a response to the request is sent to: the source address, with the top
// Via's sent-by port in place of the source port when the Via names a port and carries
// no rport parameter.
transport_address response_destination(const message& request) noexcept;
// Sends a response to the request: over TCP on the connection it came on while that is
// open, else to response_destination. A missing sender or a refused send is not reported.
void send_response_to(const message& request, part_ref response);

class server_transaction : public utils::refcounted_impl<abstract_server_transaction> {
public:
    ~server_transaction() override;

    server_transaction_user_ref set_user(server_transaction_user_ref user) override;
    message_ref request() const override { return request_; }

    // A received request matched the transaction: a retransmission, or for INVITE its ACK.
    virtual void on_retransmission(message_ref request) = 0;
    // Ends the transaction without a trace and without leaving the table (the table is
    // being emptied): timers stopped and released, user detached.
    virtual void shut_down() = 0;

    // A CANCEL for the request was answered 200: the user is told and dropped.
    void notify_cancel(message_ref cancel_request);

    int state() const noexcept { return state_; }
    // The response last built by send_response; null before the first.
    const part_ref& last_response() const noexcept { return last_response_; }

protected:
    explicit server_transaction(message_ref request) noexcept;

    // Builds the response and keeps it as the last response; false when no block could
    // be had (nothing is kept then).
    bool build_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
        part_ref body_part);
    // Sends the last response, when there is one.
    void send_last_response();
    // Writes the state change to the transaction trace.
    void trace(int old_state, int new_state) const;
    // Detaches the user and erases the transaction's entry from the server table.
    void remove();

    server_transaction_user_ref user_;
    message_ref request_;
    part_ref last_response_;
    int state_ = 0;
};
using server_transaction_ref = utils::ref<server_transaction>;

// Every method but INVITE and ACK.
class non_invite_server_transaction final : public server_transaction {
public:
    enum state_code : int { constructed = 0, trying = 1, proceeding = 2, completed = 3, terminated = 4 };

    // Timer J, and how long a transaction that sends no final response is kept: its
    // client has given up by then.
    static constexpr std::uint32_t linger_ticks = 64;
    static constexpr std::uint32_t abandon_ticks = 64;

    // Enters Trying (traced) and starts the abandon timer. Null when no block can be had.
    static utils::ref<non_invite_server_transaction> make(message_ref request);

    void send_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
        part_ref body_part) override;
    void on_retransmission(message_ref request) override;
    void shut_down() override;

private:
    friend class detail::transaction_timer<non_invite_server_transaction>;

    explicit non_invite_server_transaction(message_ref request) noexcept;
    // Timer J, or no final response in time.
    void end();
    void change_state(int to);
    void stop_timers() noexcept;

    utils::ref<utils::timer> linger_timer_;
    utils::ref<utils::timer> abandon_timer_;
};

class invite_server_transaction final : public server_transaction {
public:
    // The states, and the events named by the state they lead to.
    enum state_code : int {
        constructed = 0,
        trying = 1,      // a 100 was sent
        proceeding = 2,  // a provisional response 101 to 199 was sent
        completed = 3,   // a final response other than 2xx was sent
        accepted = 4,    // a 2xx was sent
        confirmed = 5,   // the ACK for the non-2xx response arrived
        terminated = 6,
    };

    static constexpr std::uint32_t max_retransmit_interval = 8; // Timer G's cap
    static constexpr std::uint32_t timeout_ticks = 64;          // Timer H
    static constexpr std::uint32_t confirm_ticks = 10;          // Timer I

    // Nothing is sent and nothing traced. Null when no block can be had.
    static utils::ref<invite_server_transaction> make(message_ref request);

    void send_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
        part_ref body_part) override;
    void on_retransmission(message_ref request) override;
    void shut_down() override;

private:
    friend class detail::transaction_timer<invite_server_transaction>;

    explicit invite_server_transaction(message_ref request) noexcept;
    // Every event is traced from the current state, whether or not the state changes.
    void raise(int event);
    void terminate();
    // Timer G; Timers H and I.
    void retransmit_expired();
    void end_expired();
    void stop_timers() noexcept;

    utils::ref<utils::timer> retransmit_timer_; // G
    std::uint32_t retransmit_interval_ = 1;
    utils::ref<utils::timer> timeout_timer_; // H
    utils::ref<utils::timer> confirm_timer_; // I
};

// An INVITE transaction for an INVITE, a non-INVITE one for anything else (an ACK gets
// none: the caller does not ask). Null when no block can be had.
server_transaction_ref make_server_transaction(message_ref request);

// What the endpoint and the dialog layer answer through. The direct handle calls the
// wrapped transaction at once; the posted one (every handle dispatch makes) posts the call
// to the main clause queue, so a send returns before the response is built. After a final
// response the handle lets go of the transaction: a further send through it is ignored.
class server_transaction_handle final : public utils::refcounted_impl<abstract_server_transaction> {
public:
    enum class sending { direct, posted };

    // Puts the handle's own user face on the wrapped transaction and takes the user it had
    // (so a handle around a handle inherits its user). Null when no block can be had.
    static utils::ref<server_transaction_handle> make(abstract_server_transaction_ref wrapped, sending how);

    server_transaction_user_ref set_user(server_transaction_user_ref user) override;
    void send_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
        part_ref body_part) override;
    message_ref request() const override { return request_; }

    // Whether the handle still holds its transaction (no final response went through it).
    bool holds_transaction() const noexcept { return static_cast<bool>(wrapped_); }

private:
    // How the wrapped transaction reports to the handle; counted with the handle.
    class user_face final : public server_transaction_user {
    public:
        explicit user_face(server_transaction_handle& owner) noexcept : owner_(owner) {}
        void add_ref() noexcept override { owner_.add_ref(); }
        void release() noexcept override { owner_.release(); }
        void on_cancel(message_ref cancel_request) override;

    private:
        server_transaction_handle& owner_;
    };

    server_transaction_handle(abstract_server_transaction_ref wrapped, sending how) noexcept;
    void on_cancel(message_ref cancel_request);

    server_transaction_user_ref user_;
    user_face face_{*this};
    abstract_server_transaction_ref wrapped_;
    message_ref request_;
    sending how_;
};
using server_transaction_handle_ref = utils::ref<server_transaction_handle>;

} // namespace sip
