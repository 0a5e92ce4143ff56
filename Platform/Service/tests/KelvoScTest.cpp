// kelvo-sc as administrators and scripts meet it: its usage errors, and its control path
// to a hosted service.
#include "FakeSystemctl.h"
#include "HostedChild.h"

#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace Platform::Service;

namespace {

Testing::ProgramRun RunTool(const std::vector<std::string>& args) { return Testing::RunProgram(KELVO_SC_TOOL, args); }

std::string Shown(const std::vector<std::string>& args)
{
    std::string shown;
    for (const auto& a : args)
        shown += "'" + a + "' ";
    return shown;
}

// Runs each test under its own state root, with PATH changed for the programs it starts.
// systemctl_ must stay declared before path_, whose initializer asks it for its folder.
class KelvoSc : public Testing::TempStateRootTest {
protected:
    // The tool finds the stand-in for systemctl first in PATH.
    ServiceTests::FakeSystemctl systemctl_{Root() / "fake"};
    Testing::ScopedEnv path_{"PATH", systemctl_.Folder().string() + ":" + std::getenv("PATH")};
};

TEST_F(KelvoSc, BadUsageIsExitStatusTwoWithTheUsage)
{
    // The help text is checked once here and then reused as the expected tail of each error below,
    // so a change to the usage needs no edit in the table.
    const std::string usage = RunTool({"--help"}).out;
    // rfind with position 0 can only match at the very start, so this is a test for the prefix.
    ASSERT_EQ(usage.rfind("usage: kelvo-sc ", 0), 0u) << usage;
    for (const char* command : {"install", "remove", "start", "stop", "query", "control", "--version"})
        EXPECT_NE(usage.find(command), std::string::npos) << command;
    const std::string version = RunTool({"--version"}).out;
    EXPECT_TRUE(std::regex_match(version, std::regex("kelvo-sc \\(Kelvo Communications Suite\\) [0-9.]+\n"))) << version;

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"frob", "X"}, "unknown command 'frob'"},
        {{"query"}, "query needs a name"},
        {{"query", "A", "B"}, "query needs a name"},
        {{"stop"}, "stop needs a name"},
        {{"start"}, "start needs a name"},
        {{"remove"}, "remove needs a name"},
        {{"control", "A"}, "control needs a name and a control code"},
        {{"control", "A", "stop"}, "'stop' is not a control code"},
        {{"control", "A", "0"}, "'0' is not a control code"},
        {{"control", "A", "-1"}, "'-1' is not a control code"},
        {{"install", "A"}, "install needs a name and a program"},
        {{"install", "/display"}, "/display needs an argument"},
        {{"install", "/auto", "A", "/bin/true"}, "unknown option '/auto'"},
    };
    // Bad usage leaves standard output empty and puts the reason, then the whole usage, on
    // standard error. Exit status 2 tells it apart from a failed operation, which ends with 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const Testing::ProgramRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kelvo-sc: " + c.error + "\n" + usage);
    }
    // An empty log shows that none of these command lines got as far as calling systemctl.
    EXPECT_EQ(systemctl_.TakeCalls(), "");
}

TEST_F(KelvoSc, ControlsAHostedServiceAndReportsWhatFails)
{
    ServiceTests::HostedOptions options;
    options.holdStop = true; // stop pending until the test has read what the stop shows
    auto child = ServiceTests::StartHosted(options);
    ASSERT_TRUE(child);
    const std::string pid = std::to_string(child->Pid());
    // systemctl now reports each unit as not found, which is what the "Nowhere" rows need. The
    // HostTest rows still expect success, so their answers have to come from the running host and
    // not from a unit.
    systemctl_.Show("LoadState=not-found\n");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
        int control; // what the service's handler receives; -1 for nothing
    };
    // The accepted controls are the defaults of HostedOptions, and the pid is the child's, so this
    // text also proves which process answered.
    const std::string running = "service: HostTest\nstate: RUNNING\naccepts: stop shutdown\nexit code: 0\n"
                                "service exit code: 0x00000000\ncheck point: 0\nwait hint: 0 ms\npid: " +
                                pid + "\n";
    // The order matters: the rows share one child and expect it to be running, so the stop comes
    // last. Of the codes, 128 is user-defined and 4 is interrogate, which both reach the handler,
    // while 64 is neither and is refused.
    const Case cases[] = {
        {{"query", "HostTest"}, 0, running, "", -1},
        {{"control", "HostTest", "128"}, 0, running, "", 128},
        {{"control", "HostTest", "4"}, 0, running, "", 4},
        {{"control", "HostTest", "64"}, 1, "",
         "kelvo-sc: The service \"HostTest\" does not take this control\n", -1},
        {{"query", "Nowhere"}, 1, "", "kelvo-sc: The service \"Nowhere\" does not exist (no unit Nowhere.service)\n", -1},
        {{"stop", "Nowhere"}, 1, "", "kelvo-sc: The service \"Nowhere\" does not exist (no unit Nowhere.service)\n", -1},
        {{"remove", "Nowhere"}, 1, "", "kelvo-sc: The service \"Nowhere\" is not installed\n", -1},
        {{"stop", "HostTest"}, 0,
         "service: HostTest\nstate: STOP_PENDING\naccepts: none\nexit code: 0\nservice exit code: 0x00000000\n"
         "check point: 1\nwait hint: 3000 ms\npid: " + pid + "\n",
         "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const Testing::ProgramRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // Bytes arrive in the order the handler sent them, so a control passed by mistake in a -1
        // row is caught at the next row that reads. Had 64 reached the handler, the stop row would
        // read 64 where it expects 1.
        if (c.control >= 0) {
            EXPECT_EQ(child->Receive(), c.control);
        }
    }
    // Lets the held service go from stop pending to stopped; the child then exits with the result
    // of RunService, 0 for a stop without error.
    ASSERT_TRUE(child->Send('G'));
    EXPECT_EQ(child->Join(), 0);
}

TEST_F(KelvoSc, InstallsTheUnitItIsGiven)
{
    // The written unit must match the deployed one byte for byte, so a change to the generated
    // text or to that file has to be made in both. The display name becomes the Description= line,
    // and the description a comment at the top.
    const Testing::ProgramRun run =
        RunTool({"install", "/display", "Kelvo Call Center Server", "/description", "New generation office telephony system",
                 "/demand", "KelvoBrennet", "/usr/lib/kelvo/ORBStarterService"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream unit(Root() / "etc/systemd/system/KelvoBrennet.service");
    std::stringstream text;
    text << unit.rdbuf();
    std::ifstream deployed(std::filesystem::path(KELVO_DEPLOY_DIR) / "systemd/KelvoBrennet.service");
    std::stringstream expected;
    expected << deployed.rdbuf();
    EXPECT_EQ(text.str(), expected.str());
    EXPECT_EQ(systemctl_.TakeCalls(), ""); // on demand: not enabled

    // The name alone decides: a second install is refused even though its options differ from the
    // first.
    const Testing::ProgramRun again = RunTool({"install", "KelvoBrennet", "/usr/lib/kelvo/ORBStarterService"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "kelvo-sc: The service \"KelvoBrennet\" is installed already\n");
    EXPECT_EQ(RunTool({"remove", "KelvoBrennet"}).exitCode, 0);
    // The log was emptied after the first install, so this single line also shows that the refused
    // install called nothing and that remove only disables the unit, within the test's root.
    EXPECT_EQ(systemctl_.TakeCalls(), "--root=" + Root().string() + " disable KelvoBrennet.service\n");
}

} // namespace
