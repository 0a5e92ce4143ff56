// The dump writer library, loaded by name for a report and never unloaded:
// libCrashReporterHook.so from the program's own folder, else by the normal search.
#pragma once
#include "Components/CrashReporter/Hook/CrashReporterHook.h"

#include <string>

namespace KELvo::Report {

using Platform::HRESULT;

struct HookExports {
    CreateCrashReporterHookFn create = nullptr;
    DestroyCrashReporterHookFn destroy = nullptr;
};

inline constexpr char kHookLibraryName[] = "libCrashReporterHook.so";

// The folder of the running program, without a trailing "/".
std::string ProgramFolder();

// Loads the library (the given path, or the search above when it is empty) and finds both
// exports: ERROR_MOD_NOT_FOUND when it cannot be loaded, ERROR_PROC_NOT_FOUND when an
// export is missing.
HRESULT LoadHook(const std::string& path, HookExports& exports);

// The library the reports of this process load; empty (the default) for the search above.
void SetHookLibraryPath(std::string path);
std::string HookLibraryPath();

} // namespace KELvo::Report
