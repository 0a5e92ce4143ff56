// The runtime's calls, each handed to the scheduler that runs the caller or, from other
// threads, to the running one. Start and Stop live with the scheduler.
#include "Platform/Fiber/Runtime.h"

#include "Platform/Fiber/Scheduler.h"
#include "Platform/Sync/KernelObjects.h"

namespace Platform::Fiber {

using detail::Scheduler;

HRESULT CreateFiber(std::function<void()> body, Fiber** created)
{
    if (!body)
        return E_INVALIDARG;
    // The fiber's code lies in the caller's module: the fiber holds it, so a module unloaded
    // while its fiber still waits stays mapped until the fiber has ended.
    detail::ModulePin module(__builtin_extract_return_addr(__builtin_return_address(0)));
    if (Scheduler* own = Scheduler::OfCurrentFiber())
        return own->createFiber(std::move(body), created, std::move(module));
    std::shared_ptr<Scheduler> running = Scheduler::Running();
    return running ? running->createFiber(std::move(body), created, std::move(module)) : E_UNEXPECTED;
}

Fiber* CurrentFiber()
{
    return Scheduler::OfCurrentFiber() ? detail::CurrentFiberOfThread() : nullptr;
}

HRESULT Park()
{
    Scheduler* own = Scheduler::OfCurrentFiber();
    return own ? own->park() : E_UNEXPECTED;
}

HRESULT MakeReady(Fiber* fiber)
{
    if (Scheduler* own = Scheduler::OfCurrentFiber())
        return own->makeReady(fiber);
    std::shared_ptr<Scheduler> running = Scheduler::Running();
    return running ? running->makeReady(fiber) : E_HANDLE;
}

namespace {

DWORD WaitForWaitable(const Sync::Waitable& object, DWORD timeoutMs)
{
    if (Scheduler* own = Scheduler::OfCurrentFiber())
        return own->waitForObject(object, timeoutMs);
    std::shared_ptr<Scheduler> running = Scheduler::Running();
    return running ? Sync::Wait(object, timeoutMs, running->clock()) : Sync::Wait(object, timeoutMs);
}

} // namespace

DWORD WaitForObject(const Sync::Event& event, DWORD timeoutMs)
{
    return WaitForWaitable(event, timeoutMs);
}

DWORD WaitForObject(const Sync::Semaphore& semaphore, DWORD timeoutMs)
{
    return WaitForWaitable(semaphore, timeoutMs);
}

bool WaitIdle(DWORD timeoutMs)
{
    std::shared_ptr<Scheduler> running = Scheduler::Running();
    return running && running->waitIdle(std::chrono::milliseconds(timeoutMs));
}

Sync::Clock::TimePoint Now()
{
    if (Scheduler* own = Scheduler::OfCurrentFiber())
        return own->clock().now();
    std::shared_ptr<Scheduler> running = Scheduler::Running();
    return running ? running->clock().now() : Sync::SteadyClock::instance().now();
}

} // namespace Platform::Fiber
