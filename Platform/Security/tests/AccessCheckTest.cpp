/*
 * Checks AccessCheck and MapGenericMask with hand-made tokens and access lists. One table runs
 * each case twice, once with a bare list and once with the list inside a descriptor, and both
 * forms must decide alike. Tokens come from Token::ForIds, so the ids need no account on the
 * machine. The other tests cover requests that ask for nothing and the mapping on its own.
 */
#include "Platform/Security/AccessCheck.h"
#include "Platform/Security/Error.h"
#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

// Five single bits, so ALL is 0x1F and R | W | X | C is 0x0F, one bit short of it.
constexpr AccessMask R = 0x01, W = 0x02, X = 0x04, C = 0x08, D = 0x10, ALL = 0x1F;
// Each generic right maps to itself, as the role checks ask.
constexpr GenericMapping kIdentity{GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL};
// Here GENERIC_WRITE stands for three bits, 0x02 | 0x08 | 0x10 = 0x1A, so an entry can cover just
// a part of it.
constexpr GenericMapping kRights{R, W | C | D, X, ALL};

Ace Allow(const Sid& sid, AccessMask mask) { return {AceType::Allow, sid, mask}; }
Ace Deny(const Sid& sid, AccessMask mask) { return {AceType::Deny, sid, mask}; }

TEST(AccessCheck, TableOfCases)
{
    // Set before the tokens are made, because ForIds asks AdminGroupId() while it builds them. A
    // group name that should not exist keeps gids 1000 and 2000 from making alice an
    // administrator.
    Testing::ScopedEnv adminGroup("KELVO_ADMIN_GROUP", "no-such-group-kelvo");
    const Token alice = Token::ForIds(1000, 1000, {2000});
    const Token root = Token::ForIds(0, 0, {});
    const Sid aliceSid = Sid::UnixUser(1000);
    const Sid staff = Sid::UnixGroup(2000);
    const Sid everyone = WellKnown::Everyone();
    const Sid admins = WellKnown::Administrators();
    const Acl empty;

    struct Case {
        const char* name;
        const Token& token;
        std::optional<Acl> acl;  // nullopt: no list at all
        AccessMask desired;
        GenericMapping mapping;
        bool granted;
        AccessMask grantedAccess;
    };
    // Entries are read in order and each right is settled by the first entry that matches it. For
    // R | W with allow R, deny W, allow W, the deny meets W still open and refuses the request.
    // With allow R, deny R, allow W, the deny comes too late and the result is 0x03. A refusal
    // reports 0, even when some rights were found.
    const Case cases[] = {
        {"no list allows everything", alice, std::nullopt, ALL, kIdentity, true, ALL},
        {"an empty list allows nothing", alice, Acl{}, R, kIdentity, false, 0},
        {"allowed right", alice, Acl{Allow(everyone, R)}, R, kIdentity, true, R},
        {"only some of the rights asked", alice, Acl{Allow(everyone, R)}, R | W, kIdentity, false, 0},
        {"rights add up over entries", alice, Acl{Allow(aliceSid, R), Allow(staff, W)}, R | W, kIdentity, true, R | W},
        {"deny of a right not asked for", alice, Acl{Deny(staff, W), Allow(everyone, ALL)}, R, kIdentity, true, R},
        {"deny first", alice, Acl{Deny(staff, W), Allow(everyone, ALL)}, R | W, kIdentity, false, 0},
        {"allow before the deny wins", alice, Acl{Allow(everyone, ALL), Deny(staff, W)}, W, kIdentity, true, W},
        {"deny of a right not yet granted", alice, Acl{Allow(everyone, R), Deny(staff, W), Allow(aliceSid, W)}, R | W,
         kIdentity, false, 0},
        {"deny of a right already granted", alice, Acl{Allow(everyone, R), Deny(staff, R), Allow(aliceSid, W)}, R | W,
         kIdentity, true, R | W},
        {"entries for others do not count", alice, Acl{Deny(admins, ALL), Allow(Sid::UnixUser(1001), ALL)}, R,
         kIdentity, false, 0},
        {"root is an administrator", root, Acl{Allow(admins, ALL)}, ALL, kIdentity, true, ALL},
        {"alice is not", alice, Acl{Allow(admins, ALL)}, ALL, kIdentity, false, 0},
        {"a role needs all five rights", alice, Acl{Allow(staff, R | W | X | C)}, ALL, kIdentity, false, 0},
        {"generic right asked for", alice, Acl{Allow(staff, W | C | D)}, GENERIC_WRITE, kRights, true, W | C | D},
        {"generic right in an entry", alice, Acl{Allow(everyone, GENERIC_ALL)}, R | D, kRights, true, R | D},
        {"generic right asked, entry too small", alice, Acl{Allow(staff, W)}, GENERIC_WRITE, kRights, false, 0},
        {"generic deny", alice, Acl{Deny(staff, GENERIC_WRITE), Allow(everyone, ALL)}, D, kRights, false, 0},
        {"an inherit-only deny is for children", alice,
         Acl{{AceType::Deny, staff, ALL, INHERIT_ONLY_ACE | CONTAINER_INHERIT_ACE}, Allow(everyone, R)}, R, kIdentity,
         true, R},
        {"an inherit-only allow grants nothing here", alice, Acl{{AceType::Allow, everyone, R, INHERIT_ONLY_ACE}}, R,
         kIdentity, false, 0},
        {"an inheritable allow applies here too", alice, Acl{{AceType::Allow, everyone, R, OBJECT_INHERIT_ACE}}, R,
         kIdentity, true, R},
        {"an audit entry grants nothing", alice, Acl{{AceType::Audit, everyone, ALL, SUCCESSFUL_ACCESS_ACE_FLAG}}, R,
         kIdentity, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for no list, which grants everything; a pointer to an empty list
        // grants nothing.
        AccessCheckResult r = AccessCheck(c.token, c.acl ? &*c.acl : nullptr, c.desired, c.mapping);
        EXPECT_EQ(r.granted, c.granted);
        EXPECT_EQ(r.grantedAccess, c.grantedAccess);
        // Owner and group are the Null SID, which neither token holds.
        SecurityDescriptor sd{WellKnown::Null(), WellKnown::Null(), c.acl};
        EXPECT_EQ(AccessCheck(c.token, sd, c.desired, c.mapping).granted, c.granted);
    }
}

TEST(AccessCheck, NothingAskedForIsAnError)
{
    const Token t = Token::ForIds(1000, 1000, {});
    Acl acl{Allow(WellKnown::Everyone(), ALL)};
    try {
        AccessCheck(t, &acl, 0, kIdentity);
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.Error(), E_INVALIDARG);
    }
    // A generic right that maps to nothing asks for nothing too.
    EXPECT_THROW(AccessCheck(t, &acl, GENERIC_EXECUTE, GenericMapping{}), SecurityError);
}

TEST(AccessCheck, MapGenericMask)
{
    // 0x01 | 0x04 | 0x100 = 0x105: generic bits are replaced and the others pass through.
    EXPECT_EQ(MapGenericMask(GENERIC_READ | GENERIC_EXECUTE | 0x100, kRights), R | X | 0x100u);
    // A mapping may yield generic bits itself, so they must not be stripped from the result.
    EXPECT_EQ(MapGenericMask(GENERIC_ALL, kIdentity), GENERIC_ALL);
}

} // namespace
