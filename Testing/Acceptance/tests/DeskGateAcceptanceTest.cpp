// A desktop's call on the running server: the server as the run command starts it, with the
// README's users alice (7101) and bob (7102) and their SIP phones; the desktop gateway in the
// test's process with the virtual PBX client access beside it, which reaches the PBX in the
// manager's process; alice's desktop in a process of its own signs on, connects, advises and
// calls bob with "MakeCall2" on her phone set's line. She signs on with the scripted package
// as her account of the server's own user directory, which the gateway's process knows while
// it holds the directory. Her phone set rings her own phone first; once she takes it, bob's
// rings; once he answers, her desktop hears her party added and then connected beside a
// connected far end; "DisconnectCall" ends the call on bob's phone and her desktop hears the
// call removed.
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/SuiteUsers/SuiteUserSetup.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/DeskGate/WrapperLineGate.h"
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/DeskGateClient.h"
#include "Testing/DesktopCallSteps.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace KELvo::DeskGate::Tests {
namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

using Platform::Variant;

// The line access manager's published name.
constexpr char16_t kManagerName[] = u"{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}";
// A client version the virtual PBX client access takes.
constexpr char16_t kVersionHigh[] = u"131102";
constexpr char16_t kVersionLow[] = u"7536643";

const Testing::PhoneUser kAliceUser{.name = "alice", .number = "7101", .password = "secret", .toneHz = 697};
const Testing::PhoneUser kBobUser{.name = "bob", .number = "7102", .password = "secret", .toneHz = 1209};

// The README's "Try a call": the media service's trunk into the PBX and the two users.
void AddUsers()
{
    const Testing::ProgramRun trunk = Testing::RunProgram((kBin / "kelvo-user").string(), {"trunk", "6"});
    ASSERT_EQ(trunk.exitCode, 0) << trunk.out << trunk.err;
    for (const Testing::PhoneUser* user : {&kAliceUser, &kBobUser}) {
        Testing::ProgramOptions options;
        options.input = user->password + "\n";
        const Testing::ProgramRun add = Testing::RunProgram(
            (kBin / "kelvo-user").string(), {"add", user->name, "--extension", user->number, "--secret-stdin"}, options);
        ASSERT_EQ(add.exitCode, 0) << add.out << add.err;
    }
}

using Testing::Strings;

// Alice's desktop: args are the test's process (for its network), her account name and
// identity, and bob's number. It tells the test 'c' once the call is placed; the result is 0,
// or the step that failed.
KELVO_CHILD_PART(ServerDesktop)
{
    if (args.size() != 4) return 20;
    const int net = ::open(("/proc/" + args[0] + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (net < 0 || ::setns(net, CLONE_NEWNET) != 0) return 21;
    ::close(net);
    const std::u16string account = Platform::Utf8ToUtf16(args[1]);
    Testing::DeskGateClient desk(kDefaultTcpPort, "user " + args[1] + " " + args[2]);
    const std::uint32_t manager = desk.Take(kManagerName);
    if (!manager) return 1;
    const auto connected = desk.Invoke(manager, u"Connect", Strings({account, u"NOWHERE", kVersionHigh, kVersionLow}));
    const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
    if (connected.hr != S_OK || !gate) {
        std::fprintf(stderr, "Connect: %08x\n", static_cast<unsigned>(connected.hr));
        return 2;
    }
    if (const HRESULT hr = desk.Advise(gate); hr != S_OK) {
        std::fprintf(stderr, "Advise as %s: %08x\n", args[1].c_str(), static_cast<unsigned>(hr));
        return 3;
    }
    if (desk.Invoke(gate, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS | LGEM_CALL_EVENTS})).hr != S_OK) return 4;

    // Her phone set: the proxy line of her lines the set announces.
    Testing::DesktopCall events(desk);
    const std::u16string line = events.ProxyLine();
    if (line.empty()) return 5;

    const auto made = desk.Invoke(gate, u"MakeCall2", Strings({Platform::Utf8ToUtf16(args[3]), line, u"", u""}));
    if (made.hr != S_OK || made.value.Type() != Platform::VT_BSTR) {
        std::fprintf(stderr, "MakeCall2: %08x\n", static_cast<unsigned>(made.hr));
        return 6;
    }
    const Variant mine = made.value;
    char placed = 'c';
    if (::write(channel, &placed, 1) != 1) return 7;

    // The calls and parties as the events tell them, until the test says the conversation
    // runs (bob's phone hears alice's). Her phone set moves her party into the call it makes
    // with bob's leg, where it may come in connected already (on a loaded machine then with
    // no change after).
    events.Follow(mine);
    if (!events.TakeUntilTold(channel)) return 8;
    // Her call is a conversation: her own party and the far end connected.
    const bool conversation = events.AwaitConversation();
    const std::u16string hers = events.Hers();
    if (!events.PartyAdded() || (!events.Changed() && !events.AddedConnected()) || !conversation) {
        std::fprintf(stderr, "party added %d changed %d, her call %s (%s)\n", events.PartyAdded(), events.Changed(),
                     Platform::Utf16ToUtf8(hers).c_str(), events.Present(hers) ? "present" : "gone");
        events.PrintStates();
        return events.PartyAdded() && events.Changed() ? 10 : 9;
    }
    const Variant call(hers.c_str());
    if (desk.Invoke(gate, u"DisconnectCall", call).hr != S_OK) return 12;
    if (events.Heard(u"OnCallRemoved", [&](const Variant& d) { return d == call; }) != call) return 13;
    return 0;
}

class DeskGateAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(DeskGateAcceptanceTest, ADesktopCallsBobsPhoneThroughTheRunningServersPbx)
{
    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp(AddUsers);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(kAliceUser, server.SipAddress());
    Testing::SoftPhone bob(kBobUser, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();

    SuiteUsers::Account account;
    ASSERT_EQ(SuiteUsers::FindAccount(kAliceUser.name, account), "");
    {
    // The gateway's process knows the server's accounts while it holds the user directory.
    ComPtr<IAccountBook> book;
    ComPtr<IAccountBookProvider> provider;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER, IID_IAccountBook,
                                         book.PutVoid()),
              S_OK);
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_AccountBookProvider, nullptr, Platform::CLSCTX_ALL, IID_IAccountBookProvider,
                                         provider.PutVoid()),
              S_OK);
    ASSERT_EQ(book->Connect(provider.Get()), S_OK);
    Bstr principal;
    ASSERT_TRUE(AccountNameFromSid(Platform::Security::Sid::Parse(account.id), &principal)) << account.id;
    {
        // The gateway's process: the desktops connect over loopback, so the workstation
        // they name is taken as it comes.
        namespace Reg = Platform::Registry;
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("DeskGate"));
        SetDeskGateValue("ResolveWorkstationName", 0);
        // The line access manager is the virtual PBX client access module that kelvo-setup
        // registered, loaded into this process.
        StartedGateway gateway;
        ASSERT_TRUE(gateway.Started());


        Testing::ChildProcess desktop("ServerDesktop", {std::to_string(::getpid()), principal.Utf8(), account.id, kBobUser.number});
        ASSERT_EQ(desktop.Receive(60000), 'c') << desktop.Join() << server.Diagnostics();
        // The phone set's call rings her own phone first; once she takes it, bob's rings.
        ASSERT_TRUE(alice.Saw("Incoming call")) << alice.Output() << server.Diagnostics();
        alice.Answer();
        ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << server.Diagnostics();
        bob.Answer();
        ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
        // They talk a moment: the call has its final shape before the desktop ends it.
        ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= 1000; }, std::chrono::seconds(60)))
            << bob.HeardMs() << " ms recorded\n" << bob.Output();
        ASSERT_TRUE(desktop.Send('a'));
        EXPECT_EQ(desktop.Join(60000), 0) << server.Diagnostics();
        EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
    }
    }
    // The modules the gateway's wrappers loaded let go of the server's objects as they go,
    // so that the server's processes end at its stop.
    Platform::CoFreeUnusedLibraries();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

} // namespace
} // namespace KELvo::DeskGate::Tests
