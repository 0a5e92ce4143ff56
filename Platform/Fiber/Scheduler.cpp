#include "Platform/Fiber/Scheduler.h"

#include "Platform/Fiber/FiberStack.h"
#include "Platform/Fiber/IoHandle.h"
#include "Platform/Fiber/OffloadWorker.h"

#include <boost/context/detail/fcontext.hpp>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KELVO_FIBER_ASAN)
#define KELVO_FIBER_ASAN 1
#endif
#ifdef KELVO_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context::detail;

namespace Platform::Fiber::detail {

namespace {

// AddressSanitizer keeps its own idea of the stack the thread runs on; every switch tells
// it, or it takes a fiber's frames for wild accesses. A fake stack saved as null (a fiber
// that ends) is dropped.
void startSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size)
{
#ifdef KELVO_FIBER_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void finishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** oldBottom,
                  [[maybe_unused]] std::size_t* oldSize)
{
#ifdef KELVO_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, oldBottom, oldSize);
#endif
}

thread_local Scheduler* tScheduler = nullptr; // set on the scheduler thread
thread_local Fiber* tCurrent = nullptr;       // the fiber running on this thread

std::mutex gRunningLock;
std::shared_ptr<Scheduler> gRunning;
// Starts not yet matched by a Stop; the runtime ends with the Stop that brings it to 0.
unsigned gStarts = 0;

struct Entry {
    Scheduler* scheduler;
    Fiber* fiber;
};

void fiberEntry(ctx::transfer_t from)
{
    auto* entry = static_cast<Entry*>(from.data);
    entry->fiber->schedulerContext = from.fctx;
    entry->scheduler->fiberMain(entry->fiber);
}

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

Scheduler::Scheduler(Sync::Clock& clock) : clock_(clock)
{
    try {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0)
            fail("epoll_create1");
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0)
            fail("eventfd");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0; // registrations of descriptors count from 1
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0)
            fail("epoll_ctl");
        if (FAILED(Sync::Event::Create(true, false, "", cancel_)))
            throw std::runtime_error("cannot create the runtime's stop event");
    } catch (...) {
        // A constructor that throws gets no destructor: what it opened is closed here.
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        if (epoll_ >= 0)
            ::close(epoll_);
        throw;
    }
    offload_ = std::make_unique<OffloadWorker>(*this);
    clock_.attach(alarmLock_, alarmCv_);
    try {
        alarm_ = std::thread([this] { alarmLoop(); });
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // A thread the system cannot start (too many threads on a loaded machine) fails the
        // start; the one already running must end first, or the half-made runtime's end
        // would leave it running over freed members.
        {
            std::lock_guard<std::mutex> g(alarmLock_);
            alarmQuit_ = true;
        }
        alarmCv_.notify_all();
        if (alarm_.joinable())
            alarm_.join();
        offload_->stop();
        clock_.detach(alarmLock_, alarmCv_);
        ::close(wakeFd_);
        ::close(epoll_);
        throw;
    }
}

Scheduler::~Scheduler()
{
    stop();
    clock_.detach(alarmLock_, alarmCv_);
    close(wakeFd_);
    close(epoll_);
}

Fiber* CurrentFiberOfThread()
{
    return tCurrent;
}

Scheduler* Scheduler::OfCurrentFiber()
{
    return tCurrent ? tScheduler : nullptr;
}

std::shared_ptr<Scheduler> Scheduler::Running()
{
    std::lock_guard<std::mutex> g(gRunningLock);
    return gRunning;
}

void Scheduler::stop()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    signal();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard<std::mutex> g(alarmLock_);
        alarmQuit_ = true;
    }
    alarmCv_.notify_all();
    if (alarm_.joinable())
        alarm_.join();
    // Last: fibers unwinding at the stop may still wait for work they handed over.
    offload_->stop();
}

void Scheduler::signal()
{
    const std::uint64_t one = 1;
    // A full counter already means a wake-up is pending.
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

HRESULT Scheduler::createFiber(std::function<void()> body, Fiber** created, ModulePin module)
{
    auto fiber = std::make_unique<Fiber>();
    try {
        fiber->stack = std::make_unique<FiberStack>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    fiber->module = std::move(module);
    fiber->body = std::move(body);
    fiber->context = ctx::make_fcontext(fiber->stack->top(), fiber->stack->size(), fiberEntry);
    Fiber* raw = fiber.get();
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopping_)
            return E_UNEXPECTED;
        fibers_.emplace(raw, std::move(fiber));
        ready_.push_back(raw);
        if (created)
            *created = raw;
        if (!sleeping_)
            return S_OK;
    }
    signal();
    return S_OK;
}

