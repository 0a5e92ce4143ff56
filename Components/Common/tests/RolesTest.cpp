/*
 * Tests which of four fixed roles a token holds, and whether it passes an access list stored under
 * a name, both read from the values of the Roles key. Each fixture test writes the key, then asks
 * GetTokenRoles for a bit mask or IsCallerInRole for one role by number or name, and later writes
 * must show in later checks. A memory sink attached to the event log during each test lets
 * warnings be counted. Tokens are passed in explicitly, except where the identity of the thread or
 * the process is itself the subject.
 */
#include "SecurityFixture.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Common/Security/SecurityMessages.h"
#include "Platform/EventLog/EventLog.h"

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace KELvo::Security;
using namespace SecurityTests;

namespace {

class RolesTest : public SecurityTest {
protected:
    void SetUp() override
    {
        SecurityTest::SetUp();
        // The event log holds on to the sink until TearDown removes it. Each test has a fixture
        // and a sink of its own, so warnings counted in one test cannot come from another.
        Platform::EventLog::AddSink(sink_);
    }
    void TearDown() override { Platform::EventLog::RemoveSink(sink_); }

    // The sink receives entries from other sources too, so only those of the security source are
    // kept.
    std::vector<Platform::EventLog::EventEntry> Warnings() const
    {
        std::vector<Platform::EventLog::EventEntry> out;
        for (auto& e : sink_->Entries())
            if (e.source == kSecurityEventSource)
                out.push_back(e);
        return out;
    }

    std::shared_ptr<Platform::EventLog::MemorySink> sink_ = std::make_shared<Platform::EventLog::MemorySink>();
};

// A plain user, a user who is also an administrator, the server account, and an outsider.
const Token kAlice = MakeToken(1001, {kUsersGid});
const Token kBob = MakeToken(1002, {kUsersGid, kAdminsGid});
const Token kServer = MakeToken(1003, {kServerGid});
const Token kEve = MakeToken(1004, {kOtherGid});

TEST_F(RolesTest, RoleChecksWithPartialRightsAndDenyEntries)
{
    // A role is held only when all five rights R, W, X, C and D are granted. An entry without
    // brackets grants all of them.
    WriteKey("Roles", {
                          {"KelvoUsers", "KelvoUsers"},
                          // the server account has only two of the five rights
                          {"KelvoAdmins", "KelvoAdmins(RWXCD), LineBridge(RW)"},
                          // partial rights from two groups add up to all five
                          {"LineBridge", "LineBridge, KelvoUsers(RWX), S-1-22-1-1001(CD)"},
                          // the deny entry wins over the allow entry for another group of Bob's
                          {"Owner", "KelvoUsers, !KelvoAdmins(D)"},
                      });
    // For LineBridge, Alice gets RWX through her group and CD through her own SID, which makes
    // five. Bob gets only RWX there and lacks the role. For Owner, the denied D alone is enough to
    // shut him out, although his users' group is allowed everything.
    struct Case {
        const char* who;
        const Token& token;
        std::uint32_t mask;
    } cases[] = {
        {"alice", kAlice, ROLE_MASK_USERS | ROLE_MASK_SERVER | ROLE_MASK_OWNER},
        {"bob", kBob, ROLE_MASK_USERS | ROLE_MASK_ADMINS},
        {"server", kServer, ROLE_MASK_SERVER},
        {"eve", kEve, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetTokenRoles(&c.token), c.mask) << c.who;
        // Role n is bit n - 1 of the mask, so role 3 is tested by shifting right by two. The
        // numbers 0 and 5 lie just outside the range and are held by nobody.
        for (std::uint32_t role = 1; role <= 4; ++role)
            EXPECT_EQ(IsCallerInRole(role, &c.token), (c.mask >> (role - 1) & 1) != 0) << c.who << " role " << role;
        EXPECT_FALSE(IsCallerInRole(0u, &c.token));
        EXPECT_FALSE(IsCallerInRole(5u, &c.token));
    }
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(RolesTest, NamedAclsAreCheckedByExactName)
{
    WriteKey("Roles", {{"Supervisors", "S-1-22-1-1001"}, {"KelvoAdmins", "KelvoAdmins"}});
    OpenKey("Roles").SetDword("Counter", 1);  // not a string: left out of the named ACLs
    EXPECT_TRUE(IsCallerInRole(u"Supervisors", &kAlice));
    EXPECT_FALSE(IsCallerInRole(u"Supervisors", &kBob));
    // Names are compared with case, and a name that is not in the map gives false and not an
    // error.
    EXPECT_FALSE(IsCallerInRole(u"supervisors", &kAlice));
    EXPECT_FALSE(IsCallerInRole(u"Counter", &kAlice));
    EXPECT_TRUE(IsCallerInRole(u"KelvoAdmins", &kBob));  // the roles are reachable by name too
    EXPECT_FALSE(IsCallerInRole(u"Nobody", &kBob));
}

TEST_F(RolesTest, EmptyRoleIsHeldByNobodyWithAWarning)
{
    // Three spellings of an empty list: no text, a comma between blanks and a bare comma.
    // KelvoAdmins is left out altogether.
    WriteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"Owner", ""}, {"LineBridge", " , "}, {"Auditors", ","}});
    for (const Token* token : {&kAlice, &kBob, &kServer, &kEve}) {
        EXPECT_FALSE(IsCallerInRole(KELVO_ROLE_OWNER, token));
        EXPECT_FALSE(IsCallerInRole(KELVO_ROLE_SERVER, token));
        EXPECT_FALSE(IsCallerInRole(KELVO_ROLE_ADMINS, token));  // missing: nobody, quietly
        // Checked by name, an access list without entries is held by nobody as well.
        EXPECT_FALSE(IsCallerInRole(u"LineBridge", token));
        EXPECT_FALSE(IsCallerInRole(u"Auditors", token));
    }
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_USERS, &kAlice));

    auto warnings = Warnings();
    // Only LineBridge and Owner are warned about. Auditors is empty as well but is not one of the
    // four roles, and a missing value gives no warning.
    ASSERT_EQ(warnings.size(), 2u);  // once per value and rebuild, not per check
    std::string key = KELvo::SuiteKeyPath("Roles");
    EXPECT_EQ(warnings[0].id, static_cast<std::uint32_t>(KELVO_W_EMPTY_ROLE));
    EXPECT_EQ(warnings[0].type, Platform::EventLog::EventType::Warning);
    // LineBridge comes first although Owner was written before it. The inserts are the name of the
    // value and the path of its key.
    EXPECT_EQ(warnings[0].inserts, (std::vector<std::string>{"LineBridge", key}));
    EXPECT_EQ(warnings[1].inserts, (std::vector<std::string>{"Owner", key}));
    EXPECT_NE(warnings[1].text.find("The role Owner has an empty access list"), std::string::npos) << warnings[1].text;
}

