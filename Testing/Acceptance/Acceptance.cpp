/*
 * Prepares, starts, stops and inspects a whole server for acceptance scenarios with software
 * phones. Start stores the configuration first, mostly in child processes that report the failed
 * step by their exit code, and then launches the server; suite users are added only once it runs.
 * Afterwards a scenario can look up line names, read the logged conversations and gather
 * diagnostics. An ordered stop must come before a second start. The remaining helpers let
 * scenarios take turns at talking and judge from the recordings whether two phones heard each
 * other.
 */
#include "Testing/Acceptance/Acceptance.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/SuiteUsers/SuiteUserSetup.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/Acceptance/ToneTrack.h"
#include "Testing/ChildProcess.h"
#include "Testing/ErrorText.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/RunProgram.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Testing {

namespace {

using Platform::Bstr;
using Platform::ComPtr;

// The users with phones, in the order their lines are made.
const PhoneUser* const kUsers[] = {&kAlice, &kBob, &kCarol};

// The lines calls from the phones come in on: the media service hands a phone's call to
// whichever of the provider's channels is idle first, the last made first, so these are made
// after the users' lines and keep those free for the calls to the users.
constexpr const char16_t* kEntryPools[] = {u"SipEntry1", u"SipEntry2"};

// A file that cannot be opened reads as an empty string, so an event log that does not exist yet
// simply contains no matches.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The assertion returns only from this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void SetConnectString(const std::string& connectString)
{
    ASSERT_TRUE(Testing::SetStoreConnectString(connectString)) << "naming the configuration store";
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The user and her phone added to the running server with kelvo-user as the administrator
// runs it (the phone's secret on its standard input), once the manager's hot restart has taken
// the commit.
void AddWithTheUsersCommand(const std::filesystem::path& programFolder, const PhoneUser& user,
                            const std::function<std::string()>& diagnostics)
{
    const std::string completed = "has completed hot restart";
    // Taken before the command runs, because the log keeps the restarts of earlier users. If one
    // is logged already, the wait below needs a second; looking for the phrase alone would succeed
    // at once on the old entry.
    const std::size_t completedBefore = CountOf(ReadFile(Platform::EventLog::EventLogPath()), completed);
    ProgramOptions options;
    options.input = user.password + "\n";
    const ProgramRun run = RunProgram((programFolder / "kelvo-user").string(),
                                      {"add", user.name, "--extension", user.number, "--full-name", FullNameOf(user),
                                       "--secret-stdin"},
                                      options);
    ASSERT_EQ(run.exitCode, 0) << "kelvo-user add " << user.name << "\n" << run.out << run.err;
    ASSERT_TRUE(Eventually(
        [&] { return CountOf(ReadFile(Platform::EventLog::EventLogPath()), completed) > completedBefore; },
        std::chrono::seconds(60)))
        << "no hot restart took " << user.name << "\n" << diagnostics();
    // This searches the whole log, so a rollback logged at any time before this point fails the
    // step too.
    ASSERT_EQ(ReadFile(Platform::EventLog::EventLogPath()).find("rolls hot restart back"), std::string::npos)
        << diagnostics();
}

} // namespace

// Meant to run in a child process whose exit code names the step that failed; nonzero codes from
// opening the toolkit are passed on unchanged. The order of creation matters: with three users the
// first lines come first, then the two entry lines, then the three second lines, and LineOf
// derives names from that order. Everything belongs to one transaction, committed as the last
// step, so an early return never reaches the commit.
int StoreUserLines(const std::vector<const PhoneUser*>& users, const std::string& attendant)
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::ICtkConnection>& connection = toolkit.connection;
    const ComPtr<KELvo::ICtkSwitchboardLines>& lines = toolkit.lines;
    const ComPtr<KELvo::ICtkSwitchboardAddressTranslator2>& translator = toolkit.translator;
    const Bstr to = Bstr::FromUtf8(attendant);
    // Kept in the order of the users, so that numbers[i] is still the translator of users[i] when
    // the second lines are added.
    std::vector<ComPtr<KELvo::ICtkSwitchboardAddressTranslator2>> numbers;
    for (const PhoneUser* user : users) {
        ComPtr<KELvo::ICtkSwitchboardExternalLine> line;
        if (lines->CreateExternalLine(1, Bstr::FromUtf8("Sip" + user->number), Bstr(u""), line.Put()) !=
                Platform::S_OK ||
            !line || line->put_AttendantAddress(to) != Platform::S_OK)
            return 3;
        // An external line has no dialable address of its own: the user's number is a prefix
        // group of the root translator whose child routes to the line, the number itself
        // dialled out over it, for the media service to find the user's phone by.
        const ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> number =
            Testing::RouteNumberToLine(toolkit, user->number, line.Get());
        if (!number || number->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK) return 5;
        numbers.push_back(number);
    }
    for (const char16_t* pool : kEntryPools) {
        ComPtr<KELvo::ICtkSwitchboardExternalLine> line;
        if (lines->CreateExternalLine(1, Bstr(pool), Bstr(u""), line.Put()) != Platform::S_OK || !line ||
            line->put_AttendantAddress(to) != Platform::S_OK)
            return 6;
    }
    // A phone's call comes in on the channel made idle last, which after a call is often the
    // called user's own: each user's number has a second line, made after the others so that
    // the first lines keep their names, for the call out to the user while a call that came
    // in holds the first.
    for (std::size_t i = 0; i < users.size(); ++i) {
        ComPtr<KELvo::ICtkSwitchboardExternalLine> line;
        // The suffix keeps the two names apart: a user with number 201 would get Sip201 and
        // Sip201b. AddLine attaches the second line to the number that already routes to the
        // first.
        if (lines->CreateExternalLine(1, Bstr::FromUtf8("Sip" + users[i]->number + "b"), Bstr(u""), line.Put()) !=
                Platform::S_OK ||
            !line || line->put_AttendantAddress(to) != Platform::S_OK || numbers[i]->AddLine(line.Get()) != Platform::S_OK)
            return 9;
    }
    if (translator->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK) return 7;
    if (connection->CommitTransaction() != Platform::S_OK) return 8;
    return 0;
}


