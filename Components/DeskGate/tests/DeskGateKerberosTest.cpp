// Desktops signing on with Kerberos tickets of directory accounts of the run's domain. The
// gateway program run as the service KelvoDeskGate over a state root of the test, in
// directory mode on a member of the domain, its engines signing desktops on through
// "Negotiate" with the key of the RemoteLink\Keytab setting: a domain user's desktop finds
// the gateway by the discovery probe, signs on and reads its journal from the call log;
// another domain user's journal is refused. And the line access over the scenario's virtual
// PBX in this process: the domain user connects as that account, calls and hears the call.
// This program keeps the machine's network (the domain listens on its loopback), so the
// gateway is given ports that are free here.
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/DeskGate/DeskGateModule.h"
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/DeskGate/EchoServer.h"
#include "Components/DeskGate/WrapperLineGate.h"
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Platform/Security/GssapiPackage.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ControlSocket.h"
#include "Testing/DeskGateClient.h"
#include "Testing/DesktopCallSteps.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/DomainMember.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/VoxcoreProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

namespace KELvo::DeskGate::Tests {
namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
using Platform::S_OK;
using Platform::Variant;

constexpr char16_t kJournalManagerName[] = u"{5E267596-F581-433B-B928-F88FA34E400F}";

// A TCP port free on every address here, whose UDP port is free too (discovery answers on
// the main engine's number); 0 when none is found.
std::uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof a;
        if (tcp < 0 || ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            if (tcp >= 0) ::close(tcp);
            continue;
        }
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool both = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (udp >= 0) ::close(udp);
        ::close(tcp);
        if (both) return ntohs(a.sin_port);
    }
    return 0;
}

// What the processes of the state root wrote to its event log.
std::string Events()
{
    std::ifstream in(Platform::StatePath("var/log/kelvo/events.jsonl"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a UTF-16 string without its terminator at `at` in the answer.
std::string Utf16At(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::string out;
    for (; at + 1 < bytes.size() && (bytes[at] || bytes[at + 1]); at += 2) out += static_cast<char>(bytes[at]);
    return out;
}

Variant Integers(std::int32_t capacity, std::int32_t key)
{
    Platform::SafeArray a(Platform::VT_I4, 2, 0);
    a.Put({0}, Variant(capacity));
    a.Put({1}, Variant(key));
    return Variant::FromArray(std::move(a));
}

class DeskGateKerberosTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        AccountBook::UseAccessCheckerOptions(nullptr);
        Platform::Security::SetAcceptorKeytab("");
        ::unsetenv("KRB5CCNAME");
        ::unsetenv("KRB5_CONFIG");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Two users of the domain with a ticket each, and a service account whose key the
    // channel's RemoteLink\Keytab setting names; the user directory in directory mode on a
    // member of the domain.
    void MakeDomainUsers(const Testing::SambaDomain& domain)
    {
        const std::string sam = (domain.base / "dc" / "private" / "sam.ldb").string();
        const std::string conf = (domain.base / "dc" / "etc" / "smb.conf").string();
        const std::string suffix = std::to_string(std::random_device{}() % 100000);
        const std::string service = "svc-dg" + suffix;
        user_ = "dguser" + suffix;
        other_ = "dgother" + suffix;
        host_ = "dg" + suffix + "." + domain.dnsDomain;
        const std::string password = "Pw-" + suffix + "-x9!";
        for (const std::string& name : {service, user_, other_})
            Testing::RunTool(domain, {"samba-tool", "user", "add", name, password, "-H", sam, "-s", conf});
        Testing::RunTool(domain, {"samba-tool", "spn", "add", "host/" + host_, service, "-H", sam, "-s", conf});
        dir_ = fs::temp_directory_path() / ("dg-krb-" + suffix);
        fs::create_directories(dir_);
        const fs::path keytab = dir_ / "server.keytab";
        Testing::RunTool(domain,
                         {"samba-tool", "domain", "exportkeytab", keytab.string(), "--principal=host/" + host_, "-s", conf});
        ::chmod(keytab.c_str(), 0600);
        userSid_ = Testing::SidOf(domain, "user", user_, sam, conf);
        otherSid_ = Testing::SidOf(domain, "user", other_, sam, conf);
        ASSERT_FALSE(userSid_.empty());
        ASSERT_FALSE(otherSid_.empty());
        for (const std::string& name : {user_, other_})
            Testing::RunTool(domain, {"KRB5CCNAME=FILE:" + (dir_ / name).string(), "kinit", name + "@" + domain.realm},
                             password + "\n");
        ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(
            std::string(AccountBook::kAccountBookKeyPath),
            {{"DirectoryMode", "AD"}, {"ADUserName", domain.adminUser}, {"DC", domain.address},
             {"LdapCaFile", domain.caFile.string()}, {"DnsDomainName", domain.dnsDomain}}));
        {
            Reg::Key key;
            ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(AccountBook::kAccountBookKeyPath), key), 0);
            ASSERT_EQ(key.SetDword("DomainRole", AccountBook::kRoleMember), 0);
        }
        AccountBook::StoreLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey),
                                         Bstr(Platform::Utf8ToUtf16(domain.adminPassword)));
        ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(SuiteKeyPath("RemoteLink"), {{"Keytab", keytab.string()}}));
        ::setenv("KRB5_CONFIG", domain.krb5Conf.c_str(), 1);
    }
    // A desktop at the engine's port, signed on with the user's ticket for the gateway's
    // principal.
    std::unique_ptr<Testing::DeskGateClient> SignedOn(const std::string& user, std::uint16_t port)
    {
        ::setenv("KRB5CCNAME", ("FILE:" + (dir_ / user).string()).c_str(), 1);
        auto desk = std::make_unique<Testing::DeskGateClient>(port, "");
        EXPECT_EQ(desk->Connection().SignOnKerberos("host@" + host_, true), S_OK) << user;
        return desk;
    }

    // The state root, with the configuration store whose database holds the computer's own
    // accounts, as the set-up leaves a server.
    Testing::ConfigStoreFixture store_;
    fs::path dir_;
    std::string user_, other_, userSid_, otherSid_, host_;
};

