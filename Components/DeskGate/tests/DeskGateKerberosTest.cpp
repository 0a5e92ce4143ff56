// The gateway program run as the service KelvoDeskGate over a state root of the test, in
// directory mode on a member of the run's directory domain, its engines signing desktops on
// through "Negotiate" with the key of the RemoteLink\Keytab setting. A domain user's desktop
// with a ticket from kinit finds the gateway by the discovery probe, signs on and reads its
// journal from the call log; another domain user's journal is refused. This program keeps
// the machine's network (the domain listens on its loopback), so the gateway is given ports
// that are free here.
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/DeskGate/DeskGateModule.h"
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/DeskGate/EchoServer.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ControlSocket.h"
#include "Testing/DeskGateClient.h"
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

// The answer of whatever answers the probe on loopback at the port; empty when none came.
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
        ::unsetenv("KRB5CCNAME");
        ::unsetenv("KRB5_CONFIG");
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // The state root, with the configuration store whose database holds the computer's own
    // accounts, as the set-up leaves a server.
    Testing::ConfigStoreFixture store_;
    fs::path dir_;
};

TEST_F(DeskGateKerberosTest, ADomainUserFindsTheServiceSignsOnWithATicketAndReadsOnlyOwnJournal)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(domain);
    const std::string sam = (domain.base / "dc" / "private" / "sam.ldb").string();
    const std::string conf = (domain.base / "dc" / "etc" / "smb.conf").string();
    const std::string suffix = std::to_string(std::random_device{}() % 100000);
    const std::string service = "svc-dg" + suffix, user = "dguser" + suffix, other = "dgother" + suffix;
    const std::string host = "dg" + suffix + "." + domain.dnsDomain;
    const std::string password = "Pw-" + suffix + "-x9!";
    for (const std::string& name : {service, user, other})
        Testing::RunTool(domain, {"samba-tool", "user", "add", name, password, "-H", sam, "-s", conf});
    Testing::RunTool(domain, {"samba-tool", "spn", "add", "host/" + host, service, "-H", sam, "-s", conf});
    dir_ = fs::temp_directory_path() / ("dg-krb-" + suffix);
    fs::create_directories(dir_);
    const fs::path keytab = dir_ / "server.keytab";
    Testing::RunTool(domain, {"samba-tool", "domain", "exportkeytab", keytab.string(), "--principal=host/" + host, "-s", conf});
    ::chmod(keytab.c_str(), 0600);
    const std::string userSid = Testing::SidOf(domain, "user", user, sam, conf);
    const std::string otherSid = Testing::SidOf(domain, "user", other, sam, conf);
    ASSERT_FALSE(userSid.empty());
    ASSERT_FALSE(otherSid.empty());
    for (const std::string& name : {user, other})
        Testing::RunTool(domain, {"KRB5CCNAME=FILE:" + (dir_ / name).string(), "kinit", name + "@" + domain.realm},
                         password + "\n");

    // The state root the service runs over: the user directory in directory mode on a member
    // of the domain, the channel's key, the gateway's ports, the call log with one
    // conversation of each user, and the modules the gateway creates.
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(
        std::string(AccountBook::kAccountBookKeyPath),
        {{"DirectoryMode", "AD"}, {"ADUserName", domain.adminUser}, {"DC", domain.address},
         {"LdapCaFile", domain.caFile.string()}, {"DnsDomainName", domain.dnsDomain}}));
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(AccountBook::kAccountBookKeyPath), key), 0);
        ASSERT_EQ(key.SetDword("DomainRole", AccountBook::kRoleMember), 0);
    }
    AccountBook::StoreLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey), Bstr(Platform::Utf8ToUtf16(domain.adminPassword)));
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(SuiteKeyPath("RemoteLink"), {{"Keytab", keytab.string()}}));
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

    ::setenv("KRB5_CONFIG", domain.krb5Conf.c_str(), 1);
    Testing::VoxcoreProcess gate(KELVO_DESKGATE_PROGRAM, kServiceName);
    ASSERT_TRUE(gate.Start()) << gate.Errors();

    // The desktop finds the gateway: the probe's answer names this machine.
    const std::vector<std::uint8_t> answer = Probe(static_cast<std::uint16_t>(port));
    ASSERT_GT(answer.size(), 16u);
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + 8), std::string(kEchoProbeMagic, 8));
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string netbios(name, std::strcspn(name, "."));
    for (char& c : netbios) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Utf16At(answer, 16), netbios.substr(0, 15));

    // Each user signs on to the journal engine with the ticket of their cache.
    const auto signedOn = [&](const std::string& who) {
        ::setenv("KRB5CCNAME", ("FILE:" + (dir_ / who).string()).c_str(), 1);
        auto desk = std::make_unique<Testing::DeskGateClient>(journalPort, "");
        EXPECT_EQ(desk->Connection().SignOnKerberos("host@" + host, true), S_OK) << who;
        return desk;
    };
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

} // namespace
} // namespace KELvo::DeskGate::Tests
