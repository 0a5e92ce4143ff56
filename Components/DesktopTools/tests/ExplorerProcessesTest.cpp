// The explorer following commits of other processes: with the ORB program serving the
// machine's configuration event proxy, a merge by MergeToolCon in a process of its own
// opens the explorer's "Change Notification", whose Yes shows the merged objects.
#include "Components/DesktopTools/SettingsExplorer/RefreshPrompt.h"
#include "Components/DesktopTools/tests/ExplorerWindowFixture.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace KELvo::SettingsExplorer::Tests {
namespace {

// Follows one commit from a separate merge program to the explorer's prompt, with real processes
// in between. Setup registers the ORB program, and opening the window lets the provider start it.
// The test then learns its process id over an IPC connection, runs the merge and polls until a
// prompt appears. The process id is kept in the fixture because the ORB outlives the window and
// has to be stopped in TearDown.
class ExplorerProcessesTest : public ExplorerWindowTest {
protected:
    void SetUp() override
    {
        ExplorerWindowTest::SetUp();
        const Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    void TearDown() override
    {
        ExplorerWindowTest::TearDown();
        // orb_ stays -1 until FindOrb has run, so a test that fails earlier stops nothing. The
        // check for a positive value matters, as POSIX signals treat zero and negative ids as
        // groups of processes.
        if (orb_ > 0 && !Testing::StopProcess(orb_)) ADD_FAILURE() << "the ORB program did not stop";
    }
    // The ORB program the explorer's provider started.
    void FindOrb()
    {
        std::shared_ptr<Platform::Ipc::Connection> connection;
        ASSERT_EQ(Platform::Ipc::Connect("ORB", &connection), Platform::S_OK);
        orb_ = connection->Peer().Pid();
        // If the peer were the test's own process, TearDown would stop the test program itself.
        ASSERT_NE(orb_, ::getpid());
    }
    // Delivers and looks again until a prompt is open. The result is null if none came in time, so
    // the caller has to assert it.
    CRefreshPrompt* WaitForPrompt()
    {
        CRefreshPrompt* prompt = nullptr;
        Testing::Eventually([&] {
            Deliver();
            for (QWidget* w : W().OpenWindows())
                if (auto* p = dynamic_cast<CRefreshPrompt*>(w)) prompt = p;
            return prompt != nullptr;
        });
        return prompt;
    }

    pid_t orb_ = -1;
};

TEST_F(ExplorerProcessesTest, AMergeInAnotherProcessOpensTheChangeNotification)
{
    ASSERT_TRUE(Open());
    // An ASSERT inside FindOrb leaves only FindOrb; the wrapper makes such a failure end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(FindOrb());
    Testing::TempDirectory dir("explorer-merge-tool");
    std::ofstream(dir.Path() / "net.kcs") << "object Net Count = 12 end\n";
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_MERGE_TOOL_CON, {"/n", (dir.Path() / "net.kcs").string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    CRefreshPrompt* prompt = WaitForPrompt();
    ASSERT_TRUE(prompt) << "the other process's commit was heard";
    ASSERT_EQ(W().Pending().created.size(), 1u);
    const auto& changed = W().Pending().changed;
    EXPECT_NE(std::find(changed.begin(), changed.end(), root_), changed.end()) << "the root holds Net now";
    EXPECT_FALSE(Child(Top(), QStringLiteral("Net()"))) << "the session's snapshot until Yes";
    prompt->cmdYes->click();
    // Yes hands the pending lists over to Last(), and Pending() still holds them for the
    // comparison.
    EXPECT_EQ(W().Last().created, W().Pending().created);
    bool shown = false;
    for (const QString& text : Children(Top())) shown = shown || text.startsWith(QStringLiteral("Net("));
    EXPECT_TRUE(shown) << Children(Top()).join(u',').toStdString();
}

} // namespace
} // namespace KELvo::SettingsExplorer::Tests
