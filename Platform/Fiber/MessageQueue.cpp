#include "Platform/Fiber/MessageQueue.h"

#include "Platform/Fiber/Scheduler.h"

namespace Platform::Fiber {

using detail::Scheduler;
using detail::WaitTicket;

namespace {

// Every waiting getter looks again: each has its own filter, so the poster cannot tell
// which of them the message is for.
void WakeAll(const std::vector<WaitTicket>& waiters)
{
    if (waiters.empty())
        return;
    Scheduler* own = Scheduler::OfCurrentFiber();
    std::shared_ptr<Scheduler> running;
    if (!own) {
        running = Scheduler::Running();
        own = running.get();
    }
    if (!own)
        return;
    for (const WaitTicket& ticket : waiters)
        own->wake(ticket, detail::WakeReason::Woken);
}

} // namespace

MessageQueue::~MessageQueue() = default;

HRESULT MessageQueue::Post(MessagePtr message)
{
    if (!message)
        return E_POINTER;
    // The getters are woken before the lock goes: otherwise there is a moment when the
    // message is queued, its getter still waits and the runtime looks idle to WaitIdle.
    // (Lock order: a queue's lock, then the scheduler's; a getter takes them one at a time.)
    std::lock_guard<std::mutex> g(lock_);
    if (deleted_)
        return E_HANDLE;
    posted_.push_back(std::move(message));
    std::vector<WaitTicket> waiters;
    waiters.swap(waiters_);
    WakeAll(waiters);
    return S_OK;
}

HRESULT MessageQueue::Delete()
{
    std::lock_guard<std::mutex> g(lock_); // the getters woken under it, as in Post
    if (deleted_)
        return E_HANDLE;
    deleted_ = true;
    std::vector<WaitTicket> waiters;
    waiters.swap(waiters_);
    WakeAll(waiters);
    return S_OK;
}

bool MessageQueue::collect()
{
    std::lock_guard<std::mutex> g(lock_);
    if (deleted_)
        return false;
    for (auto& message : posted_)
        collected_.push_back(std::move(message));
    posted_.clear();
    return true;
}

HRESULT MessageQueue::Get(MessagePtr& message)
{
    return GetEx(nullptr, Sync::INFINITE, message);
}

HRESULT MessageQueue::GetNoWait(MessagePtr& message)
{
    return GetEx(nullptr, 0, message);
}

HRESULT MessageQueue::GetEx(const Filter& filter, DWORD timeoutMs, MessagePtr& message)
{
    Scheduler* own = Scheduler::OfCurrentFiber();
    if (!own)
        return E_UNEXPECTED;
    const auto deadline = own->clock().deadlineAfter(timeoutMs);
    for (;;) {
        if (!collect())
            return E_HANDLE;
        for (auto it = collected_.begin(); it != collected_.end(); ++it) {
            if (!filter || filter(**it)) {
                message = std::move(*it);
                collected_.erase(it);
                return S_OK;
            }
        }
        if (timeoutMs == 0 || own->clock().now() >= deadline)
            return kNoMessage;

        const WaitTicket ticket = own->beginWait();
        {
            std::lock_guard<std::mutex> g(lock_);
            // Something came while the filter looked: look again before waiting.
            if (deleted_ || !posted_.empty())
                continue;
            waiters_.push_back(ticket);
        }
        auto forget = [&] {
            std::lock_guard<std::mutex> g(lock_);
            std::erase_if(waiters_, [&](const WaitTicket& t) { return t.wait == ticket.wait; });
        };
        detail::WakeReason reason;
        DWORD value;
        try {
            own->endWait(ticket, deadline, reason, value);
        } catch (...) {
            forget();
            throw;
        }
        forget();
    }
}

} // namespace Platform::Fiber
