// Where a report goes: the next free numbered folder below DumpPath, chosen and made under
// the machine-wide mutex so that two reports, of any object in any process, never share a
// number; and the base name of a process's files inside it.
#pragma once
#include "Platform/Base/Hresult.h"

#include <string>
#include <sys/types.h>

namespace KELvo::Report {

using Platform::HRESULT;

inline constexpr char kFolderMutexName[] = "Global\\Kelvo CrashReporter";
inline constexpr int kLastFolderNumber = 999999;

// Makes the first of <dumpPath>/0000, /0001, ... up to /999999 that is not an existing
// folder, and gives its path with a trailing "/". The caller holds the mutex.
HRESULT MakeNumberedFolder(const std::string& dumpPath, std::string& folder);

// <folder><executable's file name, at most 63 characters> (<pid>); the failure to read the
// executable's name otherwise.
HRESULT ReportBaseName(const std::string& folder, pid_t pid, std::string& base);

// The real user of a process: false when it cannot be read.
bool ProcessOwner(pid_t pid, uid_t& owner);

} // namespace KELvo::Report
