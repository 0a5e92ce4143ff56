// Voice mail through the server the run command starts, as its users meet it (users of the
// suite at their extensions, added while it runs): alice calls bob's voice mail number, the
// voice mail line answers with its greeting, she speaks and hangs up; the message is kept
// in the recordings folder and in bob's message storage of the prompt store, and a notice
// with the recording reaches bob's mailbox on the mail server (a throw-away dovecot, read
// over IMAP, with the SMTP server that delivers into it); then bob calls the voice mail line
// and hears alice's message. On SQLite and on a throw-away PostgreSQL cluster.
//
// What the administrator does, through the suite's interfaces only: the messaging and prompt
// store settings, then with the configuration toolkit the stored voice mail scenario
// (deploy/configuration/voice-mail-scenario.json) loaded over the configuration, given bob as
// its owner, bound to a new voice mail service and to a virtual line at the voice mail
// number, which the users' phones dial.
//
// Left out, as the server gives no way to them: the caller reaches the voice mail line by its
// number rather than after bob's phone rang unanswered (no line forwards an unanswered call), and
// bob's phone gets no message-waiting NOTIFY (the media service's SIP side sends none; the
// PBX keeps message waiting as a user property of directory users, which bob is not).
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Media/Wave.h"
#include "Platform/Registry/Key.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/ToneTrack.h"
#include "Testing/MailServers/MailServers.h"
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

namespace {

Testing::TestNetwork network;

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
constexpr const char* kSuiteKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\";

// The voice mail line's number: outside the users' numbers and the PBX's special lines.
constexpr const char* kVoiceMailNumber = "8102";
// Bob's mailbox on the mail server, and the name his messages are kept under in the prompt
// store.
constexpr const char* kBobMailbox = "bob@example.test";
constexpr const char* kBobOwnerId = "bob";

// The greeting: a tone no phone sends (the keypad's fourth column), long enough to be told
// from a click, short beside the case.
constexpr double kGreetingHz = 1633;
constexpr double kGreetingSeconds = 2;
// How long alice speaks after the greeting.
constexpr double kSpokenSeconds = 3;
// A recording holds a sound when its tone sounds for this share of the time it was sent:
// the start of the recording and of the playback each take a packet or two, and the hang-up
// reaches the recorder a little after alice stopped.
constexpr double kHeldShare = 0.75;

// The milliseconds of samples[from, to) in which the tone sounds, window by window.
double ToneMs(const std::vector<std::int16_t>& samples, double hz, std::size_t from = 0,
              std::size_t to = static_cast<std::size_t>(-1))
{
    const std::size_t window = Testing::kToneSampleRate * Testing::kToneWindow.count() / 1000;
    to = std::min(to, samples.size());
    double ms = 0;
    for (std::size_t at = from; at + window <= to; at += window)
        if (Testing::FollowTone(samples, hz, at, at + window).found) ms += static_cast<double>(Testing::kToneWindow.count());
    return ms;
}

std::vector<std::int16_t> WaveSamples(const fs::path& file)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    if (!Platform::Media::ReadWave(file, audio, error)) {
        ADD_FAILURE() << file << ": " << error;
        return {};
    }
    return audio.Linear();
}

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> FilesBelow(const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
    return files;
}

// Where the voice mail keeps its files, below the state root.
fs::path RecordingsFolder() { return Platform::StateDir() / "recordings"; }
fs::path GreetingFile() { return Platform::StateDir() / "greetings" / "bob.wav"; }

// The setting an administrator gives before the start: the SMTP server the voice mail's
// notices go through.
void WriteMessagingSettings(const Testing::MailServers& mail)
{
    namespace Reg = Platform::Registry;
    Reg::Key messaging;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSuiteKey + std::string("Messaging"), messaging), 0);
    ASSERT_EQ(messaging.SetString("Hostname", std::string(Testing::MailServers::Host()) + ":" +
                                                  std::to_string(mail.SmtpPort())),
              0);
}

// The folder of the prompt store's files, as the set-up registered it (the store's database
// is the configuration store's).
fs::path PromptStoreFolder()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    std::string path;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSuiteKey + std::string("PromptVault"), key, Reg::KEY_READ) != 0 ||
        key.QueryString("Path", path) != 0)
        return {};
    return path;
}

// The greeting bob recorded, as a WAV file the media service plays: 8 kHz 16-bit mono.
void MakeGreeting()
{
    fs::create_directories(GreetingFile().parent_path());
    const Testing::ProgramRun sox = Testing::RunProgram(
        "sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", GreetingFile().string(), "synth",
                std::to_string(kGreetingSeconds), "sine", std::to_string(kGreetingHz), "vol", "0.3"});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;
}

