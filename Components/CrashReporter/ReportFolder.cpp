#include "Components/CrashReporter/ReportFolder.h"

#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"
#include "Components/CrashReporter/DumpWriter/ProcessMaps.h"
#include "Platform/Base/Win32Errors.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::Report {

using CrashReport::HresultOfErrno;

HRESULT MakeNumberedFolder(const std::string& dumpPath, std::string& folder)
{
    folder.clear();
    for (int i = 0; i <= kLastFolderNumber; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i);
        const std::string candidate = (dumpPath == "/" ? std::string() : dumpPath) + "/" + number;
        struct stat st;
        if (i < kLastFolderNumber && ::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // The folder holds reports of the server's processes: its owner alone reads them.
        if (::mkdir(candidate.c_str(), 0700) != 0) return HresultOfErrno(errno);
        folder = candidate + "/";
        return Platform::S_OK;
    }
    return Platform::HRESULT_FROM_WIN32(Platform::ERROR_ALREADY_EXISTS);
}

HRESULT ReportBaseName(const std::string& folder, pid_t pid, std::string& base)
{
    base.clear();
    char target[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n < 0) return HresultOfErrno(errno == ENOENT ? ESRCH : errno);
    std::string path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 63) name.resize(63);
    base = folder + name + " (" + std::to_string(pid) + ")";
    return Platform::S_OK;
}

bool ProcessOwner(pid_t pid, uid_t& owner)
{
    std::string status;
    if (!CrashReport::ReadProcFile("/proc/" + std::to_string(pid) + "/status", status)) return false;
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        char* end = nullptr;
        const unsigned long uid = std::strtoul(line.c_str() + 4, &end, 10);
        if (end == line.c_str() + 4) return false;
        owner = static_cast<uid_t>(uid);
        return true;
    }
    return false;
}

} // namespace KELvo::Report
