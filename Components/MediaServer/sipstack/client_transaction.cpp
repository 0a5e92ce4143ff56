/*
 * Runs the client side of SIP requests: it sends a request, resends it over unreliable transports,
 * and reports responses, time-outs and refused sends to the user. make_client_transaction picks
 * the INVITE or non-INVITE variant, enters it in the table and starts it; from then on received
 * responses and timer expiries drive its state. Local failures go mostly through on_response as a
 * status with a null response. Timers and transaction hold each other, so a transaction must end
 * through enter_terminated or abandon, which break that cycle and remove the table entry.
 */
#include "Components/MediaServer/sipstack/client_transaction.h"

#include <utility>

#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/via_line.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/timer.h"

namespace sip {

namespace {

// A transaction moves forward through these states and may skip some: a 2xx takes an INVITE from
// calling straight to terminated, while a final response to another method leads through
// completed.
enum client_state : std::int32_t {
    state_constructed = 0,
    state_calling = 1, // Trying for methods other than INVITE
    state_proceeding = 2,
    state_completed = 3,
    state_terminated = 4,
};

constexpr std::uint32_t first_retransmit_ticks = 1;
constexpr std::uint32_t timeout_ticks = 64;
// Limits the silence after a provisional response to an INVITE; each further provisional response
// starts it anew.
constexpr std::uint32_t invite_proceeding_ticks = 180;
// The linger times keep a finished transaction in the table, so that resent responses still find
// it.
constexpr std::uint32_t invite_linger_ticks = 64;
constexpr std::uint32_t non_invite_linger_ticks = 10;

constexpr std::int32_t status_timeout = 408;
constexpr std::int32_t status_refused = 503;

constexpr std::string_view contact_name = "Contact:";

bool is_provisional(std::int32_t status) noexcept
{
    return status >= 100 && status <= 199;
}

bool is_success(std::int32_t status) noexcept
{
    return status >= 200 && status <= 299;
}

} // namespace

// A timer of one transaction. It holds the transaction while the transaction holds it;
// the transaction lets go of both sides when it ends. Its expiry is posted, and the posted
// call runs only when the timer was neither restarted nor let go of meanwhile, so a
// response handled between the expiry and its clause cannot be overtaken by a stale one.
class transaction_timer final : public utils::timer {
public:
    using expiry = void (client_transaction::*)();

    transaction_timer(client_transaction_ref owner, expiry member) noexcept
        : owner_(std::move(owner)), member_(member)
    {
    }

    void start_if(std::uint32_t ticks)
    {
        // Once detached, the timer can no longer be started, as its expiry would have no
        // transaction to act on.
        if (owner_)
            start(ticks);
    }

    // Stops the timer and breaks its hold on the transaction.
    void detach()
    {
        stop();
        owner_.reset();
    }

protected:
    void expired() override
    {
        // The reference keeps the timer object itself alive until the posted call runs, even if
        // the transaction drops it first.
        utils::ref<transaction_timer> self(this);
        utils::post_call([self] { self->fire(); });
    }

private:
    void fire()
    {
        // No owner means the timer was detached after expiring; running means it was started
        // again, so this expiry is out of date.
        if (!owner_ || running())
            return;
        // The handler may end the transaction, which detaches this timer and clears owner_. The
        // local copy keeps the transaction alive until the handler returns.
        client_transaction_ref owner = owner_;
        ((*owner).*member_)();
    }

