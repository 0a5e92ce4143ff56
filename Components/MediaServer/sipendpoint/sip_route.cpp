/*
 * Carries calls between call control and a SIP peer, the session target, in both directions. Going
 * out, a dialled number becomes a request URI, a media session and dialog headers, and a call leg
 * sends the INVITE. Coming in, an INVITE is authenticated where needed, given media and a leg, and
 * reported to call control. Both directions share the settings and what the constructor derives
 * from them, and withdrawal takes the route out of the outbound table.
 */
#include "Components/MediaServer/sipendpoint/sip_route.h"

#include "Components/MediaServer/sipendpoint/call_leg.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/trunk_source.h"
#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/uri.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace sip_endpoint {

sip_route::sip_route(route_settings settings)
    : settings_(std::move(settings)), target_addresses_(numeric_target_address(settings_.session_target))
{
    // With no replacement text caller_rules_ stays null, and make_call passes that null on to
    // outgoing_from_uri.
    if (!settings_.caller_id_replacement.empty()) {
        caller_rules_ = std::make_unique<sip::number_rewrite_table>();
        caller_rules_->parse(settings_.caller_id_replacement);
    }
}

// The non-throwing new yields an empty ref when memory runs out, so the caller has to test the
// result.
utils::ref<sip_route> make_sip_route(route_settings settings)
{
    return utils::ref<sip_route>(new (std::nothrow) sip_route(std::move(settings)));
}

cc::abstract_call_leg_ref sip_route::make_call(const cc::call_info& info, cc::call_leg_sink_ref sink)
{
    // Keeps the route alive to the end of the call, even if a callee drops the last other
    // reference.
    const utils::ref<sip_route> hold(this);
    const std::string number = forwarded_number(settings_.numbers, info.called_address);
    const std::string request_uri =
        outgoing_request_uri(number, settings_.session_target, settings_.session_target_port);
    const sip::uri target(sip::text_ref::of(request_uri));
    // A URI that did not parse ends the attempt before any media session is made; the caller gets
    // a null leg.
    if (target.whole.null)
        return nullptr;
    media_control::rtp_session_ref media = make_outgoing_media_session(target, settings_.media);
    if (!media)
        return nullptr;

    // Both identifiers are fresh for each call, so two calls to the same number remain separate
    // dialogs.
    const std::string call_id = sip::new_identifier();
    const std::string from_tag = sip::new_identifier();
    // Blocking the caller ID empties the display name here; the address is handled by
    // outgoing_from_uri, which gets the same flag.
    const std::string caller_name = settings_.block_caller_id ? std::string() : info.calling_display_name;
    const std::string from_uri = outgoing_from_uri(settings_.block_caller_id, caller_rules_.get(),
                                                   settings_.caller_id_replacement, info.calling_address);
    const std::string to_uri = outgoing_to_uri(number, settings_.address_context, settings_.session_target);
    const sip::part_ref headers =
        sip::dialog_request_headers(from_uri, caller_name, from_tag, to_uri, info.called_display_name, call_id);
    cc::abstract_call_leg_ref leg = sip_call_leg::make_outgoing(
        utils::ref<abstract_refcounted>(static_cast<cc::dial_peer*>(this)), media, sink, request_uri, request_uri,
        headers, nullptr, settings_.account_name, settings_.account_hash);
    if (!leg)
        return nullptr;
    start_outgoing_invite(static_cast<sip_call_leg&>(*leg));
    sink->media(media);
    return leg;
}

void sip_route::accept_invite(sip::abstract_server_transaction_ref transaction)
{
    const utils::ref<sip_route> hold(this);
    const sip::message_ref request = transaction->request();
    const bool from_target = is_trunk_source(target_addresses_, request->source);
    if (needs_digest(from_target, settings_.authenticate_incoming)) {
        // The returned transaction replaces the original, and later responses go through it. An
        // empty one ends the handling here, before any media or leg exists.
        transaction = sip::authenticate_account(transaction, settings_.account_name, settings_.account_realm,
                                                settings_.account_hash);
        if (!transaction)
            return;
    }
    media_control::rtp_session_ref media =
        media_control::make_rtp_session(settings_.media, sip::local_address_for(request->source));
    if (!media) {
        transaction->send_response(500, "", nullptr, nullptr, nullptr);
        return;
    }
    const cc::abstract_call_leg_ref leg = sip_call_leg::make_incoming(
        transaction, utils::ref<abstract_refcounted>(static_cast<invite_target*>(this)), media);
    auto& incoming = static_cast<sip_call_leg&>(*leg);
    // An INVITE without a body skips this step and goes on without a remote description.
    if (request->body.end != request->body.begin && !incoming.take_remote_sdp(*request)) {
        transaction->send_response(500, "", nullptr, nullptr, nullptr);
        incoming.drop();
        return;
    }
    (void)transaction->set_user(utils::ref<sip::server_transaction_user>(&incoming));
    // The called number is the To user as received; only the caller's number passes through
    // inbound_number.
    const sip::uri to(request->to.uri);
    const sip::uri from(request->from.uri);
    const cc::call_info info{to.user.str(), request->to.display_name.str(),
                             inbound_number(settings_.numbers, from.user.str()), request->from.display_name.str()};
    // Call control learns of the leg before the leg starts accepting the INVITE.
    cc::report_incoming_call(info, leg);
    incoming.accept_incoming_invite();
}

void sip_route::withdraw()
{
    // The table entry may hold the last reference, so this one keeps the route alive until the
    // removal returns.
    const utils::ref<sip_route> hold(this);
    outbound_route_table::remove(settings_.numbers.pattern.to_string(), settings_.priority, this);
}

} // namespace sip_endpoint
