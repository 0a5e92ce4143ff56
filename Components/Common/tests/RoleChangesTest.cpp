// Role checks follow the Identities key: the lists under Roles name accounts by their IDs,
// so repointing, adding or removing an identity changes who holds a role at the next check,
// without any change of the Roles key.
#include "SecurityFixture.h"

#include "Components/Common/Security/Roles.h"

using namespace KELvo::Security;
using namespace SecurityTests;

namespace {

class RoleChangesTest : public SecurityTest {};

// Each account is in just one of the three groups, so a role gained or lost can be traced to a
// single identity.
const Token kAlice = MakeToken(1001, {kUsersGid});
const Token kBob = MakeToken(1002, {kAdminsGid});
const Token kServer = MakeToken(1003, {kServerGid});

TEST_F(RoleChangesTest, ChecksFollowIdentitiesChangesAtOnce)
{
    // Auditors has no bit in the role mask and is checked by name. Its list names the identity
    // KelvoAdmins, so it moves with that identity.
    WriteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"Auditors", "KelvoAdmins"}});
    // The steps build on each other. When the users are repointed to Bob, the administrators still
    // point to the server's group from the step before.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::uint32_t alice, bob, server;
        bool serverAudits;
    } steps[] = {
        {"as written", [] {}, ROLE_MASK_USERS, ROLE_MASK_ADMINS, 0, false},
        {"administrators repointed to the server's group",
         [] { SetValue("Identities", "KelvoAdmins", GroupSid(kServerGid)); }, ROLE_MASK_USERS, 0, ROLE_MASK_ADMINS,
         true},
        {"users repointed to Bob himself", [] { SetValue("Identities", "KelvoUsers", UserSid(1002)); }, 0,
         ROLE_MASK_USERS, ROLE_MASK_ADMINS, true},
        {"the key deleted and made again", [] { WriteStandardIdentities(); }, ROLE_MASK_USERS, ROLE_MASK_ADMINS, 0,
         false},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(GetTokenRoles(&kAlice), step.alice) << step.what;
        EXPECT_EQ(GetTokenRoles(&kBob), step.bob) << step.what;
        EXPECT_EQ(GetTokenRoles(&kServer), step.server) << step.what;
        EXPECT_EQ(IsCallerInRole(u"Auditors", &kServer), step.serverAudits) << step.what;
    }
}

TEST_F(RoleChangesTest, AnIdentityRemovedOrAddedFailsOrMendsTheMap)
{
    // Auditors is not an identity yet, so the list cannot be resolved and the check fails,
    // although Bob would qualify through KelvoAdmins alone.
    WriteKey("Roles", {{"KelvoAdmins", "KelvoAdmins, Auditors"}});
    RaisedError e = Raised([] { IsCallerInRole(KELVO_ROLE_ADMINS, &kBob); });
    EXPECT_EQ(e.description, "Invalid object ID: Auditors");

    // Adding the identity is enough; the Roles key is not written again.
    SetValue("Identities", "Auditors", UserSid(1001));
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_ADMINS, &kAlice));
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_ADMINS, &kBob));

    // Taking the identity away makes the check fail again, even though the list resolved a moment
    // ago.
    OpenKey("Identities").DeleteValue("Auditors");
    e = Raised([] { IsCallerInRole(KELVO_ROLE_ADMINS, &kBob); });
    EXPECT_EQ(e.hr, Platform::E_FAIL);
    EXPECT_EQ(e.description, "Invalid object ID: Auditors");
}

TEST_F(RoleChangesTest, TheRolesKeyDeletedAndMadeAgainIsFollowed)
{
    WriteKey("Roles", {{"KelvoUsers", "KelvoUsers"}});
    EXPECT_EQ(GetTokenRoles(&kAlice), ROLE_MASK_USERS);
    DeleteKey("Roles");
    // The second attempt shows that the error is not reported just once: while the key is gone, no
    // earlier map answers in its place.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(Raised([] { GetTokenRoles(&kAlice); }).hr, Platform::HRESULT_FROM_WIN32(2)) << attempt;
    // The new key gives the users' group a different role, so the answer can only come from the
    // new values.
    WriteKey("Roles", {{"KelvoAdmins", "KelvoUsers"}});
    EXPECT_EQ(GetTokenRoles(&kAlice), ROLE_MASK_ADMINS);
}

TEST_F(RoleChangesTest, ListsOfSidsNeedNoIdentitiesKeyAndFollowItWhenItAppears)
{
    DeleteKey("Identities");
    // A SID needs no lookup, so the missing Identities key does not matter for this list.
    WriteKey("Roles", {{"KelvoUsers", UserSid(1001)}});
    EXPECT_EQ(GetTokenRoles(&kAlice), ROLE_MASK_USERS);

    // One list that names an identity is enough to make the missing key an error.
    SetValue("Roles", "KelvoAdmins", "KelvoAdmins");
    EXPECT_EQ(Raised([] { GetTokenRoles(&kBob); }).hr, Platform::HRESULT_FROM_WIN32(2));
    WriteStandardIdentities();
    EXPECT_EQ(GetTokenRoles(&kBob), ROLE_MASK_ADMINS);

    DeleteKey("Identities");
    EXPECT_EQ(Raised([] { GetTokenRoles(&kBob); }).hr, Platform::HRESULT_FROM_WIN32(2));
}

} // namespace
