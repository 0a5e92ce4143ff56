// The local computer namespace over the account store, on both backends: records, create,
// rename, passwords, remove, membership, ownership; and the start of a namespace whose
// root container cannot be bound.
#include "LocalStoreTestSupport.h"

#include "Components/AccountBook/LocalStore/LocalComputerNamespace.h"
#include "Components/AccountBook/LocalStore/StoreDirectory.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"

#include <grp.h>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace LocalStoreTests {
namespace {

using KELvo::CPropertyMap;
using KELvo::CPropertyMapItem;
using KELvo::CPropertyMapPtr;
using KELvo::RCPtr::Ptr;

// The directory object as a namespace sees it: another domain's SIDs are class 4, the
// events are kept.
class FakeOwner : public INamespaceOwner {
public:
    // The class decides ownership in OwnsSid: a SID of class 3 belongs to the local namespace, one
    // of class 4 does not. The prefix covers every account of that other domain, such as
    // S-1-5-21-7-8-9-1105.
    int ClassifySid(std::u16string_view sid) override { return sid.starts_with(u"S-1-5-21-7-8-9") ? 4 : 3; }
    void ReportNamespaceEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept override
    {
        events.push_back({id, inserts});
    }
    std::vector<std::pair<std::uint32_t, std::vector<std::u16string>>> events;
};

std::u16string U(const std::string& s)
{
    return Platform::Utf8ToUtf16(s);
}

// Every value goes in as a string item, even a number such as the "ObjectType" of "1". A test that
// needs an item of another type builds its map by hand.
CPropertyMapPtr Input(const std::map<std::u16string, std::u16string>& items)
{
    CPropertyMapPtr map(new CPropertyMap);
    for (const auto& [name, value] : items) {
        CPropertyMapItem item;
        item.SetString(KELvo::TVMF_VT_STRING, value);
        map->SetItem(name, item);
    }
    return map;
}

std::u16string Text(const CPropertyMapPtr& record, std::u16string_view key)
{
    return std::u16string(record->GetItem(key).GetText());
}

std::vector<std::u16string> Keys(const CPropertyMapPtr& record)
{
    std::vector<std::u16string> keys;
    for (std::size_t i = 0; i < record->GetCount(); ++i)
        keys.push_back(std::u16string(record->GetItemName(static_cast<std::ptrdiff_t>(i)).View()));
    // Sorting makes the result independent of the order in which a record stores its items, so
    // tests can compare the whole key set with a sorted list.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The given key of every record of a list.
std::vector<std::u16string> Column(const CPropertyMapPtr& list, std::u16string_view key)
{
    // Unlike Keys, this keeps the order of the list, so tests using it check the order of the
    // records too.
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < list->GetCount(); ++i)
        out.push_back(std::u16string(list->GetAt(static_cast<std::ptrdiff_t>(i)).GetNode()->GetItem(key).GetText()));
    return out;
}

// Records name an account by the identity the Identities settings give its SID.
void WriteIdentities()
{
    namespace Reg = Platform::Registry;
    const std::string path = KELvo::SuiteKeyPath("Identities");
    // The whole key is deleted first, so identities a previous test added, such as "KelvoUsers",
    // do not leak into this one.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(path);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), Reg::ERROR_SUCCESS);
    // Records of the built-in administrators group therefore carry the ID "KelvoAdmins", while an
    // account whose SID has no identity shows the SID itself as its ID.
    ASSERT_EQ(key.SetString("KelvoAdmins", "S-1-5-32-544"), Reg::ERROR_SUCCESS);
}

class LocalNamespace : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        WriteIdentities();
        // The namespace is built anew for each test and reaches the store through a directory over
        // it. Its start happens in the constructor, so a failure would already have been reported
        // to owner_ by the time a test body runs.
        ns_ = new CLocalComputerNamespace(&owner_, std::make_shared<CStoreDirectory>(store_), U(kComputer));
    }
    void TearDown() override
    {
        // The namespace is released before the base fixture tears down, because its directory
        // still refers to the store.
        ns_ = nullptr;
        StoreTest::TearDown();
    }

    CPropertyMapPtr CreateUser(const std::map<std::u16string, std::u16string>& items)
    {
        // The temporary map lives until the end of the full expression, so the reference passed
        // here stays valid for the whole call.
        return ns_->CreateObject(kObjectTypeUser, *Input(items));
    }
    CPropertyMapPtr CreateGroup(const std::u16string& name)
    {
        return ns_->CreateObject(kObjectTypeGroup, *Input({{u"DisplayName", name}}));
    }
    // A type of 0 accepts an object of either kind; any other value must match the object's own
    // type, or the call fails as if the SID were unknown.
    CPropertyMapPtr Modify(std::int32_t type, const std::u16string& sid, const std::map<std::u16string, std::u16string>& items)
    {
        return ns_->ModifyObject(type, sid, *Input(items));
    }

    // Declared before ns_ and so destroyed after it: the namespace is given a plain pointer to
    // this object and reports events through it.
    FakeOwner owner_;
    Ptr<CLocalComputerNamespace> ns_;
};

