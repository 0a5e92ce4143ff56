/*
 * Runs one SIP call from its INVITE to its end and reports it to a call control sink. A leg starts
 * as offered (incoming) or calling (outgoing), becomes connected through enter_connected and ends
 * through enter_terminated, the one place that lets go of its handles, dialogs, timer and media.
 * Beside that state runs a second one, sdp_, which tells whose SDP offer is still open, and so
 * whether the next description is an offer or an answer. While connected, a timer sends refresh
 * INVITEs, and the call journal is kept in step with the dialog's CSeq.
 */
#include "Components/MediaServer/sipendpoint/call_leg.h"

#include "Components/MediaServer/sipendpoint/call_journal.h"
#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace sip_endpoint {

namespace {

// The two differ in their spaces only; each goes out as written.
constexpr std::string_view incoming_allow = "Allow: INVITE, CANCEL, ACK, BYE\r\n";
constexpr std::string_view outgoing_allow = "Allow: INVITE,CANCEL,ACK,BYE\r\n";

// The final answer to an offered call that call control ends, by the cause it gives (the
// provider's disconnect causes): the caller's phone shows busy, a number that does not
// exist, or a callee that cannot be had now.
int refusal_status(std::uint32_t cause) noexcept
{
    // Only busy, do-not-disturb and a bad address have a status of their own; any other cause
    // gives 480.
    switch (cause) {
    case cc::release_cause::busy:
    case cc::release_cause::do_not_disturb:
        return 486;
    case cc::release_cause::bad_address:
        return 404;
    default:
        return 480;
    }
}

// Why an outgoing call ended, by the final failure the far end (or the stack, 408 and 503)
// gave its INVITE: a dialler books a number that does not exist, a busy one and one that
// could not be reached differently.
std::uint32_t failure_cause(std::int32_t status) noexcept
{
    switch (status) {
    case 404: // not found
    case 410: // gone
    case 484: // address incomplete
    case 485: // ambiguous
    case 604: // does not exist anywhere
        return cc::release_cause::bad_address;
    case 486: // busy here
    case 600: // busy everywhere
        return cc::release_cause::busy;
    case 408: // nobody answered in time
    case 480: // temporarily unavailable
        return cc::release_cause::no_answer;
    case 403: // forbidden
    case 603: // declined
        return cc::release_cause::rejected;
    // Anything not listed ends here, such as 488, 503 or a challenge that could not be answered.
    default:
        return cc::release_cause::failed;
    }
}

bool is_invite_response(const sip::message& m)
{
    // The method may come as the INVITE code, or as "other" with its text, so both forms are
    // checked.
    const sip::coded_token& method = m.cseq.method;
    return method.code == sip::method_invite || (method.code == sip::method_other && method.text.view() == "INVITE");
}

} // namespace

// Posts the session refresh of its leg when the count runs out.
class sip_call_leg::refresh_timer final : public utils::timer {
public:
    // The timer holds a counted reference to the leg while the leg holds the timer. That cycle
    // keeps both alive until drop() breaks it, so a connected leg must end through
    // enter_terminated.
    explicit refresh_timer(sip_call_leg& leg) : leg_(&leg) {}
    void drop() noexcept
    {
        stop();
        leg_.reset();
    }

private:
    void expired() override
    {
        // After drop() the reference is empty, and an expiry that still arrives does nothing.
        if (leg_)
            static_cast<sip_call_leg&>(*leg_).refresh();
    }
    utils::ref<cc::abstract_call_leg> leg_;
};

// Only stores what the leg needs: nothing is answered and no dialog exists until
// accept_incoming_invite, and the sink comes later through set_sink.
utils::ref<cc::abstract_call_leg> sip_call_leg::make_incoming(sip::abstract_server_transaction_ref invite,
                                                              utils::ref<abstract_refcounted> creator,
                                                              media_control::rtp_session_ref media)
{
    utils::ref<cc::abstract_call_leg> made(new sip_call_leg());
    auto& leg = static_cast<sip_call_leg&>(*made);
    leg.held_ = std::move(invite);
    leg.owner_ = std::move(creator);
    leg.media_ = std::move(media);
    leg.allow_ = sip::make_text_part(incoming_allow);
    leg.state_ = leg_state::offered;
    return made;
}

