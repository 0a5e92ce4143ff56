#pragma once
// Client transactions: one request sent to one chosen next hop, retransmitted, its
// responses collected and reported to the transaction's user, and the transaction ended
// by its timers.
//
// INVITE requests get an invite_client_transaction, every other method a
// non_invite_client_transaction. States, as the traces number them:
//   0 constructed, 1 Calling / Trying, 2 Proceeding, 3 Completed, 4 Terminated.
// Timers count ticks of the service's 500 ms tick: the first retransmission after 1
// tick, each later interval twice the one before without bound; 64 ticks without a final
// response end the wait; an INVITE may stay in Proceeding 180 ticks after its last
// provisional response; a Completed transaction lingers 64 ticks (INVITE, to acknowledge
// resent final responses) or 10 ticks (other methods, to absorb them).
//
// A reliable transport (TCP) carries the request itself: no retransmission is sent over
// it; the time-outs stay the same.
//
// Everything here runs on the main clause queue and needs no lock. Reports to the user,
// the first send, timer expiries and the detaching of the user at the end are posted as
// clauses, so a user is never called from inside one of its own calls.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/refcounted.h"

namespace sip {

class abstract_client_transaction;
class client_transaction_user;
class transaction_timer;
struct client_transaction_key;

using client_transaction_user_ref = utils::ref<client_transaction_user>;
using abstract_client_transaction_ref = utils::ref<abstract_client_transaction>;

// Whoever receives the reports of a client-side request.
class client_transaction_user : public abstract_refcounted {
public:
    // `status` is the response's code, or one the stack made up (408 time-out, 503 refused
    // send or no target), in which case `response` is null.
    virtual void on_response(abstract_client_transaction* source, std::int32_t status, message_ref response) = 0;
};

// Every client-side request object (a transaction, or a request still looking for its
// next hop).
class abstract_client_transaction : public abstract_refcounted {
public:
    // Puts in the user that receives this object's reports (null detaches) and returns the
    // one it had.
    virtual client_transaction_user_ref set_user(client_transaction_user_ref user) = 0;
    // Asks for a CANCEL of this request; returns the object carrying the CANCEL, whose
    // reports go to `user` (which may be null).
    virtual abstract_client_transaction_ref cancel(client_transaction_user_ref user) = 0;
};

// Reports a status to the user of `source`: a clause calling user->on_response(source,
// status, response) is posted, holding all three. A final status (below 100 or above 199)
// then drops the user, so nothing more reaches it. Nothing happens without a user.
void notify_user(abstract_client_transaction* source, client_transaction_user_ref& user, std::int32_t status,
    message_ref response);

// What both kinds share: the request, its next hop, its user and its timers.
class client_transaction : public utils::refcounted_impl<abstract_client_transaction> {
public:
    ~client_transaction() override;
    client_transaction(const client_transaction&) = delete;
    client_transaction& operator=(const client_transaction&) = delete;

    client_transaction_user_ref set_user(client_transaction_user_ref user) override;
    abstract_client_transaction_ref cancel(client_transaction_user_ref user) override;

    // A response matched to this transaction, or a status made up by its timers or its
    // send (then with a null response).
    virtual void on_response(std::int32_t status, message_ref response) = 0;
    // Sends the request through the sender; a refused send is reported as 503.
    void send();
    // At shutdown: ends without a report or a trace, letting go of the timers and the user.
    void abandon();

    // The method (its text held by the transaction), Request-URI, branch and CSeq number.
    const coded_token& method() const noexcept { return method_; }
    const std::string& request_uri() const noexcept { return request_uri_; }
    const std::string& branch() const noexcept { return branch_; }
    std::int32_t cseq() const noexcept { return cseq_; }
    std::int32_t state() const noexcept { return state_; }
    // The complete request as it is sent, and the header block a CANCEL reuses.
    const part_ref& request() const noexcept { return request_; }
    const part_ref& header_block() const noexcept { return header_block_; }
    const sender_ref& next_hop() const noexcept { return sender_; }
    // Method and branch: the key of the client transaction table.
    client_transaction_key key() const noexcept;

protected:
    client_transaction(client_transaction_user_ref user, std::string_view method_text, std::int32_t method_code,
        std::string request_uri, std::string branch, std::int32_t cseq, sender_ref through);

