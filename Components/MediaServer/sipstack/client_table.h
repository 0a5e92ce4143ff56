#pragma once
// The process's client transactions by key, and the dispatch of received responses to
// them.
//
// Used on the main clause queue only, so it has no lock. The table holds a counted
// reference to each transaction from its making until it ends.
#include <cstdint>

#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

class client_transaction;

// What matches a response to its client transaction: the branch of the top Via and the
// CSeq method. Equal when all three are equal byte for byte (letter case counts); ordered
// by method code, then method text, then branch.
struct client_transaction_key {
    text_ref branch;
    text_ref method_text;
    std::int32_t method_code = 0;
};
bool operator<(const client_transaction_key& a, const client_transaction_key& b) noexcept;
bool operator==(const client_transaction_key& a, const client_transaction_key& b) noexcept;

// The key a response carries.
client_transaction_key response_key(const message& response) noexcept;

// Enters a new transaction under its key; an entry already there under an equal key stays
// and the new transaction is left out. False when it was left out.
bool insert_client_transaction(client_transaction& t);
// Takes the transaction's entry out (only its own: an equal key entered by another
// transaction stays).
void remove_client_transaction(client_transaction& t);
// The transaction entered under the key, or null.
client_transaction* find_client_transaction(const client_transaction_key& key) noexcept;
std::size_t client_transaction_count() noexcept;

// At shutdown: every transaction still in the table stops its timers, drops its user and
// leaves the table, so nothing of them is left running.
void clear_client_transactions();

// A received response, in the clause the framer posted: to the transaction it matches,
// else (an INVITE's response: a resent 2xx whose transaction has ended) to the dialog
// layer; every other unmatched response is dropped.
void dispatch_response(message_ref response);

} // namespace sip
