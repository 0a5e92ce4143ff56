#pragma once
// The number translations a SIP route carries between the two sides of a trunk: what an
// outgoing call sends as the dialled number, which key an incoming number is looked up by,
// what an incoming number becomes for call control, and the caller identity an outgoing call
// shows.
//
// Lengths and cuts count pattern positions, not characters of the pattern text: a range is
// one position and a final "$" none (it stays with the tail). Counting characters would make
// "9xxx$" with three forwarded digits send two digits, and would cut ranges in two.
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/sipstack/rewrite.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sip_endpoint {

struct route_numbers {
    msc::dpattern_alternative pattern;
    std::string prefix;
    std::uint32_t forward_digits = 0;
    bool forward_extra = false;
    // The positions that are not forwarded, as digits ("x" gives 0): put back in front of an
    // incoming number in place of the prefix.
    std::string head_digits;
    // The prefix followed by the text of the forwarded positions: the user part an incoming
    // call from the trunk is routed by.
    std::string inbound_key;
};

// The derived head digits and inbound key of the route's pattern alternative.
route_numbers make_route_numbers(const msc::dpattern_alternative& pattern, std::string prefix,
                                 std::uint32_t forward_digits, bool forward_extra);

// The number an outgoing call sends for the dialled destination: the prefix, then the
// destination from the first forwarded position to the pattern's end (to the destination's
// end with forward_extra). A destination shorter than the head forwards the prefix alone.
std::string forwarded_number(const route_numbers& numbers, std::string_view dialled);

// What an incoming number becomes: the head digits, then the number past as many characters
// as the prefix has (not compared with it); a number no longer than the prefix gives the
// head digits alone.
std::string inbound_number(const route_numbers& numbers, std::string_view number);

// The From URI of an outgoing call. Caller identity shown: the local URI of the caller
// number. Blocked with a rule table: the local URI of the caller number rewritten by it.
// Blocked without one: the replacement text taken whole when it is a SIP or SIPS URI, else
// the user part of the local URI (an empty From URI would be refused by every peer).
std::string outgoing_from_uri(bool block_caller_id, const sip::number_rewrite_table* rewrite,
                              std::string_view replacement, std::string_view caller_number);

// The Request-URI of an outgoing call: "sip:" [number "@"] target [":" port]; port 0 writes
// none.
std::string outgoing_request_uri(std::string_view number, std::string_view session_target,
                                 std::uint32_t session_target_port);
// The To URI of an outgoing call: "sip:" [number "@"] address context. A route made without
// an address context (the console's default) takes the session target's host instead, as the
// Request-URI has it: "sip:8123@" has no host, so the far end's answers, which echo the To
// header, would not parse and the INVITE would be sent again until it timed out.
std::string outgoing_to_uri(std::string_view number, std::string_view address_context,
                            std::string_view session_target);

} // namespace sip_endpoint
