// The server console's connection on the running server, from the console's own process:
// before the server starts the console says it is not started and creates nothing; once it
// runs, the virtual PBX comes from the object manager across processes with the lines the
// set-up made (its special lines, the assistant services' lines and the system user's), and
// a sink the console advises on it hears a line the administrator commits from
// another process. On SQLite and on PostgreSQL.
#include "Components/Mmc/ServerConsole/ServerConnection.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/SwitchboardLinesSink.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include "Platform/Com/ConnectionPoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

Testing::TestNetwork network;

namespace fs = std::filesystem;
using namespace Platform;
using namespace KELvo;
using namespace KELvo::ServerConsole;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

// A trunk line the administrator commits through the toolkit, from a process of its own.
KELVO_CHILD_PART(CommitTrunkLine)
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    ComPtr<ICtkSwitchboardExternalLine> line;
    if (toolkit.lines->CreateExternalLine(1, Bstr(u"Sip7999"), Bstr(u""), line.Put()) != S_OK || !line) return 3;
    return toolkit.connection->CommitTransaction() == S_OK ? 0 : 4;
}

class ServerConsoleConnectionAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void ServerConsoleConnectionAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    server.SetUserSetUp([] {});

    CServerConnection console;
    CPbxConnection pbx(console);
    EXPECT_TRUE(pbx.IsServerUnavailable());
    EXPECT_TRUE(pbx.NotStarted());
    EXPECT_EQ(Utf16ToUtf8(pbx.StateText().title), "Kelvo Call Center Server on local machine is not started");

    ASSERT_NO_FATAL_FAILURE(server.Start());
    pbx.ClearFailedMark();
    pbx.ResetConnection();
    EXPECT_FALSE(pbx.IsServerUnavailable()) << Utf16ToUtf8(pbx.LastErrorText()) << server.Diagnostics();
    ComPtr<IVirtualPBX> virtualPbx = pbx.GetVirtualPBX();
    ASSERT_TRUE(virtualPbx);

    ComPtr<IEnumSwitchboardLine> lines;
    ASSERT_EQ(virtualPbx->EnumerateLines(lines.Put()), S_OK);
    std::vector<std::string> seen;
    for (;;) {
        ISwitchboardLine* line = nullptr;
        ULONG fetched = 0;
        if (lines->Next(1, &line, &fetched) != S_OK || fetched != 1) break;
        Bstr name;
        SwitchboardLineKind kind{};
        EXPECT_EQ(line->get_Name(&name), S_OK);
        EXPECT_EQ(line->get_Kind(&kind), S_OK);
        seen.push_back(name.Utf8() + " " + std::to_string(static_cast<int>(kind)));
        line->Release();
    }
    // The PBX's special lines and the assistant services' lines, every one virtual (kind 2),
    // and the system user's personal attendant lines (virtual), phone set's proxy (kind 0)
    // and stub line, in the PBX's order.
    std::string all;
    for (const std::string& s : seen) all += s + "; ";
    EXPECT_EQ(all, "CallWaitingAssistant0 2; ConferenceInAssistantLine 2; ConferenceOutAssistantLine 2; "
                   "DialAssistant0 2; DisconnectionLine 2; ErrorLine 2; FlashAssistant0 2; MusicLine 2; "
                   "MusicLine2 2; ParkLine 2; PersonalAttendant0 2; PersonalAttendantAdmin0 2; Proxy0 0; Recorder0 2; "
                   "RingbackLine 2; Stub0 2; ");

    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(virtualPbx->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(ISwitchboardEventNotification2::iid, point.Put()), S_OK);
    auto sink = Testing::CLinesCreatedSink::Make();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ISwitchboardEventNotification2*>(sink.Get()), &cookie), S_OK);
    Testing::ChildProcess administrator("CommitTrunkLine", {});
    EXPECT_EQ(administrator.Join(), 0);
    EXPECT_TRUE(Testing::Eventually([&] { return !sink->Created().empty(); })) << server.Diagnostics();
    for (const std::string& name : sink->Created()) EXPECT_EQ(all.find(name + " "), std::string::npos) << name;
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point = nullptr;
    container = nullptr;
    lines = nullptr;
    virtualPbx = nullptr;
    pbx.ResetConnection();
    server.ExpectOrderedStop();
}

TEST_F(ServerConsoleConnectionAcceptanceTest, TheConsoleReachesTheRunningVirtualPbxAcrossProcessesOnSqlite)
{
    Run(false);
}

TEST_F(ServerConsoleConnectionAcceptanceTest, TheConsoleReachesTheRunningVirtualPbxAcrossProcessesOnPostgresql)
{
    Run(true);
}

} // namespace