TEST_F(RolesTest, ChangesAreSeenByTheNextCheck)
{
    WriteKey("Roles", {{"KelvoAdmins", "KelvoAdmins"}});
    EXPECT_FALSE(IsCallerInRole(KELVO_ROLE_ADMINS, &kAlice));
    SetValue("Roles", "KelvoAdmins", "KelvoAdmins, S-1-22-1-1001");
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_ADMINS, &kAlice));
    // A role value of another string type still counts for the four roles.
    OpenKey("Roles").SetExpandString("KelvoUsers", "KelvoUsers");
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_USERS, &kAlice));
    // The named lists take only plain string values, so the expandable one that counts for the
    // role by number is not found by name.
    EXPECT_FALSE(IsCallerInRole(u"KelvoUsers", &kAlice));
}

TEST_F(RolesTest, BadValuesFailTheCheckAndTheLastGoodMapStays)
{
    WriteKey("Roles", {{"KelvoUsers", "KelvoUsers"}});
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_USERS, &kAlice));
    // A wrong separator, a bracket left open and a name that is not an identity.
    struct Case {
        const char* value;
        const char* description;
    } cases[] = {
        {"KelvoUsers; KelvoAdmins", "Invalid string ACL format"},
        {"KelvoUsers(R", "Invalid string ACL format"},
        {"Strangers", "Invalid object ID: Strangers"},
    };
    for (const auto& c : cases) {
        SetValue("Roles", "Extra", c.value);
        // The question concerns KelvoUsers, whose own value is good, but one bad value anywhere in
        // the key makes the first check after the change fail.
        RaisedError e = Raised([] { IsCallerInRole(KELVO_ROLE_USERS, &kAlice); });
        EXPECT_EQ(e.hr, Platform::E_FAIL) << c.value;
        EXPECT_EQ(e.description, c.description);
        // Until the key changes again the previous map answers.
        EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_USERS, &kAlice));
    }
    SetValue("Roles", "Extra", "KelvoAdmins");
    EXPECT_TRUE(IsCallerInRole(u"Extra", &kBob));
}

TEST_F(RolesTest, MissingRolesKeyIsTheStoresError)
{
    // This test writes no Roles key. The check must pass on the store's own error and not answer
    // that Alice has no roles.
    RaisedError e = Raised([] { GetTokenRoles(&kAlice); });
    EXPECT_EQ(e.hr, Platform::HRESULT_FROM_WIN32(2));
}

TEST_F(RolesTest, WithoutATokenTheThreadOrTheProcessIsChecked)
{
    // The first list names the effective user of this process, the second the user of kServer, so
    // the mask tells which identity was checked.
    WriteKey("Roles", {{"KelvoUsers", UserSid(::geteuid())}, {"LineBridge", "S-1-22-1-1003"}});
    EXPECT_EQ(GetTokenRoles(), ROLE_MASK_USERS);
    {
        // Puts the token on this thread until the end of the block. After that no token is left,
        // and the process counts again.
        CImpersonationScope as(kServer);
        EXPECT_EQ(GetTokenRoles(), ROLE_MASK_SERVER);
        EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_SERVER));
    }
    EXPECT_EQ(ThreadImpersonationToken(), nullptr);
    EXPECT_EQ(GetTokenRoles(), ROLE_MASK_USERS);
}

TEST_F(RolesTest, ChecksOnSeveralThreadsWhileTheKeyChanges)
{
    WriteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // The readers only count wrong answers in an atomic; the assertion itself runs on the main
    // thread after they have been joined.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                // Every version of the key written below keeps Alice a user and no administrator.
                if (GetTokenRoles(&kAlice) != ROLE_MASK_USERS)
                    ++wrong;
            }
        });
    for (int i = 0; i < 40; ++i)
        SetValue("Roles", "KelvoAdmins", i % 2 ? "KelvoAdmins" : "KelvoAdmins, LineBridge");
    // Must come before the joins, since the readers leave their loop only when they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(RoleNamesTest, RoleGroupNames)
{
    // The numbers 1 to 4 give the value names used under Roles, and a number on either side of
    // them gives an empty name.
    const std::pair<std::uint32_t, std::u16string> cases[] = {
        {0, u""}, {1, u"KelvoUsers"}, {2, u"KelvoAdmins"}, {3, u"LineBridge"}, {4, u"Owner"}, {5, u""}};
    for (const auto& [role, name] : cases)
        EXPECT_EQ(GetRoleGroupName(role), name) << role;
}

} // namespace
