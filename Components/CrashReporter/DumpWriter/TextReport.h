// The text report of a held process, read through libdw over its stopped threads. Its
// sections, each headed by the command it stands for:
//   the stack command ("~*k100", "~*k64"): every thread's id and name with its frames;
//   "lm": start, end, path and build ID of every module;
//   ".sympath": the folders searched for debug files and DEBUGINFOD_URLS;
//   "!locks": the threads waiting in the futex call (mutexes, condition variables);
//   "Open descriptors": what each descriptor refers to (a core has no place for them).
#pragma once
#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"

#include <string>
#include <string_view>

namespace KELvo::CrashReport {

struct TextReportOptions {
    std::string_view stackCommand = "~*k100";
    int frameLimit = 100;
};

// The report as text; a failure of libdw to attach is E_FAIL with its text in error.
HRESULT BuildTextReport(const CAttachedProcess& process, const TextReportOptions& options, std::string& report,
                        std::string* error = nullptr);

// Writes the report at path (replacing a file of that name).
HRESULT WriteTextReport(const CAttachedProcess& process, const std::string& path, const TextReportOptions& options);

} // namespace KELvo::CrashReport
