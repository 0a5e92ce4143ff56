// The whole server for the acceptance scenarios, as a company would meet it: kelvo-setup and
// the run command's processes over the test's temporary state root (store on SQLite, or the
// database of the connection string given), configured only the ways an administrator
// configures it — the settings of the store before the set-up, the media service's phones as
// its console adds them, the configuration toolkit from a process of its own — never by
// reaching into a component. Its users are alice, bob and carol, each with a SIP phone of
// their number (Testing::SoftPhone): by default one the PBX reaches over a trunk line of its
// own; after UseSuiteUsers, users of the suite at their extensions, added while it runs.
//
//   Testing::AcceptanceServer server(KELVO_PROGRAM_FOLDER);
//   ASSERT_NO_FATAL_FAILURE(server.Start());
//   Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
//   ...
//   server.ExpectOrderedStop();
//
// The program that uses it runs on a network of its own (Testing::TestNetwork): the media
// service's SIP listener is on its first end, the phones on its second.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ComPtr.h"
#include "Testing/Acceptance/SoftPhone.h"
#include "Testing/ServerRun/ServerRun.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

// The users and their numbers. The numbers keep clear of the PBX's special lines (90–97 are
// prefix groups that take in 900–904 and 97…). The tones are two of the keypad's, far apart
// and neither a harmonic of the other.
inline const PhoneUser kAlice{.name = "alice", .number = "7101", .toneHz = 697};
inline const PhoneUser kBob{.name = "bob", .number = "7102", .toneHz = 1209};
inline const PhoneUser kCarol{.name = "carol", .number = "7103", .toneHz = 852};

// What a conversation must give both sides. A phone hears the other within this time of the
// answer: one-way delay on this network is a packet or two and the phones' jitter buffers
// hold a few more; 500 ms is what a caller notices as "the line opened late".
constexpr std::chrono::milliseconds kHeardWithin{500};
// ... and while both talk, no stretch without the other's tone longer than this: five
// packets lost or late in a row, an audible drop-out.
constexpr std::chrono::milliseconds kLongestGap{100};
// The end of a recording is left out of the gap measure: the far end stops sending when its
// user hangs up, before the BYE reaches the phone.
constexpr std::chrono::milliseconds kHangUpTail{300};

// One conversation of the call log: its two lines by name, the numbers the legs dialled, its
// times (the store's dates, days) and how it ended.
struct LoggedConversation {
    std::string line1, line2;
    long long lineType1 = 0, lineType2 = 0;
    // The parties: each leg's user as the log keeps it, by name and dial address.
    std::string party1, party2;
    std::string called1, called2;
    bool connected = false;
    double start = 0, bothConnected = 0, end = 0;
    long long disconnectionCode = 0;
};

class AcceptanceServer {
public:
    // The programs are those of `programFolder`; the store is the one named by the
    // connection string, or kelvo-setup's SQLite file without one.
    explicit AcceptanceServer(std::filesystem::path programFolder,
                              std::optional<std::string> connectString = std::nullopt);
    ~AcceptanceServer();
    AcceptanceServer(const AcceptanceServer&) = delete;
    AcceptanceServer& operator=(const AcceptanceServer&) = delete;

    // Before Start: the address the entry lines hand every call from a phone to (bob's number
    // unless set).
    void SetAttendant(std::string address) { attendant_ = std::move(address); }
    // Before Start: the administrator's own way of giving the users their phones and the PBX
    // their lines, run in the test's process after the set-up, in place of the fixture's (the
    // media service's phones of kUsers and the toolkit's lines); a fatal failure in it stops
    // the start.
    void SetUserSetUp(std::function<void()> setUp) { userSetUp_ = std::move(setUp); }
    // Before Start: a further step of the administrator's, run after the users' lines are
    // made, in a process of its own as the configuration toolkit needs; it returns 0 when it
    // succeeded, else a code that names what failed.
    void AddAdministration(std::function<int()> step) { administration_.push_back(std::move(step)); }
    // Before Start: what the administrator does from a tool of the test's own process (a
    // console's window driven offscreen), run there once the users' lines are made and before
    // the further steps, which see what it left in the process; a fatal failure in it stops
    // the start.
    void AddInProcessAdministration(std::function<void()> step) { inProcess_.push_back(std::move(step)); }
    // Before Start: the users are the suite's own, as the administrator makes them on the
    // running server, in place of the trunk line per phone: the media service's SIP trunk into
    // the PBX is made before the start (kelvo-user trunk), and once the server runs alice, bob
    // and carol are added with kelvo-user at their numbers, with their full names (FullNameOf)
    // and their phones' secrets, each commit taken by the manager's hot restart. A phone's call
    // goes to the number it dialled through the dial assistant (the attendant address is not
    // used), and the called phone and the call log show the caller by extension and full name.
    void UseSuiteUsers() { suiteUsers_ = true; }
    // Sets up the state root, gives the users their phones and the PBX their lines, runs the
    // administrator's further steps, and starts the server until it runs; a fatal failure
    // when any step fails.
    void Start();
    // The ordered stop on SIGTERM: exit status 0 of the starter and of the media service, no
    // process of the server left, no sanitizer report.
    void ExpectOrderedStop();
    // After the ordered stop: the server started again over the same state root and store,
    // as an administrator starts it after maintenance (no set-up step runs again).
    void StartAgain();

