// The media resources of the E1 layers: one media-processor card node per voice timeslot,
// wrapped as a media resource that call control connects. The card node writes the audio for
// the line through the resource's board channel into the port's transmit block.
#pragma once
#include "Components/MediaServer/MediaProcessor/Card.h"
#include "Components/MediaServer/callcontrol/media_control.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace Media {

class ResourceBase : public media_control::media_resource {
public:
    ResourceBase();
    void shut_down() override;
    CMediaSource* output() override;
    CMediaSink* input() override;
    CNode* node() override;
    CMPCard& card() { return *card_; }

protected:
    CRefPtr<CMPCard> card_;
};

} // namespace Media

namespace Digium {

// One voice timeslot of a port. The writer copies at most 240 octets into the timeslot's place
// of the port's next transmit block and answers how many it copied.
class MediaResource final : public Media::ResourceBase, private MPBoardChannel {
public:
    using Writer = std::function<std::uint32_t(unsigned timeslot, const std::uint8_t*, std::uint32_t)>;
    MediaResource(unsigned timeslot, Writer writer);
    ~MediaResource() override;
    unsigned timeslot() const { return timeslot_; }
    // The port has stopped: what the node writes from now on goes nowhere.
    void detach();

private:
    // On the media processor's worker.
    void boardChannelWrite(const std::uint8_t* data, std::uint32_t length) override;

    unsigned timeslot_;
    std::mutex lock_;
    Writer writer_;
};

} // namespace Digium
