// The media side of the media service for tests and benchmarks: the process's media
// processor and the RTP library started on one I/O port (as the service starts them), a
// range of RTP ports, legs (an RTP session with one audio stream and its bridge) made from
// an offer of their own or from the peer's description, and connections between node parts
// applied through the topology.
//
//   Testing::MediaHost host;
//   host.Start({address, 20000, 30000}, error);
//   auto a = host.Offer({RTP_PAYLOAD_PCMA}, 20);  a->Take(peerSdp);
//   auto b = host.Answer(offer, {RTP_PAYLOAD_PCMU}, 20);
//   host.Relay(*a, *b);   ... host.End(*a); host.Stop();
#pragma once
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/RtpBridge.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class MediaHost {
public:
    struct Options {
        in_addr address{};
        std::uint16_t firstPort = 20000;
        std::uint16_t lastPort = 30000;
    };

    class Leg {
    public:
        ~Leg();
        Leg(const Leg&) = delete;
        Leg& operator=(const Leg&) = delete;

        // The session's description.
        std::string Describe();
        // The peer's description: the stream fits it; the bridge re-reads the stream.
        bool Take(const std::string& sdp);
        std::uint16_t port() const;
        CRTPBridge& bridge() { return *bridge_; }

    private:
        friend class MediaHost;
        Leg() = default;
        MediaHost* host_ = nullptr;
        rtp_session_t session_ = nullptr;
        CRefPtr<CRTPBridge> bridge_;
        bool ended_ = false;
    };

    MediaHost();
    // Stops what still runs.
    ~MediaHost();
    MediaHost(const MediaHost&) = delete;
    MediaHost& operator=(const MediaHost&) = delete;

    // False with the reason when the processor, the library or the port range fails.
    bool Start(const Options& options, std::string& error);
    void Stop();

    // A leg offering the payload types at the packet time.
    std::unique_ptr<Leg> Offer(std::vector<std::uint32_t> types, std::uint32_t ptimeMs, bool te2dtmf = true);
    // A leg made from the peer's offer (null when it cannot be met).
    std::unique_ptr<Leg> Answer(const std::string& offer, bool te2dtmf = true);
    // Stops the leg's bridge, waits for it to go (RESOURCE_SHUTDOWN) and deletes its session.
    void End(Leg& leg);

    // Connects, or disconnects, the pairs in one command and waits for its answer.
    bool Connect(std::vector<MPConnectionPair> pairs);
    bool Disconnect(std::vector<MPConnectionPair> pairs);
    // Each leg's source into the other's sink.
    bool Relay(Leg& a, Leg& b);
    // The leg's source into its own sink.
    bool Echo(Leg& leg);

    // DTMF events reported by detectors: {code, digit}; and a hook for every event.
    std::function<void(const MPNotification&)> onEvent;

private:
    static void Notify(const MPNotification* n);
    bool Command(bool connect, std::vector<MPConnectionPair> pairs);
    bool WaitFor(void* cookie, std::uint32_t code);

    bool started_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<MPNotification> events_;
    std::vector<std::unique_ptr<std::vector<MPConnectionPair>>> commands_;
};

} // namespace Testing