    client_transaction_ref owner_;
    expiry member_;
};

// The user's code runs in a later clause, not in the middle of a state change. A final status also
// clears the caller's user reference, so a user gets at most one final status; later reports find
// no user and do nothing. The posted call holds its own references to both sides.
void notify_user(abstract_client_transaction* source, client_transaction_user_ref& user, std::int32_t status,
    message_ref response)
{
    if (!user)
        return;
    abstract_client_transaction_ref from(source);
    client_transaction_user_ref to = user;
    utils::post_call([from, to, status, response] { to->on_response(from.get(), status, response); });
    if (!is_provisional(status))
        user.reset();
}

client_transaction::client_transaction(client_transaction_user_ref user, std::string_view method_text,
    std::int32_t method_code, std::string request_uri, std::string branch, std::int32_t cseq, sender_ref through)
    : user_(std::move(user)), method_text_(method_text), request_uri_(std::move(request_uri)),
      branch_(std::move(branch)), cseq_(cseq), sender_(std::move(through)),
      reliable_(sender_ && sender_->remote_address().kind == transport_tcp)
{
    // The text must refer to this object's own copy of the method, because key() hands it to the
    // table and the caller's string may be gone by then.
    method_.text = text_ref::of(method_text_);
    method_.code = method_code;
}

client_transaction::~client_transaction() = default;

// Hands back the previous user, so a caller that ignores the result releases that reference.
client_transaction_user_ref client_transaction::set_user(client_transaction_user_ref user)
{
    std::swap(user, user_);
    return user;
}

// The CANCEL is a separate transaction, already started on return, with its own user. It repeats
// this request's URI, branch, CSeq number and header block; its different method keeps the two
// keys apart in the table.
abstract_client_transaction_ref client_transaction::cancel(client_transaction_user_ref user)
{
    coded_token cancel_method;
    cancel_method.text = text_ref::of("CANCEL");
    cancel_method.code = method_cancel;
    return make_client_transaction(std::move(user), cancel_method, request_uri_, branch_, cseq_, header_block_,
        nullptr, empty_body(), sender_);
}

client_transaction_key client_transaction::key() const noexcept
{
    return {text_ref::of(branch_), method_.text, method_.code};
}

// The derived constructors call this once their headers are complete. The header lines come out as
// Via, header block, CSeq, then the extra headers. The header block is kept because cancel()
// reuses it, whereas more_headers does not reach a CANCEL.
void client_transaction::build_request(part_ref header_block, part_ref more_headers, part_ref body)
{
    header_block_ = std::move(header_block);
    part_ref headers = make_part_pair(make_part_pair(via_line(sender_, branch_), header_block_),
        cseq_line(static_cast<std::uint32_t>(cseq_), method_text_));
    request_ = make_outgoing_message(write_request_line(method_text_, request_uri_), std::move(headers),
        std::move(more_headers), std::move(body));
}

// The timer takes a counted reference to this transaction, which closes a reference cycle until
// release_timers detaches it.
utils::ref<transaction_timer> client_transaction::make_timer(void (client_transaction::*expiry)())
{
    return utils::make_counted<transaction_timer>(client_transaction_ref(this), expiry);
}

void client_transaction::run(const utils::ref<transaction_timer>& t, std::uint32_t ticks)
{
    if (t)
        t->start_if(ticks);
}

void client_transaction::stop(const utils::ref<transaction_timer>& t)
{
    if (t)
        t->stop();
}

// Every timer exists before the state changes or anything is sent. The first send is posted, so a
// refusal cannot be reported before make_client_transaction has returned the transaction to its
// caller.
void client_transaction::start()
{
    retransmit_timer_ = make_timer(&client_transaction::on_retransmit_expiry);
    timeout_timer_ = make_timer(&client_transaction::on_timeout_expiry);
    linger_timer_ = make_timer(&client_transaction::on_linger_expiry);
    make_own_timers();
    change_state(state_calling);
    start_retransmissions();
    run(timeout_timer_, timeout_ticks);
    client_transaction_ref self(this);
    utils::post_call([self] { self->send(); });
}

void client_transaction::send()
{
    // The transaction may have been abandoned between the posting of the first send and this call.
    if (state_ == state_terminated)
        return;
    // A refused send is handled like a received 503 without a message: the user is told and the
    // transaction goes to completed.
    if (!sender_ || !request_ || !sender_->send(request_))
        on_response(status_refused, nullptr);
}

void client_transaction::start_retransmissions()
{
    retransmit_interval_ = static_cast<std::int32_t>(first_retransmit_ticks);
    // TCP delivers reliably by itself, so over it the request is sent once and only the timeout
    // timer runs.
    if (!reliable_)
        run(retransmit_timer_, first_retransmit_ticks);
}

// Each wait is twice the one before. With a first wait of 1 tick the resends fall at ticks 1, 3,
// 7, 15, 31 and 63 after the start, and the timeout follows at 64.
void client_transaction::on_retransmit_expiry()
{
    if (state_ == state_terminated)
        return;
    // The next interval is set going first: a refused send ends the wait and stops it.
    retransmit_interval_ *= 2;
    run(retransmit_timer_, static_cast<std::uint32_t>(retransmit_interval_));
    send();
}

void client_transaction::report(std::int32_t status, const message_ref& response)
{
    notify_user(this, user_, status, response);
}

void client_transaction::change_state(std::int32_t new_state)
{
    // The trace needs the old state, so it comes before the assignment.
    trace_client_transaction(method_text_, branch_, state_, new_state);
    state_ = new_state;
}

void client_transaction::enter_terminated()
{
    // The timers and the table give up their references below; without this one the object could
    // be destroyed halfway through.
    client_transaction_ref self(this);
    change_state(state_terminated);
    release_timers();
    utils::post_call([self] { self->set_user(nullptr); });
    remove_client_transaction(*this);
}

// Detaching breaks the timer's hold on the transaction, and the reset breaks the opposite one.
// Detaching may release the last outside reference, so callers hold one to the transaction first.
void client_transaction::release_timers()
{
    for (utils::ref<transaction_timer>* t : all_timers()) {
        if (*t)
            (*t)->detach();
        t->reset();
    }
}

// Unlike enter_terminated, this posts nothing and drops the user at once, without reporting a
// status. The state is set first, so a send that is already posted does nothing.
void client_transaction::abandon()
{
    client_transaction_ref self(this);
    state_ = state_terminated;
    release_timers();
    user_.reset();
    remove_client_transaction(*this);
}

// Returns the addresses of the members, not copies, so that release_timers can clear them. A
// subclass with further timers must add them here.
std::vector<utils::ref<transaction_timer>*> client_transaction::all_timers()
{
    return {&retransmit_timer_, &timeout_timer_, &linger_timer_};
}

// Methods other than INVITE.

non_invite_client_transaction::non_invite_client_transaction(client_transaction_user_ref user,
    std::string_view method_text, std::int32_t method_code, std::string request_uri, std::string branch,
    std::int32_t cseq, part_ref header_block, part_ref more_headers, part_ref body, sender_ref through)
    : client_transaction(std::move(user), method_text, method_code, std::move(request_uri), std::move(branch), cseq,
          std::move(through))
{
    build_request(std::move(header_block), std::move(more_headers), std::move(body));
}

void non_invite_client_transaction::on_response(std::int32_t status, message_ref response)
{
    // Once completed, resent responses and a late timeout end here, so the user hears nothing
    // more.
    if (state_ != state_calling && state_ != state_proceeding)
        return;
    client_transaction_ref self(this);
    report(status, response);
    if (is_provisional(status)) {
        // Only the first provisional response restarts the timers. If it comes at tick 10, the
        // timeout moves from 64 to 74; another at tick 20 is reported but leaves it at 74.
        if (state_ == state_calling) {
            // A provisional answer starts the wait again, as from a fresh send.
            stop(retransmit_timer_);
            stop(timeout_timer_);
            change_state(state_proceeding);
            start_retransmissions();
            run(timeout_timer_, timeout_ticks);
        }
        return;
    }
    stop(retransmit_timer_);
    stop(timeout_timer_);
    enter_completed();
}

void non_invite_client_transaction::enter_completed()
{
    change_state(state_completed);
    set_user(nullptr);
    run(linger_timer_, non_invite_linger_ticks);
}

// Goes the way of a final response: 408 is reported, the resends stop and the transaction lingers
// in completed.
void non_invite_client_transaction::on_timeout_expiry()
{
    on_response(status_timeout, nullptr);
}

void non_invite_client_transaction::on_linger_expiry()
{
    if (state_ == state_terminated)
        return;
    enter_terminated();
}

// INVITE.

invite_client_transaction::invite_client_transaction(client_transaction_user_ref user, std::string_view method_text,
    std::string request_uri, std::string branch, std::int32_t cseq, part_ref header_block, part_ref more_headers,
    part_ref body, sender_ref through)
    : client_transaction(std::move(user), method_text, method_invite, std::move(request_uri), std::move(branch), cseq,
          std::move(through))
{
    // The caller's own Contact line wins; otherwise the socket's follows the header block,
    // where a CANCEL of this INVITE finds it too.
    if (!more_headers || !more_headers->starts_with(contact_name.data(), contact_name.size())) {
        // Only the start of more_headers is examined, so a caller's own Contact has to be its
        // first line.
        if (sender_) {
            if (part_ref contact = contact_for_sender(*sender_))
                header_block = make_part_pair(std::move(header_block), std::move(contact));
        }
    }
    build_request(std::move(header_block), std::move(more_headers), std::move(body));
}

void invite_client_transaction::on_response(std::int32_t status, message_ref response)
{
    // A 2xx ends the transaction inside this call, so a reference is held until the call returns.
    client_transaction_ref self(this);
    switch (state_) {
    case state_calling:
        if (is_provisional(status)) {
            report(status, response);
            stop(retransmit_timer_);
            stop(timeout_timer_);
            change_state(state_proceeding);
            run(proceeding_timer_, invite_proceeding_ticks);
        } else if (is_success(status)) {
            // The ACK of a 2xx and its resends belong to the dialog.
            report(status, response);
            // Ending at once takes the entry out of the table, so a resent 2xx finds no
            // transaction and dispatch_response passes it to the dialog.
            enter_terminated();
        } else {
            // For a locally made status such as a refused send there is no response, and send_ack
            // sends nothing.
            send_ack(response);
            report(status, response);
            stop(retransmit_timer_);
            stop(timeout_timer_);
            enter_completed();
        }
        break;
    case state_proceeding:
        if (is_provisional(status)) {
            // The wait starts over with each provisional response: one at tick 100 of the wait
            // moves its end from 180 to 280.
            run(proceeding_timer_, invite_proceeding_ticks);
            report(status, response);
        } else if (is_success(status)) {
            report(status, response);
            enter_terminated();
        } else {
            send_ack(response);
            report(status, response);
            stop(proceeding_timer_);
            enter_completed();
        }
        break;
    case state_completed:
        // A resent final response: acknowledged again, reported to nobody.
        send_ack(response);
        break;
    default:
        break;
    }
}

// The transaction stays in the table for the linger time, so that a resent final response reaches
// the completed case and is acknowledged again.
void invite_client_transaction::enter_completed()
{
    change_state(state_completed);
    set_user(nullptr);
    run(linger_timer_, invite_linger_ticks);
}

// The ACK is built once, from the first final response, and the same message is sent for each
// repeat. It carries the INVITE's URI, branch and CSeq number, with ACK as the CSeq method. With
// no ACK built yet and no response to build it from, nothing happens.
void invite_client_transaction::send_ack(const message_ref& response)
{
    if (!ack_) {
        if (!response)
            return;
        coded_token ack_method;
        ack_method.text = text_ref::of("ACK");
        part_ref headers = make_part_pair(make_part_pair(via_line(sender_, branch_), ack_headers(*response)),
            cseq_line(static_cast<std::uint32_t>(cseq_), "ACK"));
        ack_ = make_outgoing_message(write_request_line("ACK", request_uri_), std::move(headers), nullptr,
            empty_body());
    }
    // The result of the send is not used: a refused ACK changes no state, and a resent final
    // response triggers another attempt.
    if (sender_ && ack_)
        sender_->send(ack_);
}

void invite_client_transaction::on_timeout_expiry()
{
    // No answer at all: the caller learns of a time-out. Nothing was received, so there is
    // nothing to acknowledge, and nothing is left to wait for.
    if (state_ != state_calling)
        return;
    client_transaction_ref self(this);
    report(status_timeout, nullptr);
    enter_terminated();
}

// Reports 408 and moves to completed. No final response was received, so no ACK goes out.
void invite_client_transaction::on_proceeding_expiry()
{
    on_response(status_timeout, nullptr);
}

void invite_client_transaction::on_linger_expiry()
{
    if (state_ == state_terminated)
        return;
    enter_terminated();
}

// Without the added entry the proceeding timer would not be detached, and its reference would keep
// the ended transaction alive.
std::vector<utils::ref<transaction_timer>*> invite_client_transaction::all_timers()
{
    std::vector<utils::ref<transaction_timer>*> timers = client_transaction::all_timers();
    timers.push_back(&proceeding_timer_);
    return timers;
}

void invite_client_transaction::make_own_timers()
{
    // The cast lets the base timer type call a member of the derived class. It holds because the
    // timer's owner is this object, an INVITE transaction.
    proceeding_timer_ =
        make_timer(static_cast<void (client_transaction::*)()>(&invite_client_transaction::on_proceeding_expiry));
}

client_transaction_ref make_client_transaction(client_transaction_user_ref user, const coded_token& method,
    std::string request_uri, std::string branch, std::int32_t cseq, part_ref header_block, part_ref more_headers,
    part_ref body, sender_ref through)
{
    client_transaction_ref made;
    // The method code picks the class. The INVITE constructor sets the code itself, so just the
    // text is passed on.
    if (method.code == method_invite) {
        made = utils::make_counted<invite_client_transaction>(std::move(user), method.text.view(),
            std::move(request_uri), std::move(branch), cseq, std::move(header_block), std::move(more_headers),
            std::move(body), std::move(through));
    } else {
        made = utils::make_counted<non_invite_client_transaction>(std::move(user), method.text.view(), method.code,
            std::move(request_uri), std::move(branch), cseq, std::move(header_block), std::move(more_headers),
            std::move(body), std::move(through));
    }
    if (!made)
        return nullptr;
    // The entry is made before the start, so the table can already match a response when the
    // request goes out.
    insert_client_transaction(*made);
    made->start();
    return made;
}

} // namespace sip
