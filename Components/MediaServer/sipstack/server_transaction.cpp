#include "Components/MediaServer/sipstack/server_transaction.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/server_table.h"
#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/clause_queue.h"

namespace sip {

namespace {

// The transport's own route.
class transport_route final : public response_route {
public:
    sender_ref arrival_connection(const transport_address& source) override { return connected_sender(source); }
    sender_ref sender_for(const transport_address& destination) override { return sip::sender_for(destination); }
};

transport_route the_transport_route;
response_route* route = &the_transport_route;

transport_address source_of(const message& request) noexcept
{
    transport_address a;
    a.kind = request.transport;
    a.address = request.source;
    a.address.sin_family = AF_INET;
    return a;
}

void stop_and_release(utils::ref<utils::timer>& t) noexcept
{
    if (t) {
        t->stop();
        t.reset();
    }
}

bool is_provisional(int status) noexcept
{
    return status >= 100 && status <= 199;
}

} // namespace

namespace detail {

// A timer that calls back into its transaction. It points at the transaction without
// counting it: a running timer belongs to a transaction in the table, which stops it
// before it goes; the expiry keeps the transaction alive for its own length.
template <class Owner>
class transaction_timer final : public utils::timer {
public:
    using callback = void (Owner::*)();
    transaction_timer(Owner& owner, callback on_expiry) noexcept : owner_(&owner), on_expiry_(on_expiry) {}

private:
    void expired() override
    {
        utils::ref<Owner> keep(owner_);
        (owner_->*on_expiry_)();
    }

