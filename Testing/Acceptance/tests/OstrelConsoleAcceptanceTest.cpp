// The recording database's console on the server the run command starts, from the console's
// own process as the administrator runs it: the set-up's role admits the administrators, so
// the console reaches the recording store of a new server and shows its Lines and Users
// instead of the refusal. The administrator gives the set-up's supervision event manager a
// rule recording the phones' calls; alice calls bob through the server, which records the
// conversation and files it in the recording database. The console's add-line dialog then
// offers the line alice's call came in on, adding it shows Everyone allowed, and the rights
// the administrator gives that line decide whether the store's selection asked by the
// console's account returns the call and whether its file plays. On SQLite and on PostgreSQL.
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/tests/RecordingConsoleSteps.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

// alice calls bob, bob answers, both talk for five seconds and alice hangs up: the
// conversation the call log then keeps.
void AliceCallsBob(Testing::AcceptanceServer& server, Testing::LoggedConversation& logged)
{
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();
    alice.Dial(Testing::kBob.number);
    ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << alice.Output() << server.Diagnostics();
    bob.Answer();
    ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();
    // Longer than the shortest recording the writer keeps (three seconds).
    ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= 5000; }, std::chrono::seconds(30))) << bob.Output();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> conversations = server.Conversations();
    ASSERT_EQ(conversations.size(), 1u);
    logged = conversations[0];
    ASSERT_EQ(logged.line2, server.LineOf(Testing::kBob));
    ASSERT_FALSE(logged.line1.empty());
    ASSERT_NE(logged.line1, logged.line2);
}

class OstrelConsoleAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void OstrelConsoleAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    server.UseSuiteUsers();
    server.AddAdministration([] { return Testing::StoreRecordingRules(Testing::kRecordPhoneCalls); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::LoggedConversation logged;
    ASSERT_NO_FATAL_FAILURE(AliceCallsBob(server, logged));
    {
        Testing::ScriptedPrompter prompter;
        ASSERT_NO_FATAL_FAILURE(Testing::RightsDecideTheSelection(logged, prompter)) << server.Diagnostics();
    }
    server.ExpectOrderedStop();
}

TEST_F(OstrelConsoleAcceptanceTest, TheRightsGivenInTheConsoleDecideWhetherTheAdministratorsFindACallOnSqlite) { Run(false); }

TEST_F(OstrelConsoleAcceptanceTest, TheRightsGivenInTheConsoleDecideWhetherTheAdministratorsFindACallOnPostgresql) { Run(true); }

} // namespace
