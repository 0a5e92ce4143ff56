#include "Components/MediaServer/sipstack/server_table.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/source_rate.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/timer.h"

namespace sip {

namespace {

// Byte by byte as signed characters, then the shorter first; absent counts as empty.
int compare_text(const text_ref& a, const text_ref& b) noexcept
{
    const std::string_view x = a.view();
    const std::string_view y = b.view();
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto cx = static_cast<signed char>(x[i]);
        const auto cy = static_cast<signed char>(y[i]);
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    if (x.size() == y.size())
        return 0;
    return x.size() < y.size() ? -1 : 1;
}

template <class Number>
int compare_number(Number a, Number b) noexcept
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::int32_t method_class(std::int32_t code) noexcept
{
    return code == method_ack ? method_invite : code;
}

int compare(const server_transaction_key& a, const server_transaction_key& b) noexcept
{
    if (int c = compare_number(a.form, b.form))
        return c;
    if (a.form == server_transaction_key::branch_form) {
        if (int c = compare_text(a.branch, b.branch))
            return c;
        if (int c = compare_text(a.host, b.host))
            return c;
        if (int c = compare_number(a.port, b.port))
            return c;
        return compare_method_class(a.method, b.method);
    }
    if (int c = compare_text(a.call_id, b.call_id))
        return c;
    if (int c = compare_text(a.top_via, b.top_via))
        return c;
    if (int c = compare_text(a.request_uri, b.request_uri))
        return c;
    if (int c = compare_text(a.from_tag, b.from_tag))
        return c;
    if (int c = compare_text(a.to_tag, b.to_tag))
        return c;
    if (int c = compare_number(a.cseq_number, b.cseq_number))
        return c;
    return compare_method_class(a.cseq_method, b.cseq_method);
}

// Answers a request that gets no transaction, from the request's own headers.
void answer_without_transaction(const message_ref& request, int status, part_ref more_headers = nullptr)
{
    part_ref headers = response_headers(request);
    part_ref status_line = write_status_line(status, "");
    if (!headers || !status_line)
        return;
    send_response_to(*request,
        make_outgoing_message(std::move(status_line), std::move(headers), std::move(more_headers), empty_body()));
}

server_transaction_table the_table;

} // namespace

int compare_method_class(const coded_token& a, const coded_token& b) noexcept
{
    if (int c = compare_number(method_class(a.code), method_class(b.code)))
        return c;
    if (a.code != method_other)
        return 0;
    return compare_text(a.text, b.text);
}

server_transaction_key server_transaction_key::of(const message& request) noexcept
{
    server_transaction_key key;
    const via* top = request.via.empty() ? nullptr : &request.via.front();
    if (top != nullptr && top->branch.present()) {
        key.form = branch_form;
        key.branch = top->branch;
        key.host = top->host;
        key.port = top->port;
        key.method = request.request_line.method;
        return key;
    }
    key.form = legacy_form;
    key.request_uri = request.request_line.request_uri.whole;
    if (top != nullptr)
        key.top_via = top->whole;
    key.to_tag = request.to.tag;
    key.from_tag = request.from.tag;
    key.cseq_number = static_cast<std::int32_t>(request.cseq.number);
    key.cseq_method = request.cseq.method;
    key.call_id = request.call_id;
    return key;
}

server_transaction_key server_transaction_key::cancelled_by(const message& cancel) noexcept
{
    server_transaction_key key;
    key.form = branch_form;
    if (!cancel.via.empty()) {
        key.branch = cancel.via.front().branch;
        key.host = cancel.via.front().host;
        key.port = cancel.via.front().port;
    }
    key.method.code = method_invite;
    key.method.text = text_ref::of("INVITE");
    return key;
}

bool operator<(const server_transaction_key& a, const server_transaction_key& b) noexcept
{
    return compare(a, b) < 0;
}

server_transaction_ref server_transaction_table::find(const server_transaction_key& key) const
{
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second;
}

bool server_transaction_table::insert(const server_transaction_key& key, server_transaction_ref transaction)
{
    return entries_.emplace(key, std::move(transaction)).second;
}

void server_transaction_table::remove(const server_transaction& transaction)
{
    auto found = entries_.find(server_transaction_key::of(*transaction.request()));
    if (found != entries_.end() && found->second.get() == &transaction)
        entries_.erase(found);
}

void server_transaction_table::clear()
{
    std::map<server_transaction_key, server_transaction_ref> ending;
    ending.swap(entries_);
    for (auto& [key, transaction] : ending)
        transaction->shut_down();
}

server_transaction_table& server_transactions() noexcept
{
    return the_table;
}

void dispatch_request(message_ref request)
{
    if (!request || request->via.empty())
        return;
    server_transaction_table& table = server_transactions();
    const server_transaction_key key = server_transaction_key::of(*request);
    if (server_transaction_ref found = table.find(key)) {
        found->on_retransmission(std::move(request));
        return;
    }
    const std::int32_t method = request->request_line.method.code;
    if (method == method_ack) {
        dialog_on_ack(std::move(request));
        return;
    }
    // One address's flood is held to its own rate before it costs a transaction.
    switch (source_rates().admit(request->source.sin_addr.s_addr, utils::ticks_so_far())) {
    case source_rate_table::verdict::take:
        break;
    case source_rate_table::verdict::refuse:
        answer_without_transaction(request, 503,
            make_text_part("Retry-After: " + std::to_string(rate_retry_after_seconds) + "\r\n"));
        return;
    case source_rate_table::verdict::drop:
        return;
    }
    // A flood of new requests must not grow the table without end.
    if (table.size() >= table.ceiling()) {
        answer_without_transaction(request, 503);
        return;
    }
    server_transaction_ref transaction = make_server_transaction(request);
    if (!transaction)
        return;
    table.insert(key, transaction);
    if (method == method_cancel) {
        process_cancel(std::move(request), transaction);
        return;
    }
    abstract_server_transaction_ref handle =
        server_transaction_handle::make(transaction, server_transaction_handle::sending::posted);
    if (!handle)
        return;
    if (request->from.tag.present() && request->to.tag.present() && method != method_register)
        dialog_on_request(std::move(request), std::move(handle));
    else
        dispatch_new_request(std::move(request), std::move(handle));
}

void process_cancel(message_ref cancel, const server_transaction_ref& cancel_transaction)
{
    server_transaction_ref invite;
    const server_transaction_key key = server_transaction_key::cancelled_by(*cancel);
    if (key.branch.present())
        invite = server_transactions().find(key);
    if (!invite) {
        cancel_transaction->send_response(481, "", nullptr, nullptr, nullptr);
        return;
    }
    cancel_transaction->send_response(200, "", nullptr, nullptr, nullptr);
    // Answering the INVITE (487 or otherwise) is its user's business.
    invite->notify_cancel(std::move(cancel));
}

} // namespace sip
