// Timed jobs that repeat: each clause is due after its first delay and then every period on
// the module's clock. The timer only hands the clause to the process thread pool; the work
// item runs it only while the clause is still registered, under the queue's lock, so that
// removing a clause waits for a run in progress and no run starts after it.
//
// Locks: the queue's lock guards the clause list and is held while a clause runs; a clause
// must not push or remove clauses of its own queue.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/TimerQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace KELvo::Announcer {

class CPeriodicQueue {
public:
    CPeriodicQueue();
    // Removes every clause (waiting for a run in progress), then deletes the timers.
    ~CPeriodicQueue();
    CPeriodicQueue(const CPeriodicQueue&) = delete;
    CPeriodicQueue& operator=(const CPeriodicQueue&) = delete;

    // Registers the clause and sets *cookie (never 0). False when the timer cannot be made;
    // nothing is registered then.
    bool PushClause(std::uint32_t dueMs, std::uint32_t periodMs, std::function<void()> clause, std::uint32_t* cookie);
    // Removes the clause, waiting for its run in progress; 0 and unknown cookies do nothing.
    void RemoveClause(std::uint32_t cookie);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Platform::Sync::TimerQueue> timers_;
};

} // namespace KELvo::Announcer
