#pragma once
// A SIP route: one alternative of one route record, alive at run time. As a dial peer it
// places calls to the route's session target with the number and caller identity the record
// asks for; as an invite target it takes the calls its trunk sends, translated back for call
// control. An INVITE counts as the trunk's by its source address (see trunk_source.h).
//
// Used on the service's clause-queue fiber only.
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/sipendpoint/route_records.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/rewrite.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sip_endpoint {

class sip_route final : public cc::dial_peer, public invite_target, public refcounted_t {
public:
    explicit sip_route(route_settings settings);

    // Both faces share the one count.
    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }

    cc::abstract_call_leg_ref make_call(const cc::call_info& info, cc::call_leg_sink_ref sink) override;
    void accept_invite(sip::abstract_server_transaction_ref transaction) override;
    // Leaves the outbound route table.
    void withdraw() override;

    const route_settings& settings() const noexcept { return settings_; }
    // The session target's addresses (network byte order); a numeric target has its own from
    // the start, a name none until its look-up gives them.
    void set_target_addresses(std::vector<std::uint32_t> addresses) { target_addresses_ = std::move(addresses); }
    const std::vector<std::uint32_t>& target_addresses() const noexcept { return target_addresses_; }

    friend void intrusive_ptr_add_ref(sip_route* route) noexcept { route->refcounted_t::add_ref(); }
    friend void intrusive_ptr_release(sip_route* route) noexcept { route->refcounted_t::release(); }

private:
    route_settings settings_;
    std::unique_ptr<sip::number_rewrite_table> caller_rules_;
    std::vector<std::uint32_t> target_addresses_;
};

utils::ref<sip_route> make_sip_route(route_settings settings);

} // namespace sip_endpoint
