// Where a new request from outside any dialog goes: REGISTER to the registrar, INVITE to the
// target that owns it; OPTIONS is answered 200 with what the endpoint takes (Allow), a BYE
// 481 (no dialog), another method of SIP's 405 with Allow, and a method unknown to SIP 501. An INVITE finds its target by the
// "rinstance" parameter of its Request-URI (calls a remote registrar sends back to one of
// the server's registrations), else by the inbound route map (the host and user of its From
// URI), else by the handler of anonymous calls when the dial plan allows them; else one from
// a local address is challenged as an unknown account (challenge_unknown_account), any other
// answered 404.
//
// The maps are process-wide and used only on the service's clause-queue fiber: no locks.
// The inbound route map is ordered by host_less, which follows the alias set: a reload
// empties it before it is filled again under the new aliases.
#pragma once
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/sipstack/uri.h"
#include "Components/MediaServer/utils/refcounted.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sip_endpoint {

// What can take a new INVITE: a SIP route, a registered phone, an outbound registration or
// the handler of anonymous calls.
class invite_target : public abstract_refcounted {
public:
    virtual void accept_invite(sip::abstract_server_transaction_ref transaction) = 0;
    // Told when the target leaves the inbound route map; what it does is its own affair.
    virtual void withdraw() = 0;
};
using invite_target_ref = utils::ref<invite_target>;

struct inbound_entry {
    msc::dpattern_alternative pattern;
    invite_target_ref target;
    std::int32_t priority = 0;
};
using inbound_entries = std::vector<inbound_entry>;

namespace inbound_route_map {
// One entry per alternative of the pattern text at the end of the host's list (the host's
// list made when missing). dpattern::dp_parse_error for a text that is not a pattern, with
// nothing added.
void add(std::string_view pattern, std::string_view host, std::int32_t priority, invite_target_ref target);
// For each alternative, the first entry of the host with the same symbols, target and
// priority leaves.
void remove(std::string_view pattern, std::string_view host, std::int32_t priority, const invite_target* target);
// Every entry's target is told withdraw (hosts in map order, entries in list order), then the
// map is emptied.
void clear();
// The entries of the host (an alias stands for every alias); null when there are none.
const inbound_entries* find(std::string_view host);
} // namespace inbound_route_map

// Removes the first entry with the alternative's symbols, the target and the priority; true
// when one went.
bool remove_inbound_entry(inbound_entries& entries, const msc::dpattern_alternative& alternative,
                          const invite_target* target, std::int32_t priority);

// The entries that match the user best (the most exact positions, then the most consumed),
// by priority, greater first, equal priorities in list order; with the consumed count of the
// best match. (0, none) when nothing matches.
struct inbound_selection {
    std::uint32_t consumed = 0;
    std::vector<invite_target_ref> targets;
};
inbound_selection select_inbound_routes(const inbound_entries& entries, std::string_view user);

// The first target the From URI's host and user select, or null.
invite_target_ref find_inbound_target(const sip::uri& from);

// The value of the first "rinstance=" of the Request-URI's parameter text, up to the next
// ";"; empty when there is none.
std::string rinstance_of(std::string_view parameters);

void register_rinstance_target(const std::string& rinstance, invite_target_ref target);
std::size_t unregister_rinstance_target(const std::string& rinstance);

// The handler of anonymous calls: every INVITE that finds no other target becomes a call
// offering G.711 A-law, mu-law and telephone events, whatever the routes' codecs; a session
// that cannot be made or an SDP it cannot take gets 500 and no call is reported.
invite_target_ref make_anonymous_call_target();

// The handler of anonymous calls, or null for none (an INVITE that finds no target is then
// challenged or answered 404, as route_invite says).
void set_anonymous_call_target(invite_target_ref target);

// Hands the INVITE to its target, or answers it.
void route_invite(sip::abstract_server_transaction_ref transaction);

// The endpoint's entry point for new requests, for sip::set_request_router.
sip::request_router& endpoint_request_router();

} // namespace sip_endpoint
