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
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <filesystem>
#include <functional>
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

Variant Strings(std::vector<std::u16string> items)
{
    std::vector<Variant> v;
    for (auto& s : items) v.emplace_back(s.c_str());
    return ArrayOf(Platform::VT_BSTR, std::move(v));
}

std::vector<Variant> Elements(const Variant& v)
{
    std::vector<Variant> out;
    if (!v.IsArray() || !v.Array()) return out;
    for (Platform::LONG i = 0; i < static_cast<Platform::LONG>(v.Array()->Count()); ++i) {
        Variant e;
        v.Array()->Get({i}, &e);
        out.push_back(std::move(e));
    }
    return out;
}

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

    // The events in order, until one named so for which the test holds.
    std::vector<Testing::DeskGateClient::Event> pending;
    auto heard = [&](const std::u16string& name, const std::function<bool(const Variant&)>& test) {
        for (;;) {
            while (!pending.empty()) {
                const auto e = pending.front();
                pending.erase(pending.begin());
                if (e.Name() == name && test(e.Data())) return e.Data();
            }
            pending = desk.WaitEvents(1, std::chrono::seconds(60));
            if (pending.empty()) return Variant();
        }
    };
    // Her phone set: the proxy line of her lines the set announces.
    std::u16string line;
    const Variant proxy = heard(u"OnLineAdded", [&](const Variant& d) {
        const auto e = Elements(d);
        if (e.size() != 5 || e[0].Type() != Platform::VT_BSTR) return false;
        const std::u16string id(e[0].Str().View());
        return id.find(u"Proxy") != std::u16string::npos;
    });
    if (proxy.IsEmpty()) return 5;
    line = std::u16string(Elements(proxy)[0].Str().View());

    const auto made = desk.Invoke(gate, u"MakeCall2", Strings({Platform::Utf8ToUtf16(args[3]), line, u"", u""}));
    if (made.hr != S_OK || made.value.Type() != Platform::VT_BSTR) {
        std::fprintf(stderr, "MakeCall2: %08x\n", static_cast<unsigned>(made.hr));
        return 6;
    }
    const Variant mine = made.value;
    char placed = 'c';
    if (::write(channel, &placed, 1) != 1) return 7;

    // The calls and parties as the events tell them, until the test says the conversation
    // runs (bob's phone hears alice's): the call of hers she heard last, each party's last
    // state by call. Her phone set moves her party into the call it makes with bob's leg,
    // where it may come in connected already (on a loaded machine then with no change after).
    std::map<std::u16string, std::map<std::u16string, std::int32_t>> states;
    std::set<std::u16string> calls;
    std::u16string hers;
    bool partyAdded = false, changed = false, addedConnected = false;
    auto take = [&](const Testing::DeskGateClient::Event& e) {
        const auto el = Elements(e.Data());
        if (e.Name() == u"OnCallAdded" && e.Data().Type() == Platform::VT_BSTR) calls.insert(std::u16string(e.Data().Str().View()));
        if (e.Name() == u"OnCallRemoved" && e.Data().Type() == Platform::VT_BSTR) {
            calls.erase(std::u16string(e.Data().Str().View()));
            states.erase(std::u16string(e.Data().Str().View()));
        }
        if ((e.Name() == u"OnPartyAdded" || e.Name() == u"OnPartyInfoChanged") && el.size() == 14 &&
            el[0].Type() == Platform::VT_BSTR && el[1].Type() == Platform::VT_BSTR && el[6].Type() == Platform::VT_I4) {
            const std::u16string call(el[0].Str().View()), party(el[1].Str().View());
            states[call][party] = el[6].I4();
            changed = changed || e.Name() == u"OnPartyInfoChanged";
            if (el[1] == mine) {
                hers = call;
                partyAdded = partyAdded || e.Name() == u"OnPartyAdded";
                addedConnected = addedConnected || (e.Name() == u"OnPartyAdded" && el[6].I4() == CCR_STATE_CONNECTED);
            }
        }
    };
    for (const auto& e : pending) take(e);
    pending.clear();
    for (;;) {
        for (const auto& e : desk.WaitEvents(1, std::chrono::milliseconds(100))) take(e);
        pollfd fd{channel, POLLIN, 0};
        if (::poll(&fd, 1, 0) == 1) {
            char c = 0;
            if (::read(channel, &c, 1) != 1 || c != 'a') return 8;
            break;
        }
    }
    // Her call is a conversation: her own party and the far end connected. The events of
    // its last changes may still be on their way.
    auto conversation = [&] {
        if (hers.empty() || !calls.contains(hers)) return false;
        const auto& parties = states[hers];
        const auto own = parties.find(std::u16string(mine.Str().View()));
        return own != parties.end() && own->second == CCR_STATE_CONNECTED &&
               std::count_if(parties.begin(), parties.end(), [](const auto& p) { return p.second == CCR_STATE_CONNECTED; }) >= 2;
    };
    for (const auto& e : desk.TakeEvents()) take(e);
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!conversation() && std::chrono::steady_clock::now() < patience)
        for (const auto& e : desk.WaitEvents(1, std::chrono::milliseconds(500))) take(e);
    if (!partyAdded || (!changed && !addedConnected) || !conversation()) {
        std::fprintf(stderr, "party added %d changed %d, her call %s (%s)\n", partyAdded, changed,
                     Platform::Utf16ToUtf8(hers).c_str(), calls.contains(hers) ? "present" : "gone");
        for (const auto& [call, parties] : states)
            for (const auto& [party, state] : parties)
                std::fprintf(stderr, "  %s %s %#x\n", Platform::Utf16ToUtf8(call).c_str(), Platform::Utf16ToUtf8(party).c_str(),
                             static_cast<unsigned>(state));
        return partyAdded && changed ? 10 : 9;
    }
    const Variant call(hers.c_str());
    if (desk.Invoke(gate, u"DisconnectCall", call).hr != S_OK) return 12;
    if (heard(u"OnCallRemoved", [&](const Variant& d) { return d == call; }) != call) return 13;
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
