// A stand-in for the media service's call control in tests of the call legs: it records
// every incoming call with its four texts and everything its sink was told, and alerts,
// connects or disconnects each new call as the test cues it.
//
//   Testing::FakeCallControl control;            // set as the call control while it lives
//   control.cue = Testing::FakeCallControl::Cue::Connect;
//   ... an INVITE arrives ...
//   EXPECT_EQ(control.Calls().at(0).events, (std::vector<std::string>{"media", "connected"}));
//
// Relayed, each new call is placed again to a given SIP address through an outgoing leg
// (start_outgoing_invite): the caller is rung and answered as the callee is, and whichever
// side ends the call ends the other.
//
//   control.RelayTo("sip:7000@127.0.0.1:5080");
//
// Or relayed through the endpoint's outbound routes (sip_make_call with the called number),
// and calls placed there as the media service's "Dial" does:
//
//   control.RelayThroughRoutes();
//   control.Place({"9123", "", "100", "Ivan"});
//
// Used on the media service's clause-queue fiber, as call control is.
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/sipendpoint/call_leg.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/clause_queue.h"

#include <string>
#include <utility>
#include <vector>

namespace Testing {

class FakeCallControl final : public cc::call_controller {
public:
    // What to do with each new call as soon as it is reported.
    // ConnectThenHangUp answers and then, in a clause of its own, ends the call.
    enum class Cue { Nothing, Alert, Connect, AlertThenConnect, Disconnect, ConnectThenHangUp };

    // What one call's sink was told, in order: "released", "connected", "alerting", "media"
    // (or "no media").
    class Sink final : public utils::refcounted_impl<cc::call_leg_sink> {
    public:
        void released(std::uint32_t why) override
        {
            events.push_back("released");
            cause = why;
            if (const cc::abstract_call_leg_ref other = std::exchange(partner, nullptr))
                other->disconnect(0);
        }
        void connected() override
        {
            events.push_back("connected");
            if (const cc::abstract_call_leg_ref other = follows ? partner : nullptr)
                other->connect();
        }
        void alerting() override
        {
            events.push_back("alerting");
            if (const cc::abstract_call_leg_ref other = follows ? partner : nullptr)
                other->alert(0);
        }
        void media(media_control::media_resource_ref resource) override
        {
            events.push_back(resource ? "media" : "no media");
            last_media = std::move(resource);
        }
        std::vector<std::string> events;
        std::uint32_t cause = cc::release_cause::normal; // what the release said
        media_control::media_resource_ref last_media;
        // The other leg of a relayed call: told of this one's end, and, on the callee's
        // side (follows), of its ringing and answer.
        cc::abstract_call_leg_ref partner;
        bool follows = false;
    };

    struct Call {
        cc::call_info info;
        cc::abstract_call_leg_ref leg;
        utils::ref<Sink> sink;
        cc::abstract_call_leg_ref relayed; // the outgoing leg of a relayed call
        utils::ref<Sink> relayed_sink;
    };

    FakeCallControl() { cc::set_call_controller(this); }
    ~FakeCallControl() { cc::set_call_controller(nullptr); }
    FakeCallControl(const FakeCallControl&) = delete;
    FakeCallControl& operator=(const FakeCallControl&) = delete;

    void new_incoming_call(const cc::call_info& info, cc::abstract_call_leg_ref leg,
                           utils::ref<refcounted_t>) override
    {
        Call& call = calls_.emplace_back(Call{info, leg, utils::make_counted<Sink>(), nullptr, nullptr});
        leg->set_sink(call.sink);
        if (!relay_target_.empty() || relay_by_routes_) {
            Relay(call);
            return;
        }
        // The real call control answers from a later request of its provider, once the
        // leg has finished accepting the call: the cue runs in a clause of its own (at once
        // when there is no queue to post to).
        const Cue now = cue;
        if (!utils::post_call([leg, now] { Apply(*leg, now); }))
            Apply(*leg, now);
    }

    static void Apply(cc::abstract_call_leg& leg, Cue what)
    {
        switch (what) {
        case Cue::Nothing:
            break;
        case Cue::Alert:
            leg.alert(0);
            break;
        case Cue::Connect:
            leg.connect();
            break;
        case Cue::AlertThenConnect:
            leg.alert(0);
            leg.connect();
            break;
        case Cue::Disconnect:
            leg.disconnect(0);
            break;
        case Cue::ConnectThenHangUp: {
            leg.connect();
            const cc::abstract_call_leg_ref later(&leg);
            if (!utils::post_call([later] { later->disconnect(0); }))
                leg.disconnect(0);
            break;
        }
        }
    }

    // Places every later call again to the target (empty: no relaying).
    void RelayTo(std::string target) { relay_target_ = std::move(target); }
    // Places every later call again through the outbound routes, to its called number.
    void RelayThroughRoutes() { relay_by_routes_ = true; }

    // Places a call through the outbound routes (sip_make_call), recorded as a call whose
    // leg is the outgoing one; false when no route took it.
    bool Place(const cc::call_info& info)
    {
        const utils::ref<Sink> sink = utils::make_counted<Sink>();
        const cc::abstract_call_leg_ref leg = sip_endpoint::sip_make_call(info, sink);
        if (!leg)
            return false;
        calls_.push_back(Call{info, leg, sink, nullptr, nullptr});
        return true;
    }

    std::vector<Call>& Calls() { return calls_; }
    const std::vector<std::string>& Events(std::size_t call) { return calls_.at(call).sink->events; }

    Cue cue = Cue::Nothing;

private:
    void Relay(Call& call)
    {
        if (relay_by_routes_) {
            call.relayed_sink = utils::make_counted<Sink>();
            call.relayed_sink->partner = call.leg;
            call.relayed_sink->follows = true;
            call.relayed = sip_endpoint::sip_make_call(call.info, call.relayed_sink);
            if (!call.relayed) {
                call.relayed_sink->partner = nullptr;
                call.leg->disconnect(0);
                return;
            }
            call.sink->partner = call.relayed;
            return;
        }
        media_control::media_options options;
        for (const std::int32_t codec : {1, 2, 3})
            options.set_codec_enabled(codec, true);
        const sip::uri target(sip::text_ref::of(relay_target_));
        media_control::rtp_session_ref media = sip_endpoint::make_outgoing_media_session(target, options);
        if (!media) {
            call.leg->disconnect(0);
            return;
        }
        const sip::part_ref headers = sip::dialog_request_headers(
            sip_endpoint::make_local_sip_uri(call.info.calling_address), call.info.calling_display_name,
            sip::new_identifier(), relay_target_, call.info.called_display_name, sip::new_identifier());
        call.relayed_sink = utils::make_counted<Sink>();
        call.relayed_sink->partner = call.leg;
        call.relayed_sink->follows = true;
        call.relayed = sip_endpoint::sip_call_leg::make_outgoing(nullptr, media, call.relayed_sink, relay_target_,
                                                                 relay_target_, headers, nullptr, "", "");
        call.sink->partner = call.relayed;
        sip_endpoint::start_outgoing_invite(static_cast<sip_endpoint::sip_call_leg&>(*call.relayed));
    }

    std::string relay_target_;
    bool relay_by_routes_ = false;
    std::vector<Call> calls_;
};

} // namespace Testing
