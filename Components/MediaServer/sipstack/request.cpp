#include "Components/MediaServer/sipstack/request.h"

#include <atomic>
#include <limits>
#include <utility>

#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Platform/Sync/WorkerPool.h"

namespace sip {

namespace {

constexpr std::int32_t status_no_target = 503;
constexpr std::int32_t status_cancelled_before_send = 200;
constexpr std::int32_t status_unauthorized = 401;
constexpr std::int32_t status_proxy_unauthorized = 407;

// Look-ups block for seconds at worst; a few threads keep a slow server from holding up
// every other request, and the queue bound keeps a flood from growing without end.
constexpr unsigned pool_threads = 4;
constexpr std::size_t pool_queue = 1024;

bool is_final(std::int32_t status) noexcept
{
    return status < 100 || status > 199;
}

class dns_and_transport final : public request_route {
public:
    bool locate(const uri& target, std::vector<server_address>& result) override
    {
        return locate_server(target, result);
    }
    // A numeric host (or maddr) is its own address: no resolver is asked, and the round
    // trip to the pool would only delay every relayed request.
    bool locate_at_once(const uri& target, std::vector<server_address>& result) override
    {
        if (!needs_resolver(target))
            (void)locate_server(target, result);
        return !needs_resolver(target);
    }
    sender_ref sender_for(const transport_address& destination) override { return sip::sender_for(destination); }
};

dns_and_transport& process_route() noexcept
{
    static dns_and_transport route;
    return route;
}

std::atomic<request_route*> installed_route{nullptr};
std::atomic<Platform::Sync::WorkerPool*> installed_pool{nullptr};

// The entity of a body part: what follows the blank line that ends its header lines.
std::string entity_body(const part_ref& body)
{
    if (!body)
        return {};
    const std::uint32_t needed = body->gather(nullptr, 0);
    std::vector<send_buffer> buffers(needed);
    body->gather(buffers.data(), needed);
    std::string text;
    for (const send_buffer& b : buffers)
        text.append(static_cast<const char*>(b.iov_base), b.iov_len);
    const std::size_t blank = text.find("\r\n\r\n");
    return blank == std::string::npos ? std::string() : text.substr(blank + 4);
}

// What a request needs to go out once more (a retry carries the same parts).
struct request_parts {
    std::string method_text;
    std::int32_t method_code = method_other;
    std::string next_hop;
    std::string request_uri;
    std::int32_t cseq = 0;
    part_ref header_block;
    part_ref second_header_part;
    part_ref body;
    // The sequence the request leaves in, and its place there; none for most.
    send_sequence_ref order;
    send_sequence::place place = 0;

    coded_token method() const noexcept
    {
        coded_token m;
        m.text = text_ref::of(method_text);
        m.code = method_code;
        return m;
    }
};

// A request whose next hop is being located: the look-up on the pool, then one client
// transaction towards the first address found.
class resolving_request final : public request_handle {
public:
    resolving_request(client_transaction_user_ref user, request_parts parts)
        : request_handle(std::move(user)), parts_(std::move(parts)), branch_(new_branch())
    {
    }

    // Queues the look-up (from a clause of its own, so the caller has returned first).
    void start()
    {
        utils::ref<resolving_request> self(this);
        utils::post_call([self] {
            if (locate_uri_at_once(self->parts_.next_hop, self->targets_)) {
                self->resume();
                return;
            }
            // A look-up the pool refuses ends like one that found nothing.
            if (!call_on_thread_pool([hold = self]() mutable { lookup(std::move(hold)); }))
                self->resume();
        });
    }

private:
    // On a pool thread: only the next hop and the targets are touched, and nothing on
    // the clause queue touches them until resume is posted. The pool's reference goes
    // with the posted clause, so the request is never let go of (and ended) on the pool.
    static void lookup(utils::ref<resolving_request> self)
    {
        locate_uri(self->parts_.next_hop, self->targets_);
        utils::post_call([self = std::move(self)] { self->resume(); });
    }

    // Back on the clause queue with the look-up done: the request leaves when its turn
    // in its sequence comes, at once without one.
    void resume()
    {
        if (!parts_.order) {
            finish();
            return;
        }
        utils::ref<resolving_request> self(this);
        send_sequence_ref order = parts_.order;
        order->when_turn(parts_.place, [self] { self->finish(); });
    }

    void finish()
    {
        // The sequence is done with once the request has left or been given up.
        parts_.order.reset();
        if (cancelled()) {
            // Nothing has left: the CANCEL's user hears that it succeeded, the request's
            // own user is told nothing, and the handle's hold on this object ends here.
            if (pending_cancel())
                pending_cancel()->notify(status_cancelled_before_send, nullptr);
            set_user(nullptr);
            return;
        }
        if (targets_.empty()) {
            notify(status_no_target, nullptr);
            return;
        }
        // Only the best address is tried: a request that fails there fails.
        const server_address first = targets_.front();
        targets_.clear();
        sender_ref through = sender_for_server(first);
        if (!through) {
            notify(status_no_target, nullptr);
            return;
        }
        // Not adopted here: the transaction becomes current with its first report, and a
        // cancel asked for until then is kept and carried out at that report.
        client_transaction_ref t = make_client_transaction(own_user(), parts_.method(), parts_.request_uri, branch_,
            parts_.cseq, parts_.header_block, parts_.second_header_part, parts_.body, std::move(through));
        if (!t)
            notify(status_no_target, nullptr);
    }

