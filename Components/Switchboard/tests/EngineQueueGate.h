// Waiting for a line's serial queue: a task posted behind the work already queued opens a
// gate when the queue reaches it.
#pragma once
#include "Components/Crew/SerialTaskQueue.h"
#include "Testing/Wait.h"

#include <functional>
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

// A task that runs a function when the queue reaches it; one that waits for a gate holds
// the queue's later work back until the test opens it.
class CFunctionTask final : public KELvo::CTask {
public:
    explicit CFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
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
