// The access checker and the security manager: the rights table (deny over allow,
// Everyone, local groups and their nesting, the errors), a checker that could not start,
// "DisableAccessChecks" with its warning, the shared instance, and the cache rules on the
// virtual clock (time-out clamping, "LocalCacheTimeout" 0, a controller listing its local
// groups once, Stop waiting for the refresh thread). Against the test run's directory
// domain: membership through a domain group nested in a local group, SID history and the
// domain users group.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/AccessChecker.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/SecurityManager.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Security/AccountSource.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <thread>

namespace ProviderTests {
namespace {

using Platform::Security::Sid;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// Narrows the UTF-16 account text of the tests to the UTF-8 that Sid::Parse reads.
Sid S(const std::u16string& text) { return Sid::Parse(Utf16ToUtf8(text)); }

// Local groups in memory, known to the account lookups as groups of the computer; every
// call is counted, and reading members can be held at a gate.
class FakeLocalGroups : public ILocalGroups, public Platform::Security::IAccountSource {
public:
    // The hold flag is read before m_lock is taken, so a listing parked at the gate does not block
    // Set, Members or FindSid on another thread. The call is counted after the gate, so a held
    // listing shows up in enumerations once it has been released.
    std::vector<Sid> EnumerateGroups() override
    {
        if (hold) {
            inCall.Open();
            release.Wait();
            // Written by the thread that makes the listing, after its release and before the call
            // returns. An entry that the test adds after that thread has ended therefore comes
            // second.
            log.push_back("groups listed");
        }
        std::lock_guard lock(m_lock);
        enumerations.Add();
        std::vector<Sid> out;
        for (const auto& [group, members] : m_groups)
            out.push_back(Sid::Parse(group));
        return out;
    }
    std::vector<Sid> Members(const Sid& group) override
    {
        std::lock_guard lock(m_lock);
        memberReads.Add();
        auto it = m_groups.find(group.ToString());
        // An unknown group is an error, while a known group without members gives an empty list. A
        // caller that asks for a group it was never told about gets E_FAIL.
        if (it == m_groups.end())
            ThrowComError(Platform::E_FAIL);
        std::vector<Sid> out;
        for (const auto& m : it->second)
            out.push_back(Sid::Parse(m));
        return out;
    }
    std::optional<Platform::Security::Account> FindName(std::string_view, std::string_view) override { return std::nullopt; }
    // Answers for the keys of m_groups alone and reports them as Alias, the SID type of a local
    // group. A plain account such as kUser is a member of a list but no key, so it is not found
    // here.
    std::optional<Platform::Security::Account> FindSid(const Sid& sid) override
    {
        std::lock_guard lock(m_lock);
        if (!m_groups.count(sid.ToString()))
            return std::nullopt;
        return Platform::Security::Account{"group-" + sid.ToString(), "HOST", Platform::Security::SidType::Alias, sid};
    }

    // Replaces the whole member list and creates the group if it is new. Without the clear, a
    // second Set would add to the old members, and a test could not describe the new state by its
    // complete list.
    void Set(const std::u16string& group, std::vector<std::u16string> members)
    {
        std::lock_guard lock(m_lock);
        auto& list = m_groups[Utf16ToUtf8(group)];
        list.clear();
        for (const auto& m : members)
            list.push_back(Utf16ToUtf8(m));
    }

    Testing::Counter enumerations;
    Testing::Counter memberReads;
    // Holds the next listing of the groups at the gate.
    std::atomic<bool> hold{false};
    Testing::Gate inCall;
    Testing::Gate release;
    std::vector<std::string> log;

private:
    // Guards m_groups, which the test thread changes through Set while the checker's refresh
    // thread may be reading it. The log is not covered; its test relies on the gates and the joins
    // for the order of the writes.
    std::mutex m_lock;
    std::map<std::string, std::vector<std::string>> m_groups;
};

// The groups form a chain: kUser is in kOperators, kOperators in kStaff, and kStaff in kLoop. A
// right given to kLoop thus reaches kUser over three levels.
const std::u16string kUser = DomainAccount(1005);
const std::u16string kOtherUser = DomainAccount(1006);
const std::u16string kOperators = DomainAccount(1001); // holds kUser
const std::u16string kStaff = DomainAccount(1002);     // holds kOperators
const std::u16string kLoop = DomainAccount(1003);      // holds kStaff and itself through kStaff's parent

class AccessCheckerTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        m_groups = std::make_shared<FakeLocalGroups>();
        m_groups->Set(kOperators, {kUser});
        m_groups->Set(kStaff, {kOperators});
        m_groups->Set(kLoop, {kStaff, kLoop});
        // Makes the same fake answer the account lookups while m_source lives. It is declared
        // after m_groups and so is destroyed before it.
        m_source.emplace(m_groups);
    }

