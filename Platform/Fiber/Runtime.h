// The fiber runtime: cooperative fibers, all run by one scheduler thread, so state owned by
// fibers needs no lock. A call that waits suspends only the calling fiber; the scheduler
// runs the others meanwhile.
//
// - Start and Stop come in pairs, from a thread that is no fiber. Starts are counted, so
//   several modules (and a test) may each start the runtime they share, on one clock (a
//   Start with another clock while it runs gives E_UNEXPECTED); only the Stop that matches
//   the last Start ends it. That Stop ends every fiber still waiting: its wait unwinds the fiber's stack with an exception of the
//   runtime's own (no std::exception), so code that catches everything must rethrow it.
// - Park suspends the calling fiber until MakeReady; a MakeReady that comes before the
//   Park is kept, and that Park returns at once.
// - Every time-out is measured on the clock given to Start.
#pragma once
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/SyncTypes.h"

#include <functional>

namespace Platform::Sync {
class Event;
class Semaphore;
}

namespace Platform::Fiber {

// A fiber of the runtime; it lives until its function returns.
class Fiber;

HRESULT Start(Sync::Clock& clock = Sync::SteadyClock::instance());
HRESULT Stop();

// A new fiber that runs `body` under the runtime; from any thread. An exception escaping
// `body` is dropped. `created`, when given, receives the fiber.
HRESULT CreateFiber(std::function<void()> body, Fiber** created = nullptr);

// The calling fiber, or null when the caller is no fiber of the runtime.
Fiber* CurrentFiber();

// Parks the calling fiber (E_UNEXPECTED off a fiber).
HRESULT Park();
// Makes a parked fiber runnable, or keeps the wake-up for its next Park; from any thread.
// E_HANDLE when the fiber has ended.
HRESULT MakeReady(Fiber* fiber);

// Waits for the object like Sync::Wait, suspending only the calling fiber; off a fiber it
// blocks the calling thread. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
// Mutexes are left out: their ownership belongs to a thread, not to a fiber.
DWORD WaitForObject(const Sync::Event& event, DWORD timeoutMs);
DWORD WaitForObject(const Sync::Semaphore& semaphore, DWORD timeoutMs);

// The time on the clock that the calling fiber's runtime keeps its time-outs by (the steady
// clock off a fiber), for deadlines that span several waits.
Sync::Clock::TimePoint Now();

// For tests: waits (at most timeoutMs of real time) until every fiber of the runtime waits
// and no time-out is due at the clock's current time. True when that state was reached.
bool WaitIdle(DWORD timeoutMs = 10000);

} // namespace Platform::Fiber
