// The directory check, the stored directory account and the well-known object entries of a
// container, against the test run's domain.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/AccountBook/Provider/LdapSession.h"
#include "Components/SetupKit/DirectoryCheck.h"
#include "Components/SetupKit/WellKnownObjects.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ScopedEnv.h"

#include <algorithm>
#include <regex>

namespace KELvo::SetupKit::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Replaces the whole settings key with the given name and text pairs. A failed ASSERT here returns
// from this function alone, and the calling test goes on with whatever was written so far.
void WriteDirectorySettings(const std::vector<std::pair<std::string, std::string>>& texts)
{
    // The old tree goes first, so a value from an earlier call cannot survive: after UseDomain(d)
    // and then UseDomain(d, false), "DC" is really gone. The result is not checked because the key
    // may not exist yet.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(AccountBook::kAccountBookKeyPath);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(AccountBook::kAccountBookKeyPath, key),
              Reg::ERROR_SUCCESS);
    for (const auto& [name, value] : texts)
        ASSERT_EQ(key.SetString(name, value), Reg::ERROR_SUCCESS);
}

class DirectoryServerAccessTest : public SetupKitTest {
protected:
    // Writes the domain name and the CA file, and names the controller by address unless
    // withController is false. Call it before the code under test reads its settings.
    void UseDomain(const Testing::SambaDomain& d, bool withController = true)
    {
        std::vector<std::pair<std::string, std::string>> values{{"DnsDomainName", d.dnsDomain},
                                                                {"LdapCaFile", d.caFile.string()}};
        if (withController)
            values.push_back({"DC", d.address});
        WriteDirectorySettings(values);
    }
    static ComPtr<IConfigHelper> Config() { return Create<IConfigHelper>(u"KELvo.Config.Helper"); }
};

TEST_F(DirectoryServerAccessTest, TestADAccessBindsWithTheAccountOnTheChosenController)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    // Kerberos finds its configuration through this variable, so it has to point at the test
    // domain's file before the first bind.
    Testing::ScopedEnv krb5("KRB5_CONFIG", d.krb5Conf.string());
    auto config = Config();
    UseDomain(d);
    // A name without "@" binds with the domain appended.
    EXPECT_EQ(config->TestADAccess(Bstr(u"administrator"), Bstr::FromUtf8(d.adminPassword)), Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(config->TestADAccess(Bstr::FromUtf8(d.adminUser), Bstr::FromUtf8(d.adminPassword)), Platform::S_OK);

    // The pattern leaves the code open as eight hexadecimal digits but fixes the user, which must
    // show the appended domain although the caller passes a bare "administrator".
    const std::regex binding("Error binding to the domain controller, possibly user name or password is incorrect "
                             "\\(error code:0x[0-9a-f]{8}, user:administrator@" +
                             d.dnsDomain + "\\)");
    EXPECT_EQ(config->TestADAccess(Bstr(u"administrator"), Bstr::FromUtf8("Wrong-" + d.adminPassword)),
              Platform::E_FAIL);
    const std::string refused = Testing::ErrorDescription();
    EXPECT_TRUE(std::regex_match(refused, binding)) << refused;
    // The password tried was "Wrong-" followed by the real one, so a message that repeated it
    // would contain the real one as well. This one search therefore rules out both.
    EXPECT_EQ(refused.find(d.adminPassword), std::string::npos);

    // Without the "DC" setting the domain's own name is tried, which nothing answers here.
    UseDomain(d, false);
    EXPECT_EQ(config->TestADAccess(Bstr(u"administrator"), Bstr::FromUtf8(d.adminPassword)), Platform::E_FAIL);
    EXPECT_TRUE(std::regex_match(Testing::ErrorDescription(), binding)) << Testing::ErrorDescription();

    // A computer in no domain: every check fails, whatever controller is named.
    if (AccountBook::FullyQualifiedHostName().find(u'.') == std::u16string::npos) {
        // The domain name is left out on purpose. Together with a host name that has no dot this
        // makes ComputerDnsDomain() empty, which the next line confirms before the check is tried;
        // on a host with a dotted name the block is skipped.
        WriteDirectorySettings({{"DC", d.address}, {"LdapCaFile", d.caFile.string()}});
        ASSERT_EQ(ComputerDnsDomain(), u"");
        EXPECT_EQ(config->TestADAccess(Bstr(u"administrator"), Bstr::FromUtf8(d.adminPassword)), Platform::E_FAIL);
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test. The full pattern above does not fit here because it expects the domain
        // after the "@".
        EXPECT_EQ(Testing::ErrorDescription().rfind("Error binding to the domain controller", 0), 0u)
            << Testing::ErrorDescription();
    }
}