TEST_P(LocalNamespace, CreatesUsersAndGroupsWithTheirRecords)
{
    // An event here would mean that the start in SetUp could not bind the root container.
    EXPECT_TRUE(owner_.events.empty());
    auto alice = CreateUser({{u"LoginName", u"alice"}, {u"DisplayName", u"Alice Example"}, {u"Description", u"Sales"},
                             {u"Password", u"pw1"}, {u"ObjectType", u"1"}});
    // The key set is compared in full, which also proves that the password given on creation does
    // not come back in the record.
    EXPECT_EQ(Keys(alice), (std::vector<std::u16string>{u"AccountName", u"Description", u"DisplayName", u"ID", u"LoginName",
                                                        u"ObjectType", u"SID"}));
    EXPECT_EQ(alice->GetItem(u"ObjectType").GetScalar(), kObjectTypeUser);
    EXPECT_EQ(Text(alice, u"DisplayName"), u"Alice Example");
    EXPECT_EQ(Text(alice, u"Description"), u"Sales");
    EXPECT_EQ(Text(alice, u"LoginName"), u"alice");
    EXPECT_EQ(Text(alice, u"AccountName"), u"HOST1\\alice");
    // The store is asked directly, so the record is checked against what was really written and
    // not only against the input.
    const auto stored = store_->FindByName("alice");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Text(alice, u"SID"), U(stored->sid.ToString()));
    // No identity names this new SID, so the ID falls back to the SID.
    EXPECT_EQ(Text(alice, u"ID"), Text(alice, u"SID"));
    EXPECT_EQ(stored->flags, 0x10200);
    EXPECT_TRUE(store_->CheckPassword(stored->sid, "pw1"));

    // Without a full name the account name is shown.
    auto bob = CreateUser({{u"LoginName", u"bob"}});
    EXPECT_EQ(Text(bob, u"DisplayName"), u"bob");
    EXPECT_EQ(Text(bob, u"Description"), u"");

    // A group is named by its display name; a "LoginName" means nothing for it.
    auto staff = ns_->CreateObject(kObjectTypeGroup,
                                   *Input({{u"DisplayName", u"Staff"}, {u"LoginName", u"ignored"}, {u"Description", u"All"}}));
    // A group's record has neither "LoginName" nor "AccountName", even though a login name was
    // passed in.
    EXPECT_EQ(Keys(staff), (std::vector<std::u16string>{u"Description", u"DisplayName", u"ID", u"ObjectType", u"SID"}));
    EXPECT_EQ(Text(staff, u"DisplayName"), u"Staff");
    EXPECT_TRUE(store_->FindByName("Staff"));
    EXPECT_FALSE(store_->FindByName("ignored"));
}