void Scheduler::makeReadyLocked(Fiber* fiber, WakeReason reason, DWORD value)
{
    fiber->reason = reason;
    fiber->value = value;
    fiber->waitEnded = true;
    if (fiber->timed) {
        timers_.erase(fiber->timer);
        fiber->timed = false;
    }
    if (fiber->state == Fiber::State::Parked || fiber->state == Fiber::State::Blocked) {
        fiber->state = Fiber::State::Ready;
        ready_.push_back(fiber);
        if (sleeping_)
            signal();
    }
}

HRESULT Scheduler::park()
{
    Fiber* self = tCurrent;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopping_)
            throw FiberStopped{};
        if (self->wakeKept) {
            self->wakeKept = false;
            return S_OK;
        }
        self->state = Fiber::State::Parked;
        self->wait = 0;
    }
    suspendCurrent();
    if (self->reason == WakeReason::Stopped)
        throw FiberStopped{};
    return S_OK;
}

HRESULT Scheduler::makeReady(Fiber* fiber)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!fiber || !fibers_.contains(fiber) || fiber->state == Fiber::State::Done)
        return E_HANDLE;
    if (fiber->state == Fiber::State::Parked)
        makeReadyLocked(fiber, WakeReason::Woken, 0);
    else
        fiber->wakeKept = true;
    return S_OK;
}

WaitTicket Scheduler::beginWait()
{
    Fiber* self = tCurrent;
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_)
        throw FiberStopped{};
    self->wait = ++lastWait_;
    self->waitEnded = false;
    return WaitTicket{self, self->wait};
}

void Scheduler::endWait(const WaitTicket& ticket, Sync::Clock::TimePoint deadline, WakeReason& reason, DWORD& value)
{
    Fiber* self = ticket.fiber;
    bool suspend = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!self->waitEnded && stopping_)
            makeReadyLocked(self, WakeReason::Stopped, 0);
        if (!self->waitEnded) {
            self->state = Fiber::State::Blocked;
            suspend = true;
            if (deadline != Sync::Clock::TimePoint::max()) {
                self->timer = timers_.emplace(deadline, self);
                self->timed = true;
            }
        }
    }
    if (suspend)
        suspendCurrent();
    std::lock_guard<std::mutex> g(lock_);
    self->wait = 0;
    reason = self->reason;
    value = self->value;
    if (reason == WakeReason::Stopped)
        throw FiberStopped{};
}

void Scheduler::wake(const WaitTicket& ticket, WakeReason reason, DWORD value)
{
    std::lock_guard<std::mutex> g(lock_);
    wakeLocked(ticket, reason, value);
}

void Scheduler::wakeLocked(const WaitTicket& ticket, WakeReason reason, DWORD value)
{
    auto found = fibers_.find(ticket.fiber);
    if (found == fibers_.end())
        return;
    Fiber* fiber = found->second.get();
    if (fiber->wait != ticket.wait || fiber->waitEnded)
        return;
    makeReadyLocked(fiber, reason, value);
}

DWORD Scheduler::waitForObject(const Sync::Waitable& object, DWORD timeoutMs)
{
    const DWORD now = Sync::Wait(object, 0);
    if (now != Sync::WAIT_TIMEOUT || timeoutMs == 0)
        return now;
    const WaitTicket ticket = beginWait();
    {
        std::lock_guard<std::mutex> g(lock_);
        // Copies of the handles keep the objects open while the helper waits, even when
        // the fiber is unwound before it.
        std::thread helper([this, ticket, object, cancel = cancel_, timeoutMs] {
            const DWORD result = Sync::WaitForMultiple({&object, &cancel}, false, timeoutMs, clock_);
            // The wake-up and the report of the end under one hold of the lock, and the
            // reactor woken for the report too: a scheduler that went to sleep between them
            // would keep an unjoined helper, and look busy to WaitIdle, until something else
            // woke it.
            std::lock_guard<std::mutex> g(lock_);
            wakeLocked(ticket, WakeReason::Woken, result);
            finishedHelpers_.push_back(std::this_thread::get_id());
            if (sleeping_)
                signal();
        });
        helpers_.emplace(helper.get_id(), std::move(helper));
    }
    WakeReason reason;
    DWORD value;
    endWait(ticket, Sync::Clock::TimePoint::max(), reason, value);
    return value;
}

