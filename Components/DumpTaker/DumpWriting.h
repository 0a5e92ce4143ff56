// One dump of one ticked process into the dump folder, by the kind the button asks for:
//   1004 "&Text Dump": <folder>/<name> (<pid>).txt, the text report;
//   1002 "&Full Dump": <folder>/<name> (<pid>).full.dmp, the full core;
//   1001 "&Dump" and any other: <folder>/<name> (<pid>).dmp, the full core too (a core has
//   no form for the handle data and unloaded modules a smaller dump would leave out).
#pragma once
#include "Platform/Base/Hresult.h"

#include <string>
#include <sys/types.h>

namespace KELvo::DumpTaker {

using Platform::HRESULT;

inline constexpr int kDumpCommand = 1001;
inline constexpr int kFullDumpCommand = 1002;
inline constexpr int kTextDumpCommand = 1004;

// The folder joined with the name (one "/" between, a "/" in the name made "_"), then " (",
// the pid, ")" and the ending.
std::string DumpFileName(const std::string& folder, const std::string& name, pid_t pid, int kind);

// Attaches to the process, writes its file and lets it go: S_OK or the first failure.
HRESULT WriteProcessDump(pid_t pid, const std::string& name, const std::string& folder, int kind);

// "Error dumping process: <name>\nError: 0x<code>", at most 1,023 characters.
std::string DumpErrorText(const std::string& name, HRESULT hr);

} // namespace KELvo::DumpTaker
