// The console's Current Calls on the running server, with the fixture's phones, from the
// console's own process: alice calls carol and the list shows the call's rows with their
// lines, "Connected" and a rising duration; Disconnect on a row ends the call on both phones
// and the rows go. Then the console deletes carol's access code, and alice's next call to
// her number is refused. On SQLite and on PostgreSQL.
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/EventLoopUntil.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

Testing::TestNetwork network;

using namespace Platform;
using namespace Platform::Ui;
using namespace KELvo::ServerConsole;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

class ServerConsoleCallsAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void ServerConsoleCallsAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    // The phones' calls come in on the entry lines, which hand them to carol's number.
    server.SetAttendant(Testing::kCarol.number);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(carol.Registered()) << carol.Output() << server.Diagnostics();

    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    {
        Testing::ScriptedPrompter prompter;
        CConsoleHost host;
        Testing::ConsoleDriver console(host);
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        ASSERT_EQ(console.Select({u"Resources", u"Current Calls"}), S_OK);
        ASSERT_FALSE(console.ShowsMessageView()) << console.MessageTitle().toStdString() << server.Diagnostics();

        alice.Dial(Testing::kCarol.number);
        ASSERT_TRUE(carol.Saw("Incoming call")) << carol.Output() << alice.Output() << server.Diagnostics();
        carol.Answer();
        ASSERT_TRUE(carol.Saw("Call established")) << carol.Output();
        ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();

        // The call's rows: its lines named, connected, the duration rising.
        int connected = -1;
        ASSERT_TRUE(Testing::EventLoopUntil([&] {
            const auto rows = console.Rows();
            for (int i = 0; i < static_cast<int>(rows.size()); ++i)
                if (rows[static_cast<std::size_t>(i)].value(11) == "Connected") connected = i;
            return connected >= 0;
        })) << server.Diagnostics();
        for (const QStringList& row : console.Rows()) EXPECT_FALSE(row.value(0).isEmpty()) << row.join('|').toStdString();
        // A row for each side: alice's call in and the call out to carol.
        QStringList sides;
        std::string shown;
        for (const QStringList& row : console.Rows()) {
            sides << row.value(2);
            shown += row.join('|').toStdString() + "\n";
        }
        sides.sort();
        EXPECT_EQ(sides, (QStringList{"7101", "7103"})) << shown;
        const QString first = console.Rows()[static_cast<std::size_t>(connected)].value(10);
        EXPECT_TRUE(Testing::EventLoopUntil([&] {
            const auto rows = console.Rows();
            return connected < static_cast<int>(rows.size()) && rows[static_cast<std::size_t>(connected)].value(10) != first;
        })) << "the duration stays " << first.toStdString() << "\n" << shown;

        ASSERT_EQ(console.SelectRows({connected}), S_OK);
        ASSERT_EQ(console.RunMenu("Disconnect", connected), S_OK);
        EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
        EXPECT_TRUE(carol.Saw(" terminated (duration")) << carol.Output();
        EXPECT_TRUE(Testing::EventLoopUntil([&] { return console.Rows().empty(); })) << console.Rows().size() << " rows left";

        // Carol's access code goes: alice's next call to her number is refused.
        ASSERT_EQ(console.Expand({u"Resources", u"Access control"}), S_OK);
        ASSERT_EQ(console.Select({u"Resources", u"Access control", u"7103"}), S_OK);
        prompter.answers.push_back(MessageAnswer::Yes);
        ASSERT_EQ(console.Verb(MMC_VERB_DELETE), S_OK);
        EXPECT_FALSE(console.Children({u"Resources", u"Access control"}).contains("7103"));
        ASSERT_EQ(console.Select({u"Resources", u"Current Calls"}), S_OK);
        alice.Dial(Testing::kCarol.number);
        EXPECT_TRUE(alice.Saw("session closed")) << alice.Output() << server.Diagnostics();
        EXPECT_EQ(carol.Count("Incoming call"), 1) << carol.Output();
        EXPECT_TRUE(Testing::EventLoopUntil([&] { return console.Rows().empty(); })) << console.Rows().size() << " rows left";
        // Only the question before the deletion was asked.
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, "Do you want to delete this object?");
        host.Close();
    }
    CoRevokeClassObject(cookie);
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
}

TEST_F(ServerConsoleCallsAcceptanceTest, CurrentCallsFollowsACallAndDisconnectsItOnSqlite)
{
    Run(false);
}

TEST_F(ServerConsoleCallsAcceptanceTest, CurrentCallsFollowsACallAndDisconnectsItOnPostgresql)
{
    Run(true);
}

} // namespace
