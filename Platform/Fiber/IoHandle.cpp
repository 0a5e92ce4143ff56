/*
 * Parks fibers until a descriptor is ready and wakes them when epoll reports events or the handle
 * closes. Waits and events meet in the per-direction counts and waiter lists, both guarded by the
 * handle's lock. Tickets to wake are collected under that lock and handed to the scheduler after
 * it is released, which keeps the two locks apart.
 */
#include "Platform/Fiber/IoHandle.h"

#include "Platform/Fiber/Scheduler.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace Platform::Fiber::detail {

HRESULT IoHandle::Adopt(int fd, IoKind kind, std::shared_ptr<IoHandle>& handle)
{
    if (fd < 0)
        return E_HANDLE;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        // The error is taken before close(), which may overwrite errno.
        const HRESULT hr = HresultFromErrno(errno, kind);
        ::close(fd);
        return hr;
    }
    std::shared_ptr<Scheduler> running = Scheduler::Running();
    if (!running) {
        ::close(fd);
        return E_UNEXPECTED;
    }
    auto created = std::make_shared<IoHandle>(fd, kind);
    created->scheduler_ = running;
    created->id_ = running->addIo(fd, created);
    if (created->id_ == 0) {
        const HRESULT hr = HresultFromErrno(errno, kind);
        // Marked closed so the destructor does not close the same descriptor a second time.
        created->closed_ = true;
        ::close(fd);
        return hr;
    }
    handle = std::move(created);
    return S_OK;
}

HRESULT CheckFiberCall(const std::shared_ptr<IoHandle>& handle)
{
    if (!handle || handle->closed())
        return E_HANDLE;
    return Scheduler::OfCurrentFiber() ? S_OK : E_UNEXPECTED;
}

IoHandle::~IoHandle()
{
    close();
}

bool IoHandle::closed()
{
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
}

std::uint64_t IoHandle::seen(Direction direction)
{
    std::lock_guard<std::mutex> g(lock_);
    return seen_[direction];
}

HRESULT IoHandle::waitReady(Direction direction, std::uint64_t seen)
{
    Scheduler* own = Scheduler::OfCurrentFiber();
    std::shared_ptr<Scheduler> mine = scheduler_.lock();
    // A scheduler that is gone leaves mine null, which never equals the calling fiber's scheduler.
    if (!own || own != mine.get())
        return E_UNEXPECTED;
    for (;;) {
        const WaitTicket ticket = own->beginWait();
        {
            std::lock_guard<std::mutex> g(lock_);
            if (closed_)
                return kOperationAborted;
            // A caller that took count 4 and finds 5 here returns without parking. The check and
            // the push below share one lock, so no event can fall between them.
            if (seen_[direction] != seen)
                return S_OK;
            waiters_[direction].push_back(ticket);
        }
        auto forget = [&] {
            std::lock_guard<std::mutex> g(lock_);
            std::erase_if(waiters_[direction], [&](const WaitTicket& t) { return t.wait == ticket.wait; });
        };
        WakeReason reason;
        DWORD value;
        try {
            own->endWait(ticket, Sync::Clock::TimePoint::max(), reason, value);
        } catch (...) {
            // A ticket left behind would have later events wake a wait that has ended.
            forget();
            throw;
        }
        // Being woken only leads back to the checks above, which tell a close from an event.
        forget();
    }
}

void IoHandle::onEvents(std::uint32_t events)
{
    std::vector<WaitTicket> woken;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_)
            return;
        // An error or hang-up ends waits of both kinds: the next try reports it.
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // The count rises even with nobody waiting, so a fiber between its failed try and
            // waitReady() sees the change.
            ++seen_[In];
            woken.insert(woken.end(), waiters_[In].begin(), waiters_[In].end());
            waiters_[In].clear();
        }
        if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
            ++seen_[Out];
            woken.insert(woken.end(), waiters_[Out].begin(), waiters_[Out].end());
            waiters_[Out].clear();
        }
    }
    if (woken.empty())
        return;
    if (std::shared_ptr<Scheduler> scheduler = scheduler_.lock()) {
        for (const WaitTicket& ticket : woken)
            scheduler->wake(ticket, WakeReason::Woken);
    }
}

void IoHandle::close()
{
    std::vector<WaitTicket> woken;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_)
            return;
        closed_ = true;
        for (auto& waiters : waiters_) {
            woken.insert(woken.end(), waiters.begin(), waiters.end());
            waiters.clear();
        }
    }
    std::shared_ptr<Scheduler> scheduler = scheduler_.lock();
    if (!scheduler) {
        ::close(fd_);
        return;
    }
    // Unregistered first, so the number is not free for reuse while still registered.
    scheduler->removeIo(id_, fd_);
    for (const WaitTicket& ticket : woken)
        scheduler->wake(ticket, WakeReason::Woken);
    // A fiber of this runtime may be between its check and its call on the descriptor:
    // the number stays taken until the scheduler thread is between fibers.
    const int fd = fd_;
    // The task copies the number because the handle may be gone when it runs. If the post is
    // refused, the descriptor is closed here.
    if (Scheduler::OfCurrentFiber() == scheduler.get() || !scheduler->post([fd] { ::close(fd); }))
        ::close(fd);
}

} // namespace Platform::Fiber::detail
