// The SIP endpoint hosted for tests and the benchmark, on the media service's runtime
// (Testing::MediaRuntime): the stack with the endpoint's request router, the aliases and
// listeners read from the settings store under the state root, and the handler of anonymous
// calls when the dial plan allows them. Call control and the RTP sessions are whatever the
// caller sets (Testing::FakeCallControl, Testing::CannedRtpSessions).
//
//   Testing::SipEndpointHost host;
//   runtime.Call([&] { started = host.Start(); });
//   ... host.Port(sip::transport_udp) ...
//   runtime.Call([&] { host.Stop(); });
//
// Start and Stop run on the main clause queue.
#pragma once
#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Testing {

// Writes a listener record of 127.0.0.1 (port 0: the system's choice), an alias and the
// dial plan's switch into the configuration tree under the state root.
void WriteEndpointConfiguration(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& listeners,
                                const std::vector<std::string>& aliases, bool allowAnonymousCalls);

class SipEndpointHost {
public:
    SipEndpointHost() = default;
    ~SipEndpointHost() = default;
    SipEndpointHost(const SipEndpointHost&) = delete;
    SipEndpointHost& operator=(const SipEndpointHost&) = delete;

    // Starts the stack and reads the configuration; S_OK, or why not (a configuration
    // error, a listener that cannot be opened) with nothing left running.
    Platform::HRESULT Start();
    void Stop();

    // The port of the first listener of the kind (sip::transport_udp, sip::transport_tcp).
    std::uint16_t Port(std::uint32_t kind) const;

private:
    bool started_ = false;
    std::vector<sip::transport_address> bound_;
};

} // namespace Testing
