/*
 * Runs repeating clauses in two steps: a timer callback queues a small job, and the job looks the
 * clause up by cookie and runs it under the state's lock. Timer callbacks and jobs hold the state
 * weakly, so they may outlive the queue and then do nothing. Removal takes the same lock, which is
 * what makes it wait for a running clause.
 */
#include "Components/Acd/Outbound/Announcer/PeriodicQueue.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/SerialTaskQueue.h"

#include <utility>
#include <vector>

namespace KELvo::Announcer {

struct CPeriodicQueue::State {
    struct Clause {
        std::function<void()> run;
        Platform::Sync::TimerQueue::TimerId timer = 0;
    };
    std::mutex lock;
    std::map<std::uint32_t, Clause> clauses;
    std::uint32_t lastCookie = 0;
};

namespace {

// One due run of a clause on a pool thread: it runs only if the clause is still there.
class CClauseRun final : public CTask {
public:
    CClauseRun(std::weak_ptr<CPeriodicQueue::State> state, std::uint32_t cookie)
        : state_(std::move(state)), cookie_(cookie)
    {
    }
    void Run() override
    {
        // Declared before the guard, so the mutex outlives its own unlocking even if the queue
        // goes meanwhile.
        const auto state = state_.lock();
        if (!state) return;
        std::lock_guard g(state->lock);
        const auto found = state->clauses.find(cookie_);
        if (found == state->clauses.end()) return;
        try {
            found->second.run();
        } catch (...) {
            // A clause's failure ends that run only.
        }
    }

private:
    std::weak_ptr<CPeriodicQueue::State> state_;
    std::uint32_t cookie_;
};

} // namespace

CPeriodicQueue::CPeriodicQueue()
    : state_(std::make_shared<State>()), timers_(std::make_unique<Platform::Sync::TimerQueue>(ModuleClock()))
{
}

CPeriodicQueue::~CPeriodicQueue()
{
    {
        std::lock_guard g(state_->lock);
        state_->clauses.clear();
    }
    timers_.reset();
}

bool CPeriodicQueue::PushClause(std::uint32_t dueMs, std::uint32_t periodMs, std::function<void()> clause,
                                std::uint32_t* cookie)
{
    std::lock_guard g(state_->lock);
    std::uint32_t id = state_->lastCookie;
    // After 4294967295 the counter wraps to 0, which is skipped, as is a cookie still in use.
    do
        ++id;
    while (id == 0 || state_->clauses.count(id));
    std::weak_ptr<State> weak = state_;
    Platform::Sync::TimerQueue::TimerId timer = 0;
    // The lock is held from here until the clause is stored, so a job due at once waits and then
    // finds it.
    const Platform::HRESULT hr = timers_->CreateTimer(
        [weak, id] {
            try {
                QueueJob(new CClauseRun(weak, id));
            } catch (...) {
                // The pool refused this run; the next period tries again.
            }
        },
        dueMs, periodMs, timer);
    if (Platform::FAILED(hr)) return false;
    state_->lastCookie = id;
    state_->clauses[id] = State::Clause{std::move(clause), timer};
    if (cookie) *cookie = id;
    return true;
}

void CPeriodicQueue::RemoveClause(std::uint32_t cookie)
{
    if (cookie == 0) return;
    Platform::Sync::TimerQueue::TimerId timer = 0;
    {
        // Taken while a run is in progress only once it has finished.
        std::lock_guard g(state_->lock);
        const auto found = state_->clauses.find(cookie);
        if (found == state_->clauses.end()) return;
        timer = found->second.timer;
        state_->clauses.erase(found);
    }
    // The clause is already gone, so a job queued earlier finds nothing and returns.
    timers_->DeleteTimer(timer, true);
}

} // namespace KELvo::Announcer
