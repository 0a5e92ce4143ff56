// Users of the suite on the root kelvo-setup made, as the administrator makes them: accounts
// of the computer's own directory (the mode a new root starts with), imported through the
// configuration toolkit with their extensions and phone sets. Every line the toolkit makes for
// them runs on the server the run command starts (their phone sets call on the assistants of
// the base configuration, their personal attendants, settings lines and voice mail have
// blocks of their own), and a user added while the server runs is taken by the manager's hot
// restart, without a failure and without starting the server again. On SQLite and on a
// throw-away PostgreSQL cluster. The program runs on a network of its own, each case in a
// process of its own, as root.
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

std::string EventLogText()
{
    std::ifstream in(Platform::EventLog::EventLogPath());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the server's log says when a line the toolkit made cannot run: a phone set without its
// dial assistant's number, or a line whose block names no class.
constexpr const char* kLineFailures[] = {"DialAssistantAddress", "0x80040422", "0x80040200", "not loaded"};

void ExpectNoLineFailure(const std::string& text)
{
    for (const char* failure : kLineFailures) EXPECT_EQ(text.find(failure), std::string::npos) << failure << "\n" << text;
}

// The user's account and then the user, each a step of its own process as the toolkit needs.
int MakeUser(const Testing::PhoneUser& user, const std::string& extension)
{
    const std::filesystem::path account = Platform::StateDir() / (user.name + "-account");
    std::string fullName = user.name;
    fullName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fullName[0])));
    const std::u16string shown = Platform::Utf8ToUtf16(fullName);
    Testing::ChildProcess made([&](int) { return Testing::StoreAccount(shown.c_str(), user.name, account); });
    if (const int failed = made.Join()) return failed;
    Testing::ChildProcess imported([&](int) { return Testing::StoreSuiteUser(account, extension); });
    return imported.Join();
}

void UsersRunBeforeAndWhileTheServerRuns(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    // No trunk line per phone: the users are the suite's own.
    server.SetUserSetUp([] {});
    for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob})
        server.AddAdministration([user] { return MakeUser(*user, user->number); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    ExpectNoLineFailure(EventLogText());

    // Carol joins while it runs: the commit's hot restart takes her lines.
    const std::size_t completedBefore = CountOf(EventLogText(), "has completed hot restart");
    ASSERT_EQ(MakeUser(Testing::kCarol, Testing::kCarol.number), 0) << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually(
        [&] { return CountOf(EventLogText(), "has completed hot restart") > completedBefore; }, std::chrono::seconds(60)))
        << server.Diagnostics();
    const std::string events = EventLogText();
    EXPECT_EQ(events.find("rolls hot restart back"), std::string::npos) << events;
    ExpectNoLineFailure(events);
    EXPECT_EQ(server.StartsReported(), 1) << "the server was started again\n" << server.Diagnostics();
    server.ExpectOrderedStop();
}

class SuiteUserAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(SuiteUserAcceptanceTest, UsersMadeThroughTheToolkitRunBeforeAndWhileTheServerRunsOnSqlite)
{
    UsersRunBeforeAndWhileTheServerRuns(std::nullopt);
}

TEST_F(SuiteUserAcceptanceTest, UsersMadeThroughTheToolkitRunBeforeAndWhileTheServerRunsOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    UsersRunBeforeAndWhileTheServerRuns(database.ConnectionString());
}

} // namespace