// Sends nothing; the INVITE leaves with start_outgoing_invite. The sink is given here, so unlike
// set_sink this does not tell it the media.
utils::ref<cc::abstract_call_leg> sip_call_leg::make_outgoing(utils::ref<abstract_refcounted> creator,
                                                              media_control::rtp_session_ref media,
                                                              cc::call_leg_sink_ref sink, std::string next_hop,
                                                              std::string request_uri, sip::part_ref request_headers,
                                                              sip::part_ref extra_header, std::string account_name,
                                                              std::string account_hash)
{
    utils::ref<cc::abstract_call_leg> made(new sip_call_leg());
    auto& leg = static_cast<sip_call_leg&>(*made);
    leg.owner_ = std::move(creator);
    leg.media_ = std::move(media);
    leg.sink_ = std::move(sink);
    leg.next_hop_ = std::move(next_hop);
    leg.request_uri_ = std::move(request_uri);
    leg.request_headers_ = std::move(request_headers);
    const sip::part_ref allow = sip::make_text_part(outgoing_allow);
    // An extra header travels in the same part as the Allow line, so it is repeated wherever
    // allow_ is sent: the retry with credentials, the refreshes and some answers.
    leg.allow_ = extra_header ? sip::make_part_pair(std::move(extra_header), allow) : allow;
    leg.account_name_ = std::move(account_name);
    leg.account_hash_ = std::move(account_hash);
    leg.state_ = leg_state::calling;
    return made;
}

void start_outgoing_invite(sip_call_leg& leg)
{
    // The offer is stored because the retry after a challenge sends the same body again. Making it
    // also moves sdp_ from idle to local_offer, so that SDP in the response is read as the answer.
    leg.offer_body_ = sip::write_sdp_body(leg.make_sdp_offer());
    ++leg.cseq_;
    sip::request_handle_ref handle;
    sip::send_request(handle, utils::ref<sip::client_transaction_user>(&leg), sip::known_method(sip::method_invite),
                      leg.next_hop_, leg.request_uri_, leg.cseq_, leg.request_headers_, leg.allow_, leg.offer_body_);
    leg.invite_request_ = std::move(handle);
    leg.refresh_pending_ = false;
}

media_control::rtp_session_ref make_outgoing_media_session(const sip::uri& target,
                                                           const media_control::media_options& options,
                                                           std::uint32_t flags)
{
    std::vector<sip::server_address> servers;
    // The servers are tried in the order the route gives them. The media is bound to the local
    // address used towards that server, and the first session that can be made wins. The result is
    // null when the target has no server or no session could be made.
    if (!sip::current_request_route().locate(target, servers))
        return nullptr;
    for (const sip::server_address& server : servers)
        if (auto session = media_control::make_rtp_session(options, sip::local_address_for(server.address), flags))
            return session;
    return nullptr;
}

void sip_call_leg::answer(sip::abstract_server_transaction& transaction, int status, bool allow,
                          const std::string* sdp)
{
    // The Allow part and the SDP body are each optional; a null sdp means no body at all.
    transaction.send_response(status, "", nullptr, allow ? allow_ : nullptr,
                              sdp ? sip::write_sdp_body(*sdp) : nullptr);
}

