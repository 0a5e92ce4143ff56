// The number of threads of the process, as overload detection compares it with its
// thresholds, and the highest number seen. It is read from the kernel (the process's task
// list) through a source that tests replace.
#pragma once
#include <cstdint>
#include <functional>

namespace KELvo {

// Gives the current number of threads of the process.
using ThreadCountSource = std::function<std::uint32_t()>;

// The tasks listed in /proc/self/task; 0 when the list cannot be read.
std::uint32_t ProcThreadCount();

// Replaces the source (null: the task list again).
void SetThreadCountSource(ThreadCountSource source);

// Reads the count now and raises the peak when it is exceeded.
std::uint32_t ProcessThreadCount();
// The highest count read so far.
std::uint32_t PeakThreadCount();

} // namespace KELvo
