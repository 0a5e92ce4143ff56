// The suite's name lists and the processes and modules /proc gives.
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Components/DumpTaker/ProcessList.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace KELvo::DumpTaker {
namespace {

TEST(SuiteNamesTest, ProgramsByTheirFirstFifteenCharactersInAnyCase)
{
    struct Case {
        const char* image;
        bool suite;
    } cases[] = {
        {"ORB", true},
        {"orb", true},
        {"ORBX", false},
        {"ORBStarter", true},
        {"ORBStarterService", true},
        {"ORBStarterServiceHost", true}, // the same first 15 characters
        {"ORBStarterServ", false},
        {"kelvo-directory-mode", true},
        {"kelvo-directory-anything", true},
        {"CrashReporter", true},
        {"SwitchboardViewer", true},
        {"DumpTaker", false},
        {"bash", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSuiteProgram(c.image), c.suite) << c.image;
    EXPECT_TRUE(IsSuiteModule("LineBridge.tsp"));
    EXPECT_TRUE(IsSuiteModule("LIBLOOM.SO"));
    EXPECT_FALSE(IsSuiteModule("libLoom.so.1"));
}

TEST(SuiteNamesTest, TheMarkingNamesSuiteModulesInTheOrderMetAndStopsBeforeTheLimit)
{
    EXPECT_EQ(MarkingOfModules({"libc.so.6", "libjournal.so", "libQt6Core.so.6", "LineBridge.tsp"}),
              "libJournal.so, LineBridge.tsp");
    EXPECT_EQ(MarkingOfModules({"libc.so.6"}), "");
    // More entries than the text holds: it ends with the last entry that fits whole.
    std::vector<std::string> many(200, "libPersonalRulesData.so");
    const std::string marking = MarkingOfModules(many);
    EXPECT_LE(marking.size(), kMarkingLimit);
    EXPECT_GT(marking.size() + 2 + std::string("libPersonalRulesData.so").size(), kMarkingLimit);
    EXPECT_EQ(marking.substr(marking.size() - 23), "libPersonalRulesData.so");
}

TEST(ProcSourceTest, ListsUserProcessesWithoutTheToolAndGivesTheirModules)
{
    CrashReport::Test::DumpTargetProcess target;
    ASSERT_TRUE(target.WaitReady());
    CProcSource source;
    std::vector<ProcessInfo> processes;
    int error = 0;
    ASSERT_TRUE(source.Processes(processes, error)) << error;
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
    auto find = [&](pid_t pid) {
        return std::find_if(processes.begin(), processes.end(), [pid](const ProcessInfo& p) { return p.pid == pid; });
    };
    EXPECT_EQ(find(::getpid()), processes.end()) << "the tool itself is never listed";
    ASSERT_NE(find(target.Pid()), processes.end());
    EXPECT_EQ(find(target.Pid())->imageName, "DumpTarget");
    // kthreadd, where this machine's process namespace shows it, has no program.
    EXPECT_EQ(find(2) != processes.end() && find(2)->imageName == "kthreadd", false);

    std::vector<std::string> modules;
    ASSERT_TRUE(source.Modules(target.Pid(), modules, error)) << error;
    EXPECT_NE(std::find(modules.begin(), modules.end(), "libc.so.6"), modules.end());
    EXPECT_EQ(std::find(modules.begin(), modules.end(), "DumpTarget"), modules.end());
    EXPECT_EQ(std::count(modules.begin(), modules.end(), "libc.so.6"), 1);

    EXPECT_FALSE(source.Modules(CrashReport::Test::GoneProcessId(), modules, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(DumpTakerProgramTest, HelpAndVersionAreAnsweredWithoutAWindow)
{
    // A platform that does not exist: a window, or the application under it, would fail.
    const Testing::ScopedEnv platform("QT_QPA_PLATFORM", "none-at-all");
    for (const char* option : {"--help", "--version"}) {
        const auto run = Testing::RunProgram(KELVO_DUMP_TAKER_PROGRAM, {option});
        EXPECT_EQ(run.exitCode, 0) << option << run.err;
        EXPECT_NE(run.out.find("DumpTaker"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Testing::RunProgram(KELVO_DUMP_TAKER_PROGRAM, {"now"}).exitCode, 2);
}

} // namespace
} // namespace KELvo::DumpTaker