TEST_P(LocalNamespace, RefusesBadCreationsAndCreatesNothing)
{
    struct {
        const char* what;
        std::int32_t type;
        // A function, so each input is built only when its case runs. That also leaves room for
        // the case that has to put an integer item into the map.
        std::function<CPropertyMapPtr()> input;
        HRESULT code;
        const char* description;  // null: not checked
    } cases[] = {
        {"user without a login name", kObjectTypeUser, [] { return Input({{u"DisplayName", u"Carol"}}); },
         Platform::E_INVALIDARG, "Item not found: LoginName"},
        {"group without a display name", kObjectTypeGroup, [] { return Input({{u"LoginName", u"g"}}); },
         Platform::E_INVALIDARG, "Item not found: DisplayName"},
        {"login name that is no text", kObjectTypeUser,
         [] {
             CPropertyMapPtr m(new CPropertyMap);
             CPropertyMapItem i;
             // The item exists but holds an integer, so reading it as the login name fails on its
             // type and not as a missing item.
             i.SetInt(7);
             m->SetItem(u"LoginName", i);
             return m;
         },
         Platform::E_FAIL, "CPropertyMapItem: type mismatch"},
        {"unknown type", 0, [] { return Input({{u"LoginName", u"x"}, {u"DisplayName", u"x"}}); }, Platform::E_INVALIDARG,
         nullptr},
        {"name in use", kObjectTypeGroup, [] { return Input({{u"DisplayName", u"Administrators"}}); }, kGroupExistsError,
         nullptr},
        {"name a path cannot carry", kObjectTypeUser, [] { return Input({{u"LoginName", u"a/b"}}); },
         kInvalidAccountNameError, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built outside ErrorOf, so an error from preparing the input cannot pass for the refusal
        // under test.
        CPropertyMapPtr input = c.input();
        auto e = ErrorOf([&] { ns_->CreateObject(c.type, *input); });
        EXPECT_EQ(e.code, c.code);
        if (c.description)
            EXPECT_EQ(e.description, c.description);
        // The two accounts are the built-in groups Administrators and Users. The count is taken
        // after every case, so a creation that failed halfway and left an account behind would
        // show at once.
        EXPECT_EQ(store_->ListAccounts().size(), 2u);
    }
}

TEST_P(LocalNamespace, ModifiesRenamesAndSetsPasswords)
{
    const auto alice = Text(CreateUser({{u"LoginName", u"alice"}, {u"DisplayName", u"Alice"}, {u"Password", u"pw1"}}), u"SID");
    const auto staff = Text(CreateGroup(u"Staff"), u"SID");
    const Sid aliceSid = Sid::Parse(Platform::Utf16ToUtf8(alice));

    // The steps run in order on the same two accounts, and each expects what the earlier ones
    // left. The password "pw2" set by the third step is the old password the fourth one needs, and
    // the name "alice2" from the second step holds for the rest.
    struct {
        const char* what;
        std::int32_t type;
        std::u16string sid;
        std::map<std::u16string, std::u16string> changes;
        const char* storedName;
        const char* storedFullName;  // null: a group
        // Also filled in for steps that do not touch the password, to show that a new full name or
        // login name leaves it valid.
        const char* validPassword;   // null: not checked
    } steps[] = {
        {"a user's display name is only the full name", kObjectTypeUser, alice, {{u"DisplayName", u"Alice E."}}, "alice",
         "Alice E.", "pw1"},
        {"a user's login name renames it", 0, alice, {{u"LoginName", u"alice2"}}, "alice2", "Alice E.", "pw1"},
        {"a password alone is set", kObjectTypeUser, alice, {{u"Password", u"pw2"}}, "alice2", "Alice E.", "pw2"},
        {"with the old one it is changed", kObjectTypeUser, alice, {{u"Password", u"pw3"}, {u"OldPassword", u"pw2"}},
         "alice2", "Alice E.", "pw3"},
        {"a group's display name renames it", kObjectTypeGroup, staff, {{u"DisplayName", u"Crew"}, {u"Description", u"d"}},
         "Crew", nullptr, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto record = Modify(s.type, s.sid, s.changes);
        // Looked up by SID, because the name may just have changed; the SID stays the same through
        // a rename.
        auto stored = store_->FindBySid(Sid::Parse(Platform::Utf16ToUtf8(s.sid)));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->name, s.storedName);
        // The account name shows up under different keys: as "LoginName" in a user's record, as
        // "DisplayName" in a group's, which has no separate full name.
        if (s.storedFullName) {
            EXPECT_EQ(stored->fullName, s.storedFullName);
            EXPECT_EQ(Text(record, u"LoginName"), U(s.storedName));
        } else {
            EXPECT_EQ(Text(record, u"DisplayName"), U(s.storedName));
        }
        if (s.validPassword)
            EXPECT_TRUE(store_->CheckPassword(stored->sid, s.validPassword));
    }

    EXPECT_EQ(ErrorOf([&] { Modify(kObjectTypeUser, alice, {{u"Password", u"x"}, {u"OldPassword", u"wrong"}}); }).code,
              kInvalidPasswordError);
    // The refused change must leave the password from the last successful step in force.
    EXPECT_TRUE(store_->CheckPassword(aliceSid, "pw3"));
    // The type asked for must be the object's.
    EXPECT_EQ(ErrorOf([&] { Modify(kObjectTypeGroup, alice, {{u"Description", u"x"}}); }).description,
              "Object not found: " + Platform::Utf16ToUtf8(alice));
    // The SID lies in the store's own domain but has a RID that was not handed out in this test.
    // It is therefore one the namespace would own, and the failure comes from the missing account,
    // not from a foreign domain.
    const std::u16string unknown = U(store_->DomainSid().ToString()) + u"-4242";
    EXPECT_EQ(ErrorOf([&] { Modify(0, unknown, {}); }).description, "Object not found: " + Platform::Utf16ToUtf8(unknown));
}

TEST_P(LocalNamespace, RemovesAndListsByType)
{
    const auto alice = Text(CreateUser({{u"LoginName", u"alice"}}), u"SID");
    CreateUser({{u"LoginName", u"bob"}});
    CreateGroup(u"Staff");

    // The expected order counts: the built-in groups come first, then the accounts in the order
    // they were created, users and groups mixed when the type is 0.
    struct {
        std::int32_t type;
        std::vector<std::u16string> names;
    } listings[] = {
        {0, {u"Administrators", u"Users", u"alice", u"bob", u"Staff"}},
        {kObjectTypeUser, {u"alice", u"bob"}},
        {kObjectTypeGroup, {u"Administrators", u"Users", u"Staff"}},
    };
    for (const auto& l : listings) {
        SCOPED_TRACE(l.type);
        EXPECT_EQ(Column(ns_->ListObjects(l.type), u"DisplayName"), l.names);
    }

    ns_->RemoveObject(kObjectTypeUser, alice);
    // A search for a removed account comes back empty, while RemoveObject on the same SID raises
    // an error.
    EXPECT_FALSE(ns_->FindObjectBySid(0, alice));
    EXPECT_EQ(Column(ns_->ListObjects(kObjectTypeUser), u"DisplayName"), (std::vector<std::u16string>{u"bob"}));
    EXPECT_EQ(ErrorOf([&] { ns_->RemoveObject(0, alice); }).description, "Object not found: " + Platform::Utf16ToUtf8(alice));
    // The built-in group is found, so the refusal is access denied and not "Object not found".
    EXPECT_EQ(ErrorOf([&] { ns_->RemoveObject(0, u"S-1-5-32-544"); }).code, Platform::E_ACCESSDENIED);
}

TEST_P(LocalNamespace, FindsBySidAndByPath)
{
    const auto alice = CreateUser({{u"LoginName", u"alice"}});
    const std::u16string sid = Text(alice, u"SID");

    struct {
        const char* what;
        std::function<CPropertyMapPtr()> find;
        // A search that matches nothing, asks for the wrong kind or gets a path of another scheme
        // yields a null record and raises nothing.
        const char16_t* displayName;  // null: none found
    } cases[] = {
        {"user by SID", [&] { return ns_->FindObjectBySid(0, sid); }, u"alice"},
        {"user by SID, asked as a group", [&] { return ns_->FindObjectBySid(kObjectTypeGroup, sid); }, nullptr},
        {"built-in group by SID", [&] { return ns_->FindObjectBySid(kObjectTypeGroup, u"S-1-5-32-544"); }, u"Administrators"},
        {"built-in group by SID, asked as a user", [&] { return ns_->FindObjectBySid(kObjectTypeUser, u"S-1-5-32-544"); },
         nullptr},
        {"Unix user by SID: not a computer account",
         [&] { return ns_->FindObjectBySid(0, U(Sid::UnixUser(getuid()).ToString())); }, nullptr},
        {"user by path", [&] { return ns_->FindObjectByPath(0, u"WinNT://HOST1/alice"); }, u"alice"},
        {"user by path with its class", [&] { return ns_->FindObjectByPath(0, u"WinNT://host1/ALICE,user"); }, u"alice"},
        {"user by path with another class", [&] { return ns_->FindObjectByPath(0, u"WinNT://HOST1/alice,group"); }, nullptr},
        {"unknown name", [&] { return ns_->FindObjectByPath(0, u"WinNT://HOST1/nobody"); }, nullptr},
        {"bad path", [&] { return ns_->FindObjectByPath(0, u"LDAP://cn=alice"); }, nullptr},
        {"built-in group by path", [&] { return ns_->FindObjectByPath(0, u"WinNT://BUILTIN/Users"); }, u"Users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPropertyMapPtr record = c.find();
        // The null check comes first and ends the case on a mismatch, so neither a null record nor
        // a null expected name is used below.
        ASSERT_EQ(bool(record), c.displayName != nullptr);
        if (record)
            EXPECT_EQ(Text(record, u"DisplayName"), c.displayName);
    }
    // Here the ID comes from the Identities settings written in SetUp and replaces the SID.
    EXPECT_EQ(Text(ns_->FindObjectBySid(0, u"S-1-5-32-544"), u"ID"), u"KelvoAdmins");
    // The path takes its middle part from the account's domain: the computer name for a created
    // account, BUILTIN for a built-in group.
    EXPECT_EQ(ns_->SidToPath(sid), u"WinNT://HOST1/alice");
    EXPECT_EQ(ns_->SidToPath(u"S-1-5-32-544"), u"WinNT://BUILTIN/Administrators");
    // The account of another domain has no name on this computer, so building its path already
    // fails at the step from SID to name.
    EXPECT_EQ(ErrorOf([&] { ns_->SidToPath(u"S-1-5-21-7-8-9-1105"); }).description,
              "Assertion failed - KELvo::Security::SidToName (spSid, &accountName, &accountDomain, NULL)");
    // GetObjectBySid raises an error where FindObjectBySid would return null, so callers of the
    // former need no null check.
    EXPECT_EQ(ErrorOf([&] { ns_->GetObjectBySid(0, u"S-1-5-21-7-8-9-1105"); }).description,
              "Object not found: S-1-5-21-7-8-9-1105");
}

TEST_P(LocalNamespace, MembershipThroughNestedGroupsAndOfUnixAccounts)
{
    const auto alice = Text(CreateUser({{u"LoginName", u"alice"}}), u"SID");
    const auto bob = Text(CreateUser({{u"LoginName", u"bob"}}), u"SID");
    const auto outer = Text(CreateGroup(u"Outer"), u"SID");
    const auto inner = Text(CreateGroup(u"Inner"), u"SID");
    const std::u16string unixUser = U(Sid::UnixUser(getuid()).ToString());

    // After these four calls Outer holds Inner and the Unix user, and Inner holds alice and Outer.
    // Each group is reachable from the other, so a membership walk that did not remember the
    // groups it had visited would never end.
    ns_->AddGroupMember(outer, inner);
    ns_->AddGroupMember(inner, alice);
    ns_->AddGroupMember(outer, unixUser);
    ns_->AddGroupMember(inner, outer);  // a cycle

    struct {
        const char* what;
        std::u16string group;
        std::u16string member;
        bool expected;
    } cases[] = {
        {"direct member", inner, alice, true},
        {"member of a nested group", outer, alice, true},
        {"Unix user", outer, unixUser, true},
        {"Unix user through the cycle", inner, unixUser, true},
        {"no member", outer, bob, false},
        {"built-in group without members", u"S-1-5-32-545", alice, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The Unix user counts as a member of Inner because Inner holds Outer and Outer holds the
        // user. Bob is in no group, so his case has to go round the whole cycle and still end with
        // false.
        EXPECT_EQ(ns_->IsGroupMember(c.group, c.member), c.expected);
    }

    // The list holds direct members only, in the order they were added: alice belongs to Outer
    // through Inner and so is not in it, although IsGroupMember says yes for her.
    EXPECT_EQ(Column(ns_->ListGroupMembers(outer, 0), u"SID"), (std::vector<std::u16string>{inner, unixUser}));
    // A Unix user passes the filter for users although FindObjectBySid does not find it as an
    // account of the computer.
    EXPECT_EQ(Column(ns_->ListGroupMembers(outer, kObjectTypeUser), u"SID"), (std::vector<std::u16string>{unixUser}));
    EXPECT_EQ(ErrorOf([&] { ns_->ListGroupMembers(alice, 0); }).description,
              "Group not found: " + Platform::Utf16ToUtf8(alice));

    ns_->DelGroupMember(outer, unixUser);
    EXPECT_FALSE(ns_->IsGroupMember(outer, unixUser));
    // Alice was in Outer only by way of Inner, so taking her out of Inner ends both memberships.
    ns_->DelGroupMember(inner, alice);
    EXPECT_FALSE(ns_->IsGroupMember(outer, alice));
}

// The system's own members of a Unix group, by its group file.
std::vector<std::u16string> UnixGroupMembers(gid_t gid)
{
    // Walks the null-terminated name list of the group entry. Users who have the group only as
    // their primary group are not in that list, names without a passwd entry are skipped, and an
    // unknown gid gives an empty result.
    std::vector<std::u16string> out;
    if (const ::group* g = ::getgrgid(gid))
        for (char** name = g->gr_mem; name && *name; ++name)
            if (const ::passwd* pw = ::getpwnam(*name))
                out.push_back(U(Sid::UnixUser(pw->pw_uid).ToString()));
    return out;
}

TEST_P(LocalNamespace, AUnixGroupAnIdentityNamesHoldsAddedStoreAccounts)
{
    // The group of the running process is used because it needs no set-up. Its members differ
    // between machines, so the expected lists below are built from the system's own data.
    const std::u16string server = U(Sid::UnixGroup(getgid()).ToString());
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("Identities"), key),
                  Reg::ERROR_SUCCESS);
        // The namespace already exists at this point, so the identity has to count for the calls
        // below without a new start.
        ASSERT_EQ(key.SetString("KelvoUsers", Platform::Utf16ToUtf8(server)), Reg::ERROR_SUCCESS);
    }
    const auto alice = Text(CreateUser({{u"LoginName", u"alice"}}), u"SID");
    const auto bob = Text(CreateUser({{u"LoginName", u"bob"}}), u"SID");
    const auto staff = Text(CreateGroup(u"Staff"), u"SID");
    const std::u16string unixUser = U(Sid::UnixUser(getuid()).ToString());

    ns_->AddGroupMember(server, alice);
    ns_->AddGroupMember(server, alice);  // once only
    // Staff joins the Unix group and bob joins Staff, which gives bob an indirect membership that
    // crosses from the system's group into the store.
    ns_->AddGroupMember(server, staff);
    ns_->AddGroupMember(staff, bob);

    // The expected order is the system's members first, then the added store accounts in the order
    // they were added. Alice appears once although she was added twice.
    std::vector<std::u16string> users = UnixGroupMembers(getgid());
    users.push_back(alice);
    std::vector<std::u16string> all = users;
    // Staff is a group, so it belongs only in the list without a type filter.
    all.push_back(staff);
    EXPECT_EQ(Column(ns_->ListGroupMembers(server, kObjectTypeUser), u"SID"), users);
    EXPECT_EQ(Column(ns_->ListGroupMembers(server, 0), u"SID"), all);
    EXPECT_TRUE(ns_->IsGroupMember(server, alice));
    EXPECT_TRUE(ns_->IsGroupMember(server, bob));  // through the store's group
    // Access checks see the membership too.
    const auto groups = store_->GroupsOf(Sid::Parse(Platform::Utf16ToUtf8(alice)));
    // GroupsOf must report the Unix group by its SID, even though that group is not an account of
    // the store.
    EXPECT_NE(std::find(groups.begin(), groups.end(), Sid::UnixGroup(getgid())), groups.end());

    // The system keeps its own accounts' memberships.
    EXPECT_EQ(ErrorOf([&] { ns_->AddGroupMember(server, unixUser); }).code, Platform::E_ACCESSDENIED);

    ns_->DelGroupMember(server, alice);
    ns_->DelGroupMember(server, alice);  // not a member: nothing changes
    EXPECT_FALSE(ns_->IsGroupMember(server, alice));
    // Added again so that removing the account, and not DelGroupMember, is what has to clear the
    // membership. Only Staff may remain, or the list would keep the SID of an account that no
    // longer exists.
    ns_->AddGroupMember(server, alice);
    ns_->RemoveObject(kObjectTypeUser, alice);
    EXPECT_EQ(store_->AddedMembers(Sid::UnixGroup(getgid())), (std::vector<Sid>{Sid::Parse(Platform::Utf16ToUtf8(staff))}));

    // A Unix group no identity names stays the system's alone.
    Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
        .DeleteTree(KELvo::SuiteKeyPath("Identities"));
    WriteIdentities();
    // The same SID that took members above is now refused as an unknown group, since "KelvoUsers"
    // is gone and the settings hold only "KelvoAdmins".
    EXPECT_EQ(ErrorOf([&] { ns_->AddGroupMember(server, bob); }).description,
              "Group not found: " + Platform::Utf16ToUtf8(server));
}