// SetADAccessAccount writes the account, and the user directory's own classes read it back: the
// name from the settings, the password from the private data. The bind at the end shows that both
// halves agree on the stored form.
TEST_F(DirectoryServerAccessTest, TheStoredAccountIsTheOneTheUserDirectoryBindsWith)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    auto config = Config();
    UseDomain(d);
    // A null password is stored as the empty one; the name exactly as given.
    ASSERT_EQ(config->SetADAccessAccount(Bstr(u"someone"), Bstr()), Platform::S_OK);
    {
        // The block ends this settings object before the second account is stored; the later
        // reading is done through a new one.
        AccountBook::CDirectorySettings settings;
        EXPECT_EQ(settings.ReadString("ADUserName"), u"someone");
        Bstr stored;
        AccountBook::RetrieveLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey), &stored);
        // The length 1 is needed: a view made from the literal alone would stop at the null and be
        // empty. The stored text is the empty password plus its terminator.
        EXPECT_EQ(stored.View(), std::u16string_view(u"\0", 1));
    }

    ASSERT_EQ(config->SetADAccessAccount(Bstr(u"administrator"), Bstr::FromUtf8(d.adminPassword)), Platform::S_OK);
    // What the user directory does with it: the name, the domain appended, and the password
    // before its stored null.
    AccountBook::CDirectorySettings settings;
    // A missing name becomes the empty text, so it shows up as a failed comparison on the next
    // line and not as an exception.
    const std::u16string user = settings.ReadString("ADUserName").value_or(u"");
    EXPECT_EQ(user, u"administrator");
    Bstr password;
    AccountBook::RetrieveLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey), &password);
    std::u16string text(password.View());
    // Both back() and pop_back() are undefined on an empty string, so the test must stop here if
    // nothing was stored. The null has to come off before the bind, or it would be part of the
    // password.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\0');
    text.pop_back();
    AccountBook::CDomainConnection connection(ComputerDnsDomain());
    // The connection gets its credentials before Bind(), which reports failure by throwing;
    // Bound() then has to agree.
    connection.Configure(user, text);
    EXPECT_NO_THROW(connection.Bind());
    EXPECT_TRUE(connection.Bound());
}

