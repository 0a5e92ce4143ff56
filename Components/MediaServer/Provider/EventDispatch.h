#pragma once
// The service's events on their way to the resource objects. The command-pipe reader hands
// each event over (OnCommandEvent): it is copied into an EventClause and posted to the
// provider's clause queue, so the reader never waits for its processing. On the queue's
// fiber, one event at a time, the SIP controller's events go to the call-channel hook and
// every other event to the target registered for its tag; an event nobody registered for is
// dropped. Registration runs on that same fiber, so the registry needs no lock.
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Components/MediaServer/utils/clause_queue.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace VoxcoreBridge {

struct TagHash {
    std::size_t operator()(const Tag& t) const noexcept { return t.device ^ t.card ^ t.type ^ t.resource; }
};

// Receives the SIP controller's events (tag type 25), whatever the registry holds.
class CallChannelHook {
public:
    virtual void OnSipControllerEvent(const CommandPipeHeader& header, const std::uint8_t* body) = 0;

protected:
    ~CallChannelHook() = default;
};

class EventDispatch : public refcounted_t, public CommandEventTarget {
public:
    EventDispatch(utils::ref<ClauseQueue> queue, CallChannelHook* hook);

    // On the reader's fiber: copies the event into a clause and posts it; dropped when the
    // queue is stopping.
    void OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body) override;
    // On the reader's fiber: the calls of the provider end, on the queue, as the service's
    // failure (dropped when the queue is stopping, as at the provider's own stop).
    void OnServiceGone() override;

    // On the clause queue's fiber.
    void Dispatch(const CommandPipeHeader& header, const std::uint8_t* body);
    // A tag already present keeps its earlier target (false then). The registry does not own
    // its targets: a target unregisters before it goes away.
    bool RegisterEventTarget(const Tag& tag, CommandEventTarget* target);
    void UnregisterEventTarget(const Tag& tag);

private:
    utils::ref<ClauseQueue> queue_;
    CallChannelHook* hook_;
    std::unordered_map<Tag, CommandEventTarget*, TagHash> registry_;
};

// One event, header and body in one buffer, with a counted reference to its dispatcher.
class EventClause final : public Clause {
public:
    EventClause(utils::ref<EventDispatch> owner, const CommandPipeHeader& header, const std::uint8_t* body);
    void run() override;

private:
    utils::ref<EventDispatch> owner_;
    std::vector<std::uint8_t> message_;
};

} // namespace VoxcoreBridge