    Owner* owner_;
    callback on_expiry_;
};

} // namespace detail

void set_response_route(response_route* r) noexcept
{
    route = r != nullptr ? r : &the_transport_route;
}

response_route& current_response_route() noexcept
{
    return *route;
}

transport_address response_destination(const message& request) noexcept
{
    transport_address destination = source_of(request);
    if (!request.via.empty()) {
        const via& top = request.via.front();
        // A client that asked for rport may sit behind a NAT: only the source port reaches it.
        if (top.port != 0 && top.rport == 0)
            destination.address.sin_port = htons(top.port);
    }
    return destination;
}

void send_response_to(const message& request, part_ref response)
{
    if (!response)
        return;
    sender_ref through;
    // A peer behind a NAT, or one with a single socket, hears only on the connection it
    // opened: the sent-by address is for when that connection has gone.
    if (request.transport == source_tcp)
        through = route->arrival_connection(source_of(request));
    if (!through)
        through = route->sender_for(response_destination(request));
    if (through)
        through->send(std::move(response));
}

// ---- server_transaction

server_transaction::server_transaction(message_ref request) noexcept : request_(std::move(request)) {}

server_transaction::~server_transaction() = default;

server_transaction_user_ref server_transaction::set_user(server_transaction_user_ref user)
{
    server_transaction_user_ref previous = std::move(user_);
    user_ = std::move(user);
    return previous;
}

void server_transaction::notify_cancel(message_ref cancel_request)
{
    if (server_transaction_user_ref user = std::move(user_))
        user->on_cancel(std::move(cancel_request));
}

bool server_transaction::build_response(int status, text_arg reason, part_ref header_block,
    part_ref second_header_part, part_ref body_part)
{
    if (!header_block)
        header_block = response_headers(request_);
    if (!body_part)
        body_part = empty_body();
    part_ref status_line = write_status_line(status, reason);
    if (!status_line || !header_block || !body_part)
        return false;
    part_ref response = make_outgoing_message(std::move(status_line), std::move(header_block),
        std::move(second_header_part), std::move(body_part));
    if (!response)
        return false;
    last_response_ = std::move(response);
    return true;
}

void server_transaction::send_last_response()
{
    if (last_response_)
        send_response_to(*request_, last_response_);
}

void server_transaction::trace(int old_state, int new_state) const
{
    const message& r = *request_;
    text_ref host;
    text_ref branch;
    int port = 0;
    if (!r.via.empty()) {
        host = r.via.front().host;
        branch = r.via.front().branch;
        port = r.via.front().port;
    }
    trace_server_transaction(r.request_line.method.text, branch, host, port, old_state, new_state);
}

void server_transaction::remove()
{
    server_transaction_ref self(this);
    set_user(nullptr);
    server_transactions().remove(*this);
}

// ---- non-INVITE

non_invite_server_transaction::non_invite_server_transaction(message_ref request) noexcept
    : server_transaction(std::move(request))
{
}

utils::ref<non_invite_server_transaction> non_invite_server_transaction::make(message_ref request)
{
    using timer = detail::transaction_timer<non_invite_server_transaction>;
    utils::ref<non_invite_server_transaction> t(new (std::nothrow) non_invite_server_transaction(std::move(request)));
    if (!t)
        return nullptr;
    t->linger_timer_ = utils::make_counted<timer>(*t, &non_invite_server_transaction::end);
    t->abandon_timer_ = utils::make_counted<timer>(*t, &non_invite_server_transaction::end);
    if (!t->linger_timer_ || !t->abandon_timer_)
        return nullptr;
    t->change_state(trying);
    t->abandon_timer_->start(abandon_ticks);
    return t;
}

void non_invite_server_transaction::send_response(int status, text_arg reason, part_ref header_block,
    part_ref second_header_part, part_ref body_part)
{
    if (state_ == terminated)
        return;
    if (!build_response(status, reason, std::move(header_block), std::move(second_header_part), std::move(body_part)))
        return;
    send_last_response();
    change_state(is_provisional(status) ? proceeding : completed);
}

void non_invite_server_transaction::on_retransmission(message_ref)
{
    send_last_response();
}

void non_invite_server_transaction::end()
{
    change_state(terminated);
}

void non_invite_server_transaction::change_state(int to)
{
    if (to == state_)
        return;
    trace(state_, to);
    if (to == completed) {
        state_ = completed;
        if (abandon_timer_)
            abandon_timer_->stop();
        if (linger_timer_ && !linger_timer_->running())
            linger_timer_->start(linger_ticks);
    } else if (to == terminated) {
        stop_timers();
        state_ = terminated;
        remove();
    } else {
        state_ = to;
    }
}

void non_invite_server_transaction::stop_timers() noexcept
{
    stop_and_release(linger_timer_);
    stop_and_release(abandon_timer_);
}

void non_invite_server_transaction::shut_down()
{
    stop_timers();
    set_user(nullptr);
}

// ---- INVITE

invite_server_transaction::invite_server_transaction(message_ref request) noexcept
    : server_transaction(std::move(request))
{
}

utils::ref<invite_server_transaction> invite_server_transaction::make(message_ref request)
{
    using timer = detail::transaction_timer<invite_server_transaction>;
    utils::ref<invite_server_transaction> t(new (std::nothrow) invite_server_transaction(std::move(request)));
    if (!t)
        return nullptr;
    t->retransmit_timer_ = utils::make_counted<timer>(*t, &invite_server_transaction::retransmit_expired);
    t->timeout_timer_ = utils::make_counted<timer>(*t, &invite_server_transaction::end_expired);
    t->confirm_timer_ = utils::make_counted<timer>(*t, &invite_server_transaction::end_expired);
    if (!t->retransmit_timer_ || !t->timeout_timer_ || !t->confirm_timer_)
        return nullptr;
    return t;
}

void invite_server_transaction::send_response(int status, text_arg reason, part_ref header_block,
    part_ref second_header_part, part_ref body_part)
{
    // Once a final response went out, the transaction answers nothing else.
    if (state_ >= completed)
        return;
    if (!build_response(status, reason, std::move(header_block), std::move(second_header_part), std::move(body_part)))
        return;
    if (status == 100)
        raise(trying);
    else if (is_provisional(status))
        raise(proceeding);
    else if (status >= 200 && status <= 299)
        raise(accepted);
    else
        raise(completed);
    send_last_response();
}

void invite_server_transaction::on_retransmission(message_ref request)
{
    const bool ack = request->request_line.method.code == method_ack;
    switch (state_) {
    case trying:
        // A lost 100 would leave the caller resending into silence.
        if (!ack)
            send_last_response();
        break;
    case proceeding:
        send_last_response();
        break;
    case completed:
        if (ack)
            raise(confirmed);
        else
            send_last_response();
        break;
    case accepted:
        if (ack)
            dialog_on_ack(std::move(request));
        else
            send_last_response();
        break;
    default:
        break;
    }
}

void invite_server_transaction::raise(int event)
{
    trace(state_, event);
    switch (event) {
    case trying:
        if (state_ == constructed)
            state_ = trying;
        break;
    case proceeding:
        if (state_ == constructed || state_ == trying)
            state_ = proceeding;
        break;
    case completed:
        if (state_ <= proceeding) {
            state_ = completed;
            // A stream does its own resending: over TCP only the time-out runs.
            if (request_->transport != source_tcp)
                retransmit_timer_->start(retransmit_interval_);
            timeout_timer_->start(timeout_ticks);
        }
        break;
    case accepted:
        if (state_ <= proceeding) {
            state_ = accepted;
            timeout_timer_->start(timeout_ticks);
        }
        break;
    case confirmed:
        if (state_ == completed) {
            retransmit_timer_->stop();
            timeout_timer_->stop();
            state_ = confirmed;
            confirm_timer_->start(confirm_ticks);
        }
        break;
    case terminated:
        if (state_ != terminated)
            terminate();
        break;
    default:
        break;
    }
}

void invite_server_transaction::retransmit_expired()
{
    if (state_ != completed)
        return;
    send_last_response();
    retransmit_interval_ = std::min(retransmit_interval_ * 2, max_retransmit_interval);
    retransmit_timer_->start(retransmit_interval_);
}

void invite_server_transaction::end_expired()
{
    raise(terminated);
}

void invite_server_transaction::terminate()
{
    state_ = terminated;
    stop_timers();
    remove();
}

void invite_server_transaction::stop_timers() noexcept
{
    stop_and_release(retransmit_timer_);
    stop_and_release(timeout_timer_);
    stop_and_release(confirm_timer_);
}

void invite_server_transaction::shut_down()
{
    stop_timers();
    set_user(nullptr);
}

server_transaction_ref make_server_transaction(message_ref request)
{
    if (request->request_line.method.code == method_invite)
        return invite_server_transaction::make(std::move(request));
    return non_invite_server_transaction::make(std::move(request));
}

// ---- handle

server_transaction_handle::server_transaction_handle(abstract_server_transaction_ref wrapped, sending how) noexcept
    : wrapped_(std::move(wrapped)), how_(how)
{
}

utils::ref<server_transaction_handle> server_transaction_handle::make(abstract_server_transaction_ref wrapped,
    sending how)
{
    if (!wrapped)
        return nullptr;
    utils::ref<server_transaction_handle> h(new (std::nothrow) server_transaction_handle(wrapped, how));
    if (!h)
        return nullptr;
    h->request_ = wrapped->request();
    h->user_ = wrapped->set_user(server_transaction_user_ref(&h->face_));
    return h;
}

server_transaction_user_ref server_transaction_handle::set_user(server_transaction_user_ref user)
{
    server_transaction_user_ref previous = std::move(user_);
    user_ = std::move(user);
    return previous;
}

void server_transaction_handle::send_response(int status, text_arg reason, part_ref header_block,
    part_ref second_header_part, part_ref body_part)
{
    // A handle answers once: after its final response it no longer holds the transaction.
    abstract_server_transaction_ref wrapped =
        is_provisional(status) ? wrapped_ : std::move(wrapped_);
    if (!wrapped)
        return;
    if (how_ == sending::direct) {
        wrapped->send_response(status, reason, std::move(header_block), std::move(second_header_part),
            std::move(body_part));
        return;
    }
    utils::post_call([wrapped, status, reason = std::string(reason.view()), header_block, second_header_part,
                         body_part] {
        wrapped->send_response(status, reason, header_block, second_header_part, body_part);
    });
}

void server_transaction_handle::on_cancel(message_ref cancel_request)
{
    server_transaction_user_ref user = std::move(user_);
    if (!user)
        return;
    utils::post_call([user, cancel_request] { user->on_cancel(cancel_request); });
}

void server_transaction_handle::user_face::on_cancel(message_ref cancel_request)
{
    owner_.on_cancel(std::move(cancel_request));
}

} // namespace sip