// The file passes the account on to StoreSuiteUser, which runs in another process: the name on the
// first line, the id on the second. The reader relies on that order.
int StoreAccount(const char16_t* fullName, const std::string& name, const std::filesystem::path& out)
{
    KELvo::SuiteUsers::Account account;
    if (const std::string failed = KELvo::SuiteUsers::CreateAccount(fullName, name, account); !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 44;
    }
    std::ofstream(out) << account.name << '\n' << account.id << '\n';
    return 0;
}

namespace {

void ReportToolkitFailure(const char* step, Platform::HRESULT hr)
{
    std::fprintf(stderr, "%s %08x: %s\n", step, static_cast<unsigned>(hr), Testing::ErrorDescription().c_str());
}

} // namespace

// Finds the user in two steps: the account book turns the account name into an id, and the
// toolkit's user list is then asked for that id. Each failure is described on standard error and
// gives an empty pointer, which callers must check for.
ComPtr<KELvo::ICtkUser> SystemUser(KELvo::ICtkConnection* connection)
{
    Platform::ComPtr<KELvo::IAccountBook> book;
    Platform::ComPtr<KELvo::IAccountBookProvider> provider;
    Platform::ComPtr<KELvo::IUdObject> account;
    Bstr id;
    // The chain stops at the first failure, so the book is connected to its provider before it is
    // searched, and the id is read only from an account that was found.
    if (Platform::CoCreateInstance(KELvo::CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                   KELvo::IID_IAccountBook, book.PutVoid()) != Platform::S_OK ||
        Platform::CoCreateInstance(KELvo::CLSID_AccountBookProvider, nullptr, Platform::CLSCTX_ALL,
                                   KELvo::IID_IAccountBookProvider, provider.PutVoid()) != Platform::S_OK ||
        book->Connect(provider.Get()) != Platform::S_OK ||
        book->FindObject(KELvo::UD_OBJECT_TYPE_USER, KELvo::UD_ID_TYPE_ACCOUNT_NAME, Bstr(u"CallCenterSystemUser"),
                         account.Put()) != Platform::S_OK ||
        !account || account->get_ID(&id) != Platform::S_OK) {
        std::fprintf(stderr, "no account CallCenterSystemUser in the user directory\n");
        return {};
    }
    ComPtr<KELvo::ICtkUsers> users;
    ComPtr<KELvo::ICtkUser> user;
    if (const Platform::HRESULT hr = connection->get_Users(users.Put()); hr != Platform::S_OK) {
        ReportToolkitFailure("Users", hr);
        return {};
    }
    if (const Platform::HRESULT hr = users->get_Item(Platform::Variant(id), user.Put()); hr != Platform::S_OK) {
        ReportToolkitFailure("the system user", hr);
        return {};
    }
    return user;
}