TEST_F(DeskGateKerberosTest, ADomainUserFindsTheServiceSignsOnWithATicketAndReadsOnlyOwnJournal)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(domain);
    ASSERT_NO_FATAL_FAILURE(MakeDomainUsers(domain));
    const std::string &user = user_, &other = other_, &userSid = userSid_, &otherSid = otherSid_;

    // The state root the service runs over besides: the gateway's ports, the call log with one
    // conversation of each user, and the modules the gateway creates.
    const std::uint16_t port = FreePortPair(), journalPort = FreePortPair();
    ASSERT_TRUE(port && journalPort && port != journalPort);
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
        ASSERT_EQ(key.SetDword("TCPPort", port), 0);
        ASSERT_EQ(key.SetDword("TCPPortJournal", journalPort), 0);
    }
    const std::string log = "sqlite:" + (Platform::StateDir() / "calllog.db").string();
    {
        fs::create_directories(Platform::StateDir());
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(CallLedger::kCallLedgerKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", log), 0);
        Platform::Db::Connection db(log);
        CallLedger::InstallCallLedgerSchema(db);
        CallLedger::CLedgerProcedures p(db);
        const std::int32_t l1 = p.InsertLine("SIP/4701", "4701", 1), l2 = p.InsertLine("SIP/4702", "4702", 1);
        const std::int32_t u1 = p.InsertUser(userSid, "Desk User", "4701"), u2 = p.InsertUser(otherSid, "Other", "4702");
        const double start = 46000.5; // 2025-12-09 12:00:00
        p.InsertConversation2({2, l1, u1, 6, l2, u2, 2, start, start + 10 / 86400.0, start + 1 / 86400.0});
    }
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    for (const char* module : {KELVO_REMOTE_LINK_MODULE, KELVO_JOURNAL_MODULE})
        ASSERT_EQ(Platform::RegisterModule(module), S_OK) << module << ": " << Testing::ErrorDescription();
    ASSERT_EQ(Testing::RunProgram(KELVO_DESKGATE_PROGRAM, {"-RegServer"}).exitCode, 0);

    Testing::VoxcoreProcess gate(KELVO_DESKGATE_PROGRAM, kServiceName);
    ASSERT_TRUE(gate.Start()) << gate.Errors();

    // The desktop finds the gateway: the probe's answer names this machine.
    const std::vector<std::uint8_t> answer = ::Testing::Probe(static_cast<std::uint16_t>(port), kEchoProbeMagic);
    ASSERT_GT(answer.size(), 16u);
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + 8), std::string(kEchoProbeMagic, 8));
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string netbios(name, std::strcspn(name, "."));
    for (char& c : netbios) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Utf16At(answer, 16), netbios.substr(0, 15));

    // Each user signs on to the journal engine with the ticket of their cache.
    const auto signedOn = [&](const std::string& who) { return SignedOn(who, journalPort); };
    auto desk = signedOn(user);
    Platform::HRESULT hr = Platform::E_FAIL;
    const std::uint32_t manager = desk->Take(kJournalManagerName, &hr);
    ASSERT_NE(manager, 0u) << std::hex << hr << "\n" << gate.Errors() << Events();
    const auto opened = desk->Invoke(manager, u"RequestUserJournal", Variant(Bstr(Platform::Utf8ToUtf16(userSid))));
    ASSERT_EQ(opened.hr, S_OK) << std::hex << opened.hr;
    const std::uint32_t journal = Testing::DeskGateClient::ObjectId(opened.value);
    ASSERT_NE(journal, 0u);
    const auto entries = desk->Invoke(journal, u"GetEntryList", Integers(10, 0));
    ASSERT_EQ(entries.hr, S_OK);
    ASSERT_EQ(entries.value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    ASSERT_EQ(entries.value.Array()->Count(), 1u);
    Variant e;
    ASSERT_EQ(entries.value.Array()->Get({0}, &e), S_OK);
    const std::string record = e.Str().Bytes();
    ASSERT_GE(record.size(), 68u);
    // Key 1, the user's side of it (2) and the conversation's kind (2); then the name
    // "Desk User" (18 bytes) first of the strings.
    EXPECT_EQ(record.substr(0, 12), std::string("\1\0\0\0\2\0\0\0\2\0\0\0", 12));
    EXPECT_EQ(record.substr(68, 18), std::string("D\0e\0s\0k\0 \0U\0s\0e\0r\0", 18));
    // Another domain user's journal is the journal's to refuse.
    EXPECT_EQ(desk->Invoke(manager, u"RequestUserJournal", Variant(Bstr(Platform::Utf8ToUtf16(otherSid)))).hr,
              Platform::E_FAIL);
    // The other user, signed on as themself, reads their own.
    auto second = signedOn(other);
    const std::uint32_t theirs = second->Take(kJournalManagerName);
    ASSERT_NE(theirs, 0u);
    EXPECT_EQ(second->Invoke(theirs, u"RequestUserJournal", Variant(Bstr(Platform::Utf8ToUtf16(otherSid)))).hr, S_OK);
    EXPECT_EQ(second->Invoke(theirs, u"RequestUserJournal", Variant(Bstr(Platform::Utf8ToUtf16(userSid)))).hr,
              Platform::E_FAIL);
    desk.reset();
    second.reset();

    Platform::Service::ControlHostedService(kServiceName, Platform::Service::SERVICE_CONTROL_STOP);
    EXPECT_EQ(gate.Join(), 0) << gate.Errors();
}

