#include "Components/MediaServer/Provider/EventDispatch.h"

#include "Components/MediaServer/Provider/CallChannels.h"
#include "Components/MediaServer/Provider/Requests.h"

#include <cstring>
#include <new>

namespace VoxcoreBridge {

EventDispatch::EventDispatch(utils::ref<ClauseQueue> queue, CallChannelHook* hook)
    : queue_(std::move(queue)), hook_(hook), registry_(100)
{
}

void EventDispatch::OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body)
{
    utils::ref<Clause> clause;
    try {
        clause = utils::make_counted<EventClause>(utils::ref<EventDispatch>(this), header, body);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (clause)
        queue_->post(std::move(clause));
}

void EventDispatch::OnServiceGone()
{
    const ClauseQueue* queue = queue_.get();
    (void)queue_->call([queue] { CallChannelRegistry::Instance().EndCallsAsFailed(queue); });
}

void EventDispatch::Dispatch(const CommandPipeHeader& header, const std::uint8_t* body)
{
    if (header.tag.type == kTagSipController) {
        if (hook_)
            hook_->OnSipControllerEvent(header, body);
        return;
    }
    if (auto it = registry_.find(header.tag); it != registry_.end())
        it->second->OnCommandEvent(header, body);
}

bool EventDispatch::RegisterEventTarget(const Tag& tag, CommandEventTarget* target)
{
    return registry_.emplace(tag, target).second;
}

void EventDispatch::UnregisterEventTarget(const Tag& tag)
{
    registry_.erase(tag);
}

EventClause::EventClause(utils::ref<EventDispatch> owner, const CommandPipeHeader& header, const std::uint8_t* body)
    : owner_(std::move(owner)), message_(sizeof header + header.size)
{
    std::memcpy(message_.data(), &header, sizeof header);
    if (header.size != 0)
        std::memcpy(message_.data() + sizeof header, body, header.size);
}

void EventClause::run()
{
    CommandPipeHeader header;
    std::memcpy(&header, message_.data(), sizeof header);
    owner_->Dispatch(header, message_.data() + sizeof header);
}

} // namespace VoxcoreBridge
