// One run of a due task: the service's shared context from the manager's service locator,
// a fresh session context, a parameter bag whose "Data" is the task's parameter text, and a
// stop event that nobody fires, handed to the Run of a working object of the task's active
// object. The context objects and the stop event are made in this process; they reach the
// service block in the manager's process as object references.
#pragma once
#include "Platform/Com/Bstr.h"

#include <functional>

namespace KELvo::Scheduler {

struct TaskRun {
    Platform::Bstr configUrl;   // the active object's display name
    Platform::Bstr serviceName; // the service context's name
    Platform::Bstr parameters;  // the parameter text, "Data" of the parameters
};

using TaskRunner = std::function<void(const TaskRun&)>;

// The run itself, on the calling thread (a pool thread). A task names its active object by
// a manager's display name only, which the manager resolves; any failure ends the run
// silently, as the task is gone already. The result of the service's Run is not examined.
void RunScheduledTask(const TaskRun& run) noexcept;

} // namespace KELvo::Scheduler
