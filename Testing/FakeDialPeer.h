// A stand-in for a dial peer of the outbound route table (the E1 side's, or a route's in
// tests of the table): it records every call it is asked to place with the sink it was
// given, and returns the leg the test set, none by default. FakeCallLeg is such a leg: it
// keeps the sink it is given, for the test to report through, and counts its disconnects.
//
//   auto peer = utils::make_counted<Testing::FakeDialPeer>("e1");
//   sip_endpoint::outbound_route_table::add("9xxx", 0, peer);
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"

#include <string>
#include <utility>
#include <vector>

namespace Testing {

class FakeCallLeg final : public cc::abstract_call_leg {
public:
    void alert(std::uint32_t) override {}
    void connect() override {}
    void disconnect(std::uint32_t) override { ++disconnects; }
    void set_sink(cc::call_leg_sink_ref given) override { sink = std::move(given); }

    cc::call_leg_sink_ref sink;
    int disconnects = 0;
};

class FakeDialPeer final : public utils::refcounted_impl<cc::dial_peer> {
public:
    explicit FakeDialPeer(std::string peer_name) : name(std::move(peer_name)) {}

    cc::abstract_call_leg_ref make_call(const cc::call_info& info, cc::call_leg_sink_ref sink) override
    {
        calls.push_back(info);
        if (leg)
            leg->set_sink(sink);
        sinks.push_back(std::move(sink));
        return leg;
    }

    std::string name;
    std::vector<cc::call_info> calls;
    std::vector<cc::call_leg_sink_ref> sinks;
    utils::ref<FakeCallLeg> leg;
};

} // namespace Testing