TEST_P(LocalNamespace, OwnsTheComputersSidsAndWinNTPaths)
{
    // A Unix user's SID such as S-1-22-1-0 is owned as well: ownership asks for the class of the
    // SID, not for an account in the store.
    struct {
        const char16_t* sid;
        bool owned;
    } sids[] = {{u"S-1-5-32-544", true}, {u"S-1-22-1-0", true}, {u"S-1-5-21-7-8-9-1105", false}};
    for (const auto& s : sids) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(s.sid));
        EXPECT_EQ(ns_->OwnsSid(s.sid), s.owned);
    }
    // Text that is no SID raises an error; it is not answered with "not owned".
    EXPECT_EQ(ErrorOf([&] { ns_->OwnsSid(u"not a sid"); }).description,
              "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)");

    struct {
        const char16_t* path;
        bool owned;
    } paths[] = {{u"WinNT://HOST1/alice", true}, {u"winnt://HOST1/alice", false}, {u"LDAP://dc=corp", false}, {u"", false}};
    for (const auto& p : paths) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(p.path));
        EXPECT_EQ(ns_->OwnsPath(p.path), p.owned);
    }
}

// The TEST_P bodies above run only through this instantiation, once for each backend.
KELVO_ON_BOTH_BACKENDS(LocalNamespace);

