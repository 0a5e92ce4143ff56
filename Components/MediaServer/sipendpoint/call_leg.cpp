#include "Components/MediaServer/sipendpoint/call_leg.h"

#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace sip_endpoint {

namespace {

constexpr std::string_view incoming_allow = "Allow: INVITE, CANCEL, ACK, BYE\r\n";

} // namespace

// Posts the session refresh of its leg when the count runs out.
class sip_call_leg::refresh_timer final : public utils::timer {
public:
    explicit refresh_timer(sip_call_leg& leg) : leg_(&leg) {}
    void drop() noexcept
    {
        stop();
        leg_.reset();
    }

private:
    void expired() override
    {
        if (leg_)
            static_cast<sip_call_leg&>(*leg_).refresh();
    }
    utils::ref<cc::abstract_call_leg> leg_;
};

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

void sip_call_leg::answer(sip::abstract_server_transaction& transaction, int status, bool allow,
                          const std::string* sdp)
{
    transaction.send_response(status, "", nullptr, allow ? allow_ : nullptr,
                              sdp ? sip::write_sdp_body(*sdp) : nullptr);
}

bool sip_call_leg::take_remote_sdp(const sip::message& m)
{
    const sip::text_ref sdp = sip::sdp_body(m);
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
        return false;
    case sdp_state::local_offer: {
        const std::int32_t status = m.status_line.code;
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
    if (sdp_ == sdp_state::idle)
        sdp_ = sdp_state::local_offer;
    return media_ ? media_->describe() : std::string();
}

std::string sip_call_leg::make_sdp_answer()
{
    sdp_ = sdp_state::idle;
    return media_ ? media_->describe() : std::string();
}

void sip_call_leg::accept_incoming_invite()
{
    if (!held_)
        return;
    if (!dialog_) {
        dialog_ = sip::make_dialog(held_->request(), utils::ref<sip::dialog_user>(this));
        if (!dialog_) {
            answer(*held_, 500, false, nullptr);
            enter_terminated();
            return;
        }
    }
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
    if (held_ && state_ == leg_state::offered)
        answer(*held_, 180, false, nullptr);
}

void sip_call_leg::connect()
{
    if (state_ != leg_state::offered || !held_)
        return;
    const std::string sdp = sdp_ != sdp_state::idle ? make_sdp_answer() : make_sdp_offer();
    answer(*held_, 200, true, &sdp);
    enter_connected();
}

void sip_call_leg::disconnect(std::uint32_t)
{
    switch (state_) {
    case leg_state::offered:
        if (held_)
            answer(*held_, 480, false, nullptr);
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
    if (state_ != leg_state::terminated)
        told->media(media_);
    else
        told->released();
}

void sip_call_leg::on_request(sip::abstract_server_transaction_ref handle, sip::message_ref request)
{
    const utils::ref<cc::abstract_call_leg> keep(this);
    if (!request)
        return;
    switch (request->request_line.method.code) {
    case sip::method_invite: {
        if (held_) {
            handle->send_response(491, "", nullptr, nullptr, nullptr);
            return;
        }
        held_ = dialog_ ? dialog_->wrap(handle) : handle;
        if (!held_)
            return;
        if (!sip::sdp_body(*request).is_null()) {
            if (take_remote_sdp(*request)) {
                const std::string sdp = make_sdp_answer();
                answer(*held_, 200, true, &sdp);
            } else {
                answer(*held_, 500, false, nullptr);
            }
            held_.reset();
        } else {
            const std::string sdp = make_sdp_offer();
            answer(*held_, 200, true, &sdp);
        }
        return;
    }
    case sip::method_ack:
        if (!sip::sdp_body(*request).is_null() && sdp_ == sdp_state::local_offer) {
            if (!take_remote_sdp(*request)) {
                disconnect(0);
                return;
            }
            held_.reset();
        }
        return;
    case sip::method_bye:
        handle->send_response(200, "", nullptr, nullptr, nullptr);
        enter_terminated();
        return;
    default:
        handle->send_response(405, "", nullptr, nullptr, nullptr);
        return;
    }
}

void sip_call_leg::on_dialog_ended()
{
    disconnect(0);
}

void sip_call_leg::on_cancel(sip::message_ref)
{
    if (held_ && state_ == leg_state::offered) {
        answer(*held_, 487, false, nullptr);
        enter_terminated();
    }
}

void sip_call_leg::on_response(sip::abstract_client_transaction*, std::int32_t status, sip::message_ref response)
{
    const utils::ref<cc::abstract_call_leg> keep(this);
    switch (state_) {
    case leg_state::terminated:
    case leg_state::calling: // no outgoing legs yet
        return;
    case leg_state::offered:
    case leg_state::connected:
        on_refresh_response(status, response);
        return;
    }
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
    } else if (!((status == 488 || status == 491) && refresh_pending_)) {
        disconnect(0);
        return;
    }
    // A glare (491) keeps the call as a 488 does: the media stays as it was. Only a 2xx is
    // acknowledged here; the INVITE transaction acknowledges a failure itself.
    refresh_pending_ = false;
    invite_request_.reset();
    if (success && dialog_)
        dialog_->send_ack(nullptr, nullptr);
    if (!success)
        sdp_ = sdp_state::idle; // the offer was refused: no answer is coming
    if (refresh_timer_)
        refresh_timer_->start(refresh_ticks);
}

void sip_call_leg::refresh()
{
    if (state_ != leg_state::connected || !media_ || !dialog_)
        return;
    const std::string sdp = make_sdp_offer();
    offer_body_ = sip::write_sdp_body(sdp);
    invite_request_ = dialog_->send_request(utils::ref<sip::client_transaction_user>(this),
                                            sip::known_method(sip::method_invite), allow_, offer_body_);
    refresh_pending_ = true;
}

void sip_call_leg::enter_connected()
{
    if (state_ == leg_state::offered)
        held_.reset();
    else if (state_ == leg_state::calling) {
        invite_request_.reset();
        refresh_pending_ = false;
    }
    state_ = leg_state::connected;
    refresh_timer_ = utils::make_counted<refresh_timer>(*this);
    if (refresh_timer_)
        refresh_timer_->start(refresh_ticks);
    if (const cc::call_leg_sink_ref told = sink_)
        told->connected();
}

void sip_call_leg::enter_terminated()
{
    const utils::ref<cc::abstract_call_leg> keep(this);
    if (refresh_timer_) {
        refresh_timer_->drop();
        refresh_timer_.reset();
    }
    for (const sip::dialog_ref& early : early_dialogs_)
        early->end();
    early_dialogs_.clear();
    state_ = leg_state::terminated;
    if (const cc::call_leg_sink_ref told = sink_)
        told->released();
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
        dialog_->end();
        (void)dialog_->set_user(nullptr);
        dialog_.reset();
    }
    if (media_) {
        media_->close();
        media_.reset();
    }
    sink_.reset();
}

} // namespace sip_endpoint
