// The dump writer the crash reporter loads by name for every report. The writer's table of
// virtual operations holds the destructor, then the write operation; the library exports
// the two C functions that make and destroy one and holds no state between calls.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>

namespace KELvo {

// The report a write asks for; other values attach and detach and write nothing.
enum CrashReportKind : int {
    CRASH_REPORT_TEXT = 0,  // base name + ".txt"
    CRASH_REPORT_SMALL = 1, // base name + ".small.dmp": a core of the threads' stacks
    CRASH_REPORT_FULL = 2,  // base name + ".dmp": a core of every readable mapping
};

class ICrashReporterHook {
public:
    virtual ~ICrashReporterHook() = default;
    // Holds every thread of pid still while the report is written, and lets them run on
    // on every path. S_OK or the first failure, with the thread's error information set to
    // the failure's text.
    virtual Platform::HRESULT WriteDump(std::uint32_t pid, const char* baseName, int kind) = 0;
};

} // namespace KELvo

extern "C" {
// A new writer, or null when memory is exhausted.
KELvo::ICrashReporterHook* CreateCrashReporterHook();
// Destroys a writer made by CreateCrashReporterHook; null is ignored.
void DestroyCrashReporterHook(KELvo::ICrashReporterHook* writer);
}

// The exports as the crash reporter looks them up.
using CreateCrashReporterHookFn = KELvo::ICrashReporterHook* (*)();
using DestroyCrashReporterHookFn = void (*)(KELvo::ICrashReporterHook*);
