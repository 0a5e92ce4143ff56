// The test peer's request route: the process's own server location and transport, with
// every request that leaves through it counted by method ("sent INVITE", "sent ACK";
// retransmissions included). The stack sends its requests, the ACKs of 2xx responses and
// its BYEs through the route, so a test can wait for a request the peer sends on its own.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "Components/MediaServer/sipstack/request.h"

namespace Platform::Dns {
class Resolver;
}

namespace Testing {

class SipPeerCounts;

class SipPeerRoute final : public sip::request_route {
public:
    explicit SipPeerRoute(std::shared_ptr<SipPeerCounts> counts) : counts_(std::move(counts)) {}

    // Called on the worker pool's threads.
    bool locate(const sip::uri& target, std::vector<sip::server_address>& result) override;
    sip::sender_ref sender_for(const sip::transport_address& destination) override;

    // The resolver of later look-ups; null goes back to the process's own.
    void SetResolver(std::shared_ptr<Platform::Dns::Resolver> resolver);

private:
    std::shared_ptr<SipPeerCounts> counts_;
    std::mutex lock_;
    std::shared_ptr<Platform::Dns::Resolver> resolver_;
};

} // namespace Testing
