// kelvo-console as the administrator runs it: registering the console modules under the
// state root, and what it says without a display or with bad usage.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Service/ProgramRun.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Platform;

const std::string kProgram = KELVO_CONSOLE_PROGRAM;
const std::string kFolder = KELVO_PROGRAM_FOLDER;

TEST(ConsoleProgramTest, RegisterAndUnregisterTheConsoleModulesOfAFolder)
{
    // The program runs under this test's state root, which it inherits.
    auto run = Service::RunHelperProgram({kProgram, "--register", kFolder});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"FlowStep.AAMenu", &clsid), S_OK) << "a state class of a console module";
    EXPECT_EQ(clsid, MakeGuid("{FA844FEB-E1FF-4240-A5DB-A857C4B2F788}"));

    run = Service::RunHelperProgram({kProgram, "--unregister", kFolder});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CLSIDFromProgID(u"FlowStep.AAMenu", &clsid), CO_E_CLASSSTRING);

    // A folder without the modules: the first one is named, and nothing after it runs.
    Testing::TempDirectory empty{"kelvo-console-empty"};
    run = Service::RunHelperProgram({kProgram, "--register", empty.Path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("kelvo-console: lib", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(ConsoleProgramTest, WithoutADisplayOrWithBadUsageItSaysSoBeforeAnyWindow)
{
    const struct {
        std::vector<std::string> argv;
        int status;
        const char* err;
    } cases[] = {
        {{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", kProgram}, 1,
         "kelvo-console: no display to show the console on\n"},
        {{kProgram, "--bogus"}, 2, "kelvo-console: unknown option '--bogus'\n"},
        {{kProgram, "a", "b"}, 2, "kelvo-console: too many arguments\n"},
        {{kProgram, "--register", "/nonexistent/folder"}, 1,
         "kelvo-console: the program folder /nonexistent/folder does not exist\n"},
    };
    for (const auto& c : cases) {
        const auto run = Service::RunHelperProgram(c.argv);
        EXPECT_EQ(run.exitCode, c.status) << c.argv.back();
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err) << c.argv.back();
    }
}

} // namespace