    // The default argument is evaluated on each call, so two calls without an argument do not
    // share an environment. A test that changes the facts passes its own pointer and keeps it.
    AccessCheckerOptions Options(std::shared_ptr<CFakeEnvironment> environment = std::make_shared<CFakeEnvironment>())
    {
        AccessCheckerOptions options;
        // A plain pointer into the fixture. A checker made from these options must be gone before
        // the fixture is; the tests keep theirs as locals of the test body.
        options.clock = &m_clock;
        options.localGroups = m_groups;
        // A constant 0 keeps chance out of the timing, so the number of virtual milliseconds a
        // test steps through has the same effect in each run.
        options.spread = [] { return 0u; };
        // The environment is captured by value, which keeps it alive until the checker calls the
        // function, after Options has returned.
        options.makeDirectory = [environment] { return CDirectoryInfoPtr(new CDirectoryInfo(environment)); };
        return options;
    }

    // Lets the refresh thread run one wait further, and waits until it sleeps again.
    void Step(std::chrono::milliseconds by)
    {
        // The count has to be read before the clock moves. The refresh thread may wake, finish its
        // cycle and sleep again right after advance, and a count read later would include that
        // sleep and wait for one more.
        const auto begun = m_clock.sleepsBegun();
        m_clock.advance(by);
        ASSERT_TRUE(m_clock.waitForSleepsBegun(begun + 1));
    }
    // Steps until the condition holds (bounded).
    bool StepUntil(const std::function<bool()>& condition, std::chrono::milliseconds by = std::chrono::milliseconds(3000))
    {
        // At most 200 steps, which at the default 3000 ms make 600000 ms of virtual time. The
        // condition is tested before each step and once more for the result, so it must be
        // harmless to evaluate repeatedly.
        for (int i = 0; i < 200 && !condition(); ++i)
            Step(by);
        return condition();
    }

    Testing::VirtualClock m_clock;
    std::shared_ptr<FakeLocalGroups> m_groups;
    std::optional<Platform::Security::ScopedAccountSource> m_source;
};

TEST_F(AccessCheckerTest, RightsFollowTheTableWithDenyOverAllowEveryoneAndNestedLocalGroups)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    CAccessChecker checker(Options());
    checker.Start();
    ASSERT_TRUE(checker.Started());
    const std::u16string user = kUser, ops = kOperators, staff = kStaff, loop = kLoop;
    struct Case {
        const char* name;
        std::u16string account;
        std::u16string acl;
        std::uint32_t rights;
    };
    // The letters map to bits: R 0x01, W 0x02, X 0x04, C 0x08, D 0x10, and an entry without
    // parentheses stands for all of them, 0x1F. Denied bits are taken out of the allowed ones at
    // the end: the account's own entry gives 0x1F, the denied W of its group removes 0x02, and
    // 0x1D remains whichever entry comes first. The self-nesting row also checks that the walk
    // over the groups terminates.
    const Case cases[] = {
        {"an empty list grants all", user, u"", 0x1F},
        {"no entry applies", user, kOtherUser + u"(R)", 0},
        {"Everyone", user, u"S-1-1-0(R)", 0x01},
        {"the account itself", user, user + u"(RW)", 0x03},
        {"a local group it is in", user, ops + u"(RX)", 0x05},
        {"a group holding its group", user, staff + u"(C)", 0x08},
        {"a group nesting itself ends", user, loop + u"(D)", 0x10},
        {"a group it is not in", kOtherUser, ops + u"(R)", 0},
        {"deny of its group wins over its own allow", user, user + u", !" + ops + u"(W)", 0x1D},
        {"the order does not matter", user, u"!" + staff + u"(W), " + user, 0x1D},
        {"deny of Everyone", user, u"S-1-1-0, !S-1-1-0(D)", 0x0F},
        {"an identity name in the list", u"S-1-22-2-5002", u"KelvoAdmins(R)", 0x01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker.GetEffectiveRights(c.account, c.acl), c.rights) << c.name;

    struct ErrorCase {
        std::u16string account;
        std::u16string acl;
        const char* text;
    };
    // The bad account comes with an empty list, which would grant everything to a valid one, so
    // this row shows that the account is parsed even when there are no entries to match. The other
    // two rows use a valid account and fail in the list: a missing closing parenthesis, and a name
    // that is neither a SID nor a known identity.
    const ErrorCase errors[] = {
        {u"not-a-sid", u"", "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)"},
        {user, u"S-1-1-0(R", "Invalid string ACL format"},
        {user, u"nobody-here(R)", "Invalid object ID: nobody-here"},
    };
    for (const ErrorCase& c : errors) {
        auto failure = Catch([&] { checker.GetEffectiveRights(c.account, c.acl); });
        // A fatal check, because the two lines below dereference the result.
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->hr, Platform::E_FAIL);
        EXPECT_EQ(failure->text, c.text);
    }
    checker.Stop();
}

