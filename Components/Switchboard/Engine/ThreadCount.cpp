/*
 * Counts the process's threads through a replaceable source and keeps the highest count in an
 * atomic peak.
 */
#include "Components/Switchboard/Engine/ThreadCount.h"

#include <atomic>
#include <dirent.h>
#include <mutex>

namespace KELvo {

namespace {

std::mutex g_lock;
ThreadCountSource g_source; // guarded by g_lock; empty: the task list
std::atomic<std::uint32_t> g_peak{0};

} // namespace

std::uint32_t ProcThreadCount()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    std::uint32_t n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

void SetThreadCountSource(ThreadCountSource source)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_source = std::move(source);
}

std::uint32_t ProcessThreadCount()
{
    // The source is copied and then called without g_lock, so it may itself call
    // SetThreadCountSource without a deadlock.
    ThreadCountSource source;
    {
        std::lock_guard<std::mutex> g(g_lock);
        source = g_source;
    }
    const std::uint32_t n = source ? source() : ProcThreadCount();
    std::uint32_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored n or more.
    while (n > peak && !g_peak.compare_exchange_weak(peak, n)) {
    }
    return n;
}

std::uint32_t PeakThreadCount() { return g_peak.load(); }

} // namespace KELvo
