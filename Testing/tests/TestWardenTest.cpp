// A test program that is killed mid-case (SIGKILL, as CTest's time-out kills it) or that ends
// its case without stopping what it started leaves nothing behind: no process it started,
// however it was started (forked copies, programs, daemons that left its session, a
// PostgreSQL server running as another user and the processes it forked), no warden, and no
// state root or other temporary directory.
#include "Testing/ChildProcess.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starting the subject makes a PostgreSQL cluster, and the warden gives servers a grace
// before it kills them: bounds for a loaded machine.
constexpr int kSubjectReadyMs = 180000;
constexpr std::chrono::seconds kCleanedWithin{90};

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the subject said it started.
struct Started {
    std::vector<pid_t> pids;
    std::vector<fs::path> dirs;
    bool ready = false;
    std::string said;
};

// Reads the subject's report until "ready", its end, or the time-out.
Started ReadReport(int fd)
{
    Started s;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSubjectReadyMs);
    while (!s.ready) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        s.said.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.starts_with("pid "))
                s.pids.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
            else if (line.starts_with("dir "))
                s.dirs.push_back(line.substr(4));
            else if (line == "ready")
                s.ready = true;
        }
    }
    return s;
}

// The processes, other than this one, whose environment names one of the roots or that are
// the warden of one of the processes.
std::vector<std::string> LeftRunning(const std::vector<fs::path>& roots, std::vector<pid_t> processes)
{
    std::vector<std::string> marks;
    for (const fs::path& r : roots)
        marks.push_back(std::string(1, '\0') + "KELVO_ROOT=" + r.string() + '\0');
    std::vector<std::string> wardens;
    for (const pid_t pid : processes)
        wardens.push_back(std::string("kelvo-test-warden") + '\0' + std::to_string(pid) + '\0');
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid()))
            continue;
        const std::string environment = '\0' + ReadAll(entry.path() / "environ") + '\0';
        const std::string command = ReadAll(entry.path() / "cmdline");
        bool ours = false;
        for (const std::string& w : wardens)
            ours = ours || command.find(w) != std::string::npos;
        for (const std::string& m : marks)
            ours = ours || environment.find(m) != std::string::npos;
        if (ours)
            found.push_back(name + ": " + command.substr(0, command.find('\0')));
    }
    return found;
}

std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

enum class End { Killed, CaseEnds };

const char* NameOf(End end) { return end == End::Killed ? "Killed" : "CaseEnds"; }

void PrintTo(End end, std::ostream* out) { *out << NameOf(end); }

class TestWardenTest : public ::testing::TestWithParam<End> {};

TEST_P(TestWardenTest, NothingTheTestStartedOutlivesIt)
{
    // The subject's temporary folder, of this case alone, so that whatever it leaves there
    // is seen; the PostgreSQL server's user has to pass through it.
    Testing::TempDirectory tmp("kelvo-warden-tmp");
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0711), 0);

    // Everything the subject is given is made before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.Path().string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KELVO_WARDEN_SUBJECT;
    std::string filter = "--gtest_filter=TestWardenSubject.StartsHelpersAndWaits";
    char* argv[] = {program.data(), filter.data(), nullptr};
    int input[2], output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    Testing::ChildProcess subject([&](int) {
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0)
            return 126;
        ::execve(argv[0], argv, envp.data());
        return 127;
    });
    ::close(input[0]);
    ::close(output[1]);
    ASSERT_GT(subject.Pid(), 0);

    const Started started = ReadReport(output[0]);
    ASSERT_TRUE(started.ready) << started.said;
    // The subject's program root, its case's root, the cluster's folder; and the copy, the
    // part, the program, the daemon and the PostgreSQL server.
    ASSERT_EQ(started.dirs.size(), 3u) << started.said;
    ASSERT_EQ(started.pids.size(), 5u) << started.said;
    std::vector<int> pidfds;
    for (const pid_t pid : started.pids) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(fd, 0) << "process " << pid << " is not running:\n" << started.said;
        pidfds.push_back(fd);
    }
    std::vector<pid_t> watched = started.pids;
    watched.push_back(subject.Pid());
    ASSERT_FALSE(LeftRunning(started.dirs, watched).empty());

    if (GetParam() == End::Killed) {
        ASSERT_EQ(::kill(subject.Pid(), SIGKILL), 0);
        EXPECT_EQ(subject.Join(), 128 + SIGKILL);
    } else {
        ASSERT_EQ(::write(input[1], "x", 1), 1);
        EXPECT_EQ(subject.Join(), 0) << started.said;
    }

    for (std::size_t i = 0; i < pidfds.size(); ++i) {
        pollfd p{pidfds[i], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kCleanedWithin).count())), 1)
            << "process " << started.pids[i] << " is still running";
        ::close(pidfds[i]);
    }
    std::vector<std::string> running, left;
    EXPECT_TRUE(Testing::Eventually(
        [&] {
            running = LeftRunning(started.dirs, watched);
            left = Entries(tmp.Path());
            return running.empty() && left.empty();
        },
        kCleanedWithin))
        << "still running:\n" << Join(running) << "left in " << tmp.Path() << ":\n" << Join(left);
    ::close(input[1]);
    ::close(output[0]);
}

INSTANTIATE_TEST_SUITE_P(, TestWardenTest, ::testing::Values(End::Killed, End::CaseEnds),
                         [](const ::testing::TestParamInfo<End>& info) { return std::string(NameOf(info.param)); });

} // namespace
