// A dial peer of an E1 port: one alternative of an E1 dial-peer record. Outgoing, the dial
// plan routes the numbers its pattern matches to it and it converts them to the port's
// numbering; incoming, it claims the port's calls whose calling number its inbound pattern
// matches and converts that number back.
#pragma once
#include "Components/MediaServer/isdn/isdn_port.h"
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/sipstack/rewrite.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Isdn {

struct DialPeerSettings {
    std::string prefix;
    std::int32_t forward_digits = 0;
    bool forward_extra = true;
    // Empty, or without a valid rule: the caller's number and name go out unchanged.
    std::string caller_id_replacement;
    std::int32_t priority = 0;
    bool inbound = true;
    bool outbound = true;
};

class DialPeer final : public utils::refcounted_impl<cc::dial_peer> {
public:
    DialPeer(msc::dpattern_alternative pattern, const DialPeerSettings& settings, utils::ref<Port> port);

    // The outgoing conversion, then the port's make_call.
    cc::abstract_call_leg_ref make_call(const cc::call_info& info, cc::call_leg_sink_ref sink) override;

    // Inbound: on the port's list; outbound: in the dial plan's route table under the text of
    // the pattern and the priority.
    void register_peer();
    void unregister_peer();

    // The called number sent on the line for a dialled destination.
    std::string outgoing_called(const std::string& destination) const;
    // The number that call control sees as the caller of an incoming call.
    std::string incoming_calling(const std::string& calling) const;

    const msc::dpattern_alternative& pattern() const { return pattern_; }
    const msc::dpattern_alternative& inbound_pattern() const { return inbound_pattern_; }
    std::int32_t priority() const { return priority_; }
    bool inbound() const { return inbound_; }
    bool outbound() const { return outbound_; }
    const utils::ref<Port>& port() const { return port_; }

private:
    // k: how many of the pattern's positions the line carries.
    std::size_t forwarded() const;

    msc::dpattern_alternative pattern_;
    msc::dpattern_alternative inbound_pattern_;
    std::int32_t priority_;
    bool inbound_;
    bool outbound_;
    std::string prefix_;
    std::int32_t forward_digits_;
    bool forward_extra_;
    std::unique_ptr<sip::number_rewrite_table> caller_id_rewrite_;
    utils::ref<Port> port_;
};

} // namespace Isdn
