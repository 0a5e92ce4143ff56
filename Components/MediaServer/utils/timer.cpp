#include "Components/MediaServer/utils/timer.h"

#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/fatal_error.h"
#include "Platform/Sync/TimerQueue.h"

namespace utils {

namespace {

// The running-timer list, in the order the links were made. Touched only by clauses of the
// main clause queue.
detail::timer_link running_timers;

// The tick source; set and cleared by the service's start and stop, never concurrently.
Platform::Sync::TimerQueue* tick_queue = nullptr;
Platform::Sync::TimerQueue::TimerId tick_id = 0;

bool is_linked(const detail::timer_link& link) noexcept { return link.next != &link; }

void remove(detail::timer_link& link) noexcept
{
    link.prev->next = link.next;
    link.next->prev = link.prev;
    link.next = link.prev = &link;
}

void tick_timer_callback()
{
    // Ticks are never merged: a queue that falls behind runs each of them.
    post_call(&tick_all_timers);
}

} // namespace

void timer::start(std::uint32_t ticks)
{
    ref<timer> self(this);
    if (remaining_ != 0)
        stop();
    remaining_ = ticks + 1;
    post_call([self] { link_timer(self); });
}

void timer::stop()
{
    // Only a timer that runs is linked or has its link queued; anything else has nothing
    // to unlink (and may be in its destructor, where no reference may be taken).
    if (remaining_ == 0)
        return;
    remaining_ = 0;
    post_unlink();
}

void timer::post_unlink()
{
    ref<timer> self(this);
    post_call([self] { unlink_timer(self); });
}

void timer::tick()
{
    // A timer stopped since its link waits only for its unlink.
    if (remaining_ == 0)
        return;
    if (--remaining_ == 0) {
        post_unlink();
        expired();
    }
}

void link_timer(ref<timer> linked)
{
    detail::timer_link& link = linked->link_;
    if (is_linked(link)) {
        // Already in the list with its reference: it only moves to the tail.
        remove(link);
    } else {
        intrusive_ptr_add_ref(linked.get());
    }
    link.prev = running_timers.prev;
    link.next = &running_timers;
    running_timers.prev->next = &link;
    running_timers.prev = &link;
}

void unlink_timer(ref<timer> unlinked)
{
    detail::timer_link& link = unlinked->link_;
    if (!is_linked(link))
        return;
    remove(link);
    unlinked->release();
}

void tick_all_timers()
{
    // Expiry handlers only queue links and unlinks, and the list holds every timer in it,
    // so the next link read before a tick is still in the list after it.
    for (detail::timer_link* link = running_timers.next; link != &running_timers;) {
        detail::timer_link* next = link->next;
        link->owner->tick();
        link = next;
    }
}

void start_tick_timer(Platform::Sync::TimerQueue& queue)
{
    running_timers.next = running_timers.prev = &running_timers;
    Platform::Sync::TimerQueue::TimerId id = 0;
    if (Platform::FAILED(queue.CreateTimer(&tick_timer_callback, 0, tick_ms, id))) {
        fatal_error("the process tick cannot be started");
    }
    tick_queue = &queue;
    tick_id = id;
}

void start_tick_timer()
{
    start_tick_timer(Platform::Sync::TimerQueue::Default());
}

void delete_tick_timer()
{
    if (!tick_queue)
        return;
    // Waits for a tick being posted, so none arrives after the main queue's stop begins.
    tick_queue->DeleteTimer(tick_id, true);
    tick_queue = nullptr;
    tick_id = 0;
}

} // namespace utils