// AddSipTrunk answers with an error text, and an empty one means success. The text goes to
// standard error because the exit code can only say that this step failed.
int StoreSipTrunk(int channels)
{
    if (const std::string failed = KELvo::SuiteUsers::AddSipTrunk(channels); !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 81;
    }
    return 0;
}

// Reads back the two lines StoreAccount wrote, in the same order, and adds that account as a user
// with the given extension.
int StoreSuiteUser(const std::filesystem::path& account, const std::string& extension)
{
    std::ifstream in(account);
    KELvo::SuiteUsers::Account made;
    std::getline(in, made.name);
    std::getline(in, made.id);
    // A missing or truncated file leaves the id empty, so this one check covers both, and no user
    // is added without an id.
    if (made.id.empty()) return 60;
    if (const std::string failed = KELvo::SuiteUsers::AddUser(made, extension); !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 61;
    }
    return 0;
}

// A process that cannot be connected to is passed over without an error, so this can be called
// whether or not both are running.
void CloseServerChannels()
{
    for (const char* process : {"kelvo-surrogate", "ORB"}) {
        std::shared_ptr<Platform::Ipc::Connection> channel;
        if (Platform::Ipc::Connect(process, &channel) == Platform::S_OK) {
            channel->Close();
            channel->Join();
        }
    }
}

// The folder is copied into programFolder_ and then moved into server_. Members are initialised in
// the order of their declaration, so programFolder_ has to be declared ahead of server_ for the
// copy to see the path.
AcceptanceServer::AcceptanceServer(std::filesystem::path programFolder, std::optional<std::string> connectString)
    : connectString_(std::move(connectString)), programFolder_(programFolder), server_(std::move(programFolder))
{
}

AcceptanceServer::~AcceptanceServer() = default;