TEST_F(AccessCheckerTest, ACheckerThatCouldNotStartReportsItAndAppliesOnlyTheAccountsOwnEntries)
{
    // The capture has to exist before Start, which is where the event is logged.
    EventCapture events;
    AccessCheckerOptions options = Options();
    // Stands in for a directory that cannot be opened. Start does not pass the exception on: it
    // returns normally, leaves Started false and turns the error into one event.
    options.makeDirectory = []() -> CDirectoryInfoPtr {
        KELvo::ThrowComErrorDescription(Platform::E_FAIL, std::string_view("no directory here"));
    };
    CAccessChecker checker(options);
    checker.Start();
    EXPECT_FALSE(checker.Started());
    const auto logged = events.WithId(0xC004050B);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, kCategoryStartup);
    // The inserts are the HRESULT as eight hex digits without a prefix, E_FAIL being 80004005,
    // followed by the description carried by the exception.
    EXPECT_EQ(logged[0].inserts, (std::vector<std::string>{"80004005", "no directory here"}));

    // Without a directory an empty list still grants everything and an entry naming the account
    // itself still counts. Group entries match nothing, so a list that relies on them gives 0
    // instead of an error.
    EXPECT_EQ(checker.GetEffectiveRights(kUser, u""), 0x1Fu);
    EXPECT_EQ(checker.GetEffectiveRights(kUser, kUser + u"(R)"), 0x01u);
    EXPECT_EQ(checker.GetEffectiveRights(kUser, kOperators + u"(R)"), 0u);
    EXPECT_EQ(checker.GetEffectiveRights(kUser, u"S-1-1-0(R)"), 0u); // every class is 0
}

TEST_F(AccessCheckerTest, TimeOutsAreClampedAndEntriesRefreshOnlyWhenExpired)
{
    // 1 ms counts as 30000 ms.
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    AccountBookKey().SetDword("LocalCacheTimeout", 1);
    CAccessChecker checker(Options());
    checker.Start();
    // Changed after Start, when the checker already knows the old members. The query below must
    // still give 0 from what was cached.
    m_groups->Set(kOperators, {kUser, kOtherUser});
    EXPECT_EQ(checker.GetEffectiveRights(kOtherUser, kOperators + u"(R)"), 0u);
    // Taken after the first query, so that reads caused by that query are not mistaken for a
    // refresh.
    const int reads = m_groups->memberReads.Value();
    // Nine steps of 3000 ms make 27000 ms, which stays below the clamped 30000 ms. Had the
    // configured 1 ms been used as it is, the entries would have expired on the first step and
    // memberReads would have grown.
    for (int elapsed = 0; elapsed < 27000; elapsed += 3000)
        Step(std::chrono::milliseconds(3000));
    EXPECT_EQ(m_groups->memberReads.Value(), reads);
    EXPECT_EQ(checker.GetEffectiveRights(kOtherUser, kOperators + u"(R)"), 0u);
    // Going on past the limit lets the entry expire, and the new member then appears without a
    // restart of the checker.
    EXPECT_TRUE(StepUntil([&] { return checker.GetEffectiveRights(kOtherUser, kOperators + u"(R)") == 1u; }));
    checker.Stop();
}

