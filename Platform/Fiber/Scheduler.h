// The runtime's inside: the scheduler thread, the fibers' states and the timed waits.
//
// One lock (lock_) guards the fibers' states, the ready list, the timers, the registered
// descriptors and the posted tasks; it is a leaf: nothing else is taken while it is held,
// and no fiber runs under it. A queue's own lock, a descriptor's, the offload worker's and
// the alarm's lock are never held together with it.
#pragma once
#include "Platform/Fiber/MessageQueue.h"
#include "Platform/Fiber/ModulePin.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Platform::Fiber {
namespace detail {
class FiberStack;
class IoHandle;
class OffloadWorker;
enum class WakeReason { Woken, Timeout, Stopped };
}

class Fiber {
public:
    enum class State { Ready, Running, Parked, Blocked, Done };

    // First, so it goes last: the body's code (its destructor included) lies in that module.
    detail::ModulePin module;
    std::function<void()> body;
    std::unique_ptr<detail::FiberStack> stack;
    void* context = nullptr;          // where the fiber resumes
    void* schedulerContext = nullptr; // where it returns to the scheduler
    void* fakeStack = nullptr;        // the sanitizer's, while switched out
    State state = State::Ready;
    bool wakeKept = false;            // a MakeReady that came before its Park
    std::uint64_t wait = 0;           // the current wait (0: none)
    bool waitEnded = false;
    detail::WakeReason reason = detail::WakeReason::Woken;
    DWORD value = 0;
    bool timed = false;
    std::multimap<Sync::Clock::TimePoint, Fiber*>::iterator timer;
};

namespace detail {

// The fiber running on the calling thread (null off the scheduler thread).
Fiber* CurrentFiberOfThread();

// Thrown into a waiting fiber when the runtime stops, to unwind its stack.
struct FiberStopped {};

class Scheduler {
public:
    explicit Scheduler(Sync::Clock& clock);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The scheduler of the calling fiber, or null off a fiber.
    static Scheduler* OfCurrentFiber();
    // The running scheduler, for callers on any thread (null when none runs).
    static std::shared_ptr<Scheduler> Running();

    // Ends every fiber and every thread of the runtime; from a thread that is no fiber.
    void stop();

    Sync::Clock& clock() { return clock_; }

    HRESULT createFiber(std::function<void()> body, Fiber** created, ModulePin module = {});
    HRESULT park();
    HRESULT makeReady(Fiber* fiber);

    // A wait of the calling fiber in two steps, so that a wake-up arriving between them
    // is kept: begin it, hand the ticket to the waker, then end it (suspending unless the
    // wake-up came already, until `deadline` at the latest). Throws FiberStopped when the
    // runtime stops.
    WaitTicket beginWait();
    void endWait(const WaitTicket& ticket, Sync::Clock::TimePoint deadline, WakeReason& reason, DWORD& value);
    // Ends the wait the ticket names, if it is still that fiber's wait; from any thread.
    void wake(const WaitTicket& ticket, WakeReason reason, DWORD value = 0);

    // Waits for the object on a helper thread while the calling fiber is suspended.
    DWORD waitForObject(const Sync::Waitable& object, DWORD timeoutMs);

    // For tests: waits (at most `timeout` of real time) until every fiber waits and no
    // time-out is due at the clock's current time.
    bool waitIdle(std::chrono::milliseconds timeout);

    // Adds a descriptor to the epoll set, edge-triggered for both directions; its events go
    // to the handle while it lives. The registration's id, or 0 with errno set.
    std::uint64_t addIo(int fd, std::weak_ptr<IoHandle> handle);
    // Takes the descriptor out of the set; from any thread, before it is closed.
    void removeIo(std::uint64_t id, int fd);

    // Runs `task` on the scheduler thread between fibers; from any thread. False once the
    // scheduler thread has ended (the task is not run).
    bool post(std::function<void()> task);

    // The thread that runs work off the scheduler thread (Offload.h).
    OffloadWorker& offload() { return *offload_; }

    // Runs on the fiber's own stack.
    void fiberMain(Fiber* fiber);

private:
    void run();
    void runFiber(Fiber* fiber);
    void suspendCurrent();
    void makeReadyLocked(Fiber* fiber, WakeReason reason, DWORD value);
    void wakeLocked(const WaitTicket& ticket, WakeReason reason, DWORD value);
    void fireDueTimersLocked();
    void stopWaitsLocked();
    void reapHelpersLocked(std::vector<std::thread>& finished);
    void signal();
    void alarmLoop();
    void dispatchIo(const epoll_event* events, int count);
    void runTasks(std::unique_lock<std::mutex>& held);

    Sync::Clock& clock_;
    int epoll_ = -1;
    int wakeFd_ = -1;

    std::mutex lock_;
    bool stopping_ = false;
    bool sleeping_ = false;
    std::uint64_t lastWait_ = 0;
    std::unordered_map<Fiber*, std::unique_ptr<Fiber>> fibers_;
    std::deque<Fiber*> ready_;
    std::condition_variable idle_;
    std::multimap<Sync::Clock::TimePoint, Fiber*> timers_;
    std::unordered_map<std::thread::id, std::thread> helpers_;
    std::vector<std::thread::id> finishedHelpers_;
    // Set at stop, ending the helpers' waits.
    Sync::Event cancel_;
    std::uint64_t lastIo_ = 0;
    std::unordered_map<std::uint64_t, std::weak_ptr<IoHandle>> io_;
    std::vector<std::function<void()>> tasks_;
    bool tasksEnded_ = false;
    std::unique_ptr<OffloadWorker> offload_;

    // The alarm thread watches the clock for the earliest deadline (or an earlier one whose
    // wait has ended since) and writes to wakeFd_, so that a clock that jumps (a test's
    // virtual clock) wakes the reactor too.
    std::mutex alarmLock_;
    std::condition_variable alarmCv_;
    Sync::Clock::TimePoint alarmAt_ = Sync::Clock::TimePoint::max();
    bool alarmQuit_ = false;
    std::thread alarm_;

    // Where the scheduler thread's own stack is, for the sanitizer's switch annotations.
    void* fakeStack_ = nullptr;
    const void* stackBottom_ = nullptr;
    std::size_t stackSize_ = 0;

    std::thread thread_;
};

} // namespace detail
} // namespace Platform::Fiber
