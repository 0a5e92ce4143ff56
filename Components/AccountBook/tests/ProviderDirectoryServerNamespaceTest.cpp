// The directory-server namespace against the test run's directory domain: binding the
// users container, users and groups made, renamed, changed and removed, the records'
// sources, membership, the path forms it owns, and a namespace that cannot bind.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/ActiveDirectoryNamespace.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/TempStateRoot.h"

#include <unistd.h>

namespace ProviderTests {
namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// Stands in for the owner a namespace reports to and keeps what it is told, so a case can check
// how many events came and what they said. Namespaces get a plain pointer to it. It is a fixture
// member, so it outlives the namespaces that the cases hold as locals.
class RecordingOwner : public INamespaceOwner {
public:
    // One answer for any SID, so nothing in these cases varies by classification.
    int ClassifySid(std::u16string_view) override { return 4; }
    void ReportNamespaceEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept override
    {
        events.push_back(id);
        // The line break after each insert keeps a text search from matching across the end of one
        // insert and the start of the next.
        for (const auto& insert : inserts)
            texts += Utf16ToUtf8(insert) + "\n";
    }
    std::vector<std::uint32_t> events;
    std::string texts;
};

// A missing key gives "<missing>" instead of a null dereference, so a failed comparison shows that
// the value was absent, not merely different.
std::string Text(CPropertyMap& record, std::u16string_view key)
{
    CPropertyMapItem* item = record.FindItem(key);
    return item ? Utf16ToUtf8(item->GetText()) : std::string("<missing>");
}

// Builds the input record for CreateObject and ModifyObject. Values go in as strings whatever the
// key is.
CPropertyMapPtr InputMap(const std::vector<std::pair<std::u16string, std::u16string>>& items)
{
    CPropertyMapPtr map(new CPropertyMap);
    for (const auto& [key, value] : items) {
        CPropertyMapItem item;
        item.SetString(KELvo::TVMF_VT_STRING, value);
        map->SetItem(key, item);
    }
    return map;
}

// Gives a case its own state root and owner, while the directory domain is shared with other
// cases. Objects made in the domain therefore carry m_tag in their names and are removed by the
// case that made them.
class DirectoryServerNamespaceTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        // Names of this run's own objects: the domain lives for the whole test run.
        m_tag = Utf8ToUtf16(std::to_string(::getpid()));
    }

    // The controller's address and the CA file reach the connection through the account book key
    // alone, so the key is written before the connection is made. A wrong password does not fail
    // here: the last case gets its connection back and sees the failure once a namespace is built
    // on it.
    std::shared_ptr<CDomainConnection> Connect(const Testing::SambaDomain& d, const std::string& password)
    {
        WriteAccountBookKey({{"DC", d.address}, {"LdapCaFile", d.caFile.string()}});
        auto connection = std::make_shared<CDomainConnection>(Utf8ToUtf16(d.dnsDomain));
        connection->Configure(Utf8ToUtf16(d.adminUser), Utf8ToUtf16(password));
        return connection;
    }

    // The process ID as text. With process 4711 the user below is "Sales Desk 4711" with the login
    // "salesdesk4711", so a second run against the same domain does not collide with it.
    std::u16string m_tag;
    RecordingOwner m_owner;
};

