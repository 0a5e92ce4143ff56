/*
 * Wraps a media-processor card node for one timeslot and passes the audio that the node writes on
 * to the port's writer, until the port detaches it.
 */
#include "Components/MediaServer/digium/media_resource.h"

namespace Media {

ResourceBase::ResourceBase() : card_(new CMPCard) {}

void ResourceBase::shut_down() { card_->Shutdown(); }
CMediaSource* ResourceBase::output() { return card_->source(); }
CMediaSink* ResourceBase::input() { return card_->sink(); }
CNode* ResourceBase::node() { return card_.get(); }

} // namespace Media

namespace Digium {

MediaResource::MediaResource(unsigned timeslot, Writer writer) : timeslot_(timeslot), writer_(std::move(writer))
{
    card_->setBoardChannel(this);
}

MediaResource::~MediaResource() { card_->setBoardChannel(nullptr); }

void MediaResource::detach()
{
    // The writer also runs under this lock, so once detach() returns no write is under way and
    // none can reach the port.
    std::lock_guard<std::mutex> g(lock_);
    writer_ = {};
}

void MediaResource::boardChannelWrite(const std::uint8_t* data, std::uint32_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    if (writer_)
        writer_(timeslot_, data, length);
}

} // namespace Digium
