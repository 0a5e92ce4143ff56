// The server connection: the toolkit made once and dropped with the computer name, the
// virtual PBX from the "Switchboard" pool, what stays after a failure, and another computer
// refused without anything created.
#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/ServerConnection.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"
#include "Components/Orb/KernelObjects.h"
#include "Platform/Sync/KernelObjects.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole::Tests {
namespace {

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

class ServerConsoleConnectionTest : public ::testing::Test {
protected:
    CReachStandIn reach_;
    CServerConnection server_{reach_};
    CPbxConnection pbx_{server_};
};

TEST_F(ServerConsoleConnectionTest, ToolkitConnectionIsCachedUntilTheNameChanges)
{
    // Holding the first connection keeps its address in use, so the comparison with the second one
    // below cannot be fooled by a new object placed at the same address.
    const ComPtr<ICtkConnection> first = server_.GetToolkitConnection();
    ASSERT_TRUE(first);
    EXPECT_TRUE(server_.IsConnected());
    EXPECT_EQ(server_.GetToolkitConnection().Get(), first.Get());
    EXPECT_EQ(reach_.kitsCreated, 1);
    // Setting a name drops the connection even though localhost is this same machine; the next
    // request then creates a second toolkit.
    server_.SetComputerName(u"localhost");
    EXPECT_FALSE(server_.IsConnected());
    EXPECT_NE(server_.GetToolkitConnection().Get(), first.Get());
    EXPECT_EQ(reach_.kitsCreated, 2);
    server_.Disconnect();
    EXPECT_FALSE(server_.IsConnected());
}

TEST_F(ServerConsoleConnectionTest, ToolkitFailureNamesTheComputerAndTheCause)
{
    // A code without a known text, so that the message has to fall back to the number itself.
    reach_.kitFailure = static_cast<HRESULT>(0x8123ABCD);
    try {
        server_.GetToolkitConnection();
        ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x8123ABCD));
        // The message has two lines: what could not be reached, then the cause. With no computer
        // name set, the text says "local machine".
        EXPECT_EQ(Narrow(ComErrorText(e)), "Can't connect to Kelvo configuration on local machine\nError: Unknown error 0x8123ABCD");
    }
    EXPECT_FALSE(server_.IsConnected());
}

TEST_F(ServerConsoleConnectionTest, AnotherComputerIsRefusedWithNothingCreated)
{
    server_.SetComputerName(u"far-away-host");
    try {
        server_.GetToolkitConnection();
        ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), kServerUnreachable);
        EXPECT_EQ(Narrow(ComErrorText(e)),
                  "Can't connect to Kelvo configuration on far-away-host\nError: The server on far-away-host cannot be "
                  "administered from this console: a console reaches only the server of the machine it runs on.");
    }
    EXPECT_TRUE(pbx_.IsServerUnavailable());
    EXPECT_EQ(pbx_.LastError(), kServerUnreachable);
    const CPbxConnection::State state = pbx_.StateText();
    EXPECT_EQ(Narrow(state.title), "Can't connect to Kelvo Call Center Server on far-away-host");
    // The state splits the message: the title says what failed and the body carries the cause
    // without the "Error:" prefix used in the exception's text.
    EXPECT_EQ(Narrow(state.body), "The server on far-away-host cannot be administered from this console: a console "
                                  "reaches only the server of the machine it runs on.");
    EXPECT_EQ(reach_.kitsCreated, 0);
    EXPECT_EQ(reach_.managersCreated, 0);
    EXPECT_EQ(reach_.runningAsked, 0);
}

TEST_F(ServerConsoleConnectionTest, LocalServerDownCreatesNothing)
{
    reach_.running = false;
    EXPECT_TRUE(pbx_.IsServerUnavailable());
    EXPECT_TRUE(pbx_.NotStarted());
    EXPECT_EQ(reach_.managersCreated, 0);
    const CPbxConnection::State state = pbx_.StateText();
    EXPECT_EQ(Narrow(state.title), "Kelvo Call Center Server on local machine is not started");
    // A stopped server is a state and not an error, so there is no cause to show.
    EXPECT_TRUE(state.body.empty());
}