    // Where the phones register and call: the media service's SIP listener.
    std::string SipAddress() const;
    // The name of the PBX line that reaches the user's phone: the user's trunk line, or after
    // UseSuiteUsers her phone set (the proxy line the toolkit made for her extension).
    std::string LineOf(const PhoneUser& user) const;
    std::vector<LoggedConversation> Conversations() const;
    // The configuration store's connection string (the call log is in its database).
    std::string Store() const;
    // The server's output, the media service's and the event log, for failure messages.
    std::string Diagnostics() const;
    // How often the starter has said that the server runs (once a start, a restart too).
    int StartsReported() const;

private:
    std::optional<std::string> connectString_;
    std::string attendant_ = kBob.number;
    std::vector<std::function<int()>> administration_;
    std::vector<std::function<void()>> inProcess_;
    std::function<void()> userSetUp_;
    bool suiteUsers_ = false;
    std::filesystem::path programFolder_;
    ServerRun server_;
    bool stopped_ = false;
};

// The PBX's side of the users' phones, made through the configuration toolkit as an
// administrator makes lines: each user's phone is reached over a trunk line of its own on the
// media-server provider (a SIP trunk pool, one channel of the media service's calls) at the
// user's number, which the root translator routes to it; two entry lines take the phones'
// calls. Every external line hands the calls that come in on it to its attendant address.
// Trunk lines have no owner, so the calls they place are checked against no account: the
// root translator and the users' numbers take calls from anyone (no security descriptor).
// Run in a process of its own, before the server starts; 0 when all of it is committed, else
// the number of the step that failed.
int StoreUserLines(const std::vector<const PhoneUser*>& users, const std::string& attendant);

// An account in the computer's own user directory, as the administrator makes it through the
// directory's client: its account name and its identity are written to `out`, one a line.
// Run in a process of its own; 0 when it is made, else the number of the step that failed.
int StoreAccount(const char16_t* fullName, const std::string& name, const std::filesystem::path& out);

// The call centre's system user, which kelvo-setup makes a user of the suite (the account
// CallCenterSystemUser), as the toolkit of `connection` has it: the owner of the lines that
// place calls on nobody's behalf. Null, with the reason on standard error, when there is none.
Platform::ComPtr<KELvo::ICtkUser> SystemUser(KELvo::ICtkConnection* connection);

// The media service's SIP trunk into the PBX, as the administrator makes it with kelvo-user:
// `channels` more channels, each an external line of the phones' calls and of the PBX's calls
// to them (see SuiteUsers::AddSipTrunk). Run in a process of its own; 0 when it is committed,
// else the number of the step that failed (with the reason on standard error).
int StoreSipTrunk(int channels);

// A user of the suite as the administrator makes one through the configuration toolkit: the
// account that StoreAccount wrote to `account`, imported as a normal user with `extension` as
// her number, given the lines the base configuration gives every new user, a phone set (a
// proxy line and its stub) and her SIP phone of that number as the terminal she works at,
// committed. The assistant services' lines, whose numbers every phone set copies when it is
// made, are kelvo-setup's. Run in a process of its own; 0 when it is committed, else the
// number of the step that failed (with the toolkit's reason on standard error).
int StoreSuiteUser(const std::filesystem::path& account, const std::string& extension);

// The phone user's account (its full name the user's name capitalised) and then the suite
// user of it with `extension`, each a step of its own process as the toolkit needs: 0 when
// both are made, else the number of the step that failed. The account's two lines are left
// in the file AccountFileOf names.
int StoreSuiteUserOf(const PhoneUser& user, const std::string& extension);
std::filesystem::path AccountFileOf(const PhoneUser& user);
// The phone user's full name as the fixture gives it to the directory: the user's name
// capitalised ("Alice").
std::string FullNameOf(const PhoneUser& user);

// The user of the extension `number` and her phone set as the toolkit has them: the proxy
// line's name written to `out`. Run in a process of its own; 0 when it is written, else the
// number of the step that failed.
int StorePhoneSetName(const std::string& number, const std::filesystem::path& out);

// The media service's SIP trunk channels UseSuiteUsers makes: a call between two phones takes
// two (the caller's call in, the PBX's call out to the called phone), and a case may hold a
// call while it makes another.
constexpr int kSuiteTrunkChannels = 6;

// The supervision rule (Testing::StoreRecordingRules) of the conversations between the
// phones: a party on an external line and two on internal or external lines (every user's
// phone is reached over a trunk line of its own).
inline constexpr char kRecordPhoneCalls[] = R"(<list><rule __type="10"/></list>)";

// A turn among case processes that run side by side so that their long idle waits overlap:
// each takes it for what it does after its wait (a phone started anew, a call and its talk,
// the ordered stop), so that what it measures then (the talk's drop-outs above all) is the
// server's real-time path with nothing of the others beside it but servers that idle. The
// turn is a lock of the file that the environment variable KELVO_ACCEPTANCE_TURN names;
// without it the case runs alone and the turn takes no waiting. Held from construction until
// destruction.
class TalkTurn {
public:
    TalkTurn();
    ~TalkTurn();
    TalkTurn(const TalkTurn&) = delete;
    TalkTurn& operator=(const TalkTurn&) = delete;

private:
    void Take();

    int fd_ = -1;
};

// A console of the test's own process ends: its channels to the server's processes it
// called (the surrogate's and the manager's) close, so that the server ends once asked.
void CloseServerChannels();

// The far end's tone in a phone's recording: heard within kHeardWithin of `answerSample`,
// with no gap longer than kLongestGap until kHangUpTail before the recording's end.
void ExpectHeardTalking(const std::vector<std::int16_t>& recording, const PhoneUser& farEnd, std::size_t answerSample,
                        const std::string& who);

// Both parties of a two-party call heard each other talking, from the answer to the hang-up.
// The called phone's recording starts at its answer, the caller's when the server took its
// call; both end at the hang-up (the called one's a little later, after the BYE came through
// the server), so the answer lies that much before the end of the caller's recording: taken
// from its end, the answer is placed no later than it was.
void ExpectHeardEachOther(const SoftPhone& caller, const SoftPhone& called);

} // namespace Testing
