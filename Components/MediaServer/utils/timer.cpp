#include "Components/MediaServer/utils/timer.h"

#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/fatal_error.h"
#include "Platform/Sync/TimerQueue.h"

#include <map>

namespace utils {

namespace {

// The running timers, by the tick on which their counts run out; each list in the order the
// links were made, with a head of its own (map nodes keep their place). Touched only by
// clauses of the main clause queue.
std::map<std::uint64_t, detail::timer_link> running_timers;
// The ticks run so far.
std::uint64_t ticks_run = 0;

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

void append(detail::timer_link& head, detail::timer_link& link) noexcept
{
    link.prev = head.prev;
    link.next = &head;
    head.prev->next = &link;
    head.prev = &link;
}

// Takes the link out of its tick's list, and the list out of the map once it is empty.
void remove_running(detail::timer_link& link, std::uint64_t due) noexcept
{
    remove(link);
    const auto list = running_timers.find(due);
    if (list != running_timers.end() && !is_linked(list->second))
        running_timers.erase(list);
}

detail::timer_link& list_of(std::uint64_t due)
{
    auto [list, made] = running_timers.try_emplace(due);
    if (made)
        list->second.next = list->second.prev = &list->second;
    return list->second;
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
    restarted_ = true;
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

std::uint32_t timer::remaining() const noexcept
{
    if (remaining_ == 0 || !is_linked(link_))
        return remaining_;
    return due_ > ticks_run ? static_cast<std::uint32_t>(due_ - ticks_run) : 0;
}

void timer::tick()
{
    // Only timers whose count runs out on this tick are ticked; one stopped since its link
    // waits only for its unlink, and one started again for its new link.
    if (remaining_ == 0 || restarted_)
        return;
    remaining_ = 0;
    post_unlink();
    expired();
}

void link_timer(ref<timer> linked)
{
    detail::timer_link& link = linked->link_;
    if (is_linked(link)) {
        // Already in the list with its reference: it moves to the tail.
        remove_running(link, linked->due_);
    } else {
        intrusive_ptr_add_ref(linked.get());
    }
    if (linked->restarted_) {
        // The count runs from the link on; a timer stopped before its link waits for its
        // unlink in the next tick's list, where the tick passes it over.
        linked->restarted_ = false;
        linked->due_ = ticks_run + (linked->remaining_ != 0 ? linked->remaining_ : 1);
    }
    append(list_of(linked->due_), link);
}

void unlink_timer(ref<timer> unlinked)
{
    detail::timer_link& link = unlinked->link_;
    if (!is_linked(link))
        return;
    remove_running(link, unlinked->due_);
    unlinked->release();
}

std::uint64_t ticks_so_far() noexcept
{
    return ticks_run;
}

void tick_all_timers()
{
    const auto due = running_timers.find(++ticks_run);
    if (due == running_timers.end())
        return;
    // Expiry handlers only queue links and unlinks, and the list holds every timer in it,
    // so the next link read before a tick is still in the list after it (and the list in
    // the map).
    detail::timer_link& head = due->second;
    for (detail::timer_link* link = head.next; link != &head;) {
        detail::timer_link* next = link->next;
        link->owner->tick();
        link = next;
    }
}

void start_tick_timer(Platform::Sync::TimerQueue& queue)
{
    // An empty running list. Timers a previous run left in it keep the references it held
    // on them; they only no longer count as linked.
    for (auto& [due, head] : running_timers)
        for (detail::timer_link* link = head.next; link != &head;) {
            detail::timer_link* next = link->next;
            link->next = link->prev = link;
            link = next;
        }
    running_timers.clear();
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
