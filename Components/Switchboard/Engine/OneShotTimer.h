// One pending timed action that its owner (an internal line's no-answer timer, a call's
// tone duration) arms and cancels at will, bound to the virtual PBX's timer queue. The
// expiry only runs the work object, which posts the owner's task to the owner line's
// serial queue; the owner's routine checks there that the timed condition still holds,
// since a cancel after the post does not withdraw it.
#pragma once
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Sync/TimerQueue.h"

#include <memory>
#include <mutex>

namespace KELvo {

class COneShotTimer {
public:
    COneShotTimer() = default;
    // Cancels: the work object is deleted unrun.
    ~COneShotTimer();
    COneShotTimer(const COneShotTimer&) = delete;
    COneShotTimer& operator=(const COneShotTimer&) = delete;

    // Set by the owner before the first Arm; not counted (the PBX outlives its lines).
    void Bind(Platform::Sync::TimerQueue* queue);

    // Takes the work object over and arms the timer, cancelling an earlier one first so that
    // it can no longer fire. On failure the work object is deleted and the error raised
    // (HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) when no queue is bound).
    void Arm(std::uint32_t dueMs, std::unique_ptr<CTask> work);
    // Deletes the pending work object unrun and drops the timer; never waits for a
    // callback that has started (it finds no work and does nothing). Never fails.
    void Cancel();
    bool IsArmed();

private:
    // Shared with the queue's callbacks, so that a callback that outlives the timer finds
    // its state and nothing to do.
    struct State {
        std::recursive_mutex lock; // the expiry's own cancel re-enters it
        Platform::Sync::TimerQueue* queue = nullptr;
        Platform::Sync::TimerQueue::TimerId timer = 0;
        std::unique_ptr<CTask> work;
        std::uint64_t arming = 0; // which arming the pending work belongs to
    };
    static void Cancel(State& state);
    static void Expire(const std::shared_ptr<State>& state, std::uint64_t arming);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace KELvo
