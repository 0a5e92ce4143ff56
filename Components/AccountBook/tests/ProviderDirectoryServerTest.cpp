// The provider and the security manager as a member computer runs them, over the machine's
// own parts (the local account store and the directory-server namespace) against the test
// run's directory domain: directory accounts found by SID and by path, and a directory
// group nested in a local group granting its members rights.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/AccountBook/Provider/SecurityManager.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/SambaDomain/SambaDomain.h"

namespace ProviderTests {
namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

class DirectoryServerProviderTest : public ::testing::Test {
protected:
    Testing::ConfigStoreFixture m_store{Platform::Db::Backend::Sqlite};
    Platform::Security::Token m_admin = AdminCaller();
    KELvo::Security::CPeerTokenScope m_caller{m_admin};
};

TEST_F(DirectoryServerProviderTest, AMemberComputerFindsDirectoryAccountsAndGrantsRightsThroughNestedGroups)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    WriteIdentitiesAndRoles();
    WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", "administrator"}, {"DC", d.address},
                         {"LdapCaFile", d.caFile.string()}, {"DnsDomainName", d.dnsDomain}, {"DomainRole", "1"}});
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(Utf8ToUtf16(d.adminPassword)));
    UseDirectoryEnvironment(nullptr);
    UseAccessCheckerOptions(nullptr);

    CDomainConnection connection(Utf8ToUtf16(d.dnsDomain));
    connection.Configure(Utf8ToUtf16(d.adminUser), Utf8ToUtf16(d.adminPassword));
    const std::u16string historicDn = u"CN=historic,CN=Users," + Utf8ToUtf16(d.baseDn);
    const std::u16string historic = GetRequiredObjectStringSid(*connection.OpenObjectRequired(u"LDAP://" + historicDn));
    const std::u16string phoneOperators = GetRequiredObjectStringSid(
        *connection.OpenObjectRequired(u"LDAP://CN=Phone Operators,CN=Users," + Utf8ToUtf16(d.baseDn)));

    Platform::ComPtr<IAccountBookProvider> provider;
    ASSERT_EQ(CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid, provider.PutVoid()), Platform::S_OK);
    Bstr record;
    ASSERT_EQ(provider->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(historic), &record), Platform::S_OK);
    EXPECT_EQ(ParseMapText(record)->GetItem(kKeyLoginName).GetText(), u"historic");
    // Directory accounts are known to the system's lookups by the domain's NetBIOS name.
    EXPECT_EQ(Utf16ToUtf8(ParseMapText(record)->GetItem(kKeyAccountName).GetText()), d.netbiosDomain + "\\historic");
    ASSERT_EQ(provider->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_PATH, Bstr(u"LDAP://" + historicDn), &record),
              Platform::S_OK);
    EXPECT_EQ(ParseMapText(record)->GetItem(kKeySID).GetText(), historic);

    // A local group holding the directory group that holds (through another) the user.
    Bstr group;
    CPropertyMap input;
    CPropertyMapItem name;
    name.SetString(KELvo::TVMF_VT_STRING, u"Desk Staff");
    input.SetItem(kKeyDisplayName, name);
    ASSERT_EQ(provider->CreateObject(UD_OBJECT_TYPE_GROUP, RecordText(input), &group), Platform::S_OK);
    const std::u16string local(ParseMapText(group)->GetItem(kKeySID).GetText());
    ASSERT_EQ(provider->AddGroupMember(Bstr(local), Bstr(phoneOperators)), Platform::S_OK);

    Platform::ComPtr<ISecurityManager> manager;
    ASSERT_EQ(CSecurityManager::CreateInstance(nullptr, ISecurityManager::iid, manager.PutVoid()), Platform::S_OK);
    std::int32_t mask = 0;
    EXPECT_EQ(manager->CheckAccess(Bstr(historic), Bstr(local + u"(RW)"), &mask), Platform::S_OK);
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(manager->CheckAccess(Bstr(Utf8ToUtf16(d.domainSid + "-500")), Bstr(local + u"(RW)"), &mask), Platform::S_OK);
    EXPECT_EQ(mask, 0);
}

} // namespace
} // namespace ProviderTests
