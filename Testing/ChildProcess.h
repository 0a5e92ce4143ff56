// A forked copy of the test process running a function, for tests of what several
// processes see at once. The child is not a new program: it keeps the test's memory,
// handles and mapped objects, which is what tests of shared objects need. The test and
// the child step through a scenario with single bytes over a socket pair; every wait has
// a time-out, so a dead or stuck peer fails the test instead of hanging it.
#pragma once
#include "Testing/Wait.h"

#include <functional>
#include <sys/types.h>

namespace Testing {

// How long a wait on a child lasts unless the test says otherwise, in milliseconds.
constexpr int kChildPatienceMs = static_cast<int>(kPatience.count());

class ChildProcess {
public:
    // Forks; the child runs body(channel) and exits with what it returns (99 when it
    // throws), without the destructors and exit handlers of the test process.
    explicit ChildProcess(std::function<int(int channel)> body);
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The next byte from the child; -1 on time-out or when the child has gone.
    int Receive(int timeoutMs = kChildPatienceMs);
    // False when the child has gone.
    bool Send(char c);
    // Waits for the child to end, once: its exit code, 128 + the signal that ended it, or
    // -1 when it never started or did not end in time (it is then killed).
    int Join(int timeoutMs = kChildPatienceMs);
    void Kill();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the child has ended: a wait with a time-out
    int channel_ = -1;
    bool joined_ = false;
};

// Used inside a child: send one byte to the test, and wait for one from it.
bool ChildSend(int channel, char c);
int ChildReceive(int channel, int timeoutMs = kChildPatienceMs);

// Processes that are not the test's children (a server started on first use): their end is
// seen through a process descriptor. Whether the process ends within the time-out (true for
// one that has already gone).
bool WaitForProcessExit(pid_t pid, int timeoutMs = kChildPatienceMs);
// Asks the process to stop (SIGTERM) and waits for its end; kills it (SIGKILL) when it does
// not end in time, and then answers false.
bool StopProcess(pid_t pid, int timeoutMs = kChildPatienceMs);

} // namespace Testing
