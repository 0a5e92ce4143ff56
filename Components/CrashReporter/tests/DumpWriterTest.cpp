// The dump writer against a running DumpTarget: its cores read by the debugger, its text
// report, the process running on afterwards, and the failures.
#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"
#include "Components/CrashReporter/DumpWriter/CoreFile.h"
#include "Components/CrashReporter/DumpWriter/TextReport.h"
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Platform/Base/Win32Errors.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <sys/user.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KELvo::CrashReport::Test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Every thread's stack as the debugger reads it from the program and the core.
std::string DebuggerStacks(const fs::path& core)
{
    const Testing::ProgramRun run = Testing::RunProgram(
        "gdb", {"-batch", "-nx", "-iex", "set debuginfod enabled off", "-ex", "thread apply all bt",
                DumpTargetProcess::Program(), core.string()},
        {.input = std::nullopt, .timeoutMs = 120000});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out + run.err;
}

std::string Section(const std::string& report, const std::string& heading, const std::string& next)
{
    const auto from = report.find("\n" + heading + "\n");
    if (from == std::string::npos) return {};
    const auto to = next.empty() ? std::string::npos : report.find("\n" + next + "\n", from + 1);
    return report.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(CoreSegmentsTest, PlansWhatEachKindHolds)
{
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<Mapping> maps(4);
    maps[0] = {0x400000, 0x401000, 0, true, false, true, false, "/bin/prog"};
    maps[1] = {0x10000000, 0x10000000 + 8 * kMiB, 0, true, true, false, false, "[stack]"};
    maps[2] = {0x20000000, 0x20100000, 0, true, true, false, true, ""};       // marked not to dump
    maps[3] = {0x7fff0000, 0x7fff4000, 0, true, false, false, false, "[vvar]"};
    maps.push_back({0x7fff4000, 0x7fff6000, 0, true, false, true, false, "[vdso]"});
    std::vector<ThreadState> threads(2);
    auto setSp = [](ThreadState& t, std::uint64_t sp) {
        user_regs_struct regs{};
#if defined(__x86_64__)
        regs.rsp = sp;
#else
        regs.sp = sp;
#endif
        std::memcpy(&t.registers, &regs, sizeof regs);
    };
    // One thread deep in the stack mapping, one near its top: the second's stretch is cut
    // at the mapping's end, the first's at 1 MiB.
    setSp(threads[0], 0x10000000 + 2 * kMiB + 0x123);
    setSp(threads[1], 0x10000000 + 8 * kMiB - 0x100);

    struct Case {
        CoreKind kind;
        std::vector<CoreSegment> expected;
    } cases[] = {
        {CoreKind::Full,
         {{0x400000, 0x1000, true, PF_R | PF_X},
          {0x10000000, 8 * kMiB, true, PF_R | PF_W},
          {0x20000000, 0x100000, false, PF_R | PF_W},
          {0x7fff0000, 0x4000, false, PF_R},
          {0x7fff4000, 0x2000, true, PF_R | PF_X}}},
        {CoreKind::Small,
         {{0x400000, 0x1000, false, PF_R | PF_X},
          {0x10000000, 2 * kMiB, false, PF_R | PF_W},
          {0x10000000 + 2 * kMiB, kMiB, true, PF_R | PF_W},
          {0x10000000 + 3 * kMiB, 8 * kMiB - 3 * kMiB - page, false, PF_R | PF_W},
          {0x10000000 + 8 * kMiB - page, page, true, PF_R | PF_W},
          {0x20000000, 0x100000, false, PF_R | PF_W},
          {0x7fff0000, 0x4000, false, PF_R},
          {0x7fff4000, 0x2000, true, PF_R | PF_X}}},
    };
    for (const Case& c : cases) {
        const std::vector<CoreSegment> got = PlanSegments(maps, threads, c.kind);
        ASSERT_EQ(got.size(), c.expected.size()) << (c.kind == CoreKind::Full ? "full" : "small");
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].address, c.expected[i].address) << i;
            EXPECT_EQ(got[i].size, c.expected[i].size) << i;
            EXPECT_EQ(got[i].dumped, c.expected[i].dumped) << i;
            EXPECT_EQ(got[i].flags, c.expected[i].flags) << i;
        }
    }
}

TEST(ProcessMapsTest, ReadsSmapsHeadersAndTheDontDumpFlag)
{
    const std::string smaps =
        "00400000-00401000 r-xp 00000000 08:01 1234                       /usr/bin/prog (deleted)\n"
        "Size:                  4 kB\n"
        "VmFlags: rd ex mr mw me dw\n"
        "7f0000000000-7f0000100000 rw-p 00000000 00:00 0 \n"
        "Size:               1024 kB\n"
        "VmFlags: rd wr mr mw me dd ac\n";
    const std::vector<Mapping> maps = ParseMappings(smaps);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].path, "/usr/bin/prog (deleted)");
    EXPECT_TRUE(maps[0].IsFile());
    EXPECT_TRUE(maps[0].executable);
    EXPECT_FALSE(maps[0].dontDump);
    EXPECT_EQ(maps[1].start, 0x7f0000000000u);
    EXPECT_EQ(maps[1].path, "");
    EXPECT_TRUE(maps[1].writable);
    EXPECT_TRUE(maps[1].dontDump);
}

class DumpWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(target.WaitReady()); }

    DumpTargetProcess target;
    Testing::TempDirectory folder{"kelvo-dumpwriter"};
};

TEST_F(DumpWriterTest, CoresOpenInTheDebuggerAndTheProcessRunsOn)
{
    const fs::path full = folder.Path() / "target.dmp";
    const fs::path small = folder.Path() / "target.small.dmp";
    {
        std::unique_ptr<CAttachedProcess> process;
        ASSERT_EQ(CAttachedProcess::Attach(target.Pid(), process), Platform::S_OK);
        EXPECT_EQ(process->Threads().size(), 3u);
        EXPECT_EQ(process->Threads().front().tid, target.Pid());
        const std::uint64_t held = target.Counter();
        EXPECT_EQ(WriteCore(*process, full.string(), CoreKind::Full), Platform::S_OK);
        EXPECT_EQ(WriteCore(*process, small.string(), CoreKind::Small), Platform::S_OK);
        EXPECT_EQ(target.Counter(), held) << "the threads ran while they were held";
    }
    EXPECT_TRUE(target.CounterMoves());

    for (const fs::path& core : {full, small}) {
        std::string stacks = DebuggerStacks(core);
        stacks = stacks.substr(std::min(stacks.find("\nThread "), stacks.size()));
        EXPECT_EQ(Count(stacks, "\n#0  KelvoDumpTargetSpin"), 2) << core << "\n" << stacks;
        EXPECT_EQ(Count(stacks, "\nThread "), 3) << stacks;
        EXPECT_EQ(fs::status(core).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_NE(DebuggerStacks(full).find("KelvoDumpTargetWaitForLock"), std::string::npos);
    EXPECT_LT(fs::file_size(small) * 4, fs::file_size(full));
    EXPECT_LT(fs::file_size(small), 4 * kMiB);
}

TEST_F(DumpWriterTest, TextReportListsStacksModulesAndLockWaits)
{
    std::unique_ptr<CAttachedProcess> process;
    ASSERT_EQ(CAttachedProcess::Attach(target.Pid(), process), Platform::S_OK);
    std::string report, error;
    ASSERT_EQ(BuildTextReport(*process, {"~*k64", 64}, report, &error), Platform::S_OK) << error;
    std::vector<pid_t> tids;
    for (const ThreadState& t : process->Threads()) tids.push_back(t.tid);
    process.reset();
    EXPECT_TRUE(target.CounterMoves());

    ASSERT_EQ(report.rfind("~*k64\n", 0), 0u) << report;
    const std::string stacks = Section("\n" + report, "~*k64", "lm");
    for (pid_t tid : tids) EXPECT_NE(stacks.find("Thread " + std::to_string(tid) + " \"DumpTarget\""), std::string::npos);
    EXPECT_EQ(Count(stacks, "DumpTarget!KelvoDumpTargetSpin+0x"), 2) << stacks;
    EXPECT_NE(stacks.find("DumpTarget.cpp @ "), std::string::npos) << "no file and line: " << stacks;

    const std::string modules = Section(report, "lm", ".sympath");
    EXPECT_NE(modules.find(" " + DumpTargetProcess::Program() + "  "), std::string::npos) << modules;
    EXPECT_NE(modules.find("/libc.so.6  "), std::string::npos) << modules;
    EXPECT_EQ(modules.find("(no build ID)\n" + DumpTargetProcess::Program()), std::string::npos);

    EXPECT_NE(Section(report, ".sympath", "!locks").find("Debug file folders: :.debug:/usr/lib/debug"),
              std::string::npos);
    const std::string locks = Section(report, "!locks", "Open descriptors");
    EXPECT_EQ(Count(locks, " waits in futex"), 1) << locks;
    EXPECT_NE(locks.find("KelvoDumpTargetWaitForLock"), std::string::npos) << locks;
    EXPECT_EQ(locks.find("KelvoDumpTargetSpin"), std::string::npos) << locks;
    // The counter file the target keeps open.
    EXPECT_NE(Section(report, "Open descriptors", "").find("/counter\n"), std::string::npos) << report;
}

TEST(DumpWriterFailureTest, AProcessThatIsGoneIsNotFound)
{
    std::unique_ptr<CAttachedProcess> process;
    EXPECT_EQ(CAttachedProcess::Attach(GoneProcessId(), process), HresultOfErrno(ESRCH));
    EXPECT_EQ(process, nullptr);
}

TEST_F(DumpWriterTest, AnotherUsersProcessIsRefused)
{
    ASSERT_EQ(::geteuid(), 0u) << "the case needs root, as CI runs it";
    // A writer running as nobody reaches for a process of root's.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        std::unique_ptr<CAttachedProcess> process;
        const HRESULT hr = CAttachedProcess::Attach(target.Pid(), process);
        ::_exit(hr == Platform::HRESULT_FROM_WIN32(Platform::ERROR_ACCESS_DENIED) ? 0 : process ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(target.CounterMoves());
}

} // namespace
} // namespace KELvo::CrashReport::Test
