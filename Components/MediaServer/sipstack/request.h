#pragma once
// Outgoing requests: what the dialogs, the call legs and the registration client call to
// send a request to a next hop that still has to be located.
//
// send_request returns at once with a request handle. The next hop is located on a
// thread of the worker pool (the look-up blocks on DNS), the result comes back to the
// main clause queue, and one client transaction is made towards the first address found.
// Every report of that transaction reaches the caller's user through the handle, posted,
// and a final status detaches the user, as for a client transaction itself.
//
// The handle's cancel works whatever stage the request has reached: before there is a
// transaction it is kept and carried out when there is one; when the look-up ends after a
// cancel, nothing is sent and the CANCEL's user gets 200 with no response.
//
// Statuses the user may get with no response: 408 (no final response in time), 503 (no
// address, no sender, a refused send or a look-up the pool refused) and 200 (to the user
// of a CANCEL asked for before the look-up ended).
//
// Everything but the look-up runs on the main clause queue and needs no lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/locate.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/refcounted.h"

namespace Platform::Sync {
class WorkerPool;
}

namespace sip {

// The request as its sender holds it: it passes the reports of the object that carries
// the request now (a look-up, then a client transaction) to its user, and keeps a cancel
// asked for before there is anything to cancel.
class request_handle : public utils::refcounted_impl<abstract_client_transaction> {
public:
    explicit request_handle(client_transaction_user_ref user) noexcept;
    ~request_handle() override;
    request_handle(const request_handle&) = delete;
    request_handle& operator=(const request_handle&) = delete;

    client_transaction_user_ref set_user(client_transaction_user_ref user) override;
    // Marks the request cancelled and returns the object carrying the CANCEL: the cancel
    // kept from before, else the current object's CANCEL, else a new kept cancel whose
    // reports go to `user`.
    abstract_client_transaction_ref cancel(client_transaction_user_ref user) override;

    // Makes the object the one that carries the request now: the old one is detached, the
    // new one reports to this handle, and a cancel asked for already is passed on to it.
    void adopt(abstract_client_transaction_ref object);

    // The user through which the objects this handle drives report to it; holding it
    // holds the handle.
    client_transaction_user_ref own_user() noexcept;

    // Passes a status to the user with this handle as source (sip::notify_user: posted,
    // and a final status detaches the user).
    void notify(std::int32_t status, message_ref response);

    const abstract_client_transaction_ref& current() const noexcept { return current_; }
    bool cancelled() const noexcept { return cancelled_; }

protected:
    // A report of a driven object: adopt the source, then pass the report on.
    virtual void on_own_response(abstract_client_transaction* source, std::int32_t status, message_ref response);
    // The kept cancel, if any.
    const utils::ref<request_handle>& pending_cancel() const noexcept { return pending_cancel_; }

    // Nothing below reports to this handle any more (the objects it drove let go of its
    // user): it will never report again, so it lets go of its user, of what it drives and
    // of a kept cancel that was never carried out. This is what ends the hold the handle
    // and the objects it drives have on each other, also when a transaction is abandoned
    // without a final report.
    virtual void on_unused();

private:
    // Counts its own holders: the first holds the handle, the last one's release ends
    // the handle's active life (on_unused).
    class own_face final : public client_transaction_user {
    public:
        explicit own_face(request_handle& owner) noexcept : owner_(owner) {}
        void add_ref() noexcept override
        {
            if (holders_.fetch_add(1, std::memory_order_relaxed) == 0)
                owner_.add_ref();
        }
        void release() noexcept override
        {
            if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                owner_.on_unused();
                owner_.release();
            }
        }
        void on_response(abstract_client_transaction* source, std::int32_t status, message_ref response) override
        {
            owner_.on_own_response(source, status, std::move(response));
        }

    private:
        request_handle& owner_;
        std::atomic<std::uint32_t> holders_{0};
    };

    client_transaction_user_ref user_;
    own_face face_{*this};
    abstract_client_transaction_ref current_;
    utils::ref<request_handle> pending_cancel_;
    bool cancelled_ = false;
};

using request_handle_ref = utils::ref<request_handle>;

// The order in which the requests of one sender (a dialog) leave. Each request takes its
// place when it is made; its next hop is located on the pool like any other, but it is
// sent only once every request that took a place before it was sent or given up, so a
// quick look-up never lets a later request (a BYE) overtake an earlier one (its ACK).
// Main clause queue only.
class send_sequence final : public refcounted_t {
public:
    using place = std::uint64_t;

