// ORBStarter without a command word runs the tray monitor, one per user, until the Exit
// word asks it to quit; its words run without a display.
#include "Components/Orb/Starter/Autostart.h"
#include "Components/Orb/Starter/Monitor/MonitorInstance.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeMediaService.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace KELvo::Starter::Monitor::Tests {
namespace {

#ifdef KELVO_ORB_STARTER_PROGRAM
TEST(TrayMonitorProgram, WithoutAWordItRunsOnePerUserUntilTheExitWord)
{
    const Testing::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    // The server service, hosted in the test, running.
    Testing::FakeMediaService server("KelvoBrennet");
    DeleteAutostartEntry();
    Testing::ChildProcess monitor([](int) {
        ::execl(KELVO_ORB_STARTER_PROGRAM, KELVO_ORB_STARTER_PROGRAM, static_cast<char*>(nullptr));
        return 127;
    });
    // The autostart entry is written once the service has been found.
    ASSERT_TRUE(Testing::Eventually([] { return std::filesystem::exists(AutostartEntryPath()); }));

    const Testing::ProgramRun second = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "");
    const Testing::ProgramRun silent = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {"/Silent"});
    EXPECT_EQ(silent.exitCode, 0) << silent.err;

    const Testing::ProgramRun exit = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {"/Exit"});
    EXPECT_EQ(exit.exitCode, 0) << exit.err;
    EXPECT_EQ(monitor.Join(), 0);
    EXPECT_FALSE(std::filesystem::exists(MonitorSocketPath())) << "the monitor removes its socket as it ends";
    EXPECT_TRUE(std::filesystem::exists(AutostartEntryPath())) << "quitting by the word keeps the autostart entry";
}

TEST(TrayMonitorProgram, TheWordsStartNoToolkitAndNeedNoDisplay)
{
    // A toolkit started without a display would end the program.
    const Testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const Testing::ScopedEnv display("DISPLAY", "");
    const Testing::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    // /Check and the kill words are left out: they answer for every server process of the
    // machine, other tests' too.
    for (const char* word : {"/Exit", "/RegServer", "/UnregServer"}) {
        const Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {word});
        EXPECT_EQ(run.exitCode, 0) << word << ": " << run.err;
    }
    const Testing::ProgramRun unknown = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {"nonsense"});
    EXPECT_EQ(unknown.exitCode, 2) << unknown.err;
}
#endif

} // namespace
} // namespace KELvo::Starter::Monitor::Tests
