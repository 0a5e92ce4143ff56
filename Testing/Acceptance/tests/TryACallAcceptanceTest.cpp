// The README's "Try a call" as a new user follows it on a fresh machine: the commands of its
// administrator's steps, taken from the README itself and run as it prints them (in a folder
// laid out as the checkout, with the build's programs where a release build puts them, over
// the test's temporary state root), then the server as the run command starts it and
// softphones of the README's accounts. With the two users and the trunk its users' command
// makes, alice's phone calls bob's extension and each hears the other, the called phone and
// the call log showing both by extension and name; with the attendant's script merged first
// and the same users, alice's phone calls the auto attendant's number and hears its greeting.
// A README whose commands no longer make a working server fails here. The phones are the
// fixture's (file audio in place of a sound card), with the README's numbers and
// password. The program runs on a network of its own, each case in a process of its own, as
// root.
#include "Components/Configuration/ConfigLayout/StoredObjects.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/Wave.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

Testing::TestNetwork network;

namespace fs = std::filesystem;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
const fs::path kSource = KELVO_SOURCE_FOLDER;

// The README's users: its two phones' numbers and password. The tones are the fixture's.
const Testing::PhoneUser kFirst{.name = "first", .number = "7101", .password = "secret", .toneHz = 697};
const Testing::PhoneUser kSecond{.name = "second", .number = "7102", .password = "secret", .toneHz = 1209};
// The number the README gives the auto attendant.
const std::string kAttendant = "7100";

// The indented command blocks of the README's section "Try a call", in order: each a run of
// lines indented by four spaces (blank lines inside a block belong to it).
std::vector<std::string> TryACallBlocks()
{
    std::ifstream in(kSource / "README.md");
    std::vector<std::string> blocks;
    std::string line, block;
    bool inSection = false;
    auto flush = [&] {
        while (!block.empty() && block.back() == '\n' && block.size() > 1 && block[block.size() - 2] == '\n')
            block.pop_back();
        if (!block.empty()) blocks.push_back(block);
        block.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = line == "## Try a call";
            continue;
        }
        if (!inSection) continue;
        if (line.rfind("    ", 0) == 0) block += line.substr(4) + "\n";
        else if (line.empty() && !block.empty()) block += "\n";
        else flush();
    }
    flush();
    return blocks;
}

// The one block that holds the text; a fatal failure when none or several do.
std::string BlockWith(const std::vector<std::string>& blocks, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& block : blocks)
        if (block.find(text) != std::string::npos) found.push_back(block);
    EXPECT_EQ(found.size(), 1u) << "the README's \"Try a call\" has " << found.size() << " command blocks with " << text;
    return found.empty() ? std::string() : found.front();
}

// A folder laid out as the checkout where the README's commands run: the release build's
// programs (the build's own), the shipped configuration and the test data of the source tree.
class Checkout {
public:
    Checkout() : dir_("try-a-call")
    {
        fs::create_directories(dir_.Path() / "build" / "release");
        fs::create_directory_symlink(kBin, dir_.Path() / "build" / "release" / "bin");
        fs::create_directory_symlink(kSource / "deploy", dir_.Path() / "deploy");
        fs::create_directory_symlink(kSource / "Testing", dir_.Path() / "Testing");
    }
    // Runs the block with bash from the folder, stopping at its first failing command.
    Testing::ProgramRun Run(const std::string& block) const
    {
        Testing::ProgramOptions options;
        options.timeoutMs = 120000;
        return Testing::RunProgram("bash", {"-e", "-c", "cd \"$0\"\n" + block, dir_.Path().string()}, options);
    }

private:
    Testing::TempDirectory dir_;
};