TEST_F(AccessCheckerTest, LocalCacheTimeoutZeroFindsNewGroupsButKeepsKnownMembers)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    AccountBookKey().SetDword("LocalCacheTimeout", 0);
    CAccessChecker checker(Options());
    checker.Start();
    const std::u16string late = DomainAccount(1004);
    // Two changes after Start that a time-out of 0 treats differently: a group the checker has not
    // seen yet, and a new member in a group it already knows.
    m_groups->Set(late, {kUser});
    m_groups->Set(kOperators, {kUser, kOtherUser});
    const int enumerations = m_groups->enumerations.Value();
    // Waiting for three more listings gives the refresh thread complete cycles after both changes,
    // so the 0 expected below for the known group is a lasting result and not one read too early.
    ASSERT_TRUE(StepUntil([&] { return m_groups->enumerations.Value() >= enumerations + 3; }));
    EXPECT_EQ(checker.GetEffectiveRights(kUser, late + u"(R)"), 1u);
    EXPECT_EQ(checker.GetEffectiveRights(kOtherUser, kOperators + u"(R)"), 0u);
    checker.Stop();
}

TEST_F(AccessCheckerTest, AControllerListsItsLocalGroupsOnceAtStart)
{
    WriteAccountBookKey({{"DirectoryMode", "AD"}});
    auto environment = std::make_shared<CFakeEnvironment>();
    // The controller role is what limits the listing to the one made during Start; the twenty
    // steps below cover 60000 ms of virtual time without a second one.
    environment->facts.role = kRoleController;
    CAccessChecker checker(Options(environment));
    checker.Start();
    ASSERT_TRUE(checker.Started());
    EXPECT_EQ(m_groups->enumerations.Value(), 1);
    for (int i = 0; i < 20; ++i)
        Step(std::chrono::milliseconds(3000));
    EXPECT_EQ(m_groups->enumerations.Value(), 1);
    checker.Stop();
}

TEST_F(AccessCheckerTest, StopReturnsOnlyAfterTheRefreshThreadEnded)
{
    // With a time-out of 0 every cycle lists the groups; the first cycle's listing is held
    // until the test lets it go.
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    AccountBookKey().SetDword("LocalCacheTimeout", 0);
    CAccessChecker checker(Options());
    checker.Start();
    // Set after Start, so that a listing made by Start itself would not stop at the gate on the
    // test's own thread, where nobody could open it.
    m_groups->hold = true;
    // The thread must be asleep before the clock moves. If the 3000 ms passed first, it would
    // begin its wait afterwards and sleep for time that nothing here advances.
    ASSERT_TRUE(m_clock.waitForSleepsBegun(1));
    m_clock.advance(std::chrono::milliseconds(3000));
    ASSERT_TRUE(m_groups->inCall.Wait());
    // Stop runs on its own thread because it waits for the refresh thread, which is parked until
    // release opens. Called directly, it would block the line that opens the gate.
    std::thread stopper([&] {
        checker.Stop();
        m_groups->log.push_back("stopped");
    });
    m_groups->release.Open();
    stopper.join();
    // Reading the log is sound after the join. A Stop that returned while the listing was still
    // under way could put "stopped" first or leave "groups listed" out.
    EXPECT_EQ(m_groups->log, (std::vector<std::string>{"groups listed", "stopped"}));
}

class SecurityManagerTest : public AccessCheckerTest {
protected:
    void SetUp() override
    {
        AccessCheckerTest::SetUp();
        // The options are installed for the whole process, and the function captures this fixture.
        // TearDown has to remove it, or a security manager made later would call into a destroyed
        // test.
        UseAccessCheckerOptions([this] { return Options(); });
    }
    void TearDown() override { UseAccessCheckerOptions(nullptr); }

    // The settings are read while the manager is created, so a test writes its registry values
    // before calling this.
    Platform::ComPtr<ISecurityManager> Create()
    {
        Platform::ComPtr<ISecurityManager> manager;
        EXPECT_EQ(CSecurityManager::CreateInstance(nullptr, ISecurityManager::iid, reinterpret_cast<void**>(manager.Put())),
                  Platform::S_OK);
        return manager;
    }
};