void Scheduler::fiberMain(Fiber* fiber)
{
    finishSwitch(nullptr, &stackBottom_, &stackSize_);
    try {
        fiber->body();
    } catch (...) {
        // A fiber unwound by the stop, or one that let an exception out: it ends here,
        // and the runtime goes on.
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        fiber->state = Fiber::State::Done;
    }
    startSwitch(nullptr, stackBottom_, stackSize_);
    ctx::jump_fcontext(fiber->schedulerContext, nullptr);
    // Never resumed.
}

void Scheduler::runFiber(Fiber* fiber)
{
    tCurrent = fiber;
    Entry entry{this, fiber};
    startSwitch(&fakeStack_, fiber->stack->bottom(), fiber->stack->size());
    const ctx::transfer_t back = ctx::jump_fcontext(fiber->context, &entry);
    finishSwitch(fakeStack_, nullptr, nullptr);
    tCurrent = nullptr;
    fiber->context = back.fctx;
}

void Scheduler::suspendCurrent()
{
    Fiber* self = tCurrent;
    startSwitch(&self->fakeStack, stackBottom_, stackSize_);
    const ctx::transfer_t back = ctx::jump_fcontext(self->schedulerContext, nullptr);
    finishSwitch(self->fakeStack, &stackBottom_, &stackSize_);
    self->schedulerContext = back.fctx;
}

void Scheduler::fireDueTimersLocked()
{
    const auto now = clock_.now();
    while (!timers_.empty() && timers_.begin()->first <= now)
        makeReadyLocked(timers_.begin()->second, WakeReason::Timeout, 0);
}

void Scheduler::stopWaitsLocked()
{
    for (auto& [key, fiber] : fibers_) {
        if (fiber->state == Fiber::State::Parked || (fiber->state == Fiber::State::Blocked && !fiber->waitEnded))
            makeReadyLocked(fiber.get(), WakeReason::Stopped, 0);
    }
}

void Scheduler::reapHelpersLocked(std::vector<std::thread>& finished)
{
    for (const auto& id : finishedHelpers_) {
        auto found = helpers_.find(id);
        finished.push_back(std::move(found->second));
        helpers_.erase(found);
    }
    finishedHelpers_.clear();
}

void Scheduler::run()
{
    tScheduler = this;
    bool stopSeen = false;
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        std::vector<std::thread> finished;
        reapHelpersLocked(finished);
        if (!finished.empty()) {
            g.unlock();
            for (auto& helper : finished)
                helper.join();
            g.lock();
        }
        fireDueTimersLocked();
        if (!tasks_.empty()) {
            runTasks(g);
            continue;
        }
        if (stopping_ && !stopSeen) {
            stopSeen = true;
            stopWaitsLocked();
            g.unlock();
            cancel_.Set();
            g.lock();
        }
        if (!ready_.empty()) {
            Fiber* fiber = ready_.front();
            ready_.pop_front();
            fiber->state = Fiber::State::Running;
            g.unlock();
            runFiber(fiber);
            g.lock();
            if (fiber->state == Fiber::State::Done) {
                // Destroyed off the lock: the body's destructors, and the release of the
                // module the fiber held (its unloading runs the module's own destructors),
                // may call back into the runtime.
                auto ended = fibers_.extract(fiber);
                g.unlock();
                ended = {};
                g.lock();
            }
            continue;
        }
        if (stopping_ && fibers_.empty())
            break;
        sleeping_ = true;
        idle_.notify_all();
        const auto deadline = timers_.empty() ? Sync::Clock::TimePoint::max() : timers_.begin()->first;
        g.unlock();
        // The alarm thread is woken only for an earlier deadline. One that moved later (its
        // fiber was woken before its time-out, as most are) is left set: the alarm then comes
        // early, this thread finds nothing due and sets it anew. Moving it at every sleep would
        // wake the alarm thread at nearly every round of a busy runtime.
        bool rearmed = false;
        {
            std::lock_guard<std::mutex> a(alarmLock_);
            rearmed = deadline < alarmAt_;
            if (rearmed)
                alarmAt_ = deadline;
        }
        if (rearmed)
            alarmCv_.notify_all();
        epoll_event events[64];
        const int n = epoll_wait(epoll_, events, 64, -1);
        g.lock();
        sleeping_ = false;
        g.unlock();
        dispatchIo(events, n);
        g.lock();
    }
    // Helpers still waiting were ended by the stop event.
    std::unordered_map<std::thread::id, std::thread> helpers = std::move(helpers_);
    finishedHelpers_.clear();
    tasksEnded_ = true;
    runTasks(g);
    g.unlock();
    for (auto& [id, helper] : helpers)
        helper.join();
    tScheduler = nullptr;
}

