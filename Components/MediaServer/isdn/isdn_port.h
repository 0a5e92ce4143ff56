// The E1 port as call routing sees it, whatever card carries it: the dial peers that take its
// incoming calls, the outgoing calls it places, and the routing of each new incoming call to
// the best of its dial peers.
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"

#include <string>
#include <vector>

namespace Isdn {

class DialPeer;

class Port : public abstract_refcounted {
public:
    // Appends the peer unless the list holds it already.
    void add_dial_peer(utils::ref<DialPeer> peer);
    // Removes the peer when the list holds it.
    void remove_dial_peer(const DialPeer* peer);

    // Places a call on the port: its leg, or none when the port cannot take it (link down,
    // no free channel).
    virtual cc::abstract_call_leg_ref make_call(const std::string& called, const std::string& calling,
                                                const std::string& calling_name, cc::call_leg_sink_ref sink) = 0;

    // A new call of the port: its routing runs as a clause on the main clause queue. The leg
    // is disconnected when the clause cannot be queued.
    virtual void incoming(cc::abstract_call_leg_ref leg, const std::string& called, const std::string& calling,
                          const std::string& calling_name);

    // The peers in the order they were added; routing and registration run on the main
    // clause queue, so nothing else touches the list.
    const std::vector<utils::ref<DialPeer>>& dial_peers() const { return dial_peers_; }

    // The peer that an incoming call's calling number selects, or none: the best match of
    // the peers' inbound patterns, a later equal or better match winning only by a greater
    // priority.
    utils::ref<DialPeer> choose_peer(const std::string& calling) const;

protected:
    ~Port() override;

private:
    std::vector<utils::ref<DialPeer>> dial_peers_;
};

// Routes one incoming call of the port: the chosen peer's converted call goes to call
// control, and a call that no peer takes is disconnected.
void route_incoming(utils::ref<Port> port, cc::abstract_call_leg_ref leg, const std::string& called,
                    const std::string& calling, const std::string& calling_name);

} // namespace Isdn
