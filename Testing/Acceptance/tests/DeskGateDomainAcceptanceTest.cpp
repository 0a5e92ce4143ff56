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
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/DomainMember.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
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

Variant Strings(std::vector<std::u16string> items)
{
    Platform::SafeArray a(Platform::VT_BSTR, static_cast<Platform::ULONG>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) a.Put({static_cast<Platform::LONG>(i)}, Variant(Platform::Bstr(items[i])));
    return Variant::FromArray(std::move(a));
}

Variant Integers(std::int32_t capacity, std::int32_t key)
{
    Platform::SafeArray a(Platform::VT_I4, 2, 0);
    a.Put({0}, Variant(capacity));
    a.Put({1}, Variant(key));
    return Variant::FromArray(std::move(a));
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

// The probe's answer on loopback at the gateway's port; empty when none came.
std::vector<std::uint8_t> Probe(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::uint8_t probe[16] = {};
    std::memcpy(probe, kEchoProbeMagic, 8);
    std::vector<std::uint8_t> answer(512);
    for (int attempt = 0; attempt < 20; ++attempt) {
        ::sendto(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) == 1) {
            const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
            ::close(fd);
            answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return answer;
        }
    }
    ::close(fd);
    return {};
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

    std::vector<Testing::DeskGateClient::Event> pending;
    auto heard = [&](const std::u16string& name, const std::function<bool(const Variant&)>& test) {
        for (;;) {
            while (!pending.empty()) {
                const auto e = pending.front();
                pending.erase(pending.begin());
                if (e.Name() == name && test(e.Data())) return e.Data();
            }
            pending = desk->WaitEvents(1, std::chrono::seconds(60));
            if (pending.empty()) return Variant();
        }
    };
    // Her phone set: the proxy line of her lines the set announces.
    const Variant proxy = heard(u"OnLineAdded", [&](const Variant& d) {
        const auto e = Elements(d);
        return e.size() == 5 && e[0].Type() == Platform::VT_BSTR &&
               std::u16string(e[0].Str().View()).find(u"Proxy") != std::u16string::npos;
    });
    if (proxy.IsEmpty()) return 7;
    const std::u16string line(Elements(proxy)[0].Str().View());
    const auto made = desk->Invoke(gate, u"MakeCall2", Strings({Platform::Utf8ToUtf16(args[4]), line, u"", u""}));
    if (made.hr != S_OK || made.value.Type() != Platform::VT_BSTR) {
        std::fprintf(stderr, "MakeCall2: %08x\n", static_cast<unsigned>(made.hr));
        return 8;
    }
    const Variant mine = made.value;
    char placed = 'c';
    if (::write(channel, &placed, 1) != 1) return 9;

    // The calls and parties as the events tell them: the call of hers she heard last, each
    // party's last state by call.
    std::map<std::u16string, std::map<std::u16string, std::int32_t>> states;
    std::set<std::u16string> calls;
    std::u16string hers;
    bool callAdded = false, partyAdded = false, changed = false;
    std::vector<std::string> names;
    auto take = [&](const Testing::DeskGateClient::Event& e) {
        const auto el = Elements(e.Data());
        names.push_back(Platform::Utf16ToUtf8(e.Name()) + "/" + std::to_string(el.size()));
        if (e.Name() == u"OnCallAdded" && e.Data().Type() == Platform::VT_BSTR) {
            calls.insert(std::u16string(e.Data().Str().View()));
            callAdded = true;
        }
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
            }
        }
    };
    for (const auto& e : pending) take(e);
    pending.clear();
    for (;;) {
        for (const auto& e : desk->WaitEvents(1, std::chrono::milliseconds(100))) take(e);
        pollfd fd{channel, POLLIN, 0};
        if (::poll(&fd, 1, 0) == 1) {
            char c = 0;
            if (::read(channel, &c, 1) != 1 || c != 'a') return 10;
            break;
        }
    }
    auto conversation = [&] {
        if (hers.empty() || !calls.contains(hers)) return false;
        const auto& parties = states[hers];
        const auto own = parties.find(std::u16string(mine.Str().View()));
        return own != parties.end() && own->second == CCR_STATE_CONNECTED &&
               std::count_if(parties.begin(), parties.end(), [](const auto& p) { return p.second == CCR_STATE_CONNECTED; }) >= 2;
    };
    for (const auto& e : desk->TakeEvents()) take(e);
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!conversation() && std::chrono::steady_clock::now() < patience)
        for (const auto& e : desk->WaitEvents(1, std::chrono::milliseconds(500))) take(e);
    // Her party's connected state comes in OnPartyInfoChanged, or already in OnPartyAdded
    // when the client access learns of the party only once it is connected (the party as it
    // is now, on a loaded machine); either way the desktop shows the conversation.
    if (!callAdded || !partyAdded || !conversation()) {
        std::fprintf(stderr, "call added %d party added %d changed %d, her call %s\n", callAdded, partyAdded, changed,
                     Platform::Utf16ToUtf8(hers).c_str());
        for (const auto& n : names) std::fprintf(stderr, "  event %s\n", n.c_str());
        for (const auto& [call, parties] : states)
            for (const auto& [party, state] : parties)
                std::fprintf(stderr, "  %s %s %#x\n", Platform::Utf16ToUtf8(call).c_str(), Platform::Utf16ToUtf8(party).c_str(),
                             static_cast<unsigned>(state));
        return 11;
    }
    const Variant call(hers.c_str());
    if (desk->Invoke(gate, u"DisconnectCall", call).hr != S_OK) return 12;
    if (heard(u"OnCallRemoved", [&](const Variant& d) { return d == call; }) != call) return 13;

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
    const std::vector<std::uint8_t> answer = Probe(static_cast<std::uint16_t>(kDefaultTcpPort));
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