// A store whose root container cannot be bound until it is told to.
class SwitchableBinder : public IDirectoryBinder {
public:
    // Win32 error 53 is 0x35 in hex, so the raised code is 0x80070035. It appears as the text
    // "80070035" in the event the namespace reports.
    DirectoryEntryPtr Bind(std::u16string_view path) override
    {
        if (!inner)
            throw Platform::ComError(Platform::HRESULT_FROM_WIN32(53), std::string_view("The network path was not found"));
        return inner->Bind(path);
    }
    // Tests set and clear this between calls. The binder object is shared, so every namespace
    // built on it switches over at the same moment.
    std::shared_ptr<IDirectoryBinder> inner;
};

// Creates no namespace in SetUp, because the moment at which one starts, and whether that start
// succeeds, is what the test controls.
class LocalNamespaceStart : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        WriteIdentities();
    }
};

TEST_P(LocalNamespaceStart, AFailedStartIsReportedOnceUntilAStartSucceeds)
{
    auto binder = std::make_shared<SwitchableBinder>();
    auto working = std::make_shared<CStoreDirectory>(store_);
    // A start that works first, so the process-wide flag is clear whatever ran before.
    FakeOwner none;
    // The constructor performs the start, so creating the object is enough to clear the flag. It
    // reports to an owner of its own, which keeps the event count below free of it.
    Ptr<CLocalComputerNamespace> ok(new CLocalComputerNamespace(&none, working, U(kComputer)));
    EXPECT_FALSE(CAdsNamespace::FailureLogged(NamespaceKind::LocalComputer));

    FakeOwner owner;
    // The constructor does not throw when the root container cannot be bound. It reports the
    // failure to the owner and leaves an object that can be started later.
    Ptr<CLocalComputerNamespace> first(new CLocalComputerNamespace(&owner, binder, U(kComputer)));
    // An assertion, because the lines below index the first event.
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].first, kMsgLocalNamespaceInitFailed);
    EXPECT_EQ(owner.events[0].second, (std::vector<std::u16string>{u"80070035", u"The network path was not found"}));

    // Unbound: creating and binding by SID fail, the start is tried again without a second event.
    CPropertyMapPtr input = Input({{u"LoginName", u"alice"}});
    EXPECT_EQ(ErrorOf([&] { first->CreateObject(kObjectTypeUser, *input); }).code, Platform::E_FAIL);
    EXPECT_EQ(ErrorOf([&] { first->FindObjectBySid(0, u"S-1-5-32-544"); }).code, Platform::E_FAIL);
    // Listing passes on the code of the failed bind, while creating and finding by SID answer with
    // the general E_FAIL.
    EXPECT_EQ(ErrorOf([&] { first->ListObjects(0); }).code, Platform::HRESULT_FROM_WIN32(53));
    // A different object of the same kind fails here as well, but the flag belongs to the process
    // and not to the object, so the count stays at one.
    Ptr<CLocalComputerNamespace> second(new CLocalComputerNamespace(&owner, binder, U(kComputer)));
    first->EnsureInitialized();
    EXPECT_EQ(owner.events.size(), 1u);

    // Once a start succeeds, the namespace works and the next failure is reported again.
    binder->inner = working;
    // The same object recovers on its next EnsureInitialized and need not be replaced.
    first->EnsureInitialized();
    EXPECT_FALSE(CAdsNamespace::FailureLogged(NamespaceKind::LocalComputer));
    // These are the two built-in groups, proof that calls now reach the store.
    EXPECT_EQ(first->ListObjects(kObjectTypeGroup)->GetCount(), 2u);
    binder->inner = nullptr;
    // The second namespace has never started successfully, so it really binds again here and
    // fails. The success of the first one cleared the flag in between, which is why this failure
    // produces the second event.
    second->EnsureInitialized();
    EXPECT_EQ(owner.events.size(), 2u);
}

// Runs the start test on each backend, like the instantiation for LocalNamespace above.
KELVO_ON_BOTH_BACKENDS(LocalNamespaceStart);

} // namespace
} // namespace LocalStoreTests
