#pragma once
// The built-in call agent: with no resource provider, the service drives its CTI objects
// itself. Every incoming call is dialled out again through the dial plan, rung back and
// answered as the outgoing call rings and answers, bridged in both directions, and cleared
// when either side ends. The agent speaks the provider's messages, in memory: its requests go
// straight to the dispatcher and their replies come back through it as the event sink.
#include "Components/MediaServer/Voxcore/cti_attach.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Base/Hresult.h"

#include <map>
#include <vector>

namespace Platform::Fiber {
class Fiber;
}

namespace Prototype2 {

class CCall;

// The one request under way: the fiber that waits for its reply and where the reply goes.
class synchronous_exec {
public:
    void deliver_reply(const cmd_if::cti_msg& header, const std::uint8_t* body);

    Platform::Fiber::Fiber* fiber = nullptr;
    bool delivered = false;
    std::uint32_t capacity = 0;
    std::uint32_t result = 0;
    std::uint32_t size = 0;
    std::uint8_t* buffer = nullptr;
};

class CCallAgent final : public cmd_if::cti_sink {
public:
    explicit CCallAgent(cmd_if::telephony& with);
    ~CCallAgent();
    CCallAgent(const CCallAgent&) = delete;
    CCallAgent& operator=(const CCallAgent&) = delete;

    // Starts the agent's queue and attaches the CTI objects on it; waits until they are. From
    // a thread that is no fiber, with the runtime running. The queue's start result, or the
    // failure of the attach.
    Platform::HRESULT start();
    // Detaches the objects and stops the queue, waiting for it.
    void stop();

    void deliver(const cmd_if::cti_msg& header, const std::uint8_t* body) override;

    // A request, answered before it returns: the reply's body (up to `capacity` bytes) goes to
    // `reply`, its size to `size`. The reply's RetCode, or E_OUTOFMEMORY when the body does not
    // fit (`size` then tells what it needs). On the agent's queue.
    std::uint32_t execute(const CTI_TAG& tag, std::uint32_t opcode, void* reply, std::uint32_t capacity,
                          std::uint32_t& size, const void* body = nullptr, std::uint32_t body_size = 0,
                          std::uint32_t param = 0);

    // The map of calls: its tags (for tests and traces).
    std::size_t calls() const { return calls_.size(); }

private:
    friend class CCall;
    void handle_event(const cmd_if::cti_msg& header, const std::vector<std::uint8_t>& body);

    cmd_if::telephony& with_;
    utils::ref<ClauseQueue> queue_;
    synchronous_exec exec_;
    // Replies name their request by this id, never by an address.
    static constexpr std::uint32_t exec_id = 1;
    std::map<CTI_TAG, utils::ref<CCall>, cmd_if::tag_less> calls_;
    bool started_ = false;
};

} // namespace Prototype2
