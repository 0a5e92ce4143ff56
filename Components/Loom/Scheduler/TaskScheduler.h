// TaskScheduler: runs a service once at a planned time. A client adds a task (the active
// object that serves it, a service name, a parameter text and a schedule description); the
// scheduler keeps it in the task store, arms a timer for its next occurrence and, when it
// comes and the server is up, runs the service block of that active object in a session of
// its own (TaskRun.h) and erases the task. A client that wants a series adds the next task
// itself.
//
// The rules the scheduler keeps:
// - Only callers in the server or the administrators role may use IScheduledTasks
//   (E_ACCESSDENIED otherwise), and a task names its active object only by the manager's
//   display names "KELvo.ORB:<path>" and "KELvo.ORB:!{identifier}".
// - A task due two days or more ahead wakes every 24 hours and is armed again from the time
//   then; such a wake-up is not its due time, so it never erases the task. Only a task that
//   is due meets the server-up test: with the server down it is erased unrun.
// - A task without an occurrence is not kept: Add erases the folder it wrote (answering
//   S_FALSE with the item all the same), and loading erases such a task from the store.
// - An occurrence that lies in the past (a yearly date on its day) runs at once.
// - IScheduledTaskTimer is for the scheduler's own timers: a call that has a caller is refused.
// - The task store is used as this process, whoever's call leads to it.
//
// All creations go through one class object per process, which hands out the live
// instance while there is one; each instance holds a server lock on the process, so
// the last release ends the scheduler process. An instance holds itself while it has tasks
// pending, as it is what fires them: a client may add a task and let go, and the process
// lives until the task has run. StopTaskScheduler ends that hold when the process stops;
// the tasks stay in the store, and the next instance reloads them.
//
// Locks: the factory's lock, then the object lock. The object lock serialises the task
// list, the timers and the store; a timer's wake-up takes the factory's only to take a
// reference on the live instance, then the object lock, and runs go to the thread pool
// outside them. Nothing under the object lock takes the factory's, and a reference the
// instance lets go of itself is released after the object lock.
#pragma once
#include "Components/Loom/Loom.h"
#include "Components/Loom/Recurrence/NextOccurrence.h"
#include "Components/Loom/Scheduler/TaskRun.h"
#include "Platform/Com/ClassFactory.h"

#include <memory>

namespace Platform::Sync {
class Clock;
}

namespace KELvo::Scheduler {

// What the scheduler waits on and how it runs a task: the machine's clocks and the real
// run unless a test hands in its own.
struct SchedulerEnvironment {
    Platform::Sync::Clock* clock = nullptr; // the timers' clock; null: the steady clock
    LocalTimeSource localTime;              // "now" as a local DATE; empty: the machine's
    TaskRunner run;                         // empty: RunScheduledTask
};
// For tests: the environment of the scheduler objects made from now on; null restores
// the machine's. The clock must outlive those objects.
void SetSchedulerEnvironment(std::shared_ptr<const SchedulerEnvironment> environment);

// The process stops: the live instance no longer holds itself for its pending tasks (it goes
// with its last client) and is woken no more, runs queued and not yet begun are dropped, and
// the call returns once the wake-ups and runs under way have ended, so that nothing they use
// is freed under them and the instance never goes on a timer's or the pool's thread after
// it. Runs queued later go on as usual.
void StopTaskScheduler() noexcept;

// The creator for the program's object map: every creation goes through the one class
// object of the process, which hands out the live instance while there is one.
// Aggregation is refused.
Platform::HRESULT CreateTaskScheduler(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Scheduler
