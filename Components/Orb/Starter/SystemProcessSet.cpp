#include "Components/Orb/Starter/ProcessSet.h"

#include "Components/Common/Module/Module.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::Starter {

namespace fs = std::filesystem;

namespace {

// At most this many processes are looked at.
constexpr std::size_t kMaxProcesses = 1000;

class CSystemProcessSet final : public IProcessSet {
public:
    explicit CSystemProcessSet(fs::path folder) : folder_(std::move(folder)) {}

    std::optional<std::vector<ProcessModules>> Enumerate() override
    {
        std::error_code ec;
        fs::directory_iterator it("/proc", ec);
        if (ec) return std::nullopt;
        std::set<pid_t> pids;
        for (const auto& entry : it) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            pids.insert(static_cast<pid_t>(std::stol(name)));
        }
        std::vector<ProcessModules> list;
        for (pid_t pid : pids) {
            if (list.size() == kMaxProcesses) break;
            const fs::path proc = fs::path("/proc") / std::to_string(pid);
            const fs::path program = fs::read_symlink(proc / "exe", ec);
            if (ec || program.parent_path() != folder_) continue; // not one of the suite's programs
            ProcessModules process{pid, {program.filename().string()}};
            std::set<std::string> seen{process.modules.front()};
            std::ifstream maps(proc / "maps");
            for (std::string line; std::getline(maps, line);) {
                const auto slash = line.find('/');
                if (slash == std::string::npos) continue;
                const std::string file = fs::path(line.substr(slash)).filename().string();
                if (seen.insert(file).second) process.modules.push_back(file);
            }
            list.push_back(std::move(process));
        }
        return list;
    }

    bool SetStopEvent(pid_t pid) override
    {
        Platform::Sync::Event stop;
        if (Platform::FAILED(OpenProcessStopEvent(static_cast<std::uint32_t>(pid), stop))) return false;
        stop.Set();
        return true;
    }

    bool Signal(pid_t pid, int signal) override { return ::kill(pid, signal) == 0; }

    bool WaitForEnd(pid_t pid, unsigned ms) override
    {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return errno == ESRCH;
        pollfd p{fd, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&p, 1, static_cast<int>(ms))) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return rc == 1;
    }

private:
    fs::path folder_;
};

} // namespace

std::unique_ptr<IProcessSet> SystemProcessSet(std::string programFolder)
{
    fs::path folder = programFolder;
    if (folder.empty()) {
        std::error_code ec;
        folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    }
    return std::make_unique<CSystemProcessSet>(std::move(folder));
}

} // namespace KELvo::Starter
