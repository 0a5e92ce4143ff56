// The test's running DumpTarget: started with a counter file in a temporary folder, killed
// and reaped by its process id when the object goes (the kernel kills it too when the test
// ends first).
#pragma once
#include "Testing/TempDirectory.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace KELvo::CrashReport::Test {

class DumpTargetProcess {
public:
    DumpTargetProcess();
    ~DumpTargetProcess();
    DumpTargetProcess(const DumpTargetProcess&) = delete;
    DumpTargetProcess& operator=(const DumpTargetProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    static std::string Program();
    // Waits until both threads spin and the third waits in the futex call.
    bool WaitReady() const;
    std::uint64_t Counter() const;
    // True when the counter moves on from its value now.
    bool CounterMoves() const;

private:
    Testing::TempDirectory m_folder{"kelvo-dumptarget"};
    const std::uint64_t* m_words = nullptr;
    pid_t m_pid = -1;
};

// A process that has ended and been reaped: its id names nothing (for a while).
pid_t GoneProcessId();

// The number of a system call a thread is in, -1 when none.
long SystemCallOf(pid_t pid, pid_t tid);

} // namespace KELvo::CrashReport::Test