// The administrator's voice mail for bob, with the configuration toolkit: the stored
// scenario loaded and given its owner, its greeting and its folder; a voice mail service
// whose scenario it is; and a virtual line of that service at the voice mail number. Run in
// a process of its own; the exit code names the step that failed.
int StoreVoiceMail()
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return 10 + failed;
    ComPtr<Platform::IUnknown> store;
    ComPtr<KELvo::IConfigConnection> connection;
    if (toolkit.connection->get_ConfigConnection(store.Put()) != Platform::S_OK || !store ||
        store->QueryInterface(KELvo::IID_IConfigConnection, connection.PutVoid()) != Platform::S_OK)
        return 20;
    try {
        KELvo::ConfigLayout::LoadSeedFile(connection.Get(), KELVO_VOICE_MAIL_SCENARIO);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "loading the voice mail scenario: %s\n", e.what());
        return 21;
    }
    const ComPtr<KELvo::IConfigObject> route = Testing::StoreObjectAt(connection.Get(), {u"VoiceMailLine", u"MailBlocks", u"Route"});
    const ComPtr<KELvo::IConfigObject> scenario = Testing::StoreObjectAt(connection.Get(), {u"VoiceMailLine", u"MailScenario"});
    if (!route || !scenario) return 22;
    const std::pair<const char16_t*, std::string> values[] = {
        {u"Value_RecordingsFolder", RecordingsFolder().string()},
        {u"Value_Greeting", GreetingFile().string()},
        {u"Value_OwnerNumber", Testing::kBob.number},
        {u"Value_OwnerID", kBobOwnerId},
        {u"Value_Mailbox", kBobMailbox},
    };
    for (const auto& [name, value] : values)
        if (route->put_Property(Bstr(name), Variant(Bstr::FromUtf8(value))) != Platform::S_OK) return 23;

    ComPtr<KELvo::ICtkServices> services;
    ComPtr<KELvo::ICtkService> service;
    Bstr serviceId;
    if (toolkit.connection->get_Services(services.Put()) != Platform::S_OK ||
        services->AddNew(Variant(Bstr(u"VoiceMail")), service.Put()) != Platform::S_OK || !service ||
        service->put_Name(Bstr(u"Bob's voice mail")) != Platform::S_OK ||
        service->put__ServiceBlock(scenario.Get()) != Platform::S_OK || service->get_ID(&serviceId) != Platform::S_OK)
        return 30;
    ComPtr<KELvo::ICtkSwitchboardVirtualLine> line;
    if (toolkit.lines->CreateVirtualLine(serviceId, line.Put()) != Platform::S_OK || !line) return 31;
    if (line->put_DialableAddress(Bstr::FromUtf8(kVoiceMailNumber)) != Platform::S_OK) return 32;
    // The voice mail number and its line take calls from anyone, whatever the caller's line
    // may dial.
    if (line->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK) return 35;
    ComPtr<KELvo::ICtkSwitchboard> switchboard;
    ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> number;
    if (toolkit.connection->get_Switchboard(switchboard.Put()) != Platform::S_OK ||
        switchboard->GetChildAddressTranslator(Bstr::FromUtf8(kVoiceMailNumber), number.Put()) != Platform::S_OK ||
        !number || number->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK)
        return 33;
    if (toolkit.connection->CommitTransaction() != Platform::S_OK) return 34;
    return 0;
}