// The order is fixed: store, setup, users, extra steps, launch. Users come from one of three
// sources: the suite's own command, a set-up given by the scenario, or the default phones and
// lines. With suite users only the trunk exists before the launch, and a scenario's own set-up is
// not called. Any fatal failure ends the start at once.
void AcceptanceServer::Start()
{
    ASSERT_FALSE(BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    // Must precede the setup and every child process below, since all of them work on the
    // configuration store named here.
    if (connectString_) { ASSERT_NO_FATAL_FAILURE(SetConnectString(*connectString_)); }
    const ProgramRun setup = server_.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    if (suiteUsers_) {
        // No phone and no line per user before the start: only the trunk the users' phones
        // call and are called through.
        ChildProcess trunk([](int) { return StoreSipTrunk(kSuiteTrunkChannels); });
        ASSERT_EQ(trunk.Join(), 0) << "the media service's SIP trunk";
    } else if (userSetUp_) {
        ASSERT_NO_FATAL_FAILURE(userSetUp_());
    } else {
        // The users' phones, as the media service's console adds them: an account of the
        // number whose password the service keeps as its digest.
        for (const PhoneUser* user : kUsers) AddMediaServicePhone(user->number, user->password);
        // Every call from a phone comes in on an external line, which hands it to its
        // attendant address: the called party of the scenario, bob unless it named another.
        const std::string attendant = attendant_;
        // The exit code carries the result of StoreUserLines, so a failure here shows its number:
        // 8, for example, means that the commit was refused.
        ChildProcess admin([attendant](int) { return StoreUserLines({std::begin(kUsers), std::end(kUsers)}, attendant); });
        ASSERT_EQ(admin.Join(), 0) << "the configuration toolkit's step that failed";
    }
    // These steps run in the test's own process, after the users are stored and before the
    // administrator's steps, which may build on both.
    for (const std::function<void()>& step : inProcess_) { ASSERT_NO_FATAL_FAILURE(step()); }
    // One child per step, each joined before the next begins, so later steps can rely on what
    // earlier ones stored. The index in the message counts from 0.
    for (std::size_t i = 0; i < administration_.size(); ++i) {
        const std::function<int()>& step = administration_[i];
        ChildProcess further([&step](int) { return step(); });
        ASSERT_EQ(further.Join(), 0) << "the administrator's step " << i << " failed at that step";
    }
    ASSERT_TRUE(server_.Start()) << Diagnostics();
    // The command works on a running server and waits for a hot restart, so this cannot move ahead
    // of the launch. The users are added one by one, each after the restart for the previous one
    // has completed.
    if (suiteUsers_)
        for (const PhoneUser* user : kUsers)
            ASSERT_NO_FATAL_FAILURE(AddWithTheUsersCommand(programFolder_, *user, [this] { return Diagnostics(); }));
    EXPECT_EQ(server_.Output().find("not loaded"), std::string::npos) << server_.Output();
}

// Uses only checks that do not abort, so one bad stop reports all its symptoms together. The flag
// is set first, which lets StartAgain proceed even when a check has failed.
void AcceptanceServer::ExpectOrderedStop()
{
    stopped_ = true;
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Errors();
    EXPECT_EQ(server_.MediaServiceStatus(), 0) << server_.MediaServiceErrors();
    EXPECT_EQ(server_.MediaServiceErrors().find("Sanitizer"), std::string::npos) << server_.MediaServiceErrors();
    // Polled, because other server processes may need a moment to disappear after the main one has
    // exited.
    EXPECT_TRUE(Eventually([&] { return ServerRun::ServerProcesses().empty(); })) << ServerRun::ServerProcessesText();
    EXPECT_EQ(server_.Errors().find("Sanitizer"), std::string::npos) << server_.Errors();
    // Nothing the stop ends is loaded anew and fails: no "the distributor's configuration
    // cannot be loaded" (0xC005090B) in the server's event log.
    std::istringstream lines(ReadFile(Platform::EventLog::EventLogPath()));
    // The match includes the key and the quotes, so an entry that merely mentions the code in its
    // text does not count.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.find("\"id\":\"0xC005090B\""), std::string::npos) << line;
}

// Launches again without repeating the setup or storing users, so the server comes up with
// whatever configuration the first run left. Clearing the flag means that each further start needs
// its own ordered stop.
void AcceptanceServer::StartAgain()
{
    ASSERT_TRUE(stopped_) << "started again before the ordered stop";
    stopped_ = false;
    ASSERT_TRUE(server_.Start()) << Diagnostics();
}

// 5060 is the standard port for SIP.
std::string AcceptanceServer::SipAddress() const { return TestNetwork::Text(TestNetwork::First()) + ":5060"; }

// Suite users have their line looked up in the configuration. For the others it follows from the
// place in kUsers, as StoreUserLines makes the first lines in that order: bob has index 1 and gets
// "External1". An empty string means that the user is unknown or the lookup failed.
std::string AcceptanceServer::LineOf(const PhoneUser& user) const
{
    if (suiteUsers_) {
        const std::filesystem::path out = Platform::StateDir() / (user.name + "-phone-set");
        // The lookup runs in a child process, which can hand back only an exit code, so the name
        // itself comes through a file.
        ChildProcess read([&](int) { return StorePhoneSetName(user.number, out); });
        if (read.Join() != 0) return {};
        std::ifstream in(out);
        std::string name;
        std::getline(in, name);
        return name;
    }
    // The toolkit names its external lines "External<n>", n counting the lines it made.
    for (std::size_t i = 0; i < std::size(kUsers); ++i)
        if (kUsers[i]->number == user.number) return "External" + std::to_string(i);
    return {};
}

std::string AcceptanceServer::Store() const
{
    // Without a connect string the server's configuration is taken to be the SQLite file in the
    // state folder.
    return connectString_.value_or("sqlite:" + (Platform::StateDir() / "config.db").string());
}

// Returns the conversations in the order of their keys. The joins are inner joins, so a
// conversation appears only if both of its lines and both of its users have rows of their own.
std::vector<LoggedConversation> AcceptanceServer::Conversations() const
{
    const std::string store = Store();
    std::vector<LoggedConversation> rows;
    Platform::Db::Connection db(store);
    for (const auto& r : db.Query("SELECT l1.LineID, l2.LineID, c.TAPICalledIDNumber1, c.TAPICalledIDNumber2, "
                                  "c.StartTime, c.BothConnectedTime, c.EndTime, c.DisconnectionCode, l1.LineType, l2.LineType, "
                                  "u1.DispName, u1.DialAddress, u2.DispName, u2.DialAddress "
                                  "FROM Tally2_Conversation c JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 "
                                  "JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 JOIN Tally2_User u1 ON u1.DictKey = c.UserKey1 "
                                  "JOIN Tally2_User u2 ON u2.DictKey = c.UserKey2 ORDER BY c.DictKey")) {
        LoggedConversation c;
        c.line1 = r[0].AsText();
        c.line2 = r[1].AsText();
        c.called1 = r[2].IsNull() ? "" : r[2].AsText();
        c.called2 = r[3].IsNull() ? "" : r[3].AsText();
        c.start = r[4].AsDouble();
        c.connected = !r[5].IsNull();
        // Null in the database means that the two sides were never connected. The time is then 0,
        // so test connected before using bothConnected.
        c.bothConnected = c.connected ? r[5].AsDouble() : 0;
        c.end = r[6].AsDouble();
        c.disconnectionCode = r[7].AsInt64();
        c.lineType1 = r[8].AsInt64();
        c.lineType2 = r[9].AsInt64();
        c.party1 = r[10].AsText() + " <" + r[11].AsText() + ">";
        c.party2 = r[12].AsText() + " <" + r[13].AsText() + ">";
        rows.push_back(c);
    }
    return rows;
}

// The event log is read afresh at each call. Build the text at the moment of failure, as text
// built earlier would lack the latest entries.
std::string AcceptanceServer::Diagnostics() const
{
    return "--- server\n" + server_.Output() + server_.Errors() + "\n--- media service\n" +
           server_.MediaServiceErrors() + "\n--- event log\n" + ReadFile(Platform::EventLog::EventLogPath());
}

int AcceptanceServer::StartsReported() const
{
    const std::string output = server_.Output();
    int n = 0;
    for (std::size_t at = output.find("the server runs"); at != std::string::npos; at = output.find("the server runs", at + 1))
        ++n;
    return n;
}

// The work sits in Take because the fatal assertions of GoogleTest return from the enclosing
// function and cannot be used in a constructor.
TalkTurn::TalkTurn() { Take(); }

void TalkTurn::Take()
{
    const char* file = std::getenv("KELVO_ACCEPTANCE_TURN");
    // With no file named there is nobody to take turns with, and the scenario goes ahead without a
    // lock.
    if (!file || !*file) return;
    // The lock belongs to the open file, not to the process. Without O_CLOEXEC a program started
    // during the turn would inherit the descriptor and could keep the lock after this object has
    // closed it.
    fd_ = ::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0) << "the turn's file " << file << ": " << std::strerror(errno);
    // Waits for as long as the other holds it; the process that runs the cases side by side
    // bounds the whole.
    int rc = 0;
    // A signal can interrupt the wait without the lock being granted, so only EINTR tries again;
    // any other error leaves the loop and fails below.
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    ASSERT_EQ(rc, 0) << "the turn's file " << file << ": " << std::strerror(errno);
}

