// The local account store on both backends: its domain, accounts, names, RIDs, passwords,
// members, and its accounts as the account lookups see them.
#include "LocalStoreTestSupport.h"

#include "Platform/Db/Db.h"
#include "Platform/Security/Account.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>
#include <unistd.h>

namespace LocalStoreTests {
namespace {

using Platform::Security::LookupAccountName;
using Platform::Security::TryLookupAccountName;
using Platform::Security::TryLookupAccountSid;

std::uint32_t RidOf(const Sid& sid)
{
    // The RID is the last part of an account's SID. The SID must have at least one sub-authority,
    // which holds for every account the store makes.
    return sid.SubAuthorities().back();
}

TEST(LocalStoreComputer, NameIsTheShortHostNameInUpperCase)
{
    // Zero-filled and passed with one byte less than its size, so the name stays terminated even
    // if it is cut off.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string_view full(host);
    // Without a dot find returns npos, and the minimum then takes 15. A host named
    // "build-machine-number.example" gives "build-machine-n", which the loop turns into upper
    // case.
    std::string expected(full.substr(0, std::min<std::size_t>(full.find('.'), 15)));
    for (char& c : expected)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(CAccountStore::HostComputerName(), expected);
}

class LocalStore : public StoreTest {};

TEST_P(LocalStore, DomainIsMadeOnceAndKeptWithTheBuiltInGroups)
{
    const Sid domain = store_->DomainSid();
    ASSERT_EQ(domain.Authority(), 5u);
    // The domain SID has the form S-1-5-21-x-y-z, that is four sub-authorities; an account's SID
    // adds its RID as the fifth.
    ASSERT_EQ(domain.SubAuthorities().size(), 4u);
    EXPECT_EQ(domain.SubAuthorities()[0], 21u);

    // A second store object over the same database has to read the domain SID the first one saved.
    // If it made a new one, the SIDs already handed out would no longer belong to the store's
    // domain.
    CAccountStore again(connectionString_, kComputer);
    EXPECT_EQ(again.DomainSid(), domain);

    struct {
        const char* name;
        const char* sid;
    } builtins[] = {{"Administrators", "S-1-5-32-544"}, {"users", "S-1-5-32-545"}, {"BUILTIN\\USERS", "S-1-5-32-545"}};
    for (const auto& b : builtins) {
        SCOPED_TRACE(b.name);
        auto a = store_->FindByName(b.name);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->sid.ToString(), b.sid);
        // The built-in groups are of type Alias, whereas groups made through Create are of type
        // Group.
        EXPECT_EQ(a->type, SidType::Alias);
        EXPECT_EQ(a->domain, "BUILTIN");
    }
    // Checked after the second store object was opened: opening a store again must not add the
    // built-in groups once more.
    EXPECT_EQ(store_->ListAccounts().size(), 2u);
}

TEST_P(LocalStore, NamesCompareWithoutCaseAndAreUniqueAcrossUsersAndGroups)
{
    const StoredAccount alice = MakeUser("Alice");
    EXPECT_EQ(alice.domain, kComputer);
    EXPECT_EQ(alice.flags, kNormalAccountFlags);

    // A name with a domain in front matches only if that domain is the account's own, so the right
    // name behind "OTHER" or "BUILTIN" finds nothing. The part of a name, "alic", does not match
    // either.
    struct {
        const char* name;
        bool found;
    } lookups[] = {{"alice", true}, {"ALICE", true}, {"host1\\aLiCe", true}, {"OTHER\\alice", false}, {"BUILTIN\\alice", false},
                   {"alic", false}};
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.name);
        auto a = store_->FindByName(l.name);
        ASSERT_EQ(a.has_value(), l.found);
        if (a) {
            EXPECT_EQ(a->sid, alice.sid);
            // The lookup ignores letter case but returns the name as it was created.
            EXPECT_EQ(a->name, "Alice");
        }
    }

    // The error code follows the kind of account being made, not the one that holds the name: a
    // group called "alice" fails with the group error although a user has the name.
    EXPECT_EQ(ErrorOf([&] { MakeUser("ALICE"); }).code, kUserExistsError);
    EXPECT_EQ(ErrorOf([&] { MakeGroup("alice"); }).code, kGroupExistsError);
    EXPECT_EQ(ErrorOf([&] { MakeGroup("administrators"); }).code, kGroupExistsError);
    const StoredAccount bob = MakeUser("bob");
    EXPECT_EQ(ErrorOf([&] { store_->Rename(bob.sid, "alice"); }).code, kUserExistsError);
    // A rename that only changes the letter case is the same account.
    store_->Rename(alice.sid, "ALICE");
    EXPECT_EQ(store_->FindBySid(alice.sid)->name, "ALICE");
}

