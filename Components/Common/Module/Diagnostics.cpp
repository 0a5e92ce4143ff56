/*
 * Gathers facts about the running process from /proc, the dynamic loader and the C library's
 * backtrace, and hands them back as text or a plain answer. The break prompt builds its caption
 * first, then either raises SIGTRAP or reports the caption on two channels. The caption and the
 * module lookup share one helper for the program's file name. What the system cannot tell comes
 * back as empty text, an empty list or false.
 */
#include "Components/Common/Module/Diagnostics.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Platform/Com/ClassRegistry.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace KELvo {

namespace {

std::string ProgramName()
{
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string DebugBreakCaption()
{
    char caption[512];
    std::snprintf(caption, sizeof caption, "Debug break in process %s (%d), thread 0x%x", ProgramName().c_str(),
                  static_cast<int>(getpid()), static_cast<unsigned>(syscall(SYS_gettid)));
    return caption;
}

bool IsDebuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number after these 10 characters is the tracer's process id, 0 when there is none;
        // atol skips the tab before it.
        if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
    }
    return false;
}

void DebugBreakPrompt()
{
    // No one can be asked from a server process; a debugger that is attached stops here,
    // and without one the break is only recorded.
    const std::string caption = DebugBreakCaption();
    if (IsDebuggerAttached()) {
        // Without a tracer, SIGTRAP by default ends the process, hence the test before it.
        raise(SIGTRAP);
        return;
    }
    std::fprintf(stderr, "%s: no debugger is attached, execution continues\n", caption.c_str());
    DebugTrace("%s: no debugger is attached, execution continues", caption.c_str());
}

std::string ModuleNameOfAddress(const void* address)
{
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (path.empty()) {
        // The program itself may be named by the loader with an empty name.
        return ProgramName();
    }
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> DumpCallStack()
{
    // A stack deeper than 128 frames loses its outermost ones.
    void* frames[128];
    int n = backtrace(frames, 128);
    std::vector<std::string> out;
    if (n <= 0) return out;
    // One allocated block holds the pointers and all the strings, so a single free releases it;
    // the catch below makes sure that free is reached when memory runs out.
    char** symbols = backtrace_symbols(frames, n);
    if (!symbols) return out;
    try {
        for (int i = 0; i < n; ++i)
            out.emplace_back(symbols[i] ? symbols[i] : "");
    } catch (...) {
        // The walk never fails visibly: what was resolved is kept.
    }
    std::free(symbols);
    return out;
}

std::string FormatModuleVersionText(unsigned major, unsigned minor, unsigned build, unsigned revision, bool debug)
{
    // Four ten-digit numbers with the fixed text and the suffix still fit. For example, 4, 0, 636,
    // 0 with debug set gives "4.0 (Build 636.0 DEBUG)".
    char text[96];
    std::snprintf(text, sizeof text, "%u.%u (Build %u.%u%s)", major, minor, build, revision, debug ? " DEBUG" : "");
    return text;
}

std::string ModuleVersionText()
{
#ifdef NDEBUG
    constexpr bool debug = false;
#else
    constexpr bool debug = true;
#endif
    return FormatModuleVersionText(KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_BUILD,
                                   KELVO_VERSION_REVISION, debug);
}

void FreeUnusedLibraries()
{
    Platform::CoFreeUnusedLibraries();
}

} // namespace KELvo
