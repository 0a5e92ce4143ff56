// A desktop of a directory account on the running server: the server as the run command starts
// it, its user directory in directory mode over a domain of the test's own (Debian's samba
// directory server, started on the loopback of the test's network), alice and bob imported from
// the domain with their SIP phones, and DeskGate started as its unit starts it. Alice's desktop,
// in a process of its own, signs on with her Kerberos ticket, finds the gateway by the probe,
// connects, advises and calls bob with "MakeCall2" on her phone set's line: her phone rings,
// then bob's; once he answers, her desktop hears the call added and her party added and
// connected (in OnPartyInfoChanged, or in OnPartyAdded where it was connected already); it ends
// the call with "DisconnectCall", and her journal on the journal engine shows the conversation
// with bob's number.
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/DeskGate/WrapperLineGate.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/DeskGate/DeskGateModule.h"
#include "Components/DeskGate/EchoServer.h"
#include "Platform/Service/ControlSocket.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ChildProcess.h"
#include "Testing/DeskGateClient.h"
#include "Testing/DesktopCallSteps.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/DomainMember.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace KELvo::DeskGate::Tests {
namespace {

Testing::TestNetwork network;

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
using Platform::S_OK;
using Platform::Variant;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

constexpr char16_t kLineManagerName[] = u"{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}";
constexpr char16_t kJournalManagerName[] = u"{5E267596-F581-433B-B928-F88FA34E400F}";
// A client version the virtual PBX client access takes.
constexpr char16_t kVersionHigh[] = u"131102";
constexpr char16_t kVersionLow[] = u"7536643";

const Testing::PhoneUser kAliceUser{.name = "alice", .number = "7101", .password = "secret", .toneHz = 697};
const Testing::PhoneUser kBobUser{.name = "bob", .number = "7102", .password = "secret", .toneHz = 1209};

// The domain's NetBIOS name, by which the directory's accounts are named ("KELVO\\alice").
std::string g_domainName;

// The media service's trunk into the PBX, and alice and bob taken from the directory.
void ImportUsers()
{
    const Testing::ProgramRun trunk = Testing::RunProgram((kBin / "kelvo-user").string(), {"trunk", "6"});
    ASSERT_EQ(trunk.exitCode, 0) << trunk.out << trunk.err;
    for (const Testing::PhoneUser* user : {&kAliceUser, &kBobUser}) {
        Testing::ProgramOptions options;
        options.input = user->password + "\n";
        const Testing::ProgramRun imported = Testing::RunProgram(
            (kBin / "kelvo-user").string(), {"import", g_domainName + "\\" + user->name, "--extension", user->number, "--secret-stdin"}, options);
        ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    }
}

using Testing::Elements;
using Testing::Strings;

Variant Integers(std::int32_t capacity, std::int32_t key)
{
    Platform::SafeArray a(Platform::VT_I4, 2, 0);
    a.Put({0}, Variant(capacity));
    a.Put({1}, Variant(key));
    return Variant::FromArray(std::move(a));
}

// Whether the UTF-16 form of the text is somewhere in the bytes.
bool HoldsText(const std::string& bytes, const std::string& text)
{
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return bytes.find(wide) != std::string::npos;
}

// Alice's desktop: args are the test's process (for its network), her account name, her
// ticket's cache, the gateway's principal, bob's number and her SID. It tells the test 'c'
// once the call is placed, and waits for 'a' (bob hears her) before it ends the call; the
// result is 0, or the step that failed.
KELVO_CHILD_PART(DomainDesktop)
{
    if (args.size() != 6) return 20;
    const int net = ::open(("/proc/" + args[0] + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (net < 0 || ::setns(net, CLONE_NEWNET) != 0) return 21;
    ::close(net);
    ::setenv("KRB5CCNAME", ("FILE:" + args[2]).c_str(), 1);
    const std::u16string account = Platform::Utf8ToUtf16(args[1]);
    const auto signedOn = [&](std::uint16_t port) {
        auto desk = std::make_unique<Testing::DeskGateClient>(port, "");
        const HRESULT hr = desk->Connection().SignOnKerberos(args[3], true);
        if (hr != S_OK) std::fprintf(stderr, "sign-on at %u: %08x\n", port, static_cast<unsigned>(hr));
        return hr == S_OK ? std::move(desk) : nullptr;
    };
    auto desk = signedOn(static_cast<std::uint16_t>(kDefaultTcpPort));
    if (!desk) return 1;
    HRESULT hr = Platform::E_FAIL;
    const std::uint32_t manager = desk->Take(kLineManagerName, &hr);
    if (!manager) {
        std::fprintf(stderr, "line access manager: %08x\n", static_cast<unsigned>(hr));
        return 2;
    }
    const auto who = desk->Invoke(manager, u"WhoAmI");
    if (who.hr != S_OK || who.value != Variant(Platform::Bstr(account))) {
        std::fprintf(stderr, "WhoAmI: %08x %s\n", static_cast<unsigned>(who.hr),
                     who.value.Type() == Platform::VT_BSTR ? who.value.Str().Utf8().c_str() : "");
        return 3;
    }
    const auto connected = desk->Invoke(manager, u"Connect", Strings({account, u"NOWHERE", kVersionHigh, kVersionLow}));
    const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
    if (connected.hr != S_OK || !gate) {
        std::fprintf(stderr, "Connect: %08x\n", static_cast<unsigned>(connected.hr));
        return 4;
    }
    if (const HRESULT advised = desk->Advise(gate); advised != S_OK) {
        std::fprintf(stderr, "Advise: %08x\n", static_cast<unsigned>(advised));
        return 5;
    }
    if (desk->Invoke(gate, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS | LGEM_CALL_EVENTS})).hr != S_OK) return 6;

    // Her phone set: the proxy line of her lines the set announces.
    Testing::DesktopCall events(*desk);
    const std::u16string line = events.ProxyLine();
    if (line.empty()) return 7;
    const auto made = desk->Invoke(gate, u"MakeCall2", Strings({Platform::Utf8ToUtf16(args[4]), line, u"", u""}));
    if (made.hr != S_OK || made.value.Type() != Platform::VT_BSTR) {
        std::fprintf(stderr, "MakeCall2: %08x\n", static_cast<unsigned>(made.hr));
        return 8;
    }
    const Variant mine = made.value;
    char placed = 'c';
    if (::write(channel, &placed, 1) != 1) return 9;

    // The calls and parties as the events tell them, until the test says bob hears her.
    events.Follow(mine);
    if (!events.TakeUntilTold(channel)) return 10;
    const bool conversation = events.AwaitConversation();
    const std::u16string hers = events.Hers();
    // Her party's connected state comes in OnPartyInfoChanged, or already in OnPartyAdded
    // when the client access learns of the party only once it is connected (the party as it
    // is now, on a loaded machine); either way the desktop shows the conversation.
    if (!events.CallAdded() || !events.PartyAdded() || !conversation) {
        std::fprintf(stderr, "call added %d party added %d changed %d, her call %s\n", events.CallAdded(),
                     events.PartyAdded(), events.Changed(), Platform::Utf16ToUtf8(hers).c_str());
        for (const auto& n : events.Names()) std::fprintf(stderr, "  event %s\n", n.c_str());
        events.PrintStates();
        return 11;
    }
    const Variant call(hers.c_str());
    if (desk->Invoke(gate, u"DisconnectCall", call).hr != S_OK) return 12;
    if (events.Heard(u"OnCallRemoved", [&](const Variant& d) { return d == call; }) != call) return 13;

    // Her journal, on the journal engine, shows the conversation with bob's number once the
    // call log has it.
    auto journalDesk = signedOn(static_cast<std::uint16_t>(kDefaultTcpPortJournal));
    if (!journalDesk) return 14;
    const std::uint32_t journals = journalDesk->Take(kJournalManagerName, &hr);
    if (!journals) {
        std::fprintf(stderr, "journal manager: %08x\n", static_cast<unsigned>(hr));
        return 15;
    }
    const auto opened = journalDesk->Invoke(journals, u"RequestUserJournal", Variant(Platform::Bstr(Platform::Utf8ToUtf16(args[5]))));
    const std::uint32_t journal = Testing::DeskGateClient::ObjectId(opened.value);
    if (opened.hr != S_OK || !journal) {
        std::fprintf(stderr, "RequestUserJournal: %08x\n", static_cast<unsigned>(opened.hr));
        return 16;
    }
    std::string record;
    const bool logged = Testing::Eventually(
        [&] {
            const auto entries = journalDesk->Invoke(journal, u"GetEntryList", Integers(10, 0));
            if (entries.hr != S_OK || entries.value.Type() != (Platform::VT_ARRAY | Platform::VT_BSTR)) return false;
            for (const auto& e : Elements(entries.value))
                if (HoldsText(e.Str().Bytes(), args[4])) {
                    record = e.Str().Bytes();
                    return true;
                }
            return false;
        },
        std::chrono::seconds(30));
    if (!logged) return 17;
    return record.size() >= 68 ? 0 : 18;
}

class DeskGateDomainAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void TearDown() override
    {
        if (!domainState_.empty()) {
            Testing::StopSambaDomain(domainState_);
            fs::remove_all(domainState_);
        }
        TempStateRootTest::TearDown();
    }
    fs::path domainState_;
};

