/*
 * Gives each call a leg and connects it to the chosen graph, keeping both in sessions_ under the
 * call's pointer. An incoming offer is answered in one step; an outgoing one waits in offered_,
 * without a call, until Answered pairs it. Detected digits arrive through the host's single event
 * hook, so one peer uses a host at a time, and the host must outlive it.
 */
#include "Testing/MediaHost/MediaPeer.h"

namespace Testing {

MediaPeer::MediaPeer(MediaHost& host, Graph graph, std::string digits)
    : host_(host), graph_(graph), digits_(std::move(digits))
{
    host_.onEvent = [this](const MPNotification& n) {
        if ((n.code & 0xFF) == DTMF_START) {
            std::lock_guard<std::mutex> g(lock_);
            // The digit is the character in the top byte: 0x35 there adds '5'.
            heard_ += static_cast<char>(n.code >> 24);
        }
    };
}

MediaPeer::~MediaPeer()
{
    host_.onEvent = nullptr;
    for (auto& [call, s] : sessions_) {
        if (s.joined)
            host_.Disconnect(s.pairs);
        if (s.leg)
            host_.End(*s.leg);
    }
}

bool MediaPeer::Join(Session& s)
{
    CRTPBridge& bridge = s.leg->bridge();
    switch (graph_) {
    case Graph::Echo:
        s.pairs = {{bridge.source()->handle(), bridge.sink()->handle()}};
        break;
    case Graph::Detector: {
        CRefPtr<CMPToneDetector> detector(new CMPToneDetector);
        s.pairs = {{bridge.source()->handle(), detector->sink()->handle()}};
        // The session holds the node for as long as the call lasts.
        s.node = CRefPtr<CNode>(detector.get());
        break;
    }
    case Graph::Generator: {
        CRefPtr<CMPToneGenerator> generator(new CMPToneGenerator);
        s.pairs = {{generator->source()->handle(), bridge.sink()->handle()}};
        s.node = CRefPtr<CNode>(generator.get());
        break;
    }
    }
    if (!host_.Connect(s.pairs))
        return false;
    // Digits start after the connection is confirmed, so the leg's sink is there to receive them.
    if (graph_ == Graph::Generator && !digits_.empty())
        static_cast<CMPToneGenerator*>(s.node.get())->generateDigits(digits_.c_str());
    s.joined = true;
    std::lock_guard<std::mutex> g(lock_);
    ++joined_;
    return true;
}

std::string MediaPeer::Answer(const void* call, const std::string& offer)
{
    Session s;
    s.leg = host_.Answer(offer);
    // On failure the local session is dropped, and the leg's destructor ends it.
    if (!s.leg || !Join(s))
        return {};
    const std::string answer = s.leg->Describe();
    std::lock_guard<std::mutex> g(lock_);
    sessions_[call] = std::move(s);
    return answer;
}

std::string MediaPeer::Offer()
{
    auto leg = host_.Offer({RTP_PAYLOAD_PCMA, RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT}, 20);
    if (!leg)
        return {};
    const std::string offer = leg->Describe();
    offered_.push_back(std::move(leg));
    return offer;
}

void MediaPeer::Answered(const void* call, const std::string& answer)
{
    if (offered_.empty())
        return;
    Session s;
    // The oldest leg is taken whatever the call, so answers must come in the order of the offers.
    s.leg = std::move(offered_.front());
    offered_.erase(offered_.begin());
    if (!s.leg->Take(answer) || !Join(s))
        return;
    std::lock_guard<std::mutex> g(lock_);
    sessions_[call] = std::move(s);
}

void MediaPeer::Ended(const void* call)
{
    Session s;
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto it = sessions_.find(call);
        if (it == sessions_.end())
            return;
        // Moved out so that the waits below run without lock_, which the digit hook also takes on
        // the notifying thread.
        s = std::move(it->second);
        sessions_.erase(it);
    }
    if (s.joined)
        host_.Disconnect(s.pairs);
    if (s.leg)
        host_.End(*s.leg);
}

std::string MediaPeer::Digits()
{
    std::lock_guard<std::mutex> g(lock_);
    return heard_;
}

int MediaPeer::Sessions()
{
    std::lock_guard<std::mutex> g(lock_);
    return int(sessions_.size());
}

int MediaPeer::Joined()
{
    std::lock_guard<std::mutex> g(lock_);
    // Counts joins and does not fall when calls end, unlike Sessions.
    return joined_;
}

} // namespace Testing
