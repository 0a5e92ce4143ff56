/*
 * Converts numbers between a dial peer's pattern and its port's numbering, and brings the port's
 * incoming calls to a peer. Outgoing, make_call rewrites the caller and hands the converted called
 * number to the port. Incoming, Port::incoming posts route_incoming as a clause, which picks a
 * peer by the calling number, converts that number back and posts the report to call control. A
 * peer refers to its port and, once registered inbound, the port refers to the peer, so the two
 * hold each other until unregister_peer.
 */
#include "Components/MediaServer/isdn/dial_peer.h"

#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/utils/clause_queue.h"

#include <algorithm>

namespace Isdn {

// inbound_pattern_ is built in the body because it needs prefix_ and, through forwarded(),
// forward_digits_, which are set by then. Pattern 9xxx with prefix 55 and three forwarded digits
// gives 55xxx. The port may be null.
DialPeer::DialPeer(msc::dpattern_alternative pattern, const DialPeerSettings& settings, utils::ref<Port> port)
    : pattern_(std::move(pattern)),
      priority_(settings.priority),
      inbound_(settings.inbound),
      outbound_(settings.outbound),
      prefix_(settings.prefix),
      forward_digits_(settings.forward_digits),
      forward_extra_(settings.forward_extra),
      port_(std::move(port))
{
    // The line's numbers begin with the prefix and end with the forwarded part of the pattern.
    std::vector<msc::dpattern_symbol> inbound;
    for (char c : prefix_)
        inbound.push_back({c, c});
    const std::size_t n = pattern_.length();
    const std::size_t k = forwarded();
    inbound.insert(inbound.end(), pattern_.symbols().begin() + static_cast<std::ptrdiff_t>(n - k),
                   pattern_.symbols().begin() + static_cast<std::ptrdiff_t>(n));
    inbound_pattern_ = msc::dpattern_alternative(std::move(inbound));
    if (!settings.caller_id_replacement.empty()) {
        auto table = std::make_unique<sip::number_rewrite_table>();
        table->parse(settings.caller_id_replacement);
        if (!table->empty())
            caller_id_rewrite_ = std::move(table);
    }
}

// The cap at n keeps the unsigned n - k of the callers from wrapping: a setting of 10 on a
// four-position pattern gives 4. Zero or a negative setting gives 0.
std::size_t DialPeer::forwarded() const
{
    const std::size_t n = pattern_.length();
    return forward_digits_ <= 0 ? 0 : std::min(static_cast<std::size_t>(forward_digits_), n);
}

std::string DialPeer::outgoing_called(const std::string& destination) const
{
    const std::size_t n = pattern_.length();
    const std::size_t k = forwarded();
    const std::size_t from = n - k;
    std::string called = prefix_;
    // With pattern 9xxx, prefix 55 and k = 3, 9123 goes out as 55123; 912345 goes out as 5512345
    // with forward extra and as 55123 without. A destination that ends before the forwarded part
    // leaves the prefix alone.
    if (from < destination.size())
        // Without forward extra only the k matched positions go: the digits past the pattern
        // are the ones the setting drops.
        called.append(destination, from, forward_extra_ ? std::string::npos : k);
    return called;
}

// The leading n - k positions are not on the line, so they are rebuilt from the pattern: with
// 9xxx, prefix 55 and k = 3, 55123 becomes 9123. The prefix is cut by length without comparing it,
// so the number should already have matched the inbound pattern.
std::string DialPeer::incoming_calling(const std::string& calling) const
{
    const std::size_t n = pattern_.length();
    const std::size_t k = forwarded();
    std::string number;
    for (std::size_t i = 0; i < n - k; ++i) {
        const msc::dpattern_symbol& s = pattern_.symbols()[i];
        // An uncarried wildcard has no digit to restore and becomes 0; a range gives its lower
        // end.
        number.push_back(s.lo == 'x' ? '0' : s.lo);
    }
    if (prefix_.size() < calling.size())
        number.append(calling, prefix_.size());
    return number;
}

cc::abstract_call_leg_ref DialPeer::make_call(const cc::call_info& info, cc::call_leg_sink_ref sink)
{
    if (!port_)
        return {};
    std::string calling = info.calling_address;
    std::string calling_name = info.calling_display_name;
    if (caller_id_rewrite_) {
        calling = caller_id_rewrite_->rewrite(calling);
        // The name goes whenever a rewrite table exists, even if the rules leave the number as it
        // was.
        calling_name.clear();
    }
    return port_->make_call(outgoing_called(info.called_address), calling, calling_name, std::move(sink));
}

void DialPeer::register_peer()
{
    if (inbound_ && port_)
        port_->add_dial_peer(utils::ref<DialPeer>(this));
    if (outbound_)
        sip_endpoint::outbound_route_table::add(pattern_.to_string(), priority_, cc::dial_peer_ref(this));
}

void DialPeer::unregister_peer()
{
    // The entry is looked up by the same text and priority that register_peer used, so neither may
    // change in between.
    if (outbound_)
        sip_endpoint::outbound_route_table::remove(pattern_.to_string(), priority_, this);
    if (inbound_ && port_)
        port_->remove_dial_peer(this);
}

Port::~Port() = default;

void Port::add_dial_peer(utils::ref<DialPeer> peer)
{
    if (peer && std::find(dial_peers_.begin(), dial_peers_.end(), peer) == dial_peers_.end())
        dial_peers_.push_back(std::move(peer));
}

void Port::remove_dial_peer(const DialPeer* peer)
{
    auto it = std::find_if(dial_peers_.begin(), dial_peers_.end(), [peer](const auto& p) { return p.get() == peer; });
    if (it != dial_peers_.end())
        dial_peers_.erase(it);
}

utils::ref<DialPeer> Port::choose_peer(const std::string& calling) const
{
    msc::dpattern_match best;
    utils::ref<DialPeer> chosen;
    for (const auto& peer : dial_peers_) {
        const msc::dpattern_match result = peer->inbound_pattern().match(calling);
        if (!msc::is_better_match(result, best))
            continue;
        best = result;
        if (!chosen || peer->priority() > chosen->priority())
            chosen = peer;
    }
    // Null when no inbound pattern matched; route_incoming then disconnects the leg.
    return chosen;
}

void Port::incoming(cc::abstract_call_leg_ref leg, const std::string& called, const std::string& calling,
                    const std::string& calling_name)
{
    // The clause owns a reference to the port and copies of the leg and strings, so nothing in it
    // depends on the caller's arguments. If it cannot be posted, the leg is disconnected here,
    // since nobody else would take it up.
    utils::ref<Port> self(this);
    if (!utils::post_call([self, leg, called, calling, calling_name] {
            route_incoming(self, leg, called, calling, calling_name);
        }))
        leg->disconnect(0);
}

void route_incoming(utils::ref<Port> port, cc::abstract_call_leg_ref leg, const std::string& called,
                    const std::string& calling, const std::string& calling_name)
{
    utils::ref<DialPeer> peer = port->choose_peer(calling);
    if (!peer) {
        leg->disconnect(0);
        return;
    }
    cc::call_info info{called, "", peer->incoming_calling(calling), calling_name};
    // The call reaches call control from a clause of its own, after the routing clause.
    if (!utils::post_call([info, leg, peer] { cc::report_incoming_call(info, leg, nullptr); }))
        leg->disconnect(0);
}

} // namespace Isdn
