#include "Platform/Sync/CompletionQueue.h"
#include "Platform/Sync/ObjectStore.h"

namespace Platform::Sync {

CompletionQueue::CompletionQueue(Clock& clock) : clock_(clock)
{
    clock_.attach(lock_, available_);
}

CompletionQueue::~CompletionQueue()
{
    Quit();
    clock_.detach(lock_, available_);
}

HRESULT CompletionQueue::Post(std::uintptr_t key, DWORD bytes, void* overlapped)
{
    const HRESULT hr = Queue(key, bytes, overlapped);
    if (SUCCEEDED(hr))
        WakeOne();
    return hr;
}

HRESULT CompletionQueue::Queue(std::uintptr_t key, DWORD bytes, void* overlapped)
{
    std::lock_guard<std::mutex> g(lock_);
    if (quit_)
        return detail::Fail(ERROR_INVALID_HANDLE, "the completion queue has quit");
    packets_.push_back(CompletionPacket{key, bytes, overlapped});
    return S_OK;
}

void CompletionQueue::WakeOne() { available_.notify_one(); }

CompletionQueue::GetResult CompletionQueue::Get(CompletionPacket& packet, DWORD timeoutMs)
{
    const Clock::TimePoint deadline = clock_.deadlineAfter(timeoutMs);
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        if (quit_)
            return GetResult::Quit;
        if (!packets_.empty()) {
            packet = packets_.front();
            packets_.pop_front();
            return GetResult::Packet;
        }
        if (clock_.now() >= deadline)
            return GetResult::Timeout;
        clock_.waitUntil(g, available_, deadline);
    }
}

void CompletionQueue::Quit()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
        packets_.clear();
    }
    available_.notify_all();
}

std::size_t CompletionQueue::Pending() const
{
    std::lock_guard<std::mutex> g(lock_);
    return packets_.size();
}

} // namespace Platform::Sync