TEST_F(SecurityManagerTest, DisabledChecksGrantEverythingAndSaySoInAWarning)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    AccountBookKey().SetDword("DisableAccessChecks", 1);
    // Opened before Create, because the warning is logged during creation and not at the first
    // check.
    EventCapture events;
    auto manager = Create();
    ASSERT_TRUE(manager);
    const auto logged = events.WithId(kMsgAccessChecksDisabled);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].type, Platform::EventLog::EventType::Warning);
    EXPECT_NE(logged[0].text.find("every account is granted every right"), std::string::npos) << logged[0].text;
    std::int32_t mask = 0;
    // The list is malformed on purpose: S_OK shows that it is not even parsed when the checks are
    // off. The mask of -1 has all 32 bits set, which is more than the 0x1F that an empty list
    // gives with the checks on.
    EXPECT_EQ(manager->CheckAccess(Bstr(kUser), Bstr(u"!S-1-1-0((("), &mask), Platform::S_OK);
    EXPECT_EQ(mask, -1);
    EXPECT_EQ(manager->CheckAccessUser(Bstr(u"anyone"), Bstr(u""), &mask), Platform::S_OK);
    EXPECT_EQ(mask, -1);
    // Switching the checks off does not lift the argument rules: an empty account is still
    // refused.
    EXPECT_EQ(manager->CheckAccess(Bstr(u""), Bstr(u""), &mask), Platform::E_INVALIDARG);
}

TEST_F(SecurityManagerTest, ChecksGoThroughTheCheckerAndUserIdsThroughTheIdentities)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    auto manager = Create();
    std::int32_t mask = 7;
    EXPECT_EQ(manager->CheckAccess(Bstr(kUser), Bstr(kOperators + u"(RW)"), &mask), Platform::S_OK);
    EXPECT_EQ(mask, 3);
    // The mask holds 3 from the call before, so the 0 below proves that a failing check clears the
    // output and leaves no earlier rights in it.
    EXPECT_EQ(manager->CheckAccess(Bstr(kUser), Bstr(u"S-1-1-0(R"), &mask), Platform::E_FAIL);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(Call(Platform::E_FAIL).description, "Invalid string ACL format");
    // The user ID is an identity name here. It is resolved to its SID first, and that SID then
    // matches the entry, whose X gives 4.
    EXPECT_EQ(manager->CheckAccessUser(Bstr(u"KelvoAdmins"), Bstr(std::u16string(kAdminsSid) + u"(X)"), &mask), Platform::S_OK);
    EXPECT_EQ(mask, 4);
    EXPECT_EQ(manager->CheckAccessUser(Bstr(u"NoSuchIdentity"), Bstr(u""), &mask), Platform::E_FAIL);
    EXPECT_EQ(Call(Platform::E_FAIL).description, "Invalid user ID");
    EXPECT_EQ(manager->CheckAccess(Bstr(kUser), Bstr(u""), nullptr), Platform::E_INVALIDARG);
}

TEST_F(SecurityManagerTest, OneInstanceIsSharedWhileHeldAndANewOneReadsTheSettingsAgain)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    auto factory = Platform::MakeClassFactory(Platform::CreatorOf<CSecurityManager>, Platform::FactoryKind::SharedInstance);
    auto make = [&] {
        Platform::ComPtr<ISecurityManager> manager;
        EXPECT_EQ(factory->CreateInstance(nullptr, ISecurityManager::iid, reinterpret_cast<void**>(manager.Put())),
                  Platform::S_OK);
        return manager;
    };
    auto first = make();
    auto second = make();
    EXPECT_EQ(first.Get(), second.Get());
    // Both references have to go. While one is held the factory hands out the same object, which
    // read its settings before the value below was written.
    first = nullptr;
    second = nullptr;
    AccountBookKey().SetDword("DisableAccessChecks", 1);
    auto third = make();
    std::int32_t mask = 0;
    // The list names another account, so with the checks on the result would be 0. The -1 shows
    // that the third object is new and has read the changed setting.
    EXPECT_EQ(third->CheckAccess(Bstr(kUser), Bstr(kOtherUser + u"(R)"), &mask), Platform::S_OK);
    EXPECT_EQ(mask, -1);
}