TEST_P(LocalStore, RefusesNamesThatPathsAndListsCannotCarry)
{
    // Separators of paths and lists are refused, and so are empty names, control characters,
    // invalid UTF-8 and names made only of dots and spaces.
    const char* bad[] = {"", "a/b", "a\\b", "a,b", "a@b", "a:b", "...", " . ", "tab\there",
                         "\xff\xfe"};  // not UTF-8
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorOf([&] { MakeUser(name); }).code, kInvalidAccountNameError);
    }
    // The limit is inclusive: 256 characters are accepted on the next line, 257 are not.
    EXPECT_EQ(ErrorOf([&] { MakeUser(std::string(257, 'x')); }).code, kInvalidAccountNameError);
    MakeUser(std::string(256, 'x'));
    MakeUser("Ivan Petrov-\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd");
    EXPECT_TRUE(store_->FindByName("ivan petrov-\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd"));  // Cyrillic folds too
}

TEST_P(LocalStore, RidsStartAtOneThousandAndAreNeverHandedOutTwice)
{
    const StoredAccount a = MakeUser("a");
    const StoredAccount b = MakeGroup("b");
    EXPECT_EQ(RidOf(a.sid), 1000u);
    EXPECT_EQ(RidOf(b.sid), 1001u);
    // b holds the highest RID so far, 1001. A store that took the largest remaining RID plus one
    // would now give 1001 out again; the new user must get 1002.
    store_->Remove(b.sid);
    EXPECT_EQ(RidOf(MakeUser("c").sid), 1002u);
    store_->Remove(a.sid);
    // A new store object over the same database goes on where the last one stopped.
    CAccountStore again(connectionString_, kComputer);
    // The name "a" is free again and may be reused, but the new account gets 1003 and not the old
    // 1000, so anything still granted to the old SID does not pass to it.
    EXPECT_EQ(RidOf(again.Create(SidType::User, "a", {}).sid), 1003u);
    EXPECT_FALSE(store_->FindBySid(b.sid));
}

TEST_P(LocalStore, CreatorsInParallelDrawDistinctRids)
{
    constexpr int kPerWriter = 8;
    // Sized before the threads start, with one list per writer, so each thread appends to its own
    // list and no lock is needed.
    std::vector<std::vector<Sid>> made(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            // A store object of its own, as in another process.
            CAccountStore own(connectionString_, kComputer);
            for (int i = 0; i < kPerWriter; ++i)
                made[w].push_back(own.Create(SidType::User, "w" + std::to_string(w) + "u" + std::to_string(i), {}).sid);
        });
    // Both writers must have finished before their lists are read below.
    for (auto& t : writers)
        t.join();
    std::set<std::uint32_t> rids;
    for (const auto& sids : made)
        for (const auto& sid : sids)
            rids.insert(RidOf(sid));
    // The set drops duplicates, so 16 entries mean that no RID was drawn twice.
    EXPECT_EQ(rids.size(), 2u * kPerWriter);
    EXPECT_EQ(*rids.begin(), 1000u);
    // With 16 distinct values between 1000 and 1015 there is no gap either: two competing writers
    // cost no RID.
    EXPECT_EQ(*rids.rbegin(), 1000u + 2 * kPerWriter - 1);
}

