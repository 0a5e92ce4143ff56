/*
 * Matches received responses to running client transactions through one process-wide ordered map.
 * A transaction is entered under its own key when it is made and takes itself out when it ends; in
 * between, the map's counted reference helps keep it alive. A response yields a key of the same
 * form, and dispatch_response uses it to find the transaction or falls back to the dialog layer
 * for INVITE.
 */
#include "Components/MediaServer/sipstack/client_table.h"

#include <map>
#include <vector>

#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/dispatch.h"

namespace sip {

namespace {

// Lexicographic by signed byte value, as the key's order is defined.
int compare_bytes(const text_ref& a, const text_ref& b) noexcept
{
    // Bytes from 0x80 up count as negative and sort before ASCII: 0xE9 is -23, below 'z' at 122.
    // On a common prefix the shorter text sorts first.
    const std::size_t la = a.length();
    const std::size_t lb = b.length();
    const std::size_t common = la < lb ? la : lb;
    for (std::size_t i = 0; i < common; ++i) {
        const signed char ca = static_cast<signed char>(a.begin[i]);
        const signed char cb = static_cast<signed char>(b.begin[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

int compare(const client_transaction_key& a, const client_transaction_key& b) noexcept
{
    if (a.method_code != b.method_code)
        return a.method_code < b.method_code ? -1 : 1;
    if (const int c = compare_bytes(a.method_text, b.method_text); c != 0)
        return c;
    return compare_bytes(a.branch, b.branch);
}

// The keys point into their transactions' own strings, which live as long as the entries.
using client_table = std::map<client_transaction_key, client_transaction_ref>;

client_table& table()
{
    static client_table the_table;
    return the_table;
}

} // namespace

bool operator<(const client_transaction_key& a, const client_transaction_key& b) noexcept
{
    return compare(a, b) < 0;
}

bool operator==(const client_transaction_key& a, const client_transaction_key& b) noexcept
{
    return compare(a, b) == 0;
}

// The key borrows the response's text, so use it only while the response lives. The method is part
// of it because a CANCEL shares its INVITE's branch.
client_transaction_key response_key(const message& response) noexcept
{
    client_transaction_key key;
    if (!response.via.empty())
        key.branch = response.via.front().branch;
    key.method_text = response.cseq.method.text;
    key.method_code = response.cseq.method.code;
    return key;
}

bool insert_client_transaction(client_transaction& t)
{
    return table().emplace(t.key(), client_transaction_ref(&t)).second;
}

void remove_client_transaction(client_transaction& t)
{
    client_table& entries = table();
    const auto found = entries.find(t.key());
    // Erasing may drop the last reference, so callers that go on using the transaction hold one of
    // their own.
    if (found != entries.end() && found->second.get() == &t)
        entries.erase(found);
}

client_transaction* find_client_transaction(const client_transaction_key& key) noexcept
{
    client_table& entries = table();
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : found->second.get();
}

std::size_t client_transaction_count() noexcept
{
    return table().size();
}

void clear_client_transactions()
{
    // abandon() erases the transaction's map entry, which would invalidate an iterator over the
    // map, so the loop runs over a copy of the references.
    std::vector<client_transaction_ref> left;
    for (auto& [key, t] : table())
        left.push_back(t);
    for (const client_transaction_ref& t : left)
        t->abandon();
    table().clear();
}

void dispatch_response(message_ref response)
{
    if (!response)
        return;
    // The counted reference keeps the transaction alive when handling the response removes its
    // table entry.
    if (client_transaction_ref t = find_client_transaction(response_key(*response))) {
        t->on_response(response->status_line.code, response);
        return;
    }
    if (response->cseq.method.code == method_invite)
        dialog_on_stray_response(std::move(response));
}

} // namespace sip
