/*
 * Sets a peer token on the thread, as a served call would, and checks what a caller context then
 * says about the caller: SID, account ID, roles and access to owned data. The fixture writes the
 * role and identity settings first, and some tests change them to show when they are read. Peer
 * scopes nest, and without one the process itself is the caller.
 */
#include "SecurityFixture.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"

#include <unistd.h>

using namespace KELvo::Security;
using namespace SecurityTests;
using Platform::Bstr;

namespace {

class CallerContextTest : public SecurityTest {
protected:
    void SetUp() override
    {
        SecurityTest::SetUp();
        WriteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}});
        // Gives uid 1001 the account ID Alice; tokens without such an entry go by their SID.
        SetValue("Identities", "Alice", UserSid(1001));
    }
};

const Token kAlice = MakeToken(1001, {kUsersGid});        // listed as "Alice"
const Token kCarol = MakeToken(1005, {kUsersGid});        // not listed
const Token kAdmin = MakeToken(1006, {kAdminsGid});       // administrator, not a user
const Token kOutsider = MakeToken(1007, {kOtherGid});

TEST_F(CallerContextTest, PeerTokenIsTheCaller)
{
    CPeerTokenScope call(kAlice);
    CCallerContext context;
    Bstr sid(u"stale"), account;
    context.GetUserSid(&sid);
    EXPECT_EQ(sid.Utf8(), UserSid(1001));
    context.GetAccountID(&account);
    EXPECT_EQ(account.Utf8(), "Alice");
    EXPECT_TRUE(context.IsInRole(KELVO_ROLE_USERS));
    EXPECT_FALSE(context.IsInRole(KELVO_ROLE_ADMINS));
}

TEST_F(CallerContextTest, WithoutAPeerTheProcessIsTheCaller)
{
    // Puts the running user's own SID in the server role, so the role can be proved whatever user
    // runs the test.
    SetValue("Roles", "LineBridge", UserSid(::geteuid()));
    CCallerContext context;
    Bstr sid;
    context.GetUserSid(&sid);
    EXPECT_EQ(sid.Utf8(), UserSid(::geteuid()));
    EXPECT_TRUE(context.IsInRole(KELVO_ROLE_SERVER));
}

TEST_F(CallerContextTest, NestedCallsRestoreTheOuterCaller)
{
    CPeerTokenScope outer(kAlice);
    {
        CPeerTokenScope inner(kAdmin);
        // Compares addresses: the scope keeps a pointer to the token it was given, so that token
        // has to outlive the scope.
        EXPECT_EQ(CurrentPeerToken(), &kAdmin);
    }
    EXPECT_EQ(CurrentPeerToken(), &kAlice);
}

TEST_F(CallerContextTest, AServerScopeHidesTheCallerUntilItEnds)
{
    CPeerTokenScope call(kAlice);
    CImpersonationScope acting(kAlice);
    {
        CServerScope asServer;
        EXPECT_EQ(CurrentPeerToken(), nullptr);
        EXPECT_EQ(ThreadImpersonationToken(), nullptr);
        {
            // A call the server serves inside it has its own caller again.
            CPeerTokenScope inner(kAdmin);
            EXPECT_EQ(CurrentPeerToken(), &kAdmin);
        }
        EXPECT_EQ(CurrentPeerToken(), nullptr);
    }
    EXPECT_EQ(CurrentPeerToken(), &kAlice);
    ASSERT_NE(ThreadImpersonationToken(), nullptr);
    EXPECT_EQ(ThreadImpersonationToken()->User(), kAlice.User());
}

TEST_F(CallerContextTest, OwnedDataAccess)
{
    // An administrator is let in when there is no owner or adminsAllowed is set. A user has to
    // match the owner, by account ID without regard to case if listed, by SID if not. The outsider
    // is in neither role's group, so even its own SID does not help.
    struct Case {
        const char* who;
        const Token& token;
        std::u16string owner;
        bool adminsAllowed;
        bool expected;
    } cases[] = {
        {"admin, no owner", kAdmin, u"", false, true},
        {"admin, owner, admins allowed", kAdmin, u"Alice", true, true},
        {"admin, owner, admins not allowed", kAdmin, u"Alice", false, false},
        {"user, no owner", kAlice, u"", true, false},
        {"listed user, own ID in another case", kAlice, u"aLiCe", false, true},
        {"listed user, own SID", kAlice, u"S-1-22-1-1001", false, false},  // the ID is what counts
        {"listed user, someone else's", kAlice, u"Carol", true, false},
        {"unlisted user, own SID", kCarol, u"S-1-22-1-1005", false, true},
        {"outsider, own SID", kOutsider, u"S-1-22-1-1007", true, false},
    };
    for (const auto& c : cases) {
        // A fresh scope and context for each row, because a context keeps the roles it has
        // computed.
        CPeerTokenScope call(c.token);
        CCallerContext context;
        EXPECT_EQ(context.CanAccessOwned(c.owner, c.adminsAllowed), c.expected) << c.who;
    }
}

TEST_F(CallerContextTest, RolesOutsideTheRangeAndRolesFixedForTheCall)
{
    CPeerTokenScope call(kAlice);
    CCallerContext context;
    EXPECT_FALSE(context.IsInRole(0));
    EXPECT_FALSE(context.IsInRole(5));
    EXPECT_FALSE(context.IsInRole(KELVO_ROLE_ADMINS));
    // Points the administrators role at a group the caller is in. The old context keeps its
    // answer, the next one sees the change.
    SetValue("Roles", "KelvoAdmins", "KelvoUsers");
    EXPECT_FALSE(context.IsInRole(KELVO_ROLE_ADMINS));  // computed once per context
    CCallerContext next;
    EXPECT_TRUE(next.IsInRole(KELVO_ROLE_ADMINS));
}

TEST_F(CallerContextTest, RoleErrorsReachTheMethodAndTheNextUseTriesAgain)
{
    CPeerTokenScope call(kAlice);
    CCallerContext context;
    SetValue("Roles", "Owner", "Phantom");
    RaisedError e = Raised([&] { context.IsInRole(KELVO_ROLE_USERS); });
    EXPECT_EQ(e.hr, Platform::E_FAIL);
    EXPECT_EQ(e.description, "Invalid object ID: Phantom");
    Bstr sid(u"stale");
    // With no good map before, every use fails until the value is put right.
    Raised([&] { context.GetUserSid(&sid); });
    SetValue("Roles", "Owner", "Alice");
    // The same context succeeds now: a failed attempt is not kept as its roles.
    EXPECT_TRUE(context.IsInRole(KELVO_ROLE_OWNER));
}

} // namespace
