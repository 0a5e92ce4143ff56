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
// Start, Reload and Stop run on the main clause queue. The host opens the media service's
// event log for its time (unless it was open), where a load reports what it skipped.
//
// Hosted under the media service's name, the endpoint reads its configuration again on the
// service's reload control (158), as msc::SendVoxcoreReload and kelvo-sc send it:
//
//   Testing::SipEndpointService service(runtime, host);
//   ...change the records...
//   msc::SendVoxcoreReload();   // returns once the reload has run
#pragma once
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Base/Hresult.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Testing {

class MediaRuntime;

// Writes a listener record of 127.0.0.1 (port 0: the system's choice), an alias and the
// dial plan's switch into the configuration tree under the state root.
void WriteEndpointConfiguration(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& listeners,
                                const std::vector<std::string>& aliases, bool allowAnonymousCalls);

// Adds the route record under its label to the dial plan's "sip_routes".
void WriteSipRoute(const msc::sip_route& route);

class SipEndpointHost {
public:
    SipEndpointHost() = default;
    ~SipEndpointHost() = default;
    SipEndpointHost(const SipEndpointHost&) = delete;
    SipEndpointHost& operator=(const SipEndpointHost&) = delete;

    // Starts the stack and reads the configuration; S_OK, or why not (a configuration
    // error, a listener that cannot be opened) with nothing left running.
    Platform::HRESULT Start();
    // Reads the configuration again, as the service does on its reload control: what the
    // load throws goes to the event log ("Exception occured: ..."), and the listeners are
    // whatever it left running. Nothing when not started.
    void Reload();
    void Stop();

    // The port of the first listener of the kind (sip::transport_udp, sip::transport_tcp).
    std::uint16_t Port(std::uint32_t kind) const;
    // The host's listeners now.
    std::vector<sip::transport_address> Listeners() const { return bound_; }

private:
    // The listeners running now that were not running before the start.
    void TakeListeners();

    bool started_ = false;
    bool openedEventLog_ = false;
    std::set<sip::transport_address> foreign_;
    std::vector<sip::transport_address> bound_;
};

// The host under the media service's name, on a thread of its own, from construction to
// destruction: control 158 runs SipEndpointHost::Reload on the main clause queue and is
// answered once it has run. Construct it once the runtime and the host have started.
class SipEndpointService {
public:
    SipEndpointService(MediaRuntime& runtime, SipEndpointHost& host);
    ~SipEndpointService();
    SipEndpointService(const SipEndpointService&) = delete;
    SipEndpointService& operator=(const SipEndpointService&) = delete;

    // False when the name could not be hosted.
    bool Running() const;

private:
    enum class State { Starting, Running, Failed };
    void Host();

    MediaRuntime& runtime_;
    SipEndpointHost& host_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    bool stopRequested_ = false;
    std::thread thread_;
};

} // namespace Testing
