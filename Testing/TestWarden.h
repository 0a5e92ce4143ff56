// What a test leaves behind when it is killed: the helpers it started (servers, peers,
// database clusters, copies of itself) and its temporary directories, state roots among
// them. A test killed by its time-out (SIGKILL, as CTest's is) runs no destructor, so the
// cleaning is done by a process of its own that outlives it, the warden:
//
//  - the shared main starts one for the test program (StartTestWarden); it is no child of
//    the test and in a session of its own, so neither a kill of the test's process tree nor
//    a signal from the terminal reaches it, and it waits for the test's end through a
//    process descriptor;
//  - every temporary directory a test makes (Testing/TempDirectory.h) and every state root
//    it points KELVO_ROOT at is told to it while in use;
//  - when the test has ended, however it ended, the warden stops every process that runs
//    under one of those roots (found by KELVO_ROOT in its environment, which every program a
//    test starts inherits, daemons that fork twice and leave the session included): first
//    the stop an administrator gives (SIGTERM), so servers such as PostgreSQL remove their
//    shared memory, then a kill for whatever is left; and it then removes the directories.
//
// A process the test forks itself is moreover tied to it (DieWithParent): it gets a signal
// of the kernel the moment the test ends, without waiting for the warden. A forked copy of
// the test (Testing/ChildProcess.h) keeps the environment the test was started with, so the
// tie is what ends it.
//
// Without a warden (a benchmark, a fuzzer, a fixture's start-up tool whose server is to
// outlive it) the calls here do nothing.
#pragma once
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace Testing {

// The test's end of its warden's channel; -1 without a warden.
inline std::atomic<int>& TestWardenChannel()
{
    static std::atomic<int> channel{-1};
    return channel;
}

inline bool TestWardenRuns() { return TestWardenChannel().load() >= 0; }

namespace WardenDetail {

// One message a record: a mark and the path. The channel keeps records apart, and a
// record sent is in the warden's queue even when the test dies the next moment.
inline void Tell(char mark, const std::filesystem::path& path)
{
    const int channel = TestWardenChannel().load();
    if (channel < 0)
        return;
    const std::string record = mark + path.string();
    (void)::send(channel, record.data(), record.size(), MSG_NOSIGNAL);
}

} // namespace WardenDetail

// A temporary directory of the test: removed by the warden, with everything in it, when the
// test ends without removing it. Processes that run with it as their state root are stopped.
inline void WardenKeepDirectory(const std::filesystem::path& directory) { WardenDetail::Tell('+', directory); }
// The test removed the directory itself.
inline void WardenForgetDirectory(const std::filesystem::path& directory) { WardenDetail::Tell('-', directory); }
// A state root the test points KELVO_ROOT at (a temporary directory or not): processes
// under it are stopped when the test ends, even after the root was handed back, since a
// program started under it and left running is the test's all the same.
inline void WardenWatchRoot(const std::filesystem::path& root) { WardenDetail::Tell('=', root); }

// In a child just forked from `parent` (before its exec, and after any change of user,
// which clears the tie): the kernel sends it `signal` when the parent ends. A parent that
// ended before the tie was made is seen as a new parent, and the child goes at once.
// Makes only system calls, as a forked copy of a busy process may.
inline void DieWithParent(pid_t parent, int signal = SIGKILL)
{
    if (::prctl(PR_SET_PDEATHSIG, signal) != 0 || ::getppid() != parent)
        ::_exit(125);
}

// Starts the program's warden and waits until it watches this process. Exits the program
// with a message when the warden cannot be started: a test that could leave servers running
// on the machine is not run.
void StartTestWarden();

} // namespace Testing