// Applies the SDP of a message as an offer or an answer, depending on sdp_. False means the
// description cannot be used; each caller then decides whether to refuse the request, cancel or
// end the call.
bool sip_call_leg::take_remote_sdp(const sip::message& m)
{
    const sip::text_ref sdp = sip::sdp_body(m);
    // A message without SDP is a success and leaves the offer state as it was.
    if (sdp.is_null())
        return true;
    if (!media_)
        return false;
    switch (sdp_) {
    case sdp_state::idle:
        if (!media_->take_remote_description(sdp.view()))
            return false;
        sdp_ = sdp_state::remote_offer;
        return true;
    case sdp_state::remote_offer:
        // A second offer is refused while the first has not been answered.
        return false;
    case sdp_state::local_offer: {
        const std::int32_t status = m.status_line.code;
        // SDP in a provisional response is applied but does not close the exchange. With a 183 and
        // then a 200, both carrying SDP, the 183 leaves sdp_ at local_offer, and the 200 is
        // applied again and sets it to idle.
        if (status >= 100 && status <= 199)
            return media_->take_remote_description(sdp.view());
        if (!media_->take_remote_description(sdp.view()))
            return false;
        sdp_ = sdp_state::idle;
        return true;
    }
    }
    return false;
}

std::string sip_call_leg::make_sdp_offer()
{
    // Only an idle exchange becomes a local offer; an offer already open on either side keeps its
    // state.
    if (sdp_ == sdp_state::idle)
        sdp_ = sdp_state::local_offer;
    return media_ ? media_->describe() : std::string();
}

std::string sip_call_leg::make_sdp_answer()
{
    // Answering closes the exchange, so the next SDP from the peer is read as a new offer.
    sdp_ = sdp_state::idle;
    return media_ ? media_->describe() : std::string();
}

void sip_call_leg::accept_incoming_invite()
{
    if (!held_)
        return;
    // The dialog is made from the held INVITE, and the leg becomes its user. If that fails the
    // caller gets a final answer before the leg ends, since enter_terminated drops the held
    // transaction.
    if (!dialog_) {
        sip::dialog_refusal why = sip::dialog_refusal::none;
        dialog_ = sip::make_dialog(held_->request(), utils::ref<sip::dialog_user>(this), &why);
        if (!dialog_) {
            // A table at its ceiling is the server's load, not the request's fault.
            answer(*held_, why == sip::dialog_refusal::table_full ? 503 : 500, false, nullptr);
            enter_terminated();
            return;
        }
    }
    // From here on answers go through the dialog's wrapper of the transaction, which replaces the
    // plain one in held_.
    sip::abstract_server_transaction_ref wrapped = dialog_->wrap(held_);
    if (!wrapped) {
        answer(*held_, 500, false, nullptr);
        enter_terminated();
        return;
    }
    held_ = std::move(wrapped);
    answer(*held_, 100, true, nullptr);
}

void sip_call_leg::alert(std::uint32_t)
{
    // Sends 180 without SDP and leaves the state alone, so call control may ask for it more than
    // once.
    if (held_ && state_ == leg_state::offered)
        answer(*held_, 180, false, nullptr);
}

void sip_call_leg::connect()
{
    if (state_ != leg_state::offered || !held_)
        return;
    // If the INVITE brought an offer that was taken, the 200 carries the answer. If it had none,
    // sdp_ is idle and the 200 carries our offer; the peer's answer then comes in the ACK, which
    // on_request takes.
    const std::string sdp = sdp_ != sdp_state::idle ? make_sdp_answer() : make_sdp_offer();
    answer(*held_, 200, true, &sdp);
    enter_connected();
}

void sip_call_leg::disconnect(std::uint32_t cause)
{
    // Each state has its own way to tell the far end: a final refusal, a CANCEL or a BYE. It must
    // go out before enter_terminated, which releases the handles it is sent through. A leg already
    // terminated returns at once, so a call back from the sink or a dialog during the teardown
    // does not start a second one.
    switch (state_) {
    case leg_state::offered:
        if (held_)
            answer(*held_, refusal_status(cause), false, nullptr);
        break;
    case leg_state::calling:
        if (invite_request_)
            (void)invite_request_->cancel(nullptr);
        break;
    case leg_state::connected:
        if (dialog_)
            (void)dialog_->send_request(nullptr, sip::known_method(sip::method_bye), nullptr, nullptr);
        break;
    case leg_state::terminated:
        return;
    }
    enter_terminated();
}

