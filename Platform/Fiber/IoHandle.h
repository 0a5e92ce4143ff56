// The runtime's side of one non-blocking file descriptor: registered with the scheduler's
// epoll set, so a fiber whose call would block parks until the descriptor is ready, and
// closable from any thread, which fails every wait on it at once.
//
// Readiness is counted per direction: a caller takes the count before trying its call and
// waits for a count past it, so an event that comes between the failed try and the wait is
// never lost (the descriptor is registered edge-triggered).
//
// Locks: the handle's own lock is a leaf and is never held together with the scheduler's.
// The descriptor itself is closed only on the scheduler thread (at once when a fiber
// closes it, else between fibers), so a fiber that found the handle open may still use the
// descriptor until it next suspends; its number is never reused under it.
#pragma once
#include "Platform/Fiber/IoErrors.h"
#include "Platform/Fiber/MessageQueue.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace Platform::Fiber::detail {

class Scheduler;

class IoHandle {
public:
    enum Direction { In = 0, Out = 1 };

    // Takes `fd` (made non-blocking here) and registers it with the running runtime. The
    // descriptor is closed on failure too. E_UNEXPECTED when no runtime runs.
    static HRESULT Adopt(int fd, IoKind kind, std::shared_ptr<IoHandle>& handle);

    IoHandle(int fd, IoKind kind) : fd_(fd), kind_(kind) {}
    ~IoHandle();
    IoHandle(const IoHandle&) = delete;
    IoHandle& operator=(const IoHandle&) = delete;

    int fd() const { return fd_; }
    IoKind kind() const { return kind_; }
    bool closed();

    // Readiness seen so far in one direction; taken before the try that may find the
    // descriptor not ready.
    std::uint64_t seen(Direction direction);
    // Suspends the calling fiber until readiness past `seen` comes. kOperationAborted once
    // the handle is closed; E_UNEXPECTED off a fiber of the runtime the handle belongs to.
    HRESULT waitReady(Direction direction, std::uint64_t seen);

    // Runs `call` (a non-blocking system call: -1 with errno on failure) until it does
    // something other than find the descriptor not ready, waiting in between. S_OK with
    // its result, or the failure as an HRESULT of the handle's kind.
    template <class Call>
    HRESULT retry(Direction direction, Call&& call, ssize_t& result)
    {
        for (;;) {
            if (closed())
                return kOperationAborted;
            const std::uint64_t before = seen(direction);
            result = call();
            if (result >= 0)
                return S_OK;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return HresultFromErrno(errno, kind_);
            if (HRESULT hr = waitReady(direction, before); FAILED(hr))
                return hr;
        }
    }

    // Called by the scheduler with the events epoll reported.
    void onEvents(std::uint32_t events);

    // Fails the waits on the handle and closes the descriptor; from any thread, once.
    void close();

private:
    const int fd_;
    const IoKind kind_;
    std::weak_ptr<Scheduler> scheduler_;
    std::uint64_t id_ = 0; // the scheduler's name for the registration

    std::mutex lock_;
    bool closed_ = false;
    std::uint64_t seen_[2] = {0, 0};
    std::vector<WaitTicket> waiters_[2];
};

// Whether a fiber's call may run on the handle: E_HANDLE for none or a closed one,
// E_UNEXPECTED off a fiber.
HRESULT CheckFiberCall(const std::shared_ptr<IoHandle>& handle);

} // namespace Platform::Fiber::detail
