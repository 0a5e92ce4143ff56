#include "Testing/PostgresCluster.h"
#include "Testing/ChildProcess.h"
#include "Testing/TestWarden.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Testing {

namespace fs = std::filesystem;

namespace {

// The server version the suite supports; another installed one serves when it is missing.
constexpr const char* kPreferredBinDir = "/usr/lib/postgresql/15/bin";
constexpr const char* kServerUser = "postgres";
// Generous bounds for a loaded machine; a healthy cluster starts and stops in seconds.
constexpr int kInitTimeoutMs = 120000;
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 60000;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path ServerBinDir()
{
    if (fs::exists(fs::path(kPreferredBinDir) / "postgres")) return kPreferredBinDir;
    std::error_code ec;
    fs::path best;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(entry.path() / "bin" / "postgres") && entry.path() > best) best = entry.path();
    }
    if (best.empty())
        Fail("the PostgreSQL server is not installed (no /usr/lib/postgresql/*/bin/postgres): install the "
             "\"postgresql\" package");
    return best / "bin";
}

// The user the server runs as: the postgres system user under root, else whoever runs us.
struct ServerUser {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

ServerUser FindServerUser()
{
    ServerUser u;
    if (::geteuid() != 0) return u;
    passwd* pw = ::getpwnam(kServerUser);
    if (!pw) Fail(std::string("the server refuses to run as root and there is no \"") + kServerUser + "\" user");
    u.change = true;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    return u;
}

// How a program of the cluster ends with the test that runs it: the signal the kernel sends
// it when its parent goes, 0 for one that is to outlive its parent (a fixture's cluster).
struct Tie {
    pid_t parent = 0;
    int signal = 0;
};

// In a forked child: become the server's user, send output to the log, run the program.
[[noreturn]] void ExecAs(const ServerUser& user, const fs::path& log, const std::vector<std::string>& argv,
                         const Tie& tie)
{
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (user.change && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
        std::perror("dropping to the postgres user");
        ::_exit(126);
    }
    // After the change of user, which clears a tie made before it.
    if (tie.signal != 0)
        DieWithParent(tie.parent, tie.signal);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror(args[0]);
    ::_exit(127);
}

void ChownTree(const fs::path& dir, const ServerUser& user)
{
    if (!user.change) return;
    if (::chown(dir.c_str(), user.uid, user.gid) != 0) Fail("cannot hand " + dir.string() + " to the postgres user");
}

// The state line of postmaster.pid: "ready" once the server accepts connections.
bool ServerReady(const fs::path& data)
{
    std::istringstream lines(ReadFile(data / "postmaster.pid"));
    std::string line;
    for (int i = 0; i < 8 && std::getline(lines, line); ++i) {
    }
    return line.starts_with("ready");
}

int PidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits for the server to be ready: postmaster.pid changes as it comes up, and the
// process ending means it never will.
void WaitReady(const fs::path& data, pid_t pid)
{
    int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int pidfd = PidFd(pid);
    if (notify < 0 || pidfd < 0) Fail("cannot watch the starting server");
    ::inotify_add_watch(notify, data.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    bool ready = false, died = false;
    while (!(ready = ServerReady(data))) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{notify, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            died = !ServerReady(data);
            break;
        }
        char buffer[4096];
        while (::read(notify, buffer, sizeof buffer) > 0) {
        }
    }
    if (!ready) ready = ServerReady(data);
    ::close(notify);
    ::close(pidfd);
    if (!ready) {
        std::string log = ReadFile(data.parent_path() / "postgres.log");
        ::kill(pid, SIGQUIT);
        Fail(std::string(died ? "the PostgreSQL test server ended while starting" : "the PostgreSQL test server did not start in time") +
             ":\n" + log);
    }
}

struct Recorded {
    fs::path base;
    pid_t pid = 0;
};

fs::path StateFile(const fs::path& stateDir)
{
    return stateDir / "cluster";
}

Recorded ReadRecord(const fs::path& stateDir)
{
    Recorded r;
    std::ifstream in(StateFile(stateDir));
    std::string base;
    if (std::getline(in, base) && in >> r.pid) r.base = base;
    return r;
}

// Starts the server on the cluster's data, records it and waits until it accepts sessions.
void LaunchServer(const fs::path& stateDir, const fs::path& base, const fs::path& bin, const ServerUser& user,
                  bool durable)
{
    const fs::path data = base / "data";
    // A test's own cluster ends with the test. SIGQUIT is the server's immediate shutdown: it
    // ends its sessions' processes and removes its shared memory, which a kill would leave.
    // The fixture's start-up tool runs no warden: its cluster outlives it, until the stop step.
    const Tie tie{::getpid(), TestWardenRuns() ? SIGQUIT : 0};
    pid_t pid = ::fork();
    if (pid < 0) Fail("cannot start the server");
    if (pid == 0) {
        // Its own session, so that the end of the setup step and its terminal leave it running.
        ::setsid();
        ExecAs(user, base / "postgres.log",
               {(bin / "postgres").string(), "-D", data.string(), "-k", base.string(), "-c", "listen_addresses=",
                "-c", durable ? "fsync=on" : "fsync=off", "-c", "max_connections=100"},
               tie);
    }
    {
        std::ofstream out(StateFile(stateDir));
        out << base.string() << "\n" << pid << "\n";
    }
    WaitReady(data, pid);
}

// Stops the recorded server (a fast shutdown: sessions are ended), when it is ours and runs.
void StopServer(const Recorded& r)
{
    // Only a server of ours: its pid file, while it runs, names the recorded process.
    std::string pidFile = ReadFile(r.base / "data" / "postmaster.pid");
    bool running = r.pid > 0 && pidFile.starts_with(std::to_string(r.pid) + "\n");
    if (!running) return;
    int pidfd = PidFd(r.pid);
    ::kill(r.pid, SIGINT);
    pollfd p{pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && ::poll(&p, 1, kStopTimeoutMs) == 1;
    if (!ended) ::kill(r.pid, SIGQUIT);
    if (pidfd >= 0) ::close(pidfd);
    // Our own child when start and stop run in one process.
    ::waitpid(r.pid, nullptr, WNOHANG);
    if (!ended) Fail("the PostgreSQL test server (process " + std::to_string(r.pid) + ") did not stop in time");
}

} // namespace

void StopPostgresServer(const fs::path& stateDir)
{
    Recorded r = ReadRecord(stateDir);
    if (r.base.empty()) Fail("no PostgreSQL test cluster is recorded under " + stateDir.string());
    StopServer(r);
    std::ofstream out(StateFile(stateDir));
    out << r.base.string() << "\n0\n";
}

void StartPostgresServer(const fs::path& stateDir)
{
    Recorded r = ReadRecord(stateDir);
    if (r.base.empty()) Fail("no PostgreSQL test cluster is recorded under " + stateDir.string());
    StopServer(r);
    LaunchServer(stateDir, r.base, ServerBinDir(), FindServerUser(), /*durable=*/false);
}

void StartPostgresCluster(const fs::path& stateDir, bool durable)
{
    StopPostgresCluster(stateDir);
    fs::path bin = ServerBinDir();
    ServerUser user = FindServerUser();

    std::string tmpl = (fs::temp_directory_path() / "kelvo-pg-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) Fail(std::string("cannot create the cluster's directory: ") + std::strerror(errno));
    fs::path base = tmpl;
    fs::path data = base / "data";
    // A test killed before it stops the cluster leaves its directory to the warden.
    WardenKeepDirectory(base);
    ChownTree(base, user);

    // Recorded before anything runs, so that a stop after a failed start still cleans up.
    fs::create_directories(stateDir);
    {
        std::ofstream out(StateFile(stateDir));
        out << base.string() << "\n0\n";
    }

    fs::path initLog = base / "initdb.log";
    const Tie tie{::getpid(), SIGKILL};
    ChildProcess init([&](int) -> int {
        ExecAs(user, initLog,
               {(bin / "initdb").string(), "-D", data.string(), "-U", kServerUser, "--auth=trust", "--encoding=UTF8",
                "--locale=C", "--no-sync"},
               tie);
    });
    int rc = init.Join(kInitTimeoutMs);
    if (rc != 0) Fail("initdb failed (" + std::to_string(rc) + "):\n" + ReadFile(initLog));

    LaunchServer(stateDir, base, bin, user, durable);
}

void StopPostgresCluster(const fs::path& stateDir)
{
    Recorded r = ReadRecord(stateDir);
    if (r.base.empty()) {
        std::error_code ec;
        fs::remove(StateFile(stateDir), ec);
        return;
    }
    StopServer(r);
    std::error_code ec;
    // The record lies in the build tree: remove nothing but a cluster directory of ours.
    if (r.base.parent_path() == fs::temp_directory_path() && r.base.filename().string().starts_with("kelvo-pg-")) {
        fs::remove_all(r.base, ec);
        WardenForgetDirectory(r.base);
    }
    fs::remove(StateFile(stateDir), ec);
}

namespace {

// A run holding the fixture's cluster: its process and that process's start time (in clock
// ticks after boot), which a later process of the same id does not share.
struct Holder {
    pid_t pid = 0;
    unsigned long long started = 0;
    bool operator==(const Holder&) const = default;
};

// The start time of the process, 0 when there is none.
unsigned long long ProcessStart(pid_t pid)
{
    // The second field, the command, may hold blanks and parentheses: the fields after it
    // follow its last ')'. The start time is the 22nd field, the 20th after the command.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long started = 0;
    return fields >> started ? started : 0;
}

Holder HolderOf(int runProcess)
{
    return {static_cast<pid_t>(runProcess), ProcessStart(static_cast<pid_t>(runProcess))};
}

fs::path HoldersFile(const fs::path& stateDir)
{
    return stateDir / "holders";
}

// The recorded holders whose processes still run.
std::vector<Holder> LiveHolders(const fs::path& stateDir)
{
    std::vector<Holder> live;
    std::ifstream in(HoldersFile(stateDir));
    Holder h;
    while (in >> h.pid >> h.started)
        if (h.started != 0 && ProcessStart(h.pid) == h.started) live.push_back(h);
    return live;
}

void WriteHolders(const fs::path& stateDir, const std::vector<Holder>& holders)
{
    std::ofstream out(HoldersFile(stateDir), std::ios::trunc);
    for (const Holder& h : holders) out << h.pid << " " << h.started << "\n";
    if (!out) Fail("cannot record the runs holding the PostgreSQL test cluster in " + stateDir.string());
}

// Whether the recorded server is ours, runs and accepts sessions.
bool ServerServes(const Recorded& r)
{
    return r.pid > 0 && ReadFile(r.base / "data" / "postmaster.pid").starts_with(std::to_string(r.pid) + "\n") &&
           ::kill(r.pid, 0) == 0 && ServerReady(r.base / "data");
}

// The state directory's lock, held while a run joins or leaves: one run's start, its initdb
// included, is never undone half-way by another's.
class StateLock {
public:
    explicit StateLock(const fs::path& stateDir)
    {
        fs::create_directories(stateDir);
        const fs::path file = stateDir / "lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Fail("cannot open " + file.string() + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd_);
            Fail("cannot lock " + file.string() + ": " + std::strerror(error));
        }
    }
    ~StateLock() { ::close(fd_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

void JoinPostgresCluster(const fs::path& stateDir, int runProcess)
{
    StateLock lock(stateDir);
    const Holder me = HolderOf(runProcess);
    std::vector<Holder> holders = LiveHolders(stateDir);
    if (!holders.empty() && ServerServes(ReadRecord(stateDir))) {
        if (std::find(holders.begin(), holders.end(), me) == holders.end()) holders.push_back(me);
        WriteHolders(stateDir, holders);
        return;
    }
    // Nobody alive holds it: what is recorded is a leftover, which the start replaces.
    StartPostgresCluster(stateDir);
    WriteHolders(stateDir, {me});
}

void LeavePostgresCluster(const fs::path& stateDir, int runProcess)
{
    StateLock lock(stateDir);
    const Holder me = HolderOf(runProcess);
    std::vector<Holder> holders = LiveHolders(stateDir);
    std::erase(holders, me);
    if (!holders.empty()) {
        WriteHolders(stateDir, holders);
        return;
    }
    StopPostgresCluster(stateDir);
    std::error_code ec;
    fs::remove(HoldersFile(stateDir), ec);
}

fs::path PostgresClusterSocketDirectory(const fs::path& stateDir)
{
    return ReadRecord(stateDir).base;
}

fs::path PostgresFixtureStateDirectory()
{
    const char* state = std::getenv("KELVO_TEST_POSTGRES");
    return state && *state ? fs::path(state) : fs::path();
}

} // namespace Testing
