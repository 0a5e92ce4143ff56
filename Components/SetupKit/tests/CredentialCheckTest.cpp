// The credential check: local accounts through PAM, with pam_matrix answering for accounts
// of the machine from a password file of the case's own, and directory accounts through a
// Kerberos AS exchange with the test domain.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Components/AccountBook/Provider/DirectoryAccountSource.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/SetupKit/ComputerName.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ScopedEnv.h"

#include <filesystem>
#include <fstream>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::Variant;

// One call of CheckUserCredentials and what it should answer. An empty userDomain text is not the
// same as none: the first expects the call to store an empty string, the second expects it to
// store nothing. With nullOut the call gets a null pointer for that value.
struct CredentialCase {
    const char* what;
    std::u16string logon;
    std::u16string domain;
    std::string password;
    _CheckCredentialsResult result;
    std::optional<std::u16string> userDomain; // nothing: left as it was
    bool nullOut = false;
};

void Check(IInstallHelper* helper, const CredentialCase& c)
{
    SCOPED_TRACE(c.what);
    // A marker no case expects as a domain, so a value the call left alone can be told from one it
    // set, even to an empty string.
    Variant userDomain(u"untouched");
    _CheckCredentialsResult result = CheckCredentialsResult_OK;
    // S_OK is required for every case: a wrong password or unknown account is an answer in result,
    // not a failed call.
    ASSERT_EQ(helper->CheckUserCredentials(Bstr(c.logon), Bstr(c.domain), Bstr::FromUtf8(c.password),
                                           c.nullOut ? nullptr : &userDomain, &result),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(result, c.result);
    if (c.nullOut)
        return;
    ASSERT_EQ(userDomain.Type(), Platform::VT_BSTR);
    EXPECT_EQ(std::u16string(userDomain.Str().View()), c.userDomain.value_or(u"untouched"));
}

class CredentialCheckTest : public SetupKitTest {
protected:
    // The service with pam_matrix over a password file, or over none at all.
    void WritePamService(bool withPasswords = true)
    {
        // The service file's name, "kelvo", is also the last field of the password line, which
        // reads account, password, service. Without passwords the service is still written, but it
        // names a file that was not created, so the module is found and has nothing to answer
        // from.
        const auto folder = Platform::StatePath("etc/pam.d");
        std::filesystem::create_directories(folder);
        auto passdb = Platform::StatePath("etc/kelvo-test-passdb");
        if (withPasswords)
            std::ofstream(passdb) << "daemon:Right-Pass:kelvo\n";
        else
            passdb += ".missing";
        std::ofstream(folder / "kelvo") << "auth required " KELVO_PAM_MATRIX " passdb=" << passdb.string() << "\n";
    }
};

TEST_F(CredentialCheckTest, LocalAccountsAreCheckedThroughPam)
{
    WritePamService();
    const std::u16string computer = ComputerName();
    // An empty name would turn the computer's name case into a repeat of the one with no domain.
    ASSERT_FALSE(computer.empty());
    // The domain is stored when the name was found but the logon refused: the computer's name for
    // daemon and for the group adm, an empty string for Everyone, which belongs to no machine. It
    // is left alone on success, for an unknown or overlong name and for an empty one. An empty
    // password counts as a wrong one.
    const CredentialCase cases[] = {
        {"good password", u"daemon", u"", "Right-Pass", CheckCredentialsResult_OK, std::nullopt},
        {"domain \".\"", u"daemon", u".", "Right-Pass", CheckCredentialsResult_OK, std::nullopt},
        {"the computer's name", u"daemon", computer, "Right-Pass", CheckCredentialsResult_OK, std::nullopt},
        {"wrong password", u"daemon", u"", "Wrong-Pass", CheckCredentialsResult_InvalidPassword, computer},
        {"empty password", u"daemon", u"", "", CheckCredentialsResult_InvalidPassword, computer},
        {"unknown name", u"nobody-here-at-all", u"", "Right-Pass", CheckCredentialsResult_AccountNotExist,
         std::nullopt},
        {"a group", u"adm", u"", "Right-Pass", CheckCredentialsResult_InvalidCredentials, computer},
        {"a well-known account", u"Everyone", u"", "x", CheckCredentialsResult_InvalidCredentials, u""},
        {"empty name", u"", u"", "Right-Pass", CheckCredentialsResult_InvalidCredentials, std::nullopt},
        {"300 characters", std::u16string(300, u'd'), u"", "Right-Pass", CheckCredentialsResult_AccountNotExist,
         std::nullopt},
        {"no out value", u"daemon", u"", "Wrong-Pass", CheckCredentialsResult_InvalidPassword, std::nullopt, true},
    };
    auto helper = Helper();
    for (const auto& c : cases)
        Check(helper.Get(), c);
}

TEST_F(CredentialCheckTest, AServiceThatCannotAnswerFailsTheCheck)
{
    auto helper = Helper();
    // The order matters: the first pass needs the service file to be absent, and the second writes
    // it.
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "no password file" : "no service");
        if (configured)
            WritePamService(false);
        // Starts as OK so that the AccountNotExist expected below proves the call stored a result
        // although it failed.
        _CheckCredentialsResult result = CheckCredentialsResult_OK;
        Variant userDomain;
        EXPECT_EQ(helper->CheckUserCredentials(Bstr(u"daemon"), Bstr(), Bstr(u"Right-Pass"), &userDomain, &result),
                  Platform::E_FAIL);
        // rfind with position 0 matches only at the start, so this tests for the prefix "PAM: ".
        EXPECT_EQ(Testing::ErrorDescription().rfind("PAM: ", 0), 0u) << Testing::ErrorDescription();
        EXPECT_EQ(result, CheckCredentialsResult_AccountNotExist);
        EXPECT_EQ(userDomain.Type(), Platform::VT_EMPTY);
    }
}

