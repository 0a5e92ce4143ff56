// The console's connection manager reaching the real call-center facade with the user's
// Kerberos ticket: the facade engine on loopback signs callers on through "Negotiate" against
// the run's directory domain, and the facade's own factory checks the supervisors' role on the
// domain account. A kinit user of the group the role names reads the distributor's
// configuration; a kinit user outside it is refused with the factory's code.
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Security/GssapiPackage.h"
#include "Testing/ErrorText.h"
#include "Testing/FacadeEngineOnLoopback.h"
#include "Testing/SambaDomain/DomainMember.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace KELvo::Acd::Tests {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kFactoryText[] = u"{99D60C9A-F021-4A79-BA02-E9D07BBC264B}";

class CCPortalKerberosTest : public PortalFacadeFixture {
protected:
    void TearDown() override
    {
        AccountBook::UseAccessCheckerOptions(nullptr);
        Platform::Security::SetAcceptorKeytab("");
        ::unsetenv("KRB5CCNAME");
        ::unsetenv("KRB5_CONFIG");
        Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
            .DeleteTree(std::string(AccountBook::kAccountBookKeyPath));
        if (!dir_.empty()) fs::remove_all(dir_);
        PortalFacadeFixture::TearDown();
    }
    fs::path dir_;
};

TEST_P(CCPortalKerberosTest, AKinitSupervisorReadsAndAKinitOutsiderIsRefused)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(domain);
    const std::string sam = (domain.base / "dc" / "private" / "sam.ldb").string();
    const std::string conf = (domain.base / "dc" / "etc" / "smb.conf").string();
    const std::string suffix = std::to_string(std::random_device{}() % 100000);
    const std::string service = "svc-cc" + suffix, supervisor = "ccsup" + suffix, outsider = "ccout" + suffix;
    const std::string host = "cc" + suffix + "." + domain.dnsDomain, group = "ccsupervisors" + suffix;
    const std::string password = "Pw-" + suffix + "-x9!";
    for (const std::string& user : {service, supervisor, outsider})
        Testing::RunTool(domain, {"samba-tool", "user", "add", user, password, "-H", sam, "-s", conf});
    Testing::RunTool(domain, {"samba-tool", "spn", "add", "host/" + host, service, "-H", sam, "-s", conf});
    Testing::RunTool(domain, {"samba-tool", "group", "add", group, "-H", sam, "-s", conf});
    Testing::RunTool(domain, {"samba-tool", "group", "addmembers", group, supervisor, "-H", sam, "-s", conf});
    dir_ = fs::temp_directory_path() / ("cc-krb-" + suffix);
    fs::create_directories(dir_);
    const fs::path keytab = dir_ / "server.keytab";
    Testing::RunTool(domain, {"samba-tool", "domain", "exportkeytab", keytab.string(), "--principal=host/" + host, "-s", conf});
    ::chmod(keytab.c_str(), 0600);
    const std::string groupSid = Testing::SidOf(domain, "group", group, sam, conf);
    ASSERT_FALSE(groupSid.empty());

    // The supervisors' role names the domain group; the user directory is in directory mode
    // on a member of the domain, as the engine's accessor finds it.
    {
        Platform::Registry::Key roles;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(SuiteKeyPath("Roles"), roles), 0);
        ASSERT_EQ(roles.SetString("Kelvo Call Center Supervisors", groupSid), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Testing::WriteKey(std::string(AccountBook::kAccountBookKeyPath),
                                              {{"DirectoryMode", "AD"}, {"ADUserName", domain.adminUser}, {"DC", domain.address},
                                               {"LdapCaFile", domain.caFile.string()}}));
    AccountBook::StoreLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey),
                                     Bstr(Platform::Utf8ToUtf16(domain.adminPassword)));
    const auto environment = std::make_shared<Testing::DomainMember>(domain.dnsDomain);
    AccountBook::UseAccessCheckerOptions([environment] {
        AccountBook::AccessCheckerOptions options;
        options.localGroups = std::make_shared<Testing::NoLocalGroups>();
        options.makeDirectory = [environment] {
            return AccountBook::CDirectoryInfoPtr(new AccountBook::CDirectoryInfo(environment));
        };
        return options;
    });
    for (const std::string& user : {supervisor, outsider})
        Testing::RunTool(domain, {"KRB5CCNAME=FILE:" + (dir_ / user).string(), "kinit", user + "@" + domain.realm}, password + "\n");
    ::setenv("KRB5_CONFIG", domain.krb5Conf.c_str(), 1);
    Platform::Security::SetAcceptorKeytab(keytab.string());

    // The distributor started first, so that its own remote access link keeps the stand-in.
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, distributor.PutVoid()), Platform::S_OK);
    standIns_.ReleaseAccessor();
    Testing::FacadeEngineOnLoopback engine(Portal::CLSID_CCPortalFactory, kFactoryText,
                                           &Platform::CreatorOf<Portal::CCPortalFactory>, "Negotiate");
    // Each user's connection with the ticket of their cache, for the engine's principal.
    const auto connect = [&](const std::string& user) {
        ::setenv("KRB5CCNAME", ("FILE:" + (dir_ / user).string()).c_str(), 1);
        Connections::ServerSettings s;
        s.computer = "127.0.0.1";
        s.port = engine.Port();
        s.servicePrincipal = "host@" + host;
        return Connections::CClientConnection::Make(s, nullptr);
    };

    Platform::ComPtr<Platform::IUnknown> object;
    ASSERT_EQ(connect(supervisor)->CreateObject(Bstr(kFactoryText), 0, object.Put()), Platform::S_OK)
        << Testing::ErrorDescription();
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(object.As(&portal), Platform::S_OK);
    Bstr text;
    ASSERT_EQ(portal->Read(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8().rfind("<Configuration>", 0), 0u) << text.Utf8();

    object.Reset();
    EXPECT_EQ(connect(outsider)->CreateObject(Bstr(kFactoryText), 0, object.Put()), Platform::E_ACCESSDENIED);
    EXPECT_FALSE(object);
    portal.Reset();
    distributor.Reset();
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalKerberosTest);

} // namespace
} // namespace KELvo::Acd::Tests
