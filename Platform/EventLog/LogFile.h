// The event log's file: one JSON object per line, appended by every process of the suite.
// A line is in the file whole or not at all, so a full disk never leaves a torn line for
// the next entry to be glued onto.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace Platform::EventLog {

// Appends `line` (its line break included) to the file at `path`, making the log folder
// when it is missing. S_OK when the line was written; S_FALSE when the file cannot be
// opened (nothing was written: the entry goes to the other sinks only); else
// HRESULT_FROM_WIN32 of the failed write's error, with no part of the line left behind.
HRESULT AppendLine(const std::filesystem::path& path, std::string_view line);

// The write(2) the log file goes through. Tests put in one that fails as a full disk
// does; nullptr puts back the system's. Hands back the one it replaces.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);
WriteCall SetWriteCall(WriteCall call);

} // namespace Platform::EventLog