TEST_F(DirectoryServerNamespaceTest, UsersAreCreatedEnabledRenamedByDisplayNameAndRemoved)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    auto connection = Connect(d, d.adminPassword);
    CDirectoryNamespacePtr space(new CActiveDirectoryNamespace(&m_owner, connection));
    // A failed bind is reported while the namespace is constructed, so an empty list here means
    // the users container was bound.
    EXPECT_TRUE(m_owner.events.empty());

    const std::u16string login = u"salesdesk" + m_tag;
    auto input = InputMap({{u"DisplayName", u"Sales Desk " + m_tag}, {u"LoginName", login},
                           {u"Description", u"front desk"}, {u"Password", u"Desk-pw-1"}});
    CPropertyMapPtr record = space->CreateObject(kObjectTypeUser, *input);
    // The SID is the handle for the later calls, because it stays the same when the object's name
    // and login change.
    const std::u16string sid = Utf8ToUtf16(Text(*record, u"SID"));
    EXPECT_EQ(Text(*record, u"DisplayName"), "Sales Desk " + Utf16ToUtf8(m_tag));
    EXPECT_EQ(Text(*record, u"LoginName"), Utf16ToUtf8(login));
    EXPECT_EQ(Text(*record, u"Description"), "front desk");
    // The added "-" makes the match end at a whole part of the SID: a domain S-1-5-21-1-2-3 must
    // not accept S-1-5-21-1-2-34-1000.
    EXPECT_EQ(Text(*record, u"SID").rfind(d.domainSid + "-", 0), 0u);
    EXPECT_EQ(record->FindItem(u"Password"), nullptr);

    const std::u16string users = u"CN=Users," + Utf8ToUtf16(d.baseDn);
    // Opens the new entry by its distinguished name over the connection, so the attributes are
    // checked without the namespace's own mapping to record keys. It also shows that "DisplayName"
    // became the "cn".
    auto made = connection->OpenObjectRequired(u"LDAP://CN=Sales Desk " + m_tag + u"," + users);
    std::u16string text;
    ASSERT_TRUE(GetStringAttribute(*made, u"sAMAccountName", &text));
    EXPECT_EQ(text, login);
    ASSERT_TRUE(GetStringAttribute(*made, u"userPrincipalName", &text));
    EXPECT_EQ(text, login);
    std::int32_t control = 0;
    ASSERT_TRUE(GetLongAttribute(*made, u"userAccountControl", &control));
    // Bit 0x2 of userAccountControl marks a disabled account and 0x10000 a password that does not
    // expire. A value of 0x10200 passes both checks: the first mask gives 0, the second 0x10000.
    EXPECT_EQ(control & 0x2, 0);
    EXPECT_EQ(control & 0x10000, 0x10000);

    // The account works with its password, and a change needs the old one.
    auto signIn = [&](const std::u16string& password) {
        // A fresh connection for each attempt, so a bind made earlier with another password cannot
        // answer for this one.
        CDomainConnection user(Utf8ToUtf16(d.dnsDomain));
        user.Configure(login, password);
        // Catch yields a value when the call throws, so the negation is true for a successful
        // bind.
        return !Catch([&] { user.Bind(); });
    };
    EXPECT_TRUE(signIn(u"Desk-pw-1"));
    // This must fail and leave the password as it was. Had it taken effect, the next change would
    // fail too, since it gives "Desk-pw-1" as the old password.
    auto wrongOld = InputMap({{u"OldPassword", u"not-it"}, {u"Password", u"Desk-pw-2"}});
    EXPECT_TRUE(Catch([&] { space->ModifyObject(kObjectTypeUser, sid, *wrongOld); }));
    auto change = InputMap({{u"OldPassword", u"Desk-pw-1"}, {u"Password", u"Desk-pw-2"}});
    space->ModifyObject(kObjectTypeUser, sid, *change);
    EXPECT_FALSE(signIn(u"Desk-pw-1"));
    EXPECT_TRUE(signIn(u"Desk-pw-2"));

    // "DisplayName" renames the object; "LoginName" leaves its name alone.
    auto rename = InputMap({{u"DisplayName", u"Front Desk " + m_tag}, {u"LoginName", u"frontdesk" + m_tag}});
    record = space->ModifyObject(kObjectTypeUnknown, sid, *rename);
    EXPECT_EQ(Text(*record, u"DisplayName"), "Front Desk " + Utf16ToUtf8(m_tag));
    EXPECT_EQ(Text(*record, u"LoginName"), "frontdesk" + Utf16ToUtf8(m_tag));
    // The old path must be empty as well as the new one filled, which tells a rename from a second
    // entry.
    EXPECT_FALSE(connection->OpenObject(u"LDAP://CN=Sales Desk " + m_tag + u"," + users, false));
    EXPECT_TRUE(connection->OpenObject(u"LDAP://CN=Front Desk " + m_tag + u"," + users, false));

    space->RemoveObject(kObjectTypeUser, sid);
    EXPECT_FALSE(space->FindObjectBySid(kObjectTypeUnknown, sid));
    // Looking up a removed SID gives null, but removing it again is an error that names the SID.
    auto gone = Catch([&] { space->RemoveObject(kObjectTypeUser, sid); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->text, "Object not found: " + Utf16ToUtf8(sid));
}

