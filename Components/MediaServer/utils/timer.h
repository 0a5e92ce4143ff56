#pragma once
// Protocol timers of the media service, counted in ticks of one process-wide 500 ms tick.
//
// Starting, stopping, ticking and expiry all run as clauses of the main clause queue, so
// timers need no lock: start and stop are called on that queue's fiber and post the linking
// and unlinking of the timer into the running list, and each tick walks that list there.
// A timer started for n ticks expires on the (n+1)-th tick that runs after its link, that
// is n to n+1 ticks after the start.
#include <cstdint>

#include "Components/MediaServer/utils/refcounted.h"

namespace Platform::Sync {
class TimerQueue;
}

namespace utils {

class timer;

namespace detail {
// A place in the running-timer list; the list's head is one without a timer.
struct timer_link {
    timer_link* next = this;
    timer_link* prev = this;
    timer* owner = nullptr;
};
} // namespace detail

// One tick of the process clock.
inline constexpr std::uint32_t tick_ms = 500;

class timer : public refcounted_t {
public:
    timer() noexcept { link_.owner = this; }

    // Restarts the count when the timer runs: expiry after n to n+1 ticks.
    void start(std::uint32_t ticks);
    // A stopped timer does not expire; stopping a timer that does not run does nothing.
    void stop();

    bool running() const noexcept { return remaining_ != 0; }
    // Ticks left: the count given to start (plus one) until the timer is linked, then what
    // the ticks since the link left of it.
    std::uint32_t remaining() const noexcept;

protected:
    // Runs on the main clause queue when the count runs out. A timer restarted after its
    // expiry was reached is running again by then.
    virtual void expired() = 0;

private:
    friend void link_timer(ref<timer> linked);
    friend void unlink_timer(ref<timer> unlinked);
    friend void tick_all_timers();

    void tick();
    // Queues the timer's removal from the running list.
    void post_unlink();

    detail::timer_link link_;
    std::uint32_t remaining_ = 0;
    // While linked: the tick on which the count runs out.
    std::uint64_t due_ = 0;
    // Started since its last link: the count runs from the next link, and a tick that comes
    // first does not end it.
    bool restarted_ = false;
};

// Clauses of the main clause queue: append the timer at the tail of the running list (the
// list then holds a reference on it), take it out again and drop that reference, and tick
// every running timer. The running list is kept as one list per tick on which its timers'
// counts run out, each in link order, so a tick touches only the timers it ends instead of
// walking every running timer (tens of thousands under load, which held up every call
// arriving during the walk); what expires on which tick, and in which order, is the same.
void link_timer(ref<timer> linked);
void unlink_timer(ref<timer> unlinked);
void tick_all_timers();
// The ticks run since the process started: a clock for what counts time without a timer of
// its own. On the main clause queue.
std::uint64_t ticks_so_far() noexcept;

// Starts and deletes the process tick: a periodic timer of `queue`, due at once and then
// every 500 ms on the queue's clock, that posts tick_all_timers to the main clause queue.
// The process does not go on without it.
void start_tick_timer(Platform::Sync::TimerQueue& queue);
void start_tick_timer();
void delete_tick_timer();

} // namespace utils
