/*
 * Runs one piece of work after a delay unless it is cancelled or replaced first. Arm stores the
 * work under a fresh arming number, and the queue's callback brings that number to Expire, which
 * runs the work only while the number still matches.
 */
#include "Components/Switchboard/Engine/OneShotTimer.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

COneShotTimer::~COneShotTimer() { Cancel(); }

void COneShotTimer::Bind(Platform::Sync::TimerQueue* queue)
{
    std::lock_guard<std::recursive_mutex> g(state_->lock);
    state_->queue = queue;
}

void COneShotTimer::Arm(std::uint32_t dueMs, std::unique_ptr<CTask> work)
{
    Cancel();
    State& s = *state_;
    // Held across CreateTimer, so a callback that fires at once waits in Expire until the timer id
    // is stored.
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.work = std::move(work);
    const std::uint64_t arming = ++s.arming;
    HRESULT hr = HresultFromWin32(Platform::ERROR_INVALID_HANDLE);
    Platform::Sync::TimerQueue::TimerId id = 0;
    if (s.queue) {
        // A weak reference: a callback still queued does not keep the state alive.
        std::weak_ptr<State> weak = state_;
        hr = s.queue->CreateTimer(
            [weak, arming] {
                if (auto state = weak.lock()) Expire(state, arming);
            },
            dueMs, 0, id);
    }
    if (Platform::FAILED(hr)) {
        s.work.reset();
        ThrowComError(hr);
    }
    s.timer = id;
}

void COneShotTimer::Cancel() { Cancel(*state_); }

void COneShotTimer::Cancel(State& s)
{
    Platform::Sync::TimerQueue* queue = nullptr;
    Platform::Sync::TimerQueue::TimerId timer = 0;
    std::unique_ptr<CTask> work;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        work = std::move(s.work);
        timer = std::exchange(s.timer, 0);
        queue = s.queue;
    }
    try {
        work.reset();
    } catch (const ComError&) {
    }
    if (timer && queue) queue->DeleteTimer(timer, false); // a running callback is not waited for
}

bool COneShotTimer::IsArmed()
{
    std::lock_guard<std::recursive_mutex> g(state_->lock);
    return state_->timer != 0;
}

void COneShotTimer::Expire(const std::shared_ptr<State>& state, std::uint64_t arming)
{
    std::lock_guard<std::recursive_mutex> g(state->lock);
    // Armed as 1 and again as 2, a late callback of 1 finds 2 here and leaves the new work alone.
    if (!state->work || arming != state->arming) return; // cancelled first, or armed anew
    try {
        state->work->Run();
    } catch (const ComError&) {
    }
    Cancel(*state);
}

} // namespace KELvo