void sip_call_leg::set_sink(cc::call_leg_sink_ref sink)
{
    sink_ = std::move(sink);
    if (!sink_)
        return;
    // The sink may be dropped by what it is told.
    const cc::call_leg_sink_ref told = sink_;
    // A sink set after the call has ended still learns of it, with the cause that enter_terminated
    // stored; otherwise it gets the media session.
    if (state_ != leg_state::terminated)
        told->media(media_);
    else
        told->released(cause_);
}

void sip_call_leg::on_request(sip::abstract_server_transaction_ref handle, sip::message_ref request)
{
    // Handling the request can end the leg and drop the references held on it, so this one keeps
    // it alive until the method returns.
    const utils::ref<cc::abstract_call_leg> keep(this);
    if (!request)
        return;
    switch (request->request_line.method.code) {
    case sip::method_invite: {
        // One INVITE at a time: while an earlier one is held, a new one gets 491 and the held one
        // is untouched.
        if (held_) {
            handle->send_response(491, "", nullptr, nullptr, nullptr);
            return;
        }
        held_ = dialog_ ? dialog_->wrap(handle) : handle;
        if (!held_)
            return;
        // An INVITE with an offer is settled at once: 200 with our answer, or 500 if the offer
        // cannot be used, which leaves the call running. Either way the transaction is released.
        if (!sip::sdp_body(*request).is_null()) {
            if (take_remote_sdp(*request)) {
                const std::string sdp = make_sdp_answer();
                answer(*held_, 200, true, &sdp);
            } else {
                answer(*held_, 500, false, nullptr);
            }
            held_.reset();
        } else {
            // An INVITE without SDP is answered with our own offer. held_ stays set until the ACK
            // brings the answer, so further INVITEs get 491 meanwhile.
            const std::string sdp = make_sdp_offer();
            answer(*held_, 200, true, &sdp);
        }
        return;
    }
    case sip::method_ack:
        // SDP in an ACK counts only while our offer is open. An answer that cannot be used ends
        // the call, as the 200 has already been sent.
        if (!sip::sdp_body(*request).is_null() && sdp_ == sdp_state::local_offer) {
            if (!take_remote_sdp(*request)) {
                disconnect(0);
                return;
            }
            held_.reset();
        }
        return;
    case sip::method_bye:
        // The 200 goes first, on the BYE's own transaction, which the teardown does not touch.
        handle->send_response(200, "", nullptr, nullptr, nullptr);
        enter_terminated();
        return;
    default:
        // OPTIONS asks what the dialog takes; a 405 says it too.
        answer(*handle, request->request_line.method.text.view() == "OPTIONS" ? 200 : 405, true, nullptr);
        return;
    }
}

void sip_call_leg::on_dialog_ended()
{
    disconnect(0);
}

void sip_call_leg::on_cancel(sip::message_ref)
{
    // A CANCEL matters only before the call is answered: the INVITE then gets 487. In any other
    // state it is ignored.
    if (held_ && state_ == leg_state::offered) {
        answer(*held_, 487, false, nullptr);
        enter_terminated();
    }
}

void sip_call_leg::on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref response)
{
    // Keeps the leg alive through the teardown that a response may cause. The state says what the
    // response belongs to: while calling it is for the first INVITE, later it is for a refresh,
    // and after the end it is dropped.
    const utils::ref<cc::abstract_call_leg> keep(this);
    switch (state_) {
    case leg_state::terminated:
        return;
    case leg_state::calling:
        on_invite_response(source, status, response);
        return;
    case leg_state::offered:
    case leg_state::connected:
        on_refresh_response(status, response);
        return;
    }
}

