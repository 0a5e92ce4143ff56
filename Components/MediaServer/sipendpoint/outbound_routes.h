#pragma once
// The outbound route table: every dial peer that can place a call (SIP routes, registered
// phones, outbound registrations, the E1 side's peers) with the destination patterns it
// serves, and the choice of the peers for a dialled number. One table per process, used on
// the SIP fiber only, so it takes no lock.
#include <cstdint>
#include <string_view>
#include <vector>

#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/msc/dpattern.h"

namespace sip_endpoint {

struct outbound_entry {
    msc::dpattern_alternative pattern;
    cc::dial_peer_ref peer;
    std::int32_t priority = 0;
};

// The peers chosen for a number, best first; a peer is listed once per matching entry.
using route_candidates = std::vector<cc::dial_peer_ref>;

namespace outbound_route_table {
// One entry per alternative of the pattern text, appended in the order of the text.
// dpattern::dp_parse_error for a text that is not a pattern, with nothing added.
void add(std::string_view pattern, std::int32_t priority, cc::dial_peer_ref peer);
// For each alternative, the first entry with the same symbols, peer and priority leaves; an
// alternative without one removes nothing.
void remove(std::string_view pattern, std::int32_t priority, const cc::dial_peer* peer);
// The entries that match the number best (the most exact positions, then the most
// consumed), by priority, greater first, equal priorities in table order; empty when
// nothing matches.
route_candidates select(std::string_view destination);
// Every entry of the peer goes to the end of the table, in its order: peers that serve a
// number equally well take turns.
void move_to_back(const cc::dial_peer* peer);
// Empties the table.
void clear();
const std::vector<outbound_entry>& entries();
} // namespace outbound_route_table

// Places a call for call control: the peers the dialled number selects are asked in turn.
// None selected: the sink is let go of and none is returned. One: its leg, as its make_call
// gives it (none included). Several: a hunting leg that asks them one after the other (from
// the next clause on) until one gives a leg that rings or answers; each peer asked goes to
// the back of the table.
cc::abstract_call_leg_ref sip_make_call(const cc::call_info& info, cc::call_leg_sink_ref sink);

} // namespace sip_endpoint