TEST_F(DeskGateDomainAcceptanceTest, ADomainUsersDesktopSignsOnWithKerberosCallsBobAndReadsTheCallInItsJournal)
{
    // The domain, on the loopback of the test's network, where the server's processes reach it.
    domainState_ = fs::temp_directory_path() / ("dg-domain-" + std::to_string(::getpid()));
    fs::create_directories(domainState_);
    ASSERT_TRUE(Testing::StartSambaDomain(domainState_));
    Testing::ScopedEnv samba("KELVO_TEST_SAMBA", domainState_.string());
    std::string whyNot;
    const std::optional<Testing::SambaDomain> found = Testing::FixtureSambaDomain(&whyNot);
    ASSERT_TRUE(found) << whyNot;
    const Testing::SambaDomain& domain = *found;
    g_domainName = domain.netbiosDomain;
    const std::string sam = (domain.base / "dc" / "private" / "sam.ldb").string();
    const std::string conf = (domain.base / "dc" / "etc" / "smb.conf").string();
    const std::string password = "Pw-desk-x9!";
    for (const char* name : {"svc-desk", "alice", "bob"})
        Testing::RunTool(domain, {"samba-tool", "user", "add", name, password, "-H", sam, "-s", conf});
    const std::string host = "desk." + domain.dnsDomain;
    Testing::RunTool(domain, {"samba-tool", "spn", "add", "host/" + host, "svc-desk", "-H", sam, "-s", conf});
    const fs::path keytab = domainState_ / "gateway.keytab", cache = domainState_ / "alice.cc";
    Testing::RunTool(domain, {"samba-tool", "domain", "exportkeytab", keytab.string(), "--principal=host/" + host, "-s", conf});
    ::chmod(keytab.c_str(), 0600);
    Testing::RunTool(domain, {"KRB5CCNAME=FILE:" + cache.string(), "kinit", "alice@" + domain.realm}, password + "\n");
    const std::string aliceSid = Testing::SidOf(domain, "user", "alice", sam, conf);
    ASSERT_FALSE(aliceSid.empty());
    Testing::ScopedEnv krb5("KRB5_CONFIG", domain.krb5Conf.string());

    // The server's user directory in directory mode, on a member of the domain, as the
    // administrator leaves it before the set-up; the channel's key.
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(
        std::string(AccountBook::kAccountBookKeyPath),
        {{"DirectoryMode", "AD"}, {"ADUserName", domain.adminUser}, {"DC", domain.address},
         {"LdapCaFile", domain.caFile.string()}, {"DnsDomainName", domain.dnsDomain}}));
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(AccountBook::kAccountBookKeyPath), key), 0);
        ASSERT_EQ(key.SetDword("DomainRole", AccountBook::kRoleMember), 0);
    }
    AccountBook::StoreLsaPrivateData(Platform::Bstr(AccountBook::kDirectoryPasswordKey),
                                     Platform::Bstr(Platform::Utf8ToUtf16(domain.adminPassword)));
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(SuiteKeyPath("RemoteLink"), {{"Keytab", keytab.string()}}));

    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp(ImportUsers);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(kAliceUser, server.SipAddress());
    Testing::SoftPhone bob(kBobUser, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();

    // The gateway as its unit starts it; the desktops come over loopback, so the workstation
    // they name is taken as it comes.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("DeskGate"));
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
        ASSERT_EQ(key.SetDword("ResolveWorkstationName", 0), 0);
    }
    Testing::VoxcoreProcess gate((kBin / "DeskGate").string(), kServiceName);
    ASSERT_TRUE(gate.Start()) << gate.Errors() << server.Diagnostics();
    const std::vector<std::uint8_t> answer = Testing::Probe(static_cast<std::uint16_t>(kDefaultTcpPort), kEchoProbeMagic);
    ASSERT_GT(answer.size(), 16u) << "the probe's answer";
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + 8), std::string(kEchoProbeMagic, 8));

    {
        Testing::ChildProcess desktop("DomainDesktop", {std::to_string(::getpid()), domain.netbiosDomain + "\\alice",
                                                        cache.string(), "host@" + host, kBobUser.number, aliceSid});
        ASSERT_EQ(desktop.Receive(60000), 'c') << desktop.Join() << gate.Errors() << server.Diagnostics();
        // Her phone set's call rings her own phone first; once she takes it, bob's rings.
        ASSERT_TRUE(alice.Saw("Incoming call")) << alice.Output() << server.Diagnostics();
        alice.Answer();
        ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << server.Diagnostics();
        bob.Answer();
        ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
        ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= 1000; }, std::chrono::seconds(60)))
            << bob.HeardMs() << " ms recorded\n" << bob.Output();
        ASSERT_TRUE(desktop.Send('a'));
        EXPECT_EQ(desktop.Join(90000), 0) << gate.Errors() << server.Diagnostics();
        EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
    }
    Platform::Service::ControlHostedService(kServiceName, Platform::Service::SERVICE_CONTROL_STOP);
    EXPECT_EQ(gate.Join(), 0) << gate.Errors();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    server.ExpectOrderedStop();
}

} // namespace
} // namespace KELvo::DeskGate::Tests