// The administrator's steps of the README that the case takes: the blocks that hold each of
// the given texts, in order, each as the README prints it.
void RunAdministratorSteps(const Checkout& checkout, const std::vector<std::string>& marks)
{
    const std::vector<std::string> blocks = TryACallBlocks();
    std::vector<std::string> steps;
    for (const std::string& mark : marks) steps.push_back(BlockWith(blocks, mark));
    for (const std::string& step : steps) {
        ASSERT_FALSE(step.empty());
        const Testing::ProgramRun run = checkout.Run(step);
        ASSERT_EQ(run.exitCode, 0) << step << "\n--- output\n" << run.out << run.err;
    }
    // Then `make run`, whose first step is the set-up again, with the SIP port it names.
    const Testing::ProgramRun setup = checkout.Run("build/release/bin/kelvo-setup --sip-port 5060");
    ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
}

std::vector<std::int16_t> PromptSamples(const fs::path& file)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(file, audio, error)) << file << ": " << error;
    return audio.Linear();
}


// The text with the domain part of every account identity of the computer's own directory
// ("S-1-5-21-<three numbers>-<account>") written as one mark: each state root's directory
// chooses its own, and the set-up's system user has an account there.
std::string WithoutDirectoryDomain(std::string text)
{
    constexpr std::string_view kDomain = "S-1-5-21-";
    for (std::size_t at = text.find(kDomain); at != std::string::npos; at = text.find(kDomain, at + 1)) {
        std::size_t end = at + kDomain.size();
        for (int part = 0; part < 3; ++part) {
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            if (part < 2 && end < text.size() && text[end] == '-') ++end;
        }
        text.replace(at + kDomain.size(), end - at - kDomain.size(), "<directory>");
    }
    return text;
}

// The configuration the store's root reaches, as a text that holds what the server reads of
// it and nothing of the identities the store or the directory chose or of the order of each
// object's properties: objects in the order a walk from the root reaches them, each object's
// properties by name, each object labelled by the path where the walk first reaches it and
// every other reference written as that label. Objects nothing reaches are left out. Written
// to the file, in a process of its own; 0 when it is written.
int WriteCanonicalConfiguration(const fs::path& file)
{
    using namespace KELvo::ConfigLayout;
    Platform::ComPtr<KELvo::IConfiguration> server;
    Platform::ComPtr<KELvo::IConfigConnection> connection;
    if (Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, KELvo::IID_IConfiguration,
                                   server.PutVoid()) != Platform::S_OK ||
        server->get_Connection(KELvo::CFG_MODE_READONLY, Platform::Bstr(u"TryACall"), connection.Put()) != Platform::S_OK)
        return 1;
    try {
        StoredObjects objects(connection.Get());
        std::map<std::u16string, std::string> labels{{objects.RootId(), "/"}};
        std::deque<std::u16string> queue{objects.RootId()};
        std::ostringstream text;
        while (!queue.empty()) {
            const std::u16string id = queue.front();
            queue.pop_front();
            const StoredObject& object = objects.Get(id);
            const std::string& label = labels[id];
            text << label << " [" << Platform::Utf16ToUtf8(object.objectClass) << "]";
            if (object.securityDescriptor) text << " sd " << Platform::Utf16ToUtf8(*object.securityDescriptor);
            text << "\n";
            std::vector<const StoredProperty*> properties;
            for (const StoredProperty& p : object.properties) properties.push_back(&p);
            std::sort(properties.begin(), properties.end(),
                      [](const StoredProperty* a, const StoredProperty* b) { return a->name < b->name; });
            for (const StoredProperty* p : properties) {
                text << "  " << Platform::Utf16ToUtf8(p->name);
                switch (p->value.kind) {
                case StoredValue::Kind::Integer: text << " = " << p->value.integer << "\n"; break;
                case StoredValue::Kind::Text: text << " = \"" << Platform::Utf16ToUtf8(p->value.text) << "\"\n"; break;
                case StoredValue::Kind::Reference:
                    if (!labels.contains(p->value.text)) {
                        labels[p->value.text] = ChildPath(label == "/" ? "" : label, p->name);
                        queue.push_back(p->value.text);
                    }
                    text << " -> " << labels[p->value.text] << "\n";
                    break;
                }
            }
        }
        std::ofstream(file) << WithoutDirectoryDomain(text.str());
        return 0;
    } catch (const LayoutError&) {
        return 2;
    }
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where two texts differ, with its neighbours, for a failure's message.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    std::istringstream ina(a), inb(b);
    std::string la, lb;
    std::vector<std::string> before;
    for (int n = 1;; ++n) {
        const bool ha = static_cast<bool>(std::getline(ina, la)), hb = static_cast<bool>(std::getline(inb, lb));
        if (!ha && !hb) return "no difference";
        if (!ha || !hb || la != lb) {
            std::string out = "line " + std::to_string(n) + ", after:\n";
            for (const std::string& l : before) out += "    " + l + "\n";
            return out + "  script:  " + (ha ? la : "(end)") + "\n  toolkit: " + (hb ? lb : "(end)");
        }
        before.push_back(la);
        if (before.size() > 4) before.erase(before.begin());
    }
}

