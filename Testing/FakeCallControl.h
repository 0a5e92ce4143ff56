// A stand-in for the media service's call control in tests of the call legs: it records
// every incoming call with its four texts and everything its sink was told, and alerts,
// connects or disconnects each new call as the test cues it.
//
//   Testing::FakeCallControl control;            // set as the call control while it lives
//   control.cue = Testing::FakeCallControl::Cue::Connect;
//   ... an INVITE arrives ...
//   EXPECT_EQ(control.Calls().at(0).events, (std::vector<std::string>{"media", "connected"}));
//
// Used on the media service's clause-queue fiber, as call control is.
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/utils/clause_queue.h"

#include <string>
#include <vector>

namespace Testing {

class FakeCallControl final : public cc::call_controller {
public:
    // What to do with each new call as soon as it is reported.
    enum class Cue { Nothing, Alert, Connect, AlertThenConnect, Disconnect };

    // What one call's sink was told, in order: "released", "connected", "alerting", "media"
    // (or "no media").
    class Sink final : public utils::refcounted_impl<cc::call_leg_sink> {
    public:
        void released() override { events.push_back("released"); }
        void connected() override { events.push_back("connected"); }
        void alerting() override { events.push_back("alerting"); }
        void media(media_control::media_resource_ref resource) override
        {
            events.push_back(resource ? "media" : "no media");
            last_media = std::move(resource);
        }
        std::vector<std::string> events;
        media_control::media_resource_ref last_media;
    };

    struct Call {
        cc::call_info info;
        cc::abstract_call_leg_ref leg;
        utils::ref<Sink> sink;
    };

    FakeCallControl() { cc::set_call_controller(this); }
    ~FakeCallControl() { cc::set_call_controller(nullptr); }
    FakeCallControl(const FakeCallControl&) = delete;
    FakeCallControl& operator=(const FakeCallControl&) = delete;

    void new_incoming_call(const cc::call_info& info, cc::abstract_call_leg_ref leg,
                           utils::ref<refcounted_t>) override
    {
        Call& call = calls_.emplace_back(Call{info, leg, utils::make_counted<Sink>()});
        leg->set_sink(call.sink);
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
        }
    }

    std::vector<Call>& Calls() { return calls_; }
    const std::vector<std::string>& Events(std::size_t call) { return calls_.at(call).sink->events; }

    Cue cue = Cue::Nothing;

private:
    std::vector<Call> calls_;
};

} // namespace Testing