// The helper edits the container through its directory object, while the values are read back over
// a separate LDAP session. The expectations thus look at what the server holds, not at what the
// object may still keep in memory.
TEST_F(DirectoryServerAccessTest, WellKnownObjectEntriesOfAnOrganisationalUnit)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    UseDomain(d);
    // An organisational unit of the case's own, made and removed over LDAP.
    AccountBook::LdapServer server;
    server.host = d.address;
    server.caFile = d.caFile.string();
    AccountBook::CLdapSession ldap(server);
    ldap.BindSimple(d.adminUser, d.adminPassword);
    // The process identifier keeps the names of simultaneous runs against the same domain apart.
    const std::string ou = "OU=Well Known " + std::to_string(::getpid()) + "," + d.baseDn;
    ldap.Add(ou, {{AccountBook::LdapChange::Add, "objectClass", {"organizationalUnit"}}});
    // Deletes the unit however the test ends, including the early return of a failed ASSERT. It is
    // declared after the session it refers to and so is destroyed before it, while the session can
    // still be used. Exceptions are swallowed because one leaving a destructor would end the
    // program.
    struct Cleanup {
        AccountBook::CLdapSession& ldap;
        std::string dn;
        ~Cleanup()
        {
            try {
                ldap.Delete(dn);
            } catch (const std::exception&) {
            }
        }
    } cleanup{ldap, ou};
    // Reads the attribute of the unit itself, not of objects below it. A missing entry and a
    // missing attribute both come back as an empty list.
    auto stored = [&] {
        auto found = ldap.Search(ou, AccountBook::LdapScope::Base, "(objectClass=*)", {"otherWellKnownObjects"});
        std::vector<std::string> values;
        if (!found.empty())
            if (const auto* v = found.front().Values("otherWellKnownObjects"))
                values = *v;
        return values;
    };

    DirectoryConnection connection;
    // Init hands over the credentials before the connection is used to open objects. The views
    // point into temporary strings, which live until the end of this statement.
    connection.Init(Bstr::FromUtf8(d.adminUser).View(), Bstr::FromUtf8(d.adminPassword).View());
    ComPtr<Platform::IDispatch> container = OpenDirectoryObject(connection, Bstr::FromUtf8(ou).View(), true);
    ASSERT_TRUE(container);
    // An object that does not exist gives a null pointer here, not an exception, so callers have
    // to test the pointer.
    EXPECT_FALSE(OpenDirectoryObject(connection, Bstr::FromUtf8("OU=Not There," + d.baseDn).View(), true));

    auto helper = Helper();
    const Bstr guid(u"0123456789ABCDEF0123456789ABCDEF");
    const std::string users = "CN=Users," + d.baseDn, computers = "CN=Computers," + d.baseDn;
    // Without values the removal fails, and the entry is added all the same.
    EXPECT_EQ(helper->RemoveWellKnownObject(container.Get(), guid), AccountBook::E_ADS_PROPERTY_NOT_FOUND);
    ASSERT_EQ(helper->AddWellKnownObject(container.Get(), guid, Bstr::FromUtf8(users)), Platform::S_OK)
        << Testing::ErrorDescription();
    // The value has the directory's DN-with-binary form: "B", the number of hexadecimal digits,
    // the digits, and the distinguished name. The 32 counts characters, so it stands for the 16
    // bytes of a GUID.
    EXPECT_EQ(stored(), std::vector<std::string>{"B:32:0123456789ABCDEF0123456789ABCDEF:" + users});
    // The same GUID again leaves the new entry only; another GUID is kept beside it.
    ASSERT_EQ(helper->AddWellKnownObject(container.Get(), guid, Bstr::FromUtf8(computers)), Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(stored(), std::vector<std::string>{"B:32:0123456789ABCDEF0123456789ABCDEF:" + computers});
    const Bstr other(u"FEDCBA9876543210FEDCBA9876543210");
    ASSERT_EQ(helper->AddWellKnownObject(container.Get(), other, Bstr::FromUtf8(users)), Platform::S_OK);
    // The size is compared and not the contents, because LDAP promises no order among the values
    // of one attribute.
    EXPECT_EQ(stored().size(), 2u);

    // Removing a GUID without an entry changes nothing.
    EXPECT_EQ(helper->RemoveWellKnownObject(container.Get(), Bstr(u"00112233445566778899AABBCCDDEEFF")), Platform::S_OK);
    EXPECT_EQ(stored().size(), 2u);
    // The GUID's text is compared as bytes: lower-case digits name the same entry.
    ASSERT_EQ(helper->RemoveWellKnownObject(container.Get(), Bstr(u"fedcba9876543210fedcba9876543210")),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(stored(), std::vector<std::string>{"B:32:0123456789ABCDEF0123456789ABCDEF:" + computers});

    // The two methods are expected to differ per row. "no name" succeeds on removal, since that
    // call takes no name and 0123 is valid hexadecimal without an entry, whereas adding needs the
    // name and refuses.
    struct {
        const char* what;
        Platform::IDispatch* container;
        const char16_t* guid;
        const char16_t* dn;
        HRESULT add;
        HRESULT remove;
    } refused[] = {
        {"no container", nullptr, u"0123", u"CN=x", Platform::E_POINTER, Platform::E_POINTER},
        {"no GUID", container.Get(), u"", u"CN=x", Platform::E_INVALIDARG, Platform::E_INVALIDARG},
        {"no name", container.Get(), u"0123", u"", Platform::E_INVALIDARG, Platform::S_OK},
        {"not hex", container.Get(), u"01G3", u"CN=x", Platform::E_FAIL, Platform::E_INVALIDARG},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(helper->RemoveWellKnownObject(c.container, Bstr(c.guid)), c.remove);
        // E_FAIL in the add column marks a row whose addition is not called, so "not hex"
        // exercises the removal only.
        if (c.add != Platform::E_FAIL)
            EXPECT_EQ(helper->AddWellKnownObject(c.container, Bstr(c.guid), Bstr(c.dn)), c.add);
    }
    // The one entry left from before the table is still there unchanged, so none of the refused
    // calls wrote or dropped a value.
    EXPECT_EQ(stored(), std::vector<std::string>{"B:32:0123456789ABCDEF0123456789ABCDEF:" + computers});
}

} // namespace
} // namespace KELvo::SetupKit::Tests
