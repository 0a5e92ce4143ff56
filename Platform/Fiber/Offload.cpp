/*
 * Hands blocking work from fibers to one worker thread. A fiber in run queues a pointer to an Item
 * on its own stack and parks; loop takes items from the front, runs each without the lock, stores
 * the result and wakes the fiber. Item states, the queue and the quit flag are shared under the
 * worker's lock. Off a fiber, Offload calls the work directly.
 */
#include "Platform/Fiber/Offload.h"

#include "Platform/Fiber/IoErrors.h"
#include "Platform/Fiber/OffloadWorker.h"
#include "Platform/Fiber/Scheduler.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>

namespace Platform::Fiber {

namespace detail {

namespace {

HRESULT RunWork(const std::function<HRESULT()>& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

struct OffloadWorker::Item {
    enum class State { Queued, Running, Done };
    const std::function<HRESULT()>& work;
    State state = State::Queued;
    HRESULT result = E_UNEXPECTED;
    WaitTicket ticket{};
};

OffloadWorker::OffloadWorker(Scheduler& scheduler) : scheduler_(scheduler)
{
    thread_ = std::thread([this] { loop(); });
}

OffloadWorker::~OffloadWorker()
{
    stop();
}

void OffloadWorker::stop()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        quit_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

HRESULT OffloadWorker::run(const std::function<HRESULT()>& work)
{
    Item item{work};
    // The wait begins before the item is queued, so the worker has a ticket to wake however
    // quickly the work finishes.
    WaitTicket ticket = scheduler_.beginWait();
    {
        std::lock_guard<std::mutex> g(lock_);
        if (quit_)
            return E_UNEXPECTED;
        item.ticket = ticket;
        queue_.push_back(&item);
    }
    queued_.notify_one();
    try {
        for (;;) {
            WakeReason reason;
            DWORD value;
            scheduler_.endWait(ticket, Sync::Clock::TimePoint::max(), reason, value);
            // A fresh wait is begun before the state is looked at, so a completion that comes
            // after this check wakes the new ticket and not the spent one.
            ticket = scheduler_.beginWait();
            std::lock_guard<std::mutex> g(lock_);
            if (item.state == Item::State::Done)
                return item.result;
            item.ticket = ticket;
        }
    } catch (...) {
        // The runtime stops and unwinds this fiber, whose stack the work may use.
        std::unique_lock<std::mutex> g(lock_);
        // An item not yet begun is taken out of the queue; one that is running is waited for on
        // done_, which blocks the thread instead of parking the fiber.
        if (item.state == Item::State::Queued)
            std::erase(queue_, &item);
        else
            done_.wait(g, [&] { return item.state == Item::State::Done; });
        throw;
    }
}

void OffloadWorker::loop()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        queued_.wait(g, [&] { return quit_ || !queue_.empty(); });
        // Quitting alone does not end the loop: items still queued are run first.
        if (queue_.empty())
            return;
        Item* item = queue_.front();
        queue_.pop_front();
        item->state = Item::State::Running;
        g.unlock();
        const HRESULT result = RunWork(item->work);
        g.lock();
        item->result = result;
        item->state = Item::State::Done;
        // The item may go as soon as the lock is let go.
        const WaitTicket ticket = item->ticket;
        done_.notify_all();
        g.unlock();
        scheduler_.wake(ticket, WakeReason::Woken);
        g.lock();
    }
}

} // namespace detail

HRESULT Offload(std::function<HRESULT()> work)
{
    if (!work)
        return E_INVALIDARG;
    detail::Scheduler* own = detail::Scheduler::OfCurrentFiber();
    return own ? own->offload().run(work) : detail::RunWork(work);
}

HRESULT WriteFileAt(int fd, std::uint64_t offset, const void* data, std::size_t length)
{
    if (!data && length != 0)
        return E_POINTER;
    return Offload([&]() -> HRESULT {
        const auto* next = static_cast<const char*>(data);
        std::size_t left = length;
        off_t at = static_cast<off_t>(offset);
        while (left > 0) {
            // pwrite may take fewer bytes than asked: if 4 of 10 bytes at offset 100 are written,
            // the next turn writes 6 at 104.
            const ssize_t n = ::pwrite(fd, next, left, at);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return HresultFromErrno(errno, IoKind::File);
            }
            next += n;
            left -= static_cast<std::size_t>(n);
            at += n;
        }
        return S_OK;
    });
}

} // namespace Platform::Fiber
