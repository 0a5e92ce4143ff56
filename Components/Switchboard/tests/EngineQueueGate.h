// Waiting for a line's serial queue: a task posted behind the work already queued opens a
// gate when the queue reaches it.
#pragma once
#include "Components/Common/Security/SerialTaskQueue.h"
#include "Testing/Wait.h"

#include <memory>

namespace Testing {

// A task that opens a gate when the queue reaches it.
class CGateTask final : public KELvo::CTask {
public:
    explicit CGateTask(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void Run() override { gate_->Open(); }

private:
    std::shared_ptr<Gate> gate_;
};

// True once everything queued before the call has run, and what that work queued in turn,
// `rounds` deep.
inline bool DrainQueue(KELvo::CSerialTaskQueue& queue, int rounds = 4)
{
    for (int round = 0; round < rounds; ++round) {
        auto gate = std::make_shared<Gate>();
        queue.Post(new CGateTask(gate));
        if (!gate->Wait()) return false;
    }
    return true;
}

} // namespace Testing