void sip_call_leg::on_invite_response(sip::abstract_client_transaction* source, std::int32_t status,
                                      const sip::message_ref& response)
{
    if ((status == 401 || status == 407) && response && is_invite_response(*response) && !credentials_sent_ &&
        !account_hash_.empty()) {
        // One challenge is answered with the account; a second one, or one without an
        // account, is the final failure it says.
        const bool proxy = !response->proxy_authenticate.whole.is_null();
        const sip::challenge& offered = proxy ? response->proxy_authenticate : response->www_authenticate;
        const sip::part_ref credentials =
            sip::digest_authorization(account_name_, account_hash_, request_uri_, "INVITE", offered, proxy);
        if (credentials) {
            // The retry is a new request, so it needs the next CSeq: 1 becomes 2. Headers, Allow
            // and offer are the same as before, with the credentials added.
            ++cseq_;
            sip::request_handle_ref retried;
            sip::send_request(retried, utils::ref<sip::client_transaction_user>(this),
                              sip::known_method(sip::method_invite), next_hop_, request_uri_, cseq_,
                              sip::make_part_pair(request_headers_, credentials), allow_, offer_body_);
            credentials_sent_ = true;
            return;
        }
    }
    // The transaction that answered is now the one to cancel; after a retry with credentials this
    // is the new one.
    invite_request_ = source;
    refresh_pending_ = false;
    if (status >= 100 && status <= 199) {
        // A 100 only says that the request arrived; any other provisional status, such as 180 or
        // 183, is reported as alerting.
        if (status != 100)
            if (const cc::call_leg_sink_ref told = sink_)
                told->alerting();
        if (!response)
            return;
        // An early dialog needs a To tag and a Contact. Several may arrive when the call was
        // forked, so they are collected until a 2xx picks one.
        if (!response->to.tag.is_null() && !response->contact.whole.is_null() && !dialog_)
            if (sip::dialog_ref early = sip::make_dialog(response, utils::ref<sip::dialog_user>(this)))
                early_dialogs_.insert(std::move(early));
        // Early SDP that cannot be used cancels the INVITE, but the leg stays in calling until the
        // final response ends it.
        if (!take_remote_sdp(*response) && invite_request_)
            (void)invite_request_->cancel(nullptr);
        return;
    }
    if (status >= 200 && status <= 299 && response) {
        // The far end takes the call as connected once it has sent a 2xx. If its SDP or the dialog
        // cannot be used, the leg ends here and the 2xx is handed over to be ended on its own.
        if (!take_remote_sdp(*response)) {
            enter_terminated();
            sip::end_stray_2xx(response);
            return;
        }
        dialog_ = sip::make_dialog(response, utils::ref<sip::dialog_user>(this));
        if (!dialog_) {
            enter_terminated();
            sip::end_stray_2xx(response);
            return;
        }
        // The other branches of a forked call are ended; the dialog of the 2xx is skipped if it
        // was among the early ones.
        for (const sip::dialog_ref& early : early_dialogs_)
            if (early != dialog_)
                early->end();
        early_dialogs_.clear();
        sip::part_ref body;
        // The ACK carries SDP only when the 2xx brought an offer. In the usual case the 2xx held
        // the answer to our offer, sdp_ is idle again and the ACK has no body.
        if (sdp_ == sdp_state::remote_offer)
            body = sip::write_sdp_body(make_sdp_answer());
        dialog_->send_ack(nullptr, body);
        enter_connected();
        return;
    }
    // Every other final status ends here, as does a 2xx that came without a message.
    enter_terminated(failure_cause(status));
}

