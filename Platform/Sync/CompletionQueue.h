// A completion queue: the completion-port pattern of one process. Any thread posts
// packets (a key, a byte count and a pointer the queue never touches); any number of
// threads take them in posting order, waiting at most a given time on an injectable
// clock. Quit() ends the queue: every waiting and later Get returns Quit at once and
// packets still queued are dropped.
#pragma once
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/SyncTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Platform::Sync {

struct CompletionPacket {
    std::uintptr_t key = 0;
    DWORD bytes = 0;
    void* overlapped = nullptr;
};

class CompletionQueue {
public:
    enum class GetResult { Packet, Timeout, Quit };

    explicit CompletionQueue(Clock& clock = SteadyClock::instance());
    ~CompletionQueue();
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

    // Queues one packet and wakes one waiter. After Quit(): HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE).
    HRESULT Post(std::uintptr_t key, DWORD bytes, void* overlapped);
    // Post in two steps, for a poster that must know the packet was taken while it holds a
    // lock of its own but need not wake a waiter under it: Queue fails as Post does and wakes
    // nobody (a thread coming to Get still finds the packet); WakeOne then wakes one waiter.
    HRESULT Queue(std::uintptr_t key, DWORD bytes, void* overlapped);
    void WakeOne();

    // Takes the oldest packet, waiting at most timeoutMs (INFINITE: no limit, 0: no wait).
    GetResult Get(CompletionPacket& packet, DWORD timeoutMs);

    void Quit();

    std::size_t Pending() const;

private:
    Clock& clock_;
    mutable std::mutex lock_;
    std::condition_variable available_;
    std::deque<CompletionPacket> packets_;
    bool quit_ = false;
};

} // namespace Platform::Sync
