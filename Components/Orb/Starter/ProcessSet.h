// The machine's processes as the tray monitor acts on them: which modules each one has
// loaded, and the ways to end one. The program uses the system's (SystemProcessSet);
// the tests hand in a fake.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KELvo::Starter {

struct ProcessModules {
    pid_t pid = 0;
    std::vector<std::string> modules; // base file names: the program and every library mapped
};

class IProcessSet {
public:
    virtual ~IProcessSet() = default;
    // The processes that are candidates at all, in the system's order; nothing when the
    // processes cannot be enumerated.
    virtual std::optional<std::vector<ProcessModules>> Enumerate() = 0;
    // Sets the process's stop event; false when it has none.
    virtual bool SetStopEvent(pid_t pid) = 0;
    // Sends the signal; false when the process is gone or may not be signalled.
    virtual bool Signal(pid_t pid, int signal) = 0;
    // True when the process has ended within `ms` milliseconds.
    virtual bool WaitForEnd(pid_t pid, unsigned ms) = 0;
};

// The system's processes under /proc. Only processes whose program lies in the suite's
// program folder (`programFolder`, the folder of the running program by default) are
// candidates, so nothing outside the suite is ever ended.
std::unique_ptr<IProcessSet> SystemProcessSet(std::string programFolder = {});

} // namespace KELvo::Starter
