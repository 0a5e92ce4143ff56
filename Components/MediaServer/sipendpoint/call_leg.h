// One SIP call as the media service's call control sees it: a call leg that drives one INVITE
// dialog. An incoming leg is made for a received INVITE and answered, rung or refused by call
// control; an outgoing leg is made by a route, a phone or a registration and sends the
// INVITE. Either way the leg runs the SDP offer and answer through its RTP session, refreshes
// an established call every 300 seconds, answers the requests of its dialog and reports
// alerting, connected, released and its media to its sink.
//
// Every entry point runs on the service's clause-queue fiber: no locks.
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/dialog.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/utils/timer.h"

#include <cstdint>
#include <set>
#include <string>

namespace sip_endpoint {

class sip_call_leg final : public cc::abstract_call_leg,
                           public sip::dialog_user,
                           public sip::client_transaction_user,
                           public sip::server_transaction_user {
public:
    enum class leg_state : std::int32_t { offered = 0, calling = 1, connected = 2, terminated = 3 };
    enum class sdp_state : std::int32_t { idle = 0, remote_offer = 1, local_offer = 2 };

    // How many ticks an established call waits before its session refresh.
    static constexpr std::uint32_t refresh_ticks = 600;

    // Incoming: for the INVITE's server transaction; the creator (none for the handler of
    // anonymous calls) and the call's media session.
    static utils::ref<cc::abstract_call_leg> make_incoming(sip::abstract_server_transaction_ref invite,
                                                           utils::ref<abstract_refcounted> creator,
                                                           media_control::rtp_session_ref media);

    // Outgoing: the route, phone or registration that makes it, the session, the sink call
    // control gave, where the INVITE goes and what its Request-URI is, its From, To and
    // Call-ID lines, an extra header part of the creator's (or none) and the account that
    // answers a challenge (an empty hash: none). start_outgoing_invite sends the INVITE.
    static utils::ref<cc::abstract_call_leg> make_outgoing(utils::ref<abstract_refcounted> creator,
                                                           media_control::rtp_session_ref media,
                                                           cc::call_leg_sink_ref sink, std::string next_hop,
                                                           std::string request_uri, sip::part_ref request_headers,
                                                           sip::part_ref extra_header, std::string account_name,
                                                           std::string account_hash);

    // The three interfaces of the stack share the leg's one count.
    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }

    // Call control.
    void alert(std::uint32_t value) override;
    void connect() override;
    void disconnect(std::uint32_t cause) override;
    void set_sink(cc::call_leg_sink_ref sink) override;

    // Used by the creators.
    bool take_remote_sdp(const sip::message& m);
    std::string make_sdp_offer();
    std::string make_sdp_answer();
    void accept_incoming_invite();
    // Lets go of everything without answering (the creator answered already).
    void drop() { enter_terminated(); }

    // Sends the (first) INVITE of an outgoing leg with a new offer.
    friend void start_outgoing_invite(sip_call_leg& leg);

    leg_state state() const noexcept { return state_; }
    sdp_state sdp() const noexcept { return sdp_; }

    // The stack.
    void on_request(sip::abstract_server_transaction_ref handle, sip::message_ref request) override;
    void on_dialog_ended() override;
    void on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref response) override;
    void on_cancel(sip::message_ref cancel_request) override;

private:
    class refresh_timer;

    sip_call_leg() = default;
    void answer(sip::abstract_server_transaction& transaction, int status, bool allow, const std::string* sdp);
    void on_invite_response(sip::abstract_client_transaction* source, std::int32_t status,
                            const sip::message_ref& response);
    void on_refresh_response(std::int32_t status, const sip::message_ref& response);
    void refresh();
    void enter_connected();
    // The cause is what the sink is told (normal unless a failure response ended the call).
    void enter_terminated(std::uint32_t cause = cc::release_cause::normal);

    sdp_state sdp_ = sdp_state::idle;
    cc::call_leg_sink_ref sink_;
    utils::ref<abstract_refcounted> owner_;
    std::set<sip::dialog_ref> early_dialogs_;
    sip::dialog_ref dialog_;
    sip::abstract_client_transaction_ref invite_request_;
    sip::abstract_server_transaction_ref held_;
    bool refresh_pending_ = false;
    media_control::rtp_session_ref media_;
    utils::ref<refresh_timer> refresh_timer_;
    std::string request_uri_;
    std::string next_hop_;
    std::string account_name_;
    std::string account_hash_;
    bool credentials_sent_ = false;
    std::int32_t cseq_ = 1;
    sip::part_ref request_headers_;
    sip::part_ref allow_;
    sip::part_ref offer_body_;
    leg_state state_ = leg_state::offered;
    std::uint32_t cause_ = cc::release_cause::normal; // why it ended, once terminated
    // The name the connected call is kept under on the state root (call_journal.h).
    std::string journal_name_;
};

void start_outgoing_invite(sip_call_leg& leg);

// A session for a call to the target: on the local address that reaches the first of the
// target's located servers for which one can be made; null when none can.
media_control::rtp_session_ref make_outgoing_media_session(const sip::uri& target,
                                                           const media_control::media_options& options,
                                                           std::uint32_t flags = 0);

} // namespace sip_endpoint