void LeaveAndHearAMessage(const std::optional<std::string>& connectString)
{
    // The mail servers take mail without a logon, as a local mail transfer agent does.
    std::optional<Testing::MailServers> mailServers;
    mailServers.emplace(std::vector<Testing::TestMailbox>{{kBobMailbox, "secret"}}, false, false);
    const Testing::MailServers& mail = *mailServers;
    ASSERT_NO_FATAL_FAILURE(WriteMessagingSettings(mail));
    ASSERT_NO_FATAL_FAILURE(MakeGreeting());
    fs::create_directories(RecordingsFolder());

    Testing::AcceptanceServer server(kBin, connectString);
    server.UseSuiteUsers();
    server.AddAdministration(StoreVoiceMail);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();

    // Alice calls bob's voice mail; the voice mail line answers and greets her, and she
    // speaks (her phone's tone) until the line has recorded her message, then hangs up. Her
    // phone hears nothing while she speaks, so the message's file, growing in the recordings
    // folder, tells how long she has spoken (A-law, a byte a sample).
    // She dials the voice mail number herself: no line forwards a call that rang unanswered,
    // so bob's phone does not ring first.
    alice.Dial(kVoiceMailNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    const auto spoken = [&] {
        const std::vector<fs::path> files = FilesBelow(RecordingsFolder(), ".wav");
        std::error_code ec;
        const auto size = files.size() == 1 ? fs::file_size(files[0], ec) : 0;
        return ec ? 0.0 : static_cast<double>(size) / 8;
    };
    ASSERT_TRUE(Testing::Eventually([&] { return spoken() >= kSpokenSeconds * 1000 + 200; }, std::chrono::seconds(60)))
        << spoken() << " ms recorded\n" << alice.Output() << server.Diagnostics();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();

    // She heard the greeting, from the answer on and for the greeting's length.
    const std::vector<std::int16_t> aliceHeard = alice.HeardSamples();
    const Testing::ToneTrack greeting = Testing::FollowTone(aliceHeard, kGreetingHz, 0, aliceHeard.size());
    std::printf("alice heard the greeting: %s\n", greeting.Text().c_str());
    ASSERT_TRUE(greeting.found) << greeting.Text() << server.Diagnostics();
    EXPECT_LE(greeting.onsetMs, 1000.0) << greeting.Text();
    EXPECT_GE(ToneMs(aliceHeard, kGreetingHz), kGreetingSeconds * 1000 * kHeldShare) << greeting.Text();

    // Bob's mailbox, read over IMAP: the notice from alice's number with the recording.
    std::string fetched;
    ASSERT_TRUE(Testing::Eventually([&] {
        const Testing::ProgramRun curl = Testing::RunProgram(
            "curl", {"-s", "--user", std::string(kBobMailbox) + ":secret",
                     "imap://" + std::string(Testing::MailServers::Host()) + ":" + std::to_string(mail.ImapPort()) +
                         "/INBOX;UID=1"});
        fetched = curl.out;
        return curl.exitCode == 0 && !fetched.empty();
    }, std::chrono::seconds(30))) << "bob's mailbox has no message\n" << server.Diagnostics();
    const Platform::Mail::MailMessage notice = Platform::Mail::ParseMime(fetched);
    EXPECT_EQ(notice.Header("To"), kBobMailbox);
    EXPECT_EQ(notice.Header("Subject"), "Voice message from " + Testing::kAlice.number);
    EXPECT_NE(notice.text.find(Testing::kAlice.number), std::string::npos) << notice.text;
    ASSERT_EQ(notice.attachments.size(), 1u);
    // The attachment is the recording as the line made it, in the file named by the call.
    const std::vector<fs::path> recorded = FilesBelow(RecordingsFolder(), ".wav");
    ASSERT_EQ(recorded.size(), 1u) << testing::PrintToString(recorded) << server.Diagnostics();
    EXPECT_EQ(notice.attachments[0].data, Bytes(recorded[0]));

    // The message: one recording in the folder, holding what alice said, and the same file in
    // bob's message storage, which the post filled before it sent the notice.
    const std::vector<fs::path> stored = FilesBelow(PromptStoreFolder(), ".wav");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Bytes(stored[0]), Bytes(recorded[0]));
    const std::vector<std::int16_t> message = WaveSamples(recorded[0]);
    const double spokenMs = ToneMs(message, Testing::kAlice.toneHz);
    std::printf("the message holds %.0f ms of alice's tone in %zu samples\n", spokenMs, message.size());
    EXPECT_GE(spokenMs, kSpokenSeconds * 1000 * kHeldShare);
    EXPECT_LT(ToneMs(message, kGreetingHz), 100.0) << "the greeting went into the message";

    // Bob's phone is not told of the waiting message: the media service sends phones no
    // message-waiting NOTIFY, so that check is left out.

    // Bob calls his voice mail and hears alice's message; the line hangs up after it.
    bob.Dial(kVoiceMailNumber);
    ASSERT_TRUE(bob.Saw("Call established")) << bob.Output() << server.Diagnostics();
    EXPECT_TRUE(bob.Saw(" terminated (duration", 1, std::chrono::seconds(60))) << bob.Output() << server.Diagnostics();
    const std::vector<std::int16_t> bobHeard = bob.HeardSamples();
    const double heardMs = ToneMs(bobHeard, Testing::kAlice.toneHz);
    std::printf("bob heard %.0f ms of alice's message\n", heardMs);
    EXPECT_GE(heardMs, kSpokenSeconds * 1000 * kHeldShare * kHeldShare) << bob.Output();
    EXPECT_LT(ToneMs(bobHeard, kGreetingHz), 100.0) << "bob was greeted as a caller";

    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    // The mail servers go first: they run under the state root too, and the stop counts every
    // process under it as the server's.
    mailServers.reset();
    server.ExpectOrderedStop();
    std::error_code ec;
    fs::remove_all(RecordingsFolder(), ec);
    if (const fs::path prompts = PromptStoreFolder(); !prompts.empty()) fs::remove_all(prompts, ec);
}

class VoiceMailAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(VoiceMailAcceptanceTest, AliceLeavesAMessageThatReachesBobsMailboxAndHeHearsItOnSqlite)
{
    LeaveAndHearAMessage(std::nullopt);
}

TEST_F(VoiceMailAcceptanceTest, AliceLeavesAMessageThatReachesBobsMailboxAndHeHearsItOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    LeaveAndHearAMessage(database.ConnectionString());
}

} // namespace
