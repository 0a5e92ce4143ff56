// Sign-on with Kerberos against the directory domain of the test run: a service account with
// a keytab, a user with a ticket from kinit.
#include "ChannelFixture.h"

#include "Platform/Security/GssapiPackage.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/SambaDomain.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace {

using namespace RemoteLinkTesting;
using namespace Platform;
namespace fs = std::filesystem;

std::string RunTool(const Testing::SambaDomain& d, std::vector<std::string> args, const std::string& input = {})
{
    std::vector<std::string> all{"KRB5_CONFIG=" + d.krb5Conf.string()};
    all.insert(all.end(), args.begin(), args.end());
    Testing::ProgramOptions options;
    if (!input.empty()) options.input = input;
    auto run = Testing::RunProgram("env", all, options);
    EXPECT_EQ(run.exitCode, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << run.out << run.err;
    return run.out;
}

class KerberosSignOn : public ChannelFixture {};

TEST_F(KerberosSignOn, AKinitUserSignsOnAndACorruptedTokenIsRefused)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(domain);
    const std::string sam = (domain.base / "dc" / "private" / "sam.ldb").string();
    const std::string conf = (domain.base / "dc" / "etc" / "smb.conf").string();
    const std::string suffix = std::to_string(std::random_device{}() % 100000);
    const std::string service = "svc-rl" + suffix, user = "rluser" + suffix, host = "rl" + suffix + "." + domain.dnsDomain;
    const std::string password = "Pw-" + suffix + "-x9!";
    RunTool(domain, {"samba-tool", "user", "add", service, password, "-H", sam, "-s", conf});
    RunTool(domain, {"samba-tool", "user", "add", user, password, "-H", sam, "-s", conf});
    RunTool(domain, {"samba-tool", "spn", "add", "host/" + host, service, "-H", sam, "-s", conf});
    const fs::path dir = fs::temp_directory_path() / ("rl-krb-" + suffix);
    fs::create_directories(dir);
    const fs::path keytab = dir / "server.keytab";
    RunTool(domain, {"samba-tool", "domain", "exportkeytab", keytab.string(), "--principal=host/" + host, "-s", conf});
    ::chmod(keytab.c_str(), 0600);
    const fs::path cache = dir / "krb5cc";
    RunTool(domain, {"KRB5CCNAME=FILE:" + cache.string(), "kinit", user + "@" + domain.realm}, password + "\n");

    ::setenv("KRB5_CONFIG", domain.krb5Conf.c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + cache.string()).c_str(), 1);
    Security::SetAcceptorKeytab(keytab.string());
    server_->Shutdown();
    server_->package = "Negotiate";
    server_->Start();

    auto client = Connect();
    // A spoiled token gets the package's error; a fresh start then succeeds on the same connection.
    HRESULT spoiled = client->SignOnKerberos("host@" + host, true, 60);
    EXPECT_TRUE(spoiled == static_cast<HRESULT>(0x80090308) || spoiled == static_cast<HRESULT>(0x8009030C) ||
                spoiled == static_cast<HRESULT>(0x80090304))
        << std::hex << spoiled;
    EXPECT_EQ(client->SignOnKerberos("host@" + host, true), S_OK);
    auto all = events_.Wait(3);
    EXPECT_EQ(all, (std::vector<std::string>{"new", "refused", "signed on"}));
    auto infos = server_->Snapshot();
    ASSERT_EQ(infos.size(), 1u);
    Bstr login, package;
    std::int16_t version = 0;
    infos[0]->get_LoginName(&login);
    infos[0]->get_AuthenticationPackage(&package);
    infos[0]->get_TransportVersion(&version);
    EXPECT_EQ(login.Utf8(), domain.netbiosDomain + "\\" + user);
    EXPECT_EQ(package.Utf8(), "Kerberos") << "SPNEGO negotiated Kerberos";
    EXPECT_EQ(version, 0x0150);

    // Refused keytabs: one others may read.
    ::chmod(keytab.c_str(), 0644);
    server_->Shutdown();
    EXPECT_THROW(server_->Start(), ComError);
    Security::SetAcceptorKeytab("");
    ::unsetenv("KRB5CCNAME");
    fs::remove_all(dir);
}

} // namespace