// The channel's engine as the gateway creates it by class, with its own sign-on package.
HRESULT CreateEngine(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return RemoteLink::CCAFacadeEngine::Make()->QueryInterface(riid, ppv);
}
HRESULT CreateLineGateManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return LineGate::CLineGateManager::Make()->QueryInterface(riid, ppv);
}

using ::Testing::Elements;
using ::Testing::Strings;

// The events of the desktop up to the first named so whose data passes the test; all that
// came when none did within the patience.
std::vector<Testing::DeskGateClient::Event> Until(Testing::DeskGateClient& desk, const std::u16string& name,
                                                  const std::function<bool(const Variant&)>& test = {})
{
    std::vector<Testing::DeskGateClient::Event> seen;
    for (;;) {
        auto more = desk.WaitEvents(1);
        if (more.empty()) return seen;
        for (auto& e : more) {
            seen.push_back(e);
            if (e.Name() == name && (!test || test(e.Data()))) return seen;
        }
    }
}

// The line access of the desktop gateway in this process over the scenario's virtual PBX,
// with its engine signing desktops on through "Negotiate": the domain user's desktop, with
// the ticket of its account, connects as that account from its workstation, advises, calls
// the far user's line and hears its call added, its party connected once the far end
// answers, and the call removed once it ends it; the other domain user cannot connect as
// the first.
TEST_F(DeskGateKerberosTest, ADomainUsersDesktopConnectsFromItsWorkstationAndHearsItsCall)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(domain);
    LineGate::Tests::RunningStarter starter;
    LineGate::SetLineGateServiceManager(&starter);
    // The scenario's machine, made afresh with its configuration store, is where the
    // gateway runs: the domain's settings go there.
    auto scenario = std::make_unique<::Testing::SwitchboardScenario>();
    ASSERT_NO_FATAL_FAILURE(MakeDomainUsers(domain));
    const std::u16string account = Platform::Utf8ToUtf16(domain.netbiosDomain + "\\" + user_);
    const std::u16string otherAccount = Platform::Utf8ToUtf16(domain.netbiosDomain + "\\" + other_);
    const std::uint16_t port = FreePortPair(), journalPort = FreePortPair();
    ASSERT_TRUE(port && journalPort && port != journalPort);
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
        ASSERT_EQ(key.SetDword("TCPPort", port), 0);
        ASSERT_EQ(key.SetDword("TCPPortJournal", journalPort), 0);
        // The desktop comes over loopback: the workstation it names is taken as it comes.
        ASSERT_EQ(key.SetDword("ResolveWorkstationName", 0), 0);
    }

    {
        auto& locator = scenario->Locator();
        const auto person = [](const char16_t* id, const std::u16string& logon, const char16_t* name, const char16_t* number) {
            LmUserInfo user;
            user.strUserId = Bstr(id);
            user.strSID = Bstr(id);
            user.strLogonName = Bstr(logon);
            user.strDisplayName = Bstr(name);
            user.strDialableAddress = Bstr(number);
            user.nTerminalType = LM_TERMINAL_DYNAMIC;
            return user;
        };
        locator.AddUser(person(u"U-DESK", account, u"Desk User", u"301"));
        locator.AddUser(person(u"U-FAR", otherAccount, u"Far User", u"309"));
        locator.AddLine(LineGate::Tests::Line(LMLK_EXTERNAL_LINE, u"302", u"Desk line", u"L2", u"U-DESK"));
        locator.AddLine(LineGate::Tests::Line(LMLK_EXTERNAL_LINE, u"303", u"Far line", u"L3", u"U-FAR"));
        LmTerminalInfo terminal;
        terminal.Kind = LMTK_EXTERNAL_TERMINAL;
        terminal.strDialableNumber = Bstr(u"401");
        terminal.strWorkstationAliases = Bstr(u"DESK-A");
        locator.AddTerminal(terminal);
        ComPtr<CVirtualLine> l2 = scenario->AddLine(u"L2", u"302"), l3 = scenario->AddLine(u"L3", u"303");
        scenario->Load();
        ComPtr<::Testing::CServiceStandIn> far = ::Testing::CServiceStandIn::Make();
        far->Subscribe(l3.Get());

        std::vector<Platform::DWORD> cookies;
        RegisterInProcess(CLSID_RemoteAccessor, &Platform::CreatorOf<RemoteLink::CRemoteAccessor>, cookies);
        RegisterInProcess(CLSID_CAFacadeEngine, &CreateEngine, cookies);
        RegisterInProcess(CLSID_LineGateManager, &CreateLineGateManager, cookies);
        ComPtr<IDeskGateControl> control;
        ASSERT_EQ(CDeskGateControlFactory::Instance().CreateInstance(nullptr, Platform::IidOf<IDeskGateControl>(),
                                                                     control.PutVoid()),
                  S_OK);
        ASSERT_EQ(control->Start(), S_OK) << Testing::ErrorDescription();
        {
            constexpr char16_t kManagerName[] = u"{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}";
            constexpr char16_t kHigh[] = u"131102", kLow[] = u"7536643";
            auto desk = SignedOn(user_, port), outsider = SignedOn(other_, port);
            const std::uint32_t manager = desk->Take(kManagerName), theirs = outsider->Take(kManagerName);
            ASSERT_NE(manager, 0u);
            ASSERT_NE(theirs, 0u);
            EXPECT_EQ(desk->Invoke(manager, u"WhoAmI").value, Variant(Bstr(account)));
            // The far user's ticket does not make them the desk user.
            EXPECT_EQ(outsider->Invoke(theirs, u"Connect", Strings({account, u"DESK-A", kHigh, kLow})).hr,
                      Platform::E_ACCESSDENIED);

            const auto connected = desk->Invoke(manager, u"Connect", Strings({account, u"DESK-A", kHigh, kLow}));
            ASSERT_EQ(connected.hr, S_OK) << std::hex << connected.hr;
            const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
            ASSERT_NE(gate, 0u);
            ASSERT_EQ(desk->Advise(gate), S_OK);
            ASSERT_EQ(desk->Invoke(gate, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS | LGEM_CALL_EVENTS})).hr, S_OK);
            auto events = Until(*desk, u"OnLineAdded");
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(Elements(events.back().Data()).at(0), Variant(u"L2"));

            const auto made = desk->Invoke(gate, u"MakeCall2", Strings({u"303", u"L2", u"", u""}));
            ASSERT_EQ(made.hr, S_OK) << std::hex << made.hr;
            ASSERT_EQ(made.value.Type(), Platform::VT_BSTR);
            const Bstr mine = made.value.Str();
            events = Until(*desk, u"OnPartyAdded");
            const auto added = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.Name() == u"OnCallAdded"; });
            ASSERT_NE(added, events.end());
            const Variant call = added->Data();
            ASSERT_EQ(call.Type(), Platform::VT_BSTR);

            ComPtr<KELvo::ISwitchboardCall> offered;
            ASSERT_TRUE(::Testing::Eventually([&] { return (offered = far->LastCall()) != nullptr; }));
            ASSERT_EQ(offered->Answer(), S_OK);
            events = Until(*desk, u"OnPartyInfoChanged", [&](const Variant& d) {
                const auto e = Elements(d);
                return e.size() == 14 && e[1] == Variant(mine) && e[6] == Variant(std::int32_t{CCR_STATE_CONNECTED});
            });
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().Name(), u"OnPartyInfoChanged");

            EXPECT_EQ(desk->Invoke(gate, u"DisconnectCall", call).hr, S_OK);
            events = Until(*desk, u"OnCallRemoved", [&](const Variant& d) { return d == call; });
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().Name(), u"OnCallRemoved");
            desk->Release(gate);
        }
        EXPECT_EQ(control->Stop(), S_OK);
        control = nullptr;
        for (auto cookie : cookies) Platform::CoRevokeClassObject(cookie);
        far->Unsubscribe();
    }
    scenario.reset();
    LineGate::SetLineGateServiceManager(nullptr);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