TalkTurn::~TalkTurn()
{
    if (fd_ >= 0) ::close(fd_); // the lock goes with its file
}

// Follows the far end's tone from answerSample up to a short tail before the end, which is left
// out because hanging up disturbs it. The tone must be present, begin soon enough and have no gap
// longer than allowed.
void ExpectHeardTalking(const std::vector<std::int16_t>& recording, const PhoneUser& farEnd, std::size_t answerSample,
                        const std::string& who)
{
    // Turns milliseconds into samples: a rate of 8000 and a tail of 500 ms, for instance, would
    // give 4000. The multiplication comes first so that the division does not lose part of a
    // second.
    const std::size_t tail = kToneSampleRate * kHangUpTail.count() / 1000;
    // Also protects the subtraction in the next call: the sizes are unsigned, so a recording
    // shorter than the tail would wrap round to a huge end position.
    ASSERT_GT(recording.size(), answerSample + tail) << who << " recorded " << recording.size() << " samples";
    const ToneTrack heard = FollowTone(recording, farEnd.toneHz, answerSample, recording.size() - tail);
    std::printf("%s heard %s: %s\n", who.c_str(), farEnd.name.c_str(), heard.Text().c_str());
    // Fatal, since the onset and the gaps checked next mean nothing for a tone that was never
    // found.
    ASSERT_TRUE(heard.found) << who << " never heard " << farEnd.name << "'s tone: " << heard.Text();
    EXPECT_LE(heard.onsetMs, static_cast<double>(kHeardWithin.count())) << who << ": " << heard.Text();
    EXPECT_LE(heard.longestGapMs, static_cast<double>(kLongestGap.count())) << who << ": " << heard.Text();
}

