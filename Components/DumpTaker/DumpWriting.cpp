#include "Components/DumpTaker/DumpWriting.h"

#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"
#include "Components/CrashReporter/DumpWriter/CoreFile.h"
#include "Components/CrashReporter/DumpWriter/TextReport.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace KELvo::DumpTaker {

std::string DumpFileName(const std::string& folder, const std::string& name, pid_t pid, int kind)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    // A process may give itself any command name, and an unreadable program leaves the
    // tool that name: a "/" in it must not lead the file out of the folder.
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    path += file + " (" + std::to_string(pid) + ")";
    path += kind == kTextDumpCommand ? ".txt" : kind == kFullDumpCommand ? ".full.dmp" : ".dmp";
    return path;
}

HRESULT WriteProcessDump(pid_t pid, const std::string& name, const std::string& folder, int kind)
{
    std::unique_ptr<CrashReport::CAttachedProcess> process;
    if (HRESULT hr = CrashReport::CAttachedProcess::Attach(pid, process); Platform::FAILED(hr)) return hr;
    const std::string path = DumpFileName(folder, name, pid, kind);
    if (kind == kTextDumpCommand) return CrashReport::WriteTextReport(*process, path, {"~*k64", 64});
    return CrashReport::WriteCore(*process, path, CrashReport::CoreKind::Full);
}

std::string DumpErrorText(const std::string& name, HRESULT hr)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Error dumping process: %s\nError: 0x%08x", name.c_str(),
                  static_cast<unsigned>(hr));
    return text;
}

} // namespace KELvo::DumpTaker
