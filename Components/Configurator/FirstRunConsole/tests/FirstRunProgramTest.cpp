// The console program as the administrator starts it: its options, bad usage, and a second
// start while one runs, which ends at once with status 0 and leaves the first running.
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class FirstRunProgramTest : public Testing::TempStateRootTest {
protected:
    Testing::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(FirstRunProgramTest, AnswersItsOptionsAndRefusesAnythingElse)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // the start of standard output
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "usage: FirstRunConsole", ""},
        {{"-h"}, 0, "usage: FirstRunConsole", ""},
        {{"--version"}, 0, "FirstRunConsole (Kelvo Communications Suite) ", ""},
        {{"--bogus"}, 2, "", "FirstRunConsole: unknown option '--bogus'"},
        {{"create_user.htm"}, 2, "", "FirstRunConsole: unknown argument 'create_user.htm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto run = Testing::RunProgram(KELVO_FIRST_RUN_CONSOLE, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
}

TEST_F(FirstRunProgramTest, ASecondStartEndsAtOnceAndLeavesTheFirstRunning)
{
    Testing::ChildProcess first([](int) {
        ::execl(KELVO_FIRST_RUN_CONSOLE, KELVO_FIRST_RUN_CONSOLE, static_cast<char*>(nullptr));
        return 127;
    });
    Platform::Sync::Mutex held;
    ASSERT_TRUE(Testing::Eventually([&] {
        return Platform::SUCCEEDED(
            Platform::Sync::Mutex::Open("MutexFirstRunConsole{91CB1448-DB0E-4568-A72F-C0D51C98CD15}", held));
    }));
    const auto second = Testing::RunProgram(KELVO_FIRST_RUN_CONSOLE, {});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "");
    // The first still holds its instance: a holder that had ended would hand it over.
    EXPECT_EQ(Platform::Sync::Wait(held, 0), Platform::Sync::WAIT_TIMEOUT);
    first.Kill();
}

} // namespace
