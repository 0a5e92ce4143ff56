// The media mode of the SIP test peer over a media host: each call gets a leg (made from the
// INVITE's offer, or offering PCMA, PCMU and telephone events when the peer calls), joined to
// the graph the test names, and loses it when the call ends.
//   Echo:      the leg's source into its own sink, through a codec;
//   Detector:  the leg's source into a tone detector, whose digits are kept;
//   Generator: a tone generator into the leg's sink, playing the digits given.
#pragma once
#include "Components/MediaServer/MediaProcessor/ToneDetector.h"
#include "Components/MediaServer/MediaProcessor/ToneGenerator.h"
#include "Testing/MediaHost/MediaHost.h"
#include "Testing/SipPeer/SipPeerMedia.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Testing {

class MediaPeer : public SipPeerMedia {
public:
    enum class Graph { Echo, Detector, Generator };

    MediaPeer(MediaHost& host, Graph graph, std::string digits = {});
    ~MediaPeer() override;

    std::string Answer(const void* call, const std::string& offer) override;
    std::string Offer() override;
    void Answered(const void* call, const std::string& answer) override;
    void Ended(const void* call) override;

    // The digits the detectors reported starting, in order.
    std::string Digits();
    int Sessions();
    // Calls that were joined to their graph.
    int Joined();

private:
    struct Session {
        std::unique_ptr<MediaHost::Leg> leg;
        CRefPtr<CNode> node;
        std::vector<MPConnectionPair> pairs;
        bool joined = false;
    };
    bool Join(Session& s);

    MediaHost& host_;
    Graph graph_;
    std::string digits_;
    std::mutex lock_;
    std::string heard_;
    int joined_ = 0;
    std::map<const void*, Session> sessions_;
    std::vector<std::unique_ptr<MediaHost::Leg>> offered_;
};

} // namespace Testing
