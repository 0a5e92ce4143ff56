#include "Platform/Sync/TimerQueue.h"
#include "Platform/Sync/ObjectStore.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace Platform::Sync {

// Shared by the queue and its thread, so that a queue deleted from one of its own
// callbacks can let the thread finish on its own.
struct TimerQueue::State {
    explicit State(Clock& c) : clock(c) {}

    struct Timer {
        std::shared_ptr<Callback> callback;
        Clock::TimePoint due{};
        Clock::Duration period{};
        bool armed = false;
    };

    Clock& clock;
    std::mutex lock;                // guards everything below; never held while a callback runs
    std::condition_variable wake;   // the thread: schedule changed, stop, or time moved
    std::condition_variable settled; // waiters for a callback's end or for idleness
    std::map<TimerId, Timer> timers;
    std::set<std::pair<Clock::TimePoint, TimerId>> schedule; // armed timers by due time
    TimerId nextId = 1;
    TimerId running = 0;
    bool waiting = false; // the thread sleeps with nothing due
    bool stop = false;
    std::thread::id thread;

    void Arm(TimerId id, Timer& t, Clock::TimePoint due)
    {
        Disarm(id, t);
        t.due = due;
        t.armed = true;
        schedule.emplace(due, id);
    }

    void Disarm(TimerId id, Timer& t)
    {
        if (t.armed)
            schedule.erase({t.due, id});
        t.armed = false;
    }

    bool NothingDue() const { return schedule.empty() || schedule.begin()->first > clock.now(); }

    void Run()
    {
        std::unique_lock<std::mutex> g(lock);
        while (!stop) {
            if (NothingDue()) {
                waiting = true;
                settled.notify_all();
                const Clock::TimePoint until = schedule.empty() ? Clock::TimePoint::max() : schedule.begin()->first;
                clock.waitUntil(g, wake, until);
                waiting = false;
                continue;
            }
            const TimerId id = schedule.begin()->second;
            Timer& t = timers.at(id);
            schedule.erase(schedule.begin());
            t.armed = false;
            if (t.period.count() > 0) {
                const Clock::TimePoint now = clock.now();
                Clock::TimePoint next = t.due + t.period;
                if (next <= now)
                    next = t.due + ((now - t.due) / t.period + 1) * t.period;
                Arm(id, t, next);
            }
            std::shared_ptr<Callback> callback = t.callback;
            running = id;
            g.unlock();
            try {
                (*callback)();
            } catch (...) {
                // A callback's failure is its own; the other timers go on.
            }
            callback.reset();
            g.lock();
            running = 0;
            settled.notify_all();
        }
    }
};

TimerQueue::TimerQueue(Clock& clock) : state_(std::make_shared<State>(clock))
{
    clock.attach(state_->lock, state_->wake);
    std::shared_ptr<State> state = state_;
    std::unique_lock<std::mutex> g(state_->lock);
    thread_ = std::thread([state] { state->Run(); });
    state_->thread = thread_.get_id();
}

TimerQueue& TimerQueue::Default()
{
    // Never destroyed: timers of static objects may still be deleted during exit.
    static TimerQueue* queue = new TimerQueue();
    return *queue;
}

TimerQueue::~TimerQueue()
{
    bool own;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->stop = true;
        state_->timers.clear();
        state_->schedule.clear();
        own = std::this_thread::get_id() == state_->thread;
    }
    state_->wake.notify_all();
    if (own)
        thread_.detach(); // it ends, touching nothing but its state, when this callback returns
    else
        thread_.join();
    // The clock may be gone soon after the queue; the thread no longer waits on it.
    state_->clock.detach(state_->lock, state_->wake);
}

HRESULT TimerQueue::CreateTimer(Callback callback, DWORD dueMs, DWORD periodMs, TimerId& timer)
{
    if (!callback)
        return detail::Fail(ERROR_INVALID_PARAMETER, "a timer needs a callback");
    {
        std::lock_guard<std::mutex> g(state_->lock);
        if (state_->stop)
            return detail::Fail(ERROR_INVALID_HANDLE, "the timer queue is being deleted");
        const TimerId id = state_->nextId++;
        State::Timer& t = state_->timers[id];
        t.callback = std::make_shared<Callback>(std::move(callback));
        t.period = std::chrono::milliseconds(periodMs);
        state_->Arm(id, t, state_->clock.now() + std::chrono::milliseconds(dueMs));
        timer = id;
    }
    state_->wake.notify_all();
    return S_OK;
}

HRESULT TimerQueue::ChangeTimer(TimerId timer, DWORD dueMs, DWORD periodMs)
{
    {
        std::lock_guard<std::mutex> g(state_->lock);
        auto it = state_->timers.find(timer);
        if (it == state_->timers.end())
            return detail::Fail(ERROR_INVALID_PARAMETER, "no timer " + std::to_string(timer) + " in this queue");
        it->second.period = std::chrono::milliseconds(periodMs);
        state_->Arm(timer, it->second, state_->clock.now() + std::chrono::milliseconds(dueMs));
    }
    state_->wake.notify_all();
    return S_OK;
}

HRESULT TimerQueue::DeleteTimer(TimerId timer, bool waitForCallback)
{
    std::unique_lock<std::mutex> g(state_->lock);
    auto it = state_->timers.find(timer);
    if (it == state_->timers.end())
        return detail::Fail(ERROR_INVALID_PARAMETER, "no timer " + std::to_string(timer) + " in this queue");
    state_->Disarm(timer, it->second);
    state_->timers.erase(it);
    if (state_->running != timer || std::this_thread::get_id() == state_->thread)
        return S_OK; // idle, or deleted by its own callback, which goes on to its end
    if (!waitForCallback)
        return detail::Fail(ERROR_IO_PENDING, "the timer's callback is still running");
    state_->settled.wait(g, [&] { return state_->running != timer; });
    return S_OK;
}

bool TimerQueue::WaitIdle(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> g(state_->lock);
    return state_->settled.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        return state_->stop || (state_->waiting && state_->running == 0 && state_->NothingDue());
    });
}

} // namespace Platform::Sync