void sip_call_leg::on_refresh_response(std::int32_t status, const sip::message_ref& response)
{
    if (status >= 100 && status <= 199) {
        // An early answer in a provisional response is taken; nothing is acknowledged and the
        // timer waits for the final response.
        if (response && !take_remote_sdp(*response))
            disconnect(0);
        return;
    }
    const bool success = status >= 200 && status <= 299;
    if (success) {
        if (response && !take_remote_sdp(*response)) {
            disconnect(0);
            return;
        }
    } else if (!((status == 488 || status == 491 || status == 500) && refresh_pending_)) {
        // Any other failure, a 408 or 481 for instance, ends the call, and so does a passing
        // refusal when no refresh is pending.
        disconnect(0);
        return;
    }
    // A peer's passing refusal keeps the call as a 488 does, the media as it was: 491 for a
    // refresh that crossed an INVITE of its own, 500 (with a Retry-After) for one that came
    // while it still worked on an earlier INVITE. Only a 2xx is acknowledged here; the
    // INVITE transaction acknowledges a failure itself.
    refresh_pending_ = false;
    invite_request_.reset();
    if (success && dialog_)
        dialog_->send_ack(nullptr, nullptr);
    if (!success)
        sdp_ = sdp_state::idle; // the offer was refused: no answer is coming
    // The next count starts only with the final response, so it is measured from the end of this
    // refresh.
    if (refresh_timer_)
        refresh_timer_->start(refresh_ticks);
}

void sip_call_leg::refresh()
{
    // The timer may fire after the call has changed, so state, media and dialog are checked again.
    if (state_ != leg_state::connected || !media_ || !dialog_)
        return;
    const std::string sdp = make_sdp_offer();
    offer_body_ = sip::write_sdp_body(sdp);
    invite_request_ = dialog_->send_request(utils::ref<sip::client_transaction_user>(this),
                                            sip::known_method(sip::method_invite), allow_, offer_body_);
    refresh_pending_ = true;
    // The refresh used up a CSeq, so the call is kept again; a BYE sent from the old file would
    // repeat a number the peer has already seen.
    keep_call(*dialog_, journal_name_);
}

void sip_call_leg::enter_connected()
{
    // The handle of the INVITE that made the call is no longer needed. Letting go of it also lets
    // on_request accept a new INVITE from the peer, and leaves invite_request_ free for the
    // refreshes.
    if (state_ == leg_state::offered)
        held_.reset();
    else if (state_ == leg_state::calling) {
        invite_request_.reset();
        refresh_pending_ = false;
    }
    // State, journal and timer are set before the sink is told, since it may call disconnect from
    // inside connected().
    state_ = leg_state::connected;
    if (dialog_)
        keep_call(*dialog_, journal_name_);
    refresh_timer_ = utils::make_counted<refresh_timer>(*this);
    if (refresh_timer_)
        refresh_timer_->start(refresh_ticks);
    if (const cc::call_leg_sink_ref told = sink_)
        told->connected();
}

void sip_call_leg::enter_terminated(std::uint32_t cause)
{
    const utils::ref<cc::abstract_call_leg> keep(this);
    // The file goes first, so a crash later in the teardown does not leave a call for the next
    // start to end.
    forget_call(journal_name_);
    if (refresh_timer_) {
        // drop() stops the timer and releases its reference to the leg; resetting the pointer
        // alone would leave that to the timer's own lifetime.
        refresh_timer_->drop();
        refresh_timer_.reset();
    }
    for (const sip::dialog_ref& early : early_dialogs_)
        early->end();
    early_dialogs_.clear();
    // State and cause are set before the sink and the dialog are called, so a disconnect they
    // cause returns at once, and a sink set later can still be given the cause.
    state_ = leg_state::terminated;
    cause_ = cause;
    if (const cc::call_leg_sink_ref told = sink_)
        told->released(cause);
    // The transactions may outlive the leg, so it is removed as their user before the handles are
    // released.
    if (invite_request_) {
        (void)invite_request_->set_user(nullptr);
        invite_request_.reset();
    }
    refresh_pending_ = false;
    if (held_) {
        (void)held_->set_user(nullptr);
        held_.reset();
    }
    if (dialog_) {
        // Ending the dialog may come back through on_dialog_ended; the state is already
        // terminated, so that call has no effect.
        dialog_->end();
        (void)dialog_->set_user(nullptr);
        dialog_.reset();
    }
    // The media closes after the sink has heard of the release and the signalling has been let go.
    if (media_) {
        media_->close();
        media_.reset();
    }
    sink_.reset();
}

} // namespace sip_endpoint