// How long both talk before the first hangs up (as the phone-call scenario).
constexpr double kTalkSeconds = 3;

// How long after the answer the attendant's greeting may start in the caller's recording:
// the scenario answers, then the menu opens its player; a second is far more than either takes.
constexpr std::size_t kGreetingWithin = 8000;

// Both phones registered, the first calls the second, which answers; they talk, and the
// first hangs up.
void FirstCallsSecondAndTheyTalk(const Testing::AcceptanceServer& server, Testing::SoftPhone& first,
                                 Testing::SoftPhone& second)
{
    ASSERT_TRUE(first.Ready() && second.Ready());
    ASSERT_TRUE(first.Registered()) << first.Output() << server.Diagnostics();
    ASSERT_TRUE(second.Registered()) << second.Output() << server.Diagnostics();

    first.Dial(kSecond.number);
    ASSERT_TRUE(second.Saw("Incoming call")) << second.Output() << first.Output() << server.Diagnostics();
    // It shows the caller's extension and her full name, which her phone does not give.
    EXPECT_NE(second.Output().find("From: \"Alice\" <sip:" + kFirst.number + "@"), std::string::npos)
        << second.Output();
    second.Answer();
    ASSERT_TRUE(second.Saw("Call established")) << second.Output();
    ASSERT_TRUE(first.Saw("Call established")) << first.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return second.HeardMs() >= kTalkSeconds * 1000; }, std::chrono::seconds(60)))
        << second.HeardMs() << " ms recorded\n" << second.Output();
    first.HangUp();
    EXPECT_TRUE(first.Saw(" terminated (duration")) << first.Output();
    EXPECT_TRUE(second.Saw(" terminated (duration")) << second.Output();
}

class TryACallAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(TryACallAcceptanceTest, TheReadmesTwoPhonesCallEachOtherAndTalk)
{
    Checkout checkout;
    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp([&] { RunAdministratorSteps(checkout, {"kelvo-user trunk"}); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone first(kFirst, server.SipAddress());
    Testing::SoftPhone second(kSecond, server.SipAddress());
    ASSERT_NO_FATAL_FAILURE(FirstCallsSecondAndTheyTalk(server, first, second));

    // Each recording holds the other's tone from the answer on (the first phone's recording
    // began when the server took its call, before the answer: see the phone-call scenario).
    const std::vector<std::int16_t> firstHeard = first.HeardSamples();
    const std::vector<std::int16_t> secondHeard = second.HeardSamples();
    ASSERT_FALSE(firstHeard.empty()) << first.Output();
    ASSERT_FALSE(secondHeard.empty()) << second.Output();
    const std::size_t firstAnswer = firstHeard.size() > secondHeard.size() ? firstHeard.size() - secondHeard.size() : 0;
    Testing::ExpectHeardTalking(secondHeard, kFirst, 0, "the second phone");
    Testing::ExpectHeardTalking(firstHeard, kSecond, firstAnswer, "the first phone");

    // The call log the README points at holds the conversation, connected, with both users'
    // extensions and names (the README's phones give none of their own).
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> logged = server.Conversations();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].connected);
    EXPECT_EQ(logged[0].party1, "Alice <" + kFirst.number + ">");
    EXPECT_EQ(logged[0].party2, "Bob <" + kSecond.number + ">");