TEST_F(CredentialCheckTest, AKdcThatDoesNotAnswerFailsTheCheck)
{
    // The computer's domain, whose only KDC has its port closed.
    const auto krb5Conf = Root() / "krb5-unreachable.conf";
    // DNS look-ups are off so that no other KDC can be found, and the preference limit of 1 makes
    // the library try TCP first, where a closed port is refused at once instead of waiting for a
    // UDP timeout.
    std::ofstream(krb5Conf) << "[libdefaults]\n default_realm = UNREACHABLE.TEST\n dns_lookup_kdc = false\n"
                               " dns_lookup_realm = false\n udp_preference_limit = 1\n"
                               "[realms]\n UNREACHABLE.TEST = {\n  kdc = tcp/127.0.0.1:9\n }\n";
    Testing::ScopedEnv krb5("KRB5_CONFIG", krb5Conf.string());
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(AccountBook::kAccountBookKeyPath, key),
              Reg::ERROR_SUCCESS);
    // Makes unreachable.test the computer's domain; the logon below names it by its short form,
    // UNREACHABLE.
    ASSERT_EQ(key.SetString("DnsDomainName", "unreachable.test"), Reg::ERROR_SUCCESS);
    auto helper = Helper();
    _CheckCredentialsResult result = CheckCredentialsResult_OK;
    Variant userDomain;
    EXPECT_EQ(helper->CheckUserCredentials(Bstr(u"someone"), Bstr(u"UNREACHABLE"), Bstr(u"pw"), &userDomain, &result),
              Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription().rfind("Kerberos: ", 0), 0u) << Testing::ErrorDescription();
    EXPECT_EQ(result, CheckCredentialsResult_AccountNotExist);
    // A domain that is neither the computer's nor its directory's has nobody to ask.
    EXPECT_EQ(helper->CheckUserCredentials(Bstr(u"someone"), Bstr(u"ELSEWHERE"), Bstr(u"pw"), &userDomain, &result),
              Platform::S_OK);
    EXPECT_EQ(result, CheckCredentialsResult_AccountNotExist);
}

// Adds nothing to the fixture but a suite name of its own, by which a test filter can pick or
// leave out the test that needs the Samba domain.
class DirectoryServerCredentialTest : public SetupKitTest {};

TEST_F(DirectoryServerCredentialTest, DirectoryAccountsAreCheckedByKerberos)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    // Points the Kerberos library at the test domain's configuration for as long as this object is
    // in scope.
    Testing::ScopedEnv krb5("KRB5_CONFIG", d.krb5Conf.string());
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(AccountBook::kAccountBookKeyPath, key),
              Reg::ERROR_SUCCESS);
    // The domain, its controller and the CA file for LDAP are set before the connection and the
    // helper are made.
    ASSERT_EQ(key.SetString("DnsDomainName", d.dnsDomain), Reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("DC", d.address), Reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("LdapCaFile", d.caFile.string()), Reg::ERROR_SUCCESS);
    // The domain's accounts are known to the look-ups as they are while the user directory runs.
    auto connection = std::make_shared<AccountBook::CDomainConnection>(std::u16string(Bstr::FromUtf8(d.dnsDomain).View()));
    connection->Configure(Bstr::FromUtf8(d.adminUser).View(), Bstr::FromUtf8(d.adminPassword).View());
    // Has to stay in scope while the cases run, since the names are looked up through it.
    Platform::Security::ScopedAccountSource source(std::make_shared<AccountBook::CDirectoryAccountSource>(connection));

    const std::u16string netbios(Bstr::FromUtf8(d.netbiosDomain).View());
    const std::u16string dns(Bstr::FromUtf8(d.dnsDomain).View());
    // The domain is accepted by its NetBIOS and its DNS name, and the account in either letter
    // case. Refused logons report the NetBIOS name. The wrong password is built from the right
    // one, so the two can never be equal, and the unknown user comes with a password valid for
    // another account. The group exists in the directory, which is why it gives InvalidCredentials
    // and not AccountNotExist.
    const CredentialCase cases[] = {
        {"good password", u"administrator", netbios, d.adminPassword, CheckCredentialsResult_OK, std::nullopt},
        {"by the DNS name", u"Administrator", dns, d.adminPassword, CheckCredentialsResult_OK, std::nullopt},
        {"wrong password", u"administrator", netbios, "Wrong-" + d.adminPassword,
         CheckCredentialsResult_InvalidPassword, netbios},
        {"unknown user", u"nobody-here-at-all", netbios, d.adminPassword, CheckCredentialsResult_AccountNotExist,
         std::nullopt},
        {"a group", std::u16string(Bstr::FromUtf8(d.outerGroup).View()), netbios, d.adminPassword,
         CheckCredentialsResult_InvalidCredentials, netbios},
    };
    auto helper = Helper();
    for (const auto& c : cases)
        Check(helper.Get(), c);
}

} // namespace
} // namespace KELvo::SetupKit::Tests