TEST_F(DirectoryServerNamespaceTest, GroupsAreDomainLocalWithTheirNameAsAccountNameAndTakeMembers)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    auto connection = Connect(d, d.adminPassword);
    CDirectoryNamespacePtr space(new CActiveDirectoryNamespace(&m_owner, connection));
    const std::u16string name = u"Callers " + m_tag;
    auto input = InputMap({{u"DisplayName", name}, {u"LoginName", u"ignored"}});
    CPropertyMapPtr group = space->CreateObject(kObjectTypeGroup, *input);
    const std::u16string groupSid = Utf8ToUtf16(Text(*group, u"SID"));
    EXPECT_EQ(group->FindItem(u"LoginName"), nullptr);

    auto made = connection->OpenObjectRequired(u"LDAP://CN=" + name + u",CN=Users," + Utf8ToUtf16(d.baseDn));
    std::int32_t type = 0;
    ASSERT_TRUE(GetLongAttribute(*made, u"groupType", &type));
    // The attribute is read as a signed 32-bit number, and the security-group flag is its top bit.
    // 0x80000004 arrives as -2147483644, so it is cast back to unsigned before the comparison; the
    // 4 is the domain-local scope.
    EXPECT_EQ(static_cast<std::uint32_t>(type), 0x80000004u);
    std::u16string account;
    ASSERT_TRUE(GetStringAttribute(*made, u"sAMAccountName", &account));
    EXPECT_EQ(account, name);

    // The member is a user of this case's own: the domain's pre-made accounts serve other
    // cases that read their groups meanwhile, and a membership of theirs would show up there.
    auto memberInput = InputMap({{u"DisplayName", u"Caller " + m_tag}, {u"LoginName", u"caller" + m_tag},
                                 {u"Password", u"Caller-pw-1"}});
    const std::u16string member = Utf8ToUtf16(Text(*space->CreateObject(kObjectTypeUser, *memberInput), u"SID"));
    // Asked before the addition, after it and after the removal, so each answer can be put down to
    // the call just made.
    EXPECT_FALSE(space->IsGroupMember(groupSid, member));
    space->AddGroupMember(groupSid, member);
    EXPECT_TRUE(space->IsGroupMember(groupSid, member));
    CPropertyMapPtr members = space->ListGroupMembers(groupSid, kObjectTypeUser);
    EXPECT_EQ(members->GetCount(), 1u);
    space->DelGroupMember(groupSid, member);
    EXPECT_FALSE(space->IsGroupMember(groupSid, member));
    // The SID is well formed but names no object. The error must give the member's SID, not the
    // group's.
    auto stranger = Catch([&] { space->AddGroupMember(groupSid, u"S-1-5-21-1-2-3-4"); });
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->text, "Invalid object SID: S-1-5-21-1-2-3-4");
    // The domain outlives this case, so what it made is taken out again.
    space->RemoveObject(kObjectTypeGroup, groupSid);
    space->RemoveObject(kObjectTypeUser, member);
}

