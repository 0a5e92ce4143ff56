// Sign-on with Kerberos against the directory domain of the test run: a service account with
// a keytab, a user with a ticket from kinit, who becomes the domain's account with its groups.
#include "ChannelFixture.h"

#include "Components/AccountBook/Provider/AccessChecker.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"

#include "Platform/Security/GssapiPackage.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/DomainMember.h"
#include "Testing/SambaDomain/SambaDomain.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace {

using namespace RemoteLinkTesting;
using namespace Platform;
namespace fs = std::filesystem;

using Testing::DomainMember;
using Testing::NoLocalGroups;
using Testing::RunTool;
using Testing::SidOf;
using Testing::WriteKey;

class KerberosSignOn : public ChannelFixture {
protected:
    void TearDown() override
    {
        KELvo::AccountBook::UseAccessCheckerOptions(nullptr);
        ChannelFixture::TearDown();
    }
};

TEST_F(KerberosSignOn, AKinitUserSignsOnAsTheDirectoryAccountWithItsGroups)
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
    // The user is in a desk group, which is in a group that a named role admits; another
    // group the user is not in has a role of its own.
    const std::string desk = "rldesk" + suffix, floor = "rlfloor" + suffix, other = "rlother" + suffix;
    for (const auto& g : {desk, floor, other})
        RunTool(domain, {"samba-tool", "group", "add", g, "-H", sam, "-s", conf});
    RunTool(domain, {"samba-tool", "group", "addmembers", floor, desk, "-H", sam, "-s", conf});
    RunTool(domain, {"samba-tool", "group", "addmembers", desk, user, "-H", sam, "-s", conf});
    const std::string userSid = SidOf(domain, "user", user, sam, conf);
    ASSERT_FALSE(userSid.empty());
    WriteKey(KELvo::SuiteKeyPath("Roles"), {{"FloorStaff", SidOf(domain, "group", floor, sam, conf)},
                                            {"OtherStaff", SidOf(domain, "group", other, sam, conf)}});
    // The user directory in directory mode on a member of the domain, as the accessor finds it.
    WriteKey(std::string(KELvo::AccountBook::kAccountBookKeyPath),
             {{"DirectoryMode", "AD"}, {"ADUserName", domain.adminUser}, {"DC", domain.address},
              {"LdapCaFile", domain.caFile.string()}});
    KELvo::AccountBook::StoreLsaPrivateData(Bstr(KELvo::AccountBook::kDirectoryPasswordKey),
                                            Bstr(Utf8ToUtf16(domain.adminPassword)));
    const auto environment = std::make_shared<DomainMember>(domain.dnsDomain);
    KELvo::AccountBook::UseAccessCheckerOptions([environment] {
        KELvo::AccountBook::AccessCheckerOptions options;
        options.localGroups = std::make_shared<NoLocalGroups>();
        options.makeDirectory = [environment] {
            return KELvo::AccountBook::CDirectoryInfoPtr(new KELvo::AccountBook::CDirectoryInfo(environment));
        };
        return options;
    });

    const fs::path cache = dir / "krb5cc";
    RunTool(domain, {"KRB5CCNAME=FILE:" + cache.string(), "kinit", user + "@" + domain.realm}, password + "\n");

    ::setenv("KRB5_CONFIG", domain.krb5Conf.c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + cache.string()).c_str(), 1);
    Security::SetAcceptorKeytab(keytab.string());
    server_->Shutdown();
    server_->package = "Negotiate";
    server_->Start();
    // Shutdown forgot the remote object's name.
    server_->RegisterRemoteObject(u"Remote", remote_.Get());
    // An accessor running with a Kerberos package maps every sign-on of the process.
    auto accessor = CRemoteAccessor::Make();
    accessor->Server().port = 0;
    ASSERT_EQ(accessor->Start(0, 2, Bstr(u"Negotiate")), S_OK);
    auto second = CRemoteAccessor::Make();
    second->Server().port = 0;
    ASSERT_EQ(second->Start(0, 2, Bstr(u"Negotiate")), S_OK);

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

    // Calls run as the domain account, with the groups of the membership cache.
    Message created = client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true));
    ASSERT_EQ(created.header.kind, static_cast<std::uint32_t>(MK_Call)) << std::hex << created.header.result;
    const std::uint32_t remote = IdIn(ValueOf(created, true));
    Message who = client->Request(MK_Call, remote, CRemoteClient::CallBody(u"WhoAmI", Variant(), true));
    EXPECT_EQ(ValueOf(who, true).Str().Utf8(), userSid);
    auto inRole = [&](const char16_t* role) {
        Message m = client->Request(MK_Call, remote, CRemoteClient::CallBody(u"InRole", Variant(Bstr(role)), true));
        return ValueOf(m, true).Bool() == VARIANT_TRUE;
    };
    EXPECT_TRUE(inRole(u"FloorStaff")) << "through the nested desk group";
    EXPECT_FALSE(inRole(u"OtherStaff"));

    auto createdBy = [&](CRemoteClient& c) {
        EXPECT_EQ(c.SignOnKerberos("host@" + host, true), S_OK);
        return c.Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true));
    };
    // One accessor stopping leaves the other's sign-ons mapped.
    EXPECT_EQ(second->Shutdown(), S_OK);
    EXPECT_EQ(createdBy(*Connect()).header.kind, static_cast<std::uint32_t>(MK_Call));
    // Once the last one shut down, a sign-on is no account of the directory: nothing can be called.
    EXPECT_EQ(accessor->Shutdown(), S_OK);
    auto later = Connect();
    Message refused = createdBy(*later);
    EXPECT_EQ(refused.header.kind, static_cast<std::uint32_t>(MK_Result));
    EXPECT_EQ(refused.header.result, static_cast<HRESULT>(0x80070005));

    // Refused keytabs: one others may read.
    ::chmod(keytab.c_str(), 0644);
    server_->Shutdown();
    EXPECT_THROW(server_->Start(), ComError);
    Security::SetAcceptorKeytab("");
    ::unsetenv("KRB5CCNAME");
    Registry::Key::Root(Registry::RootKey::LocalMachine).DeleteTree(std::string(KELvo::AccountBook::kAccountBookKeyPath));
    Registry::Key::Root(Registry::RootKey::LocalMachine).DeleteTree(KELvo::SuiteKeyPath("Roles"));
    fs::remove_all(dir);
}

} // namespace