    request_parts parts_;
    std::string branch_;
    std::vector<server_address> targets_;
};

// A request that answers one Digest challenge with an account's credentials.
class authenticating_request final : public request_handle {
public:
    authenticating_request(client_transaction_user_ref user, request_parts parts, std::string user_name,
        std::string hash)
        : request_handle(std::move(user)), parts_(std::move(parts)), user_name_(std::move(user_name)),
          hash_(std::move(hash))
    {
    }

    void send_first()
    {
        request_handle_ref first;
        send_parts(first, parts_.header_block);
        adopt(first);
    }

protected:
    void on_own_response(abstract_client_transaction* source, std::int32_t status, message_ref response) override
    {
        if ((status == status_unauthorized || status == status_proxy_unauthorized) && response && answer(*response))
            return;
        request_handle::on_own_response(source, status, std::move(response));
    }

private:
    void send_parts(request_handle_ref& handle, part_ref header_block)
    {
        send_request(handle, own_user(), parts_.method(), parts_.next_hop, parts_.request_uri, parts_.cseq,
            std::move(header_block), parts_.second_header_part, parts_.body);
    }

    // Sends the request again with the answer to the response's challenge; false when it
    // is not answered (answered once already, cancelled meanwhile, no challenge, no line).
    bool answer(const message& response)
    {
        if (retried_ || cancelled() || parts_.cseq == std::numeric_limits<std::int32_t>::max())
            return false;
        const bool proxy = !response.proxy_authenticate.whole.is_null();
        if (!proxy && response.www_authenticate.whole.is_null())
            return false;
        const challenge& offered = proxy ? response.proxy_authenticate : response.www_authenticate;
        part_ref line = digest_authorization(user_name_, hash_, parts_.request_uri, parts_.method_text, offered,
            proxy, entity_body(parts_.body));
        if (!line)
            return false;
        ++parts_.cseq;
        retried_ = true;
        request_handle_ref next;
        send_parts(next, make_part_pair(parts_.header_block, std::move(line)));
        // The retry carries the request from now on, so a cancel reaches it.
        adopt(next);
        return true;
    }

