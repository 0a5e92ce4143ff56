#include "Components/DumpTaker/ProcessList.h"

#include "Components/CrashReporter/DumpWriter/ProcessMaps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <strings.h>
#include <unistd.h>

namespace KELvo::DumpTaker {

namespace {

constexpr std::size_t kProgramPrefix = 15;

// The suite's programs, each cut to its first 15 characters.
constexpr std::string_view kSuitePrograms[] = {
    "ORB", "ORBStarter", "ORBStarterServi", "DeskGate", "SettingsStore", "SettingsMerger", "LoomScheduler",
    "MergeTool", "MergeToolCon", "DomFactory", "Voxcore",
    "ORBHost", "kelvo-surrogate", "PhoneFeeder", "CrashReporter", "E1Tracer", "ModuleCensus", "SettingsExplore",
    "SwitchboardView", "ProfileStoreVie", "BatchMerger", "kelvo-setup", "kelvo-sc", "kelvo-reg", "kelvo-remote",
    "kelvo-directory",
};

constexpr std::string_view kSuiteModules[] = {
    "libServerConsole.so", "libMeetingBook.so", "libSettingsKit.so", "LineBridge.tsp", "libPromptVault.so",
    "libMailBridge.so", "libPersonalRulesData.so", "libLocus.so", "libProfileStore.so", "libLineGate.so",
    "libQueueEngine.so", "libCallStats.so", "libLoom.so", "libLocusProxy.so", "libJournal.so",
    "libSettingsStore.so", "libAgentDesk.so",
};

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A file replaced while mapped reads "<path> (deleted)".
void StripDeleted(std::string& path)
{
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
}

bool ReadLink(const std::string& path, std::string& target)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return false;
    target.assign(buffer, static_cast<std::size_t>(n));
    StripDeleted(target);
    return true;
}

// Kernel threads carry PF_KTHREAD in the flags of /proc/<pid>/stat: they have no program.
bool IsKernelThread(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return true; // gone
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long flags = 0;
    for (int i = 0; i < 6 && fields >> field; ++i) {
    } // state ppid pgrp session tty_nr tpgid
    fields >> flags;
    constexpr unsigned long kKernelThread = 0x00200000;
    return (flags & kKernelThread) != 0;
}

} // namespace

bool IsSuiteProgram(std::string_view imageName)
{
    const std::string_view prefix = imageName.substr(0, kProgramPrefix);
    return std::any_of(std::begin(kSuitePrograms), std::end(kSuitePrograms),
                       [&](std::string_view entry) { return SameNoCase(prefix, entry); });
}

bool IsSuiteModule(std::string_view fileName)
{
    return std::any_of(std::begin(kSuiteModules), std::end(kSuiteModules),
                       [&](std::string_view entry) { return SameNoCase(fileName, entry); });
}

std::string MarkingOfModules(const std::vector<std::string>& fileNames)
{
    std::string marking;
    for (const std::string& name : fileNames) {
        const auto entry = std::find_if(std::begin(kSuiteModules), std::end(kSuiteModules),
                                        [&](std::string_view e) { return SameNoCase(name, e); });
        if (entry == std::end(kSuiteModules)) continue;
        const std::size_t length = marking.size() + (marking.empty() ? 0 : 2) + entry->size();
        if (length > kMarkingLimit) break;
        if (!marking.empty()) marking += ", ";
        marking += *entry;
    }
    return marking;
}

bool CProcSource::Processes(std::vector<ProcessInfo>& out, int& error)
{
    out.clear();
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        error = errno;
        return false;
    }
    std::vector<pid_t> pids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    const pid_t self = ::getpid();
    for (pid_t pid : pids) {
        if (pid == self || IsKernelThread(pid)) continue;
        ProcessInfo info{pid, {}};
        std::string exe;
        if (ReadLink("/proc/" + std::to_string(pid) + "/exe", exe)) {
            info.imageName = BaseName(exe);
        } else {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            if (!std::getline(comm, info.imageName)) continue; // ended meanwhile
        }
        out.push_back(std::move(info));
    }
    return true;
}

bool CProcSource::Modules(pid_t pid, std::vector<std::string>& fileNames, int& error)
{
    fileNames.clear();
    const std::string base = "/proc/" + std::to_string(pid);
    std::string text;
    if (!CrashReport::ReadProcFile(base + "/maps", text)) {
        error = errno;
        return false;
    }
    // The program's own file is passed over; when its path cannot be read, the first file
    // mapped is the program's.
    std::string program;
    const bool knowProgram = ReadLink(base + "/exe", program);
    bool first = true;
    std::set<std::string> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        StripDeleted(path);
        const bool isProgram = knowProgram ? path == program : first;
        first = false;
        if (isProgram || !seen.insert(path).second) continue;
        fileNames.push_back(BaseName(path));
    }
    return true;
}

} // namespace KELvo::DumpTaker