    // Writes the request from its parts (the header block as the kind prepared it).
    void build_request(part_ref header_block, part_ref more_headers, part_ref body);
    // State 1: the timers of the first wait, and the first send posted.
    void start();

    // Reports to the user (see notify_user).
    void report(std::int32_t status, const message_ref& response);
    // Traces the change and takes the new state.
    void change_state(std::int32_t new_state);
    // Stops every timer and lets go of them, posts the detaching of the user and leaves
    // the table.
    void enter_terminated();

    // Restarts the retransmission at 1 tick, unless the transport is reliable.
    void start_retransmissions();
    void on_retransmit_expiry();
    virtual void on_timeout_expiry() = 0;
    virtual void on_linger_expiry() = 0;

    utils::ref<transaction_timer> make_timer(void (client_transaction::*expiry)());
    // The timers the kind adds to the shared ones, made at the start.
    virtual void make_own_timers() {}
    // Every timer the transaction holds, for letting go of them at the end.
    virtual std::vector<utils::ref<transaction_timer>*> all_timers();
    void release_timers();
    static void run(const utils::ref<transaction_timer>& t, std::uint32_t ticks);
    static void stop(const utils::ref<transaction_timer>& t);

    client_transaction_user_ref user_;
    std::string method_text_;
    coded_token method_;
    std::string request_uri_;
    std::string branch_;
    std::int32_t cseq_;
    sender_ref sender_;
    // The transport carries the request itself: nothing is resent.
    bool reliable_;
    part_ref request_;
    part_ref header_block_;
    std::int32_t state_ = 0;
    utils::ref<transaction_timer> retransmit_timer_;
    std::int32_t retransmit_interval_ = 1;
    utils::ref<transaction_timer> timeout_timer_;
    utils::ref<transaction_timer> linger_timer_;

    friend class transaction_timer;
    friend utils::ref<client_transaction> make_client_transaction(client_transaction_user_ref, const coded_token&,
        std::string, std::string, std::int32_t, part_ref, part_ref, part_ref, sender_ref);
};

using client_transaction_ref = utils::ref<client_transaction>;

class non_invite_client_transaction final : public client_transaction {
public:
    non_invite_client_transaction(client_transaction_user_ref user, std::string_view method_text,
        std::int32_t method_code, std::string request_uri, std::string branch, std::int32_t cseq,
        part_ref header_block, part_ref more_headers, part_ref body, sender_ref through);

    void on_response(std::int32_t status, message_ref response) override;

private:
    void on_timeout_expiry() override;
    void on_linger_expiry() override;
    void enter_completed();
};

class invite_client_transaction final : public client_transaction {
public:
    invite_client_transaction(client_transaction_user_ref user, std::string_view method_text, std::string request_uri,
        std::string branch, std::int32_t cseq, part_ref header_block, part_ref more_headers, part_ref body,
        sender_ref through);

    void on_response(std::int32_t status, message_ref response) override;

private:
    void on_timeout_expiry() override;
    void on_linger_expiry() override;
    void on_proceeding_expiry();
    void make_own_timers() override;
    std::vector<utils::ref<transaction_timer>*> all_timers() override;
    void enter_completed();
    // Sends the ACK of the final response (built from the first one it is given); nothing
    // without a response.
    void send_ack(const message_ref& response);

    utils::ref<transaction_timer> proceeding_timer_;
    part_ref ack_;
};

// Makes, enters into the client transaction table and starts a client transaction: a
// method code of method_invite makes an INVITE transaction, any other a non-INVITE one.
// The request leaves after the caller has returned (its first send is posted). The
// header block holds the caller's header lines (From, To, Call-ID ...); the second header
// part may be null except for an INVITE, whose Contact line is looked for there; the body
// part is normally empty_body(). Null when no memory could be had.
client_transaction_ref make_client_transaction(client_transaction_user_ref user, const coded_token& method,
    std::string request_uri, std::string branch, std::int32_t cseq, part_ref header_block, part_ref more_headers,
    part_ref body, sender_ref through);

} // namespace sip