TEST_F(DirectoryServerNamespaceTest, RecordsPathsAndOtherClassesFollowTheDirectory)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    auto connection = Connect(d, d.adminPassword);
    CDirectoryNamespacePtr space(new CActiveDirectoryNamespace(&m_owner, connection));

    // A user without "displayName" shows its "cn".
    const std::string historicDn = "CN=historic,CN=Users," + d.baseDn;
    auto byPath = space->FindObjectByPath(kObjectTypeUnknown, Utf8ToUtf16("LDAP://" + historicDn));
    ASSERT_TRUE(byPath);
    EXPECT_EQ(Text(*byPath, u"DisplayName"), "historic");
    EXPECT_EQ(Text(*byPath, u"LoginName"), "historic");
    // A global catalog path is owned and opened as it is.
    auto byCatalog = space->FindObjectByPath(kObjectTypeUser, Utf8ToUtf16("GC://" + d.address + "/" + historicDn));
    ASSERT_TRUE(byCatalog);
    EXPECT_EQ(Text(*byCatalog, u"SID"), Text(*byPath, u"SID"));
    // An object of another type than the one asked for gives null, not an exception.
    EXPECT_FALSE(space->FindObjectByPath(kObjectTypeGroup, Utf8ToUtf16("LDAP://" + historicDn)));

    // The controller's computer account: found with type 0, five keys only.
    auto dc = connection->OpenObjectRequired(Utf8ToUtf16("LDAP://CN=DC1,OU=Domain Controllers," + d.baseDn));
    const std::u16string dcSid = GetRequiredObjectStringSid(*dc);
    auto computer = space->FindObjectBySid(kObjectTypeUnknown, dcSid);
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->GetItem(u"ObjectType").GetScalar(), 0);
    EXPECT_EQ(computer->GetCount(), 5u);
    // In Active Directory a computer entry also has the object class "user", so a bare class test
    // would let it through. A request for a user must still find nothing.
    EXPECT_FALSE(space->FindObjectBySid(kObjectTypeUser, dcSid));

    auto users = space->ListObjects(kObjectTypeUser);
    bool administrator = false;
    // Looks for one known account instead of a count, because other cases add and remove users in
    // the same domain. Once found, the flag stays set.
    for (std::size_t i = 0; i < users->GetCount(); ++i)
        administrator = administrator ||
                        Text(*users->GetAt(static_cast<std::ptrdiff_t>(i)).GetNode(), u"LoginName") == "Administrator";
    EXPECT_TRUE(administrator);

    struct PathCase {
        const char16_t* path;
        bool owned;
    };
    const PathCase paths[] = {{u"LDAP://CN=x", true}, {u"GC://x", true}, {u"ldap://CN=x", false},
                              {u"WinNT://HOST/x", false}, {u"", false}};
    for (const PathCase& c : paths)
        EXPECT_EQ(space->OwnsPath(c.path), c.owned) << Utf16ToUtf8(c.path);
    // A built-in SID does not begin with the domain's own SID, yet the namespace owns it.
    EXPECT_TRUE(space->OwnsSid(u"S-1-5-32-544"));
}

TEST_F(DirectoryServerNamespaceTest, ANamespaceThatCannotBindReportsOnceAndFailsItsRequests)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    auto connection = Connect(d, "Wrong-" + d.adminPassword);
    CDirectoryNamespacePtr first(new CActiveDirectoryNamespace(&m_owner, connection));
    // A second namespace over the same connection and owner fails to bind as well but must not
    // report it again, so one event is expected for the two.
    CDirectoryNamespacePtr second(new CActiveDirectoryNamespace(&m_owner, connection));
    EXPECT_EQ(m_owner.events, std::vector<std::uint32_t>{kMsgDirectoryNamespaceInitFailed});
    // The event names the user, never the password.
    EXPECT_NE(m_owner.texts.find("user:" + d.adminUser), std::string::npos) << m_owner.texts;
    // The password used is "Wrong-" followed by the real one, so a search for the real one finds
    // either of them in the text.
    EXPECT_EQ(m_owner.texts.find(d.adminPassword), std::string::npos);
    // Construction did not throw; the failed bind comes back as an error when the namespace is
    // used.
    auto failure = Catch([&] { first->ListObjects(kObjectTypeUnknown); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->hr, Platform::E_FAIL);
    EXPECT_EQ(failure->text.find(d.adminPassword), std::string::npos);
}

} // namespace
} // namespace ProviderTests