TEST_P(LocalStore, KeepsOnlyYescryptHashesAndChecksTheOldPassword)
{
    const StoredAccount alice = MakeUser("alice", "first secret");
    // Reads the hash column straight from the database at every call, so it shows the current
    // state and not what the store object may remember.
    auto storedHash = [&] {
        auto db = Open();
        return db.Query("SELECT PasswordHash FROM ABK_Accounts WHERE Sid = ?", {alice.sid.ToString()})[0]["PasswordHash"]
            .AsText();
    };
    const std::string firstHash = storedHash();
    // Searching backwards from position 0 can only match at the very start, so this tests for the
    // prefix "$y$", which marks yescrypt hashes.
    EXPECT_EQ(firstHash.rfind("$y$", 0), 0u) << firstHash;
    EXPECT_EQ(firstHash.find("first secret"), std::string::npos);

    // Each step starts from the password the one before it left: "second" is valid after the right
    // old password was given, then "third" replaces it without one.
    struct {
        const char* step;
        std::function<void()> change;
        HRESULT code;  // S_OK: succeeds
        const char* validAfter;
        // For the password with a NUL this is "a", the part before the NUL. It must not be
        // accepted, which would show that the text had been cut there and stored.
        const char* invalidAfter;
    } steps[] = {
        {"wrong old password", [&] { store_->ChangePassword(alice.sid, "guess", "hijacked"); }, kInvalidPasswordError,
         "first secret", "hijacked"},
        {"right old password", [&] { store_->ChangePassword(alice.sid, "first secret", "second"); }, Platform::S_OK, "second",
         "first secret"},
        {"set without the old one", [&] { store_->SetPassword(alice.sid, "third"); }, Platform::S_OK, "third", "second"},
        {"NUL inside", [&] { store_->SetPassword(alice.sid, std::string("a\0b", 3)); }, Platform::E_INVALIDARG, "third", "a"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.code == Platform::S_OK)
            s.change();
        else
            EXPECT_EQ(ErrorOf(s.change).code, s.code);
        // Checked after failed steps as well: a refused change must leave the earlier password
        // valid and the new one unusable.
        EXPECT_TRUE(store_->CheckPassword(alice.sid, s.validAfter));
        EXPECT_FALSE(store_->CheckPassword(alice.sid, s.invalidAfter));
    }
    // Every hash has its own salt.
    EXPECT_NE(storedHash(), firstHash);
    // Bob gets the password alice has now, "third". The two distinct hashes counted below
    // therefore come from the salt and not from different passwords.
    EXPECT_NE(MakeUser("bob", "third").sid, alice.sid);
    auto db = Open();
    EXPECT_EQ(db.Query("SELECT COUNT(DISTINCT PasswordHash) AS N FROM ABK_Accounts WHERE PasswordHash IS NOT NULL")[0]["N"]
                  .AsInt64(),
              2);
}