TEST_F(ServerConsoleConnectionTest, VirtualPbxComesFromTheSwitchboardPoolAndIsCached)
{
    const ComPtr<IVirtualPBX> pbx = pbx_.GetVirtualPBX();
    ASSERT_TRUE(pbx);
    EXPECT_EQ(pbx_.GetVirtualPBX().Get(), pbx.Get());
    EXPECT_FALSE(pbx_.IsServerUnavailable());
    // Two requests were made but the path was asked for once: the second was answered from the
    // cache without reaching the manager.
    EXPECT_EQ(reach_.manager->paths, std::vector<std::u16string>{u"Switchboard"});
    EXPECT_EQ(reach_.manager->loads, std::vector<VARIANT_BOOL>{VARIANT_FALSE});
    // A reset drops the cached PBX, and the next request starts again from a new object manager.
    pbx_.ResetConnection();
    EXPECT_NE(pbx_.GetVirtualPBX().Get(), nullptr);
    EXPECT_EQ(reach_.managersCreated, 2);
}

TEST_F(ServerConsoleConnectionTest, FailureIsRaisedAgainUntilTheNextNotification)
{
    reach_.managerFailure = static_cast<HRESULT>(0x80080005);
    EXPECT_THROW(pbx_.GetVirtualPBX(), ComError);
    EXPECT_TRUE(pbx_.Failed());
    EXPECT_EQ(Narrow(pbx_.LastErrorText()), "The object manager cannot be started");
    // The cause is gone now, yet the next request must still fail with the remembered code and
    // text. Otherwise a view asking repeatedly would start the object manager each time.
    reach_.managerFailure = S_OK;
    try {
        pbx_.GetVirtualPBX();
        ADD_FAILURE() << "the failure was not raised again";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80080005));
        EXPECT_EQ(Narrow(ComErrorText(e)), "The object manager cannot be started");
    }
    // The failed attempt counts as one creation; the second request added none.
    EXPECT_EQ(reach_.managersCreated, 1);
    EXPECT_TRUE(pbx_.IsServerUnavailable());
    const CPbxConnection::State state = pbx_.StateText();
    EXPECT_EQ(Narrow(state.title), "Can't connect to Kelvo Call Center Server on local machine");
    EXPECT_EQ(Narrow(state.body), "The object manager cannot be started");
    // Clearing the mark allows one real attempt again, and this one succeeds, which brings the
    // count to 2.
    pbx_.ClearFailedMark();
    EXPECT_TRUE(pbx_.GetVirtualPBX());
    EXPECT_EQ(reach_.managersCreated, 2);
}

TEST_F(ServerConsoleConnectionTest, NoSwitchboardMarksTheServerNotStarted)
{
    // Here the manager starts but has no switchboard to give. That sets both marks, failed and not
    // started, and the title speaks of the server not being started.
    reach_.manager->hasSwitchboard = false;
    try {
        pbx_.GetVirtualPBX();
        ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_FAIL);
    }
    EXPECT_TRUE(pbx_.NotStarted());
    EXPECT_TRUE(pbx_.Failed());
    EXPECT_EQ(Narrow(pbx_.StateText().title), "Kelvo Call Center Server on local machine is not started");
    // A reset clears both marks without making a new attempt.
    pbx_.ResetConnection();
    EXPECT_FALSE(pbx_.NotStarted());
    EXPECT_FALSE(pbx_.Failed());
}

// The machine itself: whether the server runs is the object manager's server-up event; while
// it is missing nothing of the server is created.
TEST(ServerConsoleMachineReachTest, TheServerUpEventDecidesWhetherTheServerRuns)
{
    CServerConnection server(MachineReach());
    CPbxConnection pbx(server);
    EXPECT_FALSE(MachineReach().IsServerRunning());
    EXPECT_TRUE(pbx.IsServerUnavailable());
    EXPECT_TRUE(pbx.NotStarted());
    EXPECT_EQ(Narrow(pbx.StateText().title), "Kelvo Call Center Server on local machine is not started");
    Sync::Event up;
    // No server is started: creating the event under the agreed name is enough to change the
    // answer. The variable keeps the event in existence for the check, and the reach looks again
    // and does not reuse its earlier answer.
    ASSERT_EQ(Sync::Event::Create(true, false, Orb::kServerUpEventName, up), S_OK);
    EXPECT_TRUE(MachineReach().IsServerRunning());
}

} // namespace
} // namespace KELvo::ServerConsole::Tests
