// kelvo-test-warden <test process id>
// The warden of one test program (Testing/TestWarden.h): started by the test with its end of
// the channel as descriptor 3, it learns the test's temporary directories and state roots as
// they come and go, and once the test has ended, however it ended, stops every process that
// runs under one of those roots and removes the directories.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kChannel = 3;
// A stopped server gets this long to end on its own (PostgreSQL removes its shared memory,
// a mail server its sockets); a kill follows for whatever is left, and again for whatever a
// process still forked meanwhile.
constexpr int kStopGraceMs = 10000;
constexpr int kKillGraceMs = 5000;
constexpr int kKillRounds = 5;

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// What the test told: its temporary directories still to remove, and every state root it
// used, which programs it started and left running may still run under.
struct Kept {
    std::set<std::string> directories;
    std::set<std::string> roots;
};

void Apply(Kept& kept, const std::string& record)
{
    if (record.size() < 2)
        return;
    const std::string path = record.substr(1);
    switch (record[0]) {
    case '+':
        kept.directories.insert(path);
        kept.roots.insert(path);
        break;
    case '-':
        kept.directories.erase(path);
        break;
    case '=':
        kept.roots.insert(path);
        break;
    default:
        break;
    }
}

// Takes every record waiting on the channel; false once no end of the test holds it open.
bool Drain(Kept& kept)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(kChannel, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            Apply(kept, std::string(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state root a process was started with: the KELVO_ROOT of the environment it was
// given, which a program inherits from whoever started it. Empty for one without, one that
// ended meanwhile, or one that is not ours to read.
std::string RootOf(const fs::path& process)
{
    static const std::string kName = "KELVO_ROOT=";
    const std::string environment = ReadAll(process / "environ");
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, kName.size(), kName) == 0)
            return environment.substr(at + kName.size(), end - at - kName.size());
        at = end + 1;
    }
    return {};
}

// The processes started under one of the test's roots.
std::vector<pid_t> ProcessesUnder(const Kept& kept)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid != ::getpid() && kept.roots.count(RootOf(entry.path())) != 0)
            found.push_back(pid);
    }
    return found;
}

// Signals the processes and waits, up to the grace, for all of them to end.
void SignalAndWait(const std::vector<pid_t>& pids, int signal, int graceMs)
{
    std::vector<pollfd> watched;
    for (const pid_t pid : pids) {
        // The descriptor first, so the wait cannot watch a process that took the number.
        const int fd = PidFd(pid);
        if (fd < 0)
            continue;
        if (::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) != 0) {
            ::close(fd);
            continue;
        }
        watched.push_back({fd, POLLIN, 0});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (!watched.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        if (::poll(watched.data(), watched.size(), static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (auto it = watched.begin(); it != watched.end();) {
            if (it->revents != 0) {
                ::close(it->fd);
                it = watched.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const pollfd& p : watched)
        ::close(p.fd);
}

// Only a directory a test made: an absolute path below a folder, its name with the unique
// suffix mkdtemp gives.
bool RemovableDirectory(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::size_t dash = name.rfind('-');
    return path.is_absolute() && path.parent_path() != path.root_path() && dash != std::string::npos &&
           name.size() - dash == 7;
}

void Sweep(const Kept& kept)
{
    for (int round = 0; round <= kKillRounds; ++round) {
        const std::vector<pid_t> left = ProcessesUnder(kept);
        if (left.empty())
            break;
        if (round == 0)
            SignalAndWait(left, SIGTERM, kStopGraceMs);
        else
            SignalAndWait(left, SIGKILL, kKillGraceMs);
    }
    for (const std::string& path : kept.directories) {
        if (!RemovableDirectory(path))
            continue;
        std::error_code ec;
        for (int attempt = 0; attempt < 5 && fs::exists(path, ec); ++attempt)
            fs::remove_all(path, ec);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const pid_t test = static_cast<pid_t>(std::atol(argv[1]));
    const int testFd = test > 0 ? PidFd(test) : -1;
    if (testFd < 0)
        return 1;
    // The test waits for this before it goes on, so the descriptor is of the test and not of
    // a process that took its number.
    const char ready = '!';
    if (::send(kChannel, &ready, 1, MSG_NOSIGNAL) != 1)
        return 1;
    // Nothing it is asked to stop is the warden's to share a fate with.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);

    Kept kept;
    bool channelOpen = true;
    for (;;) {
        pollfd fds[2] = {{testFd, POLLIN, 0}, {channelOpen ? kChannel : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // Only the test's end lets the warden act; a channel it cannot wait on is left.
            if (errno != EINTR)
                channelOpen = false;
            continue;
        }
        if (fds[1].revents != 0)
            channelOpen = Drain(kept);
        if (fds[0].revents != 0)
            break;
    }
    // What the test sent before it ended is still queued.
    Drain(kept);
    Sweep(kept);
    return 0;
}