TEST_P(LocalStore, MembershipFollowsNestedGroupsAndHoldsAccountsOfAnyKind)
{
    const StoredAccount alice = MakeUser("alice");
    const StoredAccount bob = MakeUser("bob");
    const StoredAccount outer = MakeGroup("outer");
    const StoredAccount inner = MakeGroup("inner");
    // Neither this SID nor the next belongs to the store's domain. Both may become members
    // although the store has no account for them.
    const Sid unixUser = Sid::UnixUser(getuid());
    const Sid directoryUser = Sid::Parse("S-1-5-21-7-8-9-1105");

    store_->AddMember(outer.sid, inner.sid);
    store_->AddMember(outer.sid, unixUser);
    store_->AddMember(inner.sid, alice.sid);
    store_->AddMember(inner.sid, directoryUser);
    store_->AddMember(inner.sid, outer.sid);  // a cycle the walks must survive
    store_->AddMember(inner.sid, alice.sid);  // twice is once

    // Only direct members are listed, in the order they were added. Alice appears once, and the
    // users of outer do not appear, since only outer itself is a member.
    EXPECT_EQ(store_->Members(inner.sid), (std::vector<Sid>{alice.sid, directoryUser, outer.sid}));

    struct {
        const char* what;
        Sid group;
        Sid member;
        bool expected;
    } cases[] = {
        {"direct store user", inner.sid, alice.sid, true},
        {"user through a nested group", outer.sid, alice.sid, true},
        {"Unix user", outer.sid, unixUser, true},
        {"Unix user through the cycle", inner.sid, unixUser, true},
        {"directory user through a nested group", outer.sid, directoryUser, true},
        {"not a member anywhere", outer.sid, bob.sid, false},
        {"a group holding itself through the cycle", outer.sid, outer.sid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk from outer goes to inner and from there back to outer, so outer is a member of
        // itself, while bob, who is in no group, gets false without an endless loop.
        EXPECT_EQ(store_->IsMember(c.group, c.member), c.expected);
    }
    auto groups = store_->GroupsOf(alice.sid);
    // The two are inner, which holds alice directly, and outer, which holds inner. The cycle leads
    // back to inner but must not add it twice.
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(store_->GroupsOf(bob.sid).size(), 0u);

    // A SID of the store must name an account; a store user is no group.
    store_->AddMember(outer.sid, Sid(5, {21, 1, 2, 3, 4}));
    // Takes the four parts of the store's own domain and adds a RID that was not handed out here.
    // A SID of a foreign domain is accepted unchecked, but this one could only be an account of
    // the store, and none exists.
    auto d = store_->DomainSid().SubAuthorities();
    const Sid missing(5, {d[0], d[1], d[2], d[3], 4242});
    EXPECT_EQ(ErrorOf([&] { store_->AddMember(outer.sid, missing); }).code, E_ADS_UNKNOWN_OBJECT);
    EXPECT_EQ(ErrorOf([&] { store_->AddMember(alice.sid, bob.sid); }).code, E_ADS_UNKNOWN_OBJECT);

    // Removing an account takes its memberships with it.
    store_->Remove(alice.sid);
    EXPECT_FALSE(store_->IsMember(outer.sid, alice.sid));
    store_->RemoveMember(outer.sid, unixUser);
    // Removing a member that is no longer there changes nothing and raises no error.
    store_->RemoveMember(outer.sid, unixUser);
    EXPECT_FALSE(store_->IsMember(outer.sid, unixUser));
}

TEST_P(LocalStore, BuiltInGroupsStayButTakeMembers)
{
    const Sid admins = Sid::Parse("S-1-5-32-544");
    const StoredAccount alice = MakeUser("alice");
    store_->AddMember(admins, alice.sid);
    EXPECT_TRUE(store_->IsMember(admins, alice.sid));
    EXPECT_EQ(ErrorOf([&] { store_->Remove(admins); }).code, Platform::E_ACCESSDENIED);
    EXPECT_EQ(ErrorOf([&] { store_->Rename(admins, "Admins"); }).code, Platform::E_ACCESSDENIED);
    // The refused removal and the refused rename must both leave the group under its old name.
    EXPECT_TRUE(store_->FindByName("Administrators"));
}

TEST_P(LocalStore, AccountLookupsFindTheStoresAccounts)
{
    const StoredAccount alice = MakeUser("alice");
    const StoredAccount staff = MakeGroup("Staff");

    struct {
        const char* name;
        // Points into alice and staff above, which live to the end of the test.
        const Sid* sid;
        SidType type;
    } cases[] = {
        {"alice", &alice.sid, SidType::User},
        {"HOST1\\ALICE", &alice.sid, SidType::User},
        {"staff", &staff.sid, SidType::Group},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These are the general lookup functions, not methods of the store. They find its accounts
        // through the registration the base fixture holds in source_.
        auto a = TryLookupAccountName(c.name);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->sid, *c.sid);
        EXPECT_EQ(a->type, c.type);
        EXPECT_EQ(a->domain, kComputer);
    }
    // The way back, from SID to name, returns the plain name and the computer name as the domain.
    auto back = TryLookupAccountSid(alice.sid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "alice");
    EXPECT_EQ(back->domain, kComputer);
    // The well-known names and the system's users are still found as before.
    EXPECT_EQ(LookupAccountName("BUILTIN\\Administrators").sid.ToString(), "S-1-5-32-544");
    EXPECT_EQ(LookupAccountName("Unix User\\root").sid, Sid::UnixUser(0));

    // Without the registration the lookups know nothing of the store.
    source_.reset();
    // The account itself is still in the store; only the way from the lookups to it is gone.
    EXPECT_FALSE(TryLookupAccountName("HOST1\\alice"));
    EXPECT_FALSE(TryLookupAccountSid(alice.sid));
}

// Every LocalStore test runs once per backend, so both must give the same RIDs, error codes and
// member order.
KELVO_ON_BOTH_BACKENDS(LocalStore);

} // namespace
} // namespace LocalStoreTests
