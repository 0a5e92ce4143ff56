// kelvo-reg as scripts meet it: its own options, what bad usage and a failed operation
// print on which stream, and the exit status of each.
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

struct ToolRun {
    int exitCode = -1; // -1: killed, or it did not end within kPatience
    std::string out;
    std::string err;
};

// Runs the tool without a shell in between, keeping its standard output and error apart.
ToolRun RunTool(const std::vector<std::string>& args)
{
    ToolRun run;
    int out[2], err[2];
    if (::pipe(out) != 0)
        return run;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    std::vector<char*> argv{const_cast<char*>(KELVO_REG_TOOL)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        ::execv(KELVO_REG_TOOL, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1; // poll skips it from now on
                --open;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (open == 0 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

class KelvoReg : public ::testing::Test {
protected:
    Testing::TempStateRoot root_;
};

TEST_F(KelvoReg, TheUsageNamesEveryCommandAndTheToolsOwnOptions)
{
    const ToolRun help = RunTool({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: kelvo-reg ", 0), 0u) << help.out;
    for (const char* part : {"query", "set", "delete", "export", "import", "--help", "--version"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
}

// Standard output carries only what was asked for; standard error carries exactly one line
// saying what went wrong and, for bad usage only, the usage after it.
TEST_F(KelvoReg, EachOutcomeHasItsStreamsAndExitStatus)
{
    const std::string usage = RunTool({"--help"}).out;
    ASSERT_FALSE(usage.empty());
    const std::string missingFile = (root_.Path() / "missing.txt").string();

    enum class Out { Nothing, Usage, Version };
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        Out out;
        std::string errorLine; // a pattern for the one line on standard error; "" for none
        bool usageFollows;     // the usage comes after that line
    };
    const Case cases[] = {
        {{"--help"}, 0, Out::Usage, "", false},
        {{"-h"}, 0, Out::Usage, "", false},
        {{"--help", "query"}, 0, Out::Usage, "", false},
        {{"--version"}, 0, Out::Version, "", false},
        // Bad usage.
        {{"--bogus"}, 2, Out::Nothing, "kelvo-reg: unknown option '--bogus'", true},
        {{"frob"}, 2, Out::Nothing, "kelvo-reg: unknown command 'frob'", true},
        {{}, 2, Out::Nothing, "kelvo-reg: no command", true},
        {{"query"}, 2, Out::Nothing, "kelvo-reg: query needs a key", true},
        {{"export", "HKLM\\Software"}, 2, Out::Nothing, "kelvo-reg: export needs a key and a file", true},
        {{"import", "a.txt", "b.txt"}, 2, Out::Nothing, "kelvo-reg: import needs a file", true},
        {{"query", "HKLM\\Software", "/x"}, 2, Out::Nothing, "kelvo-reg: unknown option '/x'", true},
        {{"query", "HKLM\\Software", "extra"}, 2, Out::Nothing, "kelvo-reg: unexpected argument 'extra'", true},
        {{"set", "HKLM\\Software\\T", "/v"}, 2, Out::Nothing, "kelvo-reg: /v needs an argument", true},
        // Failed operations: the system's message alone.
        {{"query", "HKLM\\Software\\Missing"}, 1, Out::Nothing,
         R"(kelvo-reg: HKLM\\Software\\Missing: The key or value does not exist\.)", false},
        {{"import", missingFile}, 1, Out::Nothing, "kelvo-reg: cannot open .*missing\\.txt", false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;

        switch (c.out) {
        case Out::Nothing:
            EXPECT_EQ(run.out, "");
            break;
        case Out::Usage:
            EXPECT_EQ(run.out, usage);
            break;
        case Out::Version:
            EXPECT_EQ(run.out, "kelvo-reg (Kelvo Communications Suite) " KELVO_VERSION_TEXT "\n");
            break;
        }

        if (c.errorLine.empty()) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        const std::size_t end = run.err.find('\n');
        ASSERT_NE(end, std::string::npos) << run.err;
        EXPECT_TRUE(std::regex_match(run.err.substr(0, end), std::regex(c.errorLine))) << run.err;
        EXPECT_EQ(run.err.substr(end + 1), c.usageFollows ? usage : "") << run.err;
    }
}

} // namespace
