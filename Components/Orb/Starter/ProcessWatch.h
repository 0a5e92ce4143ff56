// The starter's hold on the manager's process: whether it still runs and, once ended, its
// exit code.
#pragma once
#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace KELvo::Starter {

// The exit code of a process that has not ended.
inline constexpr std::int32_t kStillActive = 259;

class IProcessWatch {
public:
    virtual ~IProcessWatch() = default;
    // kStillActive while the process runs (and when its state cannot be read); its exit
    // code once it has ended (128 + the signal for one a signal ended); -1 when it ended
    // but its code is not ours to read (a process the starter did not start).
    virtual std::int32_t ExitCode() = 0;
};

// A watch on a process by id, through a descriptor of the process, so that a reused id is
// never mistaken for it. Null when the process cannot be opened.
std::unique_ptr<IProcessWatch> WatchProcess(pid_t pid);

} // namespace KELvo::Starter
