#include "Components/MediaServer/sipstack/dialog.h"

#include <climits>
#include <string_view>
#include <vector>

#include "Components/MediaServer/sipstack/dialog_table.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/locate.h"
#include "Components/MediaServer/sipstack/uri.h"
#include "Components/MediaServer/sipstack/via_line.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/timer.h"

namespace sip {

namespace {

constexpr char bye_text[] = "BYE";
constexpr coded_token bye_method{text_ref(bye_text, bye_text + 3), method_bye};

bool is_success(int status) noexcept
{
    return status >= 200 && status <= 299;
}

bool is_final(int status) noexcept
{
    return status < 100 || status > 199;
}

// A CSeq number a peer may use: RFC 3261 keeps them below 2^31, and one beyond would not fit
// the dialog's count.
bool usable_cseq(std::uint32_t number) noexcept
{
    return number <= static_cast<std::uint32_t>(INT32_MAX);
}

int compare_signed(const text_ref& a, const text_ref& b) noexcept
{
    const std::size_t la = a.length();
    const std::size_t lb = b.length();
    const std::size_t common = la < lb ? la : lb;
    for (std::size_t i = 0; i < common; ++i) {
        const signed char ca = static_cast<signed char>(a.begin[i]);
        const signed char cb = static_cast<signed char>(b.begin[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Locates the server of the URI on the worker pool and hands the first address's sender
// to `send` on the main clause queue, in its turn when a sequence is given; with no
// address or no sender nothing is sent, as an ACK or BYE that cannot leave has nobody to
// report to.
// A target that needs no blocking look-up (a numeric host) skips the pool; the send is
// still posted, so it never happens inside the caller.
template <class Send>
void send_to_server_of(std::string uri_text, send_sequence_ref order, Send send)
{
    const send_sequence::place place = order ? order->take() : 0;
    auto sent_from_queue = [order, place, send = std::move(send)](bool found, server_address first) mutable {
        return [found, first, order = std::move(order), place, send = std::move(send)]() mutable {
            auto step = [found, first, send = std::move(send)]() mutable {
                if (!found)
                    return;
                if (sender_ref through = sender_for_server(first))
                    send(std::move(through));
            };
            if (order)
                order->when_turn(place, std::move(step));
            else
                step();
        };
    };
    std::vector<server_address> targets;
    if (locate_uri_at_once(uri_text, targets)) {
        const bool found = !targets.empty();
        utils::post_call(sent_from_queue(found, found ? targets.front() : server_address{}));
        return;
    }
    const bool queued = call_on_thread_pool([uri_text = std::move(uri_text),
                                                sent_from_queue = std::move(sent_from_queue)]() mutable {
        std::vector<server_address> found_targets;
        const bool found = locate_uri(uri_text, found_targets);
        utils::post_call(sent_from_queue(found, found ? found_targets.front() : server_address{}));
    });
    // Given up: whatever follows in the sequence must not wait for it.
    if (!queued && order)
        order->when_turn(place, [] {});
}

// The route set in the order the requests of this side list it: a request's Record-Route
// as received, a response's reversed (lines and the addresses inside each line).
std::vector<const route_entry*> route_set(const message& m, bool callee)
{
    std::vector<const route_entry*> routes;
    if (callee) {
        for (const route_list& line : m.record_route)
            for (const route_entry& entry : line.entries)
                routes.push_back(&entry);
    } else {
        for (std::size_t i = m.record_route.size(); i-- > 0;) {
            const route_list& line = m.record_route[i];
            for (std::size_t j = line.entries.size(); j-- > 0;)
                routes.push_back(&line.entries[j]);
        }
    }
    return routes;
}

// Under strict routing the first route takes the Request-URI's place, so the remote
// target travels as the last Route line.
part_ref strict_route_lines(const std::vector<const route_entry*>& routes, std::string_view remote_target)
{
    std::string out;
    for (std::size_t i = 1; i < routes.size(); ++i) {
        out += "Route: ";
        out += routes[i]->whole.view();
        out += "\r\n";
    }
    out += "Route: <";
    out += remote_target;
    out += ">\r\n";
    return make_text_part(out);
}

} // namespace

bool operator<(const dialog_key& a, const dialog_key& b) noexcept
{
    if (int c = compare_signed(a.call_id, b.call_id))
        return c < 0;
    if (int c = compare_signed(a.local_tag, b.local_tag))
        return c < 0;
    return compare_signed(a.remote_tag, b.remote_tag) < 0;
}

// The ACK of the last 2xx this side received, kept so that each resent 2xx gets the very
// same ACK (same branch) until the keeper's 64 ticks are over.
class ack_keeper final : public utils::timer {
public:
    static constexpr std::uint32_t keep_ticks = 64;

    ack_keeper(dialog_ref owner, part_ref request_line, part_ref headers, part_ref more_headers, part_ref body)
        : dialog_(std::move(owner)), branch_(new_branch()), request_line_(std::move(request_line)),
          headers_(std::move(headers)), more_headers_(std::move(more_headers)), body_(std::move(body))
    {
    }

    void send()
    {
        utils::ref<ack_keeper> self(this);
        send_to_server_of(dialog_->next_hop(), dialog_->sends_, [self](sender_ref through) {
            part_ref ack = make_outgoing_message(self->request_line_,
                make_part_pair(via_line(through, self->branch_), self->headers_), self->more_headers_, self->body_);
            if (ack)
                through->send(ack);
        });
    }

    // Lets go of the dialog when the dialog lets go of the keeper.
    void drop()
    {
        stop();
        dialog_.reset();
    }

private:
    void expired() override
    {
        if (dialog_ && dialog_->ack_keeper_.get() == this)
            dialog_->ack_keeper_.reset();
        dialog_.reset();
    }

    dialog_ref dialog_;
    std::string branch_;
    part_ref request_line_;
    part_ref headers_;
    part_ref more_headers_;
    part_ref body_;
};

// The last 2xx this side sent, resent after 1, 1, 2, 4 and 8 ticks until its ACK arrives;
// 16 ticks after the last resend the dialog's user is told the call is dead.
class success_resender final : public utils::timer {
public:
    static constexpr std::uint32_t last_interval = 32;

    success_resender(dialog_ref owner, message_ref request, part_ref response)
        : dialog_(std::move(owner)), request_(std::move(request)), response_(std::move(response))
    {
    }

    void begin() { start(interval_); }

    void drop()
    {
        stop();
        dialog_.reset();
        response_.reset();
    }

private:
    void expired() override
    {
        if (!dialog_ || !response_)
            return;
        if (interval_ < last_interval) {
            send_response_to(*request_, response_);
            start(interval_);
            interval_ *= 2;
            return;
        }
        dialog_ref owner = std::move(dialog_);
        response_.reset();
        if (owner->resender_.get() == this) {
            owner->resender_.reset();
            owner->ack_wait_over();
        }
        if (dialog_user_ref user = owner->user_)
            user->on_dialog_ended();
    }

    dialog_ref dialog_;
    message_ref request_;
    part_ref response_;
    std::uint32_t interval_ = 1;
};

// A handle of the dialog: responses take the dialog's tag and Contact, and a 2xx to an
// INVITE is kept for resending until its ACK.
class dialog_server_transaction final : public utils::refcounted_impl<abstract_server_transaction> {
public:
    dialog_server_transaction(dialog_ref owner, abstract_server_transaction_ref wrapped) noexcept
        : dialog_(std::move(owner)), wrapped_(std::move(wrapped))
    {
    }

    server_transaction_user_ref set_user(server_transaction_user_ref user) override
    {
        return wrapped_ ? wrapped_->set_user(std::move(user)) : nullptr;
    }

    void send_response(int status, text_arg reason, part_ref, part_ref second_header_part, part_ref body_part) override
    {
        if (!wrapped_)
            return;
        message_ref request = wrapped_->request();
        part_ref headers = response_headers_with_tag(request, dialog_->local_tag());
        part_ref second = make_part_pair(std::move(second_header_part), dialog_->contact());
        if (!body_part)
            body_part = empty_body();
        // Only a 2xx to an INVITE waits for an ACK; the transaction resends any other.
        if (is_success(status) && request && request->request_line.method.code == method_invite)
            dialog_->start_resending(request, make_outgoing_message(write_status_line(status, reason), headers, second,
                                                  body_part));
        wrapped_->send_response(status, reason, headers, second, body_part);
        if (is_final(status))
            wrapped_->set_user(nullptr);
    }

    message_ref request() const override { return wrapped_ ? wrapped_->request() : nullptr; }

private:
    dialog_ref dialog_;
    abstract_server_transaction_ref wrapped_;
};

dialog::~dialog() = default;

dialog_user_ref dialog::set_user(dialog_user_ref user)
{
    user_.swap(user);
    return user;
}

request_handle_ref dialog::send_request(client_transaction_user_ref user, const coded_token& method,
    part_ref extra_part, part_ref body)
{
    if (local_cseq_ == -1)
        local_cseq_ = new_first_cseq();
    if (local_cseq_ == INT32_MAX)
        return nullptr;
    ++local_cseq_;
    // The BYE (and what follows it) waits behind a place that is done when the ACK arrives.
    if (method.code == method_bye && resender_ && !bye_held_) {
        bye_held_ = true;
        ack_place_ = sends_->take();
    }
    request_handle_ref handle;
    sip::send_request(handle, std::move(user), method, next_hop_, request_uri_, local_cseq_, header_block_,
        make_part_pair(contact_, std::move(extra_part)), std::move(body), sends_);
    return handle;
}

abstract_server_transaction_ref dialog::wrap(abstract_server_transaction_ref handle)
{
    if (!handle)
        return nullptr;
    return utils::make_counted<dialog_server_transaction>(dialog_ref(this), std::move(handle));
}

void dialog::start_resending(message_ref request, part_ref response)
{
    if (resender_)
        resender_->drop();
    resender_.reset();
    if (!request || !response)
        return;
    resender_ = utils::make_counted<success_resender>(dialog_ref(this), std::move(request), std::move(response));
    if (resender_)
        resender_->begin();
}

void dialog::send_ack(part_ref extra_part, part_ref body)
{
    // Only the caller's side has sent an INVITE to acknowledge.
    if (local_cseq_ < 0)
        return;
    if (ack_keeper_)
        ack_keeper_->drop();
    ack_keeper_ = utils::make_counted<ack_keeper>(dialog_ref(this), write_request_line("ACK", request_uri_),
        make_part_pair(header_block_, cseq_line(static_cast<std::uint32_t>(local_cseq_), "ACK")),
        make_part_pair(contact_, std::move(extra_part)), body ? std::move(body) : empty_body());
    if (!ack_keeper_)
        return;
    ack_keeper_->send();
    ack_keeper_->start(ack_keeper::keep_ticks);
}

void dialog::ack_wait_over()
{
    if (bye_held_) {
        bye_held_ = false;
        sends_->when_turn(ack_place_, [] {});
    }
    if (ended_) {
        ended_ = false;
        dialog_ref self(this);
        utils::post_call([self] { dialogs().remove(*self); });
    }
}

void dialog::end()
{
    // The ACK must still find the dialog to stop the resends (and let a held BYE go).
    if (resender_) {
        ended_ = true;
        return;
    }
    dialog_ref self(this);
    utils::post_call([self] { dialogs().remove(*self); });
}

void dialog::on_message(message_ref m)
{
    if (!m)
        return;
    if (is_response(*m)) {
        // A resent 2xx of this side's INVITE: its ACK was lost.
        if (m->cseq.method.code == method_invite && is_success(m->status_line.code) && ack_keeper_)
            ack_keeper_->send();
        return;
    }
    if (m->request_line.method.code != method_ack || !resender_)
        return;
    const dialog_ref self(this);
    resender_->drop();
    resender_.reset();
    ack_wait_over();
    if (dialog_user_ref user = user_)
        user->on_request(nullptr, std::move(m));
}

void dialog::on_request(message_ref request, abstract_server_transaction_ref handle)
{
    if (!request || !handle)
        return;
    if (ended_) {
        handle->send_response(481, "", nullptr, nullptr, nullptr);
        return;
    }
    const std::uint32_t number = request->cseq.number;
    if (!usable_cseq(number) || (remote_cseq_ != -1 && static_cast<std::int32_t>(number) <= remote_cseq_)) {
        handle->send_response(400, "", nullptr, nullptr, nullptr);
        return;
    }
    remote_cseq_ = static_cast<std::int32_t>(number);
    // A user that let the dialog go (a call this side ended, whose removal from the table is
    // still on its way) answers nothing: the peer is told the dialog is gone, as after the
    // removal, so that a BYE crossing this side's own still gets its final answer.
    if (dialog_user_ref user = user_)
        user->on_request(std::move(handle), std::move(request));
    else if (request->request_line.method.code != method_ack)
        handle->send_response(481, "", nullptr, nullptr, nullptr);
}

void dialog::shut_down()
{
    if (ack_keeper_)
        ack_keeper_->drop();
    ack_keeper_.reset();
    if (resender_)
        resender_->drop();
    resender_.reset();
    // A held BYE is let go too: nothing in the sequence may wait for an ACK that no
    // dialog will take any more.
    ended_ = false;
    ack_wait_over();
    user_.reset();
}

dialog_key dialog::key() const noexcept
{
    return {text_ref::of(call_id_), text_ref::of(local_tag_), text_ref::of(remote_tag_)};
}

dialog_ref make_dialog(message_ref m, dialog_user_ref user, dialog_refusal* why)
{
    auto refuse = [why](dialog_refusal reason) -> dialog_ref {
        if (why != nullptr)
            *why = reason;
        return nullptr;
    };
    if (why != nullptr)
        *why = dialog_refusal::none;
    if (!m || m->contact.entries.empty() || !m->contact.entries[0].uri.whole.present())
        return refuse(dialog_refusal::no_contact);
    const bool callee = is_request(*m);
    if (!m->from.tag.present() || m->to.tag.present() != !callee)
        return refuse(dialog_refusal::wrong_tags);
    if (!callee && !usable_cseq(m->cseq.number))
        return refuse(dialog_refusal::wrong_tags);

    dialog_ref made(new (std::nothrow) dialog());
    if (!made)
        return refuse(dialog_refusal::no_memory);
    const std::string remote_target = m->contact.entries[0].uri.whole.str();
    made->call_id_ = m->call_id.str();
    part_ref lines;
    if (callee) {
        made->local_tag_ = new_identifier();
        made->remote_tag_ = m->from.tag.str();
        made->remote_cseq_ = usable_cseq(m->cseq.number) ? static_cast<std::int32_t>(m->cseq.number) : -1;
        lines = request_headers(m->to.whole, made->local_tag_, m->from.whole, m->call_id);
    } else {
        made->local_tag_ = m->from.tag.str();
        made->remote_tag_ = m->to.tag.str();
        made->local_cseq_ = static_cast<std::int32_t>(m->cseq.number);
        lines = request_headers(m->from.whole, m->to.whole, m->call_id);
    }

    const std::vector<const route_entry*> routes = route_set(*m, callee);
    part_ref route_lines_part;
    if (routes.empty()) {
        made->request_uri_ = remote_target;
        made->next_hop_ = remote_target;
    } else {
        const uri first(routes.front()->uri_text);
        if (!first.lr.is_null()) {
            made->request_uri_ = remote_target;
            made->next_hop_ = routes.front()->uri_text.str();
            route_lines_part = callee ? route_lines(m->record_route) : reversed_route_lines(m->record_route);
        } else {
            made->request_uri_ = routes.front()->uri_text.str();
            made->next_hop_ = made->request_uri_;
            route_lines_part = strict_route_lines(routes, remote_target);
        }
    }
    made->header_block_ = make_part_pair(std::move(lines), std::move(route_lines_part));
    made->contact_ = contact_for(m.get());
    made->sends_ = utils::make_counted<send_sequence>();
    if (!made->header_block_ || !made->sends_)
        return refuse(dialog_refusal::no_memory);

    dialog_table& table = dialogs();
    if (dialog_ref existing = table.find_made(made->key()))
        return existing;
    if (!table.reserve(made))
        return refuse(dialog_refusal::table_full);
    made->user_ = std::move(user);
    if (!utils::post_call([made] { dialogs().enter(made); })) {
        table.give_back(*made);
        made->user_.reset();
        return refuse(dialog_refusal::no_memory);
    }
    return made;
}

void end_stray_2xx(message_ref response)
{
    if (!response || !is_response(*response) || !is_success(response->status_line.code))
        return;
    if (response->contact.entries.empty() || !response->contact.entries[0].uri.whole.present())
        return;
    if (!usable_cseq(response->cseq.number) || response->cseq.number == static_cast<std::uint32_t>(INT32_MAX))
        return;
    std::string target = response->contact.entries[0].uri.whole.str();
    // The BYE is only made once the ACK has left, so the two need no sequence.
    send_to_server_of(target, nullptr, [response, target](sender_ref through) {
        part_ref lines = ack_headers(*response);
        part_ref ack = make_outgoing_message(write_request_line("ACK", target),
            make_part_pair(via_line(through), make_part_pair(lines, cseq_line(response->cseq.number, "ACK"))), nullptr,
            empty_body());
        if (ack)
            through->send(ack);
        request_handle_ref bye;
        send_request_direct(bye, nullptr, bye_method, target, static_cast<std::int32_t>(response->cseq.number) + 1,
            lines, nullptr, nullptr);
    });
}

} // namespace sip
