/*
 * Stops all threads of another process with ptrace, keeps their registers and reads the process's
 * memory while it stands still. Attach builds the object and seizes thread after thread; a thread
 * enters m_threads as soon as it is stopped. That list is what the destructor detaches, so it has
 * to name the stopped threads even when a later step fails.
 */
#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"

#include "Platform/Base/Win32Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <elf.h>
#include <set>
#include <string>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>

namespace KELvo::CrashReport {

HRESULT HresultOfErrno(int error)
{
    if (error == EPERM || error == EACCES) return Platform::HRESULT_FROM_WIN32(Platform::ERROR_ACCESS_DENIED);
    // Error 0 becomes a general failure, since converting 0 would give a success code and hide
    // that the call failed.
    return Platform::HRESULT_FROM_WIN32(error == 0 ? Platform::ERROR_GEN_FAILURE : error);
}

std::uint64_t ThreadState::StackPointer() const
{
    user_regs_struct regs;
    // The register set is kept as a plain array; the copy below is valid only while both types
    // have the same size.
    static_assert(sizeof regs == sizeof registers);
    __builtin_memcpy(&regs, &registers, sizeof regs);
#if defined(__x86_64__)
    return regs.rsp;
#elif defined(__aarch64__)
    return regs.sp;
#else
#error "the stack pointer of this architecture"
#endif
}

namespace {

// The thread ids of /proc/<pid>/task; errno set and empty when the process is gone.
std::vector<pid_t> ListThreads(pid_t pid)
{
    std::vector<pid_t> tids;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir) return tids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        // Takes only names that are numbers throughout, which drops "." and "..".
        if (end != entry->d_name && *end == '\0' && tid > 0) tids.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    // The main thread leads: debuggers take the first thread of a core as the current one.
    std::sort(tids.begin(), tids.end(), [pid](pid_t a, pid_t b) { return (a == pid) != (b == pid) ? a == pid : a < b; });
    return tids;
}

bool ReadRegisterSet(pid_t tid, int type, void* data, std::size_t size)
{
    // The kernel fills at most size bytes of the set chosen by type, for a thread that is already
    // stopped.
    iovec io{data, size};
    return ::ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(static_cast<long>(type)), &io) == 0;
}

} // namespace

HRESULT CAttachedProcess::Attach(pid_t pid, std::unique_ptr<CAttachedProcess>& out)
{
    // Cleared first, so the caller holds no process after a failure.
    out.reset();
    if (pid <= 0) return Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_PARAMETER);
    std::unique_ptr<CAttachedProcess> process(new CAttachedProcess(pid));
    if (HRESULT hr = process->SeizeAll(); Platform::FAILED(hr)) return hr; // the destructor lets go
    out = std::move(process);
    return Platform::S_OK;
}

CAttachedProcess::~CAttachedProcess()
{
    DetachAll();
}

HRESULT CAttachedProcess::SeizeThread(pid_t tid, bool& stopped, int& pendingSignal)
{
    stopped = false;
    pendingSignal = 0;
    // Seizing does not stop the thread; the interrupt that follows does.
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return HresultOfErrno(errno);
    // ESRCH is let through: the thread may be ending, and the wait below then finds that out.
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 && errno != ESRCH) {
        // Saved because the detach may overwrite errno.
        const int error = errno;
        ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        return HresultOfErrno(error);
    }
    for (;;) {
        int status = 0;
        // __WALL makes the wait cover threads made by clone as well as ordinary children.
        const pid_t got = ::waitpid(tid, &status, __WALL);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Platform::S_OK; // gone and reaped by its own parent
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) return Platform::S_OK;
        if (!WIFSTOPPED(status)) continue;
        // For a ptrace event the number sits above the low 16 bits of the status; a plain signal
        // stop has 0 there.
        const int event = status >> 16;
        const int signal = WSTOPSIG(status);
        if (event == PTRACE_EVENT_STOP) {
            stopped = true;
            return Platform::S_OK;
        }
        // A signal arrived before the interrupt: it is held back until the detach. The
        // thread sits in a stop all the same.
        if (event == 0) {
            pendingSignal = signal;
            stopped = true;
            return Platform::S_OK;
        }
        // Any other event: let it run into the interrupt's stop.
        ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
    }
}

HRESULT CAttachedProcess::SeizeAll()
{
    std::set<pid_t> seen;
    // Threads still running can start new ones during a pass, so the listing is repeated until it
    // shows no unseen id. If the first pass finds 10 and 11 and the second 10, 11 and 12, only 12
    // is seized then, and a third pass ends the loop.
    for (bool first = true;; first = false) {
        errno = 0;
        const std::vector<pid_t> tids = ListThreads(m_pid);
        // An empty listing matters only in the first pass; without a useful errno it is reported
        // as a missing process.
        if (tids.empty() && first) return HresultOfErrno(errno == 0 || errno == ENOENT ? ESRCH : errno);
        bool newOnes = false;
        for (pid_t tid : tids) {
            if (!seen.insert(tid).second) continue;
            newOnes = true;
            ThreadState thread;
            thread.tid = tid;
            bool stopped = false;
            HRESULT hr = SeizeThread(tid, stopped, thread.pendingSignal);
            if (Platform::FAILED(hr)) {
                // A thread that ended between the listing and the seizing is no failure.
                if (tid != m_pid && hr == HresultOfErrno(ESRCH)) continue;
                return hr;
            }
            if (!stopped) continue;
            // Stored before the registers are read, so that a failed read still leaves the thread
            // on the list to be detached.
            m_threads.push_back(thread);
            ThreadState& held = m_threads.back();
            if (!ReadRegisterSet(tid, NT_PRSTATUS, &held.registers, sizeof held.registers)) {
                const int error = errno;
                return HresultOfErrno(error);
            }
            // Missing floating-point registers are no failure; the flag records whether they may
            // be used.
            held.floatValid = ReadRegisterSet(tid, NT_PRFPREG, &held.floatRegisters, sizeof held.floatRegisters);
        }
        if (!newOnes) break;
    }
    // The main thread must have been held, and first; the dump's thread order depends on it.
    if (m_threads.empty() || m_threads.front().tid != m_pid) return HresultOfErrno(ESRCH);
    return Platform::S_OK;
}

void CAttachedProcess::DetachAll()
{
    // The held-back signal is delivered with the detach and would otherwise be lost; 0 delivers
    // none.
    for (const ThreadState& thread : m_threads)
        ::ptrace(PTRACE_DETACH, thread.tid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(thread.pendingSignal)));
    m_threads.clear();
}

std::size_t CAttachedProcess::ReadMemory(std::uint64_t address, void* buffer, std::size_t length) const
{
    std::size_t done = 0;
    // A short read continues where it ended: after 4096 of 10000 bytes the next call asks for 5904
    // at address + 4096. An error or a read of nothing ends the loop with the count so far.
    while (done < length) {
        iovec local{static_cast<char*>(buffer) + done, length - done};
        iovec remote{reinterpret_cast<void*>(address + done), length - done};
        const ssize_t n = ::process_vm_readv(m_pid, &local, 1, &remote, 1, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace KELvo::CrashReport
