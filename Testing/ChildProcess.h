// A forked copy of the test process running a function, for tests of what several
// processes see at once. The child is not a new program: it keeps the test's memory,
// handles and mapped objects, which is what tests of shared objects need. The test and
// the child step through a scenario with single bytes over a socket pair; every wait has
// a time-out, so a dead or stuck peer fails the test instead of hanging it.
//
// A child ends with the test (Testing/TestWarden.h): the kernel kills it when the test
// process ends, even by a kill that runs no destructor.
//
// A forked copy is only safe while the test's other threads leave the memory allocator
// alone: the sanitizers' allocator of this compiler keeps no fork handler, so a lock one of
// them held at the fork stays held in the copy for ever, and the copy hangs at its next
// allocation. A child that needs nothing of the test's memory (a client of a server the
// test runs, say) is started as a part instead: the test program run anew, which starts
// with an allocator of its own and gets what it needs as arguments.
//
//   KELVO_CHILD_PART(Desktop) { ... return 0; }   // channel and args are its parameters
//   Testing::ChildProcess desktop("Desktop", {std::to_string(port)});
#pragma once
#include "Testing/Wait.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Testing {

// How long a wait on a child lasts unless the test says otherwise, in milliseconds.
constexpr int kChildPatienceMs = static_cast<int>(kPatience.count());

class ChildProcess {
public:
    // Forks; the child runs body(channel) and exits with what it returns (99 when it
    // throws), without the destructors and exit handlers of the test process. The child is
    // tied to the thread that makes the object: the kernel kills it when that thread ends.
    explicit ChildProcess(std::function<int(int channel)> body);
    // Runs the test program anew to play the part of that name (KELVO_CHILD_PART) with
    // args; it exits with what the part returns (99 when it throws, 98 when the program
    // has no such part, 127 when the program could not be run).
    ChildProcess(std::string_view part, const std::vector<std::string>& args);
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
    // Makes the channel and forks; the child runs inChild(its end of the channel), which
    // does not return.
    void Start(const std::function<void(int channel)>& inChild);
    // The same over a channel made already (the test's end first).
    void Fork(const int (&sv)[2], const std::function<void(int channel)>& inChild);

    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the child has ended: a wait with a time-out
    int channel_ = -1;
    bool joined_ = false;
};

// What a part does in its program: the result is its exit code.
using ChildPartBody = int (*)(int channel, const std::vector<std::string>& args);

// Makes a part known to the program, by name; KELVO_CHILD_PART makes one of these.
class ChildPart {
public:
    ChildPart(const char* name, ChildPartBody body);
};

// Called first by the shared main: when the program was run to play a part, plays it and
// gives its exit code; otherwise nothing.
std::optional<int> RunChildPart(int argc, char** argv);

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

// Defines a part at namespace scope; the body sees `int channel` and
// `const std::vector<std::string>& args`.
#define KELVO_CHILD_PART(name)                                                                   \
    static int KelvoChildPart_##name(int channel, const std::vector<std::string>& args);          \
    static const ::Testing::ChildPart kelvoChildPartOf_##name(#name, &KelvoChildPart_##name);     \
    static int KelvoChildPart_##name([[maybe_unused]] int channel, [[maybe_unused]] const std::vector<std::string>& args)