// Against the test run's directory domain, in AD mode on a member computer.
class DirectoryServerAccessCheckerTest : public AccessCheckerTest {};

TEST_F(DirectoryServerAccessCheckerTest, DomainAccountsGetNestedGroupsSidHistoryDomainUsersAndLocalGroupsHoldingThem)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", d.adminUser}, {"DC", d.address},
                         {"LdapCaFile", d.caFile.string()}});
    // The directory password is kept as LSA private data, apart from the settings written above,
    // and both must be in place before the checker starts.
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(Utf8ToUtf16(d.adminPassword)));
    auto environment = std::make_shared<CFakeEnvironment>();
    environment->facts = {u"pbx." + Utf8ToUtf16(d.dnsDomain), Utf8ToUtf16(d.dnsDomain), kRoleMember};

    // The domain's objects: the user, its group and the group holding that one.
    CDomainConnection connection(Utf8ToUtf16(d.dnsDomain));
    connection.Configure(Utf8ToUtf16(d.adminUser), Utf8ToUtf16(d.adminPassword));
    const std::u16string users = u"CN=Users," + Utf8ToUtf16(d.baseDn);
    auto sidOf = [&](const std::u16string& cn) {
        return GetRequiredObjectStringSid(*connection.OpenObjectRequired(u"LDAP://CN=" + cn + u"," + users));
    };
    const std::u16string historic = sidOf(u"historic");
    const std::u16string nightShift = sidOf(u"Night Shift");
    const std::u16string phoneOperators = sidOf(u"Phone Operators");
    // In a domain, the relative ID 513 is the Domain Users group and 500 the built-in
    // Administrator, so both SIDs follow from the domain SID without a lookup.
    const std::u16string domainUsers = Utf8ToUtf16(d.domainSid + "-513");
    const std::u16string history = Utf8ToUtf16(d.historicSidHistory);
    const std::u16string administrator = Utf8ToUtf16(d.domainSid + "-500");
    // A local group of the computer holding the outer domain group.
    const std::u16string localDesk = DomainAccount(1010);
    // Completes a chain across the two worlds: historic is in Night Shift, that in Phone
    // Operators, and that in this local group. It is added before Start so that the first listing
    // contains it.
    m_groups->Set(localDesk, {phoneOperators});

    CAccessChecker checker(Options(environment));
    checker.Start();
    ASSERT_TRUE(checker.Started());
    SidSet groups;
    // Checks the collected set directly before the rights are tested; a missing SID is reported by
    // itself here, while below it would show up as a wrong mask.
    checker.CollectGroupsAndAliases(S(historic), groups);
    for (const auto& expected : {historic, history, nightShift, phoneOperators, domainUsers, localDesk})
        EXPECT_EQ(groups.count(S(expected)), 1u) << Utf16ToUtf8(expected);

    struct Case {
        const char* name;
        std::u16string account;
        std::u16string acl;
        std::uint32_t rights;
    };
    // The SID history row adds two sources, C (0x08) through the old SID and R (0x01) through the
    // group, to 0x09. Administrator has Domain Users as its primary group, which Active Directory
    // leaves out of the memberOf attribute, so that row fails if only memberOf is followed.
    const Case cases[] = {
        {"the local group holding its domain groups", historic, localDesk + u"(RW)", 0x03},
        {"its nested domain group", historic, phoneOperators + u"(X)", 0x04},
        // A history SID is the account's own: it counts once the groups are collected.
        {"its SID history", historic, history + u"(C), " + nightShift + u"(R)", 0x09},
        {"the domain users group", historic, domainUsers + u"(D)", 0x10},
        {"domain users for an account whose primary group it is", administrator, domainUsers + u"(R)", 0x01},
        {"deny of a nested group", historic, historic + u", !" + nightShift + u"(W)", 0x1D},
        {"not a member", administrator, phoneOperators + u"(R)", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker.GetEffectiveRights(c.account, c.acl), c.rights) << c.name;
    checker.Stop();
}

} // namespace
} // namespace ProviderTests
