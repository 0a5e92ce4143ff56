// Users of the suite on the root kelvo-setup made, as the administrator makes them: accounts
// of the computer's own directory (the mode a new root starts with), imported through the
// configuration toolkit with their extensions, phone sets and SIP phones (alice and bob with
// kelvo-user while the server runs), on the server the run command starts, with the media service's SIP trunk into the PBX. Every line the toolkit
// makes for them runs (their phone sets call on the assistants of the base configuration,
// their personal attendants, settings lines and voice mail have blocks of their own). A
// phone's call comes in on the trunk with the number it dialled and goes to the dial
// assistant, which hands it there: alice calls bob's extension, his phone rings with her
// number and her user's full name (not what her phone calls itself), both talk and hear each
// other, and the call log holds both extensions and the users' names. A number nobody owns and one the trunk may not dial are refused unanswered. Carol is
// made a user while alice and bob talk, and the trunk gains a channel: the manager's hot
// restarts take her lines and the channel's line without a failure, without starting the
// server again and without a drop-out in the talk. Both hang
// up at once, and both calls end. Then carol's phone calls alice by number through the dial
// assistant, which the hot restart left serving. On SQLite and on a throw-away PostgreSQL
// cluster. The program runs on a network of its own, each case in a process of its own, as
// root.
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/RunProgram.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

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
// dial assistant's number, a line whose block names no class, or a line whose pool the
// provider does not find.
constexpr const char* kLineFailures[] = {"DialAssistantAddress", "0x80040422", "0x80040200", "not loaded",
                                         "out of order"};

void ExpectNoLineFailure(const std::string& text)
{
    for (const char* failure : kLineFailures) EXPECT_EQ(text.find(failure), std::string::npos) << failure << "\n" << text;
}

// The user and her phone added with kelvo-user as the administrator runs it, the phone's
// secret on its standard input.
void AddWithTheCommand(const Testing::PhoneUser& user, const std::string& fullName)
{
    Testing::ProgramOptions options;
    options.input = user.password + "\n";
    const Testing::ProgramRun run = Testing::RunProgram(
        (kBin / "kelvo-user").string(),
        {"add", user.name, "--extension", user.number, "--full-name", fullName, "--secret-stdin"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find(user.password), std::string::npos) << "the secret was shown";
}

// The users' full names, as the directory has them: what the called phone and the call log
// show of each, whatever name her phone gives (alice's and bob's give none, as the README's
// phones; carol's gives the desk's). Carol's is the one the fixture's import gives her.
constexpr const char* kAliceName = "Alice Liddell";
constexpr const char* kBobName = "Bob Marley";
constexpr const char* kCarolName = "Carol";

Testing::PhoneUser Named(const Testing::PhoneUser& user, const char* shown)
{
    Testing::PhoneUser named = user;
    named.displayName = shown;
    return named;
}

// The channels of the media service's trunk into the PBX: a call between two phones takes two
// (the caller's call in, the PBX's call out to the called phone).
constexpr int kTrunkChannels = 6;

// Numbers no user owns, and numbers the users may not dial: a prefix of the root translator
// whose calls go out over the trunk, which only the administrators may dial (the suite's
// string ACL naming the group of the suite's administrators).
constexpr const char* kUnknownNumber = "7199";
constexpr const char* kForbiddenPrefix = "88";
constexpr const char* kForbiddenNumber = "88123";

int StoreForbiddenPrefix()
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressPrefix> prefix;
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressGroup> group;
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> child;
    if (Platform::CoCreateInstance(KELvo::CLSID_CtkSwitchboardAddressPrefix, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                   KELvo::IID_ICtkSwitchboardAddressPrefix, prefix.PutVoid()) != Platform::S_OK ||
        prefix->put_Prefix(Platform::Bstr::FromUtf8(kForbiddenPrefix)) != Platform::S_OK ||
        prefix->QueryInterface(KELvo::IID_ICtkSwitchboardAddressGroup, group.PutVoid()) != Platform::S_OK)
        return 90;
    // The toolkit names its external lines "External<n>", n counting the lines it made: the
    // trunk's first channel is the first.
    Platform::ComPtr<KELvo::ICtkSwitchboardGenericLine> trunk;
    if (toolkit.lines->get_Item(Platform::Variant(Platform::Bstr(u"External0")), trunk.Put()) != Platform::S_OK ||
        !trunk)
        return 91;
    Platform::ComPtr<KELvo::ICtkSwitchboardExternalLine> line;
    if (trunk->QueryInterface(KELvo::IID_ICtkSwitchboardExternalLine, line.PutVoid()) != Platform::S_OK) return 92;
    if (toolkit.translator->CreateChildAddressTranslator(group.Get(), Platform::Bstr(KELvo::CTK_AT_EXTERNAL_LINE),
                                                         child.Put()) != Platform::S_OK ||
        !child || child->AddLine(line.Get()) != Platform::S_OK ||
        child->put_SecurityDescriptor(Platform::Bstr(u"KelvoAdmins")) != Platform::S_OK)
        return 93;
    if (toolkit.connection->CommitTransaction() != Platform::S_OK) return 94;
    return 0;
}

