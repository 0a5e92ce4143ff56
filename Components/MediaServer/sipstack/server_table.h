#pragma once
// The process-wide table of server transactions and the dispatch of received requests:
// a request finds its transaction, or gets a new one that is handed to the dialog layer or
// to the endpoint; a CANCEL is answered here.
//
// Used only on the main clause queue; nothing is locked.
#include <cstddef>
#include <cstdint>
#include <map>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

// Orders two methods with an ACK counted as an INVITE (so an ACK finds the INVITE's
// transaction): by code, and for code 0 by text. Negative, zero or positive.
int compare_method_class(const coded_token& a, const coded_token& b) noexcept;
inline bool same_method_class(const coded_token& a, const coded_token& b) noexcept
{
    return compare_method_class(a, b) == 0;
}

// What matches a request to its transaction. The texts point into the request.
struct server_transaction_key {
    enum form_code : std::int32_t { branch_form = 0, legacy_form = 1 };

    std::int32_t form = branch_form;
    // Branch form: the top Via's branch (present and not empty), sent-by host and port
    // (0 when absent), and the request's method.
    text_ref branch;
    text_ref host;
    std::uint16_t port = 0;
    coded_token method;
    // Legacy form, for a top Via without a branch or with an empty one.
    text_ref request_uri;
    text_ref top_via;
    text_ref to_tag;
    text_ref from_tag;
    std::int32_t cseq_number = 0;
    coded_token cseq_method;
    text_ref call_id;

    // The key of a request (the request has a Via: dispatch checked it).
    static server_transaction_key of(const message& request) noexcept;
    // The key of the INVITE a CANCEL cancels: the CANCEL's branch, host and port in the
    // branch form with method INVITE, whatever its Via looks like (a CANCEL without a
    // branch finds nothing).
    static server_transaction_key cancelled_by(const message& cancel) noexcept;
};
// By form; then branch, host, port, method; or Call-ID, top Via, Request-URI, From tag, To
// tag, CSeq number, CSeq method. Texts by signed byte value, methods by class.
bool operator<(const server_transaction_key& a, const server_transaction_key& b) noexcept;

inline constexpr std::size_t default_server_transaction_ceiling = 200000;

class server_transaction_table {
public:
    server_transaction_ref find(const server_transaction_key& key) const;
    // Enters the transaction under the key; false when an equal key is there already.
    bool insert(const server_transaction_key& key, server_transaction_ref transaction);
    // Erases the transaction's entry (its key rebuilt from its request), when it is that
    // transaction's.
    void remove(const server_transaction& transaction);
    // Shuts every transaction down and empties the table.
    void clear();

    std::size_t size() const noexcept { return entries_.size(); }
    // How many transactions the table holds at most: a new request beyond it is answered
    // 503 and gets none.
    std::size_t ceiling() const noexcept { return ceiling_; }
    void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling; }

private:
    std::map<server_transaction_key, server_transaction_ref> entries_;
    std::size_t ceiling_ = default_server_transaction_ceiling;
};

server_transaction_table& server_transactions() noexcept;

// A received, well-formed request, on the main clause queue: to its transaction, to the
// dialog layer or to the endpoint.
void dispatch_request(message_ref request);
// Answers the CANCEL through its own new transaction: 481 when it cancels no INVITE
// transaction; else 200, and the INVITE's user is told.
void process_cancel(message_ref cancel, const server_transaction_ref& cancel_transaction);

} // namespace sip