    // The next place in line.
    place take() noexcept { return next_++; }
    // Runs the step once every place before `at` is done (at once when they are); the
    // place is done when its step has run. Every place taken must get its step, an empty
    // one for a request given up, or the ones behind it wait for ever.
    void when_turn(place at, std::function<void()> step);

private:
    place next_ = 0;
    place turn_ = 0;
    bool running_ = false;
    std::map<place, std::function<void()>> waiting_;
};
using send_sequence_ref = utils::ref<send_sequence>;

// Sends a request to the server of `next_hop` with `request_uri` on its request line.
// The handle is stored into `handle` before the call returns; the rest of the work is
// posted. The header block holds the caller's lines (From, To, Call-ID ...), the second
// header part further lines (Contact ...), may be null; a null body means empty_body().
// With a sequence, the request takes its place in it now and leaves in that order.
void send_request(request_handle_ref& handle, client_transaction_user_ref user, const coded_token& method,
    std::string next_hop, std::string request_uri, std::int32_t cseq, part_ref header_block,
    part_ref second_header_part, part_ref body, send_sequence_ref order = nullptr);

// send_request with `uri` as both the next hop and the Request-URI.
void send_request_direct(request_handle_ref& handle, client_transaction_user_ref user, const coded_token& method,
    std::string uri, std::int32_t cseq, part_ref header_block, part_ref second_header_part, part_ref body);

// send_request that answers one 401 or 407 Digest challenge with the account's
// credentials (`hash` is H(A1) as 32 hexadecimal digits): the request goes out again
// with the next CSeq number, a new branch and the answering line after the header block,
// and the challenge itself is not reported. A challenge that is not answered (a second
// one, none that can be answered) reaches the user as the final response it is. The
// handle stored is the one that reports to the user and whose cancel reaches the request
// carrying the call now, the retried one included.
void send_request_with_credentials(request_handle_ref& handle, client_transaction_user_ref user,
    const coded_token& method, std::string next_hop, std::string request_uri, std::int32_t cseq,
    part_ref header_block, part_ref second_header_part, part_ref body, std::string user_name, std::string hash);

// Runs the operation once on a thread of the worker pool, then lets go of it (on that
// thread). False when the pool refused it; the operation was then let go of unrun.
bool run_on_thread_pool(utils::ref<Clause> operation);

// The same for a bound call.
template <class F>
bool call_on_thread_pool(F bound)
{
    return run_on_thread_pool(utils::make_counted<ClauseOperation<F>>(std::move(bound)));
}

// The pool run_on_thread_pool queues to: the process's own (a few threads, a bounded
// queue, started on first use) unless another was put in. Null puts the process's own
// back. The pool put in must outlive its use.
Platform::Sync::WorkerPool& thread_pool() noexcept;
void set_thread_pool(Platform::Sync::WorkerPool* pool) noexcept;

// Where outgoing requests and the stack's own ACKs and BYEs find their servers: the
// look-up of a URI (called on a pool thread) and the sender for an address (on the main
// clause queue). The process's DNS and transport unless another was put in (tests).
class request_route {
public:
    // As locate_server: appends the addresses found, best first; true when any.
    virtual bool locate(const uri& target, std::vector<server_address>& result) = 0;
    // As sip::sender_for.
    virtual sender_ref sender_for(const transport_address& destination) = 0;
    // Appends the addresses of a target that needs no blocking look-up (a numeric host)
    // and returns true; false leaves the target to locate on the pool. Runs on the main
    // clause queue, so it must never block. None is the default: everything goes to the pool.
    virtual bool locate_at_once(const uri& target, std::vector<server_address>& result)
    {
        (void)target;
        (void)result;
        return false;
    }

protected:
    ~request_route() = default;
};
// Null goes back to the process's DNS and transport. The route must outlive its use.
void set_request_route(request_route* route) noexcept;
request_route& current_request_route() noexcept;

// Parses the URI text and appends the addresses of its server (current_request_route);
// true when any. A text that is not a URI has none. Blocks: call it on a pool thread.
bool locate_uri(std::string_view uri_text, std::vector<server_address>& result);
// The same look-up when it needs no blocking (a text that is not a URI, or a target the
// route locates at once): appends what it found and returns true. False when the
// look-up has to run on the pool (locate_uri). Never blocks.
bool locate_uri_at_once(std::string_view uri_text, std::vector<server_address>& result);
// The sender for a located address (current_request_route); null when none.
sender_ref sender_for_server(const server_address& target);

} // namespace sip