// How long both talk before the call ends: long enough that a drop-out anywhere in the media
// path shows in the gap measure, short beside the case's time under the sanitizers.
constexpr double kTalkSeconds = 3;

// The phone's trace holds the INVITE it received: its From names the caller by her extension
// and her user's name.
void ExpectCalledBy(const Testing::SoftPhone& called, const Testing::PhoneUser& caller, const std::string& name)
{
    const std::string output = called.Output();
    const std::string from = "From: \"" + name + "\" <sip:" + caller.number + "@";
    EXPECT_NE(output.find(from), std::string::npos) << from << "\n" << output;
}

// How soon a phone's call ends once it or the far end hung up: well within the 32 s for which
// a phone waits for the answer to its BYE.
constexpr std::chrono::seconds kCallEndsWithin{10};

// A call the server refuses before it is answered: the final answer in the phone's trace.
constexpr const char* kRefusal = "SIP/2.0 480 Temporarily Unavailable";

void UsersCallEachOtherByNumber(const std::optional<std::string>& connectString)
{
    const Testing::PhoneUser aliceUser = Testing::kAlice;
    const Testing::PhoneUser bobUser = Testing::kBob;
    const Testing::PhoneUser carolUser = Named(Testing::kCarol, "Front desk");
    Testing::AcceptanceServer server(kBin, connectString);
    // Carol's phone in the media service's dial plan, as its console adds it; no trunk line per
    // phone: the users are the suite's own, at their extensions.
    server.SetUserSetUp([] { Testing::AddMediaServicePhone(Testing::kCarol.number, Testing::kCarol.password); });
    server.AddAdministration([] { return Testing::StoreSipTrunk(kTrunkChannels); });
    server.AddAdministration(StoreForbiddenPrefix);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    // Alice and bob are added to the running server with the users' command, each with her
    // phone: each commit's hot restart takes the user's lines.
    for (const auto& [user, fullName] : {std::pair{&aliceUser, kAliceName}, std::pair{&bobUser, kBobName}}) {
        const std::size_t completedBefore = CountOf(EventLogText(), "has completed hot restart");
        ASSERT_NO_FATAL_FAILURE(AddWithTheCommand(*user, fullName));
        ASSERT_TRUE(Testing::Eventually(
            [&] { return CountOf(EventLogText(), "has completed hot restart") > completedBefore; },
            std::chrono::seconds(60)))
            << server.Diagnostics();
    }
    EXPECT_EQ(EventLogText().find("rolls hot restart back"), std::string::npos) << EventLogText();
    ExpectNoLineFailure(EventLogText());

    Testing::SoftPhone alice(aliceUser, server.SipAddress());
    Testing::SoftPhone bob(bobUser, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();

    // A number nobody owns and one alice's trunk may not dial: both refused unanswered, with
    // the answer the media service gives every call the PBX ends before it is answered
    // (480 Temporarily Unavailable), nothing rings, and the server's log says why.
    const struct {
        const char* number;
        const char* reason;
    } refusals[] = {{kUnknownNumber, "Invalid address specified: 7199."},
                    {kForbiddenNumber, "You are not permitted to call this number."}};
    for (const auto& [number, reason] : refusals) {
        SCOPED_TRACE(number);
        const int refusedBefore = alice.Count(kRefusal);
        alice.Dial(number);
        ASSERT_TRUE(
            Testing::Eventually([&] { return alice.Count(kRefusal) > refusedBefore; }, std::chrono::seconds(30)))
            << alice.Output() << server.Diagnostics();
        EXPECT_EQ(alice.Count("Call established"), 0) << alice.Output();
        const std::string refused =
            std::string("The number ") + number + " dialled by " + Testing::kAlice.number + " is refused: " + reason;
        EXPECT_NE(EventLogText().find(refused), std::string::npos) << refused << "\n" << EventLogText();
    }
    EXPECT_EQ(bob.Count("Incoming call"), 0) << bob.Output();

    // Alice calls bob's extension: his phone rings with her number and name.
    alice.Dial(Testing::kBob.number);
    ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << alice.Output() << server.Diagnostics();
    ExpectCalledBy(bob, aliceUser, kAliceName);
    bob.Answer();
    ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();

    // Carol is made a user while they talk: the commit's hot restart takes her lines without a
    // failure, without starting the server again and without a drop-out in the talk.
    const std::size_t completedBefore = CountOf(EventLogText(), "has completed hot restart");
    ASSERT_EQ(Testing::StoreSuiteUserOf(Testing::kCarol, Testing::kCarol.number), 0) << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually(
        [&] { return CountOf(EventLogText(), "has completed hot restart") > completedBefore; }, std::chrono::seconds(60)))
        << server.Diagnostics();
    const std::string events = EventLogText();
    EXPECT_EQ(events.find("rolls hot restart back"), std::string::npos) << events;
    ExpectNoLineFailure(events);
    // A channel is added to the trunk while they talk, as the administrator adds one: its line
    // is in order after that commit's hot restart too, with a pool the provider had not listed.
    const std::size_t completedWithCarol = CountOf(EventLogText(), "has completed hot restart");
    Testing::ChildProcess channel([](int) { return Testing::StoreSipTrunk(1); });
    ASSERT_EQ(channel.Join(), 0) << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually(
        [&] { return CountOf(EventLogText(), "has completed hot restart") > completedWithCarol; },
        std::chrono::seconds(60)))
        << server.Diagnostics();
    EXPECT_EQ(EventLogText().find("rolls hot restart back"), std::string::npos) << EventLogText();
    ExpectNoLineFailure(EventLogText());
    EXPECT_EQ(server.StartsReported(), 1) << "the server was started again\n" << server.Diagnostics();
    const double heardAtRestart = bob.HeardMs();
    ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= heardAtRestart + kTalkSeconds * 1000; },
                                    std::chrono::seconds(60)))
        << bob.HeardMs() << " ms recorded\n" << bob.Output();
    // Both put their phones down at once: bob's BYE may cross the one the server sends him for
    // alice's. Each gets its answer, so both calls end at once and the phones quit in order
    // (a BYE left unanswered keeps its phone's call for the 32 s of its transaction).
    bob.HangUp();
    alice.HangUp();
    EXPECT_TRUE(bob.Saw(" terminated (duration", 1, kCallEndsWithin)) << bob.Output() << server.Diagnostics();
    EXPECT_TRUE(alice.Saw(" terminated (duration", 1, kCallEndsWithin)) << alice.Output() << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Testing::ExpectHeardEachOther(alice, bob));

    // Carol's phone calls alice by number through the dial assistant, which serves on after
    // the hot restart: alice's phone rings with carol's number and name. Both hang up, as
    // after the first call.
    Testing::SoftPhone carol(carolUser, server.SipAddress());
    ASSERT_TRUE(carol.Ready());
    ASSERT_TRUE(carol.Registered()) << carol.Output() << server.Diagnostics();
    carol.Dial(Testing::kAlice.number);
    ASSERT_TRUE(alice.Saw("Incoming call")) << alice.Output() << carol.Output() << server.Diagnostics();
    ExpectCalledBy(alice, carolUser, kCarolName);
    alice.Answer();
    ASSERT_TRUE(alice.Saw("Call established", 2)) << alice.Output();
    ASSERT_TRUE(carol.Saw("Call established")) << carol.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= kTalkSeconds * 1000; }, std::chrono::seconds(60)))
        << alice.HeardMs() << " ms recorded\n" << alice.Output();
    carol.HangUp();
    alice.HangUp();
    EXPECT_TRUE(carol.Saw(" terminated (duration", 1, kCallEndsWithin)) << carol.Output();
    EXPECT_TRUE(alice.Saw(" terminated (duration", 2, kCallEndsWithin)) << alice.Output() << server.Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Testing::ExpectHeardEachOther(carol, alice));

    // The call log: the two conversations, each from the trunk the caller's call came in on to
    // the called user's phone set, both parties by extension and name; the refused calls
    // reached no one.
    ASSERT_TRUE(Testing::Eventually([&] { return server.Conversations().size() >= 2; }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].party1, std::string(kAliceName) + " <" + Testing::kAlice.number + ">");
    EXPECT_EQ(logged[0].party2, std::string(kBobName) + " <" + Testing::kBob.number + ">");
    EXPECT_EQ(logged[1].party1, std::string(kCarolName) + " <" + Testing::kCarol.number + ">");
    EXPECT_EQ(logged[1].party2, std::string(kAliceName) + " <" + Testing::kAlice.number + ">");
    for (const Testing::LoggedConversation& conversation : logged) {
        EXPECT_TRUE(conversation.connected);
        EXPECT_EQ(conversation.disconnectionCode, 256);
    }

    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

class SuiteUserAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(SuiteUserAcceptanceTest, UsersMadeThroughTheToolkitCallEachOtherByNumberOnSqlite)
{
    UsersCallEachOtherByNumber(std::nullopt);
}

TEST_F(SuiteUserAcceptanceTest, UsersMadeThroughTheToolkitCallEachOtherByNumberOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    UsersCallEachOtherByNumber(database.ConnectionString());
}

} // namespace
