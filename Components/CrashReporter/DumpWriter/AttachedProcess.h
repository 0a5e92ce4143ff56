// A process held still for a dump: every thread of /proc/<pid>/task seized and interrupted
// through ptrace, and let go again when the object goes, on every path, so the process runs
// on. ptrace ties the tracees to the thread that seized them: the object is used on that
// thread only.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/procfs.h>
#include <sys/types.h>
#include <vector>

namespace KELvo::CrashReport {

using Platform::HRESULT;

// The HRESULT of a failed call's errno: a refusal of rights is
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), any other errno passes as the Win32 error.
HRESULT HresultOfErrno(int error);

struct ThreadState {
    pid_t tid = 0;
    elf_gregset_t registers{};
    elf_fpregset_t floatRegisters{};
    bool floatValid = false;
    int pendingSignal = 0; // a signal the stop took from the thread, given back on detaching

    std::uint64_t StackPointer() const;
};

class CAttachedProcess {
public:
    // Seizes every thread of pid (a second pass takes threads born meanwhile) and reads
    // their registers. S_OK, or the failure; nothing stays attached after a failure.
    static HRESULT Attach(pid_t pid, std::unique_ptr<CAttachedProcess>& out);
    ~CAttachedProcess();
    CAttachedProcess(const CAttachedProcess&) = delete;
    CAttachedProcess& operator=(const CAttachedProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // The main thread first, then the others in the order they were seized.
    const std::vector<ThreadState>& Threads() const { return m_threads; }
    // Reads length bytes at address into buffer: the number of bytes read from the start
    // (less than length where the memory cannot be read).
    std::size_t ReadMemory(std::uint64_t address, void* buffer, std::size_t length) const;

private:
    explicit CAttachedProcess(pid_t pid) : m_pid(pid) {}
    HRESULT SeizeAll();
    // Seizes one thread and waits for it to stop: false when it ended meanwhile.
    HRESULT SeizeThread(pid_t tid, bool& stopped, int& pendingSignal);
    void DetachAll();

    pid_t m_pid;
    std::vector<ThreadState> m_threads;
};

} // namespace KELvo::CrashReport
