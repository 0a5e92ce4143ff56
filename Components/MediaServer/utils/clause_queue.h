#pragma once
// Clauses and clause queues of the media service.
//
// A clause is a counted unit of work, as a rule a bound call holding its arguments by value
// (counted references included, so what it will touch stays alive until it has run). A
// clause queue is served by exactly one fiber, which runs its clauses one at a time in the
// order they were posted; any thread or fiber may post. State that must not interleave is
// owned by one queue and handed to it by posting, never locked.
//
// The process has one main clause queue (configuration reloads, pipe requests, timer ticks,
// SIP and board work); other components own further queues of the same kind.
#include <atomic>
#include <memory>
#include <utility>

#include "Components/MediaServer/utils/refcounted.h"
#include "Platform/Base/Hresult.h"

namespace Platform::Fiber {
class Fiber;
class MessageQueue;
}

// A counted unit of work; run is called once, on the fiber of the queue it was posted to.
class Clause : public refcounted_t {
public:
    virtual void run() = 0;
};

namespace utils::detail {

// A bound call as the main queue's posting functions wrap it.
template <class F>
class clause final : public Clause {
public:
    explicit clause(F call) : call_(std::move(call)) {}
    void run() override { call_(); }

private:
    F call_;
};

} // namespace utils::detail

// A bound call as ClauseQueue::call wraps it for a given queue.
template <class F>
class ClauseOperation final : public Clause {
public:
    explicit ClauseOperation(F call) : call_(std::move(call)) {}
    void run() override { call_(); }

private:
    F call_;
};

class ClauseQueue : public refcounted_t {
public:
    ClauseQueue() noexcept;
    ~ClauseQueue() override;

    // Creates the queue's message queue and its serving fiber; 0, or the failure of the
    // runtime (the queue then stays stopped). A queue is started once.
    Platform::HRESULT start();

    // Queues the clause behind every clause posted before it. False when the queue is
    // stopped (or not started) or the runtime refused the message; the clause is then
    // dropped without running. The caller's reference is consumed either way.
    bool post(utils::ref<Clause> clause);

    // Wraps a bound call in a clause and posts it; false also when no memory could be had.
    template <class F>
    bool call(F bound)
    {
        return post(utils::make_counted<ClauseOperation<F>>(std::move(bound)));
    }

    // Refuses every later post and queues the clause that ends the serving fiber behind the
    // clauses already posted. With `wait` it returns only after they have all run, blocking
    // only the calling fiber when called on one (on the queue's own fiber, which cannot run
    // the stop clause before the current clause returns, it does not wait). A second stop
    // does nothing.
    void stop(bool wait);

    // True before start and from stop on.
    bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

private:
    friend class StopClause;

    // The serving fiber's loop: runs clauses until the stop clause has deleted the queue.
    static void serve(utils::ref<ClauseQueue> self);

    std::atomic<bool> stopped_{true};
    // Made by start and kept until the queue is destroyed, so a post racing with the stop
    // meets a deleted message queue (which refuses it), never a freed one.
    std::unique_ptr<Platform::Fiber::MessageQueue> messages_;
    // The serving fiber, so a stop made on it does not wait for itself.
    Platform::Fiber::Fiber* server_ = nullptr;
};

namespace utils {

// Creates and starts the main clause queue; the process does not go on without it.
void create_main_queue();
// Stops the main clause queue and waits until every clause posted before the stop has run.
void stop_main_queue();
// The main clause queue; null before create_main_queue.
ref<ClauseQueue> main_queue();

// ClauseQueue::post on the main clause queue (false when there is none).
bool post_clause(ref<Clause> clause);

// Wraps a bound call in a clause and posts it to the main clause queue.
template <class F>
bool post_call(F bound)
{
    return post_clause(make_counted<detail::clause<F>>(std::move(bound)));
}

} // namespace utils