void Scheduler::dispatchIo(const epoll_event* events, int count)
{
    std::vector<std::pair<std::shared_ptr<IoHandle>, std::uint32_t>> ready;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (int i = 0; i < count; ++i) {
            // Copied out: the kernel's event structure is packed.
            const std::uint64_t id = events[i].data.u64;
            const std::uint32_t mask = events[i].events;
            if (id == 0) {
                std::uint64_t posts;
                [[maybe_unused]] auto got = read(wakeFd_, &posts, sizeof posts);
                continue;
            }
            // A descriptor taken out after epoll_wait returned is no longer found.
            auto found = io_.find(id);
            if (found == io_.end())
                continue;
            if (std::shared_ptr<IoHandle> handle = found->second.lock())
                ready.emplace_back(std::move(handle), mask);
        }
    }
    for (auto& [handle, mask] : ready)
        handle->onEvents(mask);
}

std::uint64_t Scheduler::addIo(int fd, std::weak_ptr<IoHandle> handle)
{
    std::lock_guard<std::mutex> g(lock_);
    const std::uint64_t id = ++lastIo_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return 0;
    io_.emplace(id, std::move(handle));
    return id;
}

void Scheduler::removeIo(std::uint64_t id, int fd)
{
    std::lock_guard<std::mutex> g(lock_);
    if (io_.erase(id) != 0)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

bool Scheduler::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (tasksEnded_)
            return false;
        tasks_.push_back(std::move(task));
        if (!sleeping_)
            return true;
    }
    signal();
    return true;
}

void Scheduler::runTasks(std::unique_lock<std::mutex>& held)
{
    std::vector<std::function<void()>> tasks = std::move(tasks_);
    tasks_.clear();
    held.unlock();
    for (auto& task : tasks)
        task();
    held.lock();
}

bool Scheduler::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(lock_);
    return idle_.wait_for(g, timeout, [&] {
        return (sleeping_ && ready_.empty() && finishedHelpers_.empty() && tasks_.empty() &&
                (timers_.empty() || timers_.begin()->first > clock_.now())) ||
               (stopping_ && fibers_.empty());
    });
}

void Scheduler::alarmLoop()
{
    std::unique_lock<std::mutex> g(alarmLock_);
    while (!alarmQuit_) {
        if (alarmAt_ != Sync::Clock::TimePoint::max() && clock_.now() >= alarmAt_) {
            alarmAt_ = Sync::Clock::TimePoint::max();
            signal();
            continue;
        }
        clock_.waitUntil(g, alarmCv_, alarmAt_);
    }
}

} // namespace Platform::Fiber::detail

namespace Platform::Fiber {

using detail::Scheduler;

HRESULT Start(Sync::Clock& clock)
{
    std::lock_guard<std::mutex> g(detail::gRunningLock);
    if (detail::gRunning) {
        // Another module or a test runs it already: one clock serves them all, and a
        // runtime whose last Stop is under way takes no new user.
        if (detail::gStarts == 0 || &detail::gRunning->clock() != &clock)
            return E_UNEXPECTED;
        ++detail::gStarts;
        return S_OK;
    }
    try {
        detail::gRunning = std::make_shared<Scheduler>(clock);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    detail::gStarts = 1;
    return S_OK;
}

HRESULT Stop()
{
    if (CurrentFiber())
        return E_UNEXPECTED;
    std::shared_ptr<Scheduler> running;
    {
        std::lock_guard<std::mutex> g(detail::gRunningLock);
        if (!detail::gRunning || detail::gStarts == 0)
            return E_UNEXPECTED;
        if (--detail::gStarts > 0)
            return S_OK;
        running = detail::gRunning;
    }
    // Fibers unwinding and threads posting still find the runtime until it has ended.
    running->stop();
    std::lock_guard<std::mutex> g(detail::gRunningLock);
    if (detail::gRunning == running)
        detail::gRunning.reset();
    return S_OK;
}

} // namespace Platform::Fiber
