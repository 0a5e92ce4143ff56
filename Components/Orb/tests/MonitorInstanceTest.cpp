// The one tray monitor of a user: its socket, a second monitor finding the first, commands
// sent through it, a socket file left behind, and the Exit word of ORBStarter.
#include "Components/Orb/Starter/Monitor/MonitorInstance.h"
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace KELvo::Starter::Monitor::Tests {
namespace {

// Plays both sides of the monitor socket in one thread: Listen claims the path,
// SendToRunningMonitor connects to it as a client, and TakeCommand returns at once, with or
// without a command. The tests share MonitorSocketPath(), so each relies on earlier monitors
// having gone with their scope.
TEST(MonitorInstance, ASecondMonitorFindsTheFirstAndCommandsReachIt)
{
    EXPECT_FALSE(SendToRunningMonitor(kCmdQuit)) << "no monitor runs yet";
    CMonitorInstance first;
    ASSERT_TRUE(first.Listen());
    EXPECT_FALSE(first.TakeCommand()) << "nothing waiting";
    {
        // The inner scope runs the second monitor's destructor before the socket file is checked.
        CMonitorInstance second;
        EXPECT_FALSE(second.Listen());
    }
    EXPECT_TRUE(std::filesystem::exists(MonitorSocketPath())) << "the second monitor leaves the first's socket";
    EXPECT_TRUE(SendToRunningMonitor(kCmdQuit));
    EXPECT_EQ(first.TakeCommand(), kCmdQuit);
    // Masking with perms::all drops the set-id and sticky bits, so mode 02700 passes as 0700 does.
    EXPECT_EQ((std::filesystem::status(MonitorSocketPath().parent_path()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
}

TEST(MonitorInstance, WhatIsNotACommandIsDropped)
{
    CMonitorInstance monitor;
    ASSERT_TRUE(monitor.Listen());
    // In turn: no number, digits without the closing newline, digits followed by something else,
    // and an empty line.
    for (const char* text : {"quit\n", "222", "222x\n", "\n"}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed because the copy below adds no terminator to the path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = MonitorSocketPath().string();
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_GT(::write(fd, text, std::strlen(text)), 0);
        ::close(fd);
        // The client has closed already, so "222" is followed by end of stream, not by a wait for
        // its newline.
        EXPECT_FALSE(monitor.TakeCommand()) << text;
    }
}

TEST(MonitorInstance, ASocketLeftByAnEndedMonitorIsReplaced)
{
    std::filesystem::create_directories(MonitorSocketPath().parent_path());
    // An ordinary file that nobody listens on; the temporary stream closes it before Listen runs.
    std::ofstream(MonitorSocketPath()) << "left";
    CMonitorInstance monitor;
    EXPECT_TRUE(monitor.Listen());
    EXPECT_TRUE(SendToRunningMonitor(kCmdAbout));
    EXPECT_EQ(monitor.TakeCommand(), kCmdAbout);
}

#ifdef KELVO_ORB_STARTER_PROGRAM
TEST(MonitorInstance, TheExitWordAsksTheRunningMonitorToQuit)
{
    // With no monitor to ask, the word still counts as success.
    const Testing::ProgramRun none = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {"/Exit"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    CMonitorInstance monitor;
    ASSERT_TRUE(monitor.Listen());
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_STARTER_PROGRAM, {"-exit"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The program has ended by now; its command waited in the socket.
    EXPECT_EQ(monitor.TakeCommand(), kCmdQuit);
}
#endif

} // namespace
} // namespace KELvo::Starter::Monitor::Tests
