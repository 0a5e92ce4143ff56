// The company's auto attendant for the acceptance scenarios, set up the way an administrator
// sets it up on a new server: the installed auto-attendant scenario
// (deploy/configuration/auto-attendant-scenario.json) loaded into the configuration store
// with the greeting and menu prompts and the queue of its first choice written into its
// states, made the service block of the system attendant service, whose virtual line the
// configuration toolkit makes at the attendant's number; the external lines hand every call
// that comes in to that number (AcceptanceServer::SetAttendant). The queue is the call
// distributor's, made through its administrator session with carol as its agent.
//
//   Testing::AcceptanceServer server(KELVO_PROGRAM_FOLDER);
//   server.SetAttendant(Testing::kAttendantNumber);
//   server.AddAdministration([] { return Testing::StoreAutoAttendant(Testing::AttendantSetup{...}); });
//   ASSERT_NO_FATAL_FAILURE(server.Start());
#pragma once
#include "Testing/Acceptance/SoftPhone.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Testing {

// The auto attendant's number: the dialable address of its line, clear of the users'
// numbers and of the PBX's special lines.
inline const std::string kAttendantNumber = "7100";
// The system attendant service of the base configuration, whose line the attendant is.
inline constexpr const char16_t* kAttendantService = u"SystemAttendant0";
// The queue the menu's first choice ("1") puts the caller in.
inline const std::string kSalesQueueName = "Sales";

struct AttendantSetup {
    // The installed scenario's layout file.
    std::filesystem::path scenario;
    // What the caller hears: the greeting once, then the menu at every round (after a
    // wrong entry too).
    std::filesystem::path greeting, menu;
    // The distributor queue callers who press 1 wait in.
    std::string queueId;
};

// The auto attendant stored through the configuration store and the toolkit, in a process of
// its own before the server starts: 0 when it is stored, else the number of the step that
// failed (1–2 the toolkit, 10 and up this set-up's own steps).
int StoreAutoAttendant(const AttendantSetup& setup);

// The installed scenario as an administrator changes it to take the menu's prompts from the
// prompt store: the menu block opens its prompts there (MediaSource), and a script state
// between the answer and the menu gives the session the store's context (a System
// connection, the attendant's service, the language) the menu opens them through. Written
// into `folder`; its path. The menu then names a prompt of the store by PromptStoreAddress.
std::filesystem::path ScenarioWithPromptStore(const std::filesystem::path& installed, const std::filesystem::path& folder,
                                              std::int32_t language);
// "mr://localhost/<attendant service>/<item>".
std::string PromptStoreAddress(std::u16string_view item);

// The prompt player: a scenario that answers and then plays every item of the prompt
// store's `service` one after another and round again (KELvo.ServiceBlock.TAPI.PlayService.1,
// by display name) until the caller hangs up, loaded into the configuration store as
// "/PromptPlayer", made the block of a service of that name, whose virtual line the toolkit
// makes at `number` (which takes calls from anyone, as the attendant's does). Run in a process
// of its own before the server starts: 0 when it is stored, else the number of the step that
// failed (90 and up).
int StorePromptPlayer(std::u16string_view service, const std::string& number);

// The sales queue with its agents, made through the call distributor's administrator session
// over the distributor's database of the state root (in the set-up's process, before the
// server starts; the server's distributor reads it from there): 0 and the queue's identifier
// when all of it is stored, else the number of the step that failed (20 and up).
int StoreSalesQueue(const std::vector<std::string>& agentLogins, std::string& queueId);

// The distributor's run-time counters, as the administrator declares them: the counters
// configuration document in `file`, stored as the distributor's global property
// "CountersConfiguration" through its connection, in the set-up's process before the server
// starts (the server's distributor reads it when its statistics start): 0 when it is stored,
// else the number of the step that failed (25 and up).
int StoreCounters(const std::filesystem::path& file);

// The queue of the attendant's first choice, changed through the configuration toolkit once
// the administrator has made it (the server may run): 0 when it is stored, else the number of
// the step that failed (80 and up).
int StoreAttendantQueue(const std::string& queueId);

// Carol's extension (her number as a user of the suite, apart from her phone's), the
// workstation her desktop runs on, which her phone stands beside, and the number of the
// state monitor's connector line: clear of the phones' and the attendant's numbers.
inline constexpr const char* kCarolsExtension = "7203";
inline constexpr const char16_t* kCarolsDesk = u"CAROLS-DESK";
inline constexpr const char16_t* kConnectorNumber = u"7190";

// Carol as the configuration's user of her account (the file StoreAccount wrote: the
// locator's logon name, "COMPUTER\carol", by which the distributor must know her, then the
// account's id), at her extension, with a phone set (a proxy line) and her SIP phone as the
// terminal she works at, found by her workstation: 0 when it is stored, else the number of
// the step that failed (45 and up).
int StoreCarolAsAUser(const std::filesystem::path& account);

// The agent state monitor among the server's start-up objects, with its connector line (the
// call centre's own, at kConnectorNumber): 0 when it is stored, else the number of the step
// that failed (60 and up).
int StoreStateMonitor();

// The first line of a file the set-up wrote.
std::string ReadText(const std::filesystem::path& file);

// A conversation of a caller with a service line, as the call log keeps it apart from the
// conversations between two parties: the two lines and their users' dial addresses, the
// service line's kind, and its times (the store's dates, days).
struct LoggedServiceConversation {
    std::string line1, line2;
    std::string address1, address2;
    long long lineType2 = 0;
    double start = 0, bothConnected = 0, end = 0;
    bool connected = false;
};
std::vector<LoggedServiceConversation> ServiceConversations(const std::string& store);

// How well a recording holds a prompt. The prompt is cut into pieces of kPromptPiece; each
// piece that carries speech (at least a tenth of the prompt's mean energy) is looked for in
// the recording on its own, at the place where its normalised cross-correlation with the
// recording is largest. Piece by piece, a phone's jitter buffer that drops or adds a packet
// somewhere in the prompt moves what follows but spoils no piece beyond the one it falls in.
constexpr std::size_t kPromptPiece = 2000; // 250 ms at 8 kHz
struct PromptMatch {
    // The mean of the speech pieces' correlations: 1 is the prompt itself at any level, 0
    // nothing of it (or a recording shorter than a piece).
    double correlation = 0;
    // Where the prompt's first speech piece was found, in samples of the recording.
    std::size_t at = 0;
    std::size_t pieces = 0;
    std::string Text() const;
};
PromptMatch FindPrompt(std::span<const std::int16_t> recording, std::span<const std::int16_t> prompt);

// A caller heard the greeting when her recording matches it at least this well. The greeting
// through G.711 and the phone's decoder keeps a correlation near 1 (the codec's noise is some
// 35 dB under speech), and a packet lost or slipped spoils one piece in fourteen; other
// speech — the menu prompt, which the same voice speaks — stays under 0.6, tones and silence
// far under that.
constexpr double kGreetingHeard = 0.8;

// How long after the answer the greeting may start in a caller's recording: the scenario
// answers, then the menu opens its player; a second is far more than either takes.
constexpr std::size_t kGreetingWithin = 8000;

// The greeting in what the caller heard from the attendant's answer on: once her phone has
// recorded the greeting and a second more beyond kGreetingWithin (within 30 s), where it is
// best found from the answer to kGreetingWithin after its length; nothing when her
// recording stays shorter.
std::optional<PromptMatch> HeardGreeting(const SoftPhone& caller, std::span<const std::int16_t> greeting);

} // namespace Testing