void ExpectHeardEachOther(const SoftPhone& caller, const SoftPhone& called)
{
    const std::vector<std::int16_t> callerHeard = caller.HeardSamples();
    const std::vector<std::int16_t> calledHeard = called.HeardSamples();
    ASSERT_FALSE(callerHeard.empty()) << caller.Output();
    ASSERT_FALSE(calledHeard.empty()) << called.Output();
    // Both recordings are taken to end together, so what the caller has in excess was recorded
    // before the answer. With 48000 samples against 40000 her tone search begins at 8000. If hers
    // is not the longer one the offset is 0, which also avoids an unsigned wrap.
    const std::size_t answer = callerHeard.size() > calledHeard.size() ? callerHeard.size() - calledHeard.size() : 0;
    ExpectHeardTalking(calledHeard, caller.User(), 0, called.User().name);
    ExpectHeardTalking(callerHeard, called.User(), answer, caller.User().name);
}

// StoreSuiteUserOf gives this one path to both of its child processes, the writer and the reader.
std::filesystem::path AccountFileOf(const PhoneUser& user)
{
    return Platform::StateDir() / (user.name + "-account");
}

// Raises the first letter only, so "alice" becomes "Alice"; an empty name stays empty. The cast to
// unsigned char is needed because toupper is undefined for negative values, which a plain char may
// hold.
std::string FullNameOf(const PhoneUser& user)
{
    std::string fullName = user.name;
    if (!fullName.empty()) fullName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fullName[0])));
    return fullName;
}

// Goes through the toolkit's users by position until one has the number as its dialable address,
// then writes the name of that user's line to the file. The exit codes tell the outcomes apart:
// 100 if the users cannot be listed, 101 if none has the number, 102 if the user is found but the
// line is not.
int StorePhoneSetName(const std::string& number, const std::filesystem::path& out)
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    ComPtr<KELvo::ICtkUsers> users;
    std::int32_t count = 0;
    if (toolkit.connection->get_Users(users.Put()) != Platform::S_OK || users->get_Count(&count) != Platform::S_OK)
        return 100;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<KELvo::ICtkUser> user;
        Bstr address;
        // A user who cannot be read, or has no address to give, counts as no match, so one odd
        // entry does not end the search.
        if (users->get_Item(Platform::Variant(i), user.Put()) != Platform::S_OK || !user ||
            user->get_DialableAddress(&address) != Platform::S_OK || address.Utf8() != number)
            continue;
        ComPtr<KELvo::ICtkUserProxyLine> proxy;
        ComPtr<KELvo::ICtkSwitchboardProxyLine> set;
        Bstr name;
        // From here the right user is known, so a missing line ends the search with an error
        // instead of moving on to the next user.
        if (user->get_ProxyLine(proxy.Put()) != Platform::S_OK || !proxy ||
            proxy->get_SwitchboardLine(set.Put()) != Platform::S_OK || !set || set->get_Name(&name) != Platform::S_OK)
            return 102;
        std::ofstream(out) << name.Utf8() << '\n';
        return 0;
    }
    std::fprintf(stderr, "no user has the extension %s\n", number.c_str());
    return 101;
}

// The account is made in one child process and imported in a second, which starts only after the
// first has succeeded, as it reads the file the first one wrote. The failing child's code is
// returned as it is: 44 from making the account, 60 or 61 from importing it.
int StoreSuiteUserOf(const PhoneUser& user, const std::string& extension)
{
    const std::filesystem::path account = AccountFileOf(user);
    // Kept in a local variable because the child's function uses its characters through a pointer;
    // it has to live until the join.
    const std::u16string shown = Platform::Utf8ToUtf16(FullNameOf(user));
    ChildProcess made([&](int) { return StoreAccount(shown.c_str(), user.name, account); });
    if (const int failed = made.Join()) return failed;
    ChildProcess imported([&](int) { return StoreSuiteUser(account, extension); });
    return imported.Join();
}

} // namespace Testing