    EXPECT_EQ(first.Stop(), 0) << first.Output();
    EXPECT_EQ(second.Stop(), 0) << second.Output();
    server.ExpectOrderedStop();
}

TEST_F(TryACallAcceptanceTest, TheReadmesPhoneCallsTheAutoAttendantAndHearsItsGreeting)
{
    const std::vector<std::int16_t> greeting = PromptSamples(kSource / "Testing/Acceptance/data/greeting-8k.wav");
    ASSERT_FALSE(greeting.empty());
    Checkout checkout;
    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp(
        [&] { RunAdministratorSteps(checkout, {"try-the-attendant.kcs", "kelvo-user trunk"}); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone first(kFirst, server.SipAddress());
    ASSERT_TRUE(first.Ready());
    ASSERT_TRUE(first.Registered()) << first.Output() << server.Diagnostics();

    first.Dial(kAttendant);
    ASSERT_TRUE(first.Saw("Call established")) << first.Output() << server.Diagnostics();
    const double greetingMs = static_cast<double>(greeting.size()) / 8;
    ASSERT_TRUE(Testing::Eventually([&] { return first.HeardMs() >= greetingMs + kGreetingWithin / 8.0 + 500; },
                                    std::chrono::seconds(60)))
        << first.HeardMs() << " ms recorded\n" << first.Output() << server.Diagnostics();
    const std::vector<std::int16_t> heard = first.HeardSoFar();
    const Testing::PromptMatch match =
        Testing::FindPrompt(std::span(heard).first(std::min(heard.size(), greeting.size() + kGreetingWithin)), greeting);
    std::printf("the first phone heard the greeting: %s\n", match.Text().c_str());
    EXPECT_GE(match.correlation, Testing::kGreetingHeard) << match.Text();
    EXPECT_LE(match.at, kGreetingWithin) << match.Text();
    first.HangUp();
    EXPECT_TRUE(first.Saw(" terminated (duration")) << first.Output();

    // The call log keeps the caller's conversation with the attendant's line.
    ASSERT_TRUE(Testing::Eventually([&] { return !Testing::ServiceConversations(server.Store()).empty(); },
                                    std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedServiceConversation> logged = Testing::ServiceConversations(server.Store());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].address2, kAttendant);
    EXPECT_TRUE(logged[0].connected);

    EXPECT_EQ(first.Stop(), 0) << first.Output();
    server.ExpectOrderedStop();
}


// The README's attendant script, merged into a new store as the README merges it (right after
// kelvo-setup), gives the store what the configuration toolkit makes of the same attendant in
// another new store, kelvo-setup's objects kept: the server reads the same configuration
// either way. A script that falls behind what kelvo-setup or the toolkit write (a start-up
// item, a property of a line) fails here, whether or not a call would still go through.
TEST_F(TryACallAcceptanceTest, TheAttendantScriptWritesWhatTheToolkitMakes)
{
    const fs::path prompts = kSource / "Testing/Acceptance/data";
    const std::string script = "try-the-attendant.kcs";
    Testing::TempDirectory work("try-a-call-script");
    std::string merged, made;
    {
        fs::create_directory(work.Path() / "merged");
        Testing::ScopedStateRoot root(work.Path() / "merged");
        Testing::ServerRun setup(kBin);
        ASSERT_EQ(setup.Setup().exitCode, 0);
        // The prompts' folder written in, as the README's sed writes it.
        std::string text = ReadText(kSource / "deploy/configuration" / script);
        for (std::size_t at = text.find("@PROMPTS@"); at != std::string::npos; at = text.find("@PROMPTS@", at))
            text.replace(at, 9, prompts.string());
        std::ofstream(work.Path() / script) << text;
        const Testing::ProgramRun merge =
            Testing::RunProgram((kBin / "MergeToolCon").string(), {"/n", (work.Path() / script).string()});
        ASSERT_EQ(merge.exitCode, 0) << merge.out << merge.err;
        Testing::ChildProcess dump([&](int) { return WriteCanonicalConfiguration(work.Path() / "merged.txt"); });
        ASSERT_EQ(dump.Join(), 0);
        merged = ReadText(work.Path() / "merged.txt");
    }
    {
        fs::create_directory(work.Path() / "made");
        Testing::ScopedStateRoot root(work.Path() / "made");
        Testing::ServerRun setup(kBin);
        ASSERT_EQ(setup.Setup().exitCode, 0);
        Testing::ChildProcess attendant([&](int) {
            return Testing::StoreAutoAttendant({.scenario = kSource / "deploy/configuration/auto-attendant-scenario.json",
                                                .greeting = prompts / "greeting-8k.wav",
                                                .menu = prompts / "menu-8k.wav"});
        });
        ASSERT_EQ(attendant.Join(), 0) << "the attendant's step that failed";
        Testing::ChildProcess dump([&](int) { return WriteCanonicalConfiguration(work.Path() / "made.txt"); });
        ASSERT_EQ(dump.Join(), 0);
        made = ReadText(work.Path() / "made.txt");
    }
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(merged == made) << FirstDifference(merged, made);
}

// The README's attendant script as a set-up merges it: BatchMerger, on a machine without a
// display, over a folder holding deploy/configuration/try-the-attendant.kcs (its prompts'
// folder written in, as the README's sed writes it), into the store kelvo-setup made; then
// the README's users' steps. The server started over it carries a call from the first
// phone to the second, and the first phone reaches the attendant's number.
TEST_F(TryACallAcceptanceTest, TheAttendantScriptMergedByBatchMergerWithoutADisplayCarriesACall)
{
    Checkout checkout;
    Testing::TempDirectory scripts("try-a-call-batch");
    const std::string script = "try-the-attendant.kcs";
    std::string text = ReadText(kSource / "deploy/configuration" / script);
    const std::string prompts = (kSource / "Testing/Acceptance/data").string();
    for (std::size_t at = text.find("@PROMPTS@"); at != std::string::npos; at = text.find("@PROMPTS@", at))
        text.replace(at, 9, prompts);
    std::ofstream(scripts.Path() / script) << text;
    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp([&] {
        std::optional<std::string> platform;
        if (const char* value = std::getenv("QT_QPA_PLATFORM")) platform = value;
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        const Testing::ProgramRun merge = Testing::RunProgram((kBin / "BatchMerger").string(), {scripts.Path().string()});
        if (platform) ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
        ASSERT_EQ(merge.exitCode, 0) << merge.out << merge.err;
        EXPECT_EQ(merge.out, "Preparing...\n" + (scripts.Path() / script).string() + "\nCommiting transaction\nDone\n");
        EXPECT_EQ(merge.err, "");
        RunAdministratorSteps(checkout, {"kelvo-user trunk"});
    });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone first(kFirst, server.SipAddress());
    Testing::SoftPhone second(kSecond, server.SipAddress());
    ASSERT_NO_FATAL_FAILURE(FirstCallsSecondAndTheyTalk(server, first, second));
    Testing::ExpectHeardTalking(second.HeardSamples(), kFirst, 0, "the second phone");
    first.Dial(kAttendant);
    EXPECT_TRUE(first.Saw("Call established", 2)) << first.Output() << server.Diagnostics();
    first.HangUp();

    EXPECT_EQ(first.Stop(), 0) << first.Output();
    EXPECT_EQ(second.Stop(), 0) << second.Output();
    server.ExpectOrderedStop();
}

} // namespace