    request_parts parts_;
    std::string user_name_;
    std::string hash_;
    bool retried_ = false;
};

request_parts make_parts(const coded_token& method, std::string next_hop, std::string request_uri,
    std::int32_t cseq, part_ref header_block, part_ref second_header_part, part_ref body)
{
    request_parts p;
    p.method_text = method.text.str();
    p.method_code = method.code;
    p.next_hop = std::move(next_hop);
    p.request_uri = std::move(request_uri);
    p.cseq = cseq;
    p.header_block = std::move(header_block);
    p.second_header_part = std::move(second_header_part);
    p.body = body ? std::move(body) : empty_body();
    return p;
}

} // namespace

request_handle::request_handle(client_transaction_user_ref user) noexcept : user_(std::move(user)) {}

request_handle::~request_handle() = default;

client_transaction_user_ref request_handle::set_user(client_transaction_user_ref user)
{
    std::swap(user, user_);
    return user;
}

abstract_client_transaction_ref request_handle::cancel(client_transaction_user_ref user)
{
    cancelled_ = true;
    if (pending_cancel_)
        return pending_cancel_;
    if (current_)
        return current_->cancel(std::move(user));
    pending_cancel_ = utils::make_counted<request_handle>(std::move(user));
    return pending_cancel_;
}

void request_handle::adopt(abstract_client_transaction_ref object)
{
    if (!object || object == current_)
        return;
    // The new object holds this handle's user before the old one lets go of it, so the
    // handle is never left without a holder in between.
    abstract_client_transaction_ref old = std::move(current_);
    current_ = std::move(object);
    current_->set_user(own_user());
    if (old)
        old->set_user(nullptr);
    if (!cancelled_)
        return;
    if (pending_cancel_)
        pending_cancel_->adopt(current_->cancel(pending_cancel_->own_user()));
    else
        current_->cancel(nullptr);
}

client_transaction_user_ref request_handle::own_user() noexcept
{
    return client_transaction_user_ref(&face_);
}

void request_handle::on_own_response(abstract_client_transaction* source, std::int32_t status, message_ref response)
{
    adopt(abstract_client_transaction_ref(source));
    notify(status, std::move(response));
    // Nothing more comes after a final report; the current object lets go of this handle
    // now, so the two never keep each other alive.
    if (is_final(status) && current_)
        current_->set_user(nullptr);
}

void request_handle::on_unused()
{
    user_.reset();
    abstract_client_transaction_ref current = std::move(current_);
    utils::ref<request_handle> pending = std::move(pending_cancel_);
    if (pending && !pending->current())
        pending->set_user(nullptr);
}

void request_handle::notify(std::int32_t status, message_ref response)
{
    notify_user(this, user_, status, std::move(response));
}

void send_request(request_handle_ref& handle, client_transaction_user_ref user, const coded_token& method,
    std::string next_hop, std::string request_uri, std::int32_t cseq, part_ref header_block,
    part_ref second_header_part, part_ref body, send_sequence_ref order)
{
    request_handle_ref h = utils::make_counted<request_handle>(std::move(user));
    handle = h;
    if (!h)
        return;
    request_parts parts = make_parts(method, std::move(next_hop), std::move(request_uri), cseq,
        std::move(header_block), std::move(second_header_part), std::move(body));
    if (order) {
        parts.place = order->take();
        parts.order = std::move(order);
    }
    utils::post_call([h, parts = std::move(parts)]() mutable {
        send_sequence_ref order = parts.order;
        const send_sequence::place place = parts.place;
        utils::ref<resolving_request> r = utils::make_counted<resolving_request>(h->own_user(), std::move(parts));
        if (!r) {
            // Given up: the requests behind it in its sequence must not wait for it.
            if (order)
                order->when_turn(place, [] {});
            h->notify(status_no_target, nullptr);
            return;
        }
        // Adopted before it starts, so a cancel asked for meanwhile reaches it at once.
        h->adopt(r);
        r->start();
    });
}

void send_request_direct(request_handle_ref& handle, client_transaction_user_ref user, const coded_token& method,
    std::string uri, std::int32_t cseq, part_ref header_block, part_ref second_header_part, part_ref body)
{
    std::string request_uri = uri;
    send_request(handle, std::move(user), method, std::move(uri), std::move(request_uri), cseq,
        std::move(header_block), std::move(second_header_part), std::move(body));
}

void send_request_with_credentials(request_handle_ref& handle, client_transaction_user_ref user,
    const coded_token& method, std::string next_hop, std::string request_uri, std::int32_t cseq,
    part_ref header_block, part_ref second_header_part, part_ref body, std::string user_name, std::string hash)
{
    utils::ref<authenticating_request> a = utils::make_counted<authenticating_request>(std::move(user),
        make_parts(method, std::move(next_hop), std::move(request_uri), cseq, std::move(header_block),
            std::move(second_header_part), std::move(body)),
        std::move(user_name), std::move(hash));
    // The caller holds the object that reports to it: its cancel follows the request to
    // the retry, which the handle of the first send alone would never see.
    handle = a;
    if (a)
        a->send_first();
}

void send_sequence::when_turn(place at, std::function<void()> step)
{
    waiting_.emplace(at, std::move(step));
    // A step that sends may come back here for a later place; the loop below runs that
    // one in its turn.
    if (running_)
        return;
    running_ = true;
    utils::ref<send_sequence> self(this);
    for (auto it = waiting_.find(turn_); it != waiting_.end(); it = waiting_.find(turn_)) {
        std::function<void()> next = std::move(it->second);
        waiting_.erase(it);
        ++turn_;
        if (next)
            next();
    }
    running_ = false;
}

bool run_on_thread_pool(utils::ref<Clause> operation)
{
    if (!operation)
        return false;
    return thread_pool().Submit([operation]() mutable {
        operation->run();
        operation.reset();
    });
}

Platform::Sync::WorkerPool& thread_pool() noexcept
{
    if (Platform::Sync::WorkerPool* pool = installed_pool.load(std::memory_order_acquire))
        return *pool;
    static Platform::Sync::WorkerPool process_pool(pool_threads, pool_queue);
    return process_pool;
}

void set_thread_pool(Platform::Sync::WorkerPool* pool) noexcept
{
    installed_pool.store(pool, std::memory_order_release);
}

void set_request_route(request_route* route) noexcept
{
    installed_route.store(route, std::memory_order_release);
}

request_route& current_request_route() noexcept
{
    if (request_route* route = installed_route.load(std::memory_order_acquire))
        return *route;
    return process_route();
}

bool locate_uri(std::string_view uri_text, std::vector<server_address>& result)
{
    uri target;
    if (uri_text.empty() || target.parse(uri_text.data(), uri_text.data() + uri_text.size()) == nullptr)
        return false;
    return current_request_route().locate(target, result);
}

bool locate_uri_at_once(std::string_view uri_text, std::vector<server_address>& result)
{
    uri target;
    if (uri_text.empty() || target.parse(uri_text.data(), uri_text.data() + uri_text.size()) == nullptr)
        return true;
    return current_request_route().locate_at_once(target, result);
}

sender_ref sender_for_server(const server_address& target)
{
    transport_address destination;
    destination.kind = static_cast<std::uint32_t>(target.transport);
    destination.address = target.address;
    return current_request_route().sender_for(destination);
}

} // namespace sip
